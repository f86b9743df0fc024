// The integer colour conversions byte for byte: every 8-bit triple (and, for sources with a black
// band, every triple with a black value drawn from it) through each pair of schemes gives the
// bytes whose digests are listed here, taken from the plain float loops the fast kernels replaced.
// Padded and reordered layouts and short rows give the bytes of the plain layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <vandrel/transforms/StandardTransformers.h>

#include "transforms/Reference.h"

using namespace reference;
using Vandrel::Transforms::makeTransformer;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// These macros are set by GCC under its sanitizers. Clang answers through __has_feature instead,
// asked in a nested #if because a preprocessor that lacks it could not parse the call inside a
// combined condition.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
// A compiler that offers neither way of asking counts as unsanitized, so the full run over the
// inputs takes place there.
constexpr bool kSanitized = false;
#endif

// everyPair crosses this list with itself, so the six schemes give 6 x 5 = 30 pairs for each
// source type. A scheme added here makes new pairs, and each of them fails until kDigests has a
// row for it.
const ColorSpace::Scheme kSchemes[] = {ColorSpace::Grayscale, ColorSpace::RGB, ColorSpace::CMYK,
                                       ColorSpace::RGBK,      ColorSpace::YIQ, ColorSpace::YIQK};

// The SplitMix64 step, a pure function of x: the drawn samples depend on the input's number alone
// and not on the block or thread of work that asks for them. Overflow wraps, as unsigned
// arithmetic defines. Changing a constant or a shift changes the drawn inputs and with them the
// digests of the 16-bit sources and of the 8-bit ones with a black band.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Band b of input i: 8-bit sources count through every triple, a black band drawn from the
// triple; 16-bit ones are drawn at random.
unsigned sampleOf(std::uint64_t i, int b, ImageBufferInfo::SampleType t) {
  // The bands of input i take the counters 4i to 4i + 3, so with at most four bands no two samples
  // share a counter: input 2 uses 8 to 11 and input 3 starts at 12.
  if (t == ImageBufferInfo::UInt16) return static_cast<unsigned>(mix(i * 4 + b) & 0xffff);
  // Band 0 is the lowest byte and so runs fastest: input 0x010203 gives the bands 3, 2, 1.
  if (b < 3) return static_cast<unsigned>((i >> (8 * b)) & 0xff);
  // One black value for each triple, the top byte of the mixed number. This keeps four-band
  // sources at 2^24 inputs instead of 2^32.
  return static_cast<unsigned>(mix(i) >> 56);
}

// Each count is a power of two: 256 for 8-bit grey, 2^24 for the other 8-bit schemes and 2^20 for
// 16-bit sources. The digest test cuts the sequence into whole rows and relies on the count being
// a multiple of the row width.
std::uint64_t inputCount(ColorSpace::Scheme s, ImageBufferInfo::SampleType t) {
  if (t == ImageBufferInfo::UInt16) return 1u << 20;
  return s == ColorSpace::Grayscale ? 256u : 1u << 24;
}

// Pixels first .. first + width * height of the input sequence in a source of the given layout.
Image inputs(const ImageBufferInfo& info, std::uint64_t first, int width, int height) {
  Image src(info, width, height);
  const int bands = src.bands();
  // The direct writes below hold only when pixels are tight, rows have no padding and the bands
  // lie in order. Then band b of pixel (x, y) is sample (y * width + x) * bands + b. A layout that
  // fails one of these conditions goes through put, which takes the band and finds its place.
  bool plain = info.pixelIncrement() == bands && src.rowBytes == width * bands * info.bytesPerSample();
  for (int b = 0; b < bands; ++b) plain = plain && info.sampleMap()[b] == b;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Pixels are numbered row by row from first, so with a first of 0 the pixel x of the top row
      // is input x for every width. The layout test compares rows of different widths on the
      // strength of this. The cast comes before the product so that it is formed in 64 bits.
      const std::uint64_t i = first + static_cast<std::uint64_t>(y) * width + x;
      for (int b = 0; b < bands; ++b) {
        const unsigned v = sampleOf(i, b, info.getSampleType());
        if (!plain) {
          src.put(x, y, b, v);
        } else if (info.getSampleType() == ImageBufferInfo::UInt8) {
          src.data()[(static_cast<std::size_t>(y) * width + x) * bands + b] = static_cast<unsigned char>(v);
        } else {
          // The pairs of this suite have 8-bit or 16-bit sources, so what is not UInt8 here is two
          // bytes wide. The copy stores the value in the machine's byte order and asks no
          // alignment of the buffer.
          const std::uint16_t w = static_cast<std::uint16_t>(v);
          std::memcpy(src.data() + ((static_cast<std::size_t>(y) * width + x) * bands + b) * 2, &w, 2);
        }
      }
    }
  return src;
}

