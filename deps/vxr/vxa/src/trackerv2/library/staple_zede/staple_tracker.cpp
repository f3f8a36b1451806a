/*
 * Follows one target from frame to frame by cutting patches from the image, resampling them to
 * fixed normalised sizes and giving them to a translation, a colour and a scale estimator. Init
 * derives the sizes, sets up the estimators and trains them on the first frame. After that, Track
 * finds the displacement and then the new size, and ModelUpdate learns from the result. The steps
 * communicate through center_, target_size_, bg_size_ and area_scale_, so their order matters. The
 * normalised sizes stay as Init left them, while bg_size_ and area_scale_ follow the target's
 * size.
 */
#include "trackerv2/library/staple_zede/staple_tracker.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "trackerv2/library/tracking_input.h"
#include "trackerv2/operations/arr_ops.h"
#include "trackerv2/operations/resize_patch.h"
#include "util/vxa_log.h"

namespace vxt_zede {

namespace {

// Halves go away from zero, so 2.5 gives 3, where cvRound would give the even 2.
int ZedeNearest(double v) { return static_cast<int>(std::round(v)); }

constexpr unsigned kZedeScratchBytes = 16384;

}  // namespace

StapleTrackerZede::StapleTrackerZede() : StapleTrackerZede(StapleCfg()) {}

StapleTrackerZede::StapleTrackerZede(const StapleCfg& cfg)
    : cfg_(cfg),
      colour_estimator_(new ColourEstimator(cfg.colour)),
      translation_estimator_(new TranslationEstimator(cfg.translation)),
      scale_estimator_(cfg.scale_enabled ? new ScaleEstimator(cfg.scale) : nullptr) {}

StapleTrackerZede::~StapleTrackerZede() {
  if (cfg_.verbose && vxa::g_log_level >= 4) {
    vxa::log_internal::Emit(crv::LLogBaseName(__FILE__), "~StapleTrackerZede", 82, crv::kInfo,
                            vxa::AnalyzeLogFunc("~StapleTrackerZede(): Deconstructing..."));
  }
  // Releases the estimators ahead of the patch matrices and buffers, which are declared later and
  // would otherwise be destroyed first.
  scale_estimator_.reset();
  translation_estimator_.reset();
  colour_estimator_.reset();
}

// Init and Track test the code only for non-zero and return kAlgorithmInputRefused in its place.
int StapleTrackerZede::CheckInput(const cv::Mat& image, const cv::Rect_<double>& box) const {
  switch (vxt::ClassifyTrackingInput(image, box)) {
    case vxt::InputFault::kNone:
      return vxt::kAlgorithmOk;
    case vxt::InputFault::kImage:
      VXA_LOG_AT_LINE(305, 1, ::crv::kError, "invalid input box, img width %d, img height %d", image.cols,
                      image.rows);
      break;
    case vxt::InputFault::kBox:
      VXA_LOG_AT_LINE(317, 1, ::crv::kError,
                      "img cols is %d, rows is %d, invalid input box. box x %f, y %f, width %f, height %f",
                      image.cols, image.rows, box.x, box.y, box.width, box.height);
      break;
  }
  return vxt::kAlgorithmInvalidInput;
}

void StapleTrackerZede::SetBackground() {
  // The margin is a quarter of width plus height on each side, and the doubling keeps the pad
  // even. Subtracting 0.01 makes an exact half round down: 100 x 50 gives 37.49, hence a pad of 74
  // and a background of 174 x 124.
  const int pad = 2 * ZedeNearest((target_size_.width + target_size_.height) * 0.25 - 0.01);
  bg_size_ = target_size_ + cv::Size(pad, pad);
  area_scale_ = std::sqrt(static_cast<float>(static_cast<double>(cfg_.translation.normalized_area) /
                                             (static_cast<double>(bg_size_.width) * bg_size_.height)));
}

void StapleTrackerZede::InitAllAreas(const cv::Rect_<double>& box) {
  center_ = cv::Point2f(static_cast<float>(box.x + 0.5 * box.width), static_cast<float>(box.y + 0.5 * box.height));
  target_size_ = cv::Size(ZedeNearest(box.width), ZedeNearest(box.height));
  SetBackground();
  norm_bg_size_ = cv::Size(ZedeNearest(area_scale_ * bg_size_.width), ZedeNearest(area_scale_ * bg_size_.height));
  const cv::Size& nb = norm_bg_size_;
  // Undoes the padding of SetBackground in normalised pixels: if W = 1.5w + 0.5h and H = 0.5w +
  // 1.5h, then 0.75W - 0.25H = w. For a background of 178 x 127 this gives 101.75 and 50.75,
  // rounded to 102 x 51.
  norm_target_size_ =
      cv::Size(ZedeNearest(0.75 * nb.width - 0.25 * nb.height), ZedeNearest(0.75 * nb.height - 0.25 * nb.width));
  const int dw = nb.width - norm_target_size_.width;
  const int dh = nb.height - norm_target_size_.height;
  const int r = static_cast<int>(std::floor(std::min(std::floor(dw / 2.0), std::floor(dh / 2.0))));
  // An odd side gives the response a middle element that stands for no movement. With margins of
  // 76 and 76, r is 38, the response is 77 x 77 and the search area is 178 x 127.
  norm_delta_size_ = cv::Size(2 * r + 1, 2 * r + 1);
  norm_search_size_ = norm_target_size_ + norm_delta_size_ - cv::Size(1, 1);
}

int StapleTrackerZede::Init(const cv::Mat& image, const cv::Rect_<double>& box) {
  if (CheckInput(image, box) != 0) return vxt::kAlgorithmInputRefused;
  InitAllAreas(box);
  // ReInit reads bg_size_ and the normalised sizes, so InitAllAreas has to come first. The scale
  // estimator must in turn be initialised before GetFeatPatchSize is asked below.
  const int r = ReInit(image, box);
  if (r != 0) {
    VXA_LOG_AT_LINE(127, 1, ::crv::kError, "staple zede tracker init submodules failed");
    return r;
  }
  scratch_.IncreaseTo(kZedeScratchBytes);
  const cv::Size& cap = cfg_.translation.max_size;
  vxa::CreateMatFixSize(translation_patch_, norm_bg_size_, CV_8UC3, cap, translation_patch_buf_);
  vxa::CreateMatFixSize(colour_patch_, norm_search_size_, CV_8UC3, cap, colour_patch_buf_);
  vxa::CreateMatFixSize(training_patch_, norm_bg_size_, CV_8UC3, cap, training_patch_buf_);
  vxa::CreateMatFixSize(response_, norm_delta_size_, CV_32F, cap, response_buf_);
  if (scale_estimator_) {
    vxa::CreateMatArrFixSize(scale_patches_, scale_estimator_->GetFeatPatchSize(), CV_8UC3, cfg_.scale.num_scales,
                             cv::Size(cfg_.scale.max_patch_width, cfg_.scale.max_patch_height), scale_patches_buf_);
  }
  ModelUpdate(image, true);
  return 0;
}

int StapleTrackerZede::ReInit(const cv::Mat& image, const cv::Rect_<double>& box) {
  center_ = cv::Point2f(static_cast<float>(box.x + 0.5 * box.width), static_cast<float>(box.y + 0.5 * box.height));
  target_size_ = cv::Size(ZedeNearest(box.width), ZedeNearest(box.height));
  translation_estimator_->Initialize(norm_bg_size_, norm_target_size_, norm_delta_size_);
  colour_estimator_->Initialize(target_size_, bg_size_, norm_bg_size_, norm_search_size_, norm_target_size_);
  if (scale_estimator_) scale_estimator_->Initialize(target_size_, norm_target_size_, bg_size_, image);
  return 0;
}

void StapleTrackerZede::SampleScalePatches(const cv::Mat& image) {
  for (int i = 0; i < cfg_.scale.num_scales; ++i) {
    vxa::SamplePatchAt(image, center_, scale_estimator_->GetScalePatchSizeN(i),
                       scale_patches_[static_cast<size_t>(i)], scratch_);
  }
}

// Needs center_ and bg_size_ to describe the target in this image. The scale patches are sampled
// afresh because both the centre and the estimator's current scale may have changed since they
// were last filled.
void StapleTrackerZede::ModelUpdate(const cv::Mat& image, bool first_frame) {
  vxa::SamplePatchAt(image, center_, bg_size_, training_patch_, scratch_);
  translation_estimator_->Update(training_patch_, first_frame);
  if (cfg_.colour_weight > 0) colour_estimator_->Update(training_patch_, first_frame);
  if (scale_estimator_) {
    SampleScalePatches(image);
    scale_estimator_->Update(scale_patches_, first_frame);
  }
}

int StapleTrackerZede::Track(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
                             float& score) {
  if (CheckInput(image, box) != 0) return vxt::kAlgorithmInputRefused;
  // The box supplies just the search centre; the size used from here on is target_size_.
  const cv::Point2f c(static_cast<float>(box.x) + static_cast<float>(box.width) * 0.5f,
                      static_cast<float>(box.y) + static_cast<float>(box.height) * 0.5f);
  vxa::SamplePatchAt(image, c, bg_size_, translation_patch_, scratch_);
  const cv::Mat cf = translation_estimator_->Track(translation_patch_);
  const int n = response_.rows * response_.cols;
  if (cfg_.colour_weight > 0) {
    // Converts the normalised search area back to image pixels, so the colour patch has the same
    // scale as the background patch and both responses can be merged element by element.
    const cv::Size search(ZedeNearest(norm_search_size_.width / area_scale_),
                          ZedeNearest(norm_search_size_.height / area_scale_));
    vxa::SamplePatchAt(image, c, search, colour_patch_, scratch_);
    const cv::Mat p = colour_estimator_->Track(colour_patch_);
    vxa::ArrLinearAdd(cf.ptr<float>(), p.ptr<float>(), static_cast<float>(1.0 - cfg_.colour_weight),
                      static_cast<float>(cfg_.colour_weight), response_.ptr<float>(), n);
  } else {
    cf.copyTo(response_);
  }
  cv::Point peak;
  CalcAPCE(response_, peak, peak_value_, apce_);
  score = apce_;

  // With 77 columns the middle is 38, so a peak at column 46 means 8 normalised pixels to the
  // right, or 16 image pixels when area_scale_ is 0.5.
  const float dx = static_cast<float>((peak.x - ((response_.cols + 1) / 2 - 1)) / area_scale_);
  const float dy = static_cast<float>((peak.y - ((response_.rows + 1) / 2 - 1)) / area_scale_);
  float x = c.x + dx;
  float y = c.y + dy;
  const float hw = 0.5f * static_cast<float>(target_size_.width);
  const float hh = 0.5f * static_cast<float>(target_size_.height);
  // Keeps the whole box inside the image: a target 100 wide in a 640-wide image has its centre
  // held between 50 and 590.
  if (x < hw) x = hw;
  if (x > static_cast<float>(image.cols) - hw) x = static_cast<float>(image.cols) - hw;
  if (y < hh) y = hh;
  if (y > static_cast<float>(image.rows) - hh) y = static_cast<float>(image.rows) - hh;
  center_ = cv::Point2f(x, y);
  // Uses the size known before the scale step below, so a size found in this frame first appears
  // in the next frame's result.
  result = cv::Rect_<double>(x - hw, y - hh, target_size_.width, target_size_.height);

  if (scale_estimator_) {
    // Scales are compared around the centre just found, so this must follow the assignment of
    // center_.
    SampleScalePatches(image);
    const cv::Size s = scale_estimator_->Estimate(scale_patches_);
    target_size_ = cv::Size(std::min(s.width, image.cols - 1), std::min(s.height, image.rows - 1));
    // Changes area_scale_, which the displacement above still needed at its old value. The colour
    // regions are then moved to match, before the next learning step counts pixels in them.
    SetBackground();
    colour_estimator_->UpdateScale(target_size_, bg_size_);
  }
  return 0;
}

int StapleTrackerZede::Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
                              float& score) {
  const int r = Track(image, box, result, score);
  // A refused frame teaches the models nothing.
  if (r != 0) return r;
  // Track has already moved the centre, background and scale, so the models learn from where the
  // target was just found.
  ModelUpdate(image, false);
  return 0;
}

}  // namespace vxt_zede
