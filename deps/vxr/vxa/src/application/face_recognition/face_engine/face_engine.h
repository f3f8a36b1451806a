#pragma once

#include <opencv2/core/mat.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/face_recognition/database/database.h"

namespace vxa {
struct ObjectDetection;
class FeatureExtractorContext;
namespace mmdet {
class MMDetectionContext;
}
namespace face_attr {
class LandmarksContext;
class FaceAlignment;
}  // namespace face_attr

namespace face_recognition {

// Statuses of GetFeature besides those of its steps.
constexpr int kFaceEngineNotOpen = -1;
// The feature model gave no output.
constexpr int kFaceEngineNoFeature = 301;

// The face engine's settings.
struct FaceRecognitionConfig {
  FaceRecognitionConfig(const std::string& detector_model, const std::string& feature_model,
                        const std::string& landmark_model);

  int32_t feature_length = 256;
  int32_t detection_task = 3;
  int32_t feature_task = 2;
  int32_t aspect_ratio = 0;
  // Recognize names a best match scoring below this "unkown".
  float recognition_threshold = 0.3f;
  float detection_score_threshold = 0.85f;
  std::string detector_version;
  std::string detector_model_path;
  std::string feature_model_path;
  std::string landmark_model_path;
};

// Landmarks, aligned embeddings and an identity gallery for faces the
// caller has detected. One thread at a time.
class FaceEngine {
 public:
  FaceEngine(FaceRecognitionConfig& config, int32_t engine_type, int32_t landmark_engine_type);
  ~FaceEngine();
  FaceEngine(const FaceEngine&) = delete;
  FaceEngine& operator=(const FaceEngine&) = delete;

  // 0 when every model loaded, -1 otherwise.
  int IsOpen() const { return status_; }
  // The detection's 98 landmarks and its face's 256-value feature, written
  // into the detection only when every step succeeded; otherwise the first
  // failing step's status (-1 for an engine that is not open) and the
  // detection is left as it was.
  int GetFeature(cv::Mat& image, ObjectDetection& detection);
  // The closest identity, or "unkown" when it scores below the threshold.
  void Recognize(std::vector<float>& feature, QueryResult& result);
  int Insert(const std::string& name, const std::vector<float>& feature);
  int Delete(const std::string& name);
  int Update(const std::string& name, const std::vector<float>& feature);

  Database& gallery() { return *database_; }

 private:
  int Init();
  int CreateDetector();
  int CreateLandmarker();
  int CreateExtreator();

  int status_ = 0;
  int32_t engine_type_;
  int32_t landmark_engine_type_;
  FaceRecognitionConfig config_;
  std::shared_ptr<mmdet::MMDetectionContext> detector_;
  std::shared_ptr<face_attr::LandmarksContext> landmarker_;
  std::shared_ptr<face_attr::FaceAlignment> aligner_;
  std::shared_ptr<FeatureExtractorContext> extractor_;
  std::shared_ptr<Database> database_;
};

}  // namespace face_recognition
}  // namespace vxa
