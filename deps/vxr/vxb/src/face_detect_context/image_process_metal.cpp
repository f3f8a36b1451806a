/*
 * Resizes a pixel buffer and converts its colours in one compute pass, then reads the result back
 * as a BGR image. Init registers the two kernels, builds a pipeline for each and uploads the
 * colour factors; PreProcess picks a pipeline by in_format_ and binds textures at the indices that
 * kernel reads. The result texture and the read-back image stay with the object between frames,
 * and the texture is made anew when the target size changes. Init has to succeed first, since
 * PreProcess relies on the context, pipelines and parameter buffer it makes.
 */
#include "face_detect_context/image_process_metal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "mtl/metal.h"

namespace vxc {

cv::Mat GetYuv2RGBMatrix(eYuvEnc enc, eColorRange range, ePixelFormat out_format) {
  // Indexed as [standard][range][red, green, blue][Y, Cb, Cr, offset], so the numeric values of
  // both enums must keep this order. Rows with a luma factor of 1 belong to full range, those with
  // 1.164384 (255 / 219) to video range.
  static const float kTable[2][2][3][4] = {
      {{{1.f, 0.f, 1.402f, 0.f}, {1.f, -0.344136f, -0.714136f, 0.5f}, {1.f, 1.772f, 0.f, 0.5f}},
       {{1.164384f, 0.f, 1.596027f, 0.0625f},
        {1.164384f, -0.391762f, -0.812968f, 0.5f},
        {1.164384f, 2.017232f, 0.f, 0.5f}}},
      {{{1.f, 0.f, 1.5748f, 0.f}, {1.f, -0.187324f, -0.468124f, 0.5f}, {1.f, 1.8556f, 0.f, 0.5f}},
       {{1.164384f, 0.f, 1.792741f, 0.0625f},
        {1.164384f, -0.213249f, -0.532909f, 0.5f},
        {1.164384f, 2.112402f, 0.f, 0.5f}}},
  };
  const int e = static_cast<int>(enc), r = static_cast<int>(range);
  // Checked before indexing, as an enum cast from any integer can arrive here: eYuvEnc(2) gives an
  // empty matrix.
  if (e < 0 || e > 1 || r < 0 || r > 1) return cv::Mat();
  cv::Mat m(3, 4, CV_32F);
  const bool bgr = out_format == BGR24 || out_format == BGRA32;
  for (int row = 0; row < 3; ++row) {
    // For blue-first outputs the rows are taken in reverse: row 0 reads table row 2 (blue), row 1
    // stays green, row 2 reads row 0 (red).
    const int src = bgr ? 2 - row : row;
    for (int c = 0; c < 4; ++c) m.at<float>(row, c) = kTable[e][r][src][c];
  }
  return m;
}

}  // namespace vxc

