/*
 * Answers questions about the machine (files, environment, audio sources, session services) and
 * launches programs, all behind one replaceable System object. The helper functions below take a
 * System and derive facts and permission states from it, so the same logic runs on the real
 * machine, on scripted facts or on a mix of both. CurrentSystem picks the process-wide object on
 * first use and SetCurrentSystem replaces it, both under one mutex. PulseAudio and D-Bus are asked
 * with time limits, so a silent server cannot hang a caller for good.
 */
#include "appkit/appkit.h"

#include <dbus/dbus.h>
#include <dirent.h>
#include <pulse/pulseaudio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "llog/llog.h"

extern char** environ;

namespace platform {
namespace appkit {
namespace {

// Text of nothing but blanks gives an empty string; inner blanks stay, so " a b\n" becomes "a b".
std::string TrimText(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// ---- PulseAudio source listing with a bounded wait

struct PulseSourceQuery {
  std::vector<AudioSource>* sources;
  bool done = false;
  bool failed = false;
};

// PulseAudio calls this once per source with eol at 0 and then a last time with eol set and no
// source, which ends the wait in ListPulseSources.
void OnPulseSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<PulseSourceQuery*>(userdata);
  if (eol != 0) {
    q->done = true;
    return;
  }
  if (!info) return;
  AudioSource s;
  s.name = info->name ? info->name : "";
  s.description = info->description ? info->description : s.name;
  s.driver = info->driver ? info->driver : "";
  // A monitor source replays what a sink is playing. Real inputs have no such sink, and
  // MicrophonePermission relies on the difference.
  s.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
  q->sources->push_back(s);
}

// Runs a private main loop on the calling thread for up to about two seconds. True means the
// listing ended, even with no source in it; on false the vector may already hold some entries.
bool ListPulseSources(std::vector<AudioSource>* sources) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Corvana Veyra Controller");
  bool ok = false;
  // Without autospawn the question goes to a server that is already running and never starts one.
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    PulseSourceQuery query{sources};
    pa_operation* op = nullptr;
    while (std::chrono::steady_clock::now() < deadline) {
      // A pass that does not block handles whatever is ready, so the state read next is current.
      if (pa_mainloop_iterate(loop, 0, nullptr) < 0) break;
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
      // The request can be made only once the connection is ready, and the null check keeps later
      // rounds from sending it again.
      if (state == PA_CONTEXT_READY && !op) {
        op = pa_context_get_source_info_list(context, OnPulseSource, &query);
        if (!op) break;
      }
      if (query.done) {
        ok = true;
        break;
      }
      // Sleeps at most 20 ms (the unit is microseconds), so the deadline is looked at again even
      // when no event arrives.
      pa_mainloop_prepare(loop, 20 * 1000);
      pa_mainloop_poll(loop);
      pa_mainloop_dispatch(loop);
      if (query.done) {
        ok = true;
        break;
      }
    }
    if (op) {
      // The callback holds a pointer to the query on this stack frame, so an unfinished request
      // must be cancelled before the query goes out of scope.
      if (!ok) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    pa_context_disconnect(context);
  }
  // The context uses the loop's API, so it is released before the loop is freed.
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return ok;
}

// ---- session bus services with bounded waits

// The session bus address without starting a bus: the environment's, else
// the runtime folder's socket; empty when there is none.
std::string SessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::string();
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  // Only an existing socket counts. With a runtime folder of /run/user/1000 the result is
  // "unix:path=/run/user/1000/bus".
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::string();
  return "unix:path=" + socket;
}

// Calls a method of the bus daemon with one string argument (or none);
// the reply message, or null.
DBusMessage* CallBusDaemon(DBusConnection* connection, const char* method, const char* argument) {
  DBusMessage* call =
      dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method);
  if (!call) return nullptr;
  if (argument && !dbus_message_append_args(call, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID)) {
    dbus_message_unref(call);
    return nullptr;
  }
  DBusError error;
  dbus_error_init(&error);
  // Waits up to 2000 ms. An error reply or a timeout comes back as null, and a reply that is
  // returned belongs to the caller, who must unref it.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, 2000, &error);
  dbus_message_unref(call);
  dbus_error_free(&error);
  return reply;
}

