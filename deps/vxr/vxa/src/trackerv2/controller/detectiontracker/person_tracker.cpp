#include "trackerv2/controller/detectiontracker/person_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "detector/yolov3_detector/yolov3_detector_context.h"
#include "roireid/roireid_config.h"
#include "roireid/roireid_context.h"
#include "trackerv2/box_util.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr const char* kPersonTrackerName = "DetectPersonTracker";

cv::Rect Truncated(const cv::Rect_<double>& b) {
  return cv::Rect(static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.width),
                  static_cast<int>(b.height));
}

}  // namespace

PersonTrackerv2::PersonTrackerv2(const std::shared_ptr<TrackerAlgorithm>& algorithm) : algorithm_(algorithm) {}

PersonTrackerv2::~PersonTrackerv2() = default;

int PersonTrackerv2::SetParameter(const std::string& config_path, const std::string& model_dir) {
  TrackerConfigFile file;
  if (file.Load(config_path, kPersonTrackerName, model_dir) != kConfigFileOk) return 1;
  std::string text;
  int value = 0;
  if (file.GetModelPath("model_path", "detector_model", &text) != kConfigFileOk) return 1;
  detector_model_ = text;
  // Engine numbers are kept as written; Init refuses one it has no engine for.
  if (file.GetInt("model_path", "detector_engine", &value, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk)
    return 1;
  detector_engine_ = value;
  if (file.GetModelPath("model_path", "roi_reid", &text) != kConfigFileOk) return 1;
  roi_reid_model_ = text;
  if (file.GetInt("model_path", "roi_reid_engine", &value, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk)
    return 1;
  roi_reid_engine_ = value;
  // The task name is kept as written; Init refuses one it does not know.
  if (file.GetString("model_path", "roi_reid_task_type", &text) != kConfigFileOk) return 1;
  roi_reid_task_type_ = text;
  // Both are taken as written: a retry budget of 0 or below reports the
  // first unmatched frame as lost, and the interval is only kept.
  if (file.GetInt("param", "max_unknown_try_num", &value, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk)
    return 1;
  max_unknown_try_num_ = value;
  if (file.GetInt("param", "detect_interval", &value, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk)
    return 1;
  detect_interval_ = value;
  return 0;
}

int PersonTrackerv2::SetParameterFromObject(const TrackerConfig& config) {
  const auto* c = dynamic_cast<const DetectPersonTrackerConfig*>(&config);
  if (c == nullptr) return 1;
  detector_model_ = c->detector_model;
  detector_engine_ = c->detector_engine;
  roi_reid_model_ = c->roi_reid;
  roi_reid_engine_ = c->roi_reid_engine;
  roi_reid_task_type_ = c->roi_reid_task_type;
  max_unknown_try_num_ = c->max_unknown_try_num;
  detect_interval_ = c->detect_interval;
  detector_model_id_ = c->detector_model_id;
  roi_reid_model_id_ = c->roi_reid_model_id;
  return 0;
}

void PersonTrackerv2::SetModels(const std::shared_ptr<Detector>& detector, const std::shared_ptr<RoiReID>& reid) {
  given_detector_ = detector;
  given_reid_ = reid;
}

int PersonTrackerv2::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                          std::string label) {
  if (image.cols <= 0 || image.rows <= 0) {
    VXA_LOGE("longterm tracker init is failed.\n");
    return 1;
  }
  if (!(box.width + box.height > 10)) {
    VXA_LOGE("target bbox is too small.\n");
    return 1;
  }
  if (label != "person") return 1;

  if (given_detector_) {
    detector_ = given_detector_;
  } else {
    if (detector_engine_ < 0 || detector_engine_ >= TrackerConfigFile::kEngineCount) {
      VXA_LOGE("Failed to create detector.\n");
      return 1;
    }
    Yolov3DetectionConfig config(PersonCarDog);
    config.model_id = static_cast<ModelID>(detector_model_id_);
    auto detector =
        std::make_shared<Yolov3DetectorContext>(detector_model_, config, static_cast<AIEngineType>(detector_engine_));
    detector_ = detector;
    if (detector->IsOpen() != 0) {
      VXA_LOGE("Failed to create detector.\n");
      return 1;
    }
  }
  if (given_reid_) {
    roi_reid_ = given_reid_;
  } else {
    const auto task = kNameToReIDTask.find(roi_reid_task_type_);
    if (task == kNameToReIDTask.end() || roi_reid_engine_ < 0 || roi_reid_engine_ >= TrackerConfigFile::kEngineCount) {
      VXA_LOGE("Failed to create re-id context.\n");
      return 1;
    }
    RoiReIDConfig config(task->second, "");
    config.model_id = static_cast<ModelID>(roi_reid_model_id_);
    auto reid = std::make_shared<RoiReIDContext>(roi_reid_model_, config, static_cast<AIEngineType>(roi_reid_engine_));
    roi_reid_ = reid;
    if (reid->IsOpen() != 0) {
      VXA_LOGE("Failed to create re-id context.\n");
      return 1;
    }
  }
  VXA_LOGI("Initialize PersonTrackerv2 at frame %lld, with box: [%f, %f] from [%f, %f].\n", timestamp, box.width,
           box.height, box.x, box.y);
  target_label_ = label;
  search_area_ = GetBoxSearchArea(box, cv::Size(image.cols, image.rows));
  template_frame_ = image.clone();
  template_box_ = Truncated(box);
  target_box_ = box;
  return 0;
}

cv::Rect PersonTrackerv2::GetBoxSearchArea(const cv::Rect_<double>& box, const cv::Size& size) {
  const int cx = static_cast<int>(std::nearbyint((box.x + box.width + box.x) * 0.5));
  const int cy = static_cast<int>(std::nearbyint((box.y + box.height + box.y) * 0.5));
  const int hx = static_cast<int>(3 * box.width) / 2;
  const int hy = static_cast<int>(3 * box.height) / 2;
  const cv::Point p(std::max(cx - hx, 0), std::max(cy - hy, 0));
  const cv::Point q(std::min(cx + hx, size.width - 1), std::min(cy + hy, size.height - 1));
  return cv::Rect(std::min(p.x, q.x), std::min(p.y, q.y), std::abs(q.x - p.x), std::abs(q.y - p.y));
}

std::vector<ObjectDetection> PersonTrackerv2::Detect(const cv::Mat& image) {
  std::vector<ObjectDetection> kept;
  if (image.empty() || !detector_) return kept;
  cv::Mat mask = cv::Mat::zeros(image.rows, image.cols, CV_8UC1);
  const cv::Rect area = search_area_ & cv::Rect(0, 0, image.cols, image.rows);
  if (area.area() > 0) mask(area).setTo(255);
  cv::Mat masked = cv::Mat::zeros(image.size(), image.type());
  image.copyTo(masked, mask);
  std::vector<ObjectDetection> all;
  detector_->Detect(masked, all, true);
  for (const ObjectDetection& d : all) {
    if (d.label != target_label_ || !(static_cast<double>(d.score) > 0.2)) continue;
    VXA_LOGD("det : %s, [%f, %f] from [%f, %f], conf: %f.\n", d.label.c_str(), d.box.width, d.box.height, d.box.x,
             d.box.y, static_cast<double>(d.score));
    kept.push_back(d);
  }
  return kept;
}

int PersonTrackerv2::TrackMatching(const cv::Mat& image, const std::vector<ObjectDetection>& detections) {
  if (detections.empty()) {
    VXA_LOGW("Do not find valid detections.\n");
    return kNoMatch;
  }
  const size_t count = detections.size();
  std::vector<double> ious(count);
  std::vector<cv::Rect> rects(count);
  int overlapping = 0;
  for (size_t i = 0; i < count; ++i) {
    ious[i] = BoxUtil::IOU(detections[i].box, target_box_);
    if (!(ious[i] >= 0)) ious[i] = 0;
    rects[i] = Truncated(detections[i].box);
    if (ious[i] > static_cast<double>(0.1f)) ++overlapping;
  }
  if (overlapping >= 2) {
    cv::Mat distances;
    if (!roi_reid_ || roi_reid_->DoRoiReID(template_frame_, {template_box_}, image, rects, &distances) != 0 ||
        distances.type() != CV_32FC1 || distances.rows < 1 || distances.cols != static_cast<int>(count)) {
      VXA_LOGW("ReID recovery fail.\n");
      return kNoMatch;
    }
    int best = 0;
    for (int j = 1; j < distances.cols; ++j)
      if (distances.at<float>(0, j) < distances.at<float>(0, best)) best = j;
    // The bound is the real 0.2: a distance of 0.2f lies just above it.
    if (!(static_cast<double>(distances.at<float>(0, best)) <= 0.2)) {
      VXA_LOGW("Can not find similar ROI in ReID.\n");
      return kNoMatch;
    }
    target_box_ = detections[static_cast<size_t>(best)].box;
    return 0;
  }
  size_t best = 0;
  for (size_t i = 1; i < count; ++i)
    if (ious[i] > ious[best]) best = i;
  if (!(ious[best] > static_cast<double>(0.1f))) {
    VXA_LOGW("IOU is too small.\n");
    return kNoMatch;
  }
  target_box_ = detections[best].box;
  return 0;
}

int PersonTrackerv2::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  frame_timestamp_ = timestamp;
  VXA_LOGD("Tracking frame %lld.\n", timestamp);
  const std::vector<ObjectDetection> detections = Detect(image);
  target_box_ = box;
  if (TrackMatching(image, detections) != 0) {
    if (lost_count_ < std::numeric_limits<int>::max()) ++lost_count_;
    if (lost_count_ < max_unknown_try_num_) return kSearching;
    VXA_LOGI("keep lost recovery %d times, but no success.\n", lost_count_);
    return kLost;
  }
  search_area_ = GetBoxSearchArea(target_box_, cv::Size(image.cols, image.rows));
  template_frame_ = image.clone();
  template_box_ = Truncated(target_box_);
  lost_count_ = 0;
  return kMatched;
}

}  // namespace vxa