namespace vxb {

namespace {

// The kernel names here recur in RegisterPreprocKernels, which supplies the code that runs, and in
// Init, which asks for the pipelines.
const char* const vxb_face_detect_preproc_kernel_srcs = R"(// Detector pre-processing: resize and
// colour conversion of NV12 or BGRA frames into a BGRA texture.
library vxb_face_detect_preproc_kernel_srcs
kernel ResizeNv12
kernel ResizeBgra
)";

// Layout of the parameter block as the kernels read it: a 3 x 3 matrix as
// three columns of four floats (column j holds row j of the table), then
// the luma offset.
struct CvtColorParams {
  // The fourth float of each column is padding: Init leaves it zero and the kernel reads only the
  // first three.
  float yuv2bgr[3][4];
  float y_offset;
};
// Twelve matrix floats and one offset make 13 x 4 = 52 bytes; the kernel checks its buffer against
// this same size.
static_assert(sizeof(CvtColorParams) == 52, "the parameter block is 52 bytes");

// Bilinear sample with normalised coordinates and clamp-to-edge addressing.
mtl::float4 SampleLinear(const mtl::Texture* t, float u, float v) {
  const int W = t->width(), H = t->height();
  // Texel centres lie at half positions, hence the 0.5: with W = 4, u = 0.5 gives x = 1.5, an
  // equal blend of texels 1 and 2.
  const float x = u * static_cast<float>(W) - 0.5f, y = v * static_cast<float>(H) - 0.5f;
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  // The weights come from the unclamped floor. At W = 4 and u = 0.0625, x is -0.25 and ax is 0.75,
  // but both neighbours clamp to texel 0, so the edge colour comes out unchanged.
  const float ax = x - fx0, ay = y - fy0;
  auto clampi = [](int i, int n) { return std::min(std::max(i, 0), n - 1); };
  const int x0 = clampi(static_cast<int>(fx0), W), x1 = clampi(static_cast<int>(fx0) + 1, W);
  const int y0 = clampi(static_cast<int>(fy0), H), y1 = clampi(static_cast<int>(fy0) + 1, H);
  const mtl::float4 top = mtl::mix(t->Read(x0, y0), t->Read(x1, y0), ax);
  const mtl::float4 bottom = mtl::mix(t->Read(x0, y1), t->Read(x1, y1), ax);
  return mtl::mix(top, bottom, ay);
}

// Calls f with the centre of each destination pixel on a 0..1 scale. As the coordinates carry no
// source size, the same u and v fit a luma plane and a chroma plane of half its size.
template <class PixelFn>
void ForEachPixel(mtl::Texture* dst, const mtl::GridBlock& b, const PixelFn& f) {
  // A block may reach past the texture, so its end is cut to the width and height before anything
  // is written.
  const int xe = std::min<int>(static_cast<int>(b.x_end), dst->width());
  const int ye = std::min<int>(static_cast<int>(b.y_end), dst->height());
  const float W = static_cast<float>(dst->width()), H = static_cast<float>(dst->height());
  for (int y = static_cast<int>(b.y_begin); y < ye; ++y)
    for (int x = static_cast<int>(b.x_begin); x < xe; ++x)
      dst->Write(f((static_cast<float>(x) + 0.5f) / W, (static_cast<float>(y) + 0.5f) / H), x, y);
}

void RegisterPreprocKernels() {
  static std::once_flag once;
  // Several objects may run Init, even at once; the registration happens a single time and the
  // other callers wait until it is done.
  std::call_once(once, [] {
    mtl::KernelDef nv12;
    nv12.block = [](const mtl::KernelArgs& a, const mtl::GridBlock& b) {
      const auto* p = a.buffer_as<const CvtColorParams>(0);
      mtl::Texture *luma = a.texture(0), *chroma = a.texture(1), *dst = a.texture(2);
      // With an argument missing or the block too short the kernel writes nothing, so the
      // destination keeps what it held.
      if (p == nullptr || a.buffer_length(0) < sizeof(CvtColorParams) || !luma || !chroma || !dst) return;
      ForEachPixel(dst, b, [&](float u, float v) {
        const float Y = SampleLinear(luma, u, v).x - p->y_offset;
        const mtl::float4 c = SampleLinear(chroma, u, v);
        // Chroma is centred on 0.5 here, which is why the matrix's own offset column is not needed
        // in the parameters.
        const float cb = c.x - 0.5f, cr = c.y - 0.5f;
        float out[3];
        // For video-range white, Y is 235 / 255 - 0.0625 = 0.859, and times 1.164384 that is about
        // 1.0. The first output is blue, because Init asks for the matrix in BGRA32 order.
        for (int j = 0; j < 3; ++j) out[j] = Y * p->yuv2bgr[j][0] + cb * p->yuv2bgr[j][1] + cr * p->yuv2bgr[j][2];
        return mtl::float4(out[0], out[1], out[2], 1.f);
      });
    };
    mtl::RegisterKernel("ResizeNv12", nv12);
    mtl::KernelDef bgra;
    bgra.block = [](const mtl::KernelArgs& a, const mtl::GridBlock& b) {
      mtl::Texture *src = a.texture(0), *dst = a.texture(1);
      if (!src || !dst) return;
      ForEachPixel(dst, b, [&](float u, float v) { return SampleLinear(src, u, v); });
    };
    mtl::RegisterKernel("ResizeBgra", bgra);
  });
}

// The condition text becomes the error's message as well as the log line, so callers can compare
// it; op appears in the log only.
vxc::aError MetalPreCheckFailed(const char* op, const char* condition, vxc::errCode code) {
  LLOGE << "vxc: " << op << ": " << condition;
  return vxc::aError(code, condition, "vxc");
}

// Passes the error through unchanged after logging a failure, so a step can log and return in one
// statement.
vxc::aError MetalPrePass(const vxc::aError& err) {
  if (err.code_ != vxc::kOk) LLOGE << "vxc: " << err;
  return err;
}

}  // namespace

