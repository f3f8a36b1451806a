#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vxa {

// Process-wide decryptor of model files (container versions 1 and 2) and the
// writer of such files. The key texts and their encoding amounts are a
// setting: the file named by VXA_MODEL_KEYS_FILE, else model_keys.json beside
// the executable or in ../share/veyra/ from it. Keys are never logged.
class ModelDencrypt {
 public:
  static ModelDencrypt* GetInstance();

  int EnableToUseEncryptModel(bool enable);
  bool GetUseEncryptModel() const;
  void SetKeyIndex(const uint8_t& index);

  int DecryptModel(const std::string& path, uint8_t** data, int* size);
  int DecryptModelV1(FILE* file, long file_size, uint8_t** data, int* size);
  int DecryptModelV2(FILE* file, long file_size, uint8_t** data, int* size);

  int EncryptModel(const std::string& plain_path, const std::string& encrypted_path, int mode);
  int EncryptModelV1(FILE* plain, FILE* encrypted, long size, const std::vector<uint8_t>& key);
  int EncryptModelV2(FILE* plain, FILE* encrypted, long size, const std::vector<uint8_t>& key);

  std::string KeyEncodeDecode(const std::string& text, bool decode) const;
  std::vector<std::string> GetByteArraySet() const;

  // Replaces the key setting from a JSON text; false (and an empty table)
  // when the text is not a valid setting.
  bool LoadKeySetting(const std::string& json_text);
  bool LoadKeySettingFile(const std::string& path);

  static constexpr uint8_t kPlainMarker = 0xFF;
  static constexpr int kV1RegionLength = 2000;

 private:
  ModelDencrypt();
  bool BuildKey(size_t index, std::vector<uint8_t>* key) const;

  std::vector<std::string> key_texts_;
  int32_t digit_shift_ = 0;
  int32_t lower_shift_ = 0;
  int32_t upper_shift_ = 0;
  uint8_t key_index_ = 0;
  uint8_t plain_marker_ = kPlainMarker;
  bool use_encrypt_model_ = true;
  int32_t v1_region_length_ = kV1RegionLength;

  static ModelDencrypt instance_;
};

// Masks `data` in place with the key repeated from the buffer's first byte.
void FastFullXor(uint8_t* data, size_t length, const std::vector<uint8_t>& key);

}  // namespace vxa
