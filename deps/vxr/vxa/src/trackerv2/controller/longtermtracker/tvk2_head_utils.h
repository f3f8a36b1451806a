#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <opencv2/core/types.hpp>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/operations/auto_buffer.h"

namespace vxa {
namespace head_tracker {

// How strongly a detection overlaps the other detections of its frame.
enum DetIouStatus : int { Isolated = 1, Near = 2, Crowded = 3 };

// A detection with its place in the frame's list and its overlap with the
// frame's other detections.
struct HObjectDetection : ObjectDetection {
  HObjectDetection() = default;
  // The detection's fields; the added ones stay at their defaults.
  explicit HObjectDetection(const ObjectDetection& detection) : ObjectDetection(detection) {}

  int index = -1;  // position in the caller's list of the frame
  double max_iou = 0.0;
  double max_ioa = 0.0;  // largest share of this box another detection covers
  double sum_ioa = 0.0;
  int iou_status = -1;  // DetIouStatus; -1 until computed
};

// The detections that the last few frames left without a track. A new track
// may start only from a detection that can be chained back through every
// remembered frame, one detection a frame.
class PrevDetections {
 public:
  // Starts with `capacity` empty frames, so no chain is complete before
  // that many frames have been stored.
  explicit PrevDetections(int capacity);

  // Stores the list as the newest frame; the oldest one beyond the capacity
  // goes. A capacity of 0 or less stores nothing.
  void Update(const std::vector<HObjectDetection>& detections);
  // The chain ending with `detection`, oldest first: in each frame from the
  // newest back, the candidate that overlaps the previous link best (1 -
  // HIOU at most 0.3), until a frame has none. `complete` when every frame
  // gave one. The result is overwritten by the next call.
  const std::vector<HObjectDetection>& GetPreDets(const HObjectDetection& detection, bool& complete);
  // Forgets every frame; the memory then refills one frame per Update.
  void Clear() { frames_.clear(); }

  int capacity_;
  std::deque<std::vector<HObjectDetection>> frames_;  // newest first
  std::vector<HObjectDetection> chain_;
};

// One matched detection of a track.
struct PersonTrackFrame {
  PersonTrackFrame() = default;
  PersonTrackFrame(const HObjectDetection& detection, int frame, int step);

  int frame = 0;  // the caller's frame number
  int step = 0;   // the tracker's update count
  int label = 0;
  float score = 0.0f;
  cv::Rect2d box;
  int det_index = -1;
  double max_iou = 0.0;
  double max_ioa = 0.0;
  double sum_ioa = 0.0;
  int iou_status = -1;
  std::vector<cv::Point2f> keypoints;
  std::vector<float> keypoint_scores;
};

enum SequenceState : int { Active = 1, Lost = 2, Finished = 3, Idle = 4 };

// One track of the multi-head IOU tracker. The tracker keeps tracks in a
// pool and reuses idle ones, so a track is never deleted while its tracker
// lives; a pointer to it may however stand for another track after a step.
class PersonTrackSequence {
 public:
  // A history of a track followed for a long time keeps its newest entries
  // up to one less than this.
  static constexpr size_t kHistoryRoom = 512;

  PersonTrackSequence();

  // Starts the track on its first detection (on an idle sequence).
  void Init(int track_id, int frame, int step, const HObjectDetection& detection);
  // Appends a matched detection and makes the track active again.
  void Update(const HObjectDetection& detection, int frame, int step);
  // A step without a match: Lost while the misses before it were below the
  // threshold, Finished after. A track that is not active is left alone.
  SequenceState Lost(int frame, int step);
  // Back to idle: no id, no label, no history.
  void Free();

  // True unless the track was matched in `frame` and its history covers the
  // last `window` steps without a hole wider than `max_gap` steps.
  bool IsSeqLost(int frame, int window, int max_gap) const;
  // True unless the track was matched in `frame`, every entry of the last
  // `window` steps was isolated, and no hole among them borders on an entry
  // overlapping another detection by more than `occlusion_iou_threshold_`.
  bool IsSeqOcclu(int frame, int window, int unused) const;

