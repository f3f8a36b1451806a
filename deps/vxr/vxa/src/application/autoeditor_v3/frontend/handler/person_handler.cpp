/*
 * Turns video frames into a per-frame person score in three stages that meet in shared result
 * structures. Setup comes first: SetModuleConfig builds config_, CreateModule or Tunning opens a
 * detector from it into the caller's ModelGroup, and SetInterval fixes the sampling step.
 * HandleFrame then appends boxes to FrontendResult, taking the detector from the group carried by
 * the input, not from the handler. Afterwards HandleSampledModuleInfo reduces the boxes to scores,
 * and HandleFullModuleInfo spreads these over the whole video.
 */
#include "application/autoeditor_v3/frontend/handler/person_handler.h"

#include <algorithm>
#include <chrono>

#include "application/autoeditor_v3/frontend/handler/handler_utils.h"
#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "util/tools/file_utils.h"
#include "util/vxa_log.h"

namespace vxa {
namespace autoeditor_v3 {
namespace frontend {

namespace {

constexpr const char* kPersonModelVersion = "ae28e8fa";
// Share of the frame's width and height a person box must span.
constexpr float kPersonMinSideRatio = 0.06f;
// A video holds people when a handled frame scores at least this.
constexpr float kPersonPresentScore = 0.3f;
// MNN's GPU modes: fast tuning from a tuning cache, or no tuning.
constexpr int32_t kPersonGpuModeTuned = 16;
constexpr int32_t kPersonGpuModeRaw = 1;

}  // namespace

PersonHandler::PersonHandler() : model_version_(kPersonModelVersion) {}

PersonHandler::~PersonHandler() = default;

void PersonHandler::SetModuleConfig(std::vector<MNNParams*>& params, const ModelInfo& info) {
  config_ = std::make_shared<mmdet::MMDetectionConfig>(mmdet::kMMDetTaskPerson, mmdet::kRatio1x1, model_version_);
  config_->detection_params.top_k = 1000;
  config_->detection_params.score_threshold = 0.4f;
  config_->detection_params.max_per_class = 30;
  config_->detection_params.nms_type = "nms";
  // A copy, so the GPU mode written later by CreateModule does not reach the caller's ModelInfo.
  config_->mnn_params = info.mnn_params;
  // The pointer leads into config_, so it holds only until the next SetModuleConfig or the end of
  // the handler. Changes made through it are seen when the detector is opened.
  if (info.engine == kAIEngineMNN) params.push_back(&config_->mnn_params);
}

namespace {

// The detector of `info` into the group, where it stays even when it does
// not open.
int32_t PersonOpenDetector(ModelGroup& group, const ModelInfo& info, const mmdet::MMDetectionConfig& config) {
  group.person_detector = std::make_shared<mmdet::MMDetectionContext>(info.model_path, config, info.engine, false);
  // Despite its name, IsOpen gives a status: 0 means open, anything else is the error code passed
  // on.
  const int32_t status = group.person_detector->IsOpen();
  if (status != 0) {
    VXA_LOGE("open detector %s failed. error_code: %d", info.model_path.c_str(), status);
  }
  return status;
}

}  // namespace

int32_t PersonHandler::CreateModule(ModelGroup& group, const ModelInfo& info) {
  if (!config_) {
    VXA_LOGE("aev3 internal error, person create module fail");
    return kHandlerInternalError;
  }
  // The mode has to be settled before the detector is built from config_. It replaces the caller's
  // value: a gpu_mode of 5 becomes 16 when the cache file exists, otherwise 1.
  const std::string& cache = config_->mnn_params.cache_file;
  if (file_utils::FileExists(cache)) {
    config_->mnn_params.gpu_mode = kPersonGpuModeTuned;
    VXA_LOGI("PersonHandler use tuned model %s \n", cache.c_str());
  } else {
    config_->mnn_params.gpu_mode = kPersonGpuModeRaw;
    VXA_LOGI("PersonHandler use raw model invalid cache path :%s \n", cache.c_str());
  }
  return PersonOpenDetector(group, info, *config_);
}

int32_t PersonHandler::Tunning(ModelGroup& group, const ModelInfo& info) {
  if (!config_) {
    VXA_LOGE("aev3 internal error, person create module fail");
    return kHandlerInternalError;
  }
  // Uses gpu_mode as it stands: the caller's value after SetModuleConfig, or the one an earlier
  // CreateModule left.
  return PersonOpenDetector(group, info, *config_);
}

// An interval of zero or less is not refused here but by HandleFrame.
void PersonHandler::SetInterval(const SampleConfig& config) { interval_ = GetInterval(config.fps, config.interval); }

int32_t PersonHandler::RunModule(std::vector<ObjectDetection>& detections, const cv::Mat& image,
                                 std::shared_ptr<mmdet::MMDetectionContext> detector) {
  // A frame input without the detector that CreateModule made is the
  // caller's fault; it is reported rather than followed.
  if (!detector) {
    VXA_LOGE("aev3 internal error, person detector not created");
    return kHandlerInternalError;
  }
  const auto start = std::chrono::steady_clock::now();
  const int32_t status = detector->Detect(image, detections, true);
  if (status != 0) {
    VXA_LOGE("person detectors error\n");
    return status;
  }
  VXA_LOGD("person detector  cost: %f\n",
           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

int32_t PersonHandler::HandleFrame(FrontendResult& result, const FrontendInputInfo& input) {
  // Checked before the modulo, which a zero would make undefined, and before enable_, so a
  // switched-off handler needs an interval too.
  if (interval_ <= 0) {
    VXA_LOGE("aev3 internal error, person interval invalid, interval: %d", interval_);
    return kHandlerInternalError;
  }
  if (input.frame_index % interval_ != 0) return 0;
  std::vector<ObjectDetection> detections;
  if (enable_) {
    const auto start = std::chrono::steady_clock::now();
    const int32_t status = RunModule(detections, input.frame.image, input.model_group.person_detector);
    // Leaving before anything is appended keeps the cost and the three lists as they were.
    if (status != 0) return status;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    // Whole microseconds, then milliseconds: 2345678 ns gives 2345, and 2.345 is added.
    result.person_cost += static_cast<double>(elapsed / 1000) / 1000.0;
  } else {
    const cv::Mat& image = input.frame.image;
    ObjectDetection placeholder;
    placeholder.label = "person";
    placeholder.score = 1.0f;
    // Integer division: a 7 x 3 frame gives x 1, y 0, width 3, height 1. The lower bound of 1
    // keeps the box from being empty on a 1 x 1 frame.
    placeholder.box = cv::Rect_<double>(image.cols / 4, image.rows / 4, std::max(image.cols / 2, 1),
                                        std::max(image.rows / 2, 1));
    detections.push_back(placeholder);
  }
  // The three lists run in parallel, one entry per handled frame, so a frame without people still
  // adds an empty detection list.
  result.person_frame_ids.push_back(input.frame.frame_id);
  result.person_detections.push_back(std::move(detections));
  // Tells whether the detector ran, not whether it found anybody.
  result.person_detected.push_back(enable_ ? 1 : 0);
  return 0;
}

void PersonHandler::HandleSampledModuleInfo(SampledModuleInfo& sampled, const FrontendResult& result,
                                            const VideoInfo& /*video*/, const cv::Size_<int>& size) {
  if (&sampled.person.frame_ids != &result.person_frame_ids) sampled.person.frame_ids = result.person_frame_ids;
  // `size` must be in the same pixels as the boxes: for 1000 x 50, a box needs 60 by 3.
  GetScoreFromBoxes(sampled.person.scores, result.person_detections, size, kPersonMinSideRatio);
}

bool PersonHandler::HasElement(const SampledModuleInfo& sampled) {
  const std::vector<float>& scores = sampled.person.scores;
  // No scores at all means no people.
  return std::any_of(scores.begin(), scores.end(), [](float s) { return s >= kPersonPresentScore; });
}

int32_t PersonHandler::HandleFullModuleInfo(FullModuleInfo& full, const SampledModuleInfo& sampled,
                                            const SampleConfig& config) {
  // The 0 second window leaves the scores unsmoothed; at 30 fps and interval 10 the rate passed is
  // 3 samples a second.
  GetScore(full.person, sampled.person, sampled.frame_num, 0.0f, config.fps / static_cast<float>(config.interval),
           true);
  // GetScore fills both lists; for persons only smooth_scores is kept.
  full.person.interp_scores.clear();
  return 0;
}

// Points to a string constant, so it outlives the handler and is not the caller's to free.
const char* PersonHandler::GetModelVersion() const { return model_version_; }

}  // namespace frontend
}  // namespace autoeditor_v3
}  // namespace vxa
