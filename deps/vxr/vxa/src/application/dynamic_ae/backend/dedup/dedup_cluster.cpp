// Clustering of similar sections, the camera-motion picks and the
// similarity thresholds and checks the selection and thinning passes share.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "application/dynamic_ae/backend/dedup/dedup.h"
#include "application/dynamic_ae/backend/dedup/section_predicates.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

using namespace section_predicates;

namespace {

// A matrix that is not in the map counts as 0 for every pair, so optional features can simply be
// left out. A matrix that is present must cover both indices, since they are used unchecked.
float Entry(const SimiMatrixMap& m, const std::string& key, int32_t i, int32_t j) {
  const auto it = m.find(key);
  return it == m.end() ? 0.f : it->second[i][j];
}

// Similar when both features pass, not when neither does; otherwise the
// larger relative excess decides, the sscd one weighted 1.1.
bool PairAlike(double h, double s, double t_h, double t_s) {
  if (h > t_h && s > t_s) return true;
  if (h <= t_h && s <= t_s) return false;
  // Both thresholds are divisors here and must be positive for the signs to mean "above" or
  // "below". With h 0.9 against 0.8, rh is 0.125; with s 0.45 against 0.5, rs is -0.11, so rh is
  // larger and the pair is alike. With s 0.44, rs becomes -0.132 and the pair is not alike.
  const double rh = (h - t_h) / t_h;
  const double rs = 1.1 * (s - t_s) / t_s;
  // On a tie in size the sscd side decides.
  return std::fabs(rs) < std::fabs(rh) ? rh > 0 : rs > 0;
}

// Zeroes the dim, pos and scene weights for the lifetime of the guard.
class FeatureOnlyWeights {
 public:
  // Keeps a reference to the configuration it changes, so that object must outlive the guard. The
  // old weights are saved in the initializer list, before the body zeroes them.
  explicit FeatureOnlyWeights(DedupConfig& c)
      : c_(c), dim_(c.dim_simi_weight), pos_(c.pos_simi_weight), scene_(c.scene_simi_weight) {
    c.dim_simi_weight = c.pos_simi_weight = c.scene_simi_weight = 0.f;
  }
  // Restoring in the destructor covers every way out of the scope, early returns included;
  // otherwise the next similarity sum would still run without these weights.
  ~FeatureOnlyWeights() {
    c_.dim_simi_weight = dim_;
    c_.pos_simi_weight = pos_;
    c_.scene_simi_weight = scene_;
  }
  // A copy would write the saved weights back a second time, possibly in the middle of another
  // guard's scope.
  FeatureOnlyWeights(const FeatureOnlyWeights&) = delete;
  FeatureOnlyWeights& operator=(const FeatureOnlyWeights&) = delete;

 private:
  DedupConfig& c_;
  float dim_, pos_, scene_;
};

}  // namespace

Dedup::Dedup(const DedupConfig& config, const SectionConfig& section_config,
             std::shared_ptr<ProgressManager> progress_manager)
    : config_(config),
      section_config_(section_config),
      scene_runner_(std::make_shared<VideoSceneRunner>()),
      progress_manager_(std::move(progress_manager)) {}

