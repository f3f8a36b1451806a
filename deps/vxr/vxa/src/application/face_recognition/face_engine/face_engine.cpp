/*
 * Turns a face the caller has already located into a feature and matches it against a gallery of
 * identities. The constructor loads the models through Init and keeps the outcome in status_, then
 * creates the gallery whatever that outcome was. GetFeature needs a successful Init and runs
 * landmarks, alignment and extraction in that order, each step feeding the next. Recognize,
 * Insert, Delete and Update use only the gallery, so they work on an engine whose models failed to
 * load.
 */
#include "application/face_recognition/face_engine/face_engine.h"

#include "application/face_recognition/database/simple_database/simple_database.h"
#include "detector/detector.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "face_modules/face_alignment/face_alignment.h"
#include "face_modules/landmarks_detection/landmarks_context.h"
#include "perception/feature_extractor/feature_extractor.h"
#include "perception/feature_extractor/feature_extractor_config.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace face_recognition {

FaceRecognitionConfig::FaceRecognitionConfig(const std::string& detector_model, const std::string& feature_model,
                                             const std::string& landmark_model)
    : detector_model_path(detector_model), feature_model_path(feature_model), landmark_model_path(landmark_model) {}

FaceEngine::FaceEngine(FaceRecognitionConfig& config, int32_t engine_type, int32_t landmark_engine_type)
    : engine_type_(engine_type), landmark_engine_type_(landmark_engine_type), config_(config) {
  log_util::LogGuard guard("face_engine.cpp", &status_);
  // config_ is the engine's own copy, so later changes to the caller's settings have no effect.
  // Init reads it along with both engine types, which the initializer list has set by now.
  status_ = Init();
  database_ = std::make_shared<SimpleDatabase>(config_.feature_length);
}

FaceEngine::~FaceEngine() = default;

int FaceEngine::Init() {
  // Any nonzero status from a model becomes -1, and the first failure stops the rest from loading.
  if (CreateDetector() != 0) return -1;
  if (CreateLandmarker() != 0) {
    VXA_LOGE("land marker init failed");
    return -1;
  }
  if (CreateExtreator() != 0) {
    VXA_LOGE("feat mmodel init failed");
    return -1;
  }
  // Created only after all three models have opened, so a set aligner_ implies that the landmarker
  // and extractor exist.
  aligner_ = std::make_shared<face_attr::FaceAlignment>();
  return 0;
}

int FaceEngine::CreateDetector() {
  mmdet::MMDetectionConfig config(static_cast<mmdet::MMDetectionTask>(config_.detection_task),
                                  static_cast<mmdet::InputAspectRatio>(config_.aspect_ratio), config_.detector_version);
  config.detection_params.top_k = 1000;
  config.detection_params.score_threshold = config_.detection_score_threshold;
  config.detection_params.max_per_class = 30;
  config.detection_params.nms_type = "nms";
  config.mnn_params.precision = 1;
  config.coreml_params.compute_units = 2;
  if (engine_type_ == 3) config.aux_preprocess_flag = false;
  detector_ = std::make_shared<mmdet::MMDetectionContext>(config_.detector_model_path, config,
                                                          static_cast<AIEngineType>(engine_type_), false);
  // IsOpen gives a status, not a truth value: 0 means the model is open.
  return detector_->IsOpen();
}

int FaceEngine::CreateLandmarker() {
  landmarker_ = std::make_shared<face_attr::LandmarksContext>(config_.landmark_model_path, face_attr::LandmarksConfig(),
                                                              static_cast<AIEngineType>(landmark_engine_type_));
  return landmarker_->IsOpen();
}

int FaceEngine::CreateExtreator() {
  FeatureExtractorConfig config(static_cast<FeatureExtractorTask>(config_.feature_task));
  config.mnn_params_.precision = 1;
  extractor_ = std::make_shared<FeatureExtractorContext>(config_.feature_model_path, config,
                                                         static_cast<AIEngineType>(engine_type_));
  return extractor_->IsOpen();
}

int FaceEngine::GetFeature(cv::Mat& image, ObjectDetection& detection) {
  if (status_ != 0 || !aligner_) return kFaceEngineNotOpen;
  std::vector<cv::Point2f> points;
  // Predict gets a local box, so nothing it does can alter the detection's own.
  cv::Rect_<double> box = detection.box;
  int rc = landmarker_->Predict(image, box, points);
  if (rc != 0) return rc;
  cv::Mat aligned;
  rc = aligner_->AlignFace(image, points, &aligned);
  if (rc != 0) return rc;
  FeatureExtractorResult result;
  rc = extractor_->Extract(aligned, result);
  if (rc != 0) return rc;
  // Checked before features[0] is read below; an extractor may succeed and still return nothing.
  if (result.features.empty() || result.features[0].empty()) return kFaceEngineNoFeature;
  // The detection is written only from here on, after the last step that can fail. The feature's
  // length is not checked here; the gallery refuses one that is too short.
  detection.feature = result.features[0];
  detection.keypoints = std::move(points);
  return 0;
}

void FaceEngine::Recognize(std::vector<float>& feature, QueryResult& result) {
  if (database_->QueryTop(feature, result) != 0) {
    // A feature the gallery cannot compare matches nobody.
    result.score = 0.0f;
    result.name = "unkown";
    return;
  }
  // The comparison is strict, so a score equal to the threshold keeps its name. At the default
  // 0.3, a best score of 0.29 loses the name but is still reported. An empty gallery scores 0 and
  // so also ends as "unkown", provided the threshold is above 0.
  if (config_.recognition_threshold > result.score) result.name = "unkown";
}

int FaceEngine::Insert(const std::string& name, const std::vector<float>& feature) {
  return database_->Insert(name, feature);
}

int FaceEngine::Delete(const std::string& name) { return database_->Delete(name); }

int FaceEngine::Update(const std::string& name, const std::vector<float>& feature) {
  return database_->Update(name, feature);
}

}  // namespace face_recognition
}  // namespace vxa
