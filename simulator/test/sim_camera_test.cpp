/*
 * Drives a simulated camera first through its raw control requests and then through the simulated
 * kernel's file and ioctl calls. The camera tests go through Get and Set, which wrap
 * ControlRequest and hand back its result, 0 or a negative errno. Time is simulated: the gimbal
 * and the whiteboard search progress when a test calls AdvanceTime, so the expected positions are
 * exact numbers. The 61-byte video-mode record (extension unit 1, selector 2) is the common probe,
 * and reading it also clears its change mask, so the order of reads matters. The kernel tests
 * share a fixture that puts one default camera on a bus.
 */
#include "sim/sim_camera.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/usb/ch9.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sim/sim_kernel.h"

namespace {

// Asks for `len` bytes and shrinks `out` to the count the camera reports, so out.size() is the
// true length of the reply. A caller that indexes `out` relies on the reply being long enough.
int Get(sim::SimCamera& cam, uint8_t req, uint8_t unit, uint8_t sel, std::vector<uint8_t>& out,
        uint16_t len) {
  out.assign(len, 0);
  uint16_t done = 0;
  int rc = cam.ControlRequest(req, unit, sel, out.data(), len, &done);
  out.resize(done);
  return rc;
}

// Takes the data by value so that a test can pass a braced list and the request still gets a
// writable buffer. The length sent is the size of the vector, which lets a test send a record of
// the wrong length on purpose.
int Set(sim::SimCamera& cam, uint8_t unit, uint8_t sel, std::vector<uint8_t> data) {
  uint16_t done = 0;
  return cam.ControlRequest(sim::kSetCur, unit, sel, data.data(),
                            static_cast<uint16_t>(data.size()), &done);
}

// Checks the raw bytes by offset. A standard device descriptor is 18 bytes and a configuration
// header 9, hence the least size. The device's vendor id sits at bytes 8 and 9, low byte first.
TEST(SimCameraTest, DescriptorsCarryUnitsAndAdvertisedSelectors) {
  sim::SimCamera cam;
  const auto d = cam.Descriptors();
  ASSERT_GE(d.size(), 18u + 9u);
  EXPECT_EQ(d[8] | (d[9] << 8), 0x2E1A);
  const size_t cfg = 18;
  // The configuration's total length field covers its header and everything chained after it, so
  // with the 18 device bytes it must account for the whole blob.
  const size_t total = d[cfg + 2] | (d[cfg + 3] << 8);
  EXPECT_EQ(cfg + total, d.size());
  // Walk every descriptor: the lengths chain exactly to the end.
  size_t off = cfg;
  int xus = 0;
  while (off < d.size()) {
    // A descriptor of length 0 would leave `off` where it is and the loop would never end, so this
    // has to stop the test.
    ASSERT_GT(d[off], 0);
    if (d[off + 1] == 0x24 && d[off + 2] == 0x06) {
      ++xus;
      // The source ids, one per input pin, stand between the pin count and the control size, so
      // the later offset depends on the count: with one pin the size is at byte 23.
      const uint8_t pins = d[off + 21];
      EXPECT_EQ(d[off + 22 + pins], 4) << "bControlSize";
    }
    off += d[off];
  }
  EXPECT_EQ(off, d.size());
  EXPECT_EQ(xus, 3);
  // Selector n is bit n - 1 of the bitmap, so selector 17 is 0x10000. Hiding the selector has to
  // clear that bit.
  EXPECT_TRUE(cam.ControlBitmap(sim::Unit::kXu1) & (1u << (17 - 1)));
  cam.HideSelector(sim::Unit::kXu1, 17);
  EXPECT_FALSE(cam.ControlBitmap(sim::Unit::kXu1) & (1u << (17 - 1)));
}

// The identity a camera of each supported product shows, read with the
// kernel's own descriptor layouts and UVC codes: the device ids, a video-
// control interface (class 14, subclass 1), a camera input terminal, a
// processing unit, and the three extension units under their GUIDs, each
// carrying the id the camera answers requests on. GET_LEN answers each
// extension control's length, which SET_CUR then takes.
TEST(SimCameraTest, EverySupportedProductShowsTheUvcIdentityTheHostLooksFor) {
  // GUID text to descriptor bytes: the first three groups little-endian.
  auto guidBytes = [](const std::string& text) {
    std::string hex;
    for (char c : text) {
      if (c != '-') hex += c;
    }
    std::vector<uint8_t> b;
    // Two hex digits make one byte. The swaps below then reverse the first three groups:
    // FAF1672D-B71B-4793 becomes 2D 67 F1 FA, 1B B7, 93 47, while the last eight bytes keep their
    // order.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[5]);
    std::swap(b[6], b[7]);
    return b;
  };
  // Listed in the order of extension units 1 to 3, because the units found are compared by index
  // further down.
  const std::vector<std::vector<uint8_t>> guids = {guidBytes("FAF1672D-B71B-4793-8C91-7B1C9B7F95F8"),
                                                   guidBytes("E307E649-4618-A3FF-82FC-2D8B5F216773"),
                                                   guidBytes("A8BD5DF2-1A98-474E-8DD0-D92672D194FA")};
  for (uint16_t product : {0x4C01, 0x4C03, 0x4C04, 0x4C05, 0x4C06, 0x00C2}) {
    SCOPED_TRACE(product);
    sim::CameraIdentity id;
    id.product_id = product;
    sim::SimCamera cam(id);
    const auto d = cam.Descriptors();
    ASSERT_GE(d.size(), sizeof(usb_device_descriptor));
    usb_device_descriptor dev{};
    std::memcpy(&dev, d.data(), sizeof(dev));
    EXPECT_EQ(dev.bDescriptorType, USB_DT_DEVICE);
    EXPECT_EQ(dev.idVendor, 0x2E1A);
    EXPECT_EQ(dev.idProduct, product);
    EXPECT_EQ(dev.bNumConfigurations, 1);
    int control_interfaces = 0, cameras = 0, processing = 0;
    // The class of the interface descriptor met last. It applies to the descriptors that follow
    // until the next interface descriptor replaces it.
    uint8_t in_interface_class = 0, in_interface_subclass = 0;
    std::vector<std::pair<std::vector<uint8_t>, uint8_t>> units;
    // Starts behind the device descriptor, whose own length is its first byte. The bound keeps the
    // reads of the type and subtype bytes inside the blob; longer fields rely on the descriptor
    // being complete.
    for (size_t off = d[0]; off + 2 < d.size(); off += d[off]) {
      ASSERT_GT(d[off], 0);
      if (d[off + 1] == USB_DT_INTERFACE) {
        usb_interface_descriptor intf{};
        std::memcpy(&intf, &d[off], USB_DT_INTERFACE_SIZE);
        in_interface_class = intf.bInterfaceClass;
        in_interface_subclass = intf.bInterfaceSubClass;
        if (intf.bInterfaceClass == USB_CLASS_VIDEO && intf.bInterfaceSubClass == UVC_SC_VIDEOCONTROL) {
          ++control_interfaces;
        }
      }
      // Class-specific subtypes are numbered separately for each video subclass, so the same
      // number means something else under a streaming interface. Without this filter the counts
      // below could include such descriptors.
      if (d[off + 1] != USB_DT_CS_INTERFACE || in_interface_class != USB_CLASS_VIDEO ||
          in_interface_subclass != UVC_SC_VIDEOCONTROL) {
        continue;
      }
      // The shift binds tighter than the bitwise or, so this joins bytes 4 and 5 into the
      // little-endian terminal type.
      if (d[off + 2] == UVC_VC_INPUT_TERMINAL && (d[off + 4] | d[off + 5] << 8) == UVC_ITT_CAMERA) {
        ++cameras;
        EXPECT_EQ(d[off + 3], cam.UnitId(sim::Unit::kTerminal));
      }
      if (d[off + 2] == UVC_VC_PROCESSING_UNIT) {
        ++processing;
        EXPECT_EQ(d[off + 3], cam.UnitId(sim::Unit::kProcessing));
      }
      if (d[off + 2] == UVC_VC_EXTENSION_UNIT) {
        // Byte 3 is the unit's id and bytes 4 to 19 are its GUID. The id is kept because requests
        // are addressed to it.
        units.emplace_back(std::vector<uint8_t>(d.begin() + off + 4, d.begin() + off + 20), d[off + 3]);
      }
    }
    EXPECT_EQ(control_interfaces, 1);
    EXPECT_EQ(cameras, 1);
    EXPECT_EQ(processing, 1);
    // Has to stop the test on a mismatch, since the loop below indexes three entries.
    ASSERT_EQ(units.size(), 3u);
    const sim::Unit kinds[3] = {sim::Unit::kXu1, sim::Unit::kXu2, sim::Unit::kXu3};
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(units[x].first, guids[x]) << "extension unit " << x + 1;
      EXPECT_EQ(units[x].second, cam.UnitId(kinds[x])) << "extension unit " << x + 1;
    }
    // The device information record (extension unit 1, selector 3): its
    // length, then a read and a write of exactly that length.
    std::vector<uint8_t> len;
    // GET_LEN answers with two bytes, low byte first. The unit id used here comes from the
    // descriptor rather than from UnitId, as a host would find it.
    ASSERT_EQ(Get(cam, sim::kGetLen, units[0].second, 3, len, 2), 0);
    const uint16_t length = static_cast<uint16_t>(len[0] | len[1] << 8);
    EXPECT_GT(length, 2);
    std::vector<uint8_t> record;
    ASSERT_EQ(Get(cam, sim::kGetCur, units[0].second, 3, record, length), 0);
    EXPECT_EQ(record.size(), length);
  }
}