// Collects, per video, the scene scores and the baby and animal detections that fall inside its
// sections, then lets the scene runner judge that subset. Footage outside the candidates therefore
// has no say in the scene.
int32_t Dedup::HandleAllSceneInfo(std::unordered_map<std::string, std::string>& scene_map,
                                  const std::vector<SectionInfo>& sections, const FullInfoMap& full_infos,
                                  bool relative_frames) const {
  std::vector<std::string> videos;
  std::unordered_map<std::string, std::vector<const SectionInfo*>> by_video;
  for (const SectionInfo& s : sections) {
    auto& list = by_video[s.video_stem];
    // An empty list means the stem is new, so `videos` gets each name once, in order of first
    // appearance.
    if (list.empty()) videos.push_back(s.video_stem);
    list.push_back(&s);
  }
  for (const std::string& video : videos) {
    const auto info = full_infos.find(video);
    // Such a video gets no entry in `scene_map`, so callers must look names up with find and be
    // ready for a miss.
    if (info == full_infos.end()) continue;
    const FullModuleInfo& full = info->second;
    FullSceneItem scene;
    FullDetItem baby, animal;
    // Copies the detections with frame ids in the range s to e, both ends included, and stops at
    // the shorter of the two parallel lists.
    const auto add_dets = [](const FullDetItem& from, FullDetItem& to, int32_t s, int32_t e) {
      for (size_t k = 0; k < from.frame_ids.size() && k < from.det_res.size(); ++k) {
        if (from.frame_ids[k] < s || from.frame_ids[k] > e) continue;
        to.frame_ids.push_back(from.frame_ids[k]);
        to.det_res.push_back(from.det_res[k]);
      }
    };
    for (const SectionInfo* section : by_video[video]) {
      // Relative frames count from the section's `frame_offset`: a start of 450 with an offset of
      // 300 becomes 150. The choice must match the numbering of the frame ids in `full_infos`, or
      // the wrong frames are collected.
      const int32_t s = relative_frames ? section->start - section->frame_offset : section->start;
      const int32_t e = relative_frames ? section->end - section->frame_offset : section->end;
      for (size_t k = 0; k < full.video_scene.frame_ids.size() && k < full.video_scene.scores.size(); ++k) {
        const int32_t id = full.video_scene.frame_ids[k];
        if (id < s || id > e) continue;
        scene.frame_ids.push_back(id);
        scene.scores.push_back(full.video_scene.scores[k]);
      }
      add_dets(full.baby, baby, s, e);
      add_dets(full.animal, animal, s, e);
    }
    SceneResult result;
    scene_runner_->ProcessPredictions(result, scene, baby, animal);
    if (result.theme == "vlog" || result.theme == "travel") {
      scene_map[video] = result.theme;
    } else if (result.theme == "main_theme") {
      scene_map[video] = result.main_scene;
    } else {
      // The subscript creates the entry, so a video that was judged without a usable theme maps to
      // an empty string, unlike one that was skipped.
      scene_map[video].clear();
    }
  }
  return 0;
}

bool Dedup::Cancelled(int32_t progress) {
  return progress_manager_ && progress_manager_->CheckCancelAndSetProgress(progress);
}

IndexList Dedup::SortSectionInfos(const std::vector<SectionInfo>& sections, const IndexList& indices) {
  return SortSectionInfoList(sections, indices);
}

// The sum is not divided by the total weight. Were the feature and video weights 0.6 and 0.4 and
// the rest 0, entries of 0.9 and 0.5 would give 0.74. Thresholds must therefore be chosen on the
// scale of the configured weights, and zeroing weights lowers or keeps the score for non-negative
// entries.
float Dedup::CheckMultiSimilarity(int32_t i, int32_t j, int32_t /*iteration*/, const SimiMatrixMap& simi_matrices,
                                  const std::string& feature) const {
  const float a = Entry(simi_matrices, feature + "_simi_matrix", i, j);
  const float b = Entry(simi_matrices, "video_simi_matrix", i, j);
  const float c = Entry(simi_matrices, "dim_simi_matrix", i, j);
  const float d = Entry(simi_matrices, "pos_simi_matrix", i, j);
  const float e = Entry(simi_matrices, "scene_simi_matrix", i, j);
  float sum = a * config_.feature_simi_weight + b * config_.video_simi_weight;
  sum = sum + c * config_.dim_simi_weight;
  sum = sum + d * config_.pos_simi_weight;
  sum = sum + e * config_.scene_simi_weight;
  return sum;
}

bool Dedup::CheckMultiSimilarity(int32_t i, int32_t j, int32_t iteration, const SimiMatrixMap& simi_matrices) const {
  const float s = CheckMultiSimilarity(i, j, 0, simi_matrices, "section");
  // With a threshold of 0.8 and a step of 0.01, iteration 2 compares against 0.82.
  const float t = static_cast<float>(iteration) * config_.cluster_threshold_step + config_.cluster_simi_threshold;
  // The difference is a float; the tolerance is one millionth itself, of
  // which the nearest float falls short.
  return s > t || std::fabs(s - t) < 1e-6;
}

float Dedup::CheckAverageSimilarity(int32_t i, const IndexList& others, int32_t /*unused*/,
                                    const SimiMatrixMap& simi_matrices) const {
  if (others.empty()) return 0.f;
  float sum = 0.f;
  for (int32_t j : others) sum += CheckMultiSimilarity(i, j, 0, simi_matrices, "hsv");
  return sum / static_cast<float>(others.size());
}

