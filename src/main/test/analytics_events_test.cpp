// The usage events the application's report operations become, and the
// reporter's answer to the senders.
#include <gtest/gtest.h>

#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QThread>

#include <string>

#include "llog/log_capture.h"
#include "main/analytics_events.h"
#include "modules/analysis/event_tracker.h"
#include "utilities/shell_hooks.h"

namespace {

using nlohmann::json;

// Every operation name a sender of the application hands to the reporter:
// the names written at the calls and at the helpers that pass them on. The
// table itself and the tests are left out.
QSet<QString> SentOperationNames() {
  // A set, because the same operation may be named at several calls and in several files.
  QSet<QString> names;
  // Matches any quoted literal made of "Report", a capital and further letters or digits, wherever
  // it stands in the text. This finds names handed to a helper as well as those at a direct call;
  // the captured group leaves out the quotes.
  const QRegularExpression report(QStringLiteral("\"(Report[A-Z][A-Za-z0-9]*)\""));
  // Setter names count only directly inside ReportEvent(QStringLiteral("...")), since a bare
  // literal beginning with "Set" could belong to something unrelated. A setter call written in
  // another form is not found.
  const QRegularExpression setter(QStringLiteral("ReportEvent\\(QStringLiteral\\(\"(Set[A-Za-z0-9]+)\"\\)"));
  // The scan reads the source tree at run time, so the test needs the sources at the path compiled
  // in as VEYRA_SOURCE_DIR.
  QDirIterator it(QStringLiteral(VEYRA_SOURCE_DIR "/src"), {"*.cpp", "*.h"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains("/test/") || path.endsWith("/main/analytics_events.cpp")) continue;
    QFile file(path);
    // A file that cannot be opened is skipped silently. The spot checks in the test below catch a
    // scan that found little or nothing.
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(file.readAll());
    for (const QRegularExpression* pattern : {&report, &setter}) {
      for (auto m = pattern->globalMatch(text); m.hasNext();) names.insert(m.next().captured(1));
    }
  }
  return names;
}

TEST(AnalyticsEventsTest, EveryOperationASenderNamesHasAnEvent) {
  const QSet<QString> sent = SentOperationNames();
  // The scan reaches direct calls, the helpers of the interface and the
  // teleprompter, and the setters.
  for (const char* seen : {"ReportAdjustCameraEvent", "ReportGestureGuideEvent", "ReportStartPromptingEvent",
                           "ReportHotKeyEvent", "SetCameraSerialNum", "SetShowToolWin"}) {
    EXPECT_TRUE(sent.contains(QString::fromLatin1(seen))) << seen;
  }
  QStringList missing;
  for (const QString& name : sent) {
    if (!Rureva::AnalyticsKnowsOperation(name)) missing << name;
  }
  // The iteration order of a QSet can change between runs; sorting keeps the failure message the
  // same.
  missing.sort();
  EXPECT_TRUE(missing.isEmpty()) << missing.join(' ').toStdString();
}

// One table row: the operation and arguments as a sender passes them, then the event name and the
// complete properties expected.
struct EventCase {
  const char* operation;
  QVariantList args;
  const char* event;
  json properties;
};

// N is deduced from the table, so an added row is run without a count to maintain. An operation
// with no event ends the helper at that row, because ASSERT_TRUE returns; a wrong name or property
// is recorded and the next rows still run.
template <size_t N>
void ExpectEvents(const EventCase (&cases)[N]) {
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.operation);
    Rureva::AnalyticsEvent event;
    ASSERT_TRUE(Rureva::AnalyticsEventForOperation(QString::fromLatin1(c.operation), c.args, &event));
    EXPECT_EQ(event.name, c.event);
    // Compares whole objects, so an extra property fails just as a missing one does. The dump
    // shows the actual values, which helps where several rows share an operation name.
    EXPECT_EQ(event.properties, c.properties) << event.properties.dump();
  }
}

