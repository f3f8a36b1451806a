#pragma once

#include <memory>
#include <string>

#include "segmentor/rvm/config/config.h"
#include "segmentor/segmentor.h"
#include "util/kernel/mnn/mnn_pipeline.h"

namespace vxa {
namespace rvm {

// Keeps the recurrent states in the model's own state inputs: zeroed when
// the model opens, overwritten by the state outputs after every frame.
class MNNRvmSegmentor : public Segmentor {
 public:
  MNNRvmSegmentor(const std::string& model_path, const RvmConfig& config);

  int IsOpen() const override { return status; }
  int Segment(const cv::Mat& image, SegmentationResult& result) override;

  RvmConfig config;
  std::shared_ptr<util::MNNPipeline> pipeline;

 private:
  cv::Mat blob_;  // the image input: a view of the session's own when it fits
};

}  // namespace rvm
}  // namespace vxa