// True when the name has an owner now or when the bus could start the service on demand. No bus, a
// failed connection and a failed call all read as false.
bool SessionBusHasService(const std::string& name) {
  const std::string address = SessionBusAddress();
  if (address.empty()) return false;
  DBusError error;
  dbus_error_init(&error);
  // A private connection can be closed here without disturbing a shared one that other code in the
  // process may use.
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  if (!connection) {
    dbus_error_free(&error);
    return false;
  }
  // Otherwise libdbus could end the whole process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  bool found = false;
  // The bus daemon expects this registration before any other call on the connection.
  if (dbus_bus_register(connection, &error)) {
    if (DBusMessage* reply = CallBusDaemon(connection, "NameHasOwner", name.c_str())) {
      dbus_bool_t owned = FALSE;
      if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID)) found = owned;
      dbus_message_unref(reply);
    }
    // A service that is installed but not running has no owner yet, so the activatable names are
    // searched as well.
    if (!found) {
      if (DBusMessage* reply = CallBusDaemon(connection, "ListActivatableNames", nullptr)) {
        char** names = nullptr;
        int count = 0;
        if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count,
                                  DBUS_TYPE_INVALID)) {
          for (int i = 0; i < count && !found; ++i) found = name == names[i];
          dbus_free_string_array(names);
        }
        dbus_message_unref(reply);
      }
    }
  }
  dbus_error_free(&error);
  // A private connection must be closed explicitly before its last reference is dropped.
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
  return found;
}

class LinuxSystem : public System {
 public:
  // A file that cannot be opened and an empty one both give an empty string, so callers treat them
  // alike.
  std::string ReadTextFile(const std::string& path) override {
    std::ifstream in(path);
    if (!in) return std::string();
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::vector<std::string> ListFolder(const std::string& path) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }
  bool CanAccess(const std::string& path, int mode) override { return ::access(path.c_str(), mode) == 0; }
  std::string Environment(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
  }
  bool ListAudioSources(std::vector<AudioSource>* sources) override { return ListPulseSources(sources); }
  // Reports whether the program was started, not how it ended. The wait lasts until exec succeeds
  // or fails, not for the program's whole run.
  bool Launch(const std::vector<std::string>& argv) override {
    if (argv.empty()) return false;
    std::vector<char*> args;
    // execvp wants non-const pointers but does not change the text. They point into argv, and the
    // array is built before the fork so that the child need not allocate.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipefd[2];
    // Close-on-exec makes the pipe report the exec: success closes the write end and the parent
    // reads end of file, while failure leaves the end open for the one byte written below.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
    // Double fork: the program is adopted by init and no child is left to reap.
    const pid_t child = ::fork();
    if (child < 0) {
      ::close(pipefd[0]);
      ::close(pipefd[1]);
      return false;
    }
    if (child == 0) {
      ::close(pipefd[0]);
      // The first child exits right after this fork, so the waitpid below returns quickly.
      const pid_t grandchild = ::fork();
      if (grandchild == 0) {
        ::execvp(args[0], args.data());
        const char failed = 1;
        (void)!::write(pipefd[1], &failed, 1);
        ::_exit(127);
      }
      ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(pipefd[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    char failed = 0;
    // End of file comes only when every write end is closed, so the parent had to close its own
    // copy first.
    const ssize_t n = ::read(pipefd[0], &failed, 1);  // EOF once exec succeeded
    ::close(pipefd[0]);
    // Success needs a first child that exited normally, a second fork that worked and a pipe that
    // carried no failure byte.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
  }
  bool SessionServiceAvailable(const std::string& name) override { return SessionBusHasService(name); }
};

std::mutex& CurrentSystemMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hold CurrentSystemMutex while using the returned reference. Being a local static, the slot
// exists by its first use, even during start-up of other globals.
std::shared_ptr<System>& CurrentSystemSlot() {
  static std::shared_ptr<System> system;
  return system;
}

}  // namespace

std::shared_ptr<System> CreateLinuxSystem() { return std::make_shared<LinuxSystem>(); }

// Entries are searched in order, so the first of two with the same path wins; an unknown path
// reads like an unreadable file.
std::string ScriptedSystem::ReadTextFile(const std::string& path) {
  for (const auto& f : files)
    if (f.first == path) return f.second;
  return std::string();
}
// Each pair is one folder and one entry in it, so a folder with three entries needs three pairs.
std::vector<std::string> ScriptedSystem::ListFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& f : folders)
    if (f.first == path) names.push_back(f.second);
  return names;
}
// The mode is ignored: a listed path grants reading and writing alike.
bool ScriptedSystem::CanAccess(const std::string& path, int) {
  for (const auto& p : accessible)
    if (p == path) return true;
  return false;
}
std::string ScriptedSystem::Environment(const std::string& name) {
  for (const auto& e : env)
    if (e.first == name) return e.second;
  return std::string();
}
// Without a sound server the caller's vector is left untouched; otherwise it is replaced, not
// added to.
bool ScriptedSystem::ListAudioSources(std::vector<AudioSource>* out) {
  if (!soundServer) return false;
  *out = sources;
  return true;
}
// The command is recorded even when the scripted result is a failure, so attempts can be checked
// too.
bool ScriptedSystem::Launch(const std::vector<std::string>& argv) {
  launched.push_back(argv);
  return launchSucceeds;
}
bool ScriptedSystem::SessionServiceAvailable(const std::string& name) {
  for (const auto& s : sessionServices)
    if (s == name) return true;
  return false;
}

