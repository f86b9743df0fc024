#include <vandrel/metadata/ZolvarMetadata.h>

namespace Vandrel {

void ZolvarMetadataImp::insert(const MetadataElement& element) { elements.emplace(element.getKey(), element); }

ZolvarMetadata::ZolvarMetadata() { setImp(new ZolvarMetadataImp()); }

namespace {

// A store of our own kind holding what `store` holds; `store` may be null or a plain store that an
// assignment through the MetadataReader base installed.
ZolvarMetadataImp* ownCopy(const MetadataReaderImp* store) {
  return store != nullptr ? new ZolvarMetadataImp(*store) : new ZolvarMetadataImp();
}

}  // namespace

ZolvarMetadata::ZolvarMetadata(const ZolvarMetadata& other) : MetadataReader() { setImp(ownCopy(other.getImp())); }

ZolvarMetadata& ZolvarMetadata::operator=(const ZolvarMetadata& other) {
  if (this != &other) setImp(ownCopy(other.getImp()));
  return *this;
}

ZolvarMetadata::~ZolvarMetadata() = default;

void ZolvarMetadata::insert(const MetadataElement* first, const MetadataElement* last) {
  // Assigning through the MetadataReader base installs a plain store, or none at all: take the
  // elements over into a store of our own before adding to it.
  auto* store = dynamic_cast<ZolvarMetadataImp*>(getImp());
  if (store == nullptr) {
    store = ownCopy(getImp());
    setImp(store);
  }
  for (; first != last; ++first) store->insert(*first);
}

}  // namespace Vandrel
