/*
 * Tracks one person with a short-term algorithm that is checked by detection and appearance every
 * few frames. A check turns the tracked box and the detections into proposals with unit features,
 * scores them against galleries of positive and negative samples, and replays recent frames
 * through an IOU tracker when no score is convincing. A winner feeds the galleries and confirms or
 * moves the box; otherwise the state turns confusing until a later check recovers. Settings and
 * models come first, then Init, then Update. The frame count keys the history shared by checks,
 * sampling and replay.
 */
#include "trackerv2/controller/longtermtracker/uav_person_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/mmdetection/mmdetection_context.h"
#include "detector/object_class.h"
#include "roireid/roireid_context.h"
#include "trackerv2/controller/longtermtracker/tvk_gallery.h"
#include "trackerv2/iou_plus_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "trackerv2/uav_person_tracker_config.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr const char* kUavSection = "UavPersonTracker";
// Either appearance measure at this value makes a proposal a candidate.
constexpr float kUavCandidateScore = 1.5f;
// A tracked box recognised this well becomes a positive sample itself.
constexpr float kUavSelfSampleScore = 3.0f;
// Replayed tracks nearer than this (1 - IOU) follow the trail or the box.
constexpr double kUavTrackNear = 0.9;

// Engine numbers are cast straight to AIEngineType when the models open, so negative numbers and
// numbers past the table have to be stopped beforehand.
bool UavEngineKnown(int engine) { return engine >= 0 && engine < TrackerConfigFile::kEngineCount; }

// A sample overlapping the target less than this is another person.
constexpr double kUavDisjointBelow = 0.0001;

// The largest double that rounds to `t` or below in single precision: a
// value is above it exactly when, rounded to a float, it is above `t`. The
// overlaps are compared with the threshold as it is held, so an overlap of
// 0.45 is not above a threshold of 0.45.
double UavAboveInSinglePrecision(float t) {
  // Doubles below the midpoint between t and the next float round to t. The midpoint itself is a
  // tie that goes to the even mantissa, so it is stepped down when it would round up. For t =
  // 0.45f the neighbours are about 0.449999988 and 0.450000018, giving 0.450000003, which 0.45
  // does not exceed.
  const float next = std::nextafter(t, std::numeric_limits<float>::infinity());
  double middle = (static_cast<double>(t) + static_cast<double>(next)) / 2;
  if (static_cast<float>(middle) > t) middle = std::nextafter(middle, -std::numeric_limits<double>::infinity());
  return middle;
}

}  // namespace

UavPersonTracker::UavPersonTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm) : algorithm_(algorithm) {}

UavPersonTracker::~UavPersonTracker() = default;

