// The music back end as a program linked with libcamfx alone uses it: real
// music decoded by ffmpeg, its beats as a second beat tracker hears them,
// and the answers for music and libraries the matcher cannot use.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "porta_cut.h"

namespace {

using vxa::dynamic_ae::MusicSectionInfo;
using vxb::porta_cut::InputMusicInfo;
using vxb::porta_cut::OutputMusicResult;
using vxb::porta_cut::PortaCut;

class MusicScratch {
 public:
  MusicScratch() {
    char tmpl[] = "/tmp/porta_cut_music_XXXXXX";
    if (const char* p = mkdtemp(tmpl)) {
      path_ = p;
      chmod(p, 0700);
    }
  }
  ~MusicScratch() {
    if (path_.empty()) return;
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& MusicDir() {
  static MusicScratch scratch;
  return scratch.path();
}

// Standard output of a shell command; the test fails when it does.
std::string MusicShell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << command << "\n" << out;
  return out;
}

// The engineered onset model of the beat tests, in the plain form the model
// loader takes without a key: the model bytes and a closing 0xff.
const std::string& BeatModel() {
  static const std::string path = [] {
    const std::string dir = MusicDir() + "/models";
    MusicShell(std::string(VEYRA_PYTHON) + " " VEYRA_SOURCE_DIR
               "/deps/vxr/vxa/src/nlp/wavebeat/test/make_wavebeat_model.py '" + dir + "' 2>&1");
    return dir + "/onset_plain.onnx";
  }();
  return path;
}

std::string WesnothTrack(const std::string& name) {
  const std::string found =
      MusicShell("ls -d /usr/share/games/wesnoth/*/data/core/music/" + name + " | head -n 1");
  return found.substr(0, found.find('\n'));
}

// Twenty seconds of a click track made by ffmpeg: a click every half second
// from 0.25 s, every fourth one accented, over quiet pink noise (without a
// background aubio's beat tracker loses the weak clicks).
std::string ClickMusic() {
  static const std::string wav = [] {
    const std::string out = MusicDir() + "/clicks.wav";
    MusicShell("ffmpeg -v error -y -f lavfi -i 'anoisesrc=a=0.01:c=pink:s=44100:d=20:seed=3' -f lavfi -i "
               "\"aevalsrc='gte(t,0.25)*if(lt(mod(t-0.25,2),0.5),0.8,0.4)*sin(2*PI*1000*t)*"
               "exp(-mod(t-0.25,0.5)*490)':s=44100:d=20\" -filter_complex amix=inputs=2:normalize=0 -ac 2 "
               "-c:a pcm_s16le '" + out + "' 2>&1");
    return out;
  }();
  return wav;
}

// Forty seconds of a real track, as 44.1 kHz stereo WAV.
std::string RealMusic() {
  static const std::string wav = [] {
    const std::string out = MusicDir() + "/battle.wav";
    MusicShell("ffmpeg -v error -y -ss 20 -t 40 -i '" + WesnothTrack("battle.ogg") + "' -ac 2 -ar 44100 '" + out +
               "' 2>&1");
    return out;
  }();
  return wav;
}

std::vector<double> OutsideBeats(const std::string& wav) {
  std::istringstream in(MusicShell("aubiotrack -i '" + wav + "' 2>/dev/null"));
  std::vector<double> beats;
  for (double t = 0; in >> t;) beats.push_back(t);
  return beats;
}

double NearestGap(const std::vector<double>& beats, double t) {
  double best = std::numeric_limits<double>::infinity();
  for (double b : beats) best = std::min(best, std::fabs(b - t));
  return best;
}

MusicSectionInfo Section(double start, double end, float score = 0.5f) {
  MusicSectionInfo s;
  s.start_time = start;
  s.end_time = end;
  s.score = score;
  s.filter_name = "normal";
  s.trim_gaps = {0.5, 0.5};
  s.expand_gaps = {0.5, 0.5};
  return s;
}

// A library description of a track: its beats, every fourth one a downbeat,
// segments of eight seconds and one rise and one drop.
nlohmann::json TrackDocument(const nlohmann::json& id, const std::vector<double>& beats, double duration) {
  nlohmann::json doc;
  doc["metadata"] = {{"song_id", id}, {"duration", duration}, {"audio_file", "track.ogg"}};
  nlohmann::json all = nlohmann::json::array();
  nlohmann::json downs = nlohmann::json::array();
  for (size_t i = 0; i < beats.size(); ++i) {
    all.push_back(beats[i]);
    if (i % 4 == 0) downs.push_back(beats[i]);
  }
  doc["time_axis"] = {{"beats", all}, {"downbeats", downs}};
  doc["segments"] = nlohmann::json::array();
  for (double t = 0; t < duration - 1e-9; t += 8.0) {
    doc["segments"].push_back({{"start", t}, {"end", std::min(t + 8.0, duration)}, {"label", "verse"}});
  }
  doc["emotion_marks"] = {{"points", {{"rise", {duration * 0.3}}, {"drop", {duration * 0.7}}}}};
  return doc;
}

std::vector<double> Grid(double step, double until) {
  std::vector<double> beats;
  for (double t = 0; t <= until + 1e-9; t += step) beats.push_back(t);
  return beats;
}

}  // namespace

// Checks the clips of a matched answer: laid end to end from where the
// music starts, every cut falls within 70 ms of one of `beats`, and every
// new in and out point stays within what its section allows.
void ExpectCutsOnBeats(const std::vector<MusicSectionInfo>& sections, const OutputMusicResult& result,
                       const std::vector<double>& beats) {
  ASSERT_EQ(result.clip_adjusts.size(), sections.size());
  double t = result.final_music_start_time;
  for (size_t i = 0; i < sections.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& adjust = result.clip_adjusts[i];
    EXPECT_GE(adjust.first, sections[i].start_time - sections[i].expand_gaps.first - 1e-9);
    EXPECT_LE(adjust.first, sections[i].start_time + sections[i].trim_gaps.first + 1e-9);
    EXPECT_GE(adjust.second, sections[i].end_time - sections[i].trim_gaps.second - 1e-9);
    EXPECT_LE(adjust.second, sections[i].end_time + sections[i].expand_gaps.second + 1e-9);
    t += adjust.second - adjust.first;
    EXPECT_LT(NearestGap(beats, t), 0.070) << "cut at " << t;
  }
  EXPECT_NEAR(t, result.final_music_end_time, 0.02);
}

// A music file the user chose: the matcher analyses it, and the cuts fall on
// the beats aubio's beat tracker finds in it.
TEST(PortaCutMusic, OrderMusicCutsFallOnTheTracksBeats) {
  const std::string wav = ClickMusic();
  const std::vector<double> beats = OutsideBeats(wav);
  ASSERT_GT(beats.size(), 20u);
  const std::vector<MusicSectionInfo> sections = {Section(10.0, 13.3), Section(40.0, 42.7), Section(5.0, 9.1),
                                                  Section(0.0, 2.4)};
  InputMusicInfo input;
  input.order_music_path = wav;
  input.beat_model_path = BeatModel();
  OutputMusicResult result;
  result.music_id = "unchanged";
  ASSERT_EQ(PortaCut::RunBackendMusic(input, sections, result), 0);
  EXPECT_EQ(result.music_path, wav);
  EXPECT_EQ(result.music_id, "unchanged");
  EXPECT_EQ(result.loop_times, 1);
  EXPECT_EQ(result.music_repeat_start, -1.0);
  EXPECT_EQ(result.music_repeat_end, -1.0);
  ExpectCutsOnBeats(sections, result, beats);

  // A second call adds its clip adjustments after the first call's.
  ASSERT_EQ(PortaCut::RunBackendMusic(input, sections, result), 0);
  ASSERT_EQ(result.clip_adjusts.size(), 2 * sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(result.clip_adjusts[i + sections.size()], result.clip_adjusts[i]);
  }
}

// Inputs the music back end cannot use, each with its code and with what
// it leaves in the caller's record.
TEST(PortaCutMusic, UnusableInputsGetTheirCodes) {
  const std::string text_file = MusicDir() + "/notes.wav";
  {
    std::ofstream f(text_file);
    f << "these are not samples\n";
  }
  struct Case {
    const char* what;
    std::vector<MusicSectionInfo> sections;
    InputMusicInfo input;
    int code;
    const char* music_id;    // expected afterwards
    const char* music_path;  // expected afterwards
  };
  auto order = [](const std::string& path) {
    InputMusicInfo in;
    in.order_music_path = path;
    in.beat_model_path = BeatModel();
    return in;
  };
  auto library = [](std::vector<std::string> docs, std::string one) {
    InputMusicInfo in;
    in.music_jsons = std::move(docs);
    in.music_json = std::move(one);
    return in;
  };
  const std::vector<MusicSectionInfo> two = {Section(0.0, 3.0), Section(5.0, 8.5)};
  const std::vector<Case> cases = {
      {"no sections", {}, order(ClickMusic()), 727, "id", "path"},
      {"music file missing", two, order(MusicDir() + "/none.wav"), 737, "id", "error_input_music"},
      {"music file of text", two, order(text_file), 737, "id", "error_input_music"},
      {"empty library", two, library({}, ""), 738, "error_input_json", "path"},
      {"library of broken texts", two, library({"{not json", "[]"}, ""), 738, "error_input_json", "path"},
      {"one broken track", two, library({}, "{\"metadata\": 3}"), 738, "error_input_json", "path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputMusicResult result;
    result.music_id = "id";
    result.music_path = "path";
    result.loop_times = 42;
    result.clip_adjusts = {{1.0, 2.0}};
    EXPECT_EQ(PortaCut::RunBackendMusic(c.input, c.sections, result), c.code);
    EXPECT_EQ(result.music_id, c.music_id);
    EXPECT_EQ(result.music_path, c.music_path);
    EXPECT_EQ(result.loop_times, 42);
    EXPECT_EQ(result.clip_adjusts.size(), 1u);
  }
}

// A library track described by the beats aubio's beat tracker finds in real
// music: the match names the track by its id, leaves the music path alone,
// and its cuts fall on those beats. An id that only looks like the error
// marker is an ordinary id.
TEST(PortaCutMusic, LibraryMatchCutsOnTheTracksBeats) {
  const std::vector<double> beats = OutsideBeats(RealMusic());
  ASSERT_GT(beats.size(), 40u);
  const std::vector<MusicSectionInfo> sections = {Section(0.0, 3.3), Section(6.0, 8.7), Section(20.0, 24.1),
                                                  Section(30.0, 32.4)};
  for (const std::string id : {"battle", "error_input_json2", "ERROR_INPUT_JSON"}) {
    SCOPED_TRACE(id);
    InputMusicInfo input;
    input.music_jsons = {TrackDocument(id, beats, 40.0).dump()};
    OutputMusicResult result;
    result.music_path = "kept";
    ASSERT_EQ(PortaCut::RunBackendMusic(input, sections, result), 0);
    EXPECT_EQ(result.music_id, id);
    EXPECT_EQ(result.music_path, "kept");
    ExpectCutsOnBeats(sections, result, beats);
  }
  // One track handed alone is the only candidate, whatever the library holds.
  InputMusicInfo alone;
  alone.music_jsons = {TrackDocument("other", Grid(0.5, 40.0), 40.0).dump()};
  alone.music_json = TrackDocument("alone", beats, 40.0).dump();
  OutputMusicResult result;
  ASSERT_EQ(PortaCut::RunBackendMusic(alone, sections, result), 0);
  EXPECT_EQ(result.music_id, "alone");
  ExpectCutsOnBeats(sections, result, beats);
}
