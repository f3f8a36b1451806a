#include "trackerv2/library/siamrpn/mnn/mnn_siamrpn_tracker.h"

#include <tbb/parallel_for.h>

#include <cstddef>
#include <memory>

namespace vxt {

namespace {

// Planar channels to groups of four lanes; lanes without a channel hold 0.
void PackC4(const float* src, float* dst, int channels, size_t plane) {
  const int groups = (channels + 3) / 4;
  for (int q = 0; q < groups; ++q) {
    float* g = dst + static_cast<size_t>(q) * plane * 4;
    for (int l = 0; l < 4; ++l) {
      const int c = q * 4 + l;
      if (c < channels) {
        const float* s = src + static_cast<size_t>(c) * plane;
        for (size_t p = 0; p < plane; ++p) g[p * 4 + static_cast<size_t>(l)] = s[p];
      } else {
        for (size_t p = 0; p < plane; ++p) g[p * 4 + static_cast<size_t>(l)] = 0.f;
      }
    }
  }
}

}  // namespace

bool DepthwiseConv2DPackC4_S1D1P0B0(const float* input, const float* kernel, float* output, int channels,
                                    int height, int width, int kernel_height, int kernel_width) {
  if (input == nullptr || kernel == nullptr || output == nullptr) return false;
  if (channels < 1 || kernel_height < 1 || kernel_width < 1 || kernel_height > height || kernel_width > width) {
    return false;
  }
  const int out_h = height - kernel_height + 1;
  const int out_w = width - kernel_width + 1;
  const int groups = (channels + 3) / 4;
  const size_t in_plane = static_cast<size_t>(height) * static_cast<size_t>(width);
  const size_t k_plane = static_cast<size_t>(kernel_height) * static_cast<size_t>(kernel_width);
  const size_t out_plane = static_cast<size_t>(out_h) * static_cast<size_t>(out_w);
  const size_t g = static_cast<size_t>(groups);

  std::unique_ptr<float[]> packed_in(new float[g * in_plane * 4]);
  std::unique_ptr<float[]> packed_k(new float[g * k_plane * 4]);
  std::unique_ptr<float[]> packed_out(new float[g * out_plane * 4]);
  std::unique_ptr<float[]> column(new float[k_plane * out_plane * 4]);
  PackC4(input, packed_in.get(), channels, in_plane);
  PackC4(kernel, packed_k.get(), channels, k_plane);

  for (int q = 0; q < groups; ++q) {
    const float* in_g = packed_in.get() + static_cast<size_t>(q) * in_plane * 4;
    const float* k_g = packed_k.get() + static_cast<size_t>(q) * k_plane * 4;
    float* out_g = packed_out.get() + static_cast<size_t>(q) * out_plane * 4;
    // Block t = ky * kW + kx holds, per output pixel, the input pixel under
    // tap t, so every tap reads one contiguous run.
    for (int ky = 0; ky < kernel_height; ++ky) {
      for (int kx = 0; kx < kernel_width; ++kx) {
        float* block = column.get() + (static_cast<size_t>(ky) * kernel_width + kx) * out_plane * 4;
        for (int oy = 0; oy < out_h; ++oy) {
          const float* run = in_g + (static_cast<size_t>(oy + ky) * width + kx) * 4;
          float* dst = block + static_cast<size_t>(oy) * out_w * 4;
          for (size_t i = 0; i < static_cast<size_t>(out_w) * 4; ++i) dst[i] = run[i];
        }
      }
    }
    const float* col = column.get();
    tbb::parallel_for(size_t{0}, out_plane, [col, k_g, out_g, k_plane, out_plane](size_t p) {
      float acc[4];
      for (int l = 0; l < 4; ++l) acc[l] = col[p * 4 + l] * k_g[l];
      for (size_t t = 1; t < k_plane; ++t) {
        const float* x = col + (t * out_plane + p) * 4;
        const float* k = k_g + t * 4;
        for (int l = 0; l < 4; ++l) {
          acc[l] = k[l] * x[l] + acc[l];
        }
      }
      for (int l = 0; l < 4; ++l) out_g[p * 4 + l] = acc[l];
    });
  }

  for (int c = 0; c < channels; ++c) {
    const float* src = packed_out.get() + static_cast<size_t>(c / 4) * out_plane * 4 + static_cast<size_t>(c % 4);
    float* dst = output + static_cast<size_t>(c) * out_plane;
    for (size_t p = 0; p < out_plane; ++p) dst[p] = src[p * 4];
  }
  return true;
}

}  // namespace vxt
