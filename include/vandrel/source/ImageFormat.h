// The name, version, identifier, MIME type and extension of an image's file format.
#pragma once

#include <cstdint>
#include <string>

#include <vandrel/common/Export.h>

/// Numeric format identifiers. The values belong to the format plug-ins; the library only stores,
/// compares and prints them. Any 32-bit value is valid.
enum VDImageFormatID : int32_t {
  VD_FORMAT_UNKNOWN = 0,  ///< what a new ImageFormat holds until a plug-in sets its identifier
};

namespace Vandrel {

/// Describes a file format. The text getters never return null: an unset field is empty (and a
/// null text given to a setter empties the field).
class VD_API ImageFormat {
 public:
  ImageFormat();
  ImageFormat(const ImageFormat&);
  ImageFormat& operator=(const ImageFormat&);
  ~ImageFormat();

  const char* getName() const { return name.c_str(); }
  void setName(const char* text) { name = text ? text : ""; }
  const char* getVersion() const { return version.c_str(); }
  void setVersion(const char* text) { version = text ? text : ""; }
  VDImageFormatID getID() const { return id; }
  void setID(VDImageFormatID value) { id = value; }
  /// For example "image/jpeg".
  const char* getMimeType() const { return mimeType.c_str(); }
  void setMimeType(const char* text) { mimeType = text ? text : ""; }
  /// Without the dot, for example "jpg".
  const char* getFileNameExtension() const { return fileNameExtension.c_str(); }
  void setFileNameExtension(const char* text) { fileNameExtension = text ? text : ""; }

 private:
  std::string name;
  std::string version;
  VDImageFormatID id = VD_FORMAT_UNKNOWN;
  std::string mimeType;
  std::string fileNameExtension;
};

}  // namespace Vandrel
