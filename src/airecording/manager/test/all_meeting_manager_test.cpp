#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "airecording/audio/ai_reorder.h"
#include "airecording/audio/align_handler_seam.h"
#include "airecording/cloud/ai_cloud_request.h"
#include "airecording/cloud/ai_recording_view_model.h"
#include "airecording/cloud/audio_mark_task.h"
#include "airecording/cloud/meeting_upload_processor.h"
#include "airecording/cloud/user_information_view_model.h"
#include "airecording/helper/ai_record_helper.h"
#include "airecording/helper/screen_mark_capture_helper.h"
#include "airecording/helper/ai_record_params_manager.h"
#include "airecording/manager/all_meeting_manager.h"
#include "audio_probe.h"
#include "https_fixture.h"
#include "llog/log_capture.h"
#include "local_zone.h"
#include "pulse_home_environment.h"
#include "pulse_test_server.h"
#include "settings/app_settings.h"
#include "testing/picture_window.h"
#include "utilities/test/test_env.h"

namespace {

using coreaudio::testing::PulsePlayer;
using Rureva::AllMeetingManager;
using State = Rureva::AiRecordingEnums::MeetingState;
using UploadState = Rureva::AiRecordingEnums::MeetingUploadState;

// A GUI application (offscreen): screen marks grab its screen.
PulseHomeEnvironmentOf<QGuiApplication>* const kManagerEnv =
    PulseHomeEnvironmentOf<QGuiApplication>::Add("all_meeting_manager_test");

#define REQUIRE_MANAGER_SERVER() \
  if (!kManagerEnv->server()) GTEST_FAIL() << "no private PulseAudio daemon: " << kManagerEnv->why()

template <typename Pred>
bool WaitUntil(Pred pred, int seconds = 60) {
  return PumpEventsUntil(pred, seconds);
}

// A 440 Hz tone into the system-audio sink for as long as it lives.
class TonePlayer {
 public:
  TonePlayer()
      : thread_([this] {
          PulsePlayer player("spk", 48000, 2);
          std::vector<float> chunk(960);
          for (int64_t n = 0; !stop_; n += 480) {
            for (int i = 0; i < 480; ++i)
              chunk[2 * i] = chunk[2 * i + 1] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(n + i) / 48000.0));
            if (!player.Write(chunk)) break;
          }
        }) {}
  ~TonePlayer() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The manager with the network, the disk and the recorded length under the
// test's hand; everything else is the real recorder and the real store.
class TestManager : public AllMeetingManager {
 public:
  bool online = false;
  bool disk_enough = true;
  qint64 duration_offset_ms = 0;
  qint64 frozen_ms = -1;  // when set, the recorded duration every reader sees

 protected:
  bool NetworkOnline() const override { return online; }

 public:
  // What the system would report when the reachability changes.
  void SetOnline(bool now) {
    online = now;
    OnNetworkReachabilityChanged(now ? QNetworkInformation::Reachability::Online
                                     : QNetworkInformation::Reachability::Disconnected);
  }

 protected:
  bool DiskSpaceEnough() const override { return disk_enough; }
  qint64 RecordedDurationMs() const override {
    if (read_clock.isValid()) read_times_ms.push_back(read_clock.elapsed());
    return frozen_ms >= 0 ? frozen_ms : AllMeetingManager::RecordedDurationMs() + duration_offset_ms;
  }

 public:
  // While valid, every read of the recorded length is noted with its time.
  QElapsedTimer read_clock;
  mutable std::vector<qint64> read_times_ms;
};

// Every signal of the manager, in order, as text.
struct SignalLog {
  std::vector<QString> lines;
  int states_ahead_of_record = 0;
  QObject context;  // the connections end with the log
  void Attach(AllMeetingManager* m) {
    QObject::connect(m, &AllMeetingManager::currentMeetingIdChanged, &context, [this](const QString& id) {
      lines.push_back("current " + id);
    });
    QObject::connect(m, &AllMeetingManager::meetingDurationUpdated, &context, [this](const QString&, const QString& t) {
      lines.push_back("duration " + t);
    });
    QObject::connect(m, &AllMeetingManager::meetingStateChanged, &context, [this, m](const QString& id, State s) {
      lines.push_back("state " + QString::number(int(s)));
      // A state is signalled once the meeting's record holds it.
      const auto record = m->meeting_infos().find(id);
      if (record == m->meeting_infos().end() || record->state != s) ++states_ahead_of_record;
    });
    QObject::connect(m, &AllMeetingManager::meetingUploadProgressUpdated, &context, [this](const QString&, double p) {
      lines.push_back("progress " + QString::number(p));
    });
    QObject::connect(m, &AllMeetingManager::networkUnavailableOnRecordingStop, &context, [this] { lines.push_back("offline"); });
    QObject::connect(m, &AllMeetingManager::recordingReachedMaxDuration, &context, [this](const QString&) {
      lines.push_back("max");
    });
    QObject::connect(m, &AllMeetingManager::diskSpaceNotEnoughDuringRecording, &context, [this](const QString&) {
      lines.push_back("disk");
    });
    QObject::connect(m, &AllMeetingManager::recordingMeetingDotRemoved, &context, [this](const QString& mark) {
      lines.push_back("dot removed " + mark);
    });
    QObject::connect(m, &AllMeetingManager::recordingMeetingDotsCleared, &context, [this] { lines.push_back("dots cleared"); });
    QObject::connect(m, &AllMeetingManager::uploadProcessorCountChanged, &context, [this](int c) {
      lines.push_back("uploads " + QString::number(c));
    });
  }
  bool Has(const QString& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  // The longest duration reported, in whole seconds; -1 before any. A late
  // tick of the clock skips a second, so tests wait for "at least".
  int LongestDurationSeconds() const {
    int longest = -1;
    for (const QString& line : lines) {
      if (!line.startsWith("duration ")) continue;
      const QStringList hms = line.mid(9).split(':');
      if (hms.size() == 3) longest = std::max(longest, hms[0].toInt() * 3600 + hms[1].toInt() * 60 + hms[2].toInt());
    }
    return longest;
  }
};

// The audio-mark tasks alive under the manager, once the released ones have
// been deleted.
int AudioMarkTasks(const AllMeetingManager& m) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return int(m.findChildren<Rureva::AudioMarkTask*>(Qt::FindDirectChildrenOnly).size());
}

class MeetingManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir(QFileInfo(Rureva::StoreFilePath()).path()).removeRecursively();
    QDir(Rureva::AppSettings::Singleton()->aiRecordingPath()).removeRecursively();
    AllMeetingManager::SetCameraSource([](AllMeetingManager::CameraSource& camera) {
      camera.serial_number = "VX0012345678";
      camera.is_veyra = true;
      return true;
    });
  }
  void TearDown() override {
    AllMeetingManager::SetCameraSource(nullptr);
    QDir(QFileInfo(Rureva::StoreFilePath()).path()).removeRecursively();
    QDir(Rureva::AppSettings::Singleton()->aiRecordingPath()).removeRecursively();
  }

  static std::unique_ptr<TestManager> MakeManager(const QString& user = "user-1") {
    auto m = std::make_unique<TestManager>();
    m->user_information_view_model()->setUserId(user);
    m->ai_recorder()->SetSliceLength(48000);  // one-second slices
    return m;
  }
  static QString RecordingRoot() { return Rureva::AppSettings::Singleton()->aiRecordingPath(); }

  // Records `ms` milliseconds of audio into the current meeting.
  static bool RecordFor(AllMeetingManager& m, qint64 ms) {
    const qint64 until = qint64(m.ai_recorder()->GetRecordedDurationMs()) + ms;
    return WaitUntil([&] { return qint64(m.ai_recorder()->GetRecordedDurationMs()) >= until; });
  }

  // Starts, records, stops with the network down and waits for the meeting
  // to be turned over to the store.
  static QString RecordFinishedMeeting(TestManager& m, qint64 ms) {
    TonePlayer tone;
    if (!m.StartMeeting()) return QString();
    const QString id = m.current_meeting_id();
    if (!RecordFor(m, ms) || !m.StopMeeting(false)) return QString();
    if (!WaitUntil([&] { return !m.meeting_infos().contains(id); })) return QString();
    return id;
  }

  // A meeting an earlier manager of the user recorded and left in the store.
  static QString CachedMeetingOf(const QString& user) {
    auto first = MakeManager(user);
    return RecordFinishedMeeting(*first, 1200);
  }
};

TEST(MeetingDurationText, FollowsTheRecordedMilliseconds) {
  const struct {
    qint64 ms;
    const char* text;
  } cases[] = {{0, "00:00:00"},           {999, "00:00:00"},          {61000, "00:01:01"},
               {3599999, "00:59:59"},     {3600000, "01:00:00"},      {17999999, "04:59:59"},
               {360000000, "100:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(AllMeetingManager::DurationText(c.ms), c.text) << c.ms;
}

TEST_F(MeetingManagerTest, WholeMeetingLeavesAStoreThatMatchesItsAudioFiles) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  SignalLog log;
  log.Attach(m.get());
  TonePlayer tone;

  const qint64 before_s = QDateTime::currentSecsSinceEpoch();
  ASSERT_TRUE(m->StartMeeting());
  const qint64 after_s = QDateTime::currentSecsSinceEpoch();
  const QString id = m->current_meeting_id();
  ASSERT_FALSE(id.isEmpty());
  // The start is kept in whole seconds of the wall clock, in the record and the store.
  const qint64 start_s = m->meeting_infos().value(id).start_time;
  EXPECT_GE(start_s, before_s);
  EXPECT_LE(start_s, after_s);
  EXPECT_EQ(Rureva::AiRecordParamsManager::LoadMeetingRecord(id).value("startTime").toInteger(), start_s);
  const std::vector<QString> started = {"current " + id, "duration 00:00:00", "state 1", "progress 0"};
  ASSERT_EQ(log.lines, started);
  EXPECT_TRUE(id.endsWith("_345678")) << id.toStdString();
  EXPECT_EQ(m->ai_recording_view_model()->currentMeetingId(), id);
  {
    crv::testing::LogCapture text;
    EXPECT_FALSE(m->StartMeeting()) << "a second meeting while one records";
    EXPECT_TRUE(text.ContainsError("AI recorder is not available or already recording")) << text.Text();
  }

  ASSERT_TRUE(RecordFor(*m, 1200));
  {
    crv::testing::LogCapture refused;
    const size_t lines_before = log.lines.size();
    EXPECT_FALSE(m->ContinueMeeting()) << "continue while recording";
    EXPECT_TRUE(refused.ContainsError("Failed to continue recording")) << refused.Text();
    EXPECT_EQ(log.lines.size(), lines_before) << "no state is signalled";
  }
  ASSERT_TRUE(m->AppendFulltextMark(id, ""));
  ASSERT_TRUE(RecordFor(*m, 300));
  // The blank text mark goes before the next mark takes its place.
  ASSERT_TRUE(m->AppendAudioMark(id));
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(), [](const QString& l) { return l.startsWith("dot removed"); }),
            1);
  ASSERT_TRUE(m->AppendCommonMark(id));
  ASSERT_TRUE(RecordFor(*m, 300));
  ASSERT_TRUE(m->AppendFulltextMark(id, ""));
  const QString text_mark = m->meeting_infos().value(id).mark_points.lastKey();
  ASSERT_TRUE(m->UpdateTextMarkByMarkId(id, text_mark, "decision: ship it"));

  {
    crv::testing::LogCapture steps;
    ASSERT_TRUE(m->PauseMeeting());
    EXPECT_EQ(log.lines.back(), "state 2");
    const size_t lines_paused = log.lines.size();
    EXPECT_FALSE(m->PauseMeeting());
    EXPECT_EQ(log.lines.size(), lines_paused) << "no state is signalled";
    EXPECT_TRUE(steps.Contains("Pause meeting: " + id.toStdString())) << steps.Text();
    EXPECT_TRUE(steps.ContainsError("Failed to pause recording")) << steps.Text();
    EXPECT_FALSE(steps.Contains("Continue meeting: "));
  }
  EXPECT_EQ(m->ai_recording_view_model()->currentState(), State::Paused);
  EXPECT_EQ(m->meeting_infos().value(id).state, State::Paused);
  const qint64 at_pause = qint64(m->ai_recorder()->GetRecordedDurationMs());
  // The duration clock keeps ticking during the pause but signals nothing.
  const size_t lines_at_pause = log.lines.size();
  int ticks = 0;
  QTimer counter;
  QObject::connect(&counter, &QTimer::timeout, [&] { ++ticks; });
  counter.start(1000);
  ASSERT_TRUE(WaitUntil([&] { return ticks >= 2; }));
  EXPECT_EQ(log.lines.size(), lines_at_pause);
  EXPECT_LE(qint64(m->ai_recorder()->GetRecordedDurationMs()) - at_pause, 50);

  {
    crv::testing::LogCapture steps;
    ASSERT_TRUE(m->ContinueMeeting());
    EXPECT_EQ(log.lines.back(), "state 1");
    EXPECT_TRUE(steps.Contains("Continue meeting: " + id.toStdString())) << steps.Text();
  }
  EXPECT_EQ(m->meeting_infos().value(id).state, State::Recording);
  ASSERT_TRUE(RecordFor(*m, 1500));
  ASSERT_TRUE(WaitUntil([&] { return log.LongestDurationSeconds() >= 3; }));

  ASSERT_TRUE(m->StopMeeting(false));
  EXPECT_TRUE(m->current_meeting_id().isEmpty());
  EXPECT_EQ(m->meeting_infos().value(id).state, State::Uploading);
  EXPECT_TRUE(WaitUntil([&] { return AudioMarkTasks(*m) == 0; }, 10)) << "the stop ends the audio-mark task";
  EXPECT_FALSE(m->AppendCommonMark(id)) << "marks after the stop";
  // With the network down the meeting waits in the store.
  ASSERT_TRUE(WaitUntil([&] { return log.Has("offline"); }));
  EXPECT_TRUE(m->meeting_infos().isEmpty());
  EXPECT_EQ(log.lines.back(), "offline");
  EXPECT_EQ(log.states_ahead_of_record, 0) << "start, pause, continue, stop and the offline drop";

  const QJsonObject record = Rureva::AiRecordParamsManager::LoadMeetingRecord(id);
  ASSERT_FALSE(record.isEmpty());
  EXPECT_EQ(record.value("userId").toString(), "user-1");
  EXPECT_EQ(record.value("deviceId").toString(), "VX0012345678");
  const double duration_s = record.value("duration").toDouble() / 1000.0;
  EXPECT_GE(duration_s, 3.2);
  EXPECT_TRUE(record.contains("endTime"));

  // Every audio file in the meeting folder is in the store, pending, and the
  // slices together are as long as the recorded duration.
  const QString folder = record.value("cachePath").toString();
  EXPECT_EQ(folder, RecordingRoot() + "/" + id);
  const QStringList on_disk = QDir(folder).entryList({"audio_media_*.opus", "*.mp3"}, QDir::Files, QDir::Name);
  QStringList in_store;
  double slices_s = 0;
  std::vector<int> indexes;
  for (const auto& v : record.value("files").toArray()) {
    const QJsonObject f = v.toObject();
    in_store << f.value("file_name").toString();
    EXPECT_EQ(f.value("status").toInt(), 0);
    EXPECT_EQ(f.value("file_path").toString(), folder + "/" + f.value("file_name").toString());
    const auto probe = audio_test::ProbeFile(f.value("file_path").toString());
    if (f.value("file_name").toString().endsWith(".opus")) {
      EXPECT_EQ(probe.codec, "opus");
      slices_s += probe.duration;
      indexes.push_back(f.value("slice_index").toInt());
    } else {
      EXPECT_EQ(probe.codec, "mp3");
      EXPECT_NEAR(probe.duration, duration_s, 0.15);
    }
  }
  in_store.sort();
  EXPECT_EQ(in_store, on_disk);
  EXPECT_GE(indexes.size(), 3u);
  std::sort(indexes.begin(), indexes.end());
  for (size_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(indexes[i], int(i));
  EXPECT_NEAR(slices_s, duration_s, 0.15);

  // The marks: the audio, plain and filled text marks; the blank one is gone.
  const QJsonArray marks = Rureva::AiRecordParamsManager::LoadMarkPoints(id);
  ASSERT_EQ(marks.size(), 3);
  QStringList kinds;
  for (const auto& v : marks) {
    const QJsonObject detail = v.toObject().value("dotDetailList").toArray().at(0).toObject();
    kinds << detail.value("dotType").toString() + (detail.contains("file_path") ? "+file" : "");
  }
  EXPECT_EQ(kinds.join(",").toStdString(), "common+file,common,fulltext");
  EXPECT_EQ(marks[2].toObject().value("dotDetailList").toArray().at(0).toObject().value("data").toString(),
            "decision: ship it");
  EXPECT_LE(marks[0].toObject().value("secondTime").toInteger(), marks[1].toObject().value("secondTime").toInteger());
  const QString clip = folder + "/markscache/" + marks[0].toObject().value("markId").toString() + ".opus";
  const auto clip_probe = audio_test::ProbeFile(clip);
  EXPECT_EQ(clip_probe.codec, "opus") << clip.toStdString();
  EXPECT_GT(clip_probe.duration, 1.0);
}

