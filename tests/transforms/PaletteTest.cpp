// The fast nearest-entry search against the linear one, and palette sources and destinations.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include <vandrel/common/Exception.h>
#include <vandrel/transforms/FastClutLookUp.h>
#include <vandrel/transforms/StandardTransformers.h>

#include "transforms/Reference.h"

using namespace reference;
using Vandrel::Clut;
using Vandrel::Transforms::FastClutLookUp;
using Vandrel::Transforms::makeTransformer;

namespace {

// Builds a table row by row, with length entries of bands samples each. The duplicates are made
// afterwards by copying whole entries over later ones, so the length stays the same.
template <class T>
std::vector<T> randomTable(std::mt19937& rng, int length, int bands, double top, int duplicates) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<T> t(static_cast<std::size_t>(length) * bands);
  // Integers are drawn from 0 to top inclusive: with a top of 255, a draw of 0.999 gives
  // floor(255.744) = 255. Without the + 1 the top value would practically never come up. Floats
  // are only scaled.
  for (auto& v : t) v = static_cast<T>(std::is_integral_v<T> ? std::floor(unit(rng) * (top + 1)) : unit(rng) * top);
  // Entries repeated later in the table, so that ties must go to the lower index.
  for (int i = 0; i < duplicates && length > 1; ++i) {
    // from stops one short of the last entry and to lies after it, at most at the last. With 16
    // entries and from at 14, to can only be 15. A table of one entry has no later place, and to
    // would be 1, past its end, which is why the loop asks for a length above 1.
    const int from = static_cast<int>(unit(rng) * (length - 1)),
              to = from + 1 + static_cast<int>(unit(rng) * (length - 1 - from));
    std::copy(t.begin() + from * bands, t.begin() + (from + 1) * bands, t.begin() + to * bands);
  }
  return t;
}

// Compares the fast search with the table's own linear one on every entry, on every entry nudged
// by one, and on random colours (some far outside the table's range).
template <class T>
void compareSearches(const Clut& linear, int bands, double top, std::mt19937& rng) {
  // Fast look-up is switched on for the copy, while the original goes on giving the reference
  // answers.
  Clut fast(linear);
  Vandrel::Transforms::useFastLookUp(fast);
  // The table comes back without a type, so T must be the sample type that the Clut was built
  // with.
  const T* entries = static_cast<const T*>(linear.getTable());
  std::vector<T> colour(static_cast<std::size_t>(bands));
  for (int i = 0; i < linear.getLength(); ++i) {
    // The reference is the linear answer and not i: an entry that repeats an earlier one is found
    // at the lower index.
    ASSERT_EQ(linear.getIndex(entries + i * bands), fast.getIndex(entries + i * bands)) << "entry " << i;
    // Even bands go down by one and odd bands up. In unsigned types the cast wraps, so 0 becomes
    // 255 in an 8-bit table and the colour lands far from its entry; both searches get the same
    // colour, so the comparison still holds.
    for (int k = 0; k < bands; ++k) colour[k] = static_cast<T>(entries[i * bands + k] + (k % 2 ? 1 : -1));
    ASSERT_EQ(linear.getIndex(colour.data()), fast.getIndex(colour.data())) << "near entry " << i;
  }
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<T> many;
  std::vector<int> want;
  for (int n = 0; n < 3000; ++n) {
    for (int k = 0; k < bands; ++k) {
      double v = std::is_integral_v<T> ? std::floor(unit(rng) * (top + 1)) : unit(rng) * top;
      if constexpr (!std::is_integral_v<T>)
        if (n % 97 == 0) v = 1e6 * (k + 1);  // beyond the threshold: no entry
      colour[k] = static_cast<T>(std::min(v, top));
    }
    ASSERT_EQ(linear.getIndex(colour.data()), fast.getIndex(colour.data())) << "colour " << n;
    // The same colours are laid end to end with the linear answers beside them, so that the batch
    // call can be checked on exactly what the single calls were given.
    many.insert(many.end(), colour.begin(), colour.end());
    want.push_back(linear.getIndex(colour.data()));
  }
  std::vector<int> got(want.size());
  FastClutLookUp batch(fast);
  // The count is in colours, not samples: 3000 colours of three bands are 9000 values in many.
  batch.getIndices(many.data(), static_cast<int>(want.size()), got.data());
  EXPECT_EQ(want, got);
}

}  // namespace

