#pragma once

#include <cstddef>
#include <cstdint>

namespace vxc {

// Library text of the blur, circle-of-confusion, resampling, colour
// conversion and background replacement kernels, compiled under the key
// "bokeh_blur_metal_kernel_srcs".
extern const char* const bokeh_blur_metal_kernel_srcs;

// Binds the kernels the library names; once per process, before the first
// compilation of the library. False when a name was already taken by
// another kernel (the failure is logged).
bool RegisterBokehBlurKernels();

// The per-texel weight of the unblurred value in the blend kernels and of
// the frame in the background kernels, for a row of n CoC or mask values:
// out[x] = 0 where v[x] lies outside the form's range, else
//   kBlendY / kBlendYLow     (0 < v < 1):   exp(-10 v) / 1 / (1 + exp(-10 (0.3 - v)))
//   kBlendUV / kBlendUVLow   (v != 0, v < 1): the same
//   kCut                     (0 < v != 1):  1 / (1 + exp(-20 (v - 0.8)))
// With `vector` the eight-lane form runs where the processor has it; it
// computes exp in double precision and rounds once, so it differs from the
// scalar form's expf by at most one unit in the last place.
enum class BokehWeightForm { kBlendY, kBlendYLow, kBlendUV, kBlendUVLow, kCut };
void BokehRowWeights(BokehWeightForm form, const float* v, int n, float* out, bool vector = true);
// The same weights from a table of each form read with linear
// interpolation, as the blend and background kernels use them: within
// 1e-6 of the exact value, exactly 0 outside the form's range.
void BokehRowWeightsTable(BokehWeightForm form, const float* v, int n, float* out, bool vector = true);

// One row of n texels of the conversion to BGRA (video-range BT.601, opaque
// alpha, rounded half to even): luma yv, and each chroma plane mixed from
// the rows around it, u0 * (1 - t) + u1 * t. With `vector` the eight-lane
// form runs where the processor has it; it gives the same bytes.
// One row of n texels of the luma blend: the blurred luma resampled from
// four texel rows expanded to the output columns (a, b the upper row's two
// column taps, c, e the lower row's; column weights rx, row weight ry),
// mixed with the unblurred luma `sharp` by the CoC k and the weights w of
// BokehRowWeightsTable, rounded half to even. The eight-lane form (with
// `vector`, where the processor has it) gives the same bytes.
void BokehBlendLumaRow(const float* rx, float ry, const float* a, const float* b, const float* c, const float* e,
                       const uint8_t* sharp, const float* k, const float* w, int n, uint8_t* out, bool vector = true);
// The blur's window runs for window row j of a band, column by column
// (stride columns): hval holds each column's window-row CoC (0 for none,
// NaN where the window row mixes two), run and val the rows from j down
// that agree so and the CoC they hold, the window row below's in the next
// stride entries (not read when last_row), and next_row each column's first
// row below j that holds a CoC or is mixed, updated for j. The eight-lane
// form (with `vector`, where the processor has it) gives the same values.
void BokehWindowRunsRow(const float* hval, int j, bool last_row, int* run, float* val, int* next_row, int stride,
                        bool vector = true);

// What a blur of `ch` channels (1 luma, 2 chroma) of kind `kind` (0 plain,
// 1 light spot, 2 CPU light spot) sets up for the neighbours of band rows
// [y0, y0 + rows) and columns [x0, x0 + n), from the values (`ch` bytes a
// texel) and the CoC texture (for chroma, twice the size: a texel's CoC is
// its 2 x 2 block's mean), with the spread scale r2 and factor `spread`.
// `out` receives rows * n floats each of the spread, the coverage
// numerator, the CoC and, per channel, v · w and w; returns the widest
// spread. The eight-lane form (with `vector`, where the processor has it)
// gives the same values.
float BokehBlurBandSetup(int ch, int kind, const uint8_t* values, size_t values_pitch, int values_w, int values_h,
                         const float* coc, size_t coc_pitch, int coc_w, int coc_h, float r2, float spread, int x0,
                         int y0, int rows, int n, float* out, bool vector = true);
// One row of n texels of the CoC and the luma blend together: the CoC
// resampled from its four rows expanded to the output columns (coc_rows:
// upper row's two column taps, then the lower's) into k, its weights as
// BokehRowWeightsTable gives them, and BokehBlendLumaRow of the blurred
// luma's four rows with them. The eight-lane form (with `vector`, where the
// processor has it) gives the same values and bytes.
void BokehCocBlendLumaRow(BokehWeightForm form, const float* rx, float ry, const float* const* coc_rows,
                          const float* const* luma_rows, const uint8_t* sharp, int n, float* k, uint8_t* out,
                          bool vector = true);
// One row of n texels of the chroma blend: the unblurred pairs `sharp` (u,
// v interleaved) mixed with the blurred du, dv by the CoC k and the weights
// w of the unblurred pair (k exactly 0 keeps the pair, k below 1 mixes, any
// other takes the blurred one), rounded half to even. The eight-lane form
// (with `vector`, where the processor has it) gives the same bytes.
void BokehBlendChromaRow(const uint8_t* sharp, const float* du, const float* dv, const float* k, const float* w, int n,
                         uint8_t* out, bool vector = true);
// A blur kernel's output row of n texels of `ch` (1 or 2) interleaved
// channels: b and w hold each channel's gathered sums, q each texel's
// coverage factor, src the unblurred bytes of the first n_src texels (0
// after them). A texel with q 0, or a channel whose w is not above 0, keeps
// its byte; the others store b / w / 255 clamped and rounded half to even.
// The eight-lane form (with `vector`, where the processor has it) gives the
// same bytes.
void BokehBlurOutputRow(int ch, const float* b, const float* w, const float* q, const uint8_t* src, int n_src, int n,
                        uint8_t* out, bool vector = true);
// One channel of a row of `ch` (1 or 2) interleaved 8-bit channels as
// normalised values, byte / 255 rounded once, as a texture read gives
// them. The eight-lane form (with `vector`, where the processor has it)
// gives the same floats.
void BokehNormalisedRow(const uint8_t* row, int ch, int n, float* out, bool vector = true);
// A row of linear samples: out[k] = f[i0[k]] * (1 - t[k]) + f[i1[k]] * t[k]
// for a row f of `size` texels. The eight-lane form (with `vector`, where
// the processor has it) gives the same floats.
void BokehSampleMixRow(const float* f, int size, const int* i0, const int* i1, const float* t, int m, float* out,
                       bool vector = true);
void BokehConvertRow(const float* yv, const float* u0, const float* u1, const float* v0, const float* v1, float t,
                     int n, uint8_t* out, bool vector = true);

}  // namespace vxc
