/*
 * Post-processing of a de-duplicated selection: InsertOpeningAndEnding puts the kept sections and
 * the full set into edit order, labels the kept ones with GetSectionType and, for cycling,
 * motorcycling and child scenes, checks how the edit starts and closes. Where an end does not
 * suit, a Select function scans the sections around that end, skips those too near a kept one in
 * time, and a ranking picks one index or -1. Sections travel as indices into one vector, and the
 * similarity matrices use the same indices, so that vector must not be reordered between these
 * steps.
 */
#include "application/dynamic_ae/backend/dedup/postprocess_utils.h"

#include <cmath>
#include <stdexcept>

#include "application/dynamic_ae/backend/dedup/section_predicates.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

using namespace section_predicates;

namespace {

bool MoveIn(const SectionInfo& s, const std::vector<zolt::MoveType>& moves) {
  return std::find(moves.begin(), moves.end(), s.pano_info.move_type) != moves.end();
}

// A person or baby candidate that looks like one of the first two kept
// sections is not used as opening or ending.
bool SimilarToFirstKept(const std::vector<int32_t>& kept, int32_t candidate, const SimiMatrix& hsv,
                        const SimiMatrix& sscd, float t_h, float t_s) {
  for (size_t k = 0; k < 2 && k < kept.size(); ++k) {
    const int32_t r = kept[k];
    const float h = hsv[candidate][r];
    const float s = sscd[candidate][r];
    bool vetoed = false;
    if (h > t_h && s > t_s) {
      vetoed = true;
    } else if (h <= t_h && s <= t_s) {
      vetoed = false;
    } else {
      // The two measures disagree, so the larger relative distance from its threshold decides,
      // with sscd weighted 1.1 and deciding ties. For h 0.99 against 0.9 and s 0.4275 against
      // 0.45, rh is 0.1 and rs -0.055, a veto; with s at 0.4, rs is about -0.122 and there is
      // none.
      const float rh = (h - t_h) / t_h;
      const double rs = static_cast<double>((s - t_s) / t_s) * 1.1;
      vetoed = std::fabs(static_cast<double>(rh)) > std::fabs(rs) ? rh > 0.f : rs > 0.0;
    }
    if (vetoed) return true;
  }
  return false;
}

// The comparison is strict, so equals keep the candidate collected first. SelectEnding collects
// from the back and therefore prefers the later of two equals.
int32_t BestByStandardRank(const std::vector<SectionInfo>& sections, const std::vector<int32_t>& candidates) {
  if (candidates.empty()) return -1;
  int32_t best = candidates.front();
  for (int32_t c : candidates) {
    if (CompareSectionOrder(sections[c], sections[best])) best = c;
  }
  return best;
}

int32_t BestByBabyRank(const std::vector<SectionInfo>& sections, const std::vector<int32_t>& candidates) {
  if (candidates.empty()) return -1;
  int32_t best = candidates.front();
  for (int32_t c : candidates) {
    // Negative means c ranks above best; equals give 1, so the first collected stays here too.
    if (CmpSectionOrderWithIdxBabyScene(sections[best], sections[c]) < 0) best = c;
  }
  return best;
}

}  // namespace

// Each scene needs both lists, because InsertOpeningAndEnding reads entries 0 and 1 after looking
// up the scene name. Code 0 is in none of them, so a still section cannot qualify by its move.
MovementsDict::MovementsDict() {
  const std::vector<zolt::MoveType> cycling_open{8, 12, 5, 6, 4};
  const std::vector<zolt::MoveType> cycling_end{6, 5, 7, 14, 11};
  movements_["cycling"] = {cycling_open, cycling_end};
  movements_["motorcycling"] = {cycling_open, cycling_end};
  movements_["child"] = {{4, 5, 6, 9, 8, 10, 12, 13, 1, 2, 3}, {4, 5, 6, 7, 9, 8, 10, 11, 12, 13, 14, 7, 11}};
}

std::vector<std::string> TranEnumToString(const std::vector<int32_t>& types) {
  // The position is the code, so the bound of 5 below must change together with this array.
  static const char* const kNames[] = {"asteroid", "focus1", "focus2", "landscape1", "landscape2", "forward"};
  std::vector<std::string> out;
  out.reserve(types.size());
  for (int32_t t : types) out.emplace_back(t >= 0 && t <= 5 ? kNames[t] : "unknown");
  return out;
}