TEST(FastClutLookUp, AnswersAsTheLinearSearchDoes) {
  std::mt19937 rng(21);
  struct Case {
    ImageBufferInfo::SampleType type;
    // The band count must agree with the colour space given next to it, since it sets both the
    // size of the random table and the step from entry to entry.
    int length, bands, duplicates;
    ColorSpace cs;
  } cases[] = {
      {ImageBufferInfo::UInt8, 256, 3, 20, ColorSpace(ColorSpace::RGB)},
      {ImageBufferInfo::UInt8, 16, 3, 2, ColorSpace(ColorSpace::RGB)},
      {ImageBufferInfo::UInt8, 200, 1, 30, ColorSpace(ColorSpace::Grayscale)},
      {ImageBufferInfo::UInt8, 100, 2, 5, ColorSpace(ColorSpace::Multispectral, 2)},
      {ImageBufferInfo::UInt8, 256, 4, 10, ColorSpace(ColorSpace::CMYK)},
      {ImageBufferInfo::UInt8, 64, 5, 3, ColorSpace(ColorSpace::Multispectral, 5)},
      {ImageBufferInfo::UInt8, 1, 3, 0, ColorSpace(ColorSpace::RGB)},
      {ImageBufferInfo::UInt16, 256, 3, 10, ColorSpace(ColorSpace::RGB)},
      {ImageBufferInfo::Float32, 256, 3, 10, ColorSpace(ColorSpace::RGB)},
      {ImageBufferInfo::Float32, 50, 1, 5, ColorSpace(ColorSpace::Grayscale)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(typeName(c.type)) + " " + std::to_string(c.length) + " x " + std::to_string(c.bands));
    // The sample type is known only at run time and T must be fixed at compile time, so each
    // branch names the matching C++ type and the top of its range. The vector stays alive until
    // the comparison is over.
    if (c.type == ImageBufferInfo::UInt8) {
      const auto t = randomTable<unsigned char>(rng, c.length, c.bands, 255, c.duplicates);
      compareSearches<unsigned char>(Clut(c.cs, c.length, c.type, t.data()), c.bands, 255, rng);
    } else if (c.type == ImageBufferInfo::UInt16) {
      const auto t = randomTable<unsigned short>(rng, c.length, c.bands, 65535, c.duplicates);
      compareSearches<unsigned short>(Clut(c.cs, c.length, c.type, t.data()), c.bands, 65535, rng);
    } else {
      const auto t = randomTable<float>(rng, c.length, c.bands, 1000, c.duplicates);
      compareSearches<float>(Clut(c.cs, c.length, c.type, t.data()), c.bands, 1000, rng);
    }
  }
}

