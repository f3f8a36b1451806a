/*
 * Turns per-frame classifier scores into one scene verdict for a stretch of video or a group of
 * videos. Each frame's score vector is first merged with that frame's best child and animal
 * detection confidences, which turns those two scores into plain 0 or 1. The merged vectors of all
 * frames are then pooled, and the decision counts for each class the frames that reach its
 * threshold. An ordered chain of share tests on these counts picks theme, main scene and tags, and
 * the first test that holds wins. The object itself is only read, so its tables must be filled
 * beforehand.
 */
#include "application/dynamic_ae/backend/video_scene/video_scene.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {

constexpr int kSceneEmptyError = 700;
constexpr int kSceneSizeError = 708;

// At or above the threshold, with a tolerance of 1e-6 so that rounding in a quotient does not lose
// a borderline case: 0.2999995 still reaches 0.3.
bool SceneReaches(float value, float threshold) {
  return value > threshold || static_cast<double>(std::fabs(value - threshold)) < 1e-6;
}

int IndexOf(const std::vector<std::string>& list, const std::string& name) {
  const auto it = std::find(list.begin(), list.end(), name);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Best confidence of each listed frame; a frame listed twice keeps its later entry.
std::unordered_map<int32_t, float> BestConfidences(const FullDetItem& item) {
  std::unordered_map<int32_t, float> best;
  for (size_t i = 0; i < item.frame_ids.size(); ++i) {
    float conf = 0.f;
    // det_res may be shorter than frame_ids. Such a frame is entered with 0, as is one whose
    // detection list is empty.
    if (i < item.det_res.size()) {
      for (const float c : item.det_res[i].confs) conf = std::max(conf, c);
    }
    best[item.frame_ids[i]] = conf;
  }
  return best;
}

// A frame the detector did not list reads as 0, the same as a frame where it found nothing.
float Lookup(const std::unordered_map<int32_t, float>& map, int32_t frame) {
  const auto it = map.find(frame);
  return it == map.end() ? 0.f : it->second;
}

}  // namespace

int VideoSceneRunner::MergeSceneAndDetConf(std::vector<float>& scene_probs, float child_conf,
                                           float animal_conf) const {
  // The positions found in scene_classes index scene_probs below, so both must have the same
  // length.
  if (scene_probs.size() != scene_classes.size()) {
    VXA_LOGE("DyanmicAE: scene_probs.size: %d != scenes_cls_.size: %d", static_cast<int>(scene_probs.size()),
             static_cast<int>(scene_classes.size()));
    return kSceneSizeError;
  }
  const int child = IndexOf(scene_classes, detection_tags[0]);
  const int animal = IndexOf(scene_classes, detection_tags[1]);
  if (child < 0 || animal < 0) return kSceneSizeError;
  // With no detection of either kind the classifier is overruled: a child score of 0.95 becomes 0.
  // As soon as one of the two confidences is above zero, both classes go through the test below,
  // where the classifier's score alone can still confirm.
  if (static_cast<double>(std::fabs(child_conf)) < 1e-6 && static_cast<double>(std::fabs(animal_conf)) < 1e-6) {
    scene_probs[static_cast<size_t>(child)] = 0.f;
    scene_probs[static_cast<size_t>(animal)] = 0.f;
    return 0;
  }
  // Either source is enough. A detection confidence of 0.3 against a threshold of 0.5 fails, but
  // the class is still confirmed if its scene score reaches the scene threshold. `det` indexes the
  // detection tables and `cls` the scene tables.
  const auto confirm = [this](float conf, float score, size_t det, int cls) {
    return SceneReaches(conf, detection_thresholds[det]) ||
           SceneReaches(score, scene_thresholds[static_cast<size_t>(cls)]);
  };
  // A confirmed class gets 1 and any other 0, so with class thresholds between 0 and 1 the later
  // frame count follows this decision and not the raw score.
  scene_probs[static_cast<size_t>(child)] =
      confirm(child_conf, scene_probs[static_cast<size_t>(child)], 0, child) ? 1.f : 0.f;
  scene_probs[static_cast<size_t>(animal)] =
      confirm(animal_conf, scene_probs[static_cast<size_t>(animal)], 1, animal) ? 1.f : 0.f;
  return 0;
}

// Orders by frame count first and by confidence only between equal counts: 5 frames with a sum of
// 4.1 come before 5 frames with 3.9 when descending. Each tag must be in both maps, as at() throws
// otherwise. Tags equal in both values may come out in either order.
void VideoSceneRunner::SortTagsByCountAndConf(std::vector<std::string>& tags,
                                              const std::unordered_map<std::string, int>& tag_counts,
                                              const std::unordered_map<std::string, float>& tag_confs,
                                              bool descending) {
  std::sort(tags.begin(), tags.end(), [&](const std::string& a, const std::string& b) {
    const int ca = tag_counts.at(a);
    const int cb = tag_counts.at(b);
    if (ca != cb) return descending ? ca > cb : ca < cb;
    const float fa = tag_confs.at(a);
    const float fb = tag_confs.at(b);
    return descending ? fa > fb : fa < fb;
  });
}

