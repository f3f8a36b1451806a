/*
 * Runs JsonHelper against real files and a simulated camera to check how preset scenes are saved,
 * loaded, migrated from the older file layout and reconciled with the presets kept in camera
 * firmware. The fixture routes a real UVC controller to the simulated device, hands it to a fake
 * camera with fixed answers, and copies the log to a temporary file. A test seeds the disk and the
 * camera slots first, then calls Init or Save, and finally checks the returned list, the stored
 * JSON, the log text or the records the camera received. Tests share one product folder on disk,
 * so it is emptied before each of them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "iokit/kernel_seam.h"
#include "llog/llog.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"
#include "test_env.h"
#include "utilities/test/file_size_limit.h"
#include "utilities/test/hang_guard.h"
#include "utilities/test/python_reader.h"
#include "utilities/helper/json_helper.h"
#include "utilities/helper/path_helper.h"
#include "uvc_camera.h"

namespace {

using Rureva::JsonHelper;
using Rureva::PathHelper;

// Answers the helper's questions about the camera from public fields, which a test sets before it
// calls Init. The values differ from those in FullScene where a test has to tell whether a result
// came from the camera or from the file.
class FakePresetCamera : public Rureva::PresetSceneCamera {
 public:
  bool SupportFirmwarePreset() const override { return firmware_presets; }
  QString serialNum() const override { return serial; }
  std::shared_ptr<uvc::UVCCameraExtendController> GetUVCExtCamera() const override { return ext; }
  bool autoFocusChecked() const override { return auto_focus; }
  double manualFocusValue() const override { return manual_focus; }
  int filterMode() const override { return filter_mode; }
  // Counted, like the update call below, so that a test can prove a load left the camera's current
  // state out of the stored scenes.
  AiZoomInfo AddCurrentAiZoomInfo() override {
    ++add_calls;
    return ai_zoom;
  }
  AiZoomInfo UpdateCurrentAiZoomInfo() override {
    ++update_calls;
    return ai_zoom;
  }
  VirtualCameraInfo AddCurrentVirtualCameraInfo() override { return virtual_camera; }
  VirtualCameraInfo UpdateCurrentVirtualCameraInfo() override { return virtual_camera; }
  std::vector<QPointF> CurrentExposureCurve() override { return curve; }

  // Off by default, so a test that wants the firmware path has to switch it on before Init.
  bool firmware_presets = false;
  // Names both the folder and the files of the presets; NewFile and OldFile build their paths from
  // it.
  QString serial = "VY2A000001";
  std::shared_ptr<uvc::UVCCameraExtendController> ext;
  bool auto_focus = false;
  // The fraction shows how the value becomes an integer: migrated scenes expect 42, where rounding
  // would give 43.
  double manual_focus = 42.9;
  int filter_mode = 3;
  AiZoomInfo ai_zoom{true, 2};
  VirtualCameraInfo virtual_camera;
  // 0.3 has no exact single-precision form. A scene whose curve equals this one therefore took it
  // straight from the camera, not through the file, whose points are read in single precision.
  std::vector<QPointF> curve{QPointF(0, 1), QPointF(0.5, 0.3), QPointF(1, 0)};
  int add_calls = 0;
  int update_calls = 0;
};

// Bus, kernel and camera are new for each test, while the kernel seam, the log target and the
// thumbnail generator are process-wide. SetUp installs or resets those three and TearDown puts
// them back, so that no test sees what another one left.
class JsonHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<sim::SimBus>();
    kernel_ = std::make_shared<sim::SimKernel>(bus_);
    // The seam must be in place before the cameras are listed below, so that the listing and the
    // controller reach the simulated device and not the machine's own.
    iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(kernel_));
    sim_ = std::make_shared<sim::SimCamera>();
    bus_->Attach(sim_);
    std::vector<UVCCameraInfo> list;
    bool has_virtual = false;
    uvc::GetUVCCameraList(list, has_virtual);
    // Stops the setup before list[0] is used on an empty list, and also catches a second camera
    // that could be picked by mistake.
    ASSERT_EQ(list.size(), 1u);
    camera_.ext = std::make_shared<uvc::UVCCameraExtendController>(list[0]);
    camera_.virtual_camera.beauty_info.name = "soft";
    camera_.virtual_camera.blur_info.blur_radius = 60;
    // Scenes left by an earlier test would otherwise be loaded as stored ones.
    QDir(Product()).removeRecursively();
    // mkstemp replaces the six X characters in place, so this has to be a writable array. The
    // descriptor is closed at once because the logger is given the path.
    char path[] = "/tmp/json-helper-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    log_path_ = path;
    crv::LLog::Instance().DupLogToFile(log_path_, false);
    JsonHelper::SetThumbnailGenerator(nullptr);
  }
  void TearDown() override {
    JsonHelper::SetThumbnailGenerator(nullptr);
    // The controller is released while the simulated kernel it was created under is still
    // installed; only then is the seam taken away.
    camera_.ext.reset();
    iokit::SetKernelSeam(nullptr);
    // The log moves elsewhere before its file is deleted.
    crv::LLog::Instance().DupLogToFile("/dev/null", false);
    std::remove(log_path_.c_str());
  }

  static QString Product() { return PathHelper::GetDocumentsLocation() + "/Corvana/Rozeza-devared"; }
  QString NewFile() const { return Product() + "/" + camera_.serial + "/" + camera_.serial + "_preset_scene.json"; }
  // Old and new layout lie in the same folder and differ only in the file name, so both can exist
  // side by side after a migration.
  QString OldFile() const { return Product() + "/" + camera_.serial + "/" + camera_.serial + ".json"; }
  // Reads the file afresh on each call, so a check sees what was logged up to that moment.
  std::string Log() const {
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Creates missing parent folders first, since opening a file does not. A failing ASSERT returns
  // from this helper only; the calling test goes on.
  static void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // A file that is missing or cannot be opened gives an empty array, which ReadJson turns into an
  // empty object. A check for "nothing stored" therefore needs a second check that the key or file
  // exists.
  static QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static QJsonObject ReadJson(const QString& path) { return QJsonDocument::fromJson(ReadBytes(path)).object(); }
  // The key has to be spelled exactly as the helper spells it, or the scenes would not be found
  // and the list would load empty.
  void WriteScenes(const QJsonArray& scenes) {
    WriteFile(NewFile(), QJsonDocument(QJsonObject{{"id", camera_.serial}, {"preset_scence_info", scenes}}).toJson());
  }
  // Stores a preset in a slot of the simulated camera.
  void PutFirmwarePreset(int slot, const QString& name, int32_t yaw, int32_t pitch, int32_t roll, int mode = 0,
                         double host_pitch = 0, int64_t zoom = 250) {
    // Uses the helper's own conversion to a camera record. The write lands in the transcript like
    // any other, so a test that counts uploads clears the transcript after seeding.
    PTZInfo p;
    p.yaw = yaw;
    p.pitch = pitch;
    p.roll = roll;
    p.video_mode = mode;
    p.host_pitch = host_pitch;
    p.zoom = zoom;
    p.host_ptzx = 32767;
    p.host_ptzy = 65535;
    // Gives the bytes the values 1 to 36, so a shifted or shortened copy shows. Indexing does not
    // grow a vector, so this relies on PTZInfo starting with at least 36 bytes.
    for (int i = 0; i < 36; ++i) p.whiteboard_extend[i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(camera_.ext->SyncPresetInfoToCamera(JsonHelper::ToLocalPresetInfo(p, slot, name)));
  }
  // SET_CUR records of the firmware preset table, as the camera received them.
  std::vector<std::vector<uint8_t>> PresetWrites() const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& t : sim_->Transcript()) {
      // Selector 28 also receives a SET_CUR that asks for a slot before it is read. Uploaded
      // records start with their slot number, so a first byte below 100 tells them from those
      // requests. Writes the camera refused have a non-zero result and are left out.
      if (t.unit == sim::Unit::kXu3 && t.selector == 28 && t.request == sim::kSetCur && t.result == 0 &&
          t.data[0] < 100) {
        out.push_back(t.data);
      }
    }
    return out;
  }
  static int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // Lowest byte first: 9C FF FF FF gives -100. The top byte is widened to unsigned before the
    // shift because a value of 128 or more would otherwise be shifted into the sign bit of an int.
    // The caller keeps at + 3 inside the record.
    return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24));
  }
  static float LeFloat(const std::vector<uint8_t>& b, size_t at) {
    const int32_t bits = Le32(b, at);
    float f;
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0, not
    // 1065353216.
    std::memcpy(&f, &bits, 4);
    return f;
  }

  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimKernel> kernel_;
  std::shared_ptr<sim::SimCamera> sim_;
  FakePresetCamera camera_;
  std::string log_path_;
};

// Builds a scene whose values mostly differ from a new record's, so that a field lost on the way
// shows up. Only id 1 is the default scene and only id 2 is selected. The template id and the
// similarity stay unset on purpose of the checks that expect 1 and 50 for them.
PresetSceneInfo FullScene(int id) {
  PresetSceneInfo s;
  s.id = id;
  // Milliseconds since the epoch, too large for 32 bits, so a narrowed number would not compare
  // equal.
  s.create_time = 1765950000123;
  // The umlaut takes two bytes in UTF-8 and so tests the encoding of names in the file.
  s.name = QString::fromUtf8("Büro %1").arg(id);
  s.thumbnail_id = QString("t%1").arg(id);
  s.selected = id == 2;
  s.is_default = id == 1;
  s.valid = true;
  // Set to true here but expected as false after a load: the rename state does not outlive the
  // session.
  s.rename_state = true;
  s.ptz_info.video_mode = 6;
  s.ptz_info.yaw = -1200;
  s.ptz_info.pitch = 300;
  s.ptz_info.roll = -5;
  s.ptz_info.host_pitch = -612.5;
  s.ptz_info.host_ptzx = 1000.25;
  s.ptz_info.host_ptzy = 65535;
  s.ptz_info.zoom = 230;
  s.ptz_info.firmware_preset_id = id;
  s.image_info.enable_hdr = true;
  s.image_info.enable_auto_focus = false;
  s.image_info.manual_focus_value = 17;
  // 0.1 is not exact in binary, which makes the step to single precision visible after a load.
  s.image_info.exposure_curve = {QPointF(0, 1), QPointF(0.1, 0.7), QPointF(1, 0)};
  s.image_filter_mode = 5;
  s.audio_direction_mode = 2;
  s.audio_capture_mode = 1;
  s.ai_zoom_info = {true, 3};
  s.overlay_aspect_key = "16:9";
  auto& v = s.virtual_camera_info;
  v.virtual_camera_opened = true;
  v.blur_info = {true, 2, 70};
  v.background_replace_info.enable_chroma_key = true;
  v.background_replace_info.backgroud_id = 4;
  v.background_replace_info.image_replace_path = "/img/a.png";
  v.background_replace_info.chroma_key_color = "#00ff00";
  v.background_replace_info.spill = 12;
  v.smart_whiteboard_info.enable_smart_whiteboard = true;
  // Binary fractions, exact in single and double precision alike, so the points can be compared
  // directly after a load.
  v.smart_whiteboard_info.points = {QPointF(0.25, 0.5), QPointF(0.75, 0.125)};
  v.beauty_info = {"natural", 30};
  v.beauty_template_info.name = "warm";
  v.beauty_template_info.whiten = 1;
  v.beauty_template_info.smooth = 2;
  v.beauty_template_info.clear = 3;
  return s;
}

// Round trip through the file with firmware presets off: three scenes go in, the invalid one is
// dropped by Save, and Init gives back the other two.
TEST_F(JsonHelperTest, ScenesSurviveASaveAndALoad) {
  JsonHelper helper;
  // Save takes the serial number, and with it the file name, from the camera; without one it
  // writes nothing.
  helper.SetCamera(&camera_);
  PresetSceneInfo whiteboard = FullScene(2);
  whiteboard.ptz_info.video_mode = 4;
  whiteboard.ptz_info.whiteboard_extend = {9, 8, 7};  // shorter than 36 bytes
  PresetSceneInfo invalid = FullScene(3);
  invalid.valid = false;
  helper.Save({FullScene(1), whiteboard, invalid});

  const QJsonObject root = ReadJson(NewFile());
  EXPECT_EQ(root.value("id").toString(), camera_.serial);
  const QJsonArray stored = root.value("preset_scence_info").toArray();
  ASSERT_EQ(stored.size(), 2);
  // Only mode 4 stores whiteboard bytes, and scene 1 has mode 6. The colon and the space belong to
  // the key: without them the lookup would fail whatever the file holds, and the check would prove
  // nothing.
  EXPECT_FALSE(stored[0].toObject().value("ptz_info").toObject().contains("whiteboard_extend0: "));
  // The default of -1 tells a missing key from a stored zero. The scene had three bytes, so index
  // 35 shows that Save pads to 36.
  EXPECT_EQ(stored[1].toObject().value("ptz_info").toObject().value("whiteboard_extend35: ").toInt(-1), 0);
  EXPECT_EQ(stored[1].toObject().value("ptz_info").toObject().value("whiteboard_extend2: ").toInt(), 7);

  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  ASSERT_EQ(loaded.size(), 2);
  const PresetSceneInfo expected = FullScene(1);
  const PresetSceneInfo& s = loaded[0];
  EXPECT_EQ(s.id, 1);
  EXPECT_EQ(s.create_time, expected.create_time);
  EXPECT_EQ(s.name, expected.name);
  EXPECT_EQ(s.thumbnail_id, "t1");
  // No picture on disk: the built-in one.
  EXPECT_EQ(s.thumbnail, "qrc:/image/images/default_thumbnail.png");
  EXPECT_TRUE(s.is_default && s.valid && s.visible);
  EXPECT_FALSE(s.rename_state);
  EXPECT_EQ(s.ptz_info.video_mode, 6);
  EXPECT_EQ(s.ptz_info.yaw, -1200);
  EXPECT_EQ(s.ptz_info.pitch, 300);
  EXPECT_EQ(s.ptz_info.roll, -5);
  EXPECT_EQ(s.ptz_info.zoom, 230);
  EXPECT_DOUBLE_EQ(s.ptz_info.host_pitch, -612.5);
  EXPECT_DOUBLE_EQ(s.ptz_info.host_ptzx, 1000.25);
  EXPECT_DOUBLE_EQ(s.ptz_info.host_ptzy, 65535);
  EXPECT_EQ(s.ptz_info.firmware_preset_id, 1);
  EXPECT_EQ(s.ptz_info.whiteboard_extend, std::vector<uint8_t>(36, 0));
  // FullScene never sets the template id; after a load it equals the scene id.
  EXPECT_EQ(s.image_info.image_template_id, 1);
  EXPECT_TRUE(s.image_info.enable_hdr);
  EXPECT_FALSE(s.image_info.enable_auto_focus);
  EXPECT_EQ(s.image_info.manual_focus_value, 17);
  ASSERT_EQ(s.image_info.exposure_curve.size(), 3u);
  // Curve points are kept in single precision.
  EXPECT_EQ(s.image_info.exposure_curve[1].x(), 0.100000001490116119384765625);
  EXPECT_EQ(s.image_filter_mode, 5);
  EXPECT_EQ(s.audio_direction_mode, 2);
  EXPECT_EQ(s.audio_capture_mode, 1);
  EXPECT_TRUE(s.ai_zoom_info.enable_ai_zoom);
  EXPECT_EQ(s.ai_zoom_info.composition_style, 3);
  EXPECT_EQ(s.overlay_aspect_key, "16:9");
  const auto& v = s.virtual_camera_info;
  EXPECT_TRUE(v.virtual_camera_opened);
  EXPECT_TRUE(v.blur_info.enable_blur);
  EXPECT_EQ(v.blur_info.blur_mode, 2);
  EXPECT_EQ(v.blur_info.blur_radius, 70);
  EXPECT_TRUE(v.background_replace_info.enable_chroma_key);
  EXPECT_EQ(v.background_replace_info.backgroud_id, 4);
  EXPECT_EQ(v.background_replace_info.image_replace_path, "/img/a.png");
  EXPECT_EQ(v.background_replace_info.chroma_key_color, "#00ff00");
  EXPECT_EQ(v.background_replace_info.spill, 12);
  // Not set by FullScene, so 50 is the value of a new record, written out and read back. With the
  // key absent it would read as 0.
  EXPECT_EQ(v.background_replace_info.similarity, 50);
  EXPECT_EQ(v.smart_whiteboard_info.points, expected.virtual_camera_info.smart_whiteboard_info.points);
  EXPECT_EQ(v.beauty_info.name, "natural");
  EXPECT_EQ(v.beauty_info.insensity, 30);
  EXPECT_EQ(v.beauty_template_info.name, "warm");
  EXPECT_EQ(v.beauty_template_info.whiten, 1);
  EXPECT_EQ(v.beauty_template_info.smooth, 2);
  EXPECT_EQ(v.beauty_template_info.clear, 3);

  EXPECT_TRUE(loaded[1].selected);
  EXPECT_EQ(loaded[1].ptz_info.whiteboard_extend,
            (std::vector<uint8_t>{9, 8, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Nothing of the camera's current state is mixed into stored scenes.
  EXPECT_EQ(camera_.add_calls + camera_.update_calls, 0);

  // An empty list still gives a file with an empty array.
  helper.Save({});
  // Checked apart from emptiness, because toArray on a missing key gives an empty array too.
  EXPECT_TRUE(ReadJson(NewFile()).value("preset_scence_info").isArray());
  EXPECT_TRUE(ReadJson(NewFile()).value("preset_scence_info").toArray().isEmpty());
}

// Loads sparse, odd and malformed elements in one list. Most absent fields become 0, false or
// empty, but the two audio modes become -1.
TEST_F(JsonHelperTest, AbsentKeysReadAsZeroNotAsNewRecordValues) {
  const QString picture = PathHelper::GetDocumentsLocation() + "/pic.jpg";
  WriteFile(picture, "jpg");
  // Mode 4 makes the helper read the whiteboard bytes. 300 does not fit in a byte, 255 is the
  // largest value that does.
  QJsonObject whiteboard_ptz{{"video_mode", 4}, {"whiteboard_extend0: ", 300}, {"whiteboard_extend1: ", 255}};
  // Mode 1 carries a whiteboard key as well, which has to be ignored.
  QJsonObject other_ptz{{"video_mode", 1}, {"whiteboard_extend0: ", 9}};
  WriteScenes(QJsonArray{
      QJsonObject{{"id", 7}},
      QJsonObject{{"id", 2},
                  {"ptz_info", whiteboard_ptz},
                  {"image_info", QJsonObject{{"image_template_id", 9}}},
                  {"create_time", "1700000000001"},
                  {"thumbnail", picture}},
      QJsonObject{{"id", 3},
                  {"ptz_info", other_ptz},
                  {"thumbnail", "/gone/x.jpg"},
                  {"thumbnail_id", "abc"},
                  {"virtual_camera_info",
                   QJsonObject{{"smart_whiteboard_info",
                                QJsonObject{{"enable_smart_whiteboard", false},
                                            {"points", QJsonArray{QJsonObject{{"x", 0.5}, {"y", 0.5}}}}}}}}},
      QJsonValue(5),
      QJsonObject{{"id", 9}},
  });
  // A scene without a picture of its own shows the one its serial number
  // and id name in the thumbnail folder, when there is one.
  const QString named = PathHelper::GetDocumentsLocation() + "/Corvana/Rozeza-devared/Thumbnail/PTZ/" +
                        camera_.serial + "9.jpg";
  // The scene with id 9 has no thumbnail id, so its id takes that place: serial VY2A000001 and id
  // 9 give VY2A0000019.jpg.
  WriteFile(named, "jpg");
  JsonHelper helper;
  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  // The bare number 5 counts as an element too, so positions in the list match those in the file.
  ASSERT_EQ(loaded.size(), 5);
  const PresetSceneInfo& bare = loaded[0];
  EXPECT_EQ(bare.ptz_info.zoom, 0);
  EXPECT_EQ(bare.ptz_info.yaw, 0);
  EXPECT_EQ(bare.ptz_info.pitch, 0);
  EXPECT_EQ(bare.ptz_info.firmware_preset_id, 0);
  EXPECT_DOUBLE_EQ(bare.ptz_info.host_pitch, 0);
  EXPECT_FALSE(bare.image_info.enable_auto_focus);
  EXPECT_EQ(bare.audio_direction_mode, -1);
  EXPECT_EQ(bare.audio_capture_mode, -1);
  EXPECT_EQ(bare.create_time, 0);
  EXPECT_EQ(bare.thumbnail_id, "7");
  EXPECT_EQ(bare.virtual_camera_info.background_replace_info.similarity, 0);

  EXPECT_EQ(loaded[1].ptz_info.whiteboard_extend[0], 44);  // 300 keeps its low 8 bits
  EXPECT_EQ(loaded[1].ptz_info.whiteboard_extend[1], 255);
  // The stored template id was 9; the scene's own id wins.
  EXPECT_EQ(loaded[1].image_info.image_template_id, 2);
  // The file holds this time as text, not as a JSON number.
  EXPECT_EQ(loaded[1].create_time, 1700000000001);
  EXPECT_EQ(loaded[1].thumbnail, picture);

  EXPECT_EQ(loaded[2].ptz_info.whiteboard_extend, std::vector<uint8_t>(36, 0));
  // The stored path points to no file and no picture is named after the id, which leaves the
  // built-in one.
  EXPECT_EQ(loaded[2].thumbnail, "qrc:/image/images/default_thumbnail.png");
  EXPECT_EQ(loaded[2].thumbnail_id, "abc");
  // Points of a smart whiteboard that is off are not read.
  EXPECT_FALSE(loaded[2].virtual_camera_info.smart_whiteboard_info.enable_smart_whiteboard);
  EXPECT_TRUE(loaded[2].virtual_camera_info.smart_whiteboard_info.points.empty());

  // An element that is no object reads as an empty one.
  EXPECT_EQ(loaded[3].id, 0);
  EXPECT_TRUE(loaded[3].valid);
  EXPECT_EQ(loaded[4].thumbnail_id, "9");
  EXPECT_EQ(loaded[4].thumbnail, named);
}

// With no new file present, Init reads the old one, converts its records, completes them from the
// camera and writes the new file. The old file is not touched.
TEST_F(JsonHelperTest, OldFileIsMigratedAndLeftInPlace) {
  // A stored picture that still exists is kept.
  const QString picture = Product() + "/old_desk.jpg";
  WriteFile(picture, "jpeg");
  // Old keys are spelled unevenly: many end in a space, others such as host_pitch and createTime
  // do not. The literals have to keep that, since a key without its space is a different key.
  QJsonObject with_pitch{{"id ", 1}, {"name ", "Desk"}, {"yaw ", 120}, {"pitch ", -40}, {"zoom ", 150},
                         {"video_mode ", 6}, {"host_pitch", -300.5}, {"hostptzx ", 12.5}, {"thumilId", "x1"},
                         {"thumil ", picture}, {"createTime", "1600000000000"}, {"firmware_preset_id", 3}};
  // Records with pan and tilt instead of yaw and pitch are divided by 360: 720 gives 2 and 7200
  // gives 20.
  QJsonObject pan_plus{{"id ", 2}, {"pan ", 720}, {"tilt ", 7200}};
  // -719 / 360 is about -1.997. The expected -1 shows truncation towards zero, where rounding down
  // would give -2.
  QJsonObject pan_minus{{"id ", 3}, {"pan ", -719}, {"tilt ", -3600}};
  // A true flag turns the stored mode 4 into mode 1, and since only mode 4 keeps whiteboard bytes,
  // the 5 is lost.
  QJsonObject board{{"id ", 4}, {"video_mode ", 4}, {"is_white_board: ", true}, {"whiteboard_extend0: ", 5}};
  // Without the flag the stored mode 4 stands and its bytes are read.
  QJsonObject real_board{{"id ", 5}, {"video_mode ", 4}, {"whiteboard_extend3: ", 77}};
  // The flag wins over the stored mode either way: false is mode 0.
  QJsonObject no_board{{"id ", 6}, {"video_mode ", 4}, {"is_white_board: ", false}, {"whiteboard_extend0: ", 5}};
  WriteFile(OldFile(),
            QJsonDocument(QJsonObject{
                              {"ptz_info", QJsonArray{with_pitch, pan_plus, pan_minus, board, real_board, no_board}}})
                .toJson());
  JsonHelper helper;
  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  EXPECT_NE(Log().find("use old version project file"), std::string::npos);
  ASSERT_EQ(loaded.size(), 6);
  EXPECT_EQ(loaded[0].name, "Desk");
  EXPECT_EQ(loaded[0].ptz_info.yaw, 120);
  EXPECT_EQ(loaded[0].ptz_info.pitch, -40);
  EXPECT_EQ(loaded[0].ptz_info.zoom, 150);
  EXPECT_EQ(loaded[0].ptz_info.video_mode, 6);
  EXPECT_DOUBLE_EQ(loaded[0].ptz_info.host_pitch, -300.5);
  EXPECT_DOUBLE_EQ(loaded[0].ptz_info.host_ptzx, 12.5);
  EXPECT_EQ(loaded[0].create_time, 1600000000000);
  EXPECT_EQ(loaded[0].thumbnail_id, "x1");
  EXPECT_EQ(loaded[0].thumbnail, picture);
  EXPECT_EQ(loaded[0].ptz_info.firmware_preset_id, 3);
  // A missing firmware preset id reads as 0; it is not filled in from the scene id, which is 2
  // here.
  EXPECT_EQ(loaded[1].ptz_info.firmware_preset_id, 0);
  EXPECT_FALSE(loaded[0].selected);
  EXPECT_EQ(loaded[1].ptz_info.yaw, 2);
  EXPECT_EQ(loaded[1].ptz_info.pitch, 20);
  EXPECT_EQ(loaded[2].ptz_info.yaw, -1);
  EXPECT_EQ(loaded[2].ptz_info.pitch, -10);
  EXPECT_EQ(loaded[3].ptz_info.video_mode, 1);
  EXPECT_EQ(loaded[3].ptz_info.whiteboard_extend, std::vector<uint8_t>(36, 0));
  EXPECT_EQ(loaded[4].ptz_info.whiteboard_extend[3], 77);
  EXPECT_EQ(loaded[5].ptz_info.video_mode, 0);
  EXPECT_EQ(loaded[5].ptz_info.whiteboard_extend, std::vector<uint8_t>(36, 0));
  // Completed from the camera's current state.
  for (const auto& s : loaded) {
    EXPECT_TRUE(s.ai_zoom_info.enable_ai_zoom);
    EXPECT_EQ(s.image_info.exposure_curve, camera_.curve);
    EXPECT_EQ(s.image_info.manual_focus_value, 42);
    EXPECT_EQ(s.image_filter_mode, 3);
    EXPECT_EQ(s.image_info.image_template_id, s.id);
    EXPECT_EQ(s.virtual_camera_info.beauty_info.name, "soft");
    // Neither the old records nor the fake camera supply an audio mode, so it stays at -1.
    EXPECT_EQ(s.audio_capture_mode, -1);
  }
  EXPECT_TRUE(QFile::exists(OldFile()));
  ASSERT_TRUE(QFile::exists(NewFile()));
  // Init wrote this file itself; the test never calls Save.
  EXPECT_EQ(ReadJson(NewFile()).value("preset_scence_info").toArray().size(), 6);

  // From now on the new file is the one read.
  QList<PresetSceneInfo> again;
  helper.Init(again, &camera_, true);
  EXPECT_NE(Log().find("use new version project file"), std::string::npos);
  ASSERT_EQ(again.size(), 6);
  // The division by 360 belongs to the migration only. Had it been applied again, 20 would have
  // become 0.
  EXPECT_EQ(again[1].ptz_info.pitch, 20);
}

// The array and the outer object are never closed, so parsing fails. Init saves its result in
// other cases, and doing so here would replace scenes that might still be recovered with an empty
// list.
TEST_F(JsonHelperTest, UnreadableFileIsNeverOverwritten) {
  const QByteArray broken = "{\"preset_scence_info\": [ {\"id\": 1}";
  WriteFile(NewFile(), broken);
  JsonHelper helper;
  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  EXPECT_TRUE(loaded.isEmpty());
  EXPECT_NE(Log().find("parse json failed! "), std::string::npos);
  EXPECT_EQ(ReadBytes(NewFile()), broken);
}

// With no file on disk, the scenes come from the camera slots and are saved at once. Slots are
// seeded out of order to show that the list follows the slot number.
TEST_F(JsonHelperTest, FirmwarePresetsFillAnEmptyList) {
  camera_.firmware_presets = true;
  PutFirmwarePreset(3, "Window", 100, -50, 0);
  PutFirmwarePreset(1, "Door", 200, 10, 5, 4);
  PutFirmwarePreset(2, "Unset", -1, 10, 5);  // a position of -1 marks an unset slot
  // The numbers probe the conversions: -612.7 is cut to -612, and 40000 would turn negative if the
  // zoom were read as a signed 16-bit number.
  PutFirmwarePreset(5, "Desk", 7, 8, 9, 6, -612.7, 40000);
  ASSERT_TRUE(camera_.ext->SetCurrentPresetId(3));
  // Taken before Init as a lower bound for the creation time, which a scene from the firmware gets
  // while loading.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  JsonHelper helper;
  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  EXPECT_NE(Log().find("sync the preset from firmware to local"), std::string::npos);
  // Four slots were written, but the unset slot 2 gives no scene.
  ASSERT_EQ(loaded.size(), 3);
  EXPECT_EQ(loaded[0].id, 1);
  EXPECT_EQ(loaded[0].name, "Door");
  EXPECT_FALSE(loaded[0].selected);
  EXPECT_EQ(loaded[0].ptz_info.video_mode, 4);
  // Index 35 holds 36, so the whole block came through for the mode 4 scene.
  EXPECT_EQ(loaded[0].ptz_info.whiteboard_extend[35], 36);
  EXPECT_EQ(loaded[0].ptz_info.firmware_preset_id, 1);
  EXPECT_EQ(loaded[1].id, 3);
  EXPECT_TRUE(loaded[1].selected);
  EXPECT_EQ(loaded[1].ptz_info.yaw, 100);
  EXPECT_EQ(loaded[1].ptz_info.pitch, -50);
  EXPECT_EQ(loaded[1].ptz_info.zoom, 250);
  // PutFirmwarePreset filled the bytes for this slot as well, but a scene of mode 0 does not take
  // them over.
  EXPECT_EQ(loaded[1].ptz_info.whiteboard_extend, std::vector<uint8_t>(36, 0));
  // 32767/65535 as a float, times 65535, truncated; 65535 wraps to -1 in 16 bits.
  EXPECT_DOUBLE_EQ(loaded[1].ptz_info.host_ptzx, 32767);
  EXPECT_DOUBLE_EQ(loaded[1].ptz_info.host_ptzy, -1);
  EXPECT_GE(loaded[1].create_time, before);
  EXPECT_EQ(loaded[1].image_info.exposure_curve, camera_.curve);
  EXPECT_TRUE(loaded[1].visible && loaded[1].valid);
  // A desk-view slot keeps its host pitch as a signed number and its zoom as
  // an unsigned one.
  EXPECT_EQ(loaded[2].id, 5);
  EXPECT_EQ(loaded[2].ptz_info.video_mode, 6);
  EXPECT_DOUBLE_EQ(loaded[2].ptz_info.host_pitch, -612);
  EXPECT_EQ(loaded[2].ptz_info.zoom, 40000);
  EXPECT_EQ(ReadJson(NewFile()).value("preset_scence_info").toArray().size(), 3);
}

// File and firmware both hold presets. Scene 1 is in both and gets merged, scene 5 has no slot and
// is dropped, and slot 4 has no stored scene and becomes a new one.
TEST_F(JsonHelperTest, FirmwareDecidesWhichStoredScenesRemain) {
  camera_.firmware_presets = true;
  PresetSceneInfo kept = FullScene(1);
  kept.name = "old name";
  PresetSceneInfo dropped = FullScene(5);
  JsonHelper helper;
  helper.SetCamera(&camera_);
  helper.Save({dropped, kept});
  PutFirmwarePreset(1, "new name", 11, 22, 33);
  PutFirmwarePreset(4, "fresh", 1, 2, 3);
  ASSERT_TRUE(camera_.ext->SetCurrentPresetId(1));

  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  int generated = 0;
  // The lambda holds a reference to the local counter, so it must not be called after this test;
  // TearDown removes it.
  JsonHelper::SetThumbnailGenerator([&](const QString& path) {
    ++generated;
    return path;
  });
  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  EXPECT_NE(Log().find("sync the preset info between firmware and local"), std::string::npos);
  ASSERT_EQ(loaded.size(), 2);
  EXPECT_EQ(loaded[0].id, 1);
  EXPECT_EQ(loaded[0].name, "new name");
  EXPECT_EQ(loaded[0].ptz_info.yaw, 11);
  EXPECT_EQ(loaded[0].ptz_info.roll, 33);
  EXPECT_TRUE(loaded[0].selected);
  // What the firmware does not keep comes from the file.
  EXPECT_EQ(loaded[0].create_time, kept.create_time);
  // The camera's current filter mode is 3, so 5 can only come from the file.
  EXPECT_EQ(loaded[0].image_filter_mode, 5);
  EXPECT_EQ(loaded[0].audio_direction_mode, 2);
  EXPECT_EQ(loaded[0].overlay_aspect_key, "16:9");
  EXPECT_EQ(loaded[1].id, 4);
  EXPECT_EQ(loaded[1].name, "fresh");
  // The new scene has no stored record to draw on and takes the camera's current filter mode.
  EXPECT_EQ(loaded[1].image_filter_mode, 3);
  // A slot without a stored scene is new: created now.
  EXPECT_GE(loaded[1].create_time, before);
  // The current preset is refreshed only by later loads.
  EXPECT_EQ(camera_.update_calls, 0);
  EXPECT_EQ(generated, 0);

  // False marks a later load. Only the selected scene is refreshed, which makes one update call
  // for two scenes: its filter mode goes from the stored 5 to the current 3 and its thumbnail is
  // generated again. The list passed in is replaced, not added to.
  helper.Init(loaded, &camera_, false);
  ASSERT_EQ(loaded.size(), 2);
  EXPECT_EQ(camera_.update_calls, 1);
  EXPECT_EQ(generated, 1);
  EXPECT_EQ(loaded[0].image_filter_mode, 3);
  // The file name is made of the serial and the thumbnail id t1, not the scene id.
  EXPECT_TRUE(loaded[0].thumbnail.endsWith("/Thumbnail/PTZ/VY2A000001t1.jpg")) << loaded[0].thumbnail.toStdString();
  EXPECT_EQ(ReadJson(NewFile()).value("preset_scence_info").toArray().size(), 2);
}

// A camera with n slots is read from slot 0 to slot n - 1: a preset it
// answers for slot n is none of its slots.
TEST_F(JsonHelperTest, FirmwareSlotsAreReadUpToTheCountAndNoFurther) {
  camera_.firmware_presets = true;
  // Control 3 reports the slot count; three slots means numbers 0, 1 and 2.
  sim_->SetControlBytes(sim::Unit::kXu3, 3, {3});
  PutFirmwarePreset(0, "first", 1, 2, 3);
  PutFirmwarePreset(2, "last", 4, 5, 6);
  // The simulated camera accepts this slot although it lies past the count, so reading one slot
  // too many would bring it into the list. Slot 1 stays empty and is not counted, hence a count of
  // 2.
  PutFirmwarePreset(3, "past the count", 7, 8, 9);
  JsonHelper helper;
  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  ASSERT_EQ(loaded.size(), 2);
  EXPECT_EQ(loaded[0].name, "first");
  EXPECT_EQ(loaded[1].name, "last");
  EXPECT_EQ(loaded[1].id, 2);
  EXPECT_NE(Log().find("firmware save preset info count: 2"), std::string::npos);
}

// Scenes from a new-layout file are not uploaded to an empty firmware; they are removed, in the
// list and on disk. Uploading to an empty firmware happens only after a migration from the old
// file.
TEST_F(JsonHelperTest, EmptyFirmwareEmptiesAStoredList) {
  camera_.firmware_presets = true;
  JsonHelper helper;
  helper.SetCamera(&camera_);
  helper.Save({FullScene(1), FullScene(2)});
  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  EXPECT_TRUE(loaded.isEmpty());
  EXPECT_TRUE(ReadJson(NewFile()).value("preset_scence_info").toArray().isEmpty());
  EXPECT_TRUE(PresetWrites().empty());
}

// A slot that cannot be read must not pass for an empty one, or the merge would delete the stored
// scenes.
TEST_F(JsonHelperTest, FailedFirmwareReadKeepsTheStoredPresets) {
  const struct {
    const char* name;
    int selector;
    int request;
    int skip;
    // True where the helper is expected to go on as if the camera had no firmware presets. It may
    // then rewrite the file, so only the number of scenes is checked; otherwise the file has to
    // stay the same byte for byte.
    bool firmware_ignored;
  } cases[] = {
      {"slot read", 28, sim::kGetCur, 2, false},
      {"slot request", 28, sim::kSetCur, 0, false},
      {"slot count", 3, sim::kGetCur, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per round, so each round clears the folder itself.
    QDir(Product()).removeRecursively();
    camera_.firmware_presets = true;
    JsonHelper helper;
    helper.SetCamera(&camera_);
    helper.Save({FullScene(1), FullScene(2)});
    const QByteArray stored = ReadBytes(NewFile());
    sim::Fault fault;
    fault.unit = static_cast<int>(sim::Unit::kXu3);
    fault.selector = c.selector;
    fault.request = c.request;
    fault.skip = c.skip;
    fault.count = -1;
    sim_->InjectFault(fault);
    sim_->ClearTranscript();
    QList<PresetSceneInfo> loaded;
    helper.Init(loaded, &camera_, true);
    // Lifted here so that the next round starts with its own fault alone.
    sim_->ClearFaults();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[1].name, FullScene(2).name);
    EXPECT_TRUE(PresetWrites().empty());
    EXPECT_EQ(helper.support_firmware_preset(), !c.firmware_ignored);
    if (!c.firmware_ignored) {
      EXPECT_EQ(ReadBytes(NewFile()), stored);
    } else {
      EXPECT_EQ(ReadJson(NewFile()).value("preset_scence_info").toArray().size(), 2);
    }
  }
}

// A firmware that keeps presets but reports no slot for them is treated as
// one without presets: the stored scenes stay, and nothing is uploaded.
TEST_F(JsonHelperTest, FirmwareWithoutSlotsLeavesTheStoredScenes) {
  for (const bool old_file : {false, true}) {
    SCOPED_TRACE(old_file ? "old file" : "new file");
    QDir(Product()).removeRecursively();
    camera_.firmware_presets = true;
    // The camera claims preset support, yet reports a slot count of 0.
    sim_->SetControlBytes(sim::Unit::kXu3, 3, {0});
    if (old_file) {
      QJsonObject a{{"id ", 1}, {"name ", "One"}, {"pitch ", 3}};
      QJsonObject b{{"id ", 2}, {"name ", "Two"}, {"pitch ", 4}};
      WriteFile(OldFile(), QJsonDocument(QJsonObject{{"ptz_info", QJsonArray{a, b}}}).toJson());
    } else {
      // A separate helper writes the file, so the one under test starts without any state from the
      // saving.
      JsonHelper writer;
      writer.SetCamera(&camera_);
      writer.Save({FullScene(1), FullScene(2)});
    }
    sim_->ClearTranscript();
    JsonHelper helper;
    QList<PresetSceneInfo> loaded;
    helper.Init(loaded, &camera_, true);
    EXPECT_FALSE(helper.support_firmware_preset());
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0].id, 1);
    EXPECT_EQ(loaded[1].id, 2);
    EXPECT_TRUE(PresetWrites().empty());
    EXPECT_EQ(ReadJson(NewFile()).value("preset_scence_info").toArray().size(), 2);
  }
}

// Scenes migrated from the old file are uploaded when no slot is set. Of the three, ids 2 and 0
// reach the camera, while id 40 is refused as a slot and is logged as failed.
TEST_F(JsonHelperTest, MigratedScenesAreUploadedToAnEmptyFirmware) {
  camera_.firmware_presets = true;
  const QString long_name = QString::fromUtf8("Ä").repeated(31) + QString::fromUtf8("€€");  // 62 + 6 bytes
  QJsonObject a{{"id ", 2}, {"name ", long_name}, {"yaw ", -100}, {"pitch ", 50}, {"zoom ", 300},
                {"video_mode ", 6}, {"host_pitch", -612.7}, {"hostptzx ", 65535}};
  QJsonObject b{{"id ", 0}, {"name ", "Zero"}, {"pitch ", 3}, {"video_mode ", 1}, {"host_pitch", -500}};
  QJsonObject c{{"id ", 40}, {"name ", "Out of range"}, {"pitch ", 3}};
  WriteFile(OldFile(), QJsonDocument(QJsonObject{{"ptz_info", QJsonArray{a, b, c}}}).toJson());
  // Emptied so that the records counted below stem from Init alone.
  sim_->ClearTranscript();
  JsonHelper helper;
  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  EXPECT_NE(Log().find("sync the preset from local to firmware"), std::string::npos);
  EXPECT_NE(Log().find("Sync local preset to camera failed!"), std::string::npos);
  // The failed upload does not remove scene 40 from the list, and the order is still that of the
  // file.
  ASSERT_EQ(loaded.size(), 3);
  EXPECT_EQ(loaded[0].id, 2);
  const auto writes = PresetWrites();
  ASSERT_EQ(writes.size(), 2u);
  // The checks below rely on the record's layout: slot number at 0, name from 2 to 65, mode at 66,
  // yaw at 103, pitch at 107, zoom at 115, the horizontal host position as a float at 117 and the
  // host pitch at 125, all with the lowest byte first.
  const auto& w = writes[0];
  EXPECT_EQ(w[0], 2);
  EXPECT_EQ(w[1], 1);
  // The name is cut at 64 bytes without splitting the euro sign that would straddle it.
  const QByteArray name(reinterpret_cast<const char*>(&w[2]), 64);
  EXPECT_EQ(name.left(62), long_name.toUtf8().left(62));
  EXPECT_EQ(name[62], '\0');
  EXPECT_EQ(name[63], '\0');
  EXPECT_EQ(w[66], 6);
  EXPECT_EQ(Le32(w, 103), -100);  // yaw
  EXPECT_EQ(Le32(w, 107), 50);    // pitch
  // 300 is 0x012C and is sent as 2C 01, which is 44 + 256.
  EXPECT_EQ(w[115] | (w[116] << 8), 300);
  // The host position is sent as a share of 65535, so 65535 becomes 1.0.
  EXPECT_FLOAT_EQ(LeFloat(w, 117), 1.0f);
  // Joining two bytes gives 64924; the cast to 16 bits turns that into -612, which is -612.7
  // without its fraction.
  EXPECT_EQ(static_cast<int16_t>(w[125] | (w[126] << 8)), -612);
  // Host pitch only travels with desk-view scenes.
  EXPECT_EQ(writes[1][0], 0);
  // This scene has mode 1, so its host pitch of -500 is left out and both bytes are zero.
  EXPECT_EQ(writes[1][125] | writes[1][126], 0);
  // Uploading leaves the list as it was, and the next load pairs by id.
  EXPECT_EQ(ReadJson(NewFile()).value("preset_scence_info").toArray().size(), 3);
  QList<PresetSceneInfo> again;
  helper.Init(again, &camera_, true);
  // The new file still holds three scenes, but on this load the firmware decides: scene 40 has no
  // slot and goes, and the rest follow the slot order, 0 before 2.
  ASSERT_EQ(again.size(), 2);
  EXPECT_EQ(again[0].id, 0);
  EXPECT_EQ(again[1].id, 2);
  // The name now comes from the firmware, which got only the 62 bytes of the 31 umlauts; both euro
  // signs are gone.
  EXPECT_EQ(again[1].name, long_name.left(31));
}

TEST_F(JsonHelperTest, FirmwareNameCutInsideACharacterLosesOnlyThatCharacter) {
  camera_.firmware_presets = true;
  LocalPresetInfo r = JsonHelper::ToLocalPresetInfo(PTZInfo(), 0, "x");
  // Set directly because ToLocalPresetInfo would never cut a name inside a character. The explicit
  // length of 4 keeps exactly the bytes a, b, E2 and 82.
  r.name = std::string("ab\xE2\x82", 4);  // a euro sign cut after two of its three bytes
  ASSERT_TRUE(camera_.ext->SyncPresetInfoToCamera(r));
  JsonHelper helper;
  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  ASSERT_EQ(loaded.size(), 1);
  EXPECT_EQ(loaded[0].name, "ab");
}

// A record may carry fewer whiteboard bytes than the firmware slot holds,
// or none at all (a phone's preset): the rest of the slot is zero.
TEST_F(JsonHelperTest, ShortOrMissingWhiteboardBytesLeaveTheRestOfTheSlotZero) {
  for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{7, 8, 9}}) {
    PTZInfo p;
    p.whiteboard_extend = bytes;
    const LocalPresetInfo r = JsonHelper::ToLocalPresetInfo(p, 0, "x");
    for (size_t i = 0; i < sizeof(r.mode_data); ++i) {
      // With three bytes given, indices 0 to 2 hold 7, 8 and 9 and the rest must be 0, so the
      // conversion may not read past the end of the vector.
      EXPECT_EQ(r.mode_data[i], i < bytes.size() ? bytes[i] : 0) << i;
    }
  }
}

TEST_F(JsonHelperTest, Utf8PrefixNeverEndsInsideACharacter) {
  // The limit counts UTF-8 bytes, not characters. An e with an accent takes two, so with the a in
  // front it needs 3 and is dropped at 2. The emoji takes four: after the a it is dropped at 4 and
  // fits exactly at 5. A first character that does not fit leaves an empty result.
  const struct {
    QString text;
    int max;
    QByteArray expected;
  } cases[] = {
      {"abc", 64, "abc"},
      {QString::fromUtf8("aé"), 2, "a"},
      {QString::fromUtf8("aé"), 3, QString::fromUtf8("aé").toUtf8()},
      {QString::fromUtf8("€"), 2, ""},
      {QString::fromUtf8("a😀"), 4, "a"},
      {QString::fromUtf8("a😀b"), 5, QString::fromUtf8("a😀").toUtf8()},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonHelper::Utf8Prefix(c.text, c.max), c.expected) << c.text.toStdString();
}

TEST_F(JsonHelperTest, NoFileIsWrittenWithoutASerialOrACamera) {
  JsonHelper helper;
  helper.Save({FullScene(1)});
  EXPECT_NE(Log().find("skip preset scene serialize because serial number is empty"), std::string::npos);
  // Starts with a scene in it to show that Init clears the list even without a camera.
  QList<PresetSceneInfo> loaded{FullScene(1)};
  helper.Init(loaded, nullptr, true);
  EXPECT_TRUE(loaded.isEmpty());
  EXPECT_TRUE(helper.serial_num().isEmpty());
  // The folder itself may exist; what counts is that nothing lies in it.
  EXPECT_FALSE(QDir(Product()).exists() && !QDir(Product()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST_F(JsonHelperTest, OutsideNamesNeverLeaveTheirFolders) {
  // Pasted into a path unchanged, this serial would climb two folders up and out of the product
  // folder.
  camera_.serial = "../../escape";
  JsonHelper helper;
  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  helper.Save({FullScene(1)});
  // The canonical path resolves links and ".." but is empty for a folder that does not exist, so
  // it is taken after Init and Save have created the folder.
  const QString root = QDir(Product()).canonicalPath();
  // The path comes from PathHelper because NewFile would insert the serial as it is.
  const QString file = PathHelper::GetPresetScenseConfigFile(camera_.serial);
  EXPECT_TRUE(QFile::exists(file));
  // The slash after the root keeps a neighbouring folder with the same beginning from passing.
  EXPECT_TRUE(QFileInfo(file).canonicalFilePath().startsWith(root + "/"));
  EXPECT_FALSE(QFile::exists(PathHelper::GetDocumentsLocation() + "/escape_preset_scene.json"));

  helper.GetThumbnail("SN", "0");  // creates the folder
  const QString thumbs =
      QDir(PathHelper::GetDocumentsLocation() + "/Corvana/Rozeza-devared/Thumbnail/PTZ").absolutePath();
  for (const QString& id : {QString("/../../../x"), QString("1"), QString("..")}) {
    const QString path = helper.GetThumbnail("SN", id);
    // cleanPath folds any ".." first, so the comparison is with the folder the file would really
    // end up in.
    EXPECT_EQ(QFileInfo(QDir::cleanPath(path)).absolutePath(), thumbs) << path.toStdString();
  }
  EXPECT_TRUE(helper.GetThumbnail("SN", "7").endsWith("/Thumbnail/PTZ/SN7.jpg"));
  // Without a preview there is no frame.
  EXPECT_TRUE(helper.GetFrame("SN", "7").isEmpty());
}

TEST_F(JsonHelperTest, FileIsReplacedByRenameNotRewrittenInPlace) {
  JsonHelper helper;
  helper.SetCamera(&camera_);
  helper.Save({FullScene(1)});
  const QString link = QFileInfo(NewFile()).absolutePath() + "/hardlink";
  // A hard link is a second name for the same file. Rewriting in place would change what is read
  // through the link, whereas renaming a new file over the old name leaves the linked content
  // alone.
  ASSERT_EQ(::link(NewFile().toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
  const QByteArray old_content = ReadBytes(link);
  helper.Save({FullScene(1), FullScene(2)});
  EXPECT_EQ(ReadBytes(link), old_content);
  EXPECT_EQ(ReadJson(NewFile()).value("preset_scence_info").toArray().size(), 2);
  QStringList names = QDir(QFileInfo(NewFile()).absolutePath()).entryList(QDir::Files);
  names.sort();
  // The exact list of names also shows that no temporary file stays behind after a successful
  // save.
  EXPECT_EQ(names, (QStringList{"VY2A000001_preset_scene.json", "hardlink"}));
}

TEST_F(JsonHelperTest, ASaveTheDiskRefusesLeavesTheFormerFileWhole) {
  JsonHelper helper;
  helper.SetCamera(&camera_);
  helper.Save({FullScene(1)});
  const std::string before = veyra_test::PythonJson(NewFile());
  // Makes sure the reader returned real content. Two failed reads would otherwise compare equal
  // below and hide a damaged file.
  ASSERT_NE(before.find("\"preset_scence_info\""), std::string::npos) << before;
  const QStringList names = veyra_test::NamesBeside(NewFile());
  // Three scenes are some kilobytes, less than the file's buffer holds.
  const qint64 one_scene = QFileInfo(NewFile()).size();
  crv::LLog::Instance().DupLogToFile(log_path_, false);
  {
    // Files may grow no larger than one scene takes, so writing three must fail. Because the data
    // fits in the buffer, the refusal can come as late as the flush. The limit holds for this
    // block only, which leaves the checks and the second save unrestricted.
    veyra_test::FileSizeLimit refuse(static_cast<rlim_t>(one_scene), false);
    helper.Save({FullScene(1), FullScene(2), FullScene(3)});
  }
  EXPECT_EQ(veyra_test::PythonJson(NewFile()), before);
  EXPECT_EQ(veyra_test::NamesBeside(NewFile()), names) << "no temporary file is left";
  EXPECT_NE(Log().find("open file: " + NewFile().toStdString() + " failed!"), std::string::npos) << Log();

  // The same save succeeds once the limit is gone, so the refused one left the helper usable.
  helper.Save({FullScene(1), FullScene(2), FullScene(3)});
  EXPECT_NE(veyra_test::PythonJson(NewFile()), before);
  EXPECT_EQ(ReadJson(NewFile()).value("preset_scence_info").toArray().size(), 3);
}

TEST_F(JsonHelperTest, PresetFileThatIsNoRegularFileIsNotRead) {
  // Neither mkfifo nor a link creates missing folders.
  QDir().mkpath(QFileInfo(NewFile()).absolutePath());
  const QString elsewhere = QFileInfo(NewFile()).absolutePath() + "/elsewhere.json";
  // Holds a valid scene, so the link to it is refused for being a link and not for what it
  // contains.
  WriteFile(elsewhere, QJsonDocument(QJsonObject{{"preset_scence_info", QJsonArray{QJsonObject{{"id", 1}}}}}).toJson());
  const struct {
    const char* name;
    std::function<bool()> make;
    const char* reason;
  } cases[] = {
      {"fifo", [&] { return ::mkfifo(QFile::encodeName(NewFile()).constData(), 0600) == 0; }, "not a regular file"},
      {"link", [&] { return QFile::link(elsewhere, NewFile()); }, "not a regular file"},
      {"link to a device", [&] { return QFile::link("/dev/zero", NewFile()); }, "not a regular file"},
      {"oversized", [&] {
         QFile f(NewFile());
         // One byte more than 16 MiB. resize sets the length without the test having to write the
         // data.
         return f.open(QIODevice::WriteOnly) && f.resize(16 * 1024 * 1024 + 1);
       }, "file too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the way for the next entry; for a link this removes the link and not its target.
    QFile::remove(NewFile());
    ASSERT_TRUE(c.make());
    crv::LLog::Instance().DupLogToFile(log_path_, false);
    JsonHelper helper;
    helper.SetCamera(&camera_);
    QList<PresetSceneInfo> loaded;
    {
      // Opening a fifo for reading can wait forever for a writer. The guard's callback is there to
      // release such a reader, so a regression shows as a failed check instead of a test run that
      // never ends.
      veyra_test::HangGuard guard([&] { veyra_test::ReleaseFifoReader(QFile::encodeName(NewFile()).toStdString()); });
      // Called directly rather than through Init, because the return value is part of what is
      // checked.
      EXPECT_FALSE(helper.PresetScenseDeserialize(loaded));
      EXPECT_FALSE(guard.fired()) << "reading blocked on the file";
    }
    EXPECT_TRUE(loaded.isEmpty());
    EXPECT_NE(Log().find(std::string("open ptz file  failed! ") + c.reason), std::string::npos) << Log();
  }
  QFile::remove(NewFile());
}

// Every stored curve point is read, in single precision, whatever its
// value: a key that is no number and an element that is no object read as 0.
// Points outside the curve's range are the curve's own business when the
// scene is applied. (The single-precision values are numpy's float32.)
TEST_F(JsonHelperTest, StoredExposureCurvePointsAreReadAsTheyAre) {
  using Points = std::vector<QPointF>;
  // Examples from the table: 0.9 is read as 0.8999999761581421, the nearest single-precision
  // value, while 1e9 is exact. The text "0.5" is not parsed as a number and gives 0.
  const struct {
    const char* name;
    QJsonArray curve;
    Points points;
  } cases[] = {
      {"in range", QJsonArray{QJsonObject{{"x", 0}, {"y", 1}}, QJsonObject{{"x", 1}, {"y", 0}}},
       Points{{0, 1}, {1, 0}}},
      {"x far outside", QJsonArray{QJsonObject{{"x", 0}, {"y", 0.9}}, QJsonObject{{"x", 1e9}, {"y", 0.1}}},
       Points{{0, 0.8999999761581421}, {1e9, 0.10000000149011612}}},
      {"negative y", QJsonArray{QJsonObject{{"x", 0}, {"y", -0.1}}, QJsonObject{{"x", 1}, {"y", 0}}},
       Points{{0, -0.10000000149011612}, {1, 0}}},
      {"text", QJsonArray{QJsonObject{{"x", "0.5"}, {"y", 1}}, QJsonObject{{"x", 1}, {"y", 0}}},
       Points{{0, 1}, {1, 0}}},
      {"not an object", QJsonArray{QJsonObject{{"x", 0}, {"y", 1}}, 3}, Points{{0, 1}, {0, 0}}},
      {"a key missing", QJsonArray{QJsonObject{{"y", 1}}, QJsonObject{{"x", 1}}}, Points{{0, 1}, {1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScenes(QJsonArray{QJsonObject{{"id", 1}, {"image_info", QJsonObject{{"exposure_curve", c.curve}}}}});
    JsonHelper helper;
    helper.SetCamera(&camera_);
    QList<PresetSceneInfo> loaded;
    ASSERT_TRUE(helper.PresetScenseDeserialize(loaded));
    ASSERT_EQ(loaded.size(), 1);
    const Points& got = loaded[0].image_info.exposure_curve;
    ASSERT_EQ(got.size(), c.points.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // Coordinates are compared one by one because QPointF's own == is approximate.
      EXPECT_EQ(got[i].x(), c.points[i].x()) << i;
      EXPECT_EQ(got[i].y(), c.points[i].y()) << i;
    }
  }
}

}  // namespace

// Slot 2 pairs with the migrated scene 2: name and position come from the firmware, the creation
// time from the old file. Scene 7 has no slot and is dropped.
TEST_F(JsonHelperTest, MigratedScenesMergeWithTheFirmwaresPresets) {
  camera_.firmware_presets = true;
  QJsonObject paired{{"id ", 2}, {"name ", "Old desk"}, {"pitch ", 3}, {"createTime", "1600000000000"}};
  QJsonObject unpaired{{"id ", 7}, {"name ", "Gone"}, {"pitch ", 4}};
  WriteFile(OldFile(), QJsonDocument(QJsonObject{{"ptz_info", QJsonArray{paired, unpaired}}}).toJson());
  PutFirmwarePreset(2, "Desk", 30, 40, 0);
  // Seeding the slot was itself a preset write and would otherwise count as an upload.
  sim_->ClearTranscript();
  JsonHelper helper;
  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  // Firmware scenes beside a non-empty list are merged, never uploaded over.
  EXPECT_NE(Log().find("sync the preset info between firmware and local"), std::string::npos);
  EXPECT_EQ(Log().find("sync the preset from local to firmware"), std::string::npos);
  EXPECT_TRUE(PresetWrites().empty());
  ASSERT_EQ(loaded.size(), 1);
  EXPECT_EQ(loaded[0].id, 2);
  EXPECT_EQ(loaded[0].name, "Desk");
  EXPECT_EQ(loaded[0].ptz_info.yaw, 30);
  EXPECT_EQ(loaded[0].create_time, 1600000000000);
}

// One scene that uploads well has to log success and no failure, so the failure text in a mixed
// upload can be put down to the scene that was refused.
TEST_F(JsonHelperTest, EachUploadedSceneLogsItsOwnOutcome) {
  camera_.firmware_presets = true;
  QJsonObject good{{"id ", 1}, {"name ", "Good"}, {"pitch ", 3}};
  WriteFile(OldFile(), QJsonDocument(QJsonObject{{"ptz_info", QJsonArray{good}}}).toJson());
  JsonHelper helper;
  QList<PresetSceneInfo> loaded;
  helper.Init(loaded, &camera_, true);
  ASSERT_EQ(PresetWrites().size(), 1u);
  EXPECT_NE(Log().find("Sync local preset to camera success!"), std::string::npos);
  EXPECT_EQ(Log().find("Sync local preset to camera failed!"), std::string::npos);
}
