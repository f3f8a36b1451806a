/*
 * Opens a classifier for a model item and runs it on one frame per call, storing the score that
 * the derived class's FrameScore makes of the results. Two member pointers fixed at construction
 * say which part of the frame record and which sampled series a module writes, so one body serves
 * different modules. The overload filling a SampledModuleInfo wraps its input as a one-frame list,
 * calls the record overload and appends the outcome. InitModule has to come first, since a run
 * without a classifier answers 702.
 */
#include "application/dynamic_ae/modules/classifier_module.h"

#include "application/dynamic_ae/utils/module_util.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

int OpenModuleClassifier(ClassificationTask task, const ModelInfoItem& item, std::vector<MNNParams*>& params,
                         std::shared_ptr<ClassificationConfig>& config, std::unique_ptr<ClassifierContext>& classifier) {
  config = std::make_shared<ClassificationConfig>(task);
  config->mnn_params_ = item.mnn_params;
  config->coreml_params_.compute_units = item.compute_units;
  config->model_id_ = static_cast<ModelID>(item.model_id);
  // The pointer refers to the configuration's own copy of the parameters, so it holds only while
  // that object lives; changes made through it do not reach `item`.
  if (item.engine == kAIEngineMNN) params.push_back(&config->mnn_params_);
  // Destroys the previous classifier before the next one is built, so the two do not exist at the
  // same time.
  classifier.reset();
  classifier = std::make_unique<ClassifierContext>(item.model_path, *config, item.engine);
  return classifier->IsOpen();
}

double ElapsedMs(std::chrono::steady_clock::time_point start) {
  // Truncates to whole microseconds first: 1,234,567 ns becomes 1234 us and then 1.234 ms.
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(us) / 1000.0;
}

FrameClassifierModule::FrameClassifierModule(ClassificationTask task, size_t item, Part part, Sampled sampled,
                                             const char* name, bool log_code)
    : task_(task), item_(item), part_(part), sampled_(sampled), name_(name), log_code_(log_code) {}

FrameClassifierModule::~FrameClassifierModule() {
  config_.reset();
  classifier_.reset();
}

int FrameClassifierModule::InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) {
  return OpenModuleClassifier(task_, info.items[item_], params, config_, classifier_);
}

int FrameClassifierModule::RunModule(const FrontendInputInfo& input) {
  SampledModuleInfo scratch;
  return RunModule(input, scratch);
}

int FrameClassifierModule::RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) {
  std::vector<FrameItem> frames(1);
  frames[0].frame_id = input.frame_id;
  frames[0].image = input.image;
  cvflow::AutoEditorFrontendResult record;
  const int code = RunModule(input.frame_id, frames, record);
  // A failed run appends nothing, which keeps frame_ids and scores the same length.
  if (code != 0) return code;
  (info.*sampled_).frame_ids.push_back((record.*part_).frame_id);
  (info.*sampled_).scores.push_back((record.*part_).score);
  return 0;
}

int FrameClassifierModule::RunModule(int frame_id, const std::vector<FrameItem>& frames,
                                     cvflow::AutoEditorFrontendResult& record) {
  cvflow::AutoEditorScoreResult& part = record.*part_;
  // Cleared before the checks, so that an early return does not leave an earlier score in a reused
  // record marked valid.
  part.valid = false;
  if (frames.size() != 1) {
    VXA_LOGE("DynamicAE: frames size is not 1");
    return 700;
  }
  if (!classifier_) return 702;
  const auto start = std::chrono::steady_clock::now();
  std::vector<ClassificationResult> results;
  const int code = classifier_->Classify(frames[0].image, results, 5);
  if (code != 0) {
    if (log_code_) {
      VXA_LOGE("DynamicAE: %s classify error, error_code: %d", name_, code);
    } else {
      VXA_LOGE("DynamicAE: %s classify error", name_);
    }
    return code;
  }
  const double elapsed = ElapsedMs(start);
  part.score = FrameScore(results);
  part.frame_id = frame_id;
  part.valid = true;
  ++run_count;
  run_ms += elapsed;
  return 0;
}

void HandleSpreadBorder(FullModuleItem& item, const std::vector<int>& frame_ids, int frame_count) {
  const size_t n = frame_count > 0 ? static_cast<size_t>(frame_count) : 0;
  // Both series must hold exactly one value per frame before their borders are touched; a zero or
  // negative count becomes n = 0 and changes nothing.
  if (n == 0 || item.ori_score.size() != n || item.pps_score.size() != n) return;
  HandleBorder(item, frame_ids, frame_count);
}

}  // namespace dynamic_ae
}  // namespace vxa
