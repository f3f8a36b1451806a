#include <linux/usb/video.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "iokit/iokit_usb.h"
#include "mac/uvc_camera_control_imp.h"
#include "sim/sim_host.h"
#include "uvc_sim_fixture.h"

namespace {

using ChannelTest = UvcSimTest;

TEST_F(ChannelTest, ListsOnlySupportedCamerasWithTheirCaptureIndex) {
  std::vector<UVCCameraInfo> list(3);
  bool has_virtual = true;
  uvc::GetUVCCameraList(list, has_virtual);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(has_virtual) << "the flag is the caller's";

  sim::CameraIdentity unsupported;
  unsupported.product_id = 0x4C02;
  unsupported.port_path = {1};
  AddCamera(unsupported);
  sim::CameraIdentity a;
  a.product_id = 0x4C05;
  a.port_path = {3, 2};
  AddCamera(a);
  sim::CameraIdentity b;
  b.product_id = 0x00C2;
  b.busnum = 2;
  b.port_path = {4};
  AddCamera(b);
  uvc::GetUVCCameraList(list, has_virtual);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].product_id, 0x4C05);
  EXPECT_EQ(list[0].location_id, 0x01320000u);
  EXPECT_EQ(list[0].unique_id, "0x13200002e1a4c05");
  EXPECT_EQ(list[0].name, "Veyra 2");
  // Video devices: the unsupported camera's node comes first.
  EXPECT_EQ(list[0].capture_index, 1);
  EXPECT_EQ(list[1].product_id, 0x00C2);
  EXPECT_EQ(list[1].unique_id, "0x24000002e1a00c2");
  EXPECT_EQ(list[1].capture_index, 2);
}

TEST_F(ChannelTest, FindsUnitIdsByDescriptorAndGuid) {
  sim::CameraIdentity id;
  id.xu2_id = 0;
  id.xu3_id = 21;
  auto cam = AddCamera(id);
  MacUVCCameraControl channel(InfoOf(cam));
  EXPECT_EQ(channel.GetTerminalId(), 1);
  EXPECT_EQ(channel.GetProcessUnitId(), 3);
  EXPECT_EQ(channel.GetExtensionUnitId(), 6);
  EXPECT_EQ(channel.GetExtensionUnit2Id(), 0);
  EXPECT_EQ(channel.GetExtensionUnit3Id(), 21);
  EXPECT_EQ(channel.GetCapabilities(6, 12), 0x03);
  // Capabilities the camera does not tell are none.
  sim::Fault f;
  f.kind = sim::Fault::kFail;
  f.selector = 12;
  f.request = UVC_GET_INFO;
  cam->InjectFault(f);
  EXPECT_EQ(channel.GetCapabilities(6, 12), 0);
  // The only video device is the first of the system's list.
  std::vector<UVCCameraInfo> list;
  bool has_virtual = false;
  uvc::GetUVCCameraList(list, has_virtual);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].capture_index, 0);
}

TEST_F(ChannelTest, ZeroLengthDescriptorEndsTheWalk) {
  auto cam = AddCamera();
  // Zero the length of the second extension unit's descriptor.
  cam->SetDescriptorPatch([](std::vector<uint8_t>& d) {
    for (size_t off = 18; off + 3 < d.size() && d[off] != 0; off += d[off]) {
      if (d[off + 1] == 0x24 && d[off + 2] == 0x06 && d[off + 3] == 9) {
        d[off] = 0;
        return;
      }
    }
  });
  MacUVCCameraControl channel(InfoOf(cam));
  EXPECT_EQ(channel.GetTerminalId(), 1);
  EXPECT_EQ(channel.GetProcessUnitId(), 3);
  EXPECT_EQ(channel.GetExtensionUnitId(), 6);
  EXPECT_EQ(channel.GetExtensionUnit2Id(), 0);
  EXPECT_EQ(channel.GetExtensionUnit3Id(), 0);
}