// The remaining tags keep their order, so a ranked list stays ranked.
std::vector<std::string> VideoSceneRunner::DedupScene(const std::vector<std::string>& tags, const std::string& first,
                                                      const std::string& second) {
  std::vector<std::string> out;
  for (const auto& t : tags) {
    if (t != first && t != second) out.push_back(t);
  }
  return out;
}

int VideoSceneRunner::MakeScenesDecision(SceneResult& result,
                                         const std::vector<std::vector<float>>& scene_scores) const {
  if (scene_scores.empty()) {
    VXA_LOGE("DynamicAE: error, scene scores are empty");
    return kSceneEmptyError;
  }
  // Limits the index to what all three tables can serve; the length of the first frame's vector
  // stands for the others.
  const size_t classes = std::min({scene_scores.front().size(), scene_classes.size(), scene_thresholds.size()});
  std::unordered_map<std::string, int> counts;
  std::unordered_map<std::string, float> confs;
  for (size_t j = 0; j < classes; ++j) {
    int count = 0;
    float sum = 0.f;
    for (const auto& frame : scene_scores) {
      // A later frame with a shorter vector adds 0 for the classes it lacks.
      const float v = j < frame.size() ? frame[j] : 0.f;
      if (v >= scene_thresholds[j]) ++count;
      sum += v;
    }
    counts[scene_classes[j]] = count;
    // The sum serves as well as a mean for breaking ties, because each class is summed over the
    // same number of frames.
    confs[scene_classes[j]] = sum;
  }
  // Every tag of the tables is a class; a class missing from short score
  // vectors counts as never seen.
  for (const auto& c : scene_classes) {
    // emplace leaves the classes counted above as they are.
    counts.emplace(c, 0);
    confs.emplace(c, 0.f);
  }
  const float n = static_cast<float>(scene_scores.size());
  const auto count = [&counts](const std::string& tag) { return counts[tag]; };
  // Two counts may be added before the call, and a frame that shows both classes then counts
  // twice.
  const auto share = [&](int frames, float threshold) {
    return SceneReaches(static_cast<float>(frames) / n, threshold);
  };
  const auto candidates = [&](const std::vector<std::string>& tags, float ratio) {
    std::vector<std::string> out;
    for (const auto& t : tags) {
      // The share is turned into a number of frames, at least one. With 12 frames and a ratio of
      // 0.3 the limit is 3.6, so 4 frames are needed.
      if (static_cast<float>(count(t)) >= std::max(ratio * n, 1.0f)) out.push_back(t);
    }
    return out;
  };

  SceneResult verdict;
  const std::vector<std::string> activity = candidates(activity_tags, 0.3f);
  verdict.scenery_tags = candidates(scenery_tags, 0.2f);
  SortTagsByCountAndConf(verdict.scenery_tags, counts, confs, true);
  // The ranking holds all ranked tags without a share test, so scene tags taken from it can
  // include one that no frame reached.
  std::vector<std::string> ranking = ranked_tags;
  SortTagsByCountAndConf(ranking, counts, confs, true);
  const auto first_n = [](const std::vector<std::string>& list, size_t k) {
    return std::vector<std::string>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(k, list.size())));
  };
  // Puts x first and fills up with the two best other ranked tags. With x = child and a ranking of
  // animal, child, fishing the tags become child, animal, fishing.
  const auto subject = [&](const std::string& x) {
    verdict.theme = "main_theme";
    verdict.main_scene = x;
    verdict.scene_tags = {x};
    const auto rest = first_n(DedupScene(ranking, x, ""), 2);
    verdict.scene_tags.insert(verdict.scene_tags.end(), rest.begin(), rest.end());
  };

  // A qualifying activity leads only if it is also a ranked tag; with the constructor's tables,
  // culinary alone does not.
  const bool leading = std::any_of(activity.begin(), activity.end(), [this](const std::string& t) {
    return std::find(ranked_tags.begin(), ranked_tags.end(), t) != ranked_tags.end();
  });
  if (leading) {
    verdict.theme = "main_theme";
    // The front has the highest count of the ranked tags, so it qualifies too.
    verdict.main_scene = ranking.front();
    verdict.scene_tags = first_n(ranking, 3);
  } else if (share(count("motorcycling") + count("cycling"), 0.3f)) {
    // Reached when neither sport has 30 % alone but both together do: 2 motorcycling and 1 cycling
    // frame out of 10 give 0.3.
    verdict.theme = "main_theme";
    // Equal counts go to motorcycling. The two tags below keep their fixed order whichever sport
    // is the main scene.
    verdict.main_scene = count("motorcycling") >= count("cycling") ? "motorcycling" : "cycling";
    verdict.scene_tags = {"motorcycling", "cycling"};
    const auto rest = first_n(DedupScene(ranking, "motorcycling", "cycling"), 1);
    verdict.scene_tags.insert(verdict.scene_tags.end(), rest.begin(), rest.end());
  } else if (share(count("swimming") + count("scuba_diving"), 0.3f)) {
    // Swimming needs strictly more water surface than underwater frames; a tie, also at zero,
    // gives scuba diving.
    subject(count("underwater") < count("water_surface") ? "swimming" : "scuba_diving");
  } else if (share(count("child"), 0.2f)) {
    // Child is tested before animal, so it wins when both reach 20 %, even if animal has more
    // frames.
    subject("child");
  } else if (share(count("animal"), 0.2f)) {
    subject("animal");
  } else {
    const std::vector<std::string> travel = candidates(travel_tags, 0.1f);
    if (travel.size() >= 3 && share(count("outdoors"), 0.4f)) {
      // The set removes tags found in both lists, such as child, which could otherwise fill two of
      // the three places. All activity tags join in, not just the qualifying ones.
      std::set<std::string> merged(travel.begin(), travel.end());
      merged.insert(activity_tags.begin(), activity_tags.end());
      std::vector<std::string> list(merged.begin(), merged.end());
      SortTagsByCountAndConf(list, counts, confs, true);
      verdict.theme = "travel";
      verdict.scene_tags = first_n(list, 3);
      verdict.main_scene = verdict.scene_tags.front();
    } else {
      std::vector<std::string> list = activity_tags;
      SortTagsByCountAndConf(list, counts, confs, true);
      if (share(count("road_trip"), 0.4f)) {
        verdict.theme = "travel";
        // The main scene comes from the travel side while the tags list activities, so it need not
        // appear among them.
        verdict.main_scene = "road_trip";
        verdict.scene_tags = list;
      } else if (share(count("natural_scenery"), 0.5f)) {
        verdict.theme = "travel";
        verdict.main_scene = "natural_scenery";
        verdict.scene_tags = first_n(list, 3);
      } else {
        // The fallback holds even when no class reached its threshold in any frame; the activity
        // tags are then ordered by score sum alone.
        verdict.theme = "vlog";
        verdict.main_scene = list.front();
        verdict.scene_tags = list;
      }
    }
  }
  // The caller's result is replaced only here, so the error return above leaves it untouched.
  result = std::move(verdict);
  return 0;
}

