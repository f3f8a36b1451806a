/*
 * Follows one pet by running a detector on each accepted frame and moving the target box to the
 * detection that fits best. Init learns the first samples from a whole-image detection. After
 * that, Update takes one of three paths: while the pet is held, check frames compare
 * re-identification features with the gallery and the frames between them match by overlap alone,
 * and once it is lost every frame is compared by features. The paths share the target box, the
 * gallery, the miss counter and the alternation counter. Models must be set, by configuration or
 * directly, before Init is called.
 */
#include "trackerv2/controller/longtermtracker/tvk_pet_tracker.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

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

constexpr float kPetDistanceCap = 0.45f;
constexpr float kPetPositiveOverlap = 0.45f;
const cv::Size kPetPatchSize(200, 200);
constexpr float kPetDetectionScore = 0.1f;
// Lower than kPetDetectionScore, which is applied again after detection: a box that the light
// detector scores 0.07 passes this threshold but is dropped when a crop's results are collected.
constexpr float kPetLightDetectorScore = 0.05f;
constexpr float kPetDetectorScore = 0.1f;
constexpr float kPetMinBoxSide = 5.0f;
constexpr int kPetMinImageSide = 5;
constexpr float kPetQualify = 1.5f;
constexpr int kPetDetectionTask = 18;
constexpr const char* kPetDetectorVersion = "6069f6b1";
constexpr const char* kPetLightDetectorVersion = "08f463f6";

// Accepts 0 up to kEngineCount - 1. The numbers are later cast to AIEngineType, and a cast checks
// nothing, so this test has to come first.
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

// Reads neither argument and leaves the configuration and models as they were; the result is the
// same on every call.
int TvkPetTracker::SetParameter(const std::string&, const std::string&) {
  VXA_LOGW("TvkPetTracker::SetParameter has been deprecated! Please use TvkPetTracker::SetParameterFromObject.");
  return kNoConfigClass;
}

// All refusals come before config_ is written, so a refused object leaves the earlier settings and
// models in place.
int TvkPetTracker::SetParameterFromObject(const TrackerConfig& config) {
  // Casting the address gives a null pointer for another configuration type, where casting the
  // reference would throw.
  const auto* pet = dynamic_cast<const LongTermPetTrackerConfig*>(&config);
  if (pet == nullptr) {
    VXA_LOGE("TvkPetTracker: the configuration is not a pet tracker configuration.\n");
    return kRefused;
  }
  // The check interval divides the frame counter.
  if (pet->det_interval < 1) {
    VXA_LOGE("TvkPetTracker: check interval %d refused.\n", pet->det_interval);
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
  // The call receives the addresses of the three MNN parameter blocks. Anything it writes there
  // reaches the models only because the contexts are built from these configurations afterwards.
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
  // Constructing a context returns no status, so each one is asked here. Both detectors must open,
  // although requested_engine selects just one of them to run.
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

// Leaves config_ alone, so requested_engine still decides which detector runs. With the MNN engine
// requested, light_detector must not be null, while detector may be.
void TvkPetTracker::SetModels(const std::shared_ptr<Detector>& detector, const std::shared_ptr<Detector>& light_detector,
                              const std::shared_ptr<RoiReID>& reid) {
  detector_ = detector;
  light_detector_ = light_detector;
  reid_ = reid;
}

// Every refusal returns before the first state change, so a failed Init leaves a target that is
// already being followed untouched.
int TvkPetTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) {
  if (label != kPetTarget) return 1;
  if (image.cols <= kPetMinImageSide || image.rows <= kPetMinImageSide) {
    VXA_LOGE("longterm tracker init is failed.\n");
    return 1;
  }
  // The size test uses the clipped box: in an image 640 wide, a box at x = 637 with width 100
  // keeps 3 pixels and is refused. A side of exactly 5 is refused too.
  const cv::Rect_<double> clipped = tvk::ClipToImage(box, image);
  if (kPetMinBoxSide >= clipped.width || kPetMinBoxSide >= clipped.height) {
    VXA_LOGE("target bbox is too small.\n");
    return 1;
  }
  // The same choice as in UpdateDetection, which uses the pointer without testing it. Init and
  // Update must therefore keep this test in step with that method.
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
  // The box, the cleared gallery and the zeroed frame counter must be in place before
  // UpdateInitSamples, which reads the box to pick detections and fills the gallery.
  target_box_ = clipped;
  gallery_.Clear();
  sample_history_.clear();
  tracking_state_ = 0;
  init_result_ = 0;
  UpdateInitSamples(image, clipped);
  last_confident_timestamp_ = timestamp;
  last_confusing_timestamp_ = timestamp;
  detector_alternation_ = 0;
  return init_result_;
}

// Returns 0 while the pet is held, 1 for refused input, 3 when it is lost but still within
// lost_time, and 2 after that. The box argument is only tested for a positive size; the search
// starts from target_box_.
int TvkPetTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  current_timestamp_ = timestamp;
  ++frame_counter_;
  // With det_interval 5, frames 5, 10 and 15 after Init are check frames. Frames refused below
  // still advance the counter.
  confident_check_ = frame_counter_ % config_.det_interval == 0;
  // Written as negated comparisons so that NaN sizes are refused as well.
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
  // A lost pet is searched for by features on every frame, whatever the interval. Clearing the
  // miss counter gives the overlap path its full allowance again after recovery.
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
  // With lost_time 5000 and the last held frame at 1000, timestamp 6000 gives 3 and 6001 gives 2.
  // Neither ends the search: the state stays 1 and the next Update tries again.
  return timestamp - last_confident_timestamp_ <= static_cast<long long>(config_.lost_time) ? 3 : 2;
}

