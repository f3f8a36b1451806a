#pragma once

namespace vxa {

// atan(i / 255) for i = 0..255, entry 256 repeating entry 255.
extern const float ATAN_LUT[257];

// Cubic approximation of atan(t) for |t| <= 1.
float AtanFastApproxCubic(float t);
// Two-argument arctangents, y first; answers lie in [-pi, pi].
float Atan2FastApproxCubic(float y, float x);
float Atan2FastBilinearLUT(float y, float x);
float Atan2FastApproxLUT(float y, float x);

}  // namespace vxa
