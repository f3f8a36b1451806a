#include <gtest/gtest.h>

#include <QtCore/QByteArray>

#include <string>

#include "utilities/helper/base64.h"

namespace {

std::string Decoded(const std::string& text) {
  const std::vector<unsigned char> bytes = base64_decode(text);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64Test, DecodesLikeQtForWellFormedText) {
  // Qt's own encoder is the independent reference.
  const QByteArray samples[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                QByteArray("\x00\xff\x10\x80", 4), "token=a&region=b",
                                // Encodes to "+/+/": the last two letters of the alphabet.
                                QByteArray("\xfb\xff\xbf", 3)};
  for (const QByteArray& sample : samples) {
    const QByteArray encoded = sample.toBase64();
    EXPECT_EQ(Decoded(encoded.toStdString()), sample.toStdString()) << encoded.toStdString();
    // Without the padding the result is the same.
    const QByteArray bare = sample.toBase64(QByteArray::OmitTrailingEquals);
    EXPECT_EQ(Decoded(bare.toStdString()), sample.toStdString()) << bare.toStdString();
  }
}

TEST(Base64Test, StopsAtTheFirstForeignCharacter) {
  const struct {
    const char* input;
    size_t bytes;
    const char* expected;
  } cases[] = {
      {"", 0, ""},
      {"=Zm9v", 0, ""},          // begins with "="
      {"Z", 0, ""},              // a single character gives nothing
      {"Zm9v", 3, "foo"},        // four characters, three bytes
      {"Zm9vYg", 4, "foob"},     // six characters, four bytes
      {"Zm9vYg==", 4, "foob"},
      {"Zm9vYmE", 5, "fooba"},   // seven characters, five bytes
      {"Zm9v YmFy", 3, "foo"},   // a blank ends the decoding
      {"Zm9v\nYmFy", 3, "foo"},  // so does a line break
      {"Zm9vYg==YmFy", 4, "foob"},
      {"Zm9-YmFy", 2, "fo"},     // URL-safe characters are foreign
      {"Zm9_", 2, "fo"},
  };
  for (const auto& c : cases) {
    const std::string out = Decoded(c.input);
    EXPECT_EQ(out.size(), c.bytes) << c.input;
    EXPECT_EQ(out, std::string(c.expected)) << c.input;
  }
}

}  // namespace
