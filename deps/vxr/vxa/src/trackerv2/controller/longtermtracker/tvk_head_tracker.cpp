#include "trackerv2/controller/longtermtracker/tvk_head_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <opencv2/imgproc.hpp>

#include "detector/mmdetection/mmdetection_context.h"
#include "detector/object_class.h"
#include "roireid/roireid_config.h"
#include "roireid/roireid_context.h"
#include "trackerv2/box_util.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr const char* kTvkHeadTrackerName = "TvkHeadTracker";
// Person detections of the re-identification check.
constexpr float kTvkPersonScore = 0.5f;
constexpr size_t kTvkKeptDetections = 5;
// The two models' detection settings.
constexpr float kTvkDetectorScore = 0.65f;
constexpr int kTvkDetectorMaxBoxes = 30;
constexpr const char* kTvkHeadModelVersion = "1b33755b";
// A proposal passes the re-identification test when either measure reaches this.
constexpr float kTvkPassScore = 1.5f;

// Rounds each value to the nearest integer, ties to even.
cv::Rect TvkRoundBox(const cv::Rect_<double>& b) {
  return cv::Rect(static_cast<int>(std::nearbyint(b.x)), static_cast<int>(std::nearbyint(b.y)),
                  static_cast<int>(std::nearbyint(b.width)), static_cast<int>(std::nearbyint(b.height)));
}

// A proposal passes the re-identification test unless both measures are
// below the bound. A proposal as near a positive sample as can be has an
// infinite ratio (not a number when it touches a negative one too); it is
// not below the bound and passes.
bool TvkPasses(const TvkProposalScore& s) { return !(s.conf_diff < kTvkPassScore && s.dist_ratio < kTvkPassScore); }

bool TvkValidEngine(int engine) { return engine >= 0 && engine < TrackerConfigFile::kEngineCount; }

// The nearest `k` entries of one distance row, nearest first.
TvkHeadTracker::Matches TvkNearest(const cv::Mat& distances, int row, size_t k) {
  TvkHeadTracker::Matches m;
  if (distances.empty() || row >= distances.rows) return m;
  const float* d = distances.ptr<float>(row);
  for (int c = 0; c < distances.cols; ++c) m.emplace_back(d[c], c);
  std::sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (m.size() > k) m.resize(k);
  return m;
}

// 1 - a.b' of two sets of rows; empty when either has none or the lengths differ.
cv::Mat TvkFeatureDistance(const cv::Mat& a, const cv::Mat& b) {
  if (a.rows < 1 || b.rows < 1 || a.cols != b.cols) return cv::Mat();
  cv::Mat out = 1.0 - a * b.t();
  return out;
}

}  // namespace

int ReadTvkHeadTrackerConfig(const std::string& config_path, const std::string& model_dir,
                             TvkHeadTrackerConfig* config) {
  // Every refusal is logged by the reader, after the tracker's name.
  TrackerConfigFile file(std::string(kTvkHeadTrackerName) + ": ");
  if (file.Load(config_path, kTvkHeadTrackerName, model_dir) != kConfigFileOk) return 1;
  std::string text;
  int value = 0;
  if (file.GetModelPath("model_path", "detector_model", &text) != kConfigFileOk) return 1;
  config->detector_model_ = text;
  if (file.GetEngine("model_path", "detector_engine", &value) != kConfigFileOk) return 1;
  config->detector_engine_ = value;
  if (file.GetModelPath("model_path", "roi_reid", &text) != kConfigFileOk) return 1;
  config->roi_reid_ = text;
  if (file.GetString("model_path", "roi_reid_task_type", &text) != kConfigFileOk) return 1;
  if (kNameToReIDTask.find(text) == kNameToReIDTask.end()) {
    file.Refuse("\"roi_reid_task_type\" names no re-identification task: \"" + text + "\"");
    return 1;
  }
  config->roi_reid_task_type_ = text;
  if (file.GetEngine("model_path", "roi_reid_engine", &value) != kConfigFileOk) return 1;
  config->roi_reid_engine_ = value;
  if (file.GetModelPath("model_path", "head_detector_model", &text) != kConfigFileOk) return 1;
  config->head_detector_model_ = text;
  if (file.GetEngine("model_path", "head_engine", &value) != kConfigFileOk) return 1;
  config->head_engine_ = value;
  if (file.GetInt("param", "max_lost_recover_ms", &value, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk) {
    return 1;
  }
  config->max_lost_recover_ms_ = value;
  // The interval divides the frame count.
  if (file.GetInterval("param", "detect_interval", &value) != kConfigFileOk) return 1;
  config->detect_interval_ = value;
  return 0;
}

TvkHeadTracker::TvkHeadTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm)
    : config_(kTrackerEngineMNN), algorithm_(algorithm) {}