// The first rule that matches wins, so a section with a scenery module is "landscape" even if a
// person fills it. The person scores are read only when neither the module nor the section type
// settles the matter.
std::string Dedup::GetSectionSceneType(const SectionInfo& section, const FullModuleInfo& info) const {
  if (IsModuleWith(section, {"scenery", "scenery_det"})) return "landscape";
  if (HasSectionType(section, {3}) || HasSectionType(section, {4})) return "landscape";
  if (IsModuleWith(section, {"highlight", "emotion", "face"})) return "person";
  const std::vector<float>& person = info.pcd.pps_score;
  const int32_t n = static_cast<int32_t>(person.size());
  if (n == 0) return "unknown";
  // Clamps the range to the scores that exist, with `hi` exclusive. For 100 scores, relative
  // frames 95 to 130 give 95 to 100. A section wholly behind the last score is judged by that last
  // score alone, since `lo` stops at n - 1.
  const int32_t lo = std::max(std::min(section.start - section.frame_offset, n - 1), 0);
  const int32_t hi = std::max(std::min(section.end - section.frame_offset, n), 0);
  if (lo >= hi) return "unknown";
  float peak = -1.f;
  for (int32_t k = lo; k < hi; ++k) peak = std::max(peak, person[k]);
  // One frame above 9 is enough; a peak of exactly 9 stays "unknown".
  return peak > 9.f ? "person" : "unknown";
}

