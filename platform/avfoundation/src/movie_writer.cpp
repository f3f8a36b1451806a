#include "avfoundation/movie_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "avfoundation/movie_file_io.h"
#include "corevideo/corevideo.h"
#include "llog/llog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace avf {

const char* const kMovieVideoPreset = "veryfast";
const char* const kMovieVideoTune = "zerolatency";
const int kMovieVideoCrf = 23;

namespace {

constexpr int kMovieVideoTimescale = 90000;
constexpr int kMovieIoBufferSize = 64 * 1024;
// Longest stretch of a recording that a failing disk can take with it.
constexpr int64_t kMovieFragmentUs = 1000000;

std::string MovieAvError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, text, sizeof(text));
  return text;
}

}  // namespace

struct MovieWriter::Impl {
  MovieSettings settings;
  std::string temp_path;
  std::shared_ptr<MovieFileIo> io;
  int fd = -1;
  AVIOContext* pb = nullptr;
  // Where the next byte goes, and the file size up to the end of the last
  // whole unit (header or fragment): everything before it plays.
  int64_t io_pos = 0;
  int64_t io_complete = 0;
  int64_t io_header_end = -1;  // end of the header, once the first fragment starts
  bool io_failed = false;
  bool close_failed = false;
  AVFormatContext* oc = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  AVFrame* vframe = nullptr;
  AVFrame* aframe = nullptr;
  AVPacket* packet = nullptr;
  bool header_written = false;
  bool failed = false;
  std::string error;
  int64_t start_us = 0;
  int64_t last_video_pts = INT64_MIN;  // in the video encoder's time base
  int64_t last_audio_pts = INT64_MIN;  // in samples
  int64_t video_packets = 0;           // video packets handed to the container
  // Audio waiting for a full encoder frame, one vector per channel.
  std::vector<std::vector<float>> pending;
  int64_t pending_start = 0;  // in samples

  bool Fail(const std::string& what, int err) {
    if (!failed) {
      failed = true;
      error = what + (err ? ": " + MovieAvError(err) : std::string());
      LLOGE << "movie writer: " << error;
    }
    return false;
  }

