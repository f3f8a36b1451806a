// WAV files as the music analysis reads them: any bytes, through the chunk
// walker, the WAV file class, the RIFF/WAVE scanner, the 16-bit reader and
// the audio loader. Besides not crashing or looping, nothing reads past
// the file: every count handed out is at most the bytes the file holds.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_load.h"
#include "file.h"
#include "header_list.h"
#include "wav_process.h"
#include "wavreader/wavreader.h"

namespace {

const std::string& WavFuzzPath() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/wav_fuzz_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0) {
      close(fd);
      // The one scratch file of the run goes when the run ends (its name
      // copied: the string may be gone by then).
      static char made[sizeof(tmpl)];
      std::memcpy(made, tmpl, sizeof(tmpl));
      std::atexit([] { unlink(made); });
    }
    return std::string(tmpl);
  }();
  return path;
}

[[noreturn]] void WavFuzzFail(const char* what) {
  std::fprintf(stderr, "wav_file: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = WavFuzzPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return 0;
  }
  if (size > 0) {
    std::fwrite(data, 1, size, f);
  }
  std::fclose(f);

  wave::HeaderList list;
  if (list.Init(path) == wave::kNoError) {
    for (const char* id : {"RIFF", "fmt ", "data", "LIST"}) {
      (void)list.header(id).chunk_size();
    }
  }
  {
    wave::File file;
    if (file.Open(path, wave::kIn) == wave::kNoError) {
      std::vector<float> samples;
      if (file.Read(&samples) == wave::kNoError &&
          samples.size() * (file.bits_per_sample() / 8U) > size) {
        WavFuzzFail("wave::File read more samples than the file holds");
      }
      (void)file.Seek(file.frame_number());
      (void)file.Read(1, &samples);
    }
  }
  if (wav_read_context* ctx = wav_read_open(path.c_str())) {
    uint32_t length = 0;
    wav_get_header(ctx, nullptr, nullptr, nullptr, nullptr, &length);
    std::vector<unsigned char> buf(std::min<size_t>(length, size + 16));
    const int32_t got = wav_read_data(ctx, buf.data(), static_cast<uint32_t>(buf.size()));
    if (got > static_cast<int32_t>(buf.size())) {
      WavFuzzFail("wav_read_data overran its buffer");
    }
    wav_read_close(ctx);
  }
  std::vector<float> samples;
  int rate = 0;
  int channels = 0;
  if (vxa::wave::ReadWave(path, samples, &rate, &channels) == 0 && samples.size() * 2 > size) {
    WavFuzzFail("ReadWave gave more samples than the file holds");
  }
  (void)vxa::wave::ReadWave(path, samples, 22050);
  vxa::nlp::AudioObj audio;
  if (vxa::nlp::LoadWAVAudio(path.c_str(), &audio) == 0 && audio.attr.data_bytes > size) {
    WavFuzzFail("LoadWAVAudio sized its buffer beyond the file");
  }
  vxa::nlp::AudioObjDestroy(audio);
  std::vector<float> mono;
  (void)vxa::nlp::ProcessWav(path, mono, 22050, true);
  return 0;
}
