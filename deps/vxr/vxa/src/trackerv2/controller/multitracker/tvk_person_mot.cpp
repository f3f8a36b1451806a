/*
 * Carries people from frame to frame by pairing the tracks already held with the persons detected
 * in the current image. A step gathers overlap, centre-distance and re-identification evidence,
 * lets one of two solvers pair tracks with persons, then updates states, starts tracks and
 * refreshes features. Matrices and match flags are addressed by position in the track and person
 * lists, so neither list may be reordered or filtered once they are sized.
 */
#include "trackerv2/controller/multitracker/tvk_person_mot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core.hpp>

#include "detector/detector.h"
#include "roireid/roireid.h"
#include "util/vxa_log.h"

namespace vxa {

int TvkPersonMotWrapper::CreateTracker(const mot_frame::MOTFrameCfg& cfg, std::shared_ptr<Detector> detector,
                                       std::shared_ptr<RoiReID> reid) {
  if (SetConfig(cfg) != 0) return 1;
  if (!detector) {
    VXA_LOGE("MotFrameTracker: Failed to create person detector.\n");
    return 1;
  }
  if (!reid) {
    VXA_LOGE("MotFrameTracker Failed to create re-id context.\n");
    return 1;
  }
  detector_ = std::move(detector);
  reid_ = std::move(reid);
  return 0;
}

void TvkPersonMotWrapper::UpdatePersonWithFace(const cv::Mat& image, const std::vector<ObjectDetection>& persons,
                                               const std::vector<ObjectDetection>& faces, int frame) {
  std::vector<mot_frame::TrackPtr> tracks;
  tracks.reserve(active_tracks_.size() + lost_tracks_.size() + lost_long_time_tracks_.size());
  tracks.insert(tracks.end(), active_tracks_.begin(), active_tracks_.end());
  tracks.insert(tracks.end(), lost_tracks_.begin(), lost_tracks_.end());
  for (const mot_frame::TrackPtr& t : tracks) t->Propagate(frame);
  // Tracks lost for long take part in the association from where they were.
  tracks.insert(tracks.end(), lost_long_time_tracks_.begin(), lost_long_time_tracks_.end());

  mot_frame::PersonFaceInfo info;
  info.persons = persons;
  // The filter works on the step's own copy, so the caller's list stays as it was. It has to come
  // before the features, face flags and matrices, which are all sized by the persons that remain.
  FilterDetecion(image, info.persons);
  GetDetsFeature(image, info.persons, info.person_feats);
  info.has_face.assign(info.persons.size(), false);
  if (use_face_) {
    PersonFaceAss(info, faces, person_face_ioa_thr_);
    GetFrontFaceFeat(image, info);
  }
  // Three tracks and two persons give 3 x 2 distance matrices and a 2 x 2 overlap matrix. Eigen
  // leaves new cells unset, but with either list empty the distance matrices have no cells, so the
  // early return in the distance step does no harm.
  const Eigen::Index n_tracks = static_cast<Eigen::Index>(tracks.size());
  const Eigen::Index n_dets = static_cast<Eigen::Index>(info.persons.size());
  Eigen::MatrixXd iou_dist(n_tracks, n_dets);
  Eigen::MatrixXd euc_dist(n_tracks, n_dets);
  GetTrkDetDistanceMap(tracks, info.persons, iou_dist, euc_dist);
  Eigen::MatrixXd det_iou(n_dets, n_dets);
  std::vector<mot_frame::DetCorrStatus> status(info.persons.size());
  GetDetCorrIouMap(info.persons, det_iou, status);
  mot_frame::TrkDetReidMap person_map;
  mot_frame::TrkDetReidMap face_map;
  GetTrkDetsReidInfo(image, tracks, info, mot_frame::kReIDPerson, person_map);
  GetTrkDetsReidInfo(image, tracks, info, mot_frame::kReIDFace, face_map);
  std::vector<bool> matched_trk(tracks.size(), false);
  std::vector<bool> matched_det(info.persons.size(), false);
  if (use_greedy_) {
    ResolveTrkDetAssGreedy(frame, tracks, info, iou_dist, euc_dist, det_iou, status, person_map, face_map, matched_trk,
                           matched_det);
  } else {
    ResolveTrkDetAssLAPJV(frame, tracks, info, iou_dist, euc_dist, det_iou, status, person_map, face_map, matched_trk,
                          matched_det);
  }
  UpdateTrkStatus(frame, tracks, matched_trk);
  if (new_tracks_enabled_) {
    // Cleared only here, so with new tracks switched off the list keeps its former entries. New
    // tracks join the active list after the status update, because matched_trk has no flag for
    // them.
    new_tracks_.clear();
    StartNewTracks(frame, info, status, matched_det, new_tracks_);
    active_tracks_.insert(active_tracks_.end(), new_tracks_.begin(), new_tracks_.end());
  }
  UpdateActiveTrkFeature(image, frame);
  ++frame_count_;
}

void TvkPersonMotWrapper::GetDetsFeature(const cv::Mat& image, const std::vector<ObjectDetection>& dets,
                                         std::vector<cv::Mat>& feats) {
  std::vector<cv::Rect_<int>> regions;
  regions.reserve(dets.size());
  // Whole pixels, halves to the even neighbour.
  auto whole = [](double v) { return static_cast<int>(std::nearbyint(v)); };
  for (const ObjectDetection& d : dets) {
    // Position and size are rounded separately: x 10.5 and width 20.5 become 10 and 20, so the
    // right edge lands on 30 instead of 31.
    regions.emplace_back(whole(d.box.x), whole(d.box.y), whole(d.box.width), whole(d.box.height));
  }
  // Sized before the early returns, so a caller can index one entry per detection even when no
  // model is set.
  feats.assign(dets.size(), cv::Mat());
  if (!reid_ || dets.empty()) return;
  cv::Mat matrix;
  reid_->GetRoiFeature(image, regions, &matrix);
  if (matrix.empty() || matrix.type() != CV_32F) return;
  const int rows = std::min(matrix.rows, static_cast<int>(dets.size()));
  for (int r = 0; r < rows; ++r) {
    // The row is a header onto the matrix's memory: the division works in place, and the stored
    // entry keeps that memory alive by reference count. A row (3, 4) has length 5 and becomes
    // (0.6, 0.8).
    cv::Mat row = matrix.row(r);
    const double length = std::sqrt(row.dot(row));
    // A row of zeros has no direction: it stays as it is rather than
    // becoming a row of NaNs that every distance would carry on.
    if (length > 0.0) row /= length;
    feats[static_cast<size_t>(r)] = row;
  }
}

void TvkPersonMotWrapper::GetTrkDetDistanceMap(const std::vector<mot_frame::TrackPtr>& tracks,
                                               const std::vector<ObjectDetection>& dets, Eigen::MatrixXd& iou_dist,
                                               Eigen::MatrixXd& euc_dist) const {
  if (tracks.empty() || dets.empty()) return;
  iou_dist.setConstant(1.0);
  euc_dist.setConstant(std::numeric_limits<double>::infinity());
  const Eigen::Index rows = std::min<Eigen::Index>(iou_dist.rows(), static_cast<Eigen::Index>(tracks.size()));
  const Eigen::Index cols = std::min<Eigen::Index>(iou_dist.cols(), static_cast<Eigen::Index>(dets.size()));
  for (Eigen::Index t = 0; t < rows && t < euc_dist.rows(); ++t) {
    for (Eigen::Index d = 0; d < cols && d < euc_dist.cols(); ++d) {
      const ObjectDetection& det = dets[static_cast<size_t>(d)];
      iou_dist(t, d) = tracks[static_cast<size_t>(t)]->HIouDistanceToDetection(det);
      euc_dist(t, d) = tracks[static_cast<size_t>(t)]->EucDistanceToDetection(det);
    }
  }
}

// Duplicates of the id go too, and null entries are passed over. Only these lists' references are
// dropped, so a track also held in new_tracks_ lives on there.
void TvkPersonMotWrapper::RemoveTrack(int id) {
  auto drop = [id](std::vector<mot_frame::TrackPtr>& list) {
    list.erase(
        std::remove_if(list.begin(), list.end(), [id](const mot_frame::TrackPtr& t) { return t && t->id_ == id; }),
        list.end());
  };
  drop(active_tracks_);
  drop(lost_tracks_);
  drop(lost_long_time_tracks_);
  drop(finished_tracks_);
}

}  // namespace vxa
