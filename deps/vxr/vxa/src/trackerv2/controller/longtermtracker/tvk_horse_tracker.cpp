/*
 * Keeps hold of one horse by running a detector on every accepted frame and choosing among its
 * boxes. While the target is certain, most frames settle for the detection that best overlaps the
 * last box; on every `det_interval`-th frame, and on each frame while it is uncertain, detections
 * are described by re-identification features and scored against the gallery. Init seeds the
 * gallery and must succeed before Update has a target to follow. `target_box_` links the steps:
 * detections are selected around it, and the accepted one replaces it. `tracking_state_` is 0 for
 * certain and 1 for uncertain, and it picks the path of the next frame.
 */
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
#include "trackerv2/controller/longtermtracker/tvk_gallery_steps.h"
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

// Guards the later casts to the engine enumeration: accepted codes run from 0 to one below the
// table's size.
bool HorseEngineKnown(int engine) { return engine >= 0 && engine < TrackerConfigFile::kEngineCount; }

// Has to stay below `kHorsePatchSize`: objects of one source file are initialised in the order
// they are defined, and this one copies the size.
const tvk::GalleryRules kHorseGallery{kHorsePatchSize, kHorseGalleryCapacity, kHorsePositiveOverlap, 0.0001,
                                      &TvkHorseTracker::IOU, true};

}  // namespace

TvkHorseTracker::TvkHorseTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm)
    : config_(kTrackerEngineMNN), algorithm_(algorithm) {}

TvkHorseTracker::~TvkHorseTracker() = default;

int TvkHorseTracker::SetParameter(const std::string&, const std::string&) {
  VXA_LOGW("TvkHorseTracker::SetParameter has been deprecated! Please use TvkHorseTracker::SetParameterFromObject.");
  return kNoConfigClass;
}

int TvkHorseTracker::SetParameterFromObject(const TrackerConfig& config) {
  // Casting a pointer yields null for another configuration class, where casting a reference would
  // throw.
  const auto* horse = dynamic_cast<const LongTermHorseTrackerConfig*>(&config);
  if (horse == nullptr) {
    VXA_LOGE("TvkHorseTracker: the configuration is not a horse tracker configuration.\n");
    return kWrongConfigClass;
  }
  // Update takes the frame counter modulo this interval, so 0 would be a division by zero.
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
  // Every value check comes before this assignment, so a refused configuration leaves the earlier
  // settings and models in place. A model failure further down returns with the new settings
  // already stored.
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

  // Takes both parameter blocks by pointer, so it has to run before the contexts are constructed
  // from the configurations that hold them.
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

// Open status is not checked here. A null pointer is accepted, but Init and Update then return 1.
void TvkHorseTracker::SetModels(const std::shared_ptr<Detector>& detector, const std::shared_ptr<RoiReID>& reid) {
  detector_ = detector;
  reid_ = reid;
}

// All checks come before the first member is written, so a refused Init leaves the previous
// target, gallery and history as they were.
int TvkHorseTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                          std::string label) {
  if (label != kHorseTarget) return 1;
  const cv::Rect_<double> clipped = tvk::ClipToImage(box, image);
  if (kHorseMinImageSide >= image.cols || kHorseMinImageSide >= image.rows) {
    VXA_LOGE("longterm tracker init is failed.\n");
    return 1;
  }
  // The size is measured after clipping and must exceed the limit: a box 40 wide with 36 of it
  // outside the image counts as 4 and is refused, as is one exactly 5 wide.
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
  // Must be set before UpdateInitSamples, whose detection step selects boxes around it. The
  // gallery and history are emptied first too, so that samples of an earlier target cannot vouch
  // for this one.
  target_box_ = clipped;
  gallery_.Clear();
  sample_history_.clear();
  tracking_state_ = 0;
  init_result_ = 0;
  UpdateInitSamples(image, clipped);
  return init_result_;
}

int TvkHorseTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  current_timestamp_ = timestamp;
  // Counts calls, including those refused below, so a refused frame still moves the check rhythm
  // on. With an interval of 10, calls 10, 20 and 30 are check frames.
  ++frame_counter_;
  confident_check_ = frame_counter_ % config_.det_interval == 0;
  // Written as a negated comparison so that a NaN size is refused as well. The passed box is
  // checked for size only; tracking goes on from `target_box_`.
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
  // Uncertainty is tested first, so the gallery search runs on every frame until the target is
  // found again, whatever the interval.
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
  // The limit itself still counts as recoverable: last certain at 1000 with a `lost_time` of 500,
  // a timestamp of 1500 returns 3 and 1501 returns 2.
  return timestamp - last_confident_timestamp_ <= static_cast<long long>(config_.lost_time) ? 3 : 2;
}

