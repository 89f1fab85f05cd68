/*
 * Elements sit in the inline buffer until growth moves them all to one heap block; element access
 * goes through data(), which picks the current place, so growth invalidates earlier pointers and
 * iterators.
 */
#pragma once
// A vector with inline storage for its first N elements, for the short
// temporary lists of structural operations (no allocation in the common case).

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace ecs {

template <class T, size_t N>
class SmallVec {
  static_assert(std::is_trivially_copyable_v<T>, "SmallVec holds plain values");

 public:
  SmallVec() = default;
  SmallVec(const T* first, const T* last) { append(first, static_cast<size_t>(last - first)); }
  SmallVec(const SmallVec& o) { append(o.data(), o.size()); }
  SmallVec& operator=(const SmallVec& o) {
    // Without this test, self-assignment would zero the size and then copy nothing, losing the
    // elements.
    if (this != &o) {
      size_ = 0;
      append(o.data(), o.size());
    }
    return *this;
  }

  // Taken by value, so an element of this same vector can be pushed even when growing frees its
  // old storage.
  void push_back(T v) {
    if (size_ == cap_) grow(cap_ * 2);
    data()[size_++] = v;
  }
  T* data() { return heap_ ? heap_.get() : reinterpret_cast<T*>(inline_); }
  const T* data() const { return heap_ ? heap_.get() : reinterpret_cast<const T*>(inline_); }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  void clear() { size_ = 0; }
  bool contains(const T& v) const {
    for (const T& x : *this) {
      if (x == v) return true;
    }
    return false;
  }

 private:
  void append(const T* src, size_t n) {
    // Grows to the exact need: with N = 4, three elements plus four give capacity 7.
    if (size_ + n > cap_) grow(size_ + n);
    std::memcpy(static_cast<void*>(data() + size_), src, n * sizeof(T));
    size_ += n;
  }
  void grow(size_t cap) {
    std::unique_ptr<T[]> fresh(new T[cap]);
    std::memcpy(static_cast<void*>(fresh.get()), data(), size_ * sizeof(T));
    // Until this assignment data() still returns the old storage, so the copy must come first.
    heap_ = std::move(fresh);
    cap_ = cap;
  }

  alignas(T) std::byte inline_[N * sizeof(T)];
  size_t size_ = 0;
  size_t cap_ = N;
  std::unique_ptr<T[]> heap_;
};

}  // namespace ecs
