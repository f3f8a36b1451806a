#include "classifier/classifier_factory.h"

#include "classifier/ios/coreml_mobilenetv2_classifier.h"
#include "classifier/mnn/mnn_mobilenetv2_classifier.h"

namespace vxa {

std::shared_ptr<Classifier> CoremlClassifierFactory::CreateClassifier(const std::string& model_path,
                                                                      const ClassificationConfig& config) const {
  return std::make_shared<CoremlMobilenetv2Classifier>(model_path, config);
}

std::shared_ptr<Classifier> MNNClassifierFactory::CreateClassifier(const std::string& model_path,
                                                                   const ClassificationConfig& config) const {
  return std::make_shared<MNNMobilenetv2Classifier>(model_path, config);
}

}  // namespace vxa
