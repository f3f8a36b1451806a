// Hosts simulated cameras for other processes:
//   veyra-simulator --socket <path> [--camera <pid>[,<firmware>[,<bus>-<port.port>]]]...
//       [--video <file> | --scene tagged-board] [--manual-clock] [--all-formats] [--state <file>]
//       [--check-images]
//   veyra-simulator --write-room <png>   (the room the cameras film, then exit)
// Prints "ready <path>" on standard output once it serves, and runs until
// SIGINT or SIGTERM. Clients find it through VEYRA_SIMULATOR=<path>.
// Simulated time follows the wall clock unless --manual-clock is given; the
// control service ('C') then advances it: op 1 with the milliseconds (i64).
// --all-formats makes every camera announce (and stream) the capture formats
// of every resolution class instead of the short built-in list.
// --video shows the frames of a video file (or a picture) in a loop in place
// of the rendered scene, on the camera given last (the default camera when
// none is), cropped by the camera's pan, tilt and zoom; the camera's
// tracking reports the faces in the crop. At most 300 frames loop; the
// first are kept in memory up to 512 MiB, the others decoded from the file
// as they are shown.
// SIGUSR1 unplugs the first camera, SIGUSR2 plugs it in again.
// --state (or VEYRA_SIMULATOR_STATE) names the file that stands for the
// cameras' flash: what they keep (settings, presets, modes, firmware) is read
// from it at start and written to it as it changes, so that a restarted
// simulator brings the cameras back as they were. A damaged file is reported
// and ignored (the cameras start fresh and overwrite it). Cameras that are
// not given this time keep their sections of the file. Without it the
// cameras forget everything when the program ends.
// --check-images makes the cameras refuse a firmware image whose digest
// trailer does not match its bytes, as shipped firmware does.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "llog/llog.h"
#include "sim/sim_camera.h"
#include "sim/sim_extensions.h"
#include "sim/sim_host.h"
#include "sim/sim_kernel.h"
#include "sim/sim_machine.h"
#include "sim/sim_video.h"
#include "sim/sim_wire.h"

int main(int argc, char** argv) {
  std::string socket_path;
  auto bus = std::make_shared<sim::SimBus>();
  int cameras = 0;
  bool manual_clock = false;
  bool all_formats = false;
  bool check_images = false;
  std::shared_ptr<const sim::SceneVideo> default_video;
  std::string state_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--write-room" && i + 1 < argc) {
      // For tests that judge what the cameras film against the room itself.
      return sim::WriteRoomPicture(argv[i + 1]) ? 0 : 1;
    } else if (arg == "--socket" && i + 1 < argc) {
      socket_path = argv[++i];
    } else if (arg == "--state" && i + 1 < argc) {
      state_path = argv[++i];
    } else if (arg == "--check-images") {
      check_images = true;
    } else if (arg == "--manual-clock") {
      manual_clock = true;
    } else if (arg == "--all-formats") {
      all_formats = true;
    } else if ((arg == "--video" || arg == "--scene") && i + 1 < argc) {
      std::string error = "no scene named " + std::string(argv[i + 1]);
      auto video = arg == "--scene" ? sim::SceneVideo::Named(argv[++i]) : sim::SceneVideo::Load(argv[++i], &error);
      if (!video) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
      }
      if (video->KeptFrames() < video->FrameCount()) {
        std::fprintf(stderr, "%s: %zu of its %zu frames kept in memory (%zu MiB), the others decoded as shown\n",
                     argv[i], video->KeptFrames(), video->FrameCount(), video->KeptBytes() >> 20);
      }
      if (cameras == 0) {
        default_video = video;
      } else {
        bus->Cameras().back()->SetSceneVideo(video);
      }
    } else if (arg == "--camera" && i + 1 < argc) {
      sim::CameraIdentity id;
      if (!sim::ParseCameraText(argv[++i], cameras, &id)) {
        std::fprintf(stderr, "bad camera: %s\n", argv[i]);
        return 2;
      }
      bus->Attach(std::make_shared<sim::SimCamera>(id));
      ++cameras;
    } else {
      std::fprintf(stderr,
                   "usage: %s --socket <path> [--camera <pid>[,<firmware>[,<bus>-<ports>]]]... "
                   "[--video <file> | --scene tagged-board] [--manual-clock] [--all-formats] [--state <file>] [--check-images]\n",
                   argv[0]);
      return 2;
    }
  }
  if (socket_path.empty()) {
    const char* env = std::getenv("VEYRA_SIMULATOR");
    if (env) socket_path = env;
  }
  if (socket_path.empty()) {
    std::fprintf(stderr, "no socket path (--socket or VEYRA_SIMULATOR)\n");
    return 2;
  }
  if (cameras == 0) {
    bus->Attach(std::make_shared<sim::SimCamera>());
    bus->Cameras().back()->SetSceneVideo(default_video);
  }
  if (state_path.empty()) {
    const char* env = std::getenv("VEYRA_SIMULATOR_STATE");
    if (env) state_path = env;
  }
  std::unique_ptr<sim::FlashFile> flash;
  if (!state_path.empty()) {
    flash = std::make_unique<sim::FlashFile>(state_path, bus);
    std::string error;
    if (!flash->Load(&error)) {
      std::fprintf(stderr, "ignoring the cameras' saved state: %s\n", error.c_str());
    }
  }
  if (all_formats) {
    for (auto& cam : bus->Cameras()) cam->SetFrameSizes(sim::VeyraCaptureFormats());
  }

  // Whoever started the program may stop reading its standard output (a
  // test reads only the "ready" line): a log line written afterwards must
  // not end the camera.
  signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto kernel = std::make_shared<sim::SimKernel>(bus);
  sim::SimHost host(kernel);
  host.RegisterService(sim::kServiceControl,
                       [bus](uint64_t, const uint8_t* p, size_t n, std::vector<uint8_t>& reply) {
                         sim::WireReader r(p, n);
                         uint8_t op = 0;
                         int64_t ms = 0;
                         if (!r.U8(op) || op != 1 || !r.I64(ms) || ms < 0 || ms > 3600000)
                           return false;
                         for (auto& cam : bus->Cameras()) cam->AdvanceTime(ms);
                         sim::WireWriter w;
                         w.I32(0);
                         reply = std::move(w.buffer());
                         return true;
                       });
  sim::InstallSimpleClass(host, bus, check_images);
  std::string error;
  if (!host.Start(socket_path, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("ready %s\n", socket_path.c_str());
  std::fflush(stdout);
  // Simulated time follows the wall clock in steps of 20 ms.
  std::unique_ptr<sim::WallClock> clock;
  // The USB bus follows the wall clock too, so that a camera sent back from
  // its simple class returns even when no client waits for it.
  if (!manual_clock) clock = std::make_unique<sim::WallClock>(bus, sim::AdvanceSimpleClassTime);
  if (flash) flash->StartKeeping();
  int sig = 0;
  while (sigwait(&signals, &sig) == 0 && (sig == SIGUSR1 || sig == SIGUSR2)) {
    const auto all = bus->Cameras();
    if (all.empty()) continue;
    if (sig == SIGUSR1) {
      all.front()->Unplug();
    } else {
      all.front()->Replug();
    }
  }
  if (clock) clock->Stop();
  host.Stop();
  if (flash) flash->Stop();
  return 0;
}
