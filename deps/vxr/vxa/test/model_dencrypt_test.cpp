#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "util/encrypt/aes256.h"
#include "util/model_dencrypt.h"
#include "util/tools/file_utils.h"

namespace {

std::vector<uint8_t> DcHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> DcReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void DcWriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> DcPattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(Aes256, KnownAnswerVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const std::vector<Case> cases = {
      // FIPS-197 appendix C.3
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      // SP 800-38A F.1.5, blocks 1 and 4
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "6bc1bee22e409f96e93d7e117393172a", "f3eed1bdb5d2a03c064b5a7e3db181f8"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f69f2445df4f9b17ad2b417be66c3710", "23304b7a39f9f3ff067d8d8f9e24ecc7"},
  };
  for (const auto& c : cases) {
    vxa::Aes256 aes(DcHex(c.key));
    std::vector<uint8_t> block = DcHex(c.plain);
    aes.Encrypt(block.data());
    EXPECT_EQ(block, DcHex(c.cipher)) << c.key;
    aes.Decrypt(block.data());
    EXPECT_EQ(block, DcHex(c.plain));
  }
}

TEST(Aes256, StreamLayoutAndRoundTrip) {
  const auto key = DcHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 2000u}) {
    const auto plain = DcPattern(n, static_cast<uint32_t>(n));
    std::vector<uint8_t> enc = {0xAB};  // output is appended to
    vxa::Aes256::Encrypt(key, plain, enc);
    ASSERT_EQ(enc.size(), 1 + 1 + 16 * ((n + 15) / 16)) << n;
    EXPECT_EQ(enc[1], (16 - n % 16) % 16);
    std::vector<uint8_t> dec;
    vxa::Aes256::Decrypt(key, enc.data() + 1, enc.size() - 1, dec);
    EXPECT_EQ(dec, plain) << n;
  }
  // A short key is completed by salt bytes carried in the stream.
  const std::vector<uint8_t> short_key(20, 7);
  const auto plain = DcPattern(40, 3);
  std::vector<uint8_t> enc, dec;
  vxa::Aes256::Encrypt(short_key, plain, enc);
  EXPECT_EQ(enc.size(), 12u + 1 + 48);
  vxa::Aes256::Decrypt(short_key, enc, dec);
  EXPECT_EQ(dec, plain);
}

// The stream's blocks are AES-256 in ECB mode over the bytes and their zero
// fill, as OpenSSL computes it; a start begins a stream afresh on an object
// whose last stream was left in the middle of a block, in both directions.
TEST(Aes256, StreamBlocksAreEcbOfTheZeroFilledBytesAndEachStartBeginsAfresh) {
  const std::string key_hex = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
  const auto key = DcHex(key_hex);
  const auto plain = DcPattern(37, 9);
  const std::string base = testing::TempDir() + "aes_ecb_" + std::to_string(getpid());
  std::vector<uint8_t> filled = plain;
  filled.resize(48, 0);
  DcWriteBytes(base + ".in", filled);
  const std::string cmd = "openssl enc -aes-256-ecb -nopad -K " + key_hex + " -in " + base + ".in -out " + base + ".out";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const auto blocks = DcReadBytes(base + ".out");
  std::remove((base + ".in").c_str());
  std::remove((base + ".out").c_str());
  ASSERT_EQ(blocks.size(), 48u);

  vxa::Aes256 aes(key);
  std::vector<uint8_t> left;
  aes.EncryptStart(40, left);
  aes.EncryptContinue(plain.data(), 5, left);  // left in the middle of a block
  std::vector<uint8_t> enc;
  EXPECT_EQ(aes.EncryptStart(plain.size(), enc), 1u);
  aes.EncryptContinue(plain.data(), 20, enc);
  aes.EncryptContinue(plain.data() + 20, plain.size() - 20, enc);
  EXPECT_EQ(aes.EncryptEnd(enc), 49u);
  ASSERT_EQ(enc.size(), 49u);
  EXPECT_EQ(enc[0], 11);  // (16 - 37 mod 16) mod 16 zero bytes fill the last block
  EXPECT_EQ(std::vector<uint8_t>(enc.begin() + 1, enc.end()), blocks);

  std::vector<uint8_t> partial;
  aes.DecryptStart(enc.size());
  aes.DecryptContinue(enc.data(), 9, partial);  // header and part of a block
  EXPECT_TRUE(partial.empty());
  std::vector<uint8_t> dec;
  aes.DecryptStart(enc.size());
  aes.DecryptContinue(enc.data(), 30, dec);
  aes.DecryptContinue(enc.data() + 30, enc.size() - 30, dec);
  EXPECT_EQ(aes.DecryptEnd(dec), plain.size());
  EXPECT_EQ(dec, plain);
}

class ModelDencryptTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "vxa_dencrypt_" + std::to_string(getpid());
    ASSERT_EQ(vxa::file_utils::CreateDir(dir_), 0);
    dec_ = vxa::ModelDencrypt::GetInstance();
    dec_->SetKeyIndex(0);
  }
  void TearDown() override {
    vxa::file_utils::RemoveDir(dir_);
    dec_->SetKeyIndex(0);
  }

  // Writes a 30000-byte model and its containers "v1" and "v2".
  void WriteBothContainers(int seed) {
    DcWriteBytes(dir_ + "/plain", DcPattern(30000, seed));
    testing::internal::CaptureStdout();
    ASSERT_EQ(dec_->EncryptModel(dir_ + "/plain", dir_ + "/v2", 1), 0);
    ASSERT_EQ(dec_->EncryptModel(dir_ + "/plain", dir_ + "/v1", 0), 0);
    testing::internal::GetCapturedStdout();
  }

  int Decrypt(const std::string& path, std::vector<uint8_t>* out) {
    uint8_t* data = nullptr;
    int size = -1;
    const int rc = dec_->DecryptModel(path, &data, &size);
    if (rc == 0) {
      out->assign(data, data + size);
      delete[] data;
    }
    return rc;
  }

  std::string dir_;
  vxa::ModelDencrypt* dec_ = nullptr;
};

TEST_F(ModelDencryptTest, KeySettingFoundBesideTheExecutable) {
  // The shipped setting is copied beside the test; nothing loaded it by hand.
  EXPECT_EQ(dec_->GetByteArraySet().size(), 6u);
  for (const auto& text : dec_->GetByteArraySet()) {
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(dec_->KeyEncodeDecode(dec_->KeyEncodeDecode(text, false), true), text);
  }
  EXPECT_TRUE(dec_->GetUseEncryptModel());
}

TEST_F(ModelDencryptTest, BothVersionsRoundTrip) {
  struct Case {
    int mode;
    size_t n;
    size_t file_size;
    int32_t l1;
    int32_t l2;
  };
  const std::vector<Case> cases = {
      {0, 4001, 4003, 0, 0}, {0, 9000, 9002, 0, 0}, {0, 100, 101, 0, 0}, {0, 0, 1, 0, 0},
      {1, 0, 9, 0, 0},       {1, 100, 122, 113, 0},  {1, 16384, 16394, 16385, 0},
      {1, 20000, 20011, 16385, 3617},                {1, 30000, 30011, 16385, 8193},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " n " << c.n);
    const auto model = DcPattern(c.n, static_cast<uint32_t>(c.n + c.mode));
    const std::string plain = dir_ + "/plain", enc = dir_ + "/enc";
    DcWriteBytes(plain, model);
    testing::internal::CaptureStdout();
    ASSERT_EQ(dec_->EncryptModel(plain, enc, c.mode), 0);
    testing::internal::GetCapturedStdout();
    const auto file = DcReadBytes(enc);
    ASSERT_EQ(file.size(), c.file_size);
    if (c.mode == 1) {
      int32_t l1 = 0, l2 = 0;
      std::memcpy(&l1, file.data() + file.size() - 9, 4);
      std::memcpy(&l2, file.data() + file.size() - 5, 4);
      EXPECT_EQ(l1, c.l1);
      EXPECT_EQ(l2, c.l2);
      EXPECT_EQ(file.back(), 0x80);
      if (c.n == 100) {
        EXPECT_EQ(file[0], 12);  // padding count of the head stream
      }
    } else if (c.n > 4000) {
      EXPECT_EQ(file.front(), 0);
      EXPECT_EQ(file.back(), 0);
      // The middle is stored as it is.
      EXPECT_TRUE(std::equal(model.begin() + 2000, model.end() - 2000, file.begin() + 2001));
      EXPECT_FALSE(std::equal(model.begin(), model.begin() + 2000, file.begin() + 1));
    } else {
      EXPECT_EQ(file.back(), 0xFF);
    }
    std::vector<uint8_t> back;
    ASSERT_EQ(Decrypt(enc, &back), 0);
    EXPECT_EQ(back, model);
  }
}