// One table searched by many decoding threads at once: the index and its cells are built once,
// and every thread gets the linear search's answers.
TEST(FastClutLookUpConcurrent, ThreadsShareOneTable) {
  std::mt19937 rng(5);
  const auto t = randomTable<unsigned char>(rng, 256, 3, 255, 10);
  const Clut linear(ColorSpace(ColorSpace::RGB), 256, ImageBufferInfo::UInt8, t.data());
  std::vector<unsigned char> colours(3 * 20000);
  // The cast keeps the low 8 bits of each draw, which covers all the values of a sample.
  for (auto& v : colours) v = static_cast<unsigned char>(rng());
  std::vector<int> want(colours.size() / 3);
  // The expected answers are worked out on one thread, through the table without fast look-up,
  // before any other thread starts.
  for (size_t i = 0; i < want.size(); ++i) want[i] = linear.getIndex(colours.data() + 3 * i);
  for (int round = 0; round < 4; ++round) {
    // A new copy each round, so that the threads meet a table whose index has not been used yet,
    // and the first use happens under contention four times.
    Clut fast(linear);
    Vandrel::Transforms::useFastLookUp(fast);
    // Counted in an atomic because several threads may add to it at once. It is compared after the
    // joins, on the main thread.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
      threads.emplace_back([&, k] {
        // Each thread walks the colours from its own place, so that cells are first met in
        // different threads.
        for (size_t j = 0; j < want.size(); ++j) {
          // Thread k starts 2503 colours further on than thread k - 1 and wraps at the end: thread
          // 7 begins at 17521 of 20000. Each thread still visits every colour once.
          const size_t i = (j + size_t(k) * 2503) % want.size();
          if (fast.getIndex(colours.data() + 3 * i) != want[i]) ++wrong;
        }
      });
    // All threads must be finished before wrong is read and before fast, which they use by
    // reference, goes out of scope at the end of the round.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong, 0) << "round " << round;
  }
}

TEST(FastClutLookUp, FollowsEntriesChangedAfterItsFirstUse) {
  const unsigned char black[3] = {0, 0, 0}, white[3] = {255, 255, 255}, grey[3] = {100, 100, 100};
  unsigned char table[6] = {0, 0, 0, 255, 255, 255};
  Clut clut(ColorSpace(ColorSpace::RGB), 2, ImageBufferInfo::UInt8, table);
  Vandrel::Transforms::useFastLookUp(clut);
  // Grey is 100 from black in each band and 155 from white, so black at index 0 wins. This call
  // also puts the fast search to use before the entries change.
  EXPECT_EQ(0, clut.getIndex(grey));
  clut.setEntry(0, white);
  clut.setEntry(1, black);
  // The two entries have changed places, so the same grey must now be found at index 1. An index
  // kept from the first call would still answer 0.
  EXPECT_EQ(1, clut.getIndex(grey));
  EXPECT_EQ(0, clut.getIndex(white));
}

TEST(FastClutLookUp, EmptyTablesNaNsAndFarColours) {
  Clut none;
  Vandrel::Transforms::useFastLookUp(none);
  const float colour[3] = {1, 2, 3};
  // An empty table has no nearest entry, and -1 is the answer for that.
  EXPECT_EQ(-1, none.getIndex(colour));
  // The NaNs stand in the first band of entry 0 and in the last band of entry 2; only entry 1 is
  // free of them.
  const float entries[9] = {std::nanf(""), 0, 0, 5, 5, 5, 1, 2, std::nanf("")};
  Clut withNaN(ColorSpace(ColorSpace::RGB), 3, ImageBufferInfo::Float32, entries);
  Clut fast(withNaN);
  Vandrel::Transforms::useFastLookUp(fast);
  // The probes are an ordinary colour, an exact entry, colours with a NaN in the first or last
  // band, and one far outside the table. No index is written down for them: the rule is only that
  // both searches agree.
  const float probes[][3] = {{1, 2, 3}, {5, 5, 5}, {std::nanf(""), 1, 1}, {1e6f, 0, 0}, {4, 4, std::nanf("")}};
  for (const auto& p : probes) EXPECT_EQ(withNaN.getIndex(p), fast.getIndex(p));
}

