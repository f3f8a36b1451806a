#include "common.h"

#include <cstring>
#include <fstream>
#include <iomanip>

#include "util/vxa_log.h"

namespace vxa {
namespace nlp {

void AudioAttr::Print() const {
  VXA_LOGI("data_bytes: %u, byte_unit: %u, data_type: %d, format: %d, sample_rate: %d, channel: %d",
           data_bytes, byte_unit, data_type, format, sample_rate, channel);
}

AudioObj AudioObjCreate(const AudioAttr& attr) {
  AudioObj audio;
  audio.attr = attr;
  audio.data = new uint8_t[attr.data_bytes]();
  return audio;
}

void AudioObjDestroy(AudioObj& audio) {
  if (audio.data != nullptr) {
    delete[] audio.data;
    audio.data = nullptr;
  }
}

void DumpAudioObjData2File(const AudioObj& audio, const std::string& path) {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  const uint32_t count = audio.attr.data_bytes / 4;
  if (audio.data == nullptr) {
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (audio.attr.data_type != 0) {
      int32_t v = 0;
      std::memcpy(&v, audio.data + 4 * static_cast<size_t>(i), 4);
      out << v << '\n' << std::flush;
    } else {
      float v = 0.F;
      std::memcpy(&v, audio.data + 4 * static_cast<size_t>(i), 4);
      out << std::fixed << std::setprecision(8) << v << '\n' << std::flush;
    }
  }
}

}  // namespace nlp
}  // namespace vxa