// Each value goes through a local and reaches its member only after its read succeeds, so a fault
// keeps the members stored before it. Returns the name of the failed key, or null when all were
// read.
const char* UavPersonTracker::ReadFileSettings(TrackerConfigFile& file) {
  std::string text;
  int value = 0;
  if (file.GetModelPath("model_path", "detector_model", &text) != kConfigFileOk) return "detector_model";
  detector_model_path_ = text;
  if (file.GetEngine("model_path", "detector_engine", &value) != kConfigFileOk) return "detector_engine";
  detector_engine_ = value;
  if (file.GetModelPath("model_path", "roi_reid", &text) != kConfigFileOk) return "roi_reid";
  reid_model_path_ = text;
  // A task type without a model would be looked up when the models open.
  if (file.GetString("model_path", "roi_reid_task_type", &text) != kConfigFileOk) return "roi_reid_task_type";
  if (!ReIDTaskKnown(text)) {
    file.Refuse("\"roi_reid_task_type\" names no re-identification task: \"" + text + "\"");
    return "roi_reid_task_type";
  }
  reid_task_type_ = text;
  if (file.GetEngine("model_path", "roi_reid_engine", &value) != kConfigFileOk) return "roi_reid_engine";
  reid_engine_ = value;
  // Any int will do because Update only compares it with elapsed time. A negative limit makes a
  // confusing state report 2 at once, as an elapsed 0 already exceeds -1.
  if (file.GetInt("param", "max_lost_recover_ms", &value, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk)
    return "max_lost_recover_ms";
  max_lost_recover_ms_ = value;
  // The interval divides the frame count.
  if (file.GetInterval("param", "detect_interval", &value) != kConfigFileOk) return "detect_interval";
  detect_interval_ = value;
  return nullptr;
}

// OpenModels looks the task up with at(), which throws for an unknown name, so both setters have
// to ask here first.
bool UavPersonTracker::ReIDTaskKnown(const std::string& task) {
  return kNameToReIDTask.find(task) != kNameToReIDTask.end();
}

// Checks values and stores nothing, which lets a setter refuse a configuration before
// AdoptObjectSettings has touched a member. Only the first failed check is logged.
bool UavPersonTracker::ObjectSettingsInRange(const char* name, int interval, const std::vector<int>& engines,
                                             const std::string& task) {
  // The interval divides the frame count; the recovery time is only
  // compared with elapsed time, so any value is taken.
  if (interval < 1) {
    VXA_LOGE("%s: check interval %d refused.\n", name, interval);
    return false;
  }
  if (!std::all_of(engines.begin(), engines.end(), UavEngineKnown)) {
    // "1 and 2", "1, 2 and 3".
    std::string numbers;
    for (size_t i = 0; i < engines.size(); ++i) {
      if (i > 0) numbers += i + 1 == engines.size() ? " and " : ", ";
      numbers += std::to_string(engines[i]);
    }
    VXA_LOGE("%s: engine numbers %s refused.\n", name, numbers.c_str());
    return false;
  }
  if (!ReIDTaskKnown(task)) {
    VXA_LOGE("%s: re-identification task type \"%s\" refused.\n", name, task.c_str());
    return false;
  }
  return true;
}

int UavPersonTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  TrackerConfigFile file;
  if (file.Load(config_path, kUavSection, model_dir) != kConfigFileOk) return 1;
  // The reader has logged why it stopped.
  if (ReadFileSettings(file) != nullptr) return 1;
  const char* failure = nullptr;
  const int status = OpenModels(false, &failure);
  if (failure != nullptr) VXA_LOGE("%s", failure);
  return status;
}

int UavPersonTracker::SetParameterFromObject(const TrackerConfig& config) {
  // The object's class is checked before anything of it is read.
  const auto* uav = dynamic_cast<const UavPersonTrackerConfig*>(&config);
  if (uav == nullptr) {
    VXA_LOGE("UavPersonTracker: the configuration is not a UAV person tracker configuration.\n");
    return kRefused;
  }
  if (!ObjectSettingsInRange("UavPersonTracker", uav->detect_interval, {uav->detector_engine, uav->reid_engine},
                             uav->reid_task_type))
    return kRefused;
  AdoptObjectSettings(*uav);
  const char* failure = nullptr;
  const int status = OpenModels(true, &failure);
  if (failure != nullptr) VXA_LOGE("%s", failure);
  return status;
}

// Replaces the detector, then the re-identification model, and stops at the first that does not
// open, so after a detector failure reid_ still holds the earlier model. Model ids count only for
// object configurations; ids kept from an earlier object are ignored when a file is loaded.
int UavPersonTracker::OpenModels(bool from_object, const char** failure, int reid_precision, bool context_wording) {
  detector_ = from_object && detector_model_id_ != kModelIDNone
                  ? CreateDetector(detector_model_path_, detector_model_id_, detector_engine_, -1)
                  : CreateDetector(detector_model_path_, detector_engine_, -1);
  if (const int status = detector_->IsOpen(); status != 0) {
    *failure = from_object || context_wording ? "Failed to create detector context.\n" : "Failed to create detector.\n";
    return status;
  }
  RoiReIDConfig reid_config(kNameToReIDTask.at(reid_task_type_), "");
  if (reid_precision >= 0) reid_config.mnn_params.precision = reid_precision;
  if (from_object) reid_config.model_id = reid_model_id_;
  reid_ = std::make_shared<RoiReIDContext>(reid_model_path_, reid_config, static_cast<AIEngineType>(reid_engine_));
  if (const int status = reid_->IsOpen(); status != 0) {
    *failure = "Failed to create re-id context.\n";
    return status;
  }
  return 0;
}

