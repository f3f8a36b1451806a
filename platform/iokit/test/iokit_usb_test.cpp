/*
 * Checks device listing, descriptor walks, control requests, capture formats and errno mapping
 * from above the kernel seam, and the real seam on temporary files. The fixture tests run against
 * a simulated kernel with one camera on its bus, so they can compare what a caller gets with what
 * the camera received. The format test uses a small hand-written seam instead. The seam is
 * process-wide, so whoever installs one puts the default back afterwards.
 */
#include "iokit/iokit_usb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "iokit/kernel_seam.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"

namespace {

class IOKitUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<sim::SimBus>();
    sim::CameraIdentity a;
    a.busnum = 3;
    // Together with bus 3 this path yields the name "3-1.4.2" and the location that the listing
    // test expects.
    a.port_path = {1, 4, 2};
    cam_ = std::make_shared<sim::SimCamera>(a);
    bus_->Attach(cam_);
    kernel_ = std::make_shared<sim::SimKernel>(bus_);
    iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(kernel_));
  }
  // Without this the next test in the process would still reach this test's kernel and camera.
  void TearDown() override { iokit::SetKernelSeam(nullptr); }

  std::shared_ptr<iokit::UsbInterface> Interface() {
    for (const auto& d : iokit::ListUsbDevices()) {
      // Class 14 with subclass 1 is the video-control interface in the USB video class, the one
      // whose units take the requests below.
      if (d.vendor_id == 0x2E1A) return iokit::UsbInterface::Find(d, 14, 1);
    }
    return nullptr;
  }
  // Sends one class request the way a camera-layer caller would. The size of `data` becomes
  // wLength, so a test picks the request length by sizing the vector, and a GET writes its answer
  // into the same vector.
  iokit::IOReturn Request(iokit::UsbInterface& intf, uint8_t req, uint8_t unit, uint8_t sel,
                          std::vector<uint8_t>& data) {
    iokit::IOUSBDevRequest r;
    // 0x21 is a class request to an interface from host to device, 0xA1 the same from device to
    // host.
    r.bmRequestType = req == UVC_SET_CUR ? 0x21 : 0xA1;
    r.bRequest = req;
    // The selector goes in the high byte: selector 0x0D gives wValue 0x0D00. In wIndex the unit id
    // is the high byte and the interface number the low one.
    r.wValue = static_cast<uint16_t>(sel << 8);
    r.wIndex = static_cast<uint16_t>((unit << 8) | intf.GetInterfaceNumber());
    r.wLength = static_cast<uint16_t>(data.size());
    r.pData = data.data();
    return intf.ControlRequest(0, r);
  }

  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimCamera> cam_;
  std::shared_ptr<sim::SimKernel> kernel_;
};

TEST_F(IOKitUsbTest, ListsDevicesWithLocationFromBusAndPortPath) {
  sim::CameraIdentity b;
  b.product_id = 0x4C01;
  b.busnum = 1;
  b.port_path = {7};
  bus_->Attach(std::make_shared<sim::SimCamera>(b));
  const auto devices = iokit::ListUsbDevices();
  std::map<std::string, iokit::UsbDeviceEntry> by_name;
  // Keyed by name so that the checks don't depend on the listing order.
  for (const auto& d : devices) by_name[d.sysfs_name] = d;
  ASSERT_TRUE(by_name.count("3-1.4.2"));
  // Bus 3 fills bits 24..31, then ports 1, 4 and 2 take one nibble each from bit 20 downwards:
  // 0x03, 1, 4, 2, and zeros for the unused levels.
  EXPECT_EQ(by_name["3-1.4.2"].location_id, 0x03142000u);
  EXPECT_EQ(by_name["3-1.4.2"].product_id, 0x4C04);
  EXPECT_EQ(by_name["3-1.4.2"].name, "Veyra 2");
  ASSERT_TRUE(by_name.count("1-7"));
  EXPECT_EQ(by_name["1-7"].location_id, 0x01700000u);
  // Root hubs are part of the listing too, so callers have to filter by vendor or product.
  ASSERT_TRUE(by_name.count("usb1"));
  EXPECT_EQ(by_name["usb1"].vendor_id, 0x1d6b);

  const auto capture = iokit::ListCaptureDevices();
  ASSERT_EQ(capture.size(), 2u) << "metadata nodes are not capture devices";
  EXPECT_EQ(capture[0].node, "/dev/video0");
  EXPECT_EQ(capture[0].location_id, 0x03142000u);
  EXPECT_EQ(capture[1].node, "/dev/video2");
  EXPECT_EQ(capture[1].product_id, 0x4C01);

  std::vector<iokit::CaptureFormat> formats;
  ASSERT_TRUE(iokit::ListCaptureFormats("/dev/video0", formats));
  // One entry per discrete frame interval.
  ASSERT_EQ(formats.size(), 5u);
  EXPECT_EQ(formats[0].width, 1920u);
  EXPECT_DOUBLE_EQ(formats[0].max_rate, 30.0);
  EXPECT_DOUBLE_EQ(formats[1].min_rate, 15.0);
  EXPECT_EQ(formats[4].width, 640u);
  EXPECT_DOUBLE_EQ(formats[4].min_rate, 7.5);
  // A node that cannot be opened gives false, which a caller can tell apart from a node with an
  // empty format list.
  EXPECT_FALSE(iokit::ListCaptureFormats("/dev/video9", formats));
}

