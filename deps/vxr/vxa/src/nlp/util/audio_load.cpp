#include "audio_load.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

#include "resample/resample.h"
#include "util/tools/file_utils.h"
#include "util/vxa_log.h"
#include "wavreader/wavreader.h"

namespace vxa {
namespace nlp {

namespace {

// Bytes of the data chunk that the file really holds: a length field
// larger than the file (a streamed or cut file) is held to the file's end.
uint32_t DataBytesPresent(wav_read_context* ctx, uint32_t data_length) {
  FILE* f = wav_get_file_ptr(ctx);
  struct stat st {};
  if (f == nullptr || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    return data_length;
  }
  const int64_t offset = wav_get_data_offset(ctx);
  const int64_t left = static_cast<int64_t>(st.st_size) - offset;
  if (left <= 0) {
    return 0;
  }
  if (wav_is_streamed(ctx) != 0) {
    return static_cast<uint32_t>(std::min<int64_t>(left, 0xFFFFFFFFLL));
  }
  return static_cast<uint32_t>(std::min<int64_t>(left, data_length));
}

}  // namespace

int LoadWAVAudio(const char* path, AudioObj* audio) {
  wav_read_context* ctx = wav_read_open(path);
  if (ctx == nullptr || audio == nullptr) {
    wav_read_close(ctx);
    return -1;
  }
  int32_t format = 0;
  int32_t channels = 0;
  int32_t rate = 0;
  int32_t bits = 0;
  uint32_t length = 0;
  const int usable = wav_get_header(ctx, &format, &channels, &rate, &bits, &length);
  if (format != 0 && !WavHeaderRateReadable(rate)) {
    VXA_LOGE("unsupported sample rate %d Hz: a WAV file's rate is a positive 32-bit number", rate);
    wav_read_close(ctx);
    return -1;
  }
  // Without channels or whole bytes per sample there are no frames to count.
  if (usable == 0 || channels <= 0 || bits < 8) {
    VXA_LOGE("get ref header error: %d", usable);
    wav_read_close(ctx);
    return -1;
  }
  VXA_LOGI("[wav info] format - %d, channel - %d, sr - %d, bits_per_sample - %d, file_bytes - %u", format,
           channels, rate, bits, length);
  if (wav_get_data_offset(ctx) == 0) {
    VXA_LOGE("read wav file error: %d", -1);
    wav_read_close(ctx);
    return -1;
  }
  AudioAttr attr;
  attr.data_bytes = DataBytesPresent(ctx, length);
  attr.byte_unit = static_cast<uint32_t>(bits / 8);
  attr.format = 1;
  attr.sample_rate = rate;
  attr.channel = channels;
  const int rounded = bits / 8 * 8;
  if (rounded == 16) {
    attr.data_type = 2;
  } else if (rounded == 24) {
    VXA_LOGE("don't support int24 wav format");
    wav_read_close(ctx);
    return -1;
  } else if (rounded == 32 && format == 3) {
    attr.data_type = 0;
  } else {
    attr.data_type = 1;
  }
  *audio = AudioObjCreate(attr);
  if (audio->data == nullptr && attr.data_bytes > 0) {
    VXA_LOGE("failed to malloc audio buffer\n");
    wav_read_close(ctx);
    return -1;
  }
  const int32_t got = attr.data_bytes > 0 ? wav_read_data(ctx, audio->data, attr.data_bytes) : 0;
  wav_read_close(ctx);
  if (got < 0) {
    VXA_LOGE("read wav file error: %d", got);
    return -1;
  }
  return 0;
}

int LoadPCMAudio(const char* path, AudioObj* audio) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    VXA_LOGE("failed to open file: %s\n", path);
    return -1;
  }
  in.seekg(0, std::ios::end);
  const auto size = static_cast<uint32_t>(in.tellg());
  in.close();
  AudioAttr attr;
  attr.data_bytes = size;
  *audio = AudioObjCreate(attr);
  if (audio->data == nullptr && size > 0) {
    VXA_LOGE("failed to malloc audio buffer\n");
    return -1;
  }
  File file(path, "rb");
  if (file.status() != 0) {
    VXA_LOGE("Failed to open file: %s\n", path);
    return -1;
  }
  if (static_cast<int64_t>(audio->attr.data_bytes) >= file.Size()) {
    if (size > 0) {
      std::memcpy(audio->data, file.Data(), size);
    }
    audio->attr.data_bytes = size;
    return 0;
  }
  VXA_LOGE("need %d bytes size, but alloc %d bytes size\n", static_cast<int>(file.Size()),
           static_cast<int>(audio->attr.data_bytes));
  return -1;
}