std::shared_ptr<Detector> UavPersonTracker::CreateDetector(const std::string& path, int engine, int setting) const {
  return CreateDetector(path, kModelIDNone, engine, setting);
}

std::shared_ptr<Detector> UavPersonTracker::CreateDetector(const std::string& path, ModelID id, int engine,
                                                           int setting) const {
  return std::make_shared<mmdet::MMDetectionContext>(path, DetectorConfig(id, engine, setting),
                                                     static_cast<AIEngineType>(engine), false);
}

mmdet::MMDetectionConfig UavPersonTracker::DetectorConfig(ModelID id, int engine, int setting) const {
  mmdet::MMDetectionConfig config(mmdet::kMMDetTaskPersonCarDog, mmdet::kRatio1x1, "");
  config.detection_params.score_threshold = 0.65f;
  config.detection_params.max_per_class = 30;
  config.detection_params.use_preprocess_result = use_preprocess_result_;
  config.engine_value0 = setting;
  config.engine_data_types = {0};
  config.engine_value1 = 7;
  config.engine_value5 = 1;
  if (engine == 3) config.aux_preprocess_flag = false;
  config.model_id = id;
  return config;
}

void UavPersonTracker::SetModels(const std::shared_ptr<Detector>& detector, const std::shared_ptr<RoiReID>& reid) {
  detector_ = detector;
  reid_ = reid;
}

int UavPersonTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                           std::string label) {
  if (label != kPersonTarget) return 1;
  if (image.cols < 1 || image.rows < 1) {
    VXA_LOGE("longterm tracker init is failed.\n");
    return 1;
  }
  // The negated comparison refuses a NaN size as well. A side of exactly 5 is refused, 5.1 passes.
  if (!(box.width > 5) || !(box.height > 5)) {
    VXA_LOGE("target bbox is too small.\n");
    return 1;
  }
  if (!algorithm_ || !detector_ || !reid_) {
    VXA_LOGE("UavPersonTracker: Init without its algorithm and models.\n");
    return 1;
  }
  // The algorithm starts before the members are reset, so a failure here leaves the previous run's
  // galleries, history and box in place.
  if (algorithm_->Init(image, box) != 0) {
    VXA_LOGE("LongtermStaple: failed to init tracker algorithm.\n");
    return 1;
  }
  VXA_LOGI("LongtermStaple: Initialize LongTermTracker at frame %ld with box [%f, %f] from [%f, %f]. \n",
           static_cast<long>(timestamp), box.width, box.height, box.x, box.y);
  tracking_valid_ = true;
  timestamp_ = timestamp;
  frame_count_ = 0;
  detect_due_ = true;
  // The reported box and the recovery clock start from this run, not from
  // whatever the previous run left.
  target_box_ = box;
  last_confident_ts_ = timestamp;
  pos_gallery_.release();
  neg_gallery_.release();
  pos_crops_.clear();
  neg_crops_.clear();
  frame_history_.clear();
  status_ = 0;
  init_result_ = 0;
  // Sampling comes last because it files its record under frame_count_ in the cleared history and,
  // in the deep tracker, trims detections around target_box_.
  UpdateInitSamples(image, box);
  return init_result_;
}

// Seeds both galleries from the first frame. The given box, proposal 0, is offered as a positive
// before the picks of GetCleanSamples, so the view the caller marked goes in first.
void UavPersonTracker::UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box) {
  UpdateDetection(image);
  const std::vector<TrackDetectionFeat> proposals = UpdateFeature(image, box);
  std::vector<int> positives, negatives;
  GetCleanSamples(proposals, positives, negatives);
  UpdateSampleList(image, proposals, {0}, true);
  UpdateSampleList(image, proposals, positives, true);
  UpdateSampleList(image, proposals, negatives, false);
}

