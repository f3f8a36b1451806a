#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "airecording/meetingmonitor/audio_session_monitor.h"
#include "meeting_monitor_test_env.h"

PulseHomeEnvironment* MeetingMonitorPulse() {
  static PulseHomeEnvironment* const env = PulseHomeEnvironment::Add("airecording_meetingmonitor_test");
  return env;
}

namespace {

using Rureva::SessionInfo;
using Rureva::SessionTable;

PulseHomeEnvironment* const kPulse = MeetingMonitorPulse();

template <typename Pred>
bool WaitFor(Pred pred, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// The callback's calls, as the polling thread makes them.
struct Calls {
  std::mutex mutex;
  std::vector<bool> values;
  void Add(bool v) {
    std::lock_guard<std::mutex> lock(mutex);
    values.push_back(v);
  }
  std::vector<bool> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return values;
  }
};

QString SessionKey(const std::string& name, pid_t pid) {
  return QString("%1_%2").arg(QString::fromStdString(name)).arg(pid);
}

// The monitor looks at every process of the machine, so the programs a test
// starts carry the test process's id: another run of the suite at the same
// time starts programs no name of this run matches (the fixed width keeps one
// run's name from being the start of another's).
std::string RunName(const char* base) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%05d", base, int(::getpid() % 100000));
  return name;
}
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Programs under names of the test's choosing: a link named NAME to a
// system program runs with NAME as its command name.
class NamedPrograms {
 public:
  NamedPrograms() { EXPECT_TRUE(folder_.isValid()); }
  // `program` (a system program) under `name`, its input from /dev/zero.
  std::unique_ptr<SoundClient> Run(const std::string& name, const std::string& program,
                                   const std::string& arguments = std::string()) {
    const std::string link = folder_.path().toStdString() + "/" + name;
    const std::string target = SystemProgram(program);
    ::unlink(link.c_str());
    EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0) << target;
    return std::make_unique<SoundClient>(
        std::vector<std::string>{"sh", "-c", "exec '" + link + "' " + arguments + " </dev/zero >/dev/null"});
  }

 private:
  static std::string SystemProgram(const std::string& program) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
      if (::access((dir + program).c_str(), X_OK) == 0) return dir + program;
    }
    return program;
  }
  QTemporaryDir folder_;
};

// What pactl says of a device: its object number and its description.
struct PactlDevice {
  uint32_t index = Rureva::kNoAudioDevice;
  std::string description;
};
PactlDevice PactlDefault(const char* kind) {  // "sink" or "source"
  PactlDevice device;
  std::string name, list;
  if (!kPulse->server()->Pactl(std::string("get-default-") + kind, &name)) return device;
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  kPulse->server()->Pactl(std::string("list ") + kind + "s", &list);
  std::istringstream lines(list);
  std::string line;
  uint32_t index = Rureva::kNoAudioDevice;
  bool mine = false;
  while (std::getline(lines, line)) {
    const size_t hash = line.find('#');
    if (line.rfind(kind[1] == 'i' ? "Sink #" : "Source #", 0) == 0 && hash != std::string::npos) {
      index = uint32_t(std::stoul(line.substr(hash + 1)));
      mine = false;
    }
    if (line.find("Name: " + name) != std::string::npos && line.size() == line.find("Name: ") + 6 + name.size()) {
      mine = true;
      device.index = index;
    }
    const size_t at = line.find("Description: ");
    if (mine && at != std::string::npos) {
      device.description = line.substr(at + 13);
      mine = false;
    }
  }
  return device;
}

