/*
 * Builds the footage, music and models for the tests by running Python scripts, decodes clips
 * frame by frame with libavcodec, and renders and measures a finished edit. MakeFixtures runs two
 * scripts that leave JSON descriptions in the folder and reads these into a Fixtures, which
 * EditModelSet and DistanceToMark then work from. ClipDecoder::Read drives Next, which pulls
 * frames and supplies packets on demand; an id that lies behind costs a Close and a fresh Open. A
 * script that fails shows up as a status, an error string or a discarded JSON value.
 */
#include "edit_harness.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace edit_e2e {

namespace fs = std::filesystem;

PrivateDir::PrivateDir(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, NUL-terminated copy of the
  // pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // On failure path_ stays empty, which tells the destructor that there is nothing to remove.
  if (::mkdtemp(buf.data()) != nullptr) {
    path_ = buf.data();
    ::chmod(path_.c_str(), 0700);
  }
}

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  // The error_code overload reports filesystem errors in ec; an exception leaving a destructor
  // would end the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

const Clip& Fixtures::ByName(const std::string& name) const {
  for (const std::vector<Clip>* list : {&clips, &more_clips}) {
    for (const Clip& c : *list) {
      if (c.name == name) return c;
    }
  }
  // Static because a reference is returned. Callers recognise an unknown name by the empty path.
  static const Clip none;
  return none;
}

std::string ScriptDir() { return std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxb/src/auto_editor/test"; }

namespace {

// Single quotes turn off shell expansion. A quote inside the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream f(path);
  // A missing file gives the same discarded value as a parse error, so one is_discarded check
  // covers both.
  if (!f) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(f, nullptr, false);
}

}  // namespace

std::string RunPython(const std::string& script, const std::vector<std::string>& args, int& status) {
  std::string cmd = std::string(VEYRA_PYTHON) + " " + Quote(script);
  for (const std::string& a : args) cmd += " " + Quote(a);
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int raw = ::pclose(pipe);
  // pclose returns a wait status, not the exit code, so it has to be unpacked. A script ended by a
  // signal has no exit code and gives -1.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

Fixtures MakeFixtures(const std::string& dir, int width, int height, double seconds, std::string& error) {
  Fixtures fx;
  fx.dir = dir;
  int status = 0;
  RunPython(ScriptDir() + "/make_edit_fixtures.py",
            {dir, std::to_string(width), std::to_string(height), std::to_string(seconds)}, status);
  if (status != 0) {
    error = "make_edit_fixtures.py failed";
    return fx;
  }
  RunPython(ScriptDir() + "/make_edit_models.py", {dir}, status);
  if (status != 0) {
    error = "make_edit_models.py failed";
    return fx;
  }
  const nlohmann::json doc = ReadJson(dir + "/fixtures.json");
  const nlohmann::json models = ReadJson(dir + "/models.json");
  if (doc.is_discarded() || models.is_discarded()) {
    error = "fixture descriptions missing";
    return fx;
  }
  // at() and get() throw on a missing key or a wrong type; only absent or unparsable files are
  // reported through error.
  fx.fps = doc.at("fps").get<float>();
  fx.width = doc.at("width").get<int>();
  fx.height = doc.at("height").get<int>();
  fx.music_wav = doc.at("music").get<std::string>();
  fx.beats = doc.at("beats").get<std::vector<double>>();
  fx.music_seconds = doc.at("music_seconds").get<double>();
  for (const auto& [key, list] : {std::pair{"clips", &fx.clips}, std::pair{"more_clips", &fx.more_clips}}) {
    for (const auto& c : doc.at(key)) {
      list->push_back({c.at("name").get<std::string>(), c.at("path").get<std::string>(), c.at("frames").get<int>()});
    }
  }
  // Keys are either "beat" or a decimal position in the model set; stoi throws on a key that does
  // not start with a number.
  for (const auto& [key, value] : models.items()) {
    if (key == "beat") fx.beat_model = value.get<std::string>();
    else fx.models[std::stoi(key)] = value.get<std::string>();
  }
  // The tests build on these counts. With 20 beats, for example, TrackDocument gets the bounds 0,
  // beats[16] and music_seconds, hence two segments.
  if (fx.clips.size() != 6 || fx.more_clips.size() != 3 || fx.beats.size() < 20 || fx.beat_model.empty()) {
    error = "incomplete fixtures";
  }
  return fx;
}

vxa::dynamic_ae::ModelInfo EditModelSet(const Fixtures& fx) {
  vxa::dynamic_ae::ModelInfo info;
  for (const auto& [position, path] : fx.models) {
    info.items[static_cast<size_t>(position)].model_path = path;
    info.items[static_cast<size_t>(position)].engine = vxa::kAIEngineMNN;
  }
  // The generated models are for the CPU engine: keep the engines as set.
  info.modify_model_path = false;
  return info;
}

// ---------------------------------------------------------------------------
// Decoder

struct ClipDecoder::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  int stream = -1;
  bool flushing = false;
};

std::atomic<int64_t>& ClipDecoder::DecodedFrames() {
  static std::atomic<int64_t> count{0};
  return count;
}

ClipDecoder::ClipDecoder(const std::string& path) : path_(path), s_(new State) { ok_ = Open(); }

ClipDecoder::~ClipDecoder() { Close(); }