  bool Drain(AVCodecContext* enc, AVStream* st) {
    for (;;) {
      int rc = avcodec_receive_packet(enc, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return Fail("encoding failed", rc);
      // The last frame of each fragment needs a duration of its own.
      if (enc == venc && packet->duration <= 0) packet->duration = venc->time_base.den / std::max(1, venc->framerate.num);
      av_packet_rescale_ts(packet, enc->time_base, st->time_base);
      packet->stream_index = st->index;
      rc = av_interleaved_write_frame(oc, packet);
      if (rc < 0) return Fail("writing the movie failed", rc);
      if (enc == venc) ++video_packets;
    }
  }

  bool EncodeAudioFrames(bool flush_partial) {
    const int frame_size = aenc->frame_size > 0 ? aenc->frame_size : 1024;
    while (!pending.empty() &&
           (int(pending[0].size()) >= frame_size || (flush_partial && !pending[0].empty()))) {
      const int n = std::min<int>(frame_size, int(pending[0].size()));
      if (av_frame_make_writable(aframe) < 0) return Fail("audio frame not writable", 0);
      aframe->nb_samples = n;
      for (size_t c = 0; c < pending.size(); ++c) {
        std::memcpy(aframe->data[c], pending[c].data(), sizeof(float) * size_t(n));
        pending[c].erase(pending[c].begin(), pending[c].begin() + n);
      }
      int64_t pts = pending_start;
      if (last_audio_pts != INT64_MIN && pts <= last_audio_pts) pts = last_audio_pts + frame_size;
      aframe->pts = pts;
      last_audio_pts = pts;
      pending_start = pts + n;
      int rc = avcodec_send_frame(aenc, aframe);
      if (rc < 0) return Fail("audio encoder refused a frame", rc);
      if (!Drain(aenc, ast)) return false;
    }
    return true;
  }

  // At least one whole fragment follows the header.
  bool HasPlayablePart() const { return io_header_end >= 0 && io_complete > io_header_end; }

  // Cuts a file whose last unit could not be written back to its last whole
  // one, so that a partial fragment never follows the playable part.
  void CutToLastWholeUnit() {
    if (fd < 0) return;
    const int rc = io->Truncate(fd, io_complete);
    if (rc < 0) LLOGW << "movie writer: cannot cut " << temp_path << " back: " << std::strerror(-rc);
  }

  int WriteUnit(const uint8_t* data, int size, AVIODataMarkerType type) {
    if (io_failed) return AVERROR(EIO);
    // Each fragment (and the trailer) starts with a marked chunk: whatever
    // was written before it is whole.
    if (type == AVIO_DATA_MARKER_SYNC_POINT || type == AVIO_DATA_MARKER_BOUNDARY_POINT ||
        type == AVIO_DATA_MARKER_TRAILER) {
      if (io_header_end < 0) io_header_end = io_pos;
      io_complete = io_pos;
    }
    const int64_t rc = io->Write(fd, data, size_t(size));
    if (rc < 0) {
      io_failed = true;
      CutToLastWholeUnit();
      Fail("writing " + temp_path + " failed", AVERROR(int(-rc)));
      return AVERROR(int(-rc));
    }
    io_pos += size;
    return size;
  }

  bool OpenFile() {
    io_pos = io_complete = 0;
    io_header_end = -1;
    io_failed = close_failed = false;
    fd = io->Open(temp_path);
    if (fd < 0) return Fail("cannot create " + temp_path, AVERROR(-fd));
    auto* buffer = static_cast<uint8_t*>(av_malloc(kMovieIoBufferSize));
    // Written strictly front to back (no seek), which is what lets a failed
    // write be cut back to the last whole fragment.
    pb = buffer ? avio_alloc_context(buffer, kMovieIoBufferSize, 1, this, nullptr, nullptr, nullptr) : nullptr;
    if (!pb) {
      av_free(buffer);
      return Fail("cannot allocate the movie output", 0);
    }
    pb->write_data_type = &Impl::WriteThunk;
    oc->pb = pb;
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
  }

  void CloseFile() {
    if (pb) {
      av_freep(&pb->buffer);
      avio_context_free(&pb);
      if (oc) oc->pb = nullptr;
    }
    if (fd >= 0) {
      const int rc = io->Close(fd);
      if (rc < 0) {
        close_failed = true;
        Fail("closing " + temp_path + " failed", AVERROR(-rc));
      }
      fd = -1;
    }
  }

  static int WriteThunk(void* opaque, uint8_t* data, int size, AVIODataMarkerType type, int64_t /*time*/) {
    return static_cast<Impl*>(opaque)->WriteUnit(data, size, type);
  }

  void Release() {
    CloseFile();
    if (oc) {
      avformat_free_context(oc);
      oc = nullptr;
    }
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    av_frame_free(&vframe);
    av_frame_free(&aframe);
    av_packet_free(&packet);
    vst = ast = nullptr;
    header_written = false;
    pending.clear();
  }
};

MovieWriter::MovieWriter() : impl_(new Impl) {}

MovieWriter::~MovieWriter() {
  if (IsOpen()) Abort();
}

bool MovieWriter::IsOpen() const { return impl_->oc != nullptr; }
bool MovieWriter::Failed() const { return impl_->failed; }
const std::string& MovieWriter::Error() const { return impl_->error; }

bool MovieWriter::Open(const MovieSettings& settings) {
  if (IsOpen()) Abort();
  // The encoders' per-file statistics are noise in the application log.
  if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
  Impl& m = *impl_;
  m = Impl();
  m.settings = settings;
  m.io = settings.io ? settings.io : RealMovieFileIo();
  if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2) {
    return m.Fail("invalid video size " + std::to_string(settings.width) + "x" + std::to_string(settings.height), 0);
  }
  m.temp_path = settings.path + ".partial";
  int rc = avformat_alloc_output_context2(&m.oc, nullptr, settings.quicktime ? "mov" : "mp4", m.temp_path.c_str());
  if (rc < 0 || !m.oc) return m.Fail("cannot create the container", rc);
  const AVCodec* vcodec = avcodec_find_encoder_by_name("libx264");
  if (!vcodec) {
    m.Release();
    return m.Fail("no H.264 encoder", 0);
  }
  m.venc = avcodec_alloc_context3(vcodec);
  m.venc->width = settings.width;
  m.venc->height = settings.height;
  m.venc->pix_fmt = AV_PIX_FMT_NV12;
  m.venc->time_base = {1, kMovieVideoTimescale};
  m.venc->framerate = {settings.fps > 0 ? settings.fps : 30, 1};
  m.venc->gop_size = 2 * (settings.fps > 0 ? settings.fps : 30);
  // The capture's frames are BT.601 video-range samples of the camera's
  // sRGB picture: a player converts them back with the matrix the file
  // names, so it names BT.601's (primaries and transfer are sRGB's, which
  // BT.709 shares).
  m.venc->color_range = AVCOL_RANGE_MPEG;
  m.venc->colorspace = AVCOL_SPC_SMPTE170M;
  m.venc->color_primaries = AVCOL_PRI_BT709;
  m.venc->color_trc = AVCOL_TRC_BT709;
  if (m.oc->oformat->flags & AVFMT_GLOBALHEADER) m.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(m.venc->priv_data, "preset", kMovieVideoPreset, 0);
  av_opt_set(m.venc->priv_data, "tune", kMovieVideoTune, 0);
  av_opt_set_int(m.venc->priv_data, "crf", kMovieVideoCrf, 0);
  rc = avcodec_open2(m.venc, vcodec, nullptr);
  if (rc < 0) {
    m.Release();
    return m.Fail("cannot open the H.264 encoder", rc);
  }
  m.vst = avformat_new_stream(m.oc, nullptr);
  m.vst->time_base = m.venc->time_base;
  avcodec_parameters_from_context(m.vst->codecpar, m.venc);

