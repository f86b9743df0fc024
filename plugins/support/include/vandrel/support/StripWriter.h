#pragma once
// What the streaming file writers share: an output file filled strip by strip and committed once
// every row is in.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/image/PassThroughImageBuffer.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

class OutputFile;

/// An image buffer that hands each finished strip to a format's encoder, writing into an
/// OutputFile under a temporary name beside the target. begin() checks the layout and the size
/// (both before any file is touched) and opens the file; end() refuses a fill that stopped before
/// the last row ("the fill ended after N of M rows; nothing was written", an IOException naming
/// the target), else finishes the encoder and commits the file with its side files: the world
/// file and, when a coordinate system is set, a ".prj" beside it (WKT1 in ESRI's dialect) and
/// GDAL's auxiliary file "NAME.aux.xml" holding it (WKT2), which GDAL reads instead. Each is
/// written under a temporary name first and they take their names together once all are written,
/// the image last, so a side file that cannot be written leaves the old image as it was. An image
/// committed without georeferencing removes a world file, ".prj" and ".aux.xml" of its name left by
/// an older one (with georeferencing but no coordinate system, the last two). A fill that fails or is
/// interrupted leaves no file behind.
///
/// The rows handed on are interleaved, unpadded and in band order, with the default pixel zero
/// unless one was set.
class VD_SUPPORT_API StripWriter : public PassThroughImageBuffer {
 public:
  /// worldSuffix: the suffix of the world file written beside the target once setWorldFile() was
  /// called; nullptr for formats without one.
  explicit StripWriter(const FileSpecification& target, const char* worldSuffix = nullptr);
  ~StripWriter() override;

  /// The size of the file written by the last completed fill; 0 before one completes.
  unsigned int getNumBytesWritten() const override;

  /// The coordinate system of the georeferencing, written as the ".prj" and ".aux.xml" beside the
  /// world file.
  void setCrs(const Crs& crs);

 protected:
  const FileSpecification& target() const { return file; }
  /// What setCrs gave, for formats that carry the coordinate system inside the file.
  const Crs& coordinateSystem() const { return crs; }
  /// Also write this georeferencing as a world file at end(), after the image.
  void setWorldFile(const GeoInfo& geo);

  /// Refuses a layout the format cannot hold with InvalidArgumentException.
  virtual void checkProperties() const = 0;
  /// Sets the strip height for formats whose blocks decide it, once the layout is the file's (at
  /// begin(), before any file is touched); may refuse the layout as checkProperties does. The
  /// buffer's own height stays by default.
  virtual void chooseStripHeight() {}
  /// Refuses an image size the format cannot hold with InvalidArgumentException.
  virtual void checkSize(int width, int height) const = 0;
  /// Sets up the encoder on out and writes what comes before the rows.
  virtual void startFile(OutputFile& out) = 0;
  /// n rows, pitch bytes apart.
  virtual void writeRows(OutputFile& out, const unsigned char* rows, std::size_t pitch, int n) = 0;
  /// Writes what comes after the last row.
  virtual void finishFile(OutputFile& out) = 0;
  /// Drops the encoder; the file is closed after it.
  virtual void dropEncoder() = 0;

  void normalizeProperties() final;
  void doPreLoadingActions() final;
  void flush() final;
  void doPostLoadingActions() final;

 private:
  void close();
  void commitWithSideFiles();

  FileSpecification file;
  std::string worldSuffix;
  bool withGeo = false;
  GeoInfo geo;
  Crs crs;
  std::unique_ptr<OutputFile> out;
  int rows = 0;
  uint64_t written = 0;
  bool painted = true;  // the buffer paints unfilled pixels with the default pixel
};

}  // namespace Support
}  // namespace Vandrel
