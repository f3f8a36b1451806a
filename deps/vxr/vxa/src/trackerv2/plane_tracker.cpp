/*
 * Keeps one process-wide callback for debug pictures, installed by SetDebugDisplay and used by
 * ShowDebugPicture, and gives PlaneTracker and TrackerAlgorithm fixed-result bodies that ignore
 * their arguments.
 */
#include "trackerv2/plane_tracker.h"

#include <atomic>

#include "trackerv2/tracker_algorithm.h"

namespace vxa {

namespace {

// Trackers may run on several threads; the display is read per picture.
std::atomic<PlaneTracker::DebugDisplay> g_plane_tracker_debug_display{nullptr};

}  // namespace

void PlaneTracker::SetDebugDisplay(DebugDisplay display) { g_plane_tracker_debug_display.store(display); }

bool PlaneTracker::ShowDebugPicture(const std::string& window, const cv::Mat& picture) {
  // Loaded once, so the null check and the call use the same pointer even if another thread swaps
  // the display in between.
  const DebugDisplay show = g_plane_tracker_debug_display.load();
  if (show == nullptr) return false;
  show(window, picture);
  return true;
}

int PlaneTracker::SetParameterFromObject(const TrackerConfig&) { return kNoConfigClass; }

int PlaneTracker::Reserved() { return 1; }

int TrackerAlgorithm::ReInit(const cv::Mat&, const cv::Rect_<double>&) { return 0; }

int TrackerAlgorithm::ReadParam(const vxt::AlgorithmParam&) { return 0; }

}  // namespace vxa
