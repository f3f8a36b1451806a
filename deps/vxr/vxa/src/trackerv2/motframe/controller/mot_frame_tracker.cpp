/*
 * Matches one frame's person detections to the known tracks and moves each track between the
 * active, lost, long-lost and finished lists. TrackFrame drives the pass: it gathers candidate
 * tracks, filters detections, builds overlap and appearance maps, runs one of two three-stage
 * matchers, sorts the tracks by result, starts new ones and refreshes features. Both matchers
 * price a pair through StageCost, where a lower cost is better and zero stands for no claim, and
 * commit it through ApplyPair. The track-to-detection maps hold one row per candidate and one
 * column per filtered person, so neither order may change within a frame.
 */
#include "trackerv2/motframe/controller/mot_frame_tracker.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>

#include "application/face_recognition/face_engine/face_engine.h"
#include "trackerv2/box_util.h"
#include "trackerv2/greedy_association.h"
#include "trackerv2/motframe/controller/lapjv.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mot_frame {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Landmark points the frontal test reads; the landmark model gives 98.
constexpr size_t kFaceLandmarks = 98;
// The highest of the three indices is 97, so the single size check against kFaceLandmarks in
// IsFrontFace covers all three reads.
constexpr size_t kNoseTip = 54;
constexpr size_t kLeftEye = 96;
constexpr size_t kRightEye = 97;

float HalfDistance(float r) { return r < 0.5f ? r : 1.0f - r; }

void PrintLabel(int id) {
  std::cout << std::left << std::setw(8) << ("Trk-" + std::to_string(id));
}

// The fixed notation, precision and left alignment stay set on std::cout after the call; only the
// width applies to a single value. Other numbers printed later therefore show four decimals as
// well.
template <typename T>
void PrintCell(T v) {
  std::cout << std::left << std::fixed << std::setprecision(4) << std::setw(10) << v;
}

void PrintBits(const std::vector<bool>& bits) {
  for (bool b : bits) std::cout << (b ? "1" : "0") << "\t";
  std::cout << "\n";
}

// Rows are labelled by track id, or by row number when the track list is shorter than the matrix
// or holds a null entry. A NaN cell is reported and still printed, so the columns stay aligned.
void PrintLabelled(const std::vector<TrackPtr>& tracks, const Eigen::MatrixXd& m) {
  for (Eigen::Index r = 0; r < m.rows(); ++r) {
    PrintLabel(static_cast<size_t>(r) < tracks.size() && tracks[static_cast<size_t>(r)]
                   ? tracks[static_cast<size_t>(r)]->id_
                   : static_cast<int>(r));
    for (Eigen::Index c = 0; c < m.cols(); ++c) {
      const double v = m(r, c);
      if (std::isnan(v)) {
        VXA_LOGE("value is not a number.");
        std::cout << "value is not a number." << "\n";
      }
      PrintCell(v);
    }
    std::cout << "\n";
  }
}

}  // namespace

// The size given here is handed to new tracks in StartNewTracks; clipping in FilterDetecion uses
// the size of the frame image instead.
MotFrameTracker::MotFrameTracker(int32_t width, int32_t height) : width_(width), height_(height) {}

MotFrameTracker::~MotFrameTracker() = default;

// Rejects the whole configuration with 1 and leaves cfg_ as it was, since both intervals serve as
// divisors of the frame counter. Returns 0 once the new one is stored.
int MotFrameTracker::SetConfig(const MOTFrameCfg& cfg) {
  if (cfg.feature_interval < 1 || cfg.face_feature_interval < 1) {
    VXA_LOGE("feature intervals must be at least 1 (person %d, face %d)", cfg.feature_interval,
             cfg.face_feature_interval);
    return 1;
  }
  cfg_ = cfg;
  return 0;
}

// Works in two passes. Boxes too narrow or too low relative to the image are removed by their
// unclipped size, then the remaining ones are cut to the image. Only the first pass shifts
// indices, so anything indexed by detection has to be built after this call.
void MotFrameTracker::FilterDetecion(const cv::Mat& image, std::vector<ObjectDetection>& dets) const {
  const float cols = static_cast<float>(image.cols);
  const float rows = static_cast<float>(image.rows);
  dets.erase(std::remove_if(dets.begin(), dets.end(),
                            [&](const ObjectDetection& d) {
                              return static_cast<float>(d.box.width) / cols < min_box_ratio_ ||
                                     static_cast<float>(d.box.height) / rows < min_box_ratio_;
                            }),
             dets.end());
  for (ObjectDetection& d : dets) {
    const double x = std::max(d.box.x, 0.0);
    const double y = std::max(d.box.y, 0.0);
    // The far edges come from the original x and y, not the clamped ones, so clipping does not
    // shift the box: x -10 with width 30 ends at 20 and becomes x 0 with width 20.
    const double right = std::min(d.box.x + d.box.width, static_cast<double>(image.cols));
    const double bottom = std::min(d.box.y + d.box.height, static_cast<double>(image.rows));
    if (right - x > 0 && bottom - y > 0) {
      d.box = cv::Rect_<double>(x, y, right - x, bottom - y);
    } else {
      // A box wholly outside the image is kept as an empty rectangle rather than erased, so the
      // list keeps its length during this pass.
      d.box = cv::Rect_<double>(0, 0, 0, 0);
    }
  }
}

