/*
 * Makes small test streams with the ffmpeg tool and extracts facts about them to check a parser
 * against. A recipe becomes a file in a temporary folder that lasts as long as the process, and
 * later calls reuse that file. ReadPackets splits such a file into access units, which
 * PublicParser turns into one record each, while the probe functions parse ffprobe's text through
 * RunAndRead and Sections. BitWriter stands apart and builds NAL units bit by bit, without any
 * tool.
 */
#include "ffvt_stream_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ffvttest {
namespace {

// The string is allocated and never freed, so the exit handler can still read the path whatever
// the order in which statics are destroyed.
const std::string& Dir() {
  static const std::string& dir = *new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ffvt-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so templ holds the real path afterwards.
    if (!mkdtemp(templ.data())) std::abort();
    chmod(templ.c_str(), 0700);
    std::atexit([] {
      std::error_code ec;
      // The error_code overload reports a failed removal without throwing, as an exception leaving
      // an exit handler would terminate the process.
      std::filesystem::remove_all(Dir(), ec);
    });
    return templ;
  }());
  return dir;
}


// Turns each "[FRAME] ... [/FRAME]" block into a map, so a line "pts=0" becomes the entry pts with
// value 0. Blocks keep their order in the text.
std::vector<std::map<std::string, std::string>> Sections(const std::string& text, const std::string& tag) {
  std::vector<std::map<std::string, std::string>> out;
  size_t pos = 0;
  const std::string open = "[" + tag + "]", close = "[/" + tag + "]";
  while ((pos = text.find(open, pos)) != std::string::npos) {
    const size_t end = text.find(close, pos);
    // A block without its closing tag, as in output cut short, is dropped.
    if (end == std::string::npos) break;
    std::map<std::string, std::string> fields;
    size_t line = pos + open.size();
    while (line < end) {
      size_t eol = text.find('\n', line);
      if (eol == std::string::npos || eol > end) eol = end;
      const std::string l = text.substr(line, eol - line);
      const size_t eq = l.find('=');
      // Splits at the first equals sign, so a value may contain others. Metadata lines starting
      // with TAG: are left out.
      if (eq != std::string::npos && l.rfind("TAG:", 0) != 0) fields[l.substr(0, eq)] = l.substr(eq + 1);
      line = eol + 1;
    }
    out.push_back(std::move(fields));
    pos = end + close.size();
  }
  return out;
}

}  // namespace

// The exit status is not passed on: a command that fails without output gives the same empty
// string as one that could not be started.
std::string RunAndRead(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// The name becomes the file name and so has to be unique, or two recipes would share one file. The
// codec serves as ffmpeg's raw muxer name too, and args go unquoted into a shell command.
const std::vector<StreamRecipe>& Streams() {
  static const std::vector<StreamRecipe> streams = {
      {"h264_bpyramid", "h264", "-c:v libx264 -bf 3 -b-pyramid normal -g 12 -sc_threshold 0"},
      {"h264_opengop", "h264", "-c:v libx264 -bf 2 -x264-params open-gop=1:keyint=10:min-keyint=10:scenecut=0"},
      {"h264_10bit", "h264", "-c:v libx264 -pix_fmt yuv420p10le -bf 2 -g 8 -vf setsar=4/3"},
      {"h264_interlaced", "h264", "-c:v libx264 -flags +ildct+ilme -x264-params tff=1 -bf 2 -g 10"},
      {"h264_slices", "h264", "-c:v libx264 -x264-params slices=4 -bf 1 -g 9 -color_range pc -colorspace bt709"},
      {"h264_baseline", "h264", "-c:v libx264 -profile:v baseline -g 7"},
      {"hevc_bpyramid", "hevc", "-c:v libx265 -x265-params log-level=error:bframes=4:b-pyramid=1:keyint=12:min-keyint=12:scenecut=0"},
      {"hevc_opengop", "hevc", "-c:v libx265 -x265-params log-level=error:open-gop=1:keyint=8:min-keyint=8:scenecut=0:bframes=3"},
      {"hevc_10bit", "hevc", "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error:keyint=10:bframes=2"},
      {"hevc_slices", "hevc", "-c:v libx265 -x265-params log-level=error:slices=3:keyint=9:bframes=2"},
      {"hevc_interlaced", "hevc", "-c:v libx265 -x265-params log-level=error:interlace=tff:keyint=10:bframes=2"},
      // Cropped to sizes the coding blocks do not divide; the HEVC one over
      // open GOPs whose leading pictures are referenced.
      {"h264_cropped", "h264", "-vf crop=170:98 -c:v libx264 -bf 2 -g 10"},
      // A colour description in the sequence's parameters.
      {"hevc_colour", "hevc",
       "-c:v libx265 -color_primaries bt709 -color_trc smpte2084 -colorspace bt2020nc -x265-params log-level=error:keyint=10:bframes=2"},
      // Two pictures a coded video sequence: each count starts at 0 again
      // after a sequence whose last count is 1.
      {"hevc_two_picture_gops", "hevc", "-c:v libx265 -x265-params log-level=error:keyint=2:min-keyint=2:bframes=0:open-gop=0"},
      {"hevc_cropped", "hevc",
       "-vf crop=172:100 -c:v libx265 -x265-params "
       "log-level=error:open-gop=1:keyint=8:min-keyint=8:scenecut=0:bframes=3:b-pyramid=1"},
      // A still picture: its predicted slices are a few bytes each.
      {"h264_still", "h264", "-vf geq=lum=128:cb=128:cr=128 -c:v libx264 -bf 2 -g 12"},
      // A first sequence of two pictures (counts 0 and 1), then an IDR that
      // opens a sequence with reordered pictures.
      {"hevc_short_first_gop", "hevc",
       "-force_key_frames 0,0.08 -forced-idr 1 -c:v libx265 -x265-params "
       "log-level=error:keyint=12:min-keyint=12:scenecut=0:bframes=3:open-gop=0"},
  };
  return streams;
}

std::string TempPath(const std::string& name) { return Dir() + "/" + name; }

std::string StreamFile(const StreamRecipe& recipe) {
  static std::mutex mutex;
  // Held during the encoding as well, so that another thread cannot find the path existing while
  // ffmpeg is still writing it.
  std::lock_guard<std::mutex> lock(mutex);
  const std::string path = TempPath(std::string(recipe.name) + (std::strcmp(recipe.codec, "h264") == 0 ? ".h264" : ".hevc"));
  if (std::filesystem::exists(path)) return path;
  // Every stream has 30 pictures at 25 per second, so a key interval of 12 gives key pictures at
  // 0, 12 and 24.
  const std::string cmd = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 "
                                      "-frames:v 30 ") + recipe.args + " -f " + recipe.codec + " '" + path + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return path;
}