// The two "in use" flags of a program's session describe the default
// devices, whichever program's stream uses them; they and the device names
// follow the sound server without a call-back, which only the call state
// and programs coming or going bring.
TEST(AudioSessionMonitorTest, DeviceFlagsDescribeTheDefaultDevicesWhicheverProgramUsesThem) {
  if (!kPulse->server()) GTEST_FAIL() << "no private PulseAudio daemon: " << kPulse->why();
  ASSERT_TRUE(kPulse->server()->Pactl("set-default-sink spk"));
  ASSERT_TRUE(kPulse->server()->Pactl("set-default-source testmic"));
  NamedPrograms programs;
  const std::string app = RunName("Conf");
  auto call = programs.Run(app, "sleep", "600");
  auto monitor = Rureva::CreateAudioSessionMonitor();
  monitor->SetMonitorApps({Q(app), Q(app), Q(RunName("NotRunning"))}, QString());
  std::atomic<int> checks{0};
  monitor->RegisterApp(
      Q(app),
      [&checks](const SessionInfo&, const std::string& listing) {
        ++checks;
        return listing.find(" process\n") != std::string::npos;
      },
      false);
  Calls calls;
  monitor->SetSessionUpdateCallback([&calls](bool any_active) { calls.Add(any_active); });
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(monitor->Start());  // no second thread

  const QString key = SessionKey(app, call->pid());
  ASSERT_TRUE(WaitFor([&] { return monitor->GetSessions().contains(key); }));
  const PactlDevice sink = PactlDefault("sink"), source = PactlDefault("source");
  ASSERT_NE(sink.index, Rureva::kNoAudioDevice);
  const Rureva::DefaultInputOutputInfo devices = Rureva::GetDefaultInputOutputInfo();
  EXPECT_EQ(devices.output_device_id, sink.index);
  EXPECT_EQ(devices.output_device_name, sink.description);
  EXPECT_EQ(devices.input_device_id, source.index);
  EXPECT_EQ(devices.input_device_name, "testmic");
  SessionInfo s = monitor->GetSessions().value(key);
  EXPECT_EQ(s.pid, uint64_t(call->pid()));
  EXPECT_FALSE(s.input_active);
  EXPECT_FALSE(s.output_active);
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.current_input_device, "testmic");
  EXPECT_EQ(s.current_output_device.toStdString(), sink.description);
  EXPECT_EQ(monitor->GetSessions().size(), 1);
  ASSERT_TRUE(WaitFor([&] { return calls.Get() == std::vector<bool>{true}; }));

  {
    // Another program plays into an output that is not the default one:
    // pactl sees that device run, the default one stays unused.
    std::string module, sinks;
    ASSERT_TRUE(kPulse->server()->Pactl(
        "load-module module-null-sink sink_name=quietspk sink_properties=device.description=QuietSpeaker", &module));
    SoundClient elsewhere({"pacat", "--raw", "-d", "quietspk", "/dev/zero"});
    ASSERT_TRUE(WaitFor([&] {
      return kPulse->server()->Pactl("list short sinks", &sinks) &&
             std::regex_search(sinks, std::regex("quietspk\\t[^\\n]*RUNNING"));
    }));
    const int polls = checks.load();
    ASSERT_TRUE(WaitFor([&] { return checks.load() >= polls + 2; }));
    EXPECT_FALSE(monitor->GetSessions().value(key).output_active);
    // Other programs play into the default output, then record from the
    // default input.
    SoundClient player({"pacat", "--raw", "-d", "spk", "/dev/zero"});
    ASSERT_TRUE(WaitFor([&] { return monitor->GetSessions().value(key).output_active; }));
    EXPECT_FALSE(monitor->GetSessions().value(key).input_active);
    SoundClient recorder({"parec", "-d", "testmic", "--raw", "/dev/null"});
    ASSERT_TRUE(WaitFor([&] { return monitor->GetSessions().value(key).input_active; }));
    // The default output's name follows the server.
    ASSERT_TRUE(kPulse->server()->Pactl("set-default-sink quietspk"));
    ASSERT_TRUE(WaitFor([&] { return monitor->GetSessions().value(key).current_output_device == "QuietSpeaker"; }));
    EXPECT_EQ(PactlDefault("sink").description, "QuietSpeaker");
    ASSERT_TRUE(kPulse->server()->Pactl("set-default-sink spk"));
    elsewhere.Stop();
    kPulse->server()->Pactl("unload-module " + module);
  }
  ASSERT_TRUE(WaitFor([&] {
    const SessionInfo now = monitor->GetSessions().value(key);
    return !now.input_active && !now.output_active;
  }));
  EXPECT_EQ(calls.Get(), std::vector<bool>{true}) << "device changes alone call nobody back";

  // While paused nothing is looked at; the first poll after it reports the
  // program that restarted meanwhile under a new process.
  monitor->Pause();
  monitor->GetSessions();  // waits for a poll under way
  const int checks_before = checks.load();
  call->Stop();
  auto again = programs.Run(app, "sleep", "600");
  const QString again_key = SessionKey(app, again->pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // two polls' worth of nothing
  EXPECT_EQ(checks.load(), checks_before);
  EXPECT_TRUE(monitor->GetSessions().contains(key));
  monitor->Resume();
  ASSERT_TRUE(WaitFor([&] { return monitor->GetSessions().contains(again_key); }));
  EXPECT_EQ(monitor->GetSessions().size(), 1);
  ASSERT_TRUE(WaitFor([&] { return calls.Get().size() == 2u; }));

  monitor->Stop();
  EXPECT_TRUE(monitor->GetSessions().isEmpty());
}

