// Thinning passes, the choice of sections from the clusters and the driver
// that runs them towards the duration range of the edit.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "application/dynamic_ae/backend/dedup/dedup.h"
#include "application/dynamic_ae/utils/backend_util.h"
#include "application/dynamic_ae/backend/dedup/section_predicates.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

using namespace section_predicates;

namespace {

// The difference is a float; the tolerance is one millionth itself, of which
// the nearest float falls short, so that float counts as within it.
bool NearlyZero(float v) { return static_cast<double>(std::fabs(v)) < 1e-6; }

// Measures a selection with the same GetTotalDuration that SimiFilter applies to the full list, so
// the two lengths can be compared. It needs a list of sections, hence the copies.
float KeptLength(const std::vector<SectionInfo>& sections, const IndexList& idxs) {
  std::vector<SectionInfo> kept;
  kept.reserve(idxs.size());
  for (int32_t i : idxs) kept.push_back(sections[i]);
  return GetTotalDuration(kept);
}

// end is inclusive, so frames 0 to 29 at 30 fps last exactly 1 s.
float SectionLength(const SectionInfo& s) { return static_cast<float>(s.end - s.start + 1) / s.fps; }

// The type is tested first: a section of another type does not match, whatever names its module
// list holds.
bool ModuleWithAny(const SectionInfo& s, const std::vector<std::string>& names) {
  return s.type == "module" && IsListOverLap(s.module, names);
}

}  // namespace

// Takes each kept section in turn as an anchor and compares it with its neighbours up to
// neighbor_levels places away on both sides, dropping the lower-ranked one of a pair. The
// survivors come back in the order of SortSectionInfos, not by index.
IndexList Dedup::DeduplicationNeighbors(const std::vector<SectionInfo>& sections, const IndexList& kept,
                                        const SimiMatrixMap& simi_matrices, const std::string& mode,
                                        int32_t iteration, const ClusterList& /*clusters*/) {
  const int32_t levels = config_.neighbor_levels;
  std::vector<float> hsv_t, sscd_t;
  for (int32_t k = 0; k < levels; ++k) {
    // There is one threshold pair per distance, moved by a step for each selection round: a base
    // of 0.80 with a step of 0.02 gives 0.86 at iteration 3. The four configured lists must hold
    // at least neighbor_levels entries.
    hsv_t.push_back(config_.neighbor_hsv_thresholds[k] + config_.neighbor_hsv_steps[k] * static_cast<float>(iteration));
    sscd_t.push_back(config_.neighbor_sscd_thresholds[k] +
                     config_.neighbor_sscd_steps[k] * static_cast<float>(iteration));
  }
  const float dim = config_.dim_simi_weight, pos = config_.pos_simi_weight, scene = config_.scene_simi_weight;
  // These weights are members of the shared configuration and stay at 0 only while neighbours are
  // compared. They are put back after the loop, so a return placed in between would leave them at
  // 0 for the later steps.
  config_.dim_simi_weight = config_.pos_simi_weight = config_.scene_simi_weight = 0.f;

  const IndexList timed = SortSectionInfos(sections, kept);
  const int32_t len = static_cast<int32_t>(timed.size());
  std::vector<bool> removed(len, false);
  if (levels > 0) {
    for (int32_t m = 0; m < len; ++m) {
      // Removals take effect at once: a dropped section is neither an anchor nor a neighbour from
      // then on. Positions do not close up, though, so sections on either side of a gap become
      // adjacent only in the next call.
      if (removed[m]) continue;
      const int32_t a = timed[m];
      bool anchor_gone = false;
      for (int32_t d = 1; d <= levels && !anchor_gone; ++d) {
        for (int32_t p : {m - d, m + d}) {
          if (p < 0 || p >= len || removed[p]) continue;
          const int32_t nb = timed[p];
          const double h = CheckMultiSimilarity(nb, a, 0, simi_matrices, "hsv");
          const double s = CheckMultiSimilarity(nb, a, 0, simi_matrices, "sscd");
          // The higher of the two adjusted thresholds applies, so both sections' own limits must
          // be exceeded.
          const double t_h = std::max(AdjustSimilarityThreshold(sections[nb], hsv_t[d - 1], mode, "hsv"),
                                      AdjustSimilarityThreshold(sections[a], hsv_t[d - 1], mode, "hsv"));
          const double t_s = std::max(AdjustSimilarityThreshold(sections[nb], sscd_t[d - 1], mode, "sscd"),
                                      AdjustSimilarityThreshold(sections[a], sscd_t[d - 1], mode, "sscd"));
          bool alike;
          if (h > t_h && s > t_s) {
            alike = true;
          } else if (h <= t_h && s <= t_s) {
            alike = false;
          } else {
            // If the scores disagree, the larger relative margin decides, as in EnsembleSim. With
            // h = 0.7 against 0.8 and s = 0.66 against 0.6, rh is -0.125 and rs is 0.11, so the
            // pair is not alike.
            const double rh = (h - t_h) / t_h;
            const double rs = 1.1 * (s - t_s) / t_s;
            alike = std::fabs(rs) < std::fabs(rh) ? rh > 0 : rs > 0;
          }
          // Two directly adjacent sections that both have a move type lose one of the pair however
          // different they look. The similarity verdict removes a section only when
          // single_dedup_pass is set.
          const bool both_move = d == 1 && sections[nb].pano_info.move_type != 0 && sections[a].pano_info.move_type != 0;
          if ((alike && config_.single_dedup_pass) || both_move) {
            // When the neighbour ranks higher, the anchor goes and its remaining comparisons are
            // abandoned. Otherwise the neighbour goes and the anchor carries on.
            if (CompareSectionOrder(sections[nb], sections[a])) {
              removed[m] = true;
              anchor_gone = true;
              break;
            }
            removed[p] = true;
          }
        }
      }
    }
  }
  config_.dim_simi_weight = dim;
  config_.pos_simi_weight = pos;
  config_.scene_simi_weight = scene;
  IndexList out;
  for (int32_t k = 0; k < len; ++k) {
    if (!removed[k]) out.push_back(timed[k]);
  }
  return out;
}