TEST_F(MeetingManagerTest, CancelRemovesTheMeetingAndNothingElse) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  // A finished meeting waiting for upload, and a file of the user's beside
  // the meeting folders.
  const QString kept = RecordFinishedMeeting(*m, 1200);
  ASSERT_FALSE(kept.isEmpty());
  QFile note(RecordingRoot() + "/notes.txt");
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.write("mine");
  note.close();

  SignalLog log;
  log.Attach(m.get());
  TonePlayer tone;
  ASSERT_TRUE(m->StartMeeting());
  const QString id = m->current_meeting_id();
  EXPECT_EQ(AudioMarkTasks(*m), 1);
  ASSERT_TRUE(RecordFor(*m, 1500));
  ASSERT_TRUE(m->AppendAudioMark(id));
  ASSERT_TRUE(WaitUntil([&] { return !QDir(RecordingRoot() + "/" + id + "/markscache").entryList(QDir::Files).isEmpty(); }));
  // The marks list is cleared while the recorder still records; Idle is
  // signalled once the store record and the folder are gone.
  int recorder_state_at_clear = -1;
  bool gone_at_idle = false;
  QObject::connect(m.get(), &AllMeetingManager::recordingMeetingDotsCleared, &log.context,
                   [&] { recorder_state_at_clear = int(m->ai_recorder()->GetState()); });
  QObject::connect(m.get(), &AllMeetingManager::meetingStateChanged, &log.context, [&](const QString& sid, State s) {
    if (sid == id && s == State::Idle)
      gone_at_idle = Rureva::AiRecordParamsManager::LoadMeetingRecord(id).isEmpty() &&
                     !QFileInfo::exists(RecordingRoot() + "/" + id);
  });
  crv::testing::LogCapture cancel_log;
  ASSERT_TRUE(m->CancelMeeting());
  EXPECT_EQ(recorder_state_at_clear, int(Rureva::AiRecorder::Recording));
  EXPECT_TRUE(gone_at_idle);
  // The meeting's audio-mark task is cancelled and goes.
  EXPECT_TRUE(cancel_log.Contains("AudioMarkTask Cancel local_meeting_id=" + id.toStdString())) << cancel_log.Text();
  EXPECT_TRUE(cancel_log.Contains("Cancel meeting: " + id.toStdString()));
  EXPECT_TRUE(cancel_log.Contains("No upload processor for meeting: " + id.toStdString()));
  EXPECT_TRUE(WaitUntil([&] { return AudioMarkTasks(*m) == 0; }, 10));
  EXPECT_TRUE(log.Has("state 0"));
  EXPECT_EQ(log.states_ahead_of_record, 0);
  EXPECT_TRUE(log.Has("dots cleared"));
  EXPECT_TRUE(m->current_meeting_id().isEmpty());
  EXPECT_TRUE(m->meeting_infos().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(RecordingRoot() + "/" + id));
  EXPECT_TRUE(Rureva::AiRecordParamsManager::LoadMeetingRecord(id).isEmpty());
  EXPECT_FALSE(m->CancelMeeting()) << "nothing left to cancel";

  EXPECT_FALSE(Rureva::AiRecordParamsManager::LoadMeetingRecord(kept).isEmpty());
  EXPECT_FALSE(QDir(RecordingRoot() + "/" + kept).entryList({"*.opus"}, QDir::Files).isEmpty());
  EXPECT_TRUE(QFileInfo::exists(RecordingRoot() + "/notes.txt"));

  // A new meeting after the cancel starts clean, with its own mark queue.
  ASSERT_TRUE(m->StartMeeting());
  const QString next = m->current_meeting_id();
  EXPECT_TRUE(m->meeting_infos().value(next).mark_points.isEmpty());
  ASSERT_TRUE(RecordFor(*m, 300));
  EXPECT_TRUE(m->AppendAudioMark(next));
  EXPECT_FALSE(m->AppendAudioMark(id)) << "the cancelled meeting has no mark queue";
  ASSERT_TRUE(m->CancelMeeting());
}

// A processor's report for a meeting that has a record but no processor (the
// meeting being recorded), or neither, is logged as an error and changes
// nothing: no signal, the record keeps its state, the store keeps the meeting.
TEST_F(MeetingManagerTest, UploadReportsWithoutAProcessorChangeNothing) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  TonePlayer tone;
  ASSERT_TRUE(m->StartMeeting());
  const QString id = m->current_meeting_id();
  ASSERT_TRUE(RecordFor(*m, 300));
  ASSERT_FALSE(Rureva::AiRecordParamsManager::LoadMeetingRecord(id).isEmpty());
  const struct {
    const char* what;
    std::function<void(AllMeetingManager&, const QString&)> report;
  } reports[] = {
      {"upload completed", [](AllMeetingManager& mm, const QString& meeting) { mm.OnUploadCompleted(meeting); }},
      {"summary finished",
       [](AllMeetingManager& mm, const QString& meeting) {
         mm.OnSummaryFinished(meeting, Rureva::AiRecordingEnums::SummaryResult::Success, "https://summary.example/1");
       }},
      {"progress", [](AllMeetingManager& mm, const QString& meeting) { mm.OnUploadProgessUpdated(meeting, 0.5); }},
  };
  for (const auto& r : reports) {
    for (const QString& meeting : {id, QStringLiteral("20260101_000000_009_345678")}) {
      SignalLog log;
      log.Attach(m.get());
      int summaries = 0;
      QObject::connect(m.get(), &AllMeetingManager::summaryCompleted, &log.context, [&] { ++summaries; });
      crv::testing::LogCapture text;
      r.report(*m, meeting);
      EXPECT_TRUE(text.ContainsError("No meeting or upload processor for meeting: " + meeting.toStdString()))
          << r.what << "\n" << text.Text();
      EXPECT_TRUE(log.lines.empty()) << r.what;
      EXPECT_EQ(summaries, 0) << r.what;
    }
    EXPECT_EQ(m->meeting_infos().value(id).state, State::Recording) << r.what;
    EXPECT_EQ(m->meeting_infos().value(id).upload_progress, 0.0) << r.what;
    EXPECT_TRUE(m->meeting_infos().value(id).summary_url.isEmpty()) << r.what;
    EXPECT_FALSE(Rureva::AiRecordParamsManager::LoadMeetingRecord(id).isEmpty()) << r.what;
    EXPECT_TRUE(QFileInfo::exists(RecordingRoot() + "/" + id)) << r.what;
  }
  EXPECT_FALSE(m->meeting_infos().contains("20260101_000000_009_345678"));
  ASSERT_TRUE(m->CancelMeeting());
}

// Which store records a resumption takes up: a finished record (an end and a
// duration above 0, down to 1 ms) of the logged-in user whose folder exists;
// one without an end, or with a duration of 0, stays in the store untouched.
// A reachability notice that repeats the state already taken does nothing.
TEST_F(MeetingManagerTest, ResumptionTakesFinishedRecordsAndRepeatedNoticesDoNothing) {
  REQUIRE_MANAGER_SERVER();
  Rureva::MeetingRecordSource source{true, "user-1", true, "VX0012345678", true, false};
  const struct {
    const char* id;
    long long duration_ms;  // < 0: never finalised
    const char* dropped;    // a key taken out of the finished record
    QJsonValue duration;    // written over the finished record's, unless undefined
    bool resumed;
  } records[] = {
      {"20260101_000000_011_345678", 1, "", QJsonValue::Undefined, true},
      {"20260101_000000_012_345678", 0, "", QJsonValue::Undefined, false},
      {"20260101_000000_013_345678", -1, "", QJsonValue::Undefined, false},
      {"20260101_000000_014_345678", 5000, "endTime", QJsonValue::Undefined, false},
      {"20260101_000000_015_345678", 5000, "duration", QJsonValue::Undefined, false},
      // A length that is not a number counts as none.
      {"20260101_000000_016_345678", 5000, "", QJsonValue("5000"), false},
      {"20260101_000000_017_345678", 5000, "", QJsonValue(-20), false},
  };
  for (const auto& r : records) {
    ASSERT_TRUE(QDir().mkpath(RecordingRoot() + "/" + r.id));
    ASSERT_TRUE(Rureva::AiRecordParamsManager::CreateMeetingRecord(r.id, 1, RecordingRoot() + "/" + r.id, false,
                                                                   "en_US", source));
    if (r.duration_ms >= 0) Rureva::AiRecordParamsManager::FinalizeMeetingRecord(r.id, r.duration_ms);
    if (*r.dropped || !r.duration.isUndefined()) {
      QJsonArray store;
      ASSERT_TRUE(Rureva::LoadStore(store, "test"));
      const int at = Rureva::FindMeetingIndex(store, r.id);
      ASSERT_GE(at, 0);
      QJsonObject record = store[at].toObject();
      if (*r.dropped) {
        ASSERT_TRUE(record.contains(r.dropped));
        record.remove(r.dropped);
      }
      if (!r.duration.isUndefined()) record.insert("duration", r.duration);
      store[at] = record;
      ASSERT_TRUE(Rureva::SaveStore(store, "test"));
    }
  }
  auto m = MakeManager("user-1");
  m->online = false;
  m->user_information_view_model()->setEnableLogin(true);
  crv::testing::LogCapture log;
  m->SetOnline(true);
  for (const auto& r : records) {
    EXPECT_EQ(m->UploadState(r.id), r.resumed ? UploadState::GettingId : UploadState::Idle) << r.id;
    EXPECT_EQ(m->meeting_infos().contains(r.id), r.resumed) << r.id;
    if (r.resumed) {
      // Its record as a resumed meeting holds: uploading, the stored start.
      const AllMeetingManager::MeetingInfo info = m->meeting_infos().value(r.id);
      EXPECT_EQ(info.meeting_id, r.id);
      EXPECT_EQ(info.state, State::Uploading);
      EXPECT_EQ(info.start_time, 1);
      EXPECT_EQ(info.summary_result, Rureva::AiRecordingEnums::SummaryResult::Failed);
    }
    EXPECT_FALSE(Rureva::AiRecordParamsManager::LoadMeetingRecord(r.id).isEmpty()) << r.id;
    if (!r.resumed) {
      EXPECT_TRUE(log.Contains(std::string("ResumeCachedMeetings: meeting not finished yet, skipping meeting_id=") +
                               r.id))
          << r.id;
    }
  }
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The same state again: no second resumption pass, no second stop.
  m->SetOnline(true);
  EXPECT_EQ(count(log.Text(), "HandleNetworkOnlineChanged: network online"), 1u) << log.Text();
  EXPECT_EQ(count(log.Text(), "ResumeCachedMeetings: completed"), 1u) << log.Text();
  SignalLog emitted;
  emitted.Attach(m.get());
  m->SetOnline(false);
  m->SetOnline(false);
  EXPECT_EQ(std::count(emitted.lines.begin(), emitted.lines.end(), QString("offline")), 1);
  EXPECT_EQ(count(log.Text(), "HandleNetworkOnlineChanged: network offline"), 1u) << log.Text();
  EXPECT_EQ(m->UploadState(records[0].id), UploadState::Idle);
}

