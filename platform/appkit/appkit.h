#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace appkit {

// Permission status numbers as the application uses them.
enum PermissionStatus : int {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kGranted = 3,
};

struct AudioSource {
  std::string name;         // stable identifier
  std::string description;  // shown to the user
  std::string driver;       // model or driver text
  bool isMonitor = false;   // a loopback of an output, not a microphone
};

// The machine as the application sees it. The real backend asks the kernel
// (/proc, /dev, os-release), PulseAudio and the desktop; the scripted one
// answers what a test sets.
class System {
 public:
  virtual ~System() = default;
  virtual std::string ReadTextFile(const std::string& path) = 0;
  virtual std::vector<std::string> ListFolder(const std::string& path) = 0;
  // access(2) on a path: R_OK | W_OK etc.
  virtual bool CanAccess(const std::string& path, int mode) = 0;
  virtual std::string Environment(const std::string& name) = 0;
  // PulseAudio sources; false when the sound server is not reachable.
  virtual bool ListAudioSources(std::vector<AudioSource>* sources) = 0;
  // Starts a program with fixed arguments, detached; false when it cannot start.
  virtual bool Launch(const std::vector<std::string>& argv) = 0;
  // A service of that bus name runs on the session bus or can be started by
  // it; false without a session bus (none is started for the asking).
  virtual bool SessionServiceAvailable(const std::string& name) = 0;
};

// The real system.
std::shared_ptr<System> CreateLinuxSystem();

// Scripted answers for tests.
class ScriptedSystem : public System {
 public:
  std::string ReadTextFile(const std::string& path) override;
  std::vector<std::string> ListFolder(const std::string& path) override;
  bool CanAccess(const std::string& path, int mode) override;
  std::string Environment(const std::string& name) override;
  bool ListAudioSources(std::vector<AudioSource>* sources) override;
  bool Launch(const std::vector<std::string>& argv) override;
  bool SessionServiceAvailable(const std::string& name) override;

  std::vector<std::pair<std::string, std::string>> files;    // path, content
  std::vector<std::pair<std::string, std::string>> folders;  // folder, entry name
  std::vector<std::string> accessible;                       // paths that pass CanAccess
  std::vector<std::pair<std::string, std::string>> env;
  bool soundServer = false;
  std::vector<AudioSource> sources;
  bool launchSucceeds = true;
  std::vector<std::vector<std::string>> launched;
  std::vector<std::string> sessionServices;  // bus names on the session bus
  // For the simulated application: false leaves the display facts (DISPLAY,
  // WAYLAND_DISPLAY and the session bus's services) to the real system the
  // application runs on; a test that scripts them sets it.
  bool displayFromScript = true;
};

// The process-wide system: scripted when VEYRA_SIMULATOR is set (but for the
// sound server and, unless scripted, the display, which are the real ones),
// else real.
// Tests may replace it.
std::shared_ptr<System> CurrentSystem();
void SetCurrentSystem(std::shared_ptr<System> system);

// --- facts built on the system

std::string OsVersion(System& system);         // PRETTY_NAME of os-release, "Unknown" when none
std::string CpuModel(System& system);          // "model name" of /proc/cpuinfo, "Unknown" when none
double PhysicalMemoryMiB(System& system);      // MemTotal of /proc/meminfo in MiB, 0 when none
std::vector<std::string> GraphicsDevices(System& system);  // names of the DRM cards

int CameraPermission(System& system);      // video device nodes and their access
int MicrophonePermission(System& system);  // a PulseAudio source that is not a monitor; no server: not determined
int DisplayPermission(System& system);     // a reachable X11 display (accessibility)
// Screen capture: under Wayland granted where the desktop portal's
// screenshot service is on the session bus, else refused; under X11
// granted with a display; refused without any display.
int ScreenCapturePermission(System& system);

// Settings pages the application may open, by fixed key. The command of each
// is fixed here; false for an unknown key or when it cannot start.
bool OpenSettingsPage(System& system, const std::string& key);

// Logs once per process that `feature` is not available on this platform.
void LogUnavailableOnce(const std::string& feature);

}  // namespace appkit
}  // namespace platform