// Shortens runs of three or more consecutive sections of one type to two, for the two riding modes
// only. Other modes get kept back unchanged, including its order.
IndexList Dedup::DeduplicationContiguousSameType(const std::vector<SectionInfo>& sections, const IndexList& kept,
                                                 const std::string& mode, const FullInfoMap& full_infos,
                                                 const ClusterList& /*clusters*/) {
  if (mode != "cycling" && mode != "motorcycling") return kept;
  const IndexList timed = SortSectionInfos(sections, kept);
  const size_t len = timed.size();
  std::vector<std::string> kinds(len);
  for (size_t k = 0; k < len; ++k) kinds[k] = GetSectionType(sections[timed[k]], full_infos);
  std::vector<bool> removed(len, false);
  for (size_t b = 0; b < len;) {
    size_t e = b + 1;
    while (e < len && kinds[e] == kinds[b]) ++e;
    const size_t run = e - b;
    // Runs of "unknown" and "movement" may be of any length.
    if (run >= 3 && kinds[b] != "unknown" && kinds[b] != "movement") {
      std::vector<size_t> members;
      for (size_t k = b; k < e; ++k) members.push_back(k);
      // Orders the run so that the two members sorting last survive: in a run of five, the first
      // three are marked. Since a run keeps at least two members, no trimming can join the runs on
      // either side of it.
      std::sort(members.begin(), members.end(), [&](size_t p, size_t q) {
        return CmpSectionOrderWithIdx(sections[timed[p]], sections[timed[q]]) < 0;
      });
      for (size_t k = 0; k + 2 < run; ++k) removed[members[k]] = true;
    }
    b = e;
  }
  IndexList out;
  for (size_t k = 0; k < len; ++k) {
    if (!removed[k]) out.push_back(timed[k]);
  }
  return out;
}

