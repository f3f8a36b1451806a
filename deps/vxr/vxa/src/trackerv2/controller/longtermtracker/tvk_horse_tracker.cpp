#include "trackerv2/controller/longtermtracker/tvk_horse_tracker.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "detector/mmdetection/mmdetection_context.h"
#include "detector/object_class.h"
#include "roireid/roireid_context.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/tvk_gallery.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr size_t kHorseNeighbours = 5;
constexpr float kHorseDistanceCap = 0.45f;
constexpr float kHorsePositiveOverlap = 0.45f;
constexpr int kHorseGalleryCapacity = 72;
const cv::Size kHorsePatchSize(100, 200);
constexpr float kHorseFollowScore = 0.3f;
constexpr float kHorseFollowOverlap = 0.5f;
constexpr float kHorseDetectionScore = 0.3f;
constexpr float kHorseMinBoxSide = 5.0f;
constexpr int kHorseMinImageSide = 0;
constexpr size_t kHorseKeptDetections = 5;
constexpr float kHorseQualify = 1.5f;
constexpr int kHorseDetectionTask = 32;
constexpr const char* kHorseDetectorVersion = "57a0f470";

bool HorseEngineKnown(int engine) { return engine >= 0 && engine < TrackerConfigFile::kEngineCount; }

}  // namespace

TvkHorseTracker::TvkHorseTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm)
    : config_(kTrackerEngineMNN), algorithm_(algorithm) {}

TvkHorseTracker::~TvkHorseTracker() = default;

int TvkHorseTracker::SetParameter(const std::string&, const std::string&) {
  VXA_LOGW("TvkHorseTracker::SetParameter has been deprecated! Please use TvkHorseTracker::SetParameterFromObject.");
  return kNoConfigClass;
}

int TvkHorseTracker::SetParameterFromObject(const TrackerConfig& config) {
  const auto* horse = dynamic_cast<const LongTermHorseTrackerConfig*>(&config);
  if (horse == nullptr) {
    VXA_LOGE("TvkHorseTracker: the configuration is not a horse tracker configuration.\n");
    return kWrongConfigClass;
  }
  if (horse->det_interval < 1) {
    VXA_LOGE("TvkHorseTracker: check interval %d refused, it must be at least 1.\n", horse->det_interval);
    return kBadConfigValue;
  }
  if (!HorseEngineKnown(horse->det_engine) || !HorseEngineKnown(horse->reid_engine)) {
    VXA_LOGE("TvkHorseTracker: engine numbers %d and %d refused.\n", horse->det_engine, horse->reid_engine);
    return kBadConfigValue;
  }
  const auto task = kNameToReIDTask.find(horse->reid_version);
  if (task == kNameToReIDTask.end()) {
    VXA_LOGE("TvkHorseTracker: re-identification variant \"%s\" refused.\n", horse->reid_version.c_str());
    return kBadConfigValue;
  }
  config_ = *horse;

  mmdet::MMDetectionConfig det_config(static_cast<mmdet::MMDetectionTask>(kHorseDetectionTask), mmdet::kRatio1x1,
                                      kHorseDetectorVersion);
  det_config.detection_params.score_threshold = 0.3f;
  det_config.detection_params.max_per_class = 30;
  det_config.mnn_params.precision = 1;
  det_config.coreml_params.compute_units = 2;
  det_config.model_id = config_.setting_a;

  RoiReIDConfig reid_config(task->second, "");
  reid_config.coreml_params.compute_units = 2;
  reid_config.mnn_params.precision = 1;
  reid_config.model_id = static_cast<ModelID>(config_.setting_b);

  const int shared = util::RunMultiModelSerially({&det_config.mnn_params, &reid_config.mnn_params});
  if (shared != 0) {
    VXA_LOGE("TvkHorseTracker shared common runtime error");
    return shared;
  }
  detector_ = std::make_shared<mmdet::MMDetectionContext>(config_.det_model, det_config,
                                                          static_cast<AIEngineType>(config_.det_engine), false);
  reid_ = std::make_shared<RoiReIDContext>(config_.reid_model, reid_config,
                                           static_cast<AIEngineType>(config_.reid_engine));
  if (const int status = detector_->IsOpen(); status != 0) {
    VXA_LOGE("TvkHorseTracker: Failed to create horse detector.\n");
    return status;
  }
  if (const int status = reid_->IsOpen(); status != 0) {
    VXA_LOGE("TvkHorseTracker Failed to create re-id context.\n");
    return status;
  }
  return 0;
}

