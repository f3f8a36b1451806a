/*
 * Detects scenery objects in sampled frames and combines relic and places series into a scenery
 * series. SceneryDetector opens its detector in InitModule, and its record overload of RunModule
 * filters the raw detections through SelectDetections before scoring them. Its GetFullModuleInfo
 * interpolates the scores and keeps detections only for frames that scored. Scenery runs no model
 * here: it reads series that the relic and places modules must already have written to the same
 * FullModuleInfo.
 */
#include "application/dynamic_ae/modules/scenery.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/frame_scores.h"
#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/modules/classifier_module.h"
#include "application/dynamic_ae/modules/yolov8_settings.h"
#include "application/dynamic_ae/utils/module_util.h"
#include "detector/yolov8_detector/camera/detector_config.h"
#include "detector/yolov8_detector/camera/yolov8_detector_context.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {
constexpr size_t kSceneryModelItem = 1;
constexpr float kSceneryScore = 0.45f;
constexpr float kSceneryHighScore = 0.5f;
}  // namespace

void FilterItemWithScore(const std::vector<float>& scores, std::vector<int>& frame_ids,
                         std::vector<DetResult>& dets) {
  std::vector<int> ids;
  std::vector<DetResult> kept;
  // Taking the shortest length keeps the indexing in range, and entries beyond it are dropped.
  // Scores 0, 3, 5 with ids 0, 10, 20 leave ids 10 and 20, and both lists end with equal length.
  const size_t n = std::min({frame_ids.size(), scores.size(), dets.size()});
  for (size_t i = 0; i < n; ++i) {
    if (scores[i] > 0.0f) {
      ids.push_back(frame_ids[i]);
      kept.push_back(std::move(dets[i]));
    }
  }
  frame_ids = std::move(ids);
  dets = std::move(kept);
}

SceneryDetector::SceneryDetector() = default;
SceneryDetector::~SceneryDetector() = default;

int SceneryDetector::InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) {
  const ModelInfoItem& item = info.items[kSceneryModelItem];
  camera::Yolov8DetectionTask task = static_cast<camera::Yolov8DetectionTask>(9);
  std::string version = "cea9d5e6";
  // Task and version are chosen as a pair for the engine and must be final before the config is
  // built from them. The engine in the next branch changes the task alone and keeps the default
  // version.
  if (item.engine == kAIEngineCoreML) {
    task = static_cast<camera::Yolov8DetectionTask>(5);
    version = "934f8fcd";
  } else if (static_cast<int>(item.engine) == 4) {
    task = static_cast<camera::Yolov8DetectionTask>(7);
  }
  config_ = std::make_shared<camera::Yolov8DetectionConfig>(task, version);
  config_->mnn_params = item.mnn_params;
  CopyRunSettings(item, *config_);
  // Leaves the cut to SelectDetections, which applies a different limit to some classes; a
  // threshold above 0.45 here could remove detections that it would keep.
  config_->score_threshold = 0.0f;
  config_->center_crop = false;
  // Boxes are left out of uncropped detections when the item says so.
  config_->ignore_box = item.ignore_box;
  if (item.engine == kAIEngineMNN) params.push_back(&config_->mnn_params);
  // Frees the previous detector before the new one is built, so a repeated InitModule does not
  // hold two at once.
  detector_.reset();
  detector_ = std::make_unique<camera::Yolov8DetectorContext>(item.model_path, *config_, item.engine);
  return detector_->IsOpen();
}

int SceneryDetector::RunModule(const FrontendInputInfo& input) {
  SampledModuleInfo scratch;
  return RunModule(input, scratch);
}

int SceneryDetector::RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) {
  std::vector<FrameItem> frames(1);
  frames[0].frame_id = input.frame_id;
  frames[0].image = input.image;
  cvflow::AutoEditorFrontendResult record;
  const int code = RunModule(input.frame_id, frames, record);
  if (code != 0) return code;
  info.scenery_det.scores.push_back(record.scenery_det.score);
  info.scenery_det.frame_ids.push_back(record.scenery_det.frame_id);
  // One entry is pushed per frame even when nothing was detected, because scores, ids and
  // detections are matched by index later.
  DetResult res;
  for (const DetInfo& d : record.scenery_det.dets) {
    res.confs.push_back(d.conf);
    res.bbox.push_back(d.bbox);
    res.names.push_back(d.name);
  }
  info.scenery_det.res.push_back(std::move(res));
  return 0;
}