// Trims selected if it is already longer than the target, and otherwise grows it from the
// clusters. On return selected is in ascending index order.
int32_t Dedup::SelectSectionFromCluster(IndexList& selected, const ClusterList& clusters,
                                        const std::vector<SectionInfo>& sections, const DurationMap& video_durations,
                                        const SimiMatrixMap& simi_matrices, const std::string& mode,
                                        float requested_duration, float target_override, int32_t min_count,
                                        int32_t iteration, const FullInfoMap& full_infos) {
  const auto by_score = [&](int32_t a, int32_t b) { return sections[a].score > sections[b].score; };
  const auto count_ok = [&]() { return static_cast<int32_t>(selected.size()) >= min_count; };
  // Only a positive override counts; 0 and -1 both fall through to the configured target. If that
  // is negative or about 0, the target is derived from max_duration or the requested duration
  // below.
  float target = target_override > 0.f ? target_override : config_.target_duration;
  float total = KeptLength(sections, selected);
  if (target < 0.f || NearlyZero(target)) {
    if (total > config_.max_duration) {
      target = config_.max_duration;
    } else if ((total > requested_duration || NearlyZero(total - requested_duration)) && count_ok()) {
      std::sort(selected.begin(), selected.end());
      return 0;
    } else {
      target = requested_duration;
    }
  }
  // Highest score first, so back() is the next section to give up when trimming.
  std::sort(selected.begin(), selected.end(), by_score);
  if (total > target && count_ok()) {
    if (selected.size() >= 2) {
      while (selected.size() > 1) {
        const float without = total - SectionLength(sections[selected.back()]);
        // Trimming stops before the total would fall to the target or below it. With a target of
        // 10 s and a total of 15 s, dropping a 3 s section leaves 12 s; dropping a further 4 s
        // would leave 8 s, so that section stays.
        if (without < target || NearlyZero(without - target)) break;
        if (static_cast<int32_t>(selected.size()) <= min_count) break;
        total = without;
        selected.pop_back();
      }
    }
    std::sort(selected.begin(), selected.end());
    return 0;
  }

  std::unordered_map<std::string, float> module_seconds, normal_seconds;
  for (int32_t i : selected) {
    (sections[i].type == "module" ? module_seconds : normal_seconds)[sections[i].video_stem] +=
        SectionLength(sections[i]);
  }
  // Taken once, before anything is added, so the limit per pass depends on the groups present on
  // entry.
  std::set<std::string> entry_groups;
  for (int32_t i : selected) entry_groups.insert(sections[i].group_key);

  // Works on a copy because the loop empties and reorders clusters, while SimiFilter passes the
  // same clusters again in later rounds.
  ClusterList work = clusters;
  // Iterations 0 and 1 may draw from a pool limited to preferred modules; later ones see all
  // clusters.
  if (iteration < 2) {
    const auto filtered = [&](const std::vector<std::string>& group) {
      ClusterList out;
      for (const IndexList& c : work) {
        IndexList keep;
        for (int32_t i : c) {
          if (!InList(selected, i) && ModuleWithAny(sections[i], group)) keep.push_back(i);
        }
        if (!keep.empty()) out.push_back(keep);
      }
      return out;
    };
    if (mode == "skiing") {
      // The narrow group is tried first. A group is adopted only if its sections exceed the
      // requested duration and fill enough clusters; if neither does, the full clusters stay in
      // use.
      for (const std::vector<std::string>& group :
           {std::vector<std::string>{"highlight", "BEST"},
            std::vector<std::string>{"highlight", "doing", "GOOD", "emotion"}}) {
        ClusterList f = filtered(group);
        float seconds = 0.f;
        for (const IndexList& c : f) {
          for (int32_t i : c) seconds += SectionLength(sections[i]);
        }
        if (seconds > requested_duration && static_cast<int32_t>(f.size()) >= min_count) {
          work = f;
          break;
        }
      }
    } else if (mode == "child") {
      // Unlike the skiing pools, this one is adopted without a length check. If it is empty, the
      // loop below adds nothing and ends after one pass.
      work = filtered({"baby"});
    }
  }

  // The huge score for an empty cluster sorts it to the front, where the loop marks it as taken
  // and moves on.
  const auto head_score = [&](const IndexList& c) { return c.empty() ? 999999.f : sections[c.front()].score; };
  bool stop = false;
  // Within a pass a cluster supplies at most one section, which spreads the choice over different
  // clusters. Passes repeat until the target is met or one adds nothing.
  while (!stop) {
    const size_t before = selected.size();
    for (IndexList& c : work) {
      c.erase(std::remove_if(c.begin(), c.end(), [&](int32_t i) { return InList(selected, i); }), c.end());
    }
    // Empty clusters must go before the sort, whose comparison reads front() of each.
    work.erase(std::remove_if(work.begin(), work.end(), [](const IndexList& c) { return c.empty(); }), work.end());
    std::sort(work.begin(), work.end(), [&](const IndexList& a, const IndexList& b) {
      return sections[a.front()].score > sections[b.front()].score;
    });
    std::vector<bool> taken(work.size(), false);
    ClusterList deferred(work.size());
    // A pass takes from at least 5 clusters, and from more if there are enough clusters and
    // groups. With 20 clusters and 7 groups the limit is min(10, 7) = 7; with 8 clusters and 3
    // groups it is 5.
    const size_t limit = std::max<size_t>(5, std::min<size_t>(work.size() / 2, entry_groups.size()));
    // Puts postponed candidates back and sorts by score again, so that front() is the best member.
    // It runs after each addition because the checks compare against selected, which has just
    // changed.
    const auto restore_deferred = [&]() {
      for (size_t c = 0; c < work.size(); ++c) {
        if (deferred[c].empty()) continue;
        work[c].insert(work[c].end(), deferred[c].begin(), deferred[c].end());
        deferred[c].clear();
        std::sort(work[c].begin(), work[c].end(), by_score);
      }
    };
    size_t taken_count = 0;
    while (taken_count < limit && taken_count < work.size() && !stop) {
      std::vector<size_t> order(work.size());
      for (size_t c = 0; c < order.size(); ++c) order[c] = c;
      // Sorted anew on each turn, as a deferral exposes the next member of that cluster with a
      // different score.
      std::sort(order.begin(), order.end(),
                [&](size_t a, size_t b) { return head_score(work[a]) > head_score(work[b]); });
      int32_t cluster = -1;
      for (size_t c : order) {
        if (taken[c]) continue;
        if (work[c].empty()) {
          taken[c] = true;
          ++taken_count;
          continue;
        }
        cluster = static_cast<int32_t>(c);
        break;
      }
      if (cluster < 0) break;
      IndexList& members = work[cluster];
      const int32_t candidate = members.front();
      // A candidate that overlaps in time with the selection or resembles its neighbours is
      // postponed, not discarded.
      bool defer = CheckT0TbakTimeOverlap(sections, selected, candidate, config_, 4) ||
                   CheckNeighborsSimilarity(sections, candidate, selected, simi_matrices, mode, iteration, full_infos);
      const SectionInfo& s = sections[candidate];
      const float d = SectionLength(s);
      if (!defer && s.type == "normal") {
        // Limits how much normal footage one video may supply. A 60 s video with a ratio of 10
        // gets 60 / 10 + 6 = 12 s, if the cap allows it. Only the seconds already used are tested,
        // so the last section admitted may go past the budget. at() throws if the video has no
        // entry in video_durations.
        const float budget =
            std::min(video_durations.at(s.video_stem) / config_.input_per_output_ratio + 6.f, config_.normal_budget_cap);
        if (normal_seconds[s.video_stem] >= budget) defer = true;
      }
      if (defer) {
        // The cluster is not marked as taken, so its next member can still be tried in this pass.
        members.erase(members.begin());
        deferred[cluster].push_back(candidate);
      } else {
        (s.type == "normal" ? normal_seconds : module_seconds)[s.video_stem] += d;
        total += d;
        // The candidate that would bring the total to max_duration is not added, and selection
        // ends there.
        if (total >= config_.max_duration) {
          stop = true;
        } else {
          members.erase(members.begin());
          selected.push_back(candidate);
          taken[cluster] = true;
          ++taken_count;
          restore_deferred();
        }
      }
      if (total > target && count_ok()) stop = true;
    }
    restore_deferred();
    // A pass without additions would only repeat itself, so this is what ends the loop when the
    // target cannot be met.
    if (selected.size() == before) break;
  }
  std::sort(selected.begin(), selected.end());
  return 0;
}

