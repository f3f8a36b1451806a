// The deflicker's compute kernels on the device: area reductions, warps by
// a flow texture, 3 x 3 variation maps, difference maps with their opening
// and box blur, the weighted merges of a frame with one or two warped
// neighbours, and the interpolation blends. Each kernel computes one value
// per pixel of its bounding texture and reads through the sampler at 0.

#include "special_effects/deflicker/deflicker_metal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

#include "mtl/metal.h"

namespace vxc {
namespace metal_kernel {

// The text holds names only. The C++ body of each kernel is bound under the same name in
// RegisterDeflickerMetalKernels, so keep this list and those registrations in step when adding or
// renaming a kernel.
const char* const deflicker_metal_kernel_src = R"(// Deflicker kernels: reductions, warps,
// variation and difference maps, morphology, blur and weighted merges.
library deflicker_metal_kernel_src
kernel resize_area_c1
kernel resize_area_8_c1
kernel resize_area_align_c1
kernel gen_interp_img1
kernel gen_interp_img2
kernel get_flow_std_gray
kernel resize_bl
kernel get_std_map_3x3
kernel get_diff_std
kernel erode_3x3
kernel dilate_5x5
kernel box_blur_sep_11
kernel block_merge
kernel block_merge2
kernel block_merge_motion
kernel block_merge2_motion
)";

}  // namespace metal_kernel

namespace {

using mtl::KernelArgs;
using mtl::Texture;

// Filled by a raw byte copy from buffer 0, so the order and width of the two fields must match
// what is put in that buffer.
struct Pushc {
  int32_t sx, sy;
};

// Holds references to the arguments and sampler of the running block, so it must not outlive the
// ForEach call that builds it.
struct Ctx {
  const KernelArgs& a;
  const mtl::SamplerState& s;
  // The coordinates go to the sampler unchanged. Whether they mean fractions or pixels depends on
  // the sampler bound at 0: get_std_map_3x3 passes pixel positions, the other kernels pass
  // fractions of the texture size.
  float At(int tex, float u, float v) const { return a.texture(tex)->Sample(s, mtl::float2{u, v}).x; }
  mtl::float2 At2(int tex, float u, float v) const {
    const mtl::float4 r = a.texture(tex)->Sample(s, mtl::float2{u, v});
    return mtl::float2{r.x, r.y};
  }
};

// Runs `f(ctx, x, y, W, H)` for every pixel of the block inside the bounding
// texture `bound`, writing its value into `out` at (x, y) or, transposed, (y, x).
template <class PixelFn>
void ForEach(const KernelArgs& a, const mtl::GridBlock& b, int bound, int out, bool transposed, const PixelFn& f) {
  Texture* bt = a.texture(bound);
  Texture* ot = a.texture(out);
  const mtl::SamplerState* s = a.sampler(0);
  // A missing bounding texture, output or sampler makes the kernel write nothing, and no error is
  // reported.
  if (bt == nullptr || ot == nullptr || s == nullptr) return;
  const Ctx c{a, *s};
  const int W = bt->width(), H = bt->height();
  // Clips the block to the texture, since a grid block may reach past its right or bottom edge.
  const int xe = std::min<int>(static_cast<int>(b.x_end), W), ye = std::min<int>(static_cast<int>(b.y_end), H);
  for (int y = static_cast<int>(b.y_begin); y < ye; ++y) {
    for (int x = static_cast<int>(b.x_begin); x < xe; ++x) {
      const float v = f(c, x, y, static_cast<float>(W), static_cast<float>(H));
      if (transposed) {
        // The bounds test is swapped along with the coordinates: the value for pixel (3, 7) lands
        // at (7, 3), so y is held against the width and x against the height.
        if (y < ot->width() && x < ot->height()) ot->Write(mtl::float4(v, 0.f, 0.f, 1.f), y, x);
      } else if (x < ot->width() && y < ot->height()) {
        ot->Write(mtl::float4(v, 0.f, 0.f, 1.f), x, y);
      }
    }
  }
}

// Falls back to 1 x 1 when the buffer is absent or too short, and raises each factor to at least
// 1, so AreaMean never divides by zero.
Pushc ScaleOf(const KernelArgs& a) {
  Pushc p{1, 1};
  if (a.buffer(0) != nullptr && a.buffer_length(0) >= sizeof(Pushc)) std::memcpy(&p, a.buffer(0), sizeof(p));
  p.sx = std::max(p.sx, 1);
  p.sy = std::max(p.sy, 1);
  return p;
}

// Averages the sx x sy source pixels behind one output pixel, taking the source to be W * sx by H
// * sy. With W = 480 and sx = 4, output column 10 reads source centres 40.5 to 43.5 out of 1920. A
// flow_tex of -1 means no warp.
float AreaMean(const Ctx& c, int tex, int x, int y, float W, float H, int sx, int sy, int flow_tex) {
  const float gw = W * sx, gh = H * sy;
  float sum = 0.f;
  for (int j = 0; j < sy; ++j) {
    for (int i = 0; i < sx; ++i) {
      float u = (x * sx + 0.5f + i) / gw, v = (y * sy + 0.5f + j) / gh;
      if (flow_tex >= 0) {
        const Texture* f = c.a.texture(flow_tex);
        const mtl::float2 d = c.At2(flow_tex, u, v);
        // Flow vectors are in pixels of the flow texture, so dividing by its size gives a fraction
        // of the frame: 3 pixels in a field 160 wide shift the read by 0.01875 of the width. The
        // vector is fetched before u and v change, so it belongs to the unshifted position.
        u += d.x / f->width();
        v += d.y / f->height();
      }
      sum += c.At(tex, u, v);
    }
  }
  // The constant is 1/64, the exact reciprocal for the 8 x 8 case.
  return sx == 8 && sy == 8 && flow_tex < 0 ? sum * 0.015625f : sum / static_cast<float>(sx * sy);
}

// The reference `tex` warped by `flow` onto output pixel (x, y), the flow
// scaled by `k`.
float Warped(const Ctx& c, int tex, int flow, int x, int y, float W, float H, float kx, float ky) {
  // kx and ky turn flow-texture pixels into output pixels. With W = 1920 and a flow 160 wide, kx
  // is 12, and a vector of 2 moves the read by 24 pixels.
  const float px = (x + 0.5f) / W, py = (y + 0.5f) / H;
  const mtl::float2 d = c.At2(flow, px, py);
  return c.At(tex, (x + 0.5f + d.x * kx) / W, (y + 0.5f + d.y * ky) / H);
}

// Maps a difference to the share of weight taken from a neighbour. Up to 0.05 nothing is taken,
// 0.1 gives 0.255, and from about 0.217 on it stays at 0.85, so a neighbour keeps a weight of at
// least 0.15.
float Reduction(float std_value) { return std::min(1.f, std::max(0.f, std_value - 0.05f) * 6.f) * 0.85f; }

mtl::KernelDef Block(std::function<void(const KernelArgs&, const mtl::GridBlock&)> f) {
  mtl::KernelDef d;
  d.block = std::move(f);
  return d;
}

}  // namespace

