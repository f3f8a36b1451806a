#pragma once

// What the two face trackers (the long-term face tracker and the Tvk face
// tracker) share: the detector settings, the IOU tracker their target is a
// track of, and the checks of the gallery's features.

#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/mmdetection/configs/config.h"

namespace vxa {

class IOUTracker;
class TrackSequence;

// Makes the IOU tracker's tracks (id, timestamp, first detection); one that
// returns null starts no track. Empty for plain tracks.
using FaceTrackFactory =
    std::function<std::shared_ptr<TrackSequence>(int64_t, int64_t, const ObjectDetection&)>;

// The IOU tracker of a freshly started target and the track it started.
struct FaceTrackStart {
  std::shared_ptr<IOUTracker> tracker;
  // The target's box as a detection of `label` with score 1.
  ObjectDetection start;
  // The first active track after the start, or -1 when none started: the
  // target is then lost.
  int track_id = -1;
};

// A face tracker's detector settings: at most 30 boxes, MNN precision 1.
mmdet::MMDetectionConfig FaceTrackDetectionConfig(mmdet::MMDetectionTask task, const std::string& version,
                                                  float score_threshold);

// Starts the IOU tracker for an image of `frame` size on `box` at
// `frame_index`, its tracks made by `factory`.
FaceTrackStart StartFaceTrack(const cv::Size& frame, const cv::Rect_<double>& box, const std::string& label,
                              int frame_index, const FaceTrackFactory& factory = {});

// The active track whose last box's centre is nearest to `box`'s (the
// first of equals), or null.
const TrackSequence* NearestFaceTrack(const IOUTracker& tracker, const cv::Rect_<double>& box);

// A feature the gallery can compare: finite, not all zero and, when
// `length` is not 0, of that length.
bool FaceFeatureUsable(const std::vector<float>& feature, size_t length);

// r folded onto [0, 0.5]: r below a half, else 1 - r.
inline float FaceFoldHalf(float r) { return r < 0.5f ? r : 1.0f - r; }

}  // namespace vxa
