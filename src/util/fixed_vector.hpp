#pragma once

#include <array>
#include <cstddef>

namespace tarnwick::util {

// A vector with inline storage for at most N elements.  push_back beyond N is
// ignored and returns false, so decoders can bound what they keep without
// allocating.
template <typename T, size_t N>
class FixedVector {
 public:
  bool push_back(const T& v) {
    if (n_ >= N) return false;
    items_[n_++] = v;
    return true;
  }
  void clear() { n_ = 0; }
  // Removes the element at p, keeping the others in order.
  void erase(T* p) {
    for (T* q = p + 1; q < end(); ++q) *(q - 1) = *q;
    n_--;
  }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  bool full() const { return n_ == N; }
  static constexpr size_t capacity() { return N; }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  T& back() { return items_[n_ - 1]; }
  const T& back() const { return items_[n_ - 1]; }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + n_; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + n_; }

 private:
  std::array<T, N> items_{};
  size_t n_ = 0;
};

}  // namespace tarnwick::util