  std::vector<PersonTrackFrame> history_;  // oldest first
  SequenceState state_ = Idle;
  int track_id_ = -1;
  int label_ = -1;
  int miss_count_ = 0;
  int lost_threshold_ = 3;
  float occlusion_iou_threshold_ = 0.1f;
  std::function<void(PersonTrackSequence*)> update_callback_;
};

enum DistanceType : int { CenterDistance = 0, Iou = 1, Hiou = 2 };

struct Tvk2MultiIouTrackerCfg {
  float iou_threshold = 0.3f;  // a pair is accepted below a distance of 1 - this
  int prev_det_frames = 3;     // frames a new track is chained back through
  float status_iou_threshold = 0.2f;
  float status_ioa_threshold = 0.3f;
  float occlusion_iou_threshold = 0.1f;
  float start_score_threshold = 0.5f;
  float kalman_param = 1.0f;  // reserved
  int pool_block_size = 16;   // tracks allocated at a time
  float lost_threshold = 5.0f;
  std::function<void(PersonTrackSequence*)> update_callback;
  int distance_type = Hiou;
};

// Follows every head (or person) of a video at once with stable track ids:
// greedy smallest-distance-first association, a track ends at its first step
// without a detection, and a track starts only from a detection seen,
// unassociated, in each of the last `prev_det_frames` frames.
class Tvk2MultiIouTracker {
 public:
  static constexpr size_t kPoolSlots = 1024;

  explicit Tvk2MultiIouTracker(const Tvk2MultiIouTrackerCfg& cfg);
  Tvk2MultiIouTracker(const Tvk2MultiIouTracker&) = delete;
  Tvk2MultiIouTracker& operator=(const Tvk2MultiIouTracker&) = delete;

  // Indexes the detections by position, computes their overlap status and
  // runs one step.
  void Update(const std::vector<ObjectDetection>& detections, int frame);
  void Update(const std::vector<HObjectDetection>& detections, int frame);
  void SetDetCorrIouStatus(std::vector<HObjectDetection>& detections) const;

  void CreateDistanceMap(const std::vector<HObjectDetection>& detections);
  void ResolveTrackDetAssociation(const std::vector<HObjectDetection>& detections);
  void ExtendActiveTracks(int frame, const std::vector<HObjectDetection>& detections);
  void StartNewTracks(int frame, const std::vector<HObjectDetection>& detections);

  // Ends every track and forgets the remembered detections; ids and the step
  // count go on.
  void Finish();
  void Reset() { Finish(); }

  std::vector<PersonTrackSequence*> GetActiveTracks() const;
  PersonTrackSequence* GetTrack(int track_id) const;

  // An idle sequence of the pool, growing it by a block when every pooled
  // sequence is active; null when all slots are taken.
  PersonTrackSequence* TakeIdleSequence();

  AutoIncBuffer distance_buf_;
  AutoIncBuffer association_buf_;
  AutoIncBuffer work_buf_;
  float iou_threshold_;
  int prev_det_frames_;
  float status_iou_threshold_;
  float status_ioa_threshold_;
  float occlusion_iou_threshold_;
  float start_score_threshold_;
  float kalman_param_;
  int pool_block_size_;
  float lost_threshold_;
  std::function<void(PersonTrackSequence*)> update_callback_;
  int distance_type_;
  float no_distance_;
  int next_track_id_ = 0;
  std::vector<PersonTrackSequence*> active_tracks_;
  std::array<std::unique_ptr<PersonTrackSequence[]>, kPoolSlots> track_pool_;
  PrevDetections prev_dets_;
  std::vector<HObjectDetection> candidates_;
  int step_ = -1;

 private:
  float* Distances() const { return static_cast<float*>(distance_buf_.Ptr()); }
  float* Associations() const { return static_cast<float*>(association_buf_.Ptr()); }
  float* Work() const { return static_cast<float*>(work_buf_.Ptr()); }

  // Rows of the matrices of this step: the tracks at its start.
  size_t rows_ = 0;
  size_t cols_ = 0;
};

}  // namespace head_tracker
}  // namespace vxa
