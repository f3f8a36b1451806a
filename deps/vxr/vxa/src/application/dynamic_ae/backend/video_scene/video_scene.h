#pragma once

// The video-scene runner: the classes of the scene classifier with a score
// threshold each, and the tag lists by which the scene of a video or of a
// group of videos is decided.

#include <string>
#include <unordered_map>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "Utils/camfx_api.h"

namespace vxa {
namespace dynamic_ae {

class VideoSceneRunner {
 public:
  CAMFX_API VideoSceneRunner();

  // The scene verdict of the frames of one stretch of a video, and of the
  // frames of a group of videos taken together (entry v of each list
  // belongs to video v). Each frame's scene scores are first merged with
  // its best child and animal detection confidences.
  CAMFX_API int ProcessPredictions(SceneResult& result, const FullSceneItem& scene_item, const FullDetItem& child_det,
                         const FullDetItem& animal_det) const;
  CAMFX_API int ProcessPredictionsCrossVideo(SceneResult& result, const std::vector<FullSceneItem>& scene_items,
                                   const std::vector<FullDetItem>& child_dets,
                                   const std::vector<FullDetItem>& animal_dets) const;

  // Sets one frame's "child" and "animal" scores to 1 or 0 from the
  // detection confidences.
  CAMFX_API int MergeSceneAndDetConf(std::vector<float>& scene_probs, float child_conf, float animal_conf) const;
  CAMFX_API int MakeScenesDecision(SceneResult& result, const std::vector<std::vector<float>>& scene_scores) const;
  CAMFX_API static void SortTagsByCountAndConf(std::vector<std::string>& tags,
                                     const std::unordered_map<std::string, int>& tag_counts,
                                     const std::unordered_map<std::string, float>& tag_confs, bool descending);
  CAMFX_API static std::vector<std::string> DedupScene(const std::vector<std::string>& tags, const std::string& first,
                                             const std::string& second);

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