// makeTransformer takes the destination's description first and the source's second. Both images
// must be attached before transform runs. The result has the source's size.
Image convert(const Image& src, const ImageBufferInfo& destInfo) {
  Image dest(destInfo, src.width, src.height);
  auto t = makeTransformer(dest.info, src.info);
  src.setSource(*t);
  dest.setDestination(*t);
  t->transform();
  return dest;
}

// FNV-1a over the bytes of an 8-bit image in its plain layout: every band of every pixel, in order.
std::uint64_t digestOf(const Image& img, std::uint64_t h) {
  // The image's bytes are hashed whole, so padding would enter the digest too. The destination
  // passed in must therefore be tight and in band order.
  for (unsigned char v : img.bytes) {
    h ^= v;
    h *= 0x100000001B3ull;
  }
  // The state is returned as it stands, with no closing step, so it can be passed in again:
  // hashing two blocks in turn gives the digest of their bytes joined together.
  return h;
}

// One conversion under test. The destination's sample type is not a field because both tests write
// UInt8.
struct Pair {
  ColorSpace::Scheme src, dest;
  ImageBufferInfo::SampleType srcType;
};

// GoogleTest wants parameter names that are unique and made of letters, digits and underscores.
// The source type is part of the name because each pair of schemes occurs once for every source
// type.
std::string nameOf(const Pair& p) {
  return std::string(ColorSpace(p.src).c_str()) + "_" + typeName(p.srcType) + "_to_" + ColorSpace(p.dest).c_str();
}

std::vector<Pair> everyPair() {
  // A scheme paired with itself is left out, which gives 30 pairs for each of the two source
  // types, 60 in all, one for each row of kDigests.
  std::vector<Pair> pairs;
  for (auto t : {ImageBufferInfo::UInt8, ImageBufferInfo::UInt16})
    for (auto s : kSchemes)
      for (auto d : kSchemes)
        if (s != d) pairs.push_back({s, d, t});
  return pairs;
}

// The first three fields are the key and must match a Pair in full. The rows may stand in any
// order, since the lookup walks the whole table.
struct Digest {
  ColorSpace::Scheme src, dest;
  ImageBufferInfo::SampleType srcType;
  std::uint64_t digest;
};

