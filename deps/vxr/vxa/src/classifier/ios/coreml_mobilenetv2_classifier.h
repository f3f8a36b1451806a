/*
 * Declares the Core ML back end, which overrides only the single-image call. The using-declaration
 * keeps the frame-list overload of the base visible, which that override would otherwise hide;
 * calling it answers kClassifierMethodNotImplemented.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "classifier/classifier_inputs.h"

namespace vxa {
namespace util {
class CoremlPipeline;
}

class CoremlMobilenetv2Classifier : public ClassifierBase {
 public:
  CoremlMobilenetv2Classifier(const std::string& model_path, const ClassificationConfig& config);
  ~CoremlMobilenetv2Classifier() override;

  int IsOpen() const override { return status_; }
  int Classify(const cv::Mat& image, std::vector<ClassificationResult>& results, int top_k) override;
  using ClassifierBase::Classify;

 private:
  int status_ = 0;
  ClassificationConfig config_;
  std::vector<std::string> classes_;
  std::shared_ptr<util::CoremlPipeline> pipeline_;
  std::shared_ptr<ClassifierProcess> process_;
  ClassifierMotionState motion_;
};

}  // namespace vxa
