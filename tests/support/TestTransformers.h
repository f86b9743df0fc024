// Transformers and factories for tests and benchmarks: a byte copier, a sample-type converter and
// a recorder of every call, with factories that count what they make. Header-only, so benchmarks
// can use them without the test libraries.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Clut.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/image/ImageTransformer.h>

namespace vdtest {

using Vandrel::_dimension;
using Vandrel::ImageBufferInfo;

/// One side of a transformer: where the block lies and how.
struct Block {
  const unsigned char* data = nullptr;
  _dimension<int> size;
  int rowBytes = 0;
  ImageBufferInfo info;
  bool set = false;

  /// Band i of pixel x in row y.
  std::size_t offset(int x, int y, int band) const {
    const long long bps = info.bytesPerSample();
    return static_cast<std::size_t>(static_cast<long long>(y) * rowBytes +
                                    (static_cast<long long>(x) * info.pixelIncrement() + info.sampleMap()[band]) * bps);
  }
};

/// Keeps both sides and ignores tables, windows and levels; derived classes convert.
class BlockTransformer : public Vandrel::ImageTransformer {
 public:
  void setDestination(void* d, _dimension<int> s, int rb, const ImageBufferInfo& p) override {
    dest = {static_cast<const unsigned char*>(d), s, rb, p, true};
  }
  void setClut(const Vandrel::Clut&) override {}
  void setSource(const void* d, _dimension<int> s, int rb, const ImageBufferInfo& p) override {
    src = {static_cast<const unsigned char*>(d), s, rb, p, true};
  }
  void setSrcClut(const Vandrel::Clut&) override {}
  void setSrcWindow(float) override {}
  void setSrcLevel(float) override {}
  void setDestWindow(float) override {}
  void setDestLevel(float) override {}

 protected:
  unsigned char* out() const { return const_cast<unsigned char*>(dest.data); }
  int bands() const {
    return std::max(std::min(src.info.colorSpace().samplesPerPixel(), dest.info.colorSpace().samplesPerPixel()), 0);
  }
  void require() const {
    if (!src.set || !dest.set || !src.data || !dest.data) throw Vandrel::Exception("transform without both sides");
    if (src.size != dest.size) throw Vandrel::Exception("sides of different sizes");
  }

  Block src;
  Block dest;
};

/// Copies the samples of the common bands; both sides need the same sample size. Honours strides,
/// sample maps, pixel increments and row lengths; rows of identical interleaved layouts are copied
/// whole (unused samples included).
class CopyTransformer : public BlockTransformer {
 public:
  void transform() override {
    require();
    const int bps = src.info.bytesPerSample();
    if (bps != dest.info.bytesPerSample()) throw Vandrel::Exception("copy between sample sizes");
    const int w = src.size.getWidth(), h = src.size.getHeight();
    if (sameRows()) {
      const std::size_t n = static_cast<std::size_t>(w) * src.info.stride() * bps;
      // Rows without gaps on both sides are copied in runs of about 64 KiB: a call per short row
      // costs more than its copy, and one call for a whole large strip measured slower than runs.
      const bool gapless = static_cast<std::size_t>(src.rowBytes) == n && static_cast<std::size_t>(dest.rowBytes) == n;
      const int run = gapless && h > 0 ? static_cast<int>(std::clamp<std::size_t>(
                                             kRunBytes / std::max<std::size_t>(n, 1), 1, static_cast<std::size_t>(h)))
                                       : 1;
      for (int y = 0; y < h; y += run)
        std::memcpy(out() + static_cast<std::ptrdiff_t>(y) * dest.rowBytes,
                    src.data + static_cast<std::ptrdiff_t>(y) * src.rowBytes,
                    n * static_cast<std::size_t>(std::min(run, h - y)));
      return;
    }
    const int n = bands();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int i = 0; i < n; ++i) std::memcpy(out() + dest.offset(x, y, i), src.data + src.offset(x, y, i), bps);
  }

 private:
  static constexpr std::size_t kRunBytes = 64 * 1024;

  bool sameRows() const {
    const ImageBufferInfo& a = src.info;
    const ImageBufferInfo& b = dest.info;
    if (a.bandDistribution() != ImageBufferInfo::Interleaved || b.bandDistribution() != ImageBufferInfo::Interleaved)
      return false;
    const int n = a.colorSpace().samplesPerPixel();
    if (n != b.colorSpace().samplesPerPixel() || a.stride() != b.stride() || a.stride() < n) return false;
    for (int i = 0; i < n; ++i)
      if (a.sampleMap()[i] != b.sampleMap()[i] || a.sampleMap()[i] < 0 || a.sampleMap()[i] >= a.stride()) return false;
    return true;
  }
};