void TvkHorseTracker::SetModels(const std::shared_ptr<Detector>& detector, const std::shared_ptr<RoiReID>& reid) {
  detector_ = detector;
  reid_ = reid;
}

int TvkHorseTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                          std::string label) {
  if (label != kHorseTarget) return 1;
  const cv::Rect_<double> clipped = tvk::ClipToImage(box, image);
  if (kHorseMinImageSide >= image.cols || kHorseMinImageSide >= image.rows) {
    VXA_LOGE("longterm tracker init is failed.\n");
    return 1;
  }
  if (kHorseMinBoxSide >= clipped.width || kHorseMinBoxSide >= clipped.height) {
    VXA_LOGE("target bbox is too small.\n");
    return 1;
  }
  if (!detector_ || !reid_) {
    VXA_LOGE("TvkHorseTracker: Init without a detector and a re-id context.\n");
    return 1;
  }
  VXA_LOGI("LongtermStaple: Initialize LongTermTracker at frame %ld with box [%f, %f] from [%f, %f]. \n",
           static_cast<long>(timestamp), clipped.width, clipped.height, clipped.x, clipped.y);
  current_timestamp_ = timestamp;
  frame_counter_ = 0;
  confident_check_ = true;
  target_box_ = clipped;
  pos_features_.release();
  neg_features_.release();
  pos_patches_.clear();
  neg_patches_.clear();
  sample_history_.clear();
  tracking_state_ = 0;
  init_result_ = 0;
  UpdateInitSamples(image, clipped);
  return init_result_;
}

int TvkHorseTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  current_timestamp_ = timestamp;
  ++frame_counter_;
  confident_check_ = frame_counter_ % config_.det_interval == 0;
  if (!(box.width > 0) || !(box.height > 0)) {
    VXA_LOGE("TvkHorseTracker::Update: box inout size invalid.\n");
    return 1;
  }
  if (!detector_ || !reid_ || image.empty()) {
    VXA_LOGE("TvkHorseTracker::Update: no models or no image.\n");
    return 1;
  }
  detections_.clear();
  VXA_LOGD("Tracking frame %ld.\n", static_cast<long>(timestamp));
  if (tracking_state_ == 1) {
    tracking_state_ = UpdateStatusFromConfusing(image);
  } else if (confident_check_) {
    tracking_state_ = UpdateStatusFromConfident(image);
  } else {
    tracking_state_ = UpdateStatusFromDetection(image);
  }
  if (tracking_state_ == 0) {
    last_confident_timestamp_ = timestamp;
    return 0;
  }
  last_confusing_timestamp_ = timestamp;
  return timestamp - last_confident_timestamp_ <= static_cast<long long>(config_.lost_time) ? 3 : 2;
}

double TvkHorseTracker::IOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const double inter = (w > 0 && h > 0) ? w * h : 0.0;
  const double uni = a.area() + b.area() - inter;
  const double iou = inter / uni;
  if (std::isnan(inter) || std::isnan(uni) || std::isnan(iou)) VXA_LOGE("Got NaN in TvkHorseTracker::IOU");
  if (iou < 0 || uni < 0 || inter < 0) VXA_LOGE("Got negative in TvkHorseTracker::IOU");
  return iou;
}

void TvkHorseTracker::UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box) {
  UpdateDetection(image);
  std::vector<TrackDetectionFeat> candidates;
  if (!UpdateFeature(image, box, &candidates)) return;
  std::vector<int> positives, negatives;
  GetCleanSamples(candidates, &positives, &negatives);
  UpdateSampleList(image, candidates, {0}, true);
  UpdateSampleList(image, candidates, positives, true);
  UpdateSampleList(image, candidates, negatives, false);
}

void TvkHorseTracker::UpdateDetection(const cv::Mat& image) {
  std::vector<ObjectDetection> found;
  detector_->Detect(image, found, true);
  detections_.clear();
  for (const ObjectDetection& d : found) {
    if (d.score < kHorseDetectionScore) continue;
    ObjectDetection kept = d;
    kept.box = tvk::ClipToImage(d.box, image);
    if (kept.box.width > kHorseMinBoxSide && kept.box.height > kHorseMinBoxSide) detections_.push_back(kept);
  }
  tvk::KeepNearAndLargest(target_box_, kHorseKeptDetections, &detections_);
}