// Builds a square around the target's centre with the longer side times scale, moved inwards at a
// border instead of cut. For a 100 by 60 target at (20, 200), scale 2 and a 640 by 480 image, the
// side is 200, the left edge moves from -30 to 0 and the region is (0, 130, 200, 200).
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
      // Moves the square back by its overshoot: in a width of 640, a span from 510 to 710 starts
      // at 439 instead.
      low = low + limit - 1 - high;
    }
    return low;
  };
  const int left = start(cx, image.width), top = start(cy, image.height);
  const int n = static_cast<int>(side);
  // A square larger than the image can still start below zero or end past the border after the
  // move. The clamp matters because taking a cv::Mat region outside the image throws.
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  const int x1 = std::min(image.width, left + n), y1 = std::min(image.height, top + n);
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Searches the whole image, so the scale argument has no effect here. If UpdateFeature reports
// false, nothing is learnt and the gallery stays empty.
void TvkPetTracker::UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box) {
  UpdateDetection(image, false, 2.0f);
  std::vector<TrackDetectionFeat> candidates;
  if (!UpdateFeature(image, box, &candidates)) return;
  tvk::LearnFirst(image, candidates, SampleRules(), frame_counter_, &gallery_, &sample_history_);
}

void TvkPetTracker::UpdateDetection(const cv::Mat& image, bool crop, float crop_scale) {
  detections_.clear();
  // A target with a side of 5 pixels or less would give a tiny crop, so the whole image is
  // searched instead.
  if (target_box_.width <= kPetMinImageSide || target_box_.height <= kPetMinImageSide) crop = false;
  Detector* detector = config_.requested_engine == kTrackerEngineMNN ? light_detector_.get() : detector_.get();
  std::vector<ObjectDetection> found;
  if (!crop) {
    detector->Detect(image, found, true);
    tvk::KeepClippedDetections(found, image, kPetDetectionScore, kPetMinBoxSide, &detections_);
  } else {
    const cv::Rect region = CropRegion(target_box_, image.size(), crop_scale);
    if (region.area() > 0) {
      detector->Detect(image(region), found, true);
      for (const ObjectDetection& d : found) {
        if (d.score < kPetDetectionScore) continue;
        ObjectDetection kept = d;
        // Detections on a crop are relative to its corner: x = 30 in a region starting at 439
        // becomes 469 in the image. The shift must come before clipping, which works in image
        // coordinates.
        kept.box = tvk::ClipToImage(d.box + cv::Point_<double>(region.x, region.y), image);
        if (kept.box.width >= kPetMinBoxSide && kept.box.height >= kPetMinBoxSide) detections_.push_back(kept);
      }
    }
  }
  tvk::KeepNearAndLargest(target_box_, static_cast<size_t>(config_.setting_b), &detections_);
}

