#pragma once

// Band-limited sinc interpolation between sample rates, with the two
// Kaiser-windowed filter tables, and the framing of a signal.

#include <vector>

#include "Utils/camfx_api.h"
#include "common.h"

namespace vxa {
namespace nlp {

// 0 the best filter, 1 the fast filter.
enum AudioResampleType : int { kResampleBest = 0, kResampleFast = 1 };

// Right halves of the low-pass filters, centre tap first, 512 entries per
// zero crossing, rounded to 8 decimals: 32769 and 8193 entries, made from
// their formula when the library is loaded.
CAMFX_API extern const std::vector<double>& kKaiserBestFilter;
CAMFX_API extern const std::vector<double>& kKaiserFastFilter;
// The same tables for code that may run while the library is being loaded.
const std::vector<double>& KaiserBestFilter();
const std::vector<double>& KaiserFastFilter();

// Converts in (32-bit floats, channels taken as one sequence) to out's
// rate; writes at most out.attr.data_bytes. Returns 0.
CAMFX_API int LibrosaResample(const AudioObj& in, AudioObj& out, AudioResampleType type);
CAMFX_API int ResampleKernel(const float* x, float* y, double ratio, const double* window,
                             const double* delta, int input_count, int window_length, int table_density);

// The weights of the 3:1 path: 192 (best) and 48 (fast) entries each.
CAMFX_API extern const float kBestFirstPartWeight[192];
CAMFX_API extern const float kBestSecondPartWeight[192];
CAMFX_API extern const float kFastFirstPartWeight[48];
CAMFX_API extern const float kFastSecondPartWeight[48];

// Only from a rate to exactly a third of it, channels kept apart; 0, or -1.
CAMFX_API int LibrosaResampleLite(const AudioObj& in, AudioObj& out, AudioResampleType type);
// Adds into y (callers zero it); 0, or -1 when the sizes do not belong together.
CAMFX_API int ResampleKernelLite(const float* x, float* y, float ratio, const float* first_weights,
                                 const float* second_weights, int frames, int window_length,
                                 int first_count, int table_density, int channels);

class CAMFX_API Util {
 public:
  // Appends frame_length vectors: frames[j][i] is sample j of frame i.
  static int Frame(const std::vector<float>& x, std::vector<std::vector<float>>& frames, int frame_length,
                   int hop_length);
};

}  // namespace nlp
}  // namespace vxa