double TvkHorseTracker::IOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Both sides must be positive, since boxes apart on both axes would otherwise multiply two
  // negatives into an overlap. Two 10 by 10 boxes shifted by 5 along one axis share 50 of 150,
  // giving 1/3.
  const double inter = (w > 0 && h > 0) ? w * h : 0.0;
  const double uni = a.area() + b.area() - inter;
  // Two boxes without area give 0/0. The NaN is logged and still returned, so callers need
  // comparisons that fail on NaN.
  const double iou = inter / uni;
  if (std::isnan(inter) || std::isnan(uni) || std::isnan(iou)) VXA_LOGE("Got NaN in TvkHorseTracker::IOU");
  if (iou < 0 || uni < 0 || inter < 0) VXA_LOGE("Got negative in TvkHorseTracker::IOU");
  return iou;
}

void TvkHorseTracker::UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box) {
  UpdateDetection(image);
  std::vector<TrackDetectionFeat> candidates;
  // When features do not pair with candidates nothing is learned, yet Init still returns 0, with
  // an empty gallery.
  if (!UpdateFeature(image, box, &candidates)) return;
  tvk::LearnFirst(image, candidates, kHorseGallery, frame_counter_, &gallery_, &sample_history_);
}

void TvkHorseTracker::UpdateDetection(const cv::Mat& image) {
  std::vector<ObjectDetection> found;
  detector_->Detect(image, found, true);
  detections_.clear();
  tvk::KeepClippedDetections(found, image, kHorseDetectionScore, kHorseMinBoxSide, &detections_);
  tvk::KeepNearAndLargest(target_box_, kHorseKeptDetections, &detections_);
}

bool TvkHorseTracker::UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box,
                                    std::vector<TrackDetectionFeat>* candidates) {
  const bool paired = tvk::DescribeCandidates(*reid_, image, box, static_cast<int>(kHorseClass), detections_, false,
                                              "TvkHorseTracker", candidates);
  // Recorded even when pairing failed, so the frame keeps its place in the history.
  tvk::RecordCandidates(frame_counter_, *candidates, kMaxHistoryFrames, &sample_history_);
  return paired;
}

void TvkHorseTracker::GetCleanSamples(const std::vector<TrackDetectionFeat>& candidates, std::vector<int>* positives,
                                      std::vector<int>* negatives) const {
  tvk::CleanSamples(candidates, kHorseGallery.positive_overlap, kHorseGallery.disjoint_below, kHorseGallery.overlap,
                    positives, negatives);
}

// Scores the target box and the kept detections against the gallery. A result of -1 from
// AdoptProposal turns the state uncertain; otherwise it has been given the box, gallery and
// history to update. The result of UpdateFeature can be ignored because unpaired candidates carry
// no features.
int TvkHorseTracker::UpdateStatusFromConfident(const cv::Mat& image) {
  UpdateDetection(image);
  std::vector<TrackDetectionFeat> candidates;
  UpdateFeature(image, target_box_, &candidates);
  const std::vector<tvk::ProposalScore> scores =
      tvk::ScoreProposals(candidates, gallery_, kHorseNeighbours, kHorseDistanceCap, true, nullptr);
  const int best = tvk::AdoptProposal(image, scores, &candidates, kHorseQualify, true, 0.0, &IOU, kHorseGallery,
                                      frame_counter_, &gallery_, &sample_history_, &target_box_);
  return best < 0 ? 1 : 0;
}

// The cheap path between checks: it computes no features and leaves the gallery and history alone.
// A detection needs a score of at least 0.3, clipped sides of at least 5 and an overlap of at
// least 0.5 with the last box. If none fits, 1 sends the next frame to the gallery search.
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
    // Starting from 0 with a strict comparison, a detection without overlap or with a NaN overlap
    // is not picked, and the first of two equals wins.
    if (overlap > best_overlap) {
      best_overlap = overlap;
      // Points into `found`, which must not change until the box has been copied out.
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
  const std::vector<tvk::ProposalScore> scores =
      tvk::ScoreProposals(candidates, gallery_, kHorseNeighbours, kHorseDistanceCap, true, nullptr);
  // Passes false and no overlap function where the confident check passes true and IOU, as the
  // last box says little about where an uncertain target is now.
  const int best = tvk::AdoptProposal(image, scores, &candidates, kHorseQualify, false, 0.0, nullptr, kHorseGallery,
                                      frame_counter_, &gallery_, &sample_history_, &target_box_);
  if (best < 0) return 1;
  tracking_state_ = 0;
  return 0;
}

}  // namespace vxa