TEST(Palette, IndicesToColoursThroughTheSourcesTable) {
  std::mt19937 rng(4);
  // 40 entries, while the indices drawn below run to 44, so some of them have no entry.
  const auto entries = randomTable<unsigned char>(rng, 40, 3, 255, 0);
  const Clut table(ColorSpace(ColorSpace::RGB), 40, ImageBufferInfo::UInt8, entries.data());
  struct Case {
    // The index image is declared as grey: its one band holds table positions, and the table set
    // on the transformer supplies the colours.
    ImageBufferInfo index, dest;
  } cases[] = {
      {layout(ColorSpace::Grayscale, ImageBufferInfo::UInt8),
       layout(ColorSpace::RGB, ImageBufferInfo::UInt8, 4, {2, 1, 0})},
      {layout(ColorSpace::Grayscale, ImageBufferInfo::UInt16), layout(ColorSpace::Grayscale, ImageBufferInfo::UInt16)},
      {layout(ColorSpace::Grayscale, ImageBufferInfo::Float32), layout(ColorSpace::CMYK, ImageBufferInfo::Float32)},
  };
  for (const Case& c : cases) {
    Image src(c.index, 50, 2), dest(c.dest, 50, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 50; ++x) src.put(x, y, 0, (x * 7 + y) % 45);  // some beyond the table
    auto t = makeTransformer(dest.info, src.info);
    src.setSource(*t);
    dest.setDestination(*t);
    // The source's table must be set before transform. With it the samples are taken as positions
    // in the table and not as grey levels.
    t->setSrcClut(table);
    t->transform();
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 50; ++x) {
        // The same formula that filled the source, so i is the index stored at this pixel.
        const int i = (x * 7 + y) % 45;
        // The zeros stay for an index of 40 or more, so an index beyond the table is expected to
        // act as black in RGB and then be converted like any other colour. In CMYK that is not the
        // same as four zeros.
        double rgb[3] = {0, 0, 0}, want[4];
        if (i < 40)
          for (int k = 0; k < 3; ++k) rgb[k] = entries[i * 3 + k];
        convertPixel(ColorSpace::RGB, ImageBufferInfo::UInt8, 3, dest.info.colorSpace().scheme(),
                     dest.info.getSampleType(), dest.bands(), {}, rgb, want);
        // Integer results may be one step off the reference, float results 1e-4.
        for (int b = 0; b < dest.bands(); ++b)
          ASSERT_NEAR(want[b], dest.get(x, y, b), isInteger(dest.info.getSampleType()) ? 1 : 1e-4)
              << "index " << i << " band " << b;
      }
  }
}

TEST(Palette, LongRowsOfEightBitIndicesGiveWhatShortRowsGive) {
  // Rows longer than the 256 values of an 8-bit index map each value once and look the rest up;
  // short rows go through the steps pixel by pixel. Both must give the same bytes.
  std::mt19937 rng(12);
  // Four samples for each of the 200 entries, shared by both tables: the RGB one uses the first
  // 600 bytes and the CMYK one all 800.
  const auto entries = randomTable<unsigned char>(rng, 200, 4, 255, 0);
  const Clut rgb(ColorSpace(ColorSpace::RGB), 200, ImageBufferInfo::UInt8, entries.data());
  const Clut cmyk(ColorSpace(ColorSpace::CMYK), 200, ImageBufferInfo::UInt8, entries.data());
  struct Case {
    ImageBufferInfo index, dest;
    const Clut* table;
  } cases[] = {
      {layout(ColorSpace::Grayscale, ImageBufferInfo::UInt8), layout(ColorSpace::RGB, ImageBufferInfo::UInt8), &rgb},
      {layout(ColorSpace::Grayscale, ImageBufferInfo::UInt8, 2, {1}),
       layout(ColorSpace::RGB, ImageBufferInfo::UInt8, 4, {2, 1, 0}), &rgb},
      {layout(ColorSpace::Grayscale, ImageBufferInfo::Int8), layout(ColorSpace::Grayscale, ImageBufferInfo::UInt16),
       &rgb},
      {layout(ColorSpace::Grayscale, ImageBufferInfo::UInt8), layout(ColorSpace::YIQ, ImageBufferInfo::Float32), &cmyk},
  };
  // 700 is above 256 and 175 below it, which puts the two images on different paths. Four narrow
  // rows make up a wide one exactly, so the slices cover each pixel once with nothing left over.
  const int wide = 700, narrow = 175;
  for (const Case& c : cases) {
    Image longRows(c.index, wide, 2), out(c.dest, wide, 2);
    // 37 is odd, so any 256 pixels in a row hold every remainder from 0 to 255 once, among them
    // the positions from 200 up, which the table lacks. For Int8 the values are shifted to -128 to
    // 127, so negative indices are covered too.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < wide; ++x)
        longRows.put(x, y, 0, (x * 37 + y * 11) % 256 - (c.index.getSampleType() == ImageBufferInfo::Int8 ? 128 : 0));
    auto t = makeTransformer(out.info, longRows.info);
    longRows.setSource(*t);
    out.setDestination(*t);
    t->setSrcClut(*c.table);
    t->transform();
    for (int y = 0; y < 2; ++y)
      for (int x0 = 0; x0 < wide; x0 += narrow) {
        // Each slice gets images and a transformer of its own, so nothing worked out for the long
        // rows can help the short ones.
        Image shortRow(c.index, narrow, 1), want(c.dest, narrow, 1);
        // The indices are read back from the long image, so both paths start from the same samples
        // in the same layout.
        for (int x = 0; x < narrow; ++x) shortRow.put(x, 0, 0, longRows.get(x0 + x, y, 0));
        auto s = makeTransformer(want.info, shortRow.info);
        shortRow.setSource(*s);
        want.setDestination(*s);
        s->setSrcClut(*c.table);
        s->transform();
        for (int x = 0; x < narrow; ++x)
          for (int b = 0; b < want.bands(); ++b)
            ASSERT_EQ(want.get(x, 0, b), out.get(x0 + x, y, b)) << "pixel " << x0 + x << " band " << b;
      }
  }
}