/// Converts the common bands between UInt8, UInt16, UInt32, Float32 and Float64 by value; integer
/// destinations are clamped to their range.
class SampleTypeConverter : public BlockTransformer {
 public:
  void transform() override {
    require();
    const int w = src.size.getWidth(), h = src.size.getHeight(), n = bands();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int i = 0; i < n; ++i)
          write(dest.info.getSampleType(), out() + dest.offset(x, y, i),
                read(src.info.getSampleType(), src.data + src.offset(x, y, i)));
  }

  static double read(ImageBufferInfo::SampleType t, const unsigned char* p) {
    switch (t) {
      case ImageBufferInfo::UInt8: return *p;
      case ImageBufferInfo::UInt16: return load<unsigned short>(p);
      case ImageBufferInfo::UInt32: return load<unsigned int>(p);
      case ImageBufferInfo::Int8: return load<signed char>(p);
      case ImageBufferInfo::Int16: return load<short>(p);
      case ImageBufferInfo::Int32: return load<int>(p);
      case ImageBufferInfo::Float32: return load<float>(p);
      case ImageBufferInfo::Float64: return load<double>(p);
      default: throw Vandrel::Exception("unknown sample type");
    }
  }
  static void write(ImageBufferInfo::SampleType t, unsigned char* p, double v) {
    switch (t) {
      case ImageBufferInfo::UInt8: return store(p, static_cast<unsigned char>(std::clamp(v, 0.0, 255.0)));
      case ImageBufferInfo::UInt16: return store(p, static_cast<unsigned short>(std::clamp(v, 0.0, 65535.0)));
      case ImageBufferInfo::UInt32: return store(p, static_cast<unsigned int>(std::clamp(v, 0.0, 4294967295.0)));
      case ImageBufferInfo::Int8: return store(p, static_cast<signed char>(std::clamp(v, -128.0, 127.0)));
      case ImageBufferInfo::Int16: return store(p, static_cast<short>(std::clamp(v, -32768.0, 32767.0)));
      case ImageBufferInfo::Int32: return store(p, static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0)));
      case ImageBufferInfo::Float32: return store(p, static_cast<float>(v));
      case ImageBufferInfo::Float64: return store(p, v);
      default: throw Vandrel::Exception("unknown sample type");
    }
  }

 private:
  template <class T>
  static T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <class T>
  static void store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
  }
};

/// One call a RecordingTransformer received.
struct Call {
  Call() = default;
  explicit Call(std::string n) : name(std::move(n)) {}
  Call(std::string n, const void* d, int w, int h, int rb, const ImageBufferInfo& i)
      : name(std::move(n)), data(d), width(w), height(h), rowBytes(rb), info(i) {}

  std::string name;
  const void* data = nullptr;
  int width = 0;
  int height = 0;
  int rowBytes = 0;
  ImageBufferInfo info;
  float value = 0;
  int clutLength = -1;
};

/// What recording transformers and counting factories saw; shared, so it outlives them.
struct TransformerLog {
  std::vector<Call> calls;
  int transformersMade = 0;
  int transformersDeleted = 0;
  int factoriesDeleted = 0;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.name);
    return out;
  }
  int count(const std::string& name) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
  }
  /// The last call of that name; a default Call when there is none.
  Call last(const std::string& name) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->name == name) return *it;
    return Call{};
  }
};

/// Records every call with its arguments, then hands it to an inner transformer when it has one.
class RecordingTransformer : public Vandrel::ImageTransformer {
 public:
  RecordingTransformer(std::shared_ptr<TransformerLog> log, std::unique_ptr<Vandrel::ImageTransformer> inner = nullptr)
      : log(std::move(log)), inner(std::move(inner)) {
    ++this->log->transformersMade;
  }
  ~RecordingTransformer() override { ++log->transformersDeleted; }

