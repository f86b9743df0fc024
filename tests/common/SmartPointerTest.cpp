#include <vandrel/common/SharedBuffer.h>
#include <vandrel/common/SmartPointer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

using namespace Vandrel;

namespace {

struct Counted {
  static std::atomic<int> destroyed;
  int value = 0;
  explicit Counted(int v) : value(v) {}
  virtual ~Counted() { ++destroyed; }
};
std::atomic<int> Counted::destroyed{0};

struct Derived : Counted {
  static int derivedDestroyed;
  Derived() : Counted(2) {}
  ~Derived() override { ++derivedDestroyed; }
};
int Derived::derivedDestroyed = 0;

class SmartPointerTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::destroyed = 0; }
};

TEST_F(SmartPointerTest, LastOfThreeCopiesDestroysOnce) {
  {
    SmartPointer<Counted, 0> a(new Counted(1));
    {
      SmartPointer<Counted, 0> b(a);
      SmartPointer<Counted, 0> c;
      c = b;
      EXPECT_EQ(c->value, 1);
      EXPECT_EQ(&*c, a.get());
    }
    EXPECT_EQ(Counted::destroyed, 0);
  }
  EXPECT_EQ(Counted::destroyed, 1);
}

TEST_F(SmartPointerTest, SelfAndSameObjectAssignmentKeepTheObject) {
  SmartPointer<Counted> a(new Counted(1));
  SmartPointer<Counted> b(a);
  SmartPointer<Counted>& self = a;
  a = self;
  a = b;
  a = a.get();  // the raw pointer already held: no second counter
  b = nullptr;
  EXPECT_EQ(Counted::destroyed, 0);
  a = nullptr;  // a was the last: a second counter would have left it alive or freed it twice
  EXPECT_EQ(Counted::destroyed, 1);
  EXPECT_EQ(a.get(), nullptr);
}

TEST_F(SmartPointerTest, NullHandlesAndReassignment) {
  SmartPointer<Counted> empty;
  SmartPointer<Counted> copy(empty);
  EXPECT_EQ(copy.get(), nullptr);
  SmartPointer<Counted> a(new Counted(1));
  a = new Counted(2);
  EXPECT_EQ(Counted::destroyed, 1);
  EXPECT_EQ(a->value, 2);
  a = copy;
  EXPECT_EQ(Counted::destroyed, 2);
}

TEST_F(SmartPointerTest, DeletesThroughTheVirtualDestructor) {
  Derived::derivedDestroyed = 0;
  { SmartPointer<Counted> a(new Derived); }
  EXPECT_EQ(Derived::derivedDestroyed, 1);
}

TEST_F(SmartPointerTest, BaseHandleSharesTheCountOfADerivedHandle) {
  Derived::derivedDestroyed = 0;
  SmartPointer<Counted> base;
  {
    SmartPointer<Derived> derived(new Derived);
    base = derived;
    SmartPointer<Counted> other(derived);
    EXPECT_EQ(other.get(), base.get());
  }
  EXPECT_EQ(Derived::derivedDestroyed, 0);  // base still holds it
  EXPECT_EQ(base->value, 2);
  base = SmartPointer<Counted>();
  EXPECT_EQ(Derived::derivedDestroyed, 1);
}