std::string StreamMp4(const StreamRecipe& recipe) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string path = TempPath(std::string(recipe.name) + ".mp4");
  if (std::filesystem::exists(path)) return path;
  // The hvc1 tag declares that HEVC parameter sets are in the sample description, not in the
  // samples; the muxer would otherwise write hev1.
  const std::string cmd = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 "
                                      "-frames:v 30 ") + recipe.args + (std::strcmp(recipe.codec, "hevc") == 0 ? " -tag:v hvc1" : "") +
                          " -f mp4 '" + path + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return path;
}

// Appends to packets without clearing it, and extradata may be null. A file with more or fewer
// than one stream is refused.
bool ReadPackets(const std::string& path, std::vector<Packet>* packets, std::vector<uint8_t>* extradata) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  bool ok = avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams == 1;
  if (ok && extradata) {
    const AVCodecParameters* par = fmt->streams[0]->codecpar;
    extradata->assign(par->extradata, par->extradata + par->extradata_size);
  }
  AVPacket* pkt = av_packet_alloc();
  while (ok && av_read_frame(fmt, pkt) >= 0) {
    Packet p;
    // Copied, because the unref below gives up the demuxer's data.
    p.data.assign(pkt->data, pkt->data + pkt->size);
    p.pos = pkt->pos;
    packets->push_back(std::move(p));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return ok;
}

