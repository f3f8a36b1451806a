/*
 * Checks the vendor commands of the extended controller against a simulated camera: which
 * extension unit and selector a command uses, how firmware and product id shape its payload, and
 * what becomes of full, short and failed replies. The usual flow is to add a camera, script a
 * reply or set a control's bytes or length, run one command, and then inspect its outputs, the
 * control and the transcript. Since the driver keeps a control's length once learnt, tests with
 * unusual lengths set them before the first access, replug the camera or take a new one. The last
 * tests put a recording layer under the controller, so that queries the driver refuses can be
 * judged too.
 */
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "mac/uvc_camera_mac.h"
#include "uvc_sim_fixture.h"

namespace {

using VendorCommandsTest = UvcSimTest;

// On product 0x4C04 this version is new enough for the two-byte exposure compensation and for
// preset selectors 29 and 30, as the rows further down expect.
constexpr const char* kNewFirmware = "v3.3.0.8_build1";
constexpr const char* kOldFirmware = "v0.2.19.4_build1";  // old exposure and preset forms on 0x4C04

// Extends a payload with zeros to a control's length. It works both ways: a payload longer than
// `length` is cut, so a caller that cares about the length must check it separately.
std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t length) {
  bytes.resize(length, 0);
  return bytes;
}

// Copies the value as it lies in memory, so the result is low byte first on a little-endian host:
// -200 gives 38 FF FF FF.
std::vector<uint8_t> Le32(int32_t v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

// One row of the command table. Firmware and product id set up the camera that chooses the
// variant, `op` runs the command, and the rest describes the write expected. `wire` may be shorter
// than the control, because the loop fills it up with zeros before comparing.
struct WireCase {
  const char* name;
  std::string firmware;
  uint16_t pid;
  std::function<bool(uvc::UVCCameraExtendController&)> op;
  sim::Unit unit;
  uint8_t selector;
  std::vector<uint8_t> wire;  // the last SET_CUR payload, as the camera received it
};

// Gives each position field a value of its own, so that swapped fields show on the wire.
// VideoModeWire writes the same numbers out by hand; the two must be changed together.
VideoModeAuxiliaryData Aux() {
  VideoModeAuxiliaryData aux;
  aux.tilt = 100;
  aux.pan = -200;
  aux.roll = 3;
  aux.zoom = 150;
  aux.hostpitch = -450;
  return aux;
}

// Builds the 61-byte record that Aux() should produce: mode at 0, tilt at 38, pan at 42, roll at
// 46, zoom at 50, host pitch at 52 and the status bits from 54. The pitch of -450 is 0xFE3E, hence
// 3E FE. With `tilt` false, bytes 38 to 41 stay zero, for the case where the tilt is not sent.
std::vector<uint8_t> VideoModeWire(uint8_t mode, bool tilt, bool host_flag) {
  std::vector<uint8_t> w(61, 0);
  w[0] = mode;
  if (tilt) std::memcpy(&w[38], Le32(100).data(), 4);
  std::memcpy(&w[42], Le32(-200).data(), 4);
  std::memcpy(&w[46], Le32(3).data(), 4);
  w[50] = 150;
  w[52] = 0x3E;
  w[53] = 0xFE;
  // The host flag is bit 1 of the status word that starts here, in agreement with the bit-by-bit
  // test of that word.
  if (host_flag) w[54] = 0x02;
  return w;
}

// A whiteboard write with 36 bytes of mode data (1, 2, ... 36): the data
// at offset 2, then the position fields; the host pitch only where asked.
std::vector<uint8_t> WhiteboardWire(bool tilt, bool hostpitch) {
  // Mode 4 is the whiteboard. The 36 data bytes then fill offsets 2 to 37 and end just before the
  // position fields, so neither overwrites the other.
  std::vector<uint8_t> w = VideoModeWire(4, tilt, false);
  for (int i = 0; i < 36; ++i) w[2 + i] = static_cast<uint8_t>(i + 1);
  if (!hostpitch) w[52] = w[53] = 0;
  return w;
}

// The input whose output WhiteboardWire describes. The two host locations share offset 38 with the
// tilt, so a record shows one kind or the other, depending on the product.
VideoModeAuxiliaryData WhiteboardAux() {
  VideoModeAuxiliaryData aux = Aux();
  for (int i = 0; i < 36; ++i) aux.mode_data.push_back(static_cast<uint8_t>(i + 1));
  aux.host_location_x = 0x0102;
  aux.host_location_y = 0x0304;
  return aux;
}


// The streamed resolution and the status record, as one text: size and rate
// (the caller's rate starts at 99), status bytes a and b (b only when not 0),
// and the two flags that are set.
std::string PlayResAndStatus(uvc::UVCCameraExtendController& ext) {
  uint32_t w = 0, h = 0;
  uint16_t fps = 99;
  // Each failing read returns a text of its own, so a mismatch in a caller's comparison names the
  // step that failed.
  if (!ext.GetCameraPlayRes(w, h, fps)) return "no resolution";
  DeviceStatus status;
  if (!ext.GetDeviceStatus(status)) return "no status";
  std::string out = std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(fps) + " a" +
                    std::to_string(status.status_a);
  if (status.status_b != 0) out += " b" + std::to_string(status.status_b);
  if (status.camera_opened) out += " opened";
  if (status.upgrading) out += " upgrading";
  return out;
}
// Sends every command to a camera with the row's firmware and product id and compares the last
// write. The inputs and the expected records are built first, because rows capture some of the
// inputs by reference and run them later in this function.
TEST_F(VendorCommandsTest, CommandsPutTheirPayloadOnTheWire) {
  // Seven areas are handed over, but the record has room for six, since 90 / 15 = 6. The seventh
  // must be dropped, which is why the expected bytes stop at id 6.
  std::vector<ForbiddenAreaInfo_s> areas(7);
  for (size_t i = 0; i < areas.size(); ++i) {
    areas[i].id_flag = static_cast<uint8_t>(i + 1);
    areas[i].value = 100;
  }
  std::vector<uint8_t> areas_wire(90, 0);
  // An area begins with its id byte, and its 16-bit value follows at offset 1. 100 fits in the low
  // byte, so the other 13 bytes stay zero.
  for (int i = 0; i < 6; ++i) {
    areas_wire[15 * i] = static_cast<uint8_t>(i + 1);
    areas_wire[15 * i + 1] = 100;
  }
  TrackAreaInfo area;
  area.enable = true;
  area.limits[0] = -300;
  area.limits[7] = 450;
  area.area_byte = 9;
  // The layout is enable at 0, editing at 1, eight 16-bit limits from 2, and the area byte at 18.
  // Limit 0 is -300, or 0xFED4, giving D4 FE at 2; limit 7 is 450, or 0x01C2, and lies at 2 + 2 *
  // 7 = 16. Setting the first and last limit pins both ends of the array.
  std::vector<uint8_t> area_wire(19, 0);
  area_wire[0] = 1;
  area_wire[2] = 0xD4;
  area_wire[3] = 0xFE;
  area_wire[16] = 0xC2;
  area_wire[17] = 0x01;
  area_wire[18] = 9;
  // 200 letters meet room for 126. The expected record has 129 bytes: the index, a byte of 1, the
  // 126 letters, and one zero left behind the name.
  const std::string long_name(200, 'n');
  std::vector<uint8_t> name_wire(129, 0);
  name_wire[0] = 2;
  name_wire[1] = 1;
  std::memset(&name_wire[2], 'n', 126);
  // The record is the struct's own 16 bytes, four floats in the order x, y, width, height. The
  // first 8 bytes are therefore the position alone, which is what the 0x4C01 row expects.
  UVCRect rect{0.25f, 0.5f, 0.125f, 1.0f};
  std::vector<uint8_t> rect_wire(16);
  std::memcpy(rect_wire.data(), &rect, 16);
  // Three 16-bit values, then two single bytes. 0x8000 and 0xFFFF would show up a clamp or a sign
  // conversion on the way to the wire.
  HostPTZInfo host{0x0102, 0x8000, 0xFFFF, 20, 20};
  // One byte followed directly by two 32-bit values, 9 bytes without a gap. Each digit pair is
  // different, so the byte order can be read off the wire.
  GimbalTrackingBoxInfo box{7, 0x11223344, 0x55667788};
  // The record takes 62 bytes: id at 0, video mode at 1, mode data at 2 to 37, tilt at 38, zoom at
  // 50, host x at 52, host y at 56 and host pitch at 60. Marking mode_data[0] and mode_data[35]
  // pins both ends of the data; a tilt of -1 becomes four FF bytes and a pitch of -300 becomes D4
  // FE.
  LocalPresetInfo local;
  local.id = 3;
  local.video_mode = kVideoModeDeskView;
  local.tilt = -1;
  local.zoom = 100;
  local.hostpitch = -300;
  local.mode_data[0] = 0x11;
  local.mode_data[35] = 0x22;
  local.host_x = 0.5f;
  local.host_y = 0.25f;
  std::vector<uint8_t> local_wire(62, 0);
  local_wire[2] = 0x11;
  local_wire[37] = 0x22;
  std::memcpy(&local_wire[52], &local.host_x, 4);
  std::memcpy(&local_wire[56], &local.host_y, 4);
  local_wire[0] = 3;
  local_wire[1] = 6;
  std::memset(&local_wire[38], 0xFF, 4);
  local_wire[50] = 100;
  local_wire[60] = 0xD4;
  local_wire[61] = 0xFE;
  PresetInfo status{4, true, "door"};
  // Id, flag and 64 bytes for the name make 66. The four letters of the name leave the other 60
  // bytes zero.
  std::vector<uint8_t> status_wire = Padded({4, 1, 'd', 'o', 'o', 'r'}, 66);

  // Where firmware or product decides a form, rows stand on both sides of the switch. The newer
  // exposure compensation is hundredths in 16 signed bits, so -1.5 is -150, 0xFF6A, sent as 6A FF,
  // and values out of range stop at 0x7FFF or 0x8000. The older form on 0x4C04 is one byte of
  // tenths, so 2.0 is sent as 20. A preset id of 0x103 goes out as its low byte, 3.
  const std::vector<WireCase> cases = {
      {"normal mode", kNewFirmware, 0x4C04, [](auto& c) { return c.SwitchNormalMode(); }, sim::Unit::kXu1, 17, {0}},
      {"raw XU1 write", kNewFirmware, 0x4C04, [](auto& c) { unsigned char d = 0; return c.SetData(0x11, &d, 1, 0); },
       sim::Unit::kXu1, 17, {0}},
      {"factory default", kNewFirmware, 0x4C04, [](auto& c) { return c.LoadFactoryDefault(); }, sim::Unit::kXu1, 14,
       {0x81}},
      {"restore factory", kNewFirmware, 0x4C04, [](auto& c) { return c.RestoreFactorySet(true); }, sim::Unit::kXu2,
       12, {1}},
      {"restore factory, flag off", kNewFirmware, 0x4C04, [](auto& c) { return c.RestoreFactorySet(false); },
       sim::Unit::kXu2, 12, {0}},
      {"storage mode", kNewFirmware, 0x4C04, [](auto& c) { return c.SwitchStorageMode(); }, sim::Unit::kXu1, 10,
       {2}},
      {"read-only storage class", kNewFirmware, 0x4C04, [](auto& c) { return c.SwitchMscReadOnlyClass(); },
       sim::Unit::kXu1, 17, {4}},
      {"timestamp", kNewFirmware, 0x4C04, [](auto& c) { return c.SetTimestamp(0x0102030405060708ull); },
       sim::Unit::kXu2, 7, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"u-disk count", kNewFirmware, 0x4C04, [](auto& c) { return c.SetUDiskOpenCount(0x01020304); }, sim::Unit::kXu2,
       29, {4, 3, 2, 1}},
      {"whiteboard without data", kNewFirmware, 0x4C04,
       [](auto& c) {
         // With no mode data the record takes a reduced form: the mode, 1A 0E at offset 38 and the
         // host flag at 54. 0x0E1A is 3610, so the tilt of 100 set by Aux() does not reach the
         // wire, and neither do pan, roll, zoom or host pitch.
         VideoModeAuxiliaryData aux = Aux();
         aux.host_flag = 1;
         return c.SetVideoMode(kVideoModeWhiteboard, aux);
       },
       sim::Unit::kXu1, 2,
       [] { std::vector<uint8_t> w(61, 0); w[0] = 4; w[38] = 0x1A; w[39] = 0x0E; w[54] = 0x02; return w; }()},
      {"whiteboard with data on 0x4C01", kNewFirmware, 0x4C01,
       [](auto& c) { return c.SetVideoMode(kVideoModeWhiteboard, WhiteboardAux()); }, sim::Unit::kXu1, 2,
       WhiteboardWire(true, true)},
      {"whiteboard with data on 0x4C04", kNewFirmware, 0x4C04,
       [](auto& c) { return c.SetVideoMode(kVideoModeWhiteboard, WhiteboardAux()); }, sim::Unit::kXu1, 2,
       WhiteboardWire(true, false)},
      {"whiteboard with data on 0x4C06", kNewFirmware, 0x4C06,
       [](auto& c) { return c.SetVideoMode(kVideoModeWhiteboard, WhiteboardAux()); }, sim::Unit::kXu1, 2,
       WhiteboardWire(true, false)},
      {"whiteboard with data on 0x4C03", kNewFirmware, 0x4C03,
       [](auto& c) { return c.SetVideoMode(kVideoModeWhiteboard, WhiteboardAux()); }, sim::Unit::kXu1, 2,
       [] {
         // This product has the two host locations at offset 38 instead of a tilt. 0x0102 and
         // 0x0304 go there one after the other, each low byte first.
         std::vector<uint8_t> w = WhiteboardWire(false, false);
         w[38] = 0x02;
         w[39] = 0x01;
         w[40] = 0x04;
         w[41] = 0x03;
         return w;
       }()},
      {"tracking on 0x4C04", kNewFirmware, 0x4C04, [](auto& c) { return c.SetVideoMode(kVideoModeTracking, Aux()); },
       sim::Unit::kXu1, 2, VideoModeWire(1, true, false)},
      {"tracking on 0x4C06", kNewFirmware, 0x4C06, [](auto& c) { return c.SetVideoMode(kVideoModeTracking, Aux()); },
       sim::Unit::kXu1, 2, VideoModeWire(1, true, false)},
      // Corner points belong to the smart whiteboard only.
      {"tracking with corner points", kNewFirmware, 0x4C04,
       [](auto& c) {
         // The points are filled with nonzero bytes, so any of them that leaked into the record
         // would differ from the plain tracking payload.
         VideoModeAuxiliaryData aux = Aux();
         aux.points.assign(8, {});
         for (auto& p : aux.points) std::memset(&p, 0x11, sizeof(p));
         return c.SetVideoMode(kVideoModeTracking, aux);
       },
       sim::Unit::kXu1, 2, VideoModeWire(1, true, false)},
      {"tracking on 0x4C01 sends no tilt", kNewFirmware, 0x4C01,
       [](auto& c) { return c.SetVideoMode(kVideoModeTracking, Aux()); }, sim::Unit::kXu1, 2,
       VideoModeWire(1, false, false)},
      {"composition bias", kNewFirmware, 0x4C04, [](auto& c) { return c.SetCompositionBias(-2, 5); }, sim::Unit::kXu1,
       24, {0xFE, 0xFF, 5, 0}},
      {"track object on 0x4C04", kNewFirmware, 0x4C04, [&](auto& c) { return c.SetTrackObj(rect); }, sim::Unit::kXu1,
       21, rect_wire},
      {"track object on 0x4C01", kNewFirmware, 0x4C01, [&](auto& c) { return c.SetTrackObj(rect); }, sim::Unit::kXu1,
       21, std::vector<uint8_t>(rect_wire.begin(), rect_wire.begin() + 8)},
      {"track object on 0x4C03", kNewFirmware, 0x4C03, [&](auto& c) { return c.SetTrackObj(rect); }, sim::Unit::kXu1,
       21, rect_wire},
      {"track object on 0x4C06", kNewFirmware, 0x4C06, [&](auto& c) { return c.SetTrackObj(rect); }, sim::Unit::kXu1,
       21, rect_wire},
      {"pan tilt absolute", kNewFirmware, 0x4C04, [](auto& c) { return c.SetPanTiltAbsolute(900, -450); },
       sim::Unit::kXu1, 26, {0x84, 0x03, 0, 0, 0x3E, 0xFE, 0xFF, 0xFF}},
      {"tracking box", kNewFirmware, 0x4C04, [&](auto& c) { return c.SetPtzTrackingBox(box); }, sim::Unit::kXu2, 3,
       {7, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
      {"host ptz", kNewFirmware, 0x4C04, [&](auto& c) { return c.SetHostPTZ(host); }, sim::Unit::kXu2, 19,
       {0x02, 0x01, 0x00, 0x80, 0xFF, 0xFF, 20, 20}},
      {"forbidden areas, first six", kNewFirmware, 0x4C04, [&](auto& c) { return c.SetTrackForbiddenArea(areas); },
       sim::Unit::kXu2, 21, areas_wire},
      {"no forbidden areas", kNewFirmware, 0x4C04,
       [](auto& c) { return c.SetTrackForbiddenArea(std::vector<ForbiddenAreaInfo_s>()); }, sim::Unit::kXu2, 21,
       std::vector<uint8_t>(90, 0)},
      {"tracking area", kNewFirmware, 0x4C04, [&](auto& c) { return c.SetTrackAreaInfo(area); }, sim::Unit::kXu3, 31,
       area_wire},
      {"tracking area being edited, not in force", kNewFirmware, 0x4C04,
       [&](auto& c) {
         // Works on a copy, because `area` is captured by reference and the plain tracking-area
         // row needs it unchanged.
         TrackAreaInfo editing = area;
         editing.enable = false;
         editing.editing = true;
         return c.SetTrackAreaInfo(editing);
       },
       sim::Unit::kXu3, 31,
       [&] {
         // The limits and the area byte must still be sent while editing, so only the two leading
         // flags differ from the row before.
         std::vector<uint8_t> w = area_wire;
         w[0] = 0;
         w[1] = 1;
         return w;
       }()},
      {"exposure compensation, new form", kNewFirmware, 0x4C04,
       [](auto& c) { return c.SetExposureCompensation(-1.5f); }, sim::Unit::kXu1, 9, {0x6A, 0xFF}},
      {"exposure compensation out of range is held at the limit", kNewFirmware, 0x4C04,
       [](auto& c) { return c.SetExposureCompensation(1e9f); }, sim::Unit::kXu1, 9, {0xFF, 0x7F}},
      {"exposure compensation below the range is held at the limit", kNewFirmware, 0x4C04,
       [](auto& c) { return c.SetExposureCompensation(-1e9f); }, sim::Unit::kXu1, 9, {0x00, 0x80}},
      {"exposure compensation, old form", kOldFirmware, 0x4C04,
       [](auto& c) { return c.SetExposureCompensation(2.0f); }, sim::Unit::kXu1, 9, {20}},
      {"exposure compensation, old firmware on 0x4C05", kOldFirmware, 0x4C05,
       [](auto& c) { return c.SetExposureCompensation(0.5f); }, sim::Unit::kXu1, 9, {50, 0}},
      {"iso", kNewFirmware, 0x4C04, [](auto& c) { return c.SetISOValue(400); }, sim::Unit::kXu1, 25,
       {0x90, 0x01, 0, 0, 0, 0, 0, 0}},
      {"auto exposure", kNewFirmware, 0x4C04, [](auto& c) { return c.EnableAutoExposure(true); }, sim::Unit::kXu1, 30,
       {2}},
      {"template name cut to 126 bytes", kNewFirmware, 0x4C04,
       [&](auto& c) { return c.SetImageTemplateName(2, long_name); }, sim::Unit::kXu2, 5, name_wire},
      // head: byte 0x01, index 1, slots 0x03
      {"delete template", kNewFirmware, 0x4C04, [](auto& c) { return c.DeleteTemplate(1); }, sim::Unit::kXu2, 4,
       {0x01, 1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"preset status, new selector", kNewFirmware, 0x4C04, [&](auto& c) { return c.SetPresetStatus(status); },
       sim::Unit::kXu3, 29, status_wire},
      {"preset status, old selector", "v3.2.3.8_build9", 0x4C04, [&](auto& c) { return c.SetPresetStatus(status); },
       sim::Unit::kXu3, 6, status_wire},
      {"preset status on 0x4C03, new selector", kNewFirmware, 0x4C03,
       [&](auto& c) { return c.SetPresetStatus(status); }, sim::Unit::kXu3, 29, status_wire},
      {"preset status on 0x4C03, old selector", "v3.2.3.8_build9", 0x4C03,
       [&](auto& c) { return c.SetPresetStatus(status); }, sim::Unit::kXu3, 6, status_wire},
      {"preset status on 0x4C05, new selector from v0.1.2.8_build5", "v0.1.2.8_build5", 0x4C05,
       [&](auto& c) { return c.SetPresetStatus(status); }, sim::Unit::kXu3, 29, status_wire},
      {"preset status on 0x4C05, old selector up to v0.1.2.8_build4", "v0.1.2.8_build4", 0x4C05,
       [&](auto& c) { return c.SetPresetStatus(status); }, sim::Unit::kXu3, 6, status_wire},
      {"delete preset", kNewFirmware, 0x4C04, [](auto& c) { return c.DeletePreset(4); }, sim::Unit::kXu3, 29,
       Padded({4}, 66)},
      {"local preset, new selector", kNewFirmware, 0x4C04, [&](auto& c) { return c.SyncLocalPresetToCamera(local); },
       sim::Unit::kXu3, 30, local_wire},
      {"local preset, old selector", "v3.2.3.8_build9", 0x4C04,
       [&](auto& c) { return c.SyncLocalPresetToCamera(local); }, sim::Unit::kXu3, 7, local_wire},
      {"goto preset", kNewFirmware, 0x4C04, [](auto& c) { return c.GotoPreset(0x103); }, sim::Unit::kXu3, 5, {3}},
      {"current preset id", kNewFirmware, 0x4C04, [](auto& c) { return c.SetCurrentPresetId(255); }, sim::Unit::kXu3,
       27, {255}},
      {"smart whiteboard", kNewFirmware, 0x4C04, [](auto& c) { return c.ForceSetSmatrWhiteBoard(1); },
       sim::Unit::kXu2, 27, {1}},
      {"enter forbidden-area editing", kNewFirmware, 0x4C04,
       [](auto& c) { return c.EnterTrackForbiddenAreaSetting(); }, sim::Unit::kXu2, 23, {1}},
      {"horizontal correction", kNewFirmware, 0x4C04, [](auto& c) { return c.EnableHorizontalCorrection(true); },
       sim::Unit::kXu2, 28, {1}},
  };
  // Each row gets a camera of its own, since firmware and product id are given when the camera is
  // added.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = AddCameraOnFreshBus(c.firmware, c.pid);
    uvc::UVCCameraExtendController ext(InfoOf(cam));
    DeviceInfo info;
    // Commands that depend on the firmware read its version on demand if nobody has done so.
    // Reading it here settles the version before the transcript is cleared, and the next check
    // confirms that the row's firmware is the one the controller sees.
    ASSERT_TRUE(ext.GetDeviceInfo(info));
    EXPECT_EQ(info.firmware_version, c.firmware);
    cam->ClearTranscript();
    ASSERT_TRUE(c.op(ext));
    // A command may write more than once, for example to prepare a record. The row describes the
    // final write.
    const auto sets = Sets(cam);
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.back().unit, c.unit);
    EXPECT_EQ(sets.back().selector, c.selector);
    // The camera's GET_LEN decides the length on the wire.
    EXPECT_EQ(sets.back().data, Padded(c.wire, sets.back().data.size()));
    // The comparison above stretches the expected bytes to the size that was sent, so it says
    // nothing about that size. This line supplies the missing half.
    EXPECT_EQ(sets.back().data.size(), cam->ControlBytes(c.unit, c.selector).size());
  }
}

// One row of the reading table. `op` turns whatever the getter returns into text, so that rows
// with different result types fit into one vector.
struct ReadCase {
  const char* name;
  std::string firmware;
  sim::Unit unit;
  uint8_t selector;
  std::vector<uint8_t> reply;
  std::function<std::string(uvc::UVCCameraExtendController&)> op;  // "fail" or the decoded value
  std::string decoded;
};

// Takes what std::to_string takes: a bool prints as 0 or 1, and callers convert enumerations to
// int first.
template <typename T>
std::string Decoded(bool ok, const T& value) {
  return ok ? std::to_string(value) : "fail";
}

// Scripts one reply per row and compares the decoded text. The replies are chosen to show sign and
// byte order: FE FF must read as -2, 84 03 00 00 as 900, and 04 03 02 01 as 0x01020304, which
// prints as 16909060.
TEST_F(VendorCommandsTest, RepliesComeBackDecoded) {
  const std::vector<ReadCase> cases = {
      {"composition style", kNewFirmware, sim::Unit::kXu1, 19, {7},
       [](auto& c) { CompositionStyle v{}; bool ok = c.GetCompositionStyle(v); return Decoded(ok, int(v)); }, "7"},
      {"track speed", kNewFirmware, sim::Unit::kXu1, 18, {3},
       [](auto& c) { TrackSpeed v{}; bool ok = c.GetTrackSpeed(v); return Decoded(ok, int(v)); }, "3"},
      {"composition bias", kNewFirmware, sim::Unit::kXu1, 24, {0xFE, 0xFF, 5, 0},
       [](auto& c) {
         short x = 0, y = 0;
         return c.GetCompositionBias(x, y) ? std::to_string(x) + "," + std::to_string(y) : "fail";
       },
       "-2,5"},
      {"relative move", kNewFirmware, sim::Unit::kXu1, 22, {0xFF, 4, 1, 7},
       [](auto& c) {
         CameraControlRelativeInfo p, t;
         return c.GetPanTiltRelative(p, t)
                    ? std::to_string(p.direction) + "," + std::to_string(p.speed) + "," +
                          std::to_string(t.direction) + "," + std::to_string(t.speed)
                    : "fail";
       },
       "255,4,1,7"},
      {"absolute position", kNewFirmware, sim::Unit::kXu1, 26, {0x84, 0x03, 0, 0, 0x3E, 0xFE, 0xFF, 0xFF},
       [](auto& c) {
         int p = 0, t = 0;
         return c.GetPanTiltAbsoluteValue(p, t) ? std::to_string(p) + "," + std::to_string(t)
                                                : "fail";
       },
       "900,-450"},
      {"iso", kNewFirmware, sim::Unit::kXu1, 25, {0x90, 0x01},
       [](auto& c) { unsigned short v = 0; bool ok = c.GetISOValue(v); return Decoded(ok, v); }, "400"},
      {"auto exposure off", kNewFirmware, sim::Unit::kXu1, 30, {1},
       [](auto& c) { bool v = true; bool ok = c.GetAutoExposureStatus(v); return Decoded(ok, v); }, "0"},
      {"auto exposure on", kNewFirmware, sim::Unit::kXu1, 30, {2},
       [](auto& c) { bool v = false; bool ok = c.GetAutoExposureStatus(v); return Decoded(ok, v); }, "1"},
      {"noise reduction", kNewFirmware, sim::Unit::kXu1, 7, {5},
       [](auto& c) { bool v = false; bool ok = c.GetAudioNoiseStatus(v); return Decoded(ok, v); }, "1"},
      {"serial", kNewFirmware, sim::Unit::kXu1, 12, {'A', 'B', 'C', 0, 'x', 'y'},
       [](auto& c) { std::string v; return c.GetSerialNumber(v) ? v : "fail"; }, "ABC"},
      {"u-disk count", kNewFirmware, sim::Unit::kXu2, 29, {4, 3, 2, 1},
       [](auto& c) { uint32_t v = 0; bool ok = c.GetUDiskOpenCount(v); return Decoded(ok, v); }, "16909060"},
      {"real zoom", kNewFirmware, sim::Unit::kXu2, 30, {0xC8, 0},
       [](auto& c) { unsigned short v = 0; bool ok = c.GetRealZoomValue(v); return Decoded(ok, v); }, "200"},
      {"filter", kNewFirmware, sim::Unit::kXu2, 22, {9},
       [](auto& c) { FilterMode v{}; bool ok = c.GetFilter(v); return Decoded(ok, int(v)); }, "9"},
      {"default track mode", kNewFirmware, sim::Unit::kXu2, 26, {2},
       [](auto& c) { int v = 0; bool ok = c.GetDefaultTrackMode(v); return Decoded(ok, v); }, "2"},
      {"audio direction", kNewFirmware, sim::Unit::kXu2, 31, {3},
       [](auto& c) { return std::to_string(int(c.GetAudioDirectionMode())); }, "3"},
      {"audio capture", kNewFirmware, sim::Unit::kXu2, 20, {4},
       [](auto& c) { return std::to_string(int(c.GetAudioCaptureMode())); }, "4"},
      {"template head", kNewFirmware, sim::Unit::kXu2, 4, {0x5A, 3, 0x0E, 0, 0, 0, 0, 0, 0, 0x80, 0},
       [](auto& c) {
         // The head is one byte, the index, and an 8-byte slot mask from offset 2. The reply sets
         // bits 1, 2, 3 and 63, and 2^63 + 14 is 9223372036854775822; a mask cut to 32 bits or
         // printed as signed would give another number.
         ImageTemplateInfo v;
         return c.GetImageTemplateInfo(v)
                    ? std::to_string(v.head_byte) + "," + std::to_string(v.index) + "," +
                          std::to_string(v.slot_mask)
                    : "fail";
       },
       "90,3,9223372036854775822"},
      {"horizontal correction on", kNewFirmware, sim::Unit::kXu2, 28, {1},
       [](auto& c) { bool v = false; bool ok = c.GetEnableHorizontalCorrection(v); return Decoded(ok, v); }, "1"},
      {"gesture bindings", kNewFirmware, sim::Unit::kXu1, 6, {9, 8, 7, 6, 5, 4},
       [](auto& c) {
         // The map is walked in key order, so the digits follow the gesture numbers. The reply has
         // a sixth byte, 4, that belongs to no gesture and must not appear in the text.
         std::map<Gesture, GestureFunction> m;
         if (!c.GetGestureBindingMap(m)) return std::string("fail");
         std::string out;
         for (const auto& kv : m) out += std::to_string(int(kv.second));
         return out;
       },
       "98765"},
      {"current preset", kNewFirmware, sim::Unit::kXu3, 4, {5},
       [](auto& c) { int v = 0; bool ok = c.GetCurrentPreset(v); return Decoded(ok, v); }, "5"},
      {"current preset id", kNewFirmware, sim::Unit::kXu3, 27, {255},
       [](auto& c) { int v = 0; bool ok = c.GetCurrentPresetId(v); return Decoded(ok, v); }, "255"},
      {"preset count", kNewFirmware, sim::Unit::kXu3, 3, {6},
       [](auto& c) { int v = 0; bool ok = c.GetPresetSupportNum(v); return Decoded(ok, v); }, "6"},
      {"tracking area", kNewFirmware, sim::Unit::kXu3, 31,
       {1, 0, 0xD4, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC2, 0x01, 9},
       [](auto& c) {
         // The first two digits are enable and editing, so "10" means in force and not being
         // edited. Limits 0 and 7 are the two ends of the array.
         TrackAreaInfo v;
         return c.GetTrackAreaInfo(v)
                    ? std::to_string(v.enable) + std::to_string(v.editing) + "," +
                          std::to_string(v.limits[0]) + "," + std::to_string(v.limits[7]) + "," +
                          std::to_string(v.area_byte)
                    : "fail";
       },
       "10,-300,450,9"},
      {"tracking area being edited", kNewFirmware, sim::Unit::kXu3, 31,
       {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       [](auto& c) {
         TrackAreaInfo v;
         // `enable` starts true and the reply holds 0, so the decoder must clear it. The editing
         // byte is 2, which shows that a nonzero value other than 1 counts as set.
         v.enable = true;
         return c.GetTrackAreaInfo(v) ? std::to_string(v.enable) + std::to_string(v.editing) : "fail";
       },
       "01"},
      {"exposure compensation, new form", kNewFirmware, sim::Unit::kXu1, 9, {0x32, 0x00},
       [](auto& c) { float v = 0; bool ok = c.GetExposureCompensation(v); return Decoded(ok, int(v * 100)); }, "50"},
      {"exposure compensation, old form", kOldFirmware, sim::Unit::kXu1, 9, {25},
       [](auto& c) { float v = 0; bool ok = c.GetExposureCompensation(v); return Decoded(ok, int(v * 100)); }, "250"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = AddCameraOnFreshBus(c.firmware);
    uvc::UVCCameraExtendController ext(InfoOf(cam));
    DeviceInfo info;
    ASSERT_TRUE(ext.GetDeviceInfo(info));
    cam->ClearTranscript();
    // Scripted only after the device information was read, so that the reply is there for the
    // command under test.
    cam->ScriptReply(c.unit, c.selector, c.reply);
    EXPECT_EQ(c.op(ext), c.decoded);
    const auto transcript = cam->Transcript();
    // A command may make other transfers before the one it decodes, so the last read of a current
    // value is the one compared.
    const sim::TranscriptEntry* last_get = nullptr;
    for (const auto& t : transcript) {
      if (t.request == sim::kGetCur) last_get = &t;
    }
    ASSERT_NE(last_get, nullptr);
    EXPECT_EQ(last_get->unit, c.unit);
    EXPECT_EQ(last_get->selector, c.selector);
    // A scripted reply shorter than the control must reach the controller with zeros behind it.
    EXPECT_EQ(last_get->data, Padded(c.reply, last_get->data.size()));
  }
}

// These switches read the whole record, change their own part and write all of it back, so the
// neighbouring bits and bytes have to survive. The steps build on each other: each starts from the
// bytes the one before left in the camera.
TEST_F(VendorCommandsTest, ReadModifyWriteChangesOnlyItsBitAndLogsIt) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  ClearLog();
  ASSERT_TRUE(ext.EnableGestureWork(kGesturePalm, true));
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kXu1, 5), (std::vector<uint8_t>{0x07, 0xA0, 0, 0}));
  // This gesture is bit 2: 0x07 without 0x04 is 0x03, and the two lower bits stay on.
  ASSERT_TRUE(ext.EnableGestureWork(kGestureL, false));
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kXu1, 5)[0], 0x03);
  // This function is bit 14, so 0x4000 is added to the 16-bit word and lands in its second byte.
  // The 5A 00 behind the word is not part of it and must come back as it was.
  ASSERT_TRUE(ext.EnableExtendFuncWork(kExtendTrackForbiddenArea, true));
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kXu1, 27), (std::vector<uint8_t>{0x01, 0x40, 0x5A, 0x00}));
  // A bit of the low byte goes out in the low byte.
  ASSERT_TRUE(ext.EnableExtendFuncWork(kExtendHDR, true));
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kXu1, 27), (std::vector<uint8_t>{0x05, 0x40, 0x5A, 0x00}));
  // Only the two low bits of this byte are kept. FE holds 10 there; switching bit 0 on makes it
  // 11, which is 0x03, and the six high bits go out as zero.
  cam->SetControlBytes(sim::Unit::kXu2, 9, {0xFE});
  ASSERT_TRUE(ext.SetIQSwitch(0, true));
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kXu2, 9)[0], 0x03);
  // Gesture 2 has the third byte of the record. The bytes behind the five gestures, ending in
  // 0x77, are written back as they were read.
  ASSERT_TRUE(ext.GestureBinding(kGestureL, static_cast<GestureFunction>(9)));
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kXu1, 6),
            (std::vector<uint8_t>{1, 2, 9, 4, 5, 0, 0, 0x77}));
  // The log gives the word sent in binary, at the switch's own width: 8 digits for gestures, 16
  // for functions and 2 for the IQ switch. 0100000000000001 is 0x4001, the word after the
  // forbidden-area bit was added.
  const std::string log = Log();
  EXPECT_NE(log.find("send 00000111"), std::string::npos) << log;
  EXPECT_NE(log.find("send 00000011"), std::string::npos) << log;
  EXPECT_NE(log.find("send 0100000000000001"), std::string::npos) << log;
  EXPECT_NE(log.find("send 11\n"), std::string::npos) << log;

  cam->ClearTranscript();
  // 8, 16 and 2 are each the first number past the bits of their record. They must be refused
  // before anything is written.
  EXPECT_FALSE(ext.EnableGestureWork(static_cast<Gesture>(8), true));
  EXPECT_FALSE(ext.EnableExtendFuncWork(static_cast<ExtendFuction>(16), true));
  EXPECT_FALSE(ext.SetIQSwitch(2, true));
  EXPECT_TRUE(Sets(cam).empty()) << "an out-of-range bit writes nothing";

  // The camera has this gesture on, since bit 0 of 0x03 is set, yet the caller's false is expected
  // back. The getter fills in missing entries only, so a caller that wants fresh values must pass
  // an empty map.
  std::map<Gesture, bool> gestures{{kGestureOk, false}};
  ASSERT_TRUE(ext.GetGestureStatus(gestures));
  EXPECT_FALSE(gestures[kGestureOk]) << "entries already present keep their value";
  EXPECT_TRUE(gestures[kGesturePalm]);
  std::map<ExtendFuction, bool> functions;
  ASSERT_TRUE(ext.GetExtendFuncStatus(functions));
  // One entry for each bit of the 16-bit word, whether it is on or off.
  EXPECT_EQ(functions.size(), 16u);
  EXPECT_TRUE(functions[kExtendTrackForbiddenArea]);
  EXPECT_TRUE(functions[kExtendAIZoom]);
}

