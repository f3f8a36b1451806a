/*
 * Runs the upload processor against a local HTTPS service and compares its signals with the
 * requests the service logged. A case writes a meeting with real files into the store, puts the
 * answers it wants into the service's configuration and runs the event loop until a summary result
 * arrives. The service keeps its request log and the uploaded files on disk, and the cases read
 * them back from there. Service, settings, intervals and store outlive a single case, so SetUp()
 * has to bring them all back to a known state before a meeting is made.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <vector>

#include "airecording/cloud/meeting_upload_processor.h"
#include "airecording/helper/ai_record_helper.h"
#include "airecording/helper/ai_record_params_manager.h"
#include "https_fixture.h"
#include "settings/app_settings.h"
#include "utilities/test/test_env.h"

namespace {

using Rureva::AiRecordParamsManager;
using Rureva::MeetingUploadProcessor;
using Result = Rureva::AiRecordingEnums::SummaryResult;
using UploadState = Rureva::AiRecordingEnums::MeetingUploadState;

::testing::Environment* const kUploadEnv = ::testing::AddGlobalTestEnvironment(
    new PrivateHomeQtEnvironment<QCoreApplication>("meeting_upload_processor_test"));

// One stand-in service for the whole program; each case writes its answers
// and starts its counts afresh.
HttpsFixture* Service() {
  // The pointer is set before Start() is tried, so a failed start is reported once and not
  // repeated by later calls, which get the same fixture back.
  static std::unique_ptr<HttpsFixture> service;
  if (!service) {
    service = std::make_unique<HttpsFixture>(QStringLiteral(CLOUD_TEST_DIR "/ai_meeting_server.py"));
    if (!service->Start()) ADD_FAILURE() << service->error().toStdString();
  }
  return service.get();
}

// Random content makes the files differ from each other, which lets an upload be matched to its
// source by bytes alone.
QByteArray RandomBytes(int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& c : bytes) c = char(QRandomGenerator::global()->bounded(256));
  return bytes;
}

// A file that cannot be opened reads as empty. A request log that does not exist yet therefore
// means no requests, not an error.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the processor said, in order.
struct Observed {
  std::vector<UploadState> states;
  int upload_completed = 0;
  int summaries = 0;
  bool completed_before_summary = false;
  // Starts as Success, so it says something only once summaries is above 0.
  Result result = Result::Success;
  QString link;
  std::vector<double> progress;

  // The lambdas keep a pointer to this object, so it must stay where it is for as long as the
  // processor can signal.
  void Attach(MeetingUploadProcessor* p) {
    QObject::connect(p, &MeetingUploadProcessor::StateChanged, [this](UploadState s) { states.push_back(s); });
    QObject::connect(p, &MeetingUploadProcessor::UploadCompleted, [this](const QString&) { ++upload_completed; });
    QObject::connect(p, &MeetingUploadProcessor::ProgressUpdated,
                     [this](const QString&, double value) { progress.push_back(value); });
    QObject::connect(p, &MeetingUploadProcessor::SummaryFinished,
                     [this](const QString&, Result r, const QString& l) {
                       // Noted at the moment the result arrives, because the final counts alone
                       // would not show which signal came first.
                       completed_before_summary = upload_completed == 1;
                       ++summaries;
                       result = r;
                       link = l;
                     });
  }
};

class MeetingUploadTest : public ::testing::Test {
 protected:
  // Runs before each test and is also called by hand for each row of the table tests, so it has to
  // clear whatever an earlier row left: the store, the request log and the uploaded files.
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    ASSERT_NE(Service(), nullptr);
    // Service() returns the fixture even when it failed to start, so a non-null pointer is not
    // enough to go on.
    ASSERT_NE(Service()->port(), 0);
    QDir(QFileInfo(Rureva::StoreFilePath()).path()).removeRecursively();
    QFile::remove(Service()->root() + "/requests.jsonl");
    QDir(Service()->root() + "/uploads").removeRecursively();
    Configure(QJsonObject());
    Rureva::AppSettings::Singleton()->setAiMeetingHost(Service()->host(), Service()->caPath());
    // The intervals are static and outlive a case. The cancel test raises the retry wait to 200
    // ms, and this sets it back to 20.
    MeetingUploadProcessor::SetIntervals(20, 20);
  }

  // The service's answers for this case.
  void Configure(QJsonObject config) {
    static int generation = 0;
    // The number grows with each configuration written, so two with the same answers still differ
    // and the service can tell that a new case began.
    config.insert("generation", QString::number(++generation));
    ASSERT_TRUE(Service()->WriteFile("config.json", QJsonDocument(config).toJson()));
  }

  // A finished meeting of two slices and the MP3, with a plain mark, a text
  // mark and an audio mark whose clip waits for upload.
  void MakeMeeting() {
    id_ = "20261217_100000_123_345678";
    const QString dir = folder_.filePath(id_);
    ASSERT_TRUE(QDir().mkpath(dir + "/markscache"));
    Rureva::MeetingRecordSource source{true, "user-1", true, "VX0012345678", true, false};
    ASSERT_TRUE(AiRecordParamsManager::CreateMeetingRecord(id_, 1766000000, dir, true, "en_US", source));
    const char* slices[] = {"audio_media_0.opus", "audio_media_1.opus"};
    for (int i = 0; i < 2; ++i) {
      const QString path = dir + "/" + slices[i];
      // The slices are 300000 and 301000 bytes long, so they differ in size as well as in content.
      ASSERT_TRUE(Write(path, RandomBytes(300000 + i * 1000)));
      AiRecordParamsManager::TrackOggSlice(id_, slices[i], path, i);
    }
    ASSERT_TRUE(Write(dir + "/audio_paly_0.mp3", RandomBytes(50000)));
    AiRecordParamsManager::TrackMp3File(id_, "audio_paly_0.mp3", dir + "/audio_paly_0.mp3");
    using Mark = Rureva::AiRecordingEnums::MarkType;
    for (auto [position, type] : {std::pair{1000, Mark::Normal}, {2000, Mark::Text}, {3000, Mark::Audio}}) {
      Rureva::AiRecordingEnums::MeetingMarkInfo mark;
      Rureva::AiRecordHelper::InitMeetingMarkInfo(mark, position, type);
      if (type == Mark::Text) mark.text_content = "decide the budget";
      ASSERT_TRUE(AiRecordParamsManager::AppendMark(id_, mark));
    }
    clip_ = dir + "/markscache/3000.opus";
    ASSERT_TRUE(Write(clip_, RandomBytes(20000)));
    // The mark is addressed by its id, which is its position as text: the audio mark at 3000 ms is
    // "3000". It has to be appended before a clip can be tied to it.
    ASSERT_TRUE(AiRecordParamsManager::UpdateMarkCacheFilePath(id_, "3000", clip_));
    // Closes the record with a length of 600000 ms, the duration that meeting/info is later
    // expected to carry.
    AiRecordParamsManager::FinalizeMeetingRecord(id_, 600000);
  }

  static bool Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
  }

  // Runs an upload to its summary result.
  Observed Run() {
    // Declared before the processor, so it is still alive when the processor is destroyed at the
    // end of the call.
    Observed seen;
    auto processor = std::make_unique<MeetingUploadProcessor>(id_, nullptr);
    seen.Attach(processor.get());
    processor->StartUpload();
    // This holds even when no host is set: the failure then has to come later from the event loop,
    // not from within StartUpload().
    EXPECT_EQ(processor->State(), UploadState::GettingId) << "the first step is taken inside the call";
    // EXPECT is used because ASSERT does not compile in a function that returns a value. After a
    // timeout the caller gets what was seen so far, with summaries still 0.
    EXPECT_TRUE(RunEventsUntil([&] { return seen.summaries > 0; }, 120000, 50)) << "no summary result";
    return seen;
  }

  // The requests the service saw, in order.
  static QList<QJsonObject> Requests() {
    QList<QJsonObject> out;
    for (const QByteArray& line : ReadAll(Service()->root() + "/requests.jsonl").split('\n')) {
      // Splitting at newlines leaves an empty piece after the last one, which must not count as a
      // request.
      if (!line.trimmed().isEmpty()) out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
  }
  static QStringList Ops() {
    QStringList ops;
    for (const QJsonObject& r : Requests()) ops << r.value("op").toString();
    return ops;
  }

  QTemporaryDir folder_;
  QString id_;
  QString clip_;
};

TEST_F(MeetingUploadTest, AMeetingGoesUpWholeAndItsSummaryComesBack) {
  MakeMeeting();
  // Two polls are answered as still pending and the third brings the result, hence the three
  // meeting/summary requests expected below.
  Configure(QJsonObject{{"pending_polls", 2},
                        {"create", QJsonObject{{"meetingId", "cloud-42"}, {"region", "eu"}}},
                        {"summary", QJsonObject{{"result", 0}, {"link", "https://summary.example/42"}}}});
  // Loaded before the run, so the paths compared later are those of the record as it was before
  // the upload touched it.
  const QJsonArray local_files = AiRecordParamsManager::LoadMeetingRecord(id_).value("files").toArray();
  const Observed seen = Run();

  EXPECT_EQ(seen.states, (std::vector<UploadState>{UploadState::GettingId, UploadState::UploadingFiles,
                                                   UploadState::UploadingInfo, UploadState::UploadingMarkPoints,
                                                   UploadState::Notifying, UploadState::CheckingSummary,
                                                   UploadState::Completed}));
  EXPECT_EQ(seen.upload_completed, 1);
  EXPECT_TRUE(seen.completed_before_summary);
  EXPECT_EQ(seen.summaries, 1);
  EXPECT_EQ(seen.result, Result::Success);
  EXPECT_EQ(seen.link, "https://summary.example/42");
  ASSERT_FALSE(seen.progress.empty());
  EXPECT_DOUBLE_EQ(seen.progress.back(), 1.0);
  // Progress may stand still but never fall, also where one file ends and the next begins.
  for (size_t i = 1; i < seen.progress.size(); ++i) EXPECT_GE(seen.progress[i], seen.progress[i - 1]);

  const QStringList per_file{"file/upload-url", "put", "file/report"};
  QStringList expected{"meeting/create"};
  // Four files go up: two slices, the MP3 and the clip of the audio mark. Each must be reported
  // before the next one asks for its address.
  for (int i = 0; i < 4; ++i) expected << per_file;
  expected << "meeting/info" << "meeting/marks" << "meeting/finish" << "meeting/summary" << "meeting/summary"
           << "meeting/summary";
  EXPECT_EQ(Ops(), expected);

  const QList<QJsonObject> requests = Requests();
  const QJsonObject create = requests[0].value("body").toObject();
  EXPECT_EQ(create.value("localMeetingId").toString(), id_);
  EXPECT_EQ(create.value("clientSource").toString(), "VEYRA_CONTROLLER");
  EXPECT_EQ(create.value("deviceId").toString(), "VX0012345678");
  EXPECT_EQ(create.value("userId").toString(), "user-1");
  EXPECT_FALSE(create.contains("files")) << "local keys stay local";

  // Every file arrived byte for byte, each once, with the header the service
  // asked for; the mark's clip went last.
  QList<QByteArray> local_bytes;
  for (const QJsonValue& v : local_files) local_bytes << ReadAll(v.toObject().value("file_path").toString());
  // The clip is not in the record's file list but hangs on its mark, so it is added by hand, and
  // last, to match the order of upload.
  local_bytes << ReadAll(clip_);
  QList<QByteArray> uploaded;
  QString last_name;
  for (const QJsonObject& r : requests) {
    if (r.value("op").toString() != "put") continue;
    last_name = r.value("body").toObject().value("name").toString();
    uploaded << ReadAll(Service()->root() + "/uploads/" + last_name);
    // The expected token comes from the part of the name before the first dash:
    // 4-audio_mark_clip-0.opus must have been sent with token-4.
    EXPECT_EQ(r.value("headers").toObject().value("x-upload-token").toString(),
              "token-" + last_name.section('-', 0, 0));
  }
  ASSERT_EQ(uploaded.size(), 4);
  // Four uploads in all, and each of the four sources found exactly once, leave no room for a file
  // that is missing, doubled or damaged.
  for (const QByteArray& bytes : local_bytes) EXPECT_EQ(uploaded.count(bytes), 1);
  EXPECT_EQ(uploaded.last(), local_bytes.last());
  EXPECT_EQ(last_name, "4-audio_mark_clip-0.opus");

  // Creation is request 0 and the four files take three requests each, 1 to 12, so the info is
  // number 13 and the marks are number 14.
  const QJsonObject info = requests[13].value("body").toObject();
  EXPECT_EQ(info.value("meetingId").toString(), "cloud-42");
  EXPECT_EQ(info.value("duration").toInt(), 600000);
  const QJsonObject marks = requests[14].value("body").toObject();
  EXPECT_EQ(marks.value("deviceId").toString(), "VX0012345678");
  EXPECT_EQ(marks.value("dotTask").toArray().size(), 3);

  // The store knows what went up; the service's own keys joined the record.
  const QJsonObject record = AiRecordParamsManager::LoadMeetingRecord(id_);
  EXPECT_EQ(record.value("meetingId").toString(), "cloud-42");
  // The region was part of the creation answer only, so its presence here shows that the answer
  // was merged into the stored record.
  EXPECT_EQ(record.value("region").toString(), "eu");
  for (const QJsonValue& v : record.value("files").toArray()) {
    EXPECT_EQ(v.toObject().value("status").toInt(), 2);
  }
  EXPECT_TRUE(AiRecordParamsManager::ListPendingDotMediaUploads(id_).isEmpty());
  // The name the service gave the clip must be written back into the mark. The marks are searched
  // as JSON text, so the check does not depend on where in the mark it is kept.
  EXPECT_TRUE(QString::fromUtf8(QJsonDocument(record.value("dotTask").toArray()).toJson())
                  .contains("objects/4-audio_mark_clip-0.opus"));
}

TEST_F(MeetingUploadTest, RefusalsRetriesAndFullStorageEndAsTheServiceSays) {
  struct Case {
    const char* what;
    QJsonObject config;
    Result result;
    UploadState last_state;
    int upload_completed;
    QStringList must_see;
    QStringList must_not_see;
  };
  // The last state and the count of completed uploads are separate matters. Storage full at
  // creation ends as Completed with a count of 0, as no file was sent; an unknown summary result
  // ends as Failed with a count of 1, as the files were already up. Two busy answers are outlasted
  // by the retries, five are not.
  const Case cases[] = {
      {"creation refused", QJsonObject{{"refuse", QJsonObject{{"meeting/create", 4001}}}}, Result::Failed,
       UploadState::Failed, 0, {"meeting/create"}, {"file/upload-url", "put", "meeting/finish"}},
      {"busy twice, then through", QJsonObject{{"busy", QJsonObject{{"file/upload-url", 2}}}}, Result::Success,
       UploadState::Completed, 1, {"put", "meeting/finish", "meeting/summary"}, {}},
      {"busy past the retries", QJsonObject{{"busy", QJsonObject{{"meeting/finish", 5}}}}, Result::Failed,
       UploadState::Failed, 0, {"meeting/marks"}, {"meeting/summary"}},
      {"plain-text upload address", QJsonObject{{"upload_scheme", "http"}}, Result::Failed, UploadState::Failed, 0,
       {"file/upload-url"}, {"put", "file/report"}},
      {"storage full at creation",
       QJsonObject{{"create", QJsonObject{{"meetingId", "cloud-7"}, {"isStorageLimitReached", true}}}},
       Result::CannotGenerate_CloudLimited, UploadState::Completed, 0, {"meeting/create", "meeting/delete"},
       {"file/upload-url"}},
      {"summary limited by the cloud", QJsonObject{{"summary", QJsonObject{{"result", 6}}}},
       Result::CannotGenerate_CloudLimited, UploadState::Completed, 1, {"meeting/summary", "meeting/delete"}, {}},
      {"unknown summary result", QJsonObject{{"summary", QJsonObject{{"result", 99}}}}, Result::Failed,
       UploadState::Failed, 1, {"meeting/summary"}, {"meeting/delete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    MakeMeeting();
    // Has to follow SetUp(), which writes an empty configuration and would wipe out the answers of
    // this row.
    Configure(c.config);
    const Observed seen = Run();
    EXPECT_EQ(seen.summaries, 1);
    EXPECT_EQ(seen.result, c.result);
    ASSERT_FALSE(seen.states.empty());
    EXPECT_EQ(seen.states.back(), c.last_state);
    EXPECT_EQ(seen.upload_completed, c.upload_completed);
    // The deletion is sent after the result; give it time to arrive.
    if (c.must_see.contains("meeting/delete")) {
      // Run() has destroyed its processor by now, so a deletion still on its way has to arrive
      // without it.
      EXPECT_TRUE(RunEventsUntil([] { return Ops().contains("meeting/delete"); }, 60000, 20));
    }
    const QStringList ops = Ops();
    for (const QString& op : c.must_see) EXPECT_TRUE(ops.contains(op)) << op.toStdString();
    for (const QString& op : c.must_not_see) EXPECT_FALSE(ops.contains(op)) << op.toStdString();
  }
}

// Answers that would hold the upload or send the meeting elsewhere: an
// answer past the size cap is cut off while it arrives, one that comes a
// byte at a time is given up at the exchange's time limit however steadily
// its bytes come, and a redirect is followed only on the same service.
TEST_F(MeetingUploadTest, HostileAnswersAreCutOffAndRedirectsStayOnTheService) {
  // 64 << 20 is 67108864 bytes, or 64 MiB.
  constexpr int kOversize = 64 << 20;
  struct Case {
    const char* what;
    QJsonObject config;
    int time_limit_ms;  // 0: the usual one
    Result result;
    QStringList must_see;
    QStringList must_not_see;
  };
  const Case cases[] = {
      {"oversized answer", QJsonObject{{"oversize", QJsonObject{{"meeting/create", kOversize}}}}, 0, Result::Failed,
       {"meeting/create", "meeting/create sent"}, {"file/upload-url"}},
      {"answer dripping a byte a second", QJsonObject{{"drip", QJsonObject{{"meeting/create", 1.0}}}}, 2000,
       Result::Failed, {"meeting/create"}, {"file/upload-url"}},
      {"redirect to another host", QJsonObject{{"redirect", QJsonObject{{"file/upload-url", "other-host"}}}}, 0,
       Result::Failed, {"file/upload-url"}, {"file/upload-url redirected", "put"}},
      {"redirect to plain text", QJsonObject{{"redirect", QJsonObject{{"meeting/create", "http"}}}}, 0,
       Result::Failed, {"meeting/create"}, {"meeting/create redirected", "file/upload-url"}},
      {"redirect on the same service", QJsonObject{{"redirect", QJsonObject{{"meeting/create", "same-host"}}}}, 0,
       Result::Success, {"meeting/create", "meeting/create redirected", "put", "meeting/finish"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    MakeMeeting();
    Configure(c.config);
    // The limit is static like the intervals, so it is put back right after the run, before a
    // check can end the row.
    MeetingUploadProcessor::SetExchangeTimeLimit(c.time_limit_ms);
    QElapsedTimer clock;
    clock.start();
    const Observed seen = Run();
    const qint64 took = clock.elapsed();
    MeetingUploadProcessor::SetExchangeTimeLimit(0);
    EXPECT_EQ(seen.summaries, 1);
    EXPECT_EQ(seen.result, c.result);
    // The stand-in notes what it sent once the client has gone.
    for (const QString& op : c.must_see) {
      EXPECT_TRUE(RunEventsUntil([&] { return Ops().contains(op); }, 30000, 20)) << op.toStdString();
    }
    // Read only after the waits above, so the operations that must not appear are looked for in
    // the fullest log.
    const QStringList ops = Ops();
    for (const QString& op : c.must_not_see) EXPECT_FALSE(ops.contains(op)) << op.toStdString();
    for (const QJsonObject& r : Requests()) {
      if (!r.value("op").toString().endsWith(" sent")) continue;
      // Only entries ending in " sent" carry a byte count. Less than half, 32 MiB, must have left
      // the service, which shows that the client closed the connection during the answer and did
      // not judge its size afterwards.
      EXPECT_LT(r.value("body").toObject().value("bytes").toInt(), kOversize / 2) << "the answer was read whole";
    }
    if (c.time_limit_ms > 0) {
      // Three attempts, each cut off at its limit; the whole answer would
      // have taken about forty seconds each.
      EXPECT_EQ(ops.count("meeting/create"), 3);
      // Three attempts of 2000 ms take about 6 seconds and the retry waits add little; the bound
      // is 4 * 2000 + 5000 = 13000 ms.
      EXPECT_LT(took, 4 * c.time_limit_ms + 5000);
    }
  }
}

TEST_F(MeetingUploadTest, AnUntrustedServiceOrNoServiceGetsNothing) {
  MakeMeeting();
  // The host stays the right one and only the CA file is taken away, so the connection has to fail
  // in the TLS handshake, before a request is sent.
  Rureva::AppSettings::Singleton()->setAiMeetingHost(Service()->host(), QString());
  Observed seen = Run();
  EXPECT_EQ(seen.result, Result::Failed);
  EXPECT_TRUE(Ops().isEmpty()) << "a server whose certificate is not trusted hears nothing";

  Rureva::AppSettings::Singleton()->setAiMeetingHost(QString(), QString());
  seen = Run();
  EXPECT_EQ(seen.result, Result::Failed);
  // Without a host the upload goes straight from its first step to Failed, with no state in
  // between.
  EXPECT_EQ(seen.states, (std::vector<UploadState>{UploadState::GettingId, UploadState::Failed}));
}

TEST_F(MeetingUploadTest, AKnownCloudMeetingIsReusedAndACancelStopsQuietly) {
  MakeMeeting();
  // With a cloud id already in the record, the upload must skip meeting/create and ask for the
  // first file address under cloud-old.
  AiRecordParamsManager::StoreInitMeetingResponse(id_, QJsonObject{{"meetingId", "cloud-old"}});
  // The service answers the upload address late enough to cancel meanwhile.
  Configure(QJsonObject{{"busy", QJsonObject{{"file/upload-url", 2}}}});
  // A retry wait ten times that of the other cases leaves the cancel time to come before a second
  // request.
  MeetingUploadProcessor::SetIntervals(200, 20);
  Observed seen;
  auto processor = std::make_unique<MeetingUploadProcessor>(id_, nullptr);
  seen.Attach(processor.get());
  processor->StartUpload();
  // The request is in the log, so the cancel meets either its answer on the way or the retry wait
  // after it, and must stop both.
  ASSERT_TRUE(RunEventsUntil([&] { return Ops().contains("file/upload-url"); }, 60000, 20));
  EXPECT_EQ(processor->State(), UploadState::UploadingFiles);
  processor->CancelUpload();
  EXPECT_EQ(processor->State(), UploadState::Idle);
  EXPECT_EQ(seen.states.back(), UploadState::Idle);
  // Long enough for a retry that should not happen to show up.
  RunEventsUntil([] { return false; }, 1500, 20);
  EXPECT_EQ(seen.summaries, 0);
  EXPECT_EQ(Ops().count("file/upload-url"), 1);
  EXPECT_FALSE(Ops().contains("meeting/create"));
  EXPECT_EQ(Requests().first().value("body").toObject().value("meetingId").toString(), "cloud-old");
  // The audio files queued for this upload are marked as in flight, to be
  // sent again when the meeting resumes.
  for (const QJsonValue& v : AiRecordParamsManager::LoadMeetingRecord(id_).value("files").toArray()) {
    // Status 1 lies between 0, not yet queued, and 2, which the completed upload in the first test
    // leaves behind.
    EXPECT_EQ(v.toObject().value("status").toInt(), 1);
  }
}

}  // namespace