// Returns one entry per packet, in packet order. Parser and context live through the whole loop,
// since later units depend on parameter sets and order counts from earlier ones.
std::vector<ParsedFrame> PublicParser(const std::string& codec, const std::vector<Packet>& packets) {
  std::vector<ParsedFrame> out;
  const AVCodecID id = codec == "h264" ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
  AVCodecParserContext* parser = av_parser_init(id);
  AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(id));
  // Each packet is already a whole access unit, so the parser must not search for boundaries,
  // which would delay its output by a unit.
  parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  for (const Packet& p : packets) {
    uint8_t* data = nullptr;
    int size = 0;
    // The parser reads with the padding the framework promises its inputs.
    std::vector<uint8_t> padded(p.data);
    padded.resize(p.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The size passed leaves the padding out, so the zeros are not parsed as stream data.
    av_parser_parse2(parser, ctx, &data, &size, padded.data(), static_cast<int>(p.data.size()), AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    ParsedFrame f;
    f.pict_type = parser->pict_type;
    f.key_frame = parser->key_frame;
    f.poc = parser->output_picture_number;
    f.field_order = parser->field_order;
    f.picture_structure = parser->picture_structure;
    f.repeat_pict = parser->repeat_pict;
    f.width = parser->width;
    f.height = parser->height;
    f.coded_width = parser->coded_width;
    f.coded_height = parser->coded_height;
    f.format = parser->format;
    // Profile and level are reported through the codec context, the other values through the
    // parser context.
    f.profile = ctx->profile;
    f.level = ctx->level;
    out.push_back(f);
  }
  avcodec_free_context(&ctx);
  av_parser_close(parser);
  return out;
}

std::vector<std::map<std::string, std::string>> ProbeFrames(const std::string& path) {
  return Sections(RunAndRead("ffprobe -v error -select_streams v:0 -show_frames '" + path + "'"), "FRAME");
}

std::map<std::string, std::string> ProbeStream(const std::string& path) {
  auto s = Sections(RunAndRead("ffprobe -v error -select_streams v:0 -show_streams '" + path + "'"), "STREAM");
  // No matching stream, or a failed ffprobe, gives an empty map.
  return s.empty() ? std::map<std::string, std::string>() : s[0];
}

std::string RemuxToMp4(const std::string& raw, const std::string& codec) {
  // Appended to the full name: a.h264 becomes a.h264.mp4, which cannot collide with the a.mp4 of
  // StreamMp4.
  const std::string out = raw + ".mp4";
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + raw + "' -c copy " +
                          (codec == "hevc" ? "-tag:v hvc1 " : "") + "'" + out + "'";
  return std::system(cmd.c_str()) == 0 ? out : std::string();
}

// Searches the bytes for the type instead of walking the box tree, which finds nested boxes
// without knowing their parents. Returns an empty vector when nothing fits.
std::vector<uint8_t> Mp4Box(const std::string& path, const char type[4]) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Starts at 4 because a box's size field takes the four bytes before its type.
  for (size_t i = 4; i + 4 <= d.size(); ++i) {
    if (std::memcmp(&d[i], type, 4) != 0) continue;
    // The size is big-endian and includes the 8 header bytes: 00 00 00 10 means 16, hence a
    // payload of 8.
    const size_t size = (size_t{d[i - 4]} << 24) | (size_t{d[i - 3]} << 16) | (size_t{d[i - 2]} << 8) | d[i - 1];
    // Passes over type bytes that occur by chance in other data, when the size before them is
    // impossible. The special sizes 0 and 1 are passed over too.
    if (size < 8 || i - 4 + size > d.size()) continue;
    return std::vector<uint8_t>(d.begin() + static_cast<long>(i) + 4, d.begin() + static_cast<long>(i - 4 + size));
  }
  return {};
}

int EmulationPreventionCount(const uint8_t* data, size_t size) {
  int count = 0;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == 3 && data[i - 1] == 0 && data[i - 2] == 0) ++count;
  }
  return count;
}

// Writes the lowest bits of value, highest first: Put(5, 4) appends 0101. bits may be at most 32,
// the width of value.
void BitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
}

// Unsigned Exp-Golomb code: value + 1 in binary, preceded by one zero for each bit after its
// first. For 4, v is 5 and len is 2, which gives 00 then 101.
void BitWriter::Ue(uint32_t value) {
  // Widened first, as the largest 32-bit value plus 1 would wrap to 0.
  const uint64_t v = uint64_t{value} + 1;
  int len = 0;
  while ((v >> len) > 1) ++len;
  Put(0, len);
  for (int i = len; i >= 0; --i) bits_.push_back((v >> i) & 1);
}

// Maps signed values to unsigned codes, positive ones to odd and the others to even: 0, 1, -1, 2,
// -2 become 0, 1, 2, 3, 4.
void BitWriter::Se(int32_t value) {
  Ue(value > 0 ? static_cast<uint32_t>(2 * int64_t{value} - 1) : static_cast<uint32_t>(-2 * int64_t{value}));
}

std::vector<uint8_t> BitWriter::Nal(const std::vector<uint8_t>& header) const {
  // Works on a copy, so the writer stays unchanged and can make another unit or take more bits.
  std::vector<bool> bits = bits_;
  // The stop bit is added even when the bits already fill whole bytes, which then costs one more
  // byte, 0x80. Bits 00101 become 00101100, or 0x2C.
  bits.push_back(true);
  while (bits.size() % 8) bits.push_back(false);
  std::vector<uint8_t> rbsp(header);
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t b = 0;
    for (int j = 0; j < 8; ++j) b = static_cast<uint8_t>((b << 1) | bits[i + j]);
    rbsp.push_back(b);
  }
  // The start code goes in ahead of the loop, since escaping would break its own zeros.
  std::vector<uint8_t> out = {0, 0, 0, 1};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // Two zeros followed by a byte up to 3 could be read as a start code or an escape, so 00 00 01
    // is written as 00 00 03 01.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      // The inserted 3 breaks the run, so counting starts afresh: 00 00 00 00 becomes 00 00 03 00
      // 00.
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace ffvttest