// A product outside 0x4C03 to 0x4C06 sends only the position of the object,
// also to a camera whose record has room for the whole rectangle; the others
// send the rectangle, and zeros in any room behind it.
TEST_F(VendorCommandsTest, TrackObjectOfAnOlderProductIsItsPositionOnly) {
  // `sent` is how many bytes of the rectangle may reach the wire: 8 for x and y, 16 for all four
  // floats.
  const struct {
    uint16_t pid;
    size_t sent;
  } cases[] = {{0x4C01, 8}, {0x00C2, 8}, {0x4C04, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    auto cam = AddCameraOnFreshBus(kNewFirmware, c.pid);
    // 20 bytes are 4 more than a whole rectangle, so the record shows the padding on every
    // product. The length is set before the first command, while the driver has not learnt it yet.
    cam->SetControlLength(sim::Unit::kXu1, 21, 20);
    uvc::UVCCameraExtendController ext(InfoOf(cam));
    cam->ClearTranscript();
    const UVCRect rect{0.25f, 0.5f, 0.125f, 1.0f};
    ASSERT_TRUE(ext.SetTrackObj(rect));
    const auto sets = Sets(cam);
    ASSERT_EQ(sets.size(), 1u);
    std::vector<uint8_t> wire(20, 0);
    // Copies just the part this product may send. The rest of the expected record keeps its zeros,
    // so a width or height sent by an older product is caught.
    std::memcpy(wire.data(), &rect, c.sent);
    EXPECT_EQ(sets[0].data, wire);
  }
}

// A text field that the reply cuts short ends with the reply: a camera type
// with no zero byte before the end, a template name past a 1-byte record.
TEST_F(VendorCommandsTest, TextFieldsEndWithTheReply) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  // Starts from the camera's own device record, so that fields not under test keep plausible
  // contents.
  std::vector<uint8_t> record = cam->ControlBytes(sim::Unit::kXu1, 3);
  ASSERT_GE(record.size(), 180u);
  record.resize(180);
  // The type text starts at offset 170. A record of 180 bytes leaves 10 of its 64 bytes, all
  // filled, so only the end of the reply can stop the text.
  std::fill(record.begin() + 170, record.end(), 'A');
  cam->SetControlLength(sim::Unit::kXu1, 3, 180);
  cam->ScriptReply(sim::Unit::kXu1, 3, record);
  std::string type;
  ASSERT_TRUE(ext.GetCameraType(type));
  EXPECT_EQ(type, std::string(10, 'A'));


  // The name starts at offset 2, which a 1-byte record never reaches. The read still succeeds and
  // replaces the caller's text with an empty one.
  cam->SetControlLength(sim::Unit::kXu2, 5, 1);
  std::string name = "kept";
  ASSERT_TRUE(ext.GetImageTemplateName(2, name));
  EXPECT_EQ(name, "");

  // A preset record of 10 bytes: its name is the 8 bytes after id and flag.
  std::vector<uint8_t> preset_record(10, 'B');
  preset_record[0] = 3;
  preset_record[1] = 1;
  // Replaces the 3 written above, so that the reply carries another id than the 3 the caller asks
  // for below.
  preset_record[0] = 4;
  cam->SetControlLength(sim::Unit::kXu3, 29, 10);
  cam->ScriptReply(sim::Unit::kXu3, 29, preset_record);
  PresetInfo preset;
  preset.id = 3;
  ASSERT_TRUE(ext.GetPresetStatus(preset));
  EXPECT_EQ(preset.id, 4) << "the id is the camera's";
  EXPECT_EQ(preset.name, std::string(8, 'B'));

  // The type field holds at most 64 bytes; a record that ends at byte 170
  // has no type, and is still a whole device record. (The driver keeps a
  // control's length once learnt: each length is a camera of its own.)
  {
    auto whole = AddCameraOnFreshBus(kNewFirmware);
    uvc::UVCCameraExtendController c(InfoOf(whole));
    // 170 + 64 = 234, so the type fills its field up to the record's last byte with no zero to
    // stop at.
    record.resize(234, 'A');
    whole->ScriptReply(sim::Unit::kXu1, 3, record);
    ASSERT_TRUE(c.GetCameraType(type));
    EXPECT_EQ(type, std::string(64, 'A'));
  }
  {
    auto short_record = AddCameraOnFreshBus(kNewFirmware);
    // The record now ends exactly where the type would begin.
    short_record->SetControlLength(sim::Unit::kXu1, 3, 170);
    uvc::UVCCameraExtendController c(InfoOf(short_record));
    record.resize(170);
    short_record->ScriptReply(sim::Unit::kXu1, 3, record);
    type = "kept";
    ASSERT_TRUE(c.GetCameraType(type));
    EXPECT_EQ(type, "");
    // A text of the whole 32-byte field stops before the flag after it.
    std::fill(record.begin(), record.begin() + 32, 'T');
    // The byte right behind the text. Being nonzero it makes the flag true, and it would show as a
    // 33rd character if the text ran on.
    record[32] = 'F';
    short_record->ScriptReply(sim::Unit::kXu1, 3, record);
    DeviceInfo info;
    ASSERT_TRUE(c.GetDeviceInfo(info));
    EXPECT_EQ(info.info_text, std::string(32, 'T'));
    EXPECT_TRUE(info.info_flag);
    // So does a UUID of the whole 64-byte field before the firmware text.
    std::fill(record.begin() + 33, record.begin() + 97, 'U');
    const std::string firmware = "v1.2.3.4_build5";
    // Clears the whole 64-byte firmware field first, so that the shorter version text copied in
    // next is followed by zeros.
    std::fill(record.begin() + 97, record.begin() + 161, 0);
    std::copy(firmware.begin(), firmware.end(), record.begin() + 97);
    short_record->ScriptReply(sim::Unit::kXu1, 3, record);
    ASSERT_TRUE(c.GetDeviceInfo(info));
    EXPECT_EQ(info.uuid, std::string(64, 'U'));
    EXPECT_EQ(info.firmware_version, firmware);
    // And a firmware text of the whole field before the two values.
    std::fill(record.begin() + 97, record.begin() + 161, '9');
    // The first byte past the field, which would be the 65th character if the text did not stop at
    // its field's end.
    record[161] = 'X';
    short_record->ScriptReply(sim::Unit::kXu1, 3, record);
    ASSERT_TRUE(c.GetDeviceInfo(info));
    EXPECT_EQ(info.firmware_version, std::string(64, '9'));
  }
  {
    // A record longer than the type field: the type still ends at 64 bytes.
    auto long_record = AddCameraOnFreshBus(kNewFirmware);
    long_record->SetControlLength(sim::Unit::kXu1, 3, 240);
    uvc::UVCCameraExtendController c(InfoOf(long_record));
    // Leaves 70 filled bytes from offset 170, six more than the field holds. Here the field's size
    // has to stop the text, not the end of the reply.
    record.resize(240, 'A');
    std::fill(record.begin() + 170, record.end(), 'A');
    long_record->ScriptReply(sim::Unit::kXu1, 3, record);
    ASSERT_TRUE(c.GetCameraType(type));
    EXPECT_EQ(type, std::string(64, 'A'));
  }
}

