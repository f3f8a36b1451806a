#include "metal/algo/metal_format_convert.h"

#include <algorithm>
#include <cmath>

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

using PixelFn = std::function<void(mtl::Texture& src, mtl::Texture& dst, int x, int y)>;

// The threads of the rounded-up grid outside the bounding texture do nothing.
void AddKernel(const char* name, bool bound_by_source, PixelFn fn) {
  mtl::KernelDef def;
  def.phases.push_back([bound_by_source, fn](const mtl::KernelArgs& args, const mtl::ThreadIds& ids) {
    mtl::Texture* src = args.texture(0);
    mtl::Texture* dst = args.texture(1);
    if (src == nullptr || dst == nullptr) return;
    const mtl::Texture* bound = bound_by_source ? src : dst;
    const int x = static_cast<int>(ids.gid.x), y = static_cast<int>(ids.gid.y);
    if (x >= bound->width() || y >= bound->height()) return;
    fn(*src, *dst, x, y);
  });
  mtl::RegisterKernel(name, def);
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
  AddKernel((name + "_x").c_str(), true, [weights, radius](mtl::Texture& s, mtl::Texture& d, int x, int y) {
    mtl::float4 sum(0.f);
    for (int k = -radius; k <= radius; ++k) sum += s.Read(AlgoReflect101(x + k, s.width()), y) * weights[k + radius];
    d.Write(sum, x, y);
  });
  AddKernel((name + "_y").c_str(), true, [weights, radius](mtl::Texture& s, mtl::Texture& d, int x, int y) {
    mtl::float4 sum(0.f);
    for (int k = -radius; k <= radius; ++k) sum += s.Read(x, AlgoReflect101(y + k, s.height())) * weights[k + radius];
    d.Write(sum, x, y);
  });
}

void AddBlockMean(const char* name, int block) {
  AddKernel(name, false, [block](mtl::Texture& s, mtl::Texture& d, int x, int y) {
    mtl::float4 sum(0.f);
    for (int j = 0; j < block; ++j) {
      for (int i = 0; i < block; ++i) sum += s.Read(block * x + i, block * y + j);
    }
    d.Write(sum / static_cast<float>(block * block), x, y);
  });
}

void AddEnlarge(const char* name, float factor) {
  AddKernel(name, false, [factor](mtl::Texture& s, mtl::Texture& d, int x, int y) {
    const float ux = std::min(std::max((x + 0.5f) * factor - 0.5f, 0.f), static_cast<float>(s.width() - 1));
    const float uy = std::min(std::max((y + 0.5f) * factor - 0.5f, 0.f), static_cast<float>(s.height() - 1));
    const int ix = static_cast<int>(std::floor(ux)), iy = static_cast<int>(std::floor(uy));
    const float tx = ux - ix, ty = uy - iy;
    const int nx = std::min(ix + 1, s.width() - 1), ny = std::min(iy + 1, s.height() - 1);
    const mtl::float4 top = mtl::mix(s.Read(ix, iy), s.Read(nx, iy), tx);
    const mtl::float4 bottom = mtl::mix(s.Read(ix, ny), s.Read(nx, ny), tx);
    d.Write(mtl::mix(top, bottom, ty), x, y);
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
  AddKernel("convert_8u_to_32f", true, [](mtl::Texture& s, mtl::Texture& d, int x, int y) {
    d.Write(s.Read(x, y) * 255.f, x, y);
  });
  AddKernel("convert_32f_to_8u", true, [](mtl::Texture& s, mtl::Texture& d, int x, int y) {
    d.Write(s.Read(x, y) / 255.f, x, y);
  });
  AddKernel("copy", false, [](mtl::Texture& s, mtl::Texture& d, int x, int y) { d.Write(s.Read(x, y), x, y); });
  // The real ratio of the sizes, so that every source pixel is covered,
  // partly covered cells weighted by the part inside the window.
  AddKernel("resize_area", false, [](mtl::Texture& s, mtl::Texture& d, int x, int y) {
    const AreaSpan sx = SpanOf(x, static_cast<double>(s.width()) / d.width(), s.width());
    const AreaSpan sy = SpanOf(y, static_cast<double>(s.height()) / d.height(), s.height());
    mtl::float4 sum(0.f);
    double total = 0;
    for (int j = sy.first; j < sy.last; ++j) {
      const double wy = sy.Weight(j);
      for (int i = sx.first; i < sx.last; ++i) {
        const double w = wy * sx.Weight(i);
        if (w <= 0) continue;
        sum += s.Read(i, j) * static_cast<float>(w);
        total += w;
      }
    }
    if (total > 0) d.Write(sum / static_cast<float>(total), x, y);
  });
  AddBlockMean("resize_area_2x2", 2);
  AddBlockMean("resize_area_4x4", 4);
  AddBlockMean("resize_area_8x8", 8);
  // Samples at the centre of the destination pixel mapped into the source.
  AddKernel("resize_linear", false, [](mtl::Texture& s, mtl::Texture& d, int x, int y) {
    mtl::SamplerState* sampler = LinearClampSampler(s.device());
    if (sampler == nullptr) return;
    const mtl::float2 coord{(x + 0.5f) / d.width(), (y + 0.5f) / d.height()};
    d.Write(s.Sample(*sampler, coord), x, y);
  });
  AddEnlarge("resize_linear_0_125", 0.125f);
  AddEnlarge("resize_linear_0_25", 0.25f);
  AddEnlarge("resize_linear_0_5", 0.5f);
  AddKernel("resize_linear_2", false, [](mtl::Texture& s, mtl::Texture& d, int x, int y) {
    d.Write(s.Read(2 * x, 2 * y), x, y);
  });
  AddBlur("gaussian_blur_3_0_0", {0.25f, 0.5f, 0.25f});
  AddBlur("gaussian_blur_3_1_6", {0.31097516f, 0.37804967f, 0.31097516f});
  AddBlur("gaussian_blur_5_3_0", {0.1782032576265784f, 0.2105222740037377f, 0.2225489367393678f,
                                  0.2105222740037377f, 0.1782032576265784f});
  AddBlur("mean_blur_3", std::vector<float>(3, 1.f / 3.f));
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
