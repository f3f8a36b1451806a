#include "trackerv2/controller/longtermtracker/face_track_steps.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "application/face_recognition/database/database.h"
#include "application/face_recognition/face_engine/face_engine.h"
#include "trackerv2/iou_tracker.h"

namespace vxa {

FaceTrackFate FollowFaceTrack(const IOUTracker& tracker, int track_id, cv::Rect_<double>& box) {
  for (const TrackSequencePtr& t : tracker.active_tracks_) {
    if (t->id_ == track_id && !t->boxes_.empty()) {
      box = t->boxes_.back();
      return kFaceTrackFollowed;
    }
  }
  for (const TrackSequencePtr& t : tracker.lost_tracks_)
    if (t->id_ == track_id) return kFaceTrackMissing;
  return kFaceTrackGone;
}

void NextFaceCandidate(const IOUTracker& tracker, std::vector<int>& candidates) {
  const bool have_prev = !candidates.empty();
  const int prev = have_prev ? candidates.back() : 0;
  candidates.clear();
  std::vector<int> all;
  bool passed = false;
  for (const TrackSequencePtr& t : tracker.active_tracks_) {
    const int id = static_cast<int>(t->id_);
    all.push_back(id);
    if (passed) candidates.push_back(id);
    if (have_prev && id == prev) passed = true;
  }
  candidates.insert(candidates.end(), all.begin(), all.end());
  if (candidates.size() > 1) candidates.resize(1);
}

void FaceReidRound(const IOUTracker& tracker, std::vector<int>& candidates, const int& target_id, const std::function<bool(const cv::Rect_<double>&, int)>& reid,
                   cv::Rect_<double>& target_box) {
  const std::vector<TrackSequencePtr> tracks = tracker.active_tracks_;
  NextFaceCandidate(tracker, candidates);
  for (const TrackSequencePtr& t : tracks) {
    if (t->boxes_.empty()) continue;
    const int id = static_cast<int>(t->id_);
    if (std::find(candidates.begin(), candidates.end(), id) == candidates.end()) continue;
    if (reid(t->boxes_.back(), id)) return;
  }
  for (const TrackSequencePtr& t : tracks) {
    if (t->id_ == target_id && !t->boxes_.empty()) {
      target_box = t->boxes_.back();
      return;
    }
  }
}

float FaceGallerySimilarity(face_recognition::FaceEngine& engine, const char* name,
                            const std::vector<std::vector<float>>& gallery, std::vector<float>& feature) {
  float best = 0.0f;
  for (const std::vector<float>& stored : gallery) {
    engine.Delete(name);
    engine.Update(name, stored);
    face_recognition::QueryResult result;
    engine.Recognize(feature, result);
    if (std::isfinite(result.score)) best = std::max(best, result.score);
  }
  return best;
}

void AddFaceView(std::vector<std::vector<float>>& gallery, const std::vector<float>& view, size_t kept_views,
                 size_t max_views) {
  gallery.push_back(view);
  while (gallery.size() > max_views) gallery.erase(gallery.begin() + static_cast<std::ptrdiff_t>(kept_views));
}

void RecordFaceBox(std::vector<FaceBoxRecord>& history, int64_t now, const cv::Rect_<double>& box, int64_t span) {
  history.push_back({now, box});
  // One oldest entry per update: after a jump of the timestamps the older
  // boxes leave one frame at a time.
  if (now - history.front().timestamp >= span) history.erase(history.begin());
}

}  // namespace vxa
