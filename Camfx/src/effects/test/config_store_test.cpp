/*
 * Feeds ConfigStore from its three sources, which are encoded control messages, the JSON settings
 * file and overlay scene files, and checks the state it writes. The fixture owns that state and
 * lends it to the store by reference, so a test can preset a field, send an input and read the
 * result straight from its own members. Message texts are turned into bytes by the protoc program
 * and handed to ApplyProto, while files are written below a temporary HOME that must be in place
 * before the store is built. State carries over between the steps of one test, so later checks
 * often rely on earlier ones. The free functions behind the store, for colours, paths, blur levels
 * and aspect ratios, are also called directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "VirtualCameraMessage.pb.h"
#include "effects/config_store.h"
#include "llog/log_capture.h"

namespace {

// mkdtemp writes the final name over the XXXXXX in place, so it needs a writable, null-terminated
// buffer and not the string's own constant data. A failure is recorded and gives an empty string.
// The caller has to remove the folder.
std::string CsTestTempDir(const char* tag) {
  std::string pattern = testing::TempDir() + "camfx_" + tag + "_XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* dir = mkdtemp(buf.data());
  EXPECT_NE(dir, nullptr);
  return dir ? dir : "";
}

// An existing file is replaced, which lets a loop write one settings file after another under the
// same name. The stream closes on return, so the store then reads a complete file.
void CsWrite(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Encodes a text-format message with protoc itself, an encoder we did not write.
std::string ProtocEncode(const std::string& type, const std::string& text) {
  // Every call works in a folder of its own and removes it again. The output is read into memory
  // before the removal, and a failed protoc run is recorded together with its command line.
  const std::string dir = CsTestTempDir("protoc");
  CsWrite(dir + "/in.txt", text);
  const std::string cmd = "protoc --proto_path=" VEYRA_SOURCE_DIR "/camera_message --encode=" + type +
                          " " VEYRA_SOURCE_DIR "/camera_message/VirtualCameraMessage.proto < " + dir +
                          "/in.txt > " + dir + "/out.bin";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir + "/out.bin", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::system(("rm -rf " + dir).c_str());
  return ss.str();
}

// The size, frame rate and open_vb are required in each control even where the effect ignores
// them, so they are filled in here once. `fields` lands inside the control_type block and has to
// bring at least the type and param_type. The overlay test replaces the text "open_vb: false", so
// its spelling matters.
std::string ControlText(const std::string& fields) {
  return "type: CONTROL\npid: \"0\"\ncontrol_type {\n open_vb: false\n res_width: 1920\n res_height: 1080\n"
         " frame_rate: 30\n" +
         fields + "\n}\n";
}

class ConfigStoreTest : public ::testing::Test {
 protected:
  // HOME has to point to the temporary folder before the store is built, so that the settings and
  // scene files used here are not those of the user running the tests.
  void SetUp() override {
    home_ = CsTestTempDir("home");
    old_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    mkdir((home_ + "/Documents").c_str(), 0700);
    mkdir((home_ + "/Documents/overlay").c_str(), 0700);
    mkdir((home_ + "/exe").c_str(), 0700);
    // The trailing slash is needed: expected paths are built by appending "../Resources/..."
    // directly to this string.
    exe_dir_ = home_ + "/exe/";
    // A beauty style is chosen by the last part of its path, so the name "naicha" selects the
    // second entry. A name that matches none of the three counts as unknown.
    beauty_.node_paths = {"/sdk/style_makeup/qise", "/sdk/style_makeup/naicha", "/sdk/style_makeup/oumei"};
    // Mode 2 is the starting point, and tests that expect a refused or unrelated input to change
    // nothing compare against it.
    config_.mode = 2;
    store_ = std::make_unique<ConfigStore>(
        mutex_, exe_dir_,
        ConfigStore::Refs{config_, blur_radius_, blur_mode_, chroma_, beauty_, overlay_, pause_});
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    std::system(("rm -rf " + home_).c_str());
  }

  bool Apply(const std::string& text) {
    const std::string bytes = ProtocEncode("CameraMessageRequest", text);
    EXPECT_FALSE(bytes.empty());
    return store_->ApplyProto(bytes.data(), static_cast<int>(bytes.size()));
  }
  bool ApplyControl(const std::string& fields) { return Apply(ControlText(fields)); }
  // Partial serialisation writes a message even when required fields are missing. This lets a test
  // hand over an incomplete request, so that the refusal comes from the store and not from the
  // encoder.
  bool ApplyMessage(const CameraMessageRequest& request) {
    std::string bytes;
    request.SerializePartialToString(&bytes);
    return store_->ApplyProto(bytes.data(), static_cast<int>(bytes.size()));
  }
  std::string Docs() const { return home_ + "/Documents"; }
  void WriteSettings(const std::string& json) { CsWrite(Docs() + "/virtual_camera_params.json", json); }

  // The store is declared last and is therefore destroyed first, while the mutex and the state it
  // refers to still exist.
  std::string home_, old_home_, exe_dir_;
  std::mutex mutex_;
  UserConfig config_;
  // Despite its name this receives the computed level, not the radius sent: a radius of 100
  // arrives here as 12.
  int32_t blur_radius_ = 5;
  int32_t blur_mode_ = 0;
  ChromaKeyState chroma_;
  BeautyState beauty_;
  OverlayState overlay_;
  std::atomic<bool> pause_{false};
  std::unique_ptr<ConfigStore> store_;
};

// ---------------------------------------------------------------------------
// Control messages.

TEST_F(ConfigStoreTest, BlurControlsSetModeLevelAndBlurMode) {
  // With CHANGE_BOKEH_MODE the blur mode travels in `param` and the radius in `reserved`; with
  // ADJUST_BLUR_RADIUS the radius is in `param` and the mode stays as it was. Radius 100 gives 100
  // / 100 * 11 + 1 = 12.
  ASSERT_TRUE(ApplyControl("type: USE_BACKGROUND_BLUR param_type: CHANGE_BOKEH_MODE param: \"1\" reserved: \"100\""));
  EXPECT_EQ(config_.mode, 3);
  EXPECT_EQ(config_.blur_mode, 1);
  EXPECT_EQ(config_.blur_level, 12);
  EXPECT_EQ(blur_mode_, 1);
  EXPECT_EQ(blur_radius_, 12);
  ASSERT_TRUE(ApplyControl("type: USE_BACKGROUND_BLUR param_type: ADJUST_BLUR_RADIUS param: \"0\""));
  EXPECT_EQ(config_.blur_level, 1);
  EXPECT_EQ(config_.blur_mode, 1);
  // The number is read after leading spaces and up to the first character that does not belong to
  // it, so this is 50: 5.5 is cut to 5 and the level is 6. A text without a number reads as 0,
  // which gives level 1.
  ASSERT_TRUE(ApplyControl("type: USE_BACKGROUND_BLUR param_type: ADJUST_BLUR_RADIUS param: \" 50xyz\""));
  EXPECT_EQ(config_.blur_level, 6);
  ASSERT_TRUE(ApplyControl("type: USE_BACKGROUND_BLUR param_type: ADJUST_BLUR_RADIUS param: \"abc\""));
  EXPECT_EQ(config_.blur_level, 1);
  // A radius out of the slider's 0 to 100, by either parameter type, is not
  // held to it: the level follows trunc(r / 100 * 11) + 1 (numpy's trunc gave
  // the values), a number too large for an int32 read as its limit.
  const struct {
    const char* fields;
    int level;
  } outside[] = {
      {"param_type: ADJUST_BLUR_RADIUS param: \"99999999999999999999\"", 236223202},
      {"param_type: ADJUST_BLUR_RADIUS param: \"150\"", 17},
      {"param_type: ADJUST_BLUR_RADIUS param: \"-99999999999\"", -236223200},
      {"param_type: CHANGE_BOKEH_MODE param: \"2\" reserved: \"2147483647\"", 236223202},
      {"param_type: CHANGE_BOKEH_MODE param: \"0\" reserved: \"-50\"", -4},
  };
  for (const auto& c : outside) {
    ASSERT_TRUE(ApplyControl(std::string("type: USE_BACKGROUND_BLUR ") + c.fields));
    EXPECT_EQ(config_.blur_level, c.level) << c.fields;
    EXPECT_EQ(blur_radius_, c.level) << c.fields;
  }
}

TEST_F(ConfigStoreTest, BlurLevelFormula) {
  // Expected levels from numpy: int(np.trunc(np.float64(r) / 100.0 * 11.0)) + 1.
  const std::pair<int, int> cases[] = {{0, 1},     {9, 1},    {10, 2},   {50, 6},
                                       {99, 11},   {100, 12}, {101, 12}, {150, 17},
                                       {-9, 1},    {-10, 0},  {-50, -4}, {INT32_MAX, 236223202},
                                       {INT32_MIN, -236223200}};
  for (const auto& c : cases) EXPECT_EQ(BlurLevelFromRadius(c.first), c.second) << c.first;
}

// The control type alone selects the mode. The path and its change flag are touched only when the
// parameter type also fits.
TEST_F(ConfigStoreTest, PathControlsSetPathsAndChangeFlagsOnlyWithTheirParameterType) {
  ASSERT_TRUE(ApplyControl("type: USE_BACKGROUND_REPLACE_IMAGE param_type: IMAGE_VIDEO_PATH param: \"/x/a.jpg\""));
  EXPECT_EQ(config_.mode, 4);
  EXPECT_EQ(config_.image_path, "/x/a.jpg");
  EXPECT_TRUE(config_.image_changed);
  // The flag is cleared by hand so that the next control would be caught setting it again.
  config_.image_changed = false;
  ASSERT_TRUE(ApplyControl("type: USE_BACKGROUND_REPLACE_IMAGE param_type: None param: \"/x/b.jpg\""));
  EXPECT_EQ(config_.image_path, "/x/a.jpg");
  EXPECT_FALSE(config_.image_changed);

  ASSERT_TRUE(ApplyControl("type: USE_BACKGROUND_REPLACE_VIDEO param_type: IMAGE_VIDEO_PATH param: \"/x/v.mp4\""));
  EXPECT_EQ(config_.mode, 5);
  EXPECT_EQ(config_.video_path, "/x/v.mp4");
  EXPECT_TRUE(config_.video_changed);
  // The parameter type fits but there is no `param`, so the request is accepted and the earlier
  // path is kept instead of being emptied.
  ASSERT_TRUE(ApplyControl("type: USE_BACKGROUND_REPLACE_VIDEO param_type: IMAGE_VIDEO_PATH"));
  EXPECT_EQ(config_.video_path, "/x/v.mp4");

  ASSERT_TRUE(ApplyControl("type: USE_SMART_WHITEBOARD param_type: WHITEBOARD_JSON_PATH param: \"/x/c.json\""));
  EXPECT_EQ(config_.mode, 6);
  EXPECT_EQ(config_.whiteboard_json_path, "/x/c.json");
  EXPECT_TRUE(config_.whiteboard_changed);

  ASSERT_TRUE(ApplyControl("type: USE_NORMAL param_type: None"));
  EXPECT_EQ(config_.mode, 2);
}

TEST_F(ConfigStoreTest, ChromaKeyControlsSetOneValueEach) {
  ASSERT_TRUE(ApplyControl("type: USE_CHROMA_KEY param_type: CHROMA_KEY_SIMILARITY param: \"40\""));
  ASSERT_TRUE(ApplyControl("type: USE_CHROMA_KEY param_type: CHROMA_KEY_SMOOTHNESS param: \"3\""));
  ASSERT_TRUE(ApplyControl("type: USE_CHROMA_KEY param_type: CHROMA_KEY_SPILL param: \"7\""));
  ASSERT_TRUE(ApplyControl("type: USE_CHROMA_KEY param_type: CHROMA_KEY_EDGE_ENHANCEMENT param: \"80\""));
  ASSERT_TRUE(ApplyControl("type: USE_CHROMA_KEY param_type: CHROMA_KEY_COLOR param: \"#ff8000\""));
  EXPECT_EQ(config_.mode, 13);
  // All five values are checked after the last control, which also shows that setting one does not
  // reset another. The colour is read in pairs: ff is 255, 80 is 128 and 00 is 0, and the fourth
  // component stays 0.
  EXPECT_EQ(chroma_.similarity, 40);
  EXPECT_EQ(chroma_.smoothness, 3);
  EXPECT_EQ(chroma_.spill, 7);
  EXPECT_EQ(chroma_.edge_enhancement, 80);
  EXPECT_EQ(chroma_.key_color, (std::array<double, 4>{{255, 128, 0, 0}}));

  // Whether the background is a picture is decided by the text of the path: the folder name "png"
  // is enough, although the file ends in .mp4. Without it the same file name counts as a video.
  // Exactly one of the two flags is set each time.
  ASSERT_TRUE(ApplyControl("type: USE_CHROMA_KEY param_type: CHROMA_KEY_BACKGROUD_IMAGE param: \"/p/png/clip.mp4\""));
  EXPECT_TRUE(config_.chroma_bg_is_image);
  EXPECT_FALSE(config_.chroma_bg_is_video);
  ASSERT_TRUE(ApplyControl("type: USE_CHROMA_KEY param_type: CHROMA_KEY_BACKGROUD_IMAGE param: \"/p/clip.mp4\""));
  EXPECT_FALSE(config_.chroma_bg_is_image);
  EXPECT_TRUE(config_.chroma_bg_is_video);
  EXPECT_EQ(config_.chroma_bg_path, "/p/clip.mp4");
}

// The key colour as the C++ library reads it: std::stoi of each pair in
// base 16, green for a text that is not "#" and six characters; nullopt
// where std::stoi finds no number at all in a pair.
std::optional<std::array<double, 4>> StoiColour(const std::string& text) {
  // Seven characters with a leading '#' is the only accepted shape. Anything else is green and not
  // an error, which is why it is told apart from nullopt.
  if (text.size() != 7 || text[0] != '#') return std::array<double, 4>{{0, 255, 0, 0}};
  std::array<double, 4> rgb{{0, 0, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    try {
      // std::stoi skips leading blanks, takes a sign and stops at the first character that is no
      // hex digit: "5G" gives 5, " f" gives 15 and "-1" gives -1. Two characters can never
      // overflow, so the missing number is the only exception to catch.
      rgb[i] = std::stoi(text.substr(1 + 2 * i, 2), nullptr, 16);
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
  }
  return rgb;
}

// The list mixes plain colours in both cases of letters, pairs that are only partly readable, such
// as "#12345G", texts of the wrong length or without '#', and four with a pair that holds no
// number at all, such as the "-x" in "#1234-x".
const char* const kKeyColourTexts[] = {"#ff8000", "#FF8000", "#0000ff", "#12345G", "#-10000", "# f0x0+",
                                       "#0x0000", "ff8000",  "#ff80",   "#ff8000 ", "",       "#ff80001",
                                       "#GG0000", "#12GG56", "#1234-x", "#x00000"};

// A colour of another shape selects green, a pair is read up to its first
// character that is no digit of it; only a pair without any digit refuses
// the request, and then nothing changes.
TEST_F(ConfigStoreTest, KeyColoursAreReadPairByPairAndOnlyUnreadablePairsAreRefused) {
  for (const char* text : kKeyColourTexts) {
    SCOPED_TRACE(text);
    // The preset colour is neither green nor a value that any of the texts gives, so a colour left
    // alone cannot be mistaken for one that was read.
    chroma_.key_color = {{1, 2, 3, 0}};
    config_.mode = 2;
    const auto want = StoiColour(text);
    EXPECT_EQ(ApplyControl(std::string("type: USE_CHROMA_KEY param_type: CHROMA_KEY_COLOR param: \"") + text + "\""),
              want.has_value());
    // The mode is checked too: a refused colour must leave it at 2, so the store may not switch to
    // mode 13 before it knows that the colour can be read.
    EXPECT_EQ(config_.mode, want ? 13 : 2);
    EXPECT_EQ(chroma_.key_color, want.value_or(std::array<double, 4>{{1, 2, 3, 0}}));
  }
}

TEST_F(ConfigStoreTest, HexColourReader) {
  // The worked values, then every text against std::stoi's reading.
  const std::pair<const char*, std::array<double, 4>> worked[] = {
      {"#ff8000", {{255, 128, 0, 0}}}, {"ff8000", {{0, 255, 0, 0}}}, {"#12345G", {{0x12, 0x34, 5, 0}}}};
  for (const auto& [text, rgb] : worked) EXPECT_EQ(HexColorToRGB(text), rgb) << text;
  for (const char* text : kKeyColourTexts) {
    const auto want = StoiColour(text);
    // The flag starts with the opposite of what is expected, so the reader has to write it for
    // success as well as for failure. An unreadable text also returns green, and the flag alone
    // tells it from a text of another shape, which is green with success.
    bool ok = !want.has_value();
    EXPECT_EQ(HexColorToRGB(text, &ok), want.value_or(std::array<double, 4>{{0, 255, 0, 0}})) << text;
    EXPECT_EQ(ok, want.has_value()) << text;
  }
}

TEST_F(ConfigStoreTest, PauseIsClearedOnlyByEffectSelectingControls) {
  // The pause set here has to survive the next five controls, which are accepted but do not select
  // one of the effects that end it.
  ASSERT_TRUE(ApplyControl("type: PAUSE_APPLY_EFFECT param_type: None"));
  EXPECT_TRUE(pause_);
  ASSERT_TRUE(ApplyControl("type: USE_NORMAL param_type: None"));
  ASSERT_TRUE(ApplyControl("type: USE_BYTEDANCE_TEMEPLATE param_type: BEAUTY_SMOOTH param: \"t\" reserved: \"3\""));
  ASSERT_TRUE(ApplyControl("type: USE_OVERLAY param_type: None"));
  ASSERT_TRUE(ApplyControl("type: USE_BYTEDANCE_EFFECT param_type: None param: \"\" reserved: \"0\""));
  ASSERT_TRUE(ApplyControl("type: SWITCH_DEVICE param_type: None"));
  EXPECT_TRUE(pause_);
  ASSERT_TRUE(ApplyControl("type: USE_CHROMA_KEY param_type: ENABLE_SPOT"));
  EXPECT_FALSE(pause_);
  for (const char* t : {"USE_BACKGROUND_BLUR", "USE_BACKGROUND_REPLACE_IMAGE", "USE_BACKGROUND_REPLACE_VIDEO",
                        "USE_SMART_WHITEBOARD"}) {
    // The control of the previous round cleared the pause, so it is set again for each type.
    pause_ = true;
    ASSERT_TRUE(ApplyControl(std::string("type: ") + t + " param_type: None"));
    EXPECT_FALSE(pause_) << t;
  }
}

TEST_F(ConfigStoreTest, BeautyEffectAndTemplateControls) {
  // `param` names the style and `reserved` carries its strength.
  ASSERT_TRUE(ApplyControl("type: USE_BYTEDANCE_EFFECT param_type: None param: \"naicha\" reserved: \"70\""));
  EXPECT_EQ(beauty_.effect_path, "/sdk/style_makeup/naicha");
  EXPECT_TRUE(beauty_.effect_enabled);
  EXPECT_EQ(beauty_.strength, 70);
  // An unknown name keeps the previous style switched on.
  beauty_.effect_enabled = false;
  ASSERT_TRUE(ApplyControl("type: USE_BYTEDANCE_EFFECT param_type: None param: \"nosuch\" reserved: \"20\""));
  EXPECT_EQ(beauty_.effect_path, "/sdk/style_makeup/naicha");
  EXPECT_TRUE(beauty_.effect_enabled);
  // The applied name is filled in so that its clearing can be seen. A control without a style name
  // switches the effect off, forgets what was applied and takes the strength of 0 with it.
  beauty_.applied_effect = "x";
  ASSERT_TRUE(ApplyControl("type: USE_BYTEDANCE_EFFECT param_type: None reserved: \"0\""));
  EXPECT_FALSE(beauty_.effect_enabled);
  EXPECT_TRUE(beauty_.applied_effect.empty());
  EXPECT_EQ(beauty_.strength, 0);

  // Each control sets the one level its parameter type names and leaves the other two, so after
  // three of them all three levels stand side by side.
  ASSERT_TRUE(ApplyControl("type: USE_BYTEDANCE_TEMEPLATE param_type: BEAUTY_CLEAR param: \"natural\" reserved: \"35\""));
  ASSERT_TRUE(ApplyControl("type: USE_BYTEDANCE_TEMEPLATE param_type: BEAUTY_WHITENING param: \"natural\" reserved: \"20\""));
  ASSERT_TRUE(ApplyControl("type: USE_BYTEDANCE_TEMEPLATE param_type: BEAUTY_SMOOTH param: \"natural\" reserved: \"10\""));
  EXPECT_EQ(beauty_.template_path, "natural");
  EXPECT_TRUE(beauty_.template_enabled);
  EXPECT_EQ(beauty_.clear, 35);
  EXPECT_EQ(beauty_.whiten, 20);
  EXPECT_EQ(beauty_.smooth, 10);
  beauty_.applied_template = "natural";
  // Without a template name the template is switched off and its applied name is cleared, but the
  // levels stay: smooth is still 10 and not the 99 sent here.
  ASSERT_TRUE(ApplyControl("type: USE_BYTEDANCE_TEMEPLATE param_type: BEAUTY_STRENGTH reserved: \"99\""));
  EXPECT_FALSE(beauty_.template_enabled);
  EXPECT_TRUE(beauty_.applied_template.empty());
  EXPECT_EQ(beauty_.smooth, 10);
  // The beauty controls run alongside the camera mode and leave it as it was.
  EXPECT_EQ(config_.mode, 2);
}

TEST_F(ConfigStoreTest, OverlayControlsUpsertRemoveAndSwitch) {
  auto item = [](int id, bool visible, const std::string& content) {
    return "overlay_item { id: " + std::to_string(id) +
           " type: TEXT x: 0.1 y: 0.2 width: 0.3 height: 0.4 z_index: 2 rotation: 5 scale: 1 opacity: 0.5"
           " locked: true visible: " +
           (visible ? "true" : "false") + " content: \"" + content +
           "\" font_info { font_path: \"/no/such/dir/a.ttf\" font_size: 30 font_color: \"#00FF00\" font_style: BOLD } }";
  };
  auto control = [&](bool on, const char* param_type, const std::string& it) {
    std::string text = ControlText(std::string("type: USE_OVERLAY param_type: ") + param_type + " " + it);
    // For overlays the on/off switch is the control's own open_vb. The text to replace, "open_vb:
    // false", is 14 characters long, and it comes before the overlay item in the message.
    text.replace(text.find("open_vb: false"), 14, on ? "open_vb: true" : "open_vb: false");
    return Apply(text);
  };
  ASSERT_TRUE(control(true, "OVERLAY_POSITION", item(7, true, "hello")));
  ASSERT_TRUE(control(true, "OVERLAY_POSITION", item(8, true, "second")));
  ASSERT_EQ(overlay_.layers.size(), 2u);
  EXPECT_TRUE(overlay_.enabled);
  // The reference points into the vector, so it is used only before the next control, which may
  // add or remove layers.
  const OverlayLayerData& l = overlay_.layers[0];
  EXPECT_EQ(l.id, 7);
  EXPECT_EQ(l.type, 3);
  EXPECT_FLOAT_EQ(l.width, 0.3f);
  EXPECT_FLOAT_EQ(l.anchor_x, 0.5f);
  // The folder sent does not exist, so only the file name is kept and looked for in the font
  // folder next to the executable.
  EXPECT_EQ(l.font_path, exe_dir_ + "../Resources/font/a.ttf");
  EXPECT_FLOAT_EQ(l.font_size, 30);
  EXPECT_EQ(l.font_color, "#00FF00");
  EXPECT_EQ(l.font_style, 1);
  // An update keeps the layer's place.
  ASSERT_TRUE(control(true, "OVERLAY_CONTENT", item(7, true, "changed")));
  ASSERT_EQ(overlay_.layers.size(), 2u);
  EXPECT_EQ(overlay_.layers[0].content, "changed");
  // Invisible with OVERLAY_VISIBLE removes; invisible otherwise upserts.
  ASSERT_TRUE(control(true, "OVERLAY_SIZE", item(8, false, "second")));
  ASSERT_EQ(overlay_.layers.size(), 2u);
  EXPECT_FALSE(overlay_.layers[1].visible);
  ASSERT_TRUE(control(true, "OVERLAY_VISIBLE", item(8, false, "second")));
  ASSERT_EQ(overlay_.layers.size(), 1u);
  // Removing an id that is not in the list is accepted and changes nothing; above all, the
  // invisible item is not added.
  ASSERT_TRUE(control(true, "OVERLAY_VISIBLE", item(99, false, "none")));
  ASSERT_EQ(overlay_.layers.size(), 1u);
  // Off keeps the layers for the next switch-on.
  ASSERT_TRUE(control(false, "OVERLAY_POSITION", item(9, true, "ignored")));
  EXPECT_FALSE(overlay_.enabled);
  EXPECT_EQ(overlay_.layers.size(), 1u);
}

// Every field of an item as protoc encodes it, and the defaults of the ones
// an item leaves out.
TEST_F(ConfigStoreTest, OverlayItemsConvertFieldByField) {
  OverlayItem full;
  ASSERT_TRUE(full.ParseFromString(ProtocEncode(
      "OverlayItem",
      "id: -3 type: VIDEO x: 0.125 y: 0.25 width: 0.375 height: 0.625 z_index: 4 rotation: 12.5 scale: 1.5"
      " opacity: 0.75 locked: true visible: false content: \"/m/v.mp4\" anchor_x: 0.1 anchor_y: 0.9"
      " mirror_h: true mirror_v: true paused: true no_loop: true name: \"clip\"")));
  // Apart from the anchors the fractions are exact in binary. Each position and size has its own
  // value, so two fields swapped in the conversion would show.
  const OverlayLayerData d = ProtoToLayerData(full);
  EXPECT_EQ(d.id, -3);
  EXPECT_EQ(d.type, 2);
  EXPECT_FLOAT_EQ(d.x, 0.125f);
  EXPECT_FLOAT_EQ(d.y, 0.25f);
  EXPECT_FLOAT_EQ(d.width, 0.375f);
  EXPECT_FLOAT_EQ(d.height, 0.625f);
  EXPECT_EQ(d.z_index, 4);
  EXPECT_FLOAT_EQ(d.rotation, 12.5f);
  EXPECT_FLOAT_EQ(d.scale, 1.5f);
  EXPECT_FLOAT_EQ(d.opacity, 0.75f);
  EXPECT_FALSE(d.visible);
  EXPECT_EQ(d.content, "/m/v.mp4");
  EXPECT_FLOAT_EQ(d.anchor_x, 0.1f);
  EXPECT_FLOAT_EQ(d.anchor_y, 0.9f);
  EXPECT_TRUE(d.mirror_h && d.mirror_v && d.paused && d.no_loop);
  // Without a font_info block the font fields take defaults: no path, size 24, white and style 0.
  EXPECT_EQ(d.font_path, "");
  EXPECT_FLOAT_EQ(d.font_size, 24.0f);
  EXPECT_EQ(d.font_color, "#FFFFFF");
  EXPECT_EQ(d.font_style, 0);

  // Only the required fields are given, so the centred anchor of 0.5 and the switches that are off
  // come from the conversion's defaults.
  OverlayItem bare;
  ASSERT_TRUE(bare.ParseFromString(ProtocEncode(
      "OverlayItem",
      "id: 1 type: IMAGE x: 0 y: 0 width: 1 height: 1 z_index: 0 rotation: 0 scale: 1 opacity: 1 locked: false"
      " visible: true content: \"/m/a.png\"")));
  const OverlayLayerData b = ProtoToLayerData(bare);
  EXPECT_EQ(b.type, 1);
  EXPECT_FLOAT_EQ(b.anchor_x, 0.5f);
  EXPECT_FLOAT_EQ(b.anchor_y, 0.5f);
  EXPECT_FALSE(b.mirror_h || b.mirror_v || b.paused || b.no_loop);
  EXPECT_TRUE(b.visible);
}

// Requests put together byte by byte from the field numbers and values the
// application and the engine agree on, not from the schema file: a number
// or an enumeration value that moved would be read as another field.
TEST_F(ConfigStoreTest, RequestsAreReadByTheirAgreedFieldNumbers) {
  // Seven bits go into each byte, lowest first, and the high bit says that another byte follows:
  // 1920 is 15 * 128 and becomes 80 0F. The loop runs at least once, so zero is written as one
  // byte.
  auto varint = [](uint64_t v) {
    std::string out;
    do {
      out += static_cast<char>((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
      v >>= 7;
    } while (v);
    return out;
  };
  // A field starts with its number shifted left by three plus a wire type: 0 for a varint, 2 for
  // bytes with a length in front and 5 for a 32-bit float. Field 10 holding bytes therefore starts
  // with 10 * 8 + 2 = 82. From number 16 on this key needs two bytes, which is why it goes through
  // the varint writer too.
  auto field = [&](int number, uint64_t value) { return varint(uint64_t(number) << 3) + varint(value); };
  auto bytes = [&](int number, const std::string& value) {
    return varint((uint64_t(number) << 3) | 2) + varint(value.size()) + value;
  };
  auto real = [&](int number, float value) {
    std::string out = varint((uint64_t(number) << 3) | 5);
    char raw[4];
    std::memcpy(raw, &value, 4);
    return out + std::string(raw, 4);
  };
  // type, open_vb, res_width, res_height, frame_rate, param_type and, when
  // given, param and overlay_item.
  auto control = [&](int type, bool on, int param_type, const std::string& param, const std::string& item) {
    std::string c = field(1, type) + field(2, on) + field(3, 1920) + field(4, 1080) + real(5, 30) +
                    field(6, param_type);
    if (!param.empty()) c += bytes(7, param);
    if (!item.empty()) c += bytes(10, item);
    // Around the control stands the request itself: type 2 for a control message, the pid "0" and
    // the control as field 3.
    return field(1, 2) + bytes(2, "0") + bytes(3, c);
  };
  auto apply = [&](const std::string& request) {
    return store_->ApplyProto(request.data(), static_cast<int>(request.size()));
  };
  // USE_CHROMA_KEY (13) with CHROMA_KEY_SPILL (9).
  ASSERT_TRUE(apply(control(13, false, 9, "17", "")));
  EXPECT_EQ(config_.mode, 13);
  EXPECT_EQ(chroma_.spill, 17);
  // USE_BACKGROUND_REPLACE_IMAGE (4) with IMAGE_VIDEO_PATH (4).
  ASSERT_TRUE(apply(control(4, false, 4, "/p/a.png", "")));
  EXPECT_EQ(config_.mode, 4);
  EXPECT_EQ(config_.image_path, "/p/a.png");
  // USE_OVERLAY (16), on, with an item: id, type VIDEO (2), x, y, width,
  // height, z_index, rotation, scale, opacity, locked, visible, content,
  // then anchor_x, mirror_h and no_loop.
  const std::string item = field(1, 21) + field(2, 2) + real(3, 0.125f) + real(4, 0.25f) + real(5, 0.5f) +
                           real(6, 0.75f) + field(7, 3) + real(8, 15) + real(9, 2) + real(10, 0.5f) + field(11, 1) +
                           field(12, 1) + bytes(13, "/v/clip.mp4") + real(15, 0.0625f) + field(17, 1) +
                           field(20, 1);
  ASSERT_TRUE(apply(control(16, true, 17, "", item)));
  ASSERT_EQ(overlay_.layers.size(), 1u);
  const OverlayLayerData& l = overlay_.layers[0];
  EXPECT_EQ(l.id, 21);
  EXPECT_EQ(l.type, 2);
  EXPECT_FLOAT_EQ(l.x, 0.125f);
  EXPECT_FLOAT_EQ(l.y, 0.25f);
  EXPECT_FLOAT_EQ(l.width, 0.5f);
  EXPECT_FLOAT_EQ(l.height, 0.75f);
  EXPECT_EQ(l.z_index, 3);
  EXPECT_FLOAT_EQ(l.rotation, 15);
  EXPECT_FLOAT_EQ(l.scale, 2);
  EXPECT_FLOAT_EQ(l.opacity, 0.5f);
  EXPECT_FLOAT_EQ(l.anchor_x, 0.0625f);
  EXPECT_FLOAT_EQ(l.anchor_y, 0.5f);
  EXPECT_TRUE(l.mirror_h);
  EXPECT_FALSE(l.mirror_v);
  EXPECT_TRUE(l.no_loop);
  // A heart beat (1) with the same control is refused.
  std::string beat = control(2, false, 1, "", "");
  // The first byte is the key of field 1 and the second its value, so this turns only the message
  // type from 2 into 1. The mode that stays at 4 shows that the control inside was not applied.
  beat[1] = 1;
  EXPECT_FALSE(apply(beat));
  EXPECT_EQ(config_.mode, 4);
}

TEST_F(ConfigStoreTest, RequestsThatAreNotCompleteControlsAreRefused) {
  config_.mode = 4;
  // Missing a required field of the control, although blur never reads it.
  CameraMessageRequest r;
  r.set_type(CONTROL);
  r.set_pid("0");
  auto* c = r.mutable_control_type();
  c->set_type(USE_BACKGROUND_BLUR);
  c->set_open_vb(false);
  c->set_res_height(1080);
  c->set_frame_rate(30);
  c->set_param_type(None);
  EXPECT_FALSE(ApplyMessage(r));
  // From here on the control is complete, so in the loop only the message type can be the reason
  // for the refusal.
  c->set_res_width(1920);
  for (MessageType t : {HEART_BEAT, QUERY_CAMERA, CONTROL_REPLY}) {
    r.set_type(t);
    EXPECT_FALSE(ApplyMessage(r)) << t;
  }
  r.set_type(CONTROL);
  CameraMessageRequest no_control;
  no_control.set_type(CONTROL);
  no_control.set_pid("0");
  EXPECT_FALSE(ApplyMessage(no_control));
  // Field 1 reads well as a control, but field 2 announces 0x7f, that is 127 bytes, and only one
  // follows.
  const char junk[] = {'\x08', '\x02', '\x12', '\x7f', 'x'};
  EXPECT_FALSE(store_->ApplyProto(junk, sizeof(junk)));
  EXPECT_FALSE(store_->ApplyProto(nullptr, 4));
  EXPECT_EQ(config_.mode, 4);
  // An overlay item without its content.
  const std::string partial = ControlText(
      "type: USE_OVERLAY param_type: None overlay_item { id: 1 type: IMAGE x: 0 y: 0 width: 1 height: 1"
      " z_index: 0 rotation: 0 scale: 1 opacity: 1 locked: false visible: true content: \"a\" }");
  CameraMessageRequest parsed;
  // The text is encoded while it is still complete, and the content is taken out afterwards. The
  // overlay is switched on as well, so a store that overlooked the gap would add a layer.
  ASSERT_TRUE(parsed.ParseFromString(ProtocEncode("CameraMessageRequest", partial)));
  parsed.mutable_control_type()->set_open_vb(true);
  parsed.mutable_control_type()->mutable_overlay_item()->clear_content();
  EXPECT_FALSE(ApplyMessage(parsed));
  EXPECT_TRUE(overlay_.layers.empty());
  // Accepted without change.
  EXPECT_TRUE(ApplyMessage(r));
  EXPECT_EQ(config_.mode, 3);
}

// ---------------------------------------------------------------------------
// Shared routines.

TEST_F(ConfigStoreTest, BackgroundPathRewriting) {
  const std::string bundle = "/Applications/X.app/Library/SystemExtensions/com.corvana.veyracontroller.camera-extension.systemextension/Contents/Resources/background/";
  const std::string existing = Docs() + "/there.jpg";
  CsWrite(existing, "x");
  // An empty path, a file that exists and a missing file outside the application's bundle stay as
  // they are. A missing one inside the bundle keeps its file name and moves to the resources next
  // to the executable. The two videos also change their number, default3 to default13 and default4
  // to default14, while default5.jpg keeps its own.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {existing, existing},
      {"/elsewhere/gone.jpg", "/elsewhere/gone.jpg"},
      {bundle + "default5.jpg", exe_dir_ + "../Resources/background/default5.jpg"},
      {bundle + "default3.mp4", exe_dir_ + "../Resources/background/default13.mp4"},
      {bundle + "default4.mp4", exe_dir_ + "../Resources/background/default14.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceBackgroudRootPath(c.first, exe_dir_), c.second) << c.first;
}

TEST_F(ConfigStoreTest, ImagePathTestAndFontRewriting) {
  // The letters are compared without regard to case and may stand anywhere in the path, so a video
  // below a "png" folder counts as a picture, while a .bmp does not.
  const std::pair<const char*, bool> images[] = {{"photo.PNG", true}, {"/png/clip.mp4", true}, {"a.jpeg", true},
                                                 {"clip.mp4", false}, {"picture.bmp", false}, {"", false}};
  for (const auto& c : images) EXPECT_EQ(path_util::LooksLikeImagePath(c.first), c.second) << c.first;
  // A backslash separates folders just like a slash, so a Windows path also yields its bare file
  // name. A path that ends in a slash has no file name to look up and is returned unchanged.
  EXPECT_EQ(ReplaceFontRootPath("C:\\fonts\\a.ttf", exe_dir_), exe_dir_ + "../Resources/font/a.ttf");
  EXPECT_EQ(ReplaceFontRootPath("/missing/dir/", exe_dir_), "/missing/dir/");
  EXPECT_EQ(ReplaceFontRootPath("", exe_dir_), "");
  // A font that is there is used where it is.
  const std::string present = home_ + "/present.ttf";
  CsWrite(present, "font");
  EXPECT_EQ(ReplaceFontRootPath(present, exe_dir_), present);
}

TEST_F(ConfigStoreTest, AspectRatioKeys) {
  struct Case {
    int w, h;
    const char* key;
  };
  // Sizes that were rounded up still have to find their ratio: 736 / 1280 is 0.575 and 1088 / 1920
  // about 0.567, yet both belong to 9_16 at 0.5625, so an exact division would miss them. Square
  // and zero sizes fall back to 16_9.
  const Case cases[] = {{1920, 1080, "16_9"}, {1080, 1920, "9_16"}, {1088, 1920, "9_16"}, {736, 1280, "9_16"},
                        {2176, 3840, "9_16"}, {640, 480, "4_3"},   {480, 640, "3_4"},   {1000, 1000, "16_9"},
                        {1920, 1088, "16_9"}, {0, 0, "16_9"}, {0, 1080, "16_9"},
                        // The padded sizes name one width with one height each.
                        {960, 1280, "3_4"},   {736, 552, "4_3"},   {1088, 816, "4_3"},  {2880, 3840, "3_4"}};
  for (const auto& c : cases) EXPECT_EQ(OverlayAspectRatioKey(c.w, c.h), c.key) << c.w << "x" << c.h;
}

// ---------------------------------------------------------------------------
// Overlay scene files, written with protoc's encoder.

const char* const kCsItem =
    "items { id: %d type: %s x: 0 y: 0 width: 0.5 height: 0.5 z_index: 1 rotation: 0 scale: 1 opacity: 1"
    " locked: false visible: true content: \"/m/a.png\" }\n";

// `type` has to be the name of an enumeration value, as protoc reads it as text. The line ends
// with a newline, so items can simply be joined into one scene.
std::string CsItem(int id, const char* type) {
  char buf[512];
  std::snprintf(buf, sizeof(buf), kCsItem, id, type);
  return buf;
}

TEST_F(ConfigStoreTest, SceneFilesLoadPerRatioAndReplaceTheState) {
  CsWrite(store_->OverlayScenePath("SN1", "16_9"),
          ProtocEncode("OverlayScene", CsItem(1, "OTHER") + CsItem(1, "VIDEO")));
  // The 16_9 scene has no ratio in its file name; the other ratios append theirs.
  EXPECT_EQ(store_->OverlayScenePath("SN1", "16_9"), Docs() + "/overlay/SN1_overlay_scene.pb");
  EXPECT_EQ(store_->OverlayScenePath("SN1", "9_16"), Docs() + "/overlay/SN1_overlay_scene_9_16.pb");
  // This stray layer must be gone after the load. Had the scene been added to the list, there
  // would be three layers instead of two.
  overlay_.layers.push_back(OverlayLayerData{});
  ASSERT_TRUE(store_->LoadOverlaySceneFromDisk("SN1", "16_9"));
  ASSERT_EQ(overlay_.layers.size(), 2u);
  EXPECT_EQ(overlay_.layers[0].type, 1);
  EXPECT_EQ(overlay_.layers[1].type, 2);
  EXPECT_TRUE(overlay_.enabled);

  // A scene without items loads successfully and still replaces the state, leaving the overlay
  // off. The scene before it did not mention `enabled` either, but it had items and so came up
  // switched on.
  CsWrite(store_->OverlayScenePath("SN1", "9_16"), ProtocEncode("OverlayScene", "selected_id: 3\n"));
  ASSERT_TRUE(store_->LoadOverlaySceneFromDisk("SN1", "9_16"));
  EXPECT_TRUE(overlay_.layers.empty());
  EXPECT_FALSE(overlay_.enabled);
  EXPECT_EQ(store_->OverlayRatioKey(), "9_16");

  // When the file does state `enabled`, its value wins over the presence of items.
  CsWrite(store_->OverlayScenePath("SN1", "4_3"), ProtocEncode("OverlayScene", CsItem(5, "IMAGE") + "enabled: false\n"));
  ASSERT_TRUE(store_->LoadOverlaySceneFromDisk("SN1", "4_3"));
  EXPECT_EQ(overlay_.layers.size(), 1u);
  EXPECT_FALSE(overlay_.enabled);

  // A text item's font from the application's bundle is looked up in the
  // extension's font folder.
  CsWrite(store_->OverlayScenePath("SN3", "16_9"),
          ProtocEncode("OverlayScene",
                       "items { id: 7 type: TEXT x: 0 y: 0 width: 0.5 height: 0.5 z_index: 1 rotation: 0 scale: 1"
                       " opacity: 1 locked: false visible: true content: \"Hi\" font_info { font_path:"
                       " \"C:\\\\fonts\\\\b.ttf\" font_size: 30 font_color: \"#00FF00\" font_style: BOLD } }\n"));
  ASSERT_TRUE(store_->LoadOverlaySceneFromDisk("SN3", "16_9"));
  ASSERT_EQ(overlay_.layers.size(), 1u);
  EXPECT_EQ(overlay_.layers[0].type, 3);
  EXPECT_EQ(overlay_.layers[0].font_path, exe_dir_ + "../Resources/font/b.ttf");
  EXPECT_EQ(overlay_.layers[0].font_size, 30.0f);
  EXPECT_EQ(overlay_.layers[0].font_color, "#00FF00");
  EXPECT_EQ(overlay_.layers[0].font_style, 1);
  // Loads a known scene again, so that the failing loads below have something to leave alone: one
  // layer with id 5 under the ratio 4_3.
  ASSERT_TRUE(store_->LoadOverlaySceneFromDisk("SN1", "4_3"));

  // A file whose item lacks its content, and a missing file, change nothing.
  OverlayScene broken;
  ASSERT_TRUE(broken.ParseFromString(ProtocEncode("OverlayScene", CsItem(6, "IMAGE"))));
  broken.mutable_items(0)->clear_content();
  CsWrite(store_->OverlayScenePath("SN1", "3_4"), broken.SerializePartialAsString());
  EXPECT_FALSE(store_->LoadOverlaySceneFromDisk("SN1", "3_4"));
  EXPECT_FALSE(store_->LoadOverlaySceneFromDisk("SN2", "16_9"));
  EXPECT_EQ(overlay_.layers.size(), 1u);
  EXPECT_EQ(overlay_.layers[0].id, 5);
  // The ratio key must stay with the layers in use. Had it moved to 3_4 on a failed load, it would
  // no longer describe them.
  EXPECT_EQ(store_->OverlayRatioKey(), "4_3");

  // Clearing empties the layers and records the new ratio at once, so the store counts as standing
  // at 3_4 with nothing to show.
  store_->ClearOverlayForRatio("3_4");
  EXPECT_TRUE(overlay_.layers.empty());
  EXPECT_FALSE(overlay_.enabled);
  EXPECT_EQ(store_->OverlayRatioKey(), "3_4");
}

TEST_F(ConfigStoreTest, SerialNumbersNeverLeadOutOfTheOverlayFolder) {
  // The scene is valid and lies exactly where "overlay/../../evil" leads from the Documents
  // folder. If the serial number were used as it stands, the load would succeed, so its failure
  // has a meaning.
  CsWrite(home_ + "/evil_overlay_scene.pb", ProtocEncode("OverlayScene", CsItem(1, "IMAGE")));
  EXPECT_FALSE(store_->LoadOverlaySceneFromDisk("../../evil", "16_9"));
  EXPECT_TRUE(overlay_.layers.empty());
  // Dots alone stay a file name inside the folder.
  CsWrite(Docs() + "/overlay/.._overlay_scene_9_16.pb", ProtocEncode("OverlayScene", CsItem(4, "IMAGE")));
  EXPECT_TRUE(store_->LoadOverlaySceneFromDisk("..", "9_16"));
  ASSERT_EQ(overlay_.layers.size(), 1u);
  EXPECT_EQ(overlay_.layers[0].id, 4);
}

// ---------------------------------------------------------------------------
// The settings file.

TEST_F(ConfigStoreTest, MissingSettingsFileChangesNothing) {
  // Neither the default nor the starting mode, so a reset would show as well as a wrong read.
  config_.mode = 6;
  EXPECT_FALSE(store_->LoadFromJsonFile());
  EXPECT_EQ(config_.mode, 6);
}

TEST_F(ConfigStoreTest, SettingsRestoreReplacementChromaKeyAndBlurInTheirOrder) {
  // The first record is not in use and is skipped. In the second both replacements are on and are
  // applied video first, then picture: both paths and flags are set, but the mode ends at 4 for
  // the picture.
  WriteSettings(R"([
    {"last_used": false, "enable_backgroup_replace": true, "enable_video_replace": true, "video_replace_path": "/skip.mp4",
     "enable_image_replace": false, "enable_bokeh": false},
    {"last_used": true, "enable_backgroup_replace": true,
     "enable_video_replace": true, "video_replace_path": "/v/clip.mp4",
     "enable_image_replace": true, "image_replace_path": "/i/pic.jpg",
     "chromaKeyEnabled": false, "backgroundImage": "/c/never.png",
     "enable_bokeh": false, "sn": "SN7"}
  ])");
  ASSERT_TRUE(store_->LoadFromJsonFile());
  EXPECT_EQ(config_.mode, 4);
  EXPECT_EQ(config_.video_path, "/v/clip.mp4");
  EXPECT_EQ(config_.image_path, "/i/pic.jpg");
  EXPECT_TRUE(config_.video_changed);
  EXPECT_TRUE(config_.image_changed);
  EXPECT_TRUE(config_.chroma_bg_path.empty());
  EXPECT_EQ(config_.sn, "SN7");

  // Chroma key counts only while background replacement is on, so here blur decides the mode. Blur
  // mode 2 takes its radius from "blur_radius_pro": 100 gives level 12, whereas the plain
  // "blur_radius" of 0 would give 1.
  WriteSettings(R"([{"last_used": true, "enable_backgroup_replace": false, "chromaKeyEnabled": true,
                     "enable_bokeh": true, "blur_mode": 2, "blur_radius": 0, "blur_radius_pro": 100}])");
  ASSERT_TRUE(store_->LoadFromJsonFile());
  EXPECT_EQ(config_.mode, 3);
  EXPECT_EQ(config_.blur_mode, 2);
  EXPECT_EQ(config_.blur_level, 12);
  EXPECT_EQ(blur_radius_, 12);
  EXPECT_EQ(blur_mode_, 2);

  // A radius beyond the slider's range in the file is not held to it; a
  // number too large for an int32 reads as its limit.
  const struct {
    const char* radius;
    int level;
  } outside[] = {{"99999999999999999999", 236223202}, {"1e30", 236223202}, {"4294967296", 236223202},
                 {"150.9", 17},  {"-7", 1}, {"-50", -4}, {"-1e30", -236223200}};
  for (const auto& c : outside) {
    WriteSettings(std::string(R"([{"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": true,
                                   "blur_mode": 0, "blur_radius": )") + c.radius + "}]");
    ASSERT_TRUE(store_->LoadFromJsonFile()) << c.radius;
    EXPECT_EQ(config_.blur_level, c.level) << c.radius;
    EXPECT_EQ(blur_radius_, c.level) << c.radius;
  }
}

// The chroma-key background and the whitening level are read under
// "backgroubImage" and "beauty_whiten" only: the other spellings of the
// same settings leave the fields as they were.
TEST_F(ConfigStoreTest, SettingsReadTheChromaBackgroundAndWhiteningUnderTheirExactKeys) {
  const struct {
    const char* background_key;
    const char* whiten_key;
    const char* path;
    int whiten;
  } cases[] = {{"backgroubImage", "beauty_whiten", "/c/key.mp4", 42},
               {"backgroundImage", "beaty_whiten", "", 5}};
  for (const auto& c : cases) {
    // Resetting by assignment keeps the same object, so the store's reference stays valid, and the
    // second case cannot inherit the path from the first.
    config_ = UserConfig{};
    beauty_.whiten = 5;
    WriteSettings(std::string(R"([{"last_used": true, "enable_backgroup_replace": true, "enable_video_replace": false,
      "enable_image_replace": false, "chromaKeyEnabled": true, ")") +
                  c.background_key + R"(": "/c/key.mp4", "enable_bokeh": false, ")" + c.whiten_key +
                  R"(": 42, "keyColor": "#0000ff", "similarity": 60.7, "smoothness": true, "spill": 3,
      "edgeEnhancement": 20}])");
    ASSERT_TRUE(store_->LoadFromJsonFile()) << c.background_key;
    EXPECT_EQ(config_.mode, 13);
    EXPECT_EQ(config_.chroma_bg_path, c.path) << c.background_key;
    // The video flag is expected exactly when a path was read; with the other spelling the path
    // stays empty and neither kind is chosen.
    EXPECT_EQ(config_.chroma_bg_is_video, *c.path != 0) << c.background_key;
    EXPECT_EQ(beauty_.whiten, c.whiten) << c.whiten_key;
    EXPECT_EQ(chroma_.key_color, (std::array<double, 4>{{0, 0, 255, 0}}));
    // Numbers are cut to whole ones, so 60.7 becomes 60, and a boolean is accepted as a number,
    // true being 1.
    EXPECT_EQ(chroma_.similarity, 60);
    EXPECT_EQ(chroma_.smoothness, 1);
    EXPECT_EQ(chroma_.spill, 3);
    EXPECT_EQ(chroma_.edge_enhancement, 20);
  }
}

TEST_F(ConfigStoreTest, SettingsBeautyKeys) {
  WriteSettings(R"([{"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": false,
    "beaty_name": "oumei", "beaty_strength": 55, "beaty_template": "natural", "beaty_clear": 4, "beaty_smooth": 6}])");
  ASSERT_TRUE(store_->LoadFromJsonFile());
  EXPECT_EQ(config_.mode, 2);
  EXPECT_EQ(beauty_.effect_path, "/sdk/style_makeup/oumei");
  EXPECT_TRUE(beauty_.effect_enabled);
  EXPECT_EQ(beauty_.strength, 55);
  EXPECT_TRUE(beauty_.template_enabled);
  EXPECT_EQ(beauty_.clear, 4);
  EXPECT_EQ(beauty_.smooth, 6);

  beauty_.applied_effect = "x";
  WriteSettings(R"([{"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": false,
    "beaty_name": "", "beaty_strength": 0, "beaty_template": ""}])");
  ASSERT_TRUE(store_->LoadFromJsonFile());
  EXPECT_FALSE(beauty_.effect_enabled);
  EXPECT_TRUE(beauty_.applied_effect.empty());
  // With an empty style name the strength in the file is not taken, so 55 stays. This differs from
  // a control message without a name, which also sets the strength.
  EXPECT_EQ(beauty_.strength, 55);
  EXPECT_FALSE(beauty_.template_enabled);
}

TEST_F(ConfigStoreTest, SettingsReadStopsAtAMissingOrMistypedKeyKeepingWhatWasApplied) {
  struct Case {
    const char* json;
    int mode;
  };
  // The expected mode shows how far each read got. 9 means that no record in use was reached, as
  // with a first record lacking "last_used" or text that is no list. 2 means that a used record
  // had already reset the mode, and 3 or 5 that blur or video had been selected before the read
  // stopped.
  const Case cases[] = {
      {R"([{"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": true, "blur_mode": 1,
            "blur_radius_gpu": 50, "beaty_name": "qise"}])", 3},
      {R"([{"enable_backgroup_replace": false}, {"last_used": true, "enable_backgroup_replace": false,
            "enable_bokeh": true, "blur_mode": 0, "blur_radius": 50}])", 9},
      {R"([{"last_used": true, "enable_backgroup_replace": "yes"}])", 2},
      {R"([{"last_used": true, "enable_backgroup_replace": true, "enable_video_replace": true}])", 5},
      {R"([{"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": false, "sn": 5}])", 2},
      {R"([3])", 9},
      {R"({"a": 1)", 9},
      {R"("text")", 9},
  };
  for (const auto& c : cases) {
    config_ = UserConfig{};
    config_.mode = 9;
    WriteSettings(c.json);
    crv::testing::LogCapture log;
    EXPECT_FALSE(store_->LoadFromJsonFile()) << c.json;
    EXPECT_EQ(config_.mode, c.mode) << c.json;
    // A stopped read is told by its result alone.
    EXPECT_EQ(log.Text(), "") << c.json;
  }
}

// A colour whose pairs cannot be read stops the reading there: the colour
// and the keys read after it stay as they were; a colour of another shape
// is green.
TEST_F(ConfigStoreTest, SettingsStopAtAnUnreadableColourAndReadOneOfAnotherShapeAsGreen) {
  const struct {
    const char* colour;
    bool read;
    std::array<double, 4> key;
    float spill;
  } cases[] = {{"#GG0000", false, {{1, 2, 3, 0}}, 10.f},
               {"00ff00", true, {{0, 255, 0, 0}}, 44.f},
               {"#12345G", true, {{0x12, 0x34, 5, 0}}, 44.f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    chroma_.key_color = {{1, 2, 3, 0}};
    chroma_.spill = 10.f;
    chroma_.similarity = 1.f;
    // The file names "similarity" before the colour, yet it is read after it: the store follows
    // its own order and not that of the file. An unreadable colour therefore leaves similarity at
    // 1 and spill at 10.
    WriteSettings(std::string(R"([{"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": false,
      "similarity": 33, "keyColor": ")") + c.colour + R"(", "spill": 44}])");
    crv::testing::LogCapture log;
    EXPECT_EQ(store_->LoadFromJsonFile(), c.read);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(chroma_.key_color, c.key);
    EXPECT_EQ(chroma_.spill, c.spill);
    // Read after the colour.
    EXPECT_EQ(chroma_.similarity, c.read ? 33.f : 1.f);
  }
}

TEST_F(ConfigStoreTest, SettingsWithTwoRecordsInUseLetTheLaterOneWin) {
  // The records are applied one after the other, and a later one replaces only the keys it holds:
  // spill goes from 11 to 22, while similarity, missing from the second, stays at 5. The radius of
  // 10 gives 1.1, so level 2.
  WriteSettings(R"([
    {"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": false, "spill": 11, "similarity": 5},
    {"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": true, "blur_mode": 0, "blur_radius": 10,
     "spill": 22}])");
  ASSERT_TRUE(store_->LoadFromJsonFile());
  EXPECT_EQ(config_.mode, 3);
  EXPECT_EQ(config_.blur_level, 2);
  EXPECT_EQ(chroma_.spill, 22);
  EXPECT_EQ(chroma_.similarity, 5);
}

TEST_F(ConfigStoreTest, SettingsLoadTheCamerasLandscapeOverlayScene) {
  // The settings carry only the serial number. The store itself then looks for the 16_9 scene
  // under that number, so the file has to exist before the settings are read.
  CsWrite(store_->OverlayScenePath("SN9", "16_9"), ProtocEncode("OverlayScene", CsItem(4, "IMAGE")));
  WriteSettings(R"([{"last_used": true, "enable_backgroup_replace": false, "enable_bokeh": false, "sn": "SN9"}])");
  ASSERT_TRUE(store_->LoadFromJsonFile());
  ASSERT_EQ(overlay_.layers.size(), 1u);
  EXPECT_EQ(overlay_.layers[0].id, 4);
  // An empty list still loads the scene of the serial number read before.
  overlay_.layers.clear();
  WriteSettings("[]");
  ASSERT_TRUE(store_->LoadFromJsonFile());
  EXPECT_EQ(overlay_.layers.size(), 1u);
}

}  // namespace
