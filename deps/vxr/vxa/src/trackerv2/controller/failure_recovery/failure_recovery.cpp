/*
 * Decides when a tracked target has failed and tries to find it again, as a small state machine
 * around failure_status_. RunFailureDetect sets the status and remembers the search box in
 * ref_box_; RunFailureRecovery then makes one attempt per call, chosen by that status, and
 * escalates it when the attempts run out. For persons, a reference crop (last_image_ and
 * last_box_) is compared with boxes of the current image by re-identification. Init comes first,
 * since it opens that model and takes the first reference.
 */
#include "trackerv2/controller/failure_recovery/failure_recovery.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "detector/object_class.h"
#include "roireid/roireid_context.h"
#include "trackerv2/controller/distractor_aware/detection_tracker.h"
#include "trackerv2/controller/failure_recovery/failure_recovery_util.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// Engine numbers of the settings: 0 CoreML, 1 MNN, 2 and 3 engines without a
// back end here.
constexpr int kReIDEngineCount = 4;
// Accepting a person again is stricter than doubting one: a distance of 0.3 neither reports an
// occlusion nor is close enough to end one.
constexpr float kPersonOcclusionDistance = 0.45f;
constexpr float kPersonRecoveryDistance = 0.22f;
constexpr float kConfidentScore = 0.5f;
constexpr double kMinSizeRatio = 0.3;
constexpr double kMaxSizeRatio = 3.0;
constexpr double kMinRecoveryIOU = 0.1;
constexpr size_t kMaxReIDCandidates = 5;
constexpr size_t kCrowdedScene = 6;

double FrArea(const cv::Rect_<double>& r) { return r.width * r.height; }

// ref_box_'s area over the detection's; false when either is degenerate
// or the ratio is not strictly between 0.3 and 3.
bool FrSizeRatioFits(const cv::Rect_<double>& ref, const cv::Rect_<double>& det) {
  // A 100 x 200 reference against a 200 x 250 detection gives 20000 / 50000 = 0.4 and fits;
  // against 50 x 100 it gives 4 and does not.
  const double ratio = FrArea(ref) / FrArea(det);
  return std::isfinite(ratio) && ratio > kMinSizeRatio && ratio < kMaxSizeRatio;
}

}  // namespace

// Rounds toward zero, so -3.7 becomes -3. The clamp to half the int range leaves room for x +
// width, which the rectangle intersections compute in int; casting an out-of-range double would be
// undefined.
int FrTruncate(double v) {
  if (!std::isfinite(v)) return 0;
  const double lo = std::numeric_limits<int>::min() / 2, hi = std::numeric_limits<int>::max() / 2;
  return static_cast<int>(std::min(std::max(v, lo), hi));
}

// Position and size are truncated separately, so the right edge can move by more than a pixel: x
// 10.6 with width 5.6 ends at 15 instead of 16.2.
cv::Rect FrTruncatedBox(const cv::Rect_<double>& box) {
  return cv::Rect(FrTruncate(box.x), FrTruncate(box.y), FrTruncate(box.width), FrTruncate(box.height));
}

// Clips to the image: x -10 with width 50 becomes x 0 with width 40. A box wholly outside yields
// an empty rectangle.
cv::Rect FrReIDRegion(const cv::Rect_<double>& box, const cv::Mat& image) {
  return FrTruncatedBox(box) & cv::Rect(0, 0, image.cols, image.rows);
}

float FrCentreDistance(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const float ax = static_cast<float>(a.x + a.width / 2), ay = static_cast<float>(a.y + a.height / 2);
  const float bx = static_cast<float>(b.x + b.width / 2), by = static_cast<float>(b.y + b.height / 2);
  return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
}

FailureRecovery::FailureRecovery(const std::shared_ptr<Detector>& detector, const FailureRecoveryConfig& config,
                                 const std::string& label)
    : detector_(detector), config_(config), label_(label) {}

FailureRecovery::~FailureRecovery() = default;

bool FailureRecovery::IsPerson() const { return label_ == kObjectClassIdToNameMapping.at(kPersonClass); }

void FailureRecovery::TakeReference(const cv::Mat& image, const cv::Rect_<double>& box) {
  // Copying a cv::Mat only shares its pixels, so without the clone a reused frame buffer would
  // change the reference. The box is stored unclipped and cut to the image where it is used.
  last_image_ = image.clone();
  last_box_ = FrTruncatedBox(box);
}

