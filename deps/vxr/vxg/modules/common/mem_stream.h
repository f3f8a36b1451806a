/*
 * Writes and reads numbers, strings, vectors, quaternions and deques as bytes in memory or in a C
 * file. The << and >> overloads break compound values down to arithmetic ones, which go through
 * put and read of the stream classes. Deques carry their element count in front, and the readers
 * check it with requireElements before resizing. A read beyond the end throws std::runtime_error,
 * so the caller must ask for the same types in the same order as they were written.
 */
#pragma once

// Flat binary archives of lens models, boundaries and the gyro state: each
// value as its raw little-endian bytes, no tags; every user writes its own
// name first and reads its fields back in the order it wrote them.

#include "ahrs/Deque.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace crv {

using QuaternionDeque = Deque<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>;
using DoubleDeque = Deque<double, Eigen::aligned_allocator<double>>;

// Collects the output in a growing vector; the non-const data() lets callers change or move out
// the bytes. Tag plays no part in the class and is merely deduced by the operators.
template <typename Tag = std::integral_constant<bool, true>>
class mem_ostream {
 public:
  void write(const char* data, unsigned long len) {
    if (len) bytes_.insert(bytes_.end(), data, data + len);
  }
  template <typename T>
  void put(const T& value) {
    // Keeps out pointers and structs. The byte count is sizeof(T), so the reader must use a type
    // of the same width: an int32_t read back as int64_t would shift all later fields.
    static_assert(std::is_arithmetic<T>::value, "raw values only");
    write(reinterpret_cast<const char*>(&value), sizeof(T));
  }
  const std::vector<char>& data() const { return bytes_; }
  std::vector<char>& data() { return bytes_; }

 private:
  std::vector<char> bytes_;
};

// Holds its own copy of the bytes, so the source vector may change or go away while reading.
template <typename Tag = std::integral_constant<bool, true>>
class mem_istream {
 public:
  explicit mem_istream(const std::vector<char>& bytes) : bytes_(bytes) {}

