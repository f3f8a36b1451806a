/*
 * Turns encoded packets into one container file through libavformat, after deciding which
 * container is wanted and which codecs it takes. The order is Open, AddStream for each stream,
 * WriteHeader, WritePacket as often as needed, then Close; calls made too early return kNotReady.
 * The header step records each stream's final time base, and packet writing rescales to it. After
 * Close the same object can be opened for another file.
 */
#include "format/muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cctype>

#include "codec/hw_status.h"
#include "llog/llog.h"

namespace hwcodec {

// These are libavformat's short names. OPUS gives "ogg" because an .opus file is an Ogg stream;
// the stricter codec rule for it lives in IsCodecAllowedInContainer. Values outside the enum fall
// to the empty default.
const char* ContainerFormatName(Container c) {
  switch (c) {
    case Container::MP4: return "mp4";
    case Container::MOV: return "mov";
    case Container::AVI: return "avi";
    case Container::OGG: return "ogg";
    case Container::OPUS: return "ogg";
    case Container::MP3: return "mp3";
    default: return "";
  }
}

const char* ContainerName(Container c) {
  switch (c) {
    case Container::MP4: return "MP4";
    case Container::MOV: return "MOV";
    case Container::AVI: return "AVI";
    case Container::OGG: return "OGG";
    case Container::OPUS: return "OPUS";
    case Container::MP3: return "MP3";
    default: return "Unknown";
  }
}

// The text after the last dot decides, in any letter case: "a.OGA" becomes "oga" and gives OGG. A
// dot in a folder name does no harm, since "/x.d/file" yields "d/file", which matches nothing.
Container ContainerFromPath(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return Container::Unknown;
  std::string ext = path.substr(dot + 1);
  // The cast matters because tolower is undefined for negative char values, which bytes above 127
  // can be.
  for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  if (ext == "mp4" || ext == "m4v" || ext == "m4a") return Container::MP4;
  if (ext == "mov") return Container::MOV;
  if (ext == "avi") return Container::AVI;
  if (ext == "ogg" || ext == "oga") return Container::OGG;
  if (ext == "opus") return Container::OPUS;
  if (ext == "mp3") return Container::MP3;
  return Container::Unknown;
}

// AVI is still recognised by name and extension, so Open can report it by name before refusing it.
bool ContainerAvailableOnPlatform(Container c) { return c != Container::Unknown && c != Container::AVI; }

bool IsCodecAllowedInContainer(AVCodecID codec, Container c) {
  switch (c) {
    case Container::MP4:
      return codec == AV_CODEC_ID_MJPEG || codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC ||
             codec == AV_CODEC_ID_MP3 || codec == AV_CODEC_ID_AAC || codec == AV_CODEC_ID_OPUS;
    case Container::MOV:
      return codec == AV_CODEC_ID_MJPEG || codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC ||
             codec == AV_CODEC_ID_MP3 || codec == AV_CODEC_ID_AAC;
    case Container::AVI:
      return codec == AV_CODEC_ID_MJPEG || codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC ||
             codec == AV_CODEC_ID_MP3 || codec == AV_CODEC_ID_PCM_S16LE;
    case Container::OGG: return codec == AV_CODEC_ID_VORBIS || codec == AV_CODEC_ID_OPUS;
    case Container::OPUS: return codec == AV_CODEC_ID_OPUS;
    case Container::MP3: return codec == AV_CODEC_ID_MP3;
    default: return false;
  }
}

Muxer::~Muxer() {
  // Only releases resources and writes no trailer; a finished file needs Close first.
  if (!context_) return;
  if (!(context_->oformat->flags & AVFMT_NOFILE) && context_->pb) avio_closep(&context_->pb);
  avformat_free_context(context_);
}

int Muxer::Open(const std::string& path, const std::string& format) {
  if (format == "mp4") {
    container_ = Container::MP4;
  } else if (format == "mov") {
    container_ = Container::MOV;
  } else if (format == "avi") {
    container_ = Container::AVI;
  } else if (format == "ogg") {
    container_ = Container::OGG;
  } else if (format == "opus") {
    container_ = Container::OPUS;
  } else if (format == "mp3") {
    container_ = Container::MP3;
  } else {
    container_ = ContainerFromPath(path);
    if (container_ == Container::Unknown) {
      LLOGE << "unknown/unsupported container for " << path << " fmt=" << format;
      return kUnsupported;
    }
  }
  if (!ContainerAvailableOnPlatform(container_)) {
    LLOGE << "container " << ContainerName(container_) << " not available on this platform";
    return kUnsupported;
  }
  AVFormatContext* ctx = nullptr;
  const int r = avformat_alloc_output_context2(&ctx, nullptr, ContainerFormatName(container_), path.c_str());
  if (r < 0 || !ctx) {
    LLOGE << "alloc_output_context2 failed for " << path << " fmt=" << ContainerFormatName(container_) << ": "
          << FFErrStr(r);
    return kOpenFailed;
  }
  context_ = ctx;
  header_written_ = false;
  trailer_written_ = false;
  time_bases_.clear();
  return kOk;
}

// Returns the new stream's index, 0 or above, so a negative result is an error code. The encoder's
// context is copied from, not kept.
int Muxer::AddStream(const AVCodecContext* context) {
  if (!context_) return kNotReady;
  if (!context) return kInvalidArgument;
  if (!IsCodecAllowedInContainer(context->codec_id, container_)) {
    LLOGE << "codec id " << int(context->codec_id) << " not allowed in container " << ContainerName(container_);
    return kUnsupported;
  }
  AVStream* stream = avformat_new_stream(context_, nullptr);
  if (!stream) return kRuntimeFailure;
  const int r = avcodec_parameters_from_context(stream->codecpar, context);
  if (r < 0) {
    LLOGE << "parameters_from_context failed: " << FFErrStr(r);
    return kRuntimeFailure;
  }
  // Only a wish: the muxer may pick another time base when the header is written.
  stream->time_base = context->time_base;
  // A zero tag lets the muxer choose the one its own container uses for this codec.
  stream->codecpar->codec_tag = 0;
  return stream->index;
}

int Muxer::WriteHeader() {
  if (!context_) return kNotReady;
  if (header_written_) return kOk;
  if (!(context_->oformat->flags & AVFMT_NOFILE)) {
    const int r = avio_open(&context_->pb, context_->url, AVIO_FLAG_WRITE);
    if (r < 0) {
      LLOGE << "avio_open failed: " << FFErrStr(r);
      return kIoFailure;
    }
  }
  const int r = avformat_write_header(context_, nullptr);
  if (r < 0) {
    LLOGE << "avformat_write_header failed: " << FFErrStr(r);
    return kIoFailure;
  }
  // Read back after the header, because writing it can change the time bases. The vector's size
  // also fixes which stream indexes WritePacket accepts.
  time_bases_.resize(context_->nb_streams);
  for (unsigned i = 0; i < context_->nb_streams; ++i) time_bases_[i] = context_->streams[i]->time_base;
  header_written_ = true;
  return kOk;
}

int Muxer::WritePacket(AVPacket* packet, AVRational time_base) {
  if (!context_ || !header_written_) return kNotReady;
  if (!packet) return kInvalidArgument;
  if (packet->stream_index < 0 || size_t(packet->stream_index) >= time_bases_.size()) {
    LLOGE << "WritePacket bad stream_index " << packet->stream_index;
    return kInvalidArgument;
  }
  // Changes the caller's packet in place. From 1/16000 to 1/1000, for example, a pts of 1024
  // becomes 64.
  av_packet_rescale_ts(packet, time_base, time_bases_[size_t(packet->stream_index)]);
  // Takes over the packet's reference and may hold the data back to interleave streams by time.
  const int r = av_interleaved_write_frame(context_, packet);
  if (r < 0) {
    LLOGW << "interleaved_write_frame failed: " << FFErrStr(r);
    return kIoFailure;
  }
  return kOk;
}

int Muxer::Close() {
  if (!context_) return kOk;
  int status = kOk;
  // A trailer is valid only after a written header, so a muxer closed early skips it.
  if (header_written_ && !trailer_written_) {
    const int r = av_write_trailer(context_);
    if (r < 0) {
      LLOGW << "av_write_trailer failed: " << FFErrStr(r);
      status = kIoFailure;
    }
    trailer_written_ = true;
  }
  if (!(context_->oformat->flags & AVFMT_NOFILE) && context_->pb) {
    // A write that failed earlier, or that fails while the last buffer goes
    // out, is only seen here.
    avio_flush(context_->pb);
    if (context_->pb->error < 0) status = kIoFailure;
    avio_closep(&context_->pb);
  }
  // Freeing the context does not close the output, which is why that was done just before.
  avformat_free_context(context_);
  context_ = nullptr;
  header_written_ = false;
  return status;
}

}  // namespace hwcodec