// The rows fix the mode numbers to their texts: 0 is "none", 1 and 7 are "tracking", 4 is
// "whiteboard", 5 is "overhead" and 6 is "desk_view". Changing a number or a text in the mapping
// breaks them.
TEST(AnalyticsEventsTest, CameraAndPresetOperationsCarryTheirProperties) {
  const EventCase cases[] = {
      {"ReportCameraConnectionEvent", {QStringLiteral("VY4C04000001"), 6, QStringLiteral("v3.0.1.9_build1")},
       "camera_connection",
       {{"camera_serial_number", "VY4C04000001"}, {"current_mode", "desk_view"},
        {"firmware_version", "v3.0.1.9_build1"}}},
      {"ReportCameraDisconnected",
       {QStringLiteral("VY4C04000001"), QStringLiteral("record_disconnect"), QStringLiteral("v3.0.1.9_build1"),
        QStringLiteral("12")},
       "camera_disconnected",
       {{"camera_serial_number", "VY4C04000001"}, {"reason_string", "record_disconnect"},
        {"firmware_version", "v3.0.1.9_build1"}, {"gimbal_version", "12"}}},
      {"ReportFirmwareData", {QStringLiteral("{\"k\":1}")}, "firmware_data", {{"report_data", "{\"k\":1}"}}},
      // Framing counts as tracking.
      {"ReportResetPTZEvent", {7}, "click_reset", {{"current_mode", "tracking"}}},
      {"ReportResetPTZEvent", {5}, "click_reset", {{"current_mode", "overhead"}}},
      {"ReportResetPTZEvent", {0}, "click_reset", {{"current_mode", "none"}}},
      {"ReportAddPresetEvent", {1, 3}, "add_preset", {{"current_mode", "tracking"}, {"preset_number", 3}}},
      {"ReportUpdatePresetEvent", {4, 10}, "update_preset", {{"current_mode", "whiteboard"}, {"preset_number", 10}}},
      {"ReportDelPresetEvent", {0, 0}, "delete_preset", {{"current_mode", "none"}, {"preset_number", 0}}},
      {"ReportGestureGuideEvent", {true}, "gesture_tutorial_on", json::object()},
  };
  ExpectEvents(cases);
}

// The recording size arrives as a widened float, slightly below 2.35, yet exactly 2.35 is
// expected, so the value must be rounded on the way. Photo sizes come in kB and leave in MB: (1995
// + 5) / 1000 is 2.0, and a failed photo of 0 kB gives 0.005.
TEST(AnalyticsEventsTest, PreviewRecordingAndPhotoOperationsCarryTheStreamedFormat) {
  const QString hd = QStringLiteral("1920x1080");
  const EventCase cases[] = {
      {"ReportPreviewChangeEvent", {QString(), true, hd, 30}, "preview_on",
       {{"video_resolution", "1920x1080"}, {"frame_rate", 30}}},
      // A closed preview names its reason only.
      {"ReportPreviewChangeEvent", {QStringLiteral("camera_disconnected"), false, hd, 30}, "preview_off",
       {{"reason", "camera_disconnected"}}},
      {"ReportRecordingStartEvent", {QStringLiteral("Mic A"), hd, 25}, "start_recording",
       {{"audio_device", "Mic A"}, {"video_resolution", "1920x1080"}, {"frame_rate", 25}}},
      {"ReportRecordingEndEvent", {QStringLiteral("app_closed"), double(2.35f), 7, hd, 25}, "finish_recording",
       {{"ending_reason", "app_closed"}, {"file_size", 2.35}, {"crv_duration", 7},
        {"video_resolution", "1920x1080"}, {"frame_rate", 25}}},
      // 1995 kB is 2 MB once rounded by the 5 kB the size was truncated by.
      {"ReportScreenShotEvent", {1995, true, hd, 30}, "click_screenshot",
       {{"file_size", 2.0}, {"success", true}, {"video_resolution", "1920x1080"}, {"frame_rate", 30}}},
      {"ReportScreenShotEvent", {0, false, hd, 30}, "click_screenshot",
       {{"file_size", 0.005}, {"success", false}, {"video_resolution", "1920x1080"}, {"frame_rate", 30}}},
      {"ReportMicrophoneOperationEvent",
       {QStringLiteral("switch_device"), QStringLiteral("unmute"), QStringLiteral("VY4C04000001"),
        QStringLiteral("Mic B")},
       "microphone_operation",
       {{"action_type", "switch_device"}, {"mic_status", "unmute"}, {"current_device", "VY4C04000001"},
        {"device_name", "Mic B"}}},
  };
  ExpectEvents(cases);
}

