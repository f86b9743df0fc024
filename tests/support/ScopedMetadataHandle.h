// An initialized tag metadata handle, destroyed at the end of the scope.
#pragma once

#include <vandrel/metadata/TagMetadata.h>

namespace vdtest {

struct ScopedMetadataHandle {
  MetadataHandle h;
  ScopedMetadataHandle() { Minit(&h); }
  ~ScopedMetadataHandle() { Mdestroy(&h); }
  ScopedMetadataHandle(const ScopedMetadataHandle&) = delete;
  ScopedMetadataHandle& operator=(const ScopedMetadataHandle&) = delete;
  MetadataHandle* operator&() { return &h; }
};

}  // namespace vdtest
