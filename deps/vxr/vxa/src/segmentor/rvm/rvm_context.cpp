/*
 * Picks the Core ML or MNN factory by engine type, has it create the segmentor, and forwards size
 * queries and frames to that segmentor.
 */
#include "segmentor/rvm/rvm_context.h"

#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace rvm {

RvmContext::RvmContext(const std::string& model_path, const RvmConfig& config, const AIEngineType& engine) {
  status = 0;
  log_util::LogGuard guard("rvm_context", &status);
  VXA_LOG_AT(0, ::crv::kVerbose, "Initializing RvmContext, engine type is: %d", static_cast<int>(engine));
  if (engine == kAIEngineCoreML) {
    factory = std::make_shared<CoremlRvmFactory>();
  } else if (engine == kAIEngineMNN) {
    factory = std::make_shared<MnnRvmFactory>();
  }
  if (factory) segmentor = factory->CreateSegmentor(model_path, config);
  // Another engine type leaves the segmentor null and gives 140, as Segment does. A segmentor that
  // failed to open is kept, and its own code is reported.
  status = segmentor ? segmentor->IsOpen() : 140;
}

cv::Size RvmContext::GetInputSize() const { return segmentor ? segmentor->GetInputSize() : cv::Size(); }

int RvmContext::Segment(const cv::Mat& image, SegmentationResult& result) {
  if (!segmentor) return 140;
  return segmentor->Segment(image, result);
}

}  // namespace rvm
}  // namespace vxa
