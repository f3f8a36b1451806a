#include "trackerv2/plane_tracker.h"

#include "trackerv2/tracker_algorithm.h"

namespace vxa {

int PlaneTracker::SetParameterFromObject(const TrackerConfig&) { return kNoConfigClass; }

int PlaneTracker::Reserved() { return 1; }

int TrackerAlgorithm::ReInit(const cv::Mat&, const cv::Rect_<double>&) { return 0; }

int TrackerAlgorithm::ReadParam(const vxt::AlgorithmParam&) { return 0; }

}  // namespace vxa
