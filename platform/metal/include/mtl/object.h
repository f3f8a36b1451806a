#pragma once

#include <atomic>
#include <utility>

namespace mtl {

// Base of every device object: an intrusive reference count. A creation call
// hands out one reference; Retain adds one, Release drops one and deletes the
// object with the last.
class Object {
 public:
  Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  void Retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();
  int RetainCount() const { return refs_.load(); }

 protected:
  virtual ~Object();

 private:
  std::atomic<int> refs_{1};
};

// Number of device objects alive in the process (for leak checks in tests).
int LiveObjects();

// Untyped handles carry an Object*; this recovers the concrete type or null.
template <class T>
T* As(void* handle) {
  return handle == nullptr ? nullptr : dynamic_cast<T*>(static_cast<Object*>(handle));
}
inline void* Handle(Object* object) { return static_cast<void*>(object); }

inline void Retain(void* handle) {
  if (handle != nullptr) static_cast<Object*>(handle)->Retain();
}
inline void Release(void* handle) {
  if (handle != nullptr) static_cast<Object*>(handle)->Release();
}

// Owning pointer to an Object.
template <class T>
class Ref {
 public:
  Ref() = default;
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  static Ref Share(T* p) {
    if (p != nullptr) p->Retain();
    return Adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_ != nullptr) p_->Retain();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace mtl