// Returns 0 while the target is confirmed, 3 while it is confusing but within the recovery time, 2
// once that time has passed, and 1 for a call without image or algorithm.
int UavPersonTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  if (image.empty() || !algorithm_) {
    VXA_LOGE("UavPersonTracker::Update: no image or no algorithm.\n");
    return 1;
  }
  timestamp_ = timestamp;
  ++frame_count_;
  // With an interval of 5 the checks fall on frames 5, 10 and 15; the frames between them keep the
  // status of the last check.
  detect_due_ = frame_count_ % detect_interval_ == 0;
  if (box.width > 0 && box.height > 0) target_box_ = box;
  detections_.clear();
  VXA_LOGD("Tracking frame %ld.\n", static_cast<long>(timestamp));
  // The algorithm has to move target_box_ first, since a check takes that box as proposal 0 and
  // measures overlap against it.
  SafeStapleUpdate(image);
  if (detect_due_) status_ = status_ == 1 ? UpdateStatusFromConfusing(image) : UpdateStatusFromConfident(image);
  if (status_ == 0) {
    last_confident_ts_ = timestamp_;
    return 0;
  }
  // Time runs from the last confirmed frame, and the limit itself is still in time: with 500, an
  // elapsed 500 gives 3 and 501 gives 2.
  return timestamp_ - last_confident_ts_ > static_cast<long long>(max_lost_recover_ms_) ? 2 : 3;
}

// After one failure the algorithm is not run again until a check or Init restarts it. The checks
// go on meanwhile, which is how the target can be found again.
void UavPersonTracker::SafeStapleUpdate(const cv::Mat& image) {
  if (!tracking_valid_) return;
  cv::Rect_<double> result;
  float score = 0;
  if (algorithm_->Update(image, target_box_, result, score) == 0) {
    target_box_ = result;
  } else {
    VXA_LOGE("Frame[%d] LongtermStaple: failed to track the target.\n", frame_count_);
    tracking_valid_ = false;
  }
}

void UavPersonTracker::UpdateDetection(const cv::Mat& image) {
  detections_.clear();
  if (!detector_) return;
  std::vector<ObjectDetection> found;
  detector_->Detect(image, found, true);
  for (const ObjectDetection& d : found)
    if (d.label == kPersonTarget && d.score > 0.5f) detections_.push_back(d);
}

// Boxes that touch or lie apart give 0. Two 10 by 10 boxes shifted by 5 along x share 50 of 150,
// so 1/3. Two boxes without area give 0/0: the NaN is logged and still returned, so callers must
// compare with that in mind.
double UavPersonTracker::IOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const double inter = w > 0 && h > 0 ? w * h : 0.0;
  const double uni = a.width * a.height + b.width * b.height - inter;
  const double result = inter / uni;
  if (std::isnan(inter) || std::isnan(uni) || std::isnan(result)) VXA_LOGE("Got NaN in UavPersonTracker::IOU");
  if (result < 0 || uni < 0 || inter < 0) VXA_LOGE("Got negative in UavPersonTracker::IOU");
  return result;
}

float UavPersonTracker::SimilarityToConf(float distance) { return tvk::SimilarityKernel(distance); }

// Pairs each distance with its column, which is the sample's row in the gallery, nearest first.
// The stable sort keeps equal distances in gallery order; an empty or non-float row gives an empty
// list.
UavPersonTracker::Neighbours UavPersonTracker::SortScore(const cv::Mat& row) {
  Neighbours out;
  if (row.empty() || row.type() != CV_32F) return out;
  const float* p = row.ptr<float>(0);
  for (int j = 0; j < row.cols; ++j) out.emplace_back(p[j], j);
  // NaN distances sort last so that they never displace a real neighbour.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    if (std::isnan(x.first)) return false;
    return std::isnan(y.first) || x.first < y.first;
  });
  return out;
}

// For unit rows this is the cosine distance: 0 for the same direction, 1 for orthogonal, 2 for
// opposite. One feature against N samples gives a row of N. With either side empty, out is not
// written.
void UavPersonTracker::CalculateDistance(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) {
  if (a.rows < 1 || b.rows < 1) return;
  out = 1.0 - a * b.t();
}

void UavPersonTracker::MatConcactV(cv::Mat& dst, const cv::Mat& src) { tvk::ConcatRows(dst, src); }

void UavPersonTracker::MatConcactH(cv::Mat& dst, const cv::Mat& src) { tvk::ConcatCols(dst, src); }

