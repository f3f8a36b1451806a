/*
 * Keeps the history of one tracked object: a box per frame, galleries of person and face features,
 * and a count of missed frames that drives its state from 1 (matched) through 2 and 3 to 4
 * (ended). In a frame, Propagate appends a predicted box, then Update overwrites it with the
 * matched detection or UpdateLost counts a miss. UpdateFeature and UpdateFaceFeature grow the
 * galleries after a similarity vote, and GetTrkDetSimInfo measures detections against them.
 * IsSameOneTrack decides from galleries and box histories whether two tracks are one object, and
 * MergeActiveAndLostTrack then joins them. Feature comparisons go through FeatureDistance, where
 * smaller means more alike.
 */
#include "trackerv2/motframe/track_seq.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "trackerv2/box_util.h"
#include "trackerv2/track_predictor_base.h"

namespace vxa {
namespace mot_frame {

namespace {

// A gallery neighbour nearer than this counts towards pos_num in GetTrkDetSimInfo. For unit-length
// features it means a dot product above 0.675.
constexpr float kPosDist = 0.325f;
// Votes and means use at most this many smallest distances, so a large, varied gallery does not
// drown a few good matches.
constexpr size_t kNearest = 5;

// Ascending, with values that are not numbers last.
bool DistLess(float a, float b) {
  // A bare a < b is not a strict weak ordering once NaN appears, and std::partial_sort needs one.
  // Two NaNs compare as equal here.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// No rows gives an empty Mat, whose rows count of 0 callers test for. Otherwise the rows must
// agree in width and type, or vconcat throws.
cv::Mat Stack(const std::vector<cv::Mat>& rows) {
  cv::Mat out;
  if (!rows.empty()) cv::vconcat(rows, out);
  return out;
}

// Removes the entries at odd positions.
template <typename T>
void KeepEven(std::vector<T>& v) {
  // Five entries 0 1 2 3 4 become 0 2 4. The oldest entry survives, and repeated halving leaves
  // old history sparser than recent history.
  size_t w = 0;
  for (size_t r = 0; r < v.size(); r += 2) v[w++] = v[r];
  v.resize(w);
}

}  // namespace

// One row per row of a and one column per row of b, each value being 1 minus the dot product. This
// is a cosine distance only if the rows are already unit length, since nothing is normalised here:
// 0 for equal directions, 1 for orthogonal ones. Either side without rows gives an empty Mat.
cv::Mat FeatureDistance(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  if (a.rows == 0 || b.rows == 0) return d;
  cv::Mat prod = a * b.t();
  d = 1.0 - prod;
  return d;
}

// The thresholds lose their fraction, so 30.9 misses becomes 30. The first box goes in at once
// because other methods call boxes_.back() without checking for an empty history.
TrackSeq::TrackSeq(int id, int frame, const ObjectDetection& det, const cv::Size& frame_size, double lost_threshold,
                   double finish_threshold, int init_lost_time, uint32_t feature_interval, DetBoxStatus status,
                   TrackPredictorFactory::TrackPredictorType predictor_type, bool limit_history)
    : id_(id),
      class_id_(det.class_id),
      label_(det.label),
      lost_threshold_(static_cast<uint32_t>(lost_threshold)),
      finish_threshold_(static_cast<uint32_t>(finish_threshold)),
      feature_interval_(feature_interval),
      last_lost_time_(init_lost_time),
      last_occlu_hard_time_(init_lost_time) {
  (void)limit_history;
  boxes_.emplace_back(frame, det.box, det.keypoints, det.keypoint_scores, status);
  predictor_ = TrackPredictorFactory::Create(frame_size, det.box, predictor_type);
}

TrackSeq::~TrackSeq() = default;

// Frame order is not checked here. The merge and the conflict walk rely on ascending frames, so
// callers must append in time order.
void TrackSeq::AppendBox(FrameRect box) {
  boxes_.push_back(std::move(box));
}

// Without an active predictor nothing is appended and the last known box is returned, so the
// newest box may belong to an earlier frame.
cv::Rect_<double> TrackSeq::Propagate(int frame) {
  if (use_predictor_ && predictor_) AppendBox(FrameRect(frame, predictor_->Propagate(), kDetBoxPredicted));
  return boxes_.back().rect;
}

cv::Rect_<double> TrackSeq::Update(const ObjectDetection& det, int frame, DetBoxStatus status) {
  // In states 1 and 2 the newest box is taken to be this frame's prediction and is replaced in
  // place, so Propagate must have run first; otherwise the previous frame's box is overwritten. In
  // other states the detection is appended as a new box and the predictor is not updated.
  if (use_predictor_ && predictor_ && (state_ == 1 || state_ == 2)) {
    boxes_.back().rect = det.box;
    boxes_.back().status = status;
    predictor_->Update(det.box);
  } else {
    AppendBox(FrameRect(frame, det.box, det.keypoints, det.keypoint_scores, status));
  }
  lost_cnt_ = 0;
  state_ = 1;
  if (status == kDetBoxOccluHard) last_occlu_hard_time_ = frame;
  return boxes_.back().rect;
}

void TrackSeq::UpdateLost(int frame) {
  // State 4 is final here: further misses change nothing.
  if (state_ != 1 && state_ != 2 && state_ != 3) return;
  // The frame test stops a second box for a frame that Propagate has already filled.
  if (boxes_.back().frame < frame && use_predictor_ && predictor_) {
    AppendBox(FrameRect(frame, predictor_->Propagate(), kDetBoxPredicted));
  }
  lost_cnt_ += 1;
  // With thresholds 30 and 60, misses 1 to 30 give state 2, misses 31 to 60 give state 3, and miss
  // 61 ends the track.
  if (lost_cnt_ <= lost_threshold_) {
    state_ = 2;
  } else if (lost_cnt_ <= finish_threshold_) {
    state_ = 3;
  } else {
    state_ = 4;
  }
}

void TrackSeq::Finish() {
  if (use_predictor_) {
    // The predicted tail goes; the first box always stays.
    const uint64_t tail = std::min<uint64_t>(lost_cnt_, lost_threshold_);
    // With 3 boxes, 5 misses and a threshold of 30, the tail is 5 but the drop is capped at 2.
    // Clearing lost_cnt_ afterwards means a second call removes nothing more.
    const size_t drop = static_cast<size_t>(std::min<uint64_t>(tail, boxes_.size() - 1));
    boxes_.erase(boxes_.end() - static_cast<std::ptrdiff_t>(drop), boxes_.end());
    lost_cnt_ = 0;
  }
  state_ = 4;
}

// A single box counts only if it is from this frame. Histories longer than min_valid_hist_len_
// pass unchecked; shorter ones must have no gaps, so frames 7 8 9 pass and 7 9 fails.
bool TrackSeq::IsValidHistSeq(int frame) const {
  const size_t n = boxes_.size();
  if (n == 1) return boxes_[0].frame == frame;
  if (n > min_valid_hist_len_) return true;
  for (size_t i = 1; i < n; ++i) {
    if (boxes_[i].frame != boxes_[i - 1].frame + 1) return false;
  }
  return true;
}

// A vote among the nearest gallery entries: at least half must lie below the threshold. With five
// neighbours three are needed, with two one is enough. Having nothing to compare counts as
// agreement, a NaN distance counts against, and only the first row of feat is used.
bool TrackSeq::CheckSimLevel(const std::vector<cv::Mat>& gallery, const cv::Mat& feat, float threshold) const {
  if (gallery.empty() || feat.empty()) return true;
  const cv::Mat g = Stack(gallery);
  const cv::Mat d = FeatureDistance(feat, g);
  if (d.empty()) return true;
  std::vector<float> row(d.ptr<float>(0), d.ptr<float>(0) + d.cols);
  const size_t k = std::min(kNearest, row.size());
  if (k == 0) return true;
  std::partial_sort(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(k), row.end(), DistLess);
  size_t below = 0;
  for (size_t i = 0; i < k; ++i) below += row[i] < threshold ? 1 : 0;
  return static_cast<double>(below) / static_cast<double>(k) >= 0.5;
}

// Adds last_box_feat_ to the person gallery, so that member must already hold the feature of the
// newest box. The checks keep occluded views and features unlike the gallery from spoiling later
// matches.
void TrackSeq::UpdateFeature(const cv::Mat& image, int frame) {
  const FrameRect& newest = boxes_.back();
  if (newest.status != kDetBoxClear) return;
  const uint32_t m = feature_interval_ - 1u;  // an interval of 0 wraps round and never passes
  if (boxes_.size() < m) return;
  if (m >= 2) {
    // With an interval of 5, m is 4 and the three boxes before the newest are checked; the newest
    // has passed the stricter test above. Predicted boxes are tolerated, other statuses block the
    // sample.
    for (size_t i = boxes_.size() - m; i + 1 < boxes_.size(); ++i) {
      if (boxes_[i].status != kDetBoxClear && boxes_[i].status != kDetBoxPredicted) return;
    }
  }
  if (!person_feats_.empty() && !CheckSimLevel(person_feats_, last_box_feat_, 0.325f)) return;
  UpdateSampleList(image, newest.rect, last_box_feat_, frame);
}

void TrackSeq::UpdateSampleList(const cv::Mat& image, const cv::Rect_<double>& rect, const cv::Mat& feat, int frame) {
  // Halving before the push keeps the gallery within its bound. Features and their frame numbers
  // must be thinned together, because merging pairs them by index.
  if (person_feats_.size() >= kMaxPersonFeats) {
    KeepEven(samples_);
    KeepEven(person_feats_);
    KeepEven(feat_frames_);
  }
  if (keep_samples_ && !image.empty()) {
    const double x = std::max(rect.x, 0.0);
    const double y = std::max(rect.y, 0.0);
    const double w = std::min(rect.width, image.cols - x);
    const double h = std::min(rect.height, image.rows - y);
    // Rounding both start and size can overshoot the edge: in a frame 101 wide, x 1.5 and width
    // 99.5 become 2 and 100, ending at 102. The intersection below trims that too, as cutting
    // outside the image would throw.
    const cv::Rect r(static_cast<int>(std::nearbyint(x)), static_cast<int>(std::nearbyint(y)),
                     static_cast<int>(std::nearbyint(w)), static_cast<int>(std::nearbyint(h)));
    // A box wholly right of or below the frame has nothing to cut: its
    // feature still joins the gallery.
    const cv::Rect inside = r & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.width > 0 && inside.height > 0) {
      cv::Mat sample;
      cv::resize(image(inside), sample, sample_size_, 0, 0, cv::INTER_LINEAR);
      samples_.push_back(sample.clone());
    }
  }
  // Copying a cv::Mat shares its data, so the clone keeps the stored entry independent of later
  // writes to the caller's feature.
  person_feats_.push_back(feat.clone());
  feat_frames_.push_back(frame);
}

// The first face is taken without a vote, as there is nothing to compare it with. Later ones must
// pass at 0.3, tighter than the 0.325 used for person features.
void TrackSeq::UpdateFaceFeature(const cv::Mat& image, int frame) {
  (void)frame;
  if (last_face_feat_.empty() || last_face_feat_.total() == 0) return;
  if (face_feats_.empty()) {
    face_feats_.push_back(last_face_feat_);
    return;
  }
  if (CheckSimLevel(face_feats_, last_face_feat_, 0.3f)) UpdateFaceSample(image, last_face_feat_);
}

void TrackSeq::UpdateFaceSample(const cv::Mat& image, const cv::Mat& face_feat) {
  (void)image;
  if (face_feats_.size() >= kMaxFaceFeats) {
    std::vector<cv::Mat> kept(face_feats_.begin(), face_feats_.begin() + kKeptFirstFaceFeats);
    // Unlike KeepEven this protects the earliest faces and thins the rest. If the kept count were
    // 10 and the list held 20, entries 0 to 9 stay, then 11, 13, 15, 17 and 19.
    for (size_t i = kKeptFirstFaceFeats + 1; i < face_feats_.size(); i += 2) kept.push_back(face_feats_[i]);
    face_feats_.swap(kept);
  }
  face_feats_.push_back(face_feat.clone());
}

double TrackSeq::EucDistanceToDetection(const ObjectDetection& det) const {
  // Infinity puts a detection of another class beyond any finite distance limit.
  if (det.class_id != class_id_) return std::numeric_limits<double>::infinity();
  return BoxUtil::Eud(boxes_.back().rect, det.box);
}

double TrackSeq::HIouDistanceToDetection(const ObjectDetection& det) const {
  if (det.class_id != class_id_) return 1.0;
  return 1.0 - BoxUtil::HIOU(boxes_.back().rect, det.box);
}

// Detections without a feature are left out before stacking, so result i belongs to the i-th
// detection that has one, not to dets[i]. A type other than person or face leaves the gallery
// empty, and the entries come back without statistics.
std::vector<TrkDetSimInfo> TrackSeq::GetTrkDetSimInfo(const cv::Mat& image, const std::vector<DetectionFeature>& dets,
                                                      ReIDType type) const {
  (void)image;
  std::vector<cv::Mat> rows;
  for (const DetectionFeature& d : dets) {
    if (!d.feat.empty()) rows.push_back(d.feat);
  }
  const cv::Mat det_feats = Stack(rows);
  cv::Mat track_feats;
  if (type == kReIDPerson) {
    track_feats = Stack(person_feats_);
  } else if (type == kReIDFace) {
    track_feats = Stack(face_feats_);
  }
  return GetTrkDetSimInfo(det_feats, track_feats, 0.0f);
}

std::vector<TrkDetSimInfo> TrackSeq::GetTrkDetSimInfo(const cv::Mat& det_feats, const cv::Mat& track_feats,
                                                      float) const {
  std::vector<TrkDetSimInfo> out;
  if (det_feats.rows == 0) return out;
  const cv::Mat d = FeatureDistance(det_feats, track_feats);
  out.reserve(static_cast<size_t>(det_feats.rows));
  for (int r = 0; r < det_feats.rows; ++r) {
    TrkDetSimInfo info;
    info.track_id = id_;
    // With no gallery the entry still goes out, carrying just the track id, so results stay
    // aligned with the detection rows.
    if (d.empty()) {
      out.push_back(info);
      continue;
    }
    std::vector<float> row(d.ptr<float>(r), d.ptr<float>(r) + d.cols);
    const size_t k = std::min(kNearest, row.size());
    std::partial_sort(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(k), row.end(), DistLess);
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    float sum = 0.0f;
    int pos = 0;
    // Distances 0.1 0.2 0.3 0.4 0.5 give pos_num 3, minimum 0.1, maximum 0.5 and mean 0.3. NaN is
    // kept out of the minimum and maximum but not out of the sum, so one among the neighbours
    // turns the mean into 1.0 below.
    for (size_t i = 0; i < k; ++i) {
      const float v = row[i];
      if (v < kPosDist) ++pos;
      if (!std::isnan(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      sum += v;
    }
    info.valid = true;
    info.pos_num = pos;
    info.num = static_cast<int32_t>(k);
    info.min_dist = std::min(1.0f, lo);
    info.max_dist = std::max(0.0f, hi);
    const float mean = sum / static_cast<float>(k);
    info.mean_dist = std::isnan(mean) ? 1.0 : std::min(1.0f, mean);
    out.push_back(info);
  }
  return out;
}

// The smaller gallery queries the larger, and each query row contributes its nearest distance. The
// five best of these give the mean and the share below min_dist_thr. The track must end later than
// the older one. The thresholds are read from info and the measured values written back to it.
bool TrackSeq::IsSimlarTrackByFeat(const std::shared_ptr<TrackSeq>& track, const std::shared_ptr<TrackSeq>& older,
                                   const std::vector<cv::Mat>& track_gallery,
                                   const std::vector<cv::Mat>& older_gallery, TrkDomainSimInfo& info) {
  if (!track || !older || track_gallery.empty() || older_gallery.empty()) return false;
  if (!(track->boxes_.back().frame > older->boxes_.back().frame)) return false;
  const cv::Mat a = Stack(track_gallery);
  const cv::Mat b = Stack(older_gallery);
  const bool a_query = a.rows <= b.rows;
  const cv::Mat d = a_query ? FeatureDistance(a, b) : FeatureDistance(b, a);
  std::vector<float> nearest;
  float min_dist = 1.0f;
  for (int r = 0; r < d.rows; ++r) {
    const float* p = d.ptr<float>(r);
    // Starting from NaN marks a row with no usable distance, which is then skipped instead of
    // counting as a match or a miss.
    float best = std::numeric_limits<float>::quiet_NaN();
    for (int c = 0; c < d.cols; ++c) {
      if (!std::isnan(p[c]) && (std::isnan(best) || p[c] < best)) best = p[c];
    }
    if (std::isnan(best)) continue;
    nearest.push_back(best);
    min_dist = std::min(min_dist, best);
  }
  double mean_dist = 1.0;
  double pos_ratio = 0.0;
  if (!nearest.empty()) {
    std::sort(nearest.begin(), nearest.end());
    const size_t k = std::min(kNearest, nearest.size());
    float sum = 0.0f;
    size_t pos = 0;
    for (size_t i = 0; i < k; ++i) {
      sum += nearest[i];
      pos += nearest[i] < info.min_dist_thr ? 1 : 0;
    }
    mean_dist = sum / static_cast<float>(k);
    pos_ratio = static_cast<double>(pos) / static_cast<double>(k);
  }
  info.min_dist = min_dist;
  info.mean_dist = mean_dist;
  info.pos_ratio = pos_ratio;
  return info.min_dist < info.min_dist_thr && info.mean_dist < info.mean_dist_thr &&
         info.pos_ratio >= info.pos_ratio_thr;
}

bool TrackSeq::IsSameOneTrack(const std::shared_ptr<TrackSeq>& track, const std::shared_ptr<TrackSeq>& older) {
  if (!track || !older || track->person_feats_.empty() || older->person_feats_.empty()) return false;
  if (!(older->boxes_.back().frame < track->boxes_.back().frame)) return false;
  TrkDomainSimInfo person;
  // The mean limit is 0.4375. Nearest distances 0.2 0.3 0.4 0.5 pass: minimum 0.2, mean 0.35, and
  // half of them under 0.35 where a quarter is enough.
  person.min_dist_thr = 0.35f;
  person.mean_dist_thr = 1.25f * 0.35f;
  person.pos_ratio_thr = 0.25;
  const bool person_same = IsSimlarTrackByFeat(track, older, track->person_feats_, older->person_feats_, person);
  TrkDomainSimInfo face;
  face.min_dist_thr = 0.3f;
  face.mean_dist_thr = 1.25f * 0.3f;
  face.pos_ratio_thr = 0.25;
  const bool face_same = IsSimlarTrackByFeat(track, older, track->face_feats_, older->face_feats_, face);

  bool conflict = false;
  std::ptrdiff_t ia = static_cast<std::ptrdiff_t>(track->boxes_.size()) - 1;
  std::ptrdiff_t ib = static_cast<std::ptrdiff_t>(older->boxes_.size()) - 1;
  // Walks both histories from their newest boxes backwards. One object cannot hold two boxes in a
  // frame, so a shared frame is a conflict, as are boxes one frame apart that barely overlap. If
  // older ends at 10 and track starts at 11, that pair checks the handover.
  while (ia >= 0 && ib >= 0 && !conflict) {
    const FrameRect& ba = track->boxes_[static_cast<size_t>(ia)];
    const FrameRect& bb = older->boxes_[static_cast<size_t>(ib)];
    const int fa = ba.frame;
    const int fb = bb.frame;
    if (std::abs(fa - fb) == 1 && !(BoxUtil::IOU(ba.rect, bb.rect) > 0.1)) conflict = true;
    if (fa > fb) {
      --ia;
    } else {
      if (fa == fb) conflict = true;
      --ib;
    }
  }
  // A face match is trusted over a conflict, but only after 91 misses of the older track; person
  // similarity needs 11 misses and no conflict.
  const bool face_long = face_same && older->lost_cnt_ >= 91;
  if (conflict) return face_long;
  return (person_same && older->lost_cnt_ >= 11) || face_long;
}

void TrackSeq::MergeTwoTrackData(const std::shared_ptr<TrackSeq>& a, const std::shared_ptr<TrackSeq>& b,
                                 std::vector<FrameRect>& boxes, std::vector<cv::Mat>& feats,
                                 std::vector<cv::Mat>& samples, std::vector<int>& frames) {
  if (!a || !b) return;
  // Both histories hold at most one box per frame, in ascending order: walk
  // them side by side, a's box winning a frame both hold.
  size_t ia = 0;
  size_t ib = 0;
  while (ia < a->boxes_.size() || ib < b->boxes_.size()) {
    if (ib == b->boxes_.size() || (ia < a->boxes_.size() && a->boxes_[ia].frame <= b->boxes_[ib].frame)) {
      // Skips b's box for the shared frame, so the merged history keeps one box per frame.
      if (ib < b->boxes_.size() && a->boxes_[ia].frame == b->boxes_[ib].frame) ++ib;
      boxes.push_back(a->boxes_[ia++]);
    } else {
      boxes.push_back(b->boxes_[ib++]);
    }
  }

  const bool with_samples = a->keep_samples_ && b->keep_samples_;
  size_t ja = 0;
  size_t jb = 0;
  auto take = [&](const TrackSeq& t, size_t j) {
    feats.push_back(t.person_feats_[j]);
    frames.push_back(t.feat_frames_[j]);
    if (with_samples && j < t.samples_.size()) samples.push_back(t.samples_[j]);
  };
  const size_t na = std::min(a->person_feats_.size(), a->feat_frames_.size());
  const size_t nb = std::min(b->person_feats_.size(), b->feat_frames_.size());
  while (ja < na && jb < nb) {
    // On equal frames a's feature goes first and b's follows. Unlike boxes, both are kept, and
    // frame numbers stay ascending.
    if (b->feat_frames_[jb] < a->feat_frames_[ja]) {
      take(*b, jb++);
    } else {
      take(*a, ja++);
    }
  }
  while (ja < na) take(*a, ja++);
  while (jb < nb) take(*b, jb++);
  // Only the sample list decides the halving here. Without samples a merged
  // gallery may hold up to twice the bound; the next UpdateSampleList halves
  // it.
  if (samples.size() >= kMaxPersonFeats) {
    KeepEven(samples);
    KeepEven(feats);
    KeepEven(frames);
  }
}

void TrackSeq::MergeActiveAndLostTrack(const std::shared_ptr<TrackSeq>& active, const std::shared_ptr<TrackSeq>& lost,
                                       std::shared_ptr<TrackSeq>& merged) {
  if (!active || !lost) return;
  std::vector<FrameRect> boxes;
  std::vector<cv::Mat> feats;
  std::vector<cv::Mat> samples;
  std::vector<int> frames;
  // The active track is passed first, so its box wins where both have one.
  MergeTwoTrackData(active, lost, boxes, feats, samples, frames);
  // Copying the active track carries over its settings and the members not replaced below. Both
  // inputs are references read again after this assignment, so merged must not be the same pointer
  // variable as active or lost.
  merged = std::make_shared<TrackSeq>(*active);
  merged->id_ = std::min(active->id_, lost->id_);
  merged->boxes_ = std::move(boxes);
  merged->person_feats_ = std::move(feats);
  merged->samples_ = std::move(samples);
  merged->feat_frames_ = std::move(frames);
  merged->lost_cnt_ = 0;
  merged->state_ = 1;
  merged->last_box_feat_ = active->last_box_feat_;
  merged->last_face_feat_ = active->last_face_feat_;
  // Face galleries are not joined: the one from the track with the lower id is kept, matching the
  // id chosen above.
  merged->face_feats_ = active->id_ < lost->id_ ? active->face_feats_ : lost->face_feats_;
}

}  // namespace mot_frame
}  // namespace vxa
