#include "trackerv2/controller/longtermtracker/tvk_pet_tracker.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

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

constexpr float kPetDistanceCap = 0.45f;
constexpr float kPetPositiveOverlap = 0.45f;
const cv::Size kPetPatchSize(200, 200);
constexpr float kPetDetectionScore = 0.1f;
constexpr float kPetLightDetectorScore = 0.05f;
constexpr float kPetDetectorScore = 0.1f;
constexpr float kPetMinBoxSide = 5.0f;
constexpr int kPetMinImageSide = 5;
constexpr float kPetQualify = 1.5f;
constexpr int kPetDetectionTask = 18;
constexpr const char* kPetDetectorVersion = "6069f6b1";
constexpr const char* kPetLightDetectorVersion = "08f463f6";
// Longer runs of bridged misses than this are not a short loss any more.
constexpr int kPetMaxMissLimit = 1000;

bool PetEngineKnown(int engine) { return engine >= 0 && engine < TrackerConfigFile::kEngineCount; }

mmdet::MMDetectionConfig PetDetectionConfig(const char* version, float score) {
  mmdet::MMDetectionConfig config(static_cast<mmdet::MMDetectionTask>(kPetDetectionTask), mmdet::kRatio1x1, version);
  config.detection_params.score_threshold = score;
  config.detection_params.max_per_class = 30;
  config.mnn_params.precision = 1;
  config.coreml_params.compute_units = 2;
  return config;
}

}  // namespace

TvkPetTracker::TvkPetTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm)
    : config_(kTrackerEngineMNN), algorithm_(algorithm) {}

TvkPetTracker::~TvkPetTracker() = default;

int TvkPetTracker::SetParameter(const std::string&, const std::string&) {
  VXA_LOGW("TvkPetTracker::SetParameter has been deprecated! Please use TvkPetTracker::SetParameterFromObject.");
  return kNoConfigClass;
}

int TvkPetTracker::SetParameterFromObject(const TrackerConfig& config) {
  const auto* pet = dynamic_cast<const LongTermPetTrackerConfig*>(&config);
  if (pet == nullptr) {
    VXA_LOGE("TvkPetTracker: the configuration is not a pet tracker configuration.\n");
    return kRefused;
  }
  if (pet->det_interval < 1 || pet->setting_a < 0 || pet->setting_a > kPetMaxMissLimit || pet->setting_b < 1) {
    VXA_LOGE("TvkPetTracker: check interval %d, miss limit %d or maximum detections %d refused.\n",
             pet->det_interval, pet->setting_a, pet->setting_b);
    return kRefused;
  }
  if (!PetEngineKnown(pet->det_engine) || !PetEngineKnown(pet->second_det_engine) ||
      !PetEngineKnown(pet->reid_engine)) {
    VXA_LOGE("TvkPetTracker: engine numbers %d, %d and %d refused.\n", pet->det_engine, pet->second_det_engine,
             pet->reid_engine);
    return kRefused;
  }
  const auto task = kNameToReIDTask.find(pet->reid_version);
  if (task == kNameToReIDTask.end()) {
    VXA_LOGE("TvkPetTracker: re-identification variant \"%s\" refused.\n", pet->reid_version.c_str());
    return kRefused;
  }
  config_ = *pet;
  mmdet::MMDetectionConfig det_config = PetDetectionConfig(kPetDetectorVersion, kPetDetectorScore);
  mmdet::MMDetectionConfig light_config = PetDetectionConfig(kPetLightDetectorVersion, kPetLightDetectorScore);
  RoiReIDConfig reid_config(task->second, "");
  reid_config.coreml_params.compute_units = 2;
  reid_config.mnn_params.precision = 1;
  const int shared =
      util::RunMultiModelSerially({&det_config.mnn_params, &light_config.mnn_params, &reid_config.mnn_params});
  if (shared != 0) {
    VXA_LOGE("TvkPetTracker shared common runtime error");
    return shared;
  }
  detector_ = std::make_shared<mmdet::MMDetectionContext>(config_.det_model, det_config,
                                                          static_cast<AIEngineType>(config_.det_engine), false);
  light_detector_ = std::make_shared<mmdet::MMDetectionContext>(
      config_.second_det_model, light_config, static_cast<AIEngineType>(config_.second_det_engine), false);
  reid_ = std::make_shared<RoiReIDContext>(config_.reid_model, reid_config,
                                           static_cast<AIEngineType>(config_.reid_engine));
  if (const int status = detector_->IsOpen(); status != 0) {
    VXA_LOGE("TvkPetTracker: Failed to create pet detector.\n");
    return status;
  }
  if (const int status = light_detector_->IsOpen(); status != 0) {
    VXA_LOGE("TvkPetTracker: Failed to create light pet detector.\n");
    return status;
  }
  if (const int status = reid_->IsOpen(); status != 0) {
    VXA_LOGE("TvkPetTracker Failed to create re-id context.\n");
    return status;
  }
  return 0;
}