TEST_F(IOKitUsbTest, WalksOnlyTheInterfacesOwnDescriptors) {
  auto intf = Interface();
  ASSERT_TRUE(intf);
  EXPECT_EQ(intf->GetInterfaceNumber(), 0);
  int cs = 0;
  // 0x24 is the class-specific interface descriptor type. Passing nullptr starts the walk behind
  // the interface descriptor, and each result is the starting point of the next call.
  for (const uint8_t* d = intf->FindNextAssociatedDescriptor(nullptr, 0x24); d;
       d = intf->FindNextAssociatedDescriptor(d, 0x24)) {
    ++cs;
    // d[0] is the descriptor's own length, so this checks that the whole descriptor, not just its
    // start, lies inside the configuration set.
    EXPECT_LE(d + d[0], intf->ConfigurationEnd());
  }
  // Header, camera terminal, processing unit, three extension units, output
  // terminal; the streaming interface's header is not included.
  EXPECT_EQ(cs, 7);
}

TEST_F(IOKitUsbTest, ExtensionRequestsGoThroughTheDriverQuery) {
  auto intf = Interface();
  ASSERT_TRUE(intf);
  const uint8_t xu1 = cam_->UnitId(sim::Unit::kXu1);
  std::vector<uint8_t> len(2);
  ASSERT_EQ(Request(*intf, UVC_GET_LEN, xu1, 12, len), iokit::kIOReturnSuccess);
  // The length arrives as two bytes, low byte first: {0x20, 0x00} is 32, the size used for the
  // reads that follow.
  EXPECT_EQ(len[0] | (len[1] << 8), 32);
  std::vector<uint8_t> serial(32);
  ASSERT_EQ(Request(*intf, UVC_GET_CUR, xu1, 12, serial), iokit::kIOReturnSuccess);
  // The buffer is compared as a C string, so the ten characters must be followed by a zero byte
  // within the 32.
  EXPECT_STREQ(reinterpret_cast<const char*>(serial.data()), "VY2A000001");
  std::vector<uint8_t> wrong(16);
  // 16 bytes for a 32-byte control must be refused as a caller's mistake, not reported as a device
  // failure.
  EXPECT_EQ(Request(*intf, UVC_GET_CUR, xu1, 12, wrong), iokit::kIOReturnBadArgument);
  // A selector refused on an existing unit and a request to unit 99 give different codes, so
  // callers can tell the two cases apart.
  EXPECT_EQ(Request(*intf, UVC_GET_CUR, xu1, 13, serial), iokit::kIOReturnUnsupported);
  EXPECT_EQ(Request(*intf, UVC_GET_CUR, 99, 12, serial), iokit::kIOUSBPipeStalled);
  sim::Fault stall;
  stall.kind = sim::Fault::kStall;
  // Selector and request narrow the fault to the very read that succeeded above.
  stall.selector = 12;
  stall.request = UVC_GET_CUR;
  cam_->InjectFault(stall);
  EXPECT_EQ(Request(*intf, UVC_GET_CUR, xu1, 12, serial), iokit::kIOUSBPipeStalled);
  // Requests keep one node handle of their own while the interface is not open.
  EXPECT_EQ(kernel_->OpenHandles(), 1);
  ASSERT_EQ(intf->USBInterfaceOpen(), iokit::kIOReturnSuccess);
  // Opening adds a handle and leaves the one kept for requests in place.
  EXPECT_EQ(kernel_->OpenHandles(), 2);
  cam_->Unplug();
  EXPECT_EQ(Request(*intf, UVC_GET_CUR, xu1, 12, serial), iokit::kIOReturnNoDevice);
  // Closing has to succeed even with the camera gone.
  EXPECT_EQ(intf->USBInterfaceClose(), iokit::kIOReturnSuccess);
  // Dropping the last reference destroys the interface, after which neither its own handle nor the
  // one for requests may remain open.
  intf.reset();
  EXPECT_EQ(kernel_->OpenHandles(), 0);
}

