// Reading pixels: chunks decoded on the shared pool (or taken from the tile cache), converted to
// the delivered layout, and levels the file lacks made by halving a finer one.

#include "TiffImage.h"
#include "TiffSlide.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Limits.h>
#include <vandrel/support/ThreadPool.h>
#include <vandrel/tiff/TiffFormat.h>

namespace Vandrel {
namespace Tiff {

using Support::Limits;
using Support::TileCache;

namespace {

// Zero means no limit of its own: threadsPerDecode() then takes the pool's thread count. Atomic
// because it may be set while other threads are reading it for a decode.
std::atomic<int> decodeThreadCount{0};

// Bytes of chunks held at once by one batch, and by one group of batches decoded ahead (two such
// groups at most), beyond the tile cache.
constexpr uint64_t kBatchBytes = uint64_t(64) << 20;

// Chunk buffers come back here when their last holder lets go, so that decoding threads reuse one
// another's memory instead of each growing an allocator arena of its own. At most 32 MiB wait.
class BufferPool {
 public:
  // Hands out a buffer of n bytes twice over: as a read-only shared tile and, through writable, as
  // the same memory to fill in. A reused buffer still holds the pixels of its earlier chunk, so
  // the caller must write every byte that a reader may look at.
  TileCache::Tile get(size_t n, TileCache::Bytes*& writable) {
    std::unique_ptr<TileCache::Bytes> b;
    {
      std::lock_guard<std::mutex> hold(lock);
      // Only a buffer of exactly n bytes will do. Chunks of one directory share one chunkBytes(),
      // so while a level is being read the sizes match.
      auto it = idle.find(n);
      if (it != idle.end() && !it->second.empty()) {
        b = std::move(it->second.back());
        it->second.pop_back();
        held -= n;
      }
    }
    // Allocated outside the lock, so a slow allocation does not hold up other decoding threads.
    if (!b) b = std::make_unique<TileCache::Bytes>(n);
    writable = b.get();
    // The deleter sends the buffer back to put() instead of freeing it. It keeps a bare pointer to
    // this pool, which therefore has to live longer than the last tile.
    return TileCache::Tile(b.release(), [this](const TileCache::Bytes* p) { put(const_cast<TileCache::Bytes*>(p)); });
  }

 private:
  // Runs on whichever thread drops the last reference to a tile, so it can come from a decoding
  // thread, the consumer or the cache.
  void put(TileCache::Bytes* p) {
    std::unique_ptr<TileCache::Bytes> b(p);
    std::lock_guard<std::mutex> hold(lock);
    // With 30 MiB waiting, a 3 MiB buffer would make 33 and is freed instead. As b is declared
    // before hold, the lock is released first and the memory is freed after it.
    if (held + b->size() > (uint64_t(32) << 20)) return;
    held += b->size();
    idle[b->size()].push_back(std::move(b));
  }