void Float2Wav(const std::string& path, const std::vector<float>& samples, uint32_t sample_rate,
               uint16_t channels) {
  // Written beside the target and renamed into place.
  const std::string part = path + ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    VXA_LOGE("Failed to open file %s for writing", path.c_str());
    return;
  }
  auto u32 = [&](uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
  };
  auto u16 = [&](uint16_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    out.write(reinterpret_cast<const char*>(b), 2);
  };
  const auto data_size = static_cast<uint32_t>(4 * samples.size());
  out.write("RIFF", 4);
  u32(data_size + 36);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);
  u16(channels);
  u32(sample_rate);
  u32(sample_rate * channels * 32U / 8U);
  u16(static_cast<uint16_t>(channels * 4));
  u16(32);
  out.write("data", 4);
  u32(data_size);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data_size));
  out.close();
  if (out.fail() || std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    VXA_LOGE("Failed to open file %s for writing", path.c_str());
    return;
  }
  VXA_LOGI("Wav file saved to %s", path.c_str());
}

int ConvertAudioMono(const AudioObj& in, AudioObj* out) {
  if (out == nullptr || in.data == nullptr || out->data == nullptr) {
    VXA_LOGE("invalid data buffer\n");
    return -1;
  }
  const int channels = in.attr.channel;
  // Only float output is written, and a frame needs at least one channel.
  if (channels < 1 || out->attr.data_type != 0 || out->attr.byte_unit == 0) {
    VXA_LOGE("size unmatched\n");
    return -1;
  }
  const uint32_t n = out->attr.data_bytes / out->attr.byte_unit;
  std::memset(out->data, 0, out->attr.data_bytes);
  const float g = 1.F / static_cast<float>(channels);
  auto* y = reinterpret_cast<float*>(out->data);
  const auto c = static_cast<uint32_t>(channels);
  if (in.attr.data_type == 1) {
    if (out->attr.data_bytes != in.attr.data_bytes / c) {
      VXA_LOGE("size unmatched\n");
      return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
      float sum = 0.F;
      for (uint32_t k = 0; k < c; ++k) {
        int32_t v = 0;
        std::memcpy(&v, in.data + 4 * (static_cast<size_t>(i) * c + k), 4);
        sum += static_cast<float>(v);
      }
      y[i] = sum * (1.F / 2147483648.F) * g;
    }
  } else if (in.attr.data_type == 2) {
    if (out->attr.data_bytes != in.attr.data_bytes * 2 / c) {
      VXA_LOGE("size unmatched\n");
      return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
      float sum = 0.F;
      for (uint32_t k = 0; k < c; ++k) {
        int16_t v = 0;
        std::memcpy(&v, in.data + 2 * (static_cast<size_t>(i) * c + k), 2);
        sum += static_cast<float>(v);
      }
      y[i] = sum * (1.F / 32768.F) * g;
    }
  } else {
    // Float input: never read past either buffer.
    const uint32_t frames = std::min<uint32_t>(n, in.attr.data_bytes / (4 * c));
    for (uint32_t i = 0; i < frames; ++i) {
      float sum = 0.F;
      for (uint32_t k = 0; k < c; ++k) {
        float v = 0.F;
        std::memcpy(&v, in.data + 4 * (static_cast<size_t>(i) * c + k), 4);
        sum += v;
      }
      y[i] = sum * g;
    }
  }
  return 0;
}

