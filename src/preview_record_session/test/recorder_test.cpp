#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <thread>

#include "avfoundation/capture.h"
#include "corevideo/corevideo.h"
#include "preview_record_session/mac/camera_media_asset_writer.h"
#include "preview_record_session/mac/mac_camera_previewer.h"
#include "preview_record_session/mac/mac_camera_recorder.h"
#include "failing_movie_io.h"
#include "llog/log_capture.h"
#include "pulse_test_server.h"
#include "sim_video.h"
#include "test_app.h"

// Stands in for the recorder as the movie writer's delegate: counts the
// writer's calls instead of acting on them.
class WriterCallCounter : public Rureva::MacCameraRecorder {
  Q_OBJECT

 public:
  using Rureva::MacCameraRecorder::MacCameraRecorder;
  int starts = 0;
  int finishes = 0;
  QStringList errors;

 public slots:
  void startWriter() { ++starts; }
  void assetWriterFinished() { ++finishes; }
  void assetWriterError(QString error) { errors << error; }
};

namespace {

using Rureva::PreviewRecordEnums;
using RState = PreviewRecordEnums::RecorderState;
using RError = PreviewRecordEnums::RecorderError;

// A recorder whose stop only counts, to watch the watchdogs decide.
class CountingRecorder : public Rureva::Recorder {
 public:
  void startRecording(const Rureva::RecorderParam& p) override { param_ = p; }
  void stopRecording() override { ++stops; }
  void pause() override {}
  void resume() override {}
  void SetState(RState s) { state_ = s; }
  void SetDuration(qint64 d) { last_duration_ = d; }
  int stops = 0;
};

TEST(RecorderWatchdogs, DiskSpace) {
  preview_test::EnsureApp();
  struct Case {
    const char* name;
    RState state;
    qint64 free_bytes;
    int stops;
  } cases[] = {
      {"exactly 500 MiB", RState::Recording, 500LL * 1024 * 1024, 1},
      {"501 MiB", RState::Recording, 501LL * 1024 * 1024, 0},
      {"volume unknown", RState::Paused, -1, 1},
      {"still starting", RState::Starting, 1, 0},
      {"idle", RState::Idle, 1, 0},
  };
  for (const auto& c : cases) {
    CountingRecorder r;
    r.startRecording({QDir::tempPath() + "/x.mp4", false, {}});
    r.SetState(c.state);
    QString asked;
    r.SetFreeSpaceQuery([&](const QString& folder) {
      asked = folder;
      return c.free_bytes;
    });
    r.onCheckRecordDiskSpaceTimeout();
    EXPECT_EQ(r.stops, c.stops) << c.name;
    EXPECT_EQ(asked, QFileInfo(QDir::tempPath()).absoluteFilePath()) << c.name;
    if (c.stops) {
      EXPECT_EQ(r.error(), RError::InsufficientDiskSpace) << c.name;
    }
  }
}

// A recorder asks the system for the volume's free space, as df reports it
// (other programs write meanwhile: within 64 MiB), and -1 for a folder that
// does not exist.
TEST(RecorderWatchdogs, TheVolumesFreeSpaceIsWhatTheSystemReports) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess df;
  df.start("df", {"-B1", "--output=avail", dir.path()});
  ASSERT_TRUE(df.waitForFinished(30000));
  const QStringList lines = QString::fromUtf8(df.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
  bool ok = false;
  const qint64 avail = lines[1].trimmed().toLongLong(&ok);
  ASSERT_TRUE(ok) << lines[1].toStdString();
  EXPECT_NEAR(double(Rureva::Recorder::VolumeFreeBytes(dir.path())), double(avail), 64.0 * 1024 * 1024);
  EXPECT_EQ(Rureva::Recorder::VolumeFreeBytes(dir.filePath("gone/deeper")), -1);
}

// A new recorder asks the system: a recording into a folder of this
// machine goes on or stops as df's free space there says.
TEST(RecorderWatchdogs, ANewRecorderAsksTheSystemForTheFreeSpace) {
  preview_test::EnsureApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess df;
  df.start("df", {"-B1", "--output=avail", dir.path()});
  ASSERT_TRUE(df.waitForFinished(30000));
  const QStringList lines = QString::fromUtf8(df.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  const qint64 avail = lines[1].trimmed().toLongLong();
  // Too close to the limit to tell (other programs write meanwhile).
  if (std::llabs(avail - 500LL * 1024 * 1024) < 64LL * 1024 * 1024) GTEST_SKIP() << avail << " bytes free";
  CountingRecorder r;
  r.startRecording({dir.filePath("x.mp4"), false, {}});
  r.SetState(RState::Recording);
  r.onCheckRecordDiskSpaceTimeout();
  EXPECT_EQ(r.stops, avail > 500LL * 1024 * 1024 ? 0 : 1) << avail << " bytes free";
}

TEST(RecorderWatchdogs, CameraStatusAndFirstErrorWins) {
  preview_test::EnsureApp();
  CountingRecorder stalled;
  stalled.SetState(RState::Starting);
  stalled.onCheckCameraRecordStatusTimeout();
  EXPECT_EQ(stalled.stops, 1);
  EXPECT_EQ(stalled.error(), RError::CameraDisconnected);
  // A later failure changes nothing and stops nothing.
  stalled.SetState(RState::Recording);
  stalled.FailRecording(RError::ResourceError);
  stalled.SetFreeSpaceQuery([](const QString&) { return qint64(0); });
  stalled.onCheckRecordDiskSpaceTimeout();
  EXPECT_EQ(stalled.stops, 1);
  EXPECT_EQ(stalled.error(), RError::CameraDisconnected);

  CountingRecorder advancing;
  advancing.SetState(RState::Recording);
  advancing.SetDuration(40);
  advancing.onCheckCameraRecordStatusTimeout();
  EXPECT_EQ(advancing.stops, 0);
  EXPECT_EQ(advancing.error(), RError::NoError);
}

// --- whole recordings over the simulated camera ----------------------------

QString Probe(const QString& path, const QString& entries) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=1", path});
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

struct DecodeResult {
  std::string errors;  // the demuxer's and decoder's complaints; empty for a sound movie
  int frames = -1;     // video frames decoded
};

// Decodes every video frame of the file. ffprobe rather than an ffmpeg
// transcode to the null output: the command line re-times frames onto a
// 1/frame-rate grid for its output and complains about its own clashes when
// capture times are irregular, which says nothing about the file.
DecodeResult DecodeVideo(const QString& path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                      "stream=nb_read_frames", "-of", "default=nw=1:nk=1", path});
  p.waitForFinished(60000);
  DecodeResult r;
  r.errors = p.readAllStandardError().toStdString();
  bool ok = false;
  const int frames = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt(&ok);
  if (ok) r.frames = frames;
  return r;
}

// Packet times of the file's video ("v") or sound ("a") stream.
QList<double> PacketTimes(const QString& path, const QString& stream) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time", "-of", "csv=p=0", path});
  p.waitForFinished(30000);
  QList<double> out;
  for (const auto& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    out.push_back(line.toDouble());
  }
  return out;
}