// Offset of the first class-specific video-control descriptor of this
// subtype (and unit id, when given) in a configuration descriptor.
size_t ChannelTestDescriptorAt(const std::vector<uint8_t>& d, uint8_t subtype, int unit = -1) {
  for (size_t off = 0; off + 3 < d.size() && d[off] != 0; off += d[off]) {
    if (d[off + 1] == 0x24 && d[off + 2] == subtype && (unit < 0 || d[off + 3] == unit)) return off;
  }
  ADD_FAILURE() << "no descriptor of subtype " << int(subtype);
  return 0;
}

TEST_F(ChannelTest, DescriptorWalkKeepsToTheHeaderAndTheControlSizes) {
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> patch;
    int terminal, processing, xu1, xu2, xu3;
  } cases[] = {
      // An extension unit without controls (bControlSize, after its one
      // input pin, is 0) is no unit to send to.
      {"xu1 without controls",
       [](std::vector<uint8_t>& d) { d[ChannelTestDescriptorAt(d, 0x06, 6) + 23] = 0; }, 1, 3, 0, 9, 12},
      // A descriptor of another subtype that carries an extension unit's
      // GUID is no extension unit.
      {"xu1 under another subtype",
       [](std::vector<uint8_t>& d) { d[ChannelTestDescriptorAt(d, 0x06, 6) + 2] = 0x07; }, 1, 3, 0, 9, 12},
      // The header's total length ends inside the third extension unit: it
      // is not read, the units before it are.
      {"total ends inside xu3",
       [](std::vector<uint8_t>& d) {
         const size_t h = ChannelTestDescriptorAt(d, 0x01);
         const size_t xu3 = ChannelTestDescriptorAt(d, 0x06, 12);
         const size_t total = xu3 - h + 20;
         d[h + 5] = total & 0xFF;
         d[h + 6] = total >> 8;
       },
       1, 3, 6, 9, 0},
      // A terminal of 15 bytes still covers its bControlSize (byte 14); the
      // 3 bytes after it walk as a descriptor of another type.
      {"terminal of fifteen bytes",
       [](std::vector<uint8_t>& d) {
         const size_t t = ChannelTestDescriptorAt(d, 0x02);
         ASSERT_EQ(d[t], 18);
         d[t] = 15;
         d[t + 15] = 3;
         d[t + 16] = 0x05;
       },
       1, 3, 6, 9, 12},
      // The first class-specific descriptor is not a video-control header:
      // nothing is walked.
      {"no header", [](std::vector<uint8_t>& d) { d[ChannelTestDescriptorAt(d, 0x01) + 2] = 0x0F; }, 0, 0, 0, 0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simtest::InstallSimulatedKernel(&bus_, &kernel_);
    auto cam = AddCamera();
    cam->SetDescriptorPatch(c.patch);
    MacUVCCameraControl channel(InfoOf(cam));
    EXPECT_EQ(channel.GetTerminalId(), c.terminal);
    EXPECT_EQ(channel.GetProcessUnitId(), c.processing);
    EXPECT_EQ(channel.GetExtensionUnitId(), c.xu1);
    EXPECT_EQ(channel.GetExtensionUnit2Id(), c.xu2);
    EXPECT_EQ(channel.GetExtensionUnit3Id(), c.xu3);
  }
}

TEST_F(ChannelTest, TheOpenerClosesTheInterfaceAfterItsRequest) {
  auto cam = AddCamera();
  MacUVCCameraControl channel(InfoOf(cam));
  ASSERT_EQ(kernel_->OpenHandles(), 0);
  uint8_t len[2] = {0, 0};
  ASSERT_TRUE(channel.GetData(kUVCGetLen, 12, 6, 2, len));
  EXPECT_EQ(len[0], 32);
  EXPECT_EQ(kernel_->OpenHandles(), 0) << "the first request opened the interface and must close it";
}

