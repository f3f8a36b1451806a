#pragma once

// The video-scene runner: the classes of the scene classifier with a score
// threshold each, and the tag lists by which the scene of a video or of a
// group of videos is decided.

#include <string>
#include <vector>

namespace vxa {
namespace dynamic_ae {

class VideoSceneRunner {
 public:
  VideoSceneRunner();

  // Class j of the classifier's score vector and the score from which a
  // frame counts for it.
  std::vector<std::string> scene_classes;
  std::vector<float> scene_thresholds;
  // Tags that qualify with 30 % of the frames, and with 20 %.
  std::vector<std::string> activity_tags;
  std::vector<std::string> scenery_tags;
  // Candidates of the main theme.
  std::vector<std::string> ranked_tags;
  std::vector<std::string> landscape_tags;
  // Tags that make a "travel" rather than a "vlog" theme.
  std::vector<std::string> travel_tags;
  // Classes also decided by detections, with the confidence each needs.
  std::vector<std::string> detection_tags;
  std::vector<float> detection_thresholds;
};

}  // namespace dynamic_ae
}  // namespace vxa
