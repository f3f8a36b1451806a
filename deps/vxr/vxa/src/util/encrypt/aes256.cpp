/*
 * Encrypts and decrypts byte streams with AES-256, one block at a time. The static functions run a
 * whole message through a temporary object; a caller with data in pieces uses Start, then Continue
 * as often as needed, then End. Continue gathers bytes in buffer_ and hands each full block to the
 * block cipher. Key and salt together form the cipher key, so the salt has to be settled before
 * the first block: EncryptStart draws it and writes it out, and decryption reads it back from the
 * head of the stream. Each block restarts the key schedule, so no key state carries over.
 */
#include "util/encrypt/aes256.h"

#include <cstdlib>
#include <cstring>

namespace vxa {

namespace {

// Indexed by the byte to replace. SubBytes and the key schedule read it and the inverse table is
// built from it, so one altered entry changes both directions.
constexpr uint8_t kAesSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

// Built at compile time by swapping index and value: kAesSbox[0] is 0x63, so v[0x63] is 0. Every
// slot gets filled only because the 256 table values are all different.
struct AesInverseSbox {
  uint8_t v[256];
  constexpr AesInverseSbox() : v() {
    for (int i = 0; i < 256; ++i) v[kAesSbox[i]] = static_cast<uint8_t>(i);
  }
};
constexpr AesInverseSbox kAesSboxInv;

// Doubles a value in the AES byte field. When the top bit is shifted out, 0x1b folds it back in:
// 0x57 gives 0xae, and 0xae gives 0x47.
inline uint8_t AesXtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add multiplication in which addition is XOR: a doubles at each step and is added where
// b has a bit set. AesMul(0x57, 3) is 0x57 ^ 0xae = 0xf9.
inline uint8_t AesMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = AesXtime(a);
    b >>= 1;
  }
  return r;
}

// XOR undoes itself, so encryption and decryption share this step.
void AddRoundKey(uint8_t* block, const uint8_t* key) {
  for (int i = 0; i < 16; ++i) block[i] ^= key[i];
}

void SubBytes(uint8_t* block) {
  for (int i = 0; i < 16; ++i) block[i] = kAesSbox[block[i]];
}

void SubBytesInv(uint8_t* block) {
  for (int i = 0; i < 16; ++i) block[i] = kAesSboxInv.v[block[i]];
}

// The state is column-major: byte r + 4c is row r of column c.
void ShiftRows(uint8_t* b) {
  // A separate copy is needed because writing in place would overwrite bytes that later columns
  // still read. Row r moves left by r columns, so t[1] takes b[5] and t[13] takes b[1].
  uint8_t t[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) t[r + 4 * c] = b[r + 4 * ((c + r) % 4)];
  }
  std::memcpy(b, t, 16);
}

void ShiftRowsInv(uint8_t* b) {
  uint8_t t[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) t[r + 4 * ((c + r) % 4)] = b[r + 4 * c];
  }
  std::memcpy(b, t, 16);
}

void MixColumns(uint8_t* b) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* s = b + 4 * c;
    // All four bytes are saved first, since each output mixes the whole old column. A column 1, 0,
    // 0, 0 becomes 2, 1, 1, 3.
    const uint8_t a0 = s[0], a1 = s[1], a2 = s[2], a3 = s[3];
    s[0] = static_cast<uint8_t>(AesMul(a0, 2) ^ AesMul(a1, 3) ^ a2 ^ a3);
    s[1] = static_cast<uint8_t>(a0 ^ AesMul(a1, 2) ^ AesMul(a2, 3) ^ a3);
    s[2] = static_cast<uint8_t>(a0 ^ a1 ^ AesMul(a2, 2) ^ AesMul(a3, 3));
    s[3] = static_cast<uint8_t>(AesMul(a0, 3) ^ a1 ^ a2 ^ AesMul(a3, 2));
  }
}

