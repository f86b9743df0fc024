// A replaceable pair of allocation and release functions.
#pragma once

#include <vandrel/common/Export.h>

namespace Vandrel {

/// Carried by a component so that memory it hands across a library boundary is released by the
/// allocator that obtained it. The default pair is the global operator new and operator delete.
class VD_API VD_MemAllocator {
 public:
  typedef void* (*Allocator)(unsigned int size);
  typedef void (*Deallocator)(void* p);

  VD_MemAllocator();
  VD_MemAllocator(const VD_MemAllocator&) = default;
  VD_MemAllocator& operator=(const VD_MemAllocator&) = default;

  /// Stores both; when either is null, both become the default pair.
  void set(Allocator allocator, Deallocator deallocator);
  /// malloc and free.
  void useStdC();
  /// The default pair.
  void useStdCPlusPlus();

  void* allocate(unsigned int n) { return allocator(n); }
  void deallocate(void* p) { deallocator(p); }

  Allocator getAllocator() const { return allocator; }
  Deallocator getDeallocator() const { return deallocator; }

 private:
  static void* defaultAlloc(unsigned int size);
  static void defaultFree(void* p);

  Allocator allocator;
  Deallocator deallocator;
};

}  // namespace Vandrel