// Builds the list that the checks index: slot 0 is the tracked box with score -1, slot i + 1 is
// detection i. Later steps tell the tracked box from a detection by the sign of that score.
std::vector<TrackDetectionFeat> UavPersonTracker::UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box) {
  std::vector<TrackDetectionFeat> proposals;
  proposals.emplace_back(box, static_cast<int>(kPersonClass), -1);
  for (const ObjectDetection& d : detections_) {
    TrackDetectionFeat p;
    p.detection = d;
    proposals.push_back(p);
  }
  // Every proposal is asked for, rounded but not clipped: the re-id model
  // refuses a region outside the frame itself. Row i belongs to proposal i
  // whatever the status; rows it did not give leave their proposals
  // without a feature, and rows beyond the proposals are not used.
  std::vector<cv::Rect_<int>> regions;
  regions.reserve(proposals.size());
  for (const TrackDetectionFeat& p : proposals) regions.push_back(tvk::RoundBox(p.detection.box));
  if (reid_) {
    cv::Mat features;
    reid_->GetRoiFeature(image, regions, &features);
    const int used = std::min(features.rows, static_cast<int>(proposals.size()));
    for (int i = 0; i < used; ++i) {
      const cv::Mat row = features.row(i);
      const double norm = std::sqrt(row.dot(row));
      // A row without length (an unanswered region) has no direction: the
      // proposal stays without a feature rather than with NaN values.
      if (!(norm > 0) || !std::isfinite(norm)) continue;
      // Scaling to unit length, as (3, 4) becomes (0.6, 0.8), is what lets CalculateDistance use a
      // plain dot product.
      proposals[static_cast<size_t>(i)].feature = row / norm;
    }
  }
  // The record starts as unsampled, and UpdateSampleList clears that mark when a sample is taken.
  // emplace keeps an existing record of the same frame number, so Init must clear the history when
  // it restarts the count.
  frame_history_.emplace(frame_count_, FrameRecord{proposals, 1});
  PruneHistory();
  return proposals;
}

void UavPersonTracker::PruneHistory() {
  // The replay reads back from the newest record to the tenth one whose
  // samples went into a gallery; nothing older is read again.
  int sampled = 0;
  // The oldest sampled record the replay can reach is itself kept; only keys below it are erased.
  // The size cap that follows covers runs in which too few frames were sampled.
  for (auto it = frame_history_.rbegin(); it != frame_history_.rend(); ++it) {
    if (it->second.unsampled == 0 && ++sampled >= kReplaySampledFrames) {
      frame_history_.erase(frame_history_.begin(), frame_history_.find(it->first));
      break;
    }
  }
  while (frame_history_.size() > kMaxHistoryFrames) frame_history_.erase(frame_history_.begin());
}

void UavPersonTracker::GetCleanSamples(const std::vector<TrackDetectionFeat>& proposals, std::vector<int>& positives,
                                       std::vector<int>& negatives) const {
  tvk::CleanSamples(proposals, UavAboveInSinglePrecision(pos_iou_threshold_), kUavDisjointBelow, &IOU, &positives,
                    &negatives);
}

// Adds the chosen proposals to one gallery. An index out of range, a missing feature, a box
// outside the image or a feature of another width or type is skipped, so the rows can be joined
// without a mismatch.
void UavPersonTracker::UpdateSampleList(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals,
                                        const std::vector<int>& indices, bool positive) {
  if (proposals.empty() || indices.empty()) return;
  cv::Mat& gallery = positive ? pos_gallery_ : neg_gallery_;
  std::vector<cv::Mat>& crops = positive ? pos_crops_ : neg_crops_;
  const cv::Rect frame(0, 0, image.cols, image.rows);
  // A sample needs both its feature and its crop, so that gallery row i and
  // crop i always describe the same view.
  std::vector<cv::Rect> boxes;
  std::vector<int> taken;
  cv::Mat rows;
  for (int i : indices) {
    if (i < 0 || static_cast<size_t>(i) >= proposals.size()) continue;
    const TrackDetectionFeat& p = proposals[static_cast<size_t>(i)];
    const cv::Rect box = tvk::RoundBox(p.detection.box) & frame;
    if (p.feature.empty() || box.area() <= 0) continue;
    if (!gallery.empty() && (p.feature.cols != gallery.cols || p.feature.type() != gallery.type())) continue;
    if (!rows.empty() && (p.feature.cols != rows.cols || p.feature.type() != rows.type())) continue;
    boxes.push_back(box);
    taken.push_back(i);
    MatConcactV(rows, p.feature);
  }
  if (boxes.empty()) return;
  // The capacity triggers halving and does not bound the size: with 10, nine held crops are enough
  // to call HalveGallery, and the whole batch is appended afterwards.
  if (static_cast<int>(crops.size()) + 1 >= gallery_capacity_) tvk::HalveGallery(&crops, &gallery);
  for (const cv::Rect& box : boxes) {
    // A new Mat for each crop gives each stored entry its own pixels; a single reused Mat would be
    // shared by all of them.
    cv::Mat crop;
    cv::resize(image(box), crop, crop_size_, 0, 0, cv::INTER_LINEAR);
    crops.push_back(crop);
  }
  MatConcactV(gallery, rows);
  const auto record = frame_history_.find(frame_count_);
  if (record == frame_history_.end()) return;
  // This mark makes the record count in the replay and in pruning. The labels, 1 or -1, go only to
  // proposals that were really added.
  record->second.unsampled = 0;
  for (int i : taken)
    if (static_cast<size_t>(i) < record->second.proposals.size())
      record->second.proposals[static_cast<size_t>(i)].sample_label = positive ? 1 : -1;
}

