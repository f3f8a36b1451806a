// The tuning-cache service over small generated networks: which models it
// tunes, skips and leaves alone, and how its worker is started, held,
// cancelled and collected, also from other threads and at program exit;
// the editor step against the trained person network its handler opens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application/autoeditor_v3/frontend/handler/person_handler.h"
#include "application/model_tuning/auto_editor_model_tuning.h"
#include "scratch_dir.h"
#include "util/model_dencrypt.h"
#include "models_folder.h"

namespace {

using vxa::ModelTuning;
using vxa::TuningConfig;

bool TunExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void TunTouch(const std::string& path) { std::ofstream(path) << "cached"; }

// One sealed network per input name the models' descriptions ask for:
// "img" for the detectors, "images" for the classifier.
class TunModels {
 public:
  TunModels() : dir_("tun-models") {
    for (const char* input : {"img", "images"}) {
      const std::string raw = dir_.file(std::string(input) + ".f32");
      const std::vector<float> zeros(64, 0.0f);
      std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(zeros.data()), 64 * sizeof(float));
      const std::string layout = dir_.file(std::string(input) + ".json");
      std::ofstream(layout) << "{\"dir\":\"" << dir_.path() << "\",\"name\":\"" << input << "\",\"input\":[\""
                            << input << "\",[1,3,8,8]],\"outputs\":[[\"out\",[1,1,8,8],\"" << raw << "\"]]}";
      const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                              "/deps/vxr/vxa/src/detector/test/detector_models.py '" + layout + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
      testing::internal::CaptureStdout();
      EXPECT_EQ(vxa::ModelDencrypt::GetInstance()->EncryptModel(dir_.file(std::string(input) + ".onnx"),
                                                                dir_.file(std::string(input) + ".mnn"), 1),
                0);
      testing::internal::GetCapturedStdout();
    }
  }
  static TunModels& Get() {
    static TunModels models;
    return models;
  }
  // A copy of the network for `input` under `path`.
  void Place(const std::string& input, const std::string& path) const {
    std::ifstream in(dir_.file(input + ".mnn"), std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    out << in.rdbuf();
  }

 private:
  vxa_test::ScratchDir dir_;
};

// A configuration whose nine models are networks in `dir`, named after their
// fields, with the caches in dir/cache.
TuningConfig TunConfig(const vxa_test::ScratchDir& dir, bool place = true) {
  TuningConfig c;
  c.cache_dir = dir.file("cache");
  mkdir(c.cache_dir.c_str(), 0700);
  auto& p = c.pano_ae_paths;
  p.person_model_path = dir.file("pano_person.mnn");
  p.building_sculpture_model_path = dir.file("pano_bs.mnn");
  p.landscape_model_path = dir.file("pano_landscape.mnn");
  p.animal_model_path = dir.file("pano_animal.mnn");
  p.sport_vehicle_model_path = dir.file("pano_sport.mnn");
  p.classifier_model_path = dir.file("pano_cls.mnn");
  p.aux_person_model_path = dir.file("pano_aux.mnn");
  c.auto_editor_paths.person_model_path = dir.file("ae_person.mnn");
  c.auto_editor_paths.classifier_model_path = dir.file("ae_cls.mnn");
  c.zolt_paths.first_model_path = dir.file("zolt_a.mnn");
  c.zolt_paths.second_model_path = dir.file("zolt_b.mnn");
  if (place) {
    for (const std::string* s : {&p.person_model_path, &p.building_sculpture_model_path, &p.landscape_model_path,
                                 &p.animal_model_path, &p.sport_vehicle_model_path, &p.aux_person_model_path,
                                 &c.auto_editor_paths.person_model_path}) {
      TunModels::Get().Place("img", *s);
    }
    TunModels::Get().Place("images", p.classifier_model_path);
    TunModels::Get().Place("images", c.auto_editor_paths.classifier_model_path);
  }
  return c;
}

std::string TunCache(const TuningConfig& c, const std::string& path) {
  return c.cache_dir + "/cache_" + path.substr(path.rfind('/') + 1);
}

// Leaves the service idle for the next test.
class ModelTuningTest : public testing::Test {
 protected:
  void TearDown() override {
    ModelTuning::GetInstance().CancelTuning();
    EXPECT_FALSE(ModelTuning::GetInstance().IsTuningNow());
  }
};

TEST_F(ModelTuningTest, TunesWhatHasNoCacheOnce) {
  vxa_test::ScratchDir dir("tun-run");
  const TuningConfig c = TunConfig(dir);
  ModelTuning& t = ModelTuning::GetInstance();
  EXPECT_TRUE(t.NeedTuning(c));
  EXPECT_EQ(t.StartSynchTuning(c), 0);
  for (const std::string& p :
       {c.pano_ae_paths.person_model_path, c.pano_ae_paths.building_sculpture_model_path,
        c.pano_ae_paths.landscape_model_path, c.pano_ae_paths.animal_model_path,
        c.pano_ae_paths.sport_vehicle_model_path, c.pano_ae_paths.classifier_model_path,
        c.pano_ae_paths.aux_person_model_path, c.auto_editor_paths.person_model_path,
        c.auto_editor_paths.classifier_model_path}) {
    EXPECT_TRUE(TunExists(TunCache(c, p))) << p;
  }
  EXPECT_FALSE(TunExists(TunCache(c, c.zolt_paths.first_model_path))) << "the run leaves the ZOLT models alone";
  EXPECT_FALSE(t.NeedTuning(c));
  EXPECT_FALSE(t.IsTuningNow());

  // Everything cached: nothing is opened (the files are gone) and every
  // path is listed once, a path in two fields too.
  TuningConfig again = c;
  again.auto_editor_paths.classifier_model_path = again.pano_ae_paths.classifier_model_path;
  for (const std::string* s : {&c.pano_ae_paths.person_model_path, &c.pano_ae_paths.classifier_model_path}) {
    ASSERT_EQ(unlink(s->c_str()), 0);
  }
  std::vector<std::string> tuned;
  EXPECT_EQ(t.TuningPanoAE(again, tuned), 0);
  EXPECT_EQ(t.TuningAutoEditor(again, tuned), 0);
  EXPECT_EQ(tuned.size(), 8u);
  EXPECT_EQ(std::count(tuned.begin(), tuned.end(), again.pano_ae_paths.classifier_model_path), 1);
  EXPECT_EQ(t.StartSynchTuning(again), 0);
}

// A cancel while idle stays set, but a new run clears it before its first
// model: the run started after it tunes.
TEST_F(ModelTuningTest, ARunStartedAfterAnIdleCancelTunes) {
  vxa_test::ScratchDir dir("tun-after-cancel");
  const TuningConfig c = TunConfig(dir);
  ModelTuning& t = ModelTuning::GetInstance();
  EXPECT_EQ(t.CancelTuning(), 0);
  EXPECT_EQ(t.StartAsynchTuning(c), 0);
  // Collected without a cancel: the synchronous call waits for the held run.
  EXPECT_EQ(t.StartSynchTuning(c), 0);
  EXPECT_TRUE(TunExists(TunCache(c, c.pano_ae_paths.person_model_path)));
  EXPECT_TRUE(TunExists(TunCache(c, c.auto_editor_paths.classifier_model_path)));
}

// The editor step tunes the trained person network under the description
// of the release its person handler names, and that handler then opens the
// network in the tuned mode from the cache the step wrote.
TEST_F(ModelTuningTest, TheEditorStepTunesThePersonModelItsHandlerOpens) {
  vxa_test::ScratchDir dir("tun-person");
  TuningConfig c = TunConfig(dir, false);
  vxa::autoeditor_v3::frontend::PersonHandler handler;
  const std::string installed = veyra_models_test::ModelsFolder() + "/" + handler.GetModelVersion() + ".mnn";
  {
    std::ifstream in(installed, std::ios::binary);
    ASSERT_TRUE(in.good()) << installed << " is missing: run scripts/install-deps";
    std::ofstream out(c.auto_editor_paths.person_model_path, std::ios::binary);
    out << in.rdbuf();
  }
  TunModels::Get().Place("images", c.auto_editor_paths.classifier_model_path);
  ModelTuning& t = ModelTuning::GetInstance();
  EXPECT_TRUE(t.NeedTuning(c));
  std::vector<std::string> tuned;
  ASSERT_EQ(t.TuningAutoEditor(c, tuned), 0);
  EXPECT_EQ(tuned, (std::vector<std::string>{c.auto_editor_paths.person_model_path,
                                             c.auto_editor_paths.classifier_model_path}));
  ASSERT_TRUE(TunExists(TunCache(c, c.auto_editor_paths.person_model_path)));

  vxa::autoeditor_v3::ModelInfo info;
  info.model_path = c.auto_editor_paths.person_model_path;
  info.engine = vxa::kAIEngineMNN;
  info.mnn_params.cache_file = TunCache(c, c.auto_editor_paths.person_model_path);
  std::vector<vxa::MNNParams*> params;
  handler.SetModuleConfig(params, info);
  ASSERT_EQ(params.size(), 1u);
  vxa::autoeditor_v3::ModelGroup group;
  testing::internal::CaptureStdout();
  EXPECT_EQ(handler.CreateModule(group, info), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(params[0]->gpu_mode, 16);
  EXPECT_NE(log.find("PersonHandler use tuned model " + info.mnn_params.cache_file), std::string::npos) << log;
}

TEST_F(ModelTuningTest, AFailureEndsItsStepButNotTheRun) {
  vxa_test::ScratchDir dir("tun-fail");
  const TuningConfig c = TunConfig(dir);
  ASSERT_EQ(unlink(c.pano_ae_paths.landscape_model_path.c_str()), 0);  // the third model
  ModelTuning& t = ModelTuning::GetInstance();
  EXPECT_EQ(t.StartSynchTuning(c), 27);
  EXPECT_TRUE(TunExists(TunCache(c, c.pano_ae_paths.person_model_path)));
  EXPECT_TRUE(TunExists(TunCache(c, c.pano_ae_paths.building_sculpture_model_path)));
  for (const std::string& p : {c.pano_ae_paths.landscape_model_path, c.pano_ae_paths.animal_model_path,
                               c.pano_ae_paths.sport_vehicle_model_path, c.pano_ae_paths.classifier_model_path,
                               c.pano_ae_paths.aux_person_model_path}) {
    EXPECT_FALSE(TunExists(TunCache(c, p))) << p << " is after the failure";
  }
  EXPECT_TRUE(TunExists(TunCache(c, c.auto_editor_paths.person_model_path)));
  EXPECT_TRUE(TunExists(TunCache(c, c.auto_editor_paths.classifier_model_path)));

  // A cancel without a worker reports the last run and stays requested: a
  // step called now tunes nothing.
  EXPECT_EQ(t.CancelTuning(), 27);
  std::vector<std::string> tuned;
  EXPECT_EQ(t.TuningPanoAE(c, tuned), 0);
  EXPECT_TRUE(tuned.empty());
  EXPECT_FALSE(TunExists(TunCache(c, c.pano_ae_paths.animal_model_path)));
  // Finding a missing cache clears the request.
  EXPECT_TRUE(t.NeedTuning(c));
  EXPECT_EQ(t.TuningPanoAE(c, tuned), 27);
  EXPECT_EQ(tuned.size(), 2u);

  // The ZOLT step alone: its first model fails, its second is not tried.
  TunModels::Get().Place("img", c.zolt_paths.second_model_path);
  tuned.clear();
  EXPECT_EQ(t.TuningZOLT(c, tuned), 27);
  EXPECT_FALSE(TunExists(TunCache(c, c.zolt_paths.second_model_path)));
}

TEST_F(ModelTuningTest, NeedTuningLooksAtEightCacheFiles) {
  vxa_test::ScratchDir dir("tun-need");
  TuningConfig c = TunConfig(dir, false);
  // A path without a folder is its own base name; one ending in "/" has none.
  c.auto_editor_paths.person_model_path = "plain_person.mnn";
  c.auto_editor_paths.classifier_model_path = dir.file("folder/");
  for (const std::string& p :
       {c.pano_ae_paths.person_model_path, c.pano_ae_paths.building_sculpture_model_path,
        c.pano_ae_paths.landscape_model_path, c.pano_ae_paths.animal_model_path,
        c.pano_ae_paths.sport_vehicle_model_path, c.pano_ae_paths.classifier_model_path}) {
    TunTouch(TunCache(c, p));
  }
  TunTouch(c.cache_dir + "/cache_plain_person.mnn");
  EXPECT_TRUE(ModelTuning::GetInstance().NeedTuning(c));
  TunTouch(c.cache_dir + "/cache_");
  EXPECT_FALSE(ModelTuning::GetInstance().NeedTuning(c)) << "aux and ZOLT caches are not needed";
  // A folder of the cache's name is no cache.
  ASSERT_EQ(unlink((c.cache_dir + "/cache_").c_str()), 0);
  ASSERT_EQ(mkdir((c.cache_dir + "/cache_").c_str(), 0700), 0);
  EXPECT_TRUE(ModelTuning::GetInstance().NeedTuning(c));
}

TEST_F(ModelTuningTest, AHeldWorkerIsCollectedOnce) {
  vxa_test::ScratchDir dir("tun-held");
  vxa_test::ScratchDir other_dir("tun-other");
  const TuningConfig c = TunConfig(dir);
  const TuningConfig other = TunConfig(other_dir);
  ModelTuning& t = ModelTuning::GetInstance();

  EXPECT_EQ(t.StartAsynchTuning(c), 0);
  EXPECT_TRUE(t.IsTuningNow());
  EXPECT_EQ(t.StartAsynchTuning(other), 0) << "held: starts nothing";
  EXPECT_TRUE(t.IsTuningNow());
  // The synchronous start waits for the held run instead of its own.
  EXPECT_EQ(t.StartSynchTuning(other), 0);
  EXPECT_FALSE(t.IsTuningNow());
  EXPECT_TRUE(TunExists(TunCache(c, c.auto_editor_paths.classifier_model_path)));
  EXPECT_FALSE(TunExists(TunCache(other, other.pano_ae_paths.person_model_path)));

  // A failing held run: its result comes back with the collecting cancel.
  ASSERT_EQ(unlink(other.pano_ae_paths.person_model_path.c_str()), 0);
  EXPECT_EQ(t.StartAsynchTuning(other), 0);
  EXPECT_TRUE(t.IsTuningNow());
  const int code = t.CancelTuning();
  EXPECT_TRUE(code == 0 || code == 27) << code;
  EXPECT_FALSE(t.IsTuningNow());
}

TEST_F(ModelTuningTest, CancelAndQueriesFromOtherThreads) {
  ModelTuning& t = ModelTuning::GetInstance();
  std::vector<std::unique_ptr<vxa_test::ScratchDir>> dirs;
  std::atomic<bool> stop{false};
  // Queries from a thread of their own while runs start and stop.
  std::thread watcher([&] {
    while (!stop.load()) t.IsTuningNow();
  });
  for (int round = 0; round < 6; ++round) {
    dirs.push_back(std::make_unique<vxa_test::ScratchDir>("tun-cancel"));
    const TuningConfig c = TunConfig(*dirs.back());
    ASSERT_EQ(t.StartAsynchTuning(c), 0);
    int code = -1;
    std::thread canceller([&] { code = t.CancelTuning(); });
    canceller.join();
    EXPECT_TRUE(code == 0 || code == 27) << code;
    EXPECT_FALSE(t.IsTuningNow());
    // A cancelled run stopped at a model boundary: what it tuned is a prefix
    // of the panoramic order.
    const std::string order[] = {c.pano_ae_paths.person_model_path, c.pano_ae_paths.building_sculpture_model_path,
                                 c.pano_ae_paths.landscape_model_path, c.pano_ae_paths.animal_model_path,
                                 c.pano_ae_paths.sport_vehicle_model_path, c.pano_ae_paths.classifier_model_path,
                                 c.pano_ae_paths.aux_person_model_path};
    bool gap = false;
    for (const std::string& p : order) {
      const bool cached = TunExists(TunCache(c, p));
      EXPECT_FALSE(gap && cached) << p;
      gap = gap || !cached;
    }
    // A synchronous run on another thread while this one cancels.
    std::thread synch([&] { EXPECT_EQ(t.StartSynchTuning(c), 0); });
    t.CancelTuning();
    synch.join();
  }
  stop = true;
  watcher.join();
}

// The program ends with a run still held: the worker is stopped and joined,
// not left to end the process with std::terminate.
TEST(ModelTuningExit, AWorkerStillHeldAtExitIsStopped) {
  vxa_test::ScratchDir dir("tun-exit");
  const TuningConfig c = TunConfig(dir);
  EXPECT_EXIT(
      {
        ModelTuning::GetInstance().StartAsynchTuning(c);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
