/*
 * Gives the editor stateless helpers for picking files, trimming paths and small number work. Each
 * works on its arguments alone and none depends on another, so they may be called in any order.
 */
#include "application/pano_ae/common/tools.h"

#include <cmath>
#include <opencv2/core/utility.hpp>
#include <stdexcept>

namespace vxa {
namespace pano_ae {

int GetPathVector(std::vector<std::string>& out, const std::string& folder, const std::vector<std::string>& keys) {
  out.clear();
  if (keys.empty()) return 0;
  std::vector<cv::String> files;
  cv::glob(folder + "/*.*", files, false);
  for (const auto& f : files) {
    for (const auto& key : keys) {
      // The key is sought in the whole path, so one that occurs in the folder name selects each
      // listed file. The break keeps a file matching two keys from being added twice.
      if (f.find(key) != std::string::npos) {
        out.push_back(f);
        break;
      }
    }
  }
  return 0;
}

std::string GetBaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t back = path.rfind('\\');
  size_t begin = 0;
  size_t sep = std::string::npos;
  if (slash != std::string::npos) sep = slash;
  if (back != std::string::npos && (sep == std::string::npos || back > sep)) sep = back;
  if (sep != std::string::npos) begin = sep + 1;
  size_t end = path.size();
  const size_t dot = path.rfind('.');
  // A dot inside a folder name is no extension: "a.b/clip" gives "clip", while "a/clip.tar.gz"
  // gives "clip.tar".
  if (dot != std::string::npos && dot >= begin) end = dot;
  return path.substr(begin, end - begin);
}

std::vector<int> Range(int n) {
  if (n < 0) throw std::length_error("Range: negative length");
  std::vector<int> r(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) r[static_cast<size_t>(i)] = i;
  return r;
}

int GetPython3Round(const float& x) {
  const float f = x - std::floor(x);
  if (std::fabs(0.5f - f) < 0.00001f) {
    const int t = static_cast<int>(x);
    // An odd truncated value moves up by one: 2.5 stays 2, 3.5 becomes 4.
    return t + (t & 1);
  }
  return static_cast<int>(x + std::copysign(0.49999997f, x));
}

float CalculateVar(const std::vector<float>& v, bool sample) {
  if (v.empty()) return 0.f;
  // Dividing by n - 1 leaves nothing for a single value, hence the zero return below. For {1, 3}
  // the squares sum to 2, giving 2 as a sample and 1 otherwise.
  const size_t d = sample ? v.size() - 1 : v.size();
  if (d == 0) return 0.f;
  double sum = 0.0;
  for (float x : v) sum += x;
  const double mean = sum / static_cast<double>(v.size());
  double sq = 0.0;
  for (float x : v) sq += (x - mean) * (x - mean);
  return static_cast<float>(sq / static_cast<double>(d));
}

}  // namespace pano_ae
}  // namespace vxa
