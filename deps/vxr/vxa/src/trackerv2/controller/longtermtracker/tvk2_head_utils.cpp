/*
 * Links the detections of successive frames into tracks with ids, using greedy matching on a
 * track-by-detection distance matrix. Each step builds the matrix, pairs tracks with detections,
 * extends or frees the tracks, starts new ones from unmatched detections and then stores those
 * detections for later steps. The stages share rows_, cols_ and three buffers, so they must run in
 * that order. Tracks live in pool blocks that stay allocated, and active_tracks_ is rebuilt from
 * the pool at the end of a step to give the matrix rows of the next one.
 */
#include "trackerv2/controller/longtermtracker/tvk2_head_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "trackerv2/box_util.h"
#include "util/vxa_log.h"

namespace vxa {
namespace head_tracker {

namespace {

// A negative count of remembered frames would never let a chain complete,
// so no track would ever start.
int MultiIouRememberedFrames(int frames) {
  if (frames >= 0) return frames;
  VXA_LOGE("multi IOU tracker: %d remembered frames refused, using 0\n", frames);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- PrevDetections

PrevDetections::PrevDetections(int capacity) : capacity_(capacity) {
  if (capacity_ > 0) frames_.resize(static_cast<size_t>(capacity_));
  // Room for the detection itself plus one link per remembered frame, so a capacity of 3 needs 4.
  // The max keeps a negative capacity out of the unsigned conversion.
  chain_.reserve(static_cast<size_t>(std::max(capacity_, 0)) + 1);
}

void PrevDetections::Update(const std::vector<HObjectDetection>& detections) {
  if (capacity_ <= 0) return;
  frames_.push_front(detections);
  while (frames_.size() > static_cast<size_t>(capacity_)) frames_.pop_back();
}

const std::vector<HObjectDetection>& PrevDetections::GetPreDets(const HObjectDetection& detection, bool& complete) {
  chain_.clear();
  chain_.push_back(detection);
  // The reference moves back link by link, so an object that drifts over several frames can still
  // be chained although its oldest box hardly overlaps the newest.
  cv::Rect2d reference = detection.box;
  int matches = 0;
  for (const std::vector<HObjectDetection>& frame : frames_) {
    const HObjectDetection* best = nullptr;
    float best_distance = 1.0f;
    for (const HObjectDetection& candidate : frame) {
      const float d = static_cast<float>(1.0 - BoxUtil::HIOU(reference, candidate.box));
      // The negated test also drops a NaN distance. An HIOU of 0.75 gives 0.25 and passes, 0.65
      // gives 0.35 and does not.
      if (!(static_cast<double>(d) <= 0.3)) continue;
      // On equal distances the earlier candidate in the frame's list stays.
      if (best == nullptr || d < best_distance) {
        best = &candidate;
        best_distance = d;
      }
    }
    if (best == nullptr) break;
    chain_.push_back(*best);
    reference = best->box;
    ++matches;
  }
  // Links were gathered newest first; StartNewTracks replays them in time order.
  std::reverse(chain_.begin(), chain_.end());
  // With a capacity of 0 no frame is visited and 0 equals 0, so a single detection is already a
  // complete chain. After Clear fewer frames than the capacity are stored, and the count cannot
  // reach it until they have refilled.
  complete = matches == capacity_;
  return chain_;
}

// ---------------------------------------------------------------- PersonTrackSequence

PersonTrackFrame::PersonTrackFrame(const HObjectDetection& d, int frame_number, int step_number)
    : frame(frame_number),
      step(step_number),
      label(d.class_id),
      score(d.score),
      box(d.box),
      det_index(d.index),
      max_iou(d.max_iou),
      max_ioa(d.max_ioa),
      sum_ioa(d.sum_ioa),
      iou_status(d.iou_status),
      keypoints(d.keypoints),
      keypoint_scores(d.keypoint_scores) {}

PersonTrackSequence::PersonTrackSequence() { history_.reserve(kHistoryRoom); }

// Neither old history nor the miss count is reset here, so the sequence must be new or have gone
// through Free. The update callback is not called for this first entry.
void PersonTrackSequence::Init(int track_id, int frame, int step, const HObjectDetection& detection) {
  track_id_ = track_id;
  label_ = detection.class_id;
  history_.emplace_back(detection, frame, step);
  state_ = SequenceState::Active;
  VXA_LOGD("Zede Sequence init at Frame[%d], assign track id: %d, assign box = [%f, %f, %f, %f]\n", frame, track_id,
           detection.box.x, detection.box.y, detection.box.width, detection.box.height);
}

void PersonTrackSequence::Update(const HObjectDetection& detection, int frame, int step) {
  history_.emplace_back(detection, frame, step);
  // At 512 entries the oldest goes and 511 remain, so the vector stays within its reserved room.
  // The erase shifts the rest, so indexes into the history do not hold across updates.
  if (history_.size() >= kHistoryRoom) history_.erase(history_.begin());
  // The callback already finds the new entry in the history, but label_, miss_count_ and state_
  // still have their values from before this match.
  if (update_callback_) update_callback_(this);
  label_ = detection.class_id;
  miss_count_ = 0;
  state_ = SequenceState::Active;
}

SequenceState PersonTrackSequence::Lost(int frame, int /*step*/) {
  if (state_ != SequenceState::Active) return state_;
  // The comparison uses the number of misses before this one, hence the post-increment.
  const int before = miss_count_++;
  if (before < lost_threshold_) {
    state_ = SequenceState::Lost;
  } else {
    state_ = SequenceState::Finished;
    if (!history_.empty()) {
      const cv::Rect2d& b = history_.back().box;
      VXA_LOGD("Sort Track Finish at Frame[%d], finish track id: %d, finish box= [%f, %f, %f, %f]\n", frame, track_id_,
               b.x, b.y, b.width, b.height);
    }
  }
  return state_;
}

// The thresholds and the callback stay as they were; StartNewTracks sets them again when the
// sequence is reused. Clearing the history keeps its reserved memory.
void PersonTrackSequence::Free() {
  state_ = SequenceState::Idle;
  track_id_ = -1;
  label_ = -1;
  history_.clear();
  miss_count_ = 0;
}

// Walks back from the newest entry until one lies at or before the start of the window. With the
// newest step at 50 and a window of 10, reaching step 40 without too wide a hole returns false.
// Running out of history first returns true, so a young track counts as lost. Steps measure the
// window, while the frame number only tells whether the track is current.
bool PersonTrackSequence::IsSeqLost(int frame, int window, int max_gap) const {
  if (history_.empty() || history_.back().frame != frame) return true;
  const int lo = history_.back().step - window;
  for (size_t i = history_.size() - 1;; --i) {
    if (history_[i].step <= lo) return false;
    if (i == 0) return true;
    // The difference is 1 for consecutive steps, so a max_gap of 1 tolerates no missed step.
    if (history_[i].step - history_[i - 1].step > max_gap) return true;
  }
}

bool PersonTrackSequence::IsSeqOcclu(int frame, int window, int /*unused*/) const {
  if (history_.empty() || history_.back().frame != frame) return true;
  const int lo = history_.back().step - window;
  const double limit = occlusion_iou_threshold_;
  for (size_t i = history_.size() - 1;; --i) {
    const PersonTrackFrame& e = history_[i];
    if (e.step <= lo) return false;
    // A status that was never computed is -1 and counts as occluded too.
    if (e.iou_status != Isolated) return true;
    if (i == 0) return true;
    const PersonTrackFrame& before = history_[i - 1];
    // A difference of 2 or more means at least one missed step. It counts as occlusion only if the
    // box on either side of the hole overlapped another detection, even when the older one lies
    // before the window.
    if (e.step - before.step >= 2 && (e.max_iou > limit || before.max_iou > limit)) return true;
  }
}

// ---------------------------------------------------------------- Tvk2MultiIouTracker

Tvk2MultiIouTracker::Tvk2MultiIouTracker(const Tvk2MultiIouTrackerCfg& cfg)
    : iou_threshold_(cfg.iou_threshold),
      prev_det_frames_(MultiIouRememberedFrames(cfg.prev_det_frames)),
      status_iou_threshold_(cfg.status_iou_threshold),
      status_ioa_threshold_(cfg.status_ioa_threshold),
      occlusion_iou_threshold_(cfg.occlusion_iou_threshold),
      start_score_threshold_(cfg.start_score_threshold),
      kalman_param_(cfg.kalman_param),
      pool_block_size_(cfg.pool_block_size),
      lost_threshold_(cfg.lost_threshold),
      update_callback_(cfg.update_callback),
      distance_type_(cfg.distance_type),
      no_distance_(std::numeric_limits<float>::infinity()),
      prev_dets_(prev_det_frames_) {
  if (pool_block_size_ < 1) {
    // A block of no tracks would leave every new track without a place.
    VXA_LOGE("multi IOU tracker: pool block size %d refused, using 1\n", pool_block_size_);
    pool_block_size_ = 1;
  }
  distance_buf_.Create(256);
  association_buf_.Create(256);
  work_buf_.Create(256);
  active_tracks_.reserve(128);
  // Only the first block is allocated up front; the other slots stay null until TakeIdleSequence
  // needs them.
  track_pool_[0] = std::make_unique<PersonTrackSequence[]>(static_cast<size_t>(pool_block_size_));
  candidates_.reserve(static_cast<size_t>(pool_block_size_));
  VXA_LOGI("Zede Sort Tracker module created.");
}

void Tvk2MultiIouTracker::Update(const std::vector<ObjectDetection>& detections, int frame) {
  std::vector<HObjectDetection> indexed;
  indexed.reserve(detections.size());
  for (size_t i = 0; i < detections.size(); ++i) {
    indexed.emplace_back(detections[i]);
    // The position travels with the detection into the track history as det_index, which leads
    // back to the caller's list.
    indexed.back().index = static_cast<int>(i);
  }
  // This must come before the step, because history entries and candidates copy the overlap
  // values.
  SetDetCorrIouStatus(indexed);
  Update(indexed, frame);
}

void Tvk2MultiIouTracker::SetDetCorrIouStatus(std::vector<HObjectDetection>& detections) const {
  const size_t n = detections.size();
  for (size_t i = 0; i < n; ++i) {
    float sum_ioa = 0.0f, max_ioa = 0.0f, max_iou = 0.0f;
    for (size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      // IOA depends on which box comes first, so both orders of a pair are computed.
      const float ioa = static_cast<float>(BoxUtil::IOA(detections[i].box, detections[j].box));
      sum_ioa += ioa;
      max_ioa = std::max(max_ioa, ioa);
      max_iou = std::max(max_iou, static_cast<float>(BoxUtil::IOU(detections[i].box, detections[j].box)));
    }
    HObjectDetection& d = detections[i];
    d.max_iou = max_iou;
    d.max_ioa = max_ioa;
    d.sum_ioa = sum_ioa;
    // The sum of the shares is tested, so several small overlaps add up. With thresholds 0.2 and
    // 0.3 and a low IOU, a sum of 0.25 is Isolated, 0.45 is Near and 0.7 is Crowded. A lone
    // detection has zeros throughout.
    if (status_iou_threshold_ > max_iou && status_ioa_threshold_ > sum_ioa) {
      d.iou_status = Isolated;
    } else if (2 * status_iou_threshold_ > max_iou && 2 * status_ioa_threshold_ > sum_ioa) {
      d.iou_status = Near;
    } else {
      d.iou_status = Crowded;
    }
  }
}

void Tvk2MultiIouTracker::Update(const std::vector<HObjectDetection>& detections, int frame) {
  ++step_;
  CreateDistanceMap(detections);
  ResolveTrackDetAssociation(detections);
  ExtendActiveTracks(frame, detections);
  StartNewTracks(frame, detections);
  // Storing the candidates before StartNewTracks would let a detection match itself as its own
  // predecessor. Candidates that have just started a track are stored too.
  prev_dets_.Update(candidates_);

  // During the step the list keeps its order, because the matrix rows refer to it, and it may
  // point to sequences already freed or reused. Rebuilding it here drops those and adds the new
  // tracks.
  active_tracks_.clear();
  for (const auto& block : track_pool_) {
    if (!block) continue;
    for (int k = 0; k < pool_block_size_; ++k)
      if (block[k].state_ == SequenceState::Active) active_tracks_.push_back(&block[k]);
  }
}

namespace {

// Distance between the centres divided by the diagonal of the box enclosing both, so it does not
// depend on image scale. Two 30 by 40 boxes at (0, 0) and (30, 40) have centres 50 apart and an
// enclosing diagonal of 100, which gives 0.5.
double MultiIouCentreDistance(const cv::Rect2d& t, const cv::Rect2d& d) {
  const double dx = (t.x + t.width / 2) - (d.x + d.width / 2);
  const double dy = (t.y + t.height / 2) - (d.y + d.height / 2);
  double w, h;
  // If one box has no area, the other's size alone sets the scale, and the result may exceed 1.
  // The negated tests treat NaN sizes as empty.
  if (!(t.width > 0) || !(t.height > 0)) {
    w = d.width;
    h = d.height;
  } else if (!(d.width > 0) || !(d.height > 0)) {
    w = t.width;
    h = t.height;
  } else {
    w = std::max(t.x + t.width, d.x + d.width) - std::min(t.x, d.x);
    h = std::max(t.y + t.height, d.y + d.height) - std::min(t.y, d.y);
  }
  const double diagonal = std::sqrt(w * w + h * h);
  if (!(diagonal > 0)) return std::numeric_limits<double>::infinity();  // two empty boxes
  return std::sqrt(dx * dx + dy * dy) / diagonal;
}

}  // namespace

void Tvk2MultiIouTracker::CreateDistanceMap(const std::vector<HObjectDetection>& detections) {
  rows_ = active_tracks_.size();
  cols_ = detections.size();
  // One of the two counts is then 0, which the later stages test before touching the buffers.
  if (rows_ == 0 || cols_ == 0) return;
  const size_t bytes = rows_ * cols_ * sizeof(float);
  if (bytes > std::numeric_limits<unsigned>::max()) {
    VXA_LOGE("multi IOU tracker: %zu tracks by %zu detections refused\n", rows_, cols_);
    // With both counts at 0 the step goes on without matches: the active tracks end and the
    // detections all become candidates.
    rows_ = cols_ = 0;
    return;
  }
  distance_buf_.IncreaseTo(static_cast<unsigned>(bytes));
  association_buf_.IncreaseTo(static_cast<unsigned>(bytes));
  work_buf_.IncreaseTo(static_cast<unsigned>(bytes));
  float* dist = Distances();
  for (size_t t = 0; t < rows_; ++t) {
    const PersonTrackSequence& track = *active_tracks_[t];
    // An active track has at least one entry, because Init and Update append before they set the
    // state.
    const cv::Rect2d& tb = track.history_.back().box;
    for (size_t d = 0; d < cols_; ++d) {
      float& entry = dist[t * cols_ + d];
      entry = no_distance_;
      const HObjectDetection& det = detections[d];
      // Pairs of different classes get 1, or 10 for centre distances, which is not below the
      // acceptance limit of 0.7 at an iou_threshold_ of 0.3. An unknown distance type leaves
      // infinity, so nothing pairs up.
      const bool same_class = track.label_ == det.class_id;
      switch (distance_type_) {
        case Hiou:
          entry = same_class ? static_cast<float>(1.0 - BoxUtil::HIOU(tb, det.box)) : 1.0f;
          break;
        case Iou:
          entry = same_class ? static_cast<float>(1.0 - BoxUtil::IOU(tb, det.box)) : 1.0f;
          break;
        case CenterDistance:
          entry = same_class ? static_cast<float>(MultiIouCentreDistance(tb, det.box)) : 10.0f;
          break;
        default:
          break;
      }
      if (std::isnan(entry)) entry = no_distance_;
    }
  }
}

void Tvk2MultiIouTracker::ResolveTrackDetAssociation(const std::vector<HObjectDetection>& /*detections*/) {
  if (rows_ == 0 || cols_ == 0) return;
  const size_t n = rows_ * cols_;
  float* assoc = Associations();
  float* work = Work();
  std::fill(assoc, assoc + n, 0.0f);
  // Pairs are struck out in a copy, since ExtendActiveTracks reads the original distances again.
  std::copy(Distances(), Distances() + n, work);
  const float accept_below = 1.0f - iou_threshold_;
  // Each round takes the smallest distance left and retires its row and column, so a track and a
  // detection are paired at most once. Take track 0 at 0.1 and 0.2 and track 1 at 0.15 and 0.6:
  // first 0.1 pairs track 0 with detection 0, then track 1 is left with 0.6, although the other
  // pairing has the smaller total.
  for (;;) {
    float best = no_distance_;
    size_t bt = 0, bd = 0;
    bool found = false;
    for (size_t d = 0; d < cols_; ++d)
      for (size_t t = 0; t < rows_; ++t) {
        const float v = work[t * cols_ + d];
        // Struck cells are infinite and cannot pass this strict test, which ends the loop. Ties go
        // to the lowest detection, then to the lowest track.
        if (v < best) {
          best = v;
          bt = t;
          bd = d;
          found = true;
        }
      }
    if (!found) return;
    // A refused pair is marked -1 and retired as well. This loses nothing, because every remaining
    // distance is at least as large.
    assoc[bt * cols_ + bd] = best < accept_below ? 1.0f : -1.0f;
    for (size_t d = 0; d < cols_; ++d) work[bt * cols_ + d] = no_distance_;
    for (size_t t = 0; t < rows_; ++t) work[t * cols_ + bd] = no_distance_;
  }
}

void Tvk2MultiIouTracker::ExtendActiveTracks(int frame, const std::vector<HObjectDetection>& detections) {
  const bool matrices = rows_ > 0 && cols_ > 0;
  for (size_t t = 0; t < active_tracks_.size(); ++t) {
    PersonTrackSequence* track = active_tracks_[t];
    int match = -1;
    if (matrices && t < rows_) {
      const float* assoc = Associations() + t * cols_;
      for (size_t d = 0; d < cols_; ++d)
        if (assoc[d] > 0) {
          match = static_cast<int>(d);
          break;
        }
    }
    if (match >= 0 && 1.0f - Distances()[t * cols_ + static_cast<size_t>(match)] >= iou_threshold_) {
      track->Update(detections[static_cast<size_t>(match)], frame, step_);
      // A track fed only by detections no detector vouches for ends.
      const int keep = track->lost_threshold_;
      // With lost_threshold_ at 5 the six newest entries are examined. One entry with a label of 0
      // or more and a positive score keeps the track, and a shorter history is not judged.
      const size_t span = static_cast<size_t>(keep) + 1;
      if (keep >= 0 && track->history_.size() >= span) {
        bool unvouched = true;
        for (size_t k = track->history_.size() - span; k < track->history_.size() && unvouched; ++k)
          unvouched = track->history_[k].label < 0 || track->history_[k].score <= 0;
        if (unvouched) track->Free();
      }
    } else {
      // A missed step takes the state out of Active, so the sequence is freed at once. An object
      // that comes back has to pass StartNewTracks and gets a new id.
      if (track->Lost(frame, step_) != SequenceState::Active) track->Free();
    }
  }
}

PersonTrackSequence* Tvk2MultiIouTracker::TakeIdleSequence() {
  for (auto& block : track_pool_) {
    // Slots fill in order, so the first null one means that every sequence in the earlier blocks
    // is active.
    if (!block) {
      block = std::make_unique<PersonTrackSequence[]>(static_cast<size_t>(pool_block_size_));
      return &block[0];
    }
    for (int k = 0; k < pool_block_size_; ++k)
      if (block[k].state_ != SequenceState::Active) return &block[k];
  }
  return nullptr;
}

void Tvk2MultiIouTracker::StartNewTracks(int frame, const std::vector<HObjectDetection>& detections) {
  candidates_.clear();
  candidates_.reserve(detections.size());
  const bool matrices = rows_ > 0 && cols_ > 0;
  for (size_t d = 0; d < detections.size(); ++d) {
    bool accepted = false;
    if (matrices)
      for (size_t t = 0; t < rows_ && !accepted; ++t) accepted = Associations()[t * cols_ + d] == 1.0f;
    // Detections without a pair and those in a refused pair, marked -1, both end up here.
    if (!accepted) candidates_.push_back(detections[d]);
  }
  for (const HObjectDetection& candidate : candidates_) {
    // Weak detections start no track but stay in candidates_, so they can serve as earlier links
    // of a later chain.
    if (candidate.score < start_score_threshold_) continue;
    bool complete = false;
    // The chain refers to a buffer inside prev_dets_, so it must be used up before the next
    // candidate is looked up.
    const std::vector<HObjectDetection>& chain = prev_dets_.GetPreDets(candidate, complete);
    if (!complete) continue;
    PersonTrackSequence* track = TakeIdleSequence();
    if (track == nullptr) {
      VXA_LOGE("multi IOU tracker: all %zu track blocks in use, no track started\n", kPoolSlots);
      return;
    }
    if (track->state_ != SequenceState::Idle) track->Free();
    const int n = static_cast<int>(chain.size());
    // The track is dated back to its oldest link. A chain of 4 at frame 100 and step 50 starts at
    // frame 97 and step 47, and the replay below ends on 100 and 50. This counts one frame number
    // per step.
    track->Init(next_track_id_, frame - n + 1, step_ - n + 1, chain[0]);
    track->lost_threshold_ = static_cast<int>(lost_threshold_);
    // Set before the replay, so the callback sees the chain's entries from the second one on.
    track->update_callback_ = update_callback_;
    track->occlusion_iou_threshold_ = occlusion_iou_threshold_;
    for (int i = 1; i < n; ++i) track->Update(chain[static_cast<size_t>(i)], frame - n + 1 + i, step_ - n + 1 + i);
    ++next_track_id_;
  }
}

// Pointers held by callers stay valid but now show an idle sequence with id -1. With 3 remembered
// frames, three more steps must pass before a new track can start.
void Tvk2MultiIouTracker::Finish() {
  for (PersonTrackSequence* track : active_tracks_) track->Free();
  active_tracks_.clear();
  candidates_.clear();
  prev_dets_.Clear();
}

std::vector<PersonTrackSequence*> Tvk2MultiIouTracker::GetActiveTracks() const {
  std::vector<PersonTrackSequence*> out;
  out.reserve(active_tracks_.size());
  for (PersonTrackSequence* track : active_tracks_)
    if (track->state_ == SequenceState::Active) out.push_back(track);
  return out;
}

// Searches only the tracks active at the end of the last step and returns null for other ids. The
// pointer may stand for a different track after the next step, so look it up again.
PersonTrackSequence* Tvk2MultiIouTracker::GetTrack(int track_id) const {
  for (PersonTrackSequence* track : active_tracks_)
    if (track->track_id_ == track_id) return track;
  return nullptr;
}

}  // namespace head_tracker
}  // namespace vxa
