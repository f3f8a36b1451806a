/*
 * Follows one chosen person through per-frame detections while keeping tracks of the people around
 * them, so that a neighbour who comes close or overlaps is reported instead of being taken for the
 * target. Init picks the target and must succeed before Update does anything; each Update cuts a
 * search area around the caller's box, then hands the detections to UpdateTracks. There the target
 * claims its detection first and the neighbours share out the rest. The state given to each
 * neighbour in one frame decides in the next whether its disappearance counts as an occlusion.
 * Frames with a confirmed target also feed a bounded queue of recovery images.
 */
#include "trackerv2/controller/distractor_aware/detection_tracker.h"

#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "trackerv2/controller/distractor_aware/munkres.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

double DetTrackArea(const cv::Rect_<double>& r) { return r.width * r.height; }

// The larger of the horizontal and vertical gaps between two boxes, 0 when
// they touch or overlap.
double DetTrackGap(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const cv::Rect_<double> u = a | b;
  // The union's width less both widths is the empty space between the boxes, and is negative when
  // they overlap. With a at x 0, width 10, and b at x 25, width 10, the union is 35 wide and the
  // gap 15.
  const double gx = std::max(0.0, u.width - a.width - b.width);
  const double gy = std::max(0.0, u.height - a.height - b.height);
  return std::max(gx, gy);
}

cv::Rect DetTrackRound(const cv::Rect_<double>& r) {
  return cv::Rect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                  static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

}  // namespace

double DetectionTracker::GetIOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) const {
  const double iw = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double ih = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const double inter = (iw > 0 && ih > 0) ? iw * ih : 0.0;
  double uni = DetTrackArea(b) + DetTrackArea(a) - inter;
  // The negated test also catches a NaN area. Two empty boxes have no intersection, so dividing by
  // epsilon gives 0 rather than 0/0.
  if (!(uni > 0)) {
    VXA_LOGW("object tracking: you've got union_area casted to 0.\n");
    uni = std::numeric_limits<double>::epsilon();
  }
  return inter / uni;
}

int DetectionTracker::Init(const cv::Mat& image, const std::vector<ObjectDetection>& detections, int index) {
  image_size_ = cv::Size(image.cols, image.rows);
  if (index < 0 || static_cast<std::size_t>(index) >= detections.size()) {
    VXA_LOGE("init index %d outside %zu detections.\n", index, detections.size());
    return 0;
  }
  self_track_ = std::make_shared<PersonTrackSeq>();
  self_track_->id = track_id_;
  self_track_->AddBox(detections[static_cast<std::size_t>(index)].box);
  self_track_->updated = false;
  cv::Rect_<double> scratch(0, 0, 0, 0);
  // The same frame goes through a full update so that the neighbours already have tracks and
  // states when the next frame arrives. The code and box it yields are not needed here.
  Update(image, detections[static_cast<std::size_t>(index)].box, detections, scratch);
  return 0;
}

int DetectionTracker::Update(const cv::Mat& image, const cv::Rect_<double>& box,
                             const std::vector<ObjectDetection>& detections, cv::Rect_<double>& out_box) {
  // Without a target the call returns before out_box is touched.
  if (!self_track_) return kDetTrackTargetMissing;
  const int cx = static_cast<int>(std::nearbyint(box.x + box.width / 2));
  const int cy = static_cast<int>(std::nearbyint(box.y + box.height / 2));
  // search_scale_ sizes the whole area, half to each side of the centre: with a scale of 2, a box
  // 50 wide centred at 100 is searched from 50 to 150.
  const int hw = static_cast<int>(search_scale_ * box.width);
  const int hh = static_cast<int>(search_scale_ * box.height);
  const int left = std::max(cx - hw / 2, 0);
  const int right = std::min(cx + hw / 2, image_size_.width - 1);
  const int top = std::max(cy - hh / 2, 0);
  const int bottom = std::min(cy + hh / 2, image_size_.height - 1);
  // A box beyond the image edge can leave left greater than right after clamping. In a 640 wide
  // image, a centre at 700 with hw 100 gives left 650 and right 639; ordering them yields x 639
  // and width 11 instead of a negative width.
  const cv::Rect_<double> search_area(std::min(left, right), std::min(top, bottom), std::abs(right - left),
                                      std::abs(bottom - top));

  const int code = UpdateTracks(search_area, box, detections);
  if (visualize_) Visualize(image, search_area, detections);
  // out_box is written for these two codes only, so on occlusion, loss or no detection the caller
  // keeps its previous value. Recovery images are likewise taken only while the target is
  // confirmed.
  if ((code == kDetTrackFound || code == kDetTrackPersonNear) && !self_track_->boxes.empty()) {
    out_box = self_track_->boxes.back();
    PushRecoverImage(image, out_box);
    VXA_LOGI("update self box.\n");
  }
  return code;
}

