#pragma once
// A nearest-entry search for colour tables that answers exactly as the table's default linear
// search does, in a small fraction of its time.

#include <memory>
#include <mutex>

#include <vandrel/image/Clut.h>
#include <vandrel/transforms/Export.h>

namespace Vandrel {
namespace Transforms {

/// The entry nearest to a colour by squared distance, ties to the lowest index, no entry when
/// every one is 2147483647 or more away: the very answers of DefaultClutLookUp, for UInt8, UInt16
/// and Float32 tables of any size and number of bands.
///
/// It indexes the table on first use. UInt8 tables of 1 to 4 bands are cut into a grid of cells,
/// each knowing the few entries that can be nearest to any colour inside it; other tables are kept
/// sorted by their first band and searched outwards from the colour until the first band alone is
/// farther than the best entry found. Tables holding NaN in their first band, and NaN colours, are
/// searched linearly. Each call checks that the table's entries are still those it indexed (a
/// comparison of the table's bytes) and indexes them again when setEntry changed them. Safe for
/// many threads searching one table at once.
class VD_TRANSFORMS_API FastClutLookUp : public ClutLookUp {
 public:
  explicit FastClutLookUp(const Clut& owner);
  ~FastClutLookUp() override;

  int getIndex(const void* sample) const override;
  ClutLookUp* clone(const Clut& owner) const override;

  /// The answers for n colours given in band order one after another, into indices.
  void getIndices(const void* samples, int n, int* indices) const;

 private:
  struct Index;
  std::shared_ptr<Index> index() const;
  mutable std::mutex lock;  // guards built: one table is searched by many decoding threads
  mutable std::shared_ptr<Index> built;
};

/// Gives clut a FastClutLookUp (its own, replacing the one it had).
VD_TRANSFORMS_API void useFastLookUp(Clut& clut);

}  // namespace Transforms
}  // namespace Vandrel
