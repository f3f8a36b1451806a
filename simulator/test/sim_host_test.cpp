#include "sim/sim_host.h"

#include <gtest/gtest.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <thread>

#include "sim/sim_camera.h"
#include "sim/sim_client.h"
#include "sim/sim_kernel.h"
#include "sim/sim_wire.h"

namespace {

class SimHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/veyra-sim-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    path_ = dir_ + "/sim.sock";
    bus_ = std::make_shared<sim::SimBus>();
    cam_ = std::make_shared<sim::SimCamera>();
    bus_->Attach(cam_);
    kernel_ = std::make_shared<sim::SimKernel>(bus_);
  }
  void TearDown() override {
    host_.reset();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimCamera> cam_;
  std::shared_ptr<sim::SimKernel> kernel_;
  std::unique_ptr<sim::SimHost> host_;
};

TEST_F(SimHostTest, RemoteKernelSharesOneCamera) {
  host_ = std::make_unique<sim::SimHost>(kernel_);
  std::string error;
  ASSERT_TRUE(host_->Start(path_, &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  sim::RemoteKernel a(path_), b(path_);
  std::string product;
  ASSERT_EQ(a.ReadFile("/sys/bus/usb/devices/1-2/product", product), 0);
  EXPECT_EQ(product, "Veyra 2\n");
  const int fa = a.Open("/dev/video0", 2);
  const int fb = b.Open("/dev/video0", 2);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  // A handle of one client is not usable by another.
  sim::IoctlCall call;
  call.request = UVCIOC_CTRL_QUERY;
  uvc_xu_control_query q{};
  q.unit = cam_->UnitId(sim::Unit::kXu2);
  q.selector = 29;
  q.query = UVC_SET_CUR;
  q.size = 4;
  call.arg.assign(reinterpret_cast<uint8_t*>(&q), reinterpret_cast<uint8_t*>(&q) + sizeof(q));
  call.data = {0x2A, 0, 0, 0};
  EXPECT_EQ(b.Ioctl(fa, call), -EBADF);
  ASSERT_EQ(a.Ioctl(fa, call), 0);
  q.query = UVC_GET_CUR;
  call.arg.assign(reinterpret_cast<uint8_t*>(&q), reinterpret_cast<uint8_t*>(&q) + sizeof(q));
  call.data.assign(4, 0);
  ASSERT_EQ(b.Ioctl(fb, call), 0);
  EXPECT_EQ(call.data[0], 0x2A) << "both processes see the same camera";
  EXPECT_EQ(a.Close(fa), 0);
}

TEST_F(SimHostTest, RefusesAnOpenFolder) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  host_ = std::make_unique<sim::SimHost>(kernel_);
  std::string error;
  EXPECT_FALSE(host_->Start(path_, &error));
  EXPECT_NE(error.find("0700"), std::string::npos);
}

TEST_F(SimHostTest, HungRequestEndsAtTheClientDeadline) {
  host_ = std::make_unique<sim::SimHost>(kernel_);
  ASSERT_TRUE(host_->Start(path_, nullptr));
  sim::RemoteKernel client(path_, 200);
  const int fd = client.Open("/dev/video0", 2);
  ASSERT_GE(fd, 0);
  sim::Fault f;
  f.kind = sim::Fault::kHang;
  cam_->InjectFault(f);
  sim::IoctlCall call;
  call.request = UVCIOC_CTRL_QUERY;
  uvc_xu_control_query q{};
  q.unit = cam_->UnitId(sim::Unit::kXu1);
  q.selector = 12;
  q.query = UVC_GET_LEN;
  q.size = 2;
  call.arg.assign(reinterpret_cast<uint8_t*>(&q), reinterpret_cast<uint8_t*>(&q) + sizeof(q));
  call.data.assign(2, 0);
  EXPECT_EQ(client.Ioctl(fd, call), -ETIMEDOUT);
  cam_->ReleaseHangs();
  // The connection is re-made; the late reply of the hung request is never
  // taken for the next one.
  std::string vendor;
  EXPECT_EQ(client.ReadFile("/sys/bus/usb/devices/1-2/idVendor", vendor), 0);
  EXPECT_EQ(vendor, "2e1a\n");
}

TEST_F(SimHostTest, OversizedMessageDropsOnlyThatClient) {
  host_ = std::make_unique<sim::SimHost>(kernel_);
  ASSERT_TRUE(host_->Start(path_, nullptr));
  sim::RemoteChannel raw(path_, 2000);
  std::vector<uint8_t> huge(sim::kSimMaxMessage + 1, 'K');
  std::vector<uint8_t> reply;
  EXPECT_NE(raw.Call(huge, reply), 0);
  sim::RemoteKernel ok(path_);
  std::string vendor;
  EXPECT_EQ(ok.ReadFile("/sys/bus/usb/devices/1-2/idVendor", vendor), 0);
}

// A raw client: connected, and then as silent as the test wants.
int SimHostRawClient(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True once the host has closed the raw client's connection.
bool SimHostClosedByPeer(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

bool SimHostWaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// More silent clients than the host has places, one of them halfway through
// a message: a new client is still served, at once.
TEST_F(SimHostTest, IdleClientsDoNotStarveANewOne) {
  host_ = std::make_unique<sim::SimHost>(kernel_);
  host_->SetIdleTimeoutMs(0);  // no timeout: only the displacement can help
  ASSERT_TRUE(host_->Start(path_, nullptr));
  std::vector<int> silent;
  const int half = SimHostRawClient(path_);
  ASSERT_GE(half, 0);
  const uint8_t partial[2] = {0x40, 0};  // a length prefix, then nothing
  ASSERT_EQ(send(half, partial, sizeof(partial), MSG_NOSIGNAL), 2);
  for (int i = 0; i < 100; ++i) {
    const int fd = SimHostRawClient(path_);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  ASSERT_TRUE(SimHostWaitFor([&] { return host_->ConnectionCount() >= 60; }));
  sim::RemoteKernel client(path_, 5000);
  std::string vendor;
  EXPECT_EQ(client.ReadFile("/sys/bus/usb/devices/1-2/idVendor", vendor), 0);
  EXPECT_EQ(vendor, "2e1a\n");
  const int handle = client.Open("/dev/video0", 2);
  EXPECT_GE(handle, 0);
  // A client holding a handle keeps its place while new silent ones come.
  for (int i = 0; i < 100; ++i) {
    const int fd = SimHostRawClient(path_);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  ASSERT_TRUE(SimHostWaitFor([&] { return host_->ConnectionCount() >= 60; }));
  EXPECT_EQ(client.Close(handle), 0) << "the handle survived";
  for (int fd : silent) close(fd);
  close(half);
}

// Silent clients are let go after the idle timeout, unless they hold a
// handle; a client let go reconnects by itself on its next request.
TEST_F(SimHostTest, IdleClientsAreTimedOut) {
  host_ = std::make_unique<sim::SimHost>(kernel_);
  host_->SetIdleTimeoutMs(150);
  ASSERT_TRUE(host_->Start(path_, nullptr));
  sim::RemoteKernel holder(path_), plain(path_);
  const int handle = holder.Open("/dev/video0", 2);
  ASSERT_GE(handle, 0);
  std::string vendor;
  ASSERT_EQ(plain.ReadFile("/sys/bus/usb/devices/1-2/idVendor", vendor), 0);
  const int raw = SimHostRawClient(path_);
  ASSERT_GE(raw, 0);
  EXPECT_TRUE(SimHostClosedByPeer(raw, 20000)) << "a silent client was kept";
  close(raw);
  // Only the handle's holder is left.
  ASSERT_TRUE(SimHostWaitFor([&] { return host_->ConnectionCount() == 1; }));
  vendor.clear();
  EXPECT_EQ(plain.ReadFile("/sys/bus/usb/devices/1-2/idVendor", vendor), 0);
  EXPECT_EQ(vendor, "2e1a\n");
  EXPECT_EQ(holder.Close(handle), 0) << "the holder's handle survived its silence";
}

}  // namespace

namespace {

// The host program serves two processes' worth of clients one camera, and
// ends cleanly on SIGTERM.
TEST(SimHostProgramTest, ServesUntilTerminated) {
  char tmpl[] = "/tmp/veyra-simprog-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  const std::string path = dir + "/sim.sock";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(VEYRA_SIMULATOR_PROGRAM, "veyra-simulator", "--socket", path.c_str(), "--camera",
          "4c05,v0.3.5.8_build1,2-3.1", "--manual-clock", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // The program says when it serves; a dead program ends the read.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  ASSERT_EQ(line, "ready " + path);
  sim::RemoteKernel a(path), b(path);
  std::string product, devpath;
  ASSERT_EQ(a.ReadFile("/sys/bus/usb/devices/2-3.1/idProduct", product), 0);
  EXPECT_EQ(product, "4c05\n");
  ASSERT_EQ(b.ReadFile("/sys/bus/usb/devices/2-3.1/devpath", devpath), 0);
  EXPECT_EQ(devpath, "3.1\n");
  // The control service moves simulated time.
  sim::RemoteChannel control(path);
  sim::WireWriter w;
  w.U8(sim::kServiceControl);
  w.U8(1);
  w.I64(1000);
  std::vector<uint8_t> reply;
  EXPECT_EQ(control.Call(w.buffer(), reply), 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  EXPECT_NE(stat(path.c_str(), &st), 0) << "the socket is removed";
  rmdir(dir.c_str());
}

}  // namespace
