#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QSettings>
#include <QtCore/QStringList>
#include <QtTest/QSignalSpy>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "airecording/meetingmonitor/monitor_meeting.h"
#include "llog/log_capture.h"
#include "meeting_monitor_test_env.h"
#include "settings/app_settings.h"

// The application's camera as the reminders see it: whether there is one,
// whether its microphone streams, and its notice when that changes.
class ReminderTestCamera : public QObject {
  Q_OBJECT

 public:
  bool present = true;
  bool streaming = false;

  void SetStreaming(bool on) {
    streaming = on;
    emit uacStreamingChanged();
  }

 signals:
  void uacStreamingChanged();
};

namespace {

using Rureva::MonitorMeetingListModel;

// The reminded program: its check says it is in a call whenever it runs.
constexpr char kCallProgram[] = "Lark Helper (Iron)";
// A watched program that is never in a call here: it has no UDP sockets.
constexpr char kQuietProgram[] = "zoom.us";

class MonitorMeetingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MeetingMonitorPulse()->server()) GTEST_FAIL() << "no private PulseAudio daemon: " << MeetingMonitorPulse()->why();
    camera_ = std::make_unique<ReminderTestCamera>();
    ReminderTestCamera* camera = camera_.get();
    MonitorMeetingListModel::SetCameraMicrophone(
        {[camera](bool& streaming) {
           streaming = camera->streaming;
           return camera->present;
         },
         [camera](QObject* context, std::function<void()> on_change) {
           QObject::connect(camera, &ReminderTestCamera::uacStreamingChanged, context, std::move(on_change));
         }});
    Rureva::AppSettings::Singleton()->setEnableMeetingReminder(true);
  }
  void TearDown() override {
    model_.reset();
    MonitorMeetingListModel::SetCameraMicrophone({});
    camera_.reset();
    Rureva::AppSettings::Singleton()->setEnableMeetingReminder(false);
  }

  MonitorMeetingListModel& MakeModel() {
    model_ = std::make_unique<MonitorMeetingListModel>();
    MonitorMeetingListModel::ConnectCameraMicrophoneChanges(model_.get());
    start_ = std::make_unique<QSignalSpy>(model_.get(), &MonitorMeetingListModel::remindStartMeeeting);
    stop_ = std::make_unique<QSignalSpy>(model_.get(), &MonitorMeetingListModel::remindStopMeeeting);
    return *model_;
  }

  // The model's view of a program's process, once a refresh brought it.
  bool Sees(const SoundClient& client) const {
    return model_->sessionPairsValue().contains(QString::number(client.pid()));
  }
  static QString SessionOf(const char* program, const SoundClient& client) {
    return QString("%1_%2").arg(program).arg(client.pid());
  }

  std::unique_ptr<ReminderTestCamera> camera_;
  std::unique_ptr<MonitorMeetingListModel> model_;
  std::unique_ptr<QSignalSpy> start_;
  std::unique_ptr<QSignalSpy> stop_;
};

// A call of a watched program while the camera's microphone is off is only
// noted; when the microphone starts, the reminder follows five seconds later
// and comes once for the session, however often the model looks again.
TEST_F(MonitorMeetingTest, ACallWithTheCameraMicrophoneOnRemindsOncePerSession) {
  MonitorMeetingListModel& model = MakeModel();
  ASSERT_TRUE(model.HasSessionMonitor());
  auto call = StartPlayer(kCallProgram);
  ASSERT_TRUE(PumpEventsUntil([&] { return Sees(*call); }, 60));
  const QString session = SessionOf(kCallProgram, *call);
  EXPECT_TRUE(model.sessionPairsValue().value(QString::number(call->pid())).inputSession.active);
  EXPECT_TRUE(model.remindedSessionsValue().isEmpty()) << "the camera's microphone is off";

  // A recording started from an earlier reminder runs: the new reminder
  // ends its claim to a stop reminder.
  model.setEnableAutoSession(true);
  QElapsedTimer since;
  since.start();
  camera_->SetStreaming(true);
  ASSERT_TRUE(model.remindedSessionsValue().contains(session));
  const qint64 scheduled = model.remindedSessionsValue().value(session);
  ASSERT_TRUE(start_->wait(30000));
  EXPECT_GE(since.elapsed(), 4500) << "the reminder waits for the call to last";
  EXPECT_EQ(start_->count(), 1);
  EXPECT_FALSE(model.enableAutoSessionValue());

  // Another program comes and the camera reports again: the session is not
  // scheduled a second time.
  auto quiet = StartPlayer(kQuietProgram);
  ASSERT_TRUE(PumpEventsUntil([&] { return Sees(*quiet); }, 60));
  EXPECT_FALSE(model.sessionPairsValue().value(QString::number(quiet->pid())).inputSession.active);
  camera_->SetStreaming(true);
  EXPECT_EQ(model.remindedSessionsValue().value(session), scheduled);
  EXPECT_EQ(model.remindedSessionsValue().size(), 1);
  EXPECT_EQ(start_->count(), 1);
  EXPECT_EQ(stop_->count(), 0) << "the recording was not started from the reminder";
}

