#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core/types.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/motframe/track_seq.h"
#include "trackerv2/plane_tracker.h"
#include "trackerv2/zede_general_kal_flt.h"

namespace vxa {

namespace mot_frame {
// The frame tracker's own name for a shared person track, without its header.
using TrackPtr = std::shared_ptr<TrackSeq>;
}  // namespace mot_frame

class BoxKalmanFilter;
class RoiReID;
class TrackerConfig;
class TvkMultiPersonTrackerConfig;
class TvkPersonMotWrapper;
class TvkHeadMotWrapper;

// What a multi-person tracker reports about one person.
enum TrackingPublicStatus : int32_t {
  kTrackingTracked = 0,
  kTrackingUnsure = 1,
  kTrackingEnded = 2,
  kTrackingLost = 3,
};

// One entry of the published tracked-box list.
struct TrackedBox {
  // Smoothed head box.
  cv::Rect2d head_box;
  // The smoothed head box while the head is visible, the person box
  // otherwise.
  cv::Rect2d focus_box;
  // Measured head box; the framing of the concrete trackers is made of these.
  cv::Rect2d framing_box;
  std::string label = "head";
  int track_id = -1;
  // The lead's entry, or a target's with a visible head.
  bool is_valid = true;
  // A target person (a lost one only within the target lost limit).
  bool is_target = true;
  bool head_visible = true;
  bool is_lead = false;
  TrackingPublicStatus status = kTrackingTracked;
};

// Follows several people on two planes: heads (head detections, the head
// multi-object tracker, one head record per person track) and persons
// (person detections with pose landmarks, the person multi-object tracker,
// re-identification). The owner of the family fills the shared members and
// hands the same objects to every tracker of it; Init, Update and
// GetTargetPosition belong to the concrete trackers.
class TvkMultiPlaneTracker : public PlaneTracker {
 public:
  // The head of one person track, smoothed by its own filter.
  struct HeadInfo {
    static constexpr int kMidCount = 5;

    HeadInfo() = default;
    // A fresh record on `head`: tracked, visible, counter `count`, the
    // filter set up with `filter_param` and started on the box.
    HeadInfo(const mot_frame::TrackPtr& person, int count, const cv::Rect2d& head, float filter_param);

    // Takes a measured head box, limited to the person's width about its
    // centre. Tracked: the filter is corrected (restarted when the record
    // was lost or ended); lost: it only predicts; otherwise it is not used.
    // `status` is kept when `store_status` is set.
    void UpdateHeadBox(const cv::Rect2d& box, TrackingPublicStatus status, bool store_status);
    // The box about the same centre with its width in [0.1, 1] and its
    // height in [0.12, 1] times the person's width.
    cv::Rect2d ClampToPerson(const cv::Rect2d& box) const;

    mot_frame::TrackPtr track;
    TrackingPublicStatus status = kTrackingTracked;
    // Frames whose landmarks did not confirm a head, 0 to 8.
    int landmark_miss_count = kMidCount;
    bool visible = true;
    int64_t last_match_frame = 0;
    int64_t frames_since_match = 0;
    cv::Rect2d smooth_box;
    cv::Rect2d measured_box;
    ZedeGeneralKalFlt filter;
  };

  using HeadInfoMap = std::unordered_map<int, HeadInfo>;
  using TargetIdSet = std::unordered_set<int>;

  TvkMultiPlaneTracker();
  ~TvkMultiPlaneTracker() override;

  // Configuration files are not read by this family: always 5.
  int SetParameter(const std::string& key, const std::string& value) override;

  // Replaces the shared configuration. A null one, or one whose engine
  // numbers or re-identification task are outside the library's tables, is
  // refused (false) and the old one kept.
  virtual bool SetConfig(std::shared_ptr<TvkMultiPersonTrackerConfig> config);
  virtual std::shared_ptr<TvkMultiPersonTrackerConfig> GetConfig();
  virtual const std::vector<TrackedBox>& GetTrackedBoxes() const;
  // Moves the detections of the last person (head) step into `out`, after
  // running a new step first when `detect` is set; false when that step
  // failed (then `out` is untouched).
  virtual bool GetPersonDetection(const cv::Mat& img, std::vector<ObjectDetection>& out, bool detect);
  virtual bool GetHeadDetection(const cv::Mat& img, std::vector<ObjectDetection>& out, bool detect);
  // Head detections at or above `threshold`, on a crop around the targets
  // when the head crop switch is on; false when the detector failed.
  virtual bool UpdateHeadDetection(const cv::Mat& img, float threshold);
  // Person detections at or above `threshold`; false when the detector
  // failed.
  virtual bool UpdatePersonDetection(const cv::Mat& img, float threshold);

  // The person track with this id (active first, then lost, lost for long,
  // finished); `track` is untouched when there is none.
  bool GetTrackFromMot(int id, mot_frame::TrackPtr& track) const;
  // Appends every person track in that order.
  void GetAllTrackFromMot(std::vector<mot_frame::TrackPtr>& tracks) const;
  // The active person track whose head the box shows, -1 when none.
  int GetHeadBoxTrackId(const cv::Rect2d& head) const;

  // The configuration object as this family's, or null when it is another
  // tracker's (its id or its class differs).
  static const TvkMultiPersonTrackerConfig* AsMultiPersonConfig(const TrackerConfig& config);