int FailureRecovery::Init(const cv::Mat& image, const cv::Rect_<double>& box,
                          const std::vector<ObjectDetection>& detections, int index) {
  if (IsPerson()) {
    if (!detections.empty()) {
      detection_tracker_ = std::make_shared<DetectionTracker>();
      detection_tracker_->Init(image, detections, index);
    }
    TakeReference(image, box);
  }
  // The state is cleared before the model is looked at, so it is fresh even when the steps below
  // return an error. The model itself is opened once and kept for later Inits.
  near_person_ = false;
  recover_count_ = 0;
  failure_status_ = NoFailure;
  if (reid_) return 0;

  const auto task = kNameToReIDTask.find(config_.roi_reid_task_type);
  if (task == kNameToReIDTask.end()) {
    VXA_LOGE("Error loading re-id model: no re-identification task \"%s\".\n", config_.roi_reid_task_type.c_str());
    return kBadReIDTask;
  }
  // The range must be checked before the number is cast to the engine enum below.
  if (config_.roi_reid_engine < 0 || config_.roi_reid_engine >= kReIDEngineCount) {
    VXA_LOGE("Error loading re-id model: no inference engine %d.\n", config_.roi_reid_engine);
    return kBadReIDEngine;
  }
  const RoiReIDConfig reid_config(task->second, "");
  auto reid =
      std::make_shared<RoiReIDContext>(config_.roi_reid, reid_config, static_cast<AIEngineType>(config_.roi_reid_engine));
  // Despite its name, IsOpen gives a status here, with 0 for success.
  const int status = reid->IsOpen();
  if (status != 0) {
    VXA_LOGE("Error loading re-id model.\n");
    // The next Init tries again rather than keeping a model that never opened.
    return status;
  }
  reid_ = reid;
  return 0;
}

// Clears the failure state without a new Init; near_person_ and the detection tracker stay as they
// are.
void FailureRecovery::Reset(const cv::Mat& image, const cv::Rect_<double>& box, const bool& take_reference) {
  if (IsPerson() && take_reference) TakeReference(image, box);
  recover_count_ = 0;
  failure_status_ = NoFailure;
}

FailureStatus FailureRecovery::RunFailureDetect(const cv::Mat& image, const cv::Rect_<double>& box,
                                                const cv::Rect_<double>& new_box, const float& score,
                                                const float& threshold) {
  // Updated even when the status is already known, so that recovery searches around the latest box
  // passed in.
  ref_box_ = box;
  // A failure stays in force until a recovery, Reset or Init clears it; a good score alone does
  // not end it.
  if (failure_status_ != NoFailure) {
    VXA_LOGI("Failure status is known, no need to detect failure.\n");
    return failure_status_;
  }
  failure_status_ = DetectLost(score, threshold) ? Lost : NoFailure;
  if (failure_status_ == NoFailure) return failure_status_;
  // Occlusion is only examined after a loss, so it explains a bad score and is never reported
  // beside a good one.
  failure_status_ = DetectOcclusion(image, new_box) ? Occlusion : Lost;
  if (IsPerson()) {
    const FailureStatus p = DetectPersonOcclusion(image, new_box);
    // A plain loss becomes PersonOcclusion only if the person check says so. For an occlusion, an
    // earlier sighting of a near person is enough as well.
    if (failure_status_ == Lost) {
      if (p == PersonOcclusion) failure_status_ = PersonOcclusion;
    } else if (near_person_ || p == PersonOcclusion) {
      failure_status_ = PersonOcclusion;
    }
  }
  return failure_status_;
}

// A score equal to the threshold also counts as lost.
bool FailureRecovery::DetectLost(const float& score, const float& threshold) {
  // A score that is not a number is no evidence of tracking.
  return !(score > threshold);
}

// With no occlusion test of its own, the base reports Lost or, for persons, PersonOcclusion;
// Occlusion needs an override.
bool FailureRecovery::DetectOcclusion(const cv::Mat&, const cv::Rect_<double>&) { return false; }

