#pragma once

// Turns a stream of 32-bit float PCM into one compressed audio file: the
// samples are resampled, cut into codec frames, encoded and muxed. The file
// is written under a temporary name beside its final path and renamed into
// place when the encoding stops, so a file at the final path is always
// complete.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace hwcodec {
class AudioResampler;
class IEncoder;
class Muxer;
}  // namespace hwcodec

namespace Rureva {

class AudioEncoderFFmpeg {
 public:
  enum Format : int32_t { Auto = 0, Wav = 1, Mp3 = 2, Aac = 3, Opus = 4, Flac = 5, Ogg = 6 };

  AudioEncoderFFmpeg();
  ~AudioEncoderFFmpeg();
  AudioEncoderFFmpeg(const AudioEncoderFFmpeg&) = delete;
  AudioEncoderFFmpeg& operator=(const AudioEncoderFFmpeg&) = delete;

  // Input rate or channels of 0 or less: the same as the output's.
  bool StartEncoding(const QString& path, Format format, int output_sample_rate, int output_channels,
                     int input_sample_rate, int input_channels);
  // `frames` frames of interleaved floats at the input rate and channels.
  void WriteAudioData(const float* data, size_t frames);
  void StopEncoding();

  static Format DetectFormatFromExtension(const QString& path);
  // The name the file has while it is being written.
  static QString TemporaryPathFor(const QString& path);

  bool IsEncoding() const { return encoding_.load(); }
  int64_t BytesWritten() const { return bytes_written_.load(); }
  bool HasWriteError() const { return write_error_.load(); }

 private:
  void PumpEncode(const float* data, size_t frames);
  void DrainPackets();
  void CleanupResource();

  std::unique_ptr<hwcodec::IEncoder> encoder_;
  std::unique_ptr<hwcodec::Muxer> muxer_;
  std::unique_ptr<hwcodec::AudioResampler> resampler_;
  int32_t stream_index_ = -1;
  int32_t frame_size_ = 0;
  std::atomic<bool> encoding_{false};
  std::atomic<int64_t> bytes_written_{0};
  std::atomic<bool> write_error_{false};
  int32_t output_sample_rate_ = 48000;
  int32_t output_channels_ = 2;
  int32_t input_sample_rate_ = 48000;
  int32_t input_channels_ = 2;
  QString output_path_;
};

}  // namespace Rureva