namespace {

// The machine the simulated camera runs on: scripted facts, but the sound
// server is the real one, as the recordings of the simulated application
// capture from it too (a private daemon in the tests).
class SimulatedSystem : public ScriptedSystem {
 public:
  // The simulated application shows its windows on the display it runs on;
  // what that display lets it capture is that display's, unless scripted.
  SimulatedSystem() { displayFromScript = false; }
  bool ListAudioSources(std::vector<AudioSource>* sources) override { return ListPulseSources(sources); }
  std::string Environment(const std::string& name) override {
    // Both display variables come from the real environment unless scripted, which keeps them in
    // step with SessionServiceAvailable below, where the same flag decides.
    if (!displayFromScript && (name == "DISPLAY" || name == "WAYLAND_DISPLAY")) {
      const char* value = std::getenv(name.c_str());
      return value ? value : "";
    }
    return ScriptedSystem::Environment(name);
  }
  bool SessionServiceAvailable(const std::string& name) override {
    return displayFromScript ? ScriptedSystem::SessionServiceAvailable(name) : SessionBusHasService(name);
  }
};

}  // namespace

// The choice is made once and kept. The caller gets its own shared reference, so an object in use
// survives a later SetCurrentSystem.
std::shared_ptr<System> CurrentSystem() {
  std::lock_guard<std::mutex> lock(CurrentSystemMutex());
  auto& slot = CurrentSystemSlot();
  if (!slot) {
    const char* sim = std::getenv("VEYRA_SIMULATOR");
    // Any non-empty value selects the simulation, even "0".
    if (sim && *sim) {
      slot = std::make_shared<SimulatedSystem>();
    } else {
      slot = CreateLinuxSystem();
    }
  }
  return slot;
}

// Passing null empties the slot, and the next CurrentSystem call then chooses afresh from the
// environment.
void SetCurrentSystem(std::shared_ptr<System> system) {
  std::lock_guard<std::mutex> lock(CurrentSystemMutex());
  CurrentSystemSlot() = std::move(system);
}