// The class's meta-object: its signals, then its public slots, in the order
// that gives every one its index, with the argument names connections by
// name rely on; no properties and no invokables of its own. A new record
// holds the defaults the other operations start from.
TEST(MeetingManagerClass, SignalsSlotsAndTheRecordDefaults) {
  const QMetaObject& meta = AllMeetingManager::staticMetaObject;
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"currentMeetingIdChanged(QString)", "meeting_id"},
      {"meetingStateChanged(QString,Rureva::AiRecordingEnums::MeetingState)", "meeting_id,state"},
      {"meetingUploadProgressUpdated(QString,double)", "meeting_id,progress"},
      {"meetingDurationUpdated(QString,QString)", "meeting_id,duration_text"},
      {"uploadProcessorCountChanged(int)", "count"},
      {"summaryCompleted(QString,Rureva::AiRecordingEnums::SummaryResult,QString,QString)",
       "meeting_id,result,link,start_time"},
      {"networkUnavailableOnRecordingStop()", ""},
      {"recordingReachedMaxDuration(QString)", "meeting_id"},
      {"diskSpaceNotEnoughDuringRecording(QString)", "meeting_id"},
      {"audioSourceStartFailed(bool,bool)", "microphone_failed,speaker_failed"},
      {"recordingMeetingDotAppended(Rureva::AiRecordingEnums::MeetingMarkInfo)", "mark_info"},
      {"recordingMeetingDotRemoved(QString)", "mark_id"},
      {"recordingMeetingDotDetailTextChanged(QString,QString)", "mark_id,text"},
      {"recordingMeetingDotScreenShotChanged(QString,QStringList)", "mark_id,screen_shot_paths"},
      {"recordingMeetingDotsCleared()", ""},
      {"recordingAudioMarkStateChanged(QString,int)", "mark_id,state"},
      {"recordingAudioMarkResultChanged(QString,Rureva::AiRecordingEnums::AudioMarkResult,QString)",
       "mark_id,result,result_text"},
      {"OnAiRecorderOggSlice(QString,QString,QString,int,bool)",
       "meeting_id,slice_name,slice_path,slice_index,check_disk_space"},
      {"OnAiRecorderMp3File(QString,QString,QString)", "meeting_id,mp3_name,mp3_path"},
      {"OnUploadCompleted(QString)", "meeting_id"},
      {"OnSummaryFinished(QString,Rureva::AiRecordingEnums::SummaryResult,QString)", "meeting_id,result,link"},
      {"OnUploadProgessUpdated(QString,double)", "meeting_id,progress"},
      {"OnAllMettingFileFlushComplete(QString)", "meeting_id"},
      {"StopAllUploadProcessors()", ""},
  };
  ASSERT_EQ(meta.methodCount() - meta.methodOffset(), int(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const QMetaMethod method = meta.method(meta.methodOffset() + int(i));
    EXPECT_EQ(method.methodSignature().toStdString(), expected[i].first) << i;
    QStringList names;
    for (const QByteArray& n : method.parameterNames()) names << QString::fromLatin1(n);
    EXPECT_EQ(names.join(',').toStdString(), expected[i].second) << i;
    EXPECT_EQ(method.methodType(), i < 17 ? QMetaMethod::Signal : QMetaMethod::Slot) << i;
    EXPECT_EQ(method.access(), QMetaMethod::Public) << i;
  }
  EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());

  const AllMeetingManager::MeetingInfo record;
  EXPECT_TRUE(record.meeting_id.isNull());
  EXPECT_EQ(record.state, State::Idle);
  EXPECT_TRUE(record.duration_text.isNull());
  EXPECT_EQ(record.upload_progress, 0.0);
  EXPECT_TRUE(record.summary_url.isNull());
  EXPECT_EQ(record.summary_result, Rureva::AiRecordingEnums::SummaryResult::Failed);
  EXPECT_EQ(record.start_time, 0);
  EXPECT_TRUE(record.mark_points.isEmpty());
}

// The recording enums as QML code reads them once a manager exists: each
// key only under its enum's name, the shared key names apart, and the
// container refused as an object.
TEST_F(MeetingManagerTest, TheRecordingEnumsReachQmlOnlyUnderTheirEnumsName) {
  auto m = MakeManager();
  QQmlEngine engine;
  QQmlComponent reader(&engine);
  reader.setData(R"(
import QtQml
import Rureva.AiRecordingEnums 1.0
QtObject {
  property var recorder: AiRecordingEnums.RecordingState.Recording
  property var meeting: AiRecordingEnums.MeetingState.Recording
  property var summary: AiRecordingEnums.SummaryResult.CannotGenerate_AudioFileNotUploaded
  property var mark: AiRecordingEnums.AudioMarkState.Failed
  property var bare: AiRecordingEnums.Recording
  property var bare_upload: AiRecordingEnums.GettingId
}
)", QUrl("qrc:/enums_reader.qml"));
  std::unique_ptr<QObject> object(reader.create());
  ASSERT_NE(object, nullptr) << reader.errorString().toStdString();
  EXPECT_EQ(object->property("recorder"), QVariant(1));
  EXPECT_EQ(object->property("meeting"), QVariant(1));
  EXPECT_EQ(object->property("summary"), QVariant(7));
  EXPECT_EQ(object->property("mark"), QVariant(9));
  EXPECT_FALSE(object->property("bare").isValid()) << object->property("bare").toString().toStdString();
  EXPECT_FALSE(object->property("bare_upload").isValid());

  // The recording page and the account reach QML as this manager's objects.
  QQmlComponent singletons(&engine);
  singletons.setData("import QtQml\nimport Rureva 1.0\nQtObject {\n  property QtObject page: AiRecordingViewModel\n"
                     "  property QtObject account: UserInformation\n}\n",
                     QUrl("qrc:/singletons_reader.qml"));
  std::unique_ptr<QObject> shown(singletons.create());
  ASSERT_NE(shown, nullptr) << singletons.errorString().toStdString();
  EXPECT_EQ(shown->property("page").value<QObject*>(), m->ai_recording_view_model().get());
  EXPECT_EQ(shown->property("account").value<QObject*>(), m->user_information_view_model().get());

  QQmlComponent maker(&engine);
  maker.setData("import Rureva.AiRecordingEnums 1.0\nAiRecordingEnums {}\n", QUrl("qrc:/enums_maker.qml"));
  std::unique_ptr<QObject> made(maker.create());
  EXPECT_EQ(made, nullptr);
  EXPECT_NE(maker.errorString().indexOf("AiRecordingEnums is an enum container and cannot be created in QML"), -1)
      << maker.errorString().toStdString();
}

// What the recording page shows follows the meeting through the manager's
// signals: the page's state and clock, the marks list with its rows, texts
// and audio-clip progress, and the stop that a fault of the recorder asks
// for.
TEST_F(MeetingManagerTest, TheRecordingPageFollowsTheMeetingAndItsMarks) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  Rureva::AiRecordingViewModel* page = m->ai_recording_view_model().get();
  Rureva::AiMeetingMarksModel* marks = page->meetingMarksModel();
  const auto cell = [marks](int row, const QByteArray& role) {
    return marks->data(marks->index(row), marks->roleNames().key(role));
  };
  std::vector<std::pair<bool, bool>> source_failures;
  QObject::connect(page, &Rureva::AiRecordingViewModel::audioSourceStartFailed, page,
                   [&](bool microphone, bool speaker) { source_failures.emplace_back(microphone, speaker); });
  std::vector<QString> summaries;
  QObject::connect(page, &Rureva::AiRecordingViewModel::summaryCompleted, page,
                   [&](const QString& meeting, Rureva::AiRecordingEnums::SummaryResult result, const QString& link,
                       const QString& start) {
                     summaries.push_back(meeting + " " + QString::number(int(result)) + " " + link + " " + start);
                   });
  int offline_notices = 0;
  QObject::connect(page, &Rureva::AiRecordingViewModel::networkUnavailableOnRecordingStop, page,
                   [&] { ++offline_notices; });
  TonePlayer tone;

  const struct {
    const char* fault;
    std::function<void(Rureva::AiRecorder*)> raise;
    const char* logged;
  } faults[] = {
      {"encoding", [](Rureva::AiRecorder* r) { emit r->encodingError(); }, "Encoding error, stopping AI recording"},
      {"capture", [](Rureva::AiRecorder* r) { emit r->captureError("device gone"); },
       "capture error, stopping AI recording"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.fault);
    ASSERT_TRUE(m->StartMeeting());
    const QString id = m->current_meeting_id();
    EXPECT_EQ(page->currentState(), State::Recording);
    EXPECT_EQ(page->currentDurationText(), "00:00:00");
    m->frozen_ms = 3723456;
    ASSERT_TRUE(WaitUntil([&] { return page->currentDurationText() == "01:02:03"; }));
    m->frozen_ms = -1;

    ASSERT_TRUE(RecordFor(*m, 300));
    ASSERT_TRUE(m->AppendFulltextMark(id, "agenda"));
    ASSERT_EQ(marks->rowCount(), 1);
    const QString text_mark = cell(0, "markId").toString();
    EXPECT_EQ(cell(0, "textContent").toString(), "agenda");
    ASSERT_TRUE(m->UpdateTextMarkByMarkId(id, text_mark, "agenda agreed"));
    EXPECT_EQ(cell(0, "textContent").toString(), "agenda agreed");
    ASSERT_TRUE(RecordFor(*m, 300));
    ASSERT_TRUE(m->AppendAudioMark(id));
    ASSERT_EQ(marks->rowCount(), 2);
    const QString audio_mark = cell(1, "markId").toString();
    // The meeting's audio-mark task reports to the row of its mark.
    ASSERT_EQ(AudioMarkTasks(*m), 1);
    const auto tasks = m->findChildren<Rureva::AudioMarkTask*>(Qt::FindDirectChildrenOnly);
    emit tasks.front()->audioMarkStateChanged(audio_mark, int(Rureva::AiRecordingEnums::AudioMarkState::Polling));
    EXPECT_EQ(cell(1, "audioMarkState").toInt(), int(Rureva::AiRecordingEnums::AudioMarkState::Polling));
    emit tasks.front()->markFinished(audio_mark, Rureva::AiRecordingEnums::AudioMarkResult::Failed_TransFailed,
                                     "trans failed");
    EXPECT_EQ(cell(1, "audioResult").toInt(), int(Rureva::AiRecordingEnums::AudioMarkResult::Failed_TransFailed));
    EXPECT_EQ(cell(1, "audioResultText").toString(), "trans failed");
    ASSERT_TRUE(m->RemoveMarkPointByMarkId(id, text_mark));
    ASSERT_EQ(marks->rowCount(), 1);
    EXPECT_EQ(cell(0, "markId").toString(), audio_mark);

    // The recorder's failure to open a source reaches the page as it came.
    emit m->ai_recorder()->audioSourceStartFailed(true, false);
    ASSERT_EQ(source_failures.size(), 1u);
    EXPECT_EQ(source_failures.back(), std::make_pair(true, false));
    source_failures.clear();

    // A fault of the recorder stops the meeting as the stop button would.
    crv::testing::LogCapture log;
    f.raise(m->ai_recorder().get());
    EXPECT_TRUE(log.Contains(f.logged)) << log.Text();
    EXPECT_TRUE(log.Contains("Stop meeting: " + id.toStdString())) << log.Text();
    EXPECT_TRUE(m->current_meeting_id().isEmpty());
    EXPECT_EQ(page->currentState(), State::Uploading);
    EXPECT_EQ(marks->rowCount(), 0);
    const int notices = offline_notices;
    ASSERT_TRUE(WaitUntil([&] { return !m->meeting_infos().contains(id); }));
    EXPECT_EQ(offline_notices, notices + 1);
    EXPECT_TRUE(Rureva::AiRecordParamsManager::LoadMeetingRecord(id).contains("endTime"));
  }

  emit m->summaryCompleted("m-1", Rureva::AiRecordingEnums::SummaryResult::CannotGenerate_CloudLimited, "link",
                           "2026-01-02 03:04");
  EXPECT_EQ(summaries, std::vector<QString>{"m-1 6 link 2026-01-02 03:04"});
}