int NormalizeVolume(const std::vector<float>& in, std::vector<float>& out, int target_db, bool increase_only,
                    bool decrease_only) {
  if (increase_only && decrease_only) {
    VXA_LOGE("both increase only and decrease only are set");
    return -1;
  }
  float sum = 0.F;
  for (float x : in) {
    const float s = x * 32767.F;
    sum += s * s;
  }
  const float rms = std::sqrt(sum / static_cast<float>(in.size()));
  const float gain = static_cast<float>(target_db) + (-20.F * std::log10(rms / 32767.F));
  if ((increase_only && gain < 0) || (decrease_only && gain > 0)) {
    if (&out != &in) {
      out = in;
    }
    return 0;
  }
  const auto factor = static_cast<float>(std::pow(10.0, static_cast<double>(gain / 20.F)));
  for (float x : in) {
    out.push_back(x * factor);
  }
  return 0;
}

int PeakVolume(const std::vector<float>& in, std::vector<float>& out, int target_db, bool increase_only,
               bool decrease_only) {
  if (increase_only && decrease_only) {
    VXA_LOGE("both increase only and decrease only are set");
    return -1;
  }
  float peak = 0.F;
  for (float x : in) {
    peak = std::max(peak, std::fabs(x));
  }
  const float gain = static_cast<float>(target_db) + (-20.F * std::log10(peak));
  if ((increase_only && gain < 0) || (decrease_only && gain > 0)) {
    if (&out != &in) {
      out = in;
    }
    return 0;
  }
  float factor = static_cast<float>(std::pow(10.0, static_cast<double>(gain / 20.F)));
  factor = std::min(factor, 10.F);
  out.reserve(out.size() + in.size());
  for (float x : in) {
    out.push_back(x * factor * 8.F);
  }
  return 0;
}

int PreprocessAudio(const std::vector<float>& in, std::vector<float>& out) {
  return NormalizeVolume(in, out, -30, true, false);
}

int PreprocessVADAudio(const std::vector<float>& in, std::vector<float>& out) {
  return PeakVolume(in, out, -3, true, false);
}

int ProcessWav(const std::string& path, std::vector<float>& out, int sample_rate, bool full_resampler) {
  if (!WavSampleRateSupported(sample_rate)) {
    VXA_LOGE("error: unsupported target sample rate %d Hz: %d to %d Hz are made", sample_rate, kWavMinSampleRate,
             kWavMaxSampleRate);
    return -1;
  }
  AudioObj loaded;
  if (LoadWAVAudio(path.c_str(), &loaded) != 0) {
    AudioObjDestroy(loaded);
    VXA_LOGE("error: read wav audio failed, audio path: %s", path.c_str());
    return -1;
  }
  const uint32_t frames = loaded.attr.data_bytes / (static_cast<uint32_t>(loaded.attr.channel) * loaded.attr.byte_unit);
  AudioAttr mono_attr = loaded.attr;
  mono_attr.data_bytes = frames * 4;
  mono_attr.byte_unit = 4;
  mono_attr.data_type = 0;
  mono_attr.channel = 1;
  AudioObj mono = AudioObjCreate(mono_attr);
  if (ConvertAudioMono(loaded, &mono) != 0) {
    VXA_LOGE("error: convert wav audio to mono failed");
    AudioObjDestroy(loaded);
    AudioObjDestroy(mono);
    return -1;
  }
  AudioObjDestroy(loaded);
  const float ratio = static_cast<float>(sample_rate) / static_cast<float>(mono_attr.sample_rate);
  // A conversion sizes its output by the rate ratio: only a file rate that
  // a conversion takes is converted.
  if (ratio != 1.F && !WavSampleRateSupported(mono_attr.sample_rate)) {
    VXA_LOGE("error: unsupported sample rate %d Hz: WAV files of %d to %d Hz are resampled, %s asks %d Hz",
             mono_attr.sample_rate, kWavMinSampleRate, kWavMaxSampleRate, path.c_str(), sample_rate);
    AudioObjDestroy(mono);
    return -1;
  }
  const float wanted = static_cast<float>(frames) * ratio;
  // The resampled buffer's size is a 32-bit byte count.
  if (wanted >= static_cast<float>(UINT32_MAX / 4U)) {
    VXA_LOGE("error: %s is too long at %d Hz (%u frames at %d Hz)", path.c_str(), sample_rate, frames,
             mono_attr.sample_rate);
    AudioObjDestroy(mono);
    return -1;
  }
  const auto count = static_cast<int>(wanted);
  std::vector<float> result(static_cast<size_t>(count), 0.F);
  if (ratio == 1.F) {
    if (!result.empty()) {
      std::memcpy(result.data(), mono.data, result.size() * 4);
    }
  } else {
    AudioAttr rs_attr = mono_attr;
    rs_attr.sample_rate = sample_rate;
    rs_attr.data_bytes = static_cast<uint32_t>(result.size() * 4);
    AudioObj resampled = AudioObjCreate(rs_attr);
    const int rc = full_resampler ? LibrosaResample(mono, resampled, kResampleBest)
                                  : LibrosaResampleLite(mono, resampled, kResampleBest);
    if (rc != 0) {
      VXA_LOGE("error: LibrosaResampleLite failed");
      AudioObjDestroy(mono);
      AudioObjDestroy(resampled);
      return -1;
    }
    if (!result.empty()) {
      std::memcpy(result.data(), resampled.data, result.size() * 4);
    }
    AudioObjDestroy(resampled);
  }
  AudioObjDestroy(mono);
  out = std::move(result);
  return 0;
}