// A call that ends, or a camera microphone that stops, within the five
// seconds gives no reminder; once the session is gone a new call of the
// program reminds again.
TEST_F(MonitorMeetingTest, NoReminderWhenTheCallOrTheMicrophoneStopsWithinTheDelay) {
  MonitorMeetingListModel& model = MakeModel();
  camera_->streaming = true;
  auto call = StartPlayer(kCallProgram);
  const QString session = SessionOf(kCallProgram, *call);
  ASSERT_TRUE(PumpEventsUntil([&] { return model.remindedSessionsValue().contains(session); }, 60));
  camera_->SetStreaming(false);
  EXPECT_FALSE(start_->wait(8000));
  EXPECT_TRUE(model.remindedSessionsValue().contains(session)) << "kept until the session ends";

  call->Stop();
  ASSERT_TRUE(PumpEventsUntil([&] { return model.remindedSessionsValue().isEmpty(); }, 60));
  EXPECT_TRUE(model.sessionPairsValue().isEmpty());

  camera_->streaming = true;
  auto again = StartPlayer(kCallProgram);
  const QString again_session = SessionOf(kCallProgram, *again);
  ASSERT_TRUE(PumpEventsUntil([&] { return model.remindedSessionsValue().contains(again_session); }, 60));
  again->Stop();
  EXPECT_FALSE(start_->wait(8000)) << "the call ended within the delay";

  auto third = StartPlayer(kCallProgram);
  ASSERT_TRUE(start_->wait(60000));
  EXPECT_EQ(start_->count(), 1);
  EXPECT_TRUE(model.remindedSessionsValue().contains(SessionOf(kCallProgram, *third)));
}

// A reminded session that stays but leaves its call is forgotten at the next
// refresh, so that its next call is reminded again. The program here takes
// the command name of a watched program and is in a call while it holds its
// five UDP sockets.
TEST_F(MonitorMeetingTest, ASessionThatLeavesItsCallIsForgotten) {
  MonitorMeetingListModel& model = MakeModel();
  camera_->streaming = true;
  const std::string flag = ::testing::TempDir() + "leave_call_" + std::to_string(::getpid());
  std::remove(flag.c_str());
  SoundClient program({"/usr/bin/python3", "-c",
                       "import ctypes, os, socket, sys, time\n"
                       "ctypes.CDLL(None).prctl(15, b'zoom.us', 0, 0, 0)\n"
                       "s = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(5)]\n"
                       "[x.bind(('127.0.0.1', 0)) for x in s]\n"
                       "while not os.path.exists(sys.argv[1]): time.sleep(0.05)\n"
                       "[x.close() for x in s]\n"
                       "time.sleep(600)\n",
                       flag});
  const QString session = SessionOf(kQuietProgram, program);
  ASSERT_TRUE(PumpEventsUntil([&] { return model.remindedSessionsValue().contains(session); }, 60));
  { std::ofstream(flag).put('1'); }
  ASSERT_TRUE(PumpEventsUntil(
      [&] {
        return Sees(program) && !model.sessionPairsValue().value(QString::number(program.pid())).inputSession.active;
      },
      60));
  EXPECT_TRUE(PumpEventsUntil([&] { return !model.remindedSessionsValue().contains(session); }, 10));
  EXPECT_TRUE(Sees(program));
  std::remove(flag.c_str());
}

// With reminders off the monitor looks at nothing and no reminder comes;
// switched on, the running call is found and reminded.
TEST_F(MonitorMeetingTest, RemindersSwitchedOffGiveNothingUntilSwitchedOn) {
  Rureva::AppSettings::Singleton()->setEnableMeetingReminder(false);
  MonitorMeetingListModel& model = MakeModel();
  QObject::connect(Rureva::AppSettings::Singleton(), &Rureva::AppSettings::enableMeetingReminderChanged, &model,
                   &MonitorMeetingListModel::onUseAutoSessionChanged);
  camera_->streaming = true;
  auto call = StartPlayer(kCallProgram);
  camera_->SetStreaming(true);
  EXPECT_FALSE(start_->wait(8000));
  EXPECT_TRUE(model.sessionPairsValue().isEmpty());
  EXPECT_TRUE(model.remindedSessionsValue().isEmpty());

  Rureva::AppSettings::Singleton()->setEnableMeetingReminder(true);
  ASSERT_TRUE(start_->wait(60000));
  EXPECT_TRUE(model.remindedSessionsValue().contains(SessionOf(kCallProgram, *call)));
}