void TvkPetTracker::SetModels(const std::shared_ptr<Detector>& detector, const std::shared_ptr<Detector>& light_detector,
                              const std::shared_ptr<RoiReID>& reid) {
  detector_ = detector;
  light_detector_ = light_detector;
  reid_ = reid;
}

int TvkPetTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) {
  if (label != kPetTarget) return 1;
  if (image.cols <= kPetMinImageSide || image.rows <= kPetMinImageSide) {
    VXA_LOGE("longterm tracker init is failed.\n");
    return 1;
  }
  const cv::Rect_<double> clipped = tvk::ClipToImage(box, image);
  if (kPetMinBoxSide >= clipped.width || kPetMinBoxSide >= clipped.height) {
    VXA_LOGE("target bbox is too small.\n");
    return 1;
  }
  const Detector* running = config_.requested_engine == kTrackerEngineMNN ? light_detector_.get() : detector_.get();
  if (running == nullptr || !reid_) {
    VXA_LOGE("TvkPetTracker: Init without a detector and a re-id context.\n");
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
  last_confident_timestamp_ = timestamp;
  last_confusing_timestamp_ = timestamp;
  detector_alternation_ = 0;
  return init_result_;
}

int TvkPetTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  current_timestamp_ = timestamp;
  ++frame_counter_;
  confident_check_ = frame_counter_ % config_.det_interval == 0;
  if (!(box.width > 0) || !(box.height > 0)) {
    VXA_LOGE("TvkPetTracker::Update: box inout size invalid.\n");
    return 1;
  }
  const Detector* running = config_.requested_engine == kTrackerEngineMNN ? light_detector_.get() : detector_.get();
  if (running == nullptr || !reid_ || image.empty()) {
    VXA_LOGE("TvkPetTracker::Update: no models or no image.\n");
    return 1;
  }
  detections_.clear();
  VXA_LOGD("Tracking frame %ld.\n", static_cast<long>(timestamp));
  if (tracking_state_ == 1) {
    tracking_state_ = UpdateStatusFromConfusing(image);
    miss_counter_ = 0;
  } else if (confident_check_) {
    tracking_state_ = UpdateStatusFromConfident(image);
    if (tracking_state_ == 0) miss_counter_ = 0;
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

cv::Rect TvkPetTracker::CropRegion(const cv::Rect_<double>& target, const cv::Size& image, float scale) {
  const float side = static_cast<float>(std::max(target.width, target.height)) * scale;
  const float half = side / 2;
  const float cx = static_cast<float>(target.x + target.width / 2);
  const float cy = static_cast<float>(target.y + target.height / 2);
  const auto start = [half](float c, int limit) {
    int low = static_cast<int>(c - half);
    const int high = static_cast<int>(c + half);
    if (low < 0) {
      low = 0;
    } else if (high >= limit) {
      low = low + limit - 1 - high;
    }
    return low;
  };
  const int left = start(cx, image.width), top = start(cy, image.height);
  const int n = static_cast<int>(side);
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  const int x1 = std::min(image.width, left + n), y1 = std::min(image.height, top + n);
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

void TvkPetTracker::UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box) {
  UpdateDetection(image, false, 2.0f);
  std::vector<TrackDetectionFeat> candidates;
  if (!UpdateFeature(image, box, &candidates)) return;
  std::vector<int> positives, negatives;
  GetCleanSamples(candidates, &positives, &negatives);
  UpdateSampleList(image, candidates, {0}, true);
  UpdateSampleList(image, candidates, positives, true);
  UpdateSampleList(image, candidates, negatives, false);
}

void TvkPetTracker::UpdateDetection(const cv::Mat& image, bool crop, float crop_scale) {
  detections_.clear();
  if (target_box_.width <= kPetMinImageSide || target_box_.height <= kPetMinImageSide) crop = false;
  Detector* detector = config_.requested_engine == kTrackerEngineMNN ? light_detector_.get() : detector_.get();
  std::vector<ObjectDetection> found;
  if (!crop) {
    detector->Detect(image, found, true);
    for (const ObjectDetection& d : found) {
      if (d.score < kPetDetectionScore) continue;
      ObjectDetection kept = d;
      kept.box = tvk::ClipToImage(d.box, image);
      if (kept.box.width > kPetMinBoxSide && kept.box.height > kPetMinBoxSide) detections_.push_back(kept);
    }
  } else {
    const cv::Rect region = CropRegion(target_box_, image.size(), crop_scale);
    if (region.area() > 0) {
      detector->Detect(image(region), found, true);
      for (const ObjectDetection& d : found) {
        if (d.score < kPetDetectionScore) continue;
        ObjectDetection kept = d;
        kept.box = tvk::ClipToImage(d.box + cv::Point_<double>(region.x, region.y), image);
        if (kept.box.width >= kPetMinBoxSide && kept.box.height >= kPetMinBoxSide) detections_.push_back(kept);
      }
    }
  }
  tvk::KeepNearAndLargest(target_box_, static_cast<size_t>(config_.setting_b), &detections_);
}

bool TvkPetTracker::UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box,
                                  std::vector<TrackDetectionFeat>* candidates) {
  candidates->clear();
  candidates->emplace_back(box, static_cast<int>(kPetClass), -1);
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
    VXA_LOGE("TvkPetTracker: re-id gave %d feature rows for %zu candidates (status %d).\n", features.rows,
             candidates->size(), status);
  } else {
    for (size_t r = 0; r < rows.size(); ++r) (*candidates)[r].feature = rows[r];
  }
  if (visualize_) {
    sample_history_.emplace(frame_counter_, SampleRecord{*candidates, 1});
    while (sample_history_.size() > kMaxHistoryFrames) sample_history_.erase(sample_history_.begin());
  }
  return paired;
}