TEST_F(ChannelTest, AbsentCameraGivesAChannelThatNeverTouchesTheBus) {
  auto cam = AddCamera();
  const UVCCameraInfo info = InfoOf(cam);
  cam->Unplug();
  ClearLog();
  MacUVCCameraControl channel(info);
  EXPECT_EQ(channel.GetExtensionUnitId() + channel.GetExtensionUnit2Id() +
                channel.GetExtensionUnit3Id() + channel.GetProcessUnitId() +
                channel.GetTerminalId(),
            0);
  uint8_t buf[2] = {0, 0};
  EXPECT_FALSE(channel.GetData(kUVCGetLen, 12, 6, 2, buf));
  EXPECT_FALSE(channel.SetData(12, 6, 2, buf));
  EXPECT_EQ(channel.GetCapabilities(6, 12), 0);
  EXPECT_TRUE(cam->Transcript().empty());
  EXPECT_EQ(Log(), "");
}

TEST_F(ChannelTest, DeviceGoneDuringTransferSilencesTheChannel) {
  auto cam = AddCamera();
  MacUVCCameraControl channel(InfoOf(cam));
  const int xu1 = channel.GetExtensionUnitId();
  ASSERT_NE(xu1, 0);
  sim::Fault unplug;
  unplug.kind = sim::Fault::kUnplug;
  unplug.selector = 12;
  cam->InjectFault(unplug);
  ClearLog();
  uint8_t len[2] = {0, 0};
  EXPECT_FALSE(channel.GetData(kUVCGetLen, 12, xu1, 2, len));
  const std::string log = Log();
  // The code is logged as a signed decimal with its text.
  EXPECT_NE(log.find("rc1: -536870208, info1: no such device"), std::string::npos) << log;
  EXPECT_EQ(channel.GetExtensionUnitId(), 0) << "the lookup after the failure finds no device";
  const size_t seen = cam->Transcript().size();
  cam->Replug();
  EXPECT_EQ(channel.GetExtensionUnitId(), 0) << "a re-attached camera needs a new channel";
  EXPECT_EQ(cam->Transcript().size(), seen);
  MacUVCCameraControl fresh(InfoOf(cam));
  EXPECT_TRUE(fresh.GetData(kUVCGetLen, 12, fresh.GetExtensionUnitId(), 2, len));
}

TEST_F(ChannelTest, FailedTransferLooksTheInterfaceUpAgain) {
  auto cam = AddCamera();
  MacUVCCameraControl channel(InfoOf(cam));
  sim::Fault stall;
  stall.kind = sim::Fault::kStall;
  stall.selector = 12;
  stall.request = UVC_GET_LEN;
  cam->InjectFault(stall);
  uint8_t len[2] = {0, 0};
  EXPECT_FALSE(channel.GetData(kUVCGetLen, 12, 6, 2, len));
  EXPECT_EQ(channel.GetExtensionUnitId(), 6) << "a stall leaves the camera in place";
  EXPECT_TRUE(channel.GetData(kUVCGetLen, 12, 6, 2, len));
  EXPECT_EQ(len[0], 32);
  // The channel keeps at most one node handle, and none once it is gone.
  EXPECT_LE(kernel_->OpenHandles(), 1);
}

// Counts the reads of a device's descriptor file: every lookup of the
// control interface reads it once.
class DescriptorReadCounter : public iokit::KernelSeam {
 public:
  explicit DescriptorReadCounter(std::shared_ptr<iokit::KernelSeam> inner) : inner_(std::move(inner)) {}
  int ReadFile(const std::string& path, std::string& content) override {
    if (path.size() >= 12 && path.compare(path.size() - 12, 12, "/descriptors") == 0) ++reads;
    return inner_->ReadFile(path, content);
  }
  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    return inner_->ListDir(path, names);
  }
  int Open(const std::string& path, int flags) override { return inner_->Open(path, flags); }
  int Close(int fd) override { return inner_->Close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override { return inner_->Ioctl(fd, request, arg); }
  std::atomic<int> reads{0};

 private:
  std::shared_ptr<iokit::KernelSeam> inner_;
};

