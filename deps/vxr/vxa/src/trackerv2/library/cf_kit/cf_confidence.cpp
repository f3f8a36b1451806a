/*
 * Gathers the peak and APCE of each response and judges the latest frame against running means;
 * call Update before IsConfident, as the means include the current frame.
 */
#include "trackerv2/library/cf_kit/cf_confidence.h"

#include "trackerv2/library/cf_kit/cf_utils.h"

namespace vxt {

void CfConfidence::Init(const cv::Mat&, const cv::Rect_<double>&) {
  frames_ = 0;
  peak_ = apce_ = peak_sum_ = apce_sum_ = 0.0;
}

void CfConfidence::Update(const cv::Mat&, const cv::Rect_<double>&, const cv::Mat& response, float& score) {
  float peak = 0.0f;
  CalcAPCE(response, peak, score);
  ++frames_;
  peak_ = peak;
  apce_ = score;
  peak_sum_ += peak_;
  apce_sum_ += apce_;
}

bool CfConfidence::IsConfident() const {
  if (mode_ == 0) return true;
  // True at frames 60, 65, 70 and so on.
  if (mode_ == 2) return frames_ >= 60 && frames_ % 5 == 0;
  if (frames_ == 0) return true;
  const double n = frames_;
  // With both means at 10, the frame needs a peak of 7 and an APCE of 4.5.
  return peak_ >= 0.7 * (peak_sum_ / n) && apce_ >= 0.45 * (apce_sum_ / n);
}

}  // namespace vxt