// Grades each detection by its largest overlap with another detection. The grade later decides
// whether appearance is trusted in StageCost and whether a new track may start. With no detections
// both outputs are left untouched.
void MotFrameTracker::GetDetCorrIouMap(const std::vector<ObjectDetection>& dets, Eigen::MatrixXd& det_iou,
                                       std::vector<DetCorrStatus>& status) const {
  if (dets.empty()) return;
  const Eigen::Index n = static_cast<Eigen::Index>(dets.size());
  det_iou.setZero(n, n);
  status.resize(dets.size());
  for (size_t i = 0; i < dets.size(); ++i) {
    double best = 0.0;
    for (size_t j = 0; j < dets.size(); ++j) {
      const double v = BoxUtil::IOU(dets[i].box, dets[j].box);
      det_iou(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = v;
      det_iou(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(i)) = v;
      // The overlap of a box with itself is stored on the diagonal but kept out of the maximum;
      // otherwise every ordinary box would be graded as heavily occluded.
      if (j != i) best = std::max(best, v);
    }
    DetCorrStatus& s = status[i];
    s.max_iou = best;
    s.reserved_a = 0;
    s.reserved_b = 0;
    // Both bounds belong to the higher grade. With example limits 0.3 and 0.6, an overlap of 0.29
    // is clear, 0.3 is light and 0.6 is hard.
    s.status = best < iso_iou_thr_ ? kDetBoxClear : (best < crowd_iou_thr_ ? kDetBoxOccluLight : kDetBoxOccluHard);
  }
}

void MotFrameTracker::FinishTrack(const TrackPtr& track) {
  track->Finish();
  // Kept until the owner removes it: the owner still finds finished tracks
  // by their id.
  finished_tracks_.push_back(track);
}

// Rebuilds the three live lists from the matching result, so a track not in the given vector drops
// out of them. The vector must not be active_tracks_ itself, because that list is cleared before
// the input is read; TrackFrame passes its own copy. Entries beyond the end of matched_trk count
// as unmatched.
void MotFrameTracker::UpdateTrkStatus(int frame, const std::vector<TrackPtr>& tracks,
                                      const std::vector<bool>& matched_trk) {
  active_tracks_.clear();
  std::vector<TrackPtr> unmatched;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const TrackPtr& t = tracks[i];
    if (i < matched_trk.size() && matched_trk[i]) {
      // With check_hist_seq on, even a matched track is finished when its history is no longer
      // valid for this frame.
      if (!cfg_.check_hist_seq || t->IsValidHistSeq(frame)) {
        active_tracks_.push_back(t);
      } else {
        FinishTrack(t);
      }
    } else {
      unmatched.push_back(t);
    }
  }
  lost_tracks_.clear();
  lost_long_time_tracks_.clear();
  for (const TrackPtr& t : unmatched) {
    // UpdateLost has to come before the IsLost and IsLostLongTime tests below, which sort the
    // track by its state after this frame's miss. A track in neither state, or with an invalid
    // history, is finished.
    t->UpdateLost(frame);
    const bool hist_ok = !cfg_.check_hist_seq || t->IsValidHistSeq(frame);
    if (t->IsLost() && hist_ok) {
      lost_tracks_.push_back(t);
    } else if (t->IsLostLongTime() && hist_ok) {
      lost_long_time_tracks_.push_back(t);
    } else {
      FinishTrack(t);
    }
  }
  // Stamped after the sorting, so only tracks that stay in one of the two lost lists receive this
  // frame as their lost time.
  for (const TrackPtr& t : lost_tracks_) t->SetLastLostTime(frame);
  for (const TrackPtr& t : lost_long_time_tracks_) t->SetLastLostTime(frame);
}

// Opens a track for each unmatched detection that scores high enough and is not heavily overlapped
// by another one. The new tracks go to the output vector only; the caller adds them to
// active_tracks_.
void MotFrameTracker::StartNewTracks(int frame, const PersonFaceInfo& info, const std::vector<DetCorrStatus>& status,
                                     const std::vector<bool>& matched_det, std::vector<TrackPtr>& new_tracks) {
  // The occlusion window in frames, the same product that UpdatePersonFeature and StageCost
  // compare against. An interval of 5 and an occlu_window_ of 3 give 15.
  const int window = cfg_.feature_interval * occlu_window_;
  for (size_t i = 0; i < info.persons.size(); ++i) {
    const ObjectDetection& det = info.persons[i];
    if (i < matched_det.size() && matched_det[i]) continue;
    // A score equal to the threshold is enough to start a track.
    if (cfg_.new_track_score_thr > det.score) continue;
    const int grade = i < status.size() ? status[i].status : -1;
    if (grade == kDetBoxOccluHard) continue;
    auto track = std::make_shared<TrackSeq>(next_track_id_, frame, det, cv::Size(width_, height_),
                                            static_cast<double>(cfg_.lost_threshold),
                                            static_cast<double>(cfg_.finish_threshold), -window,
                                            static_cast<uint32_t>(cfg_.feature_interval),
                                            static_cast<DetBoxStatus>(grade), cfg_.predictor_type, cfg_.limit_history);
    // The feature lists may be shorter than the person list, or empty when no feature function was
    // given; the track then receives an empty matrix.
    track->SetLastBoxFeat(i < info.person_feats.size() ? info.person_feats[i] : cv::Mat(),
                          GetDetFaceFeat(info.face_feats, info.has_face, static_cast<int>(i)));
    new_tracks.push_back(track);
    VXA_LOGD("MOTFrame: start new track: %d, cls id: %d", track->id_, track->class_id_);
    // Advanced only when a track was really created, so skipped detections use up no ids.
    ++next_track_id_;
  }
}

void MotFrameTracker::UpdatePersonFeature(const cv::Mat& image, int frame) {
  // A zero interval (written into cfg_ directly, past SetConfig) refreshes
  // nothing rather than dividing by zero.
  if (cfg_.feature_interval < 1) return;
  // The counter advances once per TrackFrame call, whatever frame number is passed. With an
  // interval of 5, the counts 0, 5 and 10 refresh and those between do not.
  if (frame_count_ % static_cast<uint32_t>(cfg_.feature_interval) != 0) return;
  const uint32_t window = static_cast<uint32_t>(cfg_.feature_interval * occlu_window_);
  for (const TrackPtr& t : active_tracks_) {
    // A track without features is refreshed at once, even if it was just occluded, since it has
    // nothing to be compared by. Others must be longer than the window past both their last hard
    // occlusion and their last loss, which keeps crops of overlapping people out of their
    // features. The unsigned casts make a negative distance very large, so it counts as outside
    // the window.
    if (t->GetFeatsNum() == 0 || (static_cast<uint32_t>(t->SinceLastOccluHardTime(frame)) > window &&
                                  static_cast<uint32_t>(t->SinceLastLostTime(frame)) > window)) {
      t->UpdateFeature(image, frame);
    }
  }
}

// The two refreshes keep separate intervals: when the person step returns early, the face step
// still runs on its own schedule.
void MotFrameTracker::UpdateActiveTrkFeature(const cv::Mat& image, int frame) {
  UpdatePersonFeature(image, frame);
  if (cfg_.face_feature_interval < 1) return;
  if (frame_count_ % static_cast<uint32_t>(cfg_.face_feature_interval) != 0) return;
  for (const TrackPtr& t : active_tracks_) t->UpdateFaceFeature(image, frame);
}

