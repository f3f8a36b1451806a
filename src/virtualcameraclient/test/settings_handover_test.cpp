// The effect-settings file as the application writes it, read by the effect
// engine's own reader: the settings a camera's record carries reach the
// engine when the extension starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtGui/QColor>
#include <QtCore/QString>

#include <atomic>
#include <mutex>
#include <string>

#include "client_test_env.h"
#include "effects/config_store.h"
#include "virtualcameraclient/virtualcam_param_settings.h"

namespace {

using Rureva::VirtualCamParams;

// Each test begins with no settings file and a store bound to the members below, so whatever a
// load changes can be read straight from them.
class SettingsHandoverTest : public testing::Test {
 protected:
  void SetUp() override {
    vclienttest::EnsureClientTestApp();
    path_ = ConfigStore::SettingsFilePath();
    // Cuts at the last slash, so "/a/b/c.json" would give "/a/b"; mkdir then makes that one level
    // only, and its result is ignored because the folder may already exist.
    const std::string folder = path_.substr(0, path_.rfind('/'));
    ::mkdir(folder.c_str(), 0700);
    ::unlink(path_.c_str());
    // The record carries only the name "oumei"; the load has to turn it into the matching path
    // here. It stands second, so taking the first entry would fail.
    beauty_.node_paths = {"/sdk/style_makeup/qise", "/sdk/style_makeup/oumei"};
    store_ = std::make_unique<ConfigStore>(
        mutex_, "/nowhere/exe/",
        ConfigStore::Refs{config_, blur_radius_, blur_mode_, chroma_, beauty_, overlay_, pause_});
  }
  void TearDown() override { ::unlink(path_.c_str()); }

  std::string path_;
  std::mutex mutex_;
  UserConfig config_;
  int32_t blur_radius_ = 0;
  int32_t blur_mode_ = 0;
  ChromaKeyState chroma_;
  BeautyState beauty_;
  OverlayState overlay_;
  std::atomic<bool> pause_{false};
  // Declared last, so it is destroyed first, while the mutex and the state it was given still
  // exist.
  std::unique_ptr<ConfigStore> store_;
};

TEST_F(SettingsHandoverTest, TheEngineRestoresTheLastUsedCamerasChromaKeyAndBeautyFromTheApplicationsFile) {
  {
    VirtualCamParams params(QString::fromStdString(path_));
    // A decoy record: reading it instead would give whiten 3 rather than 30 and the wrong
    // background path.
    auto other = params.GetParam("Veyra", "VY4C01000009");
    other->beaty_whiten = 3;
    other->backgroundImage = "/media/other.png";
    auto record = params.GetParam("Veyra 2", "VY4C04000001");
    record->enable_backgroup_replace = true;
    record->enable_image_replace = true;
    record->image_replace_path = "/media/office.jpg";
    record->chromaKeyEnabled = true;
    record->backgroundImage = "/media/beach.mp4";
    record->keyColor = QColor(0, 0, 255);
    record->similarity = 33;
    record->smoothness = 8;
    record->spill = 12;
    record->edgeEnhancement = 45;
    record->beaty_name = "oumei";
    record->beaty_strength = 55;
    record->beaty_template = "nature_mode";
    record->beaty_whiten = 30;
    record->beaty_smooth = 20;
    record->beaty_clear = 10;
    params.SetLastUsedParam("VY4C04000001");
  }
  ASSERT_TRUE(store_->LoadFromJsonFile());
  EXPECT_EQ(config_.mode, 13) << "chroma key over an image replacement";
  EXPECT_EQ(config_.image_path, "/media/office.jpg");
  // The two backgrounds stay apart: backgroundImage lands here, image_replace_path in image_path.
  EXPECT_EQ(config_.chroma_bg_path, "/media/beach.mp4");
  EXPECT_TRUE(config_.chroma_bg_is_video);
  EXPECT_FALSE(config_.chroma_bg_is_image);
  // Red, green, blue on a 0 to 255 scale; the fourth value is 0 although QColor's default alpha is
  // 255.
  EXPECT_EQ(chroma_.key_color, (std::array<double, 4>{{0, 0, 255, 0}}));
  EXPECT_EQ(chroma_.similarity, 33);
  EXPECT_EQ(chroma_.smoothness, 8);
  EXPECT_EQ(chroma_.spill, 12);
  EXPECT_EQ(chroma_.edge_enhancement, 45);
  EXPECT_EQ(beauty_.effect_path, "/sdk/style_makeup/oumei");
  EXPECT_EQ(beauty_.strength, 55);
  // Unlike the effect name, the template name arrives unchanged.
  EXPECT_EQ(beauty_.template_path, "nature_mode");
  EXPECT_EQ(beauty_.whiten, 30);
  EXPECT_EQ(beauty_.smooth, 20);
  EXPECT_EQ(beauty_.clear, 10);
  EXPECT_EQ(config_.sn, "VY4C04000001");
}

}  // namespace