bool ContainingPerson(const SectionInfo& section, const FullInfoMap& full_infos) {
  if (IsModuleWith(section, {"highlight", "emotion", "face"})) return true;
  const auto it = full_infos.find(section.video_stem);
  if (it == full_infos.end()) return false;
  const std::vector<float>& person = it->second.pcd.pps_score;
  // Has to come before the clamping: with length 0 the start would still clamp to 0 and person[0]
  // would read an empty vector.
  if (person.empty()) {
    VXA_LOGE("DynamicAE: empty person pps, video_name: %s", section.video_stem.c_str());
    return false;
  }
  const int32_t length = static_cast<int32_t>(person.size());
  // Section frames become positions in the video's score series by taking off frame_offset; the
  // end is exclusive. With 100 scores, frames 150 to 200 clamp to s = 99 and e = 100, so the last
  // score alone decides.
  const int32_t s = std::max(0, std::min(section.start - section.frame_offset, length - 1));
  const int32_t e = std::max(0, std::min(section.end - section.frame_offset, length));
  if (s > e) return false;
  // Starting from person[s] means that an empty range, s == e, still tests one frame.
  float peak = person[s];
  for (int32_t i = s; i < e; ++i) peak = std::max(peak, person[i]);
  return peak > 9.f;
}

std::string GetSectionType(const SectionInfo& section, const FullInfoMap& full_infos) {
  // The order of the tests is the priority. A move hides everything else, types {1, 5} give
  // "forward", and a section with both scenery and emotion modules but no panoramic type is
  // "landscape", because the person test comes last.
  if (section.pano_info.move_type != 0) return "movement";
  if (HasSectionType(section, {5})) return "forward";
  if (HasSectionType(section, {3, 4})) return "landscape";
  if (HasSectionType(section, {1, 2})) return ContainingPerson(section, full_infos) ? "person" : "focus";
  if (HasSectionType(section, {0})) return "asteroid";
  if (IsModuleWith(section, {"scenery", "scenery_det"})) return "landscape";
  return ContainingPerson(section, full_infos) ? "person" : "unknown";
}

std::vector<int32_t> SortSectionInfoList(const std::vector<SectionInfo>& sections,
                                         const std::vector<int32_t>& indices) {
  struct Group {
    int32_t order;
    std::vector<int32_t> members;
  };
  std::vector<std::string> keys;
  std::unordered_map<std::string, Group> groups;
  for (int32_t i : indices) {
    const SectionInfo& s = sections[i];
    auto it = groups.find(s.group_key);
    if (it == groups.end()) {
      // The first index seen of a group fixes the group's order; group_order of later members is
      // not read. keys records first appearance, which the stable sort keeps for groups of equal
      // order.
      it = groups.emplace(s.group_key, Group{s.group_order, {}}).first;
      keys.push_back(s.group_key);
    }
    it->second.members.push_back(i);
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [&](const std::string& a, const std::string& b) { return groups[a].order < groups[b].order; });
  std::vector<int32_t> out;
  out.reserve(indices.size());
  for (const std::string& key : keys) {
    std::vector<int32_t>& members = groups[key].members;
    // Frames are compared across all videos of a group, so sections of different videos interleave
    // by time.
    std::stable_sort(members.begin(), members.end(), [&](int32_t a, int32_t b) {
      const SectionInfo& x = sections[a];
      const SectionInfo& y = sections[b];
      return x.start != y.start ? x.start < y.start : x.end < y.end;
    });
    out.insert(out.end(), members.begin(), members.end());
  }
  return out;
}

// The two kinds of score are never weighed against each other: a still section with score 20 ranks
// below a move with zolt score 0.1. Equals give false both ways, as a strict order must.
bool CompareSectionOrder(const SectionInfo& a, const SectionInfo& b) {
  const bool move_a = a.pano_info.move_type != 0;
  const bool move_b = b.pano_info.move_type != 0;
  if (move_a && move_b) return a.zolt_score > b.zolt_score;
  if (move_a != move_b) return move_a;
  return a.score > b.score;
}

// -1 means that b ranks strictly above a. The result is never 0, and equals give 1 in either
// argument order.
int32_t CmpSectionOrderWithIdx(const SectionInfo& a, const SectionInfo& b) {
  return CompareSectionOrder(b, a) ? -1 : 1;
}