// The count byte, not the room in the reply, says how many objects follow;
// the new form counts rectangles of 1/10000.
TEST_F(VendorCommandsTest, TrackedObjectsStopAtTheCount) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  // Three records of room, fewer counted; every field of record i holds
  // `field(i)` in the form's encoding.
  std::vector<uint8_t> old_form(1 + 16 * 3, 0);
  // Two objects are counted although three whole records are present. A reader that went by the
  // reply's size would return three.
  old_form[0] = 2;
  for (int i = 0; i < 3; ++i) {
    // Record i holds 0.125 * (i + 1) in all four fields, that is 0.125, 0.25 and 0.375. A last
    // height of 0.25 therefore proves that reading stopped after the second record.
    const float v = 0.125f * static_cast<float>(i + 1);
    for (int k = 0; k < 4; ++k) std::memcpy(&old_form[1 + 16 * i + 4 * k], &v, 4);
  }
  // In this form a record is four 16-bit numbers, 8 bytes in all. 2500 / 10000 is 0.25, and only
  // the first of the three records is counted.
  std::vector<uint8_t> new_form(1 + 8 * 3, 0);
  new_form[0] = 1;
  const uint16_t quarter = 2500;
  for (int k = 0; k < 12; ++k) std::memcpy(&new_form[1 + 2 * k], &quarter, 2);
  const struct {
    sim::Unit unit;
    uint8_t selector;
    std::vector<uint8_t> reply;
    // Both readers have the same signature, so a member pointer lets one loop run them.
    bool (uvc::UVCCameraExtendController::*read)(std::vector<UVCRect>&);
    size_t count;
    float last_height;
  } cases[] = {
      {sim::Unit::kXu1, 20, old_form, &uvc::UVCCameraExtendController::GetTrackObjLists, 2, 0.25f},
      {sim::Unit::kXu2, 24, new_form, &uvc::UVCCameraExtendController::GetNewTrackObjLists, 1, 0.25f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.selector));
    // Matches the control's length to the reply, so that the uncounted records really arrive and
    // are left out by the count alone.
    cam->SetControlLength(c.unit, c.selector, static_cast<uint16_t>(c.reply.size()));
    cam->ScriptReply(c.unit, c.selector, c.reply);
    std::vector<UVCRect> objects;
    ASSERT_TRUE((ext.*c.read)(objects));
    ASSERT_EQ(objects.size(), c.count);
    EXPECT_EQ(objects.back().height, c.last_height);
  }
}