// A program of many processes registered as a browser is represented by the
// process that has a stream at the sound server, and has no session while
// none has; otherwise by its first process. Its UDP sockets are counted over
// all its processes, and the CPU use is that of the chosen process.
TEST(AudioSessionMonitorTest, BrowsersAreTheirProcessWithAudioOthersTheirFirstProcess) {
  if (!kPulse->server()) GTEST_FAIL() << "no private PulseAudio daemon: " << kPulse->why();
  NamedPrograms programs;
  const std::string browser_name = RunName("Web"), udp_name = RunName("Udp"), busy_name = RunName("Busy");
  auto first = programs.Run(browser_name, "sleep", "600");
  ASSERT_GT(first->pid(), 0);
  // The first process has no stream; the later one plays, and opens UDP
  // sockets; a busy program is watched beside them.
  auto audio = programs.Run(browser_name + "Helper", "pacat", "--raw -d spk");
  auto udp = programs.Run(udp_name, "python3",
                          "-c \"import socket, time; s = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) "
                          "for _ in range(3)]; [x.bind(('127.0.0.1', 0)) for x in s]; time.sleep(600)\"");
  auto busy = programs.Run(busy_name, "yes");
  ASSERT_LT(first->pid(), audio->pid());

  const auto make = [&](bool browser) {
    auto m = Rureva::CreateAudioSessionMonitor();
    m->SetMonitorApps({Q(browser_name), Q(busy_name), Q(udp_name)}, QString());
    m->RegisterApp(Q(browser_name), [](const SessionInfo&, const std::string&) { return false; }, browser);
    m->Start();
    return m;
  };
  auto browser = make(true);
  auto plain = make(false);
  const QString audio_key = SessionKey(browser_name, audio->pid());
  const QString first_key = SessionKey(browser_name, first->pid());
  ASSERT_TRUE(WaitFor([&] { return browser->GetSessions().contains(audio_key); }));
  ASSERT_TRUE(WaitFor([&] { return plain->GetSessions().contains(first_key); }));
  EXPECT_FALSE(browser->GetSessions().contains(first_key));

  // Python's three UDP sockets.
  const QString udp_key = SessionKey(udp_name, udp->pid());
  ASSERT_TRUE(WaitFor([&] { return plain->GetSessions().value(udp_key).udp_count == 3; }))
      << plain->GetSessions().value(udp_key).udp_count;
  EXPECT_EQ(plain->GetSessions().value(first_key).udp_count, 0);

  // The kernel's accounting, as ps reads it: a program spinning on a core
  // against one asleep. ps gives the share of the process's lifetime, and
  // a spinning program shares a loaded machine's cores with everything
  // else that runs.
  const QString busy_key = SessionKey(busy_name, busy->pid());
  ASSERT_TRUE(WaitFor([&] { return plain->GetSessions().value(busy_key).cpu_usage > 5.0; }))
      << plain->GetSessions().value(busy_key).cpu_usage;
  EXPECT_LT(plain->GetSessions().value(first_key).cpu_usage, 1.0);

  // No process with a stream: the browser has no session.
  audio->Stop();
  ASSERT_TRUE(WaitFor([&] { return !browser->GetSessions().contains(audio_key); }));
  EXPECT_FALSE(browser->GetSessions().contains(first_key));
  EXPECT_TRUE(plain->GetSessions().contains(first_key));
}

