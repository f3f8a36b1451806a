#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/track_predictor_factory.h"

namespace vxa {

class TrackPredictorBase;

namespace mot_frame {

// How crowded the detection behind a box was, or that the box was predicted.
enum DetBoxStatus : int32_t {
  kDetBoxClear = 1,
  kDetBoxOccluLight = 2,
  kDetBoxOccluHard = 3,
  kDetBoxPredicted = 4,
};

enum ReIDType : int32_t {
  kReIDPerson = 1,
  kReIDFace = 2,
};

// One box of a track's history.
class FrameRect {
 public:
  FrameRect(int frame_index, const cv::Rect_<double>& box, const std::vector<cv::Point2f>& points,
            const std::vector<float>& values, DetBoxStatus box_status)
      : frame(frame_index), rect(box), landmarks(points), feature_values(values), status(box_status) {}
  FrameRect(int frame_index, const cv::Rect_<double>& box, DetBoxStatus box_status)
      : frame(frame_index), rect(box), status(box_status) {}
  FrameRect(const FrameRect&) = default;
  FrameRect& operator=(const FrameRect&) = default;
  virtual ~FrameRect() = default;

  int32_t frame;
  cv::Rect_<double> rect;
  std::vector<cv::Point2f> landmarks;
  // One score per landmark, as the pose detector gave them.
  std::vector<float> feature_values;
  DetBoxStatus status;
};

struct DetectionFeature {
  ObjectDetection det;
  cv::Mat feat;
};

// A detection feature against one track's gallery: the nearest (at most 5)
// gallery entries.
struct TrkDetSimInfo {
  bool valid = false;
  int32_t track_id = 0;
  int32_t pos_num = 0;
  int32_t num = 0;
  double min_dist = 1.0;
  double max_dist = 1.0;
  double mean_dist = 1.0;
};

// A gallery against another gallery: results and the thresholds they meet.
struct TrkDomainSimInfo {
  double min_dist = 1.0;
  double mean_dist = 1.0;
  double pos_ratio = 0.0;
  double min_dist_thr = 0.0;
  double mean_dist_thr = 0.0;
  double pos_ratio_thr = 0.0;
};

// One person track of the frame-level multi-object tracker: its box history,
// its life state (1 active, 2 lost, 3 lost for long, 4 finished), its person
// and face appearance galleries and the features of its latest detection.
class TrackSeq {
 public:
  // Gallery sizes: a person gallery is halved before it passes this count,
  // a face gallery thinned from this count on (its first entries kept).
  static constexpr size_t kMaxPersonFeats = 71;
  static constexpr size_t kMaxFaceFeats = 19;
  static constexpr size_t kKeptFirstFaceFeats = 6;

  TrackSeq(int id, int frame, const ObjectDetection& det, const cv::Size& frame_size, double lost_threshold,
           double finish_threshold, int init_lost_time, uint32_t feature_interval, DetBoxStatus status,
           TrackPredictorFactory::TrackPredictorType predictor_type, bool limit_history);
  TrackSeq(const TrackSeq&) = default;
  TrackSeq& operator=(const TrackSeq&) = default;
  virtual ~TrackSeq();

  cv::Rect_<double> GetLocation() const { return boxes_.back().rect; }
  int GetFeatsNum() const { return static_cast<int>(person_feats_.size()); }
  bool IsActive() const { return state_ == 1; }
  bool IsLost() const { return state_ == 2; }
  bool IsLostLongTime() const { return state_ == 3; }
  bool IsFinished() const { return state_ == 4; }
  bool IsTracking() const { return state_ == 1 || state_ == 2; }
  uint64_t GetLostCnt() const { return lost_cnt_; }
  void SetLastLostTime(int frame) { last_lost_time_ = frame; }
  int SinceLastLostTime(int frame) const { return frame - last_lost_time_; }
  int SinceLastOccluHardTime(int frame) const { return frame - last_occlu_hard_time_; }

  cv::Rect_<double> Propagate(int frame);
  cv::Rect_<double> Update(const ObjectDetection& det, int frame, DetBoxStatus status);
  void UpdateLost(int frame);
  void Finish();
  void SetLastBoxFeat(const cv::Mat& person_feat, const cv::Mat& face_feat) {
    last_box_feat_ = person_feat;
    last_face_feat_ = face_feat;
  }

  void UpdateFeature(const cv::Mat& image, int frame);
  void UpdateFaceFeature(const cv::Mat& image, int frame);
  void UpdateSampleList(const cv::Mat& image, const cv::Rect_<double>& rect, const cv::Mat& feat, int frame);
  void UpdateFaceSample(const cv::Mat& image, const cv::Mat& face_feat);
  bool CheckSimLevel(const std::vector<cv::Mat>& gallery, const cv::Mat& feat, float threshold) const;
  bool IsValidHistSeq(int frame) const;

  double EucDistanceToDetection(const ObjectDetection& det) const;
  double HIouDistanceToDetection(const ObjectDetection& det) const;

  std::vector<TrkDetSimInfo> GetTrkDetSimInfo(const cv::Mat& image, const std::vector<DetectionFeature>& dets,
                                              ReIDType type) const;
  std::vector<TrkDetSimInfo> GetTrkDetSimInfo(const cv::Mat& det_feats, const cv::Mat& track_feats, float) const;

  static bool IsSimlarTrackByFeat(const std::shared_ptr<TrackSeq>& track, const std::shared_ptr<TrackSeq>& older,
                                  const std::vector<cv::Mat>& track_gallery, const std::vector<cv::Mat>& older_gallery,
                                  TrkDomainSimInfo& info);
  static bool IsSameOneTrack(const std::shared_ptr<TrackSeq>& track, const std::shared_ptr<TrackSeq>& older);
  static void MergeTwoTrackData(const std::shared_ptr<TrackSeq>& a, const std::shared_ptr<TrackSeq>& b,
                                std::vector<FrameRect>& boxes, std::vector<cv::Mat>& feats,
                                std::vector<cv::Mat>& samples, std::vector<int>& frames);
  static void MergeActiveAndLostTrack(const std::shared_ptr<TrackSeq>& active, const std::shared_ptr<TrackSeq>& lost,
                                      std::shared_ptr<TrackSeq>& merged);

  int32_t id_;
  int32_t class_id_;
  std::string label_;
  std::vector<FrameRect> boxes_;
  int32_t state_ = 1;
  uint64_t lost_cnt_ = 0;
  uint32_t lost_threshold_;
  uint32_t finish_threshold_;
  uint32_t feature_interval_;
  uint32_t min_valid_hist_len_ = 3;
  std::vector<cv::Mat> person_feats_;
  std::vector<cv::Mat> samples_;
  std::vector<int> feat_frames_;
  cv::Mat last_box_feat_;
  int32_t last_lost_time_;
  int32_t last_occlu_hard_time_;
  std::vector<cv::Mat> face_feats_;
  cv::Mat last_face_feat_;
  bool use_predictor_ = false;
  std::shared_ptr<TrackPredictorBase> predictor_;
  cv::Size sample_size_{100, 200};
  bool keep_samples_ = false;

 private:
  void AppendBox(FrameRect box);
};

// Rows 1 - A.B^T of two feature stacks; empty when either has no rows.
cv::Mat FeatureDistance(const cv::Mat& a, const cv::Mat& b);

}  // namespace mot_frame
}  // namespace vxa
