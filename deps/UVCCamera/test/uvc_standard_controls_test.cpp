/*
 * Runs the camera controller against a simulated camera and compares both sides: the bytes a
 * setter puts on the wire, and the values a getter makes of bytes planted in the camera. A test
 * adds a camera through the fixture, usually builds a controller from that camera's info, and then
 * works the two in turn. The camera's transcript collects requests across calls, so tests clear it
 * just before the calls they want to judge. Failure tests preset their outputs with marker values
 * and check that a refused call leaves them in place.
 */
#include <linux/usb/video.h>

#include <cstring>
#include <functional>

#include "mac/uvc_camera_mac.h"
#include "uvc_sim_fixture.h"

namespace {

using StandardControlsTest = UvcSimTest;

// One row of the setter table: the call to make and the last write it must produce. `wire` is
// compared as a whole vector, so a row fixes the payload's length as well as its bytes.
struct SetterCase {
  const char* name;
  std::function<bool(uvc::UVCCameraController&)> op;
  sim::Unit unit;
  uint8_t selector;
  std::vector<uint8_t> wire;
};

// All rows share one camera and one controller. Multi-byte values travel low byte first: -10 is
// 0xFFF6 in 16 bits and goes out as F6 FF, 5000 is 0x1388 and goes out as 88 13, and -3600 is
// 0xFFFFF1F0 in 32 bits, sent as F0 F1 FF FF.
TEST_F(StandardControlsTest, SettersPutTheirValueOnTheWire) {
  auto cam = AddCamera();
  uvc::UVCCameraController ctl(InfoOf(cam));
  // The relative-move row captures these two by reference, so they must be filled before the loop
  // runs it. Its payload is pan direction, pan speed, tilt direction, tilt speed: 0x105 is reduced
  // to 05, which gives {1, 5, 0xFF, 2}.
  CameraControlRelativeInfo pan, tilt;
  pan.direction = 1;
  pan.speed = 0x105;  // only the low byte travels
  tilt.direction = 0xFF;
  tilt.speed = 2;
  const std::vector<SetterCase> cases = {
      {"brightness -10",
       [](auto& c) { return c.SetBrightnessValue(-10); },
       sim::Unit::kProcessing,
       0x02,
       {0xF6, 0xFF}},
      {"contrast",
       [](auto& c) { return c.SetContrastValue(60); },
       sim::Unit::kProcessing,
       0x03,
       {60, 0}},
      {"power line auto",
       [](auto& c) { return c.SetPowerLineFrequency(kPowerLineFrequencyAuto); },
       sim::Unit::kProcessing,
       0x05,
       {3}},
      {"saturation",
       [](auto& c) { return c.SetSaturationValue(70); },
       sim::Unit::kProcessing,
       0x07,
       {70, 0}},
      {"sharpness",
       [](auto& c) { return c.SetSharpnessValue(5); },
       sim::Unit::kProcessing,
       0x08,
       {5, 0}},
      {"white balance",
       [](auto& c) { return c.SetWhitebalanceTemperatureValue(5000); },
       sim::Unit::kProcessing,
       0x0A,
       {0x88, 0x13}},
      {"white balance mode",
       [](auto& c) { return c.SetWhitebalanceTemperatureMode(0); },
       sim::Unit::kProcessing,
       0x0B,
       {0}},
      {"auto exposure on",
       [](auto& c) { return c.EnableAutoExposure(true); },
       sim::Unit::kTerminal,
       0x02,
       {2}},
      {"auto exposure off",
       [](auto& c) { return c.EnableAutoExposure(false); },
       sim::Unit::kTerminal,
       0x02,
       {1}},
      {"focus",
       [](auto& c) { return c.SetFocusAbsolute(300); },
       sim::Unit::kTerminal,
       0x06,
       {0x2C, 0x01}},
      {"auto focus off",
       [](auto& c) { return c.EnableAutoFocus(false); },
       sim::Unit::kTerminal,
       0x08,
       {0}},
      {"zoom",
       [](auto& c) { return c.SetZoomAbsolute(250); },
       sim::Unit::kTerminal,
       0x0B,
       {250, 0}},
      {"pan tilt absolute",
       [](auto& c) { return c.SetPanTiltAbsolute(-3600, 7200); },
       sim::Unit::kTerminal,
       0x0D,
       {0xF0, 0xF1, 0xFF, 0xFF, 0x20, 0x1C, 0x00, 0x00}},
      {"pan tilt relative",
       [&](auto& c) { return c.SetPanTiltRelative(pan, tilt); },
       sim::Unit::kTerminal,
       0x0E,
       {1, 5, 0xFF, 2}},
      {"shutter 8000",
       [](auto& c) { return c.SetShutterSpeed(8000); },
       sim::Unit::kXu1,
       0x1D,
       {0x40, 0x1F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a setter that sent nothing could pass on a write left over from the row
    // before.
    cam->ClearTranscript();
    ASSERT_TRUE(c.op(ctl));
    const auto sets = Sets(cam);
    ASSERT_FALSE(sets.empty());
    // Only the last write is compared, so a setter is free to send others before it.
    EXPECT_EQ(sets.back().unit, c.unit);
    EXPECT_EQ(sets.back().selector, c.selector);
    EXPECT_EQ(sets.back().data, c.wire);
  }
}

// Brightness and contrast are given the same two bytes, F6 FF. Read as signed 16 bits they are
// -10, as unsigned 65526, so a getter with the wrong signedness fails on one of the two.
TEST_F(StandardControlsTest, ReadersWidenWithTheControlsSignedness) {
  auto cam = AddCamera();
  uvc::UVCCameraController ctl(InfoOf(cam));
  cam->SetControlBytes(sim::Unit::kProcessing, 0x02, {0xF6, 0xFF});
  cam->SetControlBytes(sim::Unit::kProcessing, 0x03, {0xF6, 0xFF});
  cam->SetControlBytes(sim::Unit::kProcessing, 0x05, {3});
  cam->SetControlBytes(sim::Unit::kXu1, 0x1D, {0x40, 0x1F});
  // The start values differ from the results expected below, so a getter that returns true without
  // storing anything is caught.
  short brightness = 0;
  unsigned short contrast = 0;
  PowerLineFrequency plf = kPowerLineFrequencyDisabled;
  long shutter = 0;
  ASSERT_TRUE(ctl.GetBrightnessValue(brightness));
  ASSERT_TRUE(ctl.GetContrastValue(contrast));
  ASSERT_TRUE(ctl.GetPowerLineFrequency(plf));
  ASSERT_TRUE(ctl.GetShutterSpeed(shutter));
  EXPECT_EQ(brightness, -10);
  EXPECT_EQ(contrast, 65526);
  EXPECT_EQ(plf, kPowerLineFrequencyAuto);
  EXPECT_EQ(shutter, 8000);

  // An exposure mode byte as the camera reports it, and the on/off reading it must give. Of 1, 2,
  // 4 and 8 only 2 reads as automatic, which agrees with the setter sending 2 for on and 1 for
  // off.
  struct StatusCase {
    uint8_t mode;
    bool auto_exposure;
  };
  for (const StatusCase& c :
       {StatusCase{1, false}, StatusCase{2, true}, StatusCase{4, false}, StatusCase{8, false}}) {
    cam->SetControlBytes(sim::Unit::kTerminal, 0x02, {c.mode});
    // Starting from the opposite of the expected answer makes an untouched output fail.
    bool status = !c.auto_exposure;
    ASSERT_TRUE(ctl.GetAutoExposureStatus(status)) << int(c.mode);
    EXPECT_EQ(status, c.auto_exposure) << int(c.mode);
  }
  // The camera holds 2 while `focus` starts true, so a getter that took every nonzero byte for
  // "on" would leave it true and fail.
  cam->SetControlBytes(sim::Unit::kTerminal, 0x08, {2});
  bool focus = true;
  ASSERT_TRUE(ctl.GetAutoFocusStatus(focus));
  EXPECT_FALSE(focus) << "only 1 means automatic focus";
  cam->SetControlBytes(sim::Unit::kTerminal, 0x08, {1});
  ASSERT_TRUE(ctl.GetAutoFocusStatus(focus));
  EXPECT_TRUE(focus);

  CameraControlRelativeInfo pan, tilt;
  // The record's order is pan direction, pan speed, tilt direction, tilt speed, the same order the
  // relative setter writes.
  cam->SetControlBytes(sim::Unit::kTerminal, 0x0E, {0xFF, 4, 1, 7});
  ASSERT_TRUE(ctl.GetPanTiltRelative(pan, tilt));
  EXPECT_EQ(pan.direction, 0xFF);
  EXPECT_EQ(pan.speed, 4);
  EXPECT_EQ(tilt.direction, 1);
  EXPECT_EQ(tilt.speed, 7);

  // Zoom and focus are two-byte unsigned records, the white-balance mode one
  // byte, and the range of a processing-unit control two bytes per request:
  // each is read at its own length.
  cam->SetControlBytes(sim::Unit::kTerminal, UVC_CT_ZOOM_ABSOLUTE_CONTROL, {0x2C, 0x81});
  cam->SetControlBytes(sim::Unit::kTerminal, UVC_CT_FOCUS_ABSOLUTE_CONTROL, {0x34, 0x12});
  cam->SetControlBytes(sim::Unit::kProcessing, UVC_PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL, {1});
  // Drops everything recorded so far, so that the length loop further down sees only the requests
  // of the four reads that follow.
  cam->ClearTranscript();
  long zoom_value = 0;
  long focus_value = 0;
  unsigned char wb_mode = 0;
  CameraControlInfo contrast_range;
  ASSERT_TRUE(ctl.GetZoomAbsolute(zoom_value));
  ASSERT_TRUE(ctl.GetFocusAbsolute(focus_value));
  ASSERT_TRUE(ctl.GetWhitebalanceTemperatureMode(wb_mode));
  ASSERT_TRUE(ctl.GetContrastRange(contrast_range));
  // The planted bytes 2C 81 have the top bit of the 16-bit value set: unsigned that is 33068,
  // while a signed read would come out negative.
  EXPECT_EQ(zoom_value, 0x812C);
  EXPECT_EQ(focus_value, 0x1234);
  EXPECT_EQ(wb_mode, 1);
  // Covers all requests the four calls caused, the range queries among them, and not only the
  // reads of current values.
  for (const auto& t : cam->Transcript()) {
    const bool wb_mode_read =
        t.unit == sim::Unit::kProcessing && t.selector == UVC_PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL;
    const size_t length = wb_mode_read ? 1u : 2u;
    EXPECT_EQ(t.data.size(), length) << int(t.selector) << " request " << int(t.request);
  }

  // A failed read leaves the caller's records as they were.
  sim::Fault f;
  f.kind = sim::Fault::kFail;
  f.unit = static_cast<int>(sim::Unit::kTerminal);
  f.selector = UVC_CT_PANTILT_RELATIVE_CONTROL;
  f.request = sim::kGetCur;
  cam->InjectFault(f);
  // The earlier successful read left 4 here. 99 matches nothing the camera holds in this record,
  // so finding it again shows that the failed read stored nothing.
  pan.speed = 99;
  EXPECT_FALSE(ctl.GetPanTiltRelative(pan, tilt));
  EXPECT_EQ(pan.speed, 99);
}

// Three steps share one camera: ranges as the camera gives them, current values kept apart from
// defaults, and a range that fails on one of its requests. The order matters, because the fault is
// set last and must not disturb the reads before it.
TEST_F(StandardControlsTest, RangesComeFromTheCameraAndFailuresAreReported) {
  auto cam = AddCamera();
  uvc::UVCCameraController ctl(InfoOf(cam));
  CameraControlInfo b;
  ASSERT_TRUE(ctl.GetBrightnessRange(b));
  EXPECT_EQ(b.min_value, -64);
  EXPECT_EQ(b.max_value, 64);
  EXPECT_EQ(b.step, 1);
  EXPECT_EQ(b.default_value, 0);
  // Each reply's first half is the pan record's, its second the tilt's.
  CameraControlInfo pan, tilt;
  ASSERT_TRUE(ctl.GetPanTiltAbsoluteRange(pan, tilt));
  // UVC counts pan and tilt in arc seconds, so 3600 is one degree: the pan limits are 130 degrees,
  // or 468000, either way, and the step is one degree.
  EXPECT_EQ(pan.min_value, -130 * 3600);
  EXPECT_EQ(pan.max_value, 130 * 3600);
  EXPECT_EQ(pan.step, 3600);
  EXPECT_EQ(pan.default_value, 0);
  EXPECT_EQ(tilt.min_value, -90 * 3600);
  EXPECT_EQ(tilt.max_value, 90 * 3600);
  EXPECT_EQ(tilt.step, 3600);
  EXPECT_EQ(tilt.default_value, 0);
  // The current values come from GET_CUR, apart from the defaults.
  std::vector<uint8_t> position(8);
  // Both values are copied in host byte order, which equals the wire order on a little-endian
  // host. Pan takes bytes 0 to 3 and tilt bytes 4 to 7.
  const int32_t pan_now = 7200, tilt_now = -3600;
  std::memcpy(&position[0], &pan_now, 4);
  std::memcpy(&position[4], &tilt_now, 4);
  // The driver reads pan and tilt as two controls of the one record.
  cam->ScriptReply(sim::Unit::kTerminal, UVC_CT_PANTILT_ABSOLUTE_CONTROL, position, 2);
  cam->SetControlBytes(sim::Unit::kTerminal, UVC_CT_ZOOM_ABSOLUTE_CONTROL, {0x90, 0x01});
  ASSERT_TRUE(ctl.GetPanTiltAbsoluteRange(pan, tilt));
  EXPECT_EQ(pan.current_value, 7200);
  EXPECT_EQ(tilt.current_value, -3600);
  EXPECT_EQ(pan.default_value, 0);
  EXPECT_EQ(tilt.default_value, 0);
  CameraControlInfo zoom_now;
  ASSERT_TRUE(ctl.GetZoomAbsoluteRange(zoom_now));
  EXPECT_EQ(zoom_now.current_value, 400);
  // A range that copied the current value into its default would satisfy the check above but not
  // this one.
  EXPECT_NE(zoom_now.default_value, 400);

  // A range whose minimum cannot be read is a failure, not a range holding
  // the maximum as its minimum.
  sim::Fault f;
  f.kind = sim::Fault::kStall;
  f.unit = static_cast<int>(sim::Unit::kTerminal);
  // Only the minimum query is named here, so the failure must be noticed although the range's
  // other requests are not aimed at.
  f.request = sim::kGetMin;
  cam->InjectFault(f);
  CameraControlInfo zoom;
  zoom.min_value = 42;
  EXPECT_FALSE(ctl.GetZoomAbsoluteRange(zoom));
  EXPECT_EQ(zoom.min_value, 42);
}

// Given no length, the primitives ask the camera for it: a write of size 0
// sends the control's length of zeros, a read into an empty vector reads the
// control's length, and 255 bytes when the length cannot be learnt. A size
// without data sends zeros; a non-empty vector is read at its own size.
TEST_F(StandardControlsTest, PrimitivesAskTheLengthWhenGivenNone) {
  // The identity is kept because the primitives take the camera's raw unit id, not a sim::Unit.
  sim::CameraIdentity id;
  auto cam = AddCamera(id);
  MacUVCCameraController ctl(InfoOf(cam));
  const int pu = id.processing_id;
  // The transfers that reached the brightness control (the driver's own
  // range queries left out).
  auto transfers = [&cam] {
    // Gives request and payload size in the order of the transfers. Comparing the whole list also
    // shows that no further read or write of current values went to this control.
    std::vector<std::pair<int, size_t>> out;
    for (const auto& t : cam->Transcript()) {
      if (t.unit == sim::Unit::kProcessing && t.selector == 0x02 &&
          (t.request == sim::kSetCur || t.request == sim::kGetCur))
        out.emplace_back(t.request, t.data.size());
    }
    return out;
  };
  using Seq = std::vector<std::pair<int, size_t>>;

  // Nonzero bytes are planted before each write, so the zeros found afterwards must come from the
  // write under test.
  cam->SetControlBytes(sim::Unit::kProcessing, 0x02, {0x05, 0x01});
  cam->ClearTranscript();
  ASSERT_TRUE(ctl.SendCommand(pu, 0x02, nullptr, 0));
  EXPECT_EQ(transfers(), (Seq{{sim::kSetCur, 2}}));
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kProcessing, 0x02), (std::vector<uint8_t>{0, 0}));

  cam->SetControlBytes(sim::Unit::kProcessing, 0x02, {0x05, 0x01});
  cam->ClearTranscript();
  ASSERT_TRUE(ctl.SendCommand(pu, 0x02, nullptr, 2));
  EXPECT_EQ(transfers(), (Seq{{sim::kSetCur, 2}}));
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kProcessing, 0x02), (std::vector<uint8_t>{0, 0}));

  cam->SetControlBytes(sim::Unit::kProcessing, 0x02, {0x05, 0x01});
  cam->ClearTranscript();
  std::vector<uint8_t> read;
  ASSERT_TRUE(ctl.GetCommand(pu, 0x02, read));
  EXPECT_EQ(read, (std::vector<uint8_t>{0x05, 0x01}));
  EXPECT_EQ(transfers(), (Seq{{sim::kGetCur, 2}}));

  std::vector<uint8_t> longer(3, 0xEE);
  EXPECT_FALSE(ctl.GetCommand(pu, 0x02, longer)) << "read at the vector's 3 bytes, not the control's 2";
  EXPECT_EQ(longer.size(), 3u);

  // A selector the unit does not have: no length to learn.
  EXPECT_FALSE(ctl.SendCommand(pu, 0x1F, nullptr, 0));
  std::vector<uint8_t> unknown;
  EXPECT_FALSE(ctl.GetCommand(pu, 0x1F, unknown));
  EXPECT_EQ(unknown.size(), 255u);
}