// Frees nothing on failure: whatever was allocated so far stays in s_ until Close, which checks
// each pointer.
bool ClipDecoder::Open() {
  next_id_ = 0;
  if (avformat_open_input(&s_->format, path_.c_str(), nullptr, nullptr) != 0) return false;
  if (avformat_find_stream_info(s_->format, nullptr) < 0) return false;
  const AVCodec* decoder = nullptr;
  s_->stream = av_find_best_stream(s_->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (s_->stream < 0 || decoder == nullptr) return false;
  s_->codec = avcodec_alloc_context3(decoder);
  if (s_->codec == nullptr) return false;
  if (avcodec_parameters_to_context(s_->codec, s_->format->streams[s_->stream]->codecpar) < 0) return false;
  s_->codec->thread_count = 1;
  if (avcodec_open2(s_->codec, decoder, nullptr) < 0) return false;
  s_->packet = av_packet_alloc();
  s_->frame = av_frame_alloc();
  s_->flushing = false;
  return s_->packet != nullptr && s_->frame != nullptr;
}

void ClipDecoder::Close() {
  // sws_freeContext cannot null the caller's pointer as the other calls do; the reset of the whole
  // State below does that, and also clears stream and flushing for the next Open.
  if (s_->sws) sws_freeContext(s_->sws);
  if (s_->frame) av_frame_free(&s_->frame);
  if (s_->packet) av_packet_free(&s_->packet);
  if (s_->codec) avcodec_free_context(&s_->codec);
  if (s_->format) avformat_close_input(&s_->format);
  *s_ = State();
}

// Asks for a frame first and sends a packet only on EAGAIN, since one packet may yield no frame or
// several.
bool ClipDecoder::Next(cv::Mat* bgr) {
  for (;;) {
    const int got = avcodec_receive_frame(s_->codec, s_->frame);
    if (got == 0) {
      ++DecodedFrames();
      ++next_id_;
      if (bgr != nullptr) {
        const int w = s_->frame->width;
        const int h = s_->frame->height;
        // The context is reused while size and pixel format stay the same. Source and target sizes
        // are equal, so only the format changes.
        s_->sws = sws_getCachedContext(s_->sws, w, h, static_cast<AVPixelFormat>(s_->frame->format), w, h,
                                       AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (s_->sws == nullptr) return false;
        bgr->create(h, w, CV_8UC3);
        uint8_t* planes[1] = {bgr->data};
        const int strides[1] = {static_cast<int>(bgr->step[0])};
        sws_scale(s_->sws, s_->frame->data, s_->frame->linesize, 0, h, planes, strides);
      }
      av_frame_unref(s_->frame);
      return true;
    }
    if (got == AVERROR_EOF) return false;
    if (got != AVERROR(EAGAIN)) return false;
    if (s_->flushing) return false;
    // The decoder wants input: the next packet of the video stream.
    for (;;) {
      const int read = av_read_frame(s_->format, s_->packet);
      if (read < 0) {
        s_->flushing = true;
        // A null packet starts draining: the frames the decoder still holds come out before it
        // answers EOF.
        avcodec_send_packet(s_->codec, nullptr);
        break;
      }
      if (s_->packet->stream_index != s_->stream) {
        av_packet_unref(s_->packet);
        continue;
      }
      const int sent = avcodec_send_packet(s_->codec, s_->packet);
      // The decoder keeps its own reference to the data, so the packet can be released for the
      // next read.
      av_packet_unref(s_->packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
      break;
    }
  }
}

int ClipDecoder::Read(const std::vector<int32_t>& ids, const std::function<int(const cv::Mat&, int)>& sink) {
  if (!ok_) return -1;
  cv::Mat bgr;
  for (int32_t id : ids) {
    // next_id_ is the id of the frame that comes out next. After frame 5 it is 6, so asking for 5
    // again also restarts from frame 0.
    if (id < next_id_) {
      Close();
      ok_ = Open();
      if (!ok_) return -1;
    }
    // Skipped frames must still be decoded, as later ones may be predicted from them, but they are
    // not converted. For ids 3 and 7, frames 0 to 2 and 4 to 6 pass through here.
    while (next_id_ < id) {
      if (!Next(nullptr)) return -1;
    }
    if (!Next(&bgr)) return -1;
    // The same Mat is refilled for the next id, so a sink that keeps the pixels must clone them.
    const int code = sink(bgr, id);
    if (code != 0) return code;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Judges

nlohmann::json RenderAndProbe(const std::string& dir, const std::vector<RenderClip>& clips,
                              const std::string& music, double music_start, double music_end) {
  nlohmann::json edit;
  edit["clips"] = nlohmann::json::array();
  for (const RenderClip& c : clips) edit["clips"].push_back({{"path", c.path}, {"start", c.start}, {"end", c.end}});
  edit["music"] = music;
  edit["music_start"] = music_start;
  edit["music_end"] = music_end;
  // Numbers the files render1, render2 and so on, so a later render in the same folder does not
  // overwrite an earlier one.
  static int serial = 0;
  const std::string base = dir + "/render" + std::to_string(++serial);
  {
    // The inner scope closes the stream, so the JSON is on disk before the script opens it.
    std::ofstream f(base + ".json");
    f << edit.dump();
  }
  int status = 0;
  const std::string out = RunPython(ScriptDir() + "/render_edit.py", {base + ".json", base + ".mp4"}, status);
  if (status != 0) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(out, nullptr, false);
}

double DistanceToMark(const Fixtures& fx, const std::vector<double>& marks, double t) {
  // Starting from the two ends of the music keeps the result defined when marks is empty. With 60
  // s of music and marks 10 and 20, t = 59.5 gives 0.5.
  double best = std::min(std::fabs(t), std::fabs(t - fx.music_seconds));
  for (double b : marks) best = std::min(best, std::fabs(t - b));
  return best;
}

}  // namespace edit_e2e
