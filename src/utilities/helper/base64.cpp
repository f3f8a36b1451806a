/*
 * Decodes Base64 text by gathering four 6-bit values at a time into group and turning them into
 * three bytes.
 */
#include "utilities/helper/base64.h"

namespace {

const std::string& Base64Alphabet() {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return alphabet;
}

}  // namespace

std::vector<unsigned char> base64_decode(const std::string& encoded) {
  const std::string& alphabet = Base64Alphabet();
  std::vector<unsigned char> out;
  out.reserve(encoded.size() / 4 * 3 + 3);
  unsigned char group[4] = {0, 0, 0, 0};
  int k = 0;
  for (char c : encoded) {
    if (c == '=') break;
    const size_t pos = alphabet.find(c);
    if (pos == std::string::npos) break;
    // The position in the alphabet is the 6-bit value. "TWFu" gives 19, 22, 5, 46 and so the bytes
    // 77, 97, 110, "Man".
    group[k++] = static_cast<unsigned char>(pos);
    if (k == 4) {
      out.push_back(static_cast<unsigned char>(group[0] * 4 + group[1] / 16));
      out.push_back(static_cast<unsigned char>((group[1] % 16) * 16 + group[2] / 4));
      out.push_back(static_cast<unsigned char>((group[2] % 4) * 64 + group[3]));
      k = 0;
    }
  }
  // A tail of k characters holds k - 1 whole bytes: "TQ==" leaves k = 2 and yields one. A single
  // leftover character yields none.
  if (k > 1) {
    for (int i = k; i < 4; ++i) group[i] = 0;
    const unsigned char bytes[3] = {
        static_cast<unsigned char>(group[0] * 4 + group[1] / 16),
        static_cast<unsigned char>((group[1] % 16) * 16 + group[2] / 4),
        static_cast<unsigned char>((group[2] % 4) * 64 + group[3])};
    for (int i = 0; i < k - 1; ++i) out.push_back(bytes[i]);
  }
  return out;
}