// Joins an active track with the lost or long-lost track it continues, then takes the absorbed
// track out of its lost list. TrackFrame does not run this step itself.
void MotFrameTracker::MergeSameTrack() {
  std::vector<TrackPtr> cands(lost_tracks_);
  cands.insert(cands.end(), lost_long_time_tracks_.begin(), lost_long_time_tracks_.end());
  // One planned merge: the position in active_tracks_, the lost track to be absorbed, and the
  // joined track that takes over the position.
  struct Merge {
    size_t active;
    TrackPtr cand;
    TrackPtr merged;
  };
  std::vector<Merge> merges;
  for (size_t a = 0; a < active_tracks_.size(); ++a) {
    int count = 0;
    size_t which = 0;
    for (size_t c = 0; c < cands.size(); ++c) {
      if (TrackSeq::IsSameOneTrack(active_tracks_[a], cands[c])) {
        ++count;
        which = c;
      }
    }
    // Only an unambiguous partner is merged. With two or more lost tracks that look the same,
    // nothing tells which is right, so the active track stays as it is.
    if (count != 1) continue;
    TrackPtr merged;
    TrackSeq::MergeActiveAndLostTrack(active_tracks_[a], cands[which], merged);
    if (!merged) {
      VXA_LOGE("Bug occur when do MergeActiveAndLostTrack, please check your code!");
      continue;
    }
    merges.push_back({a, cands[which], merged});
  }
  // Replacement waits until all active tracks have been compared, so no comparison in the loop
  // above sees an already merged entry in active_tracks_.
  for (const Merge& m : merges) active_tracks_[m.active] = m.merged;
  // A lost entry counts as absorbed when its id equals that of a merged candidate and the
  // candidate's state fits the list being filtered, short loss for one and long loss for the
  // other.
  auto absorbed = [&](const TrackPtr& t, bool lost_list) {
    for (const Merge& m : merges) {
      if (m.cand->id_ == t->id_ && (lost_list ? m.cand->IsLost() : m.cand->IsLostLongTime())) return true;
    }
    return false;
  };
  std::vector<TrackPtr> lost;
  for (const TrackPtr& t : lost_tracks_) {
    if (!absorbed(t, true)) lost.push_back(t);
  }
  std::vector<TrackPtr> lost_long;
  for (const TrackPtr& t : lost_long_time_tracks_) {
    if (!absorbed(t, false)) lost_long.push_back(t);
  }
  lost_tracks_.swap(lost);
  lost_long_time_tracks_.swap(lost_long);
}

// Sizes and fills the maps for one kind of feature, then lets the overload below write the cells
// it can compare. Columns are person indices for faces too, so both kinds of map can be read with
// the same pair of indices.
void MotFrameTracker::GetTrkDetsReidInfo(const cv::Mat& image, const std::vector<TrackPtr>& tracks,
                                         const PersonFaceInfo& info, ReIDType type, TrkDetReidMap& map) const {
  const Eigen::Index rows = static_cast<Eigen::Index>(tracks.size());
  const Eigen::Index cols = static_cast<Eigen::Index>(info.persons.size());
  // The defaults mean no resemblance: distances of 1 give a similarity of 0 in StageCost, and a
  // vote share of 0 fails any positive minimum. Cells without a comparison, such as persons
  // without a usable face, keep them.
  map.min_dist_map.setConstant(rows, cols, 1.0);
  map.mean_dist_map.setConstant(rows, cols, 1.0);
  map.pos_vote_acc_map.setConstant(rows, cols, 0.0);
  map.valid_trk.assign(tracks.size(), false);
  map.track_ids.assign(tracks.size(), 0);
  if (type == kReIDPerson) {
    GetTrkDetsReidInfo(image, tracks, info.persons, info.person_feats, type, {}, map);
  } else if (type == kReIDFace) {
    std::vector<ObjectDetection> faces;
    std::vector<cv::Mat> feats;
    std::map<int32_t, int32_t> index_map;
    for (size_t j = 0; j < info.has_face.size(); ++j) {
      if (!info.has_face[j]) continue;
      // Faces are packed without gaps, so their position has to be mapped back to the person. With
      // has_face 0, 1, 1 the map holds 0 to 1 and 1 to 2.
      index_map[static_cast<int32_t>(faces.size())] = static_cast<int32_t>(j);
      faces.push_back(j < info.faces.size() ? info.faces[j] : ObjectDetection());
      feats.push_back(j < info.face_feats.size() ? info.face_feats[j] : cv::Mat());
    }
    GetTrkDetsReidInfo(image, tracks, faces, feats, type, index_map, map);
  } else {
    VXA_LOGE("ReidType is invalid!");
  }
}

// Compares each track with all detections in one call and writes the results into rows by track
// and columns by person. The maps must already be sized by the overload above.
void MotFrameTracker::GetTrkDetsReidInfo(const cv::Mat& image, const std::vector<TrackPtr>& tracks,
                                         const std::vector<ObjectDetection>& dets, const std::vector<cv::Mat>& feats,
                                         ReIDType type, const std::map<int32_t, int32_t>& index_map,
                                         TrkDetReidMap& map) const {
  // This return also keeps an empty index_map unambiguous: without faces the map is empty too, but
  // the code below, which reads an empty map as identity, is never reached.
  if (tracks.empty() || dets.empty()) return;
  std::vector<DetectionFeature> query;
  query.reserve(dets.size());
  for (size_t k = 0; k < dets.size(); ++k) query.push_back({dets[k], k < feats.size() ? feats[k] : cv::Mat()});
  for (size_t j = 0; j < tracks.size(); ++j) {
    map.track_ids[j] = tracks[j]->id_;
    const std::vector<TrkDetSimInfo> sims = tracks[j]->GetTrkDetSimInfo(image, query, type);
    // The first entry speaks for the whole row. An invalid row keeps the default distances, and
    // its flag tells StageCost and the matchers not to judge the track by appearance.
    if (sims.empty() || !sims[0].valid) {
      map.valid_trk[j] = false;
      continue;
    }
    map.valid_trk[j] = true;
    for (size_t k = 0; k < sims.size(); ++k) {
      const int32_t p = index_map.empty() ? static_cast<int32_t>(k) : index_map.at(static_cast<int32_t>(k));
      if (p < 0 || p >= map.min_dist_map.cols()) continue;
      const Eigen::Index r = static_cast<Eigen::Index>(j);
      map.min_dist_map(r, p) = sims[k].min_dist;
      map.mean_dist_map(r, p) = sims[k].mean_dist;
      // Share of positive votes, for example 3 of 4 gives 0.75. Should both counts be 0 the result
      // is NaN, which the negated comparison in StageCost turns away.
      map.pos_vote_acc_map(r, p) = static_cast<double>(sims[k].pos_num) / static_cast<double>(sims[k].num);
    }
  }
}

