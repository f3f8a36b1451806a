/*
 * Converts 8-bit RGB pixels to 8-bit L*a*b* with integer arithmetic. Bytes pass through a gamma
 * table into linear values of 0 to 2040, through a 3 x 3 matrix of 12-bit fixed-point weights into
 * X, Y and Z relative to white, and through a cube-root table in which 32768 stands for 1. The
 * tables are shared by all converters and filled once by the first constructor, so the call
 * operators only read them.
 */
#include "application/autoeditor_v3.5/cvflow/frontend/utils/rgb2lab.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace vxa {
namespace crvcv {

const float kSRgb2XyzD65[9] = {0.412453f, 0.357580f, 0.180423f, 0.212671f, 0.715160f,
                               0.072169f, 0.019334f, 0.119193f, 0.950227f};
const float kD65[3] = {0.950456f, 1.0f, 1.088754f};

namespace {

constexpr int kGammaTabSize = 256;
// White lands on index 2040; the room up to 3071 takes sums up to about 1.5 times white, which
// custom coefficients can produce, and CbrtAt clamps whatever lies beyond.
constexpr int kCbrtTabSize = 3072;
uint16_t kSRgbGammaTabB[kGammaTabSize];
uint16_t kLinearGammaTabB[kGammaTabSize];
uint16_t kLabCbrtTabB[kCbrtTabSize];

uint16_t SaturateU16(double v) {
  const double r = std::nearbyint(v);
  return static_cast<uint16_t>(std::min(65535.0, std::max(0.0, r)));
}

void InitLabTabs() {
  for (int i = 0; i < kGammaTabSize; ++i) {
    const float x = static_cast<float>(i) * (1.0f / 255.0f);
    const double lin = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) * 0.9478672985781991, 2.4);
    kSRgbGammaTabB[i] = SaturateU16(lin * 2040.0);
    kLinearGammaTabB[i] = static_cast<uint16_t>(i * 8);
  }
  for (int i = 0; i < kCbrtTabSize; ++i) {
    const float x = static_cast<float>(i) * (1.0f / 2040.0f);
    const float f = x < 0.008856f ? x * 7.787f + 0.13793103f : std::cbrt(x);
    kLabCbrtTabB[i] = SaturateU16(static_cast<double>(f) * 32768.0);
  }
}

std::once_flag g_tabs_once;

inline int Descale(int x) { return (x + 2048) >> 12; }
inline unsigned char Sat8(int v) { return static_cast<unsigned char>(std::min(255, std::max(0, v))); }
inline int CbrtAt(int index) { return kLabCbrtTabB[std::min(kCbrtTabSize - 1, std::max(0, index))]; }

}  // namespace

RGB2Lab_b::RGB2Lab_b(int src_channels, int blue_index, const float* coeffs, const float* white_point, bool srgb)
    : src_channels_(std::max(3, src_channels)), is_srgb_(srgb) {
  std::call_once(g_tabs_once, InitLabTabs);
  const float* m = coeffs ? coeffs : kSRgb2XyzD65;
  const float* w = white_point ? white_point : kD65;
  // Dividing each row by its white component makes its weights sum to about 4096, so greys get
  // equal X, Y and Z: the default first row gives 1777 + 1541 + 778 = 4096. w[1] is not read, so a
  // custom white point must be scaled to Y = 1.
  const float scale[3] = {4096.0f / w[0], 4096.0f, 4096.0f / w[2]};
  // Matrix columns run red, green, blue, and bi ^ 2 is the end opposite blue. With blue at 0 the
  // red weight moves to position 2, so the operators multiply by byte position and their r, g and
  // b are merely first, second and third channel.
  const int bi = blue_index == 2 ? 2 : 0;
  for (int r = 0; r < 3; ++r) {
    coeffs_[3 * r + (bi ^ 2)] = static_cast<int>(std::nearbyint(m[3 * r] * scale[r]));
    coeffs_[3 * r + 1] = static_cast<int>(std::nearbyint(m[3 * r + 1] * scale[r]));
    coeffs_[3 * r + bi] = static_cast<int>(std::nearbyint(m[3 * r + 2] * scale[r]));
  }
}

void RGB2Lab_b::operator()(const unsigned char* src, unsigned char* dst, int n) const {
  const uint16_t* tab = is_srgb_ ? kSRgbGammaTabB : kLinearGammaTabB;
  const int* c = coeffs_;
  for (int i = 0; i < n; ++i, src += src_channels_, dst += 3) {
    const int r = tab[src[0]];
    const int g = tab[src[1]];
    const int b = tab[src[2]];
    const int fx = CbrtAt(Descale(r * c[0] + g * c[1] + b * c[2]));
    const int fy = CbrtAt(Descale(r * c[3] + g * c[4] + b * c[5]));
    const int fz = CbrtAt(Descale(r * c[6] + g * c[7] + b * c[8]));
    dst[0] = Sat8((296 * fy - 1320550) >> 15);
    // 4210688 is 128.5 x 32768: a grey with fx equal to fy gives 128, and the half makes the shift
    // round to nearest.
    dst[1] = Sat8((500 * (fx - fy) + 4210688) >> 15);
    dst[2] = Sat8((200 * (fy - fz) + 4210688) >> 15);
  }
}

void RGB2Lab_b::operator()(const unsigned char* p0, const unsigned char* p1, const unsigned char* p2,
                           unsigned char* dst, int n) const {
  const uint16_t* tab = is_srgb_ ? kSRgbGammaTabB : kLinearGammaTabB;
  const int* c = coeffs_;
  for (int i = 0; i < n; ++i) {
    const int r = tab[p0[i]];
    const int g = tab[p1[i]];
    const int b = tab[p2[i]];
    const int fy = CbrtAt(Descale(r * c[3] + g * c[4] + b * c[5]));
    // Both shortcuts agree with the formula: 4573 is the first fy that yields 1, and 32691 the
    // first that yields 255.
    dst[i] = fy < 4573 ? 0 : (fy >= 32691 ? 255 : Sat8((296 * fy - 1320550) >> 15));
  }
}

}  // namespace crvcv
}  // namespace vxa