TEST_F(MeetingManagerTest, StartRefusalsLeaveNothingBehind) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  SignalLog log;
  log.Attach(m.get());
  const std::pair<const char*, std::function<bool()>> idle_steps[] = {
      {"pause", [&] { return m->PauseMeeting(); }},
      {"continue", [&] { return m->ContinueMeeting(); }},
      {"stop", [&] { return m->StopMeeting(false); }},
      {"cancel", [&] { return m->CancelMeeting(); }},
  };
  for (const auto& [step, run] : idle_steps) {
    crv::testing::LogCapture text;
    EXPECT_FALSE(run()) << step;
    EXPECT_TRUE(text.ContainsError("AI recorder is not available or not recording")) << step << ": " << text.Text();
  }
  // A recording folder that cannot be made refuses the start before any id
  // is kept.
  {
    QFile blocker(RecordingRoot());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    crv::testing::LogCapture text;
    EXPECT_FALSE(m->StartMeeting());
    EXPECT_TRUE(text.ContainsError("Failed to generate recording paths")) << text.Text();
    EXPECT_TRUE(m->current_meeting_id().isEmpty());
    ASSERT_TRUE(QFile::remove(RecordingRoot()));
  }
  // Without a camera the record is refused and the new folder goes again.
  AllMeetingManager::SetCameraSource(nullptr);
  {
    crv::testing::LogCapture text;
    EXPECT_FALSE(m->StartMeeting());
    EXPECT_TRUE(text.ContainsError("Failed to create meeting record")) << text.Text();
  }
  // The id drawn for the refused meeting stays until the next start; its folder goes.
  const QString refused = m->current_meeting_id();
  EXPECT_TRUE(refused.endsWith("_Unknown")) << refused.toStdString();
  EXPECT_FALSE(QFileInfo::exists(RecordingRoot() + "/" + refused));
  EXPECT_TRUE(QDir(RecordingRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_TRUE(Rureva::AiRecordParamsManager::LoadAllMeetingRecords().isEmpty());
  EXPECT_TRUE(log.lines.empty());

  // A recorder that cannot start leaves neither the store record nor the
  // meeting folder, and no audio-mark task.
  AllMeetingManager::SetCameraSource([](AllMeetingManager::CameraSource& camera) {
    camera.serial_number = "VX0012345678";
    return true;
  });
  Rureva::SetAlignHandlerFactory(
      [](const Rureva::AlignHandlerConfig&) { return std::shared_ptr<Rureva::AlignHandler>(); });
  {
    crv::testing::LogCapture text;
    EXPECT_FALSE(m->StartMeeting());
    Rureva::SetAlignHandlerFactory(nullptr);
    EXPECT_TRUE(text.ContainsError("Failed to start recording")) << text.Text();
  }
  const QString unstarted = m->current_meeting_id();
  EXPECT_TRUE(unstarted.endsWith("_345678")) << unstarted.toStdString();
  EXPECT_FALSE(QFileInfo::exists(RecordingRoot() + "/" + unstarted));
  EXPECT_TRUE(Rureva::AiRecordParamsManager::LoadAllMeetingRecords().isEmpty());
  EXPECT_TRUE(m->meeting_infos().isEmpty());
  EXPECT_EQ(AudioMarkTasks(*m), 0);
  EXPECT_TRUE(log.lines.empty());
}

// The store record of a new meeting names the model family of the camera
// in use at the start; the first-generation flag wins over the QTR3 one.
TEST_F(MeetingManagerTest, TheStoreRecordNamesTheCamerasFamily) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  TonePlayer tone;
  const struct {
    bool veyra, qtr3;
    const char* family;
  } cameras[] = {{true, false, "VEYRA"}, {true, true, "VEYRA"}, {false, true, "QTR3"}, {false, false, "QTR2"}};
  for (const auto& c : cameras) {
    SCOPED_TRACE(c.family);
    AllMeetingManager::SetCameraSource([c](AllMeetingManager::CameraSource& camera) {
      camera.serial_number = "VX0012345678";
      camera.is_veyra = c.veyra;
      camera.is_qtr3 = c.qtr3;
      return true;
    });
    ASSERT_TRUE(m->StartMeeting());
    const QJsonObject record = Rureva::AiRecordParamsManager::LoadMeetingRecord(m->current_meeting_id());
    EXPECT_EQ(record.value("deviceType").toString().toStdString(), c.family);
    EXPECT_EQ(record.value("deviceId").toString(), "VX0012345678");
    ASSERT_TRUE(m->CancelMeeting());
  }
}

// A stop that waits has the recorder finish the meeting's last files before
// it returns; one that does not returns at once, with the recorder still
// stopping, and the files are reported from the event loop afterwards.
TEST_F(MeetingManagerTest, AStopThatWaitsFinishesTheFilesBeforeItReturns) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  TonePlayer tone;
  for (bool wait : {true, false}) {
    SCOPED_TRACE(wait);
    ASSERT_TRUE(m->StartMeeting());
    const QString id = m->current_meeting_id();
    ASSERT_TRUE(RecordFor(*m, 1300));
    bool returned = false, flushed_before_return = false, flushed = false;
    const auto watch = QObject::connect(m->ai_recorder().get(), &Rureva::AiRecorder::allMettingFileFlushComplete,
                                        m.get(), [&](const QString&) {
                                          flushed_before_return = !returned;
                                          flushed = true;
                                        });
    ASSERT_TRUE(m->StopMeeting(wait));
    returned = true;
    EXPECT_EQ(flushed_before_return, wait);
    EXPECT_EQ(m->ai_recorder()->GetState(), wait ? Rureva::AiRecorder::Idle : Rureva::AiRecorder::Stopping);
    ASSERT_TRUE(WaitUntil([&] { return flushed && !m->meeting_infos().contains(id); }));
    QObject::disconnect(watch);
  }
}

TEST_F(MeetingManagerTest, TheClockSignalsATextOnlyWhenItChanges) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  TonePlayer tone;
  ASSERT_TRUE(m->StartMeeting());
  SignalLog log;
  log.Attach(m.get());
  m->frozen_ms = 3599999;
  ASSERT_TRUE(WaitUntil([&] { return log.Has("duration 00:59:59"); }));
  // Further ticks at the same duration say nothing.
  int ticks = 0;
  QTimer counter;
  QObject::connect(&counter, &QTimer::timeout, [&] { ++ticks; });
  counter.start(1000);
  ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), QString("duration 00:59:59")), 1);
  m->frozen_ms = 3600000;
  ASSERT_TRUE(WaitUntil([&] { return log.Has("duration 01:00:00"); }));
  EXPECT_EQ(log.lines.size(), 2u) << log.lines.back().toStdString();

  // While paused the clock neither reports a new text nor the length limit.
  ASSERT_TRUE(m->PauseMeeting());
  const size_t at_pause = log.lines.size();
  m->frozen_ms = AllMeetingManager::kMaxRecordingMs;
  ticks = 0;
  ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));
  EXPECT_EQ(log.lines.size(), at_pause) << log.lines.back().toStdString();
  m->frozen_ms = 7200000;
  ASSERT_TRUE(m->ContinueMeeting());
  ASSERT_TRUE(WaitUntil([&] { return log.Has("duration 02:00:00"); }));

  // Five hours exactly is the limit: reported, with no text for it.
  m->frozen_ms = AllMeetingManager::kMaxRecordingMs;
  ASSERT_TRUE(WaitUntil([&] { return log.Has("max"); }));
  EXPECT_FALSE(log.Has("duration 05:00:00"));
  ASSERT_TRUE(WaitUntil([&] { return log.Has("offline"); }));
}

// The clock reads the recorded length once a second while a meeting records.
TEST_F(MeetingManagerTest, TheDurationClockTicksOnceASecond) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  TonePlayer tone;
  ASSERT_TRUE(m->StartMeeting());
  m->read_clock.start();
  ASSERT_TRUE(WaitUntil([&] { return m->read_times_ms.size() >= 5; }));
  const std::vector<qint64> t = m->read_times_ms;
  m->read_clock.invalidate();
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_GE(t[i] - t[i - 1], 500) << i;
    EXPECT_LE(t[i] - t[i - 1], 1900) << i;
  }
  EXPECT_TRUE(m->CancelMeeting());
}

// Every user reaches the one manager: two calls give the same object, and
// what is set through one is seen through the other.
TEST_F(MeetingManagerTest, TheSingletonIsOneObject) {
  REQUIRE_MANAGER_SERVER();
  AllMeetingManager* first = AllMeetingManager::GetSingleton();
  AllMeetingManager* second = AllMeetingManager::GetSingleton();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  first->user_information_view_model()->setUserId("through-the-first");
  EXPECT_EQ(second->user_information_view_model()->userId(), "through-the-first");
  EXPECT_EQ(first->ai_recording_view_model(), second->ai_recording_view_model());
  first->user_information_view_model()->setUserId(QString());
}

TEST_F(MeetingManagerTest, AFlushReportForAnUnknownMeetingDoesNothing) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  SignalLog sent;
  sent.Attach(m.get());
  crv::testing::LogCapture log;
  for (bool online : {false, true}) {
    m->online = online;
    for (const QString& id : {QString(), QString("20240101_000000_000_X")}) m->OnAllMettingFileFlushComplete(id);
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(sent.lines.empty()) << sent.lines.front().toStdString();
  EXPECT_TRUE(log.Contains("meeting id is empty or not exist"));
  EXPECT_FALSE(log.Contains("network unavailable")) << log.Text();
}

TEST_F(MeetingManagerTest, RecordingStopsAtTheMaximumLength) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  SignalLog log;
  log.Attach(m.get());
  TonePlayer tone;
  ASSERT_TRUE(m->StartMeeting());
  const QString id = m->current_meeting_id();
  // The recorder's duration is held just short of the limit, then at it, so
  // that a late tick on a busy machine cannot skip the last text.
  m->frozen_ms = AllMeetingManager::kMaxRecordingMs - 1;
  ASSERT_TRUE(WaitUntil([&] { return log.Has("duration 04:59:59"); }));
  m->frozen_ms = AllMeetingManager::kMaxRecordingMs;
  ASSERT_TRUE(WaitUntil([&] { return log.Has("max"); }));
  // The view model stopped it on the first report.
  EXPECT_TRUE(m->current_meeting_id().isEmpty());
  EXPECT_TRUE(log.Has("state 3"));
  ASSERT_TRUE(WaitUntil([&] { return log.Has("offline"); }));
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), QString("max")), 1);
  EXPECT_GE(Rureva::AiRecordParamsManager::LoadMeetingRecord(id).value("duration").toDouble(),
            double(AllMeetingManager::kMaxRecordingMs));
}

TEST_F(MeetingManagerTest, RecordingStopsWhenTheDiskFillsUp) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  m->disk_enough = false;
  SignalLog log;
  log.Attach(m.get());
  TonePlayer tone;
  crv::testing::LogCapture text;
  ASSERT_TRUE(m->StartMeeting());
  const QString id = m->current_meeting_id();
  ASSERT_TRUE(WaitUntil([&] { return log.Has("disk"); }));
  EXPECT_TRUE(m->current_meeting_id().isEmpty());
  EXPECT_TRUE(text.ContainsAt('W', "Disk space not enough during recording, stopping meeting, meeting_id: " +
                                       id.toStdString()))
      << text.Text();
  ASSERT_TRUE(WaitUntil([&] { return log.Has("offline"); }));
  EXPECT_TRUE(text.ContainsAt('W',
                              "OnAllMettingFileFlushComplete: network unavailable, skip creating upload processor, "
                              "meeting_id=" +
                                  id.toStdString()))
      << text.Text();
  // The slice that found the disk full is kept in the store.
  const QJsonArray files = Rureva::AiRecordParamsManager::LoadMeetingRecord(id).value("files").toArray();
  ASSERT_FALSE(files.isEmpty());
  for (const auto& v : files) EXPECT_TRUE(QFileInfo::exists(v.toObject().value("file_path").toString()));
}

TEST_F(MeetingManagerTest, ARestartResumesTheCachedMeetingOfTheLoggedInUser) {
  REQUIRE_MANAGER_SERVER();
  QString mine, other, unfinished;
  {
    auto first = MakeManager("user-1");
    mine = RecordFinishedMeeting(*first, 1200);
    ASSERT_FALSE(mine.isEmpty());
    first->user_information_view_model()->setUserId("user-2");
    other = RecordFinishedMeeting(*first, 600);
    ASSERT_FALSE(other.isEmpty());
  }
  ASSERT_NE(mine, other);
  const QJsonArray files = Rureva::AiRecordParamsManager::LoadMeetingRecord(mine).value("files").toArray();
  ASSERT_FALSE(files.isEmpty());
  const QString half_sent = files[0].toObject().value("file_name").toString();
  Rureva::AiRecordParamsManager::MarkFileAsUploading(mine, half_sent);
  // A meeting whose recording never finished, and one whose folder is gone.
  unfinished = "20260101_000000_001_345678";
  ASSERT_TRUE(QDir().mkpath(RecordingRoot() + "/" + unfinished));
  Rureva::MeetingRecordSource source{true, "user-1", true, "VX0012345678", true, false};
  ASSERT_TRUE(Rureva::AiRecordParamsManager::CreateMeetingRecord(unfinished, 1, RecordingRoot() + "/" + unfinished,
                                                                 false, "en_US", source));
  const QString vanished = "20260101_000000_002_345678";
  ASSERT_TRUE(Rureva::AiRecordParamsManager::CreateMeetingRecord(vanished, 1, RecordingRoot() + "/" + vanished, false,
                                                                 "en_US", source));
  Rureva::AiRecordParamsManager::FinalizeMeetingRecord(vanished, 5000);
  ASSERT_TRUE(QDir(RecordingRoot() + "/" + vanished).removeRecursively());

  auto second = MakeManager("user-1");
  second->online = true;
  SignalLog log;
  log.Attach(second.get());
  crv::testing::LogCapture resume_log;
  second->user_information_view_model()->setEnableLogin(true);

  EXPECT_EQ(second->UploadState(mine), UploadState::GettingId);
  EXPECT_EQ(second->meeting_infos().value(mine).state, State::Uploading);
  EXPECT_EQ(second->UploadState(other), UploadState::Idle);
  EXPECT_TRUE(resume_log.Contains("ResumeCachedMeetings: userid mismatch, deleting meeting_id=" + other.toStdString() +
                                  ", record_user_id=user-2, current_user_id=user-1"))
      << resume_log.Text();
  EXPECT_EQ(second->UploadState(unfinished), UploadState::Idle);
  EXPECT_EQ(second->UploadProcessorCount(), 1);
  EXPECT_EQ(second->ai_recording_view_model()->uploadProcessorCount(), 1);
  EXPECT_FALSE(log.Has("state 3")) << "a resumed meeting is not announced";
  for (const auto& v : Rureva::AiRecordParamsManager::LoadMeetingRecord(mine).value("files").toArray())
    EXPECT_EQ(v.toObject().value("status").toInt(), 0) << v.toObject().value("file_name").toString().toStdString();
  EXPECT_FALSE(Rureva::AiRecordParamsManager::LoadMeetingRecord(other).isEmpty());
  EXPECT_FALSE(Rureva::AiRecordParamsManager::LoadMeetingRecord(unfinished).isEmpty());
  EXPECT_TRUE(Rureva::AiRecordParamsManager::LoadMeetingRecord(vanished).isEmpty());

  // Logging out stops the upload and drops the meeting from memory; the store
  // keeps it for the next login.
  second->user_information_view_model()->setEnableLogin(false);
  EXPECT_EQ(second->UploadState(mine), UploadState::Idle);
  EXPECT_TRUE(second->meeting_infos().isEmpty());
  EXPECT_EQ(second->ai_recording_view_model()->uploadProcessorCount(), 0);
  EXPECT_FALSE(Rureva::AiRecordParamsManager::LoadMeetingRecord(mine).isEmpty());
  second->user_information_view_model()->setEnableLogin(true);
  EXPECT_EQ(second->UploadState(mine), UploadState::GettingId);
}