std::string OsVersion(System& system) {
  std::istringstream in(system.ReadTextFile("/etc/os-release"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string value = TrimText(line.substr(12));
    // The size check keeps a lone quote, which is both first and last character, from being taken
    // for a pair. Only matching quotes are removed.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) return value;
  }
  return "Unknown";
}

// Takes the first non-empty "model name" entry; processors that repeat it for each core add
// nothing.
std::string CpuModel(System& system) {
  std::istringstream in(system.ReadTextFile("/proc/cpuinfo"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string value = TrimText(line.substr(colon + 1));
    if (!value.empty()) return value;
  }
  return "Unknown";
}

double PhysicalMemoryMiB(System& system) {
  std::istringstream in(system.ReadTextFile("/proc/meminfo"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemTotal:", 0) != 0) continue;
    std::istringstream fields(line.substr(9));
    double kib = 0;
    // The kernel gives this figure in KiB, so 16384000 becomes 16000 MiB. A line without a number
    // is passed over, and 0 means the size is unknown.
    if (fields >> kib) return kib / 1024.0;
  }
  return 0;
}

// Each card becomes its driver name, or the folder entry when there is none, followed by its ids,
// as in "drv 0x1111:0x2222". Missing files only shorten the text.
std::vector<std::string> GraphicsDevices(System& system) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const std::string& entry : system.ListFolder("/sys/class/drm")) {
    // Cards only, not their connectors ("card0-HDMI-A-1").
    if (entry.rfind("card", 0) != 0 || entry.find('-') != std::string::npos) continue;
    const std::string base = "/sys/class/drm/" + entry + "/device/";
    std::string vendor = TrimText(system.ReadTextFile(base + "vendor"));
    std::string device = TrimText(system.ReadTextFile(base + "device"));
    std::string driver;
    std::istringstream uevent(system.ReadTextFile(base + "uevent"));
    std::string line;
    while (std::getline(uevent, line)) {
      if (line.rfind("DRIVER=", 0) == 0) driver = TrimText(line.substr(7));
    }
    std::string name = driver.empty() ? entry : driver;
    if (!vendor.empty() || !device.empty()) name += " " + vendor + ":" + device;
    // Two cards with the same driver and ids are listed once, in the order first met.
    if (seen.insert(name).second) names.push_back(name);
  }
  return names;
}

// One video node open for both reading and writing is enough. Nodes that all refuse mean denied,
// while no node at all leaves the question open.
int CameraPermission(System& system) {
  bool any = false;
  for (const std::string& entry : system.ListFolder("/dev")) {
    if (entry.rfind("video", 0) != 0) continue;
    any = true;
    if (system.CanAccess("/dev/" + entry, R_OK | W_OK)) return kGranted;
  }
  return any ? kDenied : kNotDetermined;
}

int MicrophonePermission(System& system) {
  std::vector<AudioSource> sources;
  // Without a reachable sound server nothing has refused this program the
  // microphone; the question is open, and a notice to grant access in the
  // system settings would send the user the wrong way.
  if (!system.ListAudioSources(&sources)) return kNotDetermined;
  for (const AudioSource& s : sources) {
    // Monitors do not count as microphones, so a server that offers only monitors, or no source,
    // ends in denied.
    if (!s.isMonitor) return kGranted;
  }
  return kDenied;
}

int DisplayPermission(System& system) {
  return system.Environment("DISPLAY").empty() ? kDenied : kGranted;
}

int ScreenCapturePermission(System& system) {
  // A Wayland compositor shows no client the screen; its desktop portal
  // takes screenshots for it. An X display lets every client grab it.
  if (!system.Environment("WAYLAND_DISPLAY").empty()) {
    return system.SessionServiceAvailable("org.freedesktop.portal.Desktop") ? kGranted : kDenied;
  }
  return system.Environment("DISPLAY").empty() ? kDenied : kGranted;
}

bool OpenSettingsPage(System& system, const std::string& key) {
  // Each page is a fixed command; nothing from outside reaches the command line.
  static const struct {
    const char* key;
    const char* panel;
  } kPages[] = {{"camera", "camera"}, {"Microphone", "sound"}, {"Extensions", "applications"},
                {"privacy", "privacy"}};
  for (const auto& page : kPages) {
    // Keys match exactly, including case: "Microphone" opens the sound panel, but "microphone"
    // launches nothing and returns false.
    if (key == page.key) return system.Launch({"gnome-control-center", page.panel});
  }
  return false;
}

void LogUnavailableOnce(const std::string& feature) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  std::lock_guard<std::mutex> lock(mutex);
  // insert reports true only for a new name, so each feature is logged once per process; the lock
  // keeps two threads from both being first.
  if (logged.insert(feature).second) LLOGI << feature << " is not available on this platform";
}

}  // namespace appkit
}  // namespace platform
