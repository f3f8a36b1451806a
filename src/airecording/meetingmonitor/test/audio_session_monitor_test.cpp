#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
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

QString SessionKey(const char* name, pid_t pid) { return QString("%1_%2").arg(name).arg(pid); }

TEST(AudioSessionMonitorTest, ProgramsThatPlayOrRecordAndWhetherTheyAreInACall) {
  if (!kPulse->server()) GTEST_SKIP() << "no private PulseAudio daemon: " << kPulse->why();
  auto monitor = Rureva::CreateAudioSessionMonitor();
  monitor->SetMonitorApps({"ConfCall", "ConfCall", "NotRunning"}, QString());
  // In a call while it both plays and records.
  monitor->RegisterApp(
      "ConfCall",
      [](const SessionInfo& s, const std::string& listing) {
        return s.output_active && listing.find("\nrecording ") != std::string::npos;
      },
      false);
  Calls calls;
  monitor->SetSessionUpdateCallback([&calls](bool any_active) { calls.Add(any_active); });
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(monitor->Start());  // no second thread

  auto player = StartPlayer("ConfCall");
  ASSERT_GT(player->pid(), 0);
  const QString key = SessionKey("ConfCall", player->pid());
  ASSERT_TRUE(WaitFor([&] { return monitor->GetSessions().contains(key); }));
  SessionInfo s = monitor->GetSessions().value(key);
  EXPECT_EQ(s.pid, uint64_t(player->pid()));
  EXPECT_TRUE(s.output_active);
  EXPECT_FALSE(s.input_active);
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.current_output_device, "spk");
  EXPECT_GE(s.cpu_usage, 0.0);
  EXPECT_EQ(monitor->GetSessions().size(), 1);
  ASSERT_TRUE(WaitFor([&] { return calls.Get() == std::vector<bool>{false}; }));

  {
    auto recorder = StartRecorder("ConfCall");
    ASSERT_TRUE(WaitFor([&] { return calls.Get() == std::vector<bool>{false, true}; }));
    s = monitor->GetSessions().value(key);
    EXPECT_TRUE(s.input_active);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.pid, uint64_t(player->pid())) << "the first stream's process names the session";
  }
  ASSERT_TRUE(WaitFor([&] { return calls.Get() == std::vector<bool>{false, true, false}; }));
  EXPECT_FALSE(monitor->GetSessions().value(key).input_active);

  // While paused nothing is looked at; the first poll after it reports the
  // program that restarted meanwhile under a new process.
  monitor->Pause();
  player->Stop();
  auto again = StartPlayer("ConfCall");
  const QString again_key = SessionKey("ConfCall", again->pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // two polls' worth of nothing
  EXPECT_EQ(calls.Get().size(), 3u);
  EXPECT_TRUE(monitor->GetSessions().contains(key));
  monitor->Resume();
  ASSERT_TRUE(WaitFor([&] { return monitor->GetSessions().contains(again_key); }));
  EXPECT_EQ(monitor->GetSessions().size(), 1);
  ASSERT_TRUE(WaitFor([&] { return calls.Get().size() == 4u; }));
  EXPECT_FALSE(calls.Get().back());

  monitor->Stop();
  EXPECT_TRUE(monitor->GetSessions().isEmpty());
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