// Switched off while a call is seen, reminders keep the sessions, but the
// camera's microphone starting then schedules nothing.
TEST_F(MonitorMeetingTest, AMicrophoneThatStartsWhileRemindersAreOffSchedulesNothing) {
  MonitorMeetingListModel& model = MakeModel();
  QObject::connect(Rureva::AppSettings::Singleton(), &Rureva::AppSettings::enableMeetingReminderChanged, &model,
                   &MonitorMeetingListModel::onUseAutoSessionChanged);
  auto call = StartPlayer(kCallProgram);
  ASSERT_TRUE(PumpEventsUntil([&] { return Sees(*call); }, 60));
  ASSERT_TRUE(model.sessionPairsValue().value(QString::number(call->pid())).inputSession.active);
  ASSERT_TRUE(model.remindedSessionsValue().isEmpty());
  Rureva::AppSettings::Singleton()->setEnableMeetingReminder(false);
  ASSERT_TRUE(Sees(*call));
  camera_->SetStreaming(true);
  EXPECT_TRUE(model.remindedSessionsValue().isEmpty());
  EXPECT_FALSE(start_->wait(7000));
}

// No active camera: the call is seen but never reminded.
TEST_F(MonitorMeetingTest, WithoutACameraNoReminderComes) {
  camera_->present = false;
  camera_->streaming = true;
  MonitorMeetingListModel& model = MakeModel();
  auto call = StartPlayer(kCallProgram);
  ASSERT_TRUE(PumpEventsUntil([&] { return Sees(*call); }, 60));
  camera_->SetStreaming(true);
  EXPECT_TRUE(model.remindedSessionsValue().isEmpty());
  EXPECT_FALSE(start_->wait(8000));
}

// In developer mode every refresh logs the sessions it found between a head
// and an end line; otherwise it logs none of it.
TEST_F(MonitorMeetingTest, DeveloperModeLogsEachRefreshsSessions) {
  MonitorMeetingListModel& model = MakeModel();
  auto quiet = StartPlayer(kQuietProgram);
  ASSERT_TRUE(PumpEventsUntil([&] { return Sees(*quiet); }, 60));
  const std::string session = SessionOf(kQuietProgram, *quiet).toStdString();
  const std::string head = "========== 当前快照信息 ==========";
  const std::string end = "========== 快照信息结束 ==========";
  // Developer mode is a line of the settings file (the test program's
  // private home's); settings of one file are shared by every QSettings of
  // the process.
  QSettings file(Rureva::InitFilePath(), QSettings::IniFormat);
  // The value before is put back however the test ends, for the cases that
  // follow.
  struct Restore {
    QSettings& file;
    QVariant before;
    ~Restore() {
      if (before.isValid()) {
        file.setValue("enable_develop", before);
      } else {
        file.remove("enable_develop");
      }
      file.sync();
    }
  } restore{file, file.value("enable_develop")};
  for (const bool develop : {true, false}) {
    SCOPED_TRACE(develop ? "developer mode" : "normal mode");
    file.setValue("enable_develop", develop);
    file.sync();
    ASSERT_EQ(Rureva::AppSettings::Singleton()->enableDevelop(), develop);
    const crv::testing::LogCapture log;
    model.onRefreshSessions();
    const std::string text = log.Text();
    if (!develop) {
      EXPECT_EQ(text.find(head), std::string::npos) << text;
      EXPECT_EQ(text.find("Session ID: "), std::string::npos) << text;
      continue;
    }
    const size_t at_head = text.find(head);
    const size_t at_session = text.find("] Session ID: " + session);
    const size_t at_pid = text.find("    - PID: " + std::to_string(quiet->pid()), at_session);
    const size_t at_end = text.find(end);
    ASSERT_NE(at_head, std::string::npos) << text;
    ASSERT_NE(at_session, std::string::npos) << text;
    ASSERT_NE(at_pid, std::string::npos) << text;
    ASSERT_NE(at_end, std::string::npos) << text;
    EXPECT_LT(at_head, at_session);
    EXPECT_LT(at_pid, at_end);
    EXPECT_NE(text.find("sessions size: ", at_head), std::string::npos) << text;
  }
}

