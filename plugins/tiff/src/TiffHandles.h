#pragma once
// libtiff handles over a byte source: one per thread at a time, each with its own read position
// and its own captured messages.

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tiffio.h>

#include <vandrel/support/ByteSource.h>
#include <vandrel/support/ErrorLog.h>

namespace Vandrel {
namespace Tiff {

/// One libtiff handle and what its callbacks need.
struct TiffHandle {
  TIFF* tif = nullptr;
  Support::ByteSource* bytes = nullptr;
  uint64_t position = 0;
  Support::ErrorLog log;
  uint64_t directory = 0;  // offset of the directory the handle is on
  bool jpegRgb = false;    // whether JPEGCOLORMODE has been set for it
  // What a read procedure could not let pass through libtiff (an interrupt, a failed
  // allocation): libtiff sees a short read, and the caller rethrows this once libtiff returns.
  std::exception_ptr pending;

  /// Rethrows (and forgets) what a read procedure caught, if anything.
  void rethrowPending() {
    if (!pending) return;
    std::exception_ptr e = pending;
    pending = nullptr;
    std::rethrow_exception(e);
  }

  TiffHandle() = default;
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;
  ~TiffHandle();
};

/// Hands out handles on one file; a handle is used by one thread until it is given back.
class TiffHandles {
 public:
  TiffHandles(std::shared_ptr<Support::ByteSource> bytes, std::string name);
  ~TiffHandles();

  /// A handle on the file's first directory, opened when none is free. IOException naming the file
  /// with libtiff's messages when libtiff cannot read it.
  std::unique_ptr<TiffHandle> acquire();
  void release(std::unique_ptr<TiffHandle> handle);

  /// Moves the handle to the directory at offset; DataFormatException when it cannot be read.
  void select(TiffHandle& handle, uint64_t offset, bool ycbcrJpeg);

  const std::string& name() const { return fileName; }
  Support::ByteSource& source() { return *bytes; }

 private:
  std::shared_ptr<Support::ByteSource> bytes;
  std::string fileName;
  std::mutex lock;
  std::vector<std::unique_ptr<TiffHandle>> idle;
};

/// A handle held for one scope.
class HeldHandle {
 public:
  explicit HeldHandle(TiffHandles& h) : owner(h), handle(h.acquire()) {}
  ~HeldHandle() { owner.release(std::move(handle)); }
  HeldHandle(const HeldHandle&) = delete;
  HeldHandle& operator=(const HeldHandle&) = delete;
  TiffHandle& operator*() { return *handle; }
  TiffHandle* operator->() { return handle.get(); }

 private:
  TiffHandles& owner;
  std::unique_ptr<TiffHandle> handle;
};

}  // namespace Tiff
}  // namespace Vandrel
