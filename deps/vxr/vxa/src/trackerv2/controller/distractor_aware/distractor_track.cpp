/*
 * Adds predictions and features to a track and judges it by its newest entries; timestamps_,
 * boxes_ and scores_ run in parallel, so one index reads the same frame in all three.
 */
#include "trackerv2/controller/distractor_aware/distractor_track.h"

#include "trackerv2/box_util.h"

namespace vxa {

void DistractorTrack::Predict(long long t, cv::Point_<double> offset) {
  cv::Rect_<double> box = boxes_.back();
  box.x += offset.x;
  box.y += offset.y;
  // last_update_ is left alone, so a track with only a prediction at t still counts as lost.
  Append(t, box, 0.5);
}

bool DistractorTrack::UpdateSnapshot(long long t, const cv::Mat& feature) {
  if (snapshots_.size() >= kMaxSnapshots) snapshots_.erase(snapshots_.begin());
  snapshots_.push_back(feature);
  snapshot_time_ = t;
  return true;
}

bool DistractorTrack::IsConfident() const { return scores_.size() < 2 || scores_.back() > 0.6; }

bool DistractorTrack::largeSizeVariation() const {
  const std::size_t n = boxes_.size();
  return n >= 2 && BoxUtil::AreaRatio(boxes_[n - 1], boxes_[n - 2]) > 2.5;
}

bool DistractorTrack::IsGhost(const std::shared_ptr<DistractorTrack>& other) const {
  if (!other || other->timestamps_.size() < 3) return false;
  double giou[3];
  double ios[3];
  const std::size_t n = other->timestamps_.size();
  // Boxes are paired by timestamp, as the histories may differ in length; one unshared frame means
  // no ghost.
  for (int k = 0; k < 3; ++k) {
    const std::size_t oi = n - 1 - static_cast<std::size_t>(k);
    const int64_t t = other->timestamps_[oi];
    std::size_t mine = timestamps_.size();
    for (std::size_t i = timestamps_.size(); i-- > 0;) {
      if (timestamps_[i] == t) {
        mine = i;
        break;
      }
    }
    if (mine == timestamps_.size()) return false;
    giou[k] = BoxUtil::GIOU(other->boxes_[oi], boxes_[mine]);
    ios[k] = BoxUtil::IOSmaller(other->boxes_[oi], boxes_[mine]);
  }
  // Boxes apart in the newest frame rule out a ghost. Otherwise a mean GIOU of 0.35 passes only
  // with a mean IOSmaller above 0.8.
  if (giou[0] < 0) return false;
  const double g = (giou[0] + giou[1] + giou[2]) / 3.0;
  const double s = (ios[0] + ios[1] + ios[2]) / 3.0;
  return g > 0.4 || (g > 0.3 && s > 0.8);
}

}  // namespace vxa
