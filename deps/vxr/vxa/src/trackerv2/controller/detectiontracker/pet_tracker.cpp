#include "trackerv2/controller/detectiontracker/pet_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "detector/mmdetection/mmdetection_context.h"
#include "trackerv2/box_util.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr const char* kPetTrackerName = "LongTermPetTracker";
// Boxes the detector keeps after non-maximum suppression.
constexpr int kMaxDetections = 30;

double PetIOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double inter = (a & b).area();
  const double uni = a.area() + b.area() - inter;
  const double q = inter / uni;
  if (std::isnan(inter) || std::isnan(uni) || std::isnan(q)) VXA_LOGE("Got NaN in TvkHeadTracker::IOU");
  if (q < 0 || uni < 0 || inter < 0) VXA_LOGE("Got negative in TvkHeadTracker::IOU");
  return q;
}

cv::Point2f Centre(const cv::Rect_<double>& r) {
  return cv::Point2f(static_cast<float>(r.x + r.width * 0.5), static_cast<float>(r.y + r.height * 0.5));
}

}  // namespace

float PetHistCorrelation(const cv::Mat& reference, const float* values) {
  const int n = reference.rows * reference.cols;
  if (n < 1 || values == nullptr || reference.type() != CV_32FC1 || !reference.isContinuous()) {
    VXA_LOGW("LongTermPetTracker::calcHist failed, please check your code.");
    return 0.0f;
  }
  const float t = static_cast<float>(16384u / static_cast<unsigned>(n));
  const float* ref = reference.ptr<float>();
  std::vector<float> a, b;
  for (int i = 0; i < n; ++i) {
    if (ref[i] + values[i] > t) {
      a.push_back(ref[i]);
      b.push_back(values[i]);
    }
  }
  if (a.empty()) {
    VXA_LOGW("LongTermPetTracker::calcHist failed, please check your code.");
    return 0.0f;
  }
  const cv::Mat ma(1, static_cast<int>(a.size()), CV_32FC1, a.data());
  const cv::Mat mb(1, static_cast<int>(b.size()), CV_32FC1, b.data());
  return static_cast<float>(cv::compareHist(ma, mb, cv::HISTCMP_CORREL));
}

LongTermPetTracker::LongTermPetTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm) : algorithm_(algorithm) {}

LongTermPetTracker::~LongTermPetTracker() = default;

int LongTermPetTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  TrackerConfigFile file;
  if (file.Load(config_path, kPetTrackerName, model_dir) != kConfigFileOk) return 1;
  std::string model;
  if (file.GetModelPath("model_path", "pet_detector_model", &model) != kConfigFileOk) return 1;
  pet_detector_model_ = model;
  int engine = 0;
  if (file.GetEngine("model_path", "detector_engine", &engine) != kConfigFileOk) return 1;
  detector_engine_ = engine;
  int lost_ms = 0;
  // Only compared with elapsed time: 0 or below gives a target up at once.
  if (file.GetInt("param", "max_lost_recover_ms", &lost_ms, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk)
    return 1;
  max_lost_recover_ms_ = lost_ms;

  mmdet::MMDetectionConfig config(mmdet::kMMDetTaskPet2, mmdet::kRatio1x1, "");
  config.detection_params.score_threshold = 0.5f;
  config.detection_params.max_per_class = kMaxDetections;
  config.mnn_params.precision = 1;
  auto detector = std::make_shared<mmdet::MMDetectionContext>(pet_detector_model_, config,
                                                              static_cast<AIEngineType>(detector_engine_), false);
  detector_ = detector;
  const int r = detector->IsOpen();
  if (r != 0) VXA_LOGE("LongTermPetTracker::Failed to create person detector.\n");
  return r;
}