AudioReader::~AudioReader() {
  if (reader_ != nullptr) {
    wav_read_close(reader_);
    reader_ = nullptr;
  }
}

int AudioReader::InitWavFile(const std::string& path) {
  if (reader_ != nullptr) {
    wav_read_close(reader_);
    reader_ = nullptr;
  }
  initialised_ = 0;
  reader_ = wav_read_open(path.c_str());
  if (reader_ == nullptr) {
    VXA_LOGE("wav_read_open failed!");
    return -1;
  }
  int32_t format = 0;
  int32_t bits = 0;
  const int usable = wav_get_header(reader_, &format, &channels_, &source_rate_, &bits, &data_length_);
  if (format != 0 && !WavHeaderRateReadable(source_rate_)) {
    VXA_LOGE("unsupported sample rate %d Hz: a WAV file's rate is a positive 32-bit number (%s)", source_rate_,
             path.c_str());
  }
  // The window buffer holds 16-bit samples: other widths are refused.
  if (usable == 0 || bits != 16 || channels_ < 1 || !WavHeaderRateReadable(source_rate_)) {
    VXA_LOGE("get wav header error: %s", path.c_str());
    wav_read_close(reader_);
    reader_ = nullptr;
    return -2;
  }
  bytes_per_sample_ = bits / 8;
  data_offset_ = wav_get_data_offset(reader_);
  VXA_LOGI("format: %d, channel: %d, src_sr: %d, bits_per_sample: %d, pcm_data_size: %u", format, channels_,
           source_rate_, bits, data_length_);
  return 0;
}

int AudioReader::Init(const std::string& path, double first_timestamp, int target_rate) {
  target_rate_ = target_rate;
  first_timestamp_ = first_timestamp;
  // Every window is sized at the target rate: one out of range would size
  // buffers of gigabytes for any file.
  if (!WavSampleRateSupported(target_rate)) {
    VXA_LOGE("Init failed: %s: unsupported target sample rate %d Hz (%d to %d Hz are made)", path.c_str(),
             target_rate, kWavMinSampleRate, kWavMaxSampleRate);
    initialised_ = 0;
    return -1;
  }
  int rc = InitWavFile(path);
  // Each window is converted, and its buffers are sized by the rate ratio.
  if (rc == 0 && !WavSampleRateSupported(source_rate_)) {
    VXA_LOGE("unsupported sample rate %d Hz: WAV files of %d to %d Hz are converted (%s)", source_rate_,
             kWavMinSampleRate, kWavMaxSampleRate, path.c_str());
    wav_read_close(reader_);
    reader_ = nullptr;
    rc = -2;
  }
  if (rc != 0) {
    VXA_LOGE("InitWavFile failed: %s, ret: %d", path.c_str(), rc);
    return rc;
  }
  total_samples_ = static_cast<int>(data_length_ / static_cast<uint32_t>(bytes_per_sample_));
  ratio_ = static_cast<double>(target_rate_) / static_cast<double>(source_rate_);
  initialised_ = 1;
  return 0;
}

