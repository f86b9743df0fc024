// The process-wide table of format plug-ins, keyed by MIME type, file-name extension and format
// identifier.
#pragma once

#include <string>
#include <vector>

#include <vandrel/common/Export.h>
#include <vandrel/common/SmartPointer.h>
#include <vandrel/source/ImageFormat.h>

namespace Vandrel {

class FileSpecification;
class ImageSourceImp;

/// Well-known extensions and MIME types for format plug-ins to list in their factories.
namespace ImageFormatNames {
inline constexpr const char* kPyxonExtension = "pyx";
inline constexpr const char* kPyxonMime = "image/image-x-pyxon";
inline constexpr const char* kPyxon2kExtension = "px3";
inline constexpr const char* kPyxon2kMime = "image/image-x-pyxon2k";
inline constexpr const char* kZolvarExtension = "zvr";
inline constexpr const char* kZolvarMime = "image/image-x-zolvar";
inline constexpr const char* kJpegExtension = "jpg";
inline constexpr const char* kJpegExtension2 = "jpe";
inline constexpr const char* kJpegExtension3 = "jpeg";
inline constexpr const char* kJpegMime = "image/jpeg";
inline constexpr const char* kQornExtension = "qrn";
inline constexpr const char* kQornExtension2 = "qorn";
inline constexpr const char* kQornMime = "image/x-qorn";
}  // namespace ImageFormatNames

/// A format plug-in's factory. The derived class fills the three lists, normally in its
/// constructor, before it is installed.
class VD_API ImageSourceImpFactory {
 public:
  ImageSourceImpFactory();
  ImageSourceImpFactory(const ImageSourceImpFactory&);
  ImageSourceImpFactory& operator=(const ImageSourceImpFactory&);
  virtual ~ImageSourceImpFactory();

  /// Builds the source implementation for the file; throws (anything) when it does not recognise
  /// it. Need not return a non-null handle, but a null one makes the registry refuse the file.
  virtual SmartPointer<ImageSourceImp> create(const FileSpecification& file) = 0;

  const std::vector<std::string> getMimeTypes() const { return mimeTypes; }
  const std::vector<std::string> getExtensions() const { return extensions; }
  const std::vector<VDImageFormatID> getFormatIDs() const { return formatIDs; }

 protected:
  std::vector<std::string> mimeTypes;
  /// Without the dot.
  std::vector<std::string> extensions;
  std::vector<VDImageFormatID> formatIDs;
};

/// Static operations only. Keys ("mime=" + type, "ext=" + extension, "fmtid=" + decimal id) match
/// without regard to letter case. There is no lock: install factories before images are opened.
class VD_API ImageSourceImpRegistry {
 public:
  /// Adopts the factory (the caller must not delete it or install it twice) and files it under
  /// each of its keys, replacing any earlier factory filed there. An earlier factory is destroyed
  /// when it has lost its last key and nobody else holds it. Null is ignored.
  static void installFactory(ImageSourceImpFactory* factory);
  /// Null handles when nothing is filed under the key.
  static SmartPointer<ImageSourceImpFactory> getFactory(VDImageFormatID id);
  static SmartPointer<ImageSourceImpFactory> getFactoryForMime(const char* mime);
  /// The extension without its dot.
  static SmartPointer<ImageSourceImpFactory> getFactoryForExt(const char* ext);
  static bool supportsFormat(VDImageFormatID id);
  static bool supportsMime(const char* mime);
  static bool supportsExt(const char* ext);
  /// The implementation for the file, never null. A file with a suffix goes to the factory filed
  /// under that extension only, whose exceptions pass unchanged. A file without one is offered to
  /// every entry in key order (extensions, identifiers, MIME types); the first that does not throw
  /// decides. "Unrecognized file type." when nothing accepts it or the result is null.
  static SmartPointer<ImageSourceImp> create(const FileSpecification& file);
  /// Erases every entry; factories still held by callers stay alive.
  static void clear();
};

}  // namespace Vandrel