ImageProcessMetal::~ImageProcessMetal() = default;

vxc::aError ImageProcessMetal::Init() {
  // Comes before the pipelines are requested, since those name the kernels registered here.
  RegisterPreprocKernels();
  ctx_ = vxc::MetalContext::GetDefaultContext();
  if (!ctx_) return MetalPreCheckFailed("Init", "!ctx_", vxc::kMetalError);
  // Made for the configured input size; PreProcess replaces it if a frame's target size differs.
  dst_bgra_tex_ = ctx_->NewTexture(input_width_, input_height_, vxc::kRGBA8Unorm, 3, -1);
  if (!dst_bgra_tex_) return MetalPreCheckFailed("Init", "!dst_bgra_tex_", vxc::kMetalError);
  resize_pl_nv12_ = ctx_->NewPipelineState("vxb_face_detect_preproc_kernel_srcs",
                                           vxb_face_detect_preproc_kernel_srcs, "ResizeNv12");
  if (!resize_pl_nv12_) return MetalPreCheckFailed("Init", "!resize_pl_nv12_", vxc::kMetalError);
  resize_pl_bgra_ = ctx_->NewPipelineState("vxb_face_detect_preproc_kernel_srcs",
                                           vxb_face_detect_preproc_kernel_srcs, "ResizeBgra");
  if (!resize_pl_bgra_) return MetalPreCheckFailed("Init", "!resize_pl_bgra_", vxc::kMetalError);
  const cv::Mat m = vxc::GetYuv2RGBMatrix(yuv_enc_, color_range_, vxc::BGRA32);
  // An unknown standard or range has no coefficients to convert with.
  if (m.empty()) return MetalPreCheckFailed("Init", "yuv2rgb_mat.empty()", vxc::kInvalidParam);
  CvtColorParams params{};
  // Only the three factors are copied; the luma offset travels separately and the fourth column
  // stays zero.
  for (int j = 0; j < 3; ++j)
    for (int c = 0; c < 3; ++c) params.yuv2bgr[j][c] = m.at<float>(j, c);
  // Must agree with the table's luma offset: 0.0625 for video range, none for full range.
  params.y_offset = color_range_ == vxc::VIDEO_RANGE ? 0.0625f : 0.0f;
  cvt_params_buf_ = ctx_->NewBuffer(64, true);
  if (!cvt_params_buf_) return MetalPreCheckFailed("Init", "!cvt_params_buf_", vxc::kMetalError);
  cvt_params_buf_->Upload(&params, sizeof(params), 0);
  return vxc::aError(vxc::kOk, "", "vxc");
}