// One row of the table below: `terminal` chooses the camera terminal over the processing unit, and
// `wire` is compared both with the last write the camera saw and with a read back.
struct StandardCase {
  const char* name;
  uint8_t request;
  bool terminal;
  uint8_t selector;
  std::vector<uint8_t> payload;  // SET payload
  std::vector<uint8_t> wire;     // bytes the camera receives
};

TEST_F(IOKitUsbTest, StandardRequestsMapOntoVideoControls) {
  auto intf = Interface();
  ASSERT_TRUE(intf);
  // Multi-byte values are little-endian: {0xF6, 0xFF} is 0xFFF6, or -10 as a signed 16-bit number,
  // and {0x88, 0x13} is 0x1388, or 5000.
  const std::vector<StandardCase> cases = {
      {"brightness -10", UVC_SET_CUR, false, 0x02, {0xF6, 0xFF}, {0xF6, 0xFF}},
      {"power line auto", UVC_SET_CUR, false, 0x05, {3}, {3}},
      {"white balance", UVC_SET_CUR, false, 0x0A, {0x88, 0x13}, {0x88, 0x13}},
      {"manual exposure", UVC_SET_CUR, true, 0x02, {1}, {1}},
      {"auto exposure", UVC_SET_CUR, true, 0x02, {2}, {2}},
      {"zoom 200", UVC_SET_CUR, true, 0x0B, {200, 0}, {200, 0}},
      {"pan tilt relative", UVC_SET_CUR, true, 0x0E, {1, 5, 0xFF, 3}, {1, 5, 0xFF, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t unit = cam_->UnitId(c.terminal ? sim::Unit::kTerminal : sim::Unit::kProcessing);
    // Emptied for each case so that a write left over from an earlier one cannot satisfy the
    // search below.
    cam_->ClearTranscript();
    std::vector<uint8_t> data = c.payload;
    ASSERT_EQ(Request(*intf, c.request, unit, c.selector, data), iokit::kIOReturnSuccess);
    // A control made of two video controls reaches the camera as two writes;
    // the last one carries both fields.
    std::vector<uint8_t> last;
    for (const auto& t : cam_->Transcript()) {
      // Each match overwrites the one before, which leaves the final write in `last`; it stays
      // empty, and the comparison fails, if nothing reached the camera.
      if (t.request == UVC_SET_CUR && t.selector == c.selector && t.unit_id == unit) last = t.data;
    }
    EXPECT_EQ(last, c.wire);
    std::vector<uint8_t> back(c.payload.size());
    ASSERT_EQ(Request(*intf, UVC_GET_CUR, unit, c.selector, back), iokit::kIOReturnSuccess);
    EXPECT_EQ(back, c.wire);
  }
  // Pan and tilt travel as two video controls; both halves reach the camera.
  const uint8_t ct = cam_->UnitId(sim::Unit::kTerminal);
  // Two signed 32-bit fields, low byte first: 0xFFFFF1F0 is a pan of -3600 and 0x00001C20 a tilt
  // of 7200, in arc seconds, so -1 and 2 degrees.
  std::vector<uint8_t> pt = {0xF0, 0xF1, 0xFF, 0xFF, 0x20, 0x1C, 0x00, 0x00};
  ASSERT_EQ(Request(*intf, UVC_SET_CUR, ct, 0x0D, pt), iokit::kIOReturnSuccess);
  // Simulated time passes before the read back, and the position must then equal the target
  // exactly.
  cam_->AdvanceTime(10000);
  std::vector<uint8_t> cur(8);
  ASSERT_EQ(Request(*intf, UVC_GET_CUR, ct, 0x0D, cur), iokit::kIOReturnSuccess);
  EXPECT_EQ(cur, pt);
  // Ranges come from the control's description.
  const uint8_t pu = cam_->UnitId(sim::Unit::kProcessing);
  std::vector<uint8_t> v(2);
  ASSERT_EQ(Request(*intf, UVC_GET_MIN, pu, 0x02, v), iokit::kIOReturnSuccess);
  // The cast restores the sign: the bytes C0 FF join to 65472 as an int, which is -64 in 16 bits.
  EXPECT_EQ(static_cast<int16_t>(v[0] | (v[1] << 8)), -64);
  ASSERT_EQ(Request(*intf, UVC_GET_LEN, pu, 0x02, v), iokit::kIOReturnSuccess);
  EXPECT_EQ(v[0], 2);
  std::vector<uint8_t> modes(1);
  ASSERT_EQ(Request(*intf, UVC_GET_RES, ct, 0x02, modes), iokit::kIOReturnSuccess);
  // For the exposure mode, GET_RES returns a bitmap of supported modes, not a step. Bits 0 and 1
  // are the manual (1) and auto (2) values set in the table above.
  EXPECT_EQ(modes[0] & 0x03, 0x03);
  // The driver exposes no roll control; a wrong length is refused before it.
  std::vector<uint8_t> roll(2);
  EXPECT_EQ(Request(*intf, UVC_GET_CUR, ct, 0x0F, roll), iokit::kIOReturnUnsupported);
  EXPECT_EQ(Request(*intf, UVC_GET_LEN, ct, 0x0F, roll), iokit::kIOReturnUnsupported);
  // Once the driver maps the roll, it is one signed field like the others.
  kernel_->MapRollControl(true);
  roll = {0xDD, 0xFF};  // -35
  ASSERT_EQ(Request(*intf, UVC_SET_CUR, ct, 0x0F, roll), iokit::kIOReturnSuccess);
  // Looks at the camera's own bytes, so a matching error in the set and get paths could not hide
  // here.
  EXPECT_EQ(cam_->ControlBytes(sim::Unit::kTerminal, 0x0F), (std::vector<uint8_t>{0xDD, 0xFF}));
  // Changed from the camera's side to 0x004B, or 75, so the next read has to fetch the current
  // value and cannot return the -35 sent before.
  cam_->SetControlBytes(sim::Unit::kTerminal, 0x0F, {0x4B, 0x00});
  ASSERT_EQ(Request(*intf, UVC_GET_CUR, ct, 0x0F, roll), iokit::kIOReturnSuccess);
  EXPECT_EQ(roll, (std::vector<uint8_t>{0x4B, 0x00}));
  ASSERT_EQ(Request(*intf, UVC_GET_MIN, ct, 0x0F, roll), iokit::kIOReturnSuccess);
  EXPECT_EQ(static_cast<int16_t>(roll[0] | (roll[1] << 8)), -180);
  kernel_->MapRollControl(false);
  std::vector<uint8_t> shortbuf(1);
  // Brightness is two bytes wide, so a one-byte buffer must be refused.
  EXPECT_EQ(Request(*intf, UVC_GET_CUR, pu, 0x02, shortbuf), iokit::kIOReturnBadArgument);
}

// A video node that offers one size with three discrete frame intervals and
// one with a stepwise set, as a driver enumerates them.
class FrameIntervalSeam : public iokit::KernelSeam {
 public:
  int ReadFile(const std::string&, std::string&) override { return -ENOENT; }
  int ListDir(const std::string&, std::vector<std::string>&) override { return -ENOENT; }
  // Only this one path opens. The 7 is a made-up descriptor, which works because every later call
  // on it comes back to this class.
  int Open(const std::string& path, int) override { return path == "/dev/video7" ? 7 : -ENOENT; }
  int Close(int) override { return 0; }
  int Ioctl(int, unsigned long request, void* arg) override {
    if (request == VIDIOC_ENUM_FMT) {
      auto* f = static_cast<v4l2_fmtdesc*>(arg);
      // V4L2 enumerations end with EINVAL at the first index past the last entry; the caller's
      // loop relies on it to stop.
      if (f->index != 0) return -EINVAL;
      f->pixelformat = v4l2_fourcc('M', 'J', 'P', 'G');
      return 0;
    }
    if (request == VIDIOC_ENUM_FRAMESIZES) {
      auto* fs = static_cast<v4l2_frmsizeenum*>(arg);
      if (fs->index > 1) return -EINVAL;
      fs->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      fs->discrete.width = fs->index == 0 ? 1920 : 640;
      fs->discrete.height = fs->index == 0 ? 1080 : 480;
      return 0;
    }
    if (request == VIDIOC_ENUM_FRAMEINTERVALS) {
      auto* fi = static_cast<v4l2_frmivalenum*>(arg);
      if (fi->width == 1920) {
        const uint32_t fps[] = {30, 25, 15};
        if (fi->index > 2) return -EINVAL;
        fi->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        // Intervals are seconds per frame, so 1/25 s stands for 25 frames per second.
        fi->discrete = {1, fps[fi->index]};
        return 0;
      }
      // A stepwise set is described by a single entry at index 0.
      if (fi->index != 0) return -EINVAL;
      fi->type = V4L2_FRMIVAL_TYPE_STEPWISE;
      fi->stepwise.min = {1, 30};  // the shortest interval: the highest rate
      // The longest interval, 2/15 s, gives the lowest rate: 15 / 2 = 7.5 frames per second.
      fi->stepwise.max = {2, 15};
      fi->stepwise.step = {1, 30};
      return 0;
    }
    return -ENOTTY;
  }
};

TEST(IOKitCaptureFormatsTest, EveryDiscreteIntervalIsARangeOfItsOwn) {
  iokit::SetKernelSeam(std::make_shared<FrameIntervalSeam>());
  std::vector<iokit::CaptureFormat> formats;
  ASSERT_TRUE(iokit::ListCaptureFormats("/dev/video7", formats));
  iokit::SetKernelSeam(nullptr);
  std::vector<std::tuple<uint32_t, uint32_t, double, double>> got;
  for (const auto& f : formats) got.emplace_back(f.width, f.height, f.min_rate, f.max_rate);
  // Discrete intervals have equal minimum and maximum rates; the stepwise one spans 7.5 to 30. All
  // these rates are exact in a double, so plain equality works.
  const std::vector<std::tuple<uint32_t, uint32_t, double, double>> want = {
      {1920, 1080, 30, 30}, {1920, 1080, 25, 25}, {1920, 1080, 15, 15}, {640, 480, 7.5, 30}};
  EXPECT_EQ(got, want);
  std::vector<iokit::CaptureFormat> none;
  iokit::SetKernelSeam(std::make_shared<FrameIntervalSeam>());
  // This seam knows no /dev/video0, so the open fails and the listing must say so.
  EXPECT_FALSE(iokit::ListCaptureFormats("/dev/video0", none));
  iokit::SetKernelSeam(nullptr);
}

TEST(IOKitErrnoTest, DeviceGoneCodesComeFromDisconnects) {
  EXPECT_EQ(iokit::IOReturnFromErrno(ENODEV), iokit::kIOReturnNoDevice);
  EXPECT_EQ(iokit::IOReturnFromErrno(ECONNREFUSED), iokit::kIOReturnNotResponding);
  EXPECT_EQ(iokit::IOReturnFromErrno(ETIMEDOUT), iokit::kIOReturnTimeout);
  // The video driver answers an extension-unit query of the wrong size with ENOBUFS, hence a bad
  // argument and not a lack of memory.
  EXPECT_EQ(iokit::IOReturnFromErrno(ENOBUFS), iokit::kIOReturnBadArgument);
  EXPECT_EQ(iokit::IOReturnFromErrno(EPIPE), iokit::kIOUSBPipeStalled);
}

TEST(RealKernelSeamTest, ReadsFilesAndRefusesSymlinkedLeaves) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/iokit-seam-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/idVendor";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("2e1a\n", f);
  std::fclose(f);
  const std::string link = std::string(dir) + "/link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  auto seam = iokit::MakeRealKernelSeam();
  std::string content;
  EXPECT_EQ(seam->ReadFile(file, content), 0);
  EXPECT_EQ(content, "2e1a\n");
  // The target was readable a moment ago under its own name, so the refusal comes from the link
  // alone.
  EXPECT_EQ(seam->ReadFile(link, content), -ELOOP);
  std::vector<std::string> names;
  EXPECT_EQ(seam->ListDir(dir, names), 0);
  // The file and the link; "." and ".." are left out of listings.
  EXPECT_EQ(names.size(), 2u);
  EXPECT_LT(seam->Open(std::string(dir) + "/missing", O_RDONLY), 0);
  // An ioctl the file does not know comes back as a negative errno.
  const int fd = seam->Open("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  uvc_xu_control_query q{};
  EXPECT_EQ(seam->Ioctl(fd, UVCIOC_CTRL_QUERY, &q), -ENOTTY);
  EXPECT_EQ(seam->Close(fd), 0);
  // rmdir removes only an empty directory, so both entries have to go first.
  unlink(link.c_str());
  unlink(file.c_str());
  rmdir(dir);
}

}  // namespace