// A template slot from 0 to 63 is deleted by clearing its bit of the head's
// mask; any other index writes nothing.
TEST_F(VendorCommandsTest, DeleteTemplateClearsOnlySlotsZeroToSixtyThree) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  const struct {
    int index;
    bool sent;
    // The mask expected on the wire, starting from all ones. Index 0 clears the lowest bit and
    // index 63 the highest, which needs a 64-bit shift. 64 and -1 lie just outside the range on
    // either side.
    uint64_t mask;
  } cases[] = {{0, true, ~uint64_t{1}}, {63, true, ~(uint64_t{1} << 63)}, {64, false, 0}, {-1, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // With all 64 slots set in bytes 2 to 9, exactly one bit may differ in the write. Bytes 0 and
    // 1 get values of their own because they have to be sent back unchanged.
    std::vector<uint8_t> head(11, 0xFF);
    head[0] = 0x5A;
    head[1] = 3;
    head[10] = 0;
    cam->ScriptReply(sim::Unit::kXu2, 4, head);
    cam->ClearTranscript();
    // The index travels as a signed char, so -1 arrives as a negative number and must be refused,
    // not taken for a high slot.
    EXPECT_EQ(ext.DeleteTemplate(static_cast<signed char>(c.index)), c.sent);
    const auto sets = Sets(cam);
    ASSERT_EQ(sets.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    std::vector<uint8_t> wire(11, 0);
    wire[0] = 0x5A;
    wire[1] = 3;
    std::memcpy(&wire[2], &c.mask, 8);
    EXPECT_EQ(sets[0].data, Padded(wire, sets[0].data.size()));
  }
}

// The shortest records of the resolution, status and sensitivity reads: 8
// bytes of size without a rate (the rate reads 0), 5 status bytes, 2 bytes
// of sensitivity.
TEST_F(VendorCommandsTest, ShortestResolutionAndStatusRecords) {
  auto cam = AddCameraOnFreshBus(kNewFirmware);
  cam->SetControlLength(sim::Unit::kXu1, 28, 8);
  // 00 05 00 00 is 0x0500, or 1280, and D0 02 00 00 is 0x02D0, or 720. Nothing is left of the 8
  // bytes for a rate.
  cam->ScriptReply(sim::Unit::kXu1, 28, {0x00, 0x05, 0, 0, 0xD0, 0x02, 0, 0});
  cam->SetControlLength(sim::Unit::kXu1, 11, 5);
  // 0x10 and 0x20 print as a16 and b32; the two 1 bytes at the end are the opened and upgrading
  // flags.
  cam->ScriptReply(sim::Unit::kXu1, 11, {0x10, 0x20, 0x30, 1, 1});
  cam->SetControlLength(sim::Unit::kXu1, 25, 2);
  cam->ScriptReply(sim::Unit::kXu1, 25, {0x90, 0x01});
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  // The helper starts the rate at 99, so @0 shows that the read set it to 0 and did not leave it
  // alone.
  EXPECT_EQ(PlayResAndStatus(ext), "1280x720@0 a16 b32 opened upgrading");
  unsigned short iso = 0;
  ASSERT_TRUE(ext.GetISOValue(iso)) << "two bytes hold the whole value";
  EXPECT_EQ(iso, 400);
}

// Short video-mode reports: two bytes carry mode and state; 38 bytes carry a
// whiteboard's 36 bytes of mode data. Each length is a camera of its own.
TEST_F(VendorCommandsTest, ShortVideoModeReports) {
  for (const size_t length : {size_t{2}, size_t{38}}) {
    SCOPED_TRACE(length);
    auto cam = AddCameraOnFreshBus(kNewFirmware);
    std::vector<uint8_t> report(length, 0);
    report[0] = kVideoModeWhiteboard;
    report[1] = 9;
    // With a length of 2 this loop does nothing, and the mode data expected below is the empty
    // range behind the state byte.
    for (size_t i = 2; i < length; ++i) report[i] = static_cast<uint8_t>(i);
    cam->SetControlLength(sim::Unit::kXu1, 2, static_cast<uint16_t>(length));
    cam->ScriptReply(sim::Unit::kXu1, 2, report);
    uvc::UVCCameraExtendController ext(InfoOf(cam));
    VideoMode mode = kVideoModeNone;
    VideoModeAuxiliaryData aux;
    ASSERT_TRUE(ext.GetVideoMode(mode, aux));
    EXPECT_EQ(mode, kVideoModeWhiteboard);
    EXPECT_EQ(aux.state, 9);
    EXPECT_EQ(aux.mode_data, std::vector<uint8_t>(report.begin() + 2, report.end()));
  }
}

// Drawn boxes: a two-byte record is a type and no boxes; boxes that fill
// the record to its last byte all arrive. Each length is a camera of its own
// (the driver keeps a control's length once learnt).
TEST_F(VendorCommandsTest, DrawnBoxesFillTheirRecord) {
  {
    auto cam = AddCameraOnFreshBus(kNewFirmware);
    cam->SetControlLength(sim::Unit::kXu1, 8, 2);
    // Type 2 with a count of 0, which is the smallest record that still carries both header bytes.
    cam->SetControlBytes(sim::Unit::kXu1, 8, {2, 0});
    uvc::UVCCameraExtendController ext(InfoOf(cam));
    DrawBoxType type = kDrawBoxNone;
    std::vector<DrawBoxInfo> boxes;
    ASSERT_TRUE(ext.GetDrawBoxStatus(type, boxes));
    EXPECT_EQ(int(type), 2);
    EXPECT_TRUE(boxes.empty());
  }
  auto cam = AddCameraOnFreshBus(kNewFirmware);
  // Two header bytes and two boxes of 20 bytes make 42.
  std::vector<uint8_t> record(2 + 20 * 2, 0);
  record[0] = kDrawBoxInVideo;
  record[1] = 2;
  const float half = 0.5f;
  const uint32_t value = 0xA1B2C3D4;
  // Height lies at 12 and the value at 16 within a box, so in the second box they start at 34 and
  // 38. The value ends at offset 41, the record's last byte, and a bounds check that is one too
  // strict would lose this box.
  std::memcpy(&record[2 + 20 + 12], &half, 4);
  std::memcpy(&record[2 + 20 + 16], &value, 4);
  cam->SetControlLength(sim::Unit::kXu1, 8, static_cast<uint16_t>(record.size()));
  cam->ScriptReply(sim::Unit::kXu1, 8, record);
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  DrawBoxType type = kDrawBoxNone;
  std::vector<DrawBoxInfo> boxes;
  ASSERT_TRUE(ext.GetDrawBoxStatus(type, boxes));
  EXPECT_EQ(type, kDrawBoxInVideo);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].height, 0.5f);
  EXPECT_EQ(boxes[1].box_value, 0xA1B2C3D4u);
}

// A one-byte read of any unit still asks the control's length and reads it
// whole; the value is the first byte.
TEST_F(VendorCommandsTest, ByteReadsTakeTheWholeControl) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  // One getter for each of the three extension units. The callbacks give -1 for a failed read,
  // which the values 0 to 255 of a byte cannot be mistaken for.
  const struct {
    sim::Unit unit;
    uint8_t selector;
    std::function<int(uvc::UVCCameraExtendController&)> op;
  } cases[] = {
      {sim::Unit::kXu1, 19, [](auto& c) { CompositionStyle v{}; return c.GetCompositionStyle(v) ? int(v) : -1; }},
      {sim::Unit::kXu2, 26, [](auto& c) { int v = 0; return c.GetDefaultTrackMode(v) ? v : -1; }},
      {sim::Unit::kXu3, 27, [](auto& c) { int v = 0; return c.GetCurrentPresetId(v) ? v : -1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.selector));
    // Three different bytes separate the possible errors: a one-byte transfer would appear as {5}
    // in the transcript, and a value made from more than the first byte would not be 5.
    cam->SetControlLength(c.unit, c.selector, 3);
    cam->SetControlBytes(c.unit, c.selector, {5, 6, 7});
    cam->ClearTranscript();
    EXPECT_EQ(c.op(ext), 5);
    int reads = 0;
    for (const auto& t : cam->Transcript()) {
      if (t.request != sim::kGetCur) continue;
      ++reads;
      EXPECT_EQ(t.data, (std::vector<uint8_t>{5, 6, 7}));
    }
    // The length must be known before the read, so one transfer has to be enough; no short attempt
    // followed by a longer one.
    EXPECT_EQ(reads, 1);
  }
}

// Records that end exactly where their last field does: gesture 0's bit, a
// two-byte switch word, new-form rectangles that fill the reply.
TEST_F(VendorCommandsTest, RecordsThatEndAtTheirLastField) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  // 0x05 has bits 0 and 2 set. Switching gesture 0 off leaves 0x04.
  cam->SetControlBytes(sim::Unit::kXu1, 5, {0x05, 0, 0, 0});
  ASSERT_TRUE(ext.EnableGestureWork(kGestureOk, false));
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kXu1, 5)[0], 0x04);

  // Shortens the record to the 16-bit word alone. A switch that insisted on bytes behind the word
  // would fail here.
  cam->SetControlLength(sim::Unit::kXu1, 27, 2);
  cam->SetControlBytes(sim::Unit::kXu1, 27, {0x01, 0x00});
  ASSERT_TRUE(ext.EnableExtendFuncWork(kExtendTrackForbiddenArea, true));
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kXu1, 27), (std::vector<uint8_t>{0x01, 0x40}));
  // This function is bit 0, in the other byte than bit 14 set just before. 01 40 becomes 00 40, so
  // each byte is changed without touching the other.
  ASSERT_TRUE(ext.EnableExtendFuncWork(kExtendAIZoom, false));
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kXu1, 27), (std::vector<uint8_t>{0x00, 0x40}));
  std::map<ExtendFuction, bool> functions;
  ASSERT_TRUE(ext.GetExtendFuncStatus(functions));
  EXPECT_EQ(functions.size(), 16u);
  EXPECT_TRUE(functions[kExtendTrackForbiddenArea]);

  std::vector<uint8_t> new_form(1 + 8 * 2, 0);
  new_form[0] = 2;
  // Divided by 10000 these are 0.5, 0.25, 0.1 and 1.0, the rectangle expected below.
  const uint16_t values[4] = {5000, 2500, 1000, 10000};
  for (int i = 0; i < 2; ++i) std::memcpy(&new_form[1 + 8 * i], values, 8);
  cam->SetControlLength(sim::Unit::kXu2, 24, static_cast<uint16_t>(new_form.size()));
  cam->ScriptReply(sim::Unit::kXu2, 24, new_form);
  std::vector<UVCRect> boxes;
  ASSERT_TRUE(ext.GetNewTrackObjLists(boxes));
  ASSERT_EQ(boxes.size(), 2u);
  const UVCRect expected{0.5f, 0.25f, 0.1f, 1.0f};
  // Comparing raw bytes asks for exactly the float that the literal 0.1f gives, with no tolerance.
  EXPECT_EQ(std::memcmp(&boxes[1], &expected, sizeof expected), 0) << "the last rectangle arrives whole";
}

// A firmware whose binding record is exactly one byte per gesture: the last
// gesture is bound in the last byte, one past it is refused unwritten.
TEST_F(VendorCommandsTest, GestureBindingOnAFiveByteRecord) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  // The camera's record above had 8 bytes, three more than there are gestures. At 5 bytes the last
  // gesture's byte is also the record's last.
  cam->SetControlLength(sim::Unit::kXu1, 6, 5);
  cam->SetControlBytes(sim::Unit::kXu1, 6, {1, 2, 3, 4, 5});
  cam->ClearTranscript();
  // This gesture is number 4, so 0x2A belongs at offset 4, and the first four bytes must be sent
  // back as read.
  ASSERT_TRUE(ext.GestureBinding(kGestureRock, static_cast<GestureFunction>(0x2A)));
  auto sets = Sets(cam);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].selector, 6);
  EXPECT_EQ(sets[0].data, (std::vector<uint8_t>{1, 2, 3, 4, 0x2A}));
  ASSERT_TRUE(ext.GestureBinding(kGestureOk, static_cast<GestureFunction>(7)));
  EXPECT_EQ(cam->ControlBytes(sim::Unit::kXu1, 6), (std::vector<uint8_t>{7, 2, 3, 4, 0x2A}));

  cam->ClearTranscript();
  // Gesture 5 would need a sixth byte. The refusal has to come before the write, so the record
  // keeps its five bindings.
  EXPECT_FALSE(ext.GestureBinding(static_cast<Gesture>(5), static_cast<GestureFunction>(9)));
  EXPECT_TRUE(Sets(cam).empty()) << "a gesture past the record writes nothing";

  std::map<Gesture, GestureFunction> bindings;
  ASSERT_TRUE(ext.GetGestureBindingMap(bindings));
  ASSERT_EQ(bindings.size(), 5u);
  EXPECT_EQ(int(bindings[kGestureOk]), 7);
  EXPECT_EQ(int(bindings[kGestureRock]), 0x2A);
}