// Prices one track and detection pair for one stage. Stage 1 weighs overlap and appearance for
// tracks still being followed, stage 2 uses appearance alone for long-lost tracks, and stage 3
// retries with overlap first and appearance as support. An early return leaves filled unset, and
// the matcher then keeps its zero.
MotFrameTracker::StageCell MotFrameTracker::StageCost(int stage, bool greedy, int frame, const TrackPtr& track,
                                                      int cand, int person, const PersonFaceInfo& info,
                                                      const Eigen::MatrixXd& iou_dist,
                                                      const std::vector<DetCorrStatus>& status,
                                                      const TrkDetReidMap& person_map) const {
  StageCell cell;
  const size_t p = static_cast<size_t>(person);
  // Only the greedy matcher drops detections below the association score; the other one prices
  // them all.
  if (greedy && cfg_.ass_score_thr > info.persons[p].score) return cell;
  const bool valid = static_cast<size_t>(cand) < person_map.valid_trk.size() &&
                     person_map.valid_trk[static_cast<size_t>(cand)];
  const double o = 1.0 - iou_dist(cand, person);
  const double min_d = person_map.min_dist_map(cand, person);
  const double mean_d = person_map.mean_dist_map(cand, person);
  // Sum of two similarities, halved wherever it is used. A minimum distance of 0.2 and a mean of
  // 0.4 give 0.8 + 0.6 = 1.4, so stage 2 yields a cost of -0.7.
  const double r = (1.0 - min_d) + (1.0 - mean_d);
  const double max_iou = p < status.size() ? status[p].max_iou : 0.0;
  const int grade = p < status.size() ? status[p].status : -1;
  // The part of the detection not shared with its strongest neighbour. It scales the appearance
  // term, because a crop that contains another person says less about this one.
  double free = 1.0 - max_iou;
  const uint64_t lost = track->GetLostCnt();
  const bool long_lost = lost > static_cast<uint64_t>(max_lost_cnt_);
  if (stage == 1 || stage == 2) {
    // Written as a negated >= so that a NaN vote share is rejected too; a plain < would let it
    // through.
    if (!(person_map.pos_vote_acc_map(cand, person) >= min_pos_vote_acc_)) return cell;
    cell.filled = true;
    if (grade == kDetBoxOccluHard) {
      // Appearance of a heavily overlapped detection is not relied on in stages 1 and 2. Its cost
      // equals that of an empty cell, so a negative threshold rules the pair out here and leaves
      // it to stage 3.
      cell.cost = -0.0;
      return cell;
    }
    if (stage == 2) {
      cell.cost = -(0.5 * r);
      return cell;
    }
    double w;
    if (track->IsActive()) {
      const uint32_t window = static_cast<uint32_t>(cfg_.feature_interval * occlu_window_);
      w = static_cast<uint32_t>(track->SinceLastOccluHardTime(frame)) > window ? iou_weight_ : iou_weight_occluded_;
    } else {
      // In greedy mode the overlap weight fades with the time lost: with max_lost_cnt_ 10 and 4
      // lost frames, 0.6 of iou_weight_occluded_ remains, and from 10 on nothing. The other mode
      // keeps the full weight until the limit is passed and then scales it by lost_iou_factor_.
      w = greedy ? std::max(static_cast<double>(max_lost_cnt_) - static_cast<double>(lost), 0.0) *
                       iou_weight_occluded_ / max_lost_cnt_
                 : iou_weight_occluded_;
      if (long_lost) w *= lost_iou_factor_;
    }
    // Negated because the matchers minimise. With example values w 0.5, o 0.6, person_reid_weight_
    // 1, free 0.8 and r 1.4, the cost is -(0.3 + 0.56) = -0.86.
    cell.cost = -(w * o + 0.5 * person_reid_weight_ * free * r);
    return cell;
  }
  // Appearance can veto a pair here only when the track has a valid comparison. Without one, free
  // is set to 0 below and the cost rests on overlap alone.
  if (valid && (min_d > space_max_min_dist_ || mean_d > space_max_mean_dist_)) return cell;
  if (!valid) free = 0.0;
  const double a = long_lost ? lost_iou_factor_ : 1.0;
  cell.filled = true;
  cell.cost = -(a * o + 0.5 * space_reid_weight_ * free * r);
  return cell;
}

// Commits a pair: the track takes over the detection and its features, and both flags are set so
// that later stages and UpdateTrkStatus see them as taken. The method is const, yet it changes the
// tracks through their shared pointers.
void MotFrameTracker::ApplyPair(int frame, const std::vector<TrackPtr>& tracks, const PersonFaceInfo& info,
                                const std::vector<DetCorrStatus>& status, int cand, int person,
                                std::vector<bool>& matched_trk, std::vector<bool>& matched_det) const {
  const size_t p = static_cast<size_t>(person);
  const TrackPtr& t = tracks[static_cast<size_t>(cand)];
  t->Update(info.persons[p], frame, static_cast<DetBoxStatus>(p < status.size() ? status[p].status : -1));
  t->SetLastBoxFeat(p < info.person_feats.size() ? info.person_feats[p] : cv::Mat(),
                    GetDetFaceFeat(info.face_feats, info.has_face, person));
  matched_trk[static_cast<size_t>(cand)] = true;
  matched_det[p] = true;
}

