// Tone and gamma curves of the auto-exposure base: the global and face tone
// curves from the tone-curve models, the gamma curve adjusted by the tone
// curve and the black and white ramps, and a smoothed top of the histogram.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "auto_exposure_base.h"
#include "auto_exposure_curve.h"
#include "llog/llog.h"

namespace vxc {

namespace {

// The curve through (0, 0), (mean, target) and (255, 255) by the
// shape-preserving interpolation, sampled at 0..255.
cv::Mat ToneFixCurve(double mean, double target) {
  std::vector<double> xs{0.0, mean, 255.0};
  std::vector<double> ys{0.0, target, 255.0};
  const PchipInterpolator pchip(xs, ys);
  cv::Mat fix(1, 256, CV_32F);
  for (int i = 0; i < 256; ++i) fix.at<float>(i) = static_cast<float>(pchip(static_cast<double>(i)));
  return fix;
}

// The mid-grey fix needs a mean strictly inside the level range: at 0 or
// 255 the three knots do not rise strictly and there is no curve to divide
// by (the target would become 0 everywhere, a black frame).
bool ToneFixUsable(double mean) { return mean > 0.0 && mean < 255.0; }

// Truncates to 16 bits with saturation. The negated test sends NaN to 0 too, and both checks are
// needed because converting an out-of-range double to an integer is undefined.
uint16_t ToneU16(double v) {
  if (!(v > 0)) return 0;
  if (v >= 65535) return 65535;
  return static_cast<uint16_t>(v);
}

}  // namespace

cv::Mat AutoExposureBase::CalcToneCurve(cv::Mat& src, double tone_mean, double face_luma, double lv, float face_cov,
                                        int bits) {
  const bool logging = param_->algo_log_enable != 0;
  tonecurve_.log_enable_ = logging;
  cv::Mat img8;
  src.convertTo(img8, CV_8U, 1.0 / 256.0);
  // Only the two out-of-sky states fit the curve to the image; in states 0 and 1 the model gets a
  // LinerTarget call instead, with a fixed 0.1.
  if (sky_ae_state_ == 2 || sky_ae_state_ == 3)
    tonecurve_.Update(&param_->tonecurve, img8, tone_mean, face_luma, lv, face_cov, green_evc_);
  else
    tonecurve_.LinerTarget(0.1f);

  // The correction is applied to the target curve before CalcCurrValid is called, so moving it
  // below that call would leave it out of this frame's result.
  if (param_->tonecurve.midgray_fix) {
    AlgoLog("Tone_mean: %.3f, Tone_target: %.3f ", tone_mean, tonecurve_.tone_target_);
    if (ToneFixUsable(tone_mean)) {
      cv::Mat fix = ToneFixCurve(tone_mean, tonecurve_.tone_target_);
      tonecurve_.MidFix(tonecurve_.tone_curve_, fix);
    }
  }

  if (logging) {
    std::string header = "tone_target:";
    for (int k = 0; k <= 250; k += 25) {
      char num[16];
      const int n = std::snprintf(num, sizeof(num), "%5d", k);
      if (n < 0 || n >= static_cast<int>(sizeof(num))) {
        LLOGI << "print tone_target err!!!";
        break;
      }
      header += num;
    }
    LLOGI << "[ALGO]" << header;
    LogForCurve("tone_target:", tonecurve_.tone_curve_, 8);
  }

  const cv::Mat cur = tonecurve_.CalcCurrValid(param_->tonecurve.conver_step);
  // A factor of 257 stretches level 255 to exactly 65535. The 32-bit result keeps fractions, and
  // any width other than 8 or 32 gives a 16-bit curve.
  if (bits == 32) {
    cv::Mat out;
    cur.convertTo(out, CV_32F, 257.0);
    return out;
  }
  cv::Mat result = bits == 8 ? CvtNormal(cur, CV_8U, 0, 255, 256) : CvtNormal(cur, CV_16U, 0, 65535, 256);
  if (logging && result.depth() == CV_16U) LogForCurve("tone_currrr:", result, 16);
  return result;
}

cv::Mat AutoExposureBase::CalcFaceToneCurve(cv::Mat& face, double face_target, double lv, int bits) {
  const bool logging = param_->algo_log_enable != 0;
  tonecurve_face_.log_enable_ = logging;
  const auto& tf = param_->tonecurve_face;
  const bool with_face = face_ae_state_ != 3;
  // A face image in state 3 is ignored, just like an empty one, and the model gets a LinerTarget
  // call instead.
  if (!face.empty() && face.total() >= 1 && with_face) {
    cv::Mat img;
    if (bits != 32) {
      cv::Mat f8;
      // This scale takes 65535 to 255. The face is then reduced to a 16 by 16 grid, whatever its
      // original size; with bits at 32 the caller's image goes to the model unchanged.
      face.convertTo(f8, CV_8U, 0.0038910505836575876);
      cv::resize(f8, img, cv::Size(16, 16), 0, 0, cv::INTER_LINEAR);
    } else {
      img = face;
    }
    // With blending on, the caller's face_target stands in for the measured mean, both in the
    // model update and as the middle knot of the fix curve.
    const double m = param_->faceluma.tone_blend_enable ? face_target : cv::mean(img)[0];
    tonecurve_face_.Update(&param_->tonecurve_face, img, m, lv);
    if (tf.midgray_fix && ToneFixUsable(m)) {
      cv::Mat fix = ToneFixCurve(m, tonecurve_face_.tone_target_);
      tonecurve_face_.MidFix(tonecurve_face_.tone_curve_, fix);
    }
  } else {
    tonecurve_face_.LinerTarget(tf.conver_step);
  }
  if (logging && with_face) LogForCurve("Face tone_target:", tonecurve_face_.tone_curve_, 8);

  const cv::Mat cur = tonecurve_face_.CalcCurrValid(tf.conver_step);
  cv::Mat cur16;
  // Levels are rounded to whole numbers before widening, so the 16-bit output moves in steps of
  // 257: 100.4 becomes 100, then 25700. CalcToneCurve's 32-bit path scales the fractions instead.
  cur.convertTo(cur16, CV_16U);
  if (logging && with_face) LogForCurve("Face tone_currrr:", cur16, 8);

  if (bits == 8) return CvtNormal(cur16, CV_8U, 0, 255, 256);
  cv::Mat out;
  cur16.reshape(1, 1).convertTo(out, CV_16U, 257.0);
  return out;
}

// Builds an adjustment curve starting from the identity, bends it by the tone curve and then by
// the black and white ramps, and mixes it into gamma. The argument is both input and output, so
// passing the result in again starts from an adjusted curve.
aError AutoExposureBase::CalcuGammaCurves(cv::Mat& tone, cv::Mat& gamma) {
  const bool logging = param_->algo_log_enable != 0;
  cv::Mat adj(1, 256, CV_16U);
  uint16_t* a = adj.ptr<uint16_t>();
  for (int i = 0; i < 256; ++i) a[i] = static_cast<uint16_t>(257 * i);

  // A tone curve of another depth or with fewer than 256 entries leaves the identity in place.
  // CalcToneCurve output made with 8 or 32 bits therefore has no effect here.
  if (param_->gamma_adjust_enable && tone.total() >= 256 && tone.depth() == CV_16U) {
    // The 256 values are read through one row pointer, which needs contiguous storage.
    const cv::Mat t = tone.isContinuous() ? tone : tone.clone();
    const uint16_t* tv = t.ptr<uint16_t>();
    // The deviation from the identity in full (a 16-bit signed difference
    // would turn a curve far above the identity into one below it).
    int shift[256];
    double maxshift = 0;
    for (int i = 0; i < 256; ++i) {
      shift[i] = static_cast<int>(tv[i]) - 257 * i;
      maxshift = std::max(maxshift, static_cast<double>(std::abs(shift[i])));
    }
    // One common factor limits the largest shift to 1000 and keeps the curve's shape. If the
    // largest is 4000, h is 0.25 and a shift of -2000 becomes -500.
    const double h = maxshift > 1000 ? 1000 / maxshift : 1.0;
    AlgoLog("maxshift:%.2f, gammamax:%.2f", maxshift, std::min(maxshift, 1000.0));
    for (int i = 0; i < 256; ++i) a[i] = ToneU16(a[i] + std::trunc(shift[i] * h));
    if (logging) LogForCurve("adj1curv_ori:", adj, 16);
  }

  if (param_->tonecurve.BP_enable) {
    const uint16_t B = ToneU16(std::trunc(tonecurve_.bp_black_));
    const uint16_t W = ToneU16(std::trunc(tonecurve_.bp_white_));
    const float sb = tonecurve_.bp_black_step_;
    const float sw = tonecurve_.bp_white_step_;
    // The ramps saturate: an entry already below the black ramp's offset
    // stays black, one already near white stays white.
    const int kb = B / 257;
    uint16_t v = B;
    // Entries up to kb go black; after them the offset shrinks by sb per entry until it is smaller
    // than sb. On the identity with B = 514 and sb = 100, entries 0 to 2 become 0, entry 3 becomes
    // 771 - 414 = 357, and the ramp ends after entry 7.
    for (int i = 0; i < 256; ++i) {
      if (sb > static_cast<float>(v)) break;
      if (i <= kb) {
        a[i] = 0;
      } else {
        v = ToneU16(std::trunc(static_cast<float>(v) - sb));
        a[i] = static_cast<uint16_t>(std::max(0, static_cast<int>(a[i]) - v));
      }
    }
    const int kw = 255 - W / 257;
    v = W;
    // The mirror image of the black ramp, run from the top on its result. Stopping at 1 leaves
    // entry 0 as the black ramp left it.
    for (int j = 255; j >= 1; --j) {
      if (sw > static_cast<float>(v)) break;
      if (j >= kw) {
        a[j] = 65535;
      } else {
        v = ToneU16(std::trunc(static_cast<float>(v) - sw));
        a[j] = static_cast<uint16_t>(std::min(65535, static_cast<int>(a[j]) + v));
      }
    }
    if (logging) LogForCurve("adj2curv_ori:", adj, 16);
  }

  if (logging) LogForCurve("gam1curv_ori:", gamma, 16);
  gamma = CurveMix(gamma, adj, 0);
  if (logging) LogForCurve("gam1curv_nw:", gamma, 16);
  return aError(kOk, "", "vxc");
}

int AutoExposureBase::CalcuToneMapHist(const cv::Mat& image) {
  uint32_t hist[256] = {};
  // An image that fails these checks leaves the histogram empty, so the candidate falls back to
  // 221.
  if (image.rows > 0 && image.cols > 0 && image.depth() == CV_8U && image.channels() >= 2) {
    for (int r = 0; r < image.rows; ++r) {
      const uint8_t* row = image.ptr<uint8_t>(r);
      for (int c = 0; c < image.cols; ++c) ++hist[row[c * image.channels() + 1]];
    }
  }
  int candidate = 221;
  uint32_t sum = 0;
  // Looks for the brightest run of adjacent occupied bins holding at least 4 pixels; an empty bin
  // restarts the count, so stray highlights are skipped. Two pixels in bin 250, none in 249, three
  // in 248 and one in 247 give 248.
  for (int b = 255; b >= 221; --b) {
    if (hist[b] == 0) {
      sum = 0;
      continue;
    }
    sum += hist[b];
    if (sum >= 4) {
      candidate = std::min(b + 1, 255);
      break;
    }
  }
  // The stored index moves by a fixed 4 per call, so going from 240 to 248 takes two calls.
  // Callers get this smoothed index, not the candidate.
  if (candidate < high_bin_index_)
    high_bin_index_ -= 4;
  else if (candidate > high_bin_index_)
    high_bin_index_ += 4;
  AlgoLog("high_bin_index: %d->%d", high_bin_index_, candidate);
  return high_bin_index_;
}

}  // namespace vxc
