#include "trackerv2/controller/longtermtracker/face_track_support.h"

#include <cmath>
#include <limits>

#include "trackerv2/iou_tracker.h"

namespace vxa {

namespace {

cv::Point2f Centre(const cv::Rect_<double>& b) {
  return {static_cast<float>(b.x + 0.5 * b.width), static_cast<float>(b.y + 0.5 * b.height)};
}

}  // namespace

mmdet::MMDetectionConfig FaceTrackDetectionConfig(mmdet::MMDetectionTask task, const std::string& version,
                                                  float score_threshold) {
  mmdet::MMDetectionConfig config(task, mmdet::kRatio1x1, version);
  config.detection_params.score_threshold = score_threshold;
  config.detection_params.max_per_class = 30;
  config.mnn_params.precision = 1;
  return config;
}

FaceTrackStart StartFaceTrack(const cv::Size& frame, const cv::Rect_<double>& box, const std::string& label,
                              int frame_index, const FaceTrackFactory& factory) {
  FaceTrackStart s;
  const IOUTrackCfg cfg{3, 30, 15, true, false, false, -1, 0.5};
  s.tracker = std::make_shared<IOUTracker>(factory, frame.width, frame.height, cfg);
  s.start.class_id = 0;
  s.start.label = label;
  s.start.score = 1.0f;
  s.start.box = box;
  s.tracker->Update({s.start}, frame_index);
  // A track factory may refuse the start: then there is no track to follow.
  if (!s.tracker->active_tracks_.empty()) s.track_id = static_cast<int>(s.tracker->active_tracks_[0]->id_);
  return s;
}

const TrackSequence* NearestFaceTrack(const IOUTracker& tracker, const cv::Rect_<double>& box) {
  const cv::Point2f centre = Centre(box);
  const TrackSequence* nearest = nullptr;
  float best = std::numeric_limits<float>::infinity();
  for (const TrackSequencePtr& t : tracker.active_tracks_) {
    if (t->boxes_.empty()) continue;
    const cv::Point2f d = Centre(t->boxes_.back()) - centre;
    const float dist = d.x * d.x + d.y * d.y;
    if (!nearest || dist < best) {
      nearest = t.get();
      best = dist;
    }
  }
  return nearest;
}

bool FaceFeatureUsable(const std::vector<float>& feature, size_t length) {
  if (feature.empty() || (length != 0 && feature.size() != length)) return false;
  double norm = 0.0;
  for (float v : feature) {
    if (!std::isfinite(v)) return false;
    norm += static_cast<double>(v) * v;
  }
  return norm > 0.0;
}

}  // namespace vxa