// Runs in a fixed order: scene seeds for the clusters, camera-motion picks, scene types, one
// special section per group, then the main clustering. `keep_idxs` and `clusters` are filled
// independently, so a kept section also appears in a cluster.
int32_t Dedup::GetSimiCluster(ClusterList& clusters, std::vector<SectionInfo>& sections, IndexList& keep_idxs,
                              const SimiMatrixMap& simi_matrices, const FullInfoMap& full_infos,
                              const IndexList& candidates, bool use_scene_info, const std::string& mode) {
  clusters.clear();
  std::vector<float> scores(sections.size());
  for (size_t i = 0; i < sections.size(); ++i) scores[i] = sections[i].score;
  // Descending score order drives everything below: the first section met for a video or group is
  // its best one, and high scorers become cluster heads.
  IndexList order = ArgSort(scores, true);
  if (!candidates.empty()) {
    order.erase(std::remove_if(order.begin(), order.end(), [&](int32_t i) { return !InList(candidates, i); }),
                order.end());
  }
  // Sections already placed in a cluster; the main clustering skips them so that none is placed
  // twice.
  IndexList used;
  if (use_scene_info) {
    std::unordered_map<std::string, std::string> scene_map;
    HandleAllSceneInfo(scene_map, sections, full_infos, true);
    std::vector<IndexList> by_video;
    std::vector<std::string> names;
    for (int32_t i : order) {
      const auto it = std::find(names.begin(), names.end(), sections[i].video_stem);
      if (it == names.end()) {
        names.push_back(sections[i].video_stem);
        by_video.push_back({i});
      } else {
        by_video[it - names.begin()].push_back(i);
      }
    }
    // The groups follow the best score of each video. The first video seeds a cluster whatever its
    // scene; later ones do so only for "vlog" and "travel".
    for (size_t g = 0; g < by_video.size(); ++g) {
      if (g == 0) {
        clusters.push_back({by_video[g].front()});
        used.push_back(by_video[g].front());
        continue;
      }
      const auto scene = scene_map.find(names[g]);
      if (scene == scene_map.end() || (scene->second != "vlog" && scene->second != "travel")) continue;
      // `order` is sorted by score, so these are the up to three best sections of the video.
      IndexList pool(by_video[g].begin(), by_video[g].begin() + std::min<size_t>(3, by_video[g].size()));
      IndexList fresh;
      for (int32_t i : pool) {
        if (!InList(used, i) && sections[i].type == "module") fresh.push_back(i);
      }
      // Module sections are preferred among the three; if there are none, the full pool stays and
      // `pool.front()` remains valid.
      if (!fresh.empty()) pool = fresh;
      int32_t pick = pool.front();
      float lowest = 0.f;
      for (size_t k = 0; k < pool.size(); ++k) {
        float mean = 0.f;
        if (!used.empty()) {
          for (int32_t u : used) mean += CheckMultiSimilarity(pool[k], u, 0, simi_matrices, "hsv");
          mean /= static_cast<float>(used.size());
        }
        // Takes the section least like the seeds chosen so far, to spread the first clusters.
        // Means of 0.7, 0.4 and 0.5 pick the second. Testing k == 0 makes the first mean the
        // starting value, and on a tie the higher-scoring section stays.
        if (k == 0 || mean < lowest) {
          lowest = mean;
          pick = pool[k];
        }
      }
      clusters.push_back({pick});
      used.push_back(pick);
    }
  }

  // The return value can be dropped because the picks are appended to `keep_idxs` directly. This
  // comes before the special sections, so camera-motion picks win where the two overlap.
  AddCameraMotionSection(sections, order, keep_idxs, simi_matrices, mode, 5);
  for (int32_t k : keep_idxs) {
    std::printf("start:%d, end:%d, video_stem:%s\n", sections[k].start, sections[k].end,
                sections[k].video_stem.c_str());
  }

  // Every candidate's video must be in `full_infos`, as `at` throws on a missing key.
  // AdjustSimilarityThreshold reads `scene_type`, so threshold checks on these sections depend on
  // this step having run.
  for (int32_t i : order) sections[i].scene_type = GetSectionSceneType(sections[i], full_infos.at(sections[i].video_stem));

  // One special section per video group.
  std::vector<std::pair<std::string, IndexList>> groups;
  for (int32_t i : order) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == sections[i].group_key; });
    if (it == groups.end()) {
      groups.emplace_back(sections[i].group_key, IndexList{});
      it = groups.end() - 1;
    }
    it->second.push_back(i);
  }
  // The group with the best section goes first. That order matters, because each pick joins
  // `keep_idxs` and can block overlapping sections of later groups.
  std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    return sections[a.second.front()].score > sections[b.second.front()].score;
  });
  for (const auto& group : groups) {
    IndexList members = group.second;
    std::stable_sort(members.begin(), members.end(),
                     [&](int32_t a, int32_t b) { return sections[a].score > sections[b].score; });
    for (int32_t m : members) {
      // Sections already kept are passed over without ending the search, so a group can still gain
      // a special section next to its camera-motion pick.
      if (sections[m].type == "normal" || InList(keep_idxs, m)) continue;
      if (CheckT0TbakTimeOverlap(sections, keep_idxs, m, config_, 4)) continue;
      keep_idxs.push_back(m);
      // Ends the group after one pick; a group whose special sections all overlap kept ones adds
      // nothing.
      break;
    }
  }

  // Main clustering against the first three members of every cluster.
  for (int32_t x : order) {
    // Seeds are in `used` already and must not be compared with their own clusters.
    if (InList(used, x)) continue;
    int32_t best = -1;
    float best_simi = 0.f;
    for (size_t c = 0; c < clusters.size(); ++c) {
      float simi = -99999.f;
      const size_t heads = std::min<size_t>(3, clusters[c].size());
      // Comparing with the closest of at most three heads limits the work per cluster. Since
      // members arrive by falling score, the heads after a seed are the best sections that joined.
      for (size_t h = 0; h < heads; ++h) {
        simi = std::max(simi, CheckMultiSimilarity(x, clusters[c][h], 0, simi_matrices, "hsv"));
      }
      if (best < 0 || simi > best_simi) {
        best = static_cast<int32_t>(c);
        best_simi = simi;
      }
    }
    // With a threshold of 0.8, a best match of 0.83 joins that cluster and 0.79 opens a new one.
    // `best` is -1 while there are no clusters, so the first section without seeds opens one too.
    if (best >= 0 && (best_simi > config_.cluster_simi_threshold ||
                      std::fabs(best_simi - config_.cluster_simi_threshold) < 1e-6)) {
      clusters[best].push_back(x);
    } else {
      clusters.push_back({x});
    }
    used.push_back(x);
  }

  // Where a normal section leads, the others move ahead of it; the stable partition keeps the
  // previous order within both halves. A cluster of normal sections only is unchanged.
  for (IndexList& cluster : clusters) {
    if (sections[cluster.front()].type != "normal") continue;
    std::stable_partition(cluster.begin(), cluster.end(), [&](int32_t i) { return sections[i].type != "normal"; });
  }
  // Must follow the partition, as clusters rank by their new front. A cluster holding a normal
  // section of 0.9 and a module section of 0.7 now ranks by 0.7. Clusters are created with one
  // member, so `front` is valid.
  std::sort(clusters.begin(), clusters.end(), [&](const IndexList& a, const IndexList& b) {
    return sections[a.front()].score > sections[b.front()].score;
  });
  return 0;
}