// Only a transfer fault sends the channel looking for its interface again:
// answered requests and controls the system cannot reach leave it be.
TEST_F(ChannelTest, OnlyATransferFaultLooksTheInterfaceUpAgain) {
  auto cam = AddCamera();
  auto counter = std::make_shared<DescriptorReadCounter>(iokit::MakeSimulatedKernelSeam(kernel_));
  iokit::SetKernelSeam(counter);
  MacUVCCameraControl channel(InfoOf(cam));
  const int xu = channel.GetExtensionUnitId();
  ASSERT_NE(xu, 0);
  struct Step {
    const char* name;
    int error;  // the camera's answer: 0, or the errno its request fails with
    bool answered;
    int lookups;
  } steps[] = {
      {"answered", 0, true, 0},
      {"answered again", 0, true, 0},
      {"a control the driver cannot reach", ENOENT, false, 0},
      {"an I/O error", EIO, false, 1},
      {"answered after the lookup", 0, true, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.error != 0) {
      sim::Fault fault;
      fault.kind = sim::Fault::kFail;
      fault.selector = 12;
      fault.request = UVC_GET_LEN;
      fault.error = s.error;
      cam->InjectFault(fault);
    }
    const int before = counter->reads;
    uint8_t len[2] = {0, 0};
    EXPECT_EQ(channel.GetData(kUVCGetLen, 12, xu, 2, len), s.answered);
    EXPECT_EQ(counter->reads - before, s.lookups);
  }
}

// A device-gone answer, from opening the node or from the request itself,
// drops the interface, so that the next request looks it up again even
// where no lookup follows a failure by itself; other failures keep it.
TEST_F(ChannelTest, ADeviceGoneAnswerDropsTheInterface) {
  auto cam = AddCamera();
  auto counter = std::make_shared<DescriptorReadCounter>(iokit::MakeSimulatedKernelSeam(kernel_));
  iokit::SetKernelSeam(counter);
  auto imp = MacUVCCameraControlImp::InitWithUVCCameraInfo(InfoOf(cam));
  ASSERT_TRUE(imp);
  const int xu = imp->UnitId("UVC_EXTENSION_UNIT_ID");
  ASSERT_NE(xu, 0);
  struct Step {
    const char* name;
    int open_error;     // errno of the node's next open, or 0
    int request_error;  // errno the camera answers the request with, or 0
    bool answered;
    int lookups;
  } steps[] = {
      {"the node cannot be opened: no device", ENODEV, 0, false, 0},
      {"answered after a lookup", 0, 0, true, 1},
      {"the request finds no device", 0, ENODEV, false, 0},
      {"answered after a lookup again", 0, 0, true, 1},
      {"an I/O error", 0, EIO, false, 0},
      {"answered on the same interface", 0, 0, true, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.open_error != 0) kernel_->FailOpens(s.open_error, 1);
    if (s.request_error != 0) {
      sim::Fault fault;
      fault.selector = 12;
      fault.request = UVC_GET_LEN;
      fault.error = s.request_error;
      cam->InjectFault(fault);
    }
    const int before = counter->reads;
    uint8_t len[2] = {0, 0};
    iokit::IOUSBDevRequest r;
    r.bmRequestType = 0xA1;
    r.bRequest = kUVCGetLen;
    r.wValue = 12 << 8;
    r.wIndex = static_cast<uint16_t>(xu << 8);
    r.wLength = 2;
    r.pData = len;
    EXPECT_EQ(imp->SendControllerRequeset(r), s.answered);
    EXPECT_EQ(counter->reads - before, s.lookups);
    if (s.answered) EXPECT_EQ(len[0], 32);
  }
}

