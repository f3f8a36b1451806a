/*
 * Refines prior camera rotations either from a full batch through CalcRotation or one frame at a
 * time through Feed4CalcRotation. SetParams picks the overlap table for the frame count. Matches
 * between overlapping frames collect in pair_matches_, and CalcRs solves over them and writes the
 * rotations back. The steps share state through the public fields, so layout_mode_, scale_ and,
 * when feeding, rots_ and estimate_passes_ must be set before the first frame.
 */
#pragma once

// Camera rotations of a panorama's frames refined from ORB keypoint matches
// between overlapping frames: built-in overlap tables per layout, keypoints
// and mutual-best matching, parallax or homography filtering, synthetic
// matches from the prior rotations, and a Levenberg-Marquardt bundle
// adjustment with wave correction.

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace vxc {
namespace elasticflow {

// Rectangles are x, y, width, height as fractions of the frame; SetParams truncates them to whole
// pixels, so 0.4 of 721 rows gives 288.
struct LayoutTemplate {
  std::vector<std::pair<int, int>> pairs;
  std::vector<std::vector<float>> rects_a;
  std::vector<std::vector<float>> rects_b;
};

struct MatchInfo {
  std::vector<std::pair<int, int>> pairs;
  std::vector<cv::Rect> rects_a;
  std::vector<cv::Rect> rects_b;
};

struct PairMatch {
  int idx_a = 0;
  int idx_b = 0;
  int count = 0;
  std::vector<cv::Point_<float>> pts_a;
  std::vector<cv::Point_<float>> pts_b;
};

class RsEstimator {
 public:
  RsEstimator(const int& num_images, const float& focal, const float& ppx, const float& ppy);

  // Returns false for a frame count without a table, leaving the matching settings as they were.
  bool SetParams(int width, int height);

  // Needs the priors in rots_; a frame of another size than the first clears them and is not
  // counted.
  void Feed4CalcRotation(const cv::Mat& frame);
  void CalcRotation(const std::vector<cv::Mat>& frames, std::vector<cv::Mat>& rots, int passes, bool homography,
                    bool wave);
  void CalcRs(std::vector<cv::Mat>& rots, int width, int height, int passes, bool wave);
  bool EstimateCameras(std::vector<cv::Mat>& rots);
  void InitialCameraParams(const std::vector<cv::Mat>& rots);
  void ObtainRefinedCameraParams(std::vector<cv::Mat>& rots);
  void CalcError(cv::Mat& err);
  void CalcParamJacobian(int col, cv::Mat& jac);
  void CalcJacobian(cv::Mat& jac);
  cv::Mat WaveCorrect(std::vector<cv::Mat>& rots, int kind, bool apply);

  cv::Mat_<double> GetH(cv::Mat ra, cv::Mat rb);
  cv::Mat_<double> GetH(cv::Mat ra, cv::Mat rb, cv::Mat K);
  cv::Mat GetOrbMask(cv::Mat r_other, cv::Mat r_this, int width, int height);
  void ExtraORB(const cv::Mat& image, const int& features, std::vector<cv::Point_<float>>& positions,
                cv::Mat& descriptors, float factor, int x0, int y0, float scale, bool grid, int levels,
                const cv::_InputArray& mask);
  // The distance limit is the larger of max_dist and one entry of the sorted forward distances:
  // entry 50 of 252 for layout 9, but entry 252 / 64 = 3 for layout 1018. A max_shift of 0 turns
  // the shift test off.
  void BilateralMatch(const cv::Mat& da, const cv::Mat& db, const std::vector<cv::Point_<float>>& pa,
                      const std::vector<cv::Point_<float>>& pb, std::vector<cv::Point_<float>>& out_a,
                      std::vector<cv::Point_<float>>& out_b, const int& max_dist, const float& max_shift);
  void BilateralKnnMatch(const cv::Mat& da, const cv::Mat& db, const std::vector<cv::Point_<float>>& pa,
                         const std::vector<cv::Point_<float>>& pb, std::vector<cv::Point_<float>>& out_a,
                         std::vector<cv::Point_<float>>& out_b, const float& max_shift, const float& ratio);
  // Compares the shifts a - b and drops pairs exactly at the threshold: shifts 10, 11, 12 and 20
  // with threshold 1 leave one pair.
  int ParallaxConsistency(std::vector<cv::Point_<float>>& a, std::vector<cv::Point_<float>>& b, float threshold);
  void SetFixedPoints(const std::vector<cv::Mat>& rots, std::vector<cv::Point_<float>>& a,
                      std::vector<cv::Point_<float>>& b, const cv::Rect& rect, int ia, int ib);
  bool TransByKpts(const cv::Mat& img1, cv::Mat& img2, cv::Point_<float>& shift, int divisor, double scale, bool knn,
                   bool homography);
  static bool Comp(cv::Point_<float> a, cv::Point_<float> b) { return a.x > b.x; }

  LayoutTemplate layout_9_;
  std::vector<std::vector<float>> rects_a_9_1009_, rects_b_9_1009_;
  LayoutTemplate layout_5_, layout_7_, layout_18_, layout_18_1018_, layout_25_, layout_26_;
  std::vector<cv::Point_<float>> fixed_points_;
  std::vector<float> focals_;
  float ppx_, ppy_;
  float aspect_;
  int num_images_;
  int layout_mode_;
  bool use_homography_;
  bool wave_correct_;
  int estimate_passes_;
  std::vector<cv::Mat> rots_;
  MatchInfo match_info_;
  int imgs_count_;
  int orb_features_;
  int min_matches_;
  bool grid_orb_;
  std::vector<std::vector<cv::Point_<float>>> kpts_a_, kpts_b_;
  std::vector<cv::Mat> descs_a_, descs_b_;
  std::vector<PairMatch> pair_matches_;
  int num_points_;
  bool refine_focal_, refine_ppx_, refine_ppy_, refine_aspect_;
  bool refine_rot_;
  int num_focals_;
  int fixed_cam_;
  cv::Mat_<double> K_;
  cv::Mat_<double> K_small_;
  // One column of doubles: three rotation-vector values per frame, then focal, ppx, ppy, aspect,
  // then any further focals. Frame 1's vertical-axis turn is row 4.
  cv::Mat cam_params_;
  cv::Mat err1_, err2_;
  cv::Mat mask_small_;
  // A residual e above this limit t becomes t * (1 + ln(e / t)), sign kept: 20 with t = 10 gives
  // about 16.9. Zero disables the mapping, and each CalcRs pass divides the limit by ten.
  double robust_thresh_;
  cv::Point_<float> scale_;

 private:
  void useTemplate(const LayoutTemplate& t, int width, int height);
  void extractSide(const cv::Mat& frame, const std::vector<cv::Mat>& rots, int pair, bool first,
                   std::vector<cv::Point_<float>>& kpts, cv::Mat& descs, int& dist_limit);
  void pairStep(int pair, const std::vector<cv::Mat>& rots, std::vector<cv::Point_<float>>& ka,
                std::vector<cv::Point_<float>>& kb, cv::Mat& da, cv::Mat& db, int dist_limit, float p, double r,
                bool homography, double* t_match, double* t_filter);
  int focalOf(int frame) const;
};

}  // namespace elasticflow
}  // namespace vxc