// Cuts the time-sorted candidates into consecutive parts and takes at most one moving section from
// each, so the picks spread over the footage. A first pass wants a new move type per part, a
// second allows repeats, and a last step looks for a preferred type.
IndexList Dedup::AddCameraMotionSection(const std::vector<SectionInfo>& sections, const IndexList& candidates,
                                        IndexList& keep_idxs, const SimiMatrixMap& /*simi_matrices*/,
                                        const std::string& /*mode*/, int32_t parts) {
  const IndexList timed = SortSectionInfos(sections, candidates);
  const int32_t n = static_cast<int32_t>(timed.size());
  // Rounds up, so there can be fewer parts than asked for: 12 candidates in 5 parts give a size of
  // 3 and 4 parts. With no candidates the size is 0, but the loop below does not run.
  const int32_t part_size = n / parts + (n % parts != 0 ? 1 : 0);
  std::printf("part_size: %d\n", part_size);
  std::vector<IndexList> part_list;
  for (int32_t p = 0; p < n; p += part_size) {
    IndexList part;
    for (int32_t k = p; k < std::min(p + part_size, n); ++k) {
      // Sections without camera movement count towards the part size but are not eligible, so a
      // part may end up empty.
      if (sections[timed[k]].pano_info.move_type != 0) part.push_back(timed[k]);
    }
    part_list.push_back(part);
  }
  // The higher `zolt_score` goes first; the section score only breaks ties.
  const auto motion_before = [&](int32_t a, int32_t b) {
    if (sections[a].zolt_score != sections[b].zolt_score) return sections[a].zolt_score > sections[b].zolt_score;
    return sections[a].score > sections[b].score;
  };
  static const std::set<int32_t> kPreferred{1, 2, 7, 10, 11, 14};
  std::set<int32_t> taken_moves;
  bool preferred_taken = false;
  std::vector<bool> done(part_list.size(), false);
  // Updates the move types, the preferred flag, the part's mark and the keep list together, so the
  // later passes see a consistent state.
  const auto take = [&](size_t p, int32_t idx) {
    const int32_t move = sections[idx].pano_info.move_type;
    taken_moves.insert(move);
    if (kPreferred.count(move)) preferred_taken = true;
    done[p] = true;
    keep_idxs.push_back(idx);
  };
  for (size_t p = 0; p < part_list.size(); ++p) {
    std::printf("camera_motion_section_index_list:[");
    for (int32_t idx : part_list[p]) std::printf("%d, ", idx);
    std::printf("]\n");
    std::stable_sort(part_list[p].begin(), part_list[p].end(), motion_before);
    for (int32_t idx : part_list[p]) {
      if (CheckT0TbakTimeOverlap(sections, keep_idxs, idx, config_, 4)) continue;
      // Skips a move type already taken by an earlier part, and the next best section of this part
      // gets its chance.
      if (taken_moves.count(sections[idx].pano_info.move_type)) continue;
      take(p, idx);
      break;
    }
  }
  // Parts still without a pick accept a repeated move type here, though not an overlap. Their
  // lists are already sorted by the pass above.
  for (size_t p = 0; p < part_list.size(); ++p) {
    if (done[p]) continue;
    for (int32_t idx : part_list[p]) {
      const SectionInfo& s = sections[idx];
      std::printf("index: %d, video_stem: %s, start: %d, end: %d, move_type: %d\n", idx, s.video_stem.c_str(),
                  s.start, s.end, s.pano_info.move_type);
      if (CheckT0TbakTimeOverlap(sections, keep_idxs, idx, config_, 4)) continue;
      take(p, idx);
      break;
    }
  }
  // A preferred move can lose its part to a section with a higher `zolt_score`. This step searches
  // all parts together for the best preferred one and may thus add a second section from the same
  // part.
  if (!preferred_taken) {
    IndexList all;
    for (const IndexList& part : part_list) all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end(), motion_before);
    for (int32_t idx : all) {
      if (!kPreferred.count(sections[idx].pano_info.move_type)) continue;
      if (CheckT0TbakTimeOverlap(sections, keep_idxs, idx, config_, 4)) continue;
      taken_moves.insert(sections[idx].pano_info.move_type);
      keep_idxs.push_back(idx);
      break;
    }
  }
  return keep_idxs;
}