// Fixes the duration range, builds the matrices, reserves time for priority modules, then
// alternates selecting and thinning before correcting the length. A cancelled run also returns 0,
// with keep_idxs empty or only partly worked out.
int32_t Dedup::SimiFilter(IndexList& keep_idxs, SimiMatrixMap& simi_matrices, std::vector<SectionInfo>& sections,
                          const SimiMatrix& hsv_simi_matrix, const SimiMatrix& sscd_simi_matrix,
                          const FullInfoMap& full_infos, const DurationMap& video_durations, const std::string& mode,
                          float special_duration) {
  keep_idxs.clear();
  const int32_t n = static_cast<int32_t>(sections.size());
  const auto keep_all = [&]() {
    keep_idxs.resize(n);
    for (int32_t i = 0; i < n; ++i) keep_idxs[i] = i;
  };
  if (config_.min_keep_count >= n || config_.target_duration > GetTotalDuration(sections)) {
    keep_all();
    return 0;
  }
  float input_video_duration = 0.f;
  for (const auto& v : video_durations) input_video_duration += v.second;
  AdjustSectionScore(sections, mode, full_infos);
  const float inner_required = input_video_duration / config_.input_per_output_ratio;
  std::printf("input_video_duration: %.3f, inner_required_duration: %.3f\n", input_video_duration, inner_required);
  // The steps below rewrite the duration limits inside config_. The guard's destructor puts the
  // snapshot back on every way out, early returns included. saved is declared first and so
  // outlives the guard that refers to it.
  const DedupConfig saved = config_;
  struct Restore {
    Dedup* self;
    const DedupConfig& saved;
    ~Restore() { self->config_ = saved; }
  } restore{this, saved};

  // These are references into config_, so SelectSectionFromCluster sees the adjusted maximum too.
  float& lo = config_.min_duration;
  float& hi = config_.max_duration;
  if (lo != config_.default_min_duration || hi != config_.default_max_duration) {
    // A range that differs from the defaults is narrowed by a margin that depends on its centre,
    // leaving room for the length to miss slightly. For [40, 60] the centre is 50 and the margin
    // 7, giving [47, 53].
    const float c = std::max(0.f, (lo + hi) / 2.f);
    float m = 0.f;
    if (c < 30.f) m = 5.f;
    else if (c > 30.f && c < 60.f) m = 7.f;
    else if (c > 60.f && c < 120.f) m = 9.f;
    else if (c > 120.f && c < 180.f) m = 10.f;
    // Both new bounds are worked out from the old ones before either is stored, since each formula
    // reads lo and hi.
    const float new_lo = std::min(hi, lo + m);
    const float new_hi = std::max(lo, hi - m);
    lo = new_lo;
    hi = new_hi;
  } else {
    const auto it = config_.scene_duration_ranges.find(mode);
    if (it != config_.scene_duration_ranges.end()) {
      lo = it->second.min;
      hi = it->second.max;
    }
  }
  VXA_LOGI("DynamicAE: special section duration: %f, modify duration: [%f, %f]", special_duration, lo, hi);
  // The special section uses up part of the range, so only the remainder is left to fill.
  lo = std::max(0.f, lo - special_duration);
  hi = std::max(0.f, hi - special_duration);
  float required = inner_required;
  // The length derived from the input is clamped to the range first and to the output limits
  // second, so the latter win if the two conflict. For 600 s of input and a ratio of 10, 60
  // becomes 53 under [47, 53].
  required = std::min(std::max(required, lo), hi);
  required = std::min(std::max(required, config_.min_output_duration - special_duration),
                      config_.max_output_duration - special_duration);
  std::printf("inner_required_duration: %.3f\n", required);
  std::printf("calc simi matrix\n");

  SimiMatrix video_m, dim_m, pos_m, scene_m;
  GetVideoSimiMatrix(video_m, sections);
  GetDimSimiMatrix(dim_m, sections);
  GetPosSimiMatrix(pos_m, sections);
  GetSceneSimiMatrix(scene_m, sections);
  if (Cancelled(50)) return 0;
  simi_matrices.clear();
  simi_matrices["hsv_simi_matrix"] = hsv_simi_matrix;
  simi_matrices["sscd_simi_matrix"] = sscd_simi_matrix;
  simi_matrices["video_simi_matrix"] = std::move(video_m);
  simi_matrices["dim_simi_matrix"] = std::move(dim_m);
  simi_matrices["pos_simi_matrix"] = std::move(pos_m);
  simi_matrices["scene_simi_matrix"] = std::move(scene_m);
  std::printf("finish calc simi matrix\n");

  const float base =
      (config_.target_duration >= 0.f && !NearlyZero(config_.target_duration)) ? config_.target_duration : required;
  {
    // Passed to the clustering in place of keep_idxs, which in this block changes only through
    // SelectSectionFromCluster.
    IndexList scratch;
    for (const auto& entry : config_.high_priority_durations) {
      // The configured value is a share of base. With a base of 40 s and a share of 0.25, 10 s are
      // reserved; if 12 s are already kept, the target passed on is 22 s, so each entry adds to
      // the earlier ones.
      const float reserved = entry.second.duration * base;
      const float kept_len = KeptLength(sections, keep_idxs);
      IndexList candidates;
      for (int32_t i = 0; i < n; ++i) {
        if (ModuleWithAny(sections[i], entry.second.modules)) candidates.push_back(i);
      }
      if (candidates.empty() || reserved < 0.f || NearlyZero(reserved)) continue;
      ClusterList priority;
      GetSimiCluster(priority, sections, scratch, simi_matrices, full_infos, candidates, false, mode);
      SelectSectionFromCluster(keep_idxs, priority, sections, video_durations, simi_matrices, mode, required,
                               reserved + kept_len, 0, 0, full_infos);
    }
  }
  if (Cancelled(70)) return 0;

  ClusterList clusters;
  GetSimiCluster(clusters, sections, keep_idxs, simi_matrices, full_infos, {}, false, mode);
  // Taken before the first thinning, so the loop below runs only if that thinning removed
  // something. Repeating matters because each removal creates new neighbours.
  size_t count = keep_idxs.size();
  keep_idxs = DeduplicationNeighbors(sections, keep_idxs, simi_matrices, mode, 0);
  keep_idxs = DeduplicationContiguousSameType(sections, keep_idxs, mode, full_infos);
  if (!config_.single_dedup_pass) {
    while (keep_idxs.size() != count) {
      count = keep_idxs.size();
      keep_idxs = DeduplicationNeighbors(sections, keep_idxs, simi_matrices, mode, 0);
      keep_idxs = DeduplicationContiguousSameType(sections, keep_idxs, mode, full_infos);
    }
  }

  int32_t g = 0;
  while (g < config_.select_rounds) {
    const float kept_len = KeptLength(sections, keep_idxs);
    const float share = static_cast<float>(g) / static_cast<float>(config_.select_rounds);
    // The length that counts as enough falls from required towards lo as rounds go by. With
    // required = 50, lo = 40 and 5 rounds, the bar is 50, 48, 46, 44 and 42.
    const float round_target =
        static_cast<float>((1.0 - static_cast<double>(share)) * (static_cast<double>(required) - lo) + lo);
    if ((kept_len > round_target || NearlyZero(kept_len - round_target)) &&
        static_cast<int32_t>(keep_idxs.size()) >= config_.min_keep_count) {
      break;
    }
    // Raised before use, so the first round runs as iteration 1, which still has the mode pools;
    // from round 2 on all clusters are open. The neighbour thresholds move with the same number.
    ++g;
    SelectSectionFromCluster(keep_idxs, clusters, sections, video_durations, simi_matrices, mode, required, 0.f,
                             config_.min_keep_count, g, full_infos);
    keep_idxs = DeduplicationNeighbors(sections, keep_idxs, simi_matrices, mode, g);
    keep_idxs = DeduplicationContiguousSameType(sections, keep_idxs, mode, full_infos);
  }
  if (Cancelled(80)) return 0;

  float kept_len = KeptLength(sections, keep_idxs);
  while (kept_len > hi && !keep_idxs.empty()) {
    int32_t lowest = keep_idxs.front();
    for (int32_t i : keep_idxs) {
      // Keeps whichever section the other one ranks above, which leaves the lowest-ranked of all.
      if (CompareSectionOrder(sections[lowest], sections[i])) lowest = i;
    }
    keep_idxs.erase(std::remove(keep_idxs.begin(), keep_idxs.end(), lowest), keep_idxs.end());
    // Removing a section brings its neighbours together, so they are compared again before the
    // length is measured.
    keep_idxs = DeduplicationNeighbors(sections, keep_idxs, simi_matrices, mode, g);
    kept_len = KeptLength(sections, keep_idxs);
  }
  VXA_LOGI("keep_idxs size: %d\n", static_cast<int>(keep_idxs.size()));
  // Tops up a selection that ended below the range, with no minimum count. The thinning that
  // follows may shorten it again.
  if (lo > kept_len) {
    SelectSectionFromCluster(keep_idxs, clusters, sections, video_durations, simi_matrices, mode, required, 0.f, 0, g,
                             full_infos);
    keep_idxs = DeduplicationNeighbors(sections, keep_idxs, simi_matrices, mode, g);
  }
  std::printf("simi cluster\n");
  for (const IndexList& c : clusters) {
    std::printf("[");
    for (int32_t i : c) std::printf("%d,", i);
    std::printf("]\n");
  }
  // The opening and ending may push the length out of the range, in which case this selection is
  // returned instead. It is not checked against the range itself.
  const IndexList fallback = keep_idxs;
  keep_idxs = InsertOpeningAndEnding(sections, keep_idxs, mode, full_infos, simi_matrices, config_);
  kept_len = KeptLength(sections, keep_idxs);
  if (lo > kept_len || kept_len > hi) {
    VXA_LOGI("DynamicAE: duration out of range, backup to original idxs");
    keep_idxs = fallback;
  }
  return 0;
}

