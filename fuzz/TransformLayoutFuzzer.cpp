// Layouts from outside bytes: two sides of any scheme, sample type, stride, sample map, band
// distribution, row length and alignment, with windows and tables, each block held in exactly the
// bytes its rows reach. A standard transformer must refuse a bad layout or convert without reading
// or writing outside the blocks (the sanitizers watch).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Clut.h>
#include <vandrel/transforms/FastClutLookUp.h>
#include <vandrel/transforms/StandardTransformers.h>

using namespace Vandrel;

namespace {

struct Input {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
  int signedSmall() { return static_cast<int8_t>(next()); }
};

const ColorSpace::Scheme kSchemes[] = {ColorSpace::RGB,           ColorSpace::Grayscale, ColorSpace::CMYK,
                                       ColorSpace::RGBK,          ColorSpace::YIQ,       ColorSpace::YIQK,
                                       ColorSpace::Multispectral, ColorSpace::Elevation};
const ImageBufferInfo::SampleType kTypes[] = {
    ImageBufferInfo::UInt8,   ImageBufferInfo::UInt16,  ImageBufferInfo::UInt32,
    ImageBufferInfo::Int8,    ImageBufferInfo::Int16,   ImageBufferInfo::Int32,
    ImageBufferInfo::Float32, ImageBufferInfo::Float64, ImageBufferInfo::SampleType(7)};

struct Block {
  ImageBufferInfo info;
  int rowBytes = 0;
  std::vector<unsigned char> bytes;
  int lead = 0;
};

// One side's layout, and a block of exactly (height - 1) * rowBytes + one row's reach bytes when
// the layout can be laid out at all (else a small block the transformer must not touch).
Block side(Input& in, int w, int h) {
  Block b;
  const ColorSpace::Scheme scheme = kSchemes[in.next() % 8];
  const int spp = in.next() % 4 == 0 ? in.next() % 7 : ColorSpace(scheme).samplesPerPixel();
  b.info = ImageBufferInfo(ImageBufferInfo::Interleaved, ColorSpace(scheme, spp),
                           kTypes[in.next() % (sizeof kTypes / sizeof kTypes[0])]);
  if (in.next() % 3 == 0) b.info.setBandDistribution(ImageBufferInfo::BandSequential);
  b.info.setStride(in.signedSmall() % 12);
  std::vector<int> map(static_cast<std::size_t>(spp > 0 ? spp : 1));
  for (int& m : map) m = in.signedSmall() % (b.info.bandDistribution() == ImageBufferInfo::Interleaved ? 12 : 200);
  b.info.setSampleMap(map.data());
  b.lead = in.next() % 2;
  const int bps = b.info.bytesPerSample();
  long long highest = 0;
  bool valid = spp > 0 && bps > 0 && b.info.stride() >= 0;
  for (int i = 0; i < spp; ++i) {
    valid = valid && map[i] >= 0;
    highest = std::max<long long>(highest, map[i]);
  }
  const long long reach = valid ? ((static_cast<long long>(w) - 1) * b.info.pixelIncrement() + highest + 1) * bps : 0;
  b.rowBytes = static_cast<int>(reach) + in.signedSmall() % 9;
  const long long total = h > 0 && w > 0 && valid ? (h - 1) * static_cast<long long>(b.rowBytes) + reach : 0;
  b.bytes.assign(static_cast<std::size_t>(b.lead + (total > 0 && total < (1 << 20) ? total : 0)), 0x5A);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in{data, size};
  const int w = in.next() % 40, h = in.next() % 6;
  Block src = side(in, w, h), dest = side(in, w, h);
  for (std::size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = in.next();
  const auto block = [&](Block& b) {
    return b.bytes.size() > static_cast<std::size_t>(b.lead) ? b.bytes.data() + b.lead : nullptr;
  };
  // A block that could not be laid out is passed as null: the transformer must refuse it, or have
  // nothing to do.
  try {
    std::unique_ptr<ImageTransformer> t = Transforms::makeTransformer(dest.info, src.info);
    if (!t) return 0;
    t->setSource(block(src), _dimension<int>(w, h), src.rowBytes, src.info);
    t->setDestination(block(dest), _dimension<int>(w, h), dest.rowBytes, dest.info);
    const uint8_t flags = in.next();
    if (flags & 1) t->setSrcWindow(static_cast<float>(in.next() * 100 - 50));
    if (flags & 2) t->setSrcLevel(static_cast<float>(in.next() * 10));
    if (flags & 4) t->setDestWindow(static_cast<float>(in.next()));
    if (flags & 8 || flags & 16) {
      const ColorSpace::Scheme scheme = kSchemes[in.next() % 6];
      const int length = in.next() % 20;
      const ImageBufferInfo::SampleType type = in.next() % 2 ? ImageBufferInfo::Float32 : ImageBufferInfo::UInt8;
      std::vector<unsigned char> entries(static_cast<std::size_t>(length) * 4 * 4);
      for (auto& e : entries) e = in.next();
      Clut table(ColorSpace(scheme), length, type, entries.data());
      if (flags & 32) Transforms::useFastLookUp(table);
      if (flags & 8) t->setSrcClut(table);
      if (flags & 16) t->setClut(table);
    }
    t->transform();
  } catch (const Exception&) {
  }
  return 0;
}