  if (settings.has_audio) {
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!acodec || settings.audio_channels < 1 || settings.audio_channels > 8 || settings.audio_sample_rate <= 0) {
      m.Release();
      return m.Fail("no AAC encoder for this audio", 0);
    }
    m.aenc = avcodec_alloc_context3(acodec);
    m.aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m.aenc->sample_rate = settings.audio_sample_rate;
    av_channel_layout_default(&m.aenc->ch_layout, settings.audio_channels);
    m.aenc->bit_rate = settings.audio_bit_rate;
    m.aenc->time_base = {1, settings.audio_sample_rate};
    if (m.oc->oformat->flags & AVFMT_GLOBALHEADER) m.aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(m.aenc, acodec, nullptr);
    if (rc < 0) {
      m.Release();
      return m.Fail("cannot open the AAC encoder", rc);
    }
    m.ast = avformat_new_stream(m.oc, nullptr);
    m.ast->time_base = m.aenc->time_base;
    avcodec_parameters_from_context(m.ast->codecpar, m.aenc);
    m.aframe = av_frame_alloc();
    m.aframe->format = AV_SAMPLE_FMT_FLTP;
    m.aframe->sample_rate = settings.audio_sample_rate;
    av_channel_layout_copy(&m.aframe->ch_layout, &m.aenc->ch_layout);
    m.aframe->nb_samples = m.aenc->frame_size > 0 ? m.aenc->frame_size : 1024;
    if (av_frame_get_buffer(m.aframe, 0) < 0) {
      m.Release();
      return m.Fail("cannot allocate audio frames", 0);
    }
    m.pending.assign(size_t(settings.audio_channels), {});
  }
  m.vframe = av_frame_alloc();
  m.vframe->format = AV_PIX_FMT_NV12;
  m.vframe->width = settings.width;
  m.vframe->height = settings.height;
  m.packet = av_packet_alloc();
  if (av_frame_get_buffer(m.vframe, 0) < 0) {
    m.Release();
    return m.Fail("cannot allocate video frames", 0);
  }
  if (!m.OpenFile()) {
    m.Release();
    return false;
  }
  // The index goes in front (empty) and each fragment carries its own, so a
  // movie cut short by a failing disk still plays up to its last fragment.
  // The index waits for the first fragment: only then are the tracks' first
  // times known, and its edit lists tell players to leave out the audio
  // encoder's priming, which comes before the first picture. Without them
  // the priming is laid at the first picture's time and every sound plays
  // one encoder block late.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+delay_moov", 0);
  av_dict_set_int(&options, "frag_duration", kMovieFragmentUs, 0);
  rc = avformat_write_header(m.oc, &options);
  av_dict_free(&options);
  if (rc < 0) {
    m.Release();
    m.io->Remove(m.temp_path);
    return m.Fail("cannot write the movie header", rc);
  }
  m.header_written = true;
  return true;
}

void MovieWriter::StartSession(int64_t start_us) { impl_->start_us = start_us; }