  // Tuning values.
  float match_epsilon_;
  float landmark_score_thr_;
  float match_iou_thr_;
  float match_ioa_thr_;
  float person_crop_min_size_;
  float head_height_ratio_;
  float ear_span_scale_;
  float head_lift_ratio_;
  float watch_iou_thr_;
  int watch_count_;
  int64_t head_size_keep_frames_;
  float head_crop_scale_;
  float head_crop_min_size_;
  float person_crop_scale_;

  int lead_id_ = -1;
  int64_t frame_count_ = 0;
  cv::Rect2d target_position_;
  std::vector<TrackedBox> tracked_boxes_;
  std::vector<ObjectDetection> head_detections_;
  std::vector<ObjectDetection> person_detections_;
  std::shared_ptr<TvkMultiPersonTrackerConfig> config_;
  std::shared_ptr<BoxKalmanFilter> box_filter_;
  std::shared_ptr<Detector> head_detector_;
  std::shared_ptr<Detector> light_head_detector_;
  std::shared_ptr<Detector> person_detector_;
  std::shared_ptr<RoiReID> roi_reid_;
  std::shared_ptr<TvkPersonMotWrapper> person_mot_;
  std::shared_ptr<TvkHeadMotWrapper> head_mot_;
  std::shared_ptr<TargetIdSet> target_ids_;
  std::shared_ptr<HeadInfoMap> head_infos_;

 protected:
  // Configuration values with the family's neutral answers while no
  // configuration is set.
  bool HeadCropOn() const;
  int TargetLostLimit() const;
  float HeadFilterParam() const;
  // The crop of UpdateHeadDetection around the targets' union, clipped to
  // the image; empty when it has no area.
  cv::Rect HeadCropAroundTargets(const cv::Mat& img) const;
  // The square head-search crop about a group's union box (left, top,
  // width, height), clipped to the image; empty when it has no area.
  cv::Rect HeadCropAroundUnion(const cv::Rect2d& group, const cv::Size& image) const;
  // The head step on `crop` (the whole image when the crop is too small or
  // empty): detections at or above `threshold` replace the last step's;
  // false, logged under `who`, when the detector failed.
  bool DetectHeads(const cv::Mat& img, const cv::Rect& crop, float threshold, const char* who);
};

// The common base of the lead and no-lead multi-person trackers: keeps one
// head record per person track, moved by the frame's head detections
// (assigned by minimum cost) or by the person's pose landmarks, and
// publishes the tracked-box list.
class TvkMultiPlaneProcessor : public TvkMultiPlaneTracker {
 public:
  TvkMultiPlaneProcessor() = default;
  ~TvkMultiPlaneProcessor() override = default;

  // Rebuilds tracked_boxes_: from the landmarks of every person track (and
  // creates the head records of new active tracks), or from the head
  // detections of the last head step.
  virtual void UpdateTrackedBoxes(const cv::Mat& img, bool from_landmarks);
  virtual cv::Rect2d GetMergeTrackedBox(const cv::Size& frame) const = 0;
  virtual cv::Rect2d MergeTrackedBoxProcess(const cv::Rect2d& box) = 0;
  // Refreshes the longest unmatched target heads (at most watch_count_) by
  // the light head detector on a crop around the landmark head box.
  virtual void WatchHeadBoxDetections(const cv::Mat& img);

  using TvkMultiPlaneTracker::GetTrackFromMot;
  // The newest entry of the track with this id.
  bool GetTrackFromMot(int id, mot_frame::FrameRect& entry) const;
  bool GetTrackFromMot(int id, std::vector<cv::Point2f>& landmarks, std::vector<float>& scores) const;
  // The track's box and the mean of its newest landmark scores (0 when it
  // has none).
  bool GetTrackFromMot(int id, cv::Rect2d& box, float& mean_score) const;
  bool GetTrackFromMot(int id, cv::Rect2d& box) const;

  // True when the mean score of landmarks 0 to 6 is above
  // landmark_score_thr_; false with fewer than seven scores.
  bool CheckHeadFromLandmarks(int id) const;
  bool CheckHeadFromLandmarks(const ObjectDetection& det) const;
  // The head box the pose landmarks predict; false (out untouched) with
  // fewer than seven keypoints, scores that do not pair with them, or a box
  // without area.
  bool GetHeadBoxFromLandmarks(int id, cv::Rect2d& out) const;
  bool GetHeadBoxFromLandmarks(const ObjectDetection& det, cv::Rect2d& out) const;

  // Appends to `kept`, in increasing order, the indexes of the points at or
  // above `threshold` that lie no closer than `radius` to a better one.
  static void NMSPoints(const std::vector<cv::Point2f>& points, const std::vector<float>& scores, float threshold,
                        float radius, std::vector<int>& kept);
  // A region of `size` about `centre`, moved inside the image, then clipped.
  cv::Rect2d GetAdaptRoI(const cv::Mat& img, const cv::Point2d& centre, const cv::Point2d& size) const;

 protected:
  // The head-record counter after one frame: down when the landmarks
  // confirm the head, up otherwise; the visible flag follows with a
  // hysteresis.
  static void StepVisibility(HeadInfo& info, bool confirmed);

 private:
  bool GetHeadBoxFromLandmarks(const cv::Rect2d& box, const std::vector<cv::Point2f>& points,
                               const std::vector<float>& scores, cv::Rect2d& out) const;
  void UpdateFromLandmarks();
  void UpdateFromDetections();
  bool IsTarget(int id) const;
};

}  // namespace vxa