// Appends the scene scores of one video's frames, each merged with that
// frame's child and animal detection confidences.
int VideoSceneRunner::MergeVideoScores(const FullSceneItem& item, const FullDetItem& child_det,
                                       const FullDetItem& animal_det, std::vector<std::vector<float>>& merged) const {
  // Detections are matched by frame id, not by position, so the detectors may have sampled other
  // frames than the classifier.
  const auto child = BestConfidences(child_det);
  const auto animal = BestConfidences(animal_det);
  for (size_t m = 0; m < item.frame_ids.size() && m < item.scores.size(); ++m) {
    // Merging overwrites scores, so it works on a copy and leaves the item unchanged.
    std::vector<float> probs = item.scores[m];
    const int32_t frame = item.frame_ids[m];
    const int code = MergeSceneAndDetConf(probs, Lookup(child, frame), Lookup(animal, frame));
    if (code != 0) {
      VXA_LOGE("DynamicAEImpl, MergeSceneAndDetConf failed, error_code: %d", code);
      // Vectors appended before the failure stay in `merged`; both callers then return without
      // using it.
      return code;
    }
    merged.push_back(std::move(probs));
  }
  return 0;
}

int VideoSceneRunner::ProcessPredictions(SceneResult& result, const FullSceneItem& scene_item,
                                         const FullDetItem& child_det, const FullDetItem& animal_det) const {
  std::vector<std::vector<float>> merged;
  const int code = MergeVideoScores(scene_item, child_det, animal_det, merged);
  if (code != 0) return code;
  MakeScenesDecision(result, merged);
  return 0;
}

int VideoSceneRunner::ProcessPredictionsCrossVideo(SceneResult& result, const std::vector<FullSceneItem>& scene_items,
                                                   const std::vector<FullDetItem>& child_dets,
                                                   const std::vector<FullDetItem>& animal_dets) const {
  if (scene_items.size() != child_dets.size() || scene_items.size() != animal_dets.size()) {
    VXA_LOGE("DynamicAE: ProcessPredictionsCrossVideo failed");
    return kSceneEmptyError;
  }
  // All videos share one pool, so longer ones weigh more: a tag in all 10 frames of one video has
  // a share of 0.1 when another video adds 90 frames without it.
  std::vector<std::vector<float>> merged;
  for (size_t v = 0; v < scene_items.size(); ++v) {
    const int code = MergeVideoScores(scene_items[v], child_dets[v], animal_dets[v], merged);
    if (code != 0) return code;
  }
  MakeScenesDecision(result, merged);
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
