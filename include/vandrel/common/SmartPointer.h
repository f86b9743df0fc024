// Shared ownership of one heap object through a separate, atomically changed counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace Vandrel {

namespace detail {
using RefCount = std::atomic<int32_t>;
}

/// Handle sharing `object` with every copy; the last handle to let go deletes it. Copies of one
/// object may be made and destroyed in different threads; one handle is not itself thread-safe.
/// The integer argument is not used (0 everywhere).
template <class T, int N = 0>
class SmartPointer {
 public:
  SmartPointer() = default;
  SmartPointer(T* p) { take(p); }
  SmartPointer(const SmartPointer& other) : object(other.object), count(other.count) {
    if (count) count->fetch_add(1, std::memory_order_relaxed);
  }
  /// Shares the object and the count of a handle to a derived class (T needs a virtual destructor).
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SmartPointer(const SmartPointer<U, N>& other) : object(other.object), count(other.count) {
    if (count) count->fetch_add(1, std::memory_order_relaxed);
  }
  ~SmartPointer() { release(); }

  // Every assignment takes the new reference into a temporary first and releases the old one
  // last, through the temporary: the argument may live inside the object released (node =
  // node->next), and this handle may itself be destroyed by that release (a cycle broken through
  // one of its own handles).
  SmartPointer& operator=(T* p) {
    if (p != object) SmartPointer(p).swap(*this);
    return *this;
  }
  SmartPointer& operator=(const SmartPointer& other) {
    if (other.object != object) SmartPointer(other).swap(*this);
    return *this;
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SmartPointer& operator=(const SmartPointer<U, N>& other) {
    if (other.object != object) SmartPointer(other).swap(*this);
    return *this;
  }

  T* get() const { return object; }
  T* operator->() const { return object; }
  T& operator*() const { return *object; }

 private:
  template <class, int>
  friend class SmartPointer;

  void take(T* p) {
    if (p) {
      try {
        count = new detail::RefCount(1);
      } catch (...) {
        delete p;  // the handle was given ownership; do not leak it
        throw;
      }
      object = p;
    }
  }
  void swap(SmartPointer& other) noexcept {
    std::swap(object, other.object);
    std::swap(count, other.count);
  }
  // The fields are cleared before the object goes, so its destructor never sees them.
  void release() {
    T* const gone = object;
    detail::RefCount* const goneCount = count;
    object = nullptr;
    count = nullptr;
    if (gone && goneCount->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete gone;
      delete goneCount;
    }
  }

  T* object = nullptr;
  detail::RefCount* count = nullptr;
};

}  // namespace Vandrel
