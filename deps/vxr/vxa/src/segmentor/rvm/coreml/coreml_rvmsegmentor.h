#pragma once

#include <array>
#include <memory>
#include <string>

#include "segmentor/rvm/config/config.h"
#include "segmentor/segmentor.h"
#include "util/kernel/ios/coreml_pipeline.h"

namespace vxa {
namespace rvm {

// Keeps the four recurrent states as float columns of its own, zero before
// the first frame and replaced by the model's state outputs after every
// successful frame.
class CoremlRvmSegmentor : public Segmentor {
 public:
  CoremlRvmSegmentor(const std::string& model_path, const RvmConfig& config);

  int IsOpen() const override { return status; }
  int Segment(const cv::Mat& image, SegmentationResult& result) override;

  RvmConfig config;
  std::shared_ptr<util::CoremlPipeline> pipeline;
  std::array<cv::Mat, 4> recurrent_states;

 private:
  cv::Mat blob_;  // the image input, kept between frames
  // The model outputs whose memory the states read.
  std::array<std::shared_ptr<coreml::MLMultiArray>, 4> state_arrays_;
};

}  // namespace rvm
}  // namespace vxa