QList<double> VideoPacketTimes(const QString& path) { return PacketTimes(path, "v"); }

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    preview_test::EnsureApp();
    ASSERT_TRUE(dir_.isValid());
    kernel_ = std::make_shared<simvideo::SimVideoKernel>();
    camera_ = kernel_->AddCamera(simvideo::CameraNodeConfig());
    previewer_ = std::make_unique<Rureva::MacCameraPreviewer>(nullptr, kernel_);
    QObject::connect(previewer_.get(), &Rureva::Previewer::updateVideoFrame, previewer_.get(),
                     [this](const QVideoFrame&) { ++frames_; }, Qt::DirectConnection);
    Rureva::PreviewerParam p;
    p.device_id = "0x12000003564fef8";
    p.width = 640;
    p.height = 360;
    p.fps = 30;
    previewer_->startCapture(p);
    ASSERT_EQ(previewer_->state(), PreviewRecordEnums::PreviewState::Previewing);
    recorder_ = std::make_unique<Rureva::MacCameraRecorder>(previewer_.get());
    // The disk watchdog looks every 3 s: a test machine's nearly full temporary
    // volume would end these recordings early. The tests of a full disk set
    // their own answer.
    recorder_->SetFreeSpaceQuery([](const QString&) { return qint64(64) << 30; });
  }
  void TearDown() override {
    recorder_.reset();
    previewer_.reset();
  }
  // Lets `n` more preview frames pass.
  bool WaitFrames(int n) {
    const int target = frames_ + n;
    return preview_test::WaitFor([&] { return frames_ >= target; });
  }
  bool WaitState(RState s) {
    return preview_test::WaitFor([&] { return recorder_->state() == s; });
  }
  // After a failed recording the next one, to `path`, is a normal one.
  void ExpectNextRecordingIsNormal(Rureva::RecorderParam param, const QString& path, QSignalSpy& states) {
    param.file_path = path;
    recorder_->startRecording(param);
    ASSERT_TRUE(WaitState(RState::Recording));
    ASSERT_TRUE(preview_test::WaitFor([&] { return recorder_->lastDuration() >= 200; }));
    recorder_->stopRecording();
    ASSERT_TRUE(WaitState(RState::Idle));
    EXPECT_EQ(states.last()[1].value<RError>(), RError::NoError);
    EXPECT_EQ(Probe(param.file_path, "stream=codec_name"), "h264\n");
  }

  QTemporaryDir dir_;
  std::shared_ptr<simvideo::SimVideoKernel> kernel_;
  int camera_ = 0;
  std::unique_ptr<Rureva::MacCameraPreviewer> previewer_;
  std::unique_ptr<Rureva::MacCameraRecorder> recorder_;
  std::atomic<int> frames_{0};
};

TEST_F(RecordingTest, PauseAndResumeWithMicrophone) {
  // A private PulseAudio daemon whose microphone "testmic" is recorded; the
  // sound server the process had is given back afterwards.
  const char* old_server = std::getenv("PULSE_SERVER");
  const std::string restore = old_server != nullptr ? old_server : "";
  const bool had_server = old_server != nullptr;
  struct RestoreServer {
    const std::string& value;
    bool had;
    ~RestoreServer() {
      if (had) {
        setenv("PULSE_SERVER", value.c_str(), 1);
      } else {
        unsetenv("PULSE_SERVER");
      }
    }
  } restore_server{restore, had_server};
  coreaudio::testing::PulseTestServer pulse;
  std::string why;
  ASSERT_TRUE(pulse.Start(&why)) << "no private PulseAudio daemon: " << why;
  QSignalSpy states(recorder_.get(), &Rureva::Recorder::recordingStateChanged);
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("take.MP4");
  param.audio_device.unique_id = QStringLiteral("testmic");
  recorder_->setDebugMode(true);
  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Recording));
  ASSERT_TRUE(preview_test::WaitFor([&] { return recorder_->lastDuration() >= 1000; }));
  recorder_->pause();
  EXPECT_EQ(recorder_->state(), RState::Paused);
  const qint64 at_pause = recorder_->lastDuration();
  ASSERT_TRUE(WaitFrames(30));  // about a second of paused camera
  // Nothing was written meanwhile: the recorded time stood still.
  EXPECT_EQ(recorder_->lastDuration(), at_pause);
  recorder_->resume();
  ASSERT_TRUE(preview_test::WaitFor([&] { return recorder_->lastDuration() >= at_pause + 1000; }));
  recorder_->stopRecording();
  EXPECT_EQ(recorder_->state(), RState::Stopping);
  ASSERT_TRUE(WaitState(RState::Idle));
  const qint64 recorded_ms = recorder_->lastDuration();

  QList<RState> seen;
  for (const auto& s : states) seen.push_back(s[0].value<RState>());
  EXPECT_EQ(seen, (QList<RState>{RState::Starting, RState::Recording, RState::Paused, RState::Recording,
                                 RState::Stopping, RState::Idle}));
  EXPECT_EQ(states.last()[1].value<RError>(), RError::NoError);

  const QString path = param.file_path;
  ASSERT_TRUE(QFileInfo::exists(path));
  EXPECT_EQ(Probe(path, "stream=codec_name"), "h264\naac\n");
  EXPECT_EQ(Probe(path, "format_tags=major_brand"), "isom\n");  // ".MP4" is MPEG-4 in any case
  const auto video = VideoPacketTimes(path);
  ASSERT_GT(video.size(), 40);
  double largest_gap = 0;
  for (int i = 1; i < video.size(); ++i) {
    EXPECT_GT(video[i], video[i - 1]);
    largest_gap = std::max(largest_gap, video[i] - video[i - 1]);
  }
  EXPECT_LT(largest_gap, 3.0 / 30);  // the paused second is gone
  const double duration = Probe(path, "stream=duration").split('\n').first().toDouble();
  // As long as recorded, give or take the last frame's own display time and
  // the audio encoder's priming.
  EXPECT_NEAR(duration, recorded_ms / 1000.0, 2.0 / 30);
  // The debug copy of the audio lies beside the movie.
  EXPECT_GT(QFileInfo(dir_.filePath("take-2_48000_16.pcm")).size(), 0);
}

TEST_F(RecordingTest, WithoutMicrophoneRecordsVideoInQuickTime) {
  preview_test::NoSoundServer no_server;
  QFile existing(dir_.filePath("take.mov"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("old");
  existing.close();
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("take.mov");
  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Recording));
  ASSERT_TRUE(preview_test::WaitFor([&] { return recorder_->lastDuration() >= 500; }));
  recorder_->stopRecording();
  ASSERT_TRUE(WaitState(RState::Idle));
  EXPECT_EQ(Probe(param.file_path, "stream=codec_name"), "h264\n");
  EXPECT_EQ(Probe(param.file_path, "format_tags=major_brand"), "qt  \n");
  // The camera goes on delivering after the end; the next recording starts
  // all the same.
  ASSERT_TRUE(WaitFrames(10));
  param.file_path = dir_.filePath("next.mov");
  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Recording));
  ASSERT_TRUE(preview_test::WaitFor([&] { return recorder_->lastDuration() >= 300; }));
  recorder_->stopRecording();
  ASSERT_TRUE(WaitState(RState::Idle));
  EXPECT_EQ(Probe(param.file_path, "stream=codec_name"), "h264\n");
}

// The disk watchdog looks on its own every 3 s while recording: with the
// volume full the recording ends by itself, not before the first look.
TEST_F(RecordingTest, TheDiskWatchdogLooksEveryThreeSeconds) {
  preview_test::NoSoundServer no_server;
  QSignalSpy states(recorder_.get(), &Rureva::Recorder::recordingStateChanged);
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("watched.mp4");
  QElapsedTimer since_start;
  since_start.start();
  recorder_->SetFreeSpaceQuery([](const QString&) { return qint64(0); });
  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Recording));
  ASSERT_TRUE(WaitState(RState::Idle)) << "recorded " << recorder_->lastDuration() << " ms";
  EXPECT_GE(since_start.elapsed(), 2850);  // a coarse timer fires up to 5 % early
  EXPECT_EQ(states.last()[1].value<RError>(), RError::InsufficientDiskSpace);
}

TEST_F(RecordingTest, FullDiskEndsTheRecordingWithAPlayableFile) {
  preview_test::NoSoundServer no_server;
  QSignalSpy states(recorder_.get(), &Rureva::Recorder::recordingStateChanged);
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("full.mp4");
  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Recording));
  ASSERT_TRUE(preview_test::WaitFor([&] { return recorder_->lastDuration() >= 300; }));
  recorder_->SetFreeSpaceQuery([](const QString&) { return qint64(100) * 1024 * 1024; });
  recorder_->onCheckRecordDiskSpaceTimeout();
  ASSERT_TRUE(WaitState(RState::Idle));
  EXPECT_EQ(states.last()[1].value<RError>(), RError::InsufficientDiskSpace);
  EXPECT_EQ(Probe(param.file_path, "stream=codec_name"), "h264\n");
  EXPECT_GT(VideoPacketTimes(param.file_path).size(), 5);
}

