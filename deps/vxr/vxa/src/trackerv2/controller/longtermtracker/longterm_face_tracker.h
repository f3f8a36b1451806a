#pragma once

#include <cstdint>
#include <functional>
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
class TrackSequence;
struct ObjectDetection;
namespace face_recognition {
class FaceEngine;
}

// Keeps one face over a long sequence by detection alone. A face detector
// runs on every frame, an IOU tracker joins the faces into numbered tracks
// and the target is one of those tracks. A small gallery of frontal views of
// the target's face decides, one track at a time, whether the target moved
// to another track, and finds the target again once its track is gone.
class LongTermFaceTracker : public PlaneTracker {
 public:
  enum FaceState : int { kTracked = 0, kUnmatched = 1, kLost = 2 };

  using TrackFactory = std::function<std::shared_ptr<TrackSequence>(int64_t, int64_t, const ObjectDetection&)>;

  using BoxRecord = FaceBoxRecord;

  // Update's results besides 0 (tracked or unmatched).
  static constexpr int kDetectFailed = 1;
  static constexpr int kLostForGood = 2;
  static constexpr int kRecovering = 3;
  static constexpr const char* kGoalName = "goal";
  // The gallery keeps the first kKeptViews views and at most kMaxViews.
  static constexpr size_t kKeptViews = 4;
  static constexpr size_t kMaxViews = 8;
  static constexpr int64_t kHistorySpan = 5000;

  explicit LongTermFaceTracker(std::shared_ptr<TrackerAlgorithm> algorithm);
  ~LongTermFaceTracker() override;
  LongTermFaceTracker(const LongTermFaceTracker&) = delete;
  LongTermFaceTracker& operator=(const LongTermFaceTracker&) = delete;

  // Reads `config_path` (model names relative to `model_dir`), then opens
  // the face detector and the face engine.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  // 0 tracked or unmatched, 1 detection failed, 3 lost and recovering, 2
  // lost for max_lost_recover_ms or more.
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& caller_box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

  // Uses these models in place of configured ones.
  void SetModels(std::shared_ptr<Detector> detector, std::shared_ptr<face_recognition::FaceEngine> engine);
  void set_occlusion_check(bool on) { occ_active_ = on; }
  // Makes the IOU tracker's tracks with `factory` from the next Init on (id,
  // timestamp, first detection; null starts no track); empty for plain ones.
  void SetTrackFactory(TrackFactory factory) { track_factory_ = std::move(factory); }

  static bool IsFrontFace(const ObjectDetection& face);
  void FrontFaceInit(const cv::Mat& image, const ObjectDetection& face);
  void FaceMotUpdate();
  void FaceReid(const cv::Mat& image);
  void FaceSimpleRecover();
  bool FaceOccluded();
  void FaceLoop();
  bool ReidEngine(const cv::Mat& image, const cv::Rect_<double>& box, int track_id);

  int tracking_state() const { return tracking_state_; }
  int target_track_id() const { return target_track_id_; }
  bool front_face_enrolled() const { return front_face_enrolled_; }
  int frame_index() const { return frame_index_; }
  int detect_interval() const { return detect_interval_; }
  int max_lost_recover_ms() const { return max_lost_recover_ms_; }
  int detector_engine() const { return detector_engine_; }
  bool occlusion_check() const { return occ_active_; }
  const std::string& detector_model() const { return detector_model_; }
  const std::string& feat_model() const { return feat_model_; }
  const std::string& landmark_model() const { return landmark_model_; }
  const std::vector<std::vector<float>>& face_gallery() const { return face_gallery_; }
  const std::vector<BoxRecord>& box_history() const { return box_history_; }
  const std::map<int, float>& track_similarity() const { return track_similarity_; }
  const std::vector<int>& candidates() const { return candidates_; }
  const IOUTracker* iou_tracker() const { return iou_tracker_.get(); }

 private:
  float TargetSimilarity(std::vector<float>& feature);

  int detect_interval_ = 10;
  int max_lost_recover_ms_ = 3000;
  std::string detector_model_;
  std::string feat_model_;
  std::string landmark_model_;
  int detector_engine_ = 0;
  bool occ_active_ = false;
  int occlusion_window_ms_ = 100;
  int reid_period_ = 10;
  int64_t cur_timestamp_ = 0;
  int64_t last_seen_timestamp_ = 0;
  int frame_index_ = 0;
  int target_track_id_ = -1;
  float base_similarity_ = 0.7f;
  float area_ratio_factor_ = 0.6f;
  bool front_face_enrolled_ = false;
  cv::Rect_<double> target_box_;
  int status_ = 0;
  std::vector<int> candidates_;
  std::map<int, float> track_similarity_;
  int tracking_state_ = kTracked;
  std::vector<BoxRecord> box_history_;
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  std::shared_ptr<IOUTracker> iou_tracker_;
  TrackFactory track_factory_;
  std::shared_ptr<face_recognition::FaceEngine> face_engine_;
  std::vector<std::vector<float>> face_gallery_;
};

}  // namespace vxa
