// An in-memory format plug-in: factory, source implementation and decoder over a synthetic,
// georeferenced image pyramid, recording what the library asks of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <vandrel/file/URL.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/source/ImageSourceImpRegistry.h>

namespace vdtest {

/// The calls made on the plug-in's objects, in order: "create <name>", "initialize",
/// "decode <level> (ulx,uly)-(lrx,lry)", "strip <n>", "save <name> <flag>", "finish".
struct CallLog {
  std::vector<std::string> calls;
  void add(const std::string& call) { calls.push_back(call); }
  int count(const std::string& call) const;
  /// The calls that start with prefix.
  std::vector<std::string> starting(const std::string& prefix) const;
};

/// One synthetic image: a pyramid whose level n has the full-resolution sides halved n times.
struct MemoryImage {
  std::string fileName = "scene.mem";
  int width = 1000;
  int height = 600;
  int levels = 4;
  bool multiResolution = true;
  bool resUp = false;
  Vandrel::GeoInfo geo{2.0, 3.0, Vandrel::_point<double>(1000.0, 5000.0, 0.0), 0.0, 0.0};
};

/// Band b (0..2) of pixel (x, y) of the given level: what the decoder delivers there.
unsigned char sampleAt(int x, int y, int level, int band);
/// The side v at the given level: halved level times ((v + 1) / 2 each), doubled for negatives.
int sideAt(int v, int level);
/// The layout the decoder delivers: interleaved RGB, 8 bits.
Vandrel::ImageBufferInfo decodedLayout();

/// Decodes the support of its level strip by strip, from the buffer's current strip on: per strip
/// checkInterrupt, one or two loads (the left and right part of the strip), nextStrip and
/// updateStatus with the fraction of strips done. It stops after the support's last row, so
/// several loads can fill one buffer. Pixels outside the level image keep the buffer's paint.
class MemoryDecoder : public Vandrel::ImageDecoder {
 public:
  MemoryDecoder(const MemoryImage& image, std::shared_ptr<CallLog> log);
  void initialize() override;
  void decode(Vandrel::ImageBuffer& buffer) override;
  void save(const Vandrel::FileSpecification& file, bool flag) override;
  void finish() override;

  /// What the last caller handed over.
  int currentLevel() const { return level; }
  const Rect& currentSupport() const { return support; }

  /// Throw DataFormatException from initialize, or after this many strips of decode (-1: never).
  bool failInitialize = false;
  int failAfterStrips = -1;
  /// Use the base class's save.
  bool baseSave = false;

 private:
  MemoryImage image;
  std::shared_ptr<CallLog> log;
};

/// The source implementation of one MemoryImage; its decoders share its log and settings.
class MemorySourceImp : public Vandrel::ImageSourceImp {
 public:
  MemorySourceImp(const MemoryImage& image, std::shared_ptr<CallLog> log, const Vandrel::URL& location);
  const Vandrel::URL& getLocation() override { return location; }
  Vandrel::_dimension<int> getDimensions() override;
  int getNumLevels() override { return image.levels; }
  const Vandrel::GeoInfo& getGeoInfo() override { return image.geo; }
  bool isEditable() override { return false; }
  const Vandrel::ImageProperties& getProperties() override { return properties; }
  const Vandrel::Pixel& getDefaultPixel() override { return defaultPixel; }
  Vandrel::ImageDecoder* createDecoder() override;

  /// Settings handed to every new decoder; a null decoder is handed out when nullDecoder is set.
  bool nullDecoder = false;
  bool failInitialize = false;
  int failAfterStrips = -1;
  bool baseSave = false;
  int decodersCreated = 0;
  /// The last decoder handed out (owned by whoever asked for it).
  MemoryDecoder* lastDecoder = nullptr;

 private:
  MemoryImage image;
  std::shared_ptr<CallLog> log;
  Vandrel::URL location;
  Vandrel::ImageProperties properties;
  Vandrel::Pixel defaultPixel;
};

/// Opens the MemoryImage whose file name is the file's name (letter case aside); other files are
/// refused with DataFormatException. Filed under the keys given.
class MemoryFactory : public Vandrel::ImageSourceImpFactory {
 public:
  MemoryFactory(std::vector<MemoryImage> images, std::shared_ptr<CallLog> log, std::vector<std::string> exts = {"mem"},
                std::vector<std::string> mimes = {"image/x-memory"},
                std::vector<VDImageFormatID> ids = {static_cast<VDImageFormatID>(4242)});
  Vandrel::SmartPointer<Vandrel::ImageSourceImp> create(const Vandrel::FileSpecification& file) override;

 private:
  std::vector<MemoryImage> images;
  std::shared_ptr<CallLog> log;
};

/// A source over a new MemorySourceImp at a file location; imp (if given) receives the object.
Vandrel::SmartPointer<Vandrel::ImageSource> memorySource(const MemoryImage& image, std::shared_ptr<CallLog> log,
                                                         MemorySourceImp** imp = nullptr);

}  // namespace vdtest