QList<RState> StatesOf(const QSignalSpy& spy) {
  QList<RState> out;
  for (const auto& s : spy) out.push_back(s[0].value<RState>());
  return out;
}

// No change of a recording that failed may look like a clean end.
void ExpectNoCleanEnd(const QSignalSpy& spy) {
  for (const auto& s : spy) {
    if (s[0].value<RState>() == RState::Idle) {
      EXPECT_NE(s[1].value<RError>(), RError::NoError);
    }
  }
}

TEST_F(RecordingTest, DiskFullWhileWritingEndsWithResourceErrorAndKeepsWhatWasRecorded) {
  preview_test::NoSoundServer no_server;
  auto disk = std::make_shared<simvideo::FailingMovieFileIo>();
  recorder_->SetMovieFileIo(disk);
  QSignalSpy states(recorder_.get(), &Rureva::Recorder::recordingStateChanged);
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("full.mov");
  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Recording));
  ASSERT_TRUE(preview_test::WaitFor([&] { return recorder_->lastDuration() >= 1500; }));
  disk->SetFreeBytes(0);
  ASSERT_TRUE(WaitState(RState::Idle));
  EXPECT_GT(disk->FailedWrites(), 0);
  EXPECT_EQ(StatesOf(states),
            (QList<RState>{RState::Starting, RState::Recording, RState::Stopping, RState::Idle}));
  EXPECT_EQ(states.last()[1].value<RError>(), RError::ResourceError);
  ExpectNoCleanEnd(states);
  // What reached the disk before it filled up plays.
  EXPECT_FALSE(QFileInfo::exists(param.file_path + ".partial"));
  EXPECT_EQ(Probe(param.file_path, "stream=codec_name"), "h264\n");
  // The whole first second was on the disk before it filled up: a busy
  // machine may have captured a frame or two fewer in it.
  const auto packets = VideoPacketTimes(param.file_path);
  ASSERT_GE(packets.size(), 10);
  EXPECT_GE(packets.back(), 0.8);
  const DecodeResult decoded = DecodeVideo(param.file_path);
  EXPECT_EQ(decoded.errors, "");
  EXPECT_EQ(decoded.frames, packets.size());

  // Once there is room again the next recording is a normal one.
  disk->SetFreeBytes(-1);
  ExpectNextRecordingIsNormal(param, dir_.filePath("after.mov"), states);
}

TEST_F(RecordingTest, RecordingFolderRemovedWhileWriting) {
  preview_test::NoSoundServer no_server;
  recorder_->SetFreeSpaceQuery(&Rureva::Recorder::VolumeFreeBytes);
  const struct {
    const char* name;
    bool user_stops;  // else the disk watchdog finds the folder gone
    RError error;
  } cases[] = {
      {"disk watchdog", false, RError::InsufficientDiskSpace},
      {"stopped by the user", true, RError::ResourceError},
  };
  for (const auto& c : cases) {
    const QString folder = dir_.filePath(c.name);
    ASSERT_TRUE(QDir().mkpath(folder));
    QSignalSpy states(recorder_.get(), &Rureva::Recorder::recordingStateChanged);
    Rureva::RecorderParam param;
    param.file_path = folder + "/take.mp4";
    recorder_->startRecording(param);
    ASSERT_TRUE(WaitState(RState::Recording)) << c.name;
    ASSERT_TRUE(preview_test::WaitFor([&] { return recorder_->lastDuration() >= 300; })) << c.name;
    ASSERT_TRUE(QDir(folder).removeRecursively()) << c.name;
    if (c.user_stops) {
      recorder_->stopRecording();
    } else {
      recorder_->onCheckRecordDiskSpaceTimeout();  // the real volume query
    }
    ASSERT_TRUE(WaitState(RState::Idle)) << c.name;
    EXPECT_EQ(states.last()[1].value<RError>(), c.error) << c.name;
    ExpectNoCleanEnd(states);
    // The user's choice to remove the folder stands.
    EXPECT_FALSE(QFileInfo::exists(folder)) << c.name;
  }
}

TEST_F(RecordingTest, StalledCameraEndsTheStartWithCameraDisconnected) {
  preview_test::NoSoundServer no_server;
  kernel_->SetStalled(camera_, true);
  QSignalSpy states(recorder_.get(), &Rureva::Recorder::recordingStateChanged);
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("stalled.mp4");
  QElapsedTimer since_start;
  since_start.start();
  recorder_->startRecording(param);
  EXPECT_EQ(recorder_->state(), RState::Starting);
  // The camera watchdog ends the start five seconds after it.
  ASSERT_TRUE(WaitState(RState::Idle));
  EXPECT_GE(since_start.elapsed(), 4750);  // a coarse timer fires up to 5 % early
  EXPECT_EQ(recorder_->lastDuration(), 0);
  EXPECT_EQ(states.last()[1].value<RError>(), RError::CameraDisconnected);
  EXPECT_FALSE(QFileInfo::exists(param.file_path));
  // The next recording starts normally once the camera delivers again.
  kernel_->SetStalled(camera_, false);
  param.file_path = dir_.filePath("after.mp4");
  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Recording));
  ASSERT_TRUE(preview_test::WaitFor([&] { return recorder_->lastDuration() > 0; }));
  recorder_->stopRecording();
  ASSERT_TRUE(WaitState(RState::Idle));
  EXPECT_EQ(states.last()[1].value<RError>(), RError::NoError);
}

TEST_F(RecordingTest, WriterSetupFailureEndsTheStartWithResourceError) {
  preview_test::NoSoundServer no_server;
  QSignalSpy states(recorder_.get(), &Rureva::Recorder::recordingStateChanged);
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("full.mp4");
  // The movie is written under a temporary name first: make every write to it fail.
  ASSERT_TRUE(QFile::link("/dev/full", param.file_path + ".partial"));
  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Idle));
  QList<RState> seen;
  for (const auto& s : states) seen.push_back(s[0].value<RState>());
  EXPECT_EQ(seen, (QList<RState>{RState::Starting, RState::Stopping, RState::Idle}));
  EXPECT_EQ(states.last()[1].value<RError>(), RError::ResourceError);
  EXPECT_FALSE(QFileInfo::exists(param.file_path));
  // The failed start leaves nothing behind that would keep the next one waiting.
  QFile::remove(param.file_path + ".partial");
  ExpectNextRecordingIsNormal(param, dir_.filePath("after.mp4"), states);
}

// The file was set up, but not one picture reached it before the stop: that
// is a failed recording, and no empty movie is left under the user's name.
TEST_F(RecordingTest, RecordingWithoutASingleFrameEndsWithResourceErrorAndNoFile) {
  preview_test::NoSoundServer no_server;
  QSignalSpy states(recorder_.get(), &Rureva::Recorder::recordingStateChanged);
  // The camera's samples stop reaching the recorder the moment its file is
  // set up, before the writer takes any.
  QObject::connect(
      recorder_.get(), &Rureva::Recorder::recordingStateChanged, recorder_.get(),
      [this](RState s, RError) {
        if (s == RState::Recording) previewer_->SetRawVideoSampleHandler(nullptr);
      },
      Qt::DirectConnection);
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("empty.mp4");
  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Recording));
  recorder_->stopRecording();
  ASSERT_TRUE(WaitState(RState::Idle));
  EXPECT_EQ(StatesOf(states),
            (QList<RState>{RState::Starting, RState::Recording, RState::Stopping, RState::Idle}));
  EXPECT_EQ(states.last()[1].value<RError>(), RError::ResourceError);
  ExpectNoCleanEnd(states);
  EXPECT_EQ(recorder_->lastDuration(), 0);
  EXPECT_FALSE(QFileInfo::exists(param.file_path));
  EXPECT_FALSE(QFileInfo::exists(param.file_path + ".partial"));
}