bool MovieWriter::AppendVideo(const corevideo::PixelBuffer* nv12, int64_t pts_us) {
  Impl& m = *impl_;
  if (!IsOpen() || m.failed) return false;
  if (!nv12 || nv12->PixelFormatType() != corevideo::fmt::k420BiPlanarVideo ||
      int(nv12->Width()) != m.settings.width || int(nv12->Height()) != m.settings.height) {
    LLOGW << "movie writer: a video frame of another size or format is skipped";
    return false;
  }
  if (pts_us < m.start_us) return false;
  int64_t pts = av_rescale(pts_us - m.start_us, kMovieVideoTimescale, 1000000);
  if (m.last_video_pts != INT64_MIN && pts <= m.last_video_pts) pts = m.last_video_pts + 1;
  if (av_frame_make_writable(m.vframe) < 0) return m.Fail("video frame not writable", 0);
  auto* buffer = const_cast<corevideo::PixelBuffer*>(nv12);
  for (int p = 0; p < 2; ++p) {
    av_image_copy_plane(m.vframe->data[p], m.vframe->linesize[p],
                        static_cast<const uint8_t*>(buffer->BaseAddressOfPlane(size_t(p))),
                        int(buffer->BytesPerRowOfPlane(size_t(p))), m.settings.width,
                        p == 0 ? m.settings.height : m.settings.height / 2);
  }
  m.vframe->pts = pts;
  m.last_video_pts = pts;
  int rc = avcodec_send_frame(m.venc, m.vframe);
  if (rc < 0) return m.Fail("video encoder refused a frame", rc);
  return m.Drain(m.venc, m.vst);
}

bool MovieWriter::AppendAudio(const float* interleaved, int frames, int64_t pts_us) {
  Impl& m = *impl_;
  if (!IsOpen() || m.failed || !m.aenc) return false;
  if (!interleaved || frames <= 0) return false;
  if (pts_us < m.start_us) return false;
  const int channels = m.settings.audio_channels;
  const int64_t pts = av_rescale(pts_us - m.start_us, m.settings.audio_sample_rate, 1000000);
  const int64_t buffered = int64_t(m.pending[0].size());
  const int frame_size = m.aenc->frame_size > 0 ? m.aenc->frame_size : 1024;
  if (buffered == 0) {
    m.pending_start = pts;
  } else if (std::llabs(pts - (m.pending_start + buffered)) > 2 * frame_size) {
    // A jump in the capture clock: keep the waiting samples contiguous with the new ones.
    m.pending_start = pts - buffered;
  }
  for (int c = 0; c < channels; ++c) {
    auto& ch = m.pending[size_t(c)];
    const size_t base = ch.size();
    ch.resize(base + size_t(frames));
    for (int i = 0; i < frames; ++i) ch[base + size_t(i)] = interleaved[size_t(i) * size_t(channels) + size_t(c)];
  }
  return m.EncodeAudioFrames(false);
}

bool MovieWriter::Finish() {
  Impl& m = *impl_;
  if (!IsOpen()) return false;
  bool ok = !m.failed;
  if (ok && m.aenc) ok = m.EncodeAudioFrames(true);
  if (ok) {
    avcodec_send_frame(m.venc, nullptr);
    ok = m.Drain(m.venc, m.vst);
  }
  if (ok && m.aenc) {
    avcodec_send_frame(m.aenc, nullptr);
    ok = m.Drain(m.aenc, m.ast);
  }
  // A movie without a single picture is no recording: nothing is put in
  // place and the caller hears of a failure, not of a finished movie.
  if (ok && m.video_packets == 0) ok = m.Fail("the movie holds no video frame", 0);
  // Even after a failure the last fragment and the index are written when
  // the disk takes them; when it does not, the movie ends with its last
  // whole fragment.
  bool playable = false;
  if (m.header_written && m.video_packets > 0) {
    const int rc = av_write_trailer(m.oc);
    if (rc < 0 || m.io_failed) {
      ok = m.Fail("cannot finish the movie", rc < 0 ? rc : 0);
      if (!m.io_failed) m.CutToLastWholeUnit();
      playable = m.HasPlayablePart();
    } else {
      playable = true;
    }
  }
  m.Release();
  if (m.close_failed) {
    // What reached the disk is unknown.
    ok = false;
    playable = false;
  }
  if (playable) {
    const int rc = m.io->Rename(m.temp_path, m.settings.path);
    if (rc < 0) {
      playable = false;
      ok = m.Fail("cannot rename the movie into place: " + std::string(std::strerror(-rc)), 0);
    }
  }
  if (!playable) m.io->Remove(m.temp_path);
  return ok;
}

void MovieWriter::Abort() {
  Impl& m = *impl_;
  if (!IsOpen()) return;
  m.Release();
  m.io->Remove(m.temp_path);
}

}  // namespace avf
