#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Utils/camfx_api.h"
#include "classifier/classifier.h"
#include "classifier/classify_config.h"
#include "util/model_info.h"

namespace vxa {

class ClassifierContextImpl;

// Opens the classifier of a model for an inference engine after checking
// the model against the registry; IsOpen() tells whether that worked.
class CAMFX_API ClassifierContext : public Classifier {
 public:
  ClassifierContext(const std::string& model_path, const ClassificationConfig& config, AIEngineType engine);
  ~ClassifierContext() override;

  // 0 when usable; 500 for a model the registry does not know under that
  // id, 140 for an engine without a classifier, else the back end's code.
  int IsOpen() const override;
  // 2 for an empty image.
  int Classify(const cv::Mat& image, std::vector<ClassificationResult>& results, int top_k) override;
  int Classify(const std::vector<cv::Mat>& frames, std::vector<ClassificationResult>& results) override;

 private:
  std::shared_ptr<ClassifierContextImpl> impl_;
};

}  // namespace vxa
