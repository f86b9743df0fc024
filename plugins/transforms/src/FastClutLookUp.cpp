#include <vandrel/transforms/FastClutLookUp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <type_traits>
#include <vector>

namespace Vandrel {
namespace Transforms {

namespace {

// An entry this far away or farther is never chosen.
constexpr double kThreshold = 2147483647.0;

// The squared distance exactly as the linear search computes it: band by band, in double, integer
// differences taken as 32-bit signed numbers first.
template <class T>
inline double distanceOf(const T* colour, const T* entry, int bands) {
  double distance = 0.0;
  for (int k = 0; k < bands; ++k) {
    double d;
    if constexpr (std::is_integral_v<T>)
      d = static_cast<double>(static_cast<std::int32_t>(colour[k]) - static_cast<std::int32_t>(entry[k]));
    else
      d = static_cast<double>(colour[k]) - static_cast<double>(entry[k]);
    // Summed in band order because floating-point rounding depends on the order, and an equal
    // distance decides a tie.
    distance += d * d;
  }
  return distance;
}

// The first band's share of distanceOf(). The remaining bands only add squares, so the full
// distance is never smaller than this.
template <class T>
inline double firstTerm(const T* colour, const T* entry) {
  return distanceOf(colour, entry, 1);
}

}  // namespace

struct FastClutLookUp::Index {
  enum Kind { Empty, Grid, Sorted, Linear };

  // What was indexed, to notice a changed table.
  const void* table = nullptr;
  int length = 0;
  int bands = 0;
  int stride = 0;
  ImageBufferInfo::SampleType type = ImageBufferInfo::UInt8;
  // A copy of the table's bytes, gaps between entries included. It serves both as the reference
  // for matches() and as the data the sorted and linear searches read.
  std::vector<unsigned char> bytes;
  Kind kind = Empty;

  // Grid (UInt8, 1 to 4 bands): cells of 2^shift values per band, built when first asked.
  int shift = 0;
  int cellsPerBand = 0;
  struct Candidate {
    std::int32_t entry;
    std::int32_t near;  // squared distance from the cell
  };
  // Threads that share the table build cells as they meet them: a cell's list is published once
  // complete (null until then) and never changes afterwards, so searches read it without a lock.
  struct Cell {
    std::vector<Candidate> candidates;
  };
  std::unique_ptr<std::atomic<const Cell*>[]> cells;
  std::vector<std::unique_ptr<Cell>> builtCells;  // owns what cells points to
  std::mutex cellLock;                            // guards builtCells and the building of a cell
  std::vector<std::int32_t> entries;              // the table as int, bands after bands

  // Sorted: entry numbers ordered by their first band, and those first bands as double.
  std::vector<std::int32_t> order;
  std::vector<double> firstBands;

  // The pointer alone can't reveal an entry changed in place, hence the byte comparison. It comes
  // last, so that memcmp runs only once the table and its length are known to agree with the copy.
  bool matches(const Clut& clut) const {
    const ImageBufferInfo& p = clut.getProperties();
    return clut.getTable() == table && clut.getLength() == length && p.colorSpace().samplesPerPixel() == bands &&
           p.stride() == stride && p.getSampleType() == type &&
           (bytes.empty() || std::memcmp(bytes.data(), clut.getTable(), bytes.size()) == 0);
  }

  void build(const Clut& clut) {
    const ImageBufferInfo& p = clut.getProperties();
    table = clut.getTable();
    length = clut.getLength();
    bands = p.colorSpace().samplesPerPixel();
    stride = p.stride();
    type = p.getSampleType();
    const std::size_t size = table ? static_cast<std::size_t>(std::max(length, 0)) * clut.entrySize() : 0;
    bytes.assign(static_cast<const unsigned char*>(table), static_cast<const unsigned char*>(table) + size);
    cells.reset();
    builtCells.clear();
    entries.clear();
    order.clear();
    firstBands.clear();
    if (!table || length < 1) {
      kind = Empty;
    } else if (type == ImageBufferInfo::UInt8 && bands >= 1 && bands <= 4 && stride >= bands) {
      buildGrid();
    } else if (bands >= 1 && stride >= bands && type == ImageBufferInfo::UInt8) {
      buildSorted<unsigned char>();
    } else if (bands >= 1 && stride >= bands && type == ImageBufferInfo::UInt16) {
      buildSorted<std::uint16_t>();
    } else if (bands >= 1 && stride >= bands && type == ImageBufferInfo::Float32) {
      buildSorted<float>();
    } else {
      kind = Linear;
    }
  }

  void buildGrid() {
    kind = Grid;
    static const int kShift[5] = {0, 0, 2, 2, 4};
    shift = kShift[bands];
    cellsPerBand = 256 >> shift;
    std::size_t count = 1;
    for (int k = 0; k < bands; ++k) count *= static_cast<std::size_t>(cellsPerBand);
    cells.reset(new std::atomic<const Cell*>[count]);
    for (std::size_t c = 0; c < count; ++c) cells[c].store(nullptr, std::memory_order_relaxed);
    entries.resize(static_cast<std::size_t>(length) * bands);
    for (int i = 0; i < length; ++i)
      for (int k = 0; k < bands; ++k)
        entries[static_cast<std::size_t>(i) * bands + k] = bytes[static_cast<std::size_t>(i) * stride + k];
  }