// A processing-unit id of 0 leaves the camera without that unit here. The calls on it must fail
// before a transfer is made, so the outputs keep their presets and the transcript stays empty.
TEST_F(StandardControlsTest, MissingUnitFailsWithoutARequest) {
  sim::CameraIdentity id;
  id.processing_id = 0;
  auto cam = AddCamera(id);
  uvc::UVCCameraController ctl(InfoOf(cam));
  cam->ClearTranscript();
  short brightness = 7;
  unsigned short contrast = 7;
  CameraControlInfo range;
  range.max_value = 7;
  PowerLineFrequency plf = kPowerLineFrequency60Hz;
  EXPECT_FALSE(ctl.SetBrightnessValue(1));
  EXPECT_FALSE(ctl.GetBrightnessValue(brightness));
  EXPECT_FALSE(ctl.GetContrastValue(contrast));
  EXPECT_FALSE(ctl.GetSaturationRange(range));
  EXPECT_FALSE(ctl.SetPowerLineFrequency(kPowerLineFrequency50Hz));
  EXPECT_FALSE(ctl.GetPowerLineFrequency(plf));
  EXPECT_EQ(brightness, 7);
  EXPECT_EQ(contrast, 7);
  EXPECT_EQ(range.max_value, 7);
  EXPECT_EQ(plf, kPowerLineFrequency60Hz);
  // This check has to stand before the calls below, which may add transfers of their own.
  EXPECT_TRUE(cam->Transcript().empty());
  // The camera terminal is still there.
  std::vector<long> speeds;
  ASSERT_TRUE(ctl.GetShutterSpeedList(speeds));
  ASSERT_EQ(speeds.size(), 25u);
  EXPECT_EQ(speeds.front(), 8000);
  EXPECT_EQ(speeds.back(), 30);
  std::vector<UVCMediaFormat> formats;
  EXPECT_TRUE(ctl.GetMediaFormatList(formats));
  EXPECT_FALSE(formats.empty());
}

