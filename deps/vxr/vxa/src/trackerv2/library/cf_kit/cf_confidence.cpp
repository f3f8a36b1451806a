#include "trackerv2/library/cf_kit/cf_confidence.h"

#include "trackerv2/library/cf_kit/cf_utils.h"

namespace vxt {

void CfConfidence::Init(const cv::Mat&, const cv::Rect_<double>&) {}

void CfConfidence::Update(const cv::Mat&, const cv::Rect_<double>&, const cv::Mat& response, float& score) {
  float peak = 0.0f;
  CalcAPCE(response, peak, score);
}

}  // namespace vxt