TEST_F(RecordingTest, StartFailsWhenThePreviewIsClosed) {
  previewer_->stopPreview();
  QSignalSpy states(recorder_.get(), &Rureva::Recorder::recordingStateChanged);
  recorder_->startRecording({dir_.filePath("none.mp4"), false, {}});
  EXPECT_EQ(recorder_->state(), RState::Idle);
  ASSERT_EQ(states.count(), 3);  // Starting, Stopping, Idle
  EXPECT_EQ(states.last()[1].value<RError>(), RError::ResourceError);
  // pause and resume outside a recording change nothing.
  recorder_->pause();
  recorder_->resume();
  EXPECT_EQ(states.count(), 3);
}

// Stopped before its file was set up: Stopping and Idle at once and no
// file. The camera's frames that go on arriving afterwards do not keep the
// next recording from starting; pause and resume while starting, and a stop
// while idle, change nothing.
TEST_F(RecordingTest, StoppingWhileStartingEndsAtOnceWithoutAFile) {
  preview_test::NoSoundServer no_server;
  QSignalSpy states(recorder_.get(), &Rureva::Recorder::recordingStateChanged);
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("short.mp4");
  recorder_->startRecording(param);
  // Two frames reach the writer, which asks this thread to set the file up;
  // this thread has not run that request yet.
  const int seen = frames_;
  for (int i = 0; frames_ < seen + 2 && i < 20000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(frames_, seen + 2);
  ASSERT_EQ(recorder_->state(), RState::Starting);
  recorder_->pause();
  recorder_->resume();
  EXPECT_EQ(StatesOf(states), (QList<RState>{RState::Starting}));
  recorder_->stopRecording();
  EXPECT_EQ(StatesOf(states), (QList<RState>{RState::Starting, RState::Stopping, RState::Idle}));
  EXPECT_EQ(states.last()[1].value<RError>(), RError::NoError);
  ASSERT_TRUE(WaitFrames(15));
  recorder_->stopRecording();
  EXPECT_EQ(states.count(), 3);
  EXPECT_EQ(recorder_->state(), RState::Idle);
  EXPECT_FALSE(QFileInfo::exists(param.file_path));
  EXPECT_FALSE(QFileInfo::exists(param.file_path + ".partial"));
  ExpectNextRecordingIsNormal(param, dir_.filePath("after.mp4"), states);
}

TEST_F(RecordingTest, DestroyingTheRecorderFinishesARunningRecording) {
  preview_test::NoSoundServer no_server;
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("quit.mp4");
  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Recording));
  ASSERT_TRUE(preview_test::WaitFor([&] { return recorder_->lastDuration() >= 300; }));
  recorder_->pause();
  recorder_.reset();
  EXPECT_EQ(Probe(param.file_path, "stream=codec_name"), "h264\n");
}

// --- what the microphone records, judged on the movie's decoded sound -------

// Decodes the left channel of the sound of `input` (ffmpeg's input options
// and file) to 32-bit float at 48 kHz, through `resample` when given.
std::vector<float> DecodeSoundMono(const QStringList& input, const QString& resample = QString()) {
  QProcess p;
  p.start("ffmpeg", QStringList{"-v", "error", "-nostdin"} + input +
                        QStringList{"-vn", "-af", "pan=mono|c0=c0" + (resample.isEmpty() ? "" : "," + resample), "-f",
                                    "f32le", "-ar", "48000", "-"});
  p.waitForFinished(60000);
  const QByteArray bytes = p.readAllStandardOutput();
  std::vector<float> out(size_t(bytes.size()) / sizeof(float));
  std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
  return out;
}

// Root mean square of the samples from `from_s` to `to_s` seconds.
double SoundLevel(const std::vector<float>& mono, double from_s, double to_s) {
  const size_t a = size_t(from_s * 48000), b = std::min(mono.size(), size_t(to_s * 48000));
  if (b <= a) return -1;
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += double(mono[i]) * mono[i];
  return std::sqrt(sum / double(b - a));
}

// Where a tone is heard in `sound` (48 kHz), to the sample: the first and
// one past the last sample louder than 0.1, in seconds.
std::pair<double, double> ToneSpan(const std::vector<float>& sound) {
  ptrdiff_t first = -1, last = -1;
  for (size_t i = 0; i < sound.size(); ++i) {
    if (std::abs(sound[i]) < 0.1f) continue;
    if (first < 0) first = ptrdiff_t(i);
    last = ptrdiff_t(i);
  }
  return std::make_pair(double(first) / 48000.0, double(last + 1) / 48000.0);
}

// The end of the last of `video`'s 30 fps pictures, in seconds.
double VideoEnd(const QList<double>& video) {
  double end = 0;
  for (const double t : video) end = std::max(end, t + 1.0 / 30);
  return end;
}

// A private PulseAudio daemon with two microphones: "testmic" hears a
// steady 1 kHz tone (level 0.35), "quietmic" hears nothing.
class MicrophoneRecordingTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    const char* old = std::getenv("PULSE_SERVER");
    had_server_ = old != nullptr;
    if (had_server_) old_server_ = old;
    std::string why;
    ASSERT_TRUE(pulse_.Start(&why)) << "no private PulseAudio daemon: " << why;
    ASSERT_TRUE(pulse_.Pactl("load-module module-null-sink sink_name=quietfeed"));
    ASSERT_TRUE(pulse_.Pactl("load-module module-remap-source source_name=quietmic master=quietfeed.monitor"));
    tone_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "test-tone");
      // The tone is steady: half a second of buffer rides out a busy machine.
      coreaudio::testing::PulsePlayer player("micfeed", 48000, 2, 500000);
      if (!player.ok()) return;
      std::vector<float> chunk(2 * 480);
      uint64_t n = 0;
      while (!stop_tone_) {
        for (size_t i = 0; i < chunk.size(); i += 2, ++n) {
          chunk[i] = chunk[i + 1] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * double(n) / 48000.0));
        }
        if (!player.Write(chunk)) return;
      }
    });
  }
  void TearDown() override {
    stop_tone_ = true;
    if (tone_.joinable()) tone_.join();
    RecordingTest::TearDown();
    pulse_.Shutdown();
    if (had_server_) {
      setenv("PULSE_SERVER", old_server_.c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
  }
  bool WaitRecorded(qint64 ms) {
    return preview_test::WaitFor([&] { return recorder_->lastDuration() >= ms; });
  }
  // Records `param` until the movie holds `ms` of it, then stops.
  void Record(const Rureva::RecorderParam& param, qint64 ms) {
    recorder_->startRecording(param);
    ASSERT_TRUE(WaitState(RState::Recording));
    ASSERT_TRUE(WaitRecorded(ms)) << "recorded " << recorder_->lastDuration() << " ms, state "
                                  << int(recorder_->state()) << ", error " << int(recorder_->error());
    recorder_->stopRecording();
    ASSERT_TRUE(WaitState(RState::Idle));
  }

  coreaudio::testing::PulseTestServer pulse_;
  bool had_server_ = false;
  std::string old_server_;
  std::thread tone_;
  std::atomic<bool> stop_tone_{false};
};

// The requested microphone is recorded; one that is not there, or the
// default record (no real device named), gives the system's default.
TEST_F(MicrophoneRecordingTest, TheChosenMicrophoneOrElseTheDefault) {
  const struct {
    const char* name;
    const char* requested;
    const char* system_default;
    bool tone;
  } cases[] = {
      {"the tone's microphone", "testmic", "quietmic", true},
      {"the quiet microphone", "quietmic", "testmic", false},
      {"a microphone that is gone", "usb-mic-gone", "testmic", true},
      {"the default record", nullptr, "quietmic", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(pulse_.Pactl(std::string("set-default-source ") + c.system_default)) << c.name;
    Rureva::RecorderParam param;
    param.file_path = dir_.filePath(QString("mic%1.mp4").arg(i++));
    if (c.requested) param.audio_device.unique_id = QString::fromLatin1(c.requested);
    Record(param, 1500);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Probe(param.file_path, "stream=codec_name"), "h264\naac\n") << c.name;
    const auto sound = DecodeSoundMono({"-i", param.file_path});
    ASSERT_GE(sound.size(), size_t(48000 / 2)) << c.name;
    const double level = SoundLevel(sound, 0.1, 0.5);
    if (c.tone) {
      EXPECT_NEAR(level, 0.354, 0.05) << c.name;
    } else {
      EXPECT_LT(level, 0.001) << c.name;
    }
  }
}

// Mute silences the sound from the start and at any time during the
// recording, and unmuting brings back the full level; the sound track stays.
// Outside debug mode no raw copy of the sound is kept.
TEST_F(MicrophoneRecordingTest, MuteSilencesTheSoundWhileItIsOn) {
  ASSERT_TRUE(pulse_.Pactl("set-default-source testmic"));
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("muted.mov");
  param.mute = true;
  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Recording));
  ASSERT_TRUE(WaitRecorded(2000));
  recorder_->SetMuteRecording(false);
  ASSERT_TRUE(WaitRecorded(3500));
  recorder_->SetMuteRecording(true);
  ASSERT_TRUE(WaitRecorded(5000));
  recorder_->stopRecording();
  ASSERT_TRUE(WaitState(RState::Idle));
  ASSERT_EQ(Probe(param.file_path, "stream=codec_name"), "h264\naac\n");
  // The sound laid on the movie's clock (a gap in it filled with silence).
  // The microphone's samples reach the recorder up to most of a second
  // after they were heard, and the level is applied then: the changes at
  // 2 s and 3.5 s show up to that much earlier in the movie.
  const auto sound = DecodeSoundMono({"-i", param.file_path}, "aresample=async=1:first_pts=0");
  int early_packets = 0;
  for (const double t : PacketTimes(param.file_path, "a")) early_packets += t >= 0.3 && t < 1.1;
  ASSERT_GE(early_packets, 10);  // the muted start was heard, not filled in
  const struct {
    const char* name;
    double from, to;  // in the movie
    bool tone;
  } spans[] = {
      {"muted from the start", 0.3, 1.1, false},
      {"unmuted", 2.1, 2.6, true},
      {"muted again", 3.6, 4.1, false},
  };
  for (const auto& span : spans) {
    const double level = SoundLevel(sound, span.from, span.to);
    ASSERT_GE(level, 0.0) << span.name;
    if (span.tone) {
      EXPECT_NEAR(level, 0.354, 0.05) << span.name;
    } else {
      EXPECT_LT(level, 0.001) << span.name;
    }
  }
  EXPECT_EQ(QDir(dir_.path()).entryList({"*.pcm"}), QStringList());
}

