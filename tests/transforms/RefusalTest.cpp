// Bad input is refused with the library's exceptions before anything is written.
#include <gtest/gtest.h>

#include <functional>

#include <vandrel/common/Exception.h>
#include <vandrel/transforms/StandardTransformers.h>

#include "transforms/Reference.h"

using namespace reference;
using Vandrel::_dimension;
using Vandrel::Clut;
using Vandrel::ImageTransformer;

namespace {

// Picks which exception type the loop expects; Other matches the base Vandrel::Exception, so an
// exception derived from it passes as well.
enum class Kind { InvalidArgument, NullPointer, Other };

// One bad input: name labels failures, and spoil replaces one part of an otherwise valid setup, so
// a refusal can be put down to that part alone.
struct Refusal {
  const char* name;
  Kind kind;
  // Changes the ready transformer (both sides set to valid 8 x 3 RGB blocks) into the bad case.
  std::function<void(ImageTransformer&, Image& src, Image& dest)> spoil;
};

// The info comes in by value, so the change lands on a copy and the rgb layout shared by the cases
// stays valid.
ImageBufferInfo with(ImageBufferInfo info, const std::function<void(ImageBufferInfo&)>& change) {
  change(info);
  return info;
}

}  // namespace

// Each case builds fresh images and a fresh transformer, sets both sides validly, applies spoil
// and runs transform(). The setters sit outside EXPECT_THROW, so the refusal must come from
// transform() itself; a setter that threw would fail the test.
TEST(Refusal, BadLayoutsSizesTablesAndSchemesWriteNothing) {
  const ImageBufferInfo rgb = layout(ColorSpace::RGB, ImageBufferInfo::UInt8);
  // Keeps the 8 x 3 size and the real buffer, leaving only layout and row length to go wrong. A
  // full row takes 8 * 3 = 24 bytes, which makes 23 one byte short and -24 the right length with
  // the wrong sign.
  const auto setDest = [](ImageTransformer& t, Image& d, const ImageBufferInfo& info, int rowBytes) {
    t.setDestination(d.data(), _dimension<int>(8, 3), rowBytes, info);
  };
  const Refusal cases[] = {
      {"unknown sample type", Kind::InvalidArgument,
       [&](ImageTransformer& t, Image& s, Image&) {
         t.setSource(s.data(), _dimension<int>(8, 3), s.rowBytes,
                     with(rgb, [](auto& i) { i.setSampleType(ImageBufferInfo::SampleType(5)); }));
       }},
      {"no samples per pixel", Kind::InvalidArgument,
       [&](ImageTransformer& t, Image&, Image& d) {
         setDest(t, d, layout(ColorSpace(ColorSpace::RGB, 0), ImageBufferInfo::UInt8, 3), d.rowBytes);
       }},
      {"fewer samples than the scheme needs", Kind::InvalidArgument,
       [&](ImageTransformer& t, Image&, Image& d) {
         setDest(t, d, layout(ColorSpace(ColorSpace::CMYK, 3), ImageBufferInfo::UInt8, 3), d.rowBytes);
       }},
      {"negative stride", Kind::InvalidArgument,
       [&](ImageTransformer& t, Image&, Image& d) {
         setDest(t, d, with(rgb, [](auto& i) { i.setStride(-3); }), d.rowBytes);
       }},
      {"sample map outside the pixel", Kind::InvalidArgument,
       [&](ImageTransformer& t, Image&, Image& d) {
         // With 3 samples per pixel the map may name offsets 0 to 2; offset 3 would already land
         // in the next pixel.
         setDest(t, d, layout(ColorSpace::RGB, ImageBufferInfo::UInt8, 3, {0, 1, 3}), d.rowBytes);
       }},
      {"negative sample map entry", Kind::InvalidArgument,
       [&](ImageTransformer& t, Image& s, Image&) {
         t.setSource(s.data(), _dimension<int>(8, 3), s.rowBytes,
                     layout(ColorSpace::RGB, ImageBufferInfo::UInt8, 3, {0, -1, 2}));
       }},
      {"rows shorter than a row: the destination is too small", Kind::InvalidArgument,
       [&](ImageTransformer& t, Image&, Image& d) { setDest(t, d, rgb, 23); }},
      {"negative row length", Kind::InvalidArgument,
       [&](ImageTransformer& t, Image&, Image& d) { setDest(t, d, rgb, -24); }},
      {"sides of different sizes", Kind::InvalidArgument,
       [&](ImageTransformer& t, Image&, Image& d) {
         // 7 x 3 would fit inside the destination's memory, so the mismatch with the 8 x 3 source
         // is what gets refused, not an overrun.
         t.setDestination(d.data(), _dimension<int>(7, 3), d.rowBytes, rgb);
       }},
      {"a null destination", Kind::NullPointer,
       [&](ImageTransformer& t, Image&, Image& d) {
         t.setDestination(nullptr, _dimension<int>(8, 3), d.rowBytes, rgb);
       }},
      {"a palette transform without entries", Kind::InvalidArgument,
       [&](ImageTransformer& t, Image&, Image&) {
         t.setSrcClut(Clut(ColorSpace(ColorSpace::RGB), 0, ImageBufferInfo::UInt8, nullptr));
       }},
      {"schemes the set does not convert", Kind::Other,
       [&](ImageTransformer& t, Image&, Image& d) {
         // Elevation is given 3 samples, as many as RGB, so that the sample count cannot be the
         // reason for the refusal.
         setDest(t, d, layout(ColorSpace(ColorSpace::Elevation, 3), ImageBufferInfo::UInt8), d.rowBytes);
       }},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Image src(rgb, 8, 3), dest(rgb, 8, 3, 4);
    std::mt19937 rng(1);
    fill(src, rng);
    const Image before = dest;
    auto t = Vandrel::Transforms::makeTransformer(rgb, rgb);
    src.setSource(*t);
    dest.setDestination(*t);
    // Runs after both valid set calls, because the bad setting has to replace the good one.
    c.spoil(*t, src, dest);
    switch (c.kind) {
      case Kind::InvalidArgument: EXPECT_THROW(t->transform(), Vandrel::InvalidArgumentException); break;
      case Kind::NullPointer: EXPECT_THROW(t->transform(), Vandrel::NullPointerException); break;
      case Kind::Other: EXPECT_THROW(t->transform(), Vandrel::Exception); break;
    }
    EXPECT_EQ(before.bytes, dest.bytes);
  }
}

// No source or destination was set, so this counts as missing data rather than as a bad layout.
TEST(Refusal, ATransformerNeverSetUpIsRefused) {
  auto t = Vandrel::Transforms::makeTransformer(layout(ColorSpace::RGB, ImageBufferInfo::UInt8),
                                                layout(ColorSpace::RGB, ImageBufferInfo::UInt8));
  EXPECT_THROW(t->transform(), Vandrel::NullPointerException);
}