// The video driver offers no control for the camera terminal's roll: the
// roll operations fail as "unsupported" (not as a transfer fault), leave their
// outputs alone and reach no camera.
TEST_F(StandardControlsTest, RollIsUnreachableThroughTheVideoDriver) {
  auto cam = AddCamera();
  // FB FF is -5 as a signed 16-bit value. The bytes are planted so that a roll read that did get
  // through would have something to return in place of the 9 held by the caller.
  cam->SetControlBytes(sim::Unit::kTerminal, 0x0F, {0xFB, 0xFF});
  uvc::UVCCameraController ctl(InfoOf(cam));
  cam->ClearTranscript();
  long roll = 9;
  CameraControlInfo range;
  range.min_value = 9;
  EXPECT_FALSE(ctl.GetRollAbsolute(roll));
  EXPECT_FALSE(ctl.GetRollAbsoluteRange(range));
  EXPECT_FALSE(ctl.SetRollAbsolute(-5));
  // The plain forms can only say false. These return a code, which is how a caller tells an
  // operation the driver does not offer from a transfer that went wrong.
  EXPECT_EQ(ctl.GetRollAbsoluteReturn(roll), kUVCReturnUnsupported);
  EXPECT_EQ(ctl.GetRollAbsoluteRangeReturn(range), kUVCReturnUnsupported);
  EXPECT_EQ(ctl.SetRollAbsoluteReturn(-5), kUVCReturnUnsupported);
  EXPECT_EQ(roll, 9);
  EXPECT_EQ(range.min_value, 9);
  EXPECT_TRUE(cam->Transcript().empty());
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kTerminal, 0x0F), (std::vector<uint8_t>{0xFB, 0xFF}));
}

// The caller's vector starts with two records, one of them named. One attached camera must leave
// exactly one record, so the call has to replace the contents and not append to them.
TEST_F(StandardControlsTest, CameraListReplacesTheCallersRecords) {
  std::vector<UVCCameraInfo> list(2);
  list[0].name = "stale";
  bool has_virtual = false;
  auto cam = AddCamera();
  uvc::GetUVCCameraList(list, has_virtual);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Veyra 2");
  EXPECT_FALSE(has_virtual);
}

}  // namespace