  template <typename T>
  void read(T& out) {
    static_assert(std::is_arithmetic<T>::value, "raw values only");
    // Checked before anything is touched: on failure neither out nor the position changes.
    if (remaining() < sizeof(T)) throw std::runtime_error("Premature end of array!");
    // memcpy, because a value can start at any offset, aligned or not.
    std::memcpy(&out, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
  }
  // Reads characters only. The << for strings puts an int32_t length first, which the caller has
  // to read and pass as len. At the end of the data even a length of 0 throws.
  void read(std::string& out, unsigned int len) {
    if (pos_ >= bytes_.size() || remaining() < len) throw std::runtime_error("Premature end of array!");
    out.assign(bytes_.data() + pos_, len);
    pos_ += len;
  }
  // Throws unless `count` elements of `size` bytes can still follow, so a
  // damaged count never sizes an allocation beyond the bytes present.
  void requireElements(uint64_t count, size_t size) const {
    // Divides instead of multiplying, since count * size could wrap: 2^61 elements of 8 bytes
    // would come out as 0.
    if (size && count > remaining() / size) throw std::runtime_error("Premature end of array!");
  }
  uint64_t position() const { return pos_; }
  uint64_t size() const { return bytes_.size(); }

 private:
  // The test prevents the unsigned subtraction from wrapping to a huge number.
  uint64_t remaining() const { return pos_ <= bytes_.size() ? bytes_.size() - pos_ : 0; }
  std::vector<char> bytes_;
  uint64_t pos_ = 0;
};

// Owns the FILE and closes it on destruction. If the file cannot be opened the handle is null and
// put does nothing, so callers should check handle() first.
template <typename Tag = std::integral_constant<bool, true>>
class file_ostream {
 public:
  explicit file_ostream(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
  ~file_ostream() {
    if (file_) std::fclose(file_);
  }
  // A copy would close the same FILE twice.
  file_ostream(const file_ostream&) = delete;
  file_ostream& operator=(const file_ostream&) = delete;
  FILE* handle() const { return file_; }
  template <typename T>
  void put(const T& value) {
    static_assert(std::is_arithmetic<T>::value, "raw values only");
    if (file_) std::fwrite(&value, sizeof(T), 1, file_);
  }

 private:
  FILE* file_;
};

// Counterpart of file_ostream. Opening a missing file does not throw; the first read or
// requireElements does.
template <typename Tag = std::integral_constant<bool, true>>
class file_istream {
 public:
  explicit file_istream(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
  ~file_istream() {
    if (file_) std::fclose(file_);
  }
  file_istream(const file_istream&) = delete;
  file_istream& operator=(const file_istream&) = delete;
  FILE* handle() const { return file_; }
  template <typename T>
  void read(T& out) {
    static_assert(std::is_arithmetic<T>::value, "raw values only");
    // Read into a local first, so out keeps its old value when the read fails.
    T value;
    if (!file_ || std::fread(&value, sizeof(T), 1, file_) != 1) throw std::runtime_error("Read Error!");
    out = value;
  }
  // Measures the bytes left by seeking to the end, then compares as mem_istream does.
  void requireElements(uint64_t count, size_t size) {
    if (!file_) throw std::runtime_error("Read Error!");
    const long here = std::ftell(file_);
    if (here < 0 || std::fseek(file_, 0, SEEK_END) != 0) throw std::runtime_error("Read Error!");
    const long end = std::ftell(file_);
    // Goes back to where reading stopped, as the elements themselves are read next.
    std::fseek(file_, here, SEEK_SET);
    const uint64_t left = end > here ? static_cast<uint64_t>(end - here) : 0;
    if (size && count > left / size) throw std::runtime_error("Read Error!");
  }

 private:
  FILE* file_;
};

// Writers.
template <typename Tag, typename T, typename = std::enable_if_t<std::is_arithmetic<T>::value>>
mem_ostream<Tag>& operator<<(mem_ostream<Tag>& s, const T& v) {
  s.put(v);
  return s;
}
template <typename Tag>
mem_ostream<Tag>& operator<<(mem_ostream<Tag>& s, const std::string& v) {
  // Length first, then the characters without a terminator: "ab" takes 4 + 2 bytes.
  s.put(static_cast<int32_t>(v.size()));
  if (!v.empty()) s.write(v.data(), v.size());
  return s;
}
template <typename Tag>
mem_ostream<Tag>& operator<<(mem_ostream<Tag>& s, const Eigen::Vector2d& v) {
  // The vector is stored like a matrix, with its row and column counts in front, 32 bytes in all.
  s.put(static_cast<int64_t>(2));
  s.put(static_cast<int64_t>(1));
  s.put(v[0]);
  s.put(v[1]);
  return s;
}
// Stores x, y, z, w, whereas Eigen's four-number constructor takes w first. getQuaternion has to
// keep the same order.
template <typename Stream>
void putQuaternion(Stream& s, const Eigen::Quaterniond& q) {
  s.put(q.x());
  s.put(q.y());
  s.put(q.z());
  s.put(q.w());
}
template <typename Tag>
mem_ostream<Tag>& operator<<(mem_ostream<Tag>& s, const Eigen::Quaterniond& q) {
  putQuaternion(s, q);
  return s;
}
template <typename Tag>
mem_ostream<Tag>& operator<<(mem_ostream<Tag>& s, const DoubleDeque& d) {
  // The count has a fixed 64-bit width whatever size_t is; three doubles take 8 + 24 bytes.
  s.put(static_cast<uint64_t>(d.size()));
  for (size_t i = 0; i < d.size(); ++i) s.put(d[i]);
  return s;
}
template <typename Tag>
mem_ostream<Tag>& operator<<(mem_ostream<Tag>& s, const QuaternionDeque& d) {
  s.put(static_cast<uint64_t>(d.size()));
  for (size_t i = 0; i < d.size(); ++i) putQuaternion(s, d[i]);
  return s;
}
// enable_if limits this overload to numbers, leaving the compound types to their own overloads.
template <typename Tag, typename T, typename = std::enable_if_t<std::is_arithmetic<T>::value>>
file_ostream<Tag>& operator<<(file_ostream<Tag>& s, const T& v) {
  s.put(v);
  return s;
}
template <typename Tag>
file_ostream<Tag>& operator<<(file_ostream<Tag>& s, const Eigen::Quaterniond& q) {
  putQuaternion(s, q);
  return s;
}
template <typename Tag>
file_ostream<Tag>& operator<<(file_ostream<Tag>& s, const DoubleDeque& d) {
  s.put(static_cast<uint64_t>(d.size()));
  for (size_t i = 0; i < d.size(); ++i) s.put(d[i]);
  return s;
}
template <typename Tag>
file_ostream<Tag>& operator<<(file_ostream<Tag>& s, const QuaternionDeque& d) {
  s.put(static_cast<uint64_t>(d.size()));
  for (size_t i = 0; i < d.size(); ++i) putQuaternion(s, d[i]);
  return s;
}

// Readers.
template <typename Tag, typename T, typename = std::enable_if_t<std::is_arithmetic<T>::value>>
mem_istream<Tag>& operator>>(mem_istream<Tag>& s, T& v) {
  s.read(v);
  return s;
}
template <typename Tag>
mem_istream<Tag>& operator>>(mem_istream<Tag>& s, Eigen::Vector2d& v) {
  // The two counts are read to step over their 16 bytes; a Vector2d has two entries in any case.
  int64_t rows = 0, cols = 0;
  s.read(rows);
  s.read(cols);
  s.read(v[0]);
  s.read(v[1]);
  return s;
}
// Assigns field by field, so a read that throws midway leaves q partly overwritten.
template <typename Stream>
void getQuaternion(Stream& s, Eigen::Quaterniond& q) {
  s.read(q.x());
  s.read(q.y());
  s.read(q.z());
  s.read(q.w());
}
template <typename Tag>
mem_istream<Tag>& operator>>(mem_istream<Tag>& s, Eigen::Quaterniond& q) {
  getQuaternion(s, q);
  return s;
}
// Shared by the memory and file readers; both offer read and requireElements. Old contents of d
// are replaced.
template <typename Stream>
void getDeque(Stream& s, DoubleDeque& d) {
  uint64_t n = 0;
  s.read(n);
  // Must stay ahead of the resize, which would otherwise allocate whatever count the data claims.
  s.requireElements(n, sizeof(double));
  d.resize(static_cast<size_t>(n), 0.0);
  for (size_t i = 0; i < d.size(); ++i) s.read(d[i]);
}
template <typename Stream>
void getDeque(Stream& s, QuaternionDeque& d) {
  uint64_t n = 0;
  s.read(n);
  // Four doubles per quaternion, so 100 bytes left allow a count of at most 3.
  s.requireElements(n, 4 * sizeof(double));
  d.resize(static_cast<size_t>(n), Eigen::Quaterniond::Identity());
  for (size_t i = 0; i < d.size(); ++i) getQuaternion(s, d[i]);
}
template <typename Tag>
mem_istream<Tag>& operator>>(mem_istream<Tag>& s, DoubleDeque& d) {
  getDeque(s, d);
  return s;
}
template <typename Tag>
mem_istream<Tag>& operator>>(mem_istream<Tag>& s, QuaternionDeque& d) {
  getDeque(s, d);
  return s;
}
template <typename Tag, typename T, typename = std::enable_if_t<std::is_arithmetic<T>::value>>
file_istream<Tag>& operator>>(file_istream<Tag>& s, T& v) {
  s.read(v);
  return s;
}
template <typename Tag>
file_istream<Tag>& operator>>(file_istream<Tag>& s, Eigen::Quaterniond& q) {
  getQuaternion(s, q);
  return s;
}
template <typename Tag>
file_istream<Tag>& operator>>(file_istream<Tag>& s, DoubleDeque& d) {
  getDeque(s, d);
  return s;
}
// The deque type selects the matching getDeque overload, and with it the element size that is
// checked.
template <typename Tag>
file_istream<Tag>& operator>>(file_istream<Tag>& s, QuaternionDeque& d) {
  getDeque(s, d);
  return s;
}

}  // namespace crv