// One thread's switch is held inside its read while a second thread asks for the serial number.
// The second may reach the camera only when the switch is over, since a request slipping in
// between the switch's read and its write would break the read-modify-write. The held read ends as
// a failure, so the switch must return false and write nothing.
TEST_F(VendorCommandsTest, ReadModifyWriteHoldsTheChannel) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  std::string warm;
  // A first read of the serial number goes through before the fault is set, so the driver has
  // already learnt that control's length when the timing starts.
  ASSERT_TRUE(ext.GetSerialNumber(warm));
  sim::Fault hang;
  hang.kind = sim::Fault::kHang;
  // Holds only the read of the extended-function word; the serial number on selector 12 is not
  // affected by the fault itself, so only the controller can keep the second thread waiting.
  hang.selector = 27;
  hang.request = sim::kGetCur;
  cam->InjectFault(hang);
  cam->ClearTranscript();
  // Written by the worker threads; `read_done` is also polled here while its thread is still
  // running, which is why both are atomic.
  std::atomic<bool> rmw_result{false};
  std::thread writer([&] { rmw_result = ext.EnableExtendFuncWork(kExtendHDR, true); });
  // Wait (bounded) until the switch's read is held by the camera.
  for (int i = 0; i < 5000 && cam->HangingRequests() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Starting the second thread before the switch's read has reached the camera would let the
  // serial read go first and prove nothing.
  ASSERT_EQ(cam->HangingRequests(), 1);
  std::atomic<bool> read_done{false};
  std::thread reader([&] {
    std::string serial;
    ext.GetSerialNumber(serial);
    read_done = true;
  });
  // While the switch holds the channel, the other thread's read may not reach
  // the camera.
  for (int i = 0; i < 100 && !read_done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above gives the second read about 100 ms. Had it finished in that time, it would have
  // got in while the switch was still under way.
  EXPECT_FALSE(read_done);
  cam->ReleaseHangs();
  // The camera must let go first, and both results are looked at only after their threads have
  // ended.
  writer.join();
  reader.join();
  EXPECT_FALSE(rmw_result) << "the held read timed out";
  const auto t = cam->Transcript();
  ASSERT_FALSE(t.empty());
  // The timed-out read ended the switch: nothing was written, and the other
  // read came after it.
  for (const auto& e : t) EXPECT_NE(e.request, sim::kSetCur);
  // Selector 12 is the serial number, cleared from the transcript before the threads started, so
  // finding it last shows the order of the two commands.
  EXPECT_EQ(t.back().selector, 12);
}

// The gimbal version is read whatever id the camera gives its extension unit.
TEST_F(VendorCommandsTest, GimbalVersionOfAnExtensionUnitWithTheFirstId) {
  // The terminal is moved to id 2 so that the extension unit can take 1; unit and terminal ids
  // within a UVC function have to differ.
  sim::CameraIdentity id;
  id.terminal_id = 2;
  id.xu1_id = 1;
  auto cam = AddCamera(id);
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  PTZVerInfo ptz;
  ASSERT_TRUE(ext.GetPTZVersionInfo(ptz));
  EXPECT_EQ(ptz.version, 0x00020107u);
}

// Reads the records the simulated camera holds by itself, on product 0x4C05, and checks single
// fields at known offsets. Later steps replace some records with scripted ones, and the shorter
// forbidden-area record needs a replug and a second controller.
TEST_F(VendorCommandsTest, RepliesAreDecodedField_by_field) {
  sim::CameraIdentity id;
  id.product_id = 0x4C05;
  auto cam = AddCamera(id);
  uvc::UVCCameraExtendController ext(InfoOf(cam));

  DeviceInfo info;
  ASSERT_TRUE(ext.GetDeviceInfo(info));
  EXPECT_EQ(info.info_text, "VEYRA");
  EXPECT_TRUE(info.info_flag);
  EXPECT_EQ(info.uuid, id.uuid);
  EXPECT_EQ(info.firmware_version, id.firmware_version);
  EXPECT_EQ(info.info_values[0], 0x01020304u);
  EXPECT_EQ(info.info_values[1], 0xA0B0C0D0u);
  EXPECT_EQ(info.info_byte, 0x42);
  std::string type;
  ASSERT_TRUE(ext.GetCameraType(type));
  EXPECT_EQ(type, "VEYRA2");
  EXPECT_EQ(ext.GetPID(), 0x4C05);

  PTZVerInfo ptz;
  ASSERT_TRUE(ext.GetPTZVersionInfo(ptz));
  EXPECT_EQ(ptz.version, 0x00020107u);
  EXPECT_EQ(ptz.details[0], 0xC0);
  // The detail bytes count upwards from 0xC0, so the first and the one at index 28 together pin
  // the array's start and its extent.
  EXPECT_EQ(ptz.details[28], 0xC0 + 28);

  EXPECT_EQ(PlayResAndStatus(ext), "1920x1080@30 a16 b32 opened");

  cam->ScriptReply(sim::Unit::kXu1, 20, [] {
    // 161 bytes are the count and ten rectangles of 16 bytes. The count says 12, more than the
    // record can hold.
    std::vector<uint8_t> r(161, 0);
    r[0] = 12;
    return r;
  }());
  // One entry is already in the list, so ten appended rectangles make eleven.
  std::vector<UVCRect> objects(1);
  ASSERT_TRUE(ext.GetTrackObjLists(objects));
  EXPECT_EQ(objects.size(), 11u) << "appends at most ten";
  std::vector<UVCRect> fresh;
  ASSERT_TRUE(ext.GetNewTrackObjLists(fresh));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_FLOAT_EQ(fresh[0].x, 0.5f);
  EXPECT_FLOAT_EQ(fresh[0].y, 0.25f);
  EXPECT_FLOAT_EQ(fresh[0].width, 0.1f);
  EXPECT_FLOAT_EQ(fresh[0].height, 1.0f);

  // The type is written first, and the status read below has to report that same type along with
  // the camera's boxes.
  ASSERT_TRUE(ext.SetDrawBoxType(kDrawBoxReported));
  DrawBoxType box_type = kDrawBoxNone;
  std::vector<DrawBoxInfo> boxes;
  ASSERT_TRUE(ext.GetDrawBoxStatus(box_type, boxes));
  EXPECT_EQ(box_type, kDrawBoxReported);
  ASSERT_EQ(boxes.size(), 2u);
  // Each 20-byte box at 2 + 20 i: four floats, then its value.
  EXPECT_FLOAT_EQ(boxes[0].x, 0.1f);
  EXPECT_FLOAT_EQ(boxes[0].height, 0.4f);
  EXPECT_EQ(boxes[0].box_value, 0x100u);
  EXPECT_FLOAT_EQ(boxes[1].x, 0.5f);
  EXPECT_FLOAT_EQ(boxes[1].y, 0.2f);
  EXPECT_EQ(boxes[1].box_value, 0x101u);

  // 44 bytes hold two whole areas of 15 bytes and 14 bytes of a third, one short. The incomplete
  // one is left out.
  cam->SetControlLength(sim::Unit::kXu2, 21, 44);
  std::vector<ForbiddenAreaInfo_s> areas;
  // The length is learnt once per enumeration; a new one brings the shorter record.
  cam->Unplug();
  cam->Replug();
  uvc::UVCCameraExtendController again(InfoOf(cam));
  ASSERT_TRUE(again.GetTrackForbiddenArea(areas));
  EXPECT_EQ(areas.size(), 2u);

  // 2 is nonzero but must read as off. `correction` starts true, so the getter has to write it.
  cam->SetControlBytes(sim::Unit::kXu2, 28, {2});
  bool correction = true;
  ASSERT_TRUE(again.GetEnableHorizontalCorrection(correction));
  EXPECT_FALSE(correction);

  // The raw value and the flag are separate outputs: the camera's 3 is handed on while the flag
  // reads false.
  int value = 0;
  bool privacy = false;
  ASSERT_TRUE(again.GetPrivacyMode(value, privacy));
  EXPECT_EQ(value, 3);
  EXPECT_FALSE(privacy);
  // The second parameter comes back as -10, so it must be decoded as a signed number.
  int a = 0, b = 0;
  ASSERT_TRUE(again.GetFillLightParam(a, b));
  EXPECT_EQ(a, 50);
  EXPECT_EQ(b, -10);
}

// For 0x4C04 the switch lies between build1 and build2 of v0.2.19.4. Build1 sends one byte of
// tenths, so 25 is 2.5; build2 sends 16-bit hundredths, so 32 00 is 50, or 0.5. On 0x4C06 build1
// already uses hundredths: 6A FF is -150, or -1.5. Firmware alone does not decide the form.
TEST_F(VendorCommandsTest, ExposureCompensationFollowsTheFirmware) {
  struct Case {
    const char* firmware;
    uint16_t pid;
    std::vector<uint8_t> reply;
    float value;
  };
  const std::vector<Case> cases = {
      {"v0.2.19.4_build2", 0x4C04, {0x32, 0x00}, 0.5f},
      {"v0.2.19.4_build1", 0x4C04, {25}, 2.5f},
      {"v0.2.19.4_build1", 0x4C06, {0x6A, 0xFF}, -1.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firmware);
    auto cam = AddCameraOnFreshBus(c.firmware, c.pid);
    uvc::UVCCameraExtendController ext(InfoOf(cam));
    // Sets the control itself and no device information is read first, unlike in the tables above.
    cam->SetControlBytes(sim::Unit::kXu1, 9, c.reply);
    float v = 0;
    // The firmware version is read on demand when no device information was read yet.
    ASSERT_TRUE(ext.GetExposureCompensation(v));
    EXPECT_FLOAT_EQ(v, c.value);
  }
}

TEST_F(VendorCommandsTest, VersionComparisonDecidesByTheFirstDifference) {
  struct Case {
    const char* camera;
    const char* other;
    bool greater;
  };
  const std::vector<Case> cases = {
      {"v0.2.19.4_build2", "v0.2.19.4_build1", true},
      {"v0.2.19.4_build1", "v0.2.19.4_build1", false},
      {"v0.2.19.3_build9", "v0.2.19.4_build1", false},
      {"v1.0.0.0_build0", "v0.9.99.99_build99", true},
      {"v0.2.19.5_fac_build7", "v0.2.19.4_build1", true},
      {"v0.2.19.4_fac_build7", "v0.2.19.4_build1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.camera) + " > " + c.other);
    auto cam = AddCameraOnFreshBus(c.camera);
    // The comparison is called on MacUVCCameraExtendController directly. The camera's own version
    // is the left side and the argument the right.
    MacUVCCameraExtendController ext(InfoOf(cam));
    EXPECT_EQ(ext.FirmWareVerGreaterThan(c.other), c.greater);
  }
}

// A read without a length of its own asks the control's length and hands
// back exactly that many bytes: what the camera does not fill stays zero.
TEST_F(VendorCommandsTest, AReadTakesTheControlsLengthAndZeroesWhatTheCameraLeaves) {
  auto cam = AddCamera();
  MacUVCCameraExtendController ext(InfoOf(cam));
  // Three bytes are given for a control of 61, so the other 58 must come back as zeros.
  cam->ScriptReply(sim::Unit::kXu1, 2, {7, 8, 9});
  std::vector<uint8_t> reply;
  // The last argument of 0 leads to the first extension unit, the same one the raw write with
  // SetData and 0 reaches.
  ASSERT_TRUE(ext.GetCommand(2, reply, 0));
  ASSERT_EQ(reply.size(), 61u);  // the video-mode record's GET_LEN
  EXPECT_EQ(reply[0], 7);
  EXPECT_EQ(reply[2], 9);
  EXPECT_EQ(std::count(reply.begin() + 3, reply.end(), 0), 58);
}

// Offset 38 of the video-mode record is the tilt on some products and the
// two host-location values on the others.
TEST_F(VendorCommandsTest, VideoModePositionFieldsFollowTheProduct) {
  // All rows get the bytes 34 12 78 56 at offset 38. Read as a tilt they are 0x56781234; read as
  // two host locations they are 0x1234 and 0x5678. The fields a product does not have there must
  // keep their start values, 3610 for the tilt and 0xFFFF for the locations.
  const struct {
    uint16_t pid;
    int32_t tilt;
    uint16_t host_x, host_y;
  } cases[] = {
      {0x4C01, 0x56781234, 0xFFFF, 0xFFFF}, {0x4C04, 0x56781234, 0xFFFF, 0xFFFF},
      {0x4C06, 0x56781234, 0xFFFF, 0xFFFF}, {0x4C03, 3610, 0x1234, 0x5678},
      {0x4C05, 3610, 0x1234, 0x5678},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    auto cam = AddCameraOnFreshBus(sim::CameraIdentity().firmware_version, c.pid);
    uvc::UVCCameraExtendController ext(InfoOf(cam));
    std::vector<uint8_t> reply(61, 0);
    reply[0] = 1;
    const uint8_t at38[4] = {0x34, 0x12, 0x78, 0x56};
    std::memcpy(&reply[38], at38, 4);
    // The pan at offset 42 is expected on all five products, which shows that the choice at 38
    // does not shift what follows.
    std::memcpy(&reply[42], Le32(77).data(), 4);
    cam->ScriptReply(sim::Unit::kXu1, 2, reply);
    VideoMode mode = kVideoModeNone;
    VideoModeAuxiliaryData aux;
    ASSERT_TRUE(ext.GetVideoMode(mode, aux));
    EXPECT_EQ(aux.tilt, c.tilt);
    EXPECT_EQ(aux.host_location_x, c.host_x);
    EXPECT_EQ(aux.host_location_y, c.host_y);
    EXPECT_EQ(aux.pan, 77);
  }
}

// A status read that fails is a failure, and the record keeps what it held.
TEST_F(VendorCommandsTest, AFailedStatusReadLeavesTheRecord) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  sim::Fault f;
  f.kind = sim::Fault::kStall;
  f.unit = static_cast<int>(sim::Unit::kXu1);
  f.selector = 11;
  f.request = UVC_GET_CUR;
  cam->InjectFault(f);
  DeviceStatus status;
  // 0x77 and true are markers; the camera itself would report 0x10 for the first status byte.
  status.status_a = 0x77;
  status.camera_opened = true;
  EXPECT_FALSE(ext.GetDeviceStatus(status));
  EXPECT_EQ(status.status_a, 0x77);
  EXPECT_TRUE(status.camera_opened);
  // The fault is spent by the failed read. This second call shows that the controller goes on
  // working after a failure and now does store the camera's values.
  ASSERT_TRUE(ext.GetDeviceStatus(status));
  EXPECT_EQ(status.status_a, 0x10);
}

// The report text is every chunk but its last byte, up to the first chunk
// whose byte 0 is zero (whatever follows that byte).
TEST_F(VendorCommandsTest, ReportTextEndsAtAChunkThatStartsWithZero) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  std::vector<std::string> reports;
  // Reads the camera's own report first. A chunk of 64 bytes gives 63 bytes of text, here 23
  // characters and 40 zeros, so zeros further inside a chunk do not shorten the text.
  ASSERT_TRUE(ext.GetReportData(reports));
  ASSERT_EQ(reports.size(), 1u);
  // One 64-byte chunk holding the 23 characters, then a chunk of zeros.
  EXPECT_EQ(reports[0], std::string("boot=ok;temp=41;fan=off") + std::string(40, '\0'));
  // Everything behind the leading zero is nonzero, so the test fails if the reader looks for an
  // entirely empty chunk instead of at the first byte.
  std::vector<uint8_t> ends(64, 'x');
  ends[0] = 0;
  cam->ScriptReply(sim::Unit::kXu2, 2, ends);
  ASSERT_TRUE(ext.GetReportData(reports));
  ASSERT_EQ(reports.size(), 2u);
  // A report whose first chunk already ends it is still added, as an empty text.
  EXPECT_EQ(reports[1], "");
}

// Each tracked rectangle is read from its own 16 bytes; a record that the
// reply cuts short is not taken, and the list is added to.
TEST_F(VendorCommandsTest, TrackedObjectsAreReadFromTheirOwnRecords) {
  auto cam = AddCamera();
  // A count of 3 in a 41-byte control: two whole records and half a third.
  cam->SetControlLength(sim::Unit::kXu1, 20, 41);
  // Replugging makes the driver enumerate the camera again, and with that learn the length set
  // just before.
  cam->Unplug();
  cam->Replug();
  // The first two rectangles have different values in all fields, so one read from the wrong
  // offset cannot match. The third is the one that must not be returned.
  const float rects[3][4] = {{0.125f, 0.25f, 0.5f, 0.75f}, {-1.5f, 2.0f, 3.25f, 1e-3f}, {9.f, 9.f, 9.f, 9.f}};
  std::vector<uint8_t> reply(41, 0);
  reply[0] = 3;
  // 40 of the array's 48 bytes are copied: two rectangles and x and y of the third.
  std::memcpy(&reply[1], rects, 40);
  cam->ScriptReply(sim::Unit::kXu1, 20, reply);
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  std::vector<UVCRect> objects(1, UVCRect{7.f, 7.f, 7.f, 7.f});
  ASSERT_TRUE(ext.GetTrackObjLists(objects));
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].x, 7.f) << "the caller's entry stays first";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(objects[1 + i].x, rects[i][0]);
    EXPECT_EQ(objects[1 + i].y, rects[i][1]);
    EXPECT_EQ(objects[1 + i].width, rects[i][2]);
    EXPECT_EQ(objects[1 + i].height, rects[i][3]);
  }
}

// Forbidden areas come back as consecutive 15-byte records from offset 0:
// as many as the reply holds whole, each one byte for byte.
TEST_F(VendorCommandsTest, ForbiddenAreasAreReadAsConsecutiveRecords) {
  auto cam = AddCamera();
  std::vector<uint8_t> reply(90, 0);
  // Byte k of area i is 16 * i + k + 1, so no two bytes of the reply are alike: area 0 runs from
  // 0x01 to 0x0F, area 1 from 0x11 to 0x1F. A wrong record size or offset shows at once.
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 15; ++k) reply[15 * i + k] = static_cast<uint8_t>(16 * i + k + 1);
  // Raises the top bit of area 2's first byte from 0x21 to 0xA1. The whole byte has to come back
  // in id_flag, the top bit included.
  reply[15 * 2] |= 0x80;
  cam->ScriptReply(sim::Unit::kXu2, 21, reply);
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  std::vector<ForbiddenAreaInfo_s> areas(1);
  areas[0].id_flag = 0x7F;
  ASSERT_TRUE(ext.GetTrackForbiddenArea(areas));
  ASSERT_EQ(areas.size(), 7u) << "a 90-byte reply holds six areas, added to the list";
  EXPECT_EQ(areas[0].id_flag, 0x7F);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // The struct has the layout of the wire record, so its 15 bytes can be compared directly.
    // Padding added to it would break this and the commands' record size alike.
    EXPECT_EQ(0, std::memcmp(&areas[1 + i], &reply[15 * i], 15));
  }
  EXPECT_EQ(areas[3].id_flag, 0xA1);
  // Offsets 1 and 2 of the first area hold 02 03 and offsets 13 and 14 hold 0E 0F; both pairs are
  // read low byte first.
  EXPECT_EQ(areas[1].value, 0x0302);
  EXPECT_EQ(areas[1].height, 0x0F0E);
}

