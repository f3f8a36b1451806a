// The smoother's device kernel: per pixel the table lookup with the
// tetrahedral interpolation of the CPU path (rounded), the lightness
// strength in sRGB L*a*b* and the total strength, so that both back ends
// give the same colours.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "isp/curve/lut3d.h"
#include "isp/neural_lut_smooth/neural_lut_color.h"
#include "isp/neural_lut_smooth/neural_lut_smooth_base.h"
#include "isp/neural_lut_smooth/neural_lut_smooth_metal.h"
#include "llog/llog.h"
#include "mtl/metal.h"

namespace vxc {

// The text carries just the library and kernel names; the work is done by NeuralLutSmoothKernel,
// registered below under the same name.
const char* const neural_lut_metal_kernel_srcs = R"(// Neural colour table: lookup, lightness and total strength.
library neural_lut_metal_kernel_srcs
kernel lut_smooth
)";

namespace {

void NeuralLutKernelFail(const char* what) { throw std::runtime_error(std::string("lut_smooth: ") + what); }

// buffer 0 parameters, texture 0 source (BGRA), 1 table (RGBA8Uint,
// 17 x 289), 2 destination (BGRA).
void NeuralLutSmoothKernel(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const mtl::Texture* src = args.texture(0);
  const mtl::Texture* lut = args.texture(1);
  mtl::Texture* dst = args.texture(2);
  const uint8_t* pbytes = args.buffer(0);
  // The length is checked before the copy below, which reads a whole NeuralLutParams from the
  // bound buffer.
  if (!src || !lut || !dst || !pbytes || args.buffer_length(0) < sizeof(NeuralLutParams))
    NeuralLutKernelFail("missing binding");
  NeuralLutParams p;
  std::memcpy(&p, pbytes, sizeof(p));
  if (p.lut_size <= 0 || p.lut_stride <= 0 || lut->width() < p.lut_size || lut->height() < p.lut_size * p.lut_size)
    NeuralLutKernelFail("table texture too small");
  // Source rows are addressed with output coordinates, so the source must cover the output.
  if (src->width() < dst->width() || src->height() < dst->height()) NeuralLutKernelFail("source smaller than output");
  // Each call builds its own table from the texture, so blocks share no table that could change
  // under them. The constructor's 17-node table is replaced when the parameters give another size.
  LUT3d<unsigned char> table;
  table.range = p.lut_range;
  table.stride = p.lut_stride;
  table.size = p.lut_size;
  table.table.create(p.lut_size * p.lut_size, p.lut_size, CV_8UC3);
  for (int y = 0; y < table.table.rows; ++y) {
    const uint8_t* row = lut->RowBytes(y);
    cv::Vec3b* out = table.table.ptr<cv::Vec3b>(y);
    // Rows are fetched one by one through RowBytes, and the fourth byte of each texel is dropped.
    for (int x = 0; x < p.lut_size; ++x) out[x] = cv::Vec3b(row[4 * x], row[4 * x + 1], row[4 * x + 2]);
  }
  // The block is cut to the output size, so a grid that reaches past the image does not write
  // outside it.
  const uint32_t x_end = std::min<uint32_t>(block.x_end, static_cast<uint32_t>(dst->width()));
  const uint32_t y_end = std::min<uint32_t>(block.y_end, static_cast<uint32_t>(dst->height()));
  const float lumi = p.lumi, total = p.total;
  for (uint32_t y = block.y_begin; y < y_end; ++y) {
    const uint8_t* s = src->RowBytes(static_cast<int>(y));
    uint8_t* d = dst->RowBytes(static_cast<int>(y));
    for (uint32_t x = block.x_begin; x < x_end; ++x) {
      const uint8_t* px = s + 4 * x;
      // Pixels are stored blue first, while red is the table's first index, so the order is turned
      // here and turned back on writing.
      const int r = px[2], g = px[1], b = px[0];
      cv::Vec<int, 3> t;
      if (table.stride > 1) {
        t = table.InterpTetrahedral(cv::Vec<int, 3>(r, g, b));
      } else {
        const cv::Vec3b& n = table.table.at<cv::Vec3b>(r * table.size + g, b);
        t = cv::Vec<int, 3>(n[0], n[1], n[2]);
      }
      for (int c = 0; c < 3; ++c) t[c] = std::min(255, std::max(0, t[c]));
      float ls[3], lt[3], styled[3];
      neural_lut::RgbToLab(r / 255.f, g / 255.f, b / 255.f, ls);
      neural_lut::RgbToLab(t[0] / 255.f, t[1] / 255.f, t[2] / 255.f, lt);
      // Only lightness is mixed; a* and b* stay those of the table colour. Source 40, table 60 and
      // lumi 0.25 give 45, while lumi 0 keeps the source lightness.
      lt[0] = ls[0] * (1.f - lumi) + lt[0] * lumi;
      neural_lut::LabToRgb(lt, styled);
      const float source[3] = {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
      uint8_t out[3];
      for (int c = 0; c < 3; ++c) {
        // The styled colour is taken to 8 bits before the blend, as the CPU
        // path stores it.
        const float styled8 = std::nearbyint(std::min(std::max(styled[c] * 255.f, 0.f), 255.f));
        // Source 100, styled 200 and total 0.25 give 125; total 0 returns the source colour.
        const float v = source[c] * (1.f - total) + styled8 * total;
        out[c] = static_cast<uint8_t>(std::nearbyint(std::min(std::max(v, 0.f), 255.f)));
      }
      uint8_t* o = d + 4 * x;
      o[0] = out[2];
      o[1] = out[1];
      o[2] = out[0];
      // The output is opaque whatever alpha the source had.
      o[3] = 255;
    }
  }
}

}  // namespace

bool RegisterNeuralLutKernels() {
  // The static runs the registration once, even with several threads calling. A failure is
  // remembered too: later calls return false without another try.
  static const bool registered = [] {
    mtl::KernelDef def;
    def.block = NeuralLutSmoothKernel;
    if (mtl::RegisterKernel("lut_smooth", def)) return true;
    LLOGE << "vxc: RegisterNeuralLutKernels: kernel lut_smooth not registered";
    return false;
  }();
  return registered;
}

}  // namespace vxc
