#pragma once

#include <array>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/core/types.hpp>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/operations/auto_buffer.h"
#include "trackerv2/prev_detections.h"
#include "trackerv2/zede_general_kal_flt.h"

namespace vxa {

// The attribute text of a detection made up from other detections rather
// than seen by a detector.
constexpr const char* kVirtualDetection = "virtual";

// One frame of a head track.
struct HeadTrackFrame {
  int32_t frame_index = 0;
  // Class id and score of the detection written here; -1 and 0 for a frame
  // that was only predicted.
  int32_t class_id = -1;
  float score = 0.0f;
  // The detection's box; a predicted frame repeats the one before it.
  cv::Rect2d measured_box;
  // The Kalman filter's box after this frame: corrected after a detection,
  // predicted otherwise.
  cv::Rect2d filtered_box;
  bool is_virtual = false;
};

class HeadTrackSequence;
using HeadTrackHook = std::function<void(HeadTrackSequence*)>;

// One head track. Status 1 tracked (a detection on the newest frame), 2
// missed, 3 finished (only inside one wrapper update), 4 free.
class HeadTrackSequence {
 public:
  static constexpr size_t kHistoryCapacity = 1024;
  enum Status : int32_t { kTracked = 1, kMissed = 2, kFinished = 3, kFree = 4 };

  HeadTrackSequence();

  // Starts the track on the detection at `frame_index`.
  void Init(int track_id, int frame_index, const ObjectDetection& det);
  // Predicts one filter step and appends a frame for `frame_index`, unless
  // the newest frame is already that late.
  void Propagate(int frame_index);
  // Writes the detection into the newest frame (made by Propagate for this
  // frame): the hook runs first and may move the measured box, then the
  // filter is corrected with it.
  void Update(const ObjectDetection& det, int frame_index);
  // One more miss; the new status (3 once the misses exceed max_misses_).
  int Lost(int frame_index);
  // Back to free: id, class, misses and history cleared, the filter set up
  // again with the process noise.
  void Release();

  std::vector<HeadTrackFrame> history_;
  int32_t status_ = kFree;
  int32_t track_id_ = -1;
  int32_t class_id_ = -1;
  int32_t miss_count_ = 0;
  ZedeGeneralKalFlt filter_;
  int32_t max_misses_ = 3;
  float process_noise_ = 1.0f;
  HeadTrackHook update_hook_;

 private:
  // The predicted frame of Propagate, without its lateness check.
  void AppendPrediction(int frame_index);
  // The detection written into the newest frame, as Update.
  void WriteDetection(const ObjectDetection& det);

  friend class TvkHeadMotWrapper;
};

struct TvkHeadMotWrapperCfg {
  // A track and a detection pair only below a distance of 1 - this.
  float match_threshold = 0.3f;
  // Past frames of unpaired detections a new track is chained back through.
  int32_t history_length = 5;
  // Smallest score that may start a track.
  float start_score = 0.5f;
  float process_noise = 1.0f;
  // Tracks per pool block.
  int32_t pool_block_size = 16;
  // Misses a track survives (truncated to a whole number).
  float max_misses = 8.0f;
  HeadTrackHook update_hook;
};

// Owns every head track in blocks of fresh tracks; tracks are reused once
// free, blocks live as long as the pool.
class HeadTrackPool {
 public:
  static constexpr int kMaxBlocks = 1024;
  explicit HeadTrackPool(int block_size);
  // The first track that is neither tracked nor missed, in block order;
  // a new block when all are busy; null when every block is full.
  HeadTrackSequence* Take();
  int block_size() const { return block_size_; }
  int block_count() const;
  HeadTrackSequence* Block(int i) const { return blocks_[static_cast<size_t>(i)].get(); }

 private:
  int block_size_;
  std::array<std::unique_ptr<HeadTrackSequence[]>, kMaxBlocks> blocks_;
};

// A small multi-object tracker of head detections. Each frame it predicts
// every live track, pairs tracks with detections greedily by the centre
// distance relative to the enclosing box, extends the paired tracks, counts
// a miss for the others and finishes those that missed too often. An
// unpaired head starts a track only once it can be chained back through the
// unpaired detections of each of the last history-length frames.
class TvkHeadMotWrapper {
 public:
  explicit TvkHeadMotWrapper(const TvkHeadMotWrapperCfg& cfg);

  // One frame; frame indexes grow by one per call.
  void Update(const std::vector<ObjectDetection>& dets, int frame_index);
  void CreateDistanceMap(const std::vector<ObjectDetection>& dets);
  void ResolveTrackDetAssociation(const std::vector<ObjectDetection>& dets);
  void ExtendActiveTracks(int frame_index, const std::vector<ObjectDetection>& dets);
  void StartNewTracks(int frame_index, const std::vector<ObjectDetection>& dets);

  // The tracks with status 1 or 2, in pool order.
  const std::vector<HeadTrackSequence*>& GetActiveTracks() const { return active_tracks_; }
  // Track t's distance to detection d, and whether they were paired (1),
  // refused (-1) or not considered (0), as of the last frame with both.
  float Distance(size_t t, size_t d, size_t n_dets) const {
    return distance_map_.Ptr() ? static_cast<const float*>(distance_map_.Ptr())[t * n_dets + d] : 0.0f;
  }
  float Pair(size_t t, size_t d, size_t n_dets) const {
    return pair_map_.Ptr() ? static_cast<const float*>(pair_map_.Ptr())[t * n_dets + d] : 0.0f;
  }

  AutoIncBuffer distance_map_;
  AutoIncBuffer pair_map_;
  AutoIncBuffer work_map_;
  float match_threshold_;
  int32_t history_length_;
  float start_score_;
  float process_noise_;
  int32_t pool_block_size_;
  float max_misses_;
  HeadTrackHook update_hook_;
  int32_t next_track_id_ = 0;
  float empty_value_;
  std::vector<HeadTrackSequence*> active_tracks_;
  HeadTrackPool track_pool_;
  basketball_ae::PrevDetections prev_detections_;
  std::vector<ObjectDetection> unpaired_detections_;
  std::ofstream trace_stream_;
  bool trace_enabled_ = false;

 private:
  // Grows the three maps to hold `cells` floats.
  void ReserveMaps(size_t cells);
  bool Tracing() const { return trace_enabled_ && trace_stream_.is_open(); }
};

}  // namespace vxa