// clang-format off
const Digest kDigests[] = {
    {ColorSpace::Grayscale, ColorSpace::RGB, ImageBufferInfo::UInt8, 0x3ac8574c48f9b025ull},
    {ColorSpace::Grayscale, ColorSpace::CMYK, ImageBufferInfo::UInt8, 0x0a70042cf211d23cull},
    {ColorSpace::Grayscale, ColorSpace::RGBK, ImageBufferInfo::UInt8, 0x29c406aa5809503cull},
    {ColorSpace::Grayscale, ColorSpace::YIQ, ImageBufferInfo::UInt8, 0x722f1ede3ff62bc9ull},
    {ColorSpace::Grayscale, ColorSpace::YIQK, ImageBufferInfo::UInt8, 0x45d1f327da67db47ull},
    {ColorSpace::RGB, ColorSpace::Grayscale, ImageBufferInfo::UInt8, 0x3484431e634484baull},
    {ColorSpace::RGB, ColorSpace::CMYK, ImageBufferInfo::UInt8, 0xa39af069a16049d6ull},
    {ColorSpace::RGB, ColorSpace::RGBK, ImageBufferInfo::UInt8, 0x6f3e957d7a2eec1eull},
    {ColorSpace::RGB, ColorSpace::YIQ, ImageBufferInfo::UInt8, 0x3d34c862df890547ull},
    {ColorSpace::RGB, ColorSpace::YIQK, ImageBufferInfo::UInt8, 0xafe91e3a653763baull},
    {ColorSpace::CMYK, ColorSpace::Grayscale, ImageBufferInfo::UInt8, 0xbf7e5cc078c951c4ull},
    {ColorSpace::CMYK, ColorSpace::RGB, ImageBufferInfo::UInt8, 0x50c02fd6131b68fcull},
    {ColorSpace::CMYK, ColorSpace::RGBK, ImageBufferInfo::UInt8, 0x8392669262f26b31ull},
    {ColorSpace::CMYK, ColorSpace::YIQ, ImageBufferInfo::UInt8, 0xbe81cb6b1258e4ecull},
    {ColorSpace::CMYK, ColorSpace::YIQK, ImageBufferInfo::UInt8, 0xd8be99aa78da61c3ull},
    {ColorSpace::RGBK, ColorSpace::Grayscale, ImageBufferInfo::UInt8, 0x5767826c4dd24e0full},
    {ColorSpace::RGBK, ColorSpace::RGB, ImageBufferInfo::UInt8, 0x70fc8b0f1bcb31d0ull},
    {ColorSpace::RGBK, ColorSpace::CMYK, ImageBufferInfo::UInt8, 0xd9088b93e4a74bd4ull},
    {ColorSpace::RGBK, ColorSpace::YIQ, ImageBufferInfo::UInt8, 0x1d64c09a4f1f8f55ull},
    {ColorSpace::RGBK, ColorSpace::YIQK, ImageBufferInfo::UInt8, 0xe346596533c64a76ull},
    {ColorSpace::YIQ, ColorSpace::Grayscale, ImageBufferInfo::UInt8, 0x0c4f52df97222325ull},
    {ColorSpace::YIQ, ColorSpace::RGB, ImageBufferInfo::UInt8, 0x20f4b63e0f8f0b4eull},
    {ColorSpace::YIQ, ColorSpace::CMYK, ImageBufferInfo::UInt8, 0xe17b99089f0241acull},
    {ColorSpace::YIQ, ColorSpace::RGBK, ImageBufferInfo::UInt8, 0xe8285da133a5d4c5ull},
    {ColorSpace::YIQ, ColorSpace::YIQK, ImageBufferInfo::UInt8, 0x967bb7ede4dc9b04ull},
    {ColorSpace::YIQK, ColorSpace::Grayscale, ImageBufferInfo::UInt8, 0x25a4426eeeef5b7cull},
    {ColorSpace::YIQK, ColorSpace::RGB, ImageBufferInfo::UInt8, 0x5d629fbfd7cfeed7ull},
    {ColorSpace::YIQK, ColorSpace::CMYK, ImageBufferInfo::UInt8, 0x2ba1b08a08f23352ull},
    {ColorSpace::YIQK, ColorSpace::RGBK, ImageBufferInfo::UInt8, 0x8ee2ecf28bfff89dull},
    {ColorSpace::YIQK, ColorSpace::YIQ, ImageBufferInfo::UInt8, 0x259aa4cbb75c9cdaull},
    {ColorSpace::Grayscale, ColorSpace::RGB, ImageBufferInfo::UInt16, 0xc2dae33916cea901ull},
    {ColorSpace::Grayscale, ColorSpace::CMYK, ImageBufferInfo::UInt16, 0x972bea521bfeccf8ull},
    {ColorSpace::Grayscale, ColorSpace::RGBK, ImageBufferInfo::UInt16, 0x02b4062cdab3d8b0ull},
    {ColorSpace::Grayscale, ColorSpace::YIQ, ImageBufferInfo::UInt16, 0x1db3b6b24a1aead8ull},
    {ColorSpace::Grayscale, ColorSpace::YIQK, ImageBufferInfo::UInt16, 0x762e8a2b6adb04eaull},
    {ColorSpace::RGB, ColorSpace::Grayscale, ImageBufferInfo::UInt16, 0xd14f4f9709d8daabull},
    {ColorSpace::RGB, ColorSpace::CMYK, ImageBufferInfo::UInt16, 0xb0bc158ae3457a61ull},
    {ColorSpace::RGB, ColorSpace::RGBK, ImageBufferInfo::UInt16, 0x32297c8be6707cafull},
    {ColorSpace::RGB, ColorSpace::YIQ, ImageBufferInfo::UInt16, 0x512251738de5c990ull},
    {ColorSpace::RGB, ColorSpace::YIQK, ImageBufferInfo::UInt16, 0x74046ca3aec15e8full},
    {ColorSpace::CMYK, ColorSpace::Grayscale, ImageBufferInfo::UInt16, 0x0863cfcc410c9d6full},
    {ColorSpace::CMYK, ColorSpace::RGB, ImageBufferInfo::UInt16, 0x3c15d5aef07be681ull},
    {ColorSpace::CMYK, ColorSpace::RGBK, ImageBufferInfo::UInt16, 0x7bf4d92d68b08ee2ull},
    {ColorSpace::CMYK, ColorSpace::YIQ, ImageBufferInfo::UInt16, 0xeb4411f4257bb88full},
    {ColorSpace::CMYK, ColorSpace::YIQK, ImageBufferInfo::UInt16, 0x595e02d996bc6756ull},
    {ColorSpace::RGBK, ColorSpace::Grayscale, ImageBufferInfo::UInt16, 0x79ac27afadc9caa0ull},
    {ColorSpace::RGBK, ColorSpace::RGB, ImageBufferInfo::UInt16, 0x5f15b79e4c7a8844ull},
    {ColorSpace::RGBK, ColorSpace::CMYK, ImageBufferInfo::UInt16, 0xd955d0a7653cf30eull},
    {ColorSpace::RGBK, ColorSpace::YIQ, ImageBufferInfo::UInt16, 0xe97d108ee79dd2b8ull},
    {ColorSpace::RGBK, ColorSpace::YIQK, ImageBufferInfo::UInt16, 0x3b015810d5cf77d8ull},
    {ColorSpace::YIQ, ColorSpace::Grayscale, ImageBufferInfo::UInt16, 0x6d390b997b2129f9ull},
    {ColorSpace::YIQ, ColorSpace::RGB, ImageBufferInfo::UInt16, 0x11490219b080d3d8ull},
    {ColorSpace::YIQ, ColorSpace::CMYK, ImageBufferInfo::UInt16, 0x1d59d29381550127ull},
    {ColorSpace::YIQ, ColorSpace::RGBK, ImageBufferInfo::UInt16, 0xd2deef8a43cb5418ull},
    {ColorSpace::YIQ, ColorSpace::YIQK, ImageBufferInfo::UInt16, 0x9d1fd254fe7f8866ull},
    {ColorSpace::YIQK, ColorSpace::Grayscale, ImageBufferInfo::UInt16, 0xded7babc37bf1780ull},
    {ColorSpace::YIQK, ColorSpace::RGB, ImageBufferInfo::UInt16, 0x441262d5de968f6aull},
    {ColorSpace::YIQK, ColorSpace::CMYK, ImageBufferInfo::UInt16, 0x18069f597e1b7938ull},
    {ColorSpace::YIQK, ColorSpace::RGBK, ImageBufferInfo::UInt16, 0x870b448cdc54ee0aull},
    {ColorSpace::YIQK, ColorSpace::YIQ, ImageBufferInfo::UInt16, 0x6133e1e76a3d09abull},
};
// clang-format on