int AudioReader::GetAudioBufFromFile(double timestamp, int count) {
  if (timestamp < first_timestamp_) {
    VXA_LOGE("GetAudioBufFromFile error. timestamp error: %lf, first timestamp: %lf", timestamp, first_timestamp_);
    return -1;
  }
  const double end_d = static_cast<double>(source_rate_) * 0.001 * (timestamp - first_timestamp_);
  const int64_t end = end_d < 9e18 ? static_cast<int64_t>(end_d) : INT64_MAX;
  const int64_t start = end - count;
  if (start < 0 || end > total_samples_ || count < 0) {
    VXA_LOGW("GetAudioBufFromFile error. start_id: %d, end_id: %d, all_count: %d", static_cast<int>(start),
             static_cast<int>(end), total_samples_);
    return -2;
  }
  FILE* f = wav_get_file_ptr(reader_);
  if (f == nullptr) {
    VXA_LOGE("GetAudioBufFromFile error. audio file get failed!");
    return -3;
  }
  std::clearerr(f);
  if (fseeko(f, static_cast<off_t>(data_offset_ + start * bytes_per_sample_), SEEK_SET) != 0) {
    VXA_LOGE("GetAudioBufFromFile error. fseek failed!");
    return -4;
  }
  const size_t want = static_cast<size_t>(count) * static_cast<size_t>(bytes_per_sample_);
  // A data length larger than the file (a cut or forged header) is found out
  // before the buffer is sized for the window: the read would come up short.
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
    const int64_t at = data_offset_ + start * bytes_per_sample_;
    const int64_t held = std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(st.st_size) - at,
                                                                static_cast<int64_t>(want)));
    if (static_cast<size_t>(held) != want) {
      VXA_LOGE("GetAudioBufFromFile error. audio file read size %zd failed!, rn = : %zd", want,
               static_cast<size_t>(held));
      return -5;
    }
  }
  raw_.resize(static_cast<size_t>(count));
  const size_t got = want > 0 ? std::fread(raw_.data(), 1, want, f) : 0;
  if (got != want) {
    VXA_LOGE("GetAudioBufFromFile error. audio file read size %zd failed!, rn = : %zd", want, got);
    return -5;
  }
  return 0;
}

int AudioReader::GetResampleAudio(double timestamp, float seconds, std::vector<float>& out) {
  if (initialised_ == 0) {
    return -1;
  }
  const float src_f = static_cast<float>(source_rate_) * seconds;
  const float dst_f = static_cast<float>(target_rate_) * seconds;
  if (!(src_f >= 0.F) || !(dst_f >= 0.F) || src_f > 2147483647.F) {
    return -2;
  }
  const auto src_count = static_cast<uint64_t>(src_f);
  const auto dst_count = static_cast<uint64_t>(dst_f);
  // The output is the caller's own request (its rate times its seconds);
  // the buffers sized by the file's rate wait until the window is known to
  // lie inside the file's data, so a request never allocates more than the
  // file holds. A request larger than memory is refused here rather than
  // ending the caller's program.
  try {
    out.resize(dst_count);
  } catch (const std::exception&) {
    VXA_LOGE("GetResampleAudio: a window of %llu samples cannot be held", static_cast<unsigned long long>(dst_count));
    return -2;
  }
  const int rc = GetAudioBufFromFile(timestamp, static_cast<int>(src_count));
  if (rc != 0) {
    VXA_LOGW("GetAudioBufFromFile failed: %lf", timestamp);
    return rc;
  }
  samples_.resize(src_count, 0.F);
  for (size_t i = 0; i < src_count; ++i) {
    samples_[i] = static_cast<float>(raw_[i]) * (1.F / 32768.F);
  }
  std::fill(out.begin(), out.end(), 0.F);
  const auto ratio = static_cast<float>(ratio_);
  // The kernel writes its own count; it works into room for that count.
  const auto produced = static_cast<size_t>(static_cast<float>(src_count) * ratio);
  std::vector<float> y(std::max(produced, out.size()), 0.F);
  const int k = ResampleKernelLite(samples_.data(), y.data(), ratio, kBestFirstPartWeight,
                                   kBestSecondPartWeight, static_cast<int>(src_count), 32769, 192, 512, 1);
  if (k != 0) {
    return -1;
  }
  std::copy(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(out.size()), out.begin());
  return 0;
}

}  // namespace nlp
}  // namespace vxa