// Runs the three stages on full-size matrices, one row per candidate, so matrix indices are track
// and person indices directly. Rows and columns matched earlier are skipped and keep a cost of 0.
// The order matters, since each stage only sees what the previous ones left over.
void MotFrameTracker::ResolveTrkDetAssGreedy(int frame, const std::vector<TrackPtr>& tracks,
                                             const PersonFaceInfo& info, const Eigen::MatrixXd& iou_dist,
                                             const Eigen::MatrixXd& euc_dist, const Eigen::MatrixXd& det_iou,
                                             const std::vector<DetCorrStatus>& status,
                                             const TrkDetReidMap& person_map, const TrkDetReidMap& face_map,
                                             std::vector<bool>& matched_trk, std::vector<bool>& matched_det) {
  if (tracks.empty() || info.persons.empty()) return;
  const Eigen::Index rows = static_cast<Eigen::Index>(tracks.size());
  const Eigen::Index cols = static_cast<Eigen::Index>(info.persons.size());
  Eigen::MatrixXd cost(rows, cols);
  Eigen::MatrixXd assign(rows, cols);
  Eigen::MatrixXi mask = Eigen::MatrixXi::Constant(rows, cols, -1);
  if (debug_) debug_log_status(frame, tracks, iou_dist, euc_dist, det_iou, status, person_map, face_map, info.has_face);
  struct Stage {
    int stage;
    double thr;
    const char* name;
    int step;
  };
  const Stage stages[] = {{1, active_ass_thr_, "PersonAss--ActiveAndLostShortime", 1},
                          {2, lost_long_ass_thr_, "PersonAss--LostLongTime", 2},
                          {3, space_ass_thr_, "space_reid", 4}};
  std::vector<std::pair<int, int>> pairs;
  for (const Stage& s : stages) {
    cost.setZero();
    for (Eigen::Index i = 0; i < rows; ++i) {
      const TrackPtr& t = tracks[static_cast<size_t>(i)];
      if (matched_trk[static_cast<size_t>(i)]) continue;
      const bool valid = person_map.valid_trk[static_cast<size_t>(i)];
      // Stages 1 and 2 need a valid appearance comparison; stage 3 does not, which gives followed
      // tracks without one their chance to match by overlap.
      if (s.stage == 1 && !(valid && t->IsTracking())) continue;
      if (s.stage == 2 && !(valid && t->IsLostLongTime())) continue;
      if (s.stage == 3 && !t->IsTracking()) continue;
      for (Eigen::Index j = 0; j < cols; ++j) {
        if (matched_det[static_cast<size_t>(j)]) continue;
        const StageCell c = StageCost(s.stage, true, frame, t, static_cast<int>(i), static_cast<int>(j), info,
                                      iou_dist, status, person_map);
        if (c.filled) cost(i, j) = c.cost;
      }
    }
    pairs.clear();
    // Greedy: the cheapest remaining pair, column by column, first wins.
    const double thr = static_cast<float>(s.thr);
    // The cost must lie strictly below the threshold. Zero cells are candidates as well, so only a
    // threshold of 0 or less keeps skipped pairs out.
    GreedyAssociate(cost, kInf, [thr](Eigen::Index, double c) { return thr > c; }, assign);
    GetTrkDetMatchPair(assign, pairs);
    for (const auto& pr : pairs) ApplyPair(frame, tracks, info, status, pr.first, pr.second, matched_trk, matched_det);
    if (debug_) debug_ass_step(tracks, mask, cost, tracks, matched_trk, matched_det, pairs, s.name, s.step);
  }
}

// Runs the same stages as the greedy version but solves each one as a whole, so a locally cheap
// pair can give way to a smaller total. It works on shrinking index lists, and matrix positions
// must be translated back through rows and persons before use.
void MotFrameTracker::ResolveTrkDetAssLAPJV(int frame, const std::vector<TrackPtr>& tracks,
                                            const PersonFaceInfo& info, const Eigen::MatrixXd& iou_dist,
                                            const Eigen::MatrixXd& euc_dist, const Eigen::MatrixXd& det_iou,
                                            const std::vector<DetCorrStatus>& status,
                                            const TrkDetReidMap& person_map, const TrkDetReidMap& face_map,
                                            std::vector<bool>& matched_trk, std::vector<bool>& matched_det) {
  if (tracks.empty() || info.persons.empty()) return;
  std::vector<int> persons(info.persons.size());
  for (size_t j = 0; j < persons.size(); ++j) persons[j] = static_cast<int>(j);
  std::vector<int> tracking;
  std::vector<int> long_lost;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i]->IsTracking()) tracking.push_back(static_cast<int>(i));
    if (tracks[i]->IsLostLongTime()) long_lost.push_back(static_cast<int>(i));
  }
  if (debug_) debug_log_status(frame, tracks, iou_dist, euc_dist, det_iou, status, person_map, face_map, info.has_face);
  // The row list is held by pointer because stages 1 and 3 share the tracking list: what stage 1
  // matches is gone when stage 3 begins.
  struct Stage {
    int stage;
    double thr;
    std::vector<int>* rows;
    const char* name;
    int step;
  };
  const Stage stages[] = {{1, active_ass_thr_, &tracking, "PersonAss--ActiveAndLostShortime", 1},
                          {2, lost_long_ass_thr_, &long_lost, "PersonAss--LostLongTime", 2},
                          {3, space_ass_thr_, &tracking, "space_reid", 4}};
  for (const Stage& s : stages) {
    std::vector<int>& rows = *s.rows;
    Eigen::MatrixXd cost = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(rows.size()),
                                                 static_cast<Eigen::Index>(persons.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
      const int i = rows[r];
      const TrackPtr& t = tracks[static_cast<size_t>(i)];
      // A row without a valid comparison stays at zero in stages 1 and 2 but remains in the
      // matrix, so it comes back as unmatched and can reach stage 3.
      if (s.stage != 3 && !person_map.valid_trk[static_cast<size_t>(i)]) continue;
      for (size_t c = 0; c < persons.size(); ++c) {
        const StageCell cell = StageCost(s.stage, false, frame, t, i, persons[c], info, iou_dist, status, person_map);
        if (cell.filled) cost(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = cell.cost;
      }
    }
    const AssociateResult res = Associate(cost, static_cast<float>(s.thr));
    std::vector<std::pair<int, int>> pairs;
    for (const auto& m : res.matches) {
      const int i = rows[static_cast<size_t>(m.first)];
      const int j = persons[static_cast<size_t>(m.second)];
      ApplyPair(frame, tracks, info, status, i, j, matched_trk, matched_det);
      pairs.emplace_back(i, j);
    }
    // Taken before the lists are swapped, since the debug output below labels the rows of the
    // matrix that was just solved.
    std::vector<TrackPtr> cost_rows;
    if (debug_) {
      for (int i : rows) cost_rows.push_back(tracks[static_cast<size_t>(i)]);
    }
    // Leftovers become the next stage's columns. If persons is 0, 1, 2 and person 1 was matched,
    // the next list is 0, 2 and column 1 then means person 2.
    std::vector<int> next_persons;
    for (int c : res.unmatched_cols) next_persons.push_back(persons[static_cast<size_t>(c)]);
    std::vector<int> next_rows;
    for (int r : res.unmatched_rows) next_rows.push_back(rows[static_cast<size_t>(r)]);
    persons.swap(next_persons);
    rows.swap(next_rows);
    if (debug_) {
      Eigen::MatrixXi mask = Eigen::MatrixXi::Constant(static_cast<Eigen::Index>(tracks.size()),
                                                       static_cast<Eigen::Index>(info.persons.size()), -1);
      debug_ass_step(tracks, mask, cost, cost_rows, matched_trk, matched_det, pairs, s.name, s.step);
    }
  }
}