// Every channel open to one camera shares one recursive lock, so that the
// camera's standard and vendor controllers never overlap on the wire; other
// cameras keep their own, and the lock goes with the camera's last channel.
TEST_F(ChannelTest, ChannelsOfOneCameraShareOneRecursiveLock) {
  auto cam = AddCamera();
  sim::CameraIdentity second;
  second.busnum = 2;
  auto other = AddCamera(second);
  const UVCCameraInfo info = InfoOf(cam);
  auto a = MacUVCCameraControlImp::InitWithUVCCameraInfo(info);
  auto b = MacUVCCameraControlImp::InitWithUVCCameraInfo(info);
  auto c = MacUVCCameraControlImp::InitWithUVCCameraInfo(InfoOf(other));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(&a->lock(), &b->lock());
  EXPECT_NE(&a->lock(), &c->lock());

  std::unique_lock<std::recursive_mutex> held(a->lock());
  {
    // Recursive: an operation holding the lock still sends on either channel.
    std::lock_guard<std::recursive_mutex> again(b->lock());
    uint8_t len[2] = {0, 0};
    EXPECT_TRUE(b->GetData(kUVCGetLen, 12, b->UnitId("UVC_EXTENSION_UNIT_ID"), 2, len));
  }
  bool same_camera_free = true;
  bool other_camera_free = false;
  std::thread probe([&] {
    same_camera_free = b->lock().try_lock();
    if (same_camera_free) b->lock().unlock();
    other_camera_free = c->lock().try_lock();
    if (other_camera_free) c->lock().unlock();
  });
  probe.join();
  EXPECT_FALSE(same_camera_free);
  EXPECT_TRUE(other_camera_free);

  std::weak_ptr<std::recursive_mutex> shared = MacUVCCameraControlImp::CameraLock(info);
  EXPECT_FALSE(shared.expired());
  held.unlock();
  a.reset();
  b.reset();
  EXPECT_TRUE(shared.expired());
}

// Requests on one channel from two threads while failures make the channel
// look its interface up again: each request still goes out whole, with the
// interface number of the moment it is sent.
TEST_F(ChannelTest, RequestsRaceWithTheLookupAfterAFailure) {
  auto cam = AddCamera();
  MacUVCCameraControl channel(InfoOf(cam));
  const int xu1 = channel.GetExtensionUnitId();
  ASSERT_NE(xu1, 0);
  sim::Fault stall;
  stall.kind = sim::Fault::kStall;
  stall.selector = 13;
  stall.request = UVC_GET_LEN;
  stall.count = -1;
  cam->InjectFault(stall);
  std::atomic<int> good{0};
  std::thread failing([&] {
    uint8_t len[2] = {0, 0};
    for (int i = 0; i < 200; ++i) EXPECT_FALSE(channel.GetData(kUVCGetLen, 13, xu1, 2, len));
  });
  for (int i = 0; i < 200; ++i) {
    uint8_t len[2] = {0, 0};
    if (channel.GetData(kUVCGetLen, 12, xu1, 2, len) && len[0] == 32) ++good;
  }
  failing.join();
  EXPECT_EQ(good.load(), 200);
}

TEST_F(ChannelTest, OpenRefusalsByKind) {
  auto cam = AddCamera();
  MacUVCCameraControl channel(InfoOf(cam));
  uint8_t len[2] = {0, 0};
  // Held elsewhere: the request goes out all the same.
  kernel_->FailOpens(EBUSY, 1);
  EXPECT_TRUE(channel.GetData(kUVCGetLen, 12, 6, 2, len));
  EXPECT_EQ(len[0], 32);
  // Any other refusal fails the request, names the code, and sends nothing.
  MacUVCCameraControl other(InfoOf(cam));
  cam->ClearTranscript();
  ClearLog();
  kernel_->FailOpens(EACCES, 1);
  EXPECT_FALSE(other.GetData(kUVCGetLen, 12, 6, 2, len));
  EXPECT_NE(Log().find("open usb failed! rc = -536870207, info: privilege violation"),
            std::string::npos)
      << Log();
  EXPECT_TRUE(cam->Transcript().empty());
  EXPECT_TRUE(other.GetData(kUVCGetLen, 12, 6, 2, len)) << "the next request opens again";
}