TvkHeadTracker::~TvkHeadTracker() = default;

int TvkHeadTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  if (ReadTvkHeadTrackerConfig(config_path, model_dir, &config_) != 0) return 1;
  return CreateModels();
}

int TvkHeadTracker::SetParameterFromObject(const TrackerConfig& config) {
  const auto* c = dynamic_cast<const TvkHeadTrackerConfig*>(&config);
  if (c == nullptr) {
    VXA_LOGE("TvkHeadTracker: the configuration is not a TvkHeadTrackerConfig.\n");
    return 1;
  }
  if (!TvkValidEngine(c->detector_engine_) || !TvkValidEngine(c->roi_reid_engine_) ||
      !TvkValidEngine(c->head_engine_) || kNameToReIDTask.find(c->roi_reid_task_type_) == kNameToReIDTask.end() ||
      c->detect_interval_ < 1) {
    VXA_LOGE("TvkHeadTracker: the configuration holds an engine, task or interval outside its range.\n");
    return 1;
  }
  config_ = *c;
  return CreateModels();
}

int TvkHeadTracker::CreateModels() {
  models_ready_ = false;
  const auto task = kNameToReIDTask.find(config_.roi_reid_task_type_);
  if (task == kNameToReIDTask.end()) {
    VXA_LOGE("TvkHeadTracker: re-identification task type \"%s\" refused.\n", config_.roi_reid_task_type_.c_str());
    return 1;
  }
  mmdet::MMDetectionConfig person_config(mmdet::kMMDetTaskPersonCarDog, mmdet::kRatio1x1, "");
  person_config.detection_params.score_threshold = kTvkDetectorScore;
  person_config.detection_params.max_per_class = kTvkDetectorMaxBoxes;
  person_config.mnn_params.precision = 1;
  mmdet::MMDetectionConfig head_config(mmdet::kMMDetTaskHead, mmdet::kRatio1x1, kTvkHeadModelVersion);
  head_config.detection_params.score_threshold = kTvkDetectorScore;
  head_config.detection_params.max_per_class = kTvkDetectorMaxBoxes;
  head_config.mnn_params.precision = 1;
  RoiReIDConfig reid_config(task->second, "");
  reid_config.mnn_params.precision = 1;
  util::RunMultiModelSerially({&person_config.mnn_params, &head_config.mnn_params, &reid_config.mnn_params});

  auto person = std::make_shared<mmdet::MMDetectionContext>(config_.detector_model_, person_config,
                                                            static_cast<AIEngineType>(config_.detector_engine_), false);
  auto head = std::make_shared<mmdet::MMDetectionContext>(config_.head_detector_model_, head_config,
                                                          static_cast<AIEngineType>(config_.head_engine_), false);
  auto reid = std::make_shared<RoiReIDContext>(config_.roi_reid_, reid_config,
                                               static_cast<AIEngineType>(config_.roi_reid_engine_));
  person_detector_ = person;
  head_detector_ = head;
  reid_context_ = reid;
  if (const int r = person->IsOpen()) {
    VXA_LOGE("TvkHeadTracker: Failed to create person detector.\n");
    return r;
  }
  if (const int r = reid->IsOpen()) {
    VXA_LOGE("TvkHeadTracker Failed to create re-id context.\n");
    return r;
  }
  if (const int r = head->IsOpen()) {
    VXA_LOGE("TvkHeadTracker::Failed to create head detector.\n");
    return r;
  }
  models_ready_ = true;
  return 0;
}

void TvkHeadTracker::SetModels(const std::shared_ptr<Detector>& person, const std::shared_ptr<RoiReID>& reid,
                               const std::shared_ptr<Detector>& head) {
  person_detector_ = person;
  reid_context_ = reid;
  head_detector_ = head;
  models_ready_ = person && reid && head;
}

// ---- Tracking cycle -------------------------------------------------------

int TvkHeadTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                         std::string label) {
  if (label != kPersonTarget) return 1;
  if (image.cols <= 0 || image.rows <= 0) {
    VXA_LOGE("longterm tracker init is failed.\n");
    return 1;
  }
  if (!(box.width > 5) || !(box.height > 5)) {
    VXA_LOGE("target bbox is too small.\n");
    return 1;
  }
  // Without a successful setter there is nothing to check the target with.
  if (!models_ready_ || !algorithm_) {
    VXA_LOGE("TvkHeadTracker: Init before its models were set up.\n");
    return 1;
  }
  if (algorithm_->Init(image, box) != 0) {
    VXA_LOGE("LongtermStaple: failed to init tracker algorithm.\n");
    return 1;
  }
  VXA_LOGI("LongtermStaple: Initialize LongTermTracker at frame %lld with box [%f, %f] from [%f, %f]. \n", timestamp,
           box.width, box.height, box.x, box.y);
  algorithm_ready_ = true;
  timestamp_ = timestamp;
  // The first frame counts as confident, so a check that fails on the very
  // first detect frame measures its loss from here.
  last_tracked_ts_ = timestamp;
  frame_count_ = 0;
  is_detect_frame_ = true;
  target_box_ = box;
  pos_feats_.release();
  neg_feats_.release();
  pos_crops_.clear();
  neg_crops_.clear();
  status_ = kConfident;
  UpdateInitSamples(image, box);
  near_detection_count_ = 0;
  head_history_.clear();
  head_box_ = cv::Rect_<double>();
  head_miss_count_ = 0;
  head_hit_count_ = 0;
  head_offset_ = cv::Point2f(0.0f, 0.0f);
  CreateHeadBox(image);
  return 0;
}

void TvkHeadTracker::UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box) {
  UpdateDetection(image);
  const std::vector<TrackDetectionFeat> proposals = UpdateFeature(image, box);
  std::vector<int> positives, negatives;
  GetCleanSamples(proposals, positives, negatives);
  UpdateSampleList(image, proposals, {0}, true);
  UpdateSampleList(image, proposals, positives, true);
  UpdateSampleList(image, proposals, negatives, false);
}

int TvkHeadTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  timestamp_ = timestamp;
  frame_count_ += 1;
  // The setters refuse intervals below 1; a tracker driven without one
  // checks every frame rather than dividing by zero.
  const int interval = std::max(1, config_.detect_interval_);
  is_detect_frame_ = frame_count_ % interval == 0;
  if (!(box.width > 0) || !(box.height > 0)) {
    VXA_LOGE("TvkHeadTracker::Update: box inout size invalid.\n");
    return kInvalidBox;
  }
  if (!models_ready_) {
    VXA_LOGE("TvkHeadTracker::Update: the models were not set up.\n");
    return kInvalidBox;
  }
  detections_.clear();
  VXA_LOGD("Tracking frame %lld.\n", timestamp);
  if (status_ == kConfident) {
    SafeStapleUpdate(image);
    if (is_detect_frame_) status_ = UpdateStatusFromConfident(image);
  } else if (is_detect_frame_) {
    status_ = UpdateStatusFromConfusing(image);
  }
  OnHeadUpdate(image);
  if (status_ == kConfident) {
    last_tracked_ts_ = timestamp_;
    return kTracked;
  }
  return timestamp_ - last_tracked_ts_ <= static_cast<long long>(config_.max_lost_recover_ms_) ? kRecovering : kLost;
}

void TvkHeadTracker::SafeStapleUpdate(const cv::Mat& image) {
  if (!algorithm_ready_) return;
  cv::Rect_<double> out;
  float score = 0.0f;
  if (algorithm_->Update(image, target_box_, out, score) == 0) {
    target_box_ = out;
  } else {
    VXA_LOGE("Frame[%d] LongtermStaple: failed to track the target.\n", frame_count_);
    algorithm_ready_ = false;
  }
}

// ---- Sample gallery -------------------------------------------------------

void TvkHeadTracker::MatConcactV(cv::Mat& dst, const cv::Mat& src) {
  if (src.empty()) return;
  if (dst.empty()) {
    dst = src.clone();
    return;
  }
  cv::vconcat(dst, src, dst);
}

