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

void AddBlockMean(const char* name, int block) {
  AddKernel(name, false, [block](mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
    const int n_max = std::min(kAlgoChunk, span.x1 - span.x0);
    const size_t row_len = static_cast<size_t>(n_max) * block;
    std::vector<mtl::float4> rows(row_len * block);
    AlgoForEachRun(d, span, [&](int x0, int y, mtl::float4* out, int n) {
      for (int j = 0; j < block; ++j) s.ReadRow(block * x0, block * y + j, block * n, rows.data() + j * row_len);
      for (int i = 0; i < n; ++i) {
        mtl::float4 sum(0.f);
        for (int j = 0; j < block; ++j) {
          const mtl::float4* p = rows.data() + j * row_len + static_cast<size_t>(block) * i;
          for (int c = 0; c < block; ++c) sum += p[c];
        }
        out[i] = sum / static_cast<float>(block * block);
      }
    });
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

// Area weights of the source cells [start, end) of one axis covers.
struct AreaSpan {
  int first = 0, last = 0;  // cells first .. last - 1
  double start = 0, end = 0;
  double Weight(int i) const { return std::min<double>(i + 1, end) - std::max<double>(i, start); }
};

AreaSpan SpanOf(int x, double scale, int n) {
  AreaSpan s;
  s.start = x * scale;
  s.end = std::min(s.start + scale, static_cast<double>(n));
  s.first = static_cast<int>(std::floor(s.start));
  s.last = std::min(static_cast<int>(std::ceil(s.end)), n);
  return s;
}

// The real ratio of the sizes, so that every source pixel is covered,
// partly covered cells weighted by the part inside the window.
void ResizeAreaSpan(mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
  const double scale_x = static_cast<double>(s.width()) / d.width();
  const double scale_y = static_cast<double>(s.height()) / d.height();
  // The columns each destination column covers, with their weights.
  struct Column {
    int first, count;
    size_t weights;
  };
  std::vector<Column> columns;
  std::vector<double> column_weights;
  for (int x = span.x0; x < span.x1; ++x) {
    const AreaSpan sx = SpanOf(x, scale_x, s.width());
    columns.push_back({sx.first, std::max(sx.last - sx.first, 0), column_weights.size()});
    for (int i = sx.first; i < sx.last; ++i) column_weights.push_back(sx.Weight(i));
  }
  const int first_cell = columns.front().first;
  int end_cell = first_cell;
  for (const Column& c : columns) end_cell = std::max(end_cell, c.first + c.count);
  const size_t row_len = static_cast<size_t>(end_cell - first_cell);
  std::vector<mtl::float4> rows;
  std::vector<mtl::float4> out(static_cast<size_t>(span.x1 - span.x0));
  std::vector<char> written(out.size());
  for (int y = span.y0; y < span.y1; ++y) {
    const AreaSpan sy = SpanOf(y, scale_y, s.height());
    const int row_count = std::max(sy.last - sy.first, 0);
    rows.resize(row_len * row_count);
    for (int j = 0; j < row_count; ++j) s.ReadRow(first_cell, sy.first + j, static_cast<int>(row_len), rows.data() + j * row_len);
    for (size_t x = 0; x < columns.size(); ++x) {
      const Column& c = columns[x];
      mtl::float4 sum(0.f);
      double total = 0;
      for (int j = 0; j < row_count; ++j) {
        const double wy = sy.Weight(sy.first + j);
        const mtl::float4* p = rows.data() + j * row_len + (c.first - first_cell);
        for (int i = 0; i < c.count; ++i) {
          const double w = wy * column_weights[c.weights + i];
          if (w <= 0) continue;
          sum += p[i] * static_cast<float>(w);
          total += w;
        }
      }
      written[x] = total > 0;
      if (total > 0) out[x] = sum / static_cast<float>(total);
    }
    // A pixel without weight keeps what the destination held.
    for (size_t x = 0; x < out.size();) {
      if (!written[x]) {
        ++x;
        continue;
      }
      size_t e = x;
      while (e < out.size() && written[e]) ++e;
      d.WriteRow(out.data() + x, span.x0 + static_cast<int>(x), y, static_cast<int>(e - x));
      x = e;
    }
  }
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
  // Samples at the centre of the destination pixel mapped into the source.
  AddKernel("resize_linear", false, [](mtl::Texture& s, mtl::Texture& d, const AlgoSpan& span) {
    mtl::SamplerState* sampler = LinearClampSampler(s.device());
    if (sampler == nullptr) return;
    AlgoForEachRun(d, span, [&](int x0, int y, mtl::float4* out, int n) {
      for (int i = 0; i < n; ++i) {
        const mtl::float2 coord{(x0 + i + 0.5f) / d.width(), (y + 0.5f) / d.height()};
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