// Gives each proposal two measures: the kernel sum over its nearest positives minus that over its
// nearest negatives, and the nearest negative distance divided by the nearest positive one.
// Distances of 0.4 to a negative and 0.2 to a positive, both under the cap, give a ratio of 2.
// Results are appended, so callers pass scores empty.
void UavPersonTracker::GetProposalScore(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals,
                                        std::vector<ProposalScore>& scores) const {
  std::vector<cv::Rect_<double>> boxes;
  std::vector<Neighbours> pos_lists, neg_lists;
  std::vector<std::vector<float>> sums(2);
  const auto nearest = [this](const cv::Mat& feature, const cv::Mat& gallery) {
    Neighbours list;
    if (feature.empty() || gallery.rows < 1 || feature.cols != gallery.cols || feature.type() != gallery.type())
      return list;
    cv::Mat d;
    CalculateDistance(feature, gallery, d);
    list = SortScore(d);
    if (list.size() > top_k_) list.resize(top_k_);
    return list;
  };
  for (const TrackDetectionFeat& p : proposals) {
    // A proposal without a feature scores as against empty galleries:
    // {0, 1}, never a candidate.
    const Neighbours pos = nearest(p.feature, pos_gallery_), neg = nearest(p.feature, neg_gallery_);
    float pos_conf = 0, neg_conf = 0, pos_near = min_distance_cap_, neg_near = min_distance_cap_;
    for (const auto& [d, j] : pos) {
      pos_conf += SimilarityToConf(d);
      if (!std::isnan(d)) pos_near = std::min(pos_near, d);
    }
    for (const auto& [d, j] : neg) {
      neg_conf += SimilarityToConf(d);
      if (!std::isnan(d)) neg_near = std::min(neg_near, d);
    }
    scores.push_back({pos_conf - neg_conf, neg_near / pos_near});
    sums[0].push_back(pos_conf);
    sums[1].push_back(neg_conf);
    pos_lists.push_back(pos);
    neg_lists.push_back(neg);
    boxes.push_back(p.detection.box);
  }
  if (!debug_view_) return;
  std::string query_file, sample_file;
  if (debug_save_) {
    query_file = cv::format("%s/%04d_query.png", debug_dir_.c_str(), frame_count_);
    sample_file = cv::format("%s/%04d_sample.png", debug_dir_.c_str(), frame_count_);
  }
  VizPosNegQuery(image, boxes, pos_crops_, neg_crops_, pos_lists, neg_lists, sums, query_file);
  VizGallery(pos_crops_, neg_crops_, sample_file);
}

