#pragma once

// The SiamRPN search network as one compiled model of the inference
// framework: search crop in, the four search feature maps out.

#include <memory>
#include <string>
#include <vector>

#include "trackerv2/library/siamrpn/siamrpn_config.h"

namespace cv {
class Mat;
}
namespace MNN {
class Tensor;
}
namespace vxa {
namespace util {
class CoremlPipeline;
}
}  // namespace vxa

namespace vxt {

class CoremlSiamrpnDetector {
 public:
  CoremlSiamrpnDetector(const std::string& model_path, const SiamrpnTrackerConfig& config);
  ~CoremlSiamrpnDetector();
  CoremlSiamrpnDetector(const CoremlSiamrpnDetector&) = delete;
  CoremlSiamrpnDetector& operator=(const CoremlSiamrpnDetector&) = delete;

  int IsOpen() const { return open_status_; }

  // Runs the model on a 3-channel crop and writes output i into the host
  // buffer of outputs[i]. 2 for an empty patch, 3 for another channel count,
  // 38 for a missing tensor or an output whose shape is not the tensor's
  // (nothing is copied then), or the framework's code.
  int Detect(const cv::Mat& patch, std::vector<MNN::Tensor*>& outputs);

 private:
  int open_status_ = 0;
  SiamrpnTrackerConfig config_;
  std::shared_ptr<vxa::util::CoremlPipeline> pipeline_;
};

}  // namespace vxt
