#include "regressor/regressor_util.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "util/util_functions.h"

namespace vxa {
namespace regressor {

int ParserFeature(const FeatureMap<float>& output, const RegressionTask& task, RegressorResult* result) {
  if (result == nullptr) return 0;
  const int n = output.Ptr() != nullptr ? std::max(output.ElementSize(), 0) : 0;
  const float* p = output.Ptr();
  result->values.assign(p, p + n);
  if (task == kRegressionNima || task == kRegressionAesthetic) {
    float score = 0.0f;
    for (int i = 1; i <= n; ++i) score += static_cast<float>(i) * p[i - 1];
    float var = 0.0f;
    for (int i = 1; i <= n; ++i) {
      const float d = static_cast<float>(i) - score;
      var = static_cast<float>(static_cast<double>(var) + static_cast<double>(d * d) * static_cast<double>(p[i - 1]));
    }
    result->score = score;
    result->score_std = std::sqrt(var);
  } else if (task == kRegressionFeature) {
    result->score = 0.0f;
    result->score_std = 0.0f;
  }
  return 0;
}

void RegressONNXPreprocess(const cv::Mat& image, const cv::Size& size, cv::Mat& out) {
  if (image.empty() || image.channels() != 3) return;
  cv::Mat resized, f;
  cv::resize(image, resized, size, 0, 0, cv::INTER_LINEAR);
  resized.convertTo(f, CV_32F, 1.0 / 255.0);
  std::vector<cv::Mat> planes;
  cv::split(f, planes);
  const double means[3] = {0.485, 0.456, 0.406};
  const double factors[3] = {4.366812227074235, 4.464285714285714, 4.444444444444445};
  for (int c = 0; c < 3; ++c) {
    planes[c] -= means[c];
    planes[c] *= factors[c];
  }
  cv::merge(planes, out);
}

int RegressorToRgb(const cv::Mat& image, cv::Mat& rgb) {
  if (image.data == nullptr || image.dims == 0 || image.total() == 0) return 2;
  if (image.depth() != CV_8U) return 3;
  if (image.channels() == 3) {
    cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
  } else if (image.channels() == 4) {
    cv::cvtColor(image, rgb, cv::COLOR_BGRA2RGB);
  } else {
    return 3;
  }
  return 0;
}

int RegressorBlob(const cv::Mat& rgb, const RegressorConfig& config, cv::Mat& blob) {
  const auto& shape = config.GetModelDescription()->GetModelInfo().input_shapes[0];
  return GeneralModelPreprocess(rgb, cv::Size(shape[3], shape[2]), blob, true, 0.003921569f, {0.485f, 0.456f, 0.406f},
                                {4.366812f, 4.464285f, 4.444445f}, false);
}

}  // namespace regressor
}  // namespace vxa
