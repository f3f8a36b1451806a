/*
 * Keeps the box history of one tracked object and moves the track through its life cycle. On each
 * frame Propagate() appends a predicted box, then either Update() overwrites it with the corrected
 * box or Lost() counts a miss. Without a predictor, Propagate() adds nothing and Update() appends
 * the measured box itself. timestamps_ and boxes_ run in parallel, so a change to the length of
 * one has to be made to the other as well.
 */
#include "trackerv2/track_sequence.h"

#include <algorithm>
#include <limits>

#include "trackerv2/box_ruler.h"
#include "trackerv2/track_predictor_base.h"
#include "trackerv2/track_predictor_factory.h"

namespace vxa {

TrackSequence::TrackSequence(int64_t id, int64_t timestamp, const ObjectDetection& detection,
                             const cv::Size_<int>& frame_size, bool is_panorama, int predictor_type,
                             uint32_t lost_threshold)
    : id_(id),
      class_id_(detection.class_id),
      label_(detection.label),
      ruler_(std::make_shared<BoxRuler>(frame_size.width, frame_size.height, is_panorama)),
      lost_threshold_(lost_threshold) {
  // The predictor stays empty when the type names none, such as kNone; the track then holds
  // measured boxes only. The entries pushed below make back() valid on the histories from the
  // start.
  predictor_ = TrackPredictorFactory::Create(frame_size, detection.box, predictor_type);
  boxes_.push_back(detection.box);
  timestamps_.push_back(timestamp);
  class_ids_.push_back(class_id_);
}

TrackSequence::~TrackSequence() = default;

void TrackSequence::TrimHistory() {
  // Trimmed in chunks of a quarter, so that a long track pays one move per
  // few thousand frames rather than one per frame.
  if (timestamps_.size() <= kMaxHistory + kMaxHistory / 4) return;
  // The limit is 16384 + 4096 = 20480 entries: the 20481st makes the oldest 4097 go and leaves
  // 16384.
  const auto drop = static_cast<long>(timestamps_.size() - kMaxHistory);
  timestamps_.erase(timestamps_.begin(), timestamps_.begin() + drop);
  boxes_.erase(boxes_.begin(), boxes_.begin() + drop);
  // Tested on its own size: with a predictor, Update() adds no class entry, so this history can be
  // far shorter than the other two.
  if (class_ids_.size() > kMaxHistory)
    class_ids_.erase(class_ids_.begin(), class_ids_.begin() + static_cast<long>(class_ids_.size() - kMaxHistory));
}

cv::Rect_<double> TrackSequence::Propagate(int64_t timestamp) {
  // The strict comparison stops a second call for the same timestamp from stepping the filter
  // twice; it returns the box already there.
  if (predictor_ && timestamps_.back() < timestamp) {
    boxes_.push_back(predictor_->Propagate());
    timestamps_.push_back(timestamp);
    TrimHistory();
  }
  return boxes_.back();
}

cv::Rect_<double> TrackSequence::Update(const ObjectDetection& detection, int64_t timestamp) {
  if (predictor_) {
    // Propagate(timestamp) of this frame made the entry that the
    // correction replaces.
    boxes_.back() = predictor_->Update(detection.box);
  } else {
    boxes_.push_back(detection.box);
    timestamps_.push_back(timestamp);
    class_ids_.push_back(detection.class_id);
    TrimHistory();
  }
  // A match ends the run of misses and makes even a kFinishing track active again.
  lost_count_ = 0;
  state_ = kActive;
  return boxes_.back();
}

void TrackSequence::Lost(int64_t timestamp) {
  if (!IsTracking()) return;
  if (timestamps_.back() < timestamp) Propagate(timestamp);
  ++lost_count_;
  // With a threshold of 10 the tenth miss in a row leaves the track kLost; the eleventh makes it
  // kFinishing, and later calls return at the top.
  state_ = lost_count_ > lost_threshold_ ? kFinishing : kLost;
}

void TrackSequence::Finish() {
  // Without a predictor a miss adds no entry, so there is nothing to take back.
  if (predictor_) {
    // Drop the boxes predicted while the object was unseen, but never the
    // first entry: a history is never empty.
    const size_t drop = static_cast<size_t>(std::min<uint64_t>(lost_count_, timestamps_.size() - 1));
    timestamps_.resize(timestamps_.size() - drop);
    boxes_.resize(boxes_.size() - drop);
    // Cleared so that a second Finish() drops no further entries.
    lost_count_ = 0;
  }
  samples_.clear();
  state_ = kFinished;
}

double TrackSequence::DistanceToDetection(const ObjectDetection& detection) const {
  // Infinity rules out a match between different classes; a detection labelled "hand" is measured
  // against a track of any class.
  if (detection.class_id != class_id_ && detection.label != "hand") return std::numeric_limits<double>::infinity();
  const cv::Rect_<double>& b = boxes_.back();
  if (detection.label == "head") return ruler_->GetDiouDist(b, detection.box);
  return ruler_->GetGiouDist(b, detection.box);
}

void TrackSequence::MergeTrackData(std::shared_ptr<TrackSequence> a, std::shared_ptr<TrackSequence> b,
                                   std::vector<std::shared_ptr<TrackSequence>>& tracks,
                                   std::vector<int64_t>& timestamps, std::vector<cv::Rect_<double>>& boxes) {
  for (const auto& t : {a, b}) {
    if (!t->merged_tracks_.empty()) {
      tracks.insert(tracks.end(), t->merged_tracks_.begin(), t->merged_tracks_.end());
    } else {
      tracks.push_back(t);
    }
  }
  // A merge of the two ascending histories: its cost follows the entries
  // held, not the span of timestamps between them.
  const auto& ta = a->timestamps_;
  const auto& tb = b->timestamps_;
  size_t i = 0, j = 0;
  timestamps.reserve(timestamps.size() + ta.size() + tb.size());
  boxes.reserve(boxes.size() + ta.size() + tb.size());
  while (i < ta.size() || j < tb.size()) {
    int64_t t;
    // Histories {1, 2, 4} for a and {2, 3} for b give 1, 2, 3, 4 with a's box at 2: the equal case
    // takes a, and the two loops below then step both past 2.
    if (j >= tb.size() || (i < ta.size() && ta[i] <= tb[j])) {
      t = ta[i];
      timestamps.push_back(t);
      boxes.push_back(a->boxes_[i]);
    } else {
      t = tb[j];
      timestamps.push_back(t);
      boxes.push_back(b->boxes_[j]);
    }
    while (i < ta.size() && ta[i] <= t) ++i;
    while (j < tb.size() && tb[j] <= t) ++j;
  }
}

void TrackSequence::TrackPrefix(std::shared_ptr<TrackSequence>& child, const std::shared_ptr<TrackSequence>& parent) {
  std::vector<std::shared_ptr<TrackSequence>> tracks;
  std::vector<int64_t> timestamps;
  std::vector<cv::Rect_<double>> boxes;
  // The child goes in as a, so its box is kept where both hold a timestamp. The result is built in
  // locals because the merge reads the child's own vectors.
  MergeTrackData(child, parent, tracks, timestamps, boxes);
  std::vector<TrackSample> samples;
  // At most two samples remain: the parent's first and the child's last.
  if (!parent->samples_.empty()) samples.push_back(parent->samples_.front());
  if (!child->samples_.empty()) samples.push_back(child->samples_.back());
  child->samples_ = std::move(samples);
  child->timestamps_ = std::move(timestamps);
  child->boxes_ = std::move(boxes);
  child->label_ = parent->label_;
  child->class_id_ = parent->class_id_;
}

}  // namespace vxa
