/*
 * Drives the preview format manager through list building, choices by name, stream reports and
 * orientation flips, and checks which format ends up in use and which rows stay listed. A stream
 * report goes through detectStreamFormat, whose format and type are then handed to
 * updateFormatModelAndSelect; a choice by name goes through selectFormat, which returns flags
 * telling the caller what to store, restart or warn about. The manager remembers both the format
 * in use and the last stream format, so the order of calls within a test matters. Tests that loop
 * over a Case table build a fresh manager for each row.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "llog/log_capture.h"
#include "previewer/preview_format_manager.h"

namespace {

using Rureva::CameraFormatCapability;
using Rureva::PreviewFormatManager;

// The default firmware is below the version that opens high frame rates. A test that needs 60 fps
// from this camera passes a newer version or turns vertical mode on.
CameraFormatCapability LaterCamera(bool vertical = false, QString firmware = "v3.0.9.9_build1") {
  CameraFormatCapability c;
  c.has_camera = true;
  c.vertical_mode = vertical;
  c.allow_4k_30fps = true;
  c.firmware_version = firmware;
  return c;
}

// is_veyra is what makes this the first generation. Firmware and vertical mode keep their
// defaults, and tests that need vertical mode set it on the returned copy.
CameraFormatCapability FirstGeneration() {
  CameraFormatCapability c;
  c.has_camera = true;
  c.is_veyra = true;
  c.allow_4k_30fps = true;
  return c;
}

// Builds the row list for a camera and asks for one format in the same call. The format that ends
// up in use can differ from the one asked for: 1920x1080 at 60 with the virtual camera on ends at
// 1920x1080P30. That is why tests check current_format_name_ afterwards.
void Rebuild(PreviewFormatManager& m, const CameraFormatCapability& cap, int w = 1920, int h = 1080, int r = 30,
             bool virtual_on = false) {
  const auto d = Rureva::PreviewFormat::CreatePreviewFormat(w, h, r);
  m.updateFormatModelAndSelect(d, m.formatTypeOf(w, h, r), true, cap, virtual_on);
}

TEST(PreviewFormatManager, UnknownNameFallsBackToFullHd30) {
  PreviewFormatManager m;
  const auto cap = FirstGeneration();
  // Starting at 720p makes the fallback to 1080p a real change, so the flags below show that a
  // fallback is stored and restarts rendering like an ordinary choice.
  Rebuild(m, cap, 1280, 720, 30);
  ASSERT_EQ(m.current_format_name_, "1280x720P30");
  // Without vertical mode the first generation does not list 60 fps, so this name finds no row.
  const auto r = m.selectFormat("1920x1080P60", cap, false);
  EXPECT_TRUE(r.valid);
  EXPECT_TRUE(r.changed);
  EXPECT_FALSE(r.hdr_unsupported);
  EXPECT_EQ(m.current_format_name_, "1920x1080P30");
  EXPECT_TRUE(r.store_format);
  EXPECT_TRUE(r.restart_render);

  // The fallback needs a row as well. A list that was not built has none, so even the default name
  // gives an invalid result.
  PreviewFormatManager empty;
  EXPECT_FALSE(empty.selectFormat("1920x1080P30", cap, false).valid);
}

TEST(PreviewFormatManager, SameNameAndWarnings) {
  PreviewFormatManager m;
  auto cap = LaterCamera(false, "V3.2.7.8_build1");
  cap.horizontal_correction = true;
  Rebuild(m, cap, 1920, 1080, 60);
  ASSERT_EQ(m.current_format_name_, "1920x1080P60");
  // Choosing the format already in use stores nothing, yet the HDR flag is still raised for 60
  // fps, so a caller cannot skip it just because changed is false.
  auto r = m.selectFormat("1920x1080P60", cap, false);
  EXPECT_FALSE(r.changed);
  EXPECT_FALSE(r.store_format);
  EXPECT_TRUE(r.hdr_unsupported);

  // With the last argument true the choice is stored but no render restart is asked for. The
  // fallback test above passes false and gets one.
  r = m.selectFormat("3840x2160P30", cap, true);
  EXPECT_TRUE(r.horizontal_correction_warning);
  EXPECT_FALSE(r.restart_render);
  EXPECT_TRUE(r.store_format);
  EXPECT_EQ(r.format_name, "3840x2160P30");
  EXPECT_EQ(m.selected_format_type_, Rureva::Format3840x2160P30);
  r = m.selectFormat("3840x2160P30", cap, false);  // already in use
  EXPECT_FALSE(r.horizontal_correction_warning);
  // Below 4K the correction works: no warning.
  r = m.selectFormat("1280x720P30", cap, false);
  EXPECT_TRUE(r.changed);
  EXPECT_FALSE(r.horizontal_correction_warning);
  // The same move to 4K is silent once correction is off, so the warning needs both the correction
  // and a change to 4K.
  cap.horizontal_correction = false;
  m.selectFormat("1920x1080P30", cap, false);
  EXPECT_FALSE(m.selectFormat("3840x2160P30", cap, false).horizontal_correction_warning);
}

TEST(PreviewFormatManager, HighFrameRatesByFirmware) {
  struct Case {
    QString firmware;
    bool qtr3;
    bool high;
  } cases[] = {{"V3.2.7.8_build1", false, true},  {"v3.2.7.8_BUILD1", false, true}, {"V3.2.8.0_build1", false, true},
               {"V3.2.7.8_build0", false, false}, {"V3.2.6.9_build9", false, false}, {"V3.2.6.9_build9", true, true},
               {"garbage", false, false}};
  for (const auto& c : cases) {
    PreviewFormatManager m;
    auto cap = LaterCamera(false, c.firmware);
    cap.is_qtr3 = c.qtr3;
    Rebuild(m, cap);
    // GetCurViewData needs somewhere to write the row, but the checks use just its return value,
    // which tells whether the row is listed.
    Rureva::ViewData v;
    EXPECT_EQ(m.format_model_->GetCurViewData("1920x1080P60", v), c.high) << c.firmware.toStdString();
    EXPECT_EQ(m.format_model_->GetCurViewData("1920x1080P50", v), c.high) << c.firmware.toStdString();
  }
  // Vertical mode alone opens the high rates, whatever the firmware.
  PreviewFormatManager vertical;
  Rebuild(vertical, LaterCamera(true, "V3.0.0.0_build1"));
  Rureva::ViewData v;
  EXPECT_TRUE(vertical.format_model_->GetCurViewData("1920x1080P60", v));
}

TEST(PreviewFormatManager, DetectedFormatsAreAddedAndRemovedWhenLeft) {
  PreviewFormatManager m;
  const auto cap = LaterCamera();
  auto d = m.detectStreamFormat(2560, 1440, 30);
  EXPECT_TRUE(d.changed);
  EXPECT_FALSE(d.supported);
  EXPECT_EQ(d.type, Rureva::FormatNone);
  // The first report was remembered even though the format is not supported, so its repeat is no
  // news.
  EXPECT_FALSE(m.detectStreamFormat(2560, 1440, 30).changed);
  // Puts the reported format on the list and into use. The later choice of 1080p leaves it, which
  // takes the row off again.
  m.updateFormatModelAndSelect(d.format, d.type, true, cap, false);
  EXPECT_EQ(m.current_format_name_, "2560x1440P30");
  m.selectFormat("1920x1080P30", cap, false);
  Rureva::ViewData v;
  EXPECT_FALSE(m.format_model_->GetCurViewData("2560x1440P30", v));

  // Above 30 fps without high frame rates it is refused and the default is
  // used; 30 itself is not above.
  for (int rate : {60, 31}) {
    PreviewFormatManager low;
    d = low.detectStreamFormat(2560, 1440, rate);
    low.updateFormatModelAndSelect(d.format, d.type, true, LaterCamera(false, "V3.0.0.0_build1"), false);
    EXPECT_EQ(low.current_format_name_, "1920x1080P30") << rate;
  }
  PreviewFormatManager thirty;
  d = thirty.detectStreamFormat(2560, 1440, 30);
  thirty.updateFormatModelAndSelect(d.format, d.type, true, LaterCamera(false, "V3.0.0.0_build1"), false);
  EXPECT_EQ(thirty.current_format_name_, "2560x1440P30");
}

// Only a format that a stream report added is taken off the list when it
// is left; which sizes are the list's own depends on the generation.
TEST(PreviewFormatManager, LeavingAListedFormatKeepsItsRow) {
  struct Case {
    const char* name;
    bool first_gen;
    const char* left;
    bool kept;
  } cases[] = {
      {"later camera, 360p", false, "640x360P30", true},
      {"later camera, vertical 4K", false, "2176x3840P30", true},
      {"first generation, a reported 360p stream", true, "640x360P30", false},
  };
  for (const auto& c : cases) {
    PreviewFormatManager m;
    auto cap = c.first_gen ? FirstGeneration() : LaterCamera(true, "V3.2.7.8_build1");
    // Set for both generations, yet 640x360P30 is kept just for the later camera. On the first
    // generation the row is treated as one that a report added.
    cap.low_resolution = true;
    // Splitting at x and P gives width, height and rate, so 2176x3840P30 becomes 2176, 3840 and
    // 30.
    const QStringList p = QString(c.left).split(QRegularExpression("[xP]"));
    const auto left = Rureva::PreviewFormat::CreatePreviewFormat(p[0].toInt(), p[1].toInt(), p[2].toInt());
    m.updateFormatModelAndSelect(left, m.formatTypeOf(left.width, left.height, left.frame_rate), true, cap, false);
    Rureva::ViewData v;
    if (!m.format_model_->GetCurViewData(c.left, v)) m.format_model_->AddItem(left);  // as a report adds it
    // The update above may have settled on another format. Setting the name and the model's
    // current item together makes sure the next choice really leaves the row under test.
    m.current_format_name_ = c.left;
    m.format_model_->SetCurItem(c.left);
    ASSERT_TRUE(m.selectFormat("1920x1080P30", cap, false).changed) << c.name;
    EXPECT_EQ(m.format_model_->GetCurViewData(c.left, v), c.kept) << c.name;
  }
}

TEST(PreviewFormatManager, VerticalAndVirtualCamera) {
  PreviewFormatManager m;
  // Asking for 1080x1920 puts the 1080 wide row on the list and leaves out the 1088 one. The same
  // camera built at 1920x1080 offers 1088x1920P30, as a later test relies on.
  Rebuild(m, LaterCamera(true), 1080, 1920, 30);
  Rureva::ViewData v;
  EXPECT_TRUE(m.format_model_->GetCurViewData("1080x1920P30", v));
  EXPECT_FALSE(m.format_model_->GetCurViewData("1088x1920P30", v));

  PreviewFormatManager later;
  // The firmware allows 60 fps, so the drop to 30 comes from the virtual camera alone. The size is
  // kept.
  Rebuild(later, LaterCamera(false, "V3.2.7.8_build1"), 1920, 1080, 60, true);
  EXPECT_EQ(later.current_format_name_, "1920x1080P30");
  // A rate of 30 or below is kept.
  PreviewFormatManager slow;
  Rebuild(slow, LaterCamera(false, "V3.2.7.8_build1"), 1920, 1080, 25, true);
  EXPECT_EQ(slow.current_format_name_, "1920x1080P25");
  // A 30 fps format is not switched: nothing to log.
  {
    const crv::testing::LogCapture log;
    PreviewFormatManager at30;
    Rebuild(at30, LaterCamera(false, "V3.2.7.8_build1"), 1920, 1080, 30, true);
    EXPECT_EQ(at30.current_format_name_, "1920x1080P30");
    EXPECT_FALSE(log.Contains("auto switch from high framerate")) << log.Text();
  }
  {
    // The capture is made before the manager it watches and ends with its block, so this check
    // does not mix with the 30 fps one above.
    const crv::testing::LogCapture log;
    PreviewFormatManager at60;
    Rebuild(at60, LaterCamera(false, "V3.2.7.8_build1"), 1920, 1080, 60, true);
    EXPECT_TRUE(log.ContainsAt('I', "Virtual camera enabled, auto switch from high framerate to 30fps: 1920x1080P30"))
        << log.Text();
  }
  // Vertical mode is what gives this camera 60 fps at all. The virtual camera then leaves the rate
  // alone, unlike on the later camera.
  auto first = FirstGeneration();
  first.vertical_mode = true;
  PreviewFormatManager first_gen;
  Rebuild(first_gen, first, 1920, 1080, 60, true);
  EXPECT_EQ(first_gen.current_format_name_, "1920x1080P60");
  // Any rate above 30, not only the table's: a reported 31 fps stream goes
  // to its 30 fps row when the list has one.
  PreviewFormatManager odd;
  const auto cap = LaterCamera(false, "V3.2.7.8_build1");
  Rebuild(odd, cap);
  const auto p31 = Rureva::PreviewFormat::CreatePreviewFormat(2560, 1440, 31);
  // Both rows are added by hand because 2560x1440 is not a table size. The 30 fps row has to be
  // there before the update, since it is the one the switch looks for.
  odd.format_model_->AddItem(Rureva::PreviewFormat::CreatePreviewFormat(2560, 1440, 30));
  odd.format_model_->AddItem(p31);
  odd.updateFormatModelAndSelect(p31, Rureva::FormatNone, false, cap, true);
  EXPECT_EQ(odd.current_format_name_, "2560x1440P30");
}

// A first-generation camera has high rates in vertical mode: a reported
// stream above 30 fps is listed then, and refused without vertical mode.
TEST(PreviewFormatManager, FirstGenerationListsAFastReportedStreamOnlyInVerticalMode) {
  for (const bool vertical : {true, false}) {
    PreviewFormatManager m;
    auto cap = FirstGeneration();
    cap.vertical_mode = vertical;
    Rebuild(m, cap, 2560, 1440, 60);
    EXPECT_EQ(m.current_format_name_, vertical ? "2560x1440P60" : "1920x1080P30") << vertical;
  }
}

TEST(PreviewFormatManager, AVerticalChoiceWithoutVerticalModeDropsTheVerticalRows) {
  // rows_kept covers the vertical rows; the landscape row is expected to stay in every case.
  struct Case {
    const char* name;
    bool has_camera, vertical_mode, rows_kept;
  } cases[] = {
      {"camera without vertical mode", true, false, false},
      {"no camera", false, false, false},
      {"camera in vertical mode", true, true, true},
  };
  for (const auto& c : cases) {
    PreviewFormatManager m;
    // The list is built with vertical mode on so that the vertical rows exist. The capability
    // given to selectFormat afterwards may say otherwise, as when the camera changes between the
    // two calls.
    Rebuild(m, LaterCamera(true));
    auto cap = LaterCamera(c.vertical_mode);
    cap.has_camera = c.has_camera;
    // The choice itself still succeeds. Where the rows are dropped, the name in use is one the
    // list no longer holds, so code that looks up the current row must cope with not finding it.
    EXPECT_TRUE(m.selectFormat("1088x1920P30", cap, false).changed) << c.name;
    EXPECT_EQ(m.current_format_name_, "1088x1920P30") << c.name;
    Rureva::ViewData v;
    // This row was not the one chosen, which shows that the other vertical rows go too and not
    // just the selected one.
    EXPECT_EQ(m.format_model_->GetCurViewData("736x1280P30", v), c.rows_kept) << c.name;
    EXPECT_EQ(m.format_model_->GetCurViewData("1088x1920P30", v), c.rows_kept) << c.name;
    EXPECT_TRUE(m.format_model_->GetCurViewData("1920x1080P30", v)) << c.name;
  }
}

TEST(PreviewFormatManager, FlippedTargets) {
  // vertical_now gives the direction of the flip, and smart decides between 1080 and 1088 wide
  // targets on the first generation.
  struct Case {
    const char* current;
    bool vertical_now;
    bool first_gen;
    bool smart;
    const char* target;
  } cases[] = {
      {"1920x1080P60", false, false, false, "1088x1920P60"}, {"3840x2160P25", false, false, false, "2176x3840P25"},
      {"1280x720P30", false, false, false, "736x1280P30"},   {"2176x3840P30", true, false, false, "3840x2160P30"},
      {"640x360P30", false, false, false, "1080x1920P30"},   {"3840x2160P24", false, true, false, "1088x1920P24"},
      {"3840x2160P24", false, true, true, "1080x1920P24"},
      // Back to landscape: 1088, 736 and 2176 wide become 1080, 720 and 2160 high.
      {"1088x1920P25", true, false, false, "1920x1080P25"},  {"736x1280P60", true, false, false, "1280x720P60"},
      {"2176x3840P24", true, false, false, "3840x2160P24"},
      // A first generation with smart adjustment keeps 1088 (no such row):
      // the landscape fallback.
      {"1088x1920P60", true, true, true, "1920x1080P30"},
      // No vertical row of that size: the first generation's fallback
      // depends on smart adjustment.
      {"640x360P30", false, true, false, "1088x1920P30"},    {"640x360P30", false, true, true, "1080x1920P30"},
  };
  for (const auto& c : cases) {
    PreviewFormatManager m;
    CameraFormatCapability cap = c.first_gen ? FirstGeneration() : LaterCamera(true, "V3.2.7.8_build1");
    cap.vertical_mode = true;
    cap.low_resolution = true;
    // The model is filled directly, so no format is selected and the flip starts from exactly the
    // name and orientation set below.
    m.format_model_->UpdateFormatModel(cap.is_veyra, true, c.smart, true, true, true);
    // The first generation lists 4K only when 4K rows are present; add the row under test.
    Rureva::ViewData v;
    if (!m.format_model_->GetCurViewData(c.current, v)) {
      const QStringList p = QString(c.current).split(QRegularExpression("[xP]"));
      m.format_model_->AddItem(Rureva::PreviewFormat::CreatePreviewFormat(p[0].toInt(), p[1].toInt(), p[2].toInt()));
    }
    m.current_format_name_ = c.current;
    m.is_vertical_resolution_ = c.vertical_now;
    // A flip swaps the sides, adjusts the short one and keeps the rate: 3840x2160P25 becomes
    // 2160x3840, then 2176x3840P25. On the first generation 3840x2160P24 goes to a 1920 high row
    // but stays at 24. When no row fits, the fallback is a 30 fps one, so 1088x1920P60 with smart
    // adjustment ends at 1920x1080P30.
    EXPECT_EQ(m.flippedTargetName(cap, c.smart), c.target) << c.current;
  }
  // Its list was not built, so the flip has a current name but no rows to find a target in.
  PreviewFormatManager none;
  none.current_format_name_ = "1920x1080P30";
  EXPECT_EQ(none.flippedTargetName(LaterCamera(), false), "");
}

// A stream report equal to the last one changes nothing; another size or
// rate is a new stream format, offered or not.
TEST(PreviewFormatManager, RepeatedStreamReportsChangeNothing) {
  PreviewFormatManager m;
  const auto cap = FirstGeneration();
  Rebuild(m, cap, 1280, 720, 30);
  ASSERT_EQ(m.current_format_name_, "1280x720P30");
  auto d = m.detectStreamFormat(1280, 720, 30);
  EXPECT_TRUE(d.supported);
  EXPECT_EQ(d.type, Rureva::Format1280x720P30);
  EXPECT_EQ(d.format.name, "1280x720P30");
  EXPECT_FALSE(m.detectStreamFormat(1280, 720, 30).changed);
  d = m.detectStreamFormat(1280, 800, 30);
  EXPECT_TRUE(d.changed);
  EXPECT_FALSE(d.supported);
  // An unsupported size is remembered too. That is why the return to 1280x720 below counts as a
  // change, although the format in use was 1280x720P30 all along.
  EXPECT_EQ(m.stream_format_.height, 800);
  EXPECT_TRUE(m.detectStreamFormat(1280, 720, 30).changed);
  EXPECT_FALSE(m.detectStreamFormat(1280, 720, 30).changed);
}

// A choice the camera did not take: the camera goes on streaming the old
// format, so the same report is news until the format in use follows it.
TEST(PreviewFormatManager, AStreamOtherThanTheFormatInUseIsReportedAgain) {
  PreviewFormatManager m;
  const auto cap = LaterCamera(false, "V3.2.7.8_build1");
  Rebuild(m, cap, 1920, 1080, 30);
  // The rebuild already put this format into use, so even the first report of it is no news.
  EXPECT_FALSE(m.detectStreamFormat(1920, 1080, 30).changed);
  ASSERT_TRUE(m.selectFormat("1920x1080P60", cap, false).changed);
  auto d = m.detectStreamFormat(1920, 1080, 30);
  EXPECT_TRUE(d.changed);
  EXPECT_TRUE(d.supported);
  // The repeat is still a change because a report is also compared with the format in use, which
  // is now 1920x1080P60. Where no format was in use, as in the 2560x1440 test, a repeat stayed
  // quiet.
  EXPECT_TRUE(m.detectStreamFormat(1920, 1080, 30).changed);
  // Taking over the reported format brings the format in use and the stream together again, and
  // that ends the repeated reports.
  m.updateFormatModelAndSelect(d.format, d.type, false, cap, false);
  EXPECT_EQ(m.current_format_name_, "1920x1080P30");
  EXPECT_FALSE(m.detectStreamFormat(1920, 1080, 30).changed);
  // The same width at another height is another format as well.
  EXPECT_TRUE(m.detectStreamFormat(1920, 1200, 30).changed);
  EXPECT_TRUE(m.detectStreamFormat(1920, 1200, 30).changed);
}

TEST(PreviewFormatManager, StreamFormatDefaults) {
  // Nothing is listed or in use yet, so the sync and currentFormat both have to come up with the
  // default, 1920x1080P30.
  PreviewFormatManager m;
  m.syncStreamFormatToCurrentOrDefault();
  EXPECT_EQ(m.stream_format_.name, "1920x1080P30");
  EXPECT_EQ(m.stream_format_.show_name, "1080p30");
  EXPECT_EQ(m.currentFormat().width, 1920);
  EXPECT_EQ(m.formatTypeOfName(""), Rureva::Format1920x1080P30);
  EXPECT_EQ(m.formatTypeOfName("736x1280P60"), Rureva::Format736x1280P60);
  // With a format in use the stream format becomes its row.
  Rebuild(m, LaterCamera(), 1280, 720, 25);
  m.syncStreamFormatToCurrentOrDefault();
  EXPECT_EQ(m.stream_format_.name, "1280x720P25");
  EXPECT_EQ(m.stream_format_.frame_rate, 25);
  EXPECT_EQ(m.currentFormat().height, 720);
  // Unlike the sync, the reset goes to the default even though 1280x720P25 was just put into use.
  m.resetStreamFormat();
  EXPECT_EQ(m.stream_format_.name, "1920x1080P30");
  // Every row's name, the last one included; letter case counts.
  for (int t = 1; t <= Rureva::kFormatTableSize; ++t) {
    const QString name = Rureva::FormatTableEntry(Rureva::FormatType(t)).name;
    EXPECT_EQ(m.formatTypeOfName(name), Rureva::FormatType(t)) << name.toStdString();
  }
  EXPECT_EQ(m.formatTypeOfName("736x1280P24"), Rureva::Format736x1280P24);
  // A lower-case p matches no row, and the lookup answers with the default type instead of
  // signalling an error. A caller cannot tell a misspelt name from a real 1920x1080P30.
  EXPECT_EQ(m.formatTypeOfName("736x1280p24"), Rureva::Format1920x1080P30);
}

}  // namespace

// What each choice writes to the log, at its level.
TEST(PreviewFormatManager, ChoicesAreLoggedInTheirOwnWords) {
  // This test stands after the unnamed namespace has closed, but names declared in it, such as
  // LaterCamera and Rebuild, stay visible in the rest of the file.
  auto cap = LaterCamera();
  cap.horizontal_correction = true;
  {
    const crv::testing::LogCapture log;
    PreviewFormatManager m;
    Rebuild(m, cap, 1280, 720, 30);
    m.selectFormat("2000x1000P30", cap, false);
    EXPECT_TRUE(log.ContainsAt('I', "format: 2000x1000P30 is not found!!! use default format : 1920x1080P30"))
        << log.Text();
    // A fallback writes two lines: one with the name that was not found, then the usual change
    // line, which carries the format really used.
    EXPECT_TRUE(log.ContainsAt('I', "format changed : 1920x1080P30")) << log.Text();
  }
  {
    const crv::testing::LogCapture log;
    PreviewFormatManager m;
    // Starting at 1080p makes the 4K choice a change; the warning is not given for a 4K format
    // already in use.
    Rebuild(m, cap, 1920, 1080, 30);
    EXPECT_TRUE(m.selectFormat("3840x2160P30", cap, false).horizontal_correction_warning);
    EXPECT_TRUE(log.ContainsAt('I', "Horizontal correction will fail at 3840x2160P30 resolution.")) << log.Text();
    EXPECT_TRUE(log.ContainsAt('V', "set resolution to: 3840x2160P30")) << log.Text();
  }
  {
    const crv::testing::LogCapture log;
    PreviewFormatManager m;
    // The manager has no format yet and the firmware is too old for high rates, so the 60 fps
    // report reaches the refusal, which is logged as a warning and not as information.
    const auto d = m.detectStreamFormat(2560, 1440, 60);
    m.updateFormatModelAndSelect(d.format, d.type, true, LaterCamera(false, "V3.0.0.0_build1"), false);
    EXPECT_TRUE(log.ContainsAt('W', "it is not support add format highframrate")) << log.Text();
  }
}