  // The entries that can be nearest to some colour of the cell: those no farther from the cell
  // than the smallest farthest distance of any entry. Kept nearest to the cell first, with that
  // distance, so that a search stops at the first candidate farther than its best.
  const Cell* buildCell(std::size_t cell, const int* low) {
    std::lock_guard<std::mutex> hold(cellLock);
    if (const Cell* done = cells[cell].load(std::memory_order_acquire)) return done;  // another thread's
    auto built = std::make_unique<Cell>();
    std::vector<Candidate>& candidates = built->candidates;
    const int side = 1 << shift;
    long long bound = -1;
    for (int i = 0; i < length; ++i) {
      long long far = 0;
      for (int k = 0; k < bands; ++k) {
        const int e = entries[static_cast<std::size_t>(i) * bands + k];
        const int a = std::abs(e - low[k]), b = std::abs(e - (low[k] + side - 1));
        far += static_cast<long long>(std::max(a, b)) * std::max(a, b);
      }
      if (bound < 0 || far < bound) bound = far;
    }
    for (int i = 0; i < length; ++i) {
      long long near = 0;
      for (int k = 0; k < bands; ++k) {
        const int e = entries[static_cast<std::size_t>(i) * bands + k];
        const int hi = low[k] + side - 1;
        const int d = e < low[k] ? low[k] - e : e > hi ? e - hi : 0;
        near += static_cast<long long>(d) * d;
      }
      if (near <= bound) candidates.push_back({i, static_cast<std::int32_t>(near)});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return a.near < b.near || (a.near == b.near && a.entry < b.entry);
    });
    const Cell* published = built.get();
    builtCells.push_back(std::move(built));
    cells[cell].store(published, std::memory_order_release);
    return published;
  }

  int searchGrid(const unsigned char* colour) {
    switch (bands) {
      case 1: return searchGridOf<1>(colour);
      case 2: return searchGridOf<2>(colour);
      case 3: return searchGridOf<3>(colour);
      default: return searchGridOf<4>(colour);
    }
  }

  // The band count fixed, so that the loops over bands unroll.
  template <int B>
  int searchGridOf(const unsigned char* colour) {
    std::size_t cell = 0;
    int low[4];
    for (int k = 0; k < B; ++k) {
      const int c = colour[k] >> shift;
      cell = cell * static_cast<std::size_t>(cellsPerBand) + static_cast<std::size_t>(c);
      low[k] = c << shift;
    }
    const Cell* c = cells[cell].load(std::memory_order_acquire);
    if (!c) c = buildCell(cell, low);
    const Candidate* first = c->candidates.data();
    const std::int32_t count = static_cast<std::int32_t>(c->candidates.size());
    int best = -1;
    std::int32_t bestDistance = 0;
    for (std::int32_t j = 0; j < count; ++j) {
      // No entry after this one is nearer than its distance to the cell: stop once that exceeds
      // the best (an equal one may still tie with a lower index).
      if (best >= 0 && first[j].near > bestDistance) break;
      const int i = first[j].entry;
      const std::int32_t* e = entries.data() + static_cast<std::size_t>(i) * B;
      std::int32_t distance = 0;
      for (int k = 0; k < B; ++k) {
        const std::int32_t d = static_cast<std::int32_t>(colour[k]) - e[k];
        distance += d * d;
      }
      if (best < 0 || distance < bestDistance || (distance == bestDistance && i < best)) {
        best = i;
        bestDistance = distance;
      }
    }
    return best;  // at most 4 * 255^2 away: always below the threshold
  }

  template <class T>
  void buildSorted() {
    const T* t = reinterpret_cast<const T*>(bytes.data());
    // NaN has no place in an ordering, so std::stable_sort and std::lower_bound would not work on
    // such first bands.
    if constexpr (std::is_floating_point_v<T>) {
      for (int i = 0; i < length; ++i)
        if (std::isnan(t[static_cast<std::size_t>(i) * stride])) {
          kind = Linear;
          return;
        }
    }
    kind = Sorted;
    order.resize(static_cast<std::size_t>(length));
    std::iota(order.begin(), order.end(), 0);
    firstBands.resize(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
      firstBands[static_cast<std::size_t>(i)] = static_cast<double>(t[static_cast<std::size_t>(i) * stride]);
    // During the sort firstBands is still indexed by entry number, as the comparison needs. Only
    // afterwards is it rearranged to run parallel to order.
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
      return firstBands[static_cast<std::size_t>(a)] < firstBands[static_cast<std::size_t>(b)];
    });
    std::vector<double> sorted(firstBands.size());
    for (std::size_t j = 0; j < order.size(); ++j) sorted[j] = firstBands[static_cast<std::size_t>(order[j])];
    firstBands.swap(sorted);
  }