void TvkPetTracker::GetCleanSamples(const std::vector<TrackDetectionFeat>& candidates, std::vector<int>* positives,
                                    std::vector<int>* negatives) const {
  positives->clear();
  negatives->clear();
  const int n = static_cast<int>(candidates.size());
  if (n == 0) return;
  cv::Mat m = cv::Mat::ones(n, n, CV_64F);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      m.at<double>(i, j) = m.at<double>(j, i) = BoxUtil::IOU(candidates[i].detection.box, candidates[j].detection.box);
  std::vector<int> similar, disjoint;
  for (int k = 1; k < n; ++k) {
    const double s = m.at<double>(0, k);
    if (s > kPetPositiveOverlap) {
      similar.push_back(k);
    } else if (s < 0.1) {
      disjoint.push_back(k);
    }
  }
  for (int k : disjoint) {
    double sum = 0;
    for (int p : similar) sum += m.at<double>(p, k);
    if (similar.empty() || sum < 0.1) negatives->push_back(k);
  }
  if (similar.size() == 1) {
    const int p = similar[0];
    double sum = 0;
    for (int k = 1; k < n; ++k) sum += m.at<double>(p, k);
    if (sum < 1.2) positives->push_back(p);
  }
}

std::vector<TvkPetTracker::ProposalScore> TvkPetTracker::GetProposalScore(
    const cv::Mat& image, const std::vector<TrackDetectionFeat>& candidates, bool use_negatives) const {
  std::vector<ProposalScore> scores;
  std::vector<Neighbours> pos_lists, neg_lists;
  std::vector<std::vector<float>> sums(2);
  for (const TrackDetectionFeat& c : candidates) {
    ProposalScore s;
    Neighbours pos, neg;
    if (c.feature.empty()) {
      // Without a feature a candidate cannot be told apart: it scores as
      // the least likely and never qualifies.
      s.appearance = -static_cast<float>(kNeighbours);
    } else {
      pos = tvk::NearestSamples(c.feature, pos_features_, kNeighbours);
      if (use_negatives) neg = tvk::NearestSamples(c.feature, neg_features_, kNeighbours);
      float pos_sum = 0, neg_sum = 0, pos_near = kPetDistanceCap, neg_near = kPetDistanceCap;
      for (const auto& [d, j] : pos) {
        pos_sum += tvk::SimilarityKernel(d);
        if (!std::isnan(d)) pos_near = std::min(pos_near, d);
      }
      for (const auto& [d, j] : neg) {
        neg_sum += tvk::SimilarityKernel(d);
        if (!std::isnan(d)) neg_near = std::min(neg_near, d);
      }
      s.appearance = pos_sum - neg_sum;
      s.ratio = neg_near / pos_near;
      sums[0].push_back(pos_sum);
      sums[1].push_back(neg_sum);
    }
    if (c.feature.empty()) {
      sums[0].push_back(0.0f);
      sums[1].push_back(0.0f);
    }
    pos_lists.push_back(std::move(pos));
    neg_lists.push_back(std::move(neg));
    scores.push_back(s);
  }
  if (visualize_ && use_negatives) {
    std::string query_file, sample_file;
    if (save_images_) {
      query_file = cv::format("%s/%04d_query.png", visualize_dir_.c_str(), frame_counter_);
      sample_file = cv::format("%s/%04d_sample.png", visualize_dir_.c_str(), frame_counter_);
    }
    std::vector<cv::Rect_<double>> boxes;
    for (const TrackDetectionFeat& c : candidates) boxes.push_back(c.detection.box);
    VizPosNegQuery(image, boxes, pos_patches_, neg_patches_, pos_lists, neg_lists, sums, query_file);
    VizGallery(pos_patches_, neg_patches_, sample_file);
  }
  return scores;
}

