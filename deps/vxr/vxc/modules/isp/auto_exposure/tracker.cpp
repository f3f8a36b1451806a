/*
 * Carries face boxes from frame to frame under stable integer ids. Run predicts the live tracks
 * first, because the pairing compares new boxes with predicted ones, then updates the matched
 * tracks, opens new ones and deletes the stale ones last. The live tracks and the per-id flags are
 * changed together, so both maps hold the same ids after a Run.
 */
#include "tracker.h"

#include <algorithm>

#include "munkres.h"

namespace vxc {

namespace {

float TrkBoxIou(const cv::Rect_<int>& d, const cv::Rect_<int>& t) {
  // Boxes that are apart give a negative extent. Without the floor at 0, two negative extents
  // would multiply to a positive overlap.
  const int iw = std::max(0, std::min(t.x + t.width, d.x + d.width) - std::max(t.x, d.x));
  const int ih = std::max(0, std::min(t.y + t.height, d.y + d.height) - std::max(t.y, d.y));
  const float inter = static_cast<float>(iw * ih);
  const float uni = static_cast<float>(t.width * t.height) + static_cast<float>(d.width * d.height) - inter;
  // Two empty boxes do not overlap: 0 rather than 0 / 0, which the
  // assignment could not use.
  if (!(uni > 0.0f)) return 0.0f;
  return inter / uni;
}

}  // namespace

float Tracker::CalculateIou(const cv::Rect_<int>& box, const Track& track) {
  return TrkBoxIou(box, track.GetStateAsBbox());
}

void Tracker::HungarianMatching(const std::vector<std::vector<float>>& iou_matrix, size_t rows, size_t columns,
                                std::vector<std::vector<float>>& association) {
  Matrix<float> cost(rows, columns);
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < columns; ++j) {
      const float iou = iou_matrix[i][j];
      // The solver looks for the lowest total, so overlap is negated: 0.6 costs -0.6. A pair
      // without overlap costs 1, which is worse than any real overlap.
      cost(i, j) = iou != 0.0f ? -iou : 1.0f;
    }
  Munkres<float> solver;
  solver.solve(cost);
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < columns; ++j) association[i][j] = cost(i, j);
}

void Tracker::AssociateDetectionsToTrackers(const std::vector<cv::Rect_<int>>& detections,
                                            std::map<int, Track>& tracks, std::map<int, cv::Rect_<int>>& matched,
                                            std::vector<cv::Rect_<int>>& unmatched, float iou_threshold) {
  // With no tracks the matrix would have no columns, so all detections go straight to the
  // unmatched list.
  if (tracks.empty()) {
    unmatched.insert(unmatched.end(), detections.begin(), detections.end());
    return;
  }
  std::vector<int> ids;
  std::vector<cv::Rect_<int>> boxes;
  for (const auto& [id, track] : tracks) {
    ids.push_back(id);
    boxes.push_back(track.GetStateAsBbox());
  }
  const size_t rows = detections.size();
  const size_t columns = ids.size();
  std::vector<std::vector<float>> iou(rows, std::vector<float>(columns, 0.0f));
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < columns; ++j) iou[i][j] = TrkBoxIou(detections[i], boxes[j]);
  std::vector<std::vector<float>> association(rows, std::vector<float>(columns, 0.0f));
  HungarianMatching(iou, rows, columns, association);
  for (size_t i = 0; i < rows; ++i) {
    size_t j = 0;
    while (j < columns && association[i][j] != 0.0f) ++j;
    // The scan stops at the row's assigned cell. With more detections than tracks some rows have
    // none, and j reaches columns. The overlap is read from iou because association holds just the
    // solver's marks. An assigned pair below the threshold is split: its detection will open a new
    // track.
    if (j < columns && iou[i][j] >= iou_threshold)
      matched[ids[j]] = detections[i];
    else
      unmatched.push_back(detections[i]);
  }
}

void Tracker::Run(const std::vector<cv::Rect_<int>>& detections) {
  for (auto& [id, track] : live_tracks_) {
    track.Predict();
    // Cleared here and set again below for ids that are matched or created in this frame.
    record_ids_[id] = false;
  }
  std::map<int, cv::Rect_<int>> matched;
  std::vector<cv::Rect_<int>> unmatched;
  // Without detections the pairing is skipped, yet the tracks have already been predicted and so
  // still age.
  if (!detections.empty())
    AssociateDetectionsToTrackers(detections, live_tracks_, matched, unmatched, kIouThreshold);
  for (const auto& [id, box] : matched) {
    live_tracks_[id].Update(box);
    record_ids_[id] = true;
  }
  for (const auto& box : unmatched) {
    Track track;
    track.Init(box);
    const int id = next_id_++;
    live_tracks_.emplace(id, track);
    record_ids_[id] = true;
  }
  for (auto it = live_tracks_.begin(); it != live_tracks_.end();) {
    // Predict adds one and Update resets to 0, so a track goes at the 21st Run in a row without a
    // match.
    if (it->second.missed_frames_ > kMaxMissedFrames) {
      // The flag is erased first, since the id is read through the iterator that the next line
      // invalidates.
      record_ids_.erase(it->first);
      it = live_tracks_.erase(it);
    } else {
      ++it;
    }
  }
}

void Tracker::ClearTracks() {
  // Ids start again at 0, so an id kept from before the call may later name a different track.
  next_id_ = 0;
  live_tracks_.clear();
  record_ids_.clear();
}

}  // namespace vxc