int LongTermPetTracker::CheckInput(const cv::Mat& image, const cv::Rect_<double>& box) const {
  const double cols = image.cols, rows = image.rows;
  if (image.cols <= 0 || image.rows <= 0 || !(box.x >= 0) || !(box.y >= 0) || !(box.x + box.width <= cols) ||
      !(box.y + box.height <= rows) || !(box.width <= cols) || !(box.height <= rows) || !(box.width > 5) ||
      !(box.height > 5)) {
    VXA_LOGE("invalid input box.\n");
    return kInvalidInput;
  }
  return 0;
}

int LongTermPetTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                             std::string label) {
  if (label != "dog" && label != "pet") {
    VXA_LOGE("LongTermPetTracker::Target Class match failed");
    return 1;
  }
  if (CheckInput(image, box) != 0) {
    VXA_LOGE("LongTermPetTracker: failed to init tracker algorithm.\n");
    return 1;
  }
  VXA_LOGI("LongTermPetTracker: Initialize at frame %lld with box [%f, %f] from [%f, %f]. \n", timestamp, box.width,
           box.height, box.x, box.y);
  current_time_ = last_seen_time_ = timestamp;
  lost_count_ = 0;
  target_box_ = box;
  detections_.reserve(10);
  status_ = kTracking;
  GetNormPatchHist(image, box, target_hist_);
  return 0;
}

void LongTermPetTracker::GetNormPatchHist(const cv::Mat& image, const cv::Rect_<double>& box, cv::Mat& hist) const {
  hist = cv::Mat::zeros(1, kHistSize, CV_32FC1);
  const double x0 = std::max(box.x, 0.0), y0 = std::max(box.y, 0.0);
  const double x1 = std::min(box.x + box.width, static_cast<double>(image.cols));
  const double y1 = std::min(box.y + box.height, static_cast<double>(image.rows));
  if (image.empty() || image.channels() != 3 || image.depth() != CV_8U || !(x1 - x0 > 0) || !(y1 - y0 > 0)) return;
  cv::Rect patch(static_cast<int>(std::nearbyint(x0)), static_cast<int>(std::nearbyint(y0)),
                 static_cast<int>(std::nearbyint(x1 - x0)), static_cast<int>(std::nearbyint(y1 - y0)));
  patch &= cv::Rect(0, 0, image.cols, image.rows);
  // A box that rounds to nothing has no colour to compare.
  if (patch.width <= 0 || patch.height <= 0) return;
  const float f = 1.0f / std::max(static_cast<float>(patch.height) / patch_size_,
                                  static_cast<float>(patch.width) / patch_size_);
  cv::Mat scaled, hsv;
  cv::resize(image(patch), scaled, cv::Size(), f, f, cv::INTER_LINEAR);
  if (scaled.empty()) return;
  cv::cvtColor(scaled, hsv, cv::COLOR_BGR2HSV);
  float dark = 0, grey = 0;
  for (int r = 0; r < hsv.rows; ++r) {
    cv::Vec3b* p = hsv.ptr<cv::Vec3b>(r);
    for (int c = 0; c < hsv.cols; ++c) {
      if (p[c][2] < 30) {
        p[c][0] = 91;
        p[c][1] = 0;
        dark += 1;
      } else if (p[c][1] < 20) {
        p[c][0] = 91;
        p[c][1] = 0;
        grey += 1;
      }
    }
  }
  // The hue bins span the warm half of the 8-bit hue circle (red through
  // yellow to green, 0 to 89), where fur colours lie; marked pixels carry
  // hue 91 and saturation 0 and so fall outside both ranges.
  const int channels[] = {0, 1};
  const int sizes[] = {kHueBins, kSatBins};
  const float hue_range[] = {0.0f, 90.0f};
  const float sat_range[] = {1.0f, 256.0f};
  const float* ranges[] = {hue_range, sat_range};
  cv::Mat hs;
  cv::calcHist(&hsv, 1, channels, cv::Mat(), hs, 2, sizes, ranges, true, false);
  for (int h = 0; h < kHueBins; ++h)
    for (int s = 0; s < kSatBins; ++s) hist.at<float>(0, h * kSatBins + s) = hs.at<float>(h, s);
  hist.at<float>(0, kHueBins * kSatBins) = dark;
  hist.at<float>(0, kHueBins * kSatBins + 1) = grey;
}