class EveryValue : public ::testing::TestWithParam<Pair> {};

// The input sequence is converted block by block and one running digest is kept over the output
// bytes, so the result does not depend on how many rows a block has. One wrong byte anywhere
// changes the digest, but the digest does not tell which input caused it; the other test names the
// pixel and the band.
TEST_P(EveryValue, GivesTheBytesOfTheFloatLoops) {
  // GTEST_SKIP returns from the test body, so nothing below is executed in a sanitized build.
  if (kSanitized) GTEST_SKIP() << "every value is too slow under the sanitizers; the layout test covers the kernels";
  const Pair p = GetParam();
  const ImageBufferInfo srcInfo = layout(ColorSpace(p.src), p.srcType);
  const ImageBufferInfo destInfo = layout(ColorSpace(p.dest), ImageBufferInfo::UInt8);
  const std::uint64_t count = inputCount(p.src, p.srcType);
  // 8-bit grey has 256 inputs and makes one row of 256; the other sources use rows of 4096. The
  // width must divide the count, or the division that gives the height would drop the last inputs.
  const int width = static_cast<int>(std::min<std::uint64_t>(count, 4096));
  const int rows = 256;
  // The FNV-1a starting value. It is set once, outside the loop, so that the digest runs on from
  // block to block.
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (std::uint64_t first = 0; first < count; first += static_cast<std::uint64_t>(width) * rows) {
    // The last block may be shorter. With 2^24 inputs there are 16 blocks of 256 rows, with 2^20 a
    // single one, and with 256 inputs the height is min(256, 256 / 256) = 1.
    const int height = static_cast<int>(std::min<std::uint64_t>(rows, (count - first) / width));
    h = digestOf(convert(inputs(srcInfo, first, width, height), destInfo), h);
  }
  // A pair without a row keeps 0 here and fails the comparison, so a missing entry does not pass
  // unnoticed.
  std::uint64_t want = 0;
  for (const Digest& d : kDigests)
    if (d.src == p.src && d.dest == p.dest && d.srcType == p.srcType) want = d.digest;
  char line[160];
  // The failure message is laid out like a row of kDigests. The format pads the digest to 16 hex
  // digits, so leading zeros are kept.
  std::snprintf(line, sizeof line, "{ColorSpace::%s, ColorSpace::%s, ImageBufferInfo::%s, 0x%016llxull},",
                ColorSpace(p.src).c_str(), ColorSpace(p.dest).c_str(),
                p.srcType == ImageBufferInfo::UInt8 ? "UInt8" : "UInt16", static_cast<unsigned long long>(h));
  EXPECT_EQ(want, h) << line;
}

