// Shared ownership of a raw byte block, counted like SmartPointer.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include <vandrel/common/SmartPointer.h>

namespace Vandrel {

/// Handle to a block shared by every copy; the last handle frees it.
template <class T>
class SharedBuffer {
 public:
  SharedBuffer() = default;
  SharedBuffer(const SharedBuffer& other) : data(other.data), count(other.count) {
    if (count) count->fetch_add(1, std::memory_order_relaxed);
  }
  // The new reference is taken before the old block goes: the argument may live inside it.
  SharedBuffer& operator=(const SharedBuffer& other) {
    if (other.data != data) {
      T* const oldData = data;
      detail::RefCount* const oldCount = count;
      data = other.data;
      count = other.count;
      if (count) count->fetch_add(1, std::memory_order_relaxed);
      releaseBlock(oldData, oldCount);
    }
    return *this;
  }
  virtual ~SharedBuffer() { release(); }

  /// A new block of `size` bytes (not elements); the block held so far is let go.
  virtual T* allocate(std::size_t size) {
    T* block = static_cast<T*>(std::malloc(size > 0 ? size : 1));
    if (block == nullptr) throw std::bad_alloc();
    detail::RefCount* fresh;
    try {
      fresh = new detail::RefCount(1);
    } catch (...) {
      std::free(block);
      throw;
    }
    T* const oldData = data;
    detail::RefCount* const oldCount = count;
    data = block;
    count = fresh;
    releaseBlock(oldData, oldCount);
    return block;
  }

  T* get() const { return data; }

 private:
  void release() {
    T* const oldData = data;
    detail::RefCount* const oldCount = count;
    data = nullptr;
    count = nullptr;
    releaseBlock(oldData, oldCount);
  }
  static void releaseBlock(T* block, detail::RefCount* blockCount) {
    if (block && blockCount->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::free(block);
      delete blockCount;
    }
  }

  T* data = nullptr;
  detail::RefCount* count = nullptr;
};

}  // namespace Vandrel