TEST_F(ModelDencryptTest, TrailerNamesTheKey) {
  const auto model = DcPattern(30000, 11);
  DcWriteBytes(dir_ + "/plain", model);
  dec_->SetKeyIndex(5);
  testing::internal::CaptureStdout();
  ASSERT_EQ(dec_->EncryptModel(dir_ + "/plain", dir_ + "/k5", 1), 0);
  ASSERT_EQ(dec_->EncryptModel(dir_ + "/plain", dir_ + "/k5v1", 0), 0);
  dec_->SetKeyIndex(2);
  ASSERT_EQ(dec_->EncryptModel(dir_ + "/plain", dir_ + "/k2", 1), 0);
  testing::internal::GetCapturedStdout();
  auto k5 = DcReadBytes(dir_ + "/k5");
  EXPECT_EQ(k5.back(), 0x85);
  std::vector<uint8_t> back;
  ASSERT_EQ(Decrypt(dir_ + "/k5", &back), 0);
  EXPECT_EQ(back, model);
  ASSERT_EQ(Decrypt(dir_ + "/k5v1", &back), 0);
  EXPECT_EQ(back, model);
  // Another key index decrypts to other bytes: there is no plaintext check.
  auto k2 = DcReadBytes(dir_ + "/k2");
  k2.back() = 0x85;
  DcWriteBytes(dir_ + "/k2as5", k2);
  ASSERT_EQ(Decrypt(dir_ + "/k2as5", &back), 0);
  EXPECT_NE(back, model);
  EXPECT_EQ(back.size(), model.size());
}

TEST_F(ModelDencryptTest, MalformedFilesAreRefused) {
  // Without both places to hand the model to, nothing is read.
  {
    DcWriteBytes(dir_ + "/model", DcPattern(100, 5));
    testing::internal::CaptureStdout();
    ASSERT_EQ(dec_->EncryptModel(dir_ + "/model", dir_ + "/model.v2", 1), 0);
    testing::internal::GetCapturedStdout();
    uint8_t* data = nullptr;
    int size = -1;
    EXPECT_EQ(dec_->DecryptModel(dir_ + "/model.v2", nullptr, &size), 500);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(dec_->DecryptModel(dir_ + "/model.v2", &data, nullptr), 500);
    EXPECT_EQ(data, nullptr);
  }
  WriteBothContainers(5);
  const auto v2 = DcReadBytes(dir_ + "/v2");
  const auto v1 = DcReadBytes(dir_ + "/v1");
  auto with_trailer = [&](int32_t l1, int32_t l2, uint8_t flag) {
    std::vector<uint8_t> f(v2.begin(), v2.end() - 9);
    f.resize(f.size() + 9);
    std::memcpy(f.data() + f.size() - 9, &l1, 4);
    std::memcpy(f.data() + f.size() - 5, &l2, 4);
    f.back() = flag;
    return f;
  };
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    int code;
  };
  std::vector<Case> cases = {
      {"empty", {}, 500},
      {"v2 shorter than its trailer", {1, 2, 3, 4, 0x81}, 500},
      {"v2 key index outside the table", with_trailer(16385, 8193, 0x86), 500},
      {"v2 negative head length", with_trailer(-16, 8193, 0x80), 500},
      {"v2 negative tail length", with_trailer(16385, -1, 0x80), 500},
      {"v2 lengths beyond the file", with_trailer(16385, 0x7FFFFFF0, 0x80), 500},
      {"v2 truncated", std::vector<uint8_t>(v2.begin() + 20000, v2.end()), 500},
      {"v1 key index outside the table", std::vector<uint8_t>(v1.begin(), v1.end() - 1), 200},
      {"v1 too short for both regions", {0, 1, 2, 3, 0}, 200},
  };
  cases[7].bytes.push_back(9);
  for (const auto& c : cases) {
    DcWriteBytes(dir_ + "/bad", c.bytes);
    std::vector<uint8_t> out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Decrypt(dir_ + "/bad", &out), c.code) << c.name;
    testing::internal::GetCapturedStderr();
  }
  testing::internal::CaptureStderr();
  std::vector<uint8_t> out;
  EXPECT_EQ(Decrypt(dir_ + "/missing", &out), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to open file: "), std::string::npos);
}

