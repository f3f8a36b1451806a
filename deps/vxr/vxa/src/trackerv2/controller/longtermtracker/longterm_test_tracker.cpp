#include "trackerv2/controller/longtermtracker/longterm_test_tracker.h"

#include <opencv2/imgproc.hpp>
#include <cmath>

#include "detector/object_class.h"
#include "trackerv2/tracker_algorithm.h"
#include "util/vxa_log.h"

namespace vxa {

LongTermTestTracker::LongTermTestTracker(const std::shared_ptr<TrackerAlgorithm>& tracker) : tracker_(tracker) {}

LongTermTestTracker::~LongTermTestTracker() = default;

int LongTermTestTracker::SetParameter(const std::string&, const std::string&) { return 0; }

int LongTermTestTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                              std::string label) {
  if (label != kUnknownTarget) {
    VXA_LOGE("LongTermTestTracker::Target Class match failed");
    return 1;
  }
  if (image.cols < 1 || image.rows < 1) {
    VXA_LOGE("LongTermTestTracker::longterm tracker init is failed.\n");
    return 1;
  }
  // Written so that a box of no number is refused as well.
  if (!(box.width > 5) || !(box.height > 5)) {
    VXA_LOGE("LongTermTestTracker::target bbox is too small.\n");
    return 1;
  }
  last_timestamp_ = timestamp;
  init_timestamp_ = timestamp;
  frame_count_ = 0;
  status_ = 0;
  work_image_ = cv::Mat::zeros(100, 100, CV_8UC3);
  const int c = image.cols;
  const int r = image.rows;
  const double side = 0.1 * c;
  initial_box_ = cv::Rect_<double>((c / 2) - 0.05 * c, (r / 2) - 0.05 * c, side, side);
  target_box_ = initial_box_;
  return status_;
}

int LongTermTestTracker::Update(const cv::Mat&, long long timestamp, const cv::Rect_<double>&) {
  if (work_image_.empty()) {
    VXA_LOGE("LongTermTestTracker::tracker is not initialized.\n");
    return 1;
  }
  last_timestamp_ = timestamp;
  // The period repeats, so the count can wrap around it without a jump.
  frame_count_ = frame_count_ % 240 + 1;
  target_box_ = initial_box_;
  // Costs what a tiny image operation costs per frame, like a real tracker.
  cv::Mat scratch;
  cv::resize(work_image_, scratch, cv::Size(10, 10), 0, 0, cv::INTER_LINEAR);
  const int n = frame_count_ % 240;
  const float offset = static_cast<float>(3.0 * std::sin(n * M_PI / 120.0));
  target_box_.x = initial_box_.x + offset * initial_box_.width;
  return status_;
}

}  // namespace vxa