int DetectionTracker::UpdateTracks(const cv::Rect_<double>& search_area, const cv::Rect_<double>& box,
                                   const std::vector<ObjectDetection>& detections) {
  if (!self_track_) return kDetTrackTargetMissing;
  self_track_->updated = false;
  // The caller's box goes in first and a matched detection is added after it, so back() is the
  // detection on success and the caller's box when there are no candidates.
  self_track_->AddBox(box);
  for (auto& t : tracks_) t->updated = false;

  std::vector<ObjectDetection> candidates;
  for (const auto& d : detections) {
    if (!(static_cast<double>(d.score) > score_threshold_)) continue;
    const cv::Rect_<double> overlap = d.box & search_area;
    if (overlap.width > 0 && overlap.height > 0 && overlap.area() > 0) candidates.push_back(d);
  }
  if (candidates.empty()) {
    VXA_LOGD("no detections in search area.\n");
    return kDetTrackNoDetection;
  }

  // The target chooses before the neighbours and its detection leaves the list, so no neighbour
  // can take it or be created from it. The outcome is read from the updated flag below.
  AssignSelf(box, candidates);
  std::vector<std::shared_ptr<PersonTrackSeq>> matched;
  std::vector<std::shared_ptr<PersonTrackSeq>> created;
  AssignDetections(tracks_, candidates, matched, created);

  if (!self_track_->updated) {
    int result = kDetTrackTargetMissing;
    for (const auto& t : tracks_) {
      if (t->state == kNear || t->state == kIntersected) {
        VXA_LOGD("selt track not updated, exits near||intersected track, check occlution.\n");
        result = kDetTrackOcclusion;
        break;
      }
    }
    // Dropping the neighbours and the target's boxes makes the next call start from the box it is
    // given. self_track_ itself stays, so tracking can resume without another Init.
    tracks_.clear();
    self_track_->boxes.clear();
    return result;
  }

  for (const auto& t : tracks_) {
    // tracks_ still holds the previous frame's list and states here. A neighbour that was close
    // and now has no detection may have merged with the target, so even a matched target is not
    // trusted. Neighbours in other states that found no detection are simply dropped by the
    // assignment below.
    if ((t->state == kNear || t->state == kIntersected) && !t->updated) {
      tracks_.clear();
      self_track_->boxes.clear();
      VXA_LOGD("check track not updated, check to occlution.\n");
      return kDetTrackOcclusion;
    }
  }

  tracks_ = std::move(matched);
  tracks_.insert(tracks_.end(), created.begin(), created.end());
  const cv::Rect_<double>& s = self_track_->boxes.back();
  bool intersected = false;
  bool near = false;
  for (auto& t : tracks_) {
    const cv::Rect_<double>& b = t->boxes.back();
    const double self_area = DetTrackArea(s);
    const double ratio = self_area > 0 ? DetTrackArea(b) / self_area : 0.0;
    // Boxes much smaller than the target are not treated as rivals: against a target of 20000
    // square pixels, one of 13000 has ratio 0.65 and gets kNone. A target without area gives ratio
    // 0, which rules out every neighbour.
    if (ratio <= 0.7) {
      t->state = kNone;
      continue;
    }
    const double iou = GetIOU(b, s);
    const double distance = DetTrackGap(b, s);
    VXA_LOGD("track: %d, iou: %f, distance: %f.\n", t->id, iou, distance);
    if (iou >= iou_threshold_) {
      // A track with a single box was created in this frame, and may be a second detection of the
      // target. It has to be matched again in a later frame before its overlap counts as an
      // occlusion.
      if (t->boxes.size() == 1) {
        t->state = kNone;
        VXA_LOGD("new track: %d Intersected, we ignore it.\n", t->id);
      } else {
        t->state = kIntersected;
        intersected = true;
        VXA_LOGD("update track: %d to Intersected.\n", t->id);
      }
    } else if (distance <= near_distance_) {
      t->state = kNear;
      near = true;
      VXA_LOGD("update track: %d to Near.\n", t->id);
    } else {
      t->state = kFar;
      VXA_LOGD("update track: %d to Far.\n", t->id);
    }
  }
  VXA_LOGD("check tracks size: %d.\n", static_cast<int>(tracks_.size()));
  // Overlap outranks nearness when both occur. Unlike the earlier occlusion returns, this one
  // keeps the tracks, so their states carry over to the next frame.
  if (intersected) return kDetTrackOcclusion;
  if (near) return kDetTrackPersonNear;
  return kDetTrackFound;
}

int DetectionTracker::AssignSelf(const cv::Rect_<double>& box, std::vector<ObjectDetection>& detections) {
  if (detections.empty()) {
    VXA_LOGD("assign self fail, detections empty.\n");
    return kDetTrackNoDetection;
  }
  double best = -1.0;
  std::size_t best_index = 0;
  for (std::size_t i = 0; i < detections.size(); ++i) {
    const cv::Rect_<double>& d = detections[i].box;
    const double inter = (box & d).area();
    const double uni = DetTrackArea(box) + DetTrackArea(d) - inter;
    // Two empty boxes have no overlap to speak of.
    const double iou = uni > 0 ? inter / uni : 0.0;
    if (iou > best) {
      best = iou;
      best_index = i;
    }
  }
  // best starts below any real overlap, so the first candidate is always taken up, and this floor
  // then turns down weak matches. The strict comparison above keeps the earlier of two equal
  // candidates.
  if (best <= 0.1) {
    VXA_LOGW("assign self fail, iou too small: %f.\n", best);
    return kDetTrackTargetMissing;
  }
  self_track_->AddBox(detections[best_index].box);
  self_track_->updated = true;
  detections.erase(detections.begin() + static_cast<std::ptrdiff_t>(best_index));
  VXA_LOGI("assign self success.\n");
  return kDetTrackFound;
}

