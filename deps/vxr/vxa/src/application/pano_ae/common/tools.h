#pragma once

// Small list, file-name and rounding helpers of the panoramic editor.

#include <string>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxa {
namespace pano_ae {

// The files of `folder` (names with a dot, no recursion) whose path holds
// one of `keys`, each at most once; always 0.
CAMFX_API int GetPathVector(std::vector<std::string>& out, const std::string& folder,
                            const std::vector<std::string>& keys);
// The file name without its folder and last extension.
CAMFX_API std::string GetBaseName(const std::string& path);
// 0 .. n - 1; a negative n throws std::length_error.
CAMFX_API std::vector<int> Range(int n);
// Nearest integer, ties to the even neighbour of the truncated value.
CAMFX_API int GetPython3Round(const float& x);
CAMFX_API float CalculateVar(const std::vector<float>& v, bool sample);

}  // namespace pano_ae
}  // namespace vxa
