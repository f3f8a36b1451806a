#pragma once

#include <opencv2/core.hpp>

#include "util/model_info.h"

namespace vxa {

struct DepthResult {
  // The network's raw output at the model's output size, one float channel.
  cv::Mat depth;
};

class DepthEstimator {
 public:
  virtual ~DepthEstimator() = default;
  virtual int IsOpen() const = 0;
  virtual int Estimate(const cv::Mat& image, DepthResult& result) = 0;

  util::ModelInfo model_info;
  int status = 0;
};

}  // namespace vxa