// Leaves *distance untouched when it returns false, so callers must check the result first.
bool FailureRecovery::ReferenceDistance(const cv::Mat& image, const cv::Rect_<double>& box, float* distance) {
  if (!reid_ || last_image_.empty()) {
    VXA_LOGW("ReID run fail.\n");
    return false;
  }
  cv::Mat distances;
  const std::vector<cv::Rect> query = {last_box_ & cv::Rect(0, 0, last_image_.cols, last_image_.rows)};
  const std::vector<cv::Rect> gallery = {FrReIDRegion(box, image)};
  const int rc = reid_->DoRoiReID(last_image_, query, image, gallery, &distances);
  // Type and shape are tested before the element is read, and the order of the conditions
  // guarantees that: at<float> on another type or an empty matrix would read the wrong memory.
  if (rc != 0 || distances.type() != CV_32FC1 || distances.rows != 1 || distances.cols != 1 ||
      !std::isfinite(distances.at<float>(0, 0))) {
    VXA_LOGW("ReID run fail.\n");
    return false;
  }
  *distance = distances.at<float>(0, 0);
  return true;
}

// A comparison that could not be made counts as no failure, so a missing model or reference never
// reports an occlusion.
FailureStatus FailureRecovery::DetectPersonOcclusion(const cv::Mat& image, const cv::Rect_<double>& box) {
  float distance = 0.0f;
  if (!ReferenceDistance(image, box, &distance)) return NoFailure;
  if (distance > kPersonOcclusionDistance) {
    VXA_LOGW("This current box is not similar to last frame.\n");
    return PersonOcclusion;
  }
  return NoFailure;
}

// Every check that passes renews the reference, so it follows gradual changes in the person's
// looks. The two output arguments are not written.
int FailureRecovery::RunNearPersonFailureDetect(const cv::Mat& image, const cv::Rect_<double>& box,
                                                cv::Rect_<double>&, bool&) {
  if (!IsPerson()) return 0;
  if (DetectPersonOcclusion(image, box) == PersonOcclusion) return kDetTrackOcclusion;
  TakeReference(image, box);
  return 0;
}

// Keeps only detections of the tracked label, in detector order; without a detector the list is
// empty, which the recoveries treat as nothing found.
std::vector<ObjectDetection> FailureRecovery::Detect(const cv::Mat& image) {
  std::vector<ObjectDetection> all, kept;
  if (!detector_) return kept;
  detector_->Detect(image, all, true);
  for (const ObjectDetection& d : all) {
    if (d.label != label_) continue;
    VXA_LOGD("det: %s, box: [%f, %f] from [%f, %f], conf: %f.\n", d.label.c_str(), d.box.width, d.box.height, d.box.x,
             d.box.y, d.score);
    kept.push_back(d);
  }
  return kept;
}

// Lost and Occlusion escalate to OcclusionLost, and that to RecoveryFailed; PersonOcclusion goes
// to RecoveryFailed directly. The count is raised after the limit is tested, so from a count of 0
// with a limit of 3 the fourth failed attempt escalates. Escalating does not restart the count, so
// attempts made in the earlier state also use up the next limit.
FailureStatus FailureRecovery::RunFailureRecovery(const cv::Mat& image, std::vector<ObjectDetection>& detections,
                                                  cv::Rect_<double>& box, int& index) {
  int rc = kNotRecovered;
  int limit = 0;
  FailureStatus escalated = failure_status_;
  switch (failure_status_) {
    case Lost:
      rc = RecoverFromLost(image, box, detections, index);
      limit = config_.max_lost_recover_num;
      escalated = OcclusionLost;
      break;
    case Occlusion:
      rc = RecoverFromOcclusion(image, box);
      limit = config_.max_occlusion_recover_num;
      escalated = OcclusionLost;
      break;
    case PersonOcclusion:
      rc = RecoverFromPersonOcclusion(image, box);
      limit = config_.max_person_occlusion_recover_num;
      escalated = RecoveryFailed;
      break;
    case OcclusionLost:
      rc = RecoverFromOcclusionLost(image, box, detections, index);
      limit = config_.max_occlusion_lost_recover_num;
      escalated = RecoveryFailed;
      break;
    default:
      // NoFailure or RecoveryFailed: nothing to try.
      recover_count_ = 0;
      ++recover_count_;
      return failure_status_;
  }
  if (rc == kRecovered) {
    failure_status_ = NoFailure;
  } else if (recover_count_ >= limit) {
    failure_status_ = escalated;
  }
  ++recover_count_;
  return failure_status_;
}