TEST_F(ChannelTest, MediaFormatsKeepMaximumThenMinimumRateWithoutRepeats) {
  auto cam = AddCamera();
  const UVCCameraInfo info = InfoOf(cam);
  std::vector<UVCMediaFormat> formats;
  MacUVCCameraControl::GetMediaFormatList(info, formats);
  std::vector<std::tuple<int, int, int>> got;
  for (const auto& f : formats) got.emplace_back(f.width, f.height, f.fps);
  const std::vector<std::tuple<int, int, int>> want = {
      {1920, 1080, 30}, {1920, 1080, 15}, {1280, 720, 30}, {640, 480, 30}, {640, 480, 7}};
  EXPECT_EQ(got, want);
  MacUVCCameraControl::GetMediaFormatList(info, formats);
  EXPECT_EQ(formats.size(), want.size());
}

// The machine's own kernel calls, with the system folders looked up under a
// fixture root instead: the real reads and listings meet a known tree.
class RootedRealSeam : public iokit::KernelSeam {
 public:
  explicit RootedRealSeam(std::string root) : root_(std::move(root)), real_(iokit::MakeRealKernelSeam()) {}
  int ReadFile(const std::string& path, std::string& content) override { return real_->ReadFile(At(path), content); }
  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    return real_->ListDir(At(path), names);
  }
  int Open(const std::string& path, int flags) override { return real_->Open(At(path), flags); }
  int Close(int fd) override { return real_->Close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override { return real_->Ioctl(fd, request, arg); }

 private:
  std::string At(const std::string& path) const { return root_ + path; }
  std::string root_;
  std::shared_ptr<iokit::KernelSeam> real_;
};

void PutSysFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text << "\n";
}

// A sysfs tree as the kernel lays it out: a root hub, a supported camera
// with its capture and metadata nodes, a supported product without video,
// an unsupported product and another vendor's device with the same product
// id, each with a video node of its own.
TEST(RealSystemTest, ListsOnlySupportedCamerasFromTheSystemFolders) {
  char root_template[] = "/tmp/uvc-sysfs-XXXXXX";
  ASSERT_NE(mkdtemp(root_template), nullptr);
  const std::filesystem::path root(root_template);
  const std::filesystem::path devices = root / "sys/bus/usb/devices";
  const std::filesystem::path classes = root / "sys/class/video4linux";
  struct Device {
    const char* name;
    const char* vid;
    const char* pid;
    int bus;
    const char* devpath;
    const char* product;
    std::vector<std::pair<const char*, int>> nodes;  // video node, its index
  };
  const Device tree[] = {
      {"usb1", "1d6b", "0002", 1, "0", "xHCI Host Controller", {}},
      {"1-1", "2e1a", "4c02", 1, "1", "Unsupported", {{"video0", 0}}},
      {"1-2", "1234", "4c05", 1, "2", "Other vendor", {{"video1", 0}}},
      {"1-3", "2e1a", "4c05", 1, "3", "Camera A", {{"video2", 0}, {"video3", 1}}},
      {"2-1.4", "2e1a", "00c2", 2, "1.4", "Camera B", {}},
  };
  for (const Device& d : tree) {
    const auto dir = devices / d.name;
    PutSysFile(dir / "idVendor", d.vid);
    PutSysFile(dir / "idProduct", d.pid);
    PutSysFile(dir / "busnum", std::to_string(d.bus));
    PutSysFile(dir / "devpath", d.devpath);
    PutSysFile(dir / "product", d.product);
    for (const auto& [node, index] : d.nodes) {
      PutSysFile(dir.string() + ":1.0/video4linux/" + node + "/index", std::to_string(index));
      PutSysFile(classes / node / "index", std::to_string(index));
    }
  }
  iokit::SetKernelSeam(std::make_shared<RootedRealSeam>(root.string()));
  std::vector<UVCCameraInfo> list;
  bool has_virtual = false;
  uvc::GetUVCCameraList(list, has_virtual);
  iokit::SetKernelSeam(nullptr);
  std::filesystem::remove_all(root);

  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].product_id, 0x4C05);
  EXPECT_EQ(list[0].name, "Camera A");
  EXPECT_EQ(list[0].location_id, 0x01300000u);
  EXPECT_EQ(list[0].unique_id, "0x13000002e1a4c05");
  // Capture nodes in number order: the other two devices' nodes come first,
  // the metadata node is not one.
  EXPECT_EQ(list[0].capture_index, 2);
  EXPECT_EQ(list[1].product_id, 0x00C2);
  EXPECT_EQ(list[1].name, "Camera B");
  EXPECT_EQ(list[1].location_id, 0x02140000u);
  EXPECT_EQ(list[1].capture_index, -1);
}