bool TvkHorseTracker::UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box,
                                    std::vector<TrackDetectionFeat>* candidates) {
  candidates->clear();
  candidates->emplace_back(box, static_cast<int>(kHorseClass), -1);
  for (const ObjectDetection& d : detections_) {
    TrackDetectionFeat c;
    c.detection = d;
    candidates->push_back(c);
  }
  const cv::Rect frame(0, 0, image.cols, image.rows);
  std::vector<cv::Rect_<int>> regions;
  for (const TrackDetectionFeat& c : *candidates) regions.push_back(tvk::RoundBox(c.detection.box) & frame);
  cv::Mat features;
  const int status = reid_->GetRoiFeature(image, regions, &features);
  std::vector<cv::Mat> rows;
  const bool paired = status == 0 && tvk::UnitRows(features, candidates->size(), &rows);
  if (!paired) {
    // Rows that do not pair with the candidates would label the wrong
    // detections: the frame is scored without appearance.
    VXA_LOGE("TvkHorseTracker: re-id gave %d feature rows for %zu candidates (status %d).\n", features.rows,
             candidates->size(), status);
  } else {
    for (size_t r = 0; r < rows.size(); ++r) (*candidates)[r].feature = rows[r];
  }
  sample_history_.emplace(frame_counter_, SampleRecord{*candidates, 1});
  while (sample_history_.size() > kMaxHistoryFrames) sample_history_.erase(sample_history_.begin());
  return paired;
}

void TvkHorseTracker::GetCleanSamples(const std::vector<TrackDetectionFeat>& candidates, std::vector<int>* positives,
                                      std::vector<int>* negatives) const {
  positives->clear();
  negatives->clear();
  const int n = static_cast<int>(candidates.size());
  if (n == 0) return;
  cv::Mat m = cv::Mat::ones(n, n, CV_64F);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      m.at<double>(i, j) = m.at<double>(j, i) = IOU(candidates[i].detection.box, candidates[j].detection.box);
  std::vector<int> similar, disjoint;
  for (int k = 1; k < n; ++k) {
    const double s = m.at<double>(0, k);
    if (s > kHorsePositiveOverlap) {
      similar.push_back(k);
    } else if (s < 0.0001) {
      disjoint.push_back(k);
    }
  }
  for (int k : disjoint) {
    double sum = 0;
    for (int p : similar) sum += m.at<double>(p, k);
    if (similar.empty() || sum < 0.0001) negatives->push_back(k);
  }
  if (similar.size() == 1) {
    const int p = similar[0];
    double sum = 0;
    for (int k = 1; k < n; ++k) sum += m.at<double>(p, k);
    if (sum < 1.2) positives->push_back(p);
  }
}

std::vector<TvkHorseTracker::ProposalScore> TvkHorseTracker::GetProposalScore(
    const std::vector<TrackDetectionFeat>& candidates) const {
  std::vector<ProposalScore> scores;
  for (const TrackDetectionFeat& c : candidates) {
    ProposalScore s;
    if (c.feature.empty()) {
      // Without a feature a candidate cannot be told apart: it scores as
      // the least likely and never qualifies.
      s.appearance = -static_cast<float>(kHorseNeighbours);
      s.ratio = 0.0f;
      scores.push_back(s);
      continue;
    }
    float pos_sum = 0, neg_sum = 0;
    float pos_near = kHorseDistanceCap, neg_near = kHorseDistanceCap;
    for (const auto& [d, j] : tvk::NearestSamples(c.feature, pos_features_, kHorseNeighbours)) {
      pos_sum += tvk::SimilarityKernel(d);
      if (!std::isnan(d)) pos_near = std::min(pos_near, d);
    }
    for (const auto& [d, j] : tvk::NearestSamples(c.feature, neg_features_, kHorseNeighbours)) {
      neg_sum += tvk::SimilarityKernel(d);
      if (!std::isnan(d)) neg_near = std::min(neg_near, d);
    }
    s.appearance = pos_sum - neg_sum;
    s.ratio = neg_near / pos_near;
    scores.push_back(s);
  }
  return scores;
}