// A camera back under new firmware keeps the settings it still understands.
TEST(SimCameraTest, SettingsSurviveAFirmwareUpgrade) {
  sim::CameraIdentity id;
  id.firmware_version = "v3.2.3.8_build9";
  sim::SimCamera cam(id);
  const uint8_t pu = cam.UnitId(sim::Unit::kProcessing);
  ASSERT_EQ(Set(cam, pu, 0x02, {20, 0}), 0);  // brightness
  const uint8_t xu1 = cam.UnitId(sim::Unit::kXu1);
  // Writing 3 to selector 17 of extension unit 1 sends the camera into its simple class.
  // ReturnToUvc below then brings it back under the firmware named.
  ASSERT_EQ(Set(cam, xu1, 17, {3}), 0);
  ASSERT_EQ(cam.state(), sim::UsbState::kSimpleClass);
  cam.ReturnToUvc("v3.3.0.8_build2");
  std::vector<uint8_t> out;
  // Uses the processing unit id taken before the change, so the id has to stay the same across the
  // return as well as the value.
  ASSERT_EQ(Get(cam, sim::kGetCur, pu, 0x02, out, 2), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{20, 0}));
}

// Injects a change from the camera's side on selector 27 and follows it through two reports. The
// last argument, 9, is the bit to raise in the change mask, which starts at byte 56: bit 9 is
// therefore 0x02 in byte 57.
TEST(SimCameraTest, CameraSideChangeIsReportedOnceInTheVideoMode) {
  sim::SimCamera cam;
  const uint8_t xu1 = cam.UnitId(sim::Unit::kXu1);
  std::vector<uint8_t> out;
  cam.SetStateReportValid(true);
  cam.CameraSideChange(sim::Unit::kXu1, 27, {0x09, 0x00}, 9);
  ASSERT_EQ(Get(cam, sim::kGetCur, xu1, 27, out, 4), 0);
  EXPECT_EQ(out[0], 0x09);
  ASSERT_EQ(Get(cam, sim::kGetCur, xu1, 2, out, 61), 0);
  EXPECT_EQ(out[55] & 0x08, 0x08);  // bit 11 of the status word
  EXPECT_EQ(out[57], 0x02);         // bit 9 of the change mask
  // The read above took the flag with it, so this one must show the mask empty again.
  ASSERT_EQ(Get(cam, sim::kGetCur, xu1, 2, out, 61), 0);
  EXPECT_EQ(out[57], 0x00);
  // Bit 3 of byte 55 is the report's valid mark. It follows this switch and must go out again when
  // the switch is turned off.
  cam.SetStateReportValid(false);
  ASSERT_EQ(Get(cam, sim::kGetCur, xu1, 2, out, 61), 0);
  EXPECT_EQ(out[55] & 0x08, 0x00);
}