TEST(ReturnTextTest, TableAndUndefinedCodes) {
  EXPECT_EQ(stringFromReturn(0), "success");
  EXPECT_EQ(stringFromReturn(static_cast<int>(0xE0000001)), "unanticipated driver error");
  EXPECT_EQ(stringFromReturn(static_cast<int>(0xE00002D9)), "device/channel is not attached");
  EXPECT_EQ(stringFromReturn(static_cast<int>(0xE00002ED)), "device is not responding");
  EXPECT_EQ(stringFromReturn(static_cast<int>(0xE00002CB)), "0xe00002cb (UNDEFINED)");
  EXPECT_EQ(stringFromReturn(static_cast<int>(0xE00002DC)), "0xe00002dc (UNDEFINED)");
  const IONamedValue table[] = {{1, "one"}, {1, "again"}, {0, nullptr}};
  EXPECT_EQ(IOFindNameForValue(1, table), "one");
  EXPECT_EQ(IOFindNameForValue(2, table), "0x2 (UNDEFINED)");
}

// The whole path through the simulator host's socket, chosen by the
// environment as an application would find it.
TEST(ChannelOverSocketTest, VendorCommandThroughTheHost) {
  char dir[] = "/tmp/uvccamera-host-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chmod(dir, 0700), 0);
  const std::string path = std::string(dir) + "/sim.sock";
  auto bus = std::make_shared<sim::SimBus>();
  auto cam = std::make_shared<sim::SimCamera>();
  bus->Attach(cam);
  sim::SimHost host(std::make_shared<sim::SimKernel>(bus));
  ASSERT_TRUE(host.Start(path, nullptr));
  iokit::SetKernelSeam(nullptr);
  setenv("VEYRA_SIMULATOR", path.c_str(), 1);
  {
    std::vector<UVCCameraInfo> list;
    bool has_virtual = false;
    uvc::GetUVCCameraList(list, has_virtual);
    ASSERT_EQ(list.size(), 1u);
    uvc::UVCCameraExtendController ext(list[0]);
    std::string serial;
    ASSERT_TRUE(ext.GetSerialNumber(serial));
    EXPECT_EQ(serial, "VY2A000001");
  }
  // A camera that stops answering costs the caller the deadline, no more.
  setenv("VEYRA_SIMULATOR_TIMEOUT_MS", "300", 1);
  iokit::SetKernelSeam(nullptr);
  {
    std::vector<UVCCameraInfo> list;
    bool has_virtual = false;
    uvc::GetUVCCameraList(list, has_virtual);
    ASSERT_EQ(list.size(), 1u);
    uvc::UVCCameraExtendController ext(list[0]);
    sim::Fault hang;
    hang.kind = sim::Fault::kHang;
    hang.selector = 12;
    hang.count = -1;
    cam->InjectFault(hang);
    std::string serial = "unchanged";
    EXPECT_FALSE(ext.GetSerialNumber(serial));
    EXPECT_EQ(serial, "unchanged");
    cam->ClearFaults();
    cam->ReleaseHangs();
  }
  unsetenv("VEYRA_SIMULATOR_TIMEOUT_MS");
  unsetenv("VEYRA_SIMULATOR");
  iokit::SetKernelSeam(nullptr);
  host.Stop();
  rmdir(dir);
}

}  // namespace
