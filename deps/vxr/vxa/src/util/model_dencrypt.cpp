#include "util/model_dencrypt.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "util/encrypt/aes256.h"
#include "util/tools/file_utils.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr long kV2HeadLength = 16384;
constexpr long kV2TailLength = 8192;
constexpr long kV2TrailerLength = 9;
constexpr size_t kModelKeyLength = 32;

std::string ExecutableFolder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool ReadAt(FILE* file, long offset, uint8_t* out, size_t length) {
  if (length == 0) return true;
  if (std::fseek(file, offset, SEEK_SET) != 0) return false;
  return std::fread(out, 1, length, file) == length;
}

void PutLe32(int32_t v, uint8_t* out) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetLe32(const uint8_t* in) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

void ComputeV2Regions(long n, long* head, long* middle, long* tail) {
  *head = n < kV2HeadLength ? n : kV2HeadLength;
  if (n <= kV2HeadLength) {
    *tail = 0;
  } else if (n <= kV2HeadLength + kV2TailLength) {
    *tail = n - kV2HeadLength;
  } else {
    *tail = kV2TailLength;
  }
  *middle = n - *head - *tail;
}

}  // namespace

ModelDencrypt ModelDencrypt::instance_;

ModelDencrypt::ModelDencrypt() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("VXA_MODEL_KEYS_FILE")) candidates.emplace_back(env);
  const std::string exe = ExecutableFolder();
  if (!exe.empty()) {
    candidates.push_back(exe + "/model_keys.json");
    candidates.push_back(exe + "/../share/veyra/model_keys.json");
  }
  for (const auto& path : candidates) {
    if (file_utils::FileExists(path)) {
      LoadKeySettingFile(path);
      return;
    }
  }
  // Without a key setting only plain models can be read; that is said when an
  // encrypted one is asked for, not by every program that links this code.
}

ModelDencrypt* ModelDencrypt::GetInstance() { return &instance_; }

bool ModelDencrypt::LoadKeySettingFile(const std::string& path) {
  std::string text;
  if (file_utils::ReadFile(path, text) != 0) return false;
  if (!LoadKeySetting(text)) {
    VXA_LOGE("model key setting %s is not valid", path.c_str());
    return false;
  }
  return true;
}

bool ModelDencrypt::LoadKeySetting(const std::string& json_text) {
  key_texts_.clear();
  const nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
  if (!doc.is_object()) return false;
  const auto texts = doc.find("key_texts");
  if (texts == doc.end() || !texts->is_array()) return false;
  auto shift = [&doc](const char* name, int32_t limit, int32_t* out) {
    const auto it = doc.find(name);
    if (it == doc.end() || !it->is_number_integer()) return false;
    const int64_t v = it->get<int64_t>();
    if (v < 0 || v > limit) return false;
    *out = static_cast<int32_t>(v);
    return true;
  };
  int32_t digit = 0, lower = 0, upper = 0;
  if (!shift("digit_shift", 10, &digit) || !shift("lower_shift", 26, &lower) ||
      !shift("upper_shift", 26, &upper)) {
    return false;
  }
  std::vector<std::string> loaded;
  for (const auto& t : *texts) {
    if (!t.is_string() || t.get<std::string>().size() != kModelKeyLength) return false;
    loaded.push_back(t.get<std::string>());
  }
  if (loaded.empty() || loaded.size() > 127) return false;
  key_texts_ = std::move(loaded);
  digit_shift_ = digit;
  lower_shift_ = lower;
  upper_shift_ = upper;
  return true;
}

int ModelDencrypt::EnableToUseEncryptModel(bool enable) {
  use_encrypt_model_ = enable;
  return 0;
}

bool ModelDencrypt::GetUseEncryptModel() const { return use_encrypt_model_; }

void ModelDencrypt::SetKeyIndex(const uint8_t& index) { key_index_ = index; }

std::vector<std::string> ModelDencrypt::GetByteArraySet() const { return key_texts_; }

std::string ModelDencrypt::KeyEncodeDecode(const std::string& text, bool decode) const {
  std::string out = text;
  auto move = [decode](char c, char base, int size, int amount) {
    const int pos = c - base;
    const int moved = decode ? (pos - amount + size) % size : (pos + amount) % size;
    return static_cast<char>(base + moved);
  };
  for (auto& c : out) {
    if (c >= '0' && c <= '9') {
      c = move(c, '0', 10, digit_shift_);
    } else if (c >= 'a' && c <= 'z') {
      c = move(c, 'a', 26, lower_shift_);
    } else if (c >= 'A' && c <= 'Z') {
      c = move(c, 'A', 26, upper_shift_);
    }
  }
  return out;
}

bool ModelDencrypt::BuildKey(size_t index, std::vector<uint8_t>* key) const {
  if (key_texts_.empty()) {
    VXA_LOGW("model key setting not found; encrypted models cannot be read");
    return false;
  }
  if (index >= key_texts_.size()) return false;
  const std::string decoded = KeyEncodeDecode(key_texts_[index], true);
  key->assign(decoded.begin(), decoded.end());
  return true;
}