TEST(Palette, ColoursToIndicesAndBackOnTheTablesOwnColours) {
  std::mt19937 rng(8);
  auto entries = randomTable<unsigned char>(rng, 256, 3, 255, 0);
  Clut table(ColorSpace(ColorSpace::RGB), 256, ImageBufferInfo::UInt8, entries.data());
  // Distinct entries, so that every index comes back as itself.
  for (int i = 0; i < 256; ++i) {
    // The first band is the entry's own number, so no two entries are equal whatever the random
    // values in the other bands. With two equal entries, the higher index would come back as the
    // lower.
    const unsigned char e[3] = {static_cast<unsigned char>(i), entries[i * 3 + 1], entries[i * 3 + 2]};
    table.setEntry(i, e);
  }
  // The plain search has to come first, since the second round switches fast look-up on in the
  // same table.
  for (bool fast : {false, true}) {
    if (fast) Vandrel::Transforms::useFastLookUp(table);
    Image indices(layout(ColorSpace::Grayscale, ImageBufferInfo::UInt8), 256, 3);
    // 31 is odd, so each row of 256 pixels holds every index exactly once.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 256; ++x) indices.put(x, y, 0, (x * 31 + y) % 256);
    // The colours are kept in 16 bits on the way: an entry value of 0x12 is stored as 0x1212 and
    // narrows to 0x12 again, so the search meets the exact entry.
    Image colours(layout(ColorSpace::RGB, ImageBufferInfo::UInt16, 4), 256, 3);
    Image back(layout(ColorSpace::Grayscale, ImageBufferInfo::UInt16), 256, 3);
    auto out = makeTransformer(colours.info, indices.info);
    indices.setSource(*out);
    colours.setDestination(*out);
    out->setSrcClut(table);
    out->transform();
    // The colours in UInt16 go back into the UInt8 table's type on the way in.
    auto in = makeTransformer(back.info, colours.info);
    colours.setSource(*in);
    back.setDestination(*in);
    // setClut gives the destination's table, which turns colours into indices; setSrcClut above
    // gives the source's, which turns indices into colours.
    in->setClut(table);
    in->transform();
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 256; ++x) ASSERT_EQ(indices.get(x, y, 0), back.get(x, y, 0)) << x << "," << y;
  }
}