// The microphone is held only while recording: the sound server lists our
// capture stream during a recording and no longer once it has ended, also
// after a stop while it was starting.
TEST_F(MicrophoneRecordingTest, TheMicrophoneIsReleasedWhenTheRecordingEnds) {
  ASSERT_TRUE(pulse_.Pactl("set-default-source testmic"));
  const auto capturing = [this] {
    std::string out;
    EXPECT_TRUE(pulse_.Pactl("list source-outputs", &out));
    return out.find("media.name = \"recording\"") != std::string::npos;
  };
  ASSERT_FALSE(capturing());
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("held.mp4");
  recorder_->startRecording(param);
  ASSERT_EQ(recorder_->state(), RState::Starting);
  EXPECT_TRUE(capturing());
  recorder_->stopRecording();
  ASSERT_EQ(recorder_->state(), RState::Idle);
  EXPECT_FALSE(capturing());

  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Recording));
  ASSERT_TRUE(WaitRecorded(300));
  EXPECT_TRUE(capturing());
  recorder_->stopRecording();
  ASSERT_TRUE(WaitState(RState::Idle));
  EXPECT_FALSE(capturing());
}

// A volume that was set is kept: recordings take it, and mute and unmute
// come back to it rather than to full level.
TEST_F(MicrophoneRecordingTest, TheVolumeSetIsRecordedAndComesBackAfterMute) {
  ASSERT_TRUE(pulse_.Pactl("set-default-source testmic"));
  recorder_->setAudioVolume(0.5f);
  recorder_->SetMuteRecording(true);
  recorder_->SetMuteRecording(false);
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("half.mp4");
  Record(param, 1500);
  if (HasFatalFailure()) return;
  const auto sound = DecodeSoundMono({"-i", param.file_path});
  ASSERT_GE(sound.size(), size_t(48000 / 2));
  EXPECT_NEAR(SoundLevel(sound, 0.1, 0.5), 0.177, 0.025);
}

// A raw copy that cannot be created is logged with its path, and the
// recording goes on without it.
TEST_F(MicrophoneRecordingTest, ADebugCopyThatCannotBeCreatedIsLogged) {
  ASSERT_TRUE(pulse_.Pactl("set-default-source testmic"));
  recorder_->setDebugMode(true);
  const QString pcm = dir_.filePath("take-2_48000_16.pcm");
  ASSERT_TRUE(QDir().mkpath(pcm));  // a folder in its place
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("take.mp4");
  crv::testing::LogCapture log;
  Record(param, 800);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(log.Contains("failed to open file: " + pcm.toStdString())) << log.Text();
  EXPECT_EQ(Probe(param.file_path, "stream=codec_name"), "h264\naac\n");
}

// In debug mode the raw copy beside the movie holds the sound that was
// handed to the writer: interleaved stereo 32-bit float at 48 kHz, as long
// as the movie's sound and at the same level; a second recording of the
// same name starts it afresh.
TEST_F(MicrophoneRecordingTest, TheDebugCopyHoldsTheRecordedSound) {
  ASSERT_TRUE(pulse_.Pactl("set-default-source quietmic"));
  recorder_->setDebugMode(true);
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("20261231-101500.mp4");
  param.audio_device.unique_id = QStringLiteral("testmic");
  const QString pcm = dir_.filePath("20261231-101500-2_48000_16.pcm");
  for (const qint64 ms : {2500, 1500}) {
    SCOPED_TRACE(ms);
    Record(param, ms);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QFileInfo::exists(pcm));
    const qint64 bytes = QFileInfo(pcm).size();
    EXPECT_EQ(bytes % 8, 0);
    const double pcm_seconds = double(bytes) / (8.0 * 48000.0);
    const double movie_sound_seconds =
        Probe(param.file_path, "stream=duration").split('\n', Qt::SkipEmptyParts).value(1).toDouble();
    ASSERT_GT(movie_sound_seconds, 0.4);
    // The encoder's lead-in and its last partial frame at most.
    EXPECT_NEAR(pcm_seconds, movie_sound_seconds, 0.05);
    const auto raw = DecodeSoundMono({"-f", "f32le", "-ar", "48000", "-ac", "2", "-i", pcm});
    const auto movie = DecodeSoundMono({"-i", param.file_path});
    const double raw_level = SoundLevel(raw, 0.1, pcm_seconds - 0.1);
    EXPECT_NEAR(raw_level, 0.354, 0.05);
    EXPECT_NEAR(SoundLevel(movie, 0.1, pcm_seconds - 0.1), raw_level, 0.03);
  }
}