  template <class T>
  int searchLinear(const T* colour) const {
    const T* t = reinterpret_cast<const T*>(bytes.data());
    int best = -1;
    double bestDistance = kThreshold;
    for (int i = 0; i < length; ++i) {
      const double distance = distanceOf(colour, t + static_cast<std::size_t>(i) * stride, bands);
      // Strictly nearer, so the lowest index wins a tie. A NaN distance compares false and is
      // never chosen.
      if (distance < bestDistance) {
        best = i;
        bestDistance = distance;
      }
    }
    return best;
  }

  // Walks up and down from the colour's place among the first bands, in turns, so that a good
  // entry found on one side soon ends the other side too. With single-band entries 10, 20, 20, 40
  // and colour 20, the walk starts at the first 20, finds distance 0, and stops at 10 (100) and at
  // 40 (400).
  template <class T>
  int searchSorted(const T* colour) const {
    const double c0 = static_cast<double>(colour[0]);
    if (std::isnan(c0)) return searchLinear(colour);
    const T* t = reinterpret_cast<const T*>(bytes.data());
    int best = -1;
    double bestDistance = kThreshold;
    const auto consider = [&](std::size_t j) {
      const int i = order[j];
      const T* e = t + static_cast<std::size_t>(i) * stride;
      // The first band alone only grows outwards, so once it exceeds the best nothing beyond can win.
      if (firstTerm(colour, e) > bestDistance) return false;
      const double distance = distanceOf(colour, e, bands);
      // An entry exactly kThreshold away equals the initial bestDistance, but is not taken while
      // best is still -1.
      if (distance < bestDistance || (distance == bestDistance && best >= 0 && i < best)) {
        best = i;
        bestDistance = distance;
      }
      return true;
    };
    const std::size_t start =
        static_cast<std::size_t>(std::lower_bound(firstBands.begin(), firstBands.end(), c0) - firstBands.begin());
    // up is the next position to look at, while down is one past it, which is why down is
    // decremented before use.
    std::size_t up = start, down = start;
    bool goUp = up<order.size(), goDown = down> 0;
    while (goUp || goDown) {
      if (goUp) {
        goUp = consider(up) && ++up < order.size();
      }
      if (goDown) {
        --down;
        goDown = consider(down) && down > 0;
      }
    }
    return best;
  }

  int search(const void* sample) {
    switch (kind) {
      case Empty: return -1;
      case Grid: return searchGrid(static_cast<const unsigned char*>(sample));
      case Sorted:
        if (type == ImageBufferInfo::Float32) return searchSorted(static_cast<const float*>(sample));
        if (type == ImageBufferInfo::UInt16) return searchSorted(static_cast<const std::uint16_t*>(sample));
        return searchSorted(static_cast<const unsigned char*>(sample));
      default:
        if (type == ImageBufferInfo::Float32) return searchLinear(static_cast<const float*>(sample));
        if (type == ImageBufferInfo::UInt16) return searchLinear(static_cast<const std::uint16_t*>(sample));
        return searchLinear(static_cast<const unsigned char*>(sample));
    }
  }
};

FastClutLookUp::FastClutLookUp(const Clut& owner) : ClutLookUp(owner) {}
// Defined here, where Index is complete, because the unique_ptr has to delete it.
FastClutLookUp::~FastClutLookUp() = default;

std::shared_ptr<FastClutLookUp::Index> FastClutLookUp::index() const {
  // A changed table gets a new index; threads still searching the old one keep it alive.
  std::lock_guard<std::mutex> hold(lock);
  if (!built || built->kind == Index::Empty || !built->matches(getClut())) {
    auto fresh = std::make_shared<Index>();
    fresh->build(getClut());
    built = std::move(fresh);
  }
  return built;
}

int FastClutLookUp::getIndex(const void* sample) const {
  if (sample == nullptr) return -1;
  return index()->search(sample);
}

void FastClutLookUp::getIndices(const void* samples, int n, int* indices) const {
  if (n <= 0) return;
  if (samples == nullptr) {
    std::fill(indices, indices + n, -1);
    return;
  }
  const std::shared_ptr<Index> current = index();
  const std::size_t step = static_cast<std::size_t>(getClut().getProperties().bytesPerSample()) *
                           static_cast<std::size_t>(std::max(current->bands, 0));
  const unsigned char* at = static_cast<const unsigned char*>(samples);
  for (int i = 0; i < n; ++i, at += step) indices[i] = current->search(at);
}

// The index isn't copied; the clone builds its own from the new owner's table on first use.
ClutLookUp* FastClutLookUp::clone(const Clut& owner) const { return new FastClutLookUp(owner); }

void useFastLookUp(Clut& clut) { clut.setLookUp(new FastClutLookUp(clut)); }

}  // namespace Transforms
}  // namespace Vandrel