// A read that fails is a failure: the caller's outputs keep what they held,
// and a switch that could not read the camera's word writes nothing.
TEST_F(VendorCommandsTest, FailedReadsLeaveTheOutputsAndWriteNothing) {
  // One row per command that begins with a read. `op` fills the outputs with markers, runs the
  // command and prints what they hold afterwards, and `untouched` is that text. Switches have no
  // outputs, so their text is empty and only the missing write counts.
  struct Case {
    const char* name;
    sim::Unit unit;
    uint8_t selector;
    // Runs the command; gives its result and the caller's outputs afterwards.
    std::function<std::pair<bool, std::string>(uvc::UVCCameraExtendController&)> op;
    std::string untouched;
  };
  auto areas_text = [](const std::vector<ForbiddenAreaInfo_s>& v) { return std::to_string(v.size()); };
  const std::vector<Case> cases = {
      {"real zoom", sim::Unit::kXu2, 30,
       [](auto& c) {
         unsigned short v = 7;
         bool ok = c.GetRealZoomValue(v);
         return std::make_pair(ok, std::to_string(v));
       },
       "7"},
      {"iso", sim::Unit::kXu1, 25,
       [](auto& c) {
         unsigned short v = 7;
         bool ok = c.GetISOValue(v);
         return std::make_pair(ok, std::to_string(v));
       },
       "7"},
      {"relative pan and tilt", sim::Unit::kXu1, 22,
       [](auto& c) {
         CameraControlRelativeInfo pan, tilt;
         pan.speed = 7;
         bool ok = c.GetPanTiltRelative(pan, tilt);
         return std::make_pair(ok, std::to_string(pan.speed));
       },
       "7"},
      {"composition bias", sim::Unit::kXu1, 24,
       [](auto& c) {
         short x = 7, y = 8;
         bool ok = c.GetCompositionBias(x, y);
         return std::make_pair(ok, std::to_string(x) + "," + std::to_string(y));
       },
       "7,8"},
      {"gesture status", sim::Unit::kXu1, 5,
       [](auto& c) {
         std::map<Gesture, bool> m;
         bool ok = c.GetGestureStatus(m);
         return std::make_pair(ok, std::to_string(m.size()));
       },
       "0"},
      {"gesture bindings", sim::Unit::kXu1, 6,
       [](auto& c) {
         std::map<Gesture, GestureFunction> m;
         bool ok = c.GetGestureBindingMap(m);
         return std::make_pair(ok, std::to_string(m.size()));
       },
       "0"},
      {"extended functions", sim::Unit::kXu1, 27,
       [](auto& c) {
         std::map<ExtendFuction, bool> m;
         bool ok = c.GetExtendFuncStatus(m);
         return std::make_pair(ok, std::to_string(m.size()));
       },
       "0"},
      {"tracked objects", sim::Unit::kXu1, 20,
       [](auto& c) {
         std::vector<UVCRect> v;
         bool ok = c.GetTrackObjLists(v);
         return std::make_pair(ok, std::to_string(v.size()));
       },
       "0"},
      {"tracked objects, new form", sim::Unit::kXu2, 24,
       [](auto& c) {
         std::vector<UVCRect> v;
         bool ok = c.GetNewTrackObjLists(v);
         return std::make_pair(ok, std::to_string(v.size()));
       },
       "0"},
      {"drawn boxes", sim::Unit::kXu1, 8,
       [](auto& c) {
         // Starts at a type other than kDrawBoxNone. It prints as 2 and must still be there after
         // the failure.
         DrawBoxType t = kDrawBoxReported;
         std::vector<DrawBoxInfo> v;
         bool ok = c.GetDrawBoxStatus(t, v);
         return std::make_pair(ok, std::to_string(int(t)) + "," + std::to_string(v.size()));
       },
       "2,0"},
      {"forbidden areas", sim::Unit::kXu2, 21,
       [&](auto& c) {
         std::vector<ForbiddenAreaInfo_s> v;
         bool ok = c.GetTrackForbiddenArea(v);
         return std::make_pair(ok, areas_text(v));
       },
       "0"},
      {"tracking area", sim::Unit::kXu3, 31,
       [](auto& c) {
         TrackAreaInfo v;
         v.enable = true;
         v.limits[3] = 77;
         bool ok = c.GetTrackAreaInfo(v);
         return std::make_pair(ok, std::to_string(v.enable) + "," + std::to_string(v.limits[3]));
       },
       "1,77"},
      {"horizontal correction", sim::Unit::kXu2, 28,
       [](auto& c) {
         bool v = false;
         bool ok = c.GetEnableHorizontalCorrection(v);
         return std::make_pair(ok, std::to_string(v));
       },
       "0"},
      {"gesture switch", sim::Unit::kXu1, 5,
       [](auto& c) { return std::make_pair(c.EnableGestureWork(kGestureV, true), std::string()); }, ""},
      {"gesture binding", sim::Unit::kXu1, 6,
       [](auto& c) {
         return std::make_pair(c.GestureBinding(kGestureV, static_cast<GestureFunction>(3)), std::string());
       },
       ""},
      {"extended-function switch", sim::Unit::kXu1, 27,
       [](auto& c) { return std::make_pair(c.EnableExtendFuncWork(kExtendHDR, true), std::string()); }, ""},
      {"exposure compensation", sim::Unit::kXu1, 9,
       [](auto& c) {
         float v = 1.25f;
         bool ok = c.GetExposureCompensation(v);
         return std::make_pair(ok, std::to_string(v));
       },
       std::to_string(1.25f)},
      {"privacy mode", sim::Unit::kXu2, 15,
       [](auto& c) {
         int v = 9;
         bool on = true;
         bool ok = c.GetPrivacyMode(v, on);
         return std::make_pair(ok, std::to_string(v) + "," + std::to_string(on));
       },
       "9,1"},
      {"template head", sim::Unit::kXu2, 4,
       [](auto& c) {
         ImageTemplateInfo v;
         v.index = 5;
         // 0x30 prints as 48 in the expected text.
         v.slot_mask = 0x30;
         bool ok = c.GetImageTemplateInfo(v);
         return std::make_pair(ok, std::to_string(v.index) + "," + std::to_string(v.slot_mask));
       },
       "5,48"},
      {"template name", sim::Unit::kXu2, 5,
       [](auto& c) {
         std::string name = "kept";
         bool ok = c.GetImageTemplateName(2, name);
         return std::make_pair(ok, name);
       },
       "kept"},
      {"preset status", sim::Unit::kXu3, 29,
       [](auto& c) {
         PresetInfo p{5, true, "kept"};
         bool ok = c.GetPresetStatus(p);
         return std::make_pair(ok, std::to_string(p.id) + "," + std::to_string(p.valid) + "," + p.name);
       },
       "5,1,kept"},
      {"preset table record", sim::Unit::kXu3, 28,
       [](auto& c) {
         LocalPresetInfo l;
         l.id = 3;
         l.valid = true;
         l.name = "kept";
         l.pan = 77;
         bool ok = c.GetPresetInfoFromCamera(l);
         return std::make_pair(ok, std::to_string(l.valid) + "," + l.name + "," + std::to_string(l.pan));
       },
       "1,kept,77"},
      {"exposure curve", sim::Unit::kXu1, 16,
       [](auto& c) {
         // This getter is the exception: the curve starts empty and holds 256 points even after a
         // failed read. Callers have to go by the return value, not by the curve's size.
         ExpouseCurve curve;
         bool ok = c.GetExpouseCurve(curve);
         return std::make_pair(ok, std::to_string(curve.curve.size()));
       },
       "256"},
      {"IQ switch", sim::Unit::kXu2, 9,
       [](auto& c) { return std::make_pair(c.SetIQSwitch(1, true), std::string()); }, ""},
      {"template save", sim::Unit::kXu2, 4,
       [](auto& c) { return std::make_pair(c.SetImageTemplate(2, static_cast<ImageOperation>(1)), std::string()); },
       ""},
      {"template delete", sim::Unit::kXu2, 4,
       [](auto& c) { return std::make_pair(c.DeleteTemplate(1), std::string()); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = AddCameraOnFreshBus(kNewFirmware);
    uvc::UVCCameraExtendController ext(InfoOf(cam));
    DeviceInfo info;
    // Done before the fault is set, so that the firmware version is known and commands that depend
    // on it need no further read to choose their selector or form.
    ASSERT_TRUE(ext.GetDeviceInfo(info));
    sim::Fault f;
    f.kind = sim::Fault::kStall;
    f.unit = static_cast<int>(c.unit);
    f.selector = c.selector;
    // Only reads of the current value are to fail; the length queries that come before them are
    // left alone.
    f.request = sim::kGetCur;
    cam->InjectFault(f);
    cam->ClearTranscript();
    const auto [ok, outputs] = c.op(ext);
    EXPECT_FALSE(ok);
    EXPECT_EQ(outputs, c.untouched);
    // Some reads start with a preparing write, as the preset status does, and that is allowed.
    // What is ruled out is a write once the read has failed, because a switch would then send a
    // word made from data it never received.
    bool read_failed = false;
    for (const auto& t : cam->Transcript()) {
      if (t.request == sim::kGetCur && t.unit == c.unit && t.selector == c.selector) read_failed = true;
      if (read_failed) EXPECT_NE(t.request, sim::kSetCur) << "written after the failed read";
    }
    // Proves that the failing request was really made; a command that gave up earlier would
    // otherwise pass.
    EXPECT_TRUE(read_failed);
  }
}

// The status reply gives the id, the flag and a name of at most 64 bytes,
// whatever length the camera gives the record.
TEST_F(VendorCommandsTest, PresetStatusNamesAreAtMostSixtyFourBytes) {
  const struct {
    uint16_t length;
    // Only the size of this text is used; the reply and the expected name are made of 'x'. 2 bytes
    // are id and flag with no name, 66 fill the name's 64 bytes exactly, and 70 offer four more
    // that must be left out.
    std::string name;
  } cases[] = {{2, ""}, {66, std::string(64, 'n')}, {70, std::string(64, 'n')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto cam = AddCameraOnFreshBus(kNewFirmware);
    cam->SetControlLength(sim::Unit::kXu3, 29, c.length);
    cam->Unplug();
    cam->Replug();
    std::vector<uint8_t> reply(c.length, 'x');
    reply[0] = 6;
    reply[1] = 1;
    cam->ScriptReply(sim::Unit::kXu3, 29, reply);
    uvc::UVCCameraExtendController ext(InfoOf(cam));
    DeviceInfo info;
    ASSERT_TRUE(ext.GetDeviceInfo(info));
    // The id matches the reply, while the flag and the name differ from it, so both must be
    // replaced for the checks to hold.
    PresetInfo p{6, false, "old"};
    ASSERT_TRUE(ext.GetPresetStatus(p));
    EXPECT_EQ(p.id, 6);
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.name, std::string(c.name.size(), 'x'));
  }
}

// A curve chunk that holds no points ends the read as a failure instead of
// asking for the same chunk forever; the curve keeps its 256 points.
// A control whose length the camera gives as 0 is read with length 0 and
// named in an error line; a read of a control with a length names none.
TEST_F(VendorCommandsTest, AReadOfAControlWithoutLengthIsLogged) {
  // The same read is made twice, first with the control's own length as the counterpart, then with
  // length 0.
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "length 0" : "own length");
    auto cam = AddCameraOnFreshBus(kNewFirmware);
    const auto own_length = static_cast<uint16_t>(cam->ControlBytes(sim::Unit::kXu1, 11).size());
    if (empty) {
      cam->SetControlLength(sim::Unit::kXu1, 11, 0);
      cam->Unplug();
      cam->Replug();
    }
    uvc::UVCCameraExtendController ext(InfoOf(cam));
    cam->ClearTranscript();
    // Both streams are captured, since the log may go to either, and the capture covers just the
    // one status read.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DeviceStatus status;
    const bool read = ext.GetDeviceStatus(status);
    const std::string log = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_EQ(read, !empty);
    // Compared with `empty`, so the check works in both directions: the error line must be there
    // for length 0 and must be missing otherwise.
    EXPECT_EQ(log.find(" E ") != std::string::npos && log.find("len: 0") != std::string::npos, empty) << log;
    // A length of 0 is an answer, not a missing one, so the fallback of 255 bytes must not be
    // used.
    EXPECT_EQ(log.find("len: 255"), std::string::npos) << log;
    int reads = 0;
    for (const auto& t : cam->Transcript()) {
      reads += t.unit == sim::Unit::kXu1 && t.selector == 11 && t.request == sim::kGetCur ? 1 : 0;
    }
    EXPECT_EQ(reads, 1) << "the value is still asked for";
    // The camera's controls outlive this object: later tests see its length.
    cam->SetControlLength(sim::Unit::kXu1, 11, own_length);
  }
}

TEST_F(VendorCommandsTest, ACurveReplyWithoutPointsEndsTheRead) {
  // Points begin at offset 3 of a chunk, behind its three leading bytes. Records of 2 and 3 bytes
  // therefore hold none, and a loop that waited for 256 points would make no headway.
  for (uint16_t length : {2, 3}) {
    SCOPED_TRACE(length);
    auto cam = AddCameraOnFreshBus(kNewFirmware);
    cam->SetControlLength(sim::Unit::kXu1, 16, length);
    cam->Unplug();
    cam->Replug();
    uvc::UVCCameraExtendController ext(InfoOf(cam));
    cam->ClearTranscript();
    ExpouseCurve curve;
    // The curve starts with 10 points, so finding 256 shows that the size is brought up to full
    // even when the read fails.
    curve.curve.assign(10, 9);
    EXPECT_FALSE(ext.GetExpouseCurve(curve));
    EXPECT_EQ(curve.curve.size(), 256u);
    EXPECT_EQ(Sets(cam).size(), 1u) << "one request chunk, then no more";
  }
}

// Decodes a full 61-byte record first and then the same bytes cut at several lengths. A field may
// be taken only if the record reaches its end; the expectations for the cut records rely on the
// start values of VideoModeAuxiliaryData, such as 3610 for pan and tilt and -450 for the host
// pitch.
TEST_F(VendorCommandsTest, VideoModeRecordDecodesWhatTheReplyHolds) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  std::vector<uint8_t> full(61, 0);
  full[0] = 4;
  full[1] = 2;
  for (int i = 0; i < 36; ++i) full[2 + i] = static_cast<uint8_t>(i);
  std::memcpy(&full[38], Le32(-123).data(), 4);
  std::memcpy(&full[42], Le32(456).data(), 4);
  std::memcpy(&full[46], Le32(-7).data(), 4);
  full[50] = 200;
  full[52] = 0x10;
  full[54] = 0x81;  // privacy, camera_rotate bit 0
  full[55] = 0x44;  // ptz_check_result 2, track_area_exception
  // Bytes 56 to 59 are the change mask, low byte first: 01 00 00 80 sets bits 0 and 31.
  full[56] = 0x01;
  full[59] = 0x80;
  // In this last byte bit 0 is clear and bit 1 is set, which gives no valid audio device but a
  // running stream.
  full[60] = 0x02;
  ClearLog();
  cam->ScriptReply(sim::Unit::kXu1, 2, full);
  VideoMode mode = kVideoModeNone;
  VideoModeAuxiliaryData aux;
  ASSERT_TRUE(ext.GetVideoMode(mode, aux));
  EXPECT_EQ(mode, kVideoModeWhiteboard);
  EXPECT_EQ(aux.state, 2);
  ASSERT_EQ(aux.mode_data.size(), 36u);
  EXPECT_EQ(aux.mode_data[35], 35);
  EXPECT_EQ(aux.tilt, -123);
  EXPECT_EQ(aux.pan, 456);
  EXPECT_EQ(aux.roll, -7);
  EXPECT_EQ(aux.zoom, 200);
  EXPECT_EQ(aux.hostpitch, 16);
  EXPECT_TRUE(aux.privacy);
  EXPECT_EQ(aux.camera_rotate, 1);
  EXPECT_EQ(aux.ptz_check_result, 2);
  EXPECT_TRUE(aux.track_area_exception);
  EXPECT_TRUE(aux.value_changed[0]);
  // Flag 30 is the last one. With bit 31 set in the mask, this shows that the top bit does not
  // spill into it.
  EXPECT_FALSE(aux.value_changed[30]);
  EXPECT_FALSE(aux.audio_device_valid);
  EXPECT_TRUE(aux.uac_streaming);
  // The mask is logged in full, high bit first, so bit 31 appears here although no flag stands for
  // it.
  EXPECT_NE(Log().find("value mask: 10000000000000000000000000000001"), std::string::npos) << Log();

  // A shorter record (a firmware whose GET_LEN says 52) leaves the rest as the caller set it.
  cam->SetControlLength(sim::Unit::kXu1, 2, 52);
  cam->Unplug();
  cam->Replug();
  uvc::UVCCameraExtendController short_ext(InfoOf(cam));
  cam->ScriptReply(sim::Unit::kXu1, 2, full);
  VideoModeAuxiliaryData partial;
  ASSERT_TRUE(short_ext.GetVideoMode(mode, partial));
  EXPECT_EQ(partial.pan, 456);
  // The host pitch lies at 52 and 53, just past a 52-byte record, so it keeps its start value,
  // while the pan at 42 is still read.
  EXPECT_EQ(partial.hostpitch, -450);
  EXPECT_FALSE(partial.privacy);
  EXPECT_TRUE(partial.audio_device_valid);

  // Each field is decoded only when the record reaches its end; what lies
  // beyond stays as the caller set it.
  const struct {
    // Each length ends with one more field: 54 after the host pitch, 56 after the status word, 60
    // after the change mask. The audio bits in byte 60 would need 61, so they keep their start
    // values in all three rows.
    uint32_t length;
    int hostpitch;
    bool privacy, changed, audio_valid;
  } lengths[] = {{54, 16, false, false, true}, {56, 16, true, false, true}, {60, 16, true, true, true}};
  for (const auto& l : lengths) {
    SCOPED_TRACE(l.length);
    cam->SetControlLength(sim::Unit::kXu1, 2, l.length);
    cam->Unplug();
    cam->Replug();
    uvc::UVCCameraExtendController cut(InfoOf(cam));
    cam->ScriptReply(sim::Unit::kXu1, 2, full);
    VideoModeAuxiliaryData got;
    ASSERT_TRUE(cut.GetVideoMode(mode, got));
    EXPECT_EQ(got.hostpitch, l.hostpitch);
    EXPECT_EQ(got.privacy, l.privacy);
    EXPECT_EQ(got.value_changed[0], l.changed);
    EXPECT_EQ(got.audio_device_valid, l.audio_valid);
    EXPECT_FALSE(got.uac_streaming);
  }

  // A 46-byte record in mode 1 changes only the mode and the state.
  cam->SetControlLength(sim::Unit::kXu1, 2, 46);
  cam->Unplug();
  cam->Replug();
  uvc::UVCCameraExtendController tiny(InfoOf(cam));
  full[0] = 1;
  cam->ScriptReply(sim::Unit::kXu1, 2, full);
  VideoModeAuxiliaryData untouched;
  ASSERT_TRUE(tiny.GetVideoMode(mode, untouched));
  EXPECT_EQ(mode, kVideoModeTracking);
  // The 46 bytes would reach to the end of the pan at 42 to 45, yet the pan keeps its start value.
  // At this length the record is not decoded by the long layout.
  EXPECT_EQ(untouched.pan, 3610);
  EXPECT_TRUE(untouched.mode_data.empty());
  // The same record in mode 4 is the short whiteboard record: its 44 bytes
  // after the state are the mode data, and nothing else is decoded.
  full[0] = 4;
  // Offsets 2 to 45 now hold 0x40 to 0x6B. They cover the places where the long record has tilt
  // and pan, so decoding those by mistake would change the 3610 checked below.
  for (int i = 0; i < 44; ++i) full[2 + i] = static_cast<uint8_t>(0x40 + i);
  cam->ScriptReply(sim::Unit::kXu1, 2, full);
  VideoModeAuxiliaryData board;
  ASSERT_TRUE(tiny.GetVideoMode(mode, board));
  EXPECT_EQ(mode, kVideoModeWhiteboard);
  EXPECT_EQ(board.mode_data, std::vector<uint8_t>(full.begin() + 2, full.begin() + 46));
  EXPECT_EQ(board.pan, 3610);
  EXPECT_EQ(board.tilt, 3610);
}

