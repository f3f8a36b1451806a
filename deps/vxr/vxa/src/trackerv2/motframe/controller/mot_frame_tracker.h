#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <utility>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/motframe/track_seq.h"
#include "trackerv2/track_predictor_factory.h"

namespace vxa {

class Detector;
class RoiReID;
namespace face_recognition {
class FaceEngine;
}

namespace mot_frame {

struct MOTFrameCfg {
  uint32_t lost_threshold = 5;
  uint32_t finish_threshold = 4294967295u;
  int32_t feature_interval = 1;
  int32_t face_feature_interval = 3;
  int32_t reserved_interval = 1;
  double new_track_score_thr = 0.5;
  double ass_score_thr = 0.5;
  bool reserved_flag = false;
  bool check_hist_seq = false;
  bool limit_history = false;
  TrackPredictorFactory::TrackPredictorType predictor_type = TrackPredictorFactory::kNone;
  int64_t reserved_count = 1;
  std::string reserved_text_a;
  std::string reserved_text_b;
  std::string reserved_text_c;
  int32_t reserved_value = 0;
};

struct DetCorrStatus {
  double max_iou = 0.0;
  int64_t reserved_a = 0;
  int64_t reserved_b = 0;
  int32_t status = -1;
};

// The frame's persons with their features and paired front faces; every
// list is indexed by person.
struct PersonFaceInfo {
  std::vector<ObjectDetection> persons;
  std::vector<cv::Mat> person_feats;
  std::vector<ObjectDetection> faces;
  std::vector<cv::Mat> face_feats;
  std::vector<bool> has_face;
};

// Appearance of every candidate track against every person of the frame.
struct TrkDetReidMap {
  Eigen::MatrixXd min_dist_map;
  Eigen::MatrixXd mean_dist_map;
  Eigen::MatrixXd pos_vote_acc_map;
  std::vector<bool> valid_trk;
  std::vector<int32_t> track_ids;
};

struct AssociateResult {
  std::vector<std::pair<int32_t, int32_t>> matches;
  std::vector<int32_t> unmatched_cols;
  std::vector<int32_t> unmatched_rows;
};

using TrackPtr = std::shared_ptr<TrackSeq>;

// Keeps the person tracks of one video alive from frame to frame: filters
// and grades the frame's detections, associates them with the tracks by
// overlap and appearance in three stages, moves tracks between the active,
// lost, lost-for-long and finished lists, starts tracks for unclaimed
// detections and refreshes the appearance galleries.
class MotFrameTracker {
 public:
  MotFrameTracker(int32_t width, int32_t height);
  ~MotFrameTracker();

  // Takes the configuration; 1 (and the old one kept) when a feature
  // interval is below 1, as the refresh schedule divides by both.
  int SetConfig(const MOTFrameCfg& cfg);

  void FilterDetecion(const cv::Mat& image, std::vector<ObjectDetection>& dets) const;
  void GetDetCorrIouMap(const std::vector<ObjectDetection>& dets, Eigen::MatrixXd& det_iou,
                        std::vector<DetCorrStatus>& status) const;
  void UpdateTrkStatus(int frame, const std::vector<TrackPtr>& tracks, const std::vector<bool>& matched_trk);
  void StartNewTracks(int frame, const PersonFaceInfo& info, const std::vector<DetCorrStatus>& status,
                      const std::vector<bool>& matched_det, std::vector<TrackPtr>& new_tracks);
  void UpdateActiveTrkFeature(const cv::Mat& image, int frame);
  void UpdatePersonFeature(const cv::Mat& image, int frame);
  void MergeSameTrack();

  const std::vector<TrackPtr>& GetActiveTracks() const { return active_tracks_; }
  const std::vector<TrackPtr>& GetLostTracks() const { return lost_tracks_; }
  const std::vector<TrackPtr>& GetLostLongTimeTracks() const { return lost_long_time_tracks_; }
  const std::vector<TrackPtr>& GetFinishedTracks() const { return finished_tracks_; }

  // Association.
  void GetTrkDetsReidInfo(const cv::Mat& image, const std::vector<TrackPtr>& tracks, const PersonFaceInfo& info,
                          ReIDType type, TrkDetReidMap& map) const;
  void GetTrkDetsReidInfo(const cv::Mat& image, const std::vector<TrackPtr>& tracks,
                          const std::vector<ObjectDetection>& dets, const std::vector<cv::Mat>& feats, ReIDType type,
                          const std::map<int32_t, int32_t>& index_map, TrkDetReidMap& map) const;
  void ResolveTrkDetAssGreedy(int frame, const std::vector<TrackPtr>& tracks, const PersonFaceInfo& info,
                              const Eigen::MatrixXd& iou_dist, const Eigen::MatrixXd& euc_dist,
                              const Eigen::MatrixXd& det_iou, const std::vector<DetCorrStatus>& status,
                              const TrkDetReidMap& person_map, const TrkDetReidMap& face_map,
                              std::vector<bool>& matched_trk, std::vector<bool>& matched_det);
  void ResolveTrkDetAssLAPJV(int frame, const std::vector<TrackPtr>& tracks, const PersonFaceInfo& info,
                             const Eigen::MatrixXd& iou_dist, const Eigen::MatrixXd& euc_dist,
                             const Eigen::MatrixXd& det_iou, const std::vector<DetCorrStatus>& status,
                             const TrkDetReidMap& person_map, const TrkDetReidMap& face_map,
                             std::vector<bool>& matched_trk, std::vector<bool>& matched_det);
  AssociateResult Associate(const Eigen::MatrixXd& cost, float threshold) const;
  void GetTrkDetMatchPair(const Eigen::MatrixXd& assignment, std::vector<std::pair<int, int>>& pairs) const;

