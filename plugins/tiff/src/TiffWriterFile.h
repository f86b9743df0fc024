// The TIFF container the writer lays out itself: header, IFDs with their values, block data in
// the plain (streamed) or the cloud-optimized order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/support/OutputFile.h>

namespace Vandrel {
namespace Tiff {

enum TiffType : uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Double = 12, Long8 = 16 };

/// One image directory: its entries (any order; sorted when written) and, for each block (tile or
/// strip), where its bytes end up.
class Ifd {
 public:
  void add(uint16_t tag, TiffType type, uint64_t count, std::vector<uint8_t> littleEndianValues);
  void addShort(uint16_t tag, std::vector<uint16_t> values);
  void addLong(uint16_t tag, std::vector<uint32_t> values);
  void addDouble(uint16_t tag, std::vector<double> values);
  void addAscii(uint16_t tag, const std::string& text);

  /// The block arrays (offsets and byte counts) of `blocks` blocks under these two tags.
  void setBlocks(uint16_t offsetsTag, uint16_t countsTag, uint32_t blocks);
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> counts;

  /// Bytes of the directory with its out-of-line values; the same for any position.
  uint64_t size(bool big) const;
  /// The directory as it lies at position `at`, chained to `next` (0: the last).
  std::vector<uint8_t> serialize(bool big, uint64_t at, uint64_t next) const;

 private:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    std::vector<uint8_t> bytes;
  };
  std::vector<Entry> sorted(bool big) const;
  std::vector<Entry> entries;
  uint16_t offsetsTag = 0;
  uint16_t countsTag = 0;
};

/// Receives the compressed blocks of every level in the order they are made, then lays out the
/// file when the last one is in. Blocks of one level arrive in row order. Writes into out, which
/// its owner commits.
class BlockFile {
 public:
  /// cloudOptimized: blocks are spooled beside the target and the file is laid out at finish().
  BlockFile(Support::OutputFile& out, bool big, bool cloudOptimized);
  ~BlockFile();

  void put(size_t level, uint32_t index, const uint8_t* data, size_t n);
  /// Writes the directories (level 0 first, each one's block arrays filled in); returns the
  /// file's size.
  uint64_t finish(std::vector<Ifd>& levels);

  bool big() const { return bigTiff; }

 private:
  struct Spooled {
    uint64_t offset;
    uint32_t size;
  };
  uint64_t finishPlain(std::vector<Ifd>& levels);
  uint64_t finishCloudOptimized(std::vector<Ifd>& levels);

  Support::OutputFile& out;
  std::unique_ptr<Support::OutputFile> spoolOut;  // cloud-optimized: the blocks until finish()
  std::FILE* spoolIn = nullptr;
  bool bigTiff;
  bool cog;
  uint64_t position = 0;                     // of the next byte of out (plain) or of the spool
  std::vector<std::vector<Spooled>> blocks;  // per level, per block index
  std::vector<uint8_t> copyBuffer;
};

/// The text GDAL-style readers look for right after the header of a cloud-optimized file.
std::string cloudOptimizedGhostArea();

}  // namespace Tiff
}  // namespace Vandrel