// The conversion in plain layout is the reference. Each shape then changes strides and band order
// on either side, and pixels are compared band by band, so bytes that belong to no band are not
// looked at. This also runs under the sanitizers.
TEST_P(EveryValue, PaddedReorderedAndShortRowsGiveThePlainBytes) {
  const Pair p = GetParam();
  // For 8-bit sources these inputs reach 4098 = 0x1002, so band 0 takes all its values, band 1
  // goes from 0 to 16 and band 2 stays 0.
  const int count = 4099;
  const Image plain = convert(inputs(layout(ColorSpace(p.src), p.srcType), 0, count, 1),
                              layout(ColorSpace(p.dest), ImageBufferInfo::UInt8));
  const int sb = ColorSpace(p.src).samplesPerPixel(), db = ColorSpace(p.dest).samplesPerPixel();
  // The bands last to first, or in order (then the stride alone pads).
  const auto order = [](int bands, bool reversed) {
    std::vector<int> map;
    // Three bands reversed give the map 2, 1, 0. A single band gives 0 either way.
    for (int b = 0; b < bands; ++b) map.push_back(reversed ? bands - 1 - b : b);
    return map;
  };
  struct Shape {
    int srcStride, destStride;
    bool srcReversed, destReversed;
  };
  // Padding and reversal are tried on one side at a time and then on both. The last shape has four
  // samples a pixel on both sides: three-band pixels gain one unused sample, and for two four-band
  // schemes it is the plain layout again.
  const Shape shapes[] = {{sb + 1, db, false, false}, {sb, db + 1, false, false},   {sb, db, true, false},
                          {sb, db, false, true},      {sb + 1, db + 1, true, true}, {4, 4, false, false}};
  for (const Shape& shape : shapes) {
    // A pixel needs at least as many samples as bands. The strides built from sb and db meet this
    // by themselves; the fixed 4 would not for a scheme with more bands.
    if (shape.srcStride < sb || shape.destStride < db) continue;
    const auto srcInfo = layout(ColorSpace(p.src), p.srcType, shape.srcStride, order(sb, shape.srcReversed));
    const auto destInfo =
        layout(ColorSpace(p.dest), ImageBufferInfo::UInt8, shape.destStride, order(db, shape.destReversed));
    // Widths just below and above 32 and 256, very short rows, and the full row, so that rows end
    // at different places in any step a kernel takes.
    for (int width : {1, 2, 7, 31, 33, 255, 257, count}) {
      const Image out = convert(inputs(srcInfo, 0, width, 1), destInfo);
      for (int x = 0; x < width; ++x)
        for (int b = 0; b < db; ++b)
          ASSERT_EQ(plain.get(x, 0, b), out.get(x, 0, b)) << "strides " << shape.srcStride << "/" << shape.destStride
                                                          << " width " << width << " pixel " << x << " band " << b;
    }
  }
}

// Both tests run once for every pair, under the name that nameOf builds.
INSTANTIATE_TEST_SUITE_P(Pairs, EveryValue, ::testing::ValuesIn(everyPair()),
                         [](const ::testing::TestParamInfo<Pair>& info) { return nameOf(info.param); });

}  // namespace
