// The metadata store of the toolkit's main image format, read from the tag block of one entry.
#pragma once

#include <cstdint>

#include <vandrel/common/Export.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/metadata/MetadataReader.h>

/// Reads the store when constructed: the directory entry `index` of the file locates a tag block,
/// and every tag between "IMAGE::SOM" and "IMAGE::EOM" becomes an element under its key. Only a
/// file that cannot be opened is an error; any other problem ends the reading quietly with the
/// elements converted so far. Memory: the block's own bounds (2^20 values, 64 MiB of storage), and
/// each tag is released as it becomes an element, so reading costs at most the block's storage plus
/// one cell (sizeof(MetadataValue)) per value.
class VD_API PyxonMetadataImp : public Vandrel::MetadataReaderImp {
 public:
  /// Throws IOException(file, OpenError) when the file cannot be opened.
  PyxonMetadataImp(const Vandrel::FileSpecification& file, int index);
  PyxonMetadataImp(const PyxonMetadataImp& other) = default;
  PyxonMetadataImp& operator=(const PyxonMetadataImp& other) = default;
  ~PyxonMetadataImp() override;

 private:
  void read(std::FILE* in);

  Vandrel::FileSpecification file;
  int32_t index;
};

namespace Vandrel {

/// The tags of one entry of a file in the toolkit's main format, as metadata elements.
class VD_API PyxonMetadata : public MetadataReader {
 public:
  /// Reads the file at once; IOException(file, OpenError) when it cannot be opened.
  PyxonMetadata(const FileSpecification& file, int index);
  /// Copies hold a plain store; the file is not read again.
  PyxonMetadata(const PyxonMetadata& other) = default;
  PyxonMetadata& operator=(const PyxonMetadata& other) = default;
  ~PyxonMetadata() override;
};

}  // namespace Vandrel
