#pragma once

// Streams made by the system's ffmpeg for the parser tests, and what the
// system's own tools say about them: libavcodec's public parser, ffprobe
// and the mp4 muxer's configuration records.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ffvttest {

struct StreamRecipe {
  const char* name;
  const char* codec;  // "h264" or "hevc"
  const char* args;   // ffmpeg output options
};

// The test streams, each made once per process in a private folder.
const std::vector<StreamRecipe>& Streams();
// Path of a stream's raw Annex B file, made on first use; empty on failure.
std::string StreamFile(const StreamRecipe& recipe);
std::string TempPath(const std::string& name);
// What a shell command writes on its standard output.
std::string RunAndRead(const std::string& cmd);
// The same stream encoded straight into mp4, so that it carries the
// encoder's presentation and decoding timestamps; empty on failure.
std::string StreamMp4(const StreamRecipe& recipe);

struct Packet {
  std::vector<uint8_t> data;
  int64_t pos = -1;
};
// The access units of a raw stream as libavformat splits them, and the
// stream's extradata.
bool ReadPackets(const std::string& path, std::vector<Packet>* packets, std::vector<uint8_t>* extradata);

struct ParsedFrame {
  int pict_type = 0, key_frame = 0, poc = 0;
  int field_order = 0, picture_structure = 0, repeat_pict = 0;
  int width = 0, height = 0, coded_width = 0, coded_height = 0, format = -1;
  int profile = 0, level = 0;
};
// What libavcodec's public parser reports for each access unit.
std::vector<ParsedFrame> PublicParser(const std::string& codec, const std::vector<Packet>& packets);

// ffprobe's frames (presentation order) and stream fields, as key/value maps.
std::vector<std::map<std::string, std::string>> ProbeFrames(const std::string& path);
std::map<std::string, std::string> ProbeStream(const std::string& path);

// The payload of the first box of that type in an mp4 file.
std::vector<uint8_t> Mp4Box(const std::string& path, const char type[4]);
// Copies a raw stream into mp4 with ffmpeg; the mp4's path.
std::string RemuxToMp4(const std::string& raw, const std::string& codec);

// Bytes 00 00 03 of emulation prevention in a unit.
int EmulationPreventionCount(const uint8_t* data, size_t size);

// A writer of RBSP bits for hand-made units.
class BitWriter {
 public:
  void Put(uint32_t value, int bits);
  void Ue(uint32_t value);
  void Se(int32_t value);
  // Trailing bits, then the NAL unit with emulation prevention and a start
  // code in front.
  std::vector<uint8_t> Nal(const std::vector<uint8_t>& header) const;

 private:
  std::vector<bool> bits_;
};

}  // namespace ffvttest