// A watched name is the start of a command name; the kernel keeps only the
// first 15 bytes of a command, so a longer watched name also takes a command
// that is exactly its cut-off start, never a shorter one.
TEST(AudioSessionMonitorTest, ALongWatchedNameTakesOnlyItsCutOffCommand) {
  NamedPrograms programs;
  const std::string short_name = RunName("Cut");           // 8 bytes
  const std::string long_name = short_name + "abcdefghij";  // 18 bytes, its command the first 15
  auto shorter = programs.Run(short_name, "sleep", "600");
  auto longer = programs.Run(long_name, "sleep", "600");
  ASSERT_GT(shorter->pid(), 0);
  ASSERT_GT(longer->pid(), 0);
  ASSERT_LT(shorter->pid(), longer->pid());

  auto m = Rureva::CreateAudioSessionMonitor();
  m->SetMonitorApps({Q(short_name), Q(long_name)}, QString());
  m->Start();
  const QString long_key = SessionKey(long_name, longer->pid());
  const QString short_key = SessionKey(short_name, shorter->pid());
  ASSERT_TRUE(WaitFor([&] { return m->GetSessions().contains(long_key) && m->GetSessions().contains(short_key); }));
  // Each name has its first process: the short name's is the short program.
  const SessionTable sessions = m->GetSessions();
  EXPECT_EQ(sessions.size(), 2) << sessions.keys().join(' ').toStdString();
  EXPECT_FALSE(sessions.contains(SessionKey(long_name, shorter->pid())));
}

// Without a sound server the default devices are unknown; asking whether
// such a device runs fails, and says so on the standard error.
TEST(AudioSessionMonitorTest, WithoutASoundServerTheDevicesAreUnknown) {
  const QByteArray saved = qgetenv("PULSE_SERVER");
  QTemporaryDir nowhere;
  qputenv("PULSE_SERVER", ("unix:" + nowhere.path() + "/none").toUtf8());
  QTemporaryFile err;
  ASSERT_TRUE(err.open());
  std::fflush(stderr);
  const int old_err = ::dup(2);
  ::dup2(err.handle(), 2);
  const Rureva::DefaultInputOutputInfo devices = Rureva::GetDefaultInputOutputInfo();
  const bool running = Rureva::GetDeviceIsRunning(devices.input_device_id, true);
  std::cerr.flush();
  std::fflush(stderr);
  ::dup2(old_err, 2);
  ::close(old_err);
  qputenv("PULSE_SERVER", saved);
  EXPECT_EQ(devices.input_device_id, Rureva::kNoAudioDevice);
  EXPECT_EQ(devices.output_device_id, Rureva::kNoAudioDevice);
  EXPECT_TRUE(devices.input_device_name.empty());
  EXPECT_TRUE(devices.output_device_name.empty());
  EXPECT_FALSE(running);
  err.seek(0);
  const QByteArray said = err.readAll();
  EXPECT_TRUE(said.startsWith("[GetDeviceIsRunning] AudioObjectGetPropertyData failed, status = ")) << said.data();
  EXPECT_FALSE(said.contains("获取设备名称失败")) << "no device, so no name was asked";
}