void MixColumnsInv(uint8_t* b) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* s = b + 4 * c;
    const uint8_t a0 = s[0], a1 = s[1], a2 = s[2], a3 = s[3];
    // These factors invert the matrix in MixColumns: for the column 2, 1, 1, 3 the first byte is
    // 28 ^ 11 ^ 13 ^ 27 = 1 again.
    s[0] = AesMul(a0, 14) ^ AesMul(a1, 11) ^ AesMul(a2, 13) ^ AesMul(a3, 9);
    s[1] = AesMul(a0, 9) ^ AesMul(a1, 14) ^ AesMul(a2, 11) ^ AesMul(a3, 13);
    s[2] = AesMul(a0, 13) ^ AesMul(a1, 9) ^ AesMul(a2, 14) ^ AesMul(a3, 11);
    s[3] = AesMul(a0, 11) ^ AesMul(a1, 13) ^ AesMul(a2, 9) ^ AesMul(a3, 14);
  }
}

}  // namespace

Aes256::Aes256(const std::vector<uint8_t>& key) {
  // Key and salt lengths add up to 32. A 16-byte key leaves 16 salt bytes; a 40-byte key is cut to
  // 32 and leaves none, so the stream header is then just the padding count.
  key_.assign(key.begin(), key.begin() + static_cast<long>(key.size() > 32 ? 32 : key.size()));
  salt_.assign(32 - key_.size(), 0);
  std::memset(rkey_, 0, sizeof(rkey_));
  std::memset(buffer_, 0, sizeof(buffer_));
}

// The working key is the 256-bit cipher key: key bytes then salt bytes.
void Aes256::CopyKey() {
  std::memcpy(rkey_, key_.data(), key_.size());
  if (!salt_.empty()) std::memcpy(rkey_ + key_.size(), salt_.data(), salt_.size());
}

// One step of the AES-256 key schedule: the working key moves on by 8 words.
void Aes256::ExpandEncKey(uint8_t* rc) {
  uint8_t* k = rkey_;
  // The last word is rotated by one byte, which is why the indexes run 29, 30, 31, 28. The round
  // constant enters the first byte only.
  k[0] ^= static_cast<uint8_t>(kAesSbox[k[29]] ^ *rc);
  k[1] ^= kAesSbox[k[30]];
  k[2] ^= kAesSbox[k[31]];
  k[3] ^= kAesSbox[k[28]];
  *rc = AesXtime(*rc);
  for (int i = 4; i < 16; i += 4) {
    k[i] ^= k[i - 4], k[i + 1] ^= k[i - 3], k[i + 2] ^= k[i - 2], k[i + 3] ^= k[i - 1];
  }
  // Uses the word just updated at 12, without rotation or constant, so the first half must be
  // finished before this.
  k[16] ^= kAesSbox[k[12]];
  k[17] ^= kAesSbox[k[13]];
  k[18] ^= kAesSbox[k[14]];
  k[19] ^= kAesSbox[k[15]];
  for (int i = 20; i < 32; i += 4) {
    k[i] ^= k[i - 4], k[i + 1] ^= k[i - 3], k[i + 2] ^= k[i - 2], k[i + 3] ^= k[i - 1];
  }
}

// The inverse step: the working key moves back by 8 words.
void Aes256::ExpandDecKey(uint8_t* rc) {
  uint8_t* k = rkey_;
  // Runs from the top down because each word must be XORed with a neighbour that has not been
  // moved back yet. Bytes 28 to 31 are restored here before k[0] to k[3] need them.
  for (int i = 28; i > 16; i -= 4) {
    k[i] ^= k[i - 4], k[i + 1] ^= k[i - 3], k[i + 2] ^= k[i - 2], k[i + 3] ^= k[i - 1];
  }
  k[16] ^= kAesSbox[k[12]];
  k[17] ^= kAesSbox[k[13]];
  k[18] ^= kAesSbox[k[14]];
  k[19] ^= kAesSbox[k[15]];
  for (int i = 12; i > 0; i -= 4) {
    k[i] ^= k[i - 4], k[i + 1] ^= k[i - 3], k[i + 2] ^= k[i - 2], k[i + 3] ^= k[i - 1];
  }
  *rc = static_cast<uint8_t>((*rc >> 1) ^ ((*rc & 1) ? 0x8d : 0));
  k[0] ^= static_cast<uint8_t>(kAesSbox[k[29]] ^ *rc);
  k[1] ^= kAesSbox[k[30]];
  k[2] ^= kAesSbox[k[31]];
  k[3] ^= kAesSbox[k[28]];
}