double Dedup::AdjustSimilarityThreshold(const SectionInfo& section, float base, const std::string& mode,
                                        const std::string& feature_kind) const {
  const bool hsv = feature_kind == "hsv";
  // The second argument is the hsv value and the first the one for every other feature kind;
  // swapping them would exchange the two shifts.
  const auto pick = [&](float other, float for_hsv) { return hsv ? for_hsv : other; };
  float delta = 0.f;
  if (mode == "vlog" || mode == "travel") {
    if (section.scene_type == "person") delta = pick(-0.05f, -0.04f);
  } else if (mode == "child") {
    if (IsModuleWith(section, {"baby"})) delta = pick(0.05f, 0.02f);
  } else if (mode == "skiing") {
    // The tests run from top to bottom and the first match sets the shift, so a section with both
    // a highlight and a scenery module gets the highlight value.
    if (section.type == "normal") {
      delta = pick(-0.05f, -0.04f);
    } else if (Contains(section.module, "highlight")) {
      delta = pick(0.25f, 0.02f);
    } else if (Contains(section.module, "doing") || Contains(section.module, "emotion")) {
      delta = pick(0.15f, 0.015f);
    } else if (Contains(section.module, "scenery") || Contains(section.module, "scenery_det")) {
      delta = pick(0.05f, 0.01f);
    }
  } else if (mode == "cycling" || mode == "motorcycling") {
    // Section type 5 is tested before the person scene, so such a section has its threshold raised
    // even when a person is in view.
    if (HasSectionType(section, {5})) {
      delta = pick(0.06f, 0.04f);
    } else if (section.scene_type == "person") {
      delta = pick(-0.06f, -0.04f);
    } else if (IsModuleWith(section, {"scenery", "scenery_det"})) {
      delta = pick(0.06f, 0.04f);
    }
  } else if (section.scene_result.theme == "main_theme" && section.scene_result.main_scene == "scuba_diving") {
    // Animal and scenery rows apply to module sections.
    if (IsModuleWith(section, {"animal"})) {
      delta = pick(0.3f, 0.05f);
    } else if (HasSectionType(section, {5})) {
      delta = pick(0.1f, 0.05f);
    } else if (section.scene_type == "person") {
      delta = pick(-0.1f, -0.04f);
    } else if (IsModuleWith(section, {"scenery", "scenery_det"})) {
      delta = 0.05f;
    }
  }
  // The cap keeps large shifts from putting the threshold out of reach: a base of 0.9 plus 0.3
  // gives 0.98, not 1.2. There is no lower limit.
  return std::min(0.98f, base + delta);
}

