// A program that links libcamfx alone tracks the beats of drum loops at
// several tempos and is judged beside aubio's beat tracker on the same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "music_beat_extract.h"

using audio_test::ScratchDir;

namespace {

const std::string kDrumLoop = VEYRA_SOURCE_DIR "/deps/vxr/vxa/src/application/dynamic_ae/music_beat/test/drum_loop.py";

// The engineered onset model of the beat tests, in the plain form the model
// loader takes without a key: the model bytes and a closing 0xff.
const std::string& OnsetModel() {
  static const std::string path = [] {
    const std::string dir = ScratchDir() + "/models";
    audio_test::RunPython(
        "import runpy, sys\n"
        "sys.argv = ['make_wavebeat_model.py', '" + dir + "']\n"
        "runpy.run_path('" VEYRA_SOURCE_DIR "/deps/vxr/vxa/src/nlp/wavebeat/test/make_wavebeat_model.py',"
        " run_name='__main__')\n");
    return dir + "/onset_plain.onnx";
  }();
  return path;
}

std::string PyList(const std::vector<float>& v) {
  std::ostringstream s;
  s.precision(9);
  s << "[";
  for (float t : v) s << t << ",";
  s << "]";
  return s.str();
}

struct Score {
  double f_ours = 0;
  double f_aubio = 0;
  double interval_ours = 0;
  double interval_aubio = 0;
  double interval_truth = 0;
};

}  // namespace

// The loops' beats are known by construction. At every tempo our beats
// score an F-measure (70 ms either side) no lower than aubiotrack's less
// 0.05, and their mean spacing is the beat's: a tracker that keeps every
// other beat, or takes the hi-hat's eighth notes for beats, fails both.
TEST(MusicBeatTempos, DrumLoopsScoreAsWellAsAubio) {
  const std::vector<int> tempos = {80, 100, 123, 140, 160};
  std::vector<Score> scores;
  for (int bpm : tempos) {
    SCOPED_TRACE(std::to_string(bpm) + " beats a minute");
    const std::string wav = ScratchDir() + "/loop" + std::to_string(bpm) + ".wav";
    const std::string made = audio_test::RunPython(
        "import runpy, subprocess\n"
        "loop = runpy.run_path('" + kDrumLoop + "')\n"
        "truth = loop['make'](" + std::to_string(bpm) + ", '" + wav + "')\n"
        "print('truth', len(truth), *truth)\n");
    const size_t from = made.find("truth ");
    ASSERT_NE(from, std::string::npos) << made;
    std::istringstream listed(made.substr(from + 6));
    size_t count = 0;
    ASSERT_TRUE(listed >> count) << made;
    std::vector<float> truth(count);
    for (float& t : truth) ASSERT_TRUE(listed >> t) << made;
    std::vector<float> beats;
    std::vector<float> downs;
    ASSERT_EQ(music_beat::MusicBeatExtract(wav, OnsetModel(), 1, beats, downs), 0);
    ASSERT_GT(beats.size(), 1U);
    const std::string judged = audio_test::RunPython(
        "import runpy, subprocess\nimport numpy as np\n"
        "loop = runpy.run_path('" + kDrumLoop + "')\n"
        "truth = " + PyList(truth) + "\n"
        "aubio = [float(t) for t in subprocess.run(['aubiotrack', '-i', '" + wav +
        "'], check=True, capture_output=True, text=True).stdout.split()]\n"
        "ours = " + PyList(beats) + "\n"
        "print('score', loop['f_measure'](truth, ours), loop['f_measure'](truth, aubio),"
        " np.mean(np.diff(ours)), np.mean(np.diff(aubio)), np.mean(np.diff(truth)))\n");
    const size_t at = judged.find("score ");
    ASSERT_NE(at, std::string::npos) << judged;
    std::istringstream in(judged.substr(at + 6));
    Score s;
    ASSERT_TRUE(in >> s.f_ours >> s.f_aubio >> s.interval_ours >> s.interval_aubio >> s.interval_truth) << judged;
    scores.push_back(s);
    EXPECT_GT(s.f_aubio, 0.5) << "aubiotrack lost the loop: no reference";
    EXPECT_GE(s.f_ours, s.f_aubio - 0.05);
    EXPECT_NEAR(s.interval_ours, s.interval_truth, 0.05 * s.interval_truth);
  }
  std::cout << "| BPM | F ours | F aubiotrack | interval ours | interval aubiotrack | interval truth |\n";
  for (size_t i = 0; i < scores.size(); ++i) {
    const Score& s = scores[i];
    std::printf("| %d | %.3f | %.3f | %.3f s | %.3f s | %.3f s |\n", tempos[i], s.f_ours, s.f_aubio, s.interval_ours,
                s.interval_aubio, s.interval_truth);
  }
}
