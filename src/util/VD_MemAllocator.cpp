/*
 * Holds a matching pair of allocation and release functions and switches both together. A block
 * must go back through the release function of the pair that allocated it, so a switch between the
 * two breaks this.
 */
#include <vandrel/util/VD_MemAllocator.h>

#include <cstdlib>
#include <new>

namespace Vandrel {

namespace {

// malloc takes a size_t; this is malloc with the allocator's signature.
void* mallocAlloc(unsigned int size) { return std::malloc(size); }

}  // namespace

VD_MemAllocator::VD_MemAllocator() : allocator(defaultAlloc), deallocator(defaultFree) {}

void VD_MemAllocator::set(Allocator a, Deallocator d) {
  // Half a pair is not accepted: one null pointer selects the default pair.
  if (a == nullptr || d == nullptr) {
    useStdCPlusPlus();
    return;
  }
  allocator = a;
  deallocator = d;
}

void VD_MemAllocator::useStdC() {
  allocator = mallocAlloc;
  deallocator = std::free;
}

void VD_MemAllocator::useStdCPlusPlus() {
  allocator = defaultAlloc;
  deallocator = defaultFree;
}

// Throws std::bad_alloc on failure, whereas the malloc variant returns null.
void* VD_MemAllocator::defaultAlloc(unsigned int size) { return ::operator new(size); }

void VD_MemAllocator::defaultFree(void* p) { ::operator delete(p); }

}  // namespace Vandrel
