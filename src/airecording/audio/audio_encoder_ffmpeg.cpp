/*
 * Turns interleaved float samples into an encoded audio file. Starting opens the encoder first,
 * because the muxer's stream and the resampler's output format are both read from its opened
 * context. Each write then runs through resampler, encoder and muxer before it returns. Stopping
 * flushes those stages in the same order, closes the container and renames the temporary file to
 * its final name. The encoding flag gates writing and stopping, and no method here takes a lock,
 * so callers have to serialise start, write and stop.
 */
#include "airecording/audio/audio_encoder_ffmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <QFileInfo>

#include <cstdio>
#include <cstring>

#include "codec/audio_resampler.h"
#include "codec/codec_factory.h"
#include "format/muxer.h"
#include "llog/llog.h"

namespace Rureva {
namespace {

AVCodecID EncoderCodecOf(AudioEncoderFFmpeg::Format format) {
  switch (format) {
    case AudioEncoderFFmpeg::Wav: return AV_CODEC_ID_PCM_S16LE;
    case AudioEncoderFFmpeg::Mp3: return AV_CODEC_ID_MP3;
    case AudioEncoderFFmpeg::Aac: return AV_CODEC_ID_AAC;
    case AudioEncoderFFmpeg::Opus: return AV_CODEC_ID_OPUS;
    case AudioEncoderFFmpeg::Flac: return AV_CODEC_ID_FLAC;
    // Ogg and Opus share one codec; the container they end up in is derived from the path, not
    // from this format.
    case AudioEncoderFFmpeg::Ogg: return AV_CODEC_ID_OPUS;
    default: return AV_CODEC_ID_NONE;
  }
}

// The container text that makes the muxer write the final path's container
// under the temporary name.
const char* EncoderContainerText(hwcodec::Container c) {
  switch (c) {
    case hwcodec::Container::MP4: return "mp4";
    case hwcodec::Container::MOV: return "mov";
    case hwcodec::Container::AVI: return "avi";
    case hwcodec::Container::OGG: return "ogg";
    case hwcodec::Container::OPUS: return "opus";
    case hwcodec::Container::MP3: return "mp3";
    default: return "";
  }
}

}  // namespace

AudioEncoderFFmpeg::AudioEncoderFFmpeg() { av_log_set_level(AV_LOG_WARNING); }

// A running encoding is finished first. That releases the muxer, so the cleanup after it finds
// none and leaves the finished file alone.
AudioEncoderFFmpeg::~AudioEncoderFFmpeg() {
  StopEncoding();
  CleanupResource();
}

// The suffix is appended, so the temporary file sits beside the final one and can be renamed in
// place. It also hides the real extension ("a.mp3" becomes "a.mp3.part"), which is why the muxer
// is told its container by name.
QString AudioEncoderFFmpeg::TemporaryPathFor(const QString& path) { return path + QStringLiteral(".part"); }

AudioEncoderFFmpeg::Format AudioEncoderFFmpeg::DetectFormatFromExtension(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == "wav") return Wav;
  if (suffix == "mp3") return Mp3;
  if (suffix == "m4a" || suffix == "aac") return Aac;
  if (suffix == "opus") return Opus;
  if (suffix == "flac") return Flac;
  if (suffix == "ogg") return Ogg;
  LLOGW << "Unknown extension '" << suffix.toStdString() << "', defaulting to WAV format";
  return Wav;
}