bool ContainingSpecialModule(const SectionInfo& section, const std::vector<std::string>& names) {
  std::vector<std::string> texts;
  // Module names count only for type "module", while panoramic type names always count, so
  // "landscape1" can match a section of another type.
  if (section.type == "module") texts = section.module;
  const std::vector<std::string> types = TranEnumToString(section.pano_info.section_types);
  texts.insert(texts.end(), types.begin(), types.end());
  return IsListOverLap(texts, names);
}

bool CmpModuleList(const SectionInfo& a, const SectionInfo& b, const std::vector<std::string>& names) {
  // A name that both or neither carry decides nothing. With names {"highlight", "emotion"}, a
  // section with both beats one with only "highlight" on the second name, whatever their scores.
  for (const std::string& name : names) {
    const bool in_a = ContainingSpecialModule(a, {name});
    const bool in_b = ContainingSpecialModule(b, {name});
    if (in_a && !in_b) return true;
    if (in_b && !in_a) return false;
  }
  return a.score > b.score;
}

int32_t CmpSectionOrderWithIdxBabyScene(const SectionInfo& a, const SectionInfo& b) {
  static const std::vector<std::string> kBabyPriority{"baby@emotion", "baby",    "highlight",   "BEST",
                                                      "doing",        "emotion", "scenery",     "scenery_det",
                                                      "landscape1",   "landscape2"};
  const bool baby_a = ContainingSpecialModule(a, {"baby"});
  const bool baby_b = ContainingSpecialModule(b, {"baby"});
  if (baby_a && !baby_b) return 1;
  if (baby_b && !baby_a) return -1;
  const bool move_a = a.pano_info.move_type != 0;
  const bool move_b = b.pano_info.move_type != 0;
  if (move_a && move_b) return b.zolt_score > a.zolt_score ? -1 : 1;
  if (move_a != move_b) return move_a ? 1 : -1;
  // By now neither is a move and "baby" is carried by both or neither, so the other names and then
  // the score decide. The arguments are swapped, so true means that b is ahead.
  return CmpModuleList(b, a, kBabyPriority) ? -1 : 1;
}

// A section that is itself in `indices` overlaps itself when its end is past its start, which
// keeps the Select functions from offering a kept section again.
bool CheckT0TbakTimeOverlap(const std::vector<SectionInfo>& sections, const std::vector<int32_t>& indices,
                            const int32_t& index, const DedupConfig& /*config*/, int32_t gap_seconds) {
  const SectionInfo& c = sections[index];
  for (int32_t j : indices) {
    const SectionInfo& o = sections[j];
    if (o.group_key != c.group_key) continue;
    if (o.video_stem == c.video_stem) {
      if ((o.start < c.end && o.end > c.start) || (o.start < c.start && o.end > c.start)) return true;
      // The gap in frames at the candidate's rate: 30 fps and 4 seconds give 120, so a section
      // ending 119 frames before c.start is too near and one ending 120 before it is not.
      const float limit = c.fps * static_cast<float>(gap_seconds);
      if (o.start < c.start) {
        if (limit > static_cast<float>(std::abs(o.end - c.start))) return true;
      } else if (o.start < c.end || limit > static_cast<float>(o.start - c.end)) {
        return true;
      }
    } else if ((o.start < c.end || o.start < c.start) && c.start < o.end &&
               (c.pano_info.move_type != 0 || o.pano_info.move_type != 0)) {
      // Between different videos of a group the gap does not apply; only a real overlap counts,
      // and only if one of the two is a camera move.
      return true;
    }
  }
  return false;
}

// Needs at least two kept indices. The scan covers everything ahead of the second kept section, so
// the opening may also lie between the first two.
int32_t SelectOpening(const std::vector<SectionInfo>& sections, const std::vector<int32_t>& kept,
                      const std::vector<int32_t>& all_sorted, const FullInfoMap& module_infos,
                      const SimiMatrixMap& simi_matrices, const std::vector<zolt::MoveType>& moves,
                      const DedupConfig& config) {
  const float t_h = config.neighbor_hsv_thresholds.at(0);
  const float t_s = config.neighbor_sscd_thresholds.at(0);
  if (all_sorted.empty()) return -1;
  std::vector<int32_t> candidates;
  for (int32_t i : all_sorted) {
    if (i == kept[0]) continue;
    if (i == kept[1]) break;
    if (CheckT0TbakTimeOverlap(sections, kept, i, config, 4)) continue;
    if (MoveIn(sections[i], moves)) {
      candidates.push_back(i);
      continue;
    }
    // An unlisted camera move has the type "movement", so it drops out here even if it shows a
    // person.
    if (GetSectionType(sections[i], module_infos) != "person") continue;
    if (SimilarToFirstKept(kept, i, simi_matrices.at("hsv_simi_matrix"), simi_matrices.at("sscd_simi_matrix"), t_h,
                           t_s))
      continue;
    candidates.push_back(i);
  }
  return BestByStandardRank(sections, candidates);
}