  // Person-face pairing.
  void PersonFaceAss(PersonFaceInfo& info, const std::vector<ObjectDetection>& faces, float threshold) const;
  void GetFrontFaceFeat(const cv::Mat& image, PersonFaceInfo& info) const;
  static cv::Mat GetDetFaceFeat(const std::vector<cv::Mat>& face_feats, const std::vector<bool>& has_face, int index);
  // Whether the face's landmarks (98 points) show it from the front.
  static bool IsFrontFace(const ObjectDetection& face);

  // Diagnostics on standard output.
  void debug_log_status(int frame, const std::vector<TrackPtr>& tracks, const Eigen::MatrixXd& iou_dist,
                        const Eigen::MatrixXd& euc_dist, const Eigen::MatrixXd& det_iou,
                        const std::vector<DetCorrStatus>& status, const TrkDetReidMap& person_map,
                        const TrkDetReidMap& face_map, const std::vector<bool>& has_face) const;
  // `cost_rows`: the track each row of `cost` stands for.
  void debug_ass_step(const std::vector<TrackPtr>& tracks, const Eigen::MatrixXi& mask, const Eigen::MatrixXd& cost,
                      const std::vector<TrackPtr>& cost_rows, const std::vector<bool>& matched_trk,
                      const std::vector<bool>& matched_det, const std::vector<std::pair<int, int>>& pairs,
                      const std::string& name, int step) const;

  // The overlap (1 = none) and centre distances of every track to every
  // detection.
  static void GetTrkDetDistanceMap(const std::vector<TrackPtr>& tracks, const std::vector<ObjectDetection>& dets,
                                   Eigen::MatrixXd& iou_dist, Eigen::MatrixXd& euc_dist);

  // One feature row per person of the frame.
  using FeatureFn = std::function<void(const cv::Mat& image, const std::vector<ObjectDetection>& persons,
                                       std::vector<cv::Mat>& feats)>;
  // One whole frame in the owner's order: predict, filter, features, face
  // pairing (when on), distances, grading, association, status update, new
  // tracks (when `start_new`), gallery refresh.
  void TrackFrame(int frame, const cv::Mat& image, const std::vector<ObjectDetection>& persons,
                  const std::vector<ObjectDetection>& faces, const FeatureFn& features, bool start_new = true);

  int32_t width_;
  int32_t height_;
  std::vector<TrackPtr> active_tracks_;
  std::vector<TrackPtr> lost_tracks_;
  std::vector<TrackPtr> lost_long_time_tracks_;
  std::vector<TrackPtr> finished_tracks_;
  MOTFrameCfg cfg_;
  int32_t next_track_id_ = 0;
  uint32_t frame_count_ = 0;
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<RoiReID> reid_;
  std::shared_ptr<face_recognition::FaceEngine> face_engine_;
  double iso_iou_thr_ = 0.05;
  double crowd_iou_thr_ = 0.2;
  double iou_weight_ = 0.05;
  double iou_weight_occluded_ = 0.05;
  double person_reid_weight_ = 1.0;
  double space_reid_weight_ = 0.3;
  double min_pos_vote_acc_ = 0.4;
  double lost_iou_factor_ = 0.1;
  double space_max_min_dist_ = 0.55;
  double space_max_mean_dist_ = 0.65;
  double space_ass_thr_ = -0.3;
  double lost_long_ass_thr_ = -0.7;
  double active_ass_thr_ = -0.7;
  int32_t max_lost_cnt_ = 5;
  int32_t occlu_window_ = 6;
  float min_box_ratio_ = 0.01f;
  float person_face_ioa_thr_ = 0.8f;
  bool use_greedy_ = true;
  bool use_face_ = false;
  bool debug_ = false;

 private:
  struct StageCell {
    bool filled = false;
    double cost = 0.0;
  };
  StageCell StageCost(int stage, bool greedy, int frame, const TrackPtr& track, int cand, int person,
                      const PersonFaceInfo& info, const Eigen::MatrixXd& iou_dist,
                      const std::vector<DetCorrStatus>& status, const TrkDetReidMap& person_map) const;
  void ApplyPair(int frame, const std::vector<TrackPtr>& tracks, const PersonFaceInfo& info,
                 const std::vector<DetCorrStatus>& status, int cand, int person, std::vector<bool>& matched_trk,
                 std::vector<bool>& matched_det) const;
  void FinishTrack(const TrackPtr& track);
};

}  // namespace mot_frame
}  // namespace vxa
