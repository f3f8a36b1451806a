/*
 * Follows heads from frame to frame by pairing detections with live tracks on normalised centre
 * distance. Update drives each frame: tracks get a placeholder entry, a track-by-detection
 * distance map is filled, a greedy pass turns it into a pair map, and paired tracks take their
 * detection while the others count a miss. Unpaired detections may start tracks when earlier
 * frames supply a complete chain for them. The pool owns the tracks, and active_tracks_ holds bare
 * pointers into it, rebuilt from the track states at the end of each Update.
 */
#include "trackerv2/controller/multitracker/tvk_head_mot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/vxa_log.h"

namespace vxa {

namespace {

// Map cells of a track whose class or size differs too much from the
// detection's: never paired.
constexpr float kHeadFarApart = 10.0f;
// A ratio of exactly 4 still fits: widths 40 and 10 pass, 41 and 10 do not.
constexpr float kHeadMaxSizeRatio = 4.0f;
// Room for 64 float cells, such as 3 tracks by 20 detections; ReserveMaps asks for more when a
// frame needs it.
constexpr unsigned kHeadMapStartBytes = 256;
constexpr size_t kHeadActiveReserve = 128;

// Centre distance divided by the diagonal of the box enclosing both, so the measure does not
// depend on image scale. Two 10x10 boxes at x 0 and x 10 have centres 10 apart in a 20x10
// enclosure, giving 10 / 22.4, about 0.45. A box without area lends no extent, and the other box's
// diagonal is used instead.
float HeadCentreDistance(const cv::Rect2d& track_box, const cv::Rect2d& det_box) {
  double ew;
  double eh;
  if (track_box.width <= 0 || track_box.height <= 0) {
    ew = det_box.width;
    eh = det_box.height;
  } else if (det_box.width <= 0 || det_box.height <= 0) {
    ew = track_box.width;
    eh = track_box.height;
  } else {
    const double x0 = std::min(track_box.x, det_box.x);
    const double y0 = std::min(track_box.y, det_box.y);
    ew = std::max(track_box.x + track_box.width, det_box.x + det_box.width) - x0;
    eh = std::max(track_box.y + track_box.height, det_box.y + det_box.height) - y0;
  }
  const double dx = (track_box.x + track_box.width / 2) - (det_box.x + det_box.width / 2);
  const double dy = (track_box.y + track_box.height / 2) - (det_box.y + det_box.height / 2);
  return static_cast<float>(std::sqrt(dx * dx + dy * dy) / std::sqrt(ew * ew + eh * eh));
}

// Each ratio is tested together with its inverse, so it does not matter which box is larger. A
// zero width against a positive one gives an infinite inverse and fails.
bool HeadSizesFit(const cv::Rect2d& track_box, const cv::Rect2d& det_box) {
  const float rw = static_cast<float>(track_box.width) / static_cast<float>(det_box.width);
  const float rh = static_cast<float>(track_box.height) / static_cast<float>(det_box.height);
  return !(std::max(rw, 1.0f / rw) > kHeadMaxSizeRatio || std::max(rh, 1.0f / rh) > kHeadMaxSizeRatio);
}

}  // namespace

// ---- HeadTrackSequence ----

HeadTrackSequence::HeadTrackSequence() {
  history_.reserve(kHistoryCapacity);
  filter_.SetSystemDefaultParam(1.0f);
}

// Expects a sequence that is new or released: the entry is appended to the history, and the miss
// count is not reset here.
void HeadTrackSequence::Init(int track_id, int frame_index, const ObjectDetection& det) {
  track_id_ = track_id;
  class_id_ = det.class_id;
  HeadTrackFrame entry;
  entry.frame_index = frame_index;
  entry.class_id = det.class_id;
  entry.score = det.score;
  entry.measured_box = det.box;
  entry.filtered_box = filter_.Init(det.box);
  entry.is_virtual = false;
  history_.push_back(entry);
  // Dropping the oldest entry as soon as the capacity is reached keeps the vector within its
  // reserve, so push_back does not reallocate.
  if (history_.size() >= kHistoryCapacity) history_.erase(history_.begin());
  status_ = kTracked;
  VXA_LOGD("Zede Sequence init at Frame[%d], assign track id: %d, assign box = [%f, %f, %f, %f]\n",
           history_.back().frame_index, track_id_, det.box.x, det.box.y, det.box.width, det.box.height);
}

// Needs a non-empty history. The entry is a placeholder with class -1 and score 0 that carries the
// last measured box forward; only the filtered box moves. WriteDetection overwrites it if the
// track is paired in this frame.
void HeadTrackSequence::AppendPrediction(int frame_index) {
  HeadTrackFrame entry;
  entry.frame_index = frame_index;
  entry.class_id = -1;
  entry.score = 0.0f;
  entry.measured_box = history_.back().measured_box;
  entry.filtered_box = filter_.Propagate();
  entry.is_virtual = false;
  history_.push_back(entry);
  if (history_.size() >= kHistoryCapacity) history_.erase(history_.begin());
}

// Does nothing when the history already reaches the frame, so a second call for the same frame
// adds no entry. A gap of several frames still adds just one.
void HeadTrackSequence::Propagate(int frame_index) {
  if (history_.empty() || history_.back().frame_index >= frame_index) return;
  AppendPrediction(frame_index);
}

// Overwrites the newest entry instead of adding one, so an entry for the detection's frame must
// have been appended before.
void HeadTrackSequence::WriteDetection(const ObjectDetection& det) {
  {
    HeadTrackFrame& entry = history_.back();
    entry.class_id = det.class_id;
    entry.score = det.score;
    entry.measured_box = det.box;
    entry.is_virtual = det.attribute == kVirtualDetection;
  }
  // Runs between storing the measured box and updating the filter, so a box moved by the hook is
  // the one the filter sees.
  if (update_hook_) update_hook_(this);
  // The hook may have moved the measured box (never the history itself).
  HeadTrackFrame& entry = history_.back();
  entry.filtered_box = filter_.Update(entry.measured_box);
  class_id_ = det.class_id;
  miss_count_ = 0;
  status_ = kTracked;
}

void HeadTrackSequence::Update(const ObjectDetection& det, int /*frame_index*/) {
  if (history_.empty()) return;
  WriteDetection(det);
}

// Counts a miss and ends the track once more than max_misses_ follow each other. With max_misses_
// 2, the first two calls see 0 and 1 and give kMissed, the third sees 2 and gives kFinished.
// WriteDetection sets the count back to 0. A sequence that is neither tracked nor missed keeps its
// status.
int HeadTrackSequence::Lost(int frame_index) {
  if (status_ != kTracked && status_ != kMissed) return status_;
  if (!history_.empty() && history_.back().frame_index < frame_index) Propagate(frame_index);
  const int before = miss_count_++;
  if (before >= max_misses_) {
    status_ = kFinished;
    const cv::Rect2d b = history_.empty() ? cv::Rect2d() : history_.back().measured_box;
    VXA_LOGD("Sort Track Finish at Frame[%d], finish track id: %d, finish box= [%f, %f, %f, %f]\n", frame_index,
             track_id_, b.x, b.y, b.width, b.height);
  } else {
    status_ = kMissed;
  }
  return status_;
}

// Makes the slot available to Take again. The history keeps its reserved memory, while the hook
// and the miss limit stay until StartNewTracks sets them for the next track.
void HeadTrackSequence::Release() {
  track_id_ = -1;
  class_id_ = -1;
  miss_count_ = 0;
  history_.clear();
  filter_.SetSystemDefaultParam(process_noise_);
  status_ = kFree;
}

// ---- HeadTrackPool ----

HeadTrackPool::HeadTrackPool(int block_size) : block_size_(std::max(1, block_size)) {
  blocks_[0].reset(new HeadTrackSequence[static_cast<size_t>(block_size_)]);
}

// Take fills the blocks from the front, so the first empty pointer ends the count.
int HeadTrackPool::block_count() const {
  int n = 0;
  while (n < kMaxBlocks && blocks_[static_cast<size_t>(n)]) ++n;
  return n;
}

// Does not mark the slot as used: the caller must call Init before the next Take, or the same slot
// comes back. A new block is allocated only when the earlier ones are full, and existing blocks
// stay where they are, which keeps the pointers in active_tracks_ valid. Gives nullptr when every
// block is full.
HeadTrackSequence* HeadTrackPool::Take() {
  for (int b = 0; b < kMaxBlocks; ++b) {
    std::unique_ptr<HeadTrackSequence[]>& block = blocks_[static_cast<size_t>(b)];
    if (!block) {
      block.reset(new HeadTrackSequence[static_cast<size_t>(block_size_)]);
      return &block[0];
    }
    for (int k = 0; k < block_size_; ++k) {
      HeadTrackSequence& t = block[static_cast<size_t>(k)];
      if (t.status_ != HeadTrackSequence::kTracked && t.status_ != HeadTrackSequence::kMissed) return &t;
    }
  }
  return nullptr;
}

// ---- TvkHeadMotWrapper ----

TvkHeadMotWrapper::TvkHeadMotWrapper(const TvkHeadMotWrapperCfg& cfg)
    : match_threshold_(cfg.match_threshold),
      history_length_(cfg.history_length),
      start_score_(cfg.start_score),
      process_noise_(cfg.process_noise),
      pool_block_size_(cfg.pool_block_size),
      max_misses_(cfg.max_misses),
      update_hook_(cfg.update_hook),
      empty_value_(std::numeric_limits<float>::infinity()),
      track_pool_(cfg.pool_block_size),
      prev_detections_(cfg.history_length) {
  distance_map_.Create(kHeadMapStartBytes);
  pair_map_.Create(kHeadMapStartBytes);
  work_map_.Create(kHeadMapStartBytes);
  unpaired_detections_.reserve(static_cast<size_t>(std::max(1, pool_block_size_)));
  active_tracks_.reserve(kHeadActiveReserve);
  VXA_LOGD("TvkHeadMotWrapper module created.");
}

void TvkHeadMotWrapper::ReserveMaps(size_t cells) {
  const size_t bytes = cells * sizeof(float);
  // The request is capped at the range of unsigned, which is why callers compare the resulting
  // size with their need before writing.
  const unsigned want = static_cast<unsigned>(std::min<size_t>(bytes, std::numeric_limits<unsigned>::max()));
  distance_map_.IncreaseTo(want);
  pair_map_.IncreaseTo(want);
  work_map_.IncreaseTo(want);
}

void TvkHeadMotWrapper::Update(const std::vector<ObjectDetection>& dets, int frame_index) {
  // Must come first: without a new entry, a paired detection would overwrite the one of the
  // previous frame.
  for (HeadTrackSequence* t : active_tracks_) t->Propagate(frame_index);
  CreateDistanceMap(dets);
  ResolveTrackDetAssociation(dets);
  ExtendActiveTracks(frame_index, dets);
  StartNewTracks(frame_index, dets);
  // Stored only after StartNewTracks has looked up its chains, so that lookup works on what
  // earlier frames left behind.
  prev_detections_.Update(unpaired_detections_);
  // The list is rebuilt only now because the rows of the pair map follow its old order. This drops
  // released tracks and adds the started ones, in pool order.
  active_tracks_.clear();
  const int blocks = track_pool_.block_count();
  for (int b = 0; b < blocks; ++b) {
    HeadTrackSequence* block = track_pool_.Block(b);
    for (int k = 0; k < track_pool_.block_size(); ++k) {
      const int s = block[k].status_;
      if (s == HeadTrackSequence::kTracked || s == HeadTrackSequence::kMissed) active_tracks_.push_back(&block[k]);
    }
  }
}

void TvkHeadMotWrapper::CreateDistanceMap(const std::vector<ObjectDetection>& dets) {
  const size_t n_tracks = active_tracks_.size();
  const size_t n_dets = dets.size();
  if (n_tracks == 0 || n_dets == 0) return;
  ReserveMaps(n_tracks * n_dets);
  float* map = static_cast<float*>(distance_map_.Ptr());
  if (!map || distance_map_.size < n_tracks * n_dets * sizeof(float)) return;
  std::fill(map, map + n_tracks * n_dets, empty_value_);
  for (size_t d = 0; d < n_dets; ++d) {
    const cv::Rect2d& a = dets[d].box;
    for (size_t t = 0; t < n_tracks; ++t) {
      const HeadTrackSequence* track = active_tracks_[t];
      // One row per track, one column per detection; the pair and work maps share this layout.
      float& cell = map[t * n_dets + d];
      if (dets[d].class_id != track->class_id_ || track->history_.empty()) {
        cell = kHeadFarApart;
        continue;
      }
      // Propagate has copied the last measured box into this entry, so the distance is taken from
      // where the head was last measured, not from the filter's prediction.
      const cv::Rect2d& b = track->history_.back().measured_box;
      cell = HeadSizesFit(b, a) ? HeadCentreDistance(b, a) : kHeadFarApart;
    }
  }
}

// Greedy pairing: the smallest remaining distance wins, then its row and column are blanked. With
// match_threshold_ 0.5 and rows {0.1, 0.2} and {0.15, 0.6}, track 0 takes detection 0; track 1 is
// left with 0.6, which is not below 0.5, and gets -1.
void TvkHeadMotWrapper::ResolveTrackDetAssociation(const std::vector<ObjectDetection>& dets) {
  const size_t n_tracks = active_tracks_.size();
  const size_t n_dets = dets.size();
  // The pair map may keep old values here, but its readers loop over the empty dimension and so
  // never look at them.
  if (n_tracks == 0 || n_dets == 0) return;
  const size_t cells = n_tracks * n_dets;
  ReserveMaps(cells);
  float* pair = static_cast<float*>(pair_map_.Ptr());
  float* work = static_cast<float*>(work_map_.Ptr());
  const float* dist = static_cast<const float*>(distance_map_.Ptr());
  if (!pair || !work || !dist || pair_map_.size < cells * sizeof(float) || work_map_.size < cells * sizeof(float)) {
    return;
  }
  std::fill(pair, pair + cells, 0.0f);
  std::copy(dist, dist + cells, work);
  const float accept_below = 1.0f - match_threshold_;
  for (;;) {
    float best = empty_value_;
    size_t bt = 0;
    size_t bd = 0;
    for (size_t d = 0; d < n_dets; ++d) {
      for (size_t t = 0; t < n_tracks; ++t) {
        const float v = work[t * n_dets + d];
        // The strict comparison gives ties to the lower detection index, then to the lower track
        // index.
        if (v < best) {
          best = v;
          bt = t;
          bd = d;
        }
      }
    }
    if (!(best < empty_value_)) break;
    // 1 is a pair, -1 a closest candidate that was too far, 0 a cell never picked. A rejected
    // candidate costs nobody a match, since all remaining distances are at least as large.
    pair[bt * n_dets + bd] = best < accept_below ? 1.0f : -1.0f;
    for (size_t d = 0; d < n_dets; ++d) work[bt * n_dets + d] = empty_value_;
    for (size_t t = 0; t < n_tracks; ++t) work[t * n_dets + bd] = empty_value_;
  }
}

void TvkHeadMotWrapper::ExtendActiveTracks(int frame_index, const std::vector<ObjectDetection>& dets) {
  const size_t n_dets = dets.size();
  const float* pair = static_cast<const float*>(pair_map_.Ptr());
  for (size_t t = 0; t < active_tracks_.size(); ++t) {
    HeadTrackSequence* track = active_tracks_[t];
    int taken = -1;
    for (size_t d = 0; d < n_dets; ++d) {
      if (pair[t * n_dets + d] == 1.0f) {
        taken = static_cast<int>(d);
        break;
      }
    }
    if (taken >= 0) {
      const ObjectDetection& det = dets[static_cast<size_t>(taken)];
      track->Update(det, frame_index);
      if (Tracing()) {
        trace_stream_ << "Frame: " << frame_index << " track id: " << track->track_id_ << " caught detection box: ["
                      << det.box.x << " " << det.box.y << " " << det.box.width << " " << det.box.height << "]\n";
        trace_stream_.flush();
      }
      // A track fed nothing but scoreless detections for longer than it
      // could miss ends all the same.
      const size_t span = static_cast<size_t>(std::max(0, track->max_misses_)) + 1;
      // With max_misses_ 2 the last three entries are checked. Placeholders count as empty through
      // their class -1, and a single entry with a class and a positive score keeps the track.
      if (track->history_.size() >= span) {
        bool empty_run = true;
        for (size_t k = track->history_.size() - span; k < track->history_.size(); ++k) {
          const HeadTrackFrame& e = track->history_[k];
          if (e.class_id >= 0 && e.score > 0.0f) {
            empty_run = false;
            break;
          }
        }
        if (empty_run) track->Release();
      }
      continue;
    }
    const int status = track->Lost(frame_index);
    if (status != HeadTrackSequence::kTracked && status != HeadTrackSequence::kMissed) {
      if (Tracing()) {
        const cv::Rect2d b = track->history_.empty() ? cv::Rect2d() : track->history_.back().measured_box;
        trace_stream_ << "Sort Track Finish at Frame: " << frame_index << ", assign track id: " << track->track_id_
                      << ", assign box: [" << b.x << " " << b.y << " " << b.width << " " << b.height << "]\n";
        trace_stream_.flush();
      }
      // Comes after the trace, because Release clears the id and the history that the trace
      // prints.
      track->Release();
    }
  }
}

void TvkHeadMotWrapper::StartNewTracks(int frame_index, const std::vector<ObjectDetection>& dets) {
  unpaired_detections_.clear();
  // Tracks released in this frame are still in the list, so its size matches the rows of the pair
  // map.
  const size_t n_tracks = active_tracks_.size();
  const size_t n_dets = dets.size();
  const float* pair = static_cast<const float*>(pair_map_.Ptr());
  for (size_t d = 0; d < n_dets; ++d) {
    float sum = 0.0f;
    // A column holds at most one non-zero cell, so the sum is 1 for a paired detection and 0 or -1
    // for an unpaired one.
    for (size_t t = 0; t < n_tracks; ++t) sum = static_cast<float>(static_cast<int>(sum + pair[t * n_dets + d]));
    if (sum <= 0.0f) unpaired_detections_.push_back(dets[d]);
  }
  const int max_misses = static_cast<int>(max_misses_);
  for (const ObjectDetection& det : unpaired_detections_) {
    // A detection below the start score opens no track but stays in the unpaired list that Update
    // hands to prev_detections_.
    if (det.score < start_score_) continue;
    bool complete = false;
    const std::vector<ObjectDetection> chain = prev_detections_.GetPreDets(det, complete);
    if (!complete || chain.empty()) continue;
    HeadTrackSequence* track = track_pool_.Take();
    if (!track) {
      VXA_LOGE("TvkHeadMotWrapper: all %d head tracks are in use, no track started at frame %d",
               HeadTrackPool::kMaxBlocks * track_pool_.block_size(), frame_index);
      return;
    }
    const int n = static_cast<int>(chain.size());
    // The chain ends at the current frame: three detections at frame 10 are written to frames 8, 9
    // and 10.
    const int first_frame = frame_index + 1 - n;
    track->Init(next_track_id_, first_frame, chain[0]);
    track->max_misses_ = max_misses;
    track->process_noise_ = process_noise_;
    track->filter_.SetSystemDefaultParam(process_noise_);
    // Set after Init, so the chain's first box does not pass through the hook; the later ones do.
    track->update_hook_ = update_hook_;
    for (int j = 1; j < n; ++j) {
      const int f = first_frame + j;
      // Replays the chain as if the track had been live: each frame gets its placeholder, which
      // the detection then overwrites.
      if (track->history_.back().frame_index < f) track->AppendPrediction(f);
      track->WriteDetection(chain[static_cast<size_t>(j)]);
    }
    if (Tracing()) {
      trace_stream_ << "Zede Sequence init at Frame: " << frame_index << ", assign track id: " << next_track_id_
                    << ", assign box: [" << det.box.x << " " << det.box.y << " " << det.box.width << " "
                    << det.box.height << "]\n";
      trace_stream_.flush();
    }
    ++next_track_id_;
  }
}

}  // namespace vxa
