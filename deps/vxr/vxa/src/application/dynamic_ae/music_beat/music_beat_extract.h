#pragma once

// Beats and downbeats of one music file through the beat-tracking model.

#include <string>
#include <vector>

#include "Utils/camfx_api.h"

namespace music_beat {

// The file as mono at 22050 Hz, peak-normalised, through the model at
// model_path on the engine (0 CoreML, 1 MNN). 0; 320 when the audio cannot
// be loaded (the lists untouched); otherwise the model's code.
CAMFX_API int MusicBeatExtract(const std::string& music_path, const std::string& model_path, int engine,
                               std::vector<float>& beats, std::vector<float>& downbeats);

}  // namespace music_beat