// Solves the assignment and afterwards applies the threshold. Each row and each column ends up
// either in one match or in its unmatched list, which the caller relies on to build the next
// stage. An empty side is answered directly, without the solver. An exception from execLapjv
// passes through to the caller.
AssociateResult MotFrameTracker::Associate(const Eigen::MatrixXd& cost, float threshold) const {
  AssociateResult res;
  const int r = static_cast<int>(cost.rows());
  const int c = static_cast<int>(cost.cols());
  if (r == 0) {
    for (int j = 0; j < c; ++j) res.unmatched_cols.push_back(j);
    return res;
  }
  if (c == 0) {
    for (int i = 0; i < r; ++i) res.unmatched_rows.push_back(i);
    return res;
  }
  std::vector<std::vector<float>> m(static_cast<size_t>(r), std::vector<float>(static_cast<size_t>(c)));
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < c; ++j) m[static_cast<size_t>(i)][static_cast<size_t>(j)] = static_cast<float>(cost(i, j));
  }
  std::vector<int> x;
  std::vector<int> y;
  // The matrix may be rectangular, hence the extension. With a limit of 0.01, staying alone costs
  // 0.005 per side, so pairs at cost 0 can still be chosen and have to be sorted out by the
  // threshold below.
  execLapjv(m, x, y, true, 0.01f, true);
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < r && static_cast<size_t>(i) < x.size(); ++i) {
    if (x[static_cast<size_t>(i)] >= 0) pairs.emplace_back(y[static_cast<size_t>(x[static_cast<size_t>(i)])], x[static_cast<size_t>(i)]);
  }
  std::vector<bool> row_used(static_cast<size_t>(r), false);
  std::vector<bool> col_used(static_cast<size_t>(c), false);
  for (const auto& p : pairs) {
    row_used[static_cast<size_t>(p.first)] = true;
    col_used[static_cast<size_t>(p.second)] = true;
  }
  for (int j = 0; j < c; ++j) {
    if (!col_used[static_cast<size_t>(j)]) res.unmatched_cols.push_back(j);
  }
  for (int i = 0; i < r; ++i) {
    if (!row_used[static_cast<size_t>(i)]) res.unmatched_rows.push_back(i);
  }
  for (const auto& p : pairs) {
    // A pair at exactly the threshold is kept, unlike in the greedy matcher. With a threshold of
    // -0.3, a pair at -0.8 is a match while one at 0 is split up again. Rejected indices are
    // appended after the others, so the unmatched lists need not be in ascending order.
    if (cost(p.first, p.second) > threshold) {
      res.unmatched_cols.push_back(p.second);
      res.unmatched_rows.push_back(p.first);
    } else {
      res.matches.emplace_back(p.first, p.second);
    }
  }
  return res;
}

// Reads at most one pair per row: the first cell that is positive or NaN ends the row. It yields a
// pair only if its whole-number part is at least 1, so NaN or 0.5 leaves the row without one.
void MotFrameTracker::GetTrkDetMatchPair(const Eigen::MatrixXd& assignment,
                                         std::vector<std::pair<int, int>>& pairs) const {
  for (Eigen::Index i = 0; i < assignment.rows(); ++i) {
    for (Eigen::Index j = 0; j < assignment.cols(); ++j) {
      const double v = assignment(i, j);
      if (v > 0 || std::isnan(v)) {
        if (!std::isnan(v) && static_cast<int>(v) > 0) pairs.emplace_back(static_cast<int>(i), static_cast<int>(j));
        break;
      }
    }
  }
}

// Gives a person a face only when the choice is unambiguous. Candidates are faces whose IOA with
// the person box exceeds the threshold, held in a person-by-face table that two passes then thin
// out. info.faces is sized to the persons, so both share one index.
void MotFrameTracker::PersonFaceAss(PersonFaceInfo& info, const std::vector<ObjectDetection>& faces,
                                    float threshold) const {
  if (info.persons.empty() || faces.empty()) return;
  const size_t np = info.persons.size();
  const size_t nf = faces.size();
  info.faces.resize(np);
  if (info.has_face.empty()) info.has_face.assign(np, false);
  std::vector<uint8_t> cand(np * nf, 0);
  for (size_t p = 0; p < np; ++p) {
    for (size_t f = 0; f < nf; ++f) {
      const cv::Rect_<double>& fb = faces[f].box;
      if (fb.width > 0 && fb.height > 0 && BoxUtil::IOA(fb, info.persons[p].box) > threshold) cand[p * nf + f] = 1;
    }
  }
  // Persons with several faces are cleared before shared faces are counted, and the order changes
  // the result. If person 0 has faces 0 and 1 and person 1 has face 1, person 0 loses both and
  // person 1 keeps face 1. The other way round, face 1 would be dropped and person 0 would keep
  // face 0.
  for (size_t p = 0; p < np; ++p) {
    size_t n = 0;
    for (size_t f = 0; f < nf; ++f) n += cand[p * nf + f];
    if (n >= 2) std::fill(cand.begin() + static_cast<std::ptrdiff_t>(p * nf),
                          cand.begin() + static_cast<std::ptrdiff_t>((p + 1) * nf), 0);
  }
  for (size_t f = 0; f < nf; ++f) {
    size_t n = 0;
    for (size_t p = 0; p < np; ++p) n += cand[p * nf + f];
    if (n >= 2) {
      for (size_t p = 0; p < np; ++p) cand[p * nf + f] = 0;
    }
  }
  for (size_t p = 0; p < np; ++p) {
    for (size_t f = 0; f < nf; ++f) {
      if (!cand[p * nf + f]) continue;
      const cv::Rect_<double>& pb = info.persons[p].box;
      const cv::Rect_<double>& fb = faces[f].box;
      // Image y grows downwards, so this accepts the face only if its centre lies above the centre
      // of the person box.
      if (pb.y + pb.height / 2 > fb.y + fb.height / 2) {
        info.faces[p] = faces[f];
        if (p < info.has_face.size()) info.has_face[p] = true;
      }
      break;
    }
  }
}

