#pragma once

// The music entry of the automatic editor: the selected sections fitted to
// the beats of an order music.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"

#include "Utils/camfx_api.h"

namespace music_beat {

// Returns the input document with "adjust_start"/"adjust_end" per clip and
// the chosen music's members; on unusable input the no-match answer, whose
// "music_path" is "error_input_music" (order music) or "music_id" is
// "error_input_json" (library). Never throws.
CAMFX_API nlohmann::json GetMusicInfoFun(nlohmann::json& input, const std::vector<std::string>& library_documents,
                                         const std::string& chosen_document, const std::string& order_music_path,
                                         const std::string& beat_model_path);

// Successive differences.
CAMFX_API std::vector<double> Diff(const std::vector<double>& values);

// The frame intervals of each video (by video stem) that the sections cover,
// sorted and with overlapping or touching intervals merged.
std::map<std::string, std::vector<std::pair<int32_t, int32_t>>> GenerateExpandableIntervals(
    const std::vector<vxa::dynamic_ae::SectionInfo>& sections);

// Copies of the selected sections, in their order, with the seconds each
// may lose at either end (trim gaps), the seconds it may grow into the
// neighbouring reference footage of its video (expand gaps) and its filter
// name; overlapping neighbours of one video are split at their middle.
CAMFX_API std::vector<vxa::dynamic_ae::SectionInfo> FindExpandableIntervals(
    const std::vector<vxa::dynamic_ae::SectionInfo>& selected,
    const std::vector<vxa::dynamic_ae::SectionInfo>& reference);

}  // namespace music_beat