TEST_F(SmartPointerTest, ConcurrentCopiesDestroyExactlyOnce) {
  for (int round = 0; round < 20; ++round) {
    Counted::destroyed = 0;
    std::vector<std::thread> threads;
    {
      SmartPointer<Counted> shared(new Counted(round));
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([copy = shared] {
          for (int i = 0; i < 2000; ++i) {
            SmartPointer<Counted> local(copy);
            SmartPointer<Counted> other;
            other = local;
          }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(Counted::destroyed, 1);
  }
}

// Nodes of lists and trees that are walked, and torn down, through their own handles.
struct Node {
  static int destroyed;
  explicit Node(int v) : value(v) {}
  virtual ~Node() { ++destroyed; }
  int value;
  SmartPointer<Node> next;
};
int Node::destroyed = 0;

struct Branch : Node {
  explicit Branch(int v) : Node(v) {}
  SmartPointer<Branch> child;
};

SmartPointer<Node> listOf(int n) {
  SmartPointer<Node> head;
  for (int v = n; v >= 1; --v) {
    SmartPointer<Node> node(new Node(v));
    node->next = head;
    head = node;
  }
  return head;
}

TEST(SmartPointerSelfReference, WalkingAListThroughItsOwnHandles) {
  Node::destroyed = 0;
  SmartPointer<Node> node = listOf(3);
  node = node->next;  // the argument lives inside the object the assignment releases
  ASSERT_NE(node.get(), nullptr);
  EXPECT_EQ(node->value, 2);
  EXPECT_EQ(Node::destroyed, 1);
  node = node->next;
  EXPECT_EQ(node->value, 3);
  node = node->next;
  EXPECT_EQ(node.get(), nullptr);
  EXPECT_EQ(Node::destroyed, 3);
}

TEST(SmartPointerSelfReference, ConvertingAssignmentFromAHandleInsideTheReleasedObject) {
  Node::destroyed = 0;
  SmartPointer<Node> node(new Branch(1));
  static_cast<Branch*>(node.get())->child = new Branch(2);
  static_cast<Branch*>(node.get())->child->child = new Branch(3);
  while (node.get()) node = static_cast<Branch*>(node.get())->child;
  EXPECT_EQ(Node::destroyed, 3);
}

TEST(SmartPointerSelfReference, BreakingACycleThroughAHandleInsideIt) {
  // a and b hold each other only; assigning to a's handle frees b, which frees a and with it the
  // handle being assigned. Each assignment form must finish without touching that handle again.
  const auto cycle = [] {
    SmartPointer<Node> a(new Node(1));
    a->next = new Node(2);
    a->next->next = a;
    Node* raw = a.get();
    a = nullptr;
    return raw;
  };
  Node::destroyed = 0;
  cycle()->next = nullptr;
  EXPECT_EQ(Node::destroyed, 2);
  cycle()->next = SmartPointer<Node>();
  EXPECT_EQ(Node::destroyed, 4);
  cycle()->next = new Node(3);  // a raw pointer whose counter is taken before the old object goes
  EXPECT_EQ(Node::destroyed, 7);
  SmartPointer<Branch> none;
  cycle()->next = none;
  EXPECT_EQ(Node::destroyed, 9);
}

TEST(SmartPointerSelfReference, SelfAssignmentOfEveryForm) {
  Node::destroyed = 0;
  SmartPointer<Node> a = listOf(1);
  SmartPointer<Node>& alias = a;
  a = alias;
  a = a.get();
  SmartPointer<Branch> b(new Branch(2));
  SmartPointer<Node> base(b);
  base = b;
  EXPECT_EQ(Node::destroyed, 0);
  EXPECT_EQ(a->value, 1);
  EXPECT_EQ(base->value, 2);
}

TEST(SharedBuffer, AssignmentFromAHandleStoredInTheReleasedBlock) {
  using Buffer = SharedBuffer<unsigned char>;
  Buffer outer;
  Buffer* inner = new (outer.allocate(sizeof(Buffer))) Buffer;  // a null handle inside the block
  outer = *inner;                                               // releasing the block frees the handle being copied
  EXPECT_EQ(outer.get(), nullptr);
  Buffer self;
  self.allocate(4)[0] = 9;
  Buffer& alias = self;
  self = alias;
  EXPECT_EQ(self.get()[0], 9);
}

TEST(SharedBuffer, AllocateReplacesTheBlockAndKeepsSharedOnes) {
  SharedBuffer<unsigned char> a;
  EXPECT_EQ(a.get(), nullptr);
  unsigned char* first = a.allocate(16);
  first[0] = 7;
  SharedBuffer<unsigned char> b(a);
  unsigned char* second = a.allocate(32);  // b still shares the first block
  EXPECT_NE(first, second);
  EXPECT_EQ(b.get(), first);
  EXPECT_EQ(b.get()[0], 7);
  a.allocate(8);  // nobody else holds the second block: freed (ASan would report a leak)
  b = a;
  EXPECT_EQ(b.get(), a.get());
  SharedBuffer<unsigned char> c;
  c = SharedBuffer<unsigned char>();
  EXPECT_EQ(c.get(), nullptr);
}

TEST(SharedBuffer, ConcurrentCopiesOfOneBlock) {
  SharedBuffer<unsigned char> shared;
  shared.allocate(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([copy = shared] {
      for (int i = 0; i < 2000; ++i) {
        SharedBuffer<unsigned char> local(copy);
        SharedBuffer<unsigned char> other;
        other = local;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_NE(shared.get(), nullptr);
}

}  // namespace
