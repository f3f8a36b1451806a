#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <vector>

#include "detector/detector.h"

namespace vxa {

// A proposal or gallery sample of the head trackers: a detection with its
// appearance feature. Copies are deep, so a gallery never shares a feature
// row with a proposal that a later step rewrites.
struct TrackDetectionFeat {
  TrackDetectionFeat() = default;
  // Score -1, the class name from the object-class label table, `index` as
  // the detection's trailing tag. A class id the table lacks throws
  // std::out_of_range ("map::at:  key not found").
  TrackDetectionFeat(const cv::Rect2d& box, int class_id, int index);
  TrackDetectionFeat(const TrackDetectionFeat& other);
  TrackDetectionFeat& operator=(const TrackDetectionFeat& other);
  TrackDetectionFeat(TrackDetectionFeat&&) noexcept = default;
  TrackDetectionFeat& operator=(TrackDetectionFeat&&) noexcept = default;

  int sample_label = 0;  // 1 positive, -1 negative, 0 unlabelled
  ObjectDetection detection;
  cv::Mat feature;    // one unit-length CV_32F row; empty until a feature is extracted
  int track_id = -1;  // the multi-head IOU track holding the detection, -1 for none
};

// The gallery of the Tvk2 head tracker a sample goes to.
enum SampleType : int32_t {
  kPositive = 0,
  kNegative = 1,
  kInitNegative = 2,
  kIouPositive = 3,
  kIouNegative = 4,
  kOtherPositive = 5,
  kOtherNegative = 6,
  // The same galleries under the names of the panorama person tracker.
  POS_SAMPLE = kPositive,
  NEG_SAMPLE = kNegative,
  INIT_NEG_SAMPLE = kInitNegative,
  IOU_POS_SAMPLE = kIouPositive,
  IOU_NEG_SAMPLE = kIouNegative,
  OTHER_POS_SAMPLE = kOtherPositive,
  OTHER_NEG_SAMPLE = kOtherNegative,
};

// How one proposal of the Tvk2 head tracker compares with its galleries.
struct Tvk2ProposalScore {
  float pos_score = 0.0f;   // likeness to the positive samples, higher is better
  float neg_score = 0.0f;   // likeness to the negative samples
  float conf_diff = 0.0f;   // summed positive minus summed negative confidences
  float dist_ratio = 0.0f;  // nearest negative over weighted nearest positive distance
};

// How one proposal of the Tvk head tracker compares with its gallery.
struct TvkProposalScore {
  float conf_diff = 0.0f;
  float dist_ratio = 0.0f;
};

// Order of the detections the Tvk2 head tracker does not keep as near its target.
enum Tvk2DetChoseStategy : int32_t {
  kLargestArea = 0,    // larger area first
  kNearestCenter = 1,  // centre nearer the target's centre first
  kClosestArea = 2,    // area closer to the target's area first
};

// The multi-head IOU track the Tvk2 head tracker follows now and the one it
// followed before, with how long each lasted and the re-identification
// scores gathered meanwhile.
class Tvk2TrackIdManager {
 public:
  using ProposalScore = Tvk2ProposalScore;

  struct TrackIdRecord {
    int track_id = -1;  // -1: no track
    int64_t timestamp = 0;
    int frames = 0;
    std::vector<ProposalScore> reid_scores;
  };

  static constexpr size_t kMaxRecords = 2;

  // Frames one update adds: the light interval while a light strategy runs,
  // whatever number the configuration gave.
  void SetStep(int step) { step_ = step; }
  int step() const { return step_; }

  void UpdateTrackId(const int& track_id, const int64_t& timestamp);
  // Appends to the newest record; nothing without a record.
  void UpdateReIDScore(const ProposalScore& score);

  int step_ = 1;
  std::deque<TrackIdRecord> records_;  // oldest first
};

}  // namespace vxa
