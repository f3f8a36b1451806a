#include "music_fun.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>

#include "audio_test_util.h"
#include "music_beat_extract.h"
#include "util/model_dencrypt.h"

using audio_test::ScratchDir;

namespace {

// The engineered onset model (not a trained network) of the beat tests.
std::string Model() {
  static const std::string path = [] {
    const std::string d = ScratchDir() + "/fun_models";
    vxa::ModelDencrypt::GetInstance()->EnableToUseEncryptModel(false);
    audio_test::RunPython(
        "import runpy, sys\n"
        "sys.argv = ['make_wavebeat_model.py', '" + d + "']\n"
        "runpy.run_path('" VEYRA_SOURCE_DIR "/deps/vxr/vxa/src/nlp/wavebeat/test/make_wavebeat_model.py',"
        " run_name='__main__')\n");
    return d + "/onset.onnx";
  }();
  return path;
}

// A stereo 44.1 kHz click track at 120 beats a minute, every fourth click
// accented; its click times.
std::vector<double> ClickTrack(const std::string& path, double seconds) {
  const std::string out = audio_test::RunPython(
      "import numpy as np, soundfile as sf\n"
      "sr = 44100\n"
      "x = 0.001 * np.random.default_rng(11).standard_normal((int(sr * " + std::to_string(seconds) + "), 2))\n"
      "t, k, ts = 0.25, 0, []\n"
      "while t < " + std::to_string(seconds) + " - 0.2:\n"
      "    s = int(round(t * sr)); n = np.arange(500)\n"
      "    c = (0.8 if k % 4 == 0 else 0.4) * np.exp(-n / 90.0) * np.sin(2 * np.pi * 1000 * n / sr)\n"
      "    x[s:s + 500, 0] += c; x[s:s + 500, 1] += c\n"
      "    ts.append(t); t += 0.5; k += 1\n"
      "sf.write('" + path + "', x, sr, subtype='PCM_16')\n"
      "print(len(ts), *ts)\n");
  std::istringstream in(out);
  size_t n = 0;
  in >> n;
  std::vector<double> times(n);
  for (auto& t : times) in >> t;
  return times;
}

// The onset model with one of its two output curves held flat, so that
// the tracker finds beats and no downbeats (curve 1) or downbeats and no
// beats (curve 0).
std::string FlatCurveModel(int curve) {
  const std::string path = ScratchDir() + "/fun_models/flat" + std::to_string(curve) + ".onnx";
  audio_test::RunPython(
      "import numpy as np, onnx\n"
      "from onnx import helper, numpy_helper\n"
      "m = onnx.load('" + Model() + "')\n"
      "g = m.graph\n"
      "cat = [n for n in g.node if n.op_type == 'Concat'][-1]\n"
      "g.initializer.extend([numpy_helper.from_array(np.zeros(1, np.float32), 'flat_zero'),\n"
      "                      numpy_helper.from_array(np.full(1, 0.25, np.float32), 'flat_level')])\n"
      "nodes = list(g.node)\n"
      "k = nodes.index(cat)\n"
      "nodes[k:k] = [helper.make_node('Mul', [cat.input[" + std::to_string(curve) + "], 'flat_zero'], ['flat_times']),\n"
      "              helper.make_node('Add', ['flat_times', 'flat_level'], ['flat_curve'])]\n"
      "cat.input[" + std::to_string(curve) + "] = 'flat_curve'\n"
      "del g.node[:]\n"
      "g.node.extend(nodes)\n"
      "onnx.checker.check_model(m)\n"
      "onnx.save(m, '" + path + "')\n");
  return path;
}

// The onset model whose beat curve is its bar curve: a track of a second is
// too short for the tempo grid of the beat curve, so beats come from the
// bars' accents instead.
std::string BarBeatModel() {
  const std::string path = ScratchDir() + "/fun_models/bar_beats.onnx";
  audio_test::RunPython(
      "import onnx\n"
      "m = onnx.load('" + Model() + "')\n"
      "cat = [n for n in m.graph.node if n.op_type == 'Concat'][-1]\n"
      "cat.input[0] = cat.input[1]\n"
      "onnx.checker.check_model(m)\n"
      "onnx.save(m, '" + path + "')\n");
  return path;
}

nlohmann::json Clips(const std::vector<std::array<double, 2>>& spans) {
  nlohmann::json doc;
  doc["video_clips"] = nlohmann::json::array();
  doc["job"] = "keep me";
  for (const auto& s : spans) {
    doc["video_clips"].push_back({{"start_time", s[0]},
                                  {"end_time", s[1]},
                                  {"score", 0.5},
                                  {"filter_name", "normal"},
                                  {"trim_gaps", {0.5, 0.5}},
                                  {"expand_gaps", {0.5, 0.5}}});
  }
  return doc;
}

}  // namespace