void Aes256::Encrypt(uint8_t* block) {
  uint8_t rc = 1;
  CopyKey();
  AddRoundKey(block, rkey_);
  // The working key holds two round keys. Odd rounds take the second half; even rounds first
  // advance the schedule and take the first half. That is six steps in the loop and a seventh for
  // the last round, which has no MixColumns.
  for (int round = 1; round < 14; ++round) {
    SubBytes(block);
    ShiftRows(block);
    MixColumns(block);
    if (round & 1) {
      AddRoundKey(block, rkey_ + 16);
    } else {
      ExpandEncKey(&rc);
      AddRoundKey(block, rkey_);
    }
  }
  SubBytes(block);
  ShiftRows(block);
  ExpandEncKey(&rc);
  AddRoundKey(block, rkey_);
}

void Aes256::Decrypt(uint8_t* block) {
  uint8_t rc = 1;
  CopyKey();
  // Decryption needs the round keys in reverse, so the schedule first runs forward to the last
  // one. This leaves rc at 0x80, which ExpandDecKey halves back step by step.
  for (int i = 0; i < 7; ++i) ExpandEncKey(&rc);
  AddRoundKey(block, rkey_);
  ShiftRowsInv(block);
  SubBytesInv(block);
  for (int round = 13; round > 0; --round) {
    if (round & 1) {
      // Stepping back at each odd round brings in the keys for that round and the even one after
      // it; after round 1 the first half is the original key again.
      ExpandDecKey(&rc);
      AddRoundKey(block, rkey_ + 16);
    } else {
      AddRoundKey(block, rkey_);
    }
    MixColumnsInv(block);
    ShiftRowsInv(block);
    SubBytesInv(block);
  }
  AddRoundKey(block, rkey_);
}

size_t Aes256::Encrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain,
                       std::vector<uint8_t>& encrypted) {
  return Encrypt(key, plain.data(), plain.size(), encrypted);
}

size_t Aes256::Encrypt(const std::vector<uint8_t>& key, const uint8_t* plain, size_t length,
                       std::vector<uint8_t>& encrypted) {
  Aes256 aes(key);
  aes.EncryptStart(length, encrypted);
  aes.EncryptContinue(plain, length, encrypted);
  return aes.EncryptEnd(encrypted);
}

size_t Aes256::Decrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& encrypted,
                       std::vector<uint8_t>& plain) {
  return Decrypt(key, encrypted.data(), encrypted.size(), plain);
}

size_t Aes256::Decrypt(const std::vector<uint8_t>& key, const uint8_t* encrypted, size_t length,
                       std::vector<uint8_t>& plain) {
  Aes256 aes(key);
  aes.DecryptStart(length);
  aes.DecryptContinue(encrypted, length, plain);
  return aes.DecryptEnd(plain);
}

size_t Aes256::EncryptStart(size_t plain_length, std::vector<uint8_t>& encrypted) {
  for (auto& b : salt_) b = static_cast<uint8_t>(std::rand() & 0xFF);
  // The outer remainder turns 16 into 0 for lengths that already fit: 20 bytes need 12, 32 bytes
  // need 0. The count is written before any data, so the bytes passed to EncryptContinue must
  // total plain_length.
  const uint8_t padding = static_cast<uint8_t>((16 - plain_length % 16) % 16);
  remaining_length_ = plain_length + padding + salt_.size() + 1;
  // Output is appended, so earlier contents of the vector stay, and the returned size includes
  // them.
  encrypted.insert(encrypted.end(), salt_.begin(), salt_.end());
  encrypted.push_back(padding);
  buffer_pos_ = 0;
  return encrypted.size();
}