// The network watch of a logged-in user: nothing goes up while the system
// reports no network, a cached meeting resumes when it comes back, and its
// upload stops, with the notice, when it goes again; the store keeps it.
TEST_F(MeetingManagerTest, CachedMeetingsFollowTheNetworkComingAndGoing) {
  REQUIRE_MANAGER_SERVER();
  const QString id = CachedMeetingOf("user-1");
  ASSERT_FALSE(id.isEmpty());
  auto second = MakeManager("user-1");
  SignalLog log;
  log.Attach(second.get());
  second->online = false;
  second->user_information_view_model()->setEnableLogin(true);
  EXPECT_EQ(second->UploadState(id), UploadState::Idle);
  EXPECT_EQ(second->UploadProcessorCount(), 0);

  second->SetOnline(true);
  EXPECT_EQ(second->UploadState(id), UploadState::GettingId);
  EXPECT_EQ(second->UploadProcessorCount(), 1);

  second->SetOnline(false);
  EXPECT_EQ(second->UploadState(id), UploadState::Idle);
  EXPECT_EQ(second->UploadProcessorCount(), 0);
  EXPECT_TRUE(log.Has("offline"));
  EXPECT_FALSE(Rureva::AiRecordParamsManager::LoadMeetingRecord(id).isEmpty());
}

// A manager going away stops the network watch first: the upload of a
// resumed meeting is cancelled and its record dropped with the Idle state
// signalled while the manager's listeners still hear it; the store keeps it.
TEST_F(MeetingManagerTest, ADestroyedManagerStopsTheUploadsItsNetworkWatchResumed) {
  REQUIRE_MANAGER_SERVER();
  const QString id = CachedMeetingOf("user-1");
  ASSERT_FALSE(id.isEmpty());
  auto second = MakeManager("user-1");
  second->online = true;
  second->user_information_view_model()->setEnableLogin(true);
  ASSERT_EQ(second->UploadState(id), UploadState::GettingId);
  ASSERT_EQ(second->UploadProcessorCount(), 1);

  QObject context;
  std::vector<QString> states;
  std::vector<int> counts;
  QObject::connect(second.get(), &AllMeetingManager::meetingStateChanged, &context,
                   [&](const QString& meeting, State s) { states.push_back(meeting + " " + QString::number(int(s))); });
  QObject::connect(second.get(), &AllMeetingManager::uploadProcessorCountChanged, &context,
                   [&](int c) { counts.push_back(c); });
  second.reset();
  EXPECT_EQ(states, std::vector<QString>{id + " 0"});
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), 0);
  EXPECT_FALSE(Rureva::AiRecordParamsManager::LoadMeetingRecord(id).isEmpty());
}