// Inserts the candidate into the selected sections in time order and compares it with those up to
// `neighbor_levels` places away on each side. Without `single_dedup_pass` the check is off and
// nothing is rejected.
bool Dedup::CheckNeighborsSimilarity(const std::vector<SectionInfo>& sections, int32_t candidate,
                                     const IndexList& selected, const SimiMatrixMap& simi_matrices,
                                     const std::string& mode, int32_t iteration, const FullInfoMap& full_infos) {
  if (!config_.single_dedup_pass) return false;
  const int32_t levels = config_.neighbor_levels;
  // Works on copies, so the steps added per iteration do not pile up in the configuration. The
  // threshold and step lists all need at least `levels` entries.
  std::vector<float> hsv_t = config_.neighbor_hsv_thresholds;
  std::vector<float> sscd_t = config_.neighbor_sscd_thresholds;
  for (int32_t k = 0; k < levels; ++k) {
    hsv_t[k] += config_.neighbor_hsv_steps[k] * static_cast<float>(iteration);
    sscd_t[k] += config_.neighbor_sscd_steps[k] * static_cast<float>(iteration);
  }
  IndexList with = selected;
  with.push_back(candidate);
  const IndexList timed = SortSectionInfos(sections, with);
  const int32_t len = static_cast<int32_t>(timed.size());
  // The candidate appears last in `with`; among equal indices take the one
  // that is the candidate's own entry.
  int32_t pos = 0;
  for (int32_t k = 0; k < len; ++k) {
    if (timed[k] == candidate) pos = k;
  }
  bool answer = false;
  {
    // The guard's block ends before the type check below; inside it only the feature and video
    // weights count.
    FeatureOnlyWeights guard(config_);
    const SectionInfo& c = sections[candidate];
    // Goes outward from the candidate, each distance with its own thresholds. At position 4 with
    // two levels it tests 3 and 5 with the first pair, then 2 and 6 with the second.
    for (int32_t k = 1; k <= levels && !answer; ++k) {
      for (int32_t p : {pos - k, pos + k}) {
        if (p < 0 || p >= len) continue;
        const int32_t o = timed[p];
        const double t_h = AdjustSimilarityThreshold(c, hsv_t[k - 1], mode, "hsv");
        const double t_s = AdjustSimilarityThreshold(c, sscd_t[k - 1], mode, "sscd");
        const double s_h = CheckMultiSimilarity(o, candidate, 0, simi_matrices, "hsv");
        const double s_s = CheckMultiSimilarity(o, candidate, 0, simi_matrices, "sscd");
        // Two sections with camera movement count as too close at any tested distance, whatever
        // their similarity.
        if (PairAlike(s_h, s_s, t_h, t_s) ||
            (sections[o].pano_info.move_type != 0 && c.pano_info.move_type != 0)) {
          answer = true;
          break;
        }
      }
    }
  }
  // For these two modes, three consecutive sections of one type inside the window also reject the
  // candidate, even if they look different. At position 4 with two levels the window is 2 to 6,
  // the candidate included, cut at the ends of the list. Runs of "unknown" or "movement" are
  // allowed.
  if (!answer && (mode == "cycling" || mode == "motorcycling")) {
    const int32_t lo = std::max(pos - levels, 0);
    const int32_t hi = std::min(pos + levels, len - 1);
    std::vector<std::string> kinds;
    for (int32_t p = lo; p <= hi; ++p) kinds.push_back(GetSectionType(sections[timed[p]], full_infos));
    for (size_t k = 0; k + 2 < kinds.size(); ++k) {
      if (kinds[k] == kinds[k + 1] && kinds[k] == kinds[k + 2] && kinds[k] != "unknown" &&
          kinds[k] != "movement") {
        answer = true;
        break;
      }
    }
  }
  return answer;
}

bool Dedup::CheckGlobalSimilarity(const std::vector<SectionInfo>& sections, int32_t candidate,
                                  const IndexList& others, const SimiMatrixMap& simi_matrices,
                                  const std::string& mode, int32_t iteration) {
  // Lives to the end of the function, so dim, pos and scene similarity have no influence on any
  // comparison here.
  FeatureOnlyWeights guard(config_);
  const SectionInfo& c = sections[candidate];
  // The thresholds depend on the candidate alone and can be computed once for the whole loop. Each
  // iteration loosens them by 0.005, so iteration 4 adds 0.02 before the shift and the cap.
  const double t_h =
      AdjustSimilarityThreshold(c, config_.global_hsv_threshold + 0.005f * static_cast<float>(iteration), mode, "hsv");
  const double t_s = AdjustSimilarityThreshold(c, config_.global_sscd_threshold + 0.005f * static_cast<float>(iteration),
                                               mode, "sscd");
  bool answer = false;
  for (int32_t j : others) {
    const double s_h = CheckMultiSimilarity(candidate, j, 0, simi_matrices, "hsv");
    const double s_s = CheckMultiSimilarity(candidate, j, 0, simi_matrices, "sscd");
    // One match is enough and later entries cannot undo it; an empty `others` leaves the answer
    // false.
    if (PairAlike(s_h, s_s, t_h, t_s)) answer = true;
  }
  return answer;
}

}  // namespace dynamic_ae
}  // namespace vxa