// The two operations share state: the off event can only report a duration because the on event
// was built earlier in the same process.
TEST(AnalyticsEventsTest, TheGestureGuideOffEventCountsTheSecondsSinceItWasShown) {
  Rureva::AnalyticsEvent on;
  ASSERT_TRUE(Rureva::AnalyticsEventForOperation("ReportGestureGuideEvent", {true}, &on));
  QElapsedTimer shown;
  // Started after the on event, so at least 300 ms lie between the two events once the loop below
  // ends.
  shown.start();
  while (shown.elapsed() < 300) QThread::msleep(20);
  Rureva::AnalyticsEvent off;
  ASSERT_TRUE(Rureva::AnalyticsEventForOperation("ReportGestureGuideEvent", {false}, &off));
  const qint64 at_most = shown.elapsed();
  EXPECT_EQ(off.name, "gesture_tutorial_off");
  ASSERT_TRUE(off.properties.contains("crv_duration"));
  const double seconds = off.properties["crv_duration"].get<double>();
  // 300 ms plus the 5 ms added for rounding gives 0.305 s. The upper bound adds the same 5 ms: if
  // the timer reads 320 ms after the off event, at most 0.325 s is accepted.
  EXPECT_GE(seconds, 0.305);
  EXPECT_LE(seconds, (at_most + 5) / 1000.0);
}

// The senders learn whether their operation became an event: an operation
// with no event fails and is logged once, however often it comes; known
// operations and the setters succeed.
TEST(AnalyticsEventsTest, AnOperationWithoutAnEventFailsAndIsLoggedOnce) {
  // Goes through ShellHooks, the route the senders use, so the result checked is the one they
  // receive.
  Rureva::ShellHooks::SetEventReporter(&Rureva::AnalyticsReportOperation);
  crv::testing::LogCapture log;
  // The two calls differ in their argument, so the single log line expected below shows that the
  // name alone decides whether the failure is logged again.
  EXPECT_FALSE(Rureva::ShellHooks::ReportEvent("ReportNoSuchThingEvent", {1}));
  EXPECT_FALSE(Rureva::ShellHooks::ReportEvent("ReportNoSuchThingEvent", {2}));
  EXPECT_TRUE(Rureva::ShellHooks::ReportEvent("ReportResetPTZEvent", {0}));
  EXPECT_TRUE(Rureva::ShellHooks::ReportEvent("ReportFinishDeskViewEvent", {true, "reset", 0}));
  // The tracker is shared by the whole process. The flag must still be false here, or the check
  // after the setter would prove nothing, and the test leaves it true.
  EXPECT_FALSE(Rureva::EventTracker::getInstance()->showToolWin());
  EXPECT_TRUE(Rureva::ShellHooks::ReportEvent("SetShowToolWin", {true}));
  EXPECT_TRUE(Rureva::EventTracker::getInstance()->showToolWin());
  // Disconnects the reporter, which also keeps it from staying installed for later tests in this
  // process.
  Rureva::ShellHooks::SetEventReporter(nullptr);
  EXPECT_FALSE(Rureva::ShellHooks::ReportEvent("ReportResetPTZEvent", {0})) << "no reporter is connected";

  const std::string text = log.Text();
  const std::string line = "no usage event for the report operation ReportNoSuchThingEvent";
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_TRUE(log.ContainsError(line));
  // The search resumes one character past the first match, so it can only find a second occurrence
  // of the line.
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

}  // namespace