void RegisterDeflickerMetalKernels() {
  static std::once_flag once;
  // Concurrent callers wait here until the first one has finished, so on return the kernels are
  // registered.
  std::call_once(once, [] {
    mtl::RegisterKernel("resize_area_c1", Block([](const KernelArgs& a, const mtl::GridBlock& b) {
      const Pushc p = ScaleOf(a);
      ForEach(a, b, 0, 0, false, [&](const Ctx& c, int x, int y, float W, float H) {
        return AreaMean(c, 1, x, y, W, H, p.sx, p.sy, -1);
      });
    }));
    mtl::RegisterKernel("resize_area_8_c1", Block([](const KernelArgs& a, const mtl::GridBlock& b) {
      ForEach(a, b, 0, 0, false, [&](const Ctx& c, int x, int y, float W, float H) {
        return AreaMean(c, 1, x, y, W, H, 8, 8, -1);
      });
    }));
    // Texture 1 is the flow and texture 2 the source. Each of the area samples is displaced by its
    // own flow vector, so warp and reduction happen in one pass.
    mtl::RegisterKernel("resize_area_align_c1", Block([](const KernelArgs& a, const mtl::GridBlock& b) {
      const Pushc p = ScaleOf(a);
      if (a.texture(1) == nullptr || a.texture(2) == nullptr) return;
      ForEach(a, b, 0, 0, false, [&](const Ctx& c, int x, int y, float W, float H) {
        return AreaMean(c, 2, x, y, W, H, p.sx, p.sy, 1);
      });
    }));
    mtl::RegisterKernel("resize_bl", Block([](const KernelArgs& a, const mtl::GridBlock& b) {
      if (a.texture(1) == nullptr) return;
      ForEach(a, b, 0, 0, false, [&](const Ctx& c, int x, int y, float W, float H) {
        return c.At(1, (x + 0.5f) / W, (y + 0.5f) / H);
      });
    }));
    mtl::RegisterKernel("get_flow_std_gray", Block([](const KernelArgs& a, const mtl::GridBlock& b) {
      if (a.texture(1) == nullptr || a.texture(2) == nullptr) return;
      ForEach(a, b, 0, 0, false, [&](const Ctx& c, int x, int y, float W, float H) {
        const Texture* f = c.a.texture(1);
        return Warped(c, 2, 1, x, y, W, H, W / f->width(), H / f->height());
      });
    }));
    mtl::RegisterKernel("get_std_map_3x3", Block([](const KernelArgs& a, const mtl::GridBlock& b) {
      if (a.texture(1) == nullptr) return;
      // Standard deviation over mean of the 3 x 3 neighbourhood. A common brightness gain scales
      // both and nearly cancels out. Eight values of 100 and one of 190 give a mean of 110, a
      // deviation of 28.3 and a result of about 0.257.
      ForEach(a, b, 0, 0, false, [&](const Ctx& c, int x, int y, float, float) {
        float v[9], sum = 0.f;
        int n = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) sum += (v[n++] = c.At(1, x + i + 0.5f, y + j + 0.5f) * 255.f);
        const float m = sum * 0.111111112f;
        float var = 0.f;
        for (float e : v) var += (e - m) * (e - m);
        // The small term keeps an all-black neighbourhood at 0 instead of 0/0.
        return std::sqrt(var * 0.111111112f) / (m + 0.000001f);
      });
    }));
    mtl::RegisterKernel("get_diff_std", Block([](const KernelArgs& a, const mtl::GridBlock& b) {
      for (int t = 0; t < 5; ++t)
        if (a.texture(t) == nullptr) return;
      // One pass fills two outputs: ForEach writes the difference of textures 0 and 1 to texture
      // 3, while the body writes that of textures 2 and 1 to texture 4. The second write bypasses
      // ForEach and so needs its own bounds check.
      ForEach(a, b, 3, 3, false, [&](const Ctx& c, int x, int y, float W, float H) {
        const float u = (x + 0.5f) / W, v = (y + 0.5f) / H, s = c.At(1, u, v);
        Texture* d1 = c.a.texture(4);
        if (x < d1->width() && y < d1->height()) d1->Write(mtl::float4(std::fabs(c.At(2, u, v) - s), 0.f, 0.f, 1.f), x, y);
        return std::fabs(c.At(0, u, v) - s);
      });
    }));
    auto morph = [](int radius, bool minimum) {
      // Captured by value because the stored function runs long after morph has returned.
      return Block([radius, minimum](const KernelArgs& a, const mtl::GridBlock& b) {
        if (a.texture(1) == nullptr) return;
        ForEach(a, b, 0, 0, false, [&](const Ctx& c, int x, int y, float W, float H) {
          float r = minimum ? 1e30f : -1e30f;
          for (int j = -radius; j <= radius; ++j)
            for (int i = -radius; i <= radius; ++i) {
              // Positions outside the texture are left to the sampler's addressing mode.
              const float e = c.At(1, (x + 0.5f + i) / W, (y + 0.5f + j) / H);
              r = minimum ? std::min(r, e) : std::max(r, e);
            }
          return r;
        });
      });
    };
    mtl::RegisterKernel("erode_3x3", morph(1, true));
    // The radius is larger than the erosion's, so what survives grows: a 3 x 3 bright patch erodes
    // to one pixel and then dilates to 5 x 5, while a lone bright pixel disappears.
    mtl::RegisterKernel("dilate_5x5", morph(2, false));
    // Blurs along x only and writes transposed, so a second run blurs the other axis and restores
    // the orientation. Texture 1 needs swapped dimensions, 240 x 320 for a 320 x 240 input; values
    // falling outside it are dropped.
    mtl::RegisterKernel("box_blur_sep_11", Block([](const KernelArgs& a, const mtl::GridBlock& b) {
      ForEach(a, b, 0, 1, true, [&](const Ctx& c, int x, int y, float W, float H) {
        float sum = 0.f;
        for (int i = -5; i <= 5; ++i) sum += c.At(0, (x + 0.5f + i) / W, (y + 0.5f) / H);
        return sum * 0.0909090936f;
      });
    }));
    // Textures 0 and 2 are the neighbours, 1 the frame itself, 3 and 4 their flows, 5 and 6 their
    // weight maps, 7 the output.
    auto merge3 = [](bool motion) {
      return Block([motion](const KernelArgs& a, const mtl::GridBlock& b) {
        for (int t = 0; t < 7; ++t)
          if (a.texture(t) == nullptr) return;
        ForEach(a, b, 7, 7, false, [&](const Ctx& c, int x, int y, float W, float H) {
          const Texture* f = c.a.texture(3);
          // Taken from texture 3 but applied to both warps, so the two flow textures must be the
          // same size.
          const float kx = W / f->width(), ky = H / f->height();
          const float u = (x + 0.5f) / W, v = (y + 0.5f) / H;
          const float r0 = Warped(c, 0, 3, x, y, W, H, kx, ky), r2 = Warped(c, 2, 4, x, y, W, H, kx, ky);
          const float s1 = c.At(1, u, v);
          // The motion variant reads the map as a ready weight. The other variant reads it as a
          // difference, where a larger value means less weight: 0.1 gives 0.745.
          const float w0 = motion ? c.At(5, u, v) : 1.f - Reduction(c.At(5, u, v));
          const float w2 = motion ? c.At(6, u, v) : 1.f - Reduction(c.At(6, u, v));
          // The frame's own weight is 1, so the divisor stays at least 1 for non-negative weights.
          // With s1 = 0.5, r0 = 0.8, r2 = 0.2, w0 = 1 and w2 = 0.5 the result is 1.4 / 2.5 = 0.56.
          return (s1 + r0 * w0 + r2 * w2) / (1.f + w0 + w2);
        });
      });
    };
    auto merge2 = [](bool motion) {
      return Block([motion](const KernelArgs& a, const mtl::GridBlock& b) {
        for (int t = 0; t < 4; ++t)
          if (a.texture(t) == nullptr) return;
        ForEach(a, b, 4, 4, false, [&](const Ctx& c, int x, int y, float W, float H) {
          const Texture* f = c.a.texture(2);
          const float u = (x + 0.5f) / W, v = (y + 0.5f) / H;
          const float r = Warped(c, 0, 2, x, y, W, H, W / f->width(), H / f->height());
          const float s = c.At(1, u, v);
          const float w = motion ? c.At(3, u, v) : 1.f - Reduction(c.At(3, u, v));
          // A weight of 0 returns the frame's own pixel unchanged, a weight of 1 the plain average
          // of the two.
          return (s + r * w) / (1.f + w);
        });
      });
    };
    mtl::RegisterKernel("block_merge", merge3(false));
    mtl::RegisterKernel("block_merge_motion", merge3(true));
    mtl::RegisterKernel("block_merge2", merge2(false));
    mtl::RegisterKernel("block_merge2_motion", merge2(true));
    mtl::RegisterKernel("gen_interp_img1", Block([](const KernelArgs& a, const mtl::GridBlock& b) {
      // Starts at 1 because ForEach itself checks texture 0, the output.
      for (int t = 1; t < 4; ++t)
        if (a.texture(t) == nullptr) return;
      ForEach(a, b, 0, 0, false, [&](const Ctx& c, int x, int y, float W, float H) {
        const float u = (x + 0.5f) / W, v = (y + 0.5f) / H, m = c.At(3, u, v);
        const mtl::float2 q = c.At2(2, u, v);
        // Texture 2 holds absolute pixel positions, not displacements, hence the half-pixel offset
        // and the division by the size. Both reads come from the same image, and a mask of 0
        // leaves the pixel as it is.
        return (c.At(1, u, v) + c.At(1, (q.x + 0.5f) / W, (q.y + 0.5f) / H) * m) / (1.f + m);
      });
    }));
    // The same blend with two position maps (2 and 4) and their masks (3 and 5). Samples 0.3, 0.6
    // and 0.9 with masks 1 and 0 give 0.9 / 2 = 0.45.
    mtl::RegisterKernel("gen_interp_img2", Block([](const KernelArgs& a, const mtl::GridBlock& b) {
      for (int t = 1; t < 6; ++t)
        if (a.texture(t) == nullptr) return;
      ForEach(a, b, 0, 0, false, [&](const Ctx& c, int x, int y, float W, float H) {
        const float u = (x + 0.5f) / W, v = (y + 0.5f) / H, m0 = c.At(3, u, v), m1 = c.At(5, u, v);
        const mtl::float2 q0 = c.At2(2, u, v), q1 = c.At2(4, u, v);
        return (c.At(1, u, v) + c.At(1, (q0.x + 0.5f) / W, (q0.y + 0.5f) / H) * m0 +
                c.At(1, (q1.x + 0.5f) / W, (q1.y + 0.5f) / H) * m1) /
               (1.f + m0 + m1);
      });
    }));
  });
}

}  // namespace vxc