// The clips' new lengths, laid end to end from the music start, put every
// cut on a click of the track (or on its start or end), and every new in
// and out point lies within the clip's allowances.
TEST(GetMusicInfoFun, OrderMusicCutsLandOnBeats) {
  const std::string wav = ScratchDir() + "/order.wav";
  const std::vector<double> clicks = ClickTrack(wav, 20.0);
  nlohmann::json doc = Clips({{{10.0, 13.3}}, {{40.0, 42.7}}, {{5.0, 9.1}}, {{0.0, 2.4}}});
  const nlohmann::json out = music_beat::GetMusicInfoFun(doc, {}, "", wav, Model());
  ASSERT_EQ(out.at("music_path"), wav) << out.dump();
  EXPECT_EQ(out.at("job"), "keep me");
  EXPECT_EQ(out.at("loop_times"), 1);
  EXPECT_EQ(out.at("music_repeat_start"), -1);
  EXPECT_FALSE(out.contains("music_id"));
  double t = out.at("final_music_start_time").get<double>();
  auto on_label = [&](double x) {
    if (std::fabs(x) < 0.02 || std::fabs(x - 20.0) < 0.02) return true;
    for (double c : clicks) {
      if (std::fabs(c - x) < 256.0 / 22050.0 + 0.011) return true;
    }
    return false;
  };
  EXPECT_TRUE(on_label(t)) << t;
  for (const auto& clip : out.at("video_clips")) {
    const double s = clip.at("start_time").get<double>();
    const double e = clip.at("end_time").get<double>();
    const double as = clip.at("adjust_start").get<double>();
    const double ae = clip.at("adjust_end").get<double>();
    EXPECT_GE(as, s - 0.5 - 1e-9);
    EXPECT_LE(as, s + 0.5 + 1e-9);
    EXPECT_GE(ae, e - 0.5 - 1e-9);
    EXPECT_LE(ae, e + 0.5 + 1e-9);
    t += ae - as;
    EXPECT_TRUE(on_label(t)) << t;
  }
  EXPECT_NEAR(t, out.at("final_music_end_time").get<double>(), 0.02);
}

