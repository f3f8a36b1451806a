/*
 * Checks regions, copies model output into feature rows and compares such rows, independently of
 * the engine.
 */
#include <cmath>

#include "roireid/roireid.h"

namespace vxa {

bool CheckROI(const cv::Rect_<int>& region, const cv::Size_<int>& size) {
  return region.x >= 0 && region.y >= 0 && region.width > 0 && region.height > 0 && region.width <= size.width &&
         region.height <= size.height && region.x + region.width <= size.width &&
         region.y + region.height <= size.height;
}

int ParserFeatureRow(const FeatureMap<float>& map, int row, cv::Mat* features) {
  // Tested before the copy, so a mismatch leaves the row as it was.
  if (features->cols != map.ElementSize()) return kRoiReIDRowMismatch;
  const float* src = map.Ptr();
  float* dst = features->ptr<float>(row);
  for (int i = 0; i < features->cols; ++i) dst[i] = src[i];
  return 0;
}

void CalculateDistance(const cv::Mat& a, const cv::Mat& b, cv::Mat* distances) {
  *distances = cv::Mat::zeros(a.rows, b.rows, CV_32F);
  for (int i = 0; i < a.rows; ++i) {
    const float* ai = a.ptr<float>(i);
    for (int j = 0; j < b.rows; ++j) {
      const float* bj = b.ptr<float>(j);
      // Sums are kept in double and narrowed once, at the end.
      double ab = 0.0, aa = 0.0, bb = 0.0;
      for (int k = 0; k < a.cols; ++k) {
        ab += static_cast<double>(ai[k]) * bj[k];
        aa += static_cast<double>(ai[k]) * ai[k];
        bb += static_cast<double>(bj[k]) * bj[k];
      }
      // Results run from 0 for the same direction to 2 for opposite ones. Rows (1, 2) and (2, 1)
      // give 1 - 4 / 5 = 0.2.
      distances->at<float>(i, j) = static_cast<float>(1.0 - ab / std::sqrt(aa * bb));
    }
  }
}

}  // namespace vxa