bool AudioEncoderFFmpeg::StartEncoding(const QString& path, Format format, int output_sample_rate,
                                       int output_channels, int input_sample_rate, int input_channels) {
  if (encoding_) {
    LLOGW << "Already encoding";
    return false;
  }
  output_path_ = path;
  output_path_.replace('\\', '/');
  output_sample_rate_ = output_sample_rate;
  output_channels_ = output_channels;
  // An input rate or channel count of zero or less means "same as the output".
  input_sample_rate_ = input_sample_rate > 0 ? input_sample_rate : output_sample_rate;
  input_channels_ = input_channels > 0 ? input_channels : output_channels;
  bytes_written_ = 0;
  if (format == Auto) format = DetectFormatFromExtension(output_path_);
  // Checked after Auto has been resolved. The test relies on Wav being the lowest and Ogg the
  // highest of the real formats in the enum. Nothing has been created yet, so this exit needs no
  // cleanup.
  if (format < Wav || format > Ogg) {
    LLOGE << "Unsupported format: " << int(format);
    return false;
  }
  LLOGI << "Initializing encoder: file=" << output_path_.toStdString() << ", format=" << int(format)
        << ", output SR=" << output_sample_rate_ << "Hz, output CH=" << output_channels_
        << ", input SR=" << input_sample_rate_ << "Hz, input CH=" << input_channels_;

  const AVCodecID codec_id = EncoderCodecOf(format);
  hwcodec::AudioEncodeOptions options;
  options.sample_rate = output_sample_rate_;
  options.sample_fmt = AV_SAMPLE_FMT_FLTP;
  options.channels = output_channels_;
  options.channel_layout = 0;
  options.bit_rate = 96000;
  options.profile = format == Aac ? 1 : -99;
  options.global_header = false;
  encoder_ = hwcodec::CreateAudioEncoder(codec_id, options);
  if (!encoder_) {
    LLOGE << "Failed to create audio encoder, codec_id=" << int(codec_id);
    CleanupResource();
    return false;
  }
  if (encoder_->Open() != 0) {
    LLOGE << "Failed to open audio encoder, codec_id=" << int(codec_id);
    CleanupResource();
    return false;
  }
  AVCodecContext* ctx = encoder_->Context();
  // Only meaningful after Open(), since codecs with a fixed frame length set it while opening.
  frame_size_ = ctx->frame_size;

  const std::string final_path = output_path_.toStdString();
  const hwcodec::Container container = hwcodec::ContainerFromPath(final_path);
  muxer_ = std::make_unique<hwcodec::Muxer>();
  const std::string write_path =
      container == hwcodec::Container::Unknown ? final_path : TemporaryPathFor(output_path_).toStdString();
  if (muxer_->Open(write_path, EncoderContainerText(container)) != 0) {
    LLOGE << "Failed to open muxer: " << final_path;
    CleanupResource();
    return false;
  }
  const int index = muxer_->AddStream(ctx);
  if (index < 0) {
    LLOGE << "Failed to add audio stream, ret=" << index;
    CleanupResource();
    return false;
  }
  stream_index_ = index;
  if (muxer_->WriteHeader() != 0) {
    LLOGE << "Failed to write header";
    CleanupResource();
    return false;
  }
  resampler_ = std::make_unique<hwcodec::AudioResampler>();
  hwcodec::AudioFormat in;
  in.sample_rate = input_sample_rate_;
  in.sample_fmt = AV_SAMPLE_FMT_FLT;
  in.channels = input_channels_;
  hwcodec::AudioFormat out;
  // Taken from the opened context rather than from the options, so the resampled frames match what
  // the encoder really uses.
  out.sample_rate = ctx->sample_rate;
  out.sample_fmt = ctx->sample_fmt;
  out.channels = ctx->ch_layout.nb_channels;
  if (resampler_->Init(in, out) != 0) {
    LLOGE << "Failed to init audio resampler";
    CleanupResource();
    return false;
  }
  // Set only once everything is ready. On the failure exits above it is still false, which lets
  // CleanupResource() delete the partly written temporary file.
  encoding_ = true;
  write_error_ = false;
  LLOGI << "Started encoding: " << final_path << ", enc SR=" << ctx->sample_rate
        << "Hz, enc CH=" << ctx->ch_layout.nb_channels << ", frame_size=" << frame_size_;
  return true;
}

void AudioEncoderFFmpeg::WriteAudioData(const float* data, size_t frames) {
  if (!encoding_ || !encoder_ || !resampler_ || !data || frames == 0) return;
  PumpEncode(data, frames);
}