// Stream headers and lengths are not checked: a damaged stream decrypts by
// its own arithmetic and the model runtime is left to reject the bytes.
TEST_F(ModelDencryptTest, DamagedStreamsDecryptByTheirCounts) {
  WriteBothContainers(6);
  const auto model = DcReadBytes(dir_ + "/plain");
  const auto v2 = DcReadBytes(dir_ + "/v2");
  const auto v1 = DcReadBytes(dir_ + "/v1");
  ASSERT_EQ(model.size(), 30000u);
  const size_t middle = 30000 - 16384 - 8192;
  std::vector<uint8_t> out;

  // A padding count of 240 in the head stream leaves 16385 - 241 bytes of it.
  auto padded = v2;
  padded[0] = 240;
  DcWriteBytes(dir_ + "/bad", padded);
  ASSERT_EQ(Decrypt(dir_ + "/bad", &out), 0);
  std::vector<uint8_t> expected(model.begin(), model.begin() + 16144);
  expected.insert(expected.end(), model.begin() + 16384, model.end());
  EXPECT_EQ(out, expected);

  // A head length one short of the stream: 1023 whole blocks, the middle
  // read one byte early, the tail where the lengths put it.
  auto short_head = v2;
  const int32_t l1 = 16384;
  std::memcpy(short_head.data() + short_head.size() - 9, &l1, 4);
  DcWriteBytes(dir_ + "/bad", short_head);
  ASSERT_EQ(Decrypt(dir_ + "/bad", &out), 0);
  ASSERT_EQ(out.size(), 16368 + middle + 1 + 8192);
  EXPECT_TRUE(std::equal(model.begin(), model.begin() + 16368, out.begin()));
  EXPECT_TRUE(std::equal(model.end() - 8192, model.end(), out.end() - 8192));

  // The container the writer makes of `plain` in `mode`.
  const auto container_of = [&](const std::vector<uint8_t>& plain, int mode) {
    DcWriteBytes(dir_ + "/plain-small", plain);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dec_->EncryptModel(dir_ + "/plain-small", dir_ + "/small", mode), 0);
    testing::internal::GetCapturedStdout();
    return DcReadBytes(dir_ + "/small");
  };

  // A padding count beyond a one-block stream wraps the count: the block is
  // handed out whole.
  const auto tiny = DcPattern(16, 3);
  auto tiny_file = container_of(tiny, 1);
  ASSERT_EQ(tiny_file.size(), 17u + 9u);
  tiny_file[0] = 20;
  DcWriteBytes(dir_ + "/bad", tiny_file);
  ASSERT_EQ(Decrypt(dir_ + "/bad", &out), 0);
  EXPECT_EQ(out, tiny);

  // Version 1 takes its regions by position, whatever the count says.
  auto v1_padded = v1;
  v1_padded[0] = 48;
  DcWriteBytes(dir_ + "/bad", v1_padded);
  ASSERT_EQ(Decrypt(dir_ + "/bad", &out), 0);
  EXPECT_EQ(out, model);
  // Just above the smallest model of two regions, a padding count of 32 leaves
  // the stream 1969 bytes for the last region: they go to its front, and the
  // region's last 31 bytes stay as the file has them.
  const auto small = DcPattern(4001, 9);
  auto small_file = container_of(small, 0);
  ASSERT_EQ(small_file.size(), 4003u);
  small_file[0] = 32;
  DcWriteBytes(dir_ + "/bad", small_file);
  ASSERT_EQ(Decrypt(dir_ + "/bad", &out), 0);
  std::vector<uint8_t> expected_small(small.begin(), small.begin() + 3970);
  expected_small.insert(expected_small.end(), small_file.begin() + 3971, small_file.end() - 1);
  EXPECT_EQ(out, expected_small);
  // Its front cut away, the first region is read from the wrong bytes; the
  // middle and the last region are still where they belong.
  DcWriteBytes(dir_ + "/bad", std::vector<uint8_t>(v1.begin() + 2000, v1.end()));
  ASSERT_EQ(Decrypt(dir_ + "/bad", &out), 0);
  ASSERT_EQ(out.size(), 28000u);
  EXPECT_TRUE(std::equal(model.begin() + 4000, model.end(), out.begin() + 2000));
}