// Checks by horizontal positions that the nose lies between the eyes, the eyes sit well within the
// box and their distance fills enough of it. With eyes at 100 and 140, nose at 120 and a box from
// 80 to 160, both ratios are 20 / 41 = 0.49 and the share is 40 / 80 = 0.5, so the face passes.
bool MotFrameTracker::IsFrontFace(const ObjectDetection& face) {
  // A face whose landmark list is short has not been through the landmark
  // model: it cannot be judged frontal.
  if (face.keypoints.size() < kFaceLandmarks) return false;
  const float l54 = face.keypoints[kNoseTip].x;
  const float l96 = face.keypoints[kLeftEye].x;
  const float l97 = face.keypoints[kRightEye].x;
  const float d = l97 - l96;
  // The added 1 keeps the divisor above zero when both eyes fall on the same x.
  const float b = std::fabs(d) + 1.0f;
  const float r1 = std::fabs(l97 - l54) / b;
  const float centre = static_cast<float>(face.box.x + face.box.width / 2);
  const float r2 = std::fabs(l97 - centre) / b;
  // The distance d keeps its sign here, so eyes in reversed order give a negative share and fail
  // the last test.
  return HalfDistance(r1) > 0.35f && HalfDistance(r2) > 0.2f && d / static_cast<float>(face.box.width) > 0.4f;
}

// Runs the face engine on each assigned face and keeps the feature of those judged frontal. Every
// other face, including all of them when no engine is set, has its has_face flag cleared, so
// GetDetFaceFeat returns an empty matrix for it. The engine works on a copy of the frame.
void MotFrameTracker::GetFrontFaceFeat(const cv::Mat& image, PersonFaceInfo& info) const {
  if (info.faces.empty()) return;
  cv::Mat copy = image.clone();
  info.face_feats.resize(info.faces.size());
  for (size_t p = 0; p < info.faces.size() && p < info.has_face.size(); ++p) {
    if (!info.has_face[p]) continue;
    ObjectDetection& face = info.faces[p];
    const int rc = face_engine_ ? face_engine_->GetFeature(copy, face) : -1;
    // The frontal test has to follow GetFeature, as it reads landmarks that a face may lack until
    // the engine has handled it.
    if (rc != 0 || face.feature.empty() || !IsFrontFace(face)) {
      info.has_face[p] = false;
      continue;
    }
    cv::Mat feat(1, static_cast<int>(face.feature.size()), CV_32F);
    std::copy(face.feature.begin(), face.feature.end(), feat.ptr<float>(0));
    // Scales the feature to about unit length: (3, 4) has a dot product of 25 and becomes roughly
    // (0.6, 0.8). The small addend avoids a division by zero for an all-zero feature.
    feat.convertTo(feat, CV_32F, 1.0 / std::sqrt(feat.dot(feat) + 0.00001));
    info.face_feats[p] = feat;
  }
}

// Returns an empty matrix whenever the index is negative, beyond either list or without a face, so
// callers need not check first.
cv::Mat MotFrameTracker::GetDetFaceFeat(const std::vector<cv::Mat>& face_feats, const std::vector<bool>& has_face,
                                        int index) {
  const size_t i = static_cast<size_t>(index);
  if (index >= 0 && i < has_face.size() && has_face[i] && i < face_feats.size()) return face_feats[i];
  return cv::Mat();
}

void MotFrameTracker::debug_log_status(int frame, const std::vector<TrackPtr>& tracks, const Eigen::MatrixXd& iou_dist,
                                       const Eigen::MatrixXd& euc_dist, const Eigen::MatrixXd& det_iou,
                                       const std::vector<DetCorrStatus>& status, const TrkDetReidMap& person_map,
                                       const TrkDetReidMap& face_map, const std::vector<bool>& has_face) const {
  std::cout << "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<< Debug Frame_ind: " << frame << "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n";
  std::cout << "----------Trk-Det IouDistMap------\n";
  PrintLabelled(tracks, iou_dist);
  std::cout << "----------Trk-Det EouDistMap------\n";
  PrintLabelled(tracks, euc_dist);
  std::cout << "----------Det-Det IouMap------\n";
  for (Eigen::Index r = 0; r < det_iou.rows(); ++r) {
    for (Eigen::Index c = 0; c < det_iou.cols(); ++c) PrintCell(det_iou(r, c));
    std::cout << "\n";
  }
  std::cout << "----------Det-Corr Status------\n";
  for (const DetCorrStatus& s : status) std::cout << "(max_iou:" << s.max_iou << " ,status:" << s.status << ")\t";
  std::cout << "\n";
  std::cout << "----------Valid Front Face Index ------\n";
  PrintBits(has_face);
  auto maps = [&](const TrkDetReidMap& m) {
    std::cout << "----------Reid-MinDist-Map------\n";
    PrintLabelled(tracks, m.min_dist_map);
    std::cout << "----------Reid-MeanDist-Map------\n";
    PrintLabelled(tracks, m.mean_dist_map);
    std::cout << "----------Reid-PosVotACC-Map------\n";
    PrintLabelled(tracks, m.pos_vote_acc_map);
  };
  std::cout << "############## person reid Map ################\n";
  maps(person_map);
  std::cout << "\n############## face reid Map ################\n";
  maps(face_map);
}