// One call may produce no encoder frame or several, because the resampler keeps what does not fill
// a frame. With 1152-sample frames, equal rates and 480-frame writes, the third write reaches 1440
// samples: one frame goes out and 288 stay, leaving aside any resampler delay.
void AudioEncoderFFmpeg::PumpEncode(const float* data, size_t frames) {
  AVFrame* in = av_frame_alloc();
  if (!in) {
    LLOGE << "Failed to allocate input frame";
    return;
  }
  in->format = AV_SAMPLE_FMT_FLT;
  in->sample_rate = input_sample_rate_;
  av_channel_layout_default(&in->ch_layout, input_channels_);
  in->nb_samples = int(frames);
  // Sizes the buffer from the format, channel layout and sample count, so those must be set before
  // it.
  if (av_frame_get_buffer(in, 0) < 0) {
    LLOGE << "Failed to get input frame buffer";
    av_frame_free(&in);
    return;
  }
  // Interleaved samples occupy a single plane: 480 stereo frames are 480 x 2 x 4 = 3840 bytes.
  std::memcpy(in->data[0], data, frames * size_t(input_channels_) * sizeof(float));
  resampler_->Push(in);
  av_frame_free(&in);

  AVFrame* out = av_frame_alloc();
  if (!out) {
    LLOGE << "Failed to allocate output frame";
    return;
  }
  while (resampler_->Pop(frame_size_, out) == 0) {
    encoder_->SendFrame(out);
    av_frame_unref(out);
    DrainPackets();
  }
  av_frame_free(&out);
}

void AudioEncoderFFmpeg::DrainPackets() {
  if (!encoder_ || !muxer_) return;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return;
  const AVRational time_base = encoder_->Context()->time_base;
  while (encoder_->ReceivePacket(packet) == 0) {
    packet->stream_index = stream_index_;
    // Read before the write, so the count holds even if writing takes over the packet's contents.
    const int size = packet->size;
    if (muxer_->WritePacket(packet, time_base) != 0) {
      // A failed write does not end the loop; later packets are still tried, and the flag stays
      // set until the next successful start.
      write_error_ = true;
    } else {
      bytes_written_ += size;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
}

void AudioEncoderFFmpeg::StopEncoding() {
  if (!encoding_) return;
  encoding_ = false;
  if (encoder_ && resampler_) {
    // A null frame marks the end of input, so samples still held in the resampler come out too.
    resampler_->Push(nullptr);
    AVFrame* out = av_frame_alloc();
    while (out && resampler_->Buffered() > 0) {
      // Full frames are taken while they last, then 0 asks for the remainder. With 1500 samples
      // buffered and a frame size of 1152, the first pass takes 1152 and the second the last 348.
      const int want = resampler_->Buffered() >= frame_size_ ? frame_size_ : 0;
      if (resampler_->Pop(want, out) != 0) break;
      encoder_->SendFrame(out);
      av_frame_unref(out);
      DrainPackets();
    }
    av_frame_free(&out);
    // A null frame switches the encoder to draining, which releases the packets it has delayed. It
    // has to follow the last audio and precede closing the muxer, or the end of the recording
    // would be lost.
    encoder_->SendFrame(nullptr);
    DrainPackets();
  }
  if (muxer_ && muxer_->Close() != 0) write_error_ = true;
  const std::string final_path = output_path_.toStdString();
  const std::string temp_path = TemporaryPathFor(output_path_).toStdString();
  // What was written stays playable even after a write error: it is renamed
  // like a complete file, and the error flag tells the caller it is short.
  if (std::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    LLOGE << "Cannot move the finished file into place: " << final_path << ": " << std::strerror(errno);
    write_error_ = true;
  }
  encoder_.reset();
  muxer_.reset();
  resampler_.reset();
  stream_index_ = -1;
  frame_size_ = 0;
  LLOGI << "Encoding stopped, bytes written: " << bytes_written_.load();
}

void AudioEncoderFFmpeg::CleanupResource() {
  // Remembered before the reset, since the muxer must be released before its file is removed.
  // Without a muxer there is no temporary file of this run to delete.
  const bool had_muxer = muxer_ != nullptr;
  encoder_.reset();
  muxer_.reset();
  resampler_.reset();
  stream_index_ = -1;
  frame_size_ = 0;
  if (had_muxer && !encoding_) std::remove(TemporaryPathFor(output_path_).toStdString().c_str());
}

}  // namespace Rureva