vxc::aError ImageProcessMetal::PreProcess(::corevideo::PixelBuffer* in, cv::Mat& out) {
  if (in_format_ != vxc::NV12 && in_format_ != vxc::BGRA32)
    return MetalPreCheckFailed("PreProcess", "in_format_ != ePixelFormat::NV12 && in_format_ != ePixelFormat::BGRA32",
                       vxc::kUnsupport);
  if (!ctx_) return MetalPreCheckFailed("PreProcess", "!ctx_", vxc::kUninited);
  // A side below 2 would leave a half-size chroma plane without one whole sample.
  if (in == nullptr || in->Width() < 2 || in->Height() < 2)
    return MetalPreCheckFailed("PreProcess", "in == nullptr || in->Width() < 2 || in->Height() < 2", vxc::kInvalidParam);
  // The buffer must hold what the format says: two planes for NV12, one
  // 4-byte plane for BGRA.
  const bool nv12_buffer = in->PlaneCount() == 2;
  // A one-plane BGRA buffer on an NV12 configuration compares true with false and is refused here,
  // before the missing chroma plane could be asked for.
  if ((in_format_ == vxc::NV12) != nv12_buffer || (!nv12_buffer && vxc::GetPixelBufferFormatSize(in->PixelFormatType()) != 4))
    return MetalPreCheckFailed("PreProcess", "pixel buffer does not match in_format_", vxc::kInvalidParam);
  vxc::aError err = ctx_->GetMetalSharedTextures(in, src_tex_, 1, vxc::kInvalid);
  if (err.code_ != vxc::kOk) return MetalPrePass(err);
  const cv::Size target = TargetSize(static_cast<int>(in->Width()), static_cast<int>(in->Height()));
  if (target.width < 1 || target.height < 1) return MetalPreCheckFailed("PreProcess", "target size empty", vxc::kInvalidParam);
  // Frames of a steady size reuse the texture; only a new target size allocates.
  if (!dst_bgra_tex_ || dst_bgra_tex_->width_ != target.width || dst_bgra_tex_->height_ != target.height) {
    dst_bgra_tex_ = ctx_->NewTexture(target.width, target.height, vxc::kRGBA8Unorm, 3, -1);
    if (!dst_bgra_tex_) return MetalPreCheckFailed("PreProcess", "!dst_bgra_tex_", vxc::kMetalError);
  }
  {
    std::shared_ptr<vxc::MetalCommandBuffer> cmd = ctx_->NewCommandBuffer();
    if (!cmd) return MetalPreCheckFailed("PreProcess", "!cmd_buf", vxc::kMetalError);
    vxc::MetalComputeCommandEncoder encoder;
    if ((err = encoder.Create(cmd)).code_ != vxc::kOk) return MetalPrePass(err);
    if (in_format_ == vxc::NV12) {
      if ((err = encoder.SetComputePipelineSate(resize_pl_nv12_)).code_ != vxc::kOk) return MetalPrePass(err);
      if ((err = encoder.SetBuffer(cvt_params_buf_, 0, 0, false)).code_ != vxc::kOk) return MetalPrePass(err);
      // The indices follow the NV12 kernel's arguments: plane 0 is luma, plane 1 interleaved Cb
      // and Cr, and the destination is 2.
      if ((err = encoder.SetTexture(src_tex_->GetSharedTextureId(0), 0, false)).code_ != vxc::kOk) return MetalPrePass(err);
      if ((err = encoder.SetTexture(src_tex_->GetSharedTextureId(1), 1, false)).code_ != vxc::kOk) return MetalPrePass(err);
      if ((err = encoder.SetTexture(dst_bgra_tex_, 2, false)).code_ != vxc::kOk) return MetalPrePass(err);
    } else {
      if ((err = encoder.SetComputePipelineSate(resize_pl_bgra_)).code_ != vxc::kOk) return MetalPrePass(err);
      if ((err = encoder.SetTexture(src_tex_->NativeTexture(), 0, false)).code_ != vxc::kOk) return MetalPrePass(err);
      // The BGRA kernel has a single source and no parameter block, so its destination is index 1
      // rather than 2.
      if ((err = encoder.SetTexture(dst_bgra_tex_, 1, false)).code_ != vxc::kOk) return MetalPrePass(err);
    }
    // The grid is one thread per destination pixel, so the cost follows the target size.
    if ((err = encoder.Dispatch(static_cast<uint32_t>(target.width), static_cast<uint32_t>(target.height))).code_ !=
        vxc::kOk)
      return MetalPrePass(err);
    // Encoding has to end before the command buffer may be committed.
    if ((err = encoder.EndEncoding()).code_ != vxc::kOk) return MetalPrePass(err);
    cmd->Commit();
    // Download below reads the texture on the CPU, so the pass must have finished by then.
    cmd->WaitUntilCompleted();
  }
  // Does not reallocate while size and type stay the same.
  dst_bgra_mat_.create(target.height, target.width, CV_8UC4);
  if ((err = dst_bgra_tex_->Download(dst_bgra_mat_)).code_ != vxc::kOk) return MetalPrePass(err);
  // Drops the alpha channel, so out is BGR for both input formats; neither side is YUV here.
  err = vxc::ConvertImageFormat(dst_bgra_mat_, vxc::BGRA32, vxc::BGR24, out, false, vxc::FULL_RANGE, vxc::BT601);
  if (err.code_ != vxc::kOk) return MetalPrePass(err);
  return vxc::aError(vxc::kOk, "", "vxc");
}

}  // namespace vxb
