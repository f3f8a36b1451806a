#pragma once

// The plain audio buffer that loading, mono mixing and resampling pass
// between them.

#include <cstdint>
#include <string>

#include "Utils/camfx_api.h"

namespace vxa {
namespace nlp {

// Description of a sample buffer; copied by value.
struct CAMFX_API AudioAttr {
  uint32_t data_bytes = 0;  // size of the buffer in bytes
  uint32_t byte_unit = 4;   // bytes per stored sample value
  int32_t data_type = 1;    // 0 float, 1 signed 32-bit, 2 signed 16-bit
  int32_t format = 0;       // 1 when loaded from a WAV file
  int32_t sample_rate = 48;
  int32_t channel = 4;  // interleaved: value of channel c in frame f at f * channel + c

  // One info line with the six fields.
  void Print() const;
};

// A sample buffer with its description. No destructor: the buffer belongs
// to whoever made it with AudioObjCreate and is freed by AudioObjDestroy.
struct AudioObj {
  uint8_t* data = nullptr;
  AudioAttr attr;
};

// Allocates attr.data_bytes zero-filled bytes; throws std::bad_alloc.
CAMFX_API AudioObj AudioObjCreate(const AudioAttr& attr);
// Frees the buffer once; attr stays.
CAMFX_API void AudioObjDestroy(AudioObj& audio);
// One value per line: floats with 8 decimals, any other type as 32-bit integers.
CAMFX_API void DumpAudioObjData2File(const AudioObj& audio, const std::string& path);

}  // namespace nlp
}  // namespace vxa
