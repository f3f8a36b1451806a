#pragma once

// Finds a whiteboard from the four fiducial tags stuck into its corners,
// each turned so that its corner 2 is the board's corner.

#include <vector>

#include <opencv2/core.hpp>

namespace vxa {
namespace tag {
struct apriltag_detector;
struct apriltag_family;
struct apriltag_detection;
struct zarray;
}  // namespace tag

class WBoardDetector {
 public:
  // The argument is kept for the caller and read by nothing.
  explicit WBoardDetector(int setting);
  ~WBoardDetector();
  WBoardDetector(const WBoardDetector&) = delete;
  WBoardDetector& operator=(const WBoardDetector&) = delete;

  // `gray`: 8-bit, one channel, contiguous rows. `board_corners` becomes
  // exactly four corners (top-left, bottom-left, bottom-right, top-right):
  // each corner with a tag gets the tag's point; one without keeps what the
  // vector held there, and places the vector lacked are (-1, -1), so a fresh
  // vector marks every missing corner. True when all four were found with
  // an angle error below 25 degrees; `*ratio` (width over height) is
  // written only when all four were found. A picture the detector cannot
  // search (empty, another type, too small or too large) gives false and no
  // corner found.
  bool Detect(const cv::Mat& gray, std::vector<cv::Point_<float>>& board_corners, float* ratio);

  bool ParseWhiteBoardInfo(const cv::Mat& gray, tag::zarray* detections, float& angle_error);
  float EstimateWhiteVal(const cv::Mat& gray, tag::zarray* detections);
  float EstimateWHRatio();

  // The tags of the last frame sorted to the corners (0 top-left, 1
  // bottom-left, 2 bottom-right, 3 top-right).
  const std::vector<std::vector<tag::apriltag_detection*>>& CornerTags() const { return corner_tags_; }
  tag::apriltag_detector* TagDetector() const { return detector_; }
  // Passes of the last Detect (1 or 2).
  int LastPasses() const { return last_passes_; }

 private:
  float retry_angle_;
  float max_angle_;
  float tag_pattern_[49];
  [[maybe_unused]] int setting_;  // kept as given; nothing reads it
  tag::apriltag_detector* detector_;
  tag::apriltag_family* family_;
  tag::zarray* detections_;
  std::vector<std::vector<tag::apriltag_detection*>> corner_tags_;
  std::vector<float> white_samples_;
  std::vector<float> black_samples_;
  int last_passes_ = 0;
};

bool IsValidQuad(tag::apriltag_detection* detection);
void GetAngleError(tag::apriltag_detection* top_left, tag::apriltag_detection* bottom_left,
                   tag::apriltag_detection* bottom_right, tag::apriltag_detection* top_right, float& max_error,
                   float& sum_error);

}  // namespace vxa