// Prints one stage's outcome. The mask has a row per track, but the cost matrix may cover only the
// rows of that stage, so its labels come from cost_rows instead of tracks.
void MotFrameTracker::debug_ass_step(const std::vector<TrackPtr>& tracks, const Eigen::MatrixXi& mask,
                                     const Eigen::MatrixXd& cost, const std::vector<TrackPtr>& cost_rows,
                                     const std::vector<bool>& matched_trk, const std::vector<bool>& matched_det,
                                     const std::vector<std::pair<int, int>>& pairs, const std::string& name,
                                     int step) const {
  std::cout << "\n*******Ass_type:" << name << "    Ass_step:" << step << "*******\n";
  std::cout << "----------PosAuc-OCCLU_Mask------\n";
  for (Eigen::Index r = 0; r < mask.rows(); ++r) {
    PrintLabel(static_cast<size_t>(r) < tracks.size() ? tracks[static_cast<size_t>(r)]->id_ : static_cast<int>(r));
    for (Eigen::Index c = 0; c < mask.cols(); ++c) PrintCell(mask(r, c));
    std::cout << "\n";
  }
  std::cout << "----------PosAuc-OCCLU_Factor------\n";
  for (Eigen::Index r = 0; r < cost.rows(); ++r) {
    PrintLabel(static_cast<size_t>(r) < cost_rows.size() ? cost_rows[static_cast<size_t>(r)]->id_
                                                          : static_cast<int>(r));
    for (Eigen::Index c = 0; c < cost.cols(); ++c) PrintCell(cost(r, c));
    std::cout << "\n";
  }
  std::cout << "----------Trk-Det-Matched-Index Result------\n";
  for (const auto& p : pairs) std::cout << "(" << p.first << "," << p.second << ")\t";
  std::cout << "\n";
  std::cout << "----------Matched-Trk-Index-BoolStatus------\n";
  PrintBits(matched_trk);
  std::cout << "----------Matched-Det-Index-BoolStatus------\n";
  PrintBits(matched_det);
}

// Fills both distance maps with tracks as rows and detections as columns. StageCost turns the
// first back into an overlap as 1 minus the distance.
void MotFrameTracker::GetTrkDetDistanceMap(const std::vector<TrackPtr>& tracks,
                                           const std::vector<ObjectDetection>& dets, Eigen::MatrixXd& iou_dist,
                                           Eigen::MatrixXd& euc_dist) {
  const Eigen::Index rows = static_cast<Eigen::Index>(tracks.size());
  const Eigen::Index cols = static_cast<Eigen::Index>(dets.size());
  iou_dist.setConstant(rows, cols, 1.0);
  euc_dist.setConstant(rows, cols, kInf);
  for (Eigen::Index i = 0; i < rows; ++i) {
    for (Eigen::Index j = 0; j < cols; ++j) {
      iou_dist(i, j) = tracks[static_cast<size_t>(i)]->HIouDistanceToDetection(dets[static_cast<size_t>(j)]);
      euc_dist(i, j) = tracks[static_cast<size_t>(i)]->EucDistanceToDetection(dets[static_cast<size_t>(j)]);
    }
  }
}

void MotFrameTracker::TrackFrame(int frame, const cv::Mat& image, const std::vector<ObjectDetection>& persons,
                                 const std::vector<ObjectDetection>& faces, const FeatureFn& features,
                                 bool start_new) {
  std::vector<TrackPtr> cands;
  cands.reserve(active_tracks_.size() + lost_tracks_.size() + lost_long_time_tracks_.size());
  for (const TrackPtr& t : active_tracks_) cands.push_back(t);
  for (const TrackPtr& t : lost_tracks_) cands.push_back(t);
  // Active and lost tracks are propagated to this frame before any distance is measured. Long-lost
  // tracks are appended afterwards on purpose of this order: they take part in matching but are
  // not propagated.
  for (const TrackPtr& t : cands) t->Propagate(frame);
  for (const TrackPtr& t : lost_long_time_tracks_) cands.push_back(t);

  PersonFaceInfo info;
  info.persons = persons;
  FilterDetecion(image, info.persons);
  // Features are computed from the filtered and clipped boxes, so that person_feats lines up with
  // info.persons; computing them earlier would shift them after any removal.
  if (features) features(image, info.persons, info.person_feats);
  if (use_face_ && face_engine_) {
    PersonFaceAss(info, faces, person_face_ioa_thr_);
    GetFrontFaceFeat(image, info);
  }
  Eigen::MatrixXd iou_dist;
  Eigen::MatrixXd euc_dist;
  GetTrkDetDistanceMap(cands, info.persons, iou_dist, euc_dist);
  Eigen::MatrixXd det_iou;
  std::vector<DetCorrStatus> status(info.persons.size());
  GetDetCorrIouMap(info.persons, det_iou, status);
  TrkDetReidMap person_map;
  TrkDetReidMap face_map;
  GetTrkDetsReidInfo(image, cands, info, kReIDPerson, person_map);
  GetTrkDetsReidInfo(image, cands, info, kReIDFace, face_map);
  std::vector<bool> matched_trk(cands.size(), false);
  std::vector<bool> matched_det(info.persons.size(), false);
  if (use_greedy_) {
    ResolveTrkDetAssGreedy(frame, cands, info, iou_dist, euc_dist, det_iou, status, person_map, face_map, matched_trk,
                           matched_det);
  } else {
    ResolveTrkDetAssLAPJV(frame, cands, info, iou_dist, euc_dist, det_iou, status, person_map, face_map, matched_trk,
                          matched_det);
  }
  // Must precede the insertion of new tracks, because it clears and refills active_tracks_ and
  // would lose them.
  UpdateTrkStatus(frame, cands, matched_trk);
  if (start_new) {
    std::vector<TrackPtr> fresh;
    StartNewTracks(frame, info, status, matched_det, fresh);
    active_tracks_.insert(active_tracks_.end(), fresh.begin(), fresh.end());
  }
  // Comes after the new tracks have joined, so on a refresh frame those still without features get
  // them right away.
  UpdateActiveTrkFeature(image, frame);
  ++frame_count_;
}

}  // namespace mot_frame
}  // namespace vxa
