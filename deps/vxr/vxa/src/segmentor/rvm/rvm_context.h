#pragma once

#include <memory>
#include <string>

#include "segmentor/rvm/config/config.h"
#include "segmentor/rvm/rvm_factory.h"
#include "segmentor/segmentor.h"

namespace vxa {
namespace rvm {

// Person matting with temporal memory: engine 0 runs the compiled model
// folder, engine 1 the (possibly encrypted) model file. Use only after
// IsOpen() returned 0, one frame at a time, in frame order.
class RvmContext : public Segmentor {
 public:
  RvmContext(const std::string& model_path, const RvmConfig& config, const AIEngineType& engine);

  int IsOpen() const override { return status; }
  cv::Size GetInputSize() const override;
  // Returns 140 when the context has no segmentor.
  int Segment(const cv::Mat& image, SegmentationResult& result) override;

  std::shared_ptr<Segmentor> segmentor;
  std::shared_ptr<RvmFactory> factory;
};

}  // namespace rvm
}  // namespace vxa