void TvkHeadTracker::MatConcactH(cv::Mat& dst, const cv::Mat& src) {
  if (src.empty()) return;
  if (dst.empty()) {
    dst = src.clone();
    return;
  }
  cv::hconcat(dst, src, dst);
}

void TvkHeadTracker::UpdateDetection(const cv::Mat& image) {
  std::vector<ObjectDetection> raw;
  if (person_detector_) person_detector_->Detect(image, raw, true);
  detections_.clear();
  for (const ObjectDetection& d : raw) {
    if (d.label == kPersonTarget && d.score > kTvkPersonScore) detections_.push_back(d);
  }
  const cv::Rect_<double>& t = target_box_;
  near_detection_count_ = 0;
  for (const ObjectDetection& d : detections_) {
    const float dx = static_cast<float>(std::fabs((d.box.x + d.box.width / 2) - (t.x + t.width / 2)));
    if (dx < 2 * t.width) ++near_detection_count_;
  }
  if (detections_.size() <= kTvkKeptDetections) return;

  const float target_area = static_cast<float>(t.area());
  std::vector<ObjectDetection> kept, others;
  for (const ObjectDetection& d : detections_) {
    const float iou = static_cast<float>(BoxUtil::IOU(d.box, t));
    const float r = static_cast<float>(d.box.area()) / target_area;
    const float ratio = std::max(r, 1.0f / r);
    // A ratio that is not a number is not near.
    if (iou > 0.1f && ratio < 6.0f) {
      kept.push_back(d);
    } else {
      others.push_back(d);
    }
  }
  const size_t n = kept.size();
  float threshold = std::numeric_limits<float>::infinity();
  if (n <= kTvkKeptDetections) {
    std::vector<float> areas;
    for (const ObjectDetection& d : others) areas.push_back(static_cast<float>(d.box.width * d.box.height));
    std::sort(areas.begin(), areas.end(), std::greater<float>());
    const size_t at = kTvkKeptDetections - n;
    if (at < areas.size()) threshold = areas[at];
    else if (!areas.empty()) threshold = -std::numeric_limits<float>::infinity();
  }
  for (const ObjectDetection& d : others) {
    if (static_cast<float>(d.box.width * d.box.height) > threshold) kept.push_back(d);
  }
  detections_ = kept;
}

std::vector<TrackDetectionFeat> TvkHeadTracker::UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box) {
  std::vector<TrackDetectionFeat> proposals;
  proposals.emplace_back(box, kPersonClass, -1);
  for (const ObjectDetection& d : detections_) {
    TrackDetectionFeat p;
    p.detection = d;
    proposals.push_back(std::move(p));
  }
  if (!reid_context_ || image.empty()) return proposals;
  // The model refuses a whole call for one region outside the image, so
  // each region is cut to the image first, and a region with nothing left
  // gets no feature.
  const cv::Rect frame(0, 0, image.cols, image.rows);
  std::vector<cv::Rect> rois;
  std::vector<size_t> owners;
  for (size_t i = 0; i < proposals.size(); ++i) {
    const cv::Rect r = TvkRoundBox(proposals[i].detection.box) & frame;
    if (r.width <= 0 || r.height <= 0) continue;
    rois.push_back(r);
    owners.push_back(i);
  }
  if (rois.empty()) return proposals;
  cv::Mat features;
  const int rc = reid_context_->GetRoiFeature(image, rois, &features);
  if (rc != 0) {
    VXA_LOGW("TvkHeadTracker: re-identification failed with %d.\n", rc);
    return proposals;
  }
  // Rows pair with regions by index; an answer that does not pair them is
  // refused whole rather than guessed at.
  if (features.rows != static_cast<int>(rois.size()) || features.type() != CV_32FC1 || features.cols < 1) {
    VXA_LOGE("TvkHeadTracker: re-identification gave %d rows for %zu regions.\n", features.rows, rois.size());
    return proposals;
  }
  for (size_t k = 0; k < owners.size(); ++k) {
    const cv::Mat row = features.row(static_cast<int>(k));
    const double norm = std::sqrt(row.dot(row));
    // A zero or broken row has no direction to compare.
    if (!(norm > 0.0) || !std::isfinite(norm)) {
      VXA_LOGW("TvkHeadTracker: a re-identification row of length %f is left out.\n", norm);
      continue;
    }
    cv::Mat unit;
    row.convertTo(unit, CV_32F, 1.0 / norm);
    proposals[owners[k]].feature = unit;
  }
  return proposals;
}

