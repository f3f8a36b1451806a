#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxa {

// AES-256 (FIPS 197) over 16-byte blocks, each block on its own, as a stream:
// salt (32 minus the key length bytes), one padding-count byte, then the
// blocks of the zero-padded data.
class Aes256 {
 public:
  explicit Aes256(const std::vector<uint8_t>& key);

  static size_t Encrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain,
                        std::vector<uint8_t>& encrypted);
  static size_t Encrypt(const std::vector<uint8_t>& key, const uint8_t* plain, size_t length,
                        std::vector<uint8_t>& encrypted);
  static size_t Decrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& encrypted,
                        std::vector<uint8_t>& plain);
  static size_t Decrypt(const std::vector<uint8_t>& key, const uint8_t* encrypted, size_t length,
                        std::vector<uint8_t>& plain);

  size_t EncryptStart(size_t plain_length, std::vector<uint8_t>& encrypted);
  size_t EncryptContinue(const std::vector<uint8_t>& plain, std::vector<uint8_t>& encrypted);
  size_t EncryptContinue(const uint8_t* plain, size_t length, std::vector<uint8_t>& encrypted);
  size_t EncryptEnd(std::vector<uint8_t>& encrypted);

  void DecryptStart(size_t encrypted_length);
  size_t DecryptContinue(const std::vector<uint8_t>& encrypted, std::vector<uint8_t>& plain);
  size_t DecryptContinue(const uint8_t* encrypted, size_t length, std::vector<uint8_t>& plain);
  size_t DecryptEnd(std::vector<uint8_t>& plain);

  // One block in place under key and salt.
  void Encrypt(uint8_t* block);
  void Decrypt(uint8_t* block);

 private:
  void CheckAndEncryptBuffer(std::vector<uint8_t>& encrypted);
  void CheckAndDecryptBuffer(std::vector<uint8_t>& plain);
  void CopyKey();
  void ExpandEncKey(uint8_t* rc);
  void ExpandDecKey(uint8_t* rc);

  std::vector<uint8_t> key_;
  std::vector<uint8_t> salt_;
  uint8_t rkey_[32];
  uint8_t buffer_[48];
  uint8_t buffer_pos_ = 0;
  uint64_t remaining_length_ = 0;
  bool decrypt_initialized_ = false;
};

}  // namespace vxa
