// The shared effect-settings file, read back with a JSON parser that is
// not the one that wrote it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "client_test_env.h"
#include "utilities/test/file_size_limit.h"
#include "llog/log_capture.h"
#include "virtualcameraclient/virtualcam_param_settings.h"

namespace {

using Rureva::VirtualCamParams;

nlohmann::json ParamsReadBack(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

class VirtualCamParamsTest : public testing::Test {
 protected:
  void SetUp() override { vclienttest::EnsureClientTestApp(); }
  std::string Path() const { return folder_.path() + "/virtual_camera_params.json"; }
  void Write(const std::string& text) { std::ofstream(Path()) << text; }
  vcamtest::PrivateFolder folder_;
};

TEST_F(VirtualCamParamsTest, ANewCameraGetsTheDefaultsAndTheFileEveryMember) {
  VirtualCamParams params(QString::fromStdString(Path()));
  auto record = params.GetParam("Veyra 2", "VY4C04000001");
  EXPECT_EQ(record->name, "Veyra 2");
  EXPECT_EQ(record->sn, "VY4C04000001");
  params.SyncJsonFile();

  const nlohmann::json file = ParamsReadBack(Path());
  ASSERT_TRUE(file.is_array());
  ASSERT_EQ(file.size(), 1u);
  const nlohmann::json& o = file[0];
  // The 41 members of a record, and the whitening level and chroma-key
  // background once more under the spellings the effect engine reads.
  EXPECT_EQ(o.size(), 43u);
  const nlohmann::json expected = {
      {"name", "Veyra 2"}, {"sn", "VY4C04000001"}, {"use_virtual_param", true}, {"use_virtual", false},
      {"overlay_enabled", false}, {"enable_bokeh", false}, {"enable_spot", false}, {"blur_radius", 60},
      {"blur_radius_pro", 60}, {"blur_radius_gpu", 50}, {"enable_backgroup_replace", false},
      {"enable_image_replace", false}, {"image_replace_path", ""}, {"enable_video_replace", false},
      {"video_replace_path", ""}, {"last_used", false}, {"blackground_replace_id", -1},
      {"format_id", "1920x1080P30"}, {"beaty_name", ""}, {"beaty_strength", 0}, {"beaty_template", ""},
      {"beaty_whiten", 0}, {"beaty_smooth", 0}, {"beaty_clear", 0}, {"blur_mode", 0}, {"previewSwitch", false},
      {"similarity", 77}, {"smoothness", 9}, {"spill", 10}, {"edgeEnhancement", 50}, {"chromaKeyEnabled", false},
      {"keyColor", "#00ff00"}, {"backgroundImage", ""}, {"green_similarity", 77}, {"green_smoothness", 9},
      {"green_spill", 10}, {"green_edge_enhancement", 50}, {"blue_similarity", 33}, {"blue_smoothness", 8},
      {"blue_spill", 10}, {"blue_edge_enhancement", 50}, {"beauty_whiten", 0}, {"backgroubImage", ""}};
  EXPECT_EQ(o, expected) << o.dump(1);
  // Indented by four spaces, one member per line.
  std::ifstream in(Path());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\n        \"beaty_clear\": 0,\n"), std::string::npos) << text;
}

// The record's whitening level and chroma-key background are read under
// "beaty_whiten" and "backgroundImage" only; the file also carries them
// under the spellings the effect engine reads, with the same values.
TEST_F(VirtualCamParamsTest, WhiteningAndChromaBackgroundAreReadUnderTheirKeysAndWrittenUnderBoth) {
  Write(R"([
    {"name": "Engine", "sn": "S1", "backgroubImage": "/engine/bg.png", "beauty_whiten": 12},
    {"name": "Own", "sn": "S2", "backgroundImage": "/own/bg.png", "beaty_whiten": 34},
    {"name": "Both", "sn": "S3", "backgroubImage": "/other.png", "backgroundImage": "/right.png",
     "beauty_whiten": 1, "beaty_whiten": 2}
  ])");
  VirtualCamParams params(QString::fromStdString(Path()));
  struct Case {
    const char* sn;
    const char* image;
    int whiten;
  };
  for (const Case& c : {Case{"S1", "", 0}, Case{"S2", "/own/bg.png", 34}, Case{"S3", "/right.png", 2}}) {
    auto record = params.GetParam("x", c.sn);
    EXPECT_EQ(record->backgroundImage.toStdString(), c.image) << c.sn;
    EXPECT_EQ(record->beaty_whiten, c.whiten) << c.sn;
  }
  params.GetParam("x", "S1")->beaty_whiten = 7;
  params.SyncJsonFile();
  const nlohmann::json file = ParamsReadBack(Path());
  ASSERT_EQ(file.size(), 3u);
  const std::map<std::string, std::pair<std::string, int>> want = {
      {"S1", {"", 7}}, {"S2", {"/own/bg.png", 34}}, {"S3", {"/right.png", 2}}};
  for (const nlohmann::json& o : file) {
    const auto& [image, whiten] = want.at(o.value("sn", ""));
    EXPECT_EQ(o.value("backgroundImage", "?"), image) << o.dump();
    EXPECT_EQ(o.value("backgroubImage", "?"), image) << o.dump();
    EXPECT_EQ(o.value("beaty_whiten", -1), whiten) << o.dump();
    EXPECT_EQ(o.value("beauty_whiten", -1), whiten) << o.dump();
  }
}