void FastFullXor(uint8_t* data, size_t length, const std::vector<uint8_t>& key) {
  if (key.empty() || data == nullptr) return;
  const size_t klen = key.size();
  size_t j = 0;
  if (length >= 8 && klen % 8 == 0) {
    for (; j + 8 <= length; j += 8) {
      uint64_t word = 0, mask = 0;
      std::memcpy(&word, data + j, 8);
      std::memcpy(&mask, key.data() + (j % klen), 8);
      word ^= mask;
      std::memcpy(data + j, &word, 8);
    }
  }
  for (; j < length; ++j) data[j] ^= key[j % klen];
}

int ModelDencrypt::DecryptModel(const std::string& path, uint8_t** data, int* size) {
  if (data == nullptr || size == nullptr) return 500;
  auto loader = std::make_shared<FileLoader>(path.c_str());
  if (loader->file == nullptr) {
    VXA_LOGE("failed to open file: %s\n", path.c_str());
    return 1;
  }
  FILE* file = loader->file;
  if (std::fseek(file, 0, SEEK_END) != 0) return 200;
  const long file_size = std::ftell(file);
  if (file_size < 1) return 500;
  uint8_t last = 0;
  if (!ReadAt(file, file_size - 1, &last, 1)) return 200;
  if (last == plain_marker_) {
    // Plain form: the model bytes followed by the marker.
    const long n = file_size - 1;
    if (n > std::numeric_limits<int>::max()) return 500;
    std::unique_ptr<uint8_t[]> out(new uint8_t[n > 0 ? n : 1]);
    if (!ReadAt(file, 0, out.get(), static_cast<size_t>(n))) return 200;
    *data = out.release();
    *size = static_cast<int>(n);
    return 0;
  }
  if (last & 0x80) return DecryptModelV2(file, file_size, data, size);
  return DecryptModelV1(file, file_size, data, size);
}

int ModelDencrypt::DecryptModelV1(FILE* file, long file_size, uint8_t** data, int* size) {
  uint8_t index = 0;
  if (file_size < 1 || !ReadAt(file, file_size - 1, &index, 1)) return 200;
  std::vector<uint8_t> key;
  if (!BuildKey(index, &key)) {
    VXA_LOGE("error: invalid key index V1\n");
    return 200;
  }
  const long region = v1_region_length_;
  // Header byte, two whole regions and the trailer byte at the least.
  if (file_size < 2 * region + 2) return 200;
  const long body = file_size - 1;
  if (body - 1 > std::numeric_limits<int>::max()) return 500;
  std::vector<uint8_t> buffer(static_cast<size_t>(body));
  if (!ReadAt(file, 0, buffer.data(), buffer.size())) return 200;

  Aes256 aes(key);
  aes.DecryptStart(static_cast<size_t>(body));
  std::vector<uint8_t> head;
  aes.DecryptContinue(buffer.data(), static_cast<size_t>(region) + 1, head);
  std::vector<uint8_t> tail;
  aes.DecryptContinue(buffer.data() + body - region, static_cast<size_t>(region), tail);
  // A padding count beyond the header's 0 leaves the stream fewer bytes than
  // the last region holds: the bytes it gives go to the region's front and
  // the rest of the region stays as the file has it.
  std::memcpy(buffer.data() + 1, head.data(), std::min(head.size(), static_cast<size_t>(region)));
  std::memcpy(buffer.data() + body - region, tail.data(), std::min(tail.size(), static_cast<size_t>(region)));

  const long n = body - 1;
  std::unique_ptr<uint8_t[]> out(new uint8_t[n]);
  std::memcpy(out.get(), buffer.data() + 1, static_cast<size_t>(n));
  *data = out.release();
  *size = static_cast<int>(n);
  return 0;
}

int ModelDencrypt::DecryptModelV2(FILE* file, long file_size, uint8_t** data, int* size) {
  if (file_size < kV2TrailerLength) return 500;
  uint8_t trailer[kV2TrailerLength];
  if (!ReadAt(file, file_size - kV2TrailerLength, trailer, sizeof(trailer))) return 200;
  const long l1 = GetLe32(trailer);
  const long l2 = GetLe32(trailer + 4);
  const uint8_t index = trailer[8] & 0x7F;
  std::vector<uint8_t> key;
  if (!BuildKey(index, &key)) return 500;
  if (l1 < 0 || l2 < 0 || file_size - l1 - l2 < kV2TrailerLength) return 500;
  const long middle = file_size - l1 - l2 - kV2TrailerLength;

  auto decrypt_stream = [&](long offset, long length, std::vector<uint8_t>* out) {
    if (length == 0) return 0;
    std::vector<uint8_t> stream(static_cast<size_t>(length));
    if (!ReadAt(file, offset, stream.data(), stream.size())) return 200;
    Aes256 aes(key);
    aes.DecryptStart(stream.size());
    aes.DecryptContinue(stream, *out);
    return 0;
  };
  std::vector<uint8_t> head, tail;
  int rc = decrypt_stream(0, l1, &head);
  if (rc == 0) rc = decrypt_stream(l1 + middle, l2, &tail);
  if (rc != 0) return rc;
  const uint64_t total = head.size() + static_cast<uint64_t>(middle) + tail.size();
  if (total > static_cast<uint64_t>(std::numeric_limits<int>::max())) return 500;
  std::unique_ptr<uint8_t[]> out(new uint8_t[total > 0 ? total : 1]);
  if (!head.empty()) std::memcpy(out.get(), head.data(), head.size());
  if (middle > 0) {
    uint8_t* mid = out.get() + head.size();
    if (!ReadAt(file, l1, mid, static_cast<size_t>(middle))) return 200;
    FastFullXor(mid, static_cast<size_t>(middle), key);
  }
  if (!tail.empty()) std::memcpy(out.get() + head.size() + middle, tail.data(), tail.size());
  *data = out.release();
  *size = static_cast<int>(total);
  return 0;
}

