/*
 * Shrinks a camera frame to the detector's input size on the CPU and converts the result to BGR.
 * PreProcess validates the layout, lets TargetSize choose the output size and record the scales,
 * resizes, and converts last, so that the colour conversion runs on the resized image. For 4:2:0
 * frames luma and chroma are resized separately within one buffer, which keeps the layout the
 * converter is told to expect.
 */
#include "face_detect_context/image_process_cpu.h"

#include <opencv2/imgproc.hpp>

#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"

namespace vxb {

namespace {
vxc::aError CpuPreOk() { return vxc::aError(vxc::kOk, "", "vxc"); }

vxc::aError CpuPreCheckFailed(const char* condition, vxc::errCode code) {
  LLOGE << "vxc: PreProcess: " << condition;
  return vxc::aError(code, condition, "vxc");
}
}  // namespace

// Default for pre-processors that take images only; ImageProcessCpu inherits it.
vxc::aError ImageProcessBase::PreProcess(::corevideo::PixelBuffer* /*in*/, cv::Mat& /*out*/) {
  return vxc::aError(vxc::kNotImplement, "", "vxc");
}

// Without keep_ratio_ each axis has its own scale and the model size is filled exactly. With it
// the smaller scale serves both axes, so the image fits inside: 1280 x 960 into 640 x 640 has
// scales 0.5 and 0.667, takes 0.5 and gives 640 x 480.
cv::Size ImageProcessBase::TargetSize(int w, int h) {
  scale_x_ = static_cast<float>(input_width_) / static_cast<float>(w);
  scale_y_ = static_cast<float>(input_height_) / static_cast<float>(h);
  if (!keep_ratio_) return cv::Size(input_width_, input_height_);
  const float s = scale_y_ >= scale_x_ ? scale_x_ : scale_y_;
  scale_x_ = scale_y_ = s;
  return cv::Size(static_cast<int>(s * static_cast<float>(w)), static_cast<int>(s * static_cast<float>(h)));
}

vxc::aError ImageProcessCpu::Init() { return CpuPreOk(); }

vxc::aError ImageProcessCpu::PreProcess(const cv::Mat& in, cv::Mat& out) {
  if (in.empty() || in.dims != 2) return CpuPreCheckFailed("in.empty()", vxc::kInvalidParam);
  const bool yuv420 = in_format_ == vxc::YUV420 || in_format_ == vxc::NV12;
  // A 4:2:0 frame holds its luma rows plus half as many rows of chroma, so 720 rows mean a height
  // of 480. It must be continuous because the planar chroma is addressed as packed bytes.
  if (yuv420 && (in.type() != CV_8UC1 || in.rows % 3 != 0 || in.cols % 2 != 0 || !in.isContinuous()))
    return CpuPreCheckFailed("in.type() != CV_8UC1 || in.rows % 3 != 0 || in.cols % 2 != 0 || !in.isContinuous()",
                       vxc::kInvalidParam);
  const int w = in.cols;
  const int h = yuv420 ? in.rows * 2 / 3 : in.rows;
  const cv::Size target = TargetSize(w, h);
  if (target.width < 2 || target.height < 2) return CpuPreCheckFailed("target size below 2 x 2", vxc::kInvalidParam);
  cv::Mat resized;
  try {
    if (yuv420) {
      const int rows = in.rows;
      // Chroma has half the luma size on both axes, so odd sizes are rounded down: 427 x 240
      // becomes 426 x 240. The 2 x 2 minimum above keeps this from reaching zero.
      const int tw = target.width & ~1, th = target.height & ~1;
      resized.create(th / 2 * 3, tw, CV_8UC1);
      // The destination view already has the right size and type, so resize writes directly into
      // resized.
      cv::resize(in.rowRange(0, rows * 2 / 3), resized.rowRange(0, th), cv::Size(tw, th), 0, 0, cv::INTER_LINEAR);
      const int chroma_rows = rows / 3;
      if (in_format_ == vxc::NV12) {
        // Interleaved chroma is viewed as two-channel pixels, so U is blended only with U and V
        // only with V. The const_cast merely satisfies the constructor; the source is only read.
        const cv::Mat uv(chroma_rows, w / 2, CV_8UC2, const_cast<uchar*>(in.ptr(chroma_rows * 2)), in.step[0]);
        cv::Mat duv(th / 2, tw / 2, CV_8UC2, resized.ptr(th), resized.step[0]);
        cv::resize(uv, duv, cv::Size(tw / 2, th / 2), 0, 0, cv::INTER_LINEAR);
      } else {
        // Planar chroma: each plane rows / 3 rows of w / 2 bytes, packed.
        const uchar* u = in.ptr(chroma_rows * 2);
        // V follows U directly: for a 640 x 480 frame each plane is 240 x 320 = 76800 bytes. The
        // destination is packed the same way with its own plane size.
        const size_t plane = static_cast<size_t>(chroma_rows) * (w / 2);
        const cv::Mat su(chroma_rows, w / 2, CV_8UC1, const_cast<uchar*>(u));
        const cv::Mat sv(chroma_rows, w / 2, CV_8UC1, const_cast<uchar*>(u + plane));
        uchar* du = resized.ptr(th);
        const size_t dplane = static_cast<size_t>(th / 2) * (tw / 2);
        cv::Mat mu(th / 2, tw / 2, CV_8UC1, du), mv(th / 2, tw / 2, CV_8UC1, du + dplane);
        cv::resize(su, mu, mu.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(sv, mv, mv.size(), 0, 0, cv::INTER_LINEAR);
      }
    } else {
      cv::resize(in, resized, target, 0, 0, cv::INTER_LINEAR);
    }
  } catch (const cv::Exception& e) {
    LLOGE << "vxc: PreProcess: " << e.what();
    return vxc::aError(vxc::kOpencvError, "cv::resize", "vxc");
  }
  const vxc::aError err = vxc::ConvertImageFormat(resized, in_format_, vxc::BGR24, out, true, color_range_, yuv_enc_);
  if (err.code_ != vxc::kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  return CpuPreOk();
}

}  // namespace vxb
