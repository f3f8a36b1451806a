#include "application/pano_ae/observer/controller/decider/modules/observer_detectors.h"

#include "application/pano_ae/observer/controller/decider/utils/detect_context.h"
#include "detector/mmdetection/configs/config.h"

namespace vxa {
namespace pano_ae {
namespace observer {

namespace {
// A run on a detector that has no model.
constexpr int kObserverNoContext = DETECTOR_NEW_OBJS_FAILED;
}  // namespace

int ObserverDetectorBase::GetScore(const cv::Mat&, float&) { return 0; }

void ObserverDetectorBase::Open(int task, const std::string& model_path, int engine, float score_threshold) {
  auto config = std::make_shared<mmdet::MMDetectionConfig>(static_cast<mmdet::MMDetectionTask>(task),
                                                           mmdet::kRatioReserved, model_version_);
  detector_ = CreateDetector(config, model_path, 0, engine, score_threshold);
  status_ = detector_ ? detector_->IsOpen() : kObserverNoContext;
}

bool ObserverDetectorBase::RunDetection(const cv::Mat& image, const cv::Mat* input, bool bypass,
                                        std::vector<ObjectDetection>& out) {
  out.clear();
  if (!detector_) return false;
  // A failed detection shows as no detections.
  if (input != nullptr) {
    detector_->Detect(image, *input, out, true);
  } else if (bypass) {
    detector_->DetectBypassPreprocess(image, out, true, true);
  } else {
    detector_->Detect(image, out, true);
  }
  return true;
}

// ---- persons ----

PersonDetector::PersonDetector() : ObserverDetectorBase("94d45304") {}

PersonDetector::PersonDetector(const std::string& model_path, int engine, float score_threshold) : PersonDetector() {
  Open(mmdet::kMMDetTaskPersonRBKC, model_path, engine, score_threshold);
}

PersonDetector::~PersonDetector() = default;

void PersonDetector::Finish(const cv::Mat& image, std::vector<ObjectDetection>& detections, ModelResult& result) {
  CheckChest(detections, image.rows);
  result.person_results = NmsPano(detections);
  RemoveSmallDet(result.person_results, image.cols, image.rows, min_view_fov_, {});
}

int PersonDetector::ModuleRun(const cv::Mat& image, ModelResult& result, bool bypass) {
  std::vector<ObjectDetection> detections;
  if (!RunDetection(image, nullptr, bypass, detections)) return kObserverNoContext;
  Finish(image, detections, result);
  return 0;
}

int PersonDetector::ModuleRun(const cv::Mat& image, const cv::Mat& input, ModelResult& result) {
  std::vector<ObjectDetection> detections;
  if (!RunDetection(image, &input, false, detections)) return kObserverNoContext;
  Finish(image, detections, result);
  result.person_results = HandleCamholder(result.person_results);
  result.person_results = HandelRider(result.person_results);
  return 0;
}

void PersonDetector::CheckChest(std::vector<ObjectDetection>& detections, const int& height) {
  if (!class_score_thresholds_.empty()) {
    std::vector<ObjectDetection> kept;
    for (const auto& d : detections) {
      const auto id = static_cast<uint32_t>(d.class_id);
      if (id < class_score_thresholds_.size() && d.score > class_score_thresholds_[id]) kept.push_back(d);
    }
    detections.swap(kept);
  }
  if (!chest_check_enabled_) return;
  ++chest_check_count_;
  const double top_band = static_cast<double>(0.05f * static_cast<float>(height));
  bool seen[5] = {false, false, false, false, false};
  bool top[5] = {false, false, false, false, false};
  for (const auto& d : detections) {
    if (d.class_id != 0 && d.class_id != 1 && d.class_id != 4) continue;
    const int id = d.class_id;
    if (!seen[id]) {
      seen[id] = true;
      ++class_frame_counts_[id];
    }
    if (!top[id] && d.box.y <= top_band) {
      top[id] = true;
      ++class_top_frame_counts_[id];
    }
  }
}

// ---- buildings and sculptures ----

BSDetector::BSDetector() : ObserverDetectorBase("a6ed42cf") {}

BSDetector::BSDetector(const std::string& model_path, int engine, float score_threshold) : BSDetector() {
  Open(mmdet::kMMDetTaskBuildingSculpture, model_path, engine, score_threshold);
}

BSDetector::~BSDetector() = default;

void BSDetector::Filter(const cv::Mat& image, std::vector<ObjectDetection>& detections, ModelResult& result) {
  result.building_results = NmsPano(detections);
  RemoveSmallDet(result.building_results, image.cols, image.rows, building_min_view_fov_,
                 {"Building", "Castle", "Skyscraper", "Tower", "Lighthouse", "Ancient building", "Art building"});
  RemoveSmallDet(result.building_results, image.cols, image.rows, sculpture_min_view_fov_, {"Sculpture"});
}

int BSDetector::ModuleRun(const cv::Mat& image, ModelResult& result, bool bypass) {
  std::vector<ObjectDetection> detections;
  if (!RunDetection(image, nullptr, bypass, detections)) return kObserverNoContext;
  Filter(image, detections, result);
  RemoveFalseDet(result.person_results, result.building_results, image.cols, image.rows);
  return 0;
}

int BSDetector::ModuleRun(const cv::Mat& image, const cv::Mat& input, ModelResult& result) {
  std::vector<ObjectDetection> detections;
  if (!RunDetection(image, &input, false, detections)) return kObserverNoContext;
  Filter(image, detections, result);
  return 0;
}

// ---- landscapes ----

LandScapeDetector::LandScapeDetector() : ObserverDetectorBase("41138f9d") {}

LandScapeDetector::LandScapeDetector(const std::string& model_path, int engine, float score_threshold)
    : LandScapeDetector() {
  Open(mmdet::kMMDetTaskLandscape, model_path, engine, score_threshold);
}

LandScapeDetector::~LandScapeDetector() = default;

int LandScapeDetector::ModuleRun(const cv::Mat& image, ModelResult& result, bool bypass) {
  std::vector<ObjectDetection> detections;
  if (!RunDetection(image, nullptr, bypass, detections)) return kObserverNoContext;
  result.landscape_results = NmsPano(detections);
  return 0;
}

int LandScapeDetector::ModuleRun(const cv::Mat& image, const cv::Mat& input, ModelResult& result) {
  std::vector<ObjectDetection> detections;
  if (!RunDetection(image, &input, false, detections)) return kObserverNoContext;
  result.landscape_results = NmsPano(detections);
  return 0;
}

// ---- animals ----

AnimalDetector::AnimalDetector() : ObserverDetectorBase("6b2f64e6") {}

AnimalDetector::AnimalDetector(const std::string& model_path, int engine, float score_threshold)
    : AnimalDetector() {
  Open(mmdet::kMMDetTaskAnimal4, model_path, engine, score_threshold);
}

AnimalDetector::~AnimalDetector() = default;

int AnimalDetector::ModuleRun(const cv::Mat& image, ModelResult& result, bool bypass) {
  std::vector<ObjectDetection> detections;
  if (!RunDetection(image, nullptr, bypass, detections)) return kObserverNoContext;
  result.animal_results = NmsPano(detections);
  return 0;
}

int AnimalDetector::ModuleRun(const cv::Mat& image, const cv::Mat& input, ModelResult& result) {
  std::vector<ObjectDetection> detections;
  if (!RunDetection(image, &input, false, detections)) return kObserverNoContext;
  result.animal_results = NmsPano(detections);
  return 0;
}

// ---- sport equipment and vehicles ----

SportEqVehicleDetector::SportEqVehicleDetector() : ObserverDetectorBase("3e0ac5c9") {}

SportEqVehicleDetector::SportEqVehicleDetector(const std::string& model_path, int engine, float score_threshold)
    : SportEqVehicleDetector() {
  Open(mmdet::kMMDetTaskVehicleSport, model_path, engine, score_threshold);
}

SportEqVehicleDetector::~SportEqVehicleDetector() = default;

int SportEqVehicleDetector::ModuleRun(const cv::Mat& image, ModelResult& result, bool bypass) {
  std::vector<ObjectDetection> detections;
  if (!RunDetection(image, nullptr, bypass, detections)) return kObserverNoContext;
  result.sport_vehicle_results = NmsPano(detections);
  RemoveVehicleDet(result.sport_vehicle_results);
  return 0;
}

int SportEqVehicleDetector::ModuleRun(const cv::Mat& image, const cv::Mat& input, ModelResult& result) {
  std::vector<ObjectDetection> detections;
  if (!RunDetection(image, &input, false, detections)) return kObserverNoContext;
  result.sport_vehicle_results = NmsPano(detections);
  RemoveVehicleDet(result.sport_vehicle_results);
  return 0;
}

}  // namespace observer
}  // namespace pano_ae
}  // namespace vxa