// The steady tone is in the movie from its first video frame to its last:
// the sound track is as long as the video within one encoder block, every
// sample of it was heard (decoded on its own, without filling in), and laid
// on the movie's clock no stretch of it is silent. Nothing heard after the
// movie began is refused by the writer.
TEST_F(MicrophoneRecordingTest, TheSoundRunsWithoutAGapAsLongAsTheVideo) {
  ASSERT_TRUE(pulse_.Pactl("set-default-source testmic"));
  for (const char* name : {"gapless.mp4", "gapless.mov"}) {
    SCOPED_TRACE(name);
    Rureva::RecorderParam param;
    param.file_path = dir_.filePath(name);
    crv::testing::LogCapture log;
    Record(param, 4000);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(log.Contains("append audio sample failed")) << log.Text();
    ASSERT_EQ(Probe(param.file_path, "stream=codec_name"), "h264\naac\n");
    const auto video = VideoPacketTimes(param.file_path);
    ASSERT_GT(video.size(), 60);
    const double video_end = VideoEnd(video);
    const double block = 1024.0 / 48000.0;
    // The tone is heard as long as the pictures are shown, from the first to
    // the end of the last one.
    const auto heard = DecodeSoundMono({"-i", param.file_path});
    const auto [heard_from, heard_to] = ToneSpan(heard);
    EXPECT_NEAR(heard_to - heard_from, video_end - video.first(), block)
        << "heard " << heard_from << " to " << heard_to << " s, video to " << video_end << " s";
    const auto laid = DecodeSoundMono({"-i", param.file_path}, "aresample=async=1:first_pts=0");
    const auto [laid_from, laid_to] = ToneSpan(laid);
    EXPECT_NEAR(laid_to - laid_from, heard_to - heard_from, 1.0 / 48000);
    // 20 ms windows from the encoder's lead-in to the last partial block.
    int quiet = 0;
    for (double t = 0.05; t + 0.02 < video_end - block; t += 0.02) {
      const double level = SoundLevel(laid, t, t + 0.02);
      if (std::abs(level - 0.354) > 0.05) {
        ADD_FAILURE() << "level " << level << " at " << t << " s";
        if (++quiet > 5) break;
      }
    }
  }
}

// A pause leaves no hole and no overlap in the sound: decoded by ffmpeg and
// laid on the movie's clock, the microphone's tone runs without a quiet
// stretch from the first picture to the end of the last one, as long as the
// recorder said it recorded; decoded as one stream it has the same length.
TEST_F(MicrophoneRecordingTest, APauseLeavesTheSoundWholeAndAsLongAsTheVideo) {
  ASSERT_TRUE(pulse_.Pactl("set-default-source testmic"));
  Rureva::RecorderParam param;
  param.file_path = dir_.filePath("paused.mp4");
  crv::testing::LogCapture log;
  recorder_->startRecording(param);
  ASSERT_TRUE(WaitState(RState::Recording));
  // Two pauses of about a second of tone and pictures each, left out.
  const int camera_frames_at_start = frames_;
  int camera_frames_paused = 0;
  for (int pause = 0; pause < 2; ++pause) {
    ASSERT_TRUE(WaitRecorded(recorder_->lastDuration() + 1200));
    recorder_->pause();
    ASSERT_EQ(recorder_->state(), RState::Paused);
    const int before = frames_;
    ASSERT_TRUE(WaitFrames(30));
    recorder_->resume();
    camera_frames_paused += frames_ - before;
  }
  ASSERT_TRUE(WaitRecorded(recorder_->lastDuration() + 1200));
  const int camera_frames = frames_ - camera_frames_at_start;
  recorder_->stopRecording();
  ASSERT_TRUE(WaitState(RState::Idle));
  const qint64 recorded_ms = recorder_->lastDuration();
  EXPECT_FALSE(log.Contains("append audio sample failed")) << log.Text();

  ASSERT_EQ(Probe(param.file_path, "stream=codec_name"), "h264\naac\n");
  const auto video = VideoPacketTimes(param.file_path);
  ASSERT_GT(video.size(), 80);
  const double video_end = VideoEnd(video);
  EXPECT_NEAR(video_end * 1000, double(recorded_ms), 1000.0 / 30 + 1);
  // The movie holds the camera's pictures but for the paused ones (a few
  // frames pass between a call and the writer's queue).
  EXPECT_GE(camera_frames_paused, 60);
  EXPECT_NEAR(double(video.size()), double(camera_frames - camera_frames_paused), 6);
  for (int i = 1; i < video.size(); ++i) EXPECT_LT(video[i] - video[i - 1], 3.0 / 30) << "packet " << i;
  const double block = 1024.0 / 48000.0;
  const auto laid = DecodeSoundMono({"-copyts", "-i", param.file_path}, "aresample=async=1:first_pts=0");
  const auto [laid_from, laid_to] = ToneSpan(laid);
  EXPECT_NEAR(laid_from, video.first(), block);
  // Each resume moves both tracks by one offset, measured on whichever comes
  // back first, so each pause may shift the sound against the pictures by
  // up to a frame.
  EXPECT_NEAR(laid_to, video_end, block + 2.0 / 30) << "the sound ends with the last picture";
  // A hole would be filled with silence when laid out, an overlap cut:
  // either way the stream's own length would differ.
  const auto heard = DecodeSoundMono({"-i", param.file_path});
  const auto [heard_from, heard_to] = ToneSpan(heard);
  EXPECT_NEAR(heard_to - heard_from, laid_to - laid_from, block);
  int quiet = 0;
  for (double t = laid_from + 0.05; t + 0.02 < laid_to - block; t += 0.02) {
    const double level = SoundLevel(laid, t, t + 0.02);
    if (std::abs(level - 0.354) > 0.05) {
      ADD_FAILURE() << "level " << level << " at " << t << " s";
      if (++quiet > 5) break;
    }
  }
}

// --- the movie writer driven with chosen sample times ------------------------

// The writer on its own, over the previewing simulated camera (30 fps), fed
// by hand; the written file is judged by ffprobe's packet times.
class WriterTimingTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    calls_ = std::make_unique<WriterCallCounter>(previewer_.get());
    writer_ = std::make_unique<Rureva::CameraMediaAssetWriter>(calls_.get(), previewer_.get());
  }
  void TearDown() override {
    writer_.reset();
    calls_.reset();
    RecordingTest::TearDown();
  }
  // Prepares and starts a file once the first samples have told the writer
  // their formats, as the recorder does when asked to.
  void Begin(const QString& path, bool with_audio) {
    ASSERT_TRUE(writer_->startRecord(with_audio));
    if (with_audio) Audio(500000);
    Video(600000);
    ASSERT_TRUE(preview_test::WaitFor([&] { return calls_->starts == 1; }));
    ASSERT_TRUE(writer_->setupWithFileURL(path, false, Rureva::WriterAudioSettings(), {160, 120}));
    writer_->start();
  }
  void Video(int64_t pts_us) {
    corevideo::PixelBuffer* b = nullptr;
    ASSERT_EQ(corevideo::PixelBuffer::Create(160, 120, corevideo::fmt::k420BiPlanarVideo, nullptr, &b), 0);
    for (size_t plane = 0; plane < 2; ++plane) {
      auto* bytes = static_cast<uint8_t*>(b->BaseAddressOfPlane(plane));
      const size_t rows = plane == 0 ? 120 : 60;
      for (size_t r = 0; r < rows; ++r) {
        std::fill_n(bytes + r * b->BytesPerRowOfPlane(plane), 160, uint8_t(plane == 0 ? 40 + sequence_ % 100 : 128));
      }
    }
    writer_->handleVideoSampleBuffer(std::make_shared<avf::VideoSample>(b, pts_us, sequence_++));
  }
  // 1024 frames of stereo tone at 48 kHz.
  // The tone is silent from frame `quiet_from` on.
  void Audio(int64_t pts_us, size_t quiet_from = 1024) {
    auto sample = std::make_shared<Rureva::AudioSampleBuffer>();
    sample->frames = 1024;
    sample->pts_us = pts_us;
    sample->samples.resize(2 * 1024);
    for (size_t i = 0; i < sample->samples.size(); ++i) {
      sample->samples[i] = i / 2 < quiet_from ? 0.2f * std::sin(0.13f * float(i / 2)) : 0.0f;
    }
    writer_->captureOutput(sample);
  }
  // Pausing and stopping drop what the writer has not yet taken, so the test
  // lets it take everything first: the recorded duration has reached the
  // last sample's time.
  bool Taken(qint64 duration_ms) {
    return preview_test::WaitFor([&] { return calls_->lastDuration() == duration_ms; });
  }
  // Finishes the file and waits for the writer to be done with it.
  void Finish() {
    writer_->stop();
    writer_.reset();
  }
  // Packet times as ffprobe reads them, each counted from packet `from`.
  static void ExpectTimes(const QList<double>& got, const std::vector<double>& want, size_t from = 0) {
    SCOPED_TRACE("packet times " + ::testing::PrintToString(std::vector<double>(got.begin(), got.end())));
    ASSERT_EQ(size_t(got.size()), want.size());
    for (size_t i = from; i < want.size(); ++i) {
      EXPECT_NEAR(got[int(i)] - got[int(from)], want[i] - want[from], 2e-5) << "packet " << i;
    }
  }

  std::unique_ptr<WriterCallCounter> calls_;
  std::unique_ptr<Rureva::CameraMediaAssetWriter> writer_;
  uint32_t sequence_ = 0;
};