// Each bit of the status word goes to its own field, and each of the 31
// low bits of the change mask to its flag; bit 31 of the mask is no flag.
TEST_F(VendorCommandsTest, VideoModeStatusWordAndChangeMaskBitByBit) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  // Gathers the eleven status fields, so that one comparison shows both that the right field was
  // set and that the others stayed clear.
  struct Fields {
    bool privacy;
    int host_flag, status_value;
    bool bit5, horizontal;
    int rotate, ptz_check, bit11;
    bool bit13, track_area, bit15;
    bool operator==(const Fields& o) const {
      return privacy == o.privacy && host_flag == o.host_flag && status_value == o.status_value && bit5 == o.bit5 &&
             horizontal == o.horizontal && rotate == o.rotate && ptz_check == o.ptz_check && bit11 == o.bit11 &&
             bit13 == o.bit13 && track_area == o.track_area && bit15 == o.bit15;
    }
  };
  // Bit 0 is privacy, 1 the host flag, 2 to 4 a three-bit value, 7 and 8 the rotation, 9 and 10
  // the check result; the others are single bits. For example 0x001C sets bits 2 to 4 and gives 7.
  // Bit 12, 0x1000, belongs to no field and must change nothing.
  const struct {
    uint16_t word;
    Fields fields;
  } words[] = {
      {0x0000, {false, 0, 0, false, false, 0, 0, 0, false, false, false}},
      {0x0001, {true, 0, 0, false, false, 0, 0, 0, false, false, false}},
      {0x0002, {false, 1, 0, false, false, 0, 0, 0, false, false, false}},
      {0x0004, {false, 0, 1, false, false, 0, 0, 0, false, false, false}},
      {0x0008, {false, 0, 2, false, false, 0, 0, 0, false, false, false}},
      {0x0010, {false, 0, 4, false, false, 0, 0, 0, false, false, false}},
      {0x001C, {false, 0, 7, false, false, 0, 0, 0, false, false, false}},
      {0x0020, {false, 0, 0, true, false, 0, 0, 0, false, false, false}},
      {0x0040, {false, 0, 0, false, true, 0, 0, 0, false, false, false}},
      {0x0080, {false, 0, 0, false, false, 1, 0, 0, false, false, false}},
      {0x0100, {false, 0, 0, false, false, 2, 0, 0, false, false, false}},
      {0x0200, {false, 0, 0, false, false, 0, 1, 0, false, false, false}},
      {0x0400, {false, 0, 0, false, false, 0, 2, 0, false, false, false}},
      {0x0800, {false, 0, 0, false, false, 0, 0, 1, false, false, false}},
      {0x1000, {false, 0, 0, false, false, 0, 0, 0, false, false, false}},
      {0x2000, {false, 0, 0, false, false, 0, 0, 0, true, false, false}},
      {0x4000, {false, 0, 0, false, false, 0, 0, 0, false, true, false}},
      {0x8000, {false, 0, 0, false, false, 0, 0, 0, false, false, true}},
      {0xFFFF, {true, 1, 7, true, true, 3, 3, 1, true, true, true}},
  };
  for (const auto& w : words) {
    SCOPED_TRACE(w.word);
    std::vector<uint8_t> record(61, 0);
    record[0] = 1;
    // The word lies at 54 and 55 with its low byte first.
    record[54] = static_cast<uint8_t>(w.word);
    record[55] = static_cast<uint8_t>(w.word >> 8);
    cam->ScriptReply(sim::Unit::kXu1, 2, record);
    VideoMode mode = kVideoModeNone;
    VideoModeAuxiliaryData aux;
    ASSERT_TRUE(ext.GetVideoMode(mode, aux));
    const Fields got{aux.privacy,       aux.host_flag,      aux.status_value,      aux.status_bit5,
                     aux.horizontal_correction_exceeded, aux.camera_rotate, aux.ptz_check_result,
                     aux.status_bit11,  aux.status_bit13,   aux.track_area_exception, aux.status_bit15};
    EXPECT_TRUE(got == w.fields);
  }
  // Covers all 32 bits. In the last pass `i == bit` holds for none of the 31 flags, so bit 31 is
  // expected to set nothing.
  for (int bit = 0; bit < 32; ++bit) {
    SCOPED_TRACE(bit);
    std::vector<uint8_t> record(61, 0);
    record[0] = 1;
    const uint32_t mask = 1u << bit;
    for (int i = 0; i < 4; ++i) record[56 + i] = static_cast<uint8_t>(mask >> (8 * i));
    cam->ScriptReply(sim::Unit::kXu1, 2, record);
    VideoMode mode = kVideoModeNone;
    VideoModeAuxiliaryData aux;
    ASSERT_TRUE(ext.GetVideoMode(mode, aux));
    for (int i = 0; i < 31; ++i) EXPECT_EQ(aux.value_changed[i], i == bit) << i;
  }
}

// Gives several controls too few bytes for their layouts and expects each read to fail as a whole,
// with the caller's values in place. The lengths are set before the controller makes its first
// request, while the driver still has to learn them.
TEST_F(VendorCommandsTest, ShortRepliesAreNeverDecodedPastTheirEnd) {
  auto cam = AddCamera();
  // A firmware whose records are shorter than the layouts the commands read.
  cam->SetControlLength(sim::Unit::kXu1, 26, 4);
  cam->SetControlLength(sim::Unit::kXu1, 3, 100);
  cam->SetControlLength(sim::Unit::kXu2, 4, 5);
  cam->SetControlLength(sim::Unit::kXu3, 28, 20);
  cam->SetControlLength(sim::Unit::kXu1, 28, 6);
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  int pan = 11, tilt = 22;
  // 4 bytes hold the pan but not the tilt. Neither output may change, so the length has to be
  // checked before the first field is stored.
  EXPECT_FALSE(ext.GetPanTiltAbsoluteValue(pan, tilt));
  EXPECT_EQ(pan, 11);
  EXPECT_EQ(tilt, 22);
  DeviceInfo info;
  info.firmware_version = "keep";
  // 100 bytes end inside the firmware text, which starts at 97 and is 64 bytes long.
  EXPECT_FALSE(ext.GetDeviceInfo(info));
  EXPECT_EQ(info.firmware_version, "keep");
  ImageTemplateInfo head;
  head.slot_mask = 77;
  EXPECT_FALSE(ext.GetImageTemplateInfo(head));
  EXPECT_EQ(head.slot_mask, 77u);
  cam->ClearTranscript();
  // The slot mask occupies offsets 2 to 9, and a 5-byte head holds only part of it. Writing back a
  // mask with invented bytes would drop other templates, so nothing may be sent.
  EXPECT_FALSE(ext.DeleteTemplate(1));
  EXPECT_TRUE(Sets(cam).empty());
  LocalPresetInfo preset;
  preset.id = 1;
  preset.pan = 5;
  EXPECT_FALSE(ext.GetPresetInfoFromCamera(preset));
  EXPECT_EQ(preset.pan, 5);
  uint32_t w = 1, h = 2;
  uint16_t fps = 3;
  // 6 bytes cover the width and half of the height, and the width must not be stored on its own.
  EXPECT_FALSE(ext.GetCameraPlayRes(w, h, fps));
  EXPECT_EQ(w, 1u);
}

// An exposure curve goes out in 255-byte chunks of 126 points, each led by
// its first point's index and 0x02 0x00, until 252 bytes or fewer are left:
// those go in a last chunk with the two flags, over what the chunk before
// left in the buffer. Curves at the edge of a chunk and one point past it.
TEST_F(VendorCommandsTest, ExposureCurveChunksAtTheChunkEdge) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  // 126 points are 252 bytes and fit one last chunk. 127 points need a full chunk and one more
  // point. With 252, a full chunk leaves exactly 252 bytes for the last. With 253, it leaves 254,
  // so a second full chunk goes out and the third carries a single point.
  const struct {
    size_t points;
    std::vector<size_t> starts;  // first point of each chunk
  } cases[] = {{126, {0}}, {127, {0, 126}}, {252, {0, 126}}, {253, {0, 126, 252}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    ExpouseCurve curve;
    // The high byte is 03 for all points and the low byte is the index, so a point in the wrong
    // place or with swapped bytes is recognised.
    for (size_t i = 0; i < c.points; ++i) curve.curve.push_back(static_cast<uint16_t>(0x0300 + i));
    curve.flag_a = 1;
    curve.flag_b = 1;
    cam->ClearTranscript();
    ASSERT_TRUE(ext.SetExpouseCurve(curve));
    const auto sets = Sets(cam);
    ASSERT_EQ(sets.size(), c.starts.size());
    for (size_t k = 0; k < sets.size(); ++k) {
      // The control is one byte longer than the chunk.
      const std::vector<uint8_t>& d = sets[k].data;
      // 3 leading bytes and 126 points of 2 bytes make 255.
      ASSERT_GE(d.size(), 255u);
      const size_t first = c.starts[k];
      const bool last = k + 1 == sets.size();
      const size_t count = last ? c.points - first : 126;
      // The index of the chunk's first point takes a single byte; the largest used here, 252,
      // still fits.
      EXPECT_EQ(d[0], first & 0xFF) << k;
      EXPECT_EQ(d[1], last ? 1 : 0x02) << k;
      EXPECT_EQ(d[2], last ? 1 : 0x00) << k;
      for (size_t p = 0; p < count; ++p) {
        const uint16_t v = static_cast<uint16_t>(0x0300 + first + p);
        ASSERT_EQ(d[3 + 2 * p], v & 0xFF) << k << " point " << p;
        ASSERT_EQ(d[4 + 2 * p], v >> 8) << k << " point " << p;
      }
      // Past the last chunk's points: the previous chunk's bytes.
      const std::vector<uint8_t> rest(d.begin() + 3 + 2 * count, d.begin() + 255);
      // The first chunk has no predecessor, so zeros are expected behind its points. Later ones
      // show what the buffer still held: for 127 points the second chunk has one point in bytes 3
      // and 4, and bytes 5 to 254 repeat the first chunk.
      const std::vector<uint8_t> before =
          k == 0 ? std::vector<uint8_t>(rest.size(), 0)
                 : std::vector<uint8_t>(sets[k - 1].data.begin() + 3 + 2 * count, sets[k - 1].data.begin() + 255);
      EXPECT_EQ(rest, before) << k;
    }
  }
}

TEST_F(VendorCommandsTest, HandshakesAndChunkedRecords) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));

  // Preset status: a preparing write with the id plus 100, then the read.
  PresetInfo stored{5, true, "window"};
  // Stores a record through the setter, so that the getter below has known contents to find.
  ASSERT_TRUE(ext.SetPresetStatus(stored));
  cam->ClearTranscript();
  PresetInfo got;
  got.id = 5;
  ASSERT_TRUE(ext.GetPresetStatus(got));
  ASSERT_FALSE(Sets(cam).empty());
  // 5 + 100 = 105. The first write is looked at, because the preparation must come before the
  // read.
  EXPECT_EQ(Sets(cam).front().data[0], 105);
  EXPECT_TRUE(got.valid);
  EXPECT_EQ(got.name, "window");

  // Preset table: id 200 prepares with the low byte of 300.
  LocalPresetInfo table;
  table.id = 2;
  table.valid = true;
  table.name = "desk";
  table.video_mode = kVideoModeDeskView;
  table.pan = -300;
  table.tilt = 150;
  table.roll = 25;
  table.zoom = 180;
  table.host_x = 0.25f;
  table.host_y = -0.5f;
  table.hostpitch = -200;
  // Values from 0x80 upwards would change if the data passed through a signed or 7-bit type, and
  // each position has its own value.
  for (int i = 0; i < 36; ++i) table.mode_data[i] = static_cast<uint8_t>(0x80 + i);
  // Writing with one command and reading with the other makes the two agree on every field's
  // place, including the negative pan, host y and host pitch.
  ASSERT_TRUE(ext.SyncPresetInfoToCamera(table));
  LocalPresetInfo back;
  back.id = 2;
  ASSERT_TRUE(ext.GetPresetInfoFromCamera(back));
  EXPECT_EQ(back.id, 2);
  EXPECT_TRUE(back.valid);
  EXPECT_EQ(back.name, "desk");
  EXPECT_EQ(back.video_mode, kVideoModeDeskView);
  EXPECT_EQ(back.pan, -300);
  EXPECT_EQ(back.tilt, 150);
  EXPECT_EQ(back.zoom, 180);
  EXPECT_EQ(back.roll, 25);
  EXPECT_FLOAT_EQ(back.host_x, 0.25f);
  EXPECT_FLOAT_EQ(back.host_y, -0.5f);
  EXPECT_EQ(back.hostpitch, -200);
  EXPECT_EQ(std::vector<uint8_t>(back.mode_data, back.mode_data + 36),
            std::vector<uint8_t>(table.mode_data, table.mode_data + 36));
  cam->ClearTranscript();
  LocalPresetInfo high;
  high.id = 200;
  // The result does not matter here; the preparing write is all that is examined. 200 + 100 is
  // 300, or 0x12C, and its low byte 0x2C is the 44 expected below.
  ext.GetPresetInfoFromCamera(high);
  ASSERT_FALSE(Sets(cam).empty());
  EXPECT_EQ(Sets(cam).front().data[0], 44);
  EXPECT_EQ(Sets(cam).front().data[115], 100) << "the preparing record asks zoom 100";

  // Template names: a name is read back only for the index asked.
  ASSERT_TRUE(ext.SetImageTemplateName(2, "studio"));
  std::string name = "old";
  ASSERT_TRUE(ext.GetImageTemplateName(2, name));
  EXPECT_EQ(name, "studio");
  // The reply is for index 3 while 2 was asked. The call still counts as a success, so a caller
  // cannot tell from the return value alone that its text was left as it was.
  cam->ScriptReply(sim::Unit::kXu2, 5, {3, 0, 'x'});
  name = "old";
  ASSERT_TRUE(ext.GetImageTemplateName(2, name));
  EXPECT_EQ(name, "old");

  // Exposure curve: three chunks for 256 points, the flags in the last one.
  ExpouseCurve curve;
  // The points fall from 1023 to 768, so the read-back would differ if chunks were put together in
  // the wrong order.
  for (int i = 0; i < 256; ++i) curve.curve.push_back(static_cast<uint16_t>(1023 - i));
  curve.flag_a = 1;
  curve.flag_b = 1;
  cam->ClearTranscript();
  ASSERT_TRUE(ext.SetExpouseCurve(curve));
  auto sets = Sets(cam);
  // 256 points are split into 126, 126 and 4.
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].data[0], 0);
  EXPECT_EQ(sets[1].data[0], 126);
  EXPECT_EQ(sets[2].data[0], 252);
  EXPECT_EQ(sets[0].data[1], 0x02);
  EXPECT_EQ(sets[2].data[1], 1);
  EXPECT_EQ(sets[2].data[2], 1);
  ExpouseCurve read;
  ASSERT_TRUE(ext.GetExpouseCurve(read));
  EXPECT_EQ(read.curve, curve.curve);
  EXPECT_EQ(read.flag_b, 1);
  // A failing chunk still leaves exactly 256 points.
  sim::Fault f;
  f.kind = sim::Fault::kStall;
  f.selector = 16;
  f.request = sim::kGetCur;
  // Lets the first chunk's read pass and stalls the second, so the failure comes when part of the
  // curve has already arrived.
  f.skip = 1;
  cam->InjectFault(f);
  ExpouseCurve partial;
  EXPECT_FALSE(ext.GetExpouseCurve(partial));
  EXPECT_EQ(partial.curve.size(), 256u);
  ExpouseCurve small;
  // 100 points are 200 bytes, so the first chunk is also the last and carries the flag in byte 1
  // instead of 0x02.
  small.curve.assign(100, 7);
  small.flag_a = 1;
  cam->ClearTranscript();
  ASSERT_TRUE(ext.SetExpouseCurve(small));
  ASSERT_EQ(Sets(cam).size(), 1u);
  EXPECT_EQ(Sets(cam)[0].data[1], 1);

  // Firmware report text in chunks.
  std::vector<std::string> reports;
  ASSERT_TRUE(ext.GetReportData(reports));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].compare(0, 23, "boot=ok;temp=41;fan=off"), 0);
  // Selector 1 tells whether there is a report at all, and the text comes from selector 2. All
  // zeros on the first means that there is none.
  cam->ScriptReply(sim::Unit::kXu2, 1, {0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(ext.GetReportData(reports));
  EXPECT_EQ(reports.size(), 1u) << "nothing to report appends nothing";
  // A report that never ends stops after twenty chunks, each without its last byte.
  cam->ScriptReply(sim::Unit::kXu2, 2, std::vector<uint8_t>(64, 'r'), 25);
  // 25 full chunks are on offer, so the stop comes from the reader's own limit: 20 chunks of 63
  // bytes are 1260 characters.
  ASSERT_TRUE(ext.GetReportData(reports));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], std::string(20 * 63, 'r'));
}