  // Guards idle and held, which must change together: held is the sum of the sizes of the buffers
  // waiting in idle.
  std::mutex lock;
  std::map<size_t, std::vector<std::unique_ptr<TileCache::Bytes>>> idle;
  uint64_t held = 0;
};

// Never destroyed: tiles in the cache may outlive everything else.
BufferPool& buffers() {
  static BufferPool* pool = new BufferPool;
  return *pool;
}

// Copies count samples, placing each outStep samples (not bytes) after the one before. The raw
// side goes through memcpy because raw need not be aligned for In; out is written directly and has
// to be aligned for Out. With invert, an 8-bit 0 becomes 255 and a 16-bit 1 becomes 65534.
template <class In, class Out>
void convertRow(const uint8_t* raw, Out* out, size_t count, size_t outStep, bool invert) {
  for (size_t i = 0; i < count; ++i) {
    In v;
    std::memcpy(&v, raw + i * sizeof(In), sizeof(In));
    if (invert) v = static_cast<In>(std::numeric_limits<In>::max() - v);
    out[i * outStep] = static_cast<Out>(v);
  }
}

// One row of count samples of one plane (or of every sample, chunky) from raw into out, whose
// samples lie outStep apart.
void convertSamples(const Directory& d, const uint8_t* raw, uint8_t* out, size_t count, size_t outStep) {
  // Only unsigned samples are turned round, so that white ends up as the highest value. Signed and
  // floating-point samples of such a file keep their stored values.
  const bool invert = d.photometric == PHOTOMETRIC_MINISWHITE && d.format == SAMPLEFORMAT_UINT;
  if (d.bits < 8) {
    const unsigned maxValue = (1u << d.bits) - 1;
    // Spreads small samples over 0 to 255: the factor is 255 for 1 bit, 85 for 2 bits and 17 for 4
    // bits, so a 4-bit 15 becomes 255. Palette samples are indices into a colour table and must
    // keep their value.
    const unsigned scale = d.palette ? 1 : 255 / maxValue;
    for (size_t i = 0; i < count; ++i) {
      const size_t bit = i * d.bits;
      // Samples are packed from the high bits of each byte down. With 4 bits and i = 3, bit is 12,
      // which is byte 1 with a shift of 8 - 4 - 4 = 0, the low half of that byte. Inversion has to
      // come before scaling, as maxValue belongs to the unscaled range.
      unsigned v = (raw[bit / 8] >> (8 - d.bits - bit % 8)) & maxValue;
      if (invert) v = maxValue - v;
      out[i * outStep] = static_cast<uint8_t>(v * scale);
    }
    return;
  }
  switch (d.format) {
    case SAMPLEFORMAT_UINT:
      if (d.bits == 8)
        convertRow<uint8_t>(raw, out, count, outStep, invert);
      else if (d.bits == 16)
        convertRow<uint16_t>(raw, reinterpret_cast<uint16_t*>(out), count, outStep, invert);
      else
        convertRow<uint32_t>(raw, reinterpret_cast<uint32_t*>(out), count, outStep, invert);
      break;
    case SAMPLEFORMAT_INT:
      if (d.bits == 8)
        convertRow<int8_t>(raw, reinterpret_cast<int8_t*>(out), count, outStep, false);
      else if (d.bits == 16)
        convertRow<int16_t>(raw, reinterpret_cast<int16_t*>(out), count, outStep, false);
      else
        convertRow<int32_t>(raw, reinterpret_cast<int32_t*>(out), count, outStep, false);
      break;
    // Whatever is neither an unsigned nor a signed integer is read as floating point: 32 bits as
    // float, any other width as double.
    default:
      if (d.bits == 32)
        convertRow<float>(raw, reinterpret_cast<float*>(out), count, outStep, false);
      else
        convertRow<double>(raw, reinterpret_cast<double*>(out), count, outStep, false);
  }
}

// Whether libtiff's bytes are already the delivered ones.
bool deliveredAsRead(const Directory& d) {
  // Separate planes need interleaving, samples under 8 bits need unpacking and unsigned
  // min-is-white needs inverting. Without any of these, chunk() lets libtiff decode straight into
  // the tile and saves a buffer and a copy.
  return d.planar != PLANARCONFIG_SEPARATE && d.bits >= 8 &&
         !(d.photometric == PHOTOMETRIC_MINISWHITE && d.format == SAMPLEFORMAT_UINT);
}

}  // namespace

// A negative count becomes 0, which stands for the pool's own number of threads.
void setDecodeThreads(int threads) { decodeThreadCount = std::max(0, threads); }
int decodeThreads() { return decodeThreadCount.load(); }
// The cache is the shared one, so the capacity holds for all open images together, not for one
// file.
void setTileCacheBytes(uint64_t bytes) { TileCache::shared().setCapacity(bytes); }
uint64_t tileCacheBytes() { return TileCache::shared().capacity(); }

// Names a chunk for error messages, column before row, such as "name: level 2, tile (3, 5)".
std::string TiffImage::chunkName(const Directory& d, int level, uint32_t cx, uint32_t cy) const {
  return name + ": level " + std::to_string(level) + (d.tiled ? ", tile (" : ", strip (") + std::to_string(cx) + ", " +
         std::to_string(cy) + ")";
}

namespace {

// A chunk whose bytes are a JPEG 2000 codestream: libtiff hands them over as they are.
void readJpeg2000(TiffHandle& handle, const Directory& d, uint64_t index, uint32_t rows, uint8_t* out,
                  const std::string& name) {
  const uint64_t bytes = TIFFGetStrileByteCount(handle.tif, static_cast<uint32_t>(index));
  // The count comes from the file, so it is checked against the limit before a buffer of that size
  // is allocated.
  Limits::check(bytes, Limits::get().maxChunkBytes, name);
  if (bytes == 0) throw DataFormatException((name + " is empty").c_str());
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  const tmsize_t got = d.tiled
                           ? TIFFReadRawTile(handle.tif, static_cast<uint32_t>(index), raw.data(), tmsize_t(bytes))
                           : TIFFReadRawStrip(handle.tif, static_cast<uint32_t>(index), raw.data(), tmsize_t(bytes));
  // Comes before the test of got, so that an exception waiting on the handle is the one thrown,
  // not the general message below. The other decoding paths keep the same order.
  handle.rethrowPending();
  if (got < 0 || uint64_t(got) < bytes)
    throw DataFormatException((handle.log.annotate(name + " cannot be read")).c_str());
  decodeJpeg2000Tile(raw.data(), raw.size(), int(d.chunkWidth), int(rows), d.samples, d.outBytes,
                     d.compression == kJpeg2000YCbCr || d.photometric == PHOTOMETRIC_YCBCR, out,
                     size_t(d.chunkWidth) * size_t(d.pixelBytes()), name);
}

// Whether every plane of the chunk was left out by its writer.
bool isSparse(TiffHandle& handle, const Directory& d, uint64_t index) {
  // With separate planes the chunks of plane p follow all those of the planes before it. In a grid
  // of 4 by 3 chunks, chunk 5 of plane 2 is number 5 + 2 * 12 = 29. One plane with an offset or a
  // byte count is enough for the chunk to be decoded as usual.
  const int planes = d.planar == PLANARCONFIG_SEPARATE ? d.samples : 1;
  for (int p = 0; p < planes; ++p) {
    const auto id = static_cast<uint32_t>(index + uint64_t(p) * d.across * d.down);
    if (TIFFGetStrileByteCount(handle.tif, id) != 0 || TIFFGetStrileOffset(handle.tif, id) != 0) return false;
  }
  return true;
}

// A chunk through libtiff's RGBA interface, which hands over packed pixels bottom row first (a
// tile padded to its full size).
void readRgba(TiffHandle& handle, const Directory& d, uint32_t cx, uint32_t cy, uint32_t rows, uint8_t* out,
              const std::string& name) {
  // Sets which raster row is the top one. A tile 256 rows high has its first row in raster row
  // 255, while a last strip of 10 rows has it in raster row 9.
  const uint32_t height = d.tiled ? d.chunkHeight : rows;
  std::vector<uint32_t> raster(size_t(d.chunkWidth) * height);
  // Positions are given in pixels and must be the chunk's first column and row. The final 1 makes
  // libtiff stop at the first error, so a damaged chunk fails instead of coming back partly
  // decoded.
  const int ok = d.tiled ? TIFFReadRGBATileExt(handle.tif, cx * d.chunkWidth, cy * d.chunkHeight, raster.data(), 1)
                         : TIFFReadRGBAStripExt(handle.tif, cy * d.chunkHeight, raster.data(), 1);
  handle.rethrowPending();
  if (!ok) throw DataFormatException((handle.log.annotate(name + " cannot be decoded")).c_str());
  const int n = d.samples;
  for (uint32_t y = 0; y < rows; ++y) {
    const uint32_t* from = raster.data() + size_t(height - 1 - y) * d.chunkWidth;
    uint8_t* to = out + size_t(y) * d.chunkWidth * n;
    for (uint32_t x = 0; x < d.chunkWidth; ++x, to += n) {
      to[0] = static_cast<uint8_t>(TIFFGetR(from[x]));
      // A one-sample directory takes the red value as its grey.
      if (n == 1) continue;
      to[1] = static_cast<uint8_t>(TIFFGetG(from[x]));
      to[2] = static_cast<uint8_t>(TIFFGetB(from[x]));
    }
  }
}

}  // namespace

// Looks in the tile cache first, then fills a pooled buffer by one of four ways: default pixel,
// RGBA interface, JPEG 2000, or libtiff's decoder with conversion where needed. It runs on several
// threads at once, each with its own handle. Looking up and inserting are separate steps, so two
// threads may decode the same chunk. A failure throws before insert(), so no half-filled tile gets
// into the cache.
TileCache::Tile TiffImage::chunk(const Directory& d, int level, uint32_t cx, uint32_t cy, bool keep) {
  const uint64_t index = uint64_t(cy) * d.across + cx;
  if (TileCache::Tile t = TileCache::shared().find(cacheOwner, d.id, index)) return t;
  TileCache::Bytes* out = nullptr;
  TileCache::Tile tile = buffers().get(d.chunkBytes(), out);
  HeldHandle handle(*d.file);
  // The handle belongs to the file, not to this directory, so the directory has to be selected
  // before any strile call.
  d.file->select(*handle, d.offset, d.ycbcrJpeg);
  // The last strip may have fewer rows than the buffer. The rows after them are not decoded and
  // may hold old pixels, which is why readPhysical() cuts its blocks by rowsOf().
  const uint32_t rows = d.rowsOf(cy);
  if (isSparse(*handle, d, index)) {
    // A chunk the writer left out (no bytes at offset 0) is the default pixel.
    const size_t pixel = size_t(d.pixelBytes());
    const auto* value = static_cast<const uint8_t*>(background.getData());
    for (size_t at = 0; value && at + pixel <= out->size(); at += pixel) std::memcpy(out->data() + at, value, pixel);
    if (keep) TileCache::shared().insert(cacheOwner, d.id, index, tile);
    return tile;
  }
  // Both ways write the delivered layout themselves, all samples at once, so they skip the
  // conversion and the loop over planes below.
  if (isJpeg2000(d.compression) || d.rgba) {
    if (d.rgba)
      readRgba(*handle, d, cx, cy, rows, out->data(), chunkName(d, level, cx, cy));
    else
      readJpeg2000(*handle, d, index, rows, out->data(), chunkName(d, level, cx, cy));
    if (keep) TileCache::shared().insert(cacheOwner, d.id, index, tile);
    return tile;
  }
  const uint64_t rawBytes = d.rawRowBytes * rows;
  const bool direct = deliveredAsRead(d);
  // Holds one plane at a time and is overwritten by the next one; it stays empty when libtiff
  // writes into the tile directly.
  std::vector<uint8_t> raw(direct ? 0 : rawBytes);
  const int planes = d.planar == PLANARCONFIG_SEPARATE ? d.samples : 1;
  for (int p = 0; p < planes; ++p) {
    const uint64_t id = index + uint64_t(p) * d.across * d.down;
    uint8_t* target = direct ? out->data() : raw.data();
    const tmsize_t got = d.tiled ? TIFFReadEncodedTile(handle->tif, static_cast<uint32_t>(id), target, rawBytes)
                                 : TIFFReadEncodedStrip(handle->tif, static_cast<uint32_t>(id), target, rawBytes);
    handle->rethrowPending();
    // Fewer bytes than asked for count as a failure too, since the rest of the buffer would be
    // left unfilled.
    if (got < 0 || static_cast<uint64_t>(got) < rawBytes)
      throw DataFormatException((handle->log.annotate(chunkName(d, level, cx, cy) + " cannot be decoded")).c_str());
    if (direct) continue;
    // Separate planes are interleaved here. For 16-bit RGB, plane 2 starts at byte 4 of the pixel
    // and moves on 3 samples each time, with count equal to the chunk width. Chunky data goes
    // through as one run of width times samples.
    const size_t outStep = planes == 1 ? 1 : d.samples;
    const size_t count = planes == 1 ? size_t(d.chunkWidth) * d.samples : d.chunkWidth;
    const size_t outRow = size_t(d.chunkWidth) * d.pixelBytes();
    for (uint32_t y = 0; y < rows; ++y)
      convertSamples(d, raw.data() + y * d.rawRowBytes, out->data() + y * outRow + size_t(p) * d.outBytes, count,
                     outStep);
  }
  if (keep) TileCache::shared().insert(cacheOwner, d.id, index, tile);
  return tile;
}

namespace {

int threadsPerDecode() { return decodeThreads() > 0 ? decodeThreads() : Support::ThreadPool::threads(); }

}  // namespace

void TiffImage::read(int level, const Region& r, const std::function<void(const Block&)>& sink,
                     const std::function<void()>& between, ReadAhead* ahead) {
  // A level out of range or an empty region delivers no blocks and raises no error.
  if (level < 0 || level >= numLevels() || r.x0 > r.x1 || r.y0 > r.y1) return;
  if (const Directory* d = levels[static_cast<size_t>(level)]) {
    readPhysical(*d, level, r, sink, between, ahead);
  } else {
    readMade(level, r, sink, between);
  }
}

void TiffImage::planAhead(int level, const std::vector<Region>& regions, ReadAhead& ahead) {
  // Earlier work is dropped before anything else, so even a call that plans nothing leaves no
  // chunks of an older plan behind.
  ahead.drop();
  if (level < 0 || level >= numLevels() || !levels[static_cast<size_t>(level)]) return;
  const Directory& d = *levels[static_cast<size_t>(level)];
  std::vector<Batch> upcoming;
  uint64_t bytes = 0;
  // Neighbouring regions often touch the same chunks, so a batch equal to the one just before it
  // is left out. Only consecutive repeats go: A, A, B, A becomes A, B, A, and A is counted twice
  // in bytes.
  for (const Region& r : regions)
    for (Batch& b : plan(d, r))
      if (upcoming.empty() || upcoming.back() != b) {
        bytes += b.size() * d.chunkBytes();
        upcoming.push_back(std::move(b));
      }
  // With a single thread there is nobody to work ahead, so start() gets an empty list.
  if (threadsPerDecode() <= 1 || Support::ThreadPool::threads() <= 1) upcoming.clear();
  ReadAhead::Work work;
  // These functions keep this image and its directory by reference, so both must stay alive until
  // the read-ahead has finished with them.
  work.cached = [this, &d](const Chunk& c) {
    return TileCache::shared().find(cacheOwner, d.id, uint64_t(c.second) * d.across + c.first);
  };
  work.hint = [this, &d](const Batch& b, const std::vector<int>& missing) { hint(d, b, missing); };
  work.decode = [this, &d, level](const Chunk& c, bool keep) { return chunk(d, level, c.first, c.second, keep); };
  work.threads = threadsPerDecode();
  work.chunkBytes = d.chunkBytes();
  // The third argument tells whether the whole plan fits the cache's capacity: 40 tiles of 256 by
  // 256 8-bit RGB need 7.5 MiB.
  ahead.start(d, std::move(upcoming), bytes <= TileCache::shared().capacity(), std::move(work));
}

std::vector<Batch> TiffImage::plan(const Directory& d, Region r) const {
  std::vector<Batch> batches;
  // The region is cut to the directory's size on the right and at the bottom; a negative start or
  // nothing left gives no batches.
  r.x1 = std::min<int>(r.x1, static_cast<int>(d.width) - 1);
  r.y1 = std::min<int>(r.y1, static_cast<int>(d.height) - 1);
  if (r.x0 < 0 || r.y0 < 0 || r.x0 > r.x1 || r.y0 > r.y1) return batches;
  const uint32_t cx0 = r.x0 / d.chunkWidth, cx1 = r.x1 / d.chunkWidth;
  const uint32_t cy0 = r.y0 / d.chunkHeight, cy1 = r.y1 / d.chunkHeight;
  // A tile of 256 by 256 8-bit RGB takes 196608 bytes, so 341 fit into 64 MiB. A chunk larger than
  // the allowance still gets a batch of its own.
  const uint64_t perBatch = std::max<uint64_t>(1, kBatchBytes / std::max<uint64_t>(1, d.chunkBytes()));
  // Strips are often small, so a batch spans several rows of them, two for each thread: 16 strips
  // with 8 threads.
  const size_t strips = static_cast<size_t>(threadsPerDecode()) * 2;
  uint32_t cx = cx0, cy = cy0;
  while (cy <= cy1) {
    Batch batch;
    // Each batch takes at least one chunk, so the outer loop always moves on. cx and cy carry over
    // between batches: a row of 600 such tiles becomes batches of 341 and 259, and a tiled batch
    // never runs into the next row.
    do {
      batch.emplace_back(cx, cy);
      if (++cx > cx1) {
        cx = cx0;
        ++cy;
        if (d.tiled) break;
      }
    } while (cy <= cy1 && batch.size() < perBatch && (d.tiled || batch.size() < strips));
    batches.push_back(std::move(batch));
  }
  return batches;
}

void TiffImage::hint(const Directory& d, const Batch& batch, const std::vector<int>& missing) {
  if (missing.empty()) return;
  // Tell the byte source what is about to be read, so a remote one can fetch it at once.
  HeldHandle handle(*d.file);
  d.file->select(*handle, d.offset, d.ycbcrJpeg);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  const int planes = d.planar == PLANARCONFIG_SEPARATE ? d.samples : 1;
  for (int i : missing)
    for (int p = 0; p < planes; ++p) {
      const auto& c = batch[static_cast<size_t>(i)];
      const uint32_t id =
          static_cast<uint32_t>(uint64_t(c.second) * d.across + c.first + uint64_t(p) * d.across * d.down);
      const uint64_t off = TIFFGetStrileOffset(handle->tif, id), count = TIFFGetStrileByteCount(handle->tif, id);
      // A plane without bytes has nothing to fetch.
      if (count > 0) ranges.emplace_back(off, count);
    }
  if (!ranges.empty()) d.file->source().prefetch(ranges);
}

void TiffImage::fetch(const Directory& d, int level, const Batch& batch, std::vector<TileCache::Tile>& tiles,
                      bool keep) {
  tiles.assign(batch.size(), nullptr);
  std::vector<int> missing;
  for (size_t i = 0; i < batch.size(); ++i) {
    // Cached chunks are picked up on the calling thread, so that only the missing ones are hinted
    // and sent to the pool.
    tiles[i] = TileCache::shared().find(cacheOwner, d.id, uint64_t(batch[i].second) * d.across + batch[i].first);
    if (!tiles[i]) missing.push_back(static_cast<int>(i));
  }
  if (missing.empty()) return;
  hint(d, batch, missing);
  // Each worker writes only its own element of tiles, so no lock is needed as long as the vector
  // keeps its size. chunk() asks the cache again, because another thread may have added the chunk
  // since.
  Support::ThreadPool::shared().parallelFor(
      static_cast<int>(missing.size()),
      [&](int m) {
        const size_t i = static_cast<size_t>(missing[static_cast<size_t>(m)]);
        tiles[i] = chunk(d, level, batch[i].first, batch[i].second, keep);
      },
      threadsPerDecode());
}

void TiffImage::readPhysical(const Directory& d, int level, Region r, const std::function<void(const Block&)>& sink,
                             const std::function<void()>& between, ReadAhead* ahead) {
  const std::vector<Batch> batches = plan(d, r);
  std::vector<TileCache::Tile> tiles;
  for (size_t b = 0; b < batches.size(); ++b) {
    // Called once for each batch, so a row of tiles split by the memory allowance gets it more
    // than once.
    between();
    const Batch& batch = batches[b];
    if (!ahead || !ahead->last(d, batch, tiles)) {
      // Let the tiles of the last batch go first: their buffers are reused for the next ones
      // instead of a third row of tiles being held.
      tiles.clear();
      // The tiles were also given to ahead through remember(), so it has to drop them as well
      // before the next batch is obtained.
      if (ahead) ahead->forgetLast();
      // Chunks decoded ahead are used if there are any, otherwise the batch is decoded now.
      // Without ahead the tiles go into the cache; with it, keeps() decides.
      if (!ahead || !ahead->take(d, batch, tiles)) fetch(d, level, batch, tiles, !ahead || ahead->keeps());
      if (ahead) ahead->remember(d, batch, tiles);
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      const int tx = static_cast<int>(batch[i].first * d.chunkWidth);
      const int ty = static_cast<int>(batch[i].second * d.chunkHeight);
      // Cuts the chunk to the region, to its real rows and to the image, since edge tiles are
      // padded. In an image 1000 wide, the tile at 768 reaches to 1023 but is delivered only to
      // 999.
      const int bx0 = std::max(r.x0, tx), by0 = std::max(r.y0, ty);
      const int bx1 = std::min<int>({r.x1, tx + static_cast<int>(d.chunkWidth) - 1, static_cast<int>(d.width) - 1});
      const int by1 =
          std::min<int>({r.y1, ty + static_cast<int>(d.rowsOf(batch[i].second)) - 1, static_cast<int>(d.height) - 1});
      if (bx0 > bx1 || by0 > by1) continue;
      const size_t rowBytes = size_t(d.chunkWidth) * d.pixelBytes();
      const uint8_t* first = tiles[i]->data() + size_t(by0 - ty) * rowBytes + size_t(bx0 - tx) * d.pixelBytes();
      // The block points into the tile, which is sure to be held only until the next batch, so the
      // sink must copy what it wants to keep.
      sink(Block{first, bx0, by0, bx1 - bx0 + 1, by1 - by0 + 1, rowBytes});
    }
  }
}

void TiffImage::readMade(int level, const Region& r, const std::function<void(const Block&)>& sink,
                         const std::function<void()>& between) {
  const int x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
  // Goes back to the nearest finer level with a directory of its own. The search has no lower
  // bound and relies on level 0 having one.
  int finer = level - 1;
  while (!levels[static_cast<size_t>(finer)]) --finer;
  const Directory& d = *levels[static_cast<size_t>(finer)];
  const int k = level - finer;
  const int64_t fw = d.width, fh = d.height;
  // Each level halves the one before, so a pixel covers 1 << k finer ones. With k = 2, columns 10
  // to 19 come from 40 to 79, cut at the finer level's last column. The 64-bit type keeps the
  // shift from overflowing.
  const int64_t px0 = int64_t(x0) << k, px1 = std::min(((int64_t(x1) + 1) << k) - 1, fw - 1);
  if (px0 > px1) return;
  const size_t pixel = static_cast<size_t>(d.pixelBytes());
  const size_t fineRow = static_cast<size_t>(px1 - px0 + 1) * pixel;
  // Output rows at a time, so that the finer rows they need stay within the allowance.
  const uint64_t fineRowsPerRow = uint64_t(1) << k;
  const uint64_t allowance = std::min<uint64_t>(Limits::get().maxDecodeBytes, kBatchBytes);
  // With finer rows of 30000 bytes and k = 2, one output row needs 120000 bytes, so 64 MiB allows
  // 559 rows at a time. At least one row is always taken, and the check below refuses it if even
  // that is over the decode limit.
  const int rowsAtOnce =
      static_cast<int>(std::max<uint64_t>(1, std::min<uint64_t>(1 << 20, allowance / (fineRow * fineRowsPerRow))));
  Limits::check(Limits::multiply(fineRow, fineRowsPerRow, "level row"), Limits::get().maxDecodeBytes,
                "rows of level " + std::to_string(finer) + " for level " + std::to_string(level));
  std::vector<uint8_t> fine, half;
  for (int oy0 = y0; oy0 <= y1; oy0 += rowsAtOnce) {
    const int oy1 = std::min(y1, oy0 + rowsAtOnce - 1);
    // Each band starts at a multiple of 1 << k, so the halving pairs the same finer rows wherever
    // the bands are divided.
    const int64_t py0 = int64_t(oy0) << k, py1 = std::min(((int64_t(oy1) + 1) << k) - 1, fh - 1);
    if (py0 > py1) break;
    int w = static_cast<int>(px1 - px0 + 1), h = static_cast<int>(py1 - py0 + 1);
    fine.assign(size_t(h) * fineRow, 0);
    readPhysical(
        d, finer, Region{static_cast<int>(px0), static_cast<int>(py0), static_cast<int>(px1), static_cast<int>(py1)},
        [&](const Block& b) {
          for (int r = 0; r < b.height; ++r)
            std::memcpy(fine.data() + size_t(b.y - py0 + r) * fineRow + size_t(b.x - px0) * pixel,
                        b.data + size_t(r) * b.rowBytes, size_t(b.width) * pixel);
        },
        between, nullptr);
    // Halve k times; rows stay fineRow bytes apart in both buffers.
    for (int step = 0; step < k; ++step) {
      // Rounds up so that an odd last column or row is not lost: a width of 5 becomes 3, then 2.
      const int hw = (w + 1) / 2, hh = (h + 1) / 2;
      half.assign(size_t(hh) * fineRow, 0);
      Support::RasterView from, to;
      from.type = to.type = d.type;
      from.samples = to.samples = d.samples;
      from.width = w, from.height = h, from.data = fine.data(), from.rowBytes = fineRow;
      to.width = hw, to.height = hh, to.data = half.data(), to.rowBytes = fineRow;
      Support::ResampleOptions o = reduce;
      // Given as twice the output size, not as w and h, so the step stays exactly 2 for odd sizes:
      // w = 5 gives hw = 3 and a width of 6.
      o.width = 2.0 * hw, o.height = 2.0 * hh;
      Support::resample(from, to, o);
      // The result becomes the input of the next step, and after the last step fine holds the
      // finished rows.
      fine.swap(half);
      w = hw;
      h = hh;
    }
    // Rows are still fineRow bytes apart although the block is narrower. The buffer is overwritten
    // for the next band, so the data holds only during the call.
    sink(Block{fine.data(), x0, oy0, std::min(w, x1 - x0 + 1), std::min(h, oy1 - oy0 + 1), fineRow});
  }
}

}  // namespace Tiff
}  // namespace Vandrel
