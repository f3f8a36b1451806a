#pragma once

// The music entry of the automatic editor: the selected sections fitted to
// the beats of an order music.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

}  // namespace music_beat