// Walks back from the end of the edit order to the last kept section. Only listed moves qualify,
// and -1 lets the caller consider dropping the last section instead.
int32_t SelectEnding(const std::vector<SectionInfo>& sections, const std::vector<int32_t>& kept,
                     const std::vector<int32_t>& all_sorted, const std::vector<zolt::MoveType>& moves,
                     const DedupConfig& config) {
  std::vector<int32_t> candidates;
  for (auto it = all_sorted.rbegin(); it != all_sorted.rend(); ++it) {
    const int32_t i = *it;
    if (i == kept.back()) break;
    if (CheckT0TbakTimeOverlap(sections, kept, i, config, 4)) continue;
    if (MoveIn(sections[i], moves)) candidates.push_back(i);
  }
  return BestByStandardRank(sections, candidates);
}

// Scans the same window as SelectOpening but asks for a baby module, so an unlisted move can still
// qualify through that module.
int32_t SelectBabyOpening(const std::vector<SectionInfo>& sections, const std::vector<int32_t>& kept,
                          const std::vector<int32_t>& all_sorted, const SimiMatrixMap& simi_matrices,
                          const std::vector<zolt::MoveType>& moves, const DedupConfig& config) {
  const float t_h = config.neighbor_hsv_thresholds.at(0);
  const float t_s = config.neighbor_sscd_thresholds.at(0);
  if (all_sorted.empty()) return -1;
  std::vector<int32_t> candidates;
  for (int32_t i : all_sorted) {
    if (i == kept[0]) continue;
    if (i == kept[1]) break;
    if (CheckT0TbakTimeOverlap(sections, kept, i, config, 4)) continue;
    if (MoveIn(sections[i], moves)) {
      candidates.push_back(i);
      continue;
    }
    if (!IsModuleWith(sections[i], {"baby"})) continue;
    if (SimilarToFirstKept(kept, i, simi_matrices.at("hsv_simi_matrix"), simi_matrices.at("sscd_simi_matrix"), t_h,
                           t_s))
      continue;
    candidates.push_back(i);
  }
  return BestByBabyRank(sections, candidates);
}

int32_t SelectBabyEnding(const std::vector<SectionInfo>& sections, const std::vector<int32_t>& kept,
                         const std::vector<int32_t>& all_sorted, const SimiMatrixMap& simi_matrices,
                         const std::vector<zolt::MoveType>& moves, const DedupConfig& config) {
  const float t_h = config.neighbor_hsv_thresholds.at(0);
  const float t_s = config.neighbor_sscd_thresholds.at(0);
  std::vector<int32_t> candidates;
  for (auto it = all_sorted.rbegin(); it != all_sorted.rend(); ++it) {
    const int32_t i = *it;
    if (i == kept.back()) break;
    if (CheckT0TbakTimeOverlap(sections, kept, i, config, 4)) continue;
    if (MoveIn(sections[i], moves)) {
      candidates.push_back(i);
      continue;
    }
    if (!IsModuleWith(sections[i], {"baby"})) continue;
    // An ending is also compared with the first two kept sections, not with the last ones.
    if (SimilarToFirstKept(kept, i, simi_matrices.at("hsv_simi_matrix"), simi_matrices.at("sscd_simi_matrix"), t_h,
                           t_s))
      continue;
    candidates.push_back(i);
  }
  return BestByBabyRank(sections, candidates);
}