// The stop reminder comes when the last call ends during a recording that
// the reminder started, and not for a recording started otherwise.
TEST_F(MonitorMeetingTest, TheStopReminderFollowsOnlyARecordingStartedFromTheReminder) {
  MonitorMeetingListModel& model = MakeModel();
  camera_->streaming = true;
  auto call = StartPlayer(kCallProgram);
  ASSERT_TRUE(start_->wait(60000));
  EXPECT_FALSE(model.enableAutoSessionValue());
  model.setEnableAutoSession(true);  // the user records from the reminder window
  auto quiet = StartPlayer(kQuietProgram);
  ASSERT_TRUE(PumpEventsUntil([&] { return Sees(*quiet); }, 60));
  EXPECT_EQ(stop_->count(), 0) << "a call is still on";

  call->Stop();
  ASSERT_TRUE(stop_->wait(60000));
  EXPECT_EQ(stop_->count(), 1);
  EXPECT_TRUE(model.remindedSessionsValue().isEmpty());

  // A recording started from the main window: the calls end silently.
  model.setEnableAutoSession(false);
  auto next = StartPlayer(kCallProgram);
  ASSERT_TRUE(PumpEventsUntil([&] { return Sees(*next); }, 60));
  next->Stop();
  ASSERT_TRUE(PumpEventsUntil([&] { return !Sees(*next); }, 60));
  EXPECT_EQ(stop_->count(), 1);
}

// The call checks of the watched programs at the edges of their limits.
TEST(MeetingAppChecksTest, ProgramsAreInACallPastTheirLimits) {
  std::map<QString, Rureva::MeetingAppCheck> checks;
  for (const Rureva::MeetingAppCheck& c : Rureva::MeetingAppActiveChecks()) checks[c.process_name] = c;
  struct Case {
    const char* program;
    double cpu;
    int udp;
    bool active;
  };
  const Case cases[] = {
      {"MSTeams", 0, 5, false},          {"MSTeams", 0, 6, true},
      {"WebexHelper", 2.0, 99, false},   {"WebexHelper", 2.01, 0, true},
      {"Lark Helper (Iron)", 0, 0, true}, {"zoom.us", 99, 4, false},
      {"zoom.us", 0, 5, true},           {"Slack", 0.2, 9, false},
      {"Slack", 0.3, 1, false},          {"Slack", 0.3, 2, true},
      {"DingMeeting", 2.5, 3, false},    {"DingMeeting", 2.5, 4, true},
      {"Tblive", 2.0, 4, false},         {"Tblive", 2.1, 4, true},
      {"TencentMeeting", 5.0, 2, false}, {"TencentMeeting", 5.1, 0, true},
      {"TencentMeeting", 0, 3, true},    {"Google Chrome Helper", 0.8, 0, false},
      {"Arc", 0.9, 0, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(checks.count(c.program)) << c.program;
    Rureva::SessionInfo s;
    s.cpu_usage = c.cpu;
    s.udp_count = c.udp;
    EXPECT_EQ(checks[c.program].check(s, std::string()), c.active) << c.program << " " << c.cpu << " " << c.udp;
  }
  // The checks in the order they are registered, the browsers' found by
  // their audio; the watched programs by id, without the browsers.
  QStringList order;
  for (const Rureva::MeetingAppCheck& c : Rureva::MeetingAppActiveChecks())
    order << c.process_name + (c.pid_from_core_audio ? "+audio" : "");
  EXPECT_EQ(order.join(", ").toStdString(),
            "MSTeams, WebexHelper, Lark Helper (Iron), zoom.us, Slack, DingMeeting, Tblive, TencentMeeting, "
            "Google Chrome Helper+audio, Brave Browser Helper+audio, Microsoft Edge Helper+audio, Arc+audio");
  const std::map<std::string, std::string> watched(Rureva::id_session_name.begin(), Rureva::id_session_name.end());
  const std::map<std::string, std::string> want = {
      {"1003", "Lark Helper (Iron)"}, {"1004", "zoom.us"}, {"1005", "TencentMeeting"}, {"1006", "MSTeams"},
      {"1007", "Slack"},              {"1011", "WebexHelper"}, {"1012", "DingMeeting"}, {"1014", "Tblive"}};
  EXPECT_EQ(watched, want);
  for (const char* browser : {"Brave Browser Helper", "Microsoft Edge Helper", "Google Chrome Helper"}) {
    Rureva::SessionInfo s;
    s.cpu_usage = 0.81;
    s.udp_count = 0;
    EXPECT_TRUE(checks[browser].check(s, std::string())) << browser;
  }
}

}  // namespace

#include "monitor_meeting_test.moc"
