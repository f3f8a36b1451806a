#pragma once

#include <memory>
#include <string>

#include "classifier/classifier.h"
#include "classifier/classifier_factory.h"
#include "classifier/classify_config.h"
#include "util/model_info.h"

namespace vxa {

// The checked model and the classifier of its engine behind one context.
class ClassifierContextImpl {
 public:
  ClassifierContextImpl(const std::string& model_path, const ClassificationConfig& config, AIEngineType engine);
  virtual ~ClassifierContextImpl();

  int Status() const { return status_; }
  const std::shared_ptr<Classifier>& GetClassifier() const { return classifier_; }

 private:
  int status_ = 0;
  std::shared_ptr<Classifier> classifier_;
  std::shared_ptr<ClassifierFactory> factory_;
};

}  // namespace vxa