// Adds to the scores in place, so a second call would raise them again.
void AdjustSectionScore(std::vector<SectionInfo>& sections, const std::string& scene,
                        const FullInfoMap& module_infos) {
  if (scene != "scuba_diving") return;
  for (SectionInfo& s : sections) {
    if (s.scene_result.theme != "main_theme" || s.scene_result.main_scene != "scuba_diving") continue;
    if (IsModuleWith(s, {"animal"})) s.score += 8.f;
    // The animal bonus is given with or without a person; the rest only without. Scenery and one
    // of move or forward add up, so a section can gain 8 + 6 + 6 = 20.
    if (ContainingPerson(s, module_infos)) continue;
    if (IsModuleWith(s, {"scenery", "scenery_det"})) s.score += 6.f;
    const int32_t move = s.pano_info.move_type;
    if (move == 3 || move == 6 || move == 10 || move == 12 || move == 13 || move == 14) {
      s.score += 6.f;
    } else if (HasSectionType(s, {5})) {
      s.score += 6.f;
    }
  }
}

std::vector<int32_t> InsertOpeningAndEnding(const std::vector<SectionInfo>& sections,
                                            const std::vector<int32_t>& indices, const std::string& scene,
                                            const FullInfoMap& module_infos, const SimiMatrixMap& simi_matrices,
                                            const DedupConfig& config) {
  // The checks below read positions 1 and n - 2, so they need two sections; a shorter list goes
  // back unsorted.
  if (indices.size() < 2) return indices;
  std::vector<int32_t> result = SortSectionInfoList(sections, indices);
  std::vector<int32_t> all(sections.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i);
  // The scans stop where they meet kept[1] or kept.back() in this list, so it must come from the
  // same sort as result.
  const std::vector<int32_t> all_sorted = SortSectionInfoList(sections, all);
  const MovementsDict dict;

  const size_t n = result.size();
  std::vector<std::string> kinds(n);
  std::vector<zolt::MoveType> moves(n);
  for (size_t k = 0; k < n; ++k) {
    kinds[k] = GetSectionType(sections[result[k]], module_infos);
    moves[k] = sections[result[k]].pano_info.move_type;
  }
  const auto in = [](zolt::MoveType m, const std::vector<zolt::MoveType>& list) {
    return std::find(list.begin(), list.end(), m) != list.end();
  };

  int32_t opening = -1;
  int32_t ending = -1;
  bool drop_last = false;
  if (scene == "cycling" || scene == "motorcycling") {
    const auto& open_moves = dict.movements_.at(scene)[0];
    const auto& end_moves = dict.movements_.at(scene)[1];
    // One suitable section among the first two is enough.
    const bool opens_well = kinds[0] == "person" || kinds[1] == "person" || in(moves[0], open_moves) ||
                            in(moves[1], open_moves);
    if (!opens_well) {
      opening = SelectOpening(sections, result, all_sorted, module_infos, simi_matrices, open_moves, config);
    }
    const auto closes_well = [&](size_t k) {
      return kinds[k] == "forward" || kinds[k] == "landscape" || in(moves[k], end_moves);
    };
    if (!closes_well(n - 1)) {
      ending = SelectEnding(sections, result, all_sorted, end_moves, config);
      // With no ending found, removing the last section lets a suitable one before it close the
      // edit.
      drop_last = ending < 0 && closes_well(n - 2) && config.allow_section_removal;
    }
  } else if (scene == "child") {
    const auto& open_moves = dict.movements_.at(scene)[0];
    const auto& end_moves = dict.movements_.at(scene)[1];
    std::vector<bool> baby(n);
    for (size_t k = 0; k < n; ++k) baby[k] = IsModuleWith(sections[result[k]], {"baby"});
    // Sought only when the start shows a person but no baby; a start of landscapes stays as it is.
    if (!baby[0] && !baby[1] && (kinds[0] == "person" || kinds[1] == "person")) {
      opening = SelectBabyOpening(sections, result, all_sorted, simi_matrices, open_moves, config);
    }
    if (!baby[n - 1] && kinds[n - 1] == "person") {
      ending = SelectBabyEnding(sections, result, all_sorted, simi_matrices, end_moves, config);
      drop_last = ending < 0 && (baby[n - 2] || kinds[n - 2] == "landscape" || in(moves[n - 2], end_moves)) &&
                  config.allow_section_removal;
    }
  } else {
    return result;
  }
  // Dropping comes first, or pop_back would remove the new opening. Both additions go at the back,
  // so edit order needs another sort.
  if (drop_last) result.pop_back();
  if (opening >= 0) result.push_back(opening);
  if (ending >= 0) result.push_back(ending);
  return result;
}

}  // namespace dynamic_ae
}  // namespace vxa
