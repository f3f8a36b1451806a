#pragma once

// One output container file over libavformat.

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;

namespace hwcodec {

enum class Container : int32_t { Unknown = 0, MP4 = 1, MOV = 2, AVI = 3, OGG = 4, OPUS = 5, MP3 = 6 };

const char* ContainerFormatName(Container c);
const char* ContainerName(Container c);
Container ContainerFromPath(const std::string& path);
bool ContainerAvailableOnPlatform(Container c);
bool IsCodecAllowedInContainer(AVCodecID codec, Container c);

class Muxer {
 public:
  Muxer() = default;
  ~Muxer();
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  // `format` "mp4", "mov", "avi", "ogg", "opus" or "mp3" chooses the
  // container; anything else leaves the choice to the path's extension.
  int Open(const std::string& path, const std::string& format);
  int AddStream(const AVCodecContext* context);
  int WriteHeader();
  int WritePacket(AVPacket* packet, AVRational time_base);
  int Close();
  Container container() const { return container_; }

 private:
  AVFormatContext* context_ = nullptr;
  Container container_ = Container::Unknown;
  std::vector<AVRational> time_bases_;
  bool header_written_ = false;
  bool trailer_written_ = false;
};

}  // namespace hwcodec