TEST_F(VirtualCamParamsTest, ReadingTakesEachMembersReadingDefault) {
  Write(R"([
    {"name": "A", "sn": "S1", "similarity": 60, "keyColor": "#00FF00", "last_used": true},
    {"name": "Old", "blur_radius": "wide", "use_virtual_param": 1},
    {"name": "A2", "sn": "S1", "smoothness": 3, "keyColor": "not a colour"},
    {"name": "B", "sn": "S2", "keyColor": "#3366cc", "beaty_name": 5}
  ])");
  VirtualCamParams params(QString::fromStdString(Path()));
  // The later element with the same serial number wins.
  auto s1 = params.GetParam("A2", "S1");
  EXPECT_EQ(s1->smoothness, 3);
  EXPECT_EQ(s1->similarity, 77);
  EXPECT_FALSE(s1->last_used);
  EXPECT_FALSE(s1->keyColor.isValid());
  // An element without serial number is found by its name and takes one.
  auto old = params.GetParam("Old", "S9");
  EXPECT_EQ(old->sn, "S9");
  // Once it has one, asking by its name with another serial number keeps it.
  EXPECT_EQ(params.GetParam("Old", "S8"), old);
  EXPECT_EQ(old->sn, "S9");
  EXPECT_EQ(old->blur_radius, 0) << "wrong type: the reading default";
  EXPECT_FALSE(old->use_virtual_param) << "missing or wrong type: false, unlike a new record";
  EXPECT_EQ(old->blackground_replace_id, 0);
  EXPECT_EQ(old->keyColor.name(), "#00ff00");
  EXPECT_EQ(old->blue_similarity, 33);
  auto s2 = params.GetParam("B", "S2");
  EXPECT_EQ(s2->beaty_name, "");
  // A camera found by its serial number takes the name it has now.
  EXPECT_EQ(params.GetParam("B renamed", "S2"), s2);
  EXPECT_EQ(s2->name, "B renamed");
  params.SyncJsonFile();

  const nlohmann::json file = ParamsReadBack(Path());
  ASSERT_EQ(file.size(), 3u);
  // Ordered by their keys: "Old" (still stored under its name), "S1", "S2".
  EXPECT_EQ(file[0]["sn"], "S9");
  EXPECT_EQ(file[1]["keyColor"], "#000000") << "a colour that names no colour";
  EXPECT_EQ(file[2]["keyColor"], "#3366cc");
  EXPECT_EQ(file[2]["name"], "B renamed");
}

TEST_F(VirtualCamParamsTest, OneCameraIsMarkedLastUsed) {
  VirtualCamParams params(QString::fromStdString(Path()));
  params.GetParam("First", "S1");
  params.GetParam("Second", "S2");
  params.SetLastUsedParam("S2");
  nlohmann::json file = ParamsReadBack(Path());
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0]["last_used"], false);
  EXPECT_EQ(file[1]["last_used"], true);
  params.SetLastUsedParam("nobody");
  file = ParamsReadBack(Path());
  EXPECT_EQ(file[0]["last_used"], false);
  EXPECT_EQ(file[1]["last_used"], false);
}