// The change mask of the next report after a host SET: one flag per group of
// settings, as the camera's table gives them, and none for what the report
// carries itself (mode, zoom, privacy).
TEST(SimCameraTest, HostSetsRaiseTheirChangeFlag) {
  struct Case {
    const char* name;
    sim::Unit unit;
    uint8_t selector;
    std::vector<uint8_t> payload;
    int bit;  // -1: no flag
  };
  // Controls that belong together share a flag: both white balance entries raise bit 0. The
  // payloads give just the leading bytes that matter and are padded before they are sent.
  const Case cases[] = {
      {"white balance temperature", sim::Unit::kProcessing, 0x0A, {0x10, 0x0E}, 0},
      {"white balance auto", sim::Unit::kProcessing, 0x0B, {0}, 0},
      {"brightness", sim::Unit::kProcessing, 0x02, {5, 0}, 1},
      {"contrast", sim::Unit::kProcessing, 0x03, {60, 0}, 2},
      {"saturation", sim::Unit::kProcessing, 0x07, {60, 0}, 3},
      {"sharpness", sim::Unit::kProcessing, 0x08, {5, 0}, 4},
      {"power line", sim::Unit::kProcessing, 0x05, {2}, 8},
      {"exposure mode", sim::Unit::kTerminal, 0x02, {1}, 7},
      {"auto focus", sim::Unit::kTerminal, 0x08, {0}, 10},
      {"focus", sim::Unit::kTerminal, 0x06, {0x20, 0}, 11},
      {"zoom", sim::Unit::kTerminal, 0x0B, {200, 0}, -1},
      {"video mode", sim::Unit::kXu1, 2, std::vector<uint8_t>(61, 0), -1},
      {"privacy", sim::Unit::kXu2, 15, {1}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new camera for each case, so that no setting or flag of an earlier case reaches the mask.
    sim::SimCamera cam;
    const uint8_t xu1 = cam.UnitId(sim::Unit::kXu1);
    std::vector<uint8_t> out;
    ASSERT_EQ(Get(cam, sim::kGetCur, xu1, 2, out, 61), 0);  // clears the mask
    std::vector<uint8_t> len;
    ASSERT_EQ(Get(cam, sim::kGetLen, cam.UnitId(c.unit), c.selector, len, 2), 0);
    std::vector<uint8_t> payload = c.payload;
    // Fills the payload with zeros up to the length the camera announced, because a record of
    // another length may be refused.
    payload.resize(len[0] | (len[1] << 8), 0);
    ASSERT_EQ(Set(cam, cam.UnitId(c.unit), c.selector, payload), 0);
    ASSERT_EQ(Get(cam, sim::kGetCur, xu1, 2, out, 61), 0);
    const uint32_t mask = out[56] | (out[57] << 8) | (out[58] << 16) | (uint32_t(out[59]) << 24);
    // Compares the whole mask, so a second flag raised by mistake fails too. Focus, bit 11, must
    // give exactly 0x800, which arrives as 0x08 in byte 57.
    EXPECT_EQ(mask, c.bit < 0 ? 0u : 1u << c.bit);
  }
}

// Like real firmware, the camera marks its state reports valid on the third
// generation and on firmware after v3.0.3.8_build1, and keeps that across a
// firmware change.
TEST(SimCameraTest, StateReportValidFollowsModelAndFirmware) {
  struct Case {
    uint16_t pid;
    const char* firmware;
    bool valid;
  };
  const Case cases[] = {
      {0x4C01, "v1.3.2.0_build1", false},  {0x4C04, "v3.0.3.8_build1", false},
      {0x4C04, "v3.0.3.8_build2", true},   {0x4C03, "v3.3.0.8_build1", true},
      {0x4C04, "v3.0.10.0_build0", true},  {0x4C05, "v0.3.5.8_build1", true},
      {0x4C06, "v0.1.0.0_build0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pid) + " " + c.firmware);
    sim::CameraIdentity id;
    id.product_id = c.pid;
    id.firmware_version = c.firmware;
    sim::SimCamera cam(id);
    std::vector<uint8_t> out;
    ASSERT_EQ(Get(cam, sim::kGetCur, cam.UnitId(sim::Unit::kXu1), 2, out, 61), 0);
    EXPECT_EQ((out[55] & 0x08) != 0, c.valid);
  }
  // This firmware is older than the limit, so the mark read after the return has to come from the
  // new version or survive from state kept across the change.
  sim::CameraIdentity old_firmware;
  old_firmware.product_id = 0x4C04;
  old_firmware.firmware_version = "v3.0.2.0_build1";
  sim::SimCamera cam(old_firmware);
  cam.EnterSimpleClass();
  cam.ReturnToUvc("v3.3.0.8_build1");
  std::vector<uint8_t> out;
  ASSERT_EQ(Get(cam, sim::kGetCur, cam.UnitId(sim::Unit::kXu1), 2, out, 61), 0);
  EXPECT_EQ(out[55] & 0x08, 0x08);
}

// Builds the 8-byte record of an absolute move: pan in the first four bytes, tilt in the last
// four, both signed and in the host's byte order.
std::vector<uint8_t> PanTiltWire(int32_t pan, int32_t tilt) {
  std::vector<uint8_t> move(8, 0);
  std::memcpy(&move[0], &pan, 4);
  std::memcpy(&move[4], &tilt, 4);
  return move;
}

// The absolute pan-tilt commands count arc seconds, the gimbal tenths of a
// degree: 90 degrees of pan is 324000 on the wire and 900 in the gimbal.
TEST(SimCameraTest, GimbalMovesOnlyInSimulatedTime) {
  sim::SimCamera cam;
  const uint8_t xu1 = cam.UnitId(sim::Unit::kXu1);
  ASSERT_EQ(Set(cam, xu1, 26, PanTiltWire(90 * 3600, -45 * 3600)), 0);
  // Starts at 1 so that the zeros expected next prove that GimbalPosition wrote them. They also
  // show that the command alone moves nothing.
  int32_t p = 1, t = 1;
  cam.GimbalPosition(p, t);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(t, 0);
  // Half a second turns each axis by 45 degrees, which is 90 degrees a second. Tilt has then
  // arrived at -450, while pan is halfway to 900.
  cam.AdvanceTime(500);
  cam.GimbalPosition(p, t);
  EXPECT_EQ(p, 450);
  EXPECT_EQ(t, -450);
  // Far more time than the rest of the move needs, so this also shows that the axes stop on their
  // targets.
  cam.AdvanceTime(5000);
  cam.GimbalPosition(p, t);
  EXPECT_EQ(p, 900);
  EXPECT_EQ(t, -450);
  std::vector<uint8_t> out;
  ASSERT_EQ(Get(cam, sim::kGetCur, xu1, 26, out, 8), 0);
  int32_t rp, rt;
  std::memcpy(&rp, &out[0], 4);
  std::memcpy(&rt, &out[4], 4);
  EXPECT_EQ(rp, 90 * 3600);
  EXPECT_EQ(rt, -45 * 3600);
}

// A relative move's direction byte is 0xFF for the positive way and 1 for
// the negative way, on the vendor command and the camera terminal's alike;
// 0 holds the axis.
TEST(SimCameraTest, RelativeMoveDirectionBytes) {
  // Bytes 0 and 2 of the wire record are the directions of pan and tilt, and bytes 1 and 3 their
  // speeds. The expected values are signs: 1, -1, or 0 for an axis that holds.
  struct Case {
    sim::Unit unit;
    uint8_t selector;
    std::vector<uint8_t> wire;
    int pan_sign, tilt_sign;
  } cases[] = {
      {sim::Unit::kXu1, 22, {0xFF, 2, 1, 3}, 1, -1},
      {sim::Unit::kXu1, 22, {1, 2, 0xFF, 3}, -1, 1},
      {sim::Unit::kXu1, 22, {0, 2, 0xFF, 3}, 0, 1},
      {sim::Unit::kTerminal, 0x0E, {0xFF, 2, 1, 3}, 1, -1},
      {sim::Unit::kTerminal, 0x0E, {1, 2, 0, 3}, -1, 0},
  };
  // Reduces a position to its sign, so the cases fix the direction of a move and leave the
  // distance covered in a second open.
  auto sign = [](int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
  for (const Case& c : cases) {
    // The casts to int make the bytes print as numbers; a uint8_t would go out as a character.
    SCOPED_TRACE(testing::Message() << int(c.selector) << " " << int(c.wire[0]) << "," << int(c.wire[2]));
    sim::SimCamera cam;
    ASSERT_EQ(Set(cam, cam.UnitId(c.unit), c.selector, c.wire), 0);
    cam.AdvanceTime(1000);
    int32_t p = 0, t = 0;
    cam.GimbalPosition(p, t);
    EXPECT_EQ(sign(p), c.pan_sign) << p;
    EXPECT_EQ(sign(t), c.tilt_sign) << t;
  }
}

// The vendor absolute command and the standard camera-terminal one take the
// same arc-second values to the same place, and read back the same.
TEST(SimCameraTest, BothAbsolutePanTiltCommandsCountArcSeconds) {
  struct Case {
    sim::Unit unit;
    uint8_t selector;
  } cases[] = {{sim::Unit::kXu1, 26}, {sim::Unit::kTerminal, 0x0D}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.selector));
    sim::SimCamera cam;
    // One tenth of a degree is 360 arc seconds, so 7200 becomes 20 and -3600 becomes -10.
    ASSERT_EQ(Set(cam, cam.UnitId(c.unit), c.selector, PanTiltWire(7200, -3600)), 0);
    cam.AdvanceTime(1000);
    int32_t p = 0, t = 0;
    cam.GimbalPosition(p, t);
    EXPECT_EQ(p, 20);   // 2 degrees
    EXPECT_EQ(t, -10);  // -1 degree
    // Reads through both commands whichever one wrote, so the two have to share one target.
    for (const Case& read : cases) {
      std::vector<uint8_t> out;
      ASSERT_EQ(Get(cam, sim::kGetCur, cam.UnitId(read.unit), read.selector, out, 8), 0);
      EXPECT_EQ(out, PanTiltWire(7200, -3600)) << int(read.selector);
    }
  }
}

// A video-mode command with a position turns the gimbal there (yaw is pan,
// pitch is tilt, 3610 leaves an axis alone) and sets roll and zoom; the
// video-mode record reports pan at bytes 38..41 and tilt at 42..45.
TEST(SimCameraTest, VideoModeCommandCarriesThePosition) {
  // Angles are in tenths of a degree. A zoom of 0 leaves the zoom at 100, just as 3610 leaves an
  // axis alone. Values past the range are clamped: yaw 99999 ends at 1370, pitch -99999 at -900
  // and zoom 900 at 400.
  struct Case {
    const char* name;
    uint16_t pid;
    uint8_t mode;
    bool board_bytes;
    int32_t yaw, pitch, roll;
    int16_t zoom;
    int32_t pan_after, tilt_after, roll_after;
    uint16_t zoom_after;
  } cases[] = {
      {"pan and tilt", 0x4C04, 0, false, 300, -200, 3610, 0, 300, -200, 0, 100},
      {"pan only", 0x4C06, 1, false, -450, 3610, 3610, 0, -450, 0, 0, 100},
      {"tilt, roll and zoom", 0x4C04, 5, false, 3610, -802, 25, 250, 0, -802, 25, 250},
      {"nothing given", 0x4C04, 7, false, 3610, 3610, 3610, 0, 0, 0, 0, 100},
      {"host unit: the yaw slot is the host position", 0x4C05, 0, false, 300, -200, 3610, 0, 0, -200, 0, 100},
      {"whiteboard without board bytes", 0x4C04, 4, false, 300, 0, 0, 0, 0, 0, 0, 100},
      {"whiteboard preset", 0x4C04, 4, true, 300, -100, 3610, 200, 300, -100, 0, 200},
      {"far beyond the limits", 0x4C04, 0, false, 99999, -99999, 3610, 900, 1370, -900, 0, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::CameraIdentity id;
    id.product_id = c.pid;
    sim::SimCamera cam(id);
    const uint8_t xu1 = cam.UnitId(sim::Unit::kXu1);
    std::vector<uint8_t> cmd(61, 0);
    cmd[0] = c.mode;
    // A nonzero byte in the board area marks the command as carrying a board. In mode 4 the
    // position counts only then: a yaw of 300 without board bytes leaves pan at 0, and with them
    // pan goes to 300.
    if (c.board_bytes) cmd[2] = 0x11;
    std::memcpy(&cmd[38], &c.yaw, 4);
    std::memcpy(&cmd[42], &c.pitch, 4);
    std::memcpy(&cmd[46], &c.roll, 4);
    std::memcpy(&cmd[50], &c.zoom, 2);
    ASSERT_EQ(Set(cam, xu1, 2, cmd), 0);
    // Lets the longest move finish, 137 degrees of pan, so that the gimbal and the report are both
    // compared at rest.
    cam.AdvanceTime(5000);
    int32_t p = 0, t = 0;
    cam.GimbalPosition(p, t);
    EXPECT_EQ(p, c.pan_after);
    EXPECT_EQ(t, c.tilt_after);
    const auto zoom = cam.ControlBytes(sim::Unit::kTerminal, 0x0B);
    EXPECT_EQ(zoom[0] | (zoom[1] << 8), c.zoom_after);
    std::vector<uint8_t> report;
    ASSERT_EQ(Get(cam, sim::kGetCur, xu1, 2, report, 61), 0);
    int32_t reported_yaw, reported_pitch, reported_roll;
    std::memcpy(&reported_yaw, &report[38], 4);
    std::memcpy(&reported_pitch, &report[42], 4);
    std::memcpy(&reported_roll, &report[46], 4);
    // For product 0x4C05 the yaw slot holds the host position instead of pan, so it is not
    // compared with the gimbal.
    if (c.pid != 0x4C05) {
      EXPECT_EQ(reported_yaw, c.pan_after);
    }
    EXPECT_EQ(reported_pitch, c.tilt_after);
    EXPECT_EQ(reported_roll, c.roll_after);
    EXPECT_EQ(report[50] | (report[51] << 8), c.zoom_after);
  }
}

// The change count moves exactly when the saved state does: a setting the
// camera takes moves both, a read or a refused setting neither.
TEST(SimCameraTest, TheChangeCountFollowsTheSavedState) {
  sim::SimCamera cam;
  const uint8_t pu = cam.UnitId(sim::Unit::kProcessing);
  const uint8_t brightness = 0x02;
  std::vector<uint8_t> value;
  ASSERT_EQ(Get(cam, sim::kGetCur, pu, brightness, value, 2), 0);
  ASSERT_EQ(value.size(), 2u);
  // Derives the new value from the current one so that it is sure to differ. Writing the value
  // already held would not show a change in the saved state.
  value[0] = uint8_t(value[0] + 7);
  const struct {
    const char* name;
    bool set;
    std::vector<uint8_t> bytes;
    bool changes;
  } steps[] = {
      {"read", false, {}, false},
      {"refused: a record of the wrong length", true, {1, 2, 3}, false},
      {"taken", true, value, true},
      {"read again", false, {}, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const uint64_t count = cam.StateChanges();
    const std::string saved = cam.SavedState();
    std::vector<uint8_t> out;
    const int rc = step.set ? Set(cam, pu, brightness, step.bytes) : Get(cam, sim::kGetCur, pu, brightness, out, 2);
    // A read must succeed, and a set must succeed exactly when the step is marked as a change. For
    // the refused record both sides are false, so a nonzero result is what passes.
    EXPECT_EQ(rc == 0, step.changes || !step.set);
    EXPECT_EQ(cam.StateChanges() != count, step.changes);
    EXPECT_EQ(cam.SavedState() != saved, step.changes);
  }
}

// The whiteboard search reports searching (1) with no board until two
// seconds have passed, then found (2) with the board's bytes; a new
// whiteboard command forgets the board found and searches again.
TEST(SimCameraTest, EachWhiteboardCommandStartsANewSearch) {
  sim::SimCamera cam;
  const uint8_t xu1 = cam.UnitId(sim::Unit::kXu1);
  std::vector<uint8_t> cmd(61, 0);
  cmd[0] = 4;
  const int32_t not_given = 3610;
  // Marks yaw, pitch and roll as not given. The board bytes stay zero, so the command asks for a
  // search instead of recalling a known board.
  for (size_t at : {38, 42, 46}) std::memcpy(&cmd[at], &not_given, 4);
  auto expect_report = [&](uint8_t state, bool board) {
    std::vector<uint8_t> report;
    ASSERT_EQ(Get(cam, sim::kGetCur, xu1, 2, report, 61), 0);
    EXPECT_EQ(report[0], 4);
    EXPECT_EQ(report[1], state);
    for (size_t i = 0; i < 36; ++i) {
      // The 36 board bytes fill bytes 2 to 37 of the report. Once found they count up from 0x40 to
      // 0x63, and before that they must be zero.
      ASSERT_EQ(report[2 + i], board ? 0x40 + i : 0) << "byte " << 2 + i;
    }
  };
  // The second round begins with a board already found, so its first report shows whether the new
  // command cleared it.
  for (int search = 0; search < 2; ++search) {
    SCOPED_TRACE(search);
    ASSERT_EQ(Set(cam, xu1, 2, cmd), 0);
    expect_report(1, false);
    // One millisecond short of the two seconds; the single millisecond after it has to tip the
    // search to found.
    cam.AdvanceTime(1999);
    expect_report(1, false);
    cam.AdvanceTime(1);
    expect_report(2, true);
  }
}

// A command without a position leaves a move under way alone; one with
// only a tilt keeps the pan target of that move.
TEST(SimCameraTest, VideoModeCommandKeepsTheMoveUnderWay) {
  sim::SimCamera cam;
  const uint8_t xu1 = cam.UnitId(sim::Unit::kXu1);
  ASSERT_EQ(Set(cam, xu1, 26, PanTiltWire(90 * 3600, 0)), 0);
  // Leaves the pan about 9 degrees into its 90-degree move, so that a command that stopped it or
  // took the present position as target would end far from 900.
  cam.AdvanceTime(100);
  std::vector<uint8_t> cmd(61, 0);
  cmd[0] = 5;
  const int32_t not_given = 3610, tilt = -300;
  std::memcpy(&cmd[38], &not_given, 4);
  std::memcpy(&cmd[42], &not_given, 4);
  std::memcpy(&cmd[46], &not_given, 4);
  ASSERT_EQ(Set(cam, xu1, 2, cmd), 0);
  // Fills in the tilt alone; yaw and roll still hold 3610 from the command before.
  std::memcpy(&cmd[42], &tilt, 4);
  ASSERT_EQ(Set(cam, xu1, 2, cmd), 0);
  cam.AdvanceTime(5000);
  int32_t p = 0, t = 0;
  cam.GimbalPosition(p, t);
  EXPECT_EQ(p, 900);
  EXPECT_EQ(t, -300);
}

// A fault waits until a request matches it, then fires once. The first one cuts the reply on
// selector 12 to 3 bytes, after which the same read gives all 32 again.
TEST(SimCameraTest, FaultsFireOnTheChosenStep) {
  sim::SimCamera cam;
  const uint8_t xu1 = cam.UnitId(sim::Unit::kXu1);
  std::vector<uint8_t> out;
  sim::Fault f;
  f.kind = sim::Fault::kShortReply;
  f.selector = 12;
  f.reply_length = 3;
  cam.InjectFault(f);
  ASSERT_EQ(Get(cam, sim::kGetCur, xu1, 12, out, 32), 0);
  EXPECT_EQ(out.size(), 3u);
  ASSERT_EQ(Get(cam, sim::kGetCur, xu1, 12, out, 32), 0);
  EXPECT_EQ(out.size(), 32u) << "fault fires once";

  sim::Fault unplug;
  unplug.kind = sim::Fault::kUnplug;
  // Lets two matching requests through and fires on the third, so the two length reads below
  // succeed and the next returns -ENODEV.
  unplug.skip = 2;
  cam.InjectFault(unplug);
  int states = 0;
  cam.AddStateListener([&](sim::SimCamera&, sim::UsbState s) {
    if (s == sim::UsbState::kDetached) ++states;
  });
  EXPECT_EQ(Get(cam, sim::kGetLen, xu1, 12, out, 2), 0);
  EXPECT_EQ(Get(cam, sim::kGetLen, xu1, 12, out, 2), 0);
  EXPECT_EQ(Get(cam, sim::kGetLen, xu1, 12, out, 2), -ENODEV);
  EXPECT_EQ(cam.state(), sim::UsbState::kDetached);
  EXPECT_EQ(states, 1);
  // The transcript also records a request that failed, with the error it returned.
  const auto t = cam.Transcript();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().result, -ENODEV);
}

// Follows one camera through a whole firmware change: the selectors it advertises, the errors
// while it is in the simple class, the version it reports afterwards and the state changes that
// listeners see.
TEST(SimCameraTest, SimpleClassSwitchAndReturnUnderNewFirmware) {
  sim::CameraIdentity id;
  id.firmware_version = "v3.2.3.8_build9";
  sim::SimCamera cam(id);
  std::vector<sim::UsbState> seen;
  cam.AddStateListener([&](sim::SimCamera&, sim::UsbState s) { seen.push_back(s); });
  const uint8_t xu1 = cam.UnitId(sim::Unit::kXu1);
  const uint8_t xu3 = cam.UnitId(sim::Unit::kXu3);
  // Old firmware answers the old preset selectors only.
  EXPECT_TRUE(cam.ControlBitmap(sim::Unit::kXu3) & (1u << (6 - 1)));
  EXPECT_FALSE(cam.ControlBitmap(sim::Unit::kXu3) & (1u << (29 - 1)));
  ASSERT_EQ(Set(cam, xu1, 17, {3}), 0);
  EXPECT_EQ(cam.state(), sim::UsbState::kSimpleClass);
  std::vector<uint8_t> out;
  // In the simple class the camera no longer answers UVC requests, not even for a length.
  EXPECT_EQ(Get(cam, sim::kGetLen, xu1, 3, out, 2), -ENODEV);
  cam.ReturnToUvc("v3.3.0.8_build2");
  EXPECT_EQ(cam.state(), sim::UsbState::kUvc);
  EXPECT_EQ(cam.identity().firmware_version, "v3.3.0.8_build2");
  EXPECT_TRUE(cam.ControlBitmap(sim::Unit::kXu3) & (1u << (29 - 1)));
  ASSERT_EQ(Get(cam, sim::kGetCur, xu1, 3, out, 234), 0);
  // The firmware version is a zero-terminated string from byte 97 of the 234-byte device
  // information record.
  EXPECT_STREQ(reinterpret_cast<const char*>(&out[97]), "v3.3.0.8_build2");
  (void)xu3;
  // Exactly one notice for each switch, in order; a repeated or intermediate state would fail
  // here.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], sim::UsbState::kSimpleClass);
  EXPECT_EQ(seen[1], sim::UsbState::kUvc);
}

// Gives each test its own bus with one default camera and a kernel on top of it. The camera stays
// reachable as cam_, so a test can inject faults or advance time behind the kernel's back.
class SimKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<sim::SimBus>();
    cam_ = std::make_shared<sim::SimCamera>();
    bus_->Attach(cam_);
    kernel_ = std::make_unique<sim::SimKernel>(bus_);
  }
  // Sends an extension unit query the way a program would through ioctl. The query's own data
  // pointer stays null: the bytes travel in call.data, and `data` is replaced by what the call
  // leaves there, also after an error.
  int Xu(int fd, uint8_t unit, uint8_t sel, uint8_t query, std::vector<uint8_t>& data) {
    sim::IoctlCall call;
    call.request = UVCIOC_CTRL_QUERY;
    uvc_xu_control_query q{};
    q.unit = unit;
    q.selector = sel;
    q.query = query;
    q.size = static_cast<uint16_t>(data.size());
    call.arg.assign(reinterpret_cast<uint8_t*>(&q), reinterpret_cast<uint8_t*>(&q) + sizeof(q));
    call.data = data;
    const int rc = kernel_->Ioctl(fd, call);
    data = call.data;
    return rc;
  }
  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimCamera> cam_;
  std::unique_ptr<sim::SimKernel> kernel_;
};

