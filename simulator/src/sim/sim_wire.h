#pragma once

// Framing of the simulator socket: every message is a 32-bit little-endian
// length followed by that many bytes. A request's first byte names the
// service that answers it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Largest message either side accepts (a bulk transfer of the simple class
// plus its header fits with room to spare).
constexpr size_t kSimMaxMessage = 16u << 20;

// Service bytes.
constexpr uint8_t kServiceKernel = 'K';
constexpr uint8_t kServiceControl = 'C';

class WireWriter {
 public:
  void U8(uint8_t v) { buf_.push_back(v); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v) {
    U32(static_cast<uint32_t>(uint64_t(v) & 0xFFFFFFFFu));
    U32(static_cast<uint32_t>(uint64_t(v) >> 32));
  }
  void Bytes(const void* p, size_t n) {
    U32(static_cast<uint32_t>(n));
    const uint8_t* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
  }
  void Bytes(const std::vector<uint8_t>& v) { Bytes(v.data(), v.size()); }
  void Str(const std::string& s) { Bytes(s.data(), s.size()); }
  std::vector<uint8_t>& buffer() { return buf_; }

 private:
  std::vector<uint8_t> buf_;
};

// Reads fields; every read past the end fails and leaves ok() false.
class WireReader {
 public:
  WireReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  explicit WireReader(const std::vector<uint8_t>& v) : p_(v.data()), n_(v.size()) {}
  bool U8(uint8_t& v) {
    if (!Need(1)) return false;
    v = p_[pos_++];
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Need(4)) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool I64(int64_t& v) {
    uint32_t lo, hi;
    if (!U32(lo) || !U32(hi)) return false;
    v = static_cast<int64_t>((uint64_t(hi) << 32) | lo);
    return true;
  }
  bool Bytes(std::vector<uint8_t>& v) {
    uint32_t n;
    if (!U32(n) || !Need(n)) return false;
    v.assign(p_ + pos_, p_ + pos_ + n);
    pos_ += n;
    return true;
  }
  bool Str(std::string& s) {
    uint32_t n;
    if (!U32(n) || !Need(n)) return false;
    s.assign(reinterpret_cast<const char*>(p_ + pos_), n);
    pos_ += n;
    return true;
  }
  bool ok() const { return ok_; }
  size_t remaining() const { return n_ - pos_; }

 private:
  bool Need(size_t k) {
    if (!ok_ || n_ - pos_ < k) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace sim