// An id of 0 takes the second extension unit away. Commands for it must fail before any request is
// sent, while those for the first and third unit go on working on the same controller.
TEST_F(VendorCommandsTest, CameraWithoutSecondUnitFailsOnlyItsCommands) {
  sim::CameraIdentity id;
  id.xu2_id = 0;
  auto cam = AddCamera(id);
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  ClearLog();
  cam->ClearTranscript();
  // This form has no success flag, so a failed read looks like mode 0.
  EXPECT_EQ(ext.GetAudioCaptureMode(), 0);
  EXPECT_FALSE(ext.SetFilter(static_cast<FilterMode>(1)));
  EXPECT_TRUE(cam->Transcript().empty());
  EXPECT_NE(Log().find("failed to GetExtensionUnitId"), std::string::npos);
  std::string serial;
  // The serial number is read through the first unit and the preset count through the third.
  EXPECT_TRUE(ext.GetSerialNumber(serial));
  int presets = 0;
  EXPECT_TRUE(ext.GetPresetSupportNum(presets));
  EXPECT_EQ(presets, 8);
}

// The audio-mode reads with a success flag tell a failed read from a camera
// in mode 0; the plain reads cannot.
TEST_F(VendorCommandsTest, CheckedAudioModeReadsReportFailure) {
  auto cam = AddCamera();
  cam->SetControlBytes(sim::Unit::kXu2, 20, {1});
  cam->SetControlBytes(sim::Unit::kXu2, 31, {3});
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  // 9 is a marker that differs from both planted modes, 1 and 3.
  AudioCaptureMode capture = static_cast<AudioCaptureMode>(9);
  AudioDirectionMode direction = static_cast<AudioDirectionMode>(9);
  ASSERT_TRUE(ext.GetAudioCaptureMode(capture));
  ASSERT_TRUE(ext.GetAudioDirectionMode(direction));
  EXPECT_EQ(capture, 1);
  EXPECT_EQ(direction, 3);
  // Fails one selector at a time; the branches below then use only the getters that read the
  // selector at fault.
  for (uint8_t selector : {20, 31}) {
    SCOPED_TRACE(static_cast<int>(selector));
    sim::Fault f;
    f.unit = static_cast<int>(sim::Unit::kXu2);
    f.selector = selector;
    f.request = sim::kGetCur;
    // Two failures are needed, one for the checked read and one for the plain read that follows
    // it.
    f.count = 2;
    cam->InjectFault(f);
    capture = static_cast<AudioCaptureMode>(7);
    direction = static_cast<AudioDirectionMode>(7);
    if (selector == 20) {
      EXPECT_FALSE(ext.GetAudioCaptureMode(capture));
      EXPECT_EQ(capture, 7) << "a failed read changed the caller's mode";
      EXPECT_EQ(ext.GetAudioCaptureMode(), 0);
    } else {
      EXPECT_FALSE(ext.GetAudioDirectionMode(direction));
      EXPECT_EQ(direction, 7) << "a failed read changed the caller's mode";
      EXPECT_EQ(ext.GetAudioDirectionMode(), 0);
    }
  }
}

// Switches the camera to another USB class and back. While it is away it must vanish from the
// camera list, and requests through the old controller must fail.
TEST_F(VendorCommandsTest, SimpleClassSwitchTakesTheCameraOffTheList) {
  auto cam = AddCamera();
  uvc::UVCCameraExtendController ext(InfoOf(cam));
  ASSERT_TRUE(ext.EnableSimpleClassMode(true));
  EXPECT_EQ(cam->state(), sim::UsbState::kSimpleClass);
  std::vector<UVCCameraInfo> list;
  bool has_virtual = false;
  uvc::GetUVCCameraList(list, has_virtual);
  EXPECT_TRUE(list.empty());
  std::string serial;
  EXPECT_FALSE(ext.GetSerialNumber(serial));
  // The camera comes back with a different firmware version, so the new controller can only report
  // it by reading the device record afresh.
  cam->ReturnToUvc("v3.3.0.9_build1");
  uvc::UVCCameraExtendController back(InfoOf(cam));
  DeviceInfo info;
  ASSERT_TRUE(back.GetDeviceInfo(info));
  EXPECT_EQ(info.firmware_version, "v3.3.0.9_build1");
}

}  // namespace

namespace {

// Records the extension-unit queries that reach the kernel interface, so a
// request the driver refuses is seen as well as one the camera answers.
class QueryRecordingSeam : public iokit::KernelSeam {
 public:
  // A copy of one query. The payload is copied too, because the caller's buffer may be gone or
  // reused when a test looks at it.
  struct Query {
    uint8_t selector;
    uint8_t query;
    uint16_t size;
    std::vector<uint8_t> data;  // the payload of a SET_CUR
  };
  // Shares ownership of the layer below and passes file and directory access on to it unchanged.
  explicit QueryRecordingSeam(std::shared_ptr<iokit::KernelSeam> inner) : inner_(std::move(inner)) {}
  int ReadFile(const std::string& path, std::string& content) override {
    return inner_->ReadFile(path, content);
  }
  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    return inner_->ListDir(path, names);
  }
  int Open(const std::string& path, int flags) override { return inner_->Open(path, flags); }
  int Close(int fd) override { return inner_->Close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    // Other ioctls are passed on without being recorded, so `queries` holds extension-unit
    // requests only.
    if (request == UVCIOC_CTRL_QUERY) {
      const auto* q = static_cast<const uvc_xu_control_query*>(arg);
      Query rec{q->selector, q->query, q->size, {}};
      // Only a write has meaningful bytes in the buffer at this point; for the other queries it is
      // there to be filled, so it is not copied. The entry is added before the call goes on, which
      // is what makes a refused request visible.
      if (q->query == UVC_SET_CUR) rec.data.assign(q->data, q->data + q->size);
      queries.push_back(rec);
      // A GET_LEN answer is a 16-bit number, hence the check for a 2-byte buffer. The zero is
      // answered here and never reaches the layer below. With zero_length_selector at -1 no
      // selector matches, because selectors are unsigned bytes, and that turns this answer off.
      if (q->query == UVC_GET_LEN && q->selector == zero_length_selector && q->size == 2) {
        q->data[0] = q->data[1] = 0;
        return 0;
      }
    }
    return inner_->Ioctl(fd, request, arg);
  }
  // Open to the tests, which clear it between steps so that front() and back() belong to the
  // command under test.
  std::vector<Query> queries;
  // A control whose GET_LEN answers 0 (a firmware without that record).
  int zero_length_selector = -1;

 private:
  std::shared_ptr<iokit::KernelSeam> inner_;
};

// One row on how the length of a request is chosen. `ok` is the command's expected result, and the
// last_ fields describe the final query as it reached the kernel interface.
struct PrimitiveCase {
  const char* name;
  uint8_t selector;
  int control_length;     // the length GET_LEN reports; 0 keeps the camera's own
  bool fail_get_len;
  std::function<bool(uvc::UVCCameraExtendController&)> op;
  bool ok;
  uint8_t last_query;     // UVC_SET_CUR or UVC_GET_CUR
  uint16_t last_size;
  std::vector<uint8_t> last_data;  // for a SET_CUR
};

// Judges the queries at the kernel interface instead of the camera's transcript, because the
// 255-byte read is refused by the driver and never gets to the camera. In the row with a 2-byte
// control, 0x0201 starts with 01 02, and only these two of the payload's 8 bytes are sent.
TEST_F(VendorCommandsTest, PrimitivesTakeTheLengthFromTheCamera) {
  const PrimitiveCase cases[] = {
      {"short write is padded to the control's length", 19, 4, false,
       [](auto& c) { return c.SetCompositionStyle(static_cast<CompositionStyle>(3)); }, true,
       UVC_SET_CUR, 4, {3, 0, 0, 0}},
      {"long write is cut to the control's length", 26, 2, false,
       [](auto& c) { return c.SetPanTiltAbsolute(0x0201, 0x0403); }, true, UVC_SET_CUR, 2,
       {0x01, 0x02}},
      {"write without GET_LEN sends the caller's bytes", 24, 0, true,
       [](auto& c) { return c.SetCompositionBias(5, -1); }, true, UVC_SET_CUR, 4,
       {5, 0, 0xFF, 0xFF}},
      {"a negative size sends the control's length of zeros", 19, 4, false,
       [](auto& c) {
         // The data is nonzero on purpose: with a size of -1 none of it may be sent, and the
         // control's 4 bytes go out as zeros.
         unsigned char data[4] = {1, 2, 3, 4};
         return c.SetData(19, data, -1, 0);
       },
       true, UVC_SET_CUR, 4, {0, 0, 0, 0}},
      {"read without GET_LEN asks for 255 bytes", 19, 0, true,
       [](auto& c) {
         // The driver refuses a buffer of the wrong length: the read fails
         // and leaves its output as it was.
         CompositionStyle style = static_cast<CompositionStyle>(9);
         // True if the read succeeded or if the output changed, so the expected false covers both
         // conditions at once.
         return c.GetCompositionStyle(style) || static_cast<int>(style) != 9;
       },
       false, UVC_GET_CUR, 255, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = AddCamera();
    if (c.control_length) cam->SetControlLength(sim::Unit::kXu1, c.selector, c.control_length);
    // The recorder sits on top of a simulated layer for the fixture's kernel, so the queries it
    // notes still go through. It is installed before the controller is built, so the controller's
    // requests pass through it from the start.
    auto seam = std::make_shared<QueryRecordingSeam>(iokit::MakeSimulatedKernelSeam(kernel_));
    iokit::SetKernelSeam(seam);
    uvc::UVCCameraExtendController ext(InfoOf(cam));
    if (c.fail_get_len) {
      // The driver learns a control's length once; the camera's later
      // GET_LEN answers are what the command asks for.
      c.op(ext);
      sim::Fault f;
      f.kind = sim::Fault::kStall;
      f.unit = static_cast<int>(sim::Unit::kXu1);
      f.selector = c.selector;
      f.request = UVC_GET_LEN;
      f.count = -1;
      cam->InjectFault(f);
    }
    // Removes what the controller's setup and the warm-up call sent; otherwise front() would not
    // be the tested command's first query.
    seam->queries.clear();
    EXPECT_EQ(c.op(ext), c.ok);
    ASSERT_FALSE(seam->queries.empty());
    EXPECT_EQ(seam->queries.front().query, UVC_GET_LEN) << "every vendor request asks the length";
    const auto& last = seam->queries.back();
    EXPECT_EQ(last.selector, c.selector);
    EXPECT_EQ(last.query, c.last_query);
    EXPECT_EQ(last.size, c.last_size);
    // Payloads are recorded for writes only, so a read has nothing to compare here.
    if (c.last_query == UVC_SET_CUR) {
      EXPECT_EQ(last.data, c.last_data);
    }
    // Takes this row's camera off the bus before the next row adds its own to the same one.
    bus_->Detach(cam);
  }
}

// A control that reports a length of 0 is read with a GET_CUR of no bytes
// and logged as such; a read that fails keeps the reply at the control's
// length, what it held first and zeros after.
TEST_F(VendorCommandsTest, ZeroLengthAndFailedReads) {
  auto cam = AddCamera();
  auto seam = std::make_shared<QueryRecordingSeam>(iokit::MakeSimulatedKernelSeam(kernel_));
  iokit::SetKernelSeam(seam);
  MacUVCCameraExtendController ext(InfoOf(cam));

  std::vector<uint8_t> reply;
  // The ordinary case comes first as a counterpart: it shows both the control's real length and
  // that no length line is logged for it.
  ASSERT_TRUE(ext.GetCommand(2, reply, 0));
  EXPECT_EQ(reply.size(), 61u);  // the video-mode record
  EXPECT_EQ(Log().find("len: "), std::string::npos) << "a control with a length logs nothing";

  ClearLog();
  seam->zero_length_selector = 2;
  seam->queries.clear();
  // The caller's three bytes must be gone afterwards, as the reply takes the control's length of
  // 0.
  reply = {9, 9, 9};
  ext.GetCommand(2, reply, 0);
  // Exactly two queries: the length, and then a read of no bytes that is still sent.
  ASSERT_EQ(seam->queries.size(), 2u);
  EXPECT_EQ(seam->queries[0].query, UVC_GET_LEN);
  EXPECT_EQ(seam->queries[1].query, UVC_GET_CUR);
  EXPECT_EQ(seam->queries[1].size, 0);
  EXPECT_TRUE(reply.empty());
  EXPECT_NE(Log().find("len: 0"), std::string::npos) << Log();

  seam->zero_length_selector = -1;
  // The real length is answered again and only the read itself fails, so the reply can be brought
  // to 61 bytes before the failure.
  sim::Fault f;
  f.kind = sim::Fault::kStall;
  f.unit = static_cast<int>(sim::Unit::kXu1);
  f.selector = 2;
  f.request = UVC_GET_CUR;
  cam->InjectFault(f);
  ClearLog();
  // After the failure the reply holds 05 06 and 59 zeros. Its contents look like a full record, so
  // only the return value tells that the camera sent nothing.
  reply = {5, 6};
  EXPECT_FALSE(ext.GetCommand(2, reply, 0));
  EXPECT_EQ(reply, Padded({5, 6}, 61));
  EXPECT_NE(Log().find("failed to get data"), std::string::npos);
}

}  // namespace