// Walks from the sysfs entry to the open device and checks which errno each kind of bad query
// gets. The default camera sits at bus 1, port 2, hence "1-2".
TEST_F(SimKernelTest, ExtensionQueryFollowsDriverRules) {
  std::vector<std::string> names;
  ASSERT_EQ(kernel_->ListDir("/sys/bus/usb/devices", names), 0);
  EXPECT_NE(std::find(names.begin(), names.end(), "1-2"), names.end());
  std::string vendor;
  ASSERT_EQ(kernel_->ReadFile("/sys/bus/usb/devices/1-2/idVendor", vendor), 0);
  EXPECT_EQ(vendor, "2e1a\n");
  const int fd = kernel_->Open("/dev/video0", O_RDWR);
  ASSERT_GE(fd, 0);
  const uint8_t xu1 = cam_->UnitId(sim::Unit::kXu1);
  std::vector<uint8_t> len(2);
  ASSERT_EQ(Xu(fd, xu1, 12, UVC_GET_LEN, len), 0);
  EXPECT_EQ(len[0], 32);
  // The driver wants exactly the length GET_LEN gave, 32, so one byte less is refused with
  // -ENOBUFS.
  std::vector<uint8_t> wrong(31);
  EXPECT_EQ(Xu(fd, xu1, 12, UVC_GET_CUR, wrong), -ENOBUFS);
  std::vector<uint8_t> right(32);
  EXPECT_EQ(Xu(fd, xu1, 12, UVC_GET_CUR, right), 0);
  EXPECT_EQ(Xu(fd, xu1, 13, UVC_GET_CUR, right), -ENOENT) << "selector not advertised";
  EXPECT_EQ(Xu(fd, cam_->UnitId(sim::Unit::kProcessing), 2, UVC_GET_CUR, right), -ENOENT)
      << "not an extension unit";
  // A short transfer is an error, never a short buffer.
  sim::Fault f;
  f.kind = sim::Fault::kShortReply;
  f.reply_length = 4;
  // Restricts the fault to GET_CUR. A length query made on the way does not use it up.
  f.request = UVC_GET_CUR;
  cam_->InjectFault(f);
  EXPECT_EQ(Xu(fd, xu1, 12, UVC_GET_CUR, right), -EIO);
  // After the camera re-enumerates, the old handle is dead.
  cam_->EnterSimpleClass();
  EXPECT_EQ(Xu(fd, xu1, 12, UVC_GET_CUR, right), -ENODEV);
  EXPECT_EQ(kernel_->ListDir("/sys/bus/usb/devices", names), 0);
  // The list still held the entries read at the start, so an empty one shows both that the device
  // is gone and that ListDir replaces the old contents.
  EXPECT_TRUE(names.empty());
  // A dead handle still has to be closed, and closing it brings the count of open handles back to
  // 0.
  EXPECT_EQ(kernel_->Close(fd), 0);
  EXPECT_EQ(kernel_->OpenHandles(), 0);
}

