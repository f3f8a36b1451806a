#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/camera_device_supporter.h"

namespace {

using Rureva::CameraDeviceSupporter;

struct FlagRow {
  quint16 pid;
  const char* version;
  // drag, framing, track speed, template, privacy, area, roll, denoise,
  // sound wall, speak, auto track, smart adjust, audio capture, horizontal,
  // highlighting, mirror vertically
  bool flags[16];
};

std::vector<bool> Flags(const CameraDeviceSupporter& s) {
  return {s.supportPTZDrag(),        s.supportAutoFraming(),   s.supportTrackSpeed(),
          s.supportImageTemplate(),  s.supportPrivacyMode(),   s.supportAreaTrack(),
          s.supportRollAdjustment(), s.supportAiDenoise(),     s.supportSoundWall(),
          s.supportSpeakTracking(),  s.supportAutoTrack(),     s.supportSmartAdjustment(),
          s.supportAudioCaptureMode(), s.supportHorizontalCorrection(), s.supportHighlighting(),
          s.supportMirrorvertically()};
}

TEST(CameraDeviceSupporterTest, FlagsFollowProductAndFirmware) {
  const FlagRow rows[] = {
      {0x4C01, "v1.3.1.0_build1", {1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0}},
      {0x4C01, "v1.3.1.0_build0", {1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
      // A two-digit part sorts by characters: 1.10 is below 1.3.
      {0x4C01, "v1.10.0.0_build0", {1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
      {0x4C03, "v3.3.0.8_build1", {0, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1}},
      {0x4C04, "v2.5.8.8_build2", {1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1}},
      // 2.5.8.9 build 0 normalises to 2.5.8.0.0, below the threshold.
      {0x4C04, "v2.5.8.9_build0", {1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 1}},
      {0x4C05, "v0.3.0.8_build1", {0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1}},
      {0x4C06, "v0.3.0.8_build1", {1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1}},
      {0x4C02, "v9.9.9.9_build9", {1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1}},
  };
  for (const FlagRow& row : rows) {
    CameraDeviceSupporter s;
    s.UpdateUIStatus(row.pid, QString::fromLatin1(row.version), QStringLiteral("VY2A0001"));
    const std::vector<bool> expected(std::begin(row.flags), std::end(row.flags));
    EXPECT_EQ(Flags(s), expected) << std::hex << row.pid << " " << row.version;
  }
}

// The version comparison, seen through the two flags that a firmware
// threshold decides: smart adjustment on 0x4C01 (above "v1.3.1.0_build0")
// and horizontal correction on 0x4C04 (above "v2.5.8.8_build1").
TEST(CameraDeviceSupporterTest, VersionTextComparison) {
  struct Case {
    quint16 pid;
    const char* version;
    bool newer;
  } cases[] = {
      {0x4C01, "v1.3.1.0_build1", true},
      {0x4C01, "v1.3.1.0_build0", false},
      {0x4C01, "v1.3.2.0_build0", true},
      {0x4C01, "V1.3.2.0_build0", true},
      // A capital "V" goes like a small one: the same version is not newer,
      // and a lower one stays lower.
      {0x4C01, "V1.3.1.0_build0", false},
      {0x4C01, "V1.0.0.0_build9", false},
      {0x4C01, "v1.3.1.5", false},  // one part fewer
      {0x4C01, "", false},
      // The digit before "_build" is dropped: 2.5.8.5 build 3 reads 2.5.8.0.3,
      // above the threshold's 2.5.8.0.1.
      {0x4C04, "v2.5.8.5_build3", true},
      {0x4C04, "v2.5.8.8_build1", false},
  };
  for (const Case& c : cases) {
    CameraDeviceSupporter s;
    s.UpdateUIStatus(c.pid, QString::fromLatin1(c.version), QStringLiteral("VY2A0001"));
    const bool newer = c.pid == 0x4C01 ? s.supportSmartAdjustment() : s.supportHorizontalCorrection();
    EXPECT_EQ(newer, c.newer) << std::hex << c.pid << " " << c.version;
  }
}

TEST(CameraDeviceSupporterTest, CameraTypeAndHostVolume) {
  struct Case {
    quint16 pid;
    const char* serial;
    const char* version;
    int type;
    bool host_volume;
  } cases[] = {
      {0x4C01, "VY1C0001", "v3.3.0.8_build1", CameraDeviceSupporter::VEYRA, false},
      {0x4C03, "VY2A0001", "v3.1.0.8_build2", CameraDeviceSupporter::QTR2HOSTB, true},
      {0x4C03, "VY2AC001", "v3.1.0.8_build1", CameraDeviceSupporter::QTR2HOSTW, false},
      {0x4C04, "VY2AE001", "v3.0.0.8_build1", CameraDeviceSupporter::QTR2PTZW, false},
      {0x4C05, "Unknown", "", CameraDeviceSupporter::QTR3HOSTB, true},
      {0x4C06, "VY2E", "", CameraDeviceSupporter::QTR3PTZB, true},  // four characters: black
      {0x4C06, "VY2PE01", "", CameraDeviceSupporter::QTR3PTZW, true},
      {0x4C04, "VY2AC", "", CameraDeviceSupporter::QTR2PTZW, false},  // five characters, the fifth "C"
      {0x4C05, "VY2AE", "", CameraDeviceSupporter::QTR3HOSTW, true},
      {0x4C02, "VY2PE01", "v9.9.9.9_build9", CameraDeviceSupporter::VEYRA, false},
  };
  for (const Case& c : cases) {
    CameraDeviceSupporter s;
    s.UpdateUIStatus(c.pid, c.version, c.serial);
    EXPECT_EQ(s.GetCameraType(), c.type) << c.serial;
    EXPECT_EQ(s.supportAllowHostAdjustVolume(), c.host_volume) << c.serial;
  }
}

TEST(CameraDeviceSupporterTest, AnUnknownProductKeepsTheCameraType) {
  CameraDeviceSupporter s;
  s.UpdateUIStatus(0x4C05, "", "VY2AC001");
  ASSERT_EQ(s.GetCameraType(), CameraDeviceSupporter::QTR3HOSTW);
  s.UpdateUIStatus(0x4C02, "v1.0.0.0_build1", "VY2A0001");
  EXPECT_EQ(s.GetCameraType(), CameraDeviceSupporter::QTR3HOSTW);
  EXPECT_TRUE(s.supportAllowHostAdjustVolume());
}

// The flags are set one after another in the feature table's order, each
// change announced as it is stored. The expected orders were worked out from
// the table by hand (a short Python transcription of it), call by call from
// the construction values.
TEST(CameraDeviceSupporterTest, ChangesAreAnnouncedInTheTablesOrder) {
  CameraDeviceSupporter s;
  std::vector<std::string> order;
  auto watch = [&](void (CameraDeviceSupporter::*signal)(), const char* name) {
    QObject::connect(&s, signal, [&order, name] { order.push_back(name); });
  };
  watch(&CameraDeviceSupporter::supportPTZDragChanged, "PTZDrag");
  watch(&CameraDeviceSupporter::supportAutoFramingChanged, "AutoFraming");
  watch(&CameraDeviceSupporter::supportTrackSpeedChanged, "TrackSpeed");
  watch(&CameraDeviceSupporter::supportImageTemplateChanged, "ImageTemplate");
  watch(&CameraDeviceSupporter::supportPrivacyModeChanged, "PrivacyMode");
  watch(&CameraDeviceSupporter::supportAreaTrackChanged, "AreaTrack");
  watch(&CameraDeviceSupporter::supportRollAdjustmentChanged, "RollAdjustment");
  watch(&CameraDeviceSupporter::supportAiDenoiseChanged, "AiDenoise");
  watch(&CameraDeviceSupporter::supportSpeakTrackingChanged, "SpeakTracking");
  watch(&CameraDeviceSupporter::supportSoundWallChanged, "SoundWall");
  watch(&CameraDeviceSupporter::supportAutoTrackChanged, "AutoTrack");
  watch(&CameraDeviceSupporter::supportHighlightingChanged, "Highlighting");
  watch(&CameraDeviceSupporter::supportSmartAdjustmentChanged, "SmartAdjustment");
  watch(&CameraDeviceSupporter::supportAudioCaptureModeChanged, "AudioCaptureMode");
  watch(&CameraDeviceSupporter::supportMirrorverticallyChanged, "Mirrorvertically");
  watch(&CameraDeviceSupporter::supportHorizontalCorrectionChanged, "HorizontalCorrection");
  watch(&CameraDeviceSupporter::supportAllowHostAdjustVolumeChanged, "AllowHostAdjustVolume");
  const struct {
    quint16 pid;
    const char* version;
    std::vector<std::string> changes;
  } calls[] = {
      {0x4C03, "v3.3.0.8_build1",
       {"PTZDrag", "TrackSpeed", "AreaTrack", "RollAdjustment", "SoundWall", "SpeakTracking", "AutoTrack",
        "SmartAdjustment", "AudioCaptureMode"}},
      {0x4C01, "v1.3.1.0_build1",
       {"PTZDrag", "AutoFraming", "Highlighting", "Mirrorvertically", "TrackSpeed", "ImageTemplate", "PrivacyMode",
        "RollAdjustment", "AiDenoise", "AutoTrack", "SmartAdjustment", "AudioCaptureMode"}},
      {0x4C04, "v2.5.8.9_build0",
       {"AutoFraming", "Highlighting", "Mirrorvertically", "ImageTemplate", "PrivacyMode", "AreaTrack",
        "RollAdjustment", "AiDenoise", "SpeakTracking", "AudioCaptureMode"}},
      {0x4C06, "", {"SoundWall", "AudioCaptureMode", "HorizontalCorrection"}},
      {0x4C05, "",
       {"PTZDrag", "TrackSpeed", "AreaTrack", "SpeakTracking", "AutoTrack", "SmartAdjustment",
        "HorizontalCorrection"}},
      {0x4C04, "v2.5.8.8_build2",
       {"PTZDrag", "TrackSpeed", "AreaTrack", "SoundWall", "SpeakTracking", "AutoTrack", "SmartAdjustment",
        "AudioCaptureMode", "HorizontalCorrection"}},
      {0x4C02, "", {"AreaTrack", "SpeakTracking", "HorizontalCorrection"}},
  };
  for (const auto& call : calls) {
    order.clear();
    s.UpdateUIStatus(call.pid, QString::fromLatin1(call.version), QStringLiteral("VY2A0001"));
    EXPECT_EQ(order, call.changes) << std::hex << call.pid << " " << call.version;
  }
}

TEST(CameraDeviceSupporterTest, SignalsOnlyOnChangeAndWritesFromQml) {
  CameraDeviceSupporter s;
  QSignalSpy drag(&s, &CameraDeviceSupporter::supportPTZDragChanged);
  QSignalSpy area(&s, &CameraDeviceSupporter::supportAreaTrackChanged);
  QSignalSpy templ(&s, &CameraDeviceSupporter::supportImageTemplateChanged);
  s.UpdateUIStatus(0x4C03, "v3.3.0.8_build1", "VY2A0001");
  EXPECT_EQ(drag.count(), 1);
  EXPECT_EQ(area.count(), 1);
  s.UpdateUIStatus(0x4C03, "v3.3.0.8_build1", "VY2A0001");
  EXPECT_EQ(drag.count(), 1);
  EXPECT_EQ(area.count(), 1);

  EXPECT_FALSE(s.setProperty("supportAreaTrack", true));
  EXPECT_FALSE(s.supportAreaTrack());
  EXPECT_TRUE(s.setProperty("supportImageTemplate", false));
  EXPECT_EQ(templ.count(), 1);
  EXPECT_EQ(drag.count(), 1);
}

}  // namespace