// Stale and repeated capture times are dropped; each pause disappears from
// the movie, the first frame after it following the last one before it by
// one frame (1/30 s); two pauses add up; the duration leaves them out.
TEST_F(WriterTimingTest, StaleFramesDropAndPausesCloseUp) {
  const QString path = dir_.filePath("paused.mp4");
  Begin(path, false);
  Video(0);        // a zero time starts nothing
  Video(1000000);  // the movie's time 0
  Video(1033333);
  Video(1033333);  // repeated
  Video(1010000);  // from the past
  Video(1066667);
  ASSERT_TRUE(Taken(66));
  writer_->pause();
  Video(1500000);  // paused: not written
  writer_->resume();
  Video(2000000);
  Video(2033333);
  ASSERT_TRUE(Taken(133));
  writer_->pause();
  writer_->resume();
  Video(2033000);  // older than the last frame before the pause
  Video(4000000);
  Video(4033333);
  ASSERT_TRUE(Taken(199));
  Finish();
  ExpectTimes(VideoPacketTimes(path), {0, 1 / 30.0, 2 / 30.0, 3 / 30.0, 4 / 30.0, 5 / 30.0, 6 / 30.0});
  EXPECT_EQ(calls_->errors, QStringList());
}

// The session starts at the first non-zero time; frames whose time is under
// 100 ms are dropped, yet the recorded duration runs from that start.
// A frame that repeats the capture time of the one before it is a burst
// copy: it is dropped, not moved one frame on, also right after the first.
TEST_F(WriterTimingTest, AFrameRepeatingTheLastCaptureTimeIsDropped) {
  const QString path = dir_.filePath("repeated.mp4");
  Begin(path, false);
  Video(1000000);
  Video(1000000);
  Video(1033333);
  Video(1033333);
  Video(1100000);
  ASSERT_TRUE(Taken(100));
  Finish();
  ExpectTimes(VideoPacketTimes(path), {0, 1 / 30.0, 3 / 30.0});
}

TEST_F(WriterTimingTest, ZeroStartAndTimesUnderATenthOfASecond) {
  const QString path = dir_.filePath("early.mp4");
  Begin(path, false);
  Video(0);
  Video(40000);  // starts the session, itself too early to keep
  Video(80000);
  Video(120000);
  Video(153333);
  ASSERT_TRUE(Taken(113));
  Finish();
  ExpectTimes(VideoPacketTimes(path), {0, 0.033333});
  // The movie's clock ran from 40 ms: the last frame lies 113 ms into it.
  EXPECT_EQ(calls_->lastDuration(), 113);
}

// After a pause the audio comes back first and sets the offset: video frames
// that the offset would put at or before the last written frame are moved one
// frame past it.
TEST_F(WriterTimingTest, VideoBehindTheResumeOffsetIsMovedPastItsLastFrame) {
  const QString path = dir_.filePath("bumped.mp4");
  Begin(path, true);
  Video(1000000);
  Video(1033333);
  // Audio is taken once the first frame is in the file.
  ASSERT_TRUE(preview_test::WaitFor([&] { return calls_->lastDuration() == 33; }));
  Audio(1000000);
  Audio(1021333);
  Audio(1042666);
  ASSERT_TRUE(Taken(42));
  writer_->pause();
  writer_->resume();
  crv::testing::LogCapture log;
  Audio(2000000);  // 936001 us of pause
  Video(1950000);  // would land at 1.013999 s
  Video(1983333);
  Video(2100000);
  Audio(2021333);
  ASSERT_TRUE(Taken(163));
  Finish();
  // Every re-timed sample is logged, also outside debug mode.
  EXPECT_TRUE(log.Contains("[record-diag] adjustTime audio: before=2000000/1000000 (2000ms), after=1063999/1000000"))
      << log.Text();
  EXPECT_TRUE(log.Contains("[record-diag] adjustTime video: before=1950000/1000000 (1950ms), after=1013999/1000000"));
  EXPECT_TRUE(log.Contains("offset=936001/1000000 (936.001ms)"));
  ExpectTimes(VideoPacketTimes(path), {0, 1 / 30.0, 2 / 30.0, 3 / 30.0, 0.164});
  EXPECT_EQ(Probe(path, "stream=codec_name"), "h264\naac\n");
}

// The movie begins at its first video frame: sound heard wholly before it
// is left out and a sample that spans it keeps its later part, without any
// refused append; the sound track starts with the movie.
TEST_F(WriterTimingTest, SoundBeforeTheFirstFrameIsCutAtTheMovieStart) {
  const QString path = dir_.filePath("cut.mp4");
  Begin(path, true);
  Video(1000000);  // the movie's time 0
  Video(1033333);
  ASSERT_TRUE(Taken(33));
  crv::testing::LogCapture log;
  Audio(900000);  // ends 78.7 ms before the start
  Audio(990000, 480);  // 480 frames of tone before the start, 544 silent ones after it
  const int64_t next = 990000 + 1024 * 1000000 / 48000;
  for (int i = 0; i < 3; ++i) Audio(next + i * 1024 * 1000000 / 48000);
  ASSERT_TRUE(Taken((next + 2 * 1024 * 1000000 / 48000 - 1000000) / 1000));
  Finish();
  EXPECT_FALSE(log.Contains("append audio sample failed")) << log.Text();
  const auto audio = PacketTimes(path, "a");
  ASSERT_FALSE(audio.empty());
  // The encoder's lead-in block (1024 frames) lies before the movie's start.
  EXPECT_NEAR(audio.first(), -1024 / 48000.0, 1e-3);
  // Decoded on the movie's own clock from its start: the 544 silent frames
  // of the spanning sample, then three samples of tone.
  const auto sound = DecodeSoundMono({"-copyts", "-i", path}, "aresample=async=1:first_pts=0");
  ptrdiff_t first_loud = -1, last_loud = -1;
  for (size_t i = 0; i < sound.size(); ++i) {
    if (std::abs(sound[i]) < 0.05f) continue;
    if (first_loud < 0) first_loud = ptrdiff_t(i);
    last_loud = ptrdiff_t(i);
  }
  ASSERT_GE(first_loud, 0);
  EXPECT_NEAR(double(first_loud), 544, 64);
  EXPECT_NEAR(double(last_loud - first_loud), 3 * 1024, 64);
}

// After a pause that the video ends, sound whose re-timed time is not later
// than the last sound written moves one AAC frame (1024 / 48000 s) past it;
// the duration follows the moved times.
TEST_F(WriterTimingTest, SoundBehindTheResumeOffsetIsMovedPastItsLastFrame) {
  const QString path = dir_.filePath("sound-bumped.mp4");
  Begin(path, true);
  Video(1000000);
  Video(1033333);
  ASSERT_TRUE(preview_test::WaitFor([&] { return calls_->lastDuration() == 33; }));
  Audio(1000000);
  Audio(1021333);
  Audio(1042666);
  ASSERT_TRUE(Taken(42));
  writer_->pause();
  writer_->resume();
  Video(2000000);  // 933334 us of pause: lands at 1.066666 s
  ASSERT_TRUE(Taken(66));
  Audio(1960000);  // would land at 1.026666 s: moved to 1.063999 s
  Audio(1990000);  // would land at 1.056666 s: moved to 1.085332 s
  ASSERT_TRUE(Taken(85));
  Finish();
  EXPECT_EQ(Probe(path, "stream=codec_name"), "h264\naac\n");
}