void LongTermPetTracker::UpdateFromDetector(const cv::Mat& image) {
  detections_.clear();
  if (!detector_ || detector_->Detect(image, detections_, true) != 0) {
    VXA_LOGE("LongTermPetTracker::UpdateFromDetector failed");
    status_ = kDetectorError;
    return;
  }
  float best = -std::numeric_limits<float>::infinity();
  const ObjectDetection* match = nullptr;
  for (const ObjectDetection& d : detections_) {
    const float iou = static_cast<float>(PetIOU(target_box_, d.box));
    if (iou > best) {
      best = iou;
      match = &d;
    }
  }
  if (match && best > 0.2f) {
    target_box_ = match->box;
    lost_count_ = 0;
  } else {
    ++lost_count_;
  }
}

void LongTermPetTracker::RecoverFromDetector(const cv::Mat& image) {
  detections_.clear();
  if (!detector_ || detector_->Detect(image, detections_, true) != 0) {
    VXA_LOGE("LongTermPetTracker::RecoverFromDetector failed");
    status_ = kDetectorError;
    return;
  }
  float radius = static_cast<float>(std::max(image.rows, image.cols)) * 0.5f;
  if (max_lost_recover_ms_ * 0.5 >= static_cast<double>(current_time_ - last_seen_time_)) radius *= 0.5f;
  if (detections_.empty()) {
    ++lost_count_;
    return;
  }
  const float target_area = static_cast<float>(target_box_.area());
  const cv::Point2f target_centre = Centre(target_box_);
  float best_score = std::numeric_limits<float>::infinity();
  const ObjectDetection* best = nullptr;
  for (const ObjectDetection& d : detections_) {
    const double area = d.box.width * d.box.height;
    if (!(area > 0)) {
      VXA_LOGE("LongTermPetTracker::RecoverFromDetector det box invalid");
      status_ = kDetectorError;
      return;
    }
    GetNormPatchHist(image, d.box, patch_hist_);
    const float corr = PetHistCorrelation(target_hist_, patch_hist_.ptr<float>());
    const float iou = static_cast<float>(PetIOU(target_box_, d.box));
    if (d.box.width < image.cols * 0.01) continue;
    const cv::Point2f off = Centre(d.box) - target_centre;
    const float dist = std::sqrt(off.x * off.x + off.y * off.y);
    if (dist > radius) continue;
    const float q = target_area / static_cast<float>(area + 0.01);
    const float ratio = std::max(q, 1.0f / q);
    if (iou < recover_iou_gate_) {
      if (ratio < 4.0f && corr < recover_iou_gate_ * 2.5f) continue;
      if (ratio >= 4.0f && corr < recover_iou_gate_ * 3.0f) continue;
    }
    if (area > static_cast<double>(image.rows) * image.cols * 0.5) continue;
    const float p = target_area / static_cast<float>(area);
    const float score = dist * std::max(p, 1.0f / p);
    if (score < best_score) {
      best_score = score;
      best = &d;
    }
  }
  if (!best) {
    ++lost_count_;
    return;
  }
  target_box_ = best->box;
  lost_count_ = 0;
  status_ = kTracking;
}

int LongTermPetTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& /*box*/) {
  current_time_ = timestamp;
  if (status_ == kRecovering) {
    RecoverFromDetector(image);
  } else {
    UpdateFromDetector(image);
    last_seen_time_ = current_time_;
  }
  if (lost_count_ > max_lost_frames_) status_ = kRecovering;
  if (current_time_ - last_seen_time_ >= max_lost_recover_ms_) status_ = kLost;
  return status_;
}

}  // namespace vxa
