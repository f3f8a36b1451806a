#pragma once

// Steps the two face trackers (the long-term face tracker and the Tvk face
// tracker) take alike over the IOU tracker their target is a track of: the
// target's track from frame to frame, the round of tracks its face is
// checked on, and the gallery of the target's face views.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <opencv2/core/types.hpp>
#include <vector>

namespace vxa {

class IOUTracker;
namespace face_recognition {
class FaceEngine;
}

// A box the target had at a time.
struct FaceBoxRecord {
  int64_t timestamp = 0;
  cv::Rect_<double> box;
};

// What became of the target's track in the tracker's last update.
enum FaceTrackFate : int { kFaceTrackFollowed = 0, kFaceTrackMissing = 1, kFaceTrackGone = 2 };

// Followed: an active track `track_id` with a box, whose newest box goes to
// `box`; missing: the track is among the lost ones; gone otherwise.
FaceTrackFate FollowFaceTrack(const IOUTracker& tracker, int track_id, cv::Rect_<double>& box);

// Leaves in `candidates` the one active track whose face is checked next:
// the one after the last checked (the last entry of `candidates`), or the
// first active track once the round is over. Empty without active tracks.
void NextFaceCandidate(const IOUTracker& tracker, std::vector<int>& candidates);

// One check of a face: moves `candidates` on, asks `reid` (box, track id) of
// the active candidate track, and stops at its first true; otherwise the
// target's active track (by `target_id` as it stands after the checks)
// gives `target_box` its newest box.
void FaceReidRound(const IOUTracker& tracker, std::vector<int>& candidates, const int& target_id, const std::function<bool(const cv::Rect_<double>&, int)>& reid,
                   cv::Rect_<double>& target_box);

// The highest finite score the engine gives `feature` against each stored
// view, taken one at a time under `name`; 0 without one.
float FaceGallerySimilarity(face_recognition::FaceEngine& engine, const char* name,
                            const std::vector<std::vector<float>>& gallery, std::vector<float>& feature);

// Appends `view`; beyond `max_views` the newest views after the first
// `kept_views` give way, oldest first.
void AddFaceView(std::vector<std::vector<float>>& gallery, const std::vector<float>& view, size_t kept_views,
                 size_t max_views);

// Appends the box at `now` and drops the records `span` or more older.
void RecordFaceBox(std::vector<FaceBoxRecord>& history, int64_t now, const cv::Rect_<double>& box, int64_t span);

}  // namespace vxa
