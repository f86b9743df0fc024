/*
 * Swaps the allocate and deallocate functions of VD_MemAllocator and checks that they change as a
 * pair. Counting wrappers around malloc and free show whether the installed pair is called, and
 * comparing function pointers shows which pair is in force.
 */
#include <vandrel/util/VD_MemAllocator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace Vandrel;

namespace {

int allocations = 0;
int releases = 0;
void* countingAlloc(unsigned int n) {
  ++allocations;
  return std::malloc(n);
}
void countingFree(void* p) {
  ++releases;
  std::free(p);
}

TEST(VD_MemAllocator, SetUsesThePairAndANullRestoresBothDefaults) {
  VD_MemAllocator a;
  const VD_MemAllocator::Allocator defaultAlloc = a.getAllocator();
  const VD_MemAllocator::Deallocator defaultFree = a.getDeallocator();
  a.set(countingAlloc, countingFree);
  // Zeroed after set, so that the counts cover just the one allocate and deallocate below.
  allocations = releases = 0;
  a.deallocate(a.allocate(8));
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(releases, 1);

  VD_MemAllocator copy;
  copy = a;
  EXPECT_EQ(copy.getAllocator(), &countingAlloc);

  // One null argument discards the other function too, so memory is not taken from one family and
  // returned to another.
  a.set(countingAlloc, nullptr);
  EXPECT_EQ(a.getAllocator(), defaultAlloc);
  EXPECT_EQ(a.getDeallocator(), defaultFree);
  copy.set(nullptr, countingFree);
  EXPECT_EQ(copy.getDeallocator(), defaultFree);
  a.deallocate(a.allocate(8));  // new and delete
}

TEST(VD_MemAllocator, StandardCPairAndBack) {
  VD_MemAllocator a;
  const VD_MemAllocator::Allocator defaultAlloc = a.getAllocator();
  a.useStdC();
  EXPECT_EQ(a.getDeallocator(), &std::free);
  void* p = a.allocate(16);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0, 16);
  std::free(p);  // malloc'd memory
  a.useStdCPlusPlus();
  EXPECT_EQ(a.getAllocator(), defaultAlloc);
}

}  // namespace