// The lines of a command's output, split into fields at white space.
std::vector<std::vector<std::string>> FieldsOf(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    if (!fields.empty()) lines.push_back(fields);
  }
  return lines;
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

// "playback NAME" or "recording NAME" for each stream the sound server has
// of the process, NAME being the stream's application.name.
std::multiset<std::string> PactlStreamsOf(pid_t pid) {
  std::multiset<std::string> streams;
  for (const char* kind : {"sink-inputs", "source-outputs"}) {
    std::string list;
    kPulse->server()->Pactl(std::string("list ") + kind, &list);
    std::string app, process;
    const auto flush = [&] {
      if (process == std::to_string(pid)) streams.insert((kind[1] == 'i' ? "playback " : "recording ") + app);
      app.clear();
      process.clear();
    };
    std::istringstream lines(list);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Sink Input #", 0) == 0 || line.rfind("Source Output #", 0) == 0) flush();
      if (std::regex_search(line, m, std::regex("application\\.name = \"(.*)\""))) app = m[1];
      if (std::regex_search(line, m, std::regex("application\\.process\\.id = \"(\\d+)\""))) process = m[1];
    }
    flush();
  }
  return streams;
}

// What a program's check is given: a header line that names no process,
// then lines that each start with a process's command and id as lsof writes
// them (a blank in the command as \x20): one for every process whose command
// begins with the name, one for each of its UDP sockets with the socket's
// inode, and one for each of its streams at the sound server.
TEST(AudioSessionMonitorTest, TheCheckSeesEveryProcessWithItsSocketsAndStreams) {
  if (!kPulse->server()) GTEST_FAIL() << "no private PulseAudio daemon: " << kPulse->why();
  NamedPrograms programs;
  const std::string name = RunName("Lst");
  auto udp = programs.Run(name, "python3",
                          "-c \"import socket, time; s = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) "
                          "for _ in range(2)]; [x.bind(('127.0.0.1', 0)) for x in s]; time.sleep(600)\"");
  auto idle = programs.Run(name + "Idle", "sleep", "600");
  auto player = programs.Run(name + " cat", "pacat", "--raw -d spk");
  auto recorder = programs.Run(name + "rec", "parec", "--raw -d testmic");
  // A stream that carries the program's name but no process id: there is
  // no process to list it under.
  SoundClient nameless({"env", "PULSE_PROP=application.process.id=none", "pacat", "--client-name=" + name, "--raw",
                        "-d", "spk", "/dev/zero"});
  for (const auto* p : {&udp, &idle, &player, &recorder}) ASSERT_GT((*p)->pid(), 0);
  ASSERT_GT(nameless.pid(), 0);
  const std::regex nameless_stream("application\\.name = \"" + name + "\"[^#]*application\\.process\\.id = \"none\"");
  ASSERT_TRUE(WaitFor([&] {
    std::string inputs;
    kPulse->server()->Pactl("list sink-inputs", &inputs);
    return PactlStreamsOf(player->pid()).size() == 1 && PactlStreamsOf(recorder->pid()).size() == 1 &&
           std::regex_search(inputs, nameless_stream) &&
           CommandOutput("ss -uanp 2>/dev/null").find("pid=" + std::to_string(udp->pid()) + ",") != std::string::npos;
  }));

  std::mutex mutex;
  std::string listing;
  int checks = 0, udp_count = -1;
  auto monitor = Rureva::CreateAudioSessionMonitor();
  monitor->SetMonitorApps({Q(name)}, QString());
  monitor->RegisterApp(
      Q(name),
      [&](const SessionInfo& session, const std::string& given) {
        std::lock_guard<std::mutex> lock(mutex);
        listing = given;
        udp_count = session.udp_count;
        ++checks;
        return false;
      },
      false);
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return checks >= 2;
  }));
  monitor->Stop();
  const auto ours = FieldsOf(listing);

  // lsof's own listing of the same processes.
  std::set<std::pair<std::string, std::string>> lsof_processes, lsof_udp;
  const auto lsof = FieldsOf(CommandOutput("lsof +c 0 -P -c \"" + name + "\" 2>/dev/null"));
  ASSERT_GT(lsof.size(), 1u);
  for (size_t i = 1; i < lsof.size(); ++i) {
    lsof_processes.insert({lsof[i][0], lsof[i][1]});
    if (lsof[i].size() > 7 && lsof[i][7] == "UDP") lsof_udp.insert({lsof[i][1], lsof[i][5]});
  }
  ASSERT_EQ(lsof_processes.size(), 4u);
  ASSERT_EQ(lsof_udp.size(), 2u);

  ASSERT_GT(ours.size(), 1u) << listing;
  ASSERT_GE(ours[0].size(), 2u) << listing;
  EXPECT_EQ(ours[0][1].find_first_not_of("0123456789"), 0u) << "the header names no process:\n" << listing;
  std::set<std::pair<std::string, std::string>> processes, sockets;
  std::map<std::string, std::multiset<std::string>> streams;
  int udp_lines = 0;
  for (size_t i = 1; i < ours.size(); ++i) {
    const auto& f = ours[i];
    ASSERT_GE(f.size(), 3u) << listing;
    processes.insert({f[0], f[1]});
    std::string rest;
    for (size_t j = 2; j < f.size(); ++j) rest += (j > 2 ? " " : "") + f[j];
    std::smatch m;
    if (rest.find("UDP") != std::string::npos) {
      ++udp_lines;
      if (std::regex_search(rest, m, std::regex("(\\d+)\\D*$"))) sockets.insert({f[1], m[1]});
    }
    if (f[2] == "audio-stream") streams[f[1]].insert(rest.substr(rest.find(' ') + 1));
  }
  EXPECT_EQ(processes, lsof_processes) << listing;
  EXPECT_EQ(sockets, lsof_udp) << listing;
  EXPECT_EQ(udp_lines, 2) << listing;
  EXPECT_EQ(udp_count, 2) << "the lines of lsof's listing that name UDP";
  const std::string player_pid = std::to_string(player->pid()), recorder_pid = std::to_string(recorder->pid());
  EXPECT_EQ(streams[player_pid], PactlStreamsOf(player->pid())) << listing;
  EXPECT_EQ(streams[recorder_pid], PactlStreamsOf(recorder->pid())) << listing;
  EXPECT_EQ(streams.size(), 2u) << listing;
}

TEST(AudioSessionMonitorTest, OnlyComingGoingAndCallChangesCount) {
  const auto session = [](const char* id, bool active, double cpu) {
    SessionInfo s;
    s.session_id = id;
    s.active = active;
    s.cpu_usage = cpu;
    return s;
  };
  const auto table = [](std::initializer_list<SessionInfo> sessions) {
    SessionTable t;
    for (const SessionInfo& s : sessions) t.insert(s.session_id, s);
    return t;
  };
  struct Case {
    const char* what;
    SessionTable stored, fresh;
    bool differ;
  };
  const Case cases[] = {
      {"both empty", {}, {}, false},
      {"numbers only", table({session("a_1", true, 1)}), table({session("a_1", true, 50)}), false},
      {"call ends", table({session("a_1", true, 1)}), table({session("a_1", false, 1)}), true},
      {"new process", table({session("a_1", false, 1)}), table({session("a_2", false, 1)}), true},
      {"program gone", table({session("a_1", false, 1), session("b_3", false, 1)}), table({session("a_1", false, 1)}),
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(Rureva::SessionTablesDiffer(c.stored, c.fresh), c.differ) << c.what;
}

}  // namespace