void TvkHeadTracker::GetCleanSamples(const std::vector<TrackDetectionFeat>& proposals, std::vector<int>& pos,
                                     std::vector<int>& neg) {
  pos.clear();
  neg.clear();
  const int n = static_cast<int>(proposals.size());
  if (n < 2) return;
  cv::Mat u(n, n, CV_64FC1, cv::Scalar(1.0));
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      const double v = IOU(proposals[i].detection.box, proposals[j].detection.box);
      u.at<double>(i, j) = v;
      u.at<double>(j, i) = v;
    }
  }
  std::vector<int> pos_candidates, neg_candidates;
  for (int c = 1; c < n; ++c) {
    const double v = u.at<double>(0, c);
    if (v > static_cast<double>(pos_iou_thresh_)) {
      pos_candidates.push_back(c);
    } else if (v < 0.0001) {
      neg_candidates.push_back(c);
    }
  }
  for (int b : neg_candidates) {
    double sum = 0.0;
    for (int p : pos_candidates) sum += u.at<double>(p, b);
    if (pos_candidates.empty() || sum < 0.0001) neg.push_back(b);
  }
  if (pos_candidates.size() == 1) {
    const int p = pos_candidates[0];
    double sum = 0.0;
    for (int c = 1; c < n; ++c) sum += u.at<double>(p, c);
    if (sum < 1.2) pos.push_back(p);
  }
}

void TvkHeadTracker::UpdateSampleList(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals,
                                      const std::vector<int>& indices, bool positive) {
  if (proposals.empty() || indices.empty()) return;
  cv::Mat& feats = positive ? pos_feats_ : neg_feats_;
  std::vector<cv::Mat>& crops = positive ? pos_crops_ : neg_crops_;
  cv::Mat rows;
  std::vector<cv::Rect_<double>> boxes;
  for (int index : indices) {
    if (index < 0 || index >= static_cast<int>(proposals.size())) continue;
    const cv::Mat& f = proposals[static_cast<size_t>(index)].feature;
    // A sample without a feature adds no row but still keeps its crop, so
    // the crops can run ahead of the rows.
    if (!f.empty()) {
      const int width = feats.empty() ? (rows.empty() ? f.cols : rows.cols) : feats.cols;
      if (f.cols != width || f.type() != CV_32FC1) {
        VXA_LOGE("TvkHeadTracker: a feature of length %d does not fit a gallery of length %d.\n", f.cols, width);
        continue;
      }
      MatConcactV(rows, f);
    }
    boxes.push_back(proposals[static_cast<size_t>(index)].detection.box);
  }
  if (boxes.empty()) return;
  // The crop count decides; crops and rows are then halved each on its own.
  if (static_cast<int>(crops.size()) + 1 >= sample_capacity_) {
    cv::Mat thinned;
    for (int r = 0; r < feats.rows; r += 2) MatConcactV(thinned, feats.row(r));
    std::vector<cv::Mat> kept;
    for (size_t c = 0; c < crops.size(); c += 2) kept.push_back(crops[c]);
    feats = thinned;
    crops = std::move(kept);
  }
  const cv::Rect frame(0, 0, image.cols, image.rows);
  for (const cv::Rect_<double>& b : boxes) {
    const cv::Rect r = TvkRoundBox(b) & frame;
    cv::Mat crop;
    if (r.width > 0 && r.height > 0) {
      cv::resize(image(r), crop, crop_size_, 0, 0, cv::INTER_LINEAR);
    } else {
      crop = cv::Mat(crop_size_, image.empty() ? CV_8UC3 : image.type(), cv::Scalar::all(128));
    }
    crops.push_back(crop.clone());
  }
  MatConcactV(feats, rows);
}

// ---- Confidence status ----------------------------------------------------

double TvkHeadTracker::IOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const double inter = w > 0 && h > 0 ? w * h : 0.0;
  const double uni = a.width * a.height + b.width * b.height - inter;
  const double iou = inter / uni;
  if (std::isnan(inter) || std::isnan(uni) || std::isnan(iou)) VXA_LOGE("Got NaN in TvkHeadTracker::IOU");
  if (uni < 0 || inter < 0 || iou < 0) VXA_LOGE("Got negative in TvkHeadTracker::IOU");
  return iou;
}

