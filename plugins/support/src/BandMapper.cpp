/*
 * Picks, reorders and optionally rescales bands on their way to another image buffer. Incoming
 * pixels are gathered as interleaved doubles in strips as high as the target's; flush() then
 * computes the picked samples, converts them to the target's sample type and hands over the strip.
 * The constructor checks the band numbers and scales that flush() later uses unchecked.
 */
#include <vandrel/support/BandMapper.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Pixel.h>

namespace Vandrel {
namespace Support {

namespace {

// Integers are rounded and clamped before the cast, which would be undefined for a value out of
// range: 300 becomes 255 in a uint8_t, and NaN becomes 0. Floating types keep NaN. The copy by
// memcpy makes no demand on the alignment of the destination.
template <class T>
void put(unsigned char* at, double v) {
  if constexpr (std::is_integral_v<T>) {
    v = std::isnan(v) ? 0.0 : std::nearbyint(v);
    v = std::clamp(v, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max()));
  }
  const T t = static_cast<T>(v);
  std::memcpy(at, &t, sizeof t);
}

void store(ImageBufferInfo::SampleType type, unsigned char* at, double v) {
  switch (type) {
    case ImageBufferInfo::UInt8: return put<uint8_t>(at, v);
    case ImageBufferInfo::UInt16: return put<uint16_t>(at, v);
    case ImageBufferInfo::UInt32: return put<uint32_t>(at, v);
    case ImageBufferInfo::Int8: return put<int8_t>(at, v);
    case ImageBufferInfo::Int16: return put<int16_t>(at, v);
    case ImageBufferInfo::Int32: return put<int32_t>(at, v);
    case ImageBufferInfo::Float32: return put<float>(at, v);
    default: return put<double>(at, v);
  }
}

}  // namespace

BandMapper::BandMapper(ImageBuffer& t, const ColorSpace& sourceSpace, std::vector<int> b, std::vector<LinearScale> s)
    : PassThroughImageBuffer(ImageBufferInfo(ImageBufferInfo::Interleaved, sourceSpace, ImageBufferInfo::Float64)),
      target(t),
      bands(std::move(b)),
      scales(std::move(s)) {
  // Bands count from 0 here but from 1 in the message. The same band may be picked more than once,
  // and an empty scale list means values pass unscaled.
  const int samples = sourceSpace.samplesPerPixel();
  if (bands.empty()) throw InvalidArgumentException("no band picked");
  for (int band : bands)
    if (band < 0 || band >= samples)
      throw InvalidArgumentException(
          ("band " + std::to_string(band + 1) + " of " + std::to_string(samples) + " samples picked").c_str());
  if (!scales.empty() && scales.size() != bands.size()) throw InvalidArgumentException("one scale per picked band");
}

// Forces this layout whatever was asked for, because flush() reads rows as doubles at x * samples
// + band. Sharing the target's strip height lets one flush() fill one target strip.
void BandMapper::normalizeProperties() {
  ImageBufferInfo& p = properties;
  p.setBandDistribution(ImageBufferInfo::Interleaved);
  p.setStride(p.colorSpace().samplesPerPixel());
  p.setSampleMap(nullptr);
  p.setSampleType(ImageBufferInfo::Float64);
  p.setAlignment(ImageBufferInfo::ByteAligned);
  p.setBitsPerSample(64);
  setStripHeight(target.getStripHeight());
  // No default pixel (the buffer paints none of Float64): its block starts zeroed and flush()
  // clears it for the next strip.
}

void BandMapper::flush() {
  const ImageBufferInfo& to = target.getProperties();
  const int width = bounds.getWidth(), rows = strip.getHeight();
  const int inSamples = properties.colorSpace().samplesPerPixel();
  const int outSamples = int(bands.size());
  const std::size_t bytes = std::size_t(to.bytesPerSample());
  const std::size_t outRow = std::size_t(width) * outSamples * bytes;
  out.resize(outRow * std::size_t(rows));
  for (int y = 0; y < rows; ++y) {
    const auto* in =
        reinterpret_cast<const double*>(static_cast<const unsigned char*>(data) + std::size_t(y) * rowBytes);
    unsigned char* o = out.data() + std::size_t(y) * outRow;
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < outSamples; ++k, o += bytes) {
        double v = in[std::size_t(x) * inSamples + bands[std::size_t(k)]];
        if (!scales.empty()) {
          const LinearScale& s = scales[std::size_t(k)];
          const double span = s.srcMax - s.srcMin;
          // Linear mapping: from 0..1000 to 0..255, 500 gives 127.5, stored as 128 in an integer
          // type. An empty source range gives dstMin instead of dividing by zero.
          v = span != 0 ? s.dstMin + (v - s.srcMin) * (s.dstMax - s.dstMin) / span : s.dstMin;
          // The bounds are ordered first because dstMin may exceed dstMax, which inverts the band.
          // NaN is left for store() to settle.
          if (!std::isnan(v)) v = std::clamp(v, std::min(s.dstMin, s.dstMax), std::max(s.dstMin, s.dstMax));
        }
        store(to.getSampleType(), o, v);
      }
  }
  // Describes the rows as packed here, without padding, whatever layout the target itself uses.
  const ImageBufferInfo tight(ImageBufferInfo::Interleaved, to.colorSpace(), to.getSampleType());
  target.load(out.data(), _dimension<int>(width, rows), int(outRow), tight, _point<int>(0, 0, 0));
  target.nextStrip();
  // Pixels that nobody loads into the next strip must read as 0, not as leftovers of this one.
  std::memset(data, 0, std::size_t(rowBytes) * std::size_t(rows));
}

}  // namespace Support
}  // namespace Vandrel
