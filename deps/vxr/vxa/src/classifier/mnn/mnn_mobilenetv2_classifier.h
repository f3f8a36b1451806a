/*
 * Declares the MNN back end, which takes one image matrix or, for the speaker-action tasks, a list
 * of frames.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "classifier/classifier_inputs.h"

namespace vxa {
namespace util {
class MNNPipeline;
}
class PILResize;

class MNNMobilenetv2Classifier : public ClassifierBase {
 public:
  MNNMobilenetv2Classifier(const std::string& model_path, const ClassificationConfig& config);
  ~MNNMobilenetv2Classifier() override;

  // 0 once the model is open, otherwise the pipeline's own code, which Classify repeats.
  int IsOpen() const override { return status_; }
  int Classify(const cv::Mat& image, std::vector<ClassificationResult>& results, int top_k) override;
  // The speaker-action tasks: the lower half of each of the model's frames.
  int Classify(const std::vector<cv::Mat>& frames, std::vector<ClassificationResult>& results) override;

 private:
  int status_ = 0;
  std::vector<std::string> classes_;
  ClassificationConfig config_;
  std::shared_ptr<util::MNNPipeline> pipeline_;
  std::shared_ptr<ClassifierProcess> process_;
  // Carried from one single-image call to the next, so frames of two videos should not be mixed on
  // one object.
  ClassifierMotionState motion_;
  std::shared_ptr<PILResize> resizer_;
};

}  // namespace vxa
