/*
 * Loads a music file, scales the samples in place to full level and hands them to the
 * beat-tracking model, which fills the caller's two lists. A load failure returns before the model
 * is created, while a model error is logged and passed on.
 */
#include "music_beat_extract.h"

#include <cmath>
#include <memory>

#include "audio_load.h"
#include "util/vxa_log.h"
#include "wavebeat_context.h"

namespace music_beat {

int MusicBeatExtract(const std::string& music_path, const std::string& model_path, int engine,
                     std::vector<float>& beats, std::vector<float>& downbeats) {
  std::vector<float> samples;
  if (vxa::nlp::ProcessWav(music_path, samples, 22050, true) != 0) {
    VXA_LOGE("process wav failed");
    return 320;
  }
  size_t loudest = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > std::fabs(samples[loudest])) {
      loudest = i;
    }
  }
  if (!samples.empty()) {
    const float peak = std::fabs(samples[loudest]);
    // Near silence is left as it is, since the gain would be huge or divide by zero. A peak of
    // 0.25 gives a gain of 4.
    if (static_cast<double>(peak) > 1e-4) {
      const float gain = 1.F / peak;
      for (float& v : samples) {
        v *= gain;
      }
    }
  }
  vxa::wavebeat::WaveBeatConfig config;
  config.precision = 1;
  const auto context = std::make_shared<vxa::wavebeat::WaveBeatContext>(
      model_path, config, static_cast<vxa::AIEngineType>(engine));
  // A context that did not open has nothing to run: its open code is the result.
  const int rc = context->RunWaveBeat(samples, beats, downbeats);
  if (rc != 0) {
    VXA_LOGE("run wav baet failed, error code: %d", rc);
  }
  return rc;
}

}  // namespace music_beat