// The check paths ignore the returned flag and go on to scoring; only the first learning step
// depends on it.
bool TvkPetTracker::UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box,
                                  std::vector<TrackDetectionFeat>* candidates) {
  const bool paired = tvk::DescribeCandidates(*reid_, image, box, static_cast<int>(kPetClass), detections_, false,
                                              "TvkPetTracker", candidates);
  if (visualize_) tvk::RecordCandidates(frame_counter_, *candidates, kMaxHistoryFrames, &sample_history_);
  return paired;
}

tvk::GalleryRules TvkPetTracker::SampleRules() const {
  // Without the debug views the patches would only cost memory.
  return {kPetPatchSize, kGalleryCapacity, kPetPositiveOverlap, 0.1, &BoxUtil::IOU, visualize_};
}

// Being const, scoring cannot change the gallery. Callers run it before AdoptProposal, which
// receives the gallery for writing, so a frame is scored against earlier samples.
std::vector<tvk::ProposalScore> TvkPetTracker::GetProposalScore(
    const cv::Mat& image, const std::vector<TrackDetectionFeat>& candidates) const {
  tvk::ProposalDetail detail;
  const std::vector<tvk::ProposalScore> scores =
      tvk::ScoreProposals(candidates, gallery_, kNeighbours, kPetDistanceCap, true, &detail);
  if (visualize_)
    tvk::ShowScoring(image, candidates, gallery_, detail, kPetPatchSize, kNeighbours, kGalleryCapacity, save_images_,
                     visualize_dir_, frame_counter_);
  return scores;
}

// Alternates between the whole image and a crop three times the target's longer side, starting
// with the whole image after Init. The counter is shared by both check paths, so a lost pet that
// has left the crop's area is looked for there on every other frame.
void TvkPetTracker::CheckDetection(const cv::Mat& image) {
  const bool crop = detector_alternation_ % 2 == 1;
  ++detector_alternation_;
  UpdateDetection(image, crop, 3.0f);
}

// A negative index means that no candidate was adopted, and the tracker enters the lost state at
// once, without the miss allowance of the overlap path.
int TvkPetTracker::UpdateStatusFromConfident(const cv::Mat& image) {
  CheckDetection(image);
  std::vector<TrackDetectionFeat> candidates;
  UpdateFeature(image, target_box_, &candidates);
  const std::vector<tvk::ProposalScore> scores = GetProposalScore(image, candidates);
  const int best = tvk::AdoptProposal(image, scores, &candidates, kPetQualify, true, 0.01, &BoxUtil::IOU,
                                      SampleRules(), frame_counter_, &gallery_, &sample_history_, &target_box_);
  return best < 0 ? 1 : 0;
}

// Uses no features and leaves the gallery alone, which keeps frames between checks cheap. It
// relies on the pet overlapping its previous box.
int TvkPetTracker::UpdateStatusFromDetection(const cv::Mat& image) {
  UpdateDetection(image, true, 2.0f);
  float best_overlap = 0;
  cv::Rect_<double> best_box;
  for (const ObjectDetection& d : detections_) {
    const float overlap = static_cast<float>(BoxUtil::IOU(d.box, target_box_));
    // Starting from 0 with a strict comparison, a box that does not touch the target can never
    // win, and the first of two equal overlaps is kept.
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
  // With setting_a at 2, two misses still count as held with the box unchanged, and the third
  // reports the pet lost. Misses need not be consecutive: a match here does not clear the counter,
  // only a successful check or a frame in the lost state does.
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
  const std::vector<tvk::ProposalScore> scores = GetProposalScore(image, candidates);
  // Passes 0.0 and no overlap function where the confident check passes 0.01 and BoxUtil::IOU.
  // Here target_box_ is only where the pet was last held, which may be far from where it
  // reappears.
  const int best = tvk::AdoptProposal(image, scores, &candidates, kPetQualify, false, 0.0, nullptr, SampleRules(),
                                      frame_counter_, &gallery_, &sample_history_, &target_box_);
  if (best < 0) return 1;
  tracking_state_ = 0;
  return 0;
}

}  // namespace vxa