TEST(Palette, NearestIndicesOfAnyColourAsTheTableAnswers) {
  std::mt19937 rng(12);
  // Eight entries are overwritten with copies of earlier ones, so ties can occur and have to be
  // settled as the table settles them.
  const auto entries = randomTable<unsigned char>(rng, 64, 3, 255, 8);
  const Clut table(ColorSpace(ColorSpace::RGB), 64, ImageBufferInfo::UInt8, entries.data());
  Image src(layout(ColorSpace::CMYK, ImageBufferInfo::UInt8), 300, 2);
  // The indices go to the second of two samples in each pixel. With 64 entries they fit in 8 bits.
  Image dest(layout(ColorSpace::Grayscale, ImageBufferInfo::UInt8, 2, {1}), 300, 2);
  fill(src, rng);
  auto t = makeTransformer(dest.info, src.info);
  src.setSource(*t);
  dest.setDestination(*t);
  t->setClut(table);
  t->transform();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 300; ++x) {
      double in[4], rgb[4];
      for (int b = 0; b < 4; ++b) in[b] = src.get(x, y, b);
      // The expected colour is the CMYK pixel converted to RGB in the table's own sample type.
      // Rounding has to happen before the search, because a colour with fractions could be nearest
      // to a different entry.
      convertPixel(ColorSpace::CMYK, ImageBufferInfo::UInt8, 4, ColorSpace::RGB, ImageBufferInfo::UInt8, 3, {}, in,
                   rgb);
      const unsigned char colour[3] = {static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
                                       static_cast<unsigned char>(rgb[2])};
      // The table itself is asked, so the test holds the transformer to the table's answer and not
      // to a distance formula of its own.
      ASSERT_EQ(table.getIndex(colour), dest.get(x, y, 0)) << x << "," << y;
    }
}

TEST(Palette, IndicesIntoTheSameTableAreCopied) {
  // Entries 1 and 2 share a colour: going through the colours would turn every 2 into 1.
  const unsigned char entries[] = {0, 0, 0, 10, 20, 30, 10, 20, 30, 200, 100, 50};
  const Clut table(ColorSpace(ColorSpace::RGB), 4, ImageBufferInfo::UInt8, entries);
  Clut other(table);
  const unsigned char moved[3] = {10, 20, 31};
  // Entry 2 moves one step away in its last band. The colour 10, 20, 30 then matches only entry 1
  // exactly, so a 2 in the source must become 1.
  other.setEntry(2, moved);
  const struct {
    const char* name;
    // A reference, so a case can name one of the tables above. The temporary copy in the second
    // case lives as long as the array, because brace initialisation binds it directly to this
    // member; a constructor in between would end that.
    const Clut& destTable;
    ImageBufferInfo::SampleType destType;
    std::vector<double> want;
  } cases[] = {
      {"the same table", table, ImageBufferInfo::UInt8, {0, 1, 2, 3, 2}},
      {"an equal copy", Clut(table), ImageBufferInfo::UInt8, {0, 1, 2, 3, 2}},
      {"another table: nearest entries", other, ImageBufferInfo::UInt8, {0, 1, 1, 3, 1}},
      {"another index type: nearest entries", table, ImageBufferInfo::UInt16, {0, 1, 1, 3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image src(layout(ColorSpace::Grayscale, ImageBufferInfo::UInt8), 5, 1);
    const double indices[] = {0, 1, 2, 3, 2};
    for (int x = 0; x < 5; ++x) src.put(x, 0, 0, indices[x]);
    Image dest(layout(ColorSpace::Grayscale, c.destType), 5, 1);
    auto t = makeTransformer(dest.info, src.info);
    src.setSource(*t);
    dest.setDestination(*t);
    t->setSrcClut(table);
    // Both tables are set, and indices pass unchanged only when the tables are equal in content
    // and the index types match. Otherwise they go through the colours, where the tie between
    // entries 1 and 2 is settled at 1.
    t->setClut(c.destTable);
    t->transform();
    for (int x = 0; x < 5; ++x) EXPECT_EQ(c.want[x], dest.get(x, 0, 0)) << "pixel " << x;
  }
}
