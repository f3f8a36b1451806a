/*
 * An abstract factory and its two back ends, which let a caller choose an inference engine once
 * and then create classifiers without naming the engine's type. Both overrides take the same model
 * path and configuration.
 */
#pragma once

#include <memory>
#include <string>

#include "classifier/classifier.h"
#include "classifier/classify_config.h"

namespace vxa {

// Makes the classifier of one inference engine.
class ClassifierFactory {
 public:
  // Virtual, so deleting a factory through a base pointer runs the derived destructor.
  virtual ~ClassifierFactory() = default;
  virtual std::shared_ptr<Classifier> CreateClassifier(const std::string& model_path,
                                                       const ClassificationConfig& config) const = 0;
};

class CoremlClassifierFactory : public ClassifierFactory {
 public:
  std::shared_ptr<Classifier> CreateClassifier(const std::string& model_path,
                                               const ClassificationConfig& config) const override;
};

class MNNClassifierFactory : public ClassifierFactory {
 public:
  std::shared_ptr<Classifier> CreateClassifier(const std::string& model_path,
                                               const ClassificationConfig& config) const override;
};

}  // namespace vxa
