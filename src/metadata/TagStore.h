// Internals of the tag block functions shared by the named accessors and the metadata readers.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vandrel/common/Export.h>
#include <vandrel/metadata/TagMetadata.h>

namespace Vandrel::tags {

/// Bounds for one block read from a stream, over all its records together: at most this many values
/// (every one becomes a cell when the block is converted into elements), and at most this many bytes
/// of storage (values; for texts every copy with its NUL and kTextOverhead for its pointer and the
/// allocator's least block).
constexpr std::size_t kMaxBlockValues = std::size_t(1) << 20;
constexpr std::size_t kMaxBlockBytes = std::size_t(64) << 20;
constexpr std::size_t kTextOverhead = 32;

/// Bytes of one value in memory and in a block; 0 for texts and for the types without values.
int valueSize(int type);

inline bool initialized(const MetadataHandle* h) { return h->state >= 0; }
inline bool inUse(const MetadataTag& t) { return t.key != nullptr; }

/// The first slot whose key equals `key` as a whole text, or -1.
int findWhole(const MetadataHandle* h, const char* key);
/// The first slot whose key matches `key` in its first 100 characters, or -1.
int findPrefix(const MetadataHandle* h, const char* key);

/// Frees slot `i`, which is in use.
void deleteSlot(MetadataHandle* h, int i);

class SlotIndex;

/// Mset_tag after its argument checks: `values` may be null when the type has no storage or
/// there are no values. With an index (built over `h` and kept up to date by every change made
/// through it) the same-named and free slots are found without scanning the table.
int storeTag(MetadataHandle* h, const char* key, int type, int numDims, const int32_t* dims, const void* values,
             SlotIndex* index = nullptr);

}  // namespace Vandrel::tags