std::vector<ObjectDetection> SceneryDetector::SelectDetections(const std::vector<ObjectDetection>& raw) const {
  std::vector<ObjectDetection> kept;
  for (const ObjectDetection& d : raw) {
    if (d.class_scores.empty()) continue;  // nothing to name it by
    // Each detection is judged by its best class alone; when scores tie, the lowest class index
    // wins.
    const auto best = std::max_element(d.class_scores.begin(), d.class_scores.end());
    const int c = static_cast<int>(best - d.class_scores.begin());
    const float s = *best;
    // The range check also protects the name lookup below from a class index that has no name.
    if (ignore_cls_ids_.count(c) != 0 || c >= static_cast<int>(cls_names_.size())) continue;
    // A best score of 0.47 is enough for an ordinary class but not for one in
    // high_thresh_cls_ids_, which needs 0.5.
    const float need = high_thresh_cls_ids_.count(c) != 0 ? kSceneryHighScore : kSceneryScore;
    if (!(s >= need)) continue;  // NaN is dropped too
    ObjectDetection copy = d;
    copy.label = cls_names_[static_cast<size_t>(c)];
    copy.score = s;
    kept.push_back(std::move(copy));
  }
  std::vector<int32_t> keep;
  cvflow::CustomNms(kept, 0.5f, 0.45f, keep);
  std::vector<ObjectDetection> out;
  out.reserve(keep.size());
  // The indices refer to kept, not to raw, and the output follows their order.
  for (const int32_t i : keep) out.push_back(kept[static_cast<size_t>(i)]);
  return out;
}

int SceneryDetector::RunModule(int frame_id, const std::vector<FrameItem>& frames,
                               cvflow::AutoEditorFrontendResult& record) {
  if (frames.size() != 1) {
    VXA_LOGE("DynamicAE: frames size is not 1");
    return 700;
  }
  if (!detector_) {
    VXA_LOGE("DynamicAE: scenery detector is not initialised");
    return 702;
  }
  const cv::Mat& image = frames[0].image;
  const auto start = std::chrono::steady_clock::now();
  std::vector<ObjectDetection> raw;
  const int code = detector_->Detect(image, raw, false);
  if (code != 0) {
    VXA_LOGE("GetModuleResult failed, error_code: %d", code);
    return code;
  }
  ++run_count;
  run_ms += ElapsedMs(start);
  // The whole scenery record is replaced here, so the frame id and the valid flag have to be set
  // afterwards or they would be overwritten.
  record.scenery_det = cvflow::GetSceneryDetResult(cv::Size(image.cols, image.rows), SelectDetections(raw));
  record.scenery_det.frame_id = frame_id;
  record.scenery_det.valid = true;
  return 0;
}

int SceneryDetector::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  const float r = sample_fps / static_cast<float>(std::max(1, module_config_.scenery_det_interval));
  const int n = info.video_info.frame_count;
  const std::vector<int32_t>& ids = info.scenery_det.frame_ids;
  const std::vector<float>& scores = info.scenery_det.scores;
  full.scenery_det.ori_score = LinearInterp<float>(0, n, ids, scores);
  full.scenery_det.pps_score = LinearInterp<float>(0, n, ids, MedianSmooth(scores, 2.0f, r));
  const size_t frames = n > 0 ? static_cast<size_t>(n) : 0;
  // Inconsistent samples can give series that do not span the video, and the border step is then
  // skipped.
  if (frames > 0 && full.scenery_det.ori_score.size() == frames && full.scenery_det.pps_score.size() == frames)
    HandleBorder(full.scenery_det.ori_score, full.scenery_det.pps_score, ids, n);
  full.scenery_det.det_res = info.scenery_det.res;
  full.scenery_det.frame_ids = ids;
  // Works on the copies made above, so the sampled info stays whole. The score filter must run
  // first: scores still match the unfiltered lists by index, and removing empty detections earlier
  // would shift them.
  FilterItemWithScore(scores, full.scenery_det.frame_ids, full.scenery_det.det_res);
  FilterEmptyDetResult(full.scenery_det.frame_ids, full.scenery_det.det_res);
  return 0;
}

int Scenery::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  const std::vector<float>& a = full.relic.ori_score;
  const std::vector<float>& b = full.places.pps_score;
  if (a.size() != b.size()) {
    VXA_LOGE("DynamicAE: scenery GetFullModuleInfo failed");
    return 700;
  }
  full.scenery.ori_score = a;
  std::vector<float> pps(a.size());
  // The relic rating passes only where the places score is above 5: a rating of 6.2 stays 6.2
  // beside a 10 and becomes 0 beside a 5.
  for (size_t i = 0; i < a.size(); ++i) pps[i] = b[i] > 5.0f ? a[i] : 0.0f;
  // Stands in for the original series in the border step, so the copy already stored in full keeps
  // its border values.
  std::vector<float> zeros(pps.size(), 0.0f);
  const int n = info.video_info.frame_count;
  // Only series that cover the whole video have borders to cut.
  if (n > 0 && pps.size() == static_cast<size_t>(n)) HandleBorder(zeros, pps, info.relic.frame_ids, n);
  full.scenery.pps_score = std::move(pps);
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