// Pairs neighbours with the remaining detections at the lowest total cost, where cost is 1 minus
// the overlap. Tracks are shared pointers, so the updated flags set here are also seen through the
// caller's list. With no detections left, both output lists stay empty.
void DetectionTracker::AssignDetections(const std::vector<std::shared_ptr<PersonTrackSeq>>& tracks,
                                        std::vector<ObjectDetection>& detections,
                                        std::vector<std::shared_ptr<PersonTrackSeq>>& matched,
                                        std::vector<std::shared_ptr<PersonTrackSeq>>& created) {
  if (detections.empty()) return;
  if (!tracks.empty()) {
    const Eigen::Index nt = static_cast<Eigen::Index>(tracks.size());
    const Eigen::Index nd = static_cast<Eigen::Index>(detections.size());
    Eigen::MatrixXd cost = Eigen::MatrixXd::Constant(nt, nd, std::numeric_limits<double>::infinity());
    for (Eigen::Index j = 0; j < nt; ++j) {
      for (Eigen::Index i = 0; i < nd; ++i) {
        cost(j, i) = 1.0 - GetIOU(tracks[static_cast<std::size_t>(j)]->boxes.back(),
                                  detections[static_cast<std::size_t>(i)].box);
      }
    }
    // Solve overwrites its argument and marks chosen pairs with 0, so the original costs are kept
    // for the overlap test.
    Eigen::MatrixXd result = cost;
    Munkres().Solve(result);
    std::vector<bool> taken(detections.size(), false);
    for (Eigen::Index i = 0; i < nd; ++i) {
      for (Eigen::Index j = 0; j < nt; ++j) {
        // The solver may pair boxes that hardly meet. A pair with overlap 0.05 costs 0.95 and is
        // refused here: the track stays not updated and the detection starts a new track.
        if (result(j, i) == 0 && 1.0 - cost(j, i) >= 0.1) {
          const auto& t = tracks[static_cast<std::size_t>(j)];
          t->AddBox(detections[static_cast<std::size_t>(i)].box);
          t->updated = true;
          matched.push_back(t);
          taken[static_cast<std::size_t>(i)] = true;
        }
      }
    }
    // Erasing from the back keeps the remaining indices in step with taken.
    for (std::size_t i = detections.size(); i-- > 0;) {
      if (taken[i]) detections.erase(detections.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (const auto& d : detections) {
    auto t = std::make_shared<PersonTrackSeq>();
    // Counting up before use keeps new ids apart from the target's, which took the counter's value
    // in Init.
    t->id = ++track_id_;
    t->AddBox(d.box);
    t->updated = false;
    t->state = kNone;
    created.push_back(t);
  }
}

void DetectionTracker::PushRecoverImage(const cv::Mat& image, const cv::Rect_<double>& box) {
  // Room is made before adding, so a full queue loses its oldest entry. With a limit of 0 or less
  // the queue is emptied and then holds just the new image.
  while (!recover_images_.empty() && static_cast<int>(recover_images_.size()) >= max_recover_images_) {
    recover_images_.pop_front();
  }
  recover_images_.emplace_back(image, box);
}

void DetectionTracker::Visualize(const cv::Mat& image, const cv::Rect_<double>& search_area,
                                 const std::vector<ObjectDetection>& detections) {
  // Drawing goes onto clones, so the caller's frame stays unmarked for the recovery queue, which
  // is filled after this call.
  cv::Mat mot = image.clone();
  cv::rectangle(mot, DetTrackRound(search_area), cv::Scalar(255, 0, 0), 2, 8);
  for (const auto& t : tracks_) {
    const cv::Rect r = DetTrackRound(t->boxes.back());
    cv::rectangle(mot, r, cv::Scalar(0, 255, 0), 1, 8);
    char id[16];
    std::snprintf(id, sizeof(id), "%d", t->id);
    cv::putText(mot, id, cv::Point(r.x, r.y + 20), 0, 0.5, cv::Scalar(255, 255, 0), 1, 8);
  }
  // After a loss the target has no boxes, so there is nothing to draw for it.
  if (!self_track_->boxes.empty()) {
    cv::rectangle(mot, DetTrackRound(self_track_->boxes.back()), cv::Scalar(0, 0, 255), 1, 8);
  }
  cv::Mat det = image.clone();
  for (const auto& d : detections) cv::rectangle(det, DetTrackRound(d.box), cv::Scalar(0, 255, 255), 1, 8);
  // No window system is linked into the library: the two debug views are
  // kept for whoever inspects the tracker.
  debug_views_[0] = mot;
  debug_views_[1] = det;
}

}  // namespace vxa