// In debug mode each sound frame of the first ten seconds is logged with
// its time in the movie, its size and its first four bytes.
TEST_F(WriterTimingTest, DebugModeLogsTheSoundFrames) {
  calls_->setDebugMode(true);
  crv::testing::LogCapture log;
  const QString path = dir_.filePath("debug.mp4");
  Begin(path, true);
  Video(1000000);
  Video(1033333);
  ASSERT_TRUE(preview_test::WaitFor([&] { return calls_->lastDuration() == 33; }));
  Audio(1000000);
  Audio(1042666);
  ASSERT_TRUE(Taken(42));
  Finish();
  EXPECT_TRUE(log.Contains("[audio-seq] elapsed_ms=0, frame_bytes=8192, frame seq: 0 (0x00000000)")) << log.Text();
  EXPECT_TRUE(log.Contains("[audio-seq] elapsed_ms=42, frame_bytes=8192, frame seq: 0 (0x00000000)"));
}

// No sound was written before the pause: the first sound after it measures
// the pause from the last frame's capture time instead.
TEST_F(WriterTimingTest, AResumeWithoutSoundBeforeThePauseMeasuresFromTheLastFrame) {
  const QString path = dir_.filePath("no-sound-before.mp4");
  Begin(path, true);
  Video(1000000);
  Video(1033333);
  ASSERT_TRUE(Taken(33));
  writer_->pause();
  writer_->resume();
  Audio(2000000);  // 2 s − 1.033333 s − 1024 / 48000 s = 945334 us of pause: lands at 1.054666 s
  ASSERT_TRUE(Taken(54));
  Video(2033333);  // lands at 1.087999 s
  ASSERT_TRUE(Taken(87));
  Finish();
}

// A resume that pictures come back to first measures the pause from the last
// frame before it, not from the last sound, and every pause is closed, the
// second as the first: the frames follow one another one frame apart.
TEST_F(WriterTimingTest, EachPauseIsClosedFromTheLastFrameBeforeIt) {
  const QString path = dir_.filePath("two-pauses.mp4");
  Begin(path, true);
  Video(1000000);
  Video(1033333);
  ASSERT_TRUE(preview_test::WaitFor([&] { return calls_->lastDuration() == 33; }));
  Audio(1000000);
  Audio(1012000);  // the last sound before the pause, 21 ms before the last frame
  ASSERT_TRUE(Taken(33));
  writer_->pause();
  writer_->resume();
  Video(2000000);  // lands at 1.066666 s
  ASSERT_TRUE(Taken(66));
  Audio(2010000);
  Video(2033333);
  ASSERT_TRUE(Taken(99));
  writer_->pause();
  writer_->resume();
  Video(3000000);  // lands at 1.133332 s
  ASSERT_TRUE(Taken(133));
  Video(3033333);
  ASSERT_TRUE(Taken(166));
  Finish();
  ExpectTimes(VideoPacketTimes(path), {0, 1 / 30.0, 2 / 30.0, 3 / 30.0, 4 / 30.0, 5 / 30.0});
}

// Pause and resume act only while writing and while paused; a stop while
// paused finishes the movie once with what was written before the pause,
// and frames, a resume or a second stop after it change nothing.
TEST_F(WriterTimingTest, AStopWhilePausedFinishesOnceAndLaterCallsChangeNothing) {
  ASSERT_TRUE(writer_->startRecord(false));
  writer_->resume();  // before any file
  writer_->pause();
  EXPECT_EQ(writer_->state(), Rureva::CameraMediaAssetWriter::kIdle);
  const QString path = dir_.filePath("stopped-paused.mp4");
  Begin(path, false);
  ASSERT_EQ(writer_->state(), Rureva::CameraMediaAssetWriter::kWriting);
  writer_->resume();  // not paused
  EXPECT_EQ(writer_->state(), Rureva::CameraMediaAssetWriter::kWriting);
  Video(1000000);
  Video(1033333);
  ASSERT_TRUE(Taken(33));
  writer_->pause();
  writer_->pause();
  EXPECT_EQ(writer_->state(), Rureva::CameraMediaAssetWriter::kPaused);
  writer_->stop();
  EXPECT_EQ(writer_->state(), Rureva::CameraMediaAssetWriter::kIdle);
  writer_->pause();
  EXPECT_EQ(writer_->state(), Rureva::CameraMediaAssetWriter::kIdle) << "a stopped writer does not pause";
  writer_->resume();
  writer_->stop();
  Video(1066667);
  Video(1100000);
  EXPECT_EQ(writer_->state(), Rureva::CameraMediaAssetWriter::kIdle);
  ASSERT_TRUE(preview_test::WaitFor([&] { return calls_->finishes == 1; }));
  writer_.reset();  // runs what was still queued
  QCoreApplication::processEvents();
  EXPECT_EQ(calls_->finishes, 1);
  EXPECT_EQ(calls_->errors, QStringList());
  ExpectTimes(VideoPacketTimes(path), {0, 1 / 30.0});
}

// Aborting, as quitting does, finishes the movie at once, also while it is
// paused, so that what was recorded before plays; the recorder is not told.
TEST_F(WriterTimingTest, AbortFinishesTheMovieAlsoWhilePaused) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "writing");
    const QString path = dir_.filePath(paused ? "aborted-paused.mp4" : "aborted.mp4");
    calls_ = std::make_unique<WriterCallCounter>(previewer_.get());
    writer_ = std::make_unique<Rureva::CameraMediaAssetWriter>(calls_.get(), previewer_.get());
    sequence_ = 0;
    Begin(path, false);
    Video(1000000);
    Video(1033333);
    Video(1066667);
    ASSERT_TRUE(Taken(66));
    if (paused) writer_->pause();
    writer_->abort();
    // While the writer still exists: the file is complete.
    const DecodeResult decoded = DecodeVideo(path);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.frames, 3);
    ExpectTimes(VideoPacketTimes(path), {0, 1 / 30.0, 2 / 30.0});
    writer_.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls_->finishes, 0);
    EXPECT_EQ(calls_->errors, QStringList());
  }
}

// A disk that fills up fails the file once: one report reaches the recorder
// however many samples follow, and the finish after it adds none.
TEST_F(WriterTimingTest, AFailingDiskIsReportedOnce) {
  auto disk = std::make_shared<simvideo::FailingMovieFileIo>();
  writer_->SetMovieFileIo(disk);
  const QString path = dir_.filePath("full.mp4");
  Begin(path, false);
  int64_t t = 1000000;
  for (int i = 0; i < 20; ++i, t += 33333) Video(t);
  disk->SetFreeBytes(0);
  // Three more seconds: the movie is written a fragment (a second) at a time.
  for (int i = 0; i < 90; ++i, t += 33333) Video(t);
  ASSERT_TRUE(preview_test::WaitFor([&] { return disk->FailedWrites() > 0; }));
  // The camera goes on delivering: the first frame that finds the writer
  // failed reports it. (The writer thread marks itself failed just after
  // the write fails, so frames handed over in between are still queued.)
  ASSERT_TRUE(preview_test::WaitFor([&] {
    Video(t);
    t += 33333;
    return !calls_->errors.isEmpty();
  }));
  // Every frame after that finds the writer failed and adds no report.
  for (int i = 0; i < 60; ++i, t += 33333) Video(t);
  writer_->pause();
  EXPECT_EQ(writer_->state(), Rureva::CameraMediaAssetWriter::kWriting) << "a failed writer does not pause";
  Finish();
  ASSERT_TRUE(preview_test::WaitFor([&] { return calls_->finishes == 1; }));
  ASSERT_EQ(calls_->errors.size(), 1);
  EXPECT_TRUE(calls_->errors[0].contains("No space left on device")) << calls_->errors[0].toStdString();
}

}  // namespace

#include "recorder_test.moc"