// Works from one matrix of section features instead of separate hsv and sscd matrices, and runs no
// thinning passes. An empty section list returns 705 before keep_idxs is cleared.
int32_t Dedup::SimiFilter(IndexList& keep_idxs, std::vector<SectionInfo>& sections, const FullInfoMap& full_infos,
                          const DurationMap& video_durations, const std::string& mode, float requested_duration) {
  if (sections.empty()) {
    VXA_LOGE("DynamicAE: SimiFilter failed, invalid input");
    return 705;
  }
  keep_idxs.clear();
  const int32_t n = static_cast<int32_t>(sections.size());
  const float all = GetTotalDuration(sections);
  // No choice is needed when the target is at least as long as everything available.
  if (config_.target_duration > all || NearlyZero(config_.target_duration - all)) {
    keep_idxs.resize(n);
    for (int32_t i = 0; i < n; ++i) keep_idxs[i] = i;
    return 0;
  }
  std::vector<std::vector<std::vector<float>>> features;
  for (const SectionInfo& s : sections) features.push_back(s.feature_list);
  SimiMatrixMap table;
  GetSectionSimiMatrix(table["section_simi_matrix"], features, sections);
  GetVideoSimiMatrix(table["video_simi_matrix"], sections);
  GetDimSimiMatrix(table["dim_simi_matrix"], sections);
  GetPosSimiMatrix(table["pos_simi_matrix"], sections);
  GetSceneSimiMatrix(table["scene_simi_matrix"], sections);
  if (Cancelled(50)) return 0;

  const float base = config_.target_duration > 0.f ? requested_duration : config_.target_duration;
  // Priority picks are gathered here and handed to the clustering. keep_idxs itself is still empty
  // when the final selection starts.
  IndexList working;
  ClusterList clusters;
  for (const auto& entry : config_.high_priority_durations) {
    const float reserved = entry.second.duration * base;
    const float kept_len = KeptLength(sections, working);
    IndexList candidates;
    for (int32_t i = 0; i < n; ++i) {
      if (ModuleWithAny(sections[i], entry.second.modules)) candidates.push_back(i);
    }
    if (!candidates.empty() && reserved > 0.f) {
      GetSimiCluster(clusters, sections, working, table, full_infos, candidates, false, mode);
      SelectSectionFromCluster(working, clusters, sections, video_durations, table, mode, requested_duration,
                               reserved + kept_len, 0, 0, full_infos);
    } else {
      VXA_LOGI("handle priority：%s, no section can use，skip", entry.first.c_str());
    }
  }
  GetSimiCluster(clusters, sections, working, table, full_infos, {}, false, mode);
  if (Cancelled(70)) return 0;
  // The override of -1 leaves the target to the configuration or, without one there, to the
  // requested duration.
  SelectSectionFromCluster(keep_idxs, clusters, sections, video_durations, table, mode, requested_duration, -1.f, 0, 0,
                           full_infos);
  // The result is not needed, as no work follows that could be skipped.
  Cancelled(90);
  return 0;
}

int32_t Dedup::SimiFilter(IndexList& keep_idxs, std::vector<SectionInfo>& sections, const FullInfoMap& full_infos,
                          const DurationMap& video_durations, float requested_duration) {
  return SimiFilter(keep_idxs, sections, full_infos, video_durations, std::string(), requested_duration);
}

}  // namespace dynamic_ae
}  // namespace vxa