// Decides by motion when appearance does not: recent proposals are replayed through a fresh IOU
// tracker, and exactly one track must follow the earlier tracked boxes and exactly one lie near
// the current box. index then names the detection that continues the latter. It may be written
// even when the result is false, so read it only after true.
bool UavPersonTracker::GoodMotStatus(const cv::Mat& image, int& index) {
  // The replayed tracker reports every track it starts, extends and ends
  // through OpenCV's log; only fatal messages get through from here on.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_FATAL);
  const auto current = frame_history_.find(frame_count_);
  if (current == frame_history_.end() || current->second.proposals.empty() || detect_interval_ < 1) return false;
  int start = frame_count_, sampled = 0;
  // Records exist only for check frames, so the walk steps by the interval: from frame 20 with 5
  // it visits 20, 15, 10, 5 and 0, unless enough sampled records come first.
  for (int s = frame_count_;; s -= detect_interval_) {
    start = s;
    const auto record = frame_history_.find(s);
    if (record != frame_history_.end() && record->second.unsampled == 0 && ++sampled >= kReplaySampledFrames) break;
    if (s - detect_interval_ < 0) break;
  }
  // Settings the IOU-plus tracker reads: lost after 10 updates, tracks of 30,
  // tracks started only by detections scoring 0.5 (never by the tracked box).
  const IOUTrackCfg cfg{10, 30, 0, false, false, false, -1, 0.5};
  mot_impl::IouPlusTracker mot(image.cols, image.rows, cfg);
  std::vector<std::pair<int, cv::Rect_<double>>> trail;
  // The replay runs from oldest to newest, as the tracker links boxes forward in time. The trail
  // collects the tracked boxes, known by a score not above 0.
  for (int f = start; f <= frame_count_; f += detect_interval_) {
    std::vector<ObjectDetection> dets;
    const auto record = frame_history_.find(f);
    if (record != frame_history_.end()) {
      for (const TrackDetectionFeat& p : record->second.proposals) {
        dets.push_back(p.detection);
        if (p.detection.score <= 0) trail.emplace_back(f, p.detection.box);
      }
    }
    mot.Update(dets, f);
  }
  std::vector<std::shared_ptr<mot_impl::TrackSeqV2>> tracks = mot.GetActiveTracks();
  for (const auto& t : mot.GetLostTracks()) tracks.push_back(t);
  const ObjectDetection& pseudo = current->second.proposals[0].detection;
  int on_trail = 0, on_box = 0;
  const mot_impl::TrackSeqV2* chosen = nullptr;
  // A track is near when 1 - IOU is below 0.9: an overlap of 0.2 gives 0.8 and counts. Lost tracks
  // take part too, so a target that recently went undetected can still match.
  for (const auto& t : tracks) {
    double trail_distance = 1.0;
    for (const auto& [f, b] : trail) {
      const auto it = std::find_if(t->boxes_.begin(), t->boxes_.end(),
                                   [f = f](const mot_impl::TimedBox& tb) { return tb.frame == f; });
      if (it == t->boxes_.end()) continue;
      const double d = 1.0 - IOU(it->rect, b);
      if (!std::isnan(d)) trail_distance = std::min(trail_distance, d);
    }
    if (trail_distance < kUavTrackNear) ++on_trail;
    if (t->DistanceToDetection(pseudo) < kUavTrackNear) {
      ++on_box;
      chosen = t.get();
    }
  }
  // Two near tracks would leave open which person is the target, and none leaves nothing to
  // follow; either way there is no answer.
  if (on_trail != 1 || on_box != 1 || chosen == nullptr || chosen->boxes_.empty()) return false;
  const cv::Rect_<double> last = chosen->boxes_.back().rect;
  double best = 0;
  const std::vector<TrackDetectionFeat>& proposals = current->second.proposals;
  for (size_t i = 0; i < proposals.size(); ++i) {
    if (proposals[i].detection.score <= 0) continue;
    const double overlap = IOU(last, proposals[i].detection.box);
    if (overlap > best) {
      best = overlap;
      index = static_cast<int>(i);
    }
  }
  if (!(static_cast<float>(best) >= pos_iou_threshold_)) return false;
  if (debug_view_) VizMOT(image, tracks);
  return true;
}

// Proposal 0 stands for the target here, so callers put their winner into that slot first.
void UavPersonTracker::LearnSamples(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals) {
  std::vector<int> positives, negatives;
  GetCleanSamples(proposals, positives, negatives);
  UpdateSampleList(image, proposals, positives, true);
  UpdateSampleList(image, proposals, negatives, false);
}

