/*
 * Restyles images with a colour table that a callback supplies from a small copy of the frame.
 * NeuralLutSmooth owns one back end, made by Open, and forwards calls to it; settings made before
 * Open are dropped without a message. The CPU back end converts to RGB, gets the current table
 * from UpdateNeuralLut, applies it at full size, then adjusts lightness and total strength and
 * converts back. The table in use and the frame counter live in the back end and carry over from
 * frame to frame.
 */
#include "isp/neural_lut_smooth/neural_lut_smooth.h"

#include <opencv2/imgproc.hpp>

#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "hpc/common/common_feature.h"
#include "hpc/cv/cvt_color.h"
#include "isp/curve/lut3d.h"
#include "isp/neural_lut_smooth/neural_lut_smooth_base.h"
#include "isp/neural_lut_smooth/neural_lut_smooth_metal.h"
#include "llog/llog.h"

namespace vxc {

// Logs the text and returns it as an error, so a failed check can be a single return statement.
aError NeuralLutCheckFailed(const char* function, const char* text, errCode code) {
  LLOGE << "vxc: " << function << ": " << text;
  return aError(code, text, "vxc");
}

namespace {

// The identity table serves as the size reference. Continuity matters because LUT3d::LoadFromMat
// refuses anything else.
bool NeuralLutTableUsable(const cv::Mat& lut, const cv::Mat& identity) {
  return lut.dims == 2 && lut.rows == identity.rows && lut.cols == identity.cols && lut.type() == CV_8UC3 &&
         lut.isContinuous();
}

}  // namespace

// ------------------------------------------------------------------ base

aError NeuralLutSmoothBase::Init() {
  LUT3d<unsigned char> identity;
  identity.ResetToIdentity();
  // The matrix shares its pixels by reference count, so they outlive the local identity table.
  lut_mat_ = identity.table;
  lut_params_.lut_range = identity.range;
  lut_params_.lut_stride = identity.stride;
  lut_params_.lut_size = identity.size;
  return aError(kOk, "", "vxc");
}

// The answer of a back end that has no version of its own.
aError NeuralLutSmoothBase::Reset(int, int) { return aError(kNotImplement, "", "vxc"); }

aError NeuralLutSmoothBase::Process(CVPixelBufferRef, CVPixelBufferRef, const cv::Mat&, float, float, float) {
  return aError(kNotImplement, "", "vxc");
}

// A count of 0 makes the next UpdateNeuralLut ask the callback, and with no previous table its
// answer is taken unblended.
void NeuralLutSmoothBase::ResetFeatureStyle() {
  frame_count_ = 0;
  cur_lut_mat_ = cv::Mat();
}

// Copies the table, so the caller may change its own afterwards. Init must have run, since the
// size is compared with lut_mat_. The next answer of the callback is blended with this table.
void NeuralLutSmoothBase::SetLutMat(cv::Mat& lut) {
  if (lut.rows != lut_mat_.rows || lut.cols != lut_mat_.cols) {
    LLOGE << "input lut_mat size dont match internal lut_mat size";
    return;
  }
  lut.copyTo(cur_lut_mat_);
}

aError NeuralLutSmoothBase::UpdateNeuralLut(const cv::Mat& image, const cv::Mat& feature, float lut_alpha,
                                            cv::Mat& lut_out) {
  if (!fn_update_lut_) return NeuralLutCheckFailed("UpdateNeuralLut", "!fn_update_lut_", kInvalidParam);
  // With an interval of 3 the callback runs at counts 0, 3 and 6, and the frames between reuse the
  // table. The count moves on only after success.
  if (frame_count_ % update_interval_ == 0) {
    cv::Mat fresh;
    const aError err = fn_update_lut_(image, lut_mat_, feature, fresh);
    // A model that fails or hands back something other than a table keeps
    // the table in use; the next frame asks the model again.
    if (err.code_ != kOk) {
      LLOGE << "vxc: " << err;
      return err;
    }
    if (!NeuralLutTableUsable(fresh, lut_mat_)) {
      return NeuralLutCheckFailed("UpdateNeuralLut", "style table is not 289 x 17 CV_8UC3", kInvalidParam);
    }
    if (cur_lut_mat_.data != nullptr && NeuralLutTableUsable(cur_lut_mat_, lut_mat_)) {
      const float keep = 1.f - lut_alpha;
      // Moves the table towards the new one step by step to soften changes of style: old 100, new
      // 200 and lut_alpha 0.25 give 125. The result goes into the matrix the callback filled, so a
      // callback that keeps a header on it sees the blended values.
      cv::addWeighted(cur_lut_mat_, static_cast<double>(keep), fresh, static_cast<double>(lut_alpha), 0.0, fresh);
    }
    fresh.copyTo(cur_lut_mat_);
    lut_out = fresh;
  } else {
    // This hands out the stored table itself, not a copy, so the receiver should only read it.
    lut_out = cur_lut_mat_;
  }
  ++frame_count_;
  return aError(kOk, "", "vxc");
}

void NeuralLutSmoothBase::AdjustLuminance(const cv::Mat& src, cv::Mat& dst, float lumi) {
  cv::Mat s, d, s_lab, d_lab;
  // Float input to the Lab conversion has to lie in 0 ... 1; L then runs from 0 to 100.
  src.convertTo(s, CV_32FC3, 1.0 / 255.0);
  dst.convertTo(d, CV_32FC3, 1.0 / 255.0);
  cv::cvtColor(s, s_lab, cv::COLOR_RGB2Lab);
  cv::cvtColor(d, d_lab, cv::COLOR_RGB2Lab);
  for (int y = 0; y < d_lab.rows; ++y) {
    const cv::Vec3f* sr = s_lab.ptr<cv::Vec3f>(y);
    cv::Vec3f* dr = d_lab.ptr<cv::Vec3f>(y);
    // Replaces lightness alone: lumi 0 keeps that of the source, lumi 1 that of the styled image,
    // and a* and b* stay styled.
    for (int x = 0; x < d_lab.cols; ++x) dr[x][0] = sr[x][0] * (1.f - lumi) + dr[x][0] * lumi;
  }
  cv::cvtColor(d_lab, d, cv::COLOR_Lab2RGB);
  d.convertTo(dst, CV_8UC3, 255.0);
}

// dst holds the styled image on entry and the blend on return; total 0 gives the source and total
// 1 leaves the styled image.
void NeuralLutSmoothBase::AdjustTotalStrength(const cv::Mat& src, cv::Mat& dst, float total) {
  const cv::Mat styled = dst.clone();
  cv::addWeighted(src, 1.0 - static_cast<double>(total), styled, static_cast<double>(total), 0.0, dst);
}

// ------------------------------------------------------------------- CPU

aError NeuralLutSmoothCpu::Process(const cv::Mat& src, cv::Mat& dst, const cv::Mat& feature, float lut_alpha,
                                   float total, float lumi) {
  if (!fn_update_lut_) return NeuralLutCheckFailed("Process", "!fn_update_lut_", kInvalidParam);
  TimeLogger timer(__FILE__, "Process", enable_perf_log);
  // The channel count follows from the configured format, so SetPixelFormat has to match the
  // images passed in.
  const int channels = pixel_format_ == BGRA32 || pixel_format_ == RGBA32 ? 4 : 3;
  if (src.empty() || src.depth() != CV_8U || src.channels() != channels)
    return NeuralLutCheckFailed("Process", "src does not match the pixel format", kInvalidParam);
  cv::Mat rgb;
  aError err = ConvertImageFormat(src, pixel_format_, RGB24, rgb, false, FULL_RANGE, BT601);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  // The conversion may hand back the caller's pixels; the output must not
  // alias them.
  if (rgb.data == src.data) rgb = rgb.clone();
  // The callback sees this small copy, while the table is applied to the full-size image.
  cv::resize(rgb, low_res_mat_, low_res_size_, 0, 0, cv::INTER_LINEAR);
  timer.Mark("cvtRGB");
  cv::Mat lut;
  err = UpdateNeuralLut(low_res_mat_, feature, lut_alpha, lut);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  timer.Mark("GetNeuralLut");
  LUT3d<unsigned char> table;
  // SetLutMat compares only rows and columns, so a table of another type that came in that way is
  // refused here.
  err = table.LoadFromMat(lut);
  if (err.code_ != kOk) return err;
  // Apply does not allocate its output, so it has to exist beforehand.
  dst.create(rgb.size(), rgb.type());
  err = table.Apply<unsigned char, unsigned char>(rgb, dst);
  if (err.code_ != kOk) return err;
  timer.Mark("lutApply");
  // Lightness comes first: the total blend then works on the finished colour, and total 0 gives
  // back the source whatever lumi is.
  AdjustLuminance(rgb, dst, lumi);
  AdjustTotalStrength(rgb, dst, total);
  timer.Mark("AdjustStrength");
  err = ConvertImageFormat(dst, RGB24, pixel_format_, dst, false, FULL_RANGE, BT601);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  timer.Mark("cvtOutput");
  return aError(kOk, "", "vxc");
}

// ---------------------------------------------------------------- facade

NeuralLutSmooth::~NeuralLutSmooth() { delete impl_; }

bool NeuralLutSmooth::IsComputeTypeSupport(eComputeType type) {
  return common_feature::IsComputeTypeSupport(type, false);
}

aError NeuralLutSmooth::Open(eComputeType type, int width, int height) {
  // An object is opened once; changing the compute type takes a new object.
  if (impl_ != nullptr) return NeuralLutCheckFailed("Open", "impl_ != nullptr", static_cast<errCode>(-12));
  if (type == METAL) {
    impl_ = new NeuralLutSmoothMetal(width, height);
  } else if (type == CPU) {
    impl_ = new NeuralLutSmoothCpu(width, height);
  } else {
    LLOGE << "impl_ is nullptr!";
    return aError(kUninited, "", "vxc");
  }
  const aError err = impl_->Init();
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  return aError(kOk, "", "vxc");
}

void NeuralLutSmooth::SetPixelFormat(ePixelFormat format) {
  if (impl_) impl_->pixel_format_ = format;
}

void NeuralLutSmooth::SetUpdateNeuralLutCallback(UpdateNeuralLutFn fn) {
  if (impl_) impl_->fn_update_lut_ = std::move(fn);
}

// An interval of 0 or -5 becomes 1, which also keeps the modulus in UpdateNeuralLut from dividing
// by zero.
void NeuralLutSmooth::SetUpdateNeuralLutInterval(int interval) {
  // A modulus below 1 has no meaning; such a request keeps the model on
  // every frame.
  if (impl_) impl_->update_interval_ = std::max(1, interval);
}

void NeuralLutSmooth::ResetFeatureStyle() {
  if (impl_) impl_->ResetFeatureStyle();
}

// The returned matrix shares its pixels with the back end, and a later update of the same size
// writes into them. Clone it to keep a snapshot.
cv::Mat NeuralLutSmooth::GetCurrentLutMat() {
  if (!impl_) {
    LLOGE << "context not init, return empty lut mat";
    return cv::Mat();
  }
  return impl_->cur_lut_mat_;
}

void NeuralLutSmooth::SetLutMat(cv::Mat& lut) {
  if (impl_) impl_->SetLutMat(lut);
}

aError NeuralLutSmooth::Process(const cv::Mat& src, cv::Mat& dst, const cv::Mat& feature, float lut_alpha,
                                float total, float lumi) {
  if (!impl_) return NeuralLutCheckFailed("Process", "!impl_", kUninited);
  return impl_->Process(src, dst, feature, lut_alpha, total, lumi);
}

aError NeuralLutSmooth::Reset(int width, int height) {
  if (!impl_) return NeuralLutCheckFailed("Reset", "!impl_", kUninited);
  return impl_->Reset(width, height);
}

// The pixel buffer form depends on the back end; the base version answers kNotImplement.
aError NeuralLutSmooth::Process(CVPixelBufferRef src, CVPixelBufferRef dst, const cv::Mat& feature, float lut_alpha,
                                float total, float lumi) {
  if (!impl_) return NeuralLutCheckFailed("Process", "!impl_", kUninited);
  return impl_->Process(src, dst, feature, lut_alpha, total, lumi);
}

}  // namespace vxc