int ModelDencrypt::EncryptModel(const std::string& plain_path, const std::string& encrypted_path,
                                int mode) {
  std::vector<uint8_t> key;
  if (!BuildKey(key_index_, &key)) {
    VXA_LOGE("key index %d is not in the key table", key_index_);
    return -1;
  }
  FILE* plain = std::fopen(plain_path.c_str(), "rb");
  if (plain == nullptr) return -1;
  // Written under a temporary name and renamed once complete.
  const std::string tmp = encrypted_path + ".tmp" + std::to_string(::getpid());
  FILE* encrypted = std::fopen(tmp.c_str(), "wb");
  if (encrypted == nullptr) {
    std::fclose(plain);
    return -1;
  }
  const long n = std::fseek(plain, 0, SEEK_END) == 0 ? std::ftell(plain) : -1;
  VXA_LOG_ALWAYS("mode=%d\n", mode);
  int rc = -1;
  if (n >= 0) {
    rc = mode != 0 ? EncryptModelV2(plain, encrypted, n, key) : EncryptModelV1(plain, encrypted, n, key);
  }
  std::fclose(plain);
  if (std::fclose(encrypted) != 0 && rc == 0) rc = 200;
  if (rc == 0 && std::rename(tmp.c_str(), encrypted_path.c_str()) != 0) rc = -1;
  if (rc != 0) std::remove(tmp.c_str());
  return rc;
}

int ModelDencrypt::EncryptModelV1(FILE* plain, FILE* encrypted, long size,
                                  const std::vector<uint8_t>& key) {
  VXA_LOG_ALWAYS("encrypt model v1");
  const long region = v1_region_length_;
  std::vector<uint8_t> buffer;
  if (size <= 2 * region) {
    buffer.resize(static_cast<size_t>(size));
    if (!ReadAt(plain, 0, buffer.data(), buffer.size())) return 200;
    buffer.push_back(plain_marker_);
    return std::fwrite(buffer.data(), 1, buffer.size(), encrypted) == buffer.size() ? 0 : 200;
  }
  std::vector<uint8_t> model(static_cast<size_t>(size));
  if (!ReadAt(plain, 0, model.data(), model.size())) return 200;
  Aes256 aes(key);
  std::vector<uint8_t> out;
  out.reserve(model.size() + 2);
  aes.EncryptStart(0, out);
  aes.EncryptContinue(model.data(), static_cast<size_t>(region), out);
  out.insert(out.end(), model.begin() + region, model.end() - region);
  aes.EncryptContinue(model.data() + size - region, static_cast<size_t>(region), out);
  aes.EncryptEnd(out);
  out.push_back(key_index_);
  return std::fwrite(out.data(), 1, out.size(), encrypted) == out.size() ? 0 : 200;
}

int ModelDencrypt::EncryptModelV2(FILE* plain, FILE* encrypted, long size,
                                  const std::vector<uint8_t>& key) {
  VXA_LOG_ALWAYS("encrypt model v2");
  long head = 0, middle = 0, tail = 0;
  ComputeV2Regions(size, &head, &middle, &tail);
  std::vector<uint8_t> model(static_cast<size_t>(size));
  if (!ReadAt(plain, 0, model.data(), model.size())) return 200;
  std::vector<uint8_t> head_stream, tail_stream;
  if (size > 0) Aes256::Encrypt(key, model.data(), static_cast<size_t>(head), head_stream);
  if (tail > 0) Aes256::Encrypt(key, model.data() + head + middle, static_cast<size_t>(tail), tail_stream);
  std::vector<uint8_t> out(head_stream);
  if (middle > 0) {
    const size_t at = out.size();
    out.insert(out.end(), model.begin() + head, model.begin() + head + middle);
    FastFullXor(out.data() + at, static_cast<size_t>(middle), key);
  }
  out.insert(out.end(), tail_stream.begin(), tail_stream.end());
  uint8_t trailer[kV2TrailerLength];
  PutLe32(static_cast<int32_t>(head_stream.size()), trailer);
  PutLe32(static_cast<int32_t>(tail_stream.size()), trailer + 4);
  trailer[8] = static_cast<uint8_t>(key_index_ | 0x80);
  out.insert(out.end(), trailer, trailer + sizeof(trailer));
  return std::fwrite(out.data(), 1, out.size(), encrypted) == out.size() ? 0 : 200;
}

}  // namespace vxa