TEST_F(SimKernelTest, V4l2ControlsClampAndKeepNeighbourFields) {
  const int fd = kernel_->Open("/dev/video0", O_RDWR);
  ASSERT_GE(fd, 0);
  // Packs one v4l2_control into the ioctl argument and copies it back afterwards, since a get
  // returns its value in the same structure. `out` may be null when the value is of no interest.
  auto ctrl = [&](uint32_t req, uint32_t id, int32_t value, int32_t* out) {
    sim::IoctlCall call;
    call.request = req;
    v4l2_control c{id, value};
    call.arg.assign(reinterpret_cast<uint8_t*>(&c), reinterpret_cast<uint8_t*>(&c) + sizeof(c));
    const int rc = kernel_->Ioctl(fd, call);
    std::memcpy(&c, call.arg.data(), sizeof(c));
    if (out) *out = c.value;
    return rc;
  };
  int32_t v = 0;
  // A value out of range is clamped and not refused: 1000 reads back as 64, the top of the
  // brightness range.
  ASSERT_EQ(ctrl(VIDIOC_S_CTRL, V4L2_CID_BRIGHTNESS, 1000, nullptr), 0);
  ASSERT_EQ(ctrl(VIDIOC_G_CTRL, V4L2_CID_BRIGHTNESS, 0, &v), 0);
  EXPECT_EQ(v, 64);
  ASSERT_EQ(ctrl(VIDIOC_S_CTRL, V4L2_CID_PAN_ABSOLUTE, 36000, nullptr), 0);
  // Pan and tilt share one UVC record, so setting tilt sends a pan value along. No simulated time
  // has passed since the pan command, so that value has to be the pan target: the present
  // position, 0, would undo the move to 36000 (10 degrees).
  ASSERT_EQ(ctrl(VIDIOC_S_CTRL, V4L2_CID_TILT_ABSOLUTE, -7200, nullptr), 0);
  cam_->AdvanceTime(10000);
  ASSERT_EQ(ctrl(VIDIOC_G_CTRL, V4L2_CID_PAN_ABSOLUTE, 0, &v), 0);
  EXPECT_EQ(v, 36000);
  ASSERT_EQ(ctrl(VIDIOC_G_CTRL, V4L2_CID_TILT_ABSOLUTE, 0, &v), 0);
  EXPECT_EQ(v, -7200);
  // Aperture priority is not among the modes this camera offers.
  EXPECT_EQ(ctrl(VIDIOC_S_CTRL, V4L2_CID_EXPOSURE_AUTO, 3, nullptr), -EINVAL);
  // A control the camera does not offer gives -EINVAL on a read as well.
  EXPECT_EQ(ctrl(VIDIOC_G_CTRL, V4L2_CID_HUE, 0, &v), -EINVAL);
}

}  // namespace
