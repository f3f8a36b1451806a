#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace vxa {
namespace regressor {

struct RegressorResult {
  float score = 0.0f;      // expected bin (bins numbered from 1)
  float score_std = 0.0f;  // spread of the bin under the output distribution
  std::vector<float> values;
};

class Regressor {
 public:
  virtual ~Regressor() = default;
  virtual int IsOpen() const = 0;
  virtual int Regress(const cv::Mat& image, RegressorResult* result) = 0;
};

}  // namespace regressor
}  // namespace vxa