TEST_F(VirtualCamParamsTest, ARecordHandedOutBeforeTheFileExistedStaysTheLiveOne) {
  VirtualCamParams params(QString::fromStdString(Path()));
  auto record = params.GetParam("Veyra 2", "S1");
  record->enable_bokeh = true;
  params.SyncJsonFile();  // creates the file
  EXPECT_EQ(params.GetParam("Veyra 2", "S1"), record);
  record->blur_radius = 35;
  params.SyncJsonFile();
  const nlohmann::json file = ParamsReadBack(Path());
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0]["blur_radius"], 35);
  EXPECT_EQ(file[0]["enable_bokeh"], true);
}

TEST_F(VirtualCamParamsTest, TheFileIsReplacedWholeNeverRewrittenInPlace) {
  VirtualCamParams params(QString::fromStdString(Path()));
  params.GetParam("Veyra 2", "S1");
  params.SyncJsonFile();
  // A reader that opened the file keeps reading the complete old file
  // while the application saves a new one.
  const int reader = ::open(Path().c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  std::string before(size_t(::lseek(reader, 0, SEEK_END)), '\0');
  params.GetParam("Veyra 2", "S1")->beaty_name = "glow";
  params.GetParam("Another camera with a long name", "S2");
  params.SyncJsonFile();
  ASSERT_EQ(::pread(reader, &before[0], before.size(), 0), ssize_t(before.size()));
  char extra;
  EXPECT_EQ(::pread(reader, &extra, 1, off_t(before.size())), 0) << "the old file did not grow";
  ::close(reader);
  EXPECT_TRUE(nlohmann::json::parse(before, nullptr, false).size() == 1u);
  EXPECT_EQ(ParamsReadBack(Path()).size(), 2u);
  EXPECT_TRUE(vcamtest::FilesWithPrefix(folder_.path(), "virtual_camera_params.json.").empty()) << "no temporary file";
}

TEST_F(VirtualCamParamsTest, ASaveTheDiskRefusesLeavesTheFormerFileWhole) {
  VirtualCamParams params(QString::fromStdString(Path()));
  params.GetParam("Veyra 2", "S1")->blur_radius = 35;
  params.SyncJsonFile();
  std::ifstream in(Path());
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(ParamsReadBack(Path()).size(), 1u);

  params.GetParam("Veyra 2", "S1")->blur_radius = 40;
  params.GetParam("Second", "S2");
  {
    veyra_test::FileSizeLimit refuse(64, true);  // the whole file is some 1800 bytes per record
    params.SyncJsonFile();
  }
  std::ifstream after_in(Path());
  const std::string after((std::istreambuf_iterator<char>(after_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, before);
  EXPECT_TRUE(vcamtest::FilesWithPrefix(folder_.path(), "virtual_camera_params.json.").empty()) << "no temporary file";

  params.SyncJsonFile();  // the next save writes the records as they are now
  const nlohmann::json file = ParamsReadBack(Path());
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0]["blur_radius"], 40);
}

// Every member is read back as written, and a member that is missing or of
// another type takes its reading default.
TEST_F(VirtualCamParamsTest, EveryMemberIsReadAsWrittenOrTakesItsReadingDefault) {
  const nlohmann::json full = {
      {"name", "Full"}, {"sn", "S1"}, {"use_virtual_param", false}, {"use_virtual", true},
      {"overlay_enabled", true}, {"enable_bokeh", true}, {"enable_spot", true}, {"blur_radius", 11},
      {"blur_radius_pro", 12}, {"blur_radius_gpu", 13}, {"enable_backgroup_replace", true},
      {"enable_image_replace", true}, {"image_replace_path", "/i.png"}, {"enable_video_replace", true},
      {"video_replace_path", "/v.mp4"}, {"last_used", true}, {"blackground_replace_id", 4},
      {"format_id", "1280x720P30"}, {"beaty_name", "glow"}, {"beaty_strength", 14}, {"beaty_template", "t1"},
      {"beaty_whiten", 15}, {"beaty_smooth", 16}, {"beaty_clear", 17}, {"blur_mode", 2}, {"previewSwitch", true},
      {"similarity", 18}, {"smoothness", 19}, {"spill", 20}, {"edgeEnhancement", 21}, {"chromaKeyEnabled", true},
      {"keyColor", "#123456"}, {"backgroundImage", "/b.png"}, {"green_similarity", 22}, {"green_smoothness", 23},
      {"green_spill", 24}, {"green_edge_enhancement", 25}, {"blue_similarity", 26}, {"blue_smoothness", 27},
      {"blue_spill", 28}, {"blue_edge_enhancement", 29}, {"beauty_whiten", 15}, {"backgroubImage", "/b.png"}};
  // Each member of another type: texts as numbers, numbers as texts, bools as numbers.
  nlohmann::json wrong = nlohmann::json::object();
  for (const auto& [key, value] : full.items()) {
    if (value.is_string()) wrong[key] = 5;
    else if (value.is_boolean()) wrong[key] = 1;
    else wrong[key] = "7";
  }
  wrong["name"] = "Wrong";
  wrong["sn"] = "S2";
  // The reading defaults: false, 0 and empty, but the chroma-key values and
  // the key colour of a new record.
  nlohmann::json defaults = nlohmann::json::object();
  for (const auto& [key, value] : full.items()) {
    if (value.is_string()) defaults[key] = "";
    else if (value.is_boolean()) defaults[key] = false;
    else defaults[key] = 0;
  }
  const std::map<std::string, int> chroma = {
      {"similarity", 77}, {"smoothness", 9}, {"spill", 10}, {"edgeEnhancement", 50},
      {"green_similarity", 77}, {"green_smoothness", 9}, {"green_spill", 10}, {"green_edge_enhancement", 50},
      {"blue_similarity", 33}, {"blue_smoothness", 8}, {"blue_spill", 10}, {"blue_edge_enhancement", 50}};
  for (const auto& [key, value] : chroma) defaults[key] = value;
  defaults["keyColor"] = "#00ff00";
  nlohmann::json bare = defaults;
  bare["name"] = "Bare";
  bare["sn"] = "S3";
  nlohmann::json wrong_read = defaults;
  wrong_read["name"] = "Wrong";
  wrong_read["sn"] = "S2";

  Write(nlohmann::json::array({full, wrong, {{"name", "Bare"}, {"sn", "S3"}}}).dump());
  VirtualCamParams params(QString::fromStdString(Path()));
  params.SyncJsonFile();
  const nlohmann::json file = ParamsReadBack(Path());
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file[0], full) << file[0].dump(1);
  EXPECT_EQ(file[1], wrong_read) << file[1].dump(1);
  EXPECT_EQ(file[2], bare) << file[2].dump(1);
}

