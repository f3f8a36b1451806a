#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "trackerv2/controller/longtermtracker/face_track_steps.h"
#include "trackerv2/plane_tracker.h"

namespace cv {
class Mat;
}

namespace vxa {

class Detector;
class IOUTracker;
class TrackerAlgorithm;
struct ObjectDetection;
namespace face_recognition {
class FaceEngine;
}

// Follows one person chosen by a face box. A head detector runs on every
// frame and an IOU tracker of heads connects the heads from frame to frame;
// the target is one of those head tracks. The target's face, registered from
// a frontal view, checks from time to time that the followed head is still
// the same person and finds the person again once the head track is lost.
class TvkFaceTracker : public PlaneTracker {
 public:
  enum HeadState : int { kTracked = 0, kMissing = 1, kLost = 2 };

  using HeadBoxRecord = FaceBoxRecord;

  // Update's results besides 0 (followed).
  static constexpr int kDetectFailed = 1;
  static constexpr int kLostForGood = 2;
  static constexpr int kRecovering = 3;
  // The gallery identity under which the target's face is kept.
  static constexpr const char* kGoalName = "goal";
  // Stored face features: the first kKeptFeatures always stay, the list
  // holds at most kMaxFeatures.
  static constexpr size_t kKeptFeatures = 4;
  static constexpr size_t kMaxFeatures = 8;
  // Head boxes older than this (timestamp units) leave the history.
  static constexpr int64_t kHistorySpan = 5000;

  explicit TvkFaceTracker(std::shared_ptr<TrackerAlgorithm> algorithm);
  ~TvkFaceTracker() override;
  TvkFaceTracker(const TvkFaceTracker&) = delete;
  TvkFaceTracker& operator=(const TvkFaceTracker&) = delete;

  // Reads the configuration file `config_path`; model names in it are
  // relative to the folder `model_dir`. Opens the face and head detectors
  // and the face engine.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  // 0 followed, 1 head detection failed, 3 lost and still recovering, 2 lost
  // for max_lost_recover_ms or more.
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return head_box_; }

  // Uses these models in place of configured ones; the detectors must be
  // open, the engine may be null only for a tracker that never sees a face.
  void SetModels(std::shared_ptr<Detector> head_detector, std::shared_ptr<Detector> face_detector,
                 std::shared_ptr<face_recognition::FaceEngine> face_engine);

  // Registers `face` (with the landmarks and feature of the face engine) as
  // the target's face when the view is frontal.
  void FrontFaceInit(const cv::Mat& image, const ObjectDetection& face);
  // A frontal view: the nose tip between the pupils, the box centre between
  // them away from either, and the pupils wide apart in left-to-right order.
  static bool IsFrontFace(const ObjectDetection& face);

  void HeadMotUpdate();
  void HeadSimpleRecover();
  void FaceReid(const cv::Mat& image);
  void HeadLoop();
  bool ReidEngine(const cv::Mat& image, const cv::Rect_<double>& head, int track_id);
  void FaceBoxUpdate(const cv::Mat& image, const cv::Rect_<double>& head);

  int head_state() const { return head_state_; }
  int head_track_id() const { return head_track_id_; }
  bool front_face_registered() const { return front_face_registered_; }
  int frame_count() const { return frame_count_; }
  int detect_interval() const { return detect_interval_; }
  int max_lost_recover_ms() const { return max_lost_recover_ms_; }
  int detector_engine() const { return detector_engine_; }
  int reid_interval() const { return reid_interval_; }
  const std::string& detector_model() const { return detector_model_; }
  const std::string& feat_model() const { return feat_model_; }
  const std::string& landmark_model() const { return landmark_model_; }
  const std::string& head_model() const { return head_model_; }
  const std::vector<std::vector<float>>& face_features() const { return face_features_; }
  const std::vector<HeadBoxRecord>& head_history() const { return head_history_; }
  const std::map<int, float>& track_reid_scores() const { return track_reid_scores_; }
  const std::vector<int>& reid_candidates() const { return reid_candidates_; }
  const IOUTracker* iou_tracker() const { return iou_tracker_.get(); }

 private:
  // The similarity of `feature` to the closest stored feature of the target.
  float TargetSimilarity(std::vector<float>& feature);
  void AddFeature(const std::vector<float>& feature);

  int detect_interval_ = 10;
  int max_lost_recover_ms_ = 3000;
  std::string detector_model_;
  std::string feat_model_;
  std::string landmark_model_;
  std::string head_model_;
  int detector_engine_ = 1;
  int reid_interval_ = 10;
  float reid_score_threshold_ = 0.7f;
  float face_area_ratio_ = 0.6f;
  int64_t cur_timestamp_ = 0;
  int64_t last_ok_timestamp_ = 0;
  int frame_count_ = 0;
  int head_track_id_ = -1;
  bool front_face_registered_ = false;
  bool face_found_ = false;
  cv::Rect_<double> face_box_;
  cv::Rect_<double> head_box_;
  int detect_failed_ = 0;
  std::vector<int> reid_candidates_;
  std::map<int, float> track_reid_scores_;
  int head_state_ = kLost;
  std::vector<HeadBoxRecord> head_history_;
  std::shared_ptr<Detector> face_detector_;
  std::shared_ptr<Detector> head_detector_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  std::shared_ptr<IOUTracker> iou_tracker_;
  std::shared_ptr<face_recognition::FaceEngine> face_engine_;
  std::vector<std::vector<float>> face_features_;
};

}  // namespace vxa
