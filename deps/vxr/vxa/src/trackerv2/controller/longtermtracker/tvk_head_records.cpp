/*
 * Builds and copies the candidate records, giving each copy its own feature buffer, and keeps the
 * short history of followed tracks. Updates with an unchanged id extend the newest record, a
 * different id opens another, and scores go to whichever record is newest, so a track's id must be
 * reported before its scores.
 */
#include "trackerv2/controller/longtermtracker/tvk_head_records.h"

#include <stdexcept>

#include "detector/object_class.h"
#include "util/vxa_log.h"

namespace vxa {

TrackDetectionFeat::TrackDetectionFeat(const cv::Rect2d& box, int class_id, int index) {
  const auto name = kObjectClassIdToNameMapping.find(class_id);
  if (name == kObjectClassIdToNameMapping.end()) {
    VXA_LOGE("no class %d in the object-class label table\n", class_id);
    throw std::out_of_range("map::at:  key not found");
  }
  detection.class_id = class_id;
  detection.label = name->second;
  detection.score = -1.0f;
  detection.box = box;
  detection.tag = index;
}

TrackDetectionFeat::TrackDetectionFeat(const TrackDetectionFeat& other)
    : sample_label(other.sample_label),
      detection(other.detection),
      feature(other.feature.clone()),
      track_id(other.track_id) {}

TrackDetectionFeat& TrackDetectionFeat::operator=(const TrackDetectionFeat& other) {
  if (this != &other) {
    sample_label = other.sample_label;
    detection = other.detection;
    // A fresh buffer: the old one may be a row that a gallery still holds.
    feature = other.feature.clone();
    track_id = other.track_id;
  }
  return *this;
}

void Tvk2TrackIdManager::UpdateTrackId(const int& track_id, const int64_t& timestamp) {
  // With a step of 3, ids 5, 5, 8 give 6 frames for track 5 and 3 for track 8. Only the newest
  // record is compared, so an id that returns after another starts a new count.
  if (!records_.empty() && records_.back().track_id == track_id) {
    records_.back().frames += step_;
    records_.back().timestamp = timestamp;
    return;
  }
  // Dropping the oldest first keeps the list within kMaxRecords after the append.
  if (records_.size() >= kMaxRecords) records_.pop_front();
  TrackIdRecord record;
  record.track_id = track_id;
  record.timestamp = timestamp;
  record.frames = step_;
  records_.push_back(std::move(record));
}

void Tvk2TrackIdManager::UpdateReIDScore(const ProposalScore& score) {
  if (records_.empty()) return;
  records_.back().reid_scores.push_back(score);
}

}  // namespace vxa