size_t Aes256::EncryptContinue(const std::vector<uint8_t>& plain, std::vector<uint8_t>& encrypted) {
  return EncryptContinue(plain.data(), plain.size(), encrypted);
}

size_t Aes256::EncryptContinue(const uint8_t* plain, size_t length,
                               std::vector<uint8_t>& encrypted) {
  for (size_t i = 0; i < length; ++i) {
    buffer_[buffer_pos_++] = plain[i];
    CheckAndEncryptBuffer(encrypted);
  }
  return encrypted.size();
}

void Aes256::CheckAndEncryptBuffer(std::vector<uint8_t>& encrypted) {
  if (buffer_pos_ < 16) return;
  Encrypt(buffer_);
  encrypted.insert(encrypted.end(), buffer_, buffer_ + 16);
  remaining_length_ -= 16;
  buffer_pos_ = 0;
}

size_t Aes256::EncryptEnd(std::vector<uint8_t>& encrypted) {
  if (buffer_pos_ > 0) {
    std::memset(buffer_ + buffer_pos_, 0, 16 - buffer_pos_);
    buffer_pos_ = 16;
    CheckAndEncryptBuffer(encrypted);
  }
  return encrypted.size();
}

void Aes256::DecryptStart(size_t encrypted_length) {
  // The salt is taken off here, the padding count and its own byte once the header is read. With a
  // 16-byte key, a 49-byte stream for 20 bytes of data gives 33, then 33 - 13 = 20.
  remaining_length_ = encrypted_length >= salt_.size() ? encrypted_length - salt_.size() : 0;
  for (auto& b : salt_) b = 0;
  buffer_pos_ = 0;
  decrypt_initialized_ = false;
}

size_t Aes256::DecryptContinue(const std::vector<uint8_t>& encrypted, std::vector<uint8_t>& plain) {
  return DecryptContinue(encrypted.data(), encrypted.size(), plain);
}

size_t Aes256::DecryptContinue(const uint8_t* encrypted, size_t length,
                               std::vector<uint8_t>& plain) {
  for (size_t i = 0; i < length; ++i) {
    buffer_[buffer_pos_++] = encrypted[i];
    CheckAndDecryptBuffer(plain);
  }
  return plain.size();
}

void Aes256::CheckAndDecryptBuffer(std::vector<uint8_t>& plain) {
  if (!decrypt_initialized_) {
    // The header is gathered in the same buffer as the blocks. It is at most 33 bytes, with an
    // empty key, and so fits; it may arrive split over several calls.
    if (buffer_pos_ < salt_.size() + 1) return;
    if (!salt_.empty()) std::memcpy(salt_.data(), buffer_, salt_.size());
    const uint8_t padding = buffer_[salt_.size()];
    // The count is unsigned: a padding count beyond the stream wraps it, and
    // every byte of the blocks that follow is handed out.
    remaining_length_ -= static_cast<uint64_t>(padding) + 1;
    buffer_pos_ = 0;
    decrypt_initialized_ = true;
    return;
  }
  if (buffer_pos_ < 16) return;
  Decrypt(buffer_);
  // Stops at the data length, which drops the padding: with 20 bytes left, the first block yields
  // 16 and the second 4.
  for (int i = 0; i < 16 && remaining_length_ > 0; ++i, --remaining_length_) {
    plain.push_back(buffer_[i]);
  }
  buffer_pos_ = 0;
}

// Nothing is flushed: bytes of an incomplete last block stay in the buffer and do not reach the
// output.
size_t Aes256::DecryptEnd(std::vector<uint8_t>& plain) { return plain.size(); }

}  // namespace vxa
