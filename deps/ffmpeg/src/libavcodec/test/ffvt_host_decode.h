#pragma once

// Decoding a file through the codec host, and the system's ffmpeg decoding
// the same file, picture by picture.

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace corevideo {
class PixelBuffer;
}

namespace ffvttest {

struct Picture {
  int64_t pts = 0;  // in the reference's time base
  std::string md5;
};

// The md5 of a pixel buffer's picture in planar form, as framemd5 hashes a
// planar 4:2:0 frame (8 bits, or 10 bits in 16-bit little-endian words).
std::string PlanarMd5(corevideo::PixelBuffer* pb);

// ffmpeg's own decode of the file, with these output options: pictures in
// output order, and the time base of their timestamps.
std::vector<Picture> Reference(const std::string& path, AVRational* tb, const std::string& output_options = "");

struct DecodeResult {
  std::vector<Picture> pictures;
  int final_ret = 0;  // AVERROR_EOF after a clean end
  int after_final = 0;
  int sessions = 0;   // filled by callers that script the sessions
};

// Decodes a file through the host with the named codec and options
// ("key=value:key=value"); pts rescaled to tb.
DecodeResult DecodeThroughHost(const std::string& path, const char* codec_name, const char* options, AVRational tb);

}  // namespace ffvttest
