// A metadata store that its owner fills with ready-made elements.
#pragma once

#include <vandrel/common/Export.h>
#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/metadata/MetadataReader.h>

namespace Vandrel {

class VD_API ZolvarMetadataImp : public MetadataReaderImp {
 public:
  ZolvarMetadataImp() = default;
  explicit ZolvarMetadataImp(const MetadataReaderImp& other) : MetadataReaderImp(other) {}
  ~ZolvarMetadataImp() override = default;
  /// A copy of the element under its own key, after any elements already under that key.
  void insert(const MetadataElement& element);
};

/// Starts empty; insert adds copies of elements. Copies are deep and can be filled further.
class VD_API ZolvarMetadata : public MetadataReader {
 public:
  ZolvarMetadata();
  ZolvarMetadata(const ZolvarMetadata& other);
  ZolvarMetadata& operator=(const ZolvarMetadata& other);
  ~ZolvarMetadata() override;

  /// Inserts a copy of every element of the contiguous range [first, last), in order.
  void insert(const MetadataElement* first, const MetadataElement* last);
};

}  // namespace Vandrel