float TvkHeadTracker::SimilarityToConf(float distance) {
  const float m = static_cast<float>(std::max(static_cast<double>(distance) - 0.05, 0.0));
  return std::exp(-69.0f * m * m);
}

void TvkHeadTracker::GetProposalScore(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals,
                                      std::vector<ProposalScore>& scores) {
  // Rows of the query matrix belong to the proposals that carry a feature
  // of the common length; the others are scored so that they never pass.
  cv::Mat queries;
  std::vector<int> row_of(proposals.size(), -1);
  for (size_t i = 0; i < proposals.size(); ++i) {
    const cv::Mat& f = proposals[i].feature;
    if (f.empty() || f.type() != CV_32FC1 || (!queries.empty() && f.cols != queries.cols)) continue;
    row_of[i] = queries.rows;
    MatConcactV(queries, f);
  }
  const cv::Mat dpos = TvkFeatureDistance(queries, pos_feats_);
  const cv::Mat dneg = TvkFeatureDistance(queries, neg_feats_);
  const bool draw = debug_view_;
  std::vector<Matches> pos_matches, neg_matches;
  std::vector<std::vector<float>> confs(2);
  std::vector<cv::Rect_<double>> boxes;
  for (size_t i = 0; i < proposals.size(); ++i) {
    const int row = row_of[i];
    if (row < 0) {
      scores.push_back({-std::numeric_limits<float>::infinity(), 0.0f});
      if (draw) {
        pos_matches.emplace_back();
        neg_matches.emplace_back();
        confs[0].push_back(0.0f);
        confs[1].push_back(0.0f);
        boxes.push_back(proposals[i].detection.box);
      }
      continue;
    }
    const Matches lp = TvkNearest(dpos, row, reid_top_k_);
    const Matches ln = TvkNearest(dneg, row, reid_top_k_);
    float cp = 0.0f, cn = 0.0f;
    float mp = reid_dist_cap_, mn = reid_dist_cap_;
    for (const auto& m : lp) {
      cp += SimilarityToConf(m.first);
      mp = std::min(mp, m.first);
    }
    for (const auto& m : ln) {
      cn += SimilarityToConf(m.first);
      mn = std::min(mn, m.first);
    }
    scores.push_back({cp - cn, mn / mp});
    if (draw) {
      pos_matches.push_back(lp);
      neg_matches.push_back(ln);
      confs[0].push_back(cp);
      confs[1].push_back(cn);
      boxes.push_back(proposals[i].detection.box);
    }
  }
  if (!draw) return;
  std::string query_path, sample_path;
  if (debug_save_) {
    char name[4096];
    std::snprintf(name, sizeof(name), "%s/%04d_query.png", debug_dir_.c_str(), frame_count_);
    query_path = name;
    std::snprintf(name, sizeof(name), "%s/%04d_sample.png", debug_dir_.c_str(), frame_count_);
    sample_path = name;
  }
  VizPosNegQuery(image, boxes, pos_crops_, neg_crops_, pos_matches, neg_matches, confs, query_path);
  VizGallery(pos_crops_, neg_crops_, sample_path);
}

void TvkHeadTracker::LearnAround(const cv::Mat& image, std::vector<TrackDetectionFeat>& proposals,
                                 const TrackDetectionFeat& chosen) {
  proposals[0] = chosen;
  std::vector<int> positives, negatives;
  GetCleanSamples(proposals, positives, negatives);
  UpdateSampleList(image, proposals, positives, true);
  UpdateSampleList(image, proposals, negatives, false);
}

