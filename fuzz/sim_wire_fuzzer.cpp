// The simulated camera's socket protocol, as a client process speaks it:
// each input is written raw (length prefixes included) to a fresh
// connection of a running host with a camera attached, the write side is
// closed and everything the host answers is read until it hangs up. The
// host must answer, refuse or drop the connection, never crash or stall.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "sim/sim_camera.h"
#include "sim/sim_extensions.h"
#include "sim/sim_host.h"
#include "sim/sim_kernel.h"

namespace {

struct SimWireHost {
  std::shared_ptr<sim::SimBus> bus = std::make_shared<sim::SimBus>();
  std::unique_ptr<sim::SimHost> host;
  std::string socket_path;

  SimWireHost() {
    veyra_fuzz::QuietLog();
    bus->Attach(std::make_shared<sim::SimCamera>());
    host = std::make_unique<sim::SimHost>(std::make_shared<sim::SimKernel>(bus));
    sim::InstallSimpleClass(*host, bus);
    socket_path = veyra_fuzz::PrivateDir() + "/sim.sock";
    // A message started but never finished is cut off soon, so a short
    // input cannot hold the connection open.
    host->SetMessageTimeoutMs(200);
    // A poll waits for the camera's next frame, a thirtieth of a second
    // away, up to the timeout the input asks for: the first frame after the
    // stream starts is due at once and still arrives, the wait for later
    // ones would only slow the run.
    host->SetMaxPollMs(2);
    std::string error;
    if (!host->Start(socket_path, &error)) {
      std::fprintf(stderr, "sim_wire: host does not start: %s\n", error.c_str());
      std::abort();
    }
  }
};

SimWireHost& SimWireHostInstance() {
  // Never destroyed: the fuzzer leaves through exit(), and the host's
  // threads must not be torn down under a running input.
  static SimWireHost* host = new SimWireHost();
  return *host;
}

int SimWireConnect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    std::perror("sim_wire: connect");
    std::abort();
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SimWireHost& h = SimWireHostInstance();
  const int fd = SimWireConnect(h.socket_path);
  size_t off = 0;
  while (off < size) {
    const ssize_t n = send(fd, data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the host dropped the connection: a refusal
    off += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Far above the host's own message timeout: a host that neither answers
    // nor hangs up by then is stuck.
    const int ready = poll(&p, 1, 10000);
    if (ready == 0) {
      std::fprintf(stderr, "sim_wire: the host neither answers nor hangs up\n");
      std::abort();
    }
    if (ready < 0) continue;
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
  }
  close(fd);
  return 0;
}
