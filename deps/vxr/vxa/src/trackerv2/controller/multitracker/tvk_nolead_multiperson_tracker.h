#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "trackerv2/controller/multitracker/tvk_multiplane_tracker.h"

namespace vxa {

class HeadTrackSequence;

// Frames everyone in view, without a chosen lead. Heads are followed by the
// head multi-object tracker, fed on odd frames with the head detector's
// heads (on a crop around the people of the last person step when the head
// crop switch is on) and on even frames with heads made from the person
// detector's pose landmarks, sized like the head track each one matches. A
// head track counts once it has been seen on enough updates; the target
// position is the union of the counted heads, smoothed when so configured,
// and a centred box of the frame while nobody is counted.
//
// The family's owner hands over the configuration, the detectors, the head
// multi-object tracker and the smoothing filter before Init.
class TvkNoLeadMultiPersonTracker : public TvkMultiPlaneProcessor {
 public:
  // Results of Init and Update.
  enum Result : int {
    kNoLeadTracking = 0,
    kNoLeadBadLabel = 1,
    // Nobody counted for longer than the lost timeout.
    kNoLeadLongLost = 2,
    // Nobody counted, for at most the lost timeout.
    kNoLeadLost = 3,
  };

  TvkNoLeadMultiPersonTracker();
  ~TvkNoLeadMultiPersonTracker() override;

  // Starts over on "person" (the box is not used): counts cleared, the
  // target position the centred box. Any other label is refused (1) and
  // nothing changes. The head multi-object tracker keeps its tracks.
  int Init(const cv::Mat& img, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  // One frame (the box is not used): 0 with at least one counted head, else
  // 3 or, past the lost timeout since the last counted head, 2.
  int Update(const cv::Mat& img, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override;

  // Head detections on the whole image, or with the head crop switch on on
  // a crop around the last person step's people.
  bool UpdateHeadDetection(const cv::Mat& img, float threshold) override;
  // Person detections, one per head: of two whose ear midpoints lie closer
  // than 16 pixels only the better scored stays.
  bool UpdatePersonDetection(const cv::Mat& img, float threshold) override;
  // One entry per counted live head track, and a second one for a counted
  // missed track that carries its miss state. Neither argument is used.
  void UpdateTrackedBoxes(const cv::Mat& img, bool from_landmarks) override;
  // The union of every entry's measured head box; all 0 without entries.
  cv::Rect2d GetMergeTrackedBox(const cv::Size& frame) const override;
  // The box through the smoothing filter when the smoothing switch is on.
  cv::Rect2d MergeTrackedBoxProcess(const cv::Rect2d& box) override;

  // Whether the head track has been counted on active_frames_ updates;
  // with `count` set this update is counted first (a live track one more,
  // a track that is neither tracked nor missed back to 0 unless already
  // active).
  bool CheckActiveTrack(const HeadTrackSequence* track, bool count);
  // The even frames' head detections, made from the person detector's pose
  // landmarks and matched to the current head tracks.
  void UpdateVirtualHeadDetection(const cv::Mat& img);

  // The centred box the target position falls back to: a quarter of the
  // frame's width and height about its middle.
  static cv::Rect2d CentredBox(const cv::Size& frame);

  int active_frames_ = 5;
  int miss_limit_ = 3;
  int64_t current_timestamp_ = 0;
  int64_t last_seen_timestamp_ = 0;
  int status_ = kNoLeadTracking;
  std::unordered_map<int, int> active_counts_;

 private:
  bool SmoothingOn() const;
};

}  // namespace vxa
