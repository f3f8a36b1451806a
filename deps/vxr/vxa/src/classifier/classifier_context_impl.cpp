#include "classifier/classifier_context_impl.h"

#include "util/model_interact.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {
// Code of an engine this build has no classifier for.
constexpr int kContextNoClassifier = 140;
constexpr int kContextModelCheckFailed = 500;
}  // namespace

ClassifierContextImpl::ClassifierContextImpl(const std::string& model_path, const ClassificationConfig& config,
                                             AIEngineType engine) {
  log_util::LogGuard guard("classifier_context_impl", &status_);
  if (config.model_id_ != kModelIDNone && Check(model_path, config.model_id_, engine) != 0) {
    VXA_LOGE("model check failed\n");
    status_ = kContextModelCheckFailed;
    return;
  }
  if (engine == kAIEngineMNN) {
    factory_ = std::make_shared<MNNClassifierFactory>();
  } else if (engine == kAIEngineCoreML) {
    factory_ = std::make_shared<CoremlClassifierFactory>();
  } else {
    status_ = kContextNoClassifier;
    return;
  }
  classifier_ = factory_->CreateClassifier(model_path, config);
  status_ = classifier_ ? classifier_->IsOpen() : kContextNoClassifier;
}

// The factory goes first, then the classifier it made.
ClassifierContextImpl::~ClassifierContextImpl() {
  factory_.reset();
  classifier_.reset();
}

}  // namespace vxa