int FailureRecovery::RecoverFromLost(const cv::Mat& image, cv::Rect_<double>& box,
                                     std::vector<ObjectDetection>& detections, int& index) {
  VXA_LOGI("**************recover from Lost***************\n");
  std::vector<ObjectDetection> d = Detect(image);
  // A lone confident detection is accepted wherever it lies. A lone weak one must still pass the
  // overlap test below.
  if (d.size() == 1 && d[0].score > kConfidentScore) {
    box = d[0].box;
    detections = d;
    index = 0;
    VXA_LOGI("redetect success, find intersect box.\n");
    return kRecovered;
  }
  if (d.empty()) {
    VXA_LOGW("are max element null, judge object loss.\n");
    return kNotRecovered;
  }
  // Overlaps are never negative, so starting at -1 makes the first detection the initial best;
  // ties keep the earlier one.
  double best_iou = -1.0;
  size_t best = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    const cv::Rect_<double>& b = d[i].box;
    const double left = std::max(ref_box_.x, b.x), top = std::max(ref_box_.y, b.y);
    double iw = std::min(ref_box_.x + ref_box_.width, b.x + b.width) - left;
    double ih = std::min(ref_box_.y + ref_box_.height, b.y + b.height) - top;
    // For boxes apart in both directions the two negative sides would multiply to a positive area,
    // such as -10 * -20 = 200.
    if (!(iw > 0 && ih > 0)) iw = ih = 0;
    const double inter = iw * ih;
    const double uni = FrArea(ref_box_) + FrArea(b) - inter;
    double iou = inter / uni;
    if (!std::isfinite(iou) || !(uni > 0)) iou = 0.0;
    VXA_LOGD("intersect box: [%f, %f] from [%f, %f], iou: %f.\n", iw, ih, left, top, iou);
    if (iou > best_iou) {
      best_iou = iou;
      best = i;
    }
  }
  // Two 100 x 100 boxes shifted by 80 overlap by 2000 / 18000 = 0.11 and pass; shifted by 82 they
  // reach 0.099 and fail.
  if (best_iou <= kMinRecoveryIOU) {
    VXA_LOGW("iou too small, false: %f.\n", best_iou);
    return kNotRecovered;
  }
  box = d[best].box;
  detections = d;
  index = static_cast<int>(best);
  VXA_LOGI("redetect success, find intersect box.\n");
  return kRecovered;
}

// Nothing is tried here, so an occlusion simply waits until its attempts run out and it becomes
// OcclusionLost.
int FailureRecovery::RecoverFromOcclusion(const cv::Mat&, cv::Rect_<double>&) { return kNotRecovered; }

// Picks the confident detections of plausible size and limits them to the five nearest the given
// box, which bounds the re-identification work per frame.
void FailureRecovery::ExtractROIforReID(const cv::Mat& image, const cv::Rect_<double>& box,
                                        std::vector<cv::Rect_<double>>& candidates) {
  candidates.clear();
  const std::vector<ObjectDetection> d = Detect(image);
  std::vector<std::pair<cv::Rect_<double>, float>> qualified;
  for (const ObjectDetection& det : d) {
    if (det.score > kConfidentScore && FrSizeRatioFits(box, det.box))
      qualified.emplace_back(det.box, FrCentreDistance(det.box, box));
  }
  if (qualified.size() <= kMaxReIDCandidates) {
    for (const auto& q : qualified) candidates.push_back(q.first);
    return;
  }
  std::vector<float> distances;
  for (const auto& q : qualified) distances.push_back(q.second);
  // Puts the fifth smallest distance at index 4: for 10, 20, 30, 40, 50, 60 the limit is 50. It
  // reorders its input, hence the separate list of distances.
  std::nth_element(distances.begin(), distances.begin() + (kMaxReIDCandidates - 1), distances.end());
  const float limit = distances[kMaxReIDCandidates - 1];
  for (const auto& q : qualified) {
    // Several boxes tied at the limit could let more than five through; the cap stops that, in
    // detector order.
    if (candidates.size() >= kMaxReIDCandidates) break;
    if (q.second <= limit) candidates.push_back(q.first);
  }
}

