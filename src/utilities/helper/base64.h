#pragma once

#include <string>
#include <vector>

// Lenient Base64 decoding: stops at the first character outside the standard
// alphabet (or at "=") and returns what was decoded up to there.
std::vector<unsigned char> base64_decode(const std::string& encoded);
