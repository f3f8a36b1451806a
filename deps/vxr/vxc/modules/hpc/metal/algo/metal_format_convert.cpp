#include "metal/algo/metal_format_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "llog/llog.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "mtl/metal.h"

namespace vxc {

const char* const metal_algo_resource = R"(// Format conversion, resize, blur and copy kernels.
// Every kernel reads texture 0 and writes texture 1 at its grid position.
library metal_algo_resource
kernel convert_8u_to_32f
kernel convert_32f_to_8u
kernel copy
kernel resize_area
kernel resize_area_2x2
kernel resize_area_4x4
kernel resize_area_8x8
kernel resize_linear
kernel resize_linear_0_125
kernel resize_linear_0_25
kernel resize_linear_0_5
kernel resize_linear_2
kernel gaussian_blur_3_0_0_x
kernel gaussian_blur_3_0_0_y
kernel gaussian_blur_3_1_6_x
kernel gaussian_blur_3_1_6_y
kernel gaussian_blur_5_3_0_x
kernel gaussian_blur_5_3_0_y
kernel mean_blur_3_x
kernel mean_blur_3_y
kernel mean_blur_5_x
kernel mean_blur_5_y
)";

namespace {

// The part of a grid block that lies inside the bounding texture; the
// threads of the rounded-up grid outside it do nothing.
struct AlgoSpan {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

AlgoSpan AlgoClip(const mtl::GridBlock& b, const mtl::Texture& bound) {
  AlgoSpan s;
  s.x0 = static_cast<int>(std::min<uint32_t>(b.x_begin, static_cast<uint32_t>(bound.width())));
  s.x1 = static_cast<int>(std::min<uint32_t>(b.x_end, static_cast<uint32_t>(bound.width())));
  s.y0 = static_cast<int>(std::min<uint32_t>(b.y_begin, static_cast<uint32_t>(bound.height())));
  s.y1 = static_cast<int>(std::min<uint32_t>(b.y_end, static_cast<uint32_t>(bound.height())));
  return s;
}

// Pixels a kernel computes before writing them as one run.
constexpr int kAlgoChunk = 256;

// Body of a kernel that reads texture 0 and writes texture 1: `fn(src, dst,
// span)` computes every pixel of the span (columns x0 .. x1 - 1 of rows
// y0 .. y1 - 1), the span being clipped to the source or the destination.
using AlgoBody = std::function<void(mtl::Texture& src, mtl::Texture& dst, const AlgoSpan& span)>;

void AddKernel(const char* name, bool bound_by_source, AlgoBody fn) {
  mtl::KernelDef def;
  def.block = [bound_by_source, fn](const mtl::KernelArgs& args, const mtl::GridBlock& block) {
    mtl::Texture* src = args.texture(0);
    mtl::Texture* dst = args.texture(1);
    if (src == nullptr || dst == nullptr) return;
    const AlgoSpan span = AlgoClip(block, bound_by_source ? *src : *dst);
    if (!span.Empty()) fn(*src, *dst, span);
  };
  mtl::RegisterKernel(name, def);
}

// A kernel whose pixels are `fn(x, y, out, n)`: fills out[0 .. n - 1] with
// the pixels (x .. x + n - 1, y).
template <class Fn>
void AlgoForEachRun(mtl::Texture& dst, const AlgoSpan& span, Fn fn) {
  mtl::float4 out[kAlgoChunk];
  for (int y = span.y0; y < span.y1; ++y) {
    for (int x = span.x0; x < span.x1; x += kAlgoChunk) {
      const int n = std::min(kAlgoChunk, span.x1 - x);
      fn(x, y, out, n);
      dst.WriteRow(out, x, y, n);
    }
  }
}

// Reflect-101 border, repeated until the coordinate lies inside, so that
// taps wider than the image stay inside it too.
int AlgoReflect101(int c, int n) {
  if (n <= 1) return 0;
  while (c < 0 || c >= n) c = c < 0 ? -c : 2 * n - c - 2;
  return c;
}

void AddBlur(const std::string& name, std::vector<float> weights) {
  const int radius = static_cast<int>(weights.size() / 2);
  AddKernel((name + "_x").c_str(), true, [weights, radius](mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
    const int w = s.width();
    std::vector<mtl::float4> row(static_cast<size_t>(w));
    const float* k = weights.data();
    const int taps = 2 * radius + 1;
    AlgoForEachRun(d, span, [&](int x0, int y, mtl::float4* out, int n) {
      if (x0 == span.x0) s.ReadRow(0, y, w, row.data());
      for (int i = 0; i < n; ++i) {
        const int x = x0 + i;
        mtl::float4 sum(0.f);
        if (x - radius >= 0 && x + radius < w) {
          const mtl::float4* p = row.data() + (x - radius);
          for (int t = 0; t < taps; ++t) sum += p[t] * k[t];
        } else {
          for (int t = -radius; t <= radius; ++t) sum += row[AlgoReflect101(x + t, w)] * k[t + radius];
        }
        out[i] = sum;
      }
    });
  });
  AddKernel((name + "_y").c_str(), true, [weights, radius](mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
    const int taps = 2 * radius + 1;
    const int n_max = std::min(kAlgoChunk, span.x1 - span.x0);
    std::vector<mtl::float4> rows(static_cast<size_t>(taps) * n_max);
    const float* k = weights.data();
    AlgoForEachRun(d, span, [&](int x0, int y, mtl::float4* out, int n) {
      for (int t = 0; t < taps; ++t) {
        s.ReadRow(x0, AlgoReflect101(y + t - radius, s.height()), n, rows.data() + static_cast<size_t>(t) * n_max);
      }
      for (int i = 0; i < n; ++i) {
        mtl::float4 sum(0.f);
        for (int t = 0; t < taps; ++t) sum += rows[static_cast<size_t>(t) * n_max + i] * k[t];
        out[i] = sum;
      }
    });
  });
}

// Mean of the bx by by source block of every destination pixel, the block
// of (x, y) starting at (bx * x, by * y).
void BlockMeanSpan(mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span, int bx, int by) {
  const int n_max = std::min(kAlgoChunk, span.x1 - span.x0);
  const size_t row_len = static_cast<size_t>(n_max) * bx;
  std::vector<mtl::float4> rows(row_len * by);
  const float count = static_cast<float>(bx * by);
  AlgoForEachRun(d, span, [&](int x0, int y, mtl::float4* out, int n) {
    for (int j = 0; j < by; ++j) s.ReadRow(bx * x0, by * y + j, bx * n, rows.data() + j * row_len);
    for (int i = 0; i < n; ++i) {
      mtl::float4 sum(0.f);
      for (int j = 0; j < by; ++j) {
        const mtl::float4* p = rows.data() + j * row_len + static_cast<size_t>(bx) * i;
        for (int c = 0; c < bx; ++c) sum += p[c];
      }
      out[i] = sum / count;
    }
  });
}

void AddBlockMean(const char* name, int block) {
  AddKernel(name, false, [block](mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
    BlockMeanSpan(s, d, span, block, block);
  });
}

void AddEnlarge(const char* name, float factor) {
  AddKernel(name, false, [factor](mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
    const int w = s.width();
    std::vector<mtl::float4> top_row(static_cast<size_t>(w)), bottom_row(static_cast<size_t>(w));
    AlgoForEachRun(d, span, [&](int x0, int y, mtl::float4* out, int n) {
      const float uy = std::min(std::max((y + 0.5f) * factor - 0.5f, 0.f), static_cast<float>(s.height() - 1));
      const int iy = static_cast<int>(std::floor(uy));
      const float ty = uy - iy;
      const int ny = std::min(iy + 1, s.height() - 1);
      if (x0 == span.x0) {
        s.ReadRow(0, iy, w, top_row.data());
        s.ReadRow(0, ny, w, bottom_row.data());
      }
      for (int i = 0; i < n; ++i) {
        const int x = x0 + i;
        const float ux = std::min(std::max((x + 0.5f) * factor - 0.5f, 0.f), static_cast<float>(w - 1));
        const int ix = static_cast<int>(std::floor(ux));
        const float tx = ux - ix;
        const int nx = std::min(ix + 1, w - 1);
        const mtl::float4 top = mtl::mix(top_row[ix], top_row[nx], tx);
        const mtl::float4 bottom = mtl::mix(bottom_row[ix], bottom_row[nx], tx);
        out[i] = mtl::mix(top, bottom, ty);
      }
    });
  });
}

// The area reduction steps through the source by whole pixels: the scale of
// an axis is the integer quotient of the sizes (1920 over 800 steps by 2),
// so each destination pixel is the plain mean of its sx by sy window and the
// source's last columns and rows past sx * W and sy * H are not read. A
// destination axis larger than the source's has no window at all; its
// pixels keep what the destination held rather than a mean of nothing.
void ResizeAreaSpan(mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
  const int scale_x = s.width() / d.width();
  const int scale_y = s.height() / d.height();
  if (scale_x == 0 || scale_y == 0) return;
  BlockMeanSpan(s, d, span, scale_x, scale_y);
}

// Same-format copies whose values survive a read and a write move the
// stored bytes; any other copy converts pixel by pixel.
void CopySpan(mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
  if (s.pixelFormat() == d.pixelFormat() && mtl::PixelFormatRoundTrips(s.pixelFormat()) &&
      span.x1 <= s.width() && span.y1 <= s.height()) {
    const size_t pixel = static_cast<size_t>(mtl::PixelFormatSize(s.pixelFormat()));
    for (int y = span.y0; y < span.y1; ++y) {
      std::memmove(d.RowBytes(y) + pixel * span.x0, s.RowBytes(y) + pixel * span.x0, pixel * (span.x1 - span.x0));
    }
    return;
  }
  AlgoForEachRun(d, span, [&](int x, int y, mtl::float4* out, int n) { s.ReadRow(x, y, n, out); });
}

mtl::SamplerState* LinearClampSampler(mtl::Device* device) {
  // One sampler for the process, like a sampler constant in a shader.
  static mtl::SamplerState* sampler = [device] {
    mtl::SamplerDescriptor d;
    d.min_filter = d.mag_filter = mtl::kSamplerFilterLinear;
    d.normalized_coordinates = true;
    return device->newSamplerState(d);
  }();
  return sampler;
}

bool RegisterAlgoKernels() {
  AddKernel("convert_8u_to_32f", true, [](mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
    AlgoForEachRun(d, span, [&](int x, int y, mtl::float4* out, int n) {
      s.ReadRow(x, y, n, out);
      for (int i = 0; i < n; ++i) out[i] = out[i] * 255.f;
    });
  });
  AddKernel("convert_32f_to_8u", true, [](mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
    AlgoForEachRun(d, span, [&](int x, int y, mtl::float4* out, int n) {
      s.ReadRow(x, y, n, out);
      for (int i = 0; i < n; ++i) out[i] = out[i] / 255.f;
    });
  });
  AddKernel("copy", false, CopySpan);
  AddKernel("resize_area", false, ResizeAreaSpan);
  AddBlockMean("resize_area_2x2", 2);
  AddBlockMean("resize_area_4x4", 4);
  AddBlockMean("resize_area_8x8", 8);
  // The destination pixel (x, y) maps to the source position p = (x, y) *
  // (w, h) / (W, H), sampled at the centre of the source texel p starts,
  // so the first row and column land on the source's own.
  AddKernel("resize_linear", false, [](mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
    mtl::SamplerState* sampler = LinearClampSampler(s.device());
    if (sampler == nullptr) return;
    const float w = static_cast<float>(s.width()), h = static_cast<float>(s.height());
    const float rx = w / static_cast<float>(d.width()), ry = h / static_cast<float>(d.height());
    AlgoForEachRun(d, span, [&](int x0, int y, mtl::float4* out, int n) {
      for (int i = 0; i < n; ++i) {
        const mtl::float2 coord{(static_cast<float>(x0 + i) * rx + 0.5f) / w, (static_cast<float>(y) * ry + 0.5f) / h};
        out[i] = s.Sample(*sampler, coord);
      }
    });
  });
  AddEnlarge("resize_linear_0_125", 0.125f);
  AddEnlarge("resize_linear_0_25", 0.25f);
  AddEnlarge("resize_linear_0_5", 0.5f);
  AddKernel("resize_linear_2", false, [](mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
    const int n_max = std::min(kAlgoChunk, span.x1 - span.x0);
    std::vector<mtl::float4> row(2 * static_cast<size_t>(n_max));
    AlgoForEachRun(d, span, [&](int x0, int y, mtl::float4* out, int n) {
      s.ReadRow(2 * x0, 2 * y, 2 * n, row.data());
      for (int i = 0; i < n; ++i) out[i] = row[2 * static_cast<size_t>(i)];
    });
  });
  AddBlur("gaussian_blur_3_0_0", {0.25f, 0.5f, 0.25f});
  AddBlur("gaussian_blur_3_1_6", {0.31097516f, 0.37804967f, 0.31097516f});
  AddBlur("gaussian_blur_5_3_0", {0.1782032576265784f, 0.2105222740037377f, 0.2225489367393678f,
                                  0.2105222740037377f, 0.1782032576265784f});
  // The three-tap mean weighs each tap 0.333, a little under a third.
  AddBlur("mean_blur_3", std::vector<float>(3, 0.333f));
  AddBlur("mean_blur_5", std::vector<float>(5, 0.2f));
  return true;
}

const bool kAlgoKernelsRegistered = RegisterAlgoKernels();

}  // namespace

MetalAlgoFormatConvert::MetalAlgoFormatConvert() {
  (void)kAlgoKernelsRegistered;
  context_ = MetalContext::GetDefaultContext();
  if (!context_) {
    LLOGE << "vxc: MetalAlgoFormatConvert: !context_";
    return;
  }
  pipeline_8u_to_32f_ = context_->NewPipelineState("metal_algo_resource", metal_algo_resource, "convert_8u_to_32f");
  pipeline_32f_to_8u_ = context_->NewPipelineState("metal_algo_resource", metal_algo_resource, "convert_32f_to_8u");
}

MetalAlgoFormatConvert::~MetalAlgoFormatConvert() {
  pipeline_32f_to_8u_.reset();
  pipeline_8u_to_32f_.reset();
  context_.reset();
}

void MetalAlgoFormatConvert::Convert8UTo32F(const std::shared_ptr<MetalTexture>& src,
                                            const std::shared_ptr<MetalTexture>& dst,
                                            std::shared_ptr<MetalCommandBuffer> command_buffer) {
  Run(pipeline_8u_to_32f_, src, dst, std::move(command_buffer));
}

void MetalAlgoFormatConvert::Convert32FTo8U(const std::shared_ptr<MetalTexture>& src,
                                            const std::shared_ptr<MetalTexture>& dst,
                                            std::shared_ptr<MetalCommandBuffer> command_buffer) {
  Run(pipeline_32f_to_8u_, src, dst, std::move(command_buffer));
}

void MetalAlgoFormatConvert::Run(const std::shared_ptr<MetalComputePipelineState>& pipeline,
                                 const std::shared_ptr<MetalTexture>& src, const std::shared_ptr<MetalTexture>& dst,
                                 std::shared_ptr<MetalCommandBuffer> command_buffer) {
  if (!context_ || !dst) return;
  const bool own = !command_buffer;
  if (own) command_buffer = context_->NewCommandBuffer();
  if (!command_buffer) return;
  std::shared_ptr<MetalComputeCommandEncoder> encoder = context_->NewComputeCommandEncoder(command_buffer);
  if (encoder) {
    encoder->SetComputePipelineSate(pipeline);
    encoder->SetTexture(src, 0, false);
    encoder->SetTexture(dst, 1, false);
    encoder->Dispatch(static_cast<uint32_t>(dst->width_), static_cast<uint32_t>(dst->height_));
    encoder->EndEncoding();
  }
  if (own) {
    command_buffer->Commit();
    command_buffer->WaitUntilCompleted();
  }
}

}  // namespace vxc
