/*
 * Tracks a target by adding a correlation filter's response to a colour likelihood and taking the
 * peak, with an optional scale search afterwards. Init derives the sizes, prepares the estimators
 * and teaches them the first frame. Update runs Track and lets the models learn only when the
 * confidence measure agrees. Patches are resampled to normalised sizes fixed in InitAllAreas,
 * while area_scale_ converts between those and image pixels and is refreshed whenever the target's
 * size changes. Track leaves center_, target_size_ and bg_size_ ready for the ModelUpdate that may
 * follow.
 */
#include "trackerv2/library/staple/staple_tracker.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "trackerv2/library/tracking_input.h"
#include "trackerv2/operations/auto_buffer.h"
#include "trackerv2/operations/resize_patch.h"

namespace vxt {

namespace {

int Nearest(double v) { return static_cast<int>(std::round(v)); }

}  // namespace

StapleTrackerv2::StapleTrackerv2() : StapleTrackerv2(DefaultStapleCfg()) {}

// With scaling disabled the scale estimator is null, which is why its uses are guarded.
StapleTrackerv2::StapleTrackerv2(const StapleCfg& cfg)
    : cfg_(cfg),
      colour_estimator_(new ColourEstimator(cfg.colour)),
      translation_estimator_(new TranslationEstimator(cfg.translation)),
      scale_estimator_(cfg.scale_enabled ? new ScaleEstimator(cfg.scale) : nullptr) {}

StapleTrackerv2::~StapleTrackerv2() = default;

StapleCfg StapleTrackerv2::DefaultStapleCfg() { return StapleCfg(); }

int StapleTrackerv2::CheckInput(const cv::Mat& image, const cv::Rect_<double>& box) const {
  // Each refusal keeps the origin line its record has always carried.
  const int line = ClassifyTrackingInput(image, box) == InputFault::kImage ? 257 : 263;
  return CheckTrackingInput(image, box, __FILE__, __func__, line);
}

// Pads both sides by the target's mean side: 60 x 40 gives 110 x 90. The padding is then made even
// so that the target sits centred: 61 x 40 first gives 112 x 91, which becomes 111 x 90.
void StapleTrackerv2::SetBackground() {
  const int tw = target_size_.width;
  const int th = target_size_.height;
  const float avg = static_cast<float>((tw + th) * 0.5);
  int bw = Nearest(avg + tw);
  int bh = Nearest(avg + th);
  bw -= (bw - tw) % 2;
  bh -= (bh - th) % 2;
  bg_size_ = cv::Size(bw, bh);
  area_scale_ = std::sqrt(static_cast<float>(cfg_.normalized_area) / static_cast<float>(bw * bh));
}

// The order matters: SetBackground needs target_size_, and the normalised sizes need the
// area_scale_ it computes. Track later repeats only SetBackground, so the normalised sizes, and
// with them the shapes of patches and models, stay fixed.
void StapleTrackerv2::InitAllAreas(const cv::Rect_<double>& box) {
  center_ = cv::Point2f(static_cast<float>(box.x + 0.5 * box.width), static_cast<float>(box.y + 0.5 * box.height));
  target_size_ = cv::Size(Nearest(box.width), Nearest(box.height));
  SetBackground();
  norm_bg_size_ = cv::Size(Nearest(area_scale_ * bg_size_.width), Nearest(area_scale_ * bg_size_.height));
  cv::Size delta;
  GetTargetSizeFromBg(norm_bg_size_, norm_target_size_, delta);
  // Sliding a window of the target's size over this area gives exactly delta placements per axis.
  // For target 60 and delta 51 the area is 110, and 110 - 60 + 1 = 51.
  norm_search_size_ =
      cv::Size(norm_target_size_.width + delta.width - 1, norm_target_size_.height + delta.height - 1);
}

void StapleTrackerv2::GetTargetSizeFromBg(const cv::Size& nb, cv::Size& nt, cv::Size& nd) {
  // Inverts the padding of SetBackground: from 110 x 90 it gets 82.5 - 22.5 = 60 and 67.5 - 27.5 =
  // 40.
  nt = cv::Size(Nearest(0.75 * nb.width - 0.25 * nb.height), Nearest(0.75 * nb.height - 0.25 * nb.width));
  const double r = std::floor(
      std::min(std::floor((nb.width - nt.width) * 0.5), std::floor((nb.height - nt.height) * 0.5)));
  // An odd side gives the response a true centre cell. In the same example the margins are 25 and
  // 25, so the side is 51.
  const int d = static_cast<int>(2 * r + 1);
  nd = cv::Size(d, d);
}

int StapleTrackerv2::Init(const cv::Mat& image, const cv::Rect_<double>& box) {
  if (CheckInput(image, box) != 0) return kAlgorithmInputRefused;
  confidence_.Init(image, box);
  InitAllAreas(box);
  const int r = ReInit(image, box);
  if (r != 0) return r;
  ModelUpdate(image, true);
  return 0;
}

// Relies on the background and normalised sizes from InitAllAreas and does not recompute them.
// Passing GetTargetSizeFromBg lets the translation estimator use the same size rule as the
// tracker.
int StapleTrackerv2::ReInit(const cv::Mat& image, const cv::Rect_<double>& box) {
  center_ = cv::Point2f(static_cast<float>(box.x + 0.5 * box.width), static_cast<float>(box.y + 0.5 * box.height));
  target_size_ = cv::Size(Nearest(box.width), Nearest(box.height));
  int r = translation_estimator_->Initialize(norm_bg_size_, &StapleTrackerv2::GetTargetSizeFromBg);
  if (r != 0) return r;
  r = colour_estimator_->Initialize(target_size_, bg_size_, norm_bg_size_);
  if (r != 0) return r;
  if (scale_estimator_) return scale_estimator_->Initialize(target_size_, norm_target_size_, bg_size_, image);
  return 0;
}

void StapleTrackerv2::ModelUpdate(const cv::Mat& image, bool first) {
  cv::Mat patch;
  // The translation and colour models share this patch. The scale estimator gets the whole image
  // instead, because it cuts its own samples at several sizes.
  vxa::SamplePatch(image, center_, bg_size_, norm_bg_size_, patch);
  last_sample_ = patch.clone();
  translation_estimator_->Update(patch, first);
  colour_estimator_->Update(patch, first);
  if (scale_estimator_) scale_estimator_->Update(image, center_, first);
}

void StapleTrackerv2::MergeResponses(const cv::Mat& cf_response, const cv::Mat& colour_response,
                                     cv::Mat& merged) const {
  // The weights add up to 1. Both responses must have the same size, or addWeighted fails.
  cv::addWeighted(cf_response, 1.0 - cfg_.colour_weight, colour_response, cfg_.colour_weight, 0.0, merged);
}

int StapleTrackerv2::Track(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
                           float& score) {
  if (CheckInput(image, box) != 0) return kAlgorithmInputRefused;
  // The search starts from the caller's box and not from center_, so the caller decides where to
  // look. Only the box's centre is used for that; the size comes from target_size_.
  const cv::Point2f c(static_cast<float>(box.x) + 0.5f * static_cast<float>(box.width),
                      static_cast<float>(box.y) + 0.5f * static_cast<float>(box.height));
  cv::Mat cf_patch;
  vxa::SamplePatch(image, c, bg_size_, norm_bg_size_, cf_patch);
  const cv::Mat cf_response = translation_estimator_->Track(cf_patch);
  // Converted to image pixels and then resampled to the normalised size, so that a cell of the
  // colour response spans the same distance as one of the filter response.
  const cv::Size search(Nearest(norm_search_size_.width / area_scale_), Nearest(norm_search_size_.height / area_scale_));
  cv::Mat colour_patch;
  vxa::SamplePatch(image, c, search, norm_search_size_, colour_patch);
  const cv::Mat colour_response = colour_estimator_->Track(colour_patch, norm_target_size_);
  cv::Mat merged;
  MergeResponses(cf_response, colour_response, merged);
  confidence_.Update(image, box, merged, score);
  cv::Point p;
  cv::minMaxLoc(merged, nullptr, nullptr, nullptr, &p);
  // Offset of the peak from the centre cell, in image pixels. With 51 columns the centre is 52 / 2
  // - 1 = 25, so a peak at 30 with area_scale_ 0.5 means 10 pixels to the right.
  const float ox = static_cast<float>((p.x - ((merged.cols + 1) / 2 - 1)) / area_scale_);
  const float oy = static_cast<float>((p.y - ((merged.rows + 1) / 2 - 1)) / area_scale_);
  const float tw = static_cast<float>(target_size_.width);
  const float th = static_cast<float>(target_size_.height);
  float x = c.x + ox;
  float y = c.y + oy;
  // Keeps the whole box inside the image, and not just its centre.
  x = std::min(std::max(x, 0.5f * tw), static_cast<float>(image.cols) - 0.5f * tw);
  y = std::min(std::max(y, 0.5f * th), static_cast<float>(image.rows) - 0.5f * th);
  center_ = cv::Point2f(x, y);
  // Built before the scale step, so a newly estimated size first appears in the result of the next
  // call.
  result = cv::Rect_<double>(x - 0.5f * tw, y - 0.5f * th, tw, th);
  if (scale_estimator_) {
    const cv::Size s = scale_estimator_->Estimate(image, center_);
    // Capped one pixel below the image's sides, which leaves the centre clamp above a valid range
    // on the next frame.
    target_size_ = cv::Size(std::min(s.width, image.cols - 1), std::min(s.height, image.rows - 1));
    SetBackground();
    // The colour masks depend on the target and background sizes and must follow them; the learnt
    // histograms are kept.
    colour_estimator_->Initialize(target_size_, bg_size_, norm_bg_size_);
  }
  return 0;
}

int StapleTrackerv2::Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
                            float& score) {
  const int r = Track(image, box, result, score);
  // A refused frame teaches the models nothing.
  if (r != 0) return r;
  // The last image sample stays the patch the models last learnt from.
  if (confidence_.IsConfident()) ModelUpdate(image, false);
  return r;
}

cv::Size StapleTrackerv2::GetImageSampleSize() const {
  // The target plus a third of its padding: background 110 x 90 with target 60 x 40 gives 60 + 50
  // / 3 = 76 by 40 + 16 = 56.
  return cv::Size(norm_target_size_.width + (norm_bg_size_.width - norm_target_size_.width) / 3,
                  norm_target_size_.height + (norm_bg_size_.height - norm_target_size_.height) / 3);
}

void StapleTrackerv2::GetLastImageSample(cv::Mat& out) const {
  const cv::Size s = GetImageSampleSize();
  // A matrix that already fits is written in place, so a caller can reuse its buffer from frame to
  // frame.
  if (out.empty() || out.type() != last_sample_.type() || out.rows != s.height || out.cols != s.width) {
    out.create(s.height, s.width, last_sample_.type());
  }
  // Centred in the stored sample, which measures norm_bg_size_: (110 - 76) / 2 = 17 pixels from
  // the left.
  const cv::Rect roi((norm_bg_size_.width - s.width) / 2, (norm_bg_size_.height - s.height) / 2, s.width, s.height);
  vxa::AutoIncBuffer buf;
  vxa::ResizeRoi(last_sample_, out, roi, buf);
}

}  // namespace vxt
