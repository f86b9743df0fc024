#include <vandrel/metadata/ZolvarMetadata.h>

namespace Vandrel {

void ZolvarMetadataImp::insert(const MetadataElement& element) { elements.emplace(element.getKey(), element); }

ZolvarMetadata::ZolvarMetadata() { setImp(new ZolvarMetadataImp()); }

ZolvarMetadata::ZolvarMetadata(const ZolvarMetadata& other) : MetadataReader() {
  setImp(new ZolvarMetadataImp(*other.getImp()));
}

ZolvarMetadata& ZolvarMetadata::operator=(const ZolvarMetadata& other) {
  if (this != &other) setImp(new ZolvarMetadataImp(*other.getImp()));
  return *this;
}

ZolvarMetadata::~ZolvarMetadata() = default;

void ZolvarMetadata::insert(const MetadataElement* first, const MetadataElement* last) {
  // Always our own kind of store: every constructor and assignment installs one.
  auto* store = static_cast<ZolvarMetadataImp*>(getImp());
  for (; first != last; ++first) store->insert(*first);
}

}  // namespace Vandrel