int TvkHeadTracker::UpdateStatusFromConfident(const cv::Mat& image) {
  UpdateDetection(image);
  std::vector<TrackDetectionFeat> proposals = UpdateFeature(image, target_box_);
  std::vector<ProposalScore> scores;
  GetProposalScore(image, proposals, scores);
  if (scores.empty() || scores.size() != proposals.size()) return kConfusing;
  // Unique keys: of two equal scores the earlier proposal stays.
  std::map<float, size_t> all, overlapping;
  for (size_t i = 0; i < proposals.size(); ++i) {
    const ProposalScore& s = scores[i];
    if (std::isnan(s.conf_diff) || !TvkPasses(s) || !(s.conf_diff >= scores[0].conf_diff)) continue;
    all.emplace(s.conf_diff, i);
    if (IOU(proposals[i].detection.box, proposals[0].detection.box) > 0) overlapping.emplace(s.conf_diff, i);
  }
  if (all.empty()) return kConfusing;
  const size_t best = overlapping.empty() ? all.rbegin()->second : overlapping.rbegin()->second;
  const TrackDetectionFeat chosen = proposals[best];
  if (chosen.detection.score > 0) {
    target_box_ = chosen.detection.box;
    if (algorithm_->Init(image, target_box_) == 0) {
      algorithm_ready_ = true;
    } else {
      VXA_LOGE("LongtermStaple: failed to init tracker algorithm.\n");
    }
  }
  LearnAround(image, proposals, chosen);
  return kConfident;
}

int TvkHeadTracker::UpdateStatusFromConfusing(const cv::Mat& image) {
  UpdateDetection(image);
  std::vector<TrackDetectionFeat> proposals = UpdateFeature(image, target_box_);
  std::vector<ProposalScore> scores;
  GetProposalScore(image, proposals, scores);
  if (scores.empty() || scores.size() != proposals.size()) return kConfusing;
  std::map<float, size_t> all;
  for (size_t i = 0; i < proposals.size(); ++i) {
    if (!std::isnan(scores[i].conf_diff) && TvkPasses(scores[i])) all.emplace(scores[i].conf_diff, i);
  }
  if (all.empty()) return kConfusing;
  const TrackDetectionFeat chosen = proposals[all.rbegin()->second];
  target_box_ = chosen.detection.box;
  if (algorithm_->Init(image, target_box_) != 0) {
    VXA_LOGE("LongtermStaple: failed to init tracker algorithm.\n");
    return status_;
  }
  algorithm_ready_ = true;
  status_ = kConfident;
  LearnAround(image, proposals, chosen);
  return status_;
}

// ---- Head localisation ----------------------------------------------------

void TvkHeadTracker::CreateHeadBox(const cv::Mat& image) {
  head_detections_.clear();
  const cv::Rect_<double>& t = target_box_;
  const double tc = t.x + 0.5 * t.width;
  const float c = static_cast<float>((near_detection_count_ < 2 ? 3.0 : 1.5) * t.width);
  const double xa = std::nearbyint(tc - 0.5 * c), xb = std::nearbyint(tc + 0.5 * c);
  const double ya = std::nearbyint(t.y - 0.2 * c), yb = std::nearbyint(t.y + 0.8 * c);
  const double left = std::max(0.0, std::min(xa, xb));
  const double right = std::min(static_cast<double>(image.cols), std::max(xa, xb));
  const double top = std::max(0.0, std::min(ya, yb));
  const double bottom = std::min(static_cast<double>(image.rows), std::max(ya, yb));
  cv::Rect region;
  if (right - left > 0 && bottom - top > 0) {
    region = cv::Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                      static_cast<int>(bottom - top));
  }
  // A region off the image has nothing to look at: the frame counts as a miss.
  if (region.area() > 0 && head_detector_) {
    if (head_detector_->Detect(image(region), head_detections_, true) != 0) {
      VXA_LOGE("TvkHeadTracker::CreateHeadBox Detect failed");
    }
    for (ObjectDetection& d : head_detections_) {
      d.box.x += region.x;
      d.box.y += region.y;
    }
  }
  FindCentralHead(head_detections_, t);
  float sw = static_cast<float>(0.3 * t.width), sh = sw;
  if (head_history_.size() >= reid_top_k_) {
    float w = 0.0f, h = 0.0f;
    for (const cv::Rect_<double>& b : head_history_) {
      w += static_cast<float>(b.width);
      h += static_cast<float>(b.height);
    }
    sw = w / static_cast<float>(head_history_.size());
    sh = h / static_cast<float>(head_history_.size());
  }
  expected_head_box_ = cv::Rect_<double>(static_cast<float>(t.x + 0.5 * t.width - 0.5 * sw),
                                         static_cast<float>(t.y + 0.1 * t.width), sw, sh);
  if (head_box_.width == 0) head_box_ = expected_head_box_;
  if (head_missing_) {
    head_miss_count_ += 1;
    head_hit_count_ = 0;
  } else {
    head_miss_count_ = 0;
    head_hit_count_ += 1;
  }
}