void TvkHorseTracker::UpdateSampleList(const cv::Mat& image, const std::vector<TrackDetectionFeat>& candidates,
                                       const std::vector<int>& indices, bool positive) {
  if (candidates.empty() || indices.empty()) return;
  cv::Mat& features = positive ? pos_features_ : neg_features_;
  std::vector<cv::Mat>& patches = positive ? pos_patches_ : neg_patches_;
  const cv::Rect frame(0, 0, image.cols, image.rows);
  std::vector<cv::Rect> boxes;
  cv::Mat rows;
  for (int i : indices) {
    if (i < 0 || static_cast<size_t>(i) >= candidates.size()) continue;
    const TrackDetectionFeat& c = candidates[static_cast<size_t>(i)];
    const cv::Rect box = tvk::RoundBox(c.detection.box) & frame;
    // Patches and feature rows stay paired: a sample needs both.
    if (c.feature.empty() || box.area() <= 0) continue;
    if (!features.empty() && c.feature.cols != features.cols) continue;
    boxes.push_back(box);
    tvk::ConcatRows(rows, c.feature);
  }
  if (boxes.empty()) return;
  if (static_cast<int>(patches.size()) + 1 >= kHorseGalleryCapacity) tvk::HalveGallery(&patches, &features);
  for (const cv::Rect& box : boxes) {
    cv::Mat patch;
    cv::resize(image(box), patch, kHorsePatchSize, 0, 0, cv::INTER_LINEAR);
    patches.push_back(patch);
  }
  tvk::ConcatRows(features, rows);
  auto entry = sample_history_.find(frame_counter_);
  if (entry == sample_history_.end()) return;
  entry->second.unlabelled = 0;
  for (int i : indices)
    if (i >= 0 && static_cast<size_t>(i) < entry->second.candidates.size())
      entry->second.candidates[static_cast<size_t>(i)].sample_label = positive ? 1 : -1;
}

void TvkHorseTracker::LearnFrom(const cv::Mat& image, std::vector<TrackDetectionFeat>* candidates, size_t best) {
  (*candidates)[0] = (*candidates)[best];
  std::vector<int> positives, negatives;
  GetCleanSamples(*candidates, &positives, &negatives);
  UpdateSampleList(image, *candidates, positives, true);
  UpdateSampleList(image, *candidates, negatives, false);
}

int TvkHorseTracker::UpdateStatusFromConfident(const cv::Mat& image) {
  UpdateDetection(image);
  std::vector<TrackDetectionFeat> candidates;
  UpdateFeature(image, target_box_, &candidates);
  const std::vector<ProposalScore> scores = GetProposalScore(candidates);
  if (scores.empty()) return 1;
  std::map<float, size_t> qualified, overlapping;
  for (size_t i = 0; i < scores.size(); ++i) {
    const ProposalScore& s = scores[i];
    if ((s.appearance >= kHorseQualify || s.ratio >= kHorseQualify) && s.appearance >= scores[0].appearance) {
      qualified.emplace(s.appearance, i);
      if (IOU(candidates[i].detection.box, candidates[0].detection.box) > 0) overlapping.emplace(s.appearance, i);
    }
  }
  if (qualified.empty()) return 1;
  const size_t best = overlapping.empty() ? qualified.rbegin()->second : overlapping.rbegin()->second;
  if (candidates[best].detection.score > 0) target_box_ = candidates[best].detection.box;
  LearnFrom(image, &candidates, best);
  return 0;
}

int TvkHorseTracker::UpdateStatusFromDetection(const cv::Mat& image) {
  std::vector<ObjectDetection> found;
  detector_->Detect(image, found, true);
  double best_overlap = 0;
  const ObjectDetection* best = nullptr;
  for (const ObjectDetection& d : found) {
    if (d.score < kHorseFollowScore) continue;
    const cv::Rect_<double> clipped = tvk::ClipToImage(d.box, image);
    if (clipped.width < kHorseMinBoxSide || clipped.height < kHorseMinBoxSide) continue;
    const double overlap = IOU(clipped, target_box_);
    if (overlap > best_overlap) {
      best_overlap = overlap;
      best = &d;
    }
  }
  if (best != nullptr && best_overlap >= kHorseFollowOverlap) {
    target_box_ = best->box;
    return 0;
  }
  return 1;
}

int TvkHorseTracker::UpdateStatusFromConfusing(const cv::Mat& image) {
  UpdateDetection(image);
  std::vector<TrackDetectionFeat> candidates;
  UpdateFeature(image, target_box_, &candidates);
  const std::vector<ProposalScore> scores = GetProposalScore(candidates);
  std::map<float, size_t> qualified;
  for (size_t i = 0; i < scores.size(); ++i)
    if (scores[i].appearance >= kHorseQualify || scores[i].ratio >= kHorseQualify)
      qualified.emplace(scores[i].appearance, i);
  if (qualified.empty()) return 1;
  const size_t best = qualified.rbegin()->second;
  target_box_ = candidates[best].detection.box;
  tracking_state_ = 0;
  LearnFrom(image, &candidates, best);
  return 0;
}

}  // namespace vxa