// Runs while the target is confirmed. A candidate must reach 1.5 in either measure and have an
// appearance score no lower than the tracked box's own. Returning 1 turns the state to confusing,
// with the box unmoved and nothing learned.
int UavPersonTracker::UpdateStatusFromConfident(const cv::Mat& image) {
  UpdateDetection(image);
  std::vector<TrackDetectionFeat> proposals = UpdateFeature(image, target_box_);
  std::vector<ProposalScore> scores;
  GetProposalScore(image, proposals, scores);
  // Keyed by appearance score; of equal scores the lower index stays.
  std::map<double, size_t> all, overlapping;
  for (size_t i = 0; i < scores.size(); ++i) {
    const ProposalScore& s = scores[i];
    if ((s.appearance >= kUavCandidateScore || s.ratio >= kUavCandidateScore) && s.appearance >= scores[0].appearance) {
      all.emplace(s.appearance, i);
      if (IOU(proposals[i].detection.box, target_box_) > 0) overlapping.emplace(s.appearance, i);
    }
  }
  // The fallback fills overlapping while all stays empty, so the choice below does not read from
  // an empty map.
  if (all.empty()) {
    int index = -1;
    if (!GoodMotStatus(image, index) || index < 0 || static_cast<size_t>(index) >= scores.size()) return 1;
    overlapping.emplace(scores[static_cast<size_t>(index)].appearance, static_cast<size_t>(index));
  }
  // A candidate that overlaps the tracked box beats a higher score elsewhere: 2.1 with overlap
  // wins over 2.8 without. The map is ordered by score, so its last entry is the highest.
  const size_t best = overlapping.empty() ? all.rbegin()->second : overlapping.rbegin()->second;
  // Only a detection, with its positive score, moves the box and restarts the algorithm; when the
  // tracked box wins, the algorithm runs on undisturbed.
  if (proposals[best].detection.score > 0) {
    target_box_ = proposals[best].detection.box;
    if (algorithm_->Init(image, target_box_) == 0) {
      tracking_valid_ = true;
    } else {
      VXA_LOGE("LongtermStaple: failed to init tracker algorithm.\n");
    }
  }
  const float own = scores[0].appearance;
  proposals[0] = proposals[best];
  LearnSamples(image, proposals);
  // A score below 0 in slot 0 means the tracked box itself won. With an appearance of 3.2 it is
  // offered as a positive; at exactly 3.0 it is not.
  if (proposals[0].detection.score < 0 && own > kUavSelfSampleScore) UpdateSampleList(image, proposals, {0}, true);
  return 0;
}

// Recovery asks less than the confident check: candidates need neither match the tracked box's
// score nor overlap it, and the highest appearance score in the frame wins.
int UavPersonTracker::UpdateStatusFromConfusing(const cv::Mat& image) {
  UpdateDetection(image);
  std::vector<TrackDetectionFeat> proposals = UpdateFeature(image, target_box_);
  std::vector<ProposalScore> scores;
  GetProposalScore(image, proposals, scores);
  std::map<double, size_t> candidates;
  for (size_t i = 0; i < scores.size(); ++i)
    if (scores[i].appearance >= kUavCandidateScore || scores[i].ratio >= kUavCandidateScore)
      candidates.emplace(scores[i].appearance, i);
  if (candidates.empty()) {
    int index = -1;
    if (!GoodMotStatus(image, index) || index < 0 || static_cast<size_t>(index) >= scores.size()) return 1;
    candidates.emplace(scores[static_cast<size_t>(index)].appearance, static_cast<size_t>(index));
  }
  const size_t best = candidates.rbegin()->second;
  target_box_ = proposals[best].detection.box;
  // Here the algorithm is restarted whichever proposal wins, even the tracked box. The status is
  // cleared only after that succeeds; on failure the old status 1 is returned, so the next check
  // tries again and no samples are learned.
  if (algorithm_->Init(image, target_box_) != 0) {
    VXA_LOGE("LongtermStaple: failed to init tracker algorithm.\n");
    return status_;
  }
  tracking_valid_ = true;
  status_ = 0;
  proposals[0] = proposals[best];
  LearnSamples(image, proposals);
  return 0;
}

}  // namespace vxa