TEST_F(ModelDencryptTest, TruncationsAndCorruptionsStayInBounds) {
  WriteBothContainers(8);
  std::mt19937 rng(4);
  testing::internal::CaptureStderr();
  for (const std::string version : {"/v1", "/v2"}) {
    const auto file = DcReadBytes(dir_ + version);
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<uint8_t> bad(file.begin(), file.begin() + static_cast<long>(rng() % (file.size() + 1)));
      if (trial % 2 == 1 && !bad.empty()) {
        // Corrupt a trailer byte or one of the stream headers.
        const size_t at = trial % 4 == 1 ? bad.size() - 1 - rng() % std::min<size_t>(9, bad.size()) : 0;
        bad[at] = static_cast<uint8_t>(rng());
      }
      DcWriteBytes(dir_ + "/bad", bad);
      std::vector<uint8_t> out;
      const int rc = Decrypt(dir_ + "/bad", &out);
      // Damage shows as one of the decryptor's codes, never as anything else.
      EXPECT_TRUE(rc == 0 || rc == 200 || rc == 500) << rc;
      if (rc == 0) {
        EXPECT_LE(out.size(), bad.size());
      }
    }
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(ModelDencryptTest, SettingAndWriterErrors) {
  EXPECT_FALSE(dec_->LoadKeySetting("{\"key_texts\": [\"short\"], \"digit_shift\": 1, \"lower_shift\": 1, \"upper_shift\": 1}"));
  EXPECT_TRUE(dec_->GetByteArraySet().empty());
  DcWriteBytes(dir_ + "/plain", DcPattern(10, 1));
  EXPECT_EQ(dec_->EncryptModel(dir_ + "/plain", dir_ + "/out", 1), -1);  // no keys
  ASSERT_TRUE(dec_->LoadKeySettingFile(std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/config/model_keys.json"));
  EXPECT_EQ(dec_->EncryptModel(dir_ + "/none", dir_ + "/out", 1), -1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(dec_->EncryptModel(dir_ + "/plain", dir_ + "/no/such/dir/out", 1), -1);
  testing::internal::GetCapturedStdout();
  // Byte j takes key byte j mod the key length, whatever the lengths; keys of
  // distinct bytes show a byte taken from the wrong place.
  for (size_t key_length : {32u, 16u, 12u, 5u, 1u}) {
    std::vector<uint8_t> key(key_length);
    for (size_t k = 0; k < key_length; ++k) key[k] = static_cast<uint8_t>(0x11 * (k + 1) + 3);
    for (size_t length : {0u, 7u, 8u, 37u, 64u}) {
      std::vector<uint8_t> a = DcPattern(length, 2), b = a;
      vxa::FastFullXor(a.data(), a.size(), key);
      for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(a[i], b[i] ^ key[i % key_length]) << key_length << " " << length << " " << i;
      }
    }
  }
  std::vector<uint8_t> untouched = DcPattern(9, 2);
  vxa::FastFullXor(untouched.data(), untouched.size(), {});
  EXPECT_EQ(untouched, DcPattern(9, 2));
}

// Each shift lies between 0 and the size of its class, both ends included;
// a setting with a shift outside is refused whole. A shift of the class
// size moves every character of the class onto itself.
TEST_F(ModelDencryptTest, KeyShiftsAtTheEndsOfTheirClasses) {
  const std::string text = "09az-AZ5mQ" + std::string(22, 'k');
  struct Case {
    int digit, lower, upper;
    bool accepted;
    const char* encoded;  // the first ten characters of the text, encoded
  };
  const Case cases[] = {
      {10, 26, 26, true, "09az-AZ5mQ"}, {0, 0, 0, true, "09az-AZ5mQ"},  {3, 5, 25, true, "32fe-ZY8rP"},
      {9, 25, 1, true, "98zy-BA4lR"},   {11, 1, 1, false, nullptr},      {1, 27, 1, false, nullptr},
      {1, 1, 27, false, nullptr},       {-1, 1, 1, false, nullptr},      {1, -1, 1, false, nullptr},
      {1, 1, -1, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.digit) + " " + std::to_string(c.lower) + " " + std::to_string(c.upper));
    std::ostringstream setting;
    setting << "{\"key_texts\": [\"" << text << "\"], \"digit_shift\": " << c.digit << ", \"lower_shift\": " << c.lower
            << ", \"upper_shift\": " << c.upper << "}";
    ASSERT_EQ(dec_->LoadKeySetting(setting.str()), c.accepted);
    if (!c.accepted) {
      EXPECT_TRUE(dec_->GetByteArraySet().empty());
      continue;
    }
    const std::string encoded = dec_->KeyEncodeDecode(text, false);
    EXPECT_EQ(encoded.substr(0, 10), c.encoded);
    EXPECT_EQ(dec_->KeyEncodeDecode(encoded, true), text);
  }
  // A table without keys, or with more than a trailer's seven bits can name
  // apart from the plain marker, is refused too.
  for (const size_t keys : {0u, 127u, 128u}) {
    SCOPED_TRACE(keys);
    std::string setting = "{\"digit_shift\": 1, \"lower_shift\": 1, \"upper_shift\": 1, \"key_texts\": [";
    for (size_t k = 0; k < keys; ++k) setting += (k ? ",\"" : "\"") + text + "\"";
    setting += "]}";
    EXPECT_EQ(dec_->LoadKeySetting(setting), keys == 127);
    EXPECT_EQ(dec_->GetByteArraySet().size(), keys == 127 ? 127u : 0u);
  }
  ASSERT_TRUE(dec_->LoadKeySettingFile(std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/config/model_keys.json"));
}

// The version-1 writer reports a model shorter than it was told, and a
// target that takes no bytes, with the short-transfer code 200.
TEST_F(ModelDencryptTest, VersionOneWriterReportsShortReadsAndWrites) {
  DcWriteBytes(dir_ + "/plain", DcPattern(5000, 8));
  const std::vector<uint8_t> key(32, 0x5A);
  testing::internal::CaptureStdout();
  for (const long told : {5000L, 9000L, 3000L}) {
    SCOPED_TRACE(told);
    FILE* plain = std::fopen((dir_ + "/plain").c_str(), "rb");
    ASSERT_NE(plain, nullptr);
    // More than the file holds cannot be read.
    FILE* out = std::fopen((dir_ + "/out").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(dec_->EncryptModelV1(plain, out, told, key), told > 5000 ? 200 : 0);
    std::fclose(out);
    // A full device takes nothing: both the encrypted and the plain form fail.
    if (told <= 5000) {
      FILE* full = std::fopen("/dev/full", "wb");
      ASSERT_NE(full, nullptr);
      std::setvbuf(full, nullptr, _IONBF, 0);
      EXPECT_EQ(dec_->EncryptModelV1(plain, full, told, key), 200);
      std::fclose(full);
    }
    std::fclose(plain);
  }
  testing::internal::GetCapturedStdout();
}

// Containers written by an AES implementation that is not ours (Python's
// cryptography package), under a key setting of keys with 32 distinct bytes:
// a key byte used in the wrong place shows, which a repetitive key would hide.
class ModelContainerTest : public ModelDencryptTest {
 protected:
  void SetUp() override {
    ModelDencryptTest::SetUp();
    py_ = dir_ + "/py";
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/test/make_model_containers.py " + py_;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ASSERT_TRUE(dec_->LoadKeySettingFile(py_ + "/keys.json"));
  }
  void TearDown() override {
    dec_->LoadKeySettingFile(std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/config/model_keys.json");
    ModelDencryptTest::TearDown();
  }
  std::string py_;
};

TEST_F(ModelContainerTest, ContainersWrittenElsewhereDecryptAndMatchOurWriter) {
  // 24577 bytes leave a one-byte version-2 middle.
  for (const int n : {0, 1, 100, 4000, 4001, 16384, 16385, 20000, 24576, 24577, 30000, 100003}) {
    SCOPED_TRACE(n);
    const std::string suffix = "-" + std::to_string(n);
    const auto model = DcReadBytes(py_ + "/plain" + suffix);
    ASSERT_EQ(model.size(), static_cast<size_t>(n));
    // The second version first: a byte the reader leaves unwritten would
    // otherwise land on the memory the first reader's model just left.
    std::vector<uint8_t> back;
    ASSERT_EQ(Decrypt(py_ + "/v2" + suffix, &back), 0);
    EXPECT_EQ(back, model);
    back.clear();
    ASSERT_EQ(Decrypt(py_ + "/v1" + suffix, &back), 0);
    EXPECT_EQ(back, model);
    // Salt-free 32-byte keys make our writer's output deterministic: it must
    // be the very same bytes.
    testing::internal::CaptureStdout();
    dec_->SetKeyIndex(4);
    ASSERT_EQ(dec_->EncryptModel(py_ + "/plain" + suffix, dir_ + "/ours-v1", 0), 0);
    dec_->SetKeyIndex(3);
    ASSERT_EQ(dec_->EncryptModel(py_ + "/plain" + suffix, dir_ + "/ours-v2", 1), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(DcReadBytes(dir_ + "/ours-v1") == DcReadBytes(py_ + "/v1" + suffix));
    EXPECT_TRUE(DcReadBytes(dir_ + "/ours-v2") == DcReadBytes(py_ + "/v2" + suffix));
  }
}

// A version-1 file of 4002 bytes holds two whole regions and no middle.
TEST_F(ModelContainerTest, VersionOneRegionsWithoutAMiddleDecrypt) {
  std::vector<uint8_t> back;
  ASSERT_EQ(Decrypt(py_ + "/v1-regions-only-4000", &back), 0);
  EXPECT_TRUE(back == DcReadBytes(py_ + "/plain-4000"));
  // A one-byte file names its key before its length is looked at.
  DcWriteBytes(dir_ + "/one", {6});
  testing::internal::CaptureStderr();
  EXPECT_EQ(Decrypt(dir_ + "/one", &back), 200);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error: invalid key index V1\n"), std::string::npos);
}

TEST_F(ModelContainerTest, TruncatedContainersGiveTheDecryptorsCodes) {
  const auto v1 = DcReadBytes(py_ + "/v1-30000");
  const auto v2 = DcReadBytes(py_ + "/v2-30000");
  const auto v2_empty = DcReadBytes(py_ + "/v2-0");
  ASSERT_EQ(v2.size(), 30011u);
  const size_t l1 = 16385, middle = 30000 - 16384 - 8192;
  auto cut = [](const std::vector<uint8_t>& f, size_t from, size_t to) {
    return std::vector<uint8_t>(f.begin() + static_cast<long>(from), f.begin() + static_cast<long>(to));
  };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto with_last = [](std::vector<uint8_t> f, uint8_t last) {
    f.back() = last;
    return f;
  };
  const std::vector<uint8_t> trailer = cut(v2, v2.size() - 9, v2.size());
  std::vector<uint8_t> empty_with_head = v2_empty;
  empty_with_head[0] = 17;  // a head stream the 9-byte file cannot hold
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
  } cases[] = {
      {"nothing left", {}, 500},
      {"v2 trailer cut to five bytes", cut(v2, v2.size() - 5, v2.size()), 500},
      {"v2 trailer cut to eight bytes", cut(v2, v2.size() - 8, v2.size()), 500},
      {"v2 head stream and trailer only", join(cut(v2, 0, l1), trailer), 500},
      {"v2 tail stream and trailer only", cut(v2, l1 + middle, v2.size()), 500},
      {"v2 front cut past the middle", cut(v2, middle + 1, v2.size()), 500},
      {"v2 trailer alone", trailer, 500},
      {"v2 empty model naming a head", empty_with_head, 500},
      {"v2 key index 6", with_last(v2, 0x86), 500},
      {"v2 key index 127", with_last(v2, 0xFE), 500},
      {"v1 key index 6", with_last(v1, 6), 200},
      {"v1 key index 127", with_last(v1, 127), 200},
      {"v1 cut inside the first region", join(cut(v1, 0, 1500), {4}), 200},
      {"v1 cut to one region", join(cut(v1, 0, 2001), {4}), 200},
      {"v1 cut one byte short of both regions", join(cut(v1, 0, 4000), {4}), 200},
  };
  for (const auto& c : cases) {
    DcWriteBytes(dir_ + "/bad", c.bytes);
    std::vector<uint8_t> out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Decrypt(dir_ + "/bad", &out), c.code) << c.name;
    testing::internal::GetCapturedStderr();
  }
  // The shortest complete forms still decrypt.
  std::vector<uint8_t> out;
  ASSERT_EQ(Decrypt(py_ + "/v2-0", &out), 0);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(Decrypt(py_ + "/v1-4001", &out), 0);
  EXPECT_EQ(out, DcReadBytes(py_ + "/plain-4001"));
}

TEST_F(ModelContainerTest, ModelPathThatIsNoRegularFileCannotBeOpened) {
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir_ + "/zero").c_str()), 0);
  for (const std::string name : {"/fifo", "/zero"}) {
    std::vector<uint8_t> out;
    testing::internal::CaptureStderr();
    // A FIFO would block the open, a device would be read without end.
    EXPECT_EQ(Decrypt(dir_ + name, &out), 1) << name;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to open file: "), std::string::npos);
  }
}

}  // namespace