int FailureRecovery::RecoverFromPersonOcclusion(const cv::Mat& image, cv::Rect_<double>& box) {
  VXA_LOGI("**************recover from PersonOcclusion***************\n");
  std::vector<cv::Rect_<double>> candidates;
  ExtractROIforReID(image, ref_box_, candidates);
  if (candidates.empty()) {
    VXA_LOGW("Candidate box is empty.\n");
    return kNotRecovered;
  }
  if (!reid_ || last_image_.empty()) {
    VXA_LOGW("ReID recovery fail.\n");
    return kNotRecovered;
  }
  std::vector<cv::Rect> gallery;
  // One region per candidate, empty ones included, so that column j of the distances belongs to
  // candidates[j].
  for (const auto& c : candidates) gallery.push_back(FrReIDRegion(c, image));
  const std::vector<cv::Rect> query = {last_box_ & cv::Rect(0, 0, last_image_.cols, last_image_.rows)};
  cv::Mat distances;
  const int rc = reid_->DoRoiReID(last_image_, query, image, gallery, &distances);
  if (rc != 0) {
    VXA_LOGW("ReID recovery fail.\n");
    return kNotRecovered;
  }
  // One distance per candidate, in candidate order, or the columns cannot
  // be told apart.
  if (distances.type() != CV_32FC1 || distances.rows != 1 || distances.cols != static_cast<int>(candidates.size())) {
    VXA_LOGW("ReID recovery fail: %d x %d distances for %zu candidates.\n", distances.rows, distances.cols,
             candidates.size());
    return kNotRecovered;
  }
  int best = -1;
  float best_distance = std::numeric_limits<float>::infinity();
  for (int j = 0; j < distances.cols; ++j) {
    const float v = distances.at<float>(0, j);
    if (std::isfinite(v) && v < best_distance) {
      best_distance = v;
      best = j;
    }
  }
  // best stays -1 when no distance is finite, and must be tested before it is used as an index.
  if (best < 0 || best_distance > kPersonRecoveryDistance) {
    VXA_LOGW("Can not find similar ROI in ReID.\n");
    return kNotRecovered;
  }
  box = candidates[static_cast<size_t>(best)];
  // Makes the recovered person the new reference, so later comparisons start from the current
  // look.
  Reset(image, box, true);
  return kRecovered;
}

int FailureRecovery::RecoverFromOcclusionLost(const cv::Mat& image, cv::Rect_<double>& box,
                                              std::vector<ObjectDetection>& detections, int& index) {
  VXA_LOGI("**************recover from OcclusionLost***************\n");
  const std::vector<ObjectDetection> d = Detect(image);
  // A lone detection must be confident and of similar size, but may be anywhere in the image, as
  // the target can reappear far from where it vanished.
  if (d.size() == 1 && d[0].score > kConfidentScore && FrSizeRatioFits(ref_box_, d[0].box)) {
    box = d[0].box;
    detections = d;
    index = 0;
    VXA_LOGI("recover from detector success, find intersect box.\n");
    return kRecovered;
  }
  const float diagonal = static_cast<float>(std::sqrt(ref_box_.width * ref_box_.width + ref_box_.height * ref_box_.height));
  // A 60 x 80 box has a diagonal of 100, so centres up to 150 away qualify, but only up to 50 once
  // six or more detections of the label are present, where a wrong pick is likelier.
  const float radius = diagonal * (d.size() >= kCrowdedScene ? 0.5f : 1.5f);
  std::vector<ObjectDetection> filtered;
  std::vector<float> distances;
  for (const ObjectDetection& det : d) {
    const float dist = FrCentreDistance(det.box, ref_box_);
    // Written as a negated comparison so that a NaN distance is rejected too.
    if (!(dist <= radius) || !FrSizeRatioFits(ref_box_, det.box)) continue;
    filtered.push_back(det);
    distances.push_back(dist);
  }
  if (filtered.empty()) {
    VXA_LOGW("no nearby detection box.\n");
    return kNotRecovered;
  }
  const size_t best = static_cast<size_t>(std::min_element(distances.begin(), distances.end()) - distances.begin());
  box = filtered[best].box;
  // Hands back the filtered list, not the full one, because index counts positions in filtered.
  detections = filtered;
  index = static_cast<int>(best);
  VXA_LOGI("redetect success, find intersect box.\n");
  return kRecovered;
}

}  // namespace vxa