void TvkPetTracker::UpdateSampleList(const cv::Mat& image, const std::vector<TrackDetectionFeat>& candidates,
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
    if (c.feature.empty() || box.area() <= 0) continue;
    if (!features.empty() && (c.feature.cols != features.cols || c.feature.type() != features.type())) continue;
    boxes.push_back(box);
    tvk::ConcatRows(rows, c.feature);
  }
  if (boxes.empty()) return;
  if (features.rows + 1 >= kGalleryCapacity) tvk::HalveGallery(&patches, &features);
  if (visualize_) {
    for (const cv::Rect& box : boxes) {
      cv::Mat patch;
      cv::resize(image(box), patch, kPetPatchSize, 0, 0, cv::INTER_LINEAR);
      patches.push_back(patch);
    }
  }
  tvk::ConcatRows(features, rows);
  if (!visualize_) return;
  auto entry = sample_history_.find(frame_counter_);
  if (entry == sample_history_.end()) return;
  entry->second.unlabelled = 0;
  for (int i : indices)
    if (i >= 0 && static_cast<size_t>(i) < entry->second.candidates.size())
      entry->second.candidates[static_cast<size_t>(i)].sample_label = positive ? 1 : -1;
}

void TvkPetTracker::CheckDetection(const cv::Mat& image) {
  const bool crop = detector_alternation_ % 2 == 1;
  ++detector_alternation_;
  UpdateDetection(image, crop, 3.0f);
}

void TvkPetTracker::LearnFrom(const cv::Mat& image, std::vector<TrackDetectionFeat>* candidates, size_t best) {
  (*candidates)[0] = (*candidates)[best];
  std::vector<int> positives, negatives;
  GetCleanSamples(*candidates, &positives, &negatives);
  UpdateSampleList(image, *candidates, positives, true);
  UpdateSampleList(image, *candidates, negatives, false);
}

int TvkPetTracker::UpdateStatusFromConfident(const cv::Mat& image) {
  CheckDetection(image);
  std::vector<TrackDetectionFeat> candidates;
  UpdateFeature(image, target_box_, &candidates);
  const std::vector<ProposalScore> scores = GetProposalScore(image, candidates, true);
  if (scores.empty()) return 1;
  std::map<float, size_t> qualified, overlapping;
  for (size_t i = 0; i < scores.size(); ++i) {
    const ProposalScore& s = scores[i];
    if ((s.appearance >= kPetQualify || s.ratio >= kPetQualify) && s.appearance >= scores[0].appearance) {
      qualified.emplace(s.appearance, i);
      if (BoxUtil::IOU(candidates[i].detection.box, candidates[0].detection.box) > 0.01)
        overlapping.emplace(s.appearance, i);
    }
  }
  if (qualified.empty()) return 1;
  const size_t best = overlapping.empty() ? qualified.rbegin()->second : overlapping.rbegin()->second;
  if (candidates[best].detection.score > 0) target_box_ = candidates[best].detection.box;
  LearnFrom(image, &candidates, best);
  return 0;
}

int TvkPetTracker::UpdateStatusFromDetection(const cv::Mat& image) {
  UpdateDetection(image, true, 2.0f);
  float best_overlap = 0;
  cv::Rect_<double> best_box;
  for (const ObjectDetection& d : detections_) {
    const float overlap = static_cast<float>(BoxUtil::IOU(d.box, target_box_));
    if (overlap > best_overlap) {
      best_overlap = overlap;
      best_box = d.box;
    }
  }
  detections_.clear();
  if (best_overlap >= config_.threshold) {
    target_box_ = best_box;
    return 0;
  }
  if (miss_counter_ < config_.setting_a) {
    ++miss_counter_;
    return 0;
  }
  return 1;
}

int TvkPetTracker::UpdateStatusFromConfusing(const cv::Mat& image) {
  CheckDetection(image);
  std::vector<TrackDetectionFeat> candidates;
  UpdateFeature(image, target_box_, &candidates);
  const std::vector<ProposalScore> scores = GetProposalScore(image, candidates, true);
  std::map<float, size_t> qualified;
  for (size_t i = 0; i < scores.size(); ++i)
    if (scores[i].appearance >= kPetQualify || scores[i].ratio >= kPetQualify) qualified.emplace(scores[i].appearance, i);
  if (qualified.empty()) return 1;
  const size_t best = qualified.rbegin()->second;
  target_box_ = candidates[best].detection.box;
  tracking_state_ = 0;
  LearnFrom(image, &candidates, best);
  return 0;
}

}  // namespace vxa