// The first load that succeeds takes the file's records in place of those
// made while there was none to read.
TEST_F(VirtualCamParamsTest, TheFirstSuccessfulLoadHoldsExactlyTheFilesRecords) {
  VirtualCamParams params(QString::fromStdString(Path()));
  params.GetParam("Veyra 2", "S1")->blur_radius = 35;
  Write(R"([{"name": "Later", "sn": "S7", "blur_radius": 12}])");
  EXPECT_EQ(params.GetParam("Later", "S7")->blur_radius, 12);
  params.SyncJsonFile();
  const nlohmann::json file = ParamsReadBack(Path());
  ASSERT_EQ(file.size(), 1u) << file.dump();
  EXPECT_EQ(file[0]["sn"], "S7");
  EXPECT_EQ(file[0]["blur_radius"], 12);
}

TEST_F(VirtualCamParamsTest, AnUnreadableFileIsTriedAgainAndAnObjectIsReplacedByAnArray) {
  struct Case {
    const char* name;
    const char* content;
    bool loads;
  } cases[] = {{"empty", "", false}, {"not JSON", "{oops", false}, {"empty array", "[]", false},
               {"an object", R"({"name": "x"})", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.content);
    crv::testing::LogCapture log;
    VirtualCamParams params(QString::fromStdString(Path()));
    EXPECT_EQ(log.Contains(" W ") && log.Contains("JSON config file is empty or invalid: " + Path()), !c.loads)
        << log.Text();
    EXPECT_EQ(log.Contains("JSON array size: 0"), c.loads) << log.Text();
    // A record made now would be dropped by a later successful load unless
    // the file stays unloadable; replace the file with a valid one first.
    Write(R"([{"name": "Later", "sn": "S7", "similarity": 12}])");
    auto record = params.GetParam("Later", "S7");
    EXPECT_EQ(record->similarity, c.loads ? 77 : 12);
    params.SyncJsonFile();
    EXPECT_TRUE(ParamsReadBack(Path()).is_array());
  }
}

}  // namespace
