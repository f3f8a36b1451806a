#include "classifier/classifier_context.h"

#include <opencv2/core/mat.hpp>

#include "classifier/classifier_context_impl.h"

namespace vxa {

namespace {
constexpr int kContextEmptyImage = 2;
constexpr int kContextNotOpen = 140;
}  // namespace

ClassifierContext::ClassifierContext(const std::string& model_path, const ClassificationConfig& config,
                                     AIEngineType engine)
    : impl_(std::make_shared<ClassifierContextImpl>(model_path, config, engine)) {}

ClassifierContext::~ClassifierContext() = default;

int ClassifierContext::IsOpen() const { return impl_ ? impl_->Status() : kClassifierNewObjsFailed; }

int ClassifierContext::Classify(const cv::Mat& image, std::vector<ClassificationResult>& results, int top_k) {
  if (image.data == nullptr || image.empty()) return kContextEmptyImage;
  // A context that did not open has nothing to run; it answers its status.
  if (!impl_) return kClassifierNewObjsFailed;
  if (!impl_->GetClassifier() || impl_->Status() != 0) return impl_->Status() != 0 ? impl_->Status() : kContextNotOpen;
  return impl_->GetClassifier()->Classify(image, results, top_k);
}

int ClassifierContext::Classify(const std::vector<cv::Mat>& frames, std::vector<ClassificationResult>& results) {
  if (!impl_) return kClassifierNewObjsFailed;
  if (!impl_->GetClassifier() || impl_->Status() != 0) return impl_->Status() != 0 ? impl_->Status() : kContextNotOpen;
  return impl_->GetClassifier()->Classify(frames, results);
}

}  // namespace vxa