void TvkHeadTracker::FindCentralHead(const std::vector<ObjectDetection>& heads, const cv::Rect_<double>& target) {
  const cv::Rect_<double>& t = target;
  const double tc = t.x + 0.5 * t.width;
  const double min_width = static_cast<double>(static_cast<float>(std::min(t.height, t.width))) * 0.1;
  float best_dist = static_cast<float>(0.5 * (t.width + t.height));
  const int k = static_cast<int>(reid_top_k_);
  int best = -1;
  float best_iou = 0.0f;
  bool accepted = false;
  for (size_t i = 0; i < heads.size() && !accepted; ++i) {
    const cv::Rect_<double>& d = heads[i].box;
    const double w = std::min(d.x + d.width, t.x + t.width) - std::max(d.x, t.x);
    const double h = std::min(d.y + d.height, t.y + t.height) - std::max(d.y, t.y);
    const double inter = w > 0 && h > 0 ? w * h : 0.0;
    const double ioa = inter / (d.width * d.height);
    if (std::isnan(inter) || std::isnan(ioa)) VXA_LOGE("Got NaN in TvkHeadTracker::IOA");
    if (inter < 0 || ioa < 0) VXA_LOGE("Got negative in TvkHeadTracker::IOA");
    if (min_width > d.width) continue;
    const double cx = d.x + 0.5 * d.width, cy = d.y + 0.5 * d.height;
    if (head_box_.width == 0) {
      const float dist = static_cast<float>(std::hypot(cx - tc, cy - t.y));
      if (dist < best_dist) {
        best = static_cast<int>(i);
        best_dist = dist;
      }
    }
    const float s = static_cast<float>(IOU(d, head_box_));
    if (s > best_iou && s > 0.3f) {
      best = static_cast<int>(i);
      best_iou = s;
    }
    if (head_miss_count_ > 0 && best == -1) {
      const double hw = head_box_.width, hh = head_box_.height;
      const float a = static_cast<float>(ioa);
      if (head_miss_count_ > 2 * k) {
        if (std::fabs(static_cast<float>(cx) - tc) < 0.5 * t.width && d.width < 0.9 * t.width &&
            std::fabs(static_cast<float>(cy) - t.y) < hh && a > 0.5f) {
          best = static_cast<int>(i);
          accepted = true;
        }
      } else {
        float r = static_cast<float>((hh * hw + 0.01) / (d.height * d.width));
        if (r > 1) r = 1 / r;
        if (head_miss_count_ > k) {
          if (r > 0.6f && a > 0.6f) {
            best = static_cast<int>(i);
            accepted = true;
          }
        } else if (r > 0.64f && s > 0.25f) {
          best = static_cast<int>(i);
          best_iou = s;
        }
      }
    }
  }
  if (best < 0) {
    head_missing_ = true;
  } else {
    head_box_ = heads[static_cast<size_t>(best)].box;
    head_missing_ = false;
  }
}

void TvkHeadTracker::OnHeadUpdate(const cv::Mat& image) {
  CreateHeadBox(image);
  const cv::Rect_<double>& t = target_box_;
  const double tc = t.x + 0.5 * t.width;
  if (head_missing_) {
    head_box_.x = tc - head_offset_.x;
    head_box_.y = t.y - head_offset_.y;
  } else {
    head_offset_ = cv::Point2f(static_cast<float>(tc - head_box_.x), static_cast<float>(t.y - head_box_.y));
  }
  const cv::Rect_<double>& e = expected_head_box_;
  const float hd = static_cast<float>(std::fabs((head_box_.x + 0.5 * head_box_.width) - (e.x + 0.5 * e.width)));
  const float vd = static_cast<float>(std::fabs(head_box_.y + 0.5 * head_box_.height - e.y));
  if ((0.5 * t.width > hd && 1.5 * head_box_.height > vd) || (head_hit_count_ >= 6 && 2 * head_box_.height > vd)) {
    expected_head_box_ = head_box_;
  }
  if (frame_count_ % static_cast<int>(reid_top_k_) == 0) {
    head_history_.push_back(head_box_);
    if (head_history_.size() > 2 * reid_top_k_) head_history_.erase(head_history_.begin());
  }
}

}  // namespace vxa
