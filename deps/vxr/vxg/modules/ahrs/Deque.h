#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

// Growable ring buffer of the orientation history and the statistic
// windows. Element i (0 = front) lives in slot (head + i) % capacity.
// The ring always keeps one free slot (count < capacity), so push_back
// never writes over the front element.
template <typename T, typename Alloc = Eigen::aligned_allocator<T>>
class Deque {
 public:
  T* data = nullptr;
  size_t capacity = 0;
  size_t count = 0;
  size_t head = 0;

  Deque() { data = allocate(64); capacity = 64; }
  Deque(const Deque& other) { copyFrom(other); }
  Deque(Deque&& other) noexcept
      : data(other.data), capacity(other.capacity), count(other.count), head(other.head) {
    other.data = nullptr;
    other.capacity = other.count = other.head = 0;
  }
  Deque& operator=(const Deque& other) {
    if (this != &other) {
      Deque copy(other);
      swap(copy);
    }
    return *this;
  }
  Deque& operator=(Deque&& other) noexcept {
    if (this != &other) {
      release();
      data = other.data; capacity = other.capacity; count = other.count; head = other.head;
      other.data = nullptr;
      other.capacity = other.count = other.head = 0;
    }
    return *this;
  }
  ~Deque() { release(); }

  void swap(Deque& other) noexcept {
    std::swap(data, other.data);
    std::swap(capacity, other.capacity);
    std::swap(count, other.count);
    std::swap(head, other.head);
  }

  void push_back(T value) {
    // Only a ring moved from has no free slot left here.
    if (count + 1 > capacity) relocate(capacity ? 2 * capacity : 64);
    data[(head + count) % capacity] = std::move(value);
    ++count;
    if (count >= capacity) relocate(2 * capacity);
  }

  void pop_front() {
    if (count == 0) throwEmpty();
    --count;
    head = (head + 1) % capacity;
  }

  T& front() { if (count == 0) throwEmpty(); return data[head]; }
  const T& front() const { if (count == 0) throwEmpty(); return data[head]; }
  T& back() { if (count == 0) throwEmpty(); return data[(head + count - 1) % capacity]; }
  const T& back() const { if (count == 0) throwEmpty(); return data[(head + count - 1) % capacity]; }

  T& operator[](size_t i) { return data[(head + i) % capacity]; }
  const T& operator[](size_t i) const { return data[(head + i) % capacity]; }

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  void clear() { count = 0; }

  void reserve(size_t n) {
    if (capacity < n) relocate(n);
  }

  // The ring ends with count = n; one slot beyond n is kept free so that
  // the next push_back appends instead of overwriting the front element.
  void resize(size_t n, const T& value = T()) {
    if (capacity <= n) relocate(n + 1);
    for (size_t i = count; i < n; ++i) data[(head + i) % capacity] = value;
    count = n;
  }

 private:
  static T* allocate(size_t n) {
    Alloc alloc;
    T* p = std::allocator_traits<Alloc>::allocate(alloc, n);
    for (size_t i = 0; i < n; ++i) new (p + i) T();
    return p;
  }
  static void deallocate(T* p, size_t n) {
    if (!p) return;
    for (size_t i = 0; i < n; ++i) p[i].~T();
    Alloc alloc;
    std::allocator_traits<Alloc>::deallocate(alloc, p, n);
  }
  void release() {
    deallocate(data, capacity);
    data = nullptr;
  }
  void relocate(size_t n) {
    T* fresh = allocate(n);
    for (size_t i = 0; i < count && i < n; ++i) fresh[i] = data[(head + i) % capacity];
    deallocate(data, capacity);
    data = fresh;
    capacity = n;
    head = 0;
    if (count > n) count = n;
  }
  void copyFrom(const Deque& other) {
    data = allocate(other.capacity ? other.capacity : 1);
    capacity = other.capacity ? other.capacity : 1;
    count = other.count;
    head = 0;
    for (size_t i = 0; i < count; ++i) data[i] = other[i];
  }
  [[noreturn]] static void throwEmpty() {
    throw std::out_of_range("Deque: cannot access element in empty deque");
  }
};