  void setDestination(void* d, _dimension<int> s, int rb, const ImageBufferInfo& p) override {
    record(Call("setDestination", d, s.getWidth(), s.getHeight(), rb, p));
    if (inner) inner->setDestination(d, s, rb, p);
  }
  void setClut(const Vandrel::Clut& c) override {
    Call call("setClut");
    call.clutLength = c.getLength();
    record(call);
    if (inner) inner->setClut(c);
  }
  void setSource(const void* d, _dimension<int> s, int rb, const ImageBufferInfo& p) override {
    record(Call("setSource", d, s.getWidth(), s.getHeight(), rb, p));
    if (inner) inner->setSource(d, s, rb, p);
  }
  void setSrcClut(const Vandrel::Clut& c) override {
    Call call("setSrcClut");
    call.clutLength = c.getLength();
    record(call);
    if (inner) inner->setSrcClut(c);
  }
  void setSrcWindow(float v) override { value("setSrcWindow", v, &ImageTransformer::setSrcWindow); }
  void setSrcLevel(float v) override { value("setSrcLevel", v, &ImageTransformer::setSrcLevel); }
  void setDestWindow(float v) override { value("setDestWindow", v, &ImageTransformer::setDestWindow); }
  void setDestLevel(float v) override { value("setDestLevel", v, &ImageTransformer::setDestLevel); }
  void transform() override {
    record(Call("transform"));
    if (inner) inner->transform();
  }

 private:
  void record(const Call& c) { log->calls.push_back(c); }
  void value(const char* name, float v, void (ImageTransformer::*forward)(float)) {
    Call call(name);
    call.value = v;
    record(call);
    if (inner) (inner.get()->*forward)(v);
  }

  std::shared_ptr<TransformerLog> log;
  std::unique_ptr<Vandrel::ImageTransformer> inner;
};

/// Makes one transformer for a pair of layouts (destination first).
using TransformerMaker = std::function<Vandrel::ImageTransformer*(const ImageBufferInfo&, const ImageBufferInfo&)>;

inline TransformerMaker copying() {
  return [](const ImageBufferInfo&, const ImageBufferInfo&) { return new CopyTransformer; };
}
inline TransformerMaker converting() {
  return [](const ImageBufferInfo&, const ImageBufferInfo&) { return new SampleTypeConverter; };
}
/// A recorder that logs into log and forwards to what inner makes (nothing when inner is empty).
inline TransformerMaker recording(std::shared_ptr<TransformerLog> log, TransformerMaker inner = nullptr) {
  return [log, inner](const ImageBufferInfo& d, const ImageBufferInfo& s) -> Vandrel::ImageTransformer* {
    std::unique_ptr<Vandrel::ImageTransformer> wrapped(inner ? inner(d, s) : nullptr);
    return new RecordingTransformer(log, std::move(wrapped));
  };
}

/// A factory for one scheme pair; counts its deletion in log when it has one.
class SchemeFactory : public Vandrel::ColorSpaceTransformerFactory {
 public:
  SchemeFactory(int srcScheme, int destScheme, TransformerMaker make, std::shared_ptr<TransformerLog> log = nullptr)
      : src(srcScheme), dest(destScheme), make(std::move(make)), log(std::move(log)) {}
  ~SchemeFactory() override {
    if (log) ++log->factoriesDeleted;
  }
  Vandrel::ImageTransformer* createTransformer(const ImageBufferInfo& d, const ImageBufferInfo& s) override {
    return make(d, s);
  }
  int getDestScheme() override { return dest; }
  int getSrcScheme() override { return src; }

 private:
  int src;
  int dest;
  TransformerMaker make;
  std::shared_ptr<TransformerLog> log;
};

/// An identity factory; counts its deletion in log when it has one.
class IdentityFactory : public Vandrel::TransformerFactory {
 public:
  explicit IdentityFactory(TransformerMaker make, std::shared_ptr<TransformerLog> log = nullptr)
      : make(std::move(make)), log(std::move(log)) {}
  ~IdentityFactory() override {
    if (log) ++log->factoriesDeleted;
  }
  Vandrel::ImageTransformer* createTransformer(const ImageBufferInfo& d, const ImageBufferInfo& s) override {
    return make(d, s);
  }

 private:
  TransformerMaker make;
  std::shared_ptr<TransformerLog> log;
};

/// Empties the process-wide registry on entry and on exit, so tests do not see each other's factories.
class RegistryScope {
 public:
  RegistryScope() { reset(); }
  ~RegistryScope() { reset(); }
  RegistryScope(const RegistryScope&) = delete;
  RegistryScope& operator=(const RegistryScope&) = delete;

 private:
  static void reset() {
    Vandrel::DefaultTransformerRegistry::setIdentityFactory(nullptr);
    Vandrel::DefaultTransformerRegistry::clear();
  }
};

}  // namespace vdtest