// A meeting left in the store by an earlier run goes up to the service when
// its user logs in: every audio file arrives as recorded, the summary comes
// back, and the meeting leaves the store and the disk.
TEST_F(MeetingManagerTest, AResumedMeetingGoesUpToTheServiceAndLeavesTheStore) {
  REQUIRE_MANAGER_SERVER();
  HttpsFixture service(QStringLiteral(CLOUD_TEST_DIR "/ai_meeting_server.py"));
  ASSERT_TRUE(service.Start()) << service.error().toStdString();
  ASSERT_TRUE(service.WriteFile("config.json",
                                R"({"pending_polls": 1, "summary": {"result": 0, "link": "https://summary.example/7"}})"));
  QString id;
  {
    auto first = MakeManager("user-1");
    id = RecordFinishedMeeting(*first, 1500);
  }
  ASSERT_FALSE(id.isEmpty());
  const QJsonObject record = Rureva::AiRecordParamsManager::LoadMeetingRecord(id);
  const QString folder = record.value("cachePath").toString();
  ASSERT_TRUE(QDir(folder).exists());
  QList<QByteArray> recorded;
  for (const QJsonValue& v : record.value("files").toArray()) {
    QFile f(v.toObject().value("file_path").toString());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    recorded << f.readAll();
  }
  ASSERT_GE(recorded.size(), 2);

  Rureva::AppSettings::Singleton()->setAiMeetingHost(service.host(), service.caPath());
  Rureva::MeetingUploadProcessor::SetIntervals(20, 20);
  auto second = MakeManager("user-1");
  second->online = true;
  SignalLog log;
  log.Attach(second.get());
  QStringList summaries;
  QObject::connect(second.get(), &AllMeetingManager::summaryCompleted, &log.context,
                   [&](const QString& meeting, Rureva::AiRecordingEnums::SummaryResult result, const QString& link,
                       const QString&) { summaries << meeting + " " + QString::number(int(result)) + " " + link; });
  second->user_information_view_model()->setEnableLogin(true);
  EXPECT_TRUE(WaitUntil([&] { return !summaries.isEmpty() && second->meeting_infos().isEmpty(); }, 120));
  Rureva::AppSettings::Singleton()->setAiMeetingHost(QString(), QString());

  EXPECT_EQ(summaries, QStringList{id + " 0 https://summary.example/7"});
  const auto state_lines = [&] {
    std::vector<QString> states;
    for (const QString& line : log.lines)
      if (line.startsWith("state ")) states.push_back(line);
    return states;
  }();
  EXPECT_EQ(state_lines, (std::vector<QString>{"state 4", "state 5", "state 0"}));
  EXPECT_TRUE(Rureva::AiRecordParamsManager::LoadMeetingRecord(id).isEmpty());
  EXPECT_FALSE(QDir(folder).exists());
  EXPECT_EQ(second->ai_recording_view_model()->uploadProcessorCount(), 0);

  QFile requests(service.root() + "/requests.jsonl");
  ASSERT_TRUE(requests.open(QIODevice::ReadOnly));
  const QByteArray first_line = requests.readLine();
  EXPECT_EQ(QJsonDocument::fromJson(first_line).object().value("body").toObject().value("localMeetingId").toString(),
            id);
  const QStringList uploads = QDir(service.root() + "/uploads").entryList(QDir::Files);
  EXPECT_EQ(uploads.size(), recorded.size());
  for (const QString& name : uploads) {
    QFile f(service.root() + "/uploads/" + name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.count(f.readAll()), 1) << name.toStdString();
  }
}

// ---- upload processors ----

// Puts a processor in an upload state as its own requests would, and finds
// the processor the manager made for a meeting.
struct ProcessorStates : Rureva::MeetingUploadProcessor {
  static void Set(Rureva::MeetingUploadProcessor* p, UploadState state) { (p->*(&ProcessorStates::SetState))(state); }
};

Rureva::MeetingUploadProcessor* ProcessorOf(AllMeetingManager& m, const QString& id) {
  Rureva::MeetingUploadProcessor* found = nullptr;
  for (auto* p : m.findChildren<Rureva::MeetingUploadProcessor*>(Qt::FindDirectChildrenOnly))
    if (p->LocalMeetingId() == id) found = p;
  return found;
}

// Finished meetings of "user-1" in the store, each with its folder, started
// at the given seconds since the epoch.
void StoreFinishedMeetings(const std::vector<std::pair<QString, qint64>>& meetings) {
  Rureva::MeetingRecordSource source{true, "user-1", true, "VX0012345678", true, false};
  const QString root = Rureva::AppSettings::Singleton()->aiRecordingPath();
  for (const auto& [id, start] : meetings) {
    ASSERT_TRUE(QDir().mkpath(root + "/" + id + "/markscache"));
    QFile slice(root + "/" + id + "/audio_media_0.opus");
    ASSERT_TRUE(slice.open(QIODevice::WriteOnly));
    slice.write("OggS");
    slice.close();
    ASSERT_TRUE(Rureva::AiRecordParamsManager::CreateMeetingRecord(id, start, root + "/" + id, false, "en_US", source));
    Rureva::AiRecordParamsManager::FinalizeMeetingRecord(id, 5000);
  }
}

// The local "yyyy-MM-dd hh:mm" of a moment, as the system's date program
// prints it.
QString DateProgramMinute(qint64 seconds) {
  QProcess date;
  date.start("date", {"-d", "@" + QString::number(seconds), "+%Y-%m-%d %H:%M"});
  if (!date.waitForFinished(10000)) return QString();
  return QString::fromUtf8(date.readAllStandardOutput()).trimmed();
}

// The count of uploading meetings covers the processors from getting the
// cloud id to the finish notice; one waiting for its summary, finished,
// failed or idle has left it. Every state change recounts and signals the
// count, also when it stays; a second processor for a meeting is refused
// and leaves the running one and the count alone.
TEST_F(MeetingManagerTest, OnlyProcessorsThatStillSendAreCounted) {
  REQUIRE_MANAGER_SERVER();
  const QString a = "20260101_000000_021_345678", b = "20260101_000000_022_345678";
  StoreFinishedMeetings({{a, 100}, {b, 200}});
  auto m = MakeManager("user-1");
  SignalLog log;
  log.Attach(m.get());
  m->user_information_view_model()->setEnableLogin(true);
  m->SetOnline(true);
  Rureva::MeetingUploadProcessor* pa = ProcessorOf(*m, a);
  Rureva::MeetingUploadProcessor* pb = ProcessorOf(*m, b);
  ASSERT_TRUE(pa && pb);
  EXPECT_EQ(log.lines.back(), "uploads 2");
  EXPECT_EQ(m->ai_recording_view_model()->uploadProcessorCount(), 2);

  const struct {
    UploadState state;
    bool counted;
  } states[] = {{UploadState::UploadingFiles, true},       {UploadState::Notifying, true},
                {UploadState::CheckingSummary, false},     {UploadState::Completed, false},
                {UploadState::Failed, false},              {UploadState::GettingId, true},
                {UploadState::UploadingInfo, true},        {UploadState::UploadingMarkPoints, true},
                {UploadState::Idle, false}};
  for (const auto& c : states) {
    log.lines.clear();
    ProcessorStates::Set(pb, c.state);
    EXPECT_EQ(log.lines, std::vector<QString>{"uploads " + QString::number(c.counted ? 2 : 1)}) << int(c.state);
    EXPECT_EQ(m->UploadState(b), c.state);
  }
  ProcessorStates::Set(pb, UploadState::UploadingInfo);

  // The flush report of a meeting that uploads already: no new processor,
  // no count, the running one goes on where it was.
  log.lines.clear();
  crv::testing::LogCapture text;
  m->OnAllMettingFileFlushComplete(a);
  EXPECT_TRUE(text.Contains("Upload processor already exists for meeting: " + a.toStdString())) << text.Text();
  EXPECT_TRUE(log.lines.empty()) << log.lines.front().toStdString();
  EXPECT_EQ(ProcessorOf(*m, a), pa);
  EXPECT_EQ(m->UploadState(a), UploadState::GettingId);
  EXPECT_EQ(m->findChildren<Rureva::MeetingUploadProcessor*>(Qt::FindDirectChildrenOnly).size(), 2);
}

// Stopping every upload cancels each processor in the order of the meeting
// ids, empties the table and signals a count of 0; the meetings keep their
// records and no state is signalled. On an empty table it says so as well.
TEST_F(MeetingManagerTest, StoppingAllUploadsCancelsEveryProcessorAndKeepsTheMeetings) {
  REQUIRE_MANAGER_SERVER();
  const QString a = "20260101_000000_031_345678", b = "20260101_000000_032_345678";
  StoreFinishedMeetings({{b, 100}, {a, 200}});
  auto m = MakeManager("user-1");
  m->user_information_view_model()->setEnableLogin(true);
  m->SetOnline(true);
  ASSERT_EQ(m->UploadProcessorCount(), 2);
  SignalLog log;
  log.Attach(m.get());
  {
    crv::testing::LogCapture text;
    m->StopAllUploadProcessors();
    const std::string t = text.Text();
    const size_t first = t.find("Stopping upload processor for meeting: " + a.toStdString());
    const size_t second = t.find("Stopping upload processor for meeting: " + b.toStdString());
    const size_t total = t.find("Stopping all upload processors, count: 2");
    EXPECT_TRUE(first < second && second < total && total != std::string::npos) << t;
  }
  EXPECT_EQ(log.lines.back(), "uploads 0");
  for (const QString& line : log.lines) EXPECT_FALSE(line.startsWith("state ")) << line.toStdString();
  for (const QString& id : {a, b}) {
    EXPECT_EQ(m->UploadState(id), UploadState::Idle) << id.toStdString();
    EXPECT_EQ(m->meeting_infos().value(id).state, State::Uploading) << id.toStdString();
    EXPECT_FALSE(Rureva::AiRecordParamsManager::LoadMeetingRecord(id).isEmpty()) << id.toStdString();
  }
  EXPECT_EQ(m->UploadProcessorCount(), 0);
  EXPECT_EQ(m->ai_recording_view_model()->uploadProcessorCount(), 0);
  // The processors go once control is back at the event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(m->findChildren<Rureva::MeetingUploadProcessor*>(Qt::FindDirectChildrenOnly).isEmpty());

  log.lines.clear();
  crv::testing::LogCapture empty;
  m->StopAllUploadProcessors();
  EXPECT_TRUE(empty.Contains("Stopping all upload processors, count: 0")) << empty.Text();
  EXPECT_EQ(log.lines, std::vector<QString>{"uploads 0"});
}

// A processor's reports reach the meeting: its progress as it is, the end
// of the upload (the store record and the folder go, the meeting
// summarises), then the summary of whatever result, which ends the meeting
// with its link and the local minute of its start, and takes the processor
// out of the table.
TEST_F(MeetingManagerTest, TheProcessorsReportsCarryTheMeetingToItsSummary) {
  REQUIRE_MANAGER_SERVER();
  FarLocalZone zone;
  using Result = Rureva::AiRecordingEnums::SummaryResult;
  const struct {
    const char* id;
    qint64 start;
    Result result;
    const char* link;
  } meetings[] = {
      {"20260101_000000_041_345678", 0, Result::CannotGenerate_CloudLimited, ""},
      {"20260101_000000_042_345678", 1700000000, Result::Success, "https://summary.example/42"},
      {"20260101_000000_043_345678", 1767222000, Result::Failed, "https://summary.example/43"},
  };
  std::vector<std::pair<QString, qint64>> stored;
  for (const auto& c : meetings) stored.emplace_back(c.id, c.start);
  StoreFinishedMeetings(stored);
  auto m = MakeManager("user-1");
  m->user_information_view_model()->setEnableLogin(true);
  m->SetOnline(true);
  int uploading = int(std::size(meetings));
  ASSERT_EQ(m->UploadProcessorCount(), uploading);
  for (const auto& c : meetings) {
    SCOPED_TRACE(c.id);
    const QString id = c.id;
    const QString folder = RecordingRoot() + "/" + id;
    Rureva::MeetingUploadProcessor* p = ProcessorOf(*m, id);
    ASSERT_NE(p, nullptr);
    SignalLog log;
    log.Attach(m.get());
    QStringList summaries;
    QObject::connect(m.get(), &AllMeetingManager::summaryCompleted, &log.context,
                     [&](const QString& meeting, Result result, const QString& link, const QString& start) {
                       summaries << meeting + "|" + QString::number(int(result)) + "|" + link + "|" + start;
                       log.lines.push_back("summary");
                     });

    emit p->ProgressUpdated(id, 0.375);
    EXPECT_EQ(m->meeting_infos().value(id).upload_progress, 0.375);
    ProcessorStates::Set(p, UploadState::CheckingSummary);
    --uploading;
    {
      crv::testing::LogCapture text;
      emit p->UploadCompleted(id);
      EXPECT_TRUE(text.Contains("Upload completed for meeting: " + id.toStdString())) << text.Text();
    }
    EXPECT_TRUE(Rureva::AiRecordParamsManager::LoadMeetingRecord(id).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(m->meeting_infos().value(id).state, State::Summarizing);
    EXPECT_EQ(m->UploadState(id), UploadState::CheckingSummary) << "the processor stays for the summary";

    ProcessorStates::Set(p, c.result == Result::Failed ? UploadState::Failed : UploadState::Completed);
    {
      crv::testing::LogCapture text;
      emit p->SummaryFinished(id, c.result, c.link);
      EXPECT_TRUE(text.Contains("Summary finished: " + id.toStdString() + ", result: " +
                                std::to_string(int(c.result)) + ", link: " + c.link))
          << text.Text();
    }
    const QString minute = DateProgramMinute(c.start);
    ASSERT_FALSE(minute.isEmpty());
    EXPECT_EQ(summaries, QStringList{id + "|" + QString::number(int(c.result)) + "|" + c.link + "|" + minute});
    const std::vector<QString> order = {"progress 0.375", "uploads " + QString::number(uploading), "state 4",
                                        "uploads " + QString::number(uploading), "state 5", "summary",
                                        "uploads " + QString::number(uploading), "uploads " + QString::number(uploading),
                                        "state 0"};
    EXPECT_EQ(log.lines, order);
    EXPECT_EQ(log.states_ahead_of_record, 0);
    EXPECT_FALSE(m->meeting_infos().contains(id));
    EXPECT_EQ(m->UploadState(id), UploadState::Idle);

    // A late report of the released processor changes nothing.
    log.lines.clear();
    crv::testing::LogCapture late;
    emit p->ProgressUpdated(id, 0.5);
    EXPECT_TRUE(late.ContainsError("No meeting or upload processor for meeting: " + id.toStdString()));
    EXPECT_TRUE(log.lines.empty());
  }
  EXPECT_EQ(m->UploadProcessorCount(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(m->findChildren<Rureva::MeetingUploadProcessor*>(Qt::FindDirectChildrenOnly).isEmpty());
}

// The meeting being recorded may have a processor (its files were reported
// flushed while it records): that processor is never counted, and its
// summary leaves the record in place, completed, with the result and link.
TEST_F(MeetingManagerTest, TheRecordingMeetingsProcessorIsNotCountedAndKeepsItsRecord) {
  REQUIRE_MANAGER_SERVER();
  const QString other = "20260101_000000_051_345678";
  StoreFinishedMeetings({{other, 300}});
  auto m = MakeManager("user-1");
  m->user_information_view_model()->setEnableLogin(true);
  m->SetOnline(true);
  ASSERT_EQ(m->UploadProcessorCount(), 1);
  TonePlayer tone;
  ASSERT_TRUE(m->StartMeeting());
  const QString id = m->current_meeting_id();
  SignalLog log;
  log.Attach(m.get());
  m->OnAllMettingFileFlushComplete(id);
  Rureva::MeetingUploadProcessor* p = ProcessorOf(*m, id);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(m->UploadState(id), UploadState::GettingId);
  // The start's first state change recounts, and the creation recounts once more.
  EXPECT_EQ(log.lines, (std::vector<QString>{"uploads 1", "uploads 1"}));
  ProcessorStates::Set(p, UploadState::UploadingFiles);
  EXPECT_EQ(log.lines.back(), "uploads 1");
  EXPECT_EQ(m->UploadProcessorCount(), 1);

  emit p->SummaryFinished(id, Rureva::AiRecordingEnums::SummaryResult::CannotGenerate_DailyLimitReached,
                          "https://summary.example/9");
  ASSERT_TRUE(m->meeting_infos().contains(id));
  const AllMeetingManager::MeetingInfo record = m->meeting_infos().value(id);
  EXPECT_EQ(record.state, State::SummaryCompleted);
  EXPECT_EQ(record.summary_result, Rureva::AiRecordingEnums::SummaryResult::CannotGenerate_DailyLimitReached);
  EXPECT_EQ(record.summary_url, "https://summary.example/9");
  EXPECT_FALSE(log.Has("state 0"));
  EXPECT_EQ(m->UploadState(id), UploadState::Idle);
  EXPECT_EQ(m->UploadState(other), UploadState::GettingId);
  ASSERT_TRUE(m->CancelMeeting());
}

// The network watch of one run: with a logged-in user who has no id, or
// with nobody logged in, the network coming up resumes nothing; going
// offline says so only when some upload was running, also when the only
// one is the recording meeting's, which goes on; a logout stops the other
// uploads without the notice; a resumption pass leaves alone the meeting
// being recorded.
TEST_F(MeetingManagerTest, TheNetworkWatchStopsAndResumesAroundTheRecordingMeeting) {
  REQUIRE_MANAGER_SERVER();
  const QString cached = "20260101_000000_061_345678";
  StoreFinishedMeetings({{cached, 100}});
  auto m = MakeManager("");
  SignalLog log;
  log.Attach(m.get());
  const auto offline_notices = [&] { return std::count(log.lines.begin(), log.lines.end(), QString("offline")); };
  // What the platform's reachability gives decides which line the
  // registration writes.
  const std::string backend_line =
      !QNetworkInformation::loadDefaultBackend() ? "RegisterNetworkMonitor: failed to load QNetworkInformation backend"
      : QNetworkInformation::instance()          ? "RegisterNetworkMonitor: using QNetworkInformation reachabilityChanged"
                                                 : "RegisterNetworkMonitor: QNetworkInformation instance is null";
  {
    crv::testing::LogCapture text;
    m->online = true;
    m->user_information_view_model()->setEnableLogin(true);
    EXPECT_TRUE(text.Contains(backend_line)) << text.Text();
    EXPECT_TRUE(text.Contains("HandleNetworkOnlineChanged: network online")) << text.Text();
    EXPECT_TRUE(text.Contains("HandleNetworkBecameOnline: user_id is empty, skip resume")) << text.Text();
    EXPECT_FALSE(text.Contains("ResumeCachedMeetings")) << text.Text();
  }
  EXPECT_EQ(m->UploadState(cached), UploadState::Idle);
  m->SetOnline(false);
  EXPECT_EQ(offline_notices(), 0) << "no upload was running";

  m->user_information_view_model()->setEnableLogin(false);
  m->user_information_view_model()->setUserId("user-1");
  m->SetOnline(true);
  EXPECT_EQ(m->UploadState(cached), UploadState::Idle) << "nobody is logged in";
  {
    crv::testing::LogCapture text;
    m->user_information_view_model()->setEnableLogin(true);
    EXPECT_TRUE(text.Contains("ResumeCachedMeetings: completed, processed 1 records")) << text.Text();
  }
  ASSERT_EQ(m->UploadState(cached), UploadState::GettingId);

  TonePlayer tone;
  ASSERT_TRUE(m->StartMeeting());
  const QString id = m->current_meeting_id();
  {
    // A pass while the meeting records leaves it alone.
    m->SetOnline(false);
    crv::testing::LogCapture text;
    m->SetOnline(true);
    EXPECT_TRUE(text.Contains("ResumeCachedMeetings: meeting_id=" + id.toStdString() +
                              " is currently being recorded or has an active upload processor"))
        << text.Text();
  }
  const auto notices_before = offline_notices();
  m->OnAllMettingFileFlushComplete(id);
  ASSERT_EQ(m->UploadState(id), UploadState::GettingId);

  m->SetOnline(false);
  EXPECT_EQ(offline_notices(), notices_before + 1);
  EXPECT_EQ(m->UploadState(cached), UploadState::Idle);
  EXPECT_FALSE(m->meeting_infos().contains(cached));
  EXPECT_EQ(m->UploadState(id), UploadState::GettingId) << "the recording meeting's upload goes on";
  EXPECT_EQ(m->meeting_infos().value(id).state, State::Recording);
  {
    crv::testing::LogCapture text;
    m->SetOnline(true);
    EXPECT_TRUE(text.Contains("ResumeCachedMeetings: meeting_id=" + id.toStdString() +
                              " is currently being recorded or has an active upload processor"))
        << text.Text();
    EXPECT_TRUE(text.Contains("ResumeCachedMeetings: upload processor created and started for meeting_id=" +
                              cached.toStdString()))
        << text.Text();
  }
  EXPECT_EQ(m->UploadState(cached), UploadState::GettingId);
  Rureva::MeetingUploadProcessor* recording_upload = ProcessorOf(*m, id);
  {
    m->user_information_view_model()->setEnableLogin(false);
    EXPECT_EQ(offline_notices(), notices_before + 1) << "a logout gives no offline notice";
    EXPECT_EQ(m->UploadState(cached), UploadState::Idle);
    EXPECT_FALSE(m->meeting_infos().contains(cached));
    EXPECT_EQ(ProcessorOf(*m, id), recording_upload);
    EXPECT_EQ(m->UploadState(id), UploadState::GettingId);
  }
  // Only the recording meeting uploads: going offline still says so.
  Rureva::AiRecordParamsManager::RemoveMeetingRecord(cached);
  m->user_information_view_model()->setEnableLogin(true);
  ASSERT_EQ(m->UploadState(cached), UploadState::Idle);
  const auto before = offline_notices();
  m->SetOnline(false);
  EXPECT_EQ(offline_notices(), before + 1);
  EXPECT_EQ(m->UploadState(id), UploadState::GettingId);
  ASSERT_TRUE(m->CancelMeeting());
}

// While a HiddenNetworkInterfaces lives, no routing socket can be opened,
// so Qt finds no network interface, as on a machine without a network.
// The definition stands in for the C library's and sees Qt's calls too.
std::atomic<bool> network_interfaces_hidden{false};

}  // namespace

extern "C" __attribute__((visibility("default"))) int socket(int domain, int type, int protocol) noexcept {
  if (domain == AF_NETLINK && network_interfaces_hidden.load()) {
    errno = EACCES;
    return -1;
  }
  return int(::syscall(SYS_socket, domain, type, protocol));
}

namespace {

class HiddenNetworkInterfaces {
 public:
  HiddenNetworkInterfaces() { network_interfaces_hidden = true; }
  ~HiddenNetworkInterfaces() { network_interfaces_hidden = false; }
};

// The manager with the system's own online test; the rest as TestManager.
class SystemReachabilityManager : public TestManager {
 public:
  bool SystemOnline() const { return AllMeetingManager::NetworkOnline(); }

 protected:
  bool NetworkOnline() const override { return AllMeetingManager::NetworkOnline(); }
};

// The reachability as Qt's NetworkManager back end reports it, from a
// stand-in NetworkManager on a private system bus: Disconnected is offline
// and Online online whatever the interfaces say, the other values leave it
// to the interfaces; only a change of the outcome acts; a logout stops the
// reports, and the next login takes the state afresh.
TEST_F(MeetingManagerTest, TheSystemsReachabilityDecidesWhetherTheNetworkIsUp) {
  REQUIRE_MANAGER_SERVER();
  if (qEnvironmentVariableIsEmpty("MEETING_TEST_REACHABILITY_CHILD")) {
    // The back end binds to the system bus once per process: the case runs
    // alone in a process of its own, whose system bus is the stand-in's.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MEETING_TEST_REACHABILITY_CHILD", "1");
    for (const char* key : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_FILTER", "GTEST_SHARD_STATUS_FILE"})
      env.remove(key);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString name = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=MeetingManagerTest." + name});
    ASSERT_TRUE(child.waitForFinished(300000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.right(12000).constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.right(12000).constData();
    return;
  }

  QTemporaryDir bus_folder;
  ASSERT_TRUE(bus_folder.isValid());
  QProcess service;
  service.start("/usr/bin/python3",
                {VEYRA_SOURCE_DIR "/src/airecording/manager/test/network_manager_stand_in.py", bus_folder.path(), "70"});
  ASSERT_TRUE(WaitUntil([&] { return service.canReadLine() || service.state() == QProcess::NotRunning; }, 30));
  const QByteArray ready = service.readLine().trimmed();
  ASSERT_TRUE(ready.startsWith("ready ")) << ready.constData() << service.readAllStandardError().constData();
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", ready.mid(6));
  struct Stop {
    QProcess& p;
    ~Stop() {
      p.closeWriteChannel();
      if (!p.waitForFinished(10000)) p.kill();
    }
  } stop{service};
  using Reach = QNetworkInformation::Reachability;
  // NetworkManager's own numbers for the states.
  const auto report = [&](int nm_state, Reach reach) {
    service.write(QByteArray::number(nm_state) + "\n");
    return WaitUntil(
        [&] { return QNetworkInformation::instance() && QNetworkInformation::instance()->reachability() == reach; },
        30);
  };

  // A service that takes the connection and never answers keeps every
  // upload at its first step.
  QTcpServer silent_service;
  ASSERT_TRUE(silent_service.listen(QHostAddress::LocalHost));
  Rureva::AppSettings::Singleton()->setAiMeetingHost(QStringLiteral("localhost:%1").arg(silent_service.serverPort()),
                                                     QString());
  struct ForgetHost {
    ~ForgetHost() { Rureva::AppSettings::Singleton()->setAiMeetingHost(QString(), QString()); }
  } forget_host;

  const QString cached = "20260101_000000_071_345678";
  StoreFinishedMeetings({{cached, 100}});
  SystemReachabilityManager m;
  m.user_information_view_model()->setUserId("user-1");
  SignalLog log;
  log.Attach(&m);
  const bool interfaces = Rureva::AiCloudRequest::IsNetworkAvailable();
  const auto count = [](const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  {
    crv::testing::LogCapture text;
    m.user_information_view_model()->setEnableLogin(true);
    EXPECT_TRUE(text.Contains("RegisterNetworkMonitor: using QNetworkInformation reachabilityChanged")) << text.Text();
    EXPECT_TRUE(text.Contains("HandleNetworkOnlineChanged: network online")) << text.Text();
  }
  ASSERT_EQ(QNetworkInformation::instance()->reachability(), Reach::Online);
  EXPECT_TRUE(m.SystemOnline());
  EXPECT_EQ(m.UploadState(cached), UploadState::GettingId);

  // Each step: NetworkManager's number for the state, the reachability Qt
  // makes of it, whether the network then counts as up.
  struct Step {
    int nm_state;
    Reach reach;
    bool online;
  };
  bool online = true;
  const auto walk = [&](const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.nm_state);
      crv::testing::LogCapture text;
      const size_t offline_before = size_t(std::count(log.lines.begin(), log.lines.end(), QString("offline")));
      ASSERT_TRUE(report(s.nm_state, s.reach));
      EXPECT_EQ(m.SystemOnline(), s.online);
      const std::string t = text.Text();
      const bool changed = s.online != online;
      EXPECT_EQ(count(t, "HandleNetworkOnlineChanged: network "), changed ? 1u : 0u) << t;
      EXPECT_EQ(count(t, "ResumeCachedMeetings: completed"), changed && s.online ? 1u : 0u) << t;
      EXPECT_EQ(size_t(std::count(log.lines.begin(), log.lines.end(), QString("offline"))),
                offline_before + (changed && !s.online ? 1 : 0));
      EXPECT_EQ(m.UploadState(cached), s.online ? UploadState::GettingId : UploadState::Idle);
      online = s.online;
    }
  };
  walk({{20, Reach::Disconnected, false},
        {50, Reach::Local, interfaces},
        {20, Reach::Disconnected, false},
        {60, Reach::Site, interfaces},
        {0, Reach::Unknown, interfaces},
        {70, Reach::Online, true},
        {20, Reach::Disconnected, false},
        {70, Reach::Online, true}});
  // With no interface to be seen, only Online is up.
  {
    HiddenNetworkInterfaces hidden;
    ASSERT_FALSE(Rureva::AiCloudRequest::IsNetworkAvailable());
    walk({{50, Reach::Local, false},
          {70, Reach::Online, true},
          {60, Reach::Site, false},
          {0, Reach::Unknown, false},
          {70, Reach::Online, true}});
  }

  // Logged out, the reports reach nothing.
  m.user_information_view_model()->setEnableLogin(false);
  ASSERT_EQ(m.UploadState(cached), UploadState::Idle);
  {
    crv::testing::LogCapture text;
    const size_t lines_before = log.lines.size();
    ASSERT_TRUE(report(20, Reach::Disconnected));
    ASSERT_TRUE(report(70, Reach::Online));
    EXPECT_FALSE(text.Contains("HandleNetworkOnlineChanged")) << text.Text();
    EXPECT_EQ(log.lines.size(), lines_before) << log.lines.back().toStdString();
  }
  // The next login takes the state as it is now, once per report.
  ASSERT_TRUE(report(20, Reach::Disconnected));
  {
    crv::testing::LogCapture text;
    m.user_information_view_model()->setEnableLogin(true);
    EXPECT_TRUE(text.Contains("HandleNetworkOnlineChanged: network offline")) << text.Text();
    EXPECT_EQ(m.UploadState(cached), UploadState::Idle);
    ASSERT_TRUE(report(70, Reach::Online));
    EXPECT_EQ(count(text.Text(), "HandleNetworkOnlineChanged: network "), 2u) << text.Text();
    EXPECT_EQ(count(text.Text(), "ResumeCachedMeetings: completed"), 1u) << text.Text();
  }
  EXPECT_EQ(m.UploadState(cached), UploadState::GettingId);
}

// ---- screen and photo marks ----

// The picture the preview hands to photo marks while it is installed.
class PreviewFrameScope {
 public:
  explicit PreviewFrameScope(cv::Mat frame) {
    AllMeetingManager::SetPreviewFrameSource([frame](cv::Mat& out) { frame.copyTo(out); });
  }
  ~PreviewFrameScope() { AllMeetingManager::SetPreviewFrameSource(nullptr); }
};

class ScreenPermissionScope {
 public:
  explicit ScreenPermissionScope(bool granted) {
    Rureva::AiRecordingViewModel::ScreenRecordingPermission permission;
    permission.granted = [granted] { return granted; };
    permission.request = [this] { ++requests; };
    Rureva::AiRecordingViewModel::SetScreenRecordingPermission(std::move(permission));
  }
  ~ScreenPermissionScope() { Rureva::AiRecordingViewModel::SetScreenRecordingPermission({}); }
  int requests = 0;
};

// A real photograph, as a camera would show it.
cv::Mat Photograph() {
  return cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
}

// A window that covers the whole offscreen screen with a picture of the
// screen's size.
class ScreenPicture : public simtest::PictureWindow {
 public:
  explicit ScreenPicture(const cv::Mat& bgr) : PictureWindow(bgr) {
    setGeometry(QGuiApplication::primaryScreen()->geometry());
  }
};

QStringList StoredMarkKinds(const QString& meeting_id) {
  QStringList kinds;
  for (const auto& v : Rureva::AiRecordParamsManager::LoadMarkPoints(meeting_id)) {
    QStringList details;
    for (const auto& d : v.toObject().value("dotDetailList").toArray())
      details << d.toObject().value("dotType").toString();
    kinds << details.join('+');
  }
  return kinds;
}

// A photo mark writes the preview's current picture, as JPEG, into the mark
// cache and stores it; the view model sets it for the current meeting.
TEST_F(MeetingManagerTest, APhotoMarkKeepsThePreviewPictureAsJpeg) {
  REQUIRE_MANAGER_SERVER();
  const cv::Mat photo = Photograph();
  ASSERT_FALSE(photo.empty()) << "python3-skimage's astronaut.png";
  auto m = MakeManager();
  std::vector<Rureva::AiRecordingEnums::MeetingMarkInfo> appended;
  QObject::connect(m.get(), &AllMeetingManager::recordingMeetingDotAppended, m.get(),
                   [&](const Rureva::AiRecordingEnums::MeetingMarkInfo& mark) { appended.push_back(mark); });
  TonePlayer tone;
  ASSERT_TRUE(m->StartMeeting());
  const QString id = m->current_meeting_id();
  ASSERT_TRUE(RecordFor(*m, 300));
  PreviewFrameScope preview(photo);
  ASSERT_TRUE(m->ai_recording_view_model()->markPreview());

  ASSERT_EQ(appended.size(), 1u);
  const auto& mark = appended[0];
  EXPECT_EQ(mark.dot_type, Rureva::AiRecordingEnums::MarkType::Preview);
  EXPECT_TRUE(mark.is_exist_photo);
  EXPECT_EQ(mark.photo_path, RecordingRoot() + "/" + id + "/markscache/" + mark.mark_id + ".jpg");
  EXPECT_TRUE(m->meeting_infos().value(id).mark_points.contains(mark.mark_id));
  EXPECT_EQ(m->ai_recording_view_model()->meetingMarksModel()->rowCount(), 1);
  EXPECT_EQ(StoredMarkKinds(id), QStringList{"photo"});
  const QJsonObject detail = Rureva::AiRecordParamsManager::LoadMarkPoints(id)[0]
                                 .toObject().value("dotDetailList").toArray()[0].toObject();
  EXPECT_EQ(detail.value("file_path").toString(), mark.photo_path);

  QFile file(mark.photo_path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.read(3).startsWith("\xFF\xD8\xFF")) << "a JPEG file";
  const cv::Mat written = cv::imread(mark.photo_path.toStdString(), cv::IMREAD_COLOR);
  ASSERT_EQ(written.size(), photo.size());
  EXPECT_GT(cv::PSNR(written, photo), 30.0) << "the photo is not the preview's picture";

  // A photo mark is not a text mark: changing its text changes nothing.
  crv::testing::LogCapture log;
  EXPECT_TRUE(m->ai_recording_view_model()->updatemarkText(mark.mark_id, "no text here"));
  EXPECT_TRUE(log.Contains("UpdateTextMarkByMarkId: skip non-text mark, markId=" + mark.mark_id.toStdString()));
  EXPECT_TRUE(m->meeting_infos().value(id).mark_points.value(mark.mark_id).text_content.isEmpty());
  EXPECT_TRUE(m->ai_recording_view_model()->deleteMark(mark.mark_id));
  EXPECT_TRUE(StoredMarkKinds(id).isEmpty());
  EXPECT_EQ(m->ai_recording_view_model()->meetingMarksModel()->rowCount(), 0);
  ASSERT_TRUE(m->CancelMeeting());
}

// A screen mark grabs the screen with the application's windows in it where
// no window can leave the grab, writes one JPEG and stores its path.
TEST_F(MeetingManagerTest, AScreenMarkStoresTheGrabOfEveryScreen) {
  REQUIRE_MANAGER_SERVER();
  const cv::Mat photo = Photograph();
  ASSERT_FALSE(photo.empty());
  auto m = MakeManager();
  TonePlayer tone;
  ASSERT_TRUE(m->StartMeeting());
  const QString id = m->current_meeting_id();
  ASSERT_TRUE(RecordFor(*m, 300));
  // The blank text mark goes before the screen mark is taken.
  ASSERT_TRUE(m->ai_recording_view_model()->markText());
  ASSERT_TRUE(RecordFor(*m, 100));

  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  cv::Mat shown;
  cv::resize(photo, shown, cv::Size(screen.width(), screen.height()), 0, 0, cv::INTER_AREA);
  ScreenPicture picture(shown);
  picture.show();
  ASSERT_TRUE(WaitUntil([&] { return picture.isExposed(); }));
  ScreenPermissionScope permission(true);
  std::vector<int> waits;
  SetWindowHideWaitObserver([&](int ms) { waits.push_back(ms); });
  struct WaitGuard {
    ~WaitGuard() { SetWindowHideWaitObserver(nullptr); }
  } wait_guard;
  crv::testing::LogCapture log;
  ASSERT_TRUE(m->ai_recording_view_model()->markScreenShot()) << log.Text();
  EXPECT_EQ(waits, std::vector<int>{200});
  // The windows get 200 ms to leave the grab before it is taken; the cost
  // line times the wait and the grab.
  const std::string cost_line = "AppendScreenMark: capture screen mark cost ";
  const std::string text = log.Text();
  const size_t cost_at = text.find(cost_line);
  ASSERT_NE(cost_at, std::string::npos);
  EXPECT_GE(std::stod(text.substr(cost_at + cost_line.size())), 200.0) << text.substr(cost_at, 80);
  EXPECT_TRUE(log.Contains("AppendScreenMark: saved 1"));
  EXPECT_TRUE(log.Contains("RemoveTrailingEmptyTextMarkInternal: drop empty text mark before adding new one"));
  EXPECT_EQ(StoredMarkKinds(id), QStringList{"screen_shot"});

  const auto& points = m->meeting_infos().value(id).mark_points;
  ASSERT_EQ(points.size(), 1);
  const auto mark = points.first();
  EXPECT_EQ(mark.dot_type, Rureva::AiRecordingEnums::MarkType::ScreenShot);
  ASSERT_EQ(mark.screen_shot_paths,
            QList<QString>{RecordingRoot() + "/" + id + "/markscache/" + mark.mark_id + "_0.jpg"});
  const cv::Mat written = cv::imread(mark.screen_shot_paths[0].toStdString(), cv::IMREAD_COLOR);
  ASSERT_EQ(written.cols, screen.width());
  ASSERT_EQ(written.rows, screen.height());
  EXPECT_GT(cv::PSNR(written, shown), 30.0) << "the grab is not the picture on the screen";
  ASSERT_TRUE(m->CancelMeeting());
}

// Every way a mark operation fails: its error line, false, nothing stored,
// no mark signalled; files already written stay.
TEST_F(MeetingManagerTest, MarkFailuresAreLoggedAndStoreNothing) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  int appended = 0;
  QObject::connect(m.get(), &AllMeetingManager::recordingMeetingDotAppended, m.get(), [&] { ++appended; });
  const std::function<bool(const QString&)> kAppends[] = {
      [&](const QString& id) { return m->AppendCommonMark(id); },
      [&](const QString& id) { return m->AppendAudioMark(id); },
      [&](const QString& id) { return m->AppendFulltextMark(id, "x"); },
      [&](const QString& id) { return m->AppendScreenMark(id); },
      [&](const QString& id) { return m->AppendPhotoMark(id); },
  };
  for (const auto& append : kAppends) {
    crv::testing::LogCapture log;
    EXPECT_FALSE(append("no-meeting"));
    EXPECT_TRUE(log.ContainsError("AI recorder is not available or not recording"));
  }

  TonePlayer tone;
  ASSERT_TRUE(m->StartMeeting());
  const QString id = m->current_meeting_id();
  const QString folder = RecordingRoot() + "/" + id;
  ASSERT_TRUE(RecordFor(*m, 300));
  const cv::Mat photo = Photograph();
  ASSERT_FALSE(photo.empty());

  struct Case {
    const char* name;
    std::function<bool()> run;
    std::string error;
    std::string first_error = {};  // logged before `error`, where a lower layer also reports
  };
  // Each case fails and logs its error (and the lower layer's, if any).
  auto expect_refused = [](const auto& list) {
    for (const Case& c : list) {
      SCOPED_TRACE(c.name);
      crv::testing::LogCapture log;
      EXPECT_FALSE(c.run());
      EXPECT_TRUE(log.ContainsError(c.error)) << log.Text();
      if (!c.first_error.empty()) {
        EXPECT_TRUE(log.ContainsError(c.first_error)) << log.Text();
      }
    }
  };
  std::unique_ptr<PreviewFrameScope> preview;
  std::unique_ptr<ScreenPermissionScope> permission;
  const Case cases[] = {
      {"plain mark, store refused", [&] { return m->AppendCommonMark("not-stored"); }, "Failed to append common mark"},
      {"text mark, store refused", [&] { return m->AppendFulltextMark("not-stored", "t"); },
       "Failed to append fulltext mark"},
      {"audio mark of another meeting", [&] { return m->AppendAudioMark("not-stored"); }, "audio task is null"},
      {"photo mark without a preview picture", [&] { return m->AppendPhotoMark(id); },
       "Failed to get record white frame"},
      {"photo mark of a picture with pixel memory but no pixels",
       [&] {
         AllMeetingManager::SetPreviewFrameSource([](cv::Mat& out) {
           static uchar pixels[24];
           out = cv::Mat(0, 8, CV_8UC3, pixels);
         });
         const bool ok = m->AppendPhotoMark(id);
         AllMeetingManager::SetPreviewFrameSource(nullptr);
         return ok;
       },
       "Failed to get record white frame"},
      {"photo mark of a picture JPEG cannot hold",
       [&] {
         preview.reset();
         preview = std::make_unique<PreviewFrameScope>(cv::Mat(8, 8, CV_8UC2, cv::Scalar(1, 2)));
         return m->AppendPhotoMark(id);
       },
       "Failed to save photo"},
      {"photo mark, store refused",
       [&] {
         preview.reset();
         preview = std::make_unique<PreviewFrameScope>(photo);
         return m->AppendPhotoMark("not-stored");
       },
       "Failed to append photo mark"},
      {"screen mark without the permission",
       [&] {
         permission = std::make_unique<ScreenPermissionScope>(false);
         return m->ai_recording_view_model()->markScreenShot();
       },
       "Screen recording permission is required but not granted"},
      {"delete of a mark not in memory", [&] { return m->RemoveMarkPointByMarkId(id, "12345"); },
       "No meeting or mark point for meeting: " + id.toStdString()},
      {"text change of a meeting not in memory", [&] { return m->UpdateTextMarkByMarkId("gone", "1", "t"); },
       "No meeting or mark point for meeting: gone"},
  };
  expect_refused(cases);
  EXPECT_EQ(permission->requests, 1) << "the refused screen mark asks for the permission";
  EXPECT_TRUE(StoredMarkKinds(id).isEmpty());
  EXPECT_EQ(appended, 0);
  // The photo written before the store refused stays in the mark cache.
  EXPECT_EQ(QDir(folder + "/markscache").entryList({"*.jpg"}, QDir::Files).size(), 1);

  // No mark cache can be made: photo and audio marks have no path, and no
  // screen can be written.
  ASSERT_TRUE(QDir(folder + "/markscache").removeRecursively());
  QFile blocker(folder + "/markscache");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const Case no_cache[] = {
      {"photo mark", [&] { return m->AppendPhotoMark(id); }, "Failed to resolve photo mark path"},
      {"audio mark", [&] { return m->AppendAudioMark(id); }, "Failed to resolve audio mark opus path"},
      {"screen mark", [&] { return m->AppendScreenMark(id); }, "AppendScreenMark: failed to capture any screen shot",
       "CaptureAllMonitorsToMarkFiles: failed to resolve path for screen 0"},
  };
  expect_refused(no_cache);
  EXPECT_TRUE(StoredMarkKinds(id).isEmpty());
  ASSERT_TRUE(blocker.remove());
  ASSERT_TRUE(m->CancelMeeting());
}

// Which mark goes before the next one: only the latest by position, and only
// a text mark whose text is blank; marks at one position share their id.
// Deleting and changing marks goes on after the stop while the meeting's
// record is kept.
TEST_F(MeetingManagerTest, OnlyTheLatestMarkIsDroppedAndOnlyWhenItIsABlankText) {
  REQUIRE_MANAGER_SERVER();
  auto m = MakeManager();
  SignalLog log;
  log.Attach(m.get());
  std::vector<QString> appended;
  std::vector<QString> changed;
  QObject::connect(m.get(), &AllMeetingManager::recordingMeetingDotAppended, m.get(),
                   [&](const Rureva::AiRecordingEnums::MeetingMarkInfo& mark) { appended.push_back(mark.mark_id); });
  QObject::connect(m.get(), &AllMeetingManager::recordingMeetingDotDetailTextChanged, m.get(),
                   [&](const QString& mark_id, const QString& text) { changed.push_back(mark_id + "=" + text); });
  TonePlayer tone;
  ASSERT_TRUE(m->StartMeeting());
  const QString id = m->current_meeting_id();
  ASSERT_TRUE(RecordFor(*m, 1500));  // audio for the clips
  auto removed = [&] {
    QStringList ids;
    for (const QString& line : log.lines)
      if (line.startsWith("dot removed ")) ids << line.mid(12);
    return ids.join(',').toStdString();
  };
  auto at = [&](qint64 ms) { m->frozen_ms = ms; };
  // The store's marks as "id:kind:text", blank texts too.
  auto stored = [&] {
    QStringList marks;
    for (const auto& v : Rureva::AiRecordParamsManager::LoadMeetingRecord(id).value("dotTask").toArray()) {
      const QJsonObject detail = v.toObject().value("dotDetailList").toArray().at(0).toObject();
      marks << v.toObject().value("markId").toString() + ":" + detail.value("dotType").toString() + ":" +
                   detail.value("data").toString();
    }
    return marks.join(',').toStdString();
  };

  at(1000);
  ASSERT_TRUE(m->AppendFulltextMark(id, " \t "));
  at(2000);
  ASSERT_TRUE(m->AppendCommonMark(id));  // blanks only count as empty
  EXPECT_EQ(removed(), "1000");
  EXPECT_EQ(m->meeting_infos().value(id).mark_points.size(), 0) << "a plain mark is not kept";
  EXPECT_FALSE(m->RemoveMarkPointByMarkId(id, "2000")) << "nor deleted";
  EXPECT_FALSE(m->UpdateTextMarkByMarkId(id, "2000", "x")) << "nor changed";

  at(3000);
  ASSERT_TRUE(m->AppendFulltextMark(id, ""));
  ASSERT_TRUE(m->UpdateTextMarkByMarkId(id, "3000", "kept"));
  at(4000);
  ASSERT_TRUE(m->AppendFulltextMark(id, ""));
  // The latest mark by position is the blank one at 4 s, though "500" sorts
  // after it as text.
  at(500);
  ASSERT_TRUE(m->AppendFulltextMark(id, "early"));
  EXPECT_EQ(removed(), "1000,4000");
  at(600);
  ASSERT_TRUE(m->AppendFulltextMark(id, " "));
  // The latest by position is now the filled one at 3 s: the blank one at
  // 0.6 s, last added and last by key, stays.
  at(700);
  ASSERT_TRUE(m->AppendCommonMark(id));
  EXPECT_EQ(removed(), "1000,4000");
  EXPECT_EQ(m->meeting_infos().value(id).mark_points.keys(), (QList<QString>{"3000", "500", "600"}));

  // A second mark at 3 s: the store keeps both, the record the later one.
  at(3000);
  ASSERT_TRUE(m->AppendFulltextMark(id, "again at 3 s"));
  EXPECT_EQ(m->meeting_infos().value(id).mark_points.value("3000").text_content, "again at 3 s");
  // A latest mark of another kind is left alone too.
  const cv::Mat picture(24, 32, CV_8UC3, cv::Scalar(40, 90, 200));
  PreviewFrameScope preview(picture);
  at(9000);
  ASSERT_TRUE(m->AppendPhotoMark(id));
  at(9500);
  ASSERT_TRUE(m->AppendCommonMark(id));
  EXPECT_EQ(removed(), "1000,4000");
  EXPECT_EQ(stored(), "2000:common:,3000:fulltext:kept,500:fulltext:early,600:fulltext: ,700:common:,"
                      "3000:fulltext:again at 3 s,9000:photo:,9500:common:");
  EXPECT_EQ(appended, (std::vector<QString>{"1000", "3000", "4000", "500", "600", "3000", "9000"}));
  EXPECT_EQ(changed, std::vector<QString>{"3000=kept"});

  // A deleted audio mark is taken from its task: its clip is never written,
  // while the next one's is.
  const QString cache = RecordingRoot() + "/" + id + "/markscache/";
  at(9600);
  ASSERT_TRUE(m->AppendAudioMark(id));
  ASSERT_TRUE(m->RemoveMarkPointByMarkId(id, "9600"));
  at(9700);
  ASSERT_TRUE(m->AppendAudioMark(id));
  ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(cache + "9700.opus"); }, 30));
  EXPECT_FALSE(QFileInfo::exists(cache + "9600.opus")) << "the deleted mark's clip";

  // After the stop no mark is added, but the kept ones can still be changed
  // and deleted until the record is dropped.
  m->frozen_ms = -1;
  ASSERT_TRUE(m->StopMeeting(false));
  EXPECT_FALSE(m->AppendFulltextMark(id, "late"));
  ASSERT_TRUE(m->UpdateTextMarkByMarkId(id, "600", "filled after the stop"));
  ASSERT_TRUE(m->RemoveMarkPointByMarkId(id, "500"));
  EXPECT_EQ(changed, (std::vector<QString>{"3000=kept", "600=filled after the stop"}));
  EXPECT_EQ(removed(), "1000,4000,9600,500");
  EXPECT_EQ(stored(), "2000:common:,3000:fulltext:kept,600:fulltext:filled after the stop,700:common:,"
                      "3000:fulltext:again at 3 s,9000:photo:,9500:common:,9700:common:");
  ASSERT_TRUE(WaitUntil([&] { return log.Has("offline"); }));
  EXPECT_FALSE(m->UpdateTextMarkByMarkId(id, "600", "x")) << "the record went with the network";
}

}  // namespace
