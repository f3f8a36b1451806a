#pragma once

// Orders, rankings and the opening and ending choice applied to the
// de-duplicator's selection. Free functions without shared state.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/dynamic_ae/backend/backend_config.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "Utils/camfx_api.h"

namespace vxa {
namespace zolt {
// Code of a camera move; 0 is none.
using MoveType = int32_t;
}  // namespace zolt

namespace dynamic_ae {

using FullInfoMap = std::unordered_map<std::string, FullModuleInfo>;
using SimiMatrix = std::vector<std::vector<float>>;
using SimiMatrixMap = std::unordered_map<std::string, SimiMatrix>;

// True when some element of `a` equals some element of `b`.
template <typename T>
bool IsListOverLap(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.empty() || b.empty()) return false;
  for (const T& x : a) {
    if (std::find(b.begin(), b.end(), x) != b.end()) return true;
  }
  return false;
}

// Camera moves that open and end an edit, per scene: entry 0 the opening
// moves, entry 1 the ending moves.
struct MovementsDict {
  MovementsDict();
  std::map<std::string, std::vector<std::vector<zolt::MoveType>>> movements_;
};

// Panoramic section type codes (zolt::SectionType values) as texts.
std::vector<std::string> TranEnumToString(const std::vector<int32_t>& types);

// A section shows a person: by its modules or by the person scores of its video.
bool ContainingPerson(const SectionInfo& section, const FullInfoMap& full_infos);
// One word for what a section shows: "movement", "forward", "landscape",
// "person", "focus", "asteroid" or "unknown".
std::string GetSectionType(const SectionInfo& section, const FullInfoMap& full_infos);

// Indices in edit order: groups by the order number of their first section,
// inside a group by start, then end.
CAMFX_API std::vector<int32_t> SortSectionInfoList(const std::vector<SectionInfo>& sections,
                                                   const std::vector<int32_t>& indices);

// True when `a` ranks strictly above `b`: camera moves first (by zolt score),
// still sections by score.
CAMFX_API bool CompareSectionOrder(const SectionInfo& a, const SectionInfo& b);
CAMFX_API int32_t CmpSectionOrderWithIdx(const SectionInfo& a, const SectionInfo& b);
bool ContainingSpecialModule(const SectionInfo& section, const std::vector<std::string>& names);
CAMFX_API bool CmpModuleList(const SectionInfo& a, const SectionInfo& b, const std::vector<std::string>& names);
CAMFX_API int32_t CmpSectionOrderWithIdxBabyScene(const SectionInfo& a, const SectionInfo& b);

// True when section `index` lies within `gap_seconds` of a section of
// `indices` in the same video group.
CAMFX_API bool CheckT0TbakTimeOverlap(const std::vector<SectionInfo>& sections, const std::vector<int32_t>& indices,
                                      const int32_t& index, const DedupConfig& config, int32_t gap_seconds);

CAMFX_API int32_t SelectOpening(const std::vector<SectionInfo>& sections, const std::vector<int32_t>& kept,
                                const std::vector<int32_t>& all_sorted, const FullInfoMap& module_infos,
                                const SimiMatrixMap& simi_matrices, const std::vector<zolt::MoveType>& moves,
                                const DedupConfig& config);
CAMFX_API int32_t SelectEnding(const std::vector<SectionInfo>& sections, const std::vector<int32_t>& kept,
                               const std::vector<int32_t>& all_sorted, const std::vector<zolt::MoveType>& moves,
                               const DedupConfig& config);
CAMFX_API int32_t SelectBabyOpening(const std::vector<SectionInfo>& sections, const std::vector<int32_t>& kept,
                                    const std::vector<int32_t>& all_sorted, const SimiMatrixMap& simi_matrices,
                                    const std::vector<zolt::MoveType>& moves, const DedupConfig& config);
CAMFX_API int32_t SelectBabyEnding(const std::vector<SectionInfo>& sections, const std::vector<int32_t>& kept,
                                   const std::vector<int32_t>& all_sorted, const SimiMatrixMap& simi_matrices,
                                   const std::vector<zolt::MoveType>& moves, const DedupConfig& config);

// Raises the scores of a scuba-diving edit's sections before ranking.
CAMFX_API void AdjustSectionScore(std::vector<SectionInfo>& sections, const std::string& scene,
                                  const FullInfoMap& module_infos);
// The kept indices in edit order, followed by an opening and an ending
// section where the scene asks for them.
CAMFX_API std::vector<int32_t> InsertOpeningAndEnding(const std::vector<SectionInfo>& sections,
                                                      const std::vector<int32_t>& indices, const std::string& scene,
                                                      const FullInfoMap& module_infos,
                                                      const SimiMatrixMap& simi_matrices, const DedupConfig& config);

}  // namespace dynamic_ae
}  // namespace vxa