// A track shorter than the clips is played until the plays cover them: 12 s
// of clips take three plays of a 5 s track, and 2.5 s three plays of a
// track of one second; clips exactly as long as the track play it once.
TEST(GetMusicInfoFun, ShortMusicLoops) {
  struct Case {
    double seconds;
    std::vector<std::array<double, 2>> clips;
    int plays;
    std::string model;
  } cases[] = {
      {5.0, {{{0.0, 4.0}}, {{10.0, 14.0}}, {{20.0, 24.0}}}, 3, Model()},
      {1.0, {{{0.0, 2.5}}}, 3, BarBeatModel()},
      {5.0, {{{0.0, 2.5}}, {{10.0, 12.5}}}, 1, Model()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const std::string wav = ScratchDir() + "/short_order" + std::to_string(c.plays) + "_" +
                            std::to_string(c.clips.size()) + ".wav";
    ClickTrack(wav, c.seconds);
    nlohmann::json doc = Clips(c.clips);
    const nlohmann::json out = music_beat::GetMusicInfoFun(doc, {}, "", wav, c.model);
    EXPECT_EQ(out.at("music_path"), wav) << out.dump();
    EXPECT_EQ(out.at("loop_times"), c.plays);
    EXPECT_EQ(out.at("music_repeat_start"), c.plays > 1 ? 0 : -1);
    EXPECT_NEAR(out.at("music_repeat_end").get<double>(), c.plays > 1 ? c.seconds : -1.0, 1e-9);
  }
}

// Documents the matching cannot read, and music it cannot read, are
// answered with the error member and the clips' own points; nothing is thrown.
TEST(GetMusicInfoFun, UnusableInputGetsTheErrorAnswer) {
  const std::string wav = ScratchDir() + "/order2.wav";
  ClickTrack(wav, 8.0);
  struct Case {
    const char* what;
    nlohmann::json doc;
    std::string music;
    const char* member;
    const char* value;
  };
  nlohmann::json missing_end = Clips({{{1.0, 3.0}}});
  missing_end["video_clips"][0].erase("end_time");
  nlohmann::json text_gaps = Clips({{{1.0, 3.0}}});
  text_gaps["video_clips"][0]["trim_gaps"] = {"a", "b"};
  nlohmann::json one_gap = Clips({{{1.0, 3.0}}});
  one_gap["video_clips"][0]["expand_gaps"] = {0.5};
  const std::vector<Case> cases = {
      {"clips not an array", nlohmann::json{{"video_clips", "none"}}, wav, "music_path", "error_input_music"},
      {"missing end", missing_end, wav, "music_path", "error_input_music"},
      {"text gaps", text_gaps, wav, "music_path", "error_input_music"},
      {"one gap", one_gap, wav, "music_path", "error_input_music"},
      {"unreadable music", Clips({{{1.0, 3.0}}}), ScratchDir() + "/none.wav", "music_path", "error_input_music"},
      {"library", Clips({{{1.0, 3.0}}}), "", "music_id", "error_input_json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json doc = c.doc;
    nlohmann::json out;
    ASSERT_NO_THROW(out = music_beat::GetMusicInfoFun(doc, {}, "", c.music, Model()));
    EXPECT_EQ(out.at(c.member), c.value);
    EXPECT_EQ(out.at("loop_times"), 1);
    EXPECT_EQ(out.at("final_music_start_time"), 0);
    if (std::string(c.what) == "unreadable music") {
      EXPECT_EQ(out["video_clips"][0]["adjust_start"], 1.0);
      EXPECT_EQ(out["video_clips"][0]["adjust_end"], 3.0);
      EXPECT_DOUBLE_EQ(out.at("final_music_end_time").get<double>(), 2.0);
    }
  }
}

TEST(GetMusicInfoFun, Diff) {
  EXPECT_TRUE(music_beat::Diff({1.0}).empty());
  EXPECT_TRUE(music_beat::Diff({}).empty());
  EXPECT_EQ(music_beat::Diff({0.5, 1.0, 2.0}), (std::vector<double>{0.5, 1.0}));
}

// The editor's path: the back end's sections get their allowances from the
// expandable intervals, go to the music entry as a clip document, and come
// back with in and out points on the click track's beats, each within the
// allowances its section was given.
TEST(GetMusicInfoFun, SectionsWithExpandableIntervalsLandOnBeats) {
  const std::string wav = ScratchDir() + "/order_sections.wav";
  const std::vector<double> clicks = ClickTrack(wav, 20.0);
  auto section = [](const std::string& video, int32_t start, int32_t end) {
    vxa::dynamic_ae::SectionInfo s;
    s.video_stem = video;
    s.start = start;
    s.end = end;
    s.fps = 25.f;
    return s;
  };
  vxa::dynamic_ae::SectionInfo hl = section("b", 100, 190);
  hl.type = "module";
  hl.module = {"highlight"};
  const std::vector<vxa::dynamic_ae::SectionInfo> selected = {section("a", 250, 340), section("a", 330, 420), hl,
                                                              section("c", 0, 61)};
  const std::vector<vxa::dynamic_ae::SectionInfo> reference = {section("a", 150, 250), section("a", 420, 470),
                                                               section("b", 60, 100), section("b", 190, 400)};
  const auto sections = music_beat::FindExpandableIntervals(selected, reference);
  ASSERT_EQ(sections.size(), selected.size());
  nlohmann::json doc;
  doc["video_clips"] = nlohmann::json::array();
  for (const auto& s : sections) {
    doc["video_clips"].push_back({{"start_time", s.start_time},
                                  {"end_time", s.end_time},
                                  {"score", 0.5},
                                  {"filter_name", s.filter_name},
                                  {"trim_gaps", s.trim_gaps},
                                  {"expand_gaps", s.expand_gaps}});
  }
  EXPECT_EQ(doc["video_clips"][2]["filter_name"], "doing_highlight");
  EXPECT_GT(sections[0].expand_gaps[0], 1.9);  // two seconds of footage before it
  EXPECT_EQ(sections[0].end, 335);             // overlap with the next section split
  const nlohmann::json out = music_beat::GetMusicInfoFun(doc, {}, "", wav, Model());
  ASSERT_EQ(out.at("music_path"), wav) << out.dump();
  auto on_label = [&](double x) {
    if (std::fabs(x) < 0.02 || std::fabs(x - 20.0) < 0.02) return true;
    for (double c : clicks) {
      if (std::fabs(c - x) < 256.0 / 22050.0 + 0.011) return true;
    }
    return false;
  };
  double t = out.at("final_music_start_time").get<double>();
  EXPECT_TRUE(on_label(t)) << t << out.dump();
  for (size_t i = 0; i < sections.size(); ++i) {
    const auto& clip = out.at("video_clips").at(i);
    const auto& s = sections[i];
    const double as = clip.at("adjust_start").get<double>();
    const double ae = clip.at("adjust_end").get<double>();
    SCOPED_TRACE(i);
    EXPECT_GE(as, s.start_time - s.expand_gaps[0] - 1e-9);
    EXPECT_LE(as, s.start_time + s.trim_gaps[0] + 1e-9);
    EXPECT_GE(ae, s.end_time - s.trim_gaps[1] - 1e-9);
    EXPECT_LE(ae, s.end_time + s.expand_gaps[1] + 1e-9);
    t += ae - as;
    EXPECT_TRUE(on_label(t)) << t;
  }
  EXPECT_NEAR(t, out.at("final_music_end_time").get<double>(), 0.02);
}

// A track longer than the edit starts the edit at the downbeat where the
// loudest run of bars begins: per-bar loudness from numpy over the same
// samples and the beat tracker's own downbeats.
TEST(GetMusicInfoFun, OrderMusicStartsAtTheLoudestBars) {
  // Loud from 12 s to 16 s, or over the first bar only: a loudest start at
  // the first downbeat, a quarter of a second in, is a start all the same.
  struct Case {
    double from;
    double to;
    double least;
    double most;
  } cases[] = {{12.0, 16.0, 10.0, 20.0}, {0.0, 2.0, 0.01, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const std::string wav = ScratchDir() + "/loud_order" + std::to_string(static_cast<int>(c.from)) + ".wav";
    audio_test::RunPython(
        "import numpy as np, soundfile as sf\n"
        "sr = 44100\n"
        "x = 0.001 * np.random.default_rng(5).standard_normal((sr * 20, 2))\n"
        "t, k = 0.25, 0\n"
        "while t < 19.8:\n"
        "    s = int(round(t * sr)); n = np.arange(500)\n"
        "    loud = " + std::to_string(c.from) + " <= t < " + std::to_string(c.to) + "\n"
        "    a = (0.8 if k % 4 == 0 else 0.4) * (1.0 if loud else 0.5)\n"
        "    c = a * np.exp(-n / 90.0) * np.sin(2 * np.pi * 1000 * n / sr)\n"
        "    x[s:s + 500, 0] += c; x[s:s + 500, 1] += c\n"
        "    if loud: x[s + 500:s + 8000] += 0.05 * np.random.default_rng(k).standard_normal((7500, 2))\n"
        "    t += 0.5; k += 1\n"
        "sf.write('" + wav + "', x, sr, subtype='PCM_16')\n");
    std::vector<float> beats;
    std::vector<float> downs;
    ASSERT_EQ(music_beat::MusicBeatExtract(wav, Model(), 1, beats, downs), 0);
    ASSERT_GE(downs.size(), 4U);
    std::ostringstream list;
    list.precision(9);
    for (float d : downs) list << d << ",";
    const double total = 4.0;
    const std::string want = audio_test::RunPython(
        "import numpy as np, soundfile as sf\n"
        "x, sr = sf.read('" + wav + "', dtype='int16')\n"
        "x = x.astype(np.float32) / np.float32(32767)\n"
        "mono = (x[:, 0] + x[:, 1]) * np.float32(0.5)\n"
        "downs = [float(v) for v in [" + list.str() + "]]\n"
        "bar = np.float32(0)\n"
        "for a, b in zip(downs, downs[1:]): bar = np.float32(float(bar) + (b - a))\n"
        "bar = np.float32(bar / np.float32(len(downs) - 1))\n"
        "frame = int(np.float32(sr) * bar)\n"
        "m = (len(mono) - frame) // frame + 1\n"
        "rms = [np.sqrt(np.float32(np.sum(mono[i * frame:(i + 1) * frame].astype(np.float64) ** 2)) / np.float32(frame)) for i in range(m)]\n"
        "N = int(" + std::to_string(total) + " / float(bar))\n"
        "best, start = -3.4e38, -1.0\n"
        "for i in range(len(downs)):\n"
        "    if not i + N < len(rms): continue\n"
        "    avg = float(np.float32(sum(rms[i:i + N])) / np.float32(N))\n"
        "    if avg > best: best, start = avg, downs[i]\n"
        "print(start)\n");
    const double loudest = std::stod(want);
    ASSERT_GT(loudest, c.least) << want;
    ASSERT_LT(loudest, c.most) << want << " " << list.str();
    nlohmann::json doc = Clips({{{0.0, 2.0}}, {{10.0, 12.0}}});
    const nlohmann::json out = music_beat::GetMusicInfoFun(doc, {}, "", wav, Model());
    ASSERT_EQ(out.at("music_path"), wav) << out.dump();
    EXPECT_EQ(out.at("loop_times"), 1);
    EXPECT_NEAR(out.at("final_music_start_time").get<double>(), loudest, 1e-4);
  }
}

// Beats without downbeats, or downbeats without beats, give nothing to cut
// on: the order music is answered as unusable.
TEST(GetMusicInfoFun, OrderMusicWithoutBeatsOrWithoutDownbeatsIsRefused) {
  const std::string wav = ScratchDir() + "/order_flat.wav";
  ClickTrack(wav, 10.0);
  for (int curve : {1, 0}) {
    SCOPED_TRACE(curve);
    const std::string model = FlatCurveModel(curve);
    std::vector<float> beats;
    std::vector<float> downs;
    ASSERT_EQ(music_beat::MusicBeatExtract(wav, model, 1, beats, downs), 0);
    ASSERT_EQ(beats.empty(), curve == 0);
    ASSERT_EQ(downs.empty(), curve == 1);
    nlohmann::json doc = Clips({{{10.0, 13.3}}, {{40.0, 42.7}}});
    const nlohmann::json out = music_beat::GetMusicInfoFun(doc, {}, "", wav, model);
    EXPECT_EQ(out.at("music_path"), "error_input_music") << out.dump();
    EXPECT_EQ(out["video_clips"][0]["adjust_start"], 10.0);
  }
}

// A looped track has no loudest start: the edit starts at 0 and its cuts
// still land on the track's beats (or on the ends of its plays), repeated
// in every play.
TEST(GetMusicInfoFun, LoopedOrderMusicCutsLandOnBeatsFromTheStart) {
  const std::string wav = ScratchDir() + "/loop_order.wav";
  const std::vector<double> clicks = ClickTrack(wav, 5.0);
  nlohmann::json doc = Clips({{{0.0, 3.3}}, {{10.0, 12.7}}, {{20.0, 24.1}}});
  const nlohmann::json out = music_beat::GetMusicInfoFun(doc, {}, "", wav, Model());
  ASSERT_EQ(out.at("music_path"), wav) << out.dump();
  ASSERT_EQ(out.at("loop_times"), 3);
  auto on_label = [&](double x) {
    for (int play = 0; play <= 3; ++play) {
      if (std::fabs(x - 5.0 * play) < 0.02) return true;
      for (double c : clicks) {
        if (std::fabs(c + 5.0 * play - x) < 256.0 / 22050.0 + 0.011) return true;
      }
    }
    return false;
  };
  double t = out.at("final_music_start_time").get<double>();
  EXPECT_EQ(t, 0.0);
  for (const auto& clip : out.at("video_clips")) {
    t += clip.at("adjust_end").get<double>() - clip.at("adjust_start").get<double>();
    EXPECT_TRUE(on_label(t)) << t << " " << out.dump();
  }
}
