#include "wav_process.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "file.h"
#include "util/vxa_log.h"
#include "wavreader/wavreader.h"

namespace vxa {
namespace wave {

namespace {

// Reads the data chunk as 16-bit samples. The buffer grows with what the
// file really holds, so a length field larger than the file (a truncated
// or streamed file) costs no more memory than the file's own bytes.
int ReadSamples16(const std::string& path, std::vector<int16_t>& pcm, int* sample_rate,
                  int* channels) {
  wav_read_context* ctx = wav_read_open(path.c_str());
  if (ctx == nullptr) {
    VXA_LOGE("read %s failed!", path.c_str());
    return 400;
  }
  int32_t format = 0;
  int32_t chans = 0;
  int32_t rate = 0;
  int32_t bits = 0;
  uint32_t data_length = 0;
  const int usable = wav_get_header(ctx, &format, &chans, &rate, &bits, &data_length);
  if (format != 0 && !WavHeaderRateReadable(rate)) {
    VXA_LOGE("unsupported sample rate %d Hz: a WAV file's rate is a positive 32-bit number", rate);
    wav_read_close(ctx);
    return 400;
  }
  if (usable == 0) {
    VXA_LOGE("get ref header error: %d", 0);
    wav_read_close(ctx);
    return 400;
  }
  if (bits != 16 || format != 1 || chans <= 0) {
    VXA_LOGE("unsupported wav format: format %d, bits per sample %d, channels %d", format, bits, chans);
    wav_read_close(ctx);
    return 400;
  }
  // Without a data chunk the reader would hand out the file from its start.
  if (wav_get_data_offset(ctx) == 0) {
    VXA_LOGE("read wav file error: %d", -1);
    wav_read_close(ctx);
    return 400;
  }
  const bool streamed = wav_is_streamed(ctx) != 0;
  std::vector<unsigned char> bytes;
  constexpr uint32_t kBlock = 1U << 20;
  uint64_t wanted = streamed ? UINT32_MAX : data_length;
  while (wanted > 0) {
    const auto ask = static_cast<uint32_t>(std::min<uint64_t>(wanted, kBlock));
    const size_t at = bytes.size();
    bytes.resize(at + ask);
    const int32_t got = wav_read_data(ctx, bytes.data() + at, ask);
    if (got < 0) {
      VXA_LOGE("read wav file error: %d", got);
      wav_read_close(ctx);
      return 400;
    }
    bytes.resize(at + static_cast<size_t>(got));
    wanted -= static_cast<uint32_t>(got);
    if (static_cast<uint32_t>(got) < ask) {
      break;
    }
  }
  wav_read_close(ctx);
  pcm.resize(bytes.size() / 2);
  if (!pcm.empty()) {
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  }
  if (sample_rate != nullptr) {
    *sample_rate = rate;
  }
  if (channels != nullptr) {
    *channels = chans;
  }
  return 0;
}

void ToFloat(const std::vector<int16_t>& pcm, std::vector<float>& samples) {
  samples.resize(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) {
    samples[i] = static_cast<float>(pcm[i]) / 32767.F;
  }
}

}  // namespace

int ReadWave(const std::string& path, std::vector<float>& samples, int* sample_rate, int* channels) {
  std::vector<int16_t> pcm;
  int rate = 0;
  int chans = 0;
  const int rc = ReadSamples16(path, pcm, &rate, &chans);
  if (rc != 0) {
    return rc;
  }
  ToFloat(pcm, samples);
  if (sample_rate != nullptr) {
    *sample_rate = rate;
  }
  if (channels != nullptr) {
    *channels = chans;
  }
  return 0;
}

int ReadWave(const std::string& path, std::vector<float>& samples, int sample_rate) {
  std::vector<int16_t> pcm;
  int rate = 0;
  int chans = 0;
  const int rc = ReadSamples16(path, pcm, &rate, &chans);
  if (rc != 0) {
    return rc;
  }
  if (sample_rate == rate) {
    ToFloat(pcm, samples);
    return 0;
  }
  // The requested rate is the target; resampleData fixes the length.
  const auto src_len = static_cast<uint32_t>(pcm.size());
  if (!WavSampleRateSupported(sample_rate)) {
    VXA_LOGE("resample wav file error: %d", -1);
    VXA_LOGE("unsupported target sample rate %d Hz: %d to %d Hz are made", sample_rate, kWavMinSampleRate,
             kWavMaxSampleRate);
    return 400;
  }
  // The converted buffer is sized by the rate ratio.
  if (!WavSampleRateSupported(rate)) {
    VXA_LOGE("resample wav file error: %d", -1);
    VXA_LOGE("unsupported sample rate %d Hz: WAV files of %d to %d Hz are resampled", rate, kWavMinSampleRate,
             kWavMaxSampleRate);
    return 400;
  }
  const float wanted = static_cast<float>(sample_rate) / static_cast<float>(rate) *
                       static_cast<float>(src_len);
  // With both rates in range the result is at most 768 samples for each
  // sample read, which a 32-bit length may still not hold.
  if (wanted >= 4294967296.F) {
    VXA_LOGE("resample wav file error: %d", -1);
    VXA_LOGE("%u samples at %d Hz are too many at %d Hz", src_len, rate, sample_rate);
    return 400;
  }
  std::vector<int16_t> out(static_cast<uint32_t>(wanted));
  // An empty vector's data may be null: with no output there is nothing to convert.
  if (!out.empty() &&
      resampleData(pcm.data(), rate, src_len, out.data(), sample_rate, static_cast<uint32_t>(out.size())) != 0) {
    VXA_LOGE("resample wav file error: %d", -1);
    return 400;
  }
  ToFloat(out, samples);
  return 0;
}

int SaveWave(const std::string& path, const std::vector<float>& samples, int sample_rate,
             int bits_per_sample, int channels) {
  // Written beside the target and renamed into place, so that a failed
  // write never leaves half a file under the name.
  const std::string part = path + ".part";
  {
    ::wave::File file;
    if (file.Open(part, ::wave::kOut) != ::wave::kNoError) {
      std::cout << "Something went wrong in out open" << std::endl;
      return -1;
    }
    file.set_sample_rate(static_cast<uint32_t>(sample_rate));
    file.set_bits_per_sample(static_cast<uint16_t>(bits_per_sample));
    file.set_channel_number(static_cast<uint16_t>(channels));
    if (file.Write(samples, false) != ::wave::kNoError) {
      std::cout << "Something went wrong in write" << std::endl;
      std::remove(part.c_str());
      return -1;
    }
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    std::cout << "Something went wrong in out open" << std::endl;
    return -1;
  }
  std::cout << "save file to " << path << std::endl;
  return 0;
}

int resampleData(const int16_t* src, int src_rate, uint32_t src_len, int16_t* dst, int dst_rate,
                 uint32_t dst_len) {
  if (src_rate == dst_rate) {
    if (src_len > 0) {
      std::memcpy(dst, src, src_len * sizeof(int16_t));
    }
    return 0;
  }
  if (src_rate <= 0 || dst_rate <= 0) {
    return -1;
  }
  const float expected =
      static_cast<float>(dst_rate) / static_cast<float>(src_rate) * static_cast<float>(src_len);
  if (static_cast<double>(dst_len) != static_cast<double>(static_cast<uint64_t>(expected))) {
    return -1;
  }
  for (uint32_t i = 0; i < dst_len; ++i) {
    const float x = static_cast<float>(i) * static_cast<float>(src_rate) / static_cast<float>(dst_rate);
    auto j = static_cast<uint32_t>(x);
    if (j >= src_len) {
      j = src_len - 1;
    }
    const float frac = x - static_cast<float>(j);
    const uint32_t second = j + 1 < src_len ? j + 1 : j;
    dst[i] = static_cast<int16_t>(static_cast<float>(src[j]) * (1.F - frac) +
                                  static_cast<float>(src[second]) * frac);
  }
  return 0;
}

}  // namespace wave
}  // namespace vxa
