/*
 * Checks the photo and recording file helpers against real temporary folders: how a name is built
 * from a date and time and kept unique, which folders exist before a file is written, and what a
 * capture reports when it succeeds or fails. The other checks pin the elapsed-time text and the
 * reason and message given for recorder errors. The folder test redirects process-wide environment
 * variables, so it saves them first and puts them back at its end.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "previewer/capture_files.h"
#include "previewer/preview_services.h"

namespace {

using Rureva::PreviewRecordEnums;

TEST(CaptureFiles, NamesFromDateAndTimeNeverReplaceEarlierFiles) {
  QTemporaryDir dir;
  const QDateTime when(QDate(2024, 3, 15), QTime(14, 25, 1));
  const QString first = Rureva::UniqueCaptureFilePath(dir.path(), when, "mov");
  EXPECT_EQ(first, dir.path() + "/20240315-142501.mov");
  // Opening for writing creates an empty file, and that is enough to hold the name for the next
  // call.
  QFile(first).open(QIODevice::WriteOnly);
  const QString second = Rureva::UniqueCaptureFilePath(dir.path(), when, "mov");
  EXPECT_EQ(second, dir.path() + "/20240315-142501-1.mov");
  // A movie still being written holds its name too.
  QFile(second + ".partial").open(QIODevice::WriteOnly);
  // The plain name is taken by a file and -1 by its .partial file, so the counter moves on to -2.
  EXPECT_EQ(Rureva::UniqueCaptureFilePath(dir.path(), when, "mov"), dir.path() + "/20240315-142501-2.mov");
  // The extension is part of the name that must be free, so mp4 starts again without a suffix.
  EXPECT_EQ(Rureva::UniqueCaptureFilePath(dir.path(), when, "mp4"), dir.path() + "/20240315-142501.mp4");
}

// A session without a Desktop folder: the folders photos and recordings fall
// back to exist before the first file is written into them.
TEST(CaptureFiles, DefaultFoldersAreMadeBeforeTheFirstFile) {
  QTemporaryDir home;
  const QByteArray old_home = qgetenv("HOME");
  // A null result here means the variable was not set, which the restore at the end tells apart
  // from an empty value.
  const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toUtf8());
  qunsetenv("XDG_CONFIG_HOME");
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // Stops the test if the redirect did not take, so removeRecursively below cannot reach the real
  // desktop folder.
  ASSERT_TRUE(desktop.startsWith(home.path())) << desktop.toStdString();
  ASSERT_FALSE(QFileInfo::exists(desktop));

  Rureva::PreviewServices services;
  EXPECT_EQ(services.RecordingPath(), desktop);
  EXPECT_TRUE(QFileInfo(desktop).isDir());
  // With the folder gone again, CapturePath has to make it itself and cannot pass on what
  // RecordingPath left behind.
  ASSERT_TRUE(QDir(desktop).removeRecursively());
  EXPECT_EQ(services.CapturePath(), desktop);
  EXPECT_TRUE(QFileInfo(desktop).isDir());

  qputenv("HOME", old_home);
  if (old_config.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", old_config);
  }
}

// Minutes are not carried into hours: 75 * 60 + 3 is 4503 seconds and reads 75:03. Both parts are
// padded to two digits.
TEST(CaptureFiles, RecordingTime) {
  EXPECT_EQ(Rureva::RecordingTimeText(62 * 60 + 5), "62:05");
  EXPECT_EQ(Rureva::RecordingTimeText(9), "00:09");
  EXPECT_EQ(Rureva::RecordingTimeText(75 * 60 + 3), "75:03");
  EXPECT_EQ(Rureva::RecordingTimeText(0), "00:00");
  EXPECT_EQ(Rureva::RecordingTimeText(10 * 60 + 10), "10:10");
}

TEST(CaptureFiles, PhotosAreJpegsOfTheFrameSize) {
  QTemporaryDir dir;
  const QDateTime when(QDate(2024, 3, 15), QTime(9, 0, 0));
  QVideoFrame frame(QVideoFrameFormat(QSize(320, 180), QVideoFrameFormat::Format_BGRA8888));
  ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
  // BGRA keeps its pixels in a single plane, so filling plane 0 covers the whole picture. The
  // frame has to be mapped for this and unmapped before it is read.
  std::memset(frame.bits(0), 0x80, size_t(frame.mappedBytes(0)));
  frame.unmap();
  const auto a = Rureva::CapturePhotoFile(frame, dir.path(), when);
  const auto b = Rureva::CapturePhotoFile(frame, dir.path(), when);
  ASSERT_TRUE(a.written);
  ASSERT_TRUE(b.written);
  EXPECT_NE(a.path, b.path);  // the same second: both kept
  EXPECT_EQ(QImage(a.path).size(), QSize(320, 180));
  EXPECT_GT(a.size_bytes, 0);
  EXPECT_EQ(QImage(b.path).format() != QImage::Format_Invalid, true);

  // Nothing written is reported as nothing written, and leaves no file.
  const auto bad = Rureva::CapturePhotoFile(QVideoFrame(), dir.path(), when);
  EXPECT_FALSE(bad.written);
  EXPECT_FALSE(QFile::exists(bad.path));
  // The frame is the good one from above, so the missing folder alone makes this fail.
  const auto nowhere = Rureva::CapturePhotoFile(frame, dir.path() + "/missing-folder", when);
  EXPECT_FALSE(nowhere.written);
}

TEST(CaptureFiles, RecordErrorsAndReasons) {
  using E = PreviewRecordEnums::RecorderError;
  using R = PreviewRecordEnums::FinishRecordReason;
  // Several errors can share a reason and still differ in message: InsufficientDiskSpace and
  // ResourceError both end as InsufficientDiskSpace. A lost audio device has no reason of its own
  // here and ends as Others.
  struct Case {
    E error;
    R reason;
    const char* message;
  } cases[] = {
      {E::CameraDisconnected, R::CameraDisconnected, "screen_stuttering"},
      {E::AudioDeviceLost, R::Others, "recording_stop_tip_because_mic_disconnect"},
      {E::InsufficientDiskSpace, R::InsufficientDiskSpace, "recording_stop_tip_because_storage_lower_200MB"},
      {E::ResourceError, R::InsufficientDiskSpace, "video_disk_no_enough"},
      {E::Unknown, R::Others, "video_record_error"},
  };
  for (const auto& c : cases) {
    const auto o = Rureva::OutcomeOfRecordError(c.error);
    EXPECT_EQ(o.reason, c.reason) << c.message;
    EXPECT_EQ(o.message, c.message);
  }
  EXPECT_EQ(Rureva::FinishReasonText(R::AppClosed), "app_closed");
  EXPECT_EQ(Rureva::FinishReasonText(R::InsufficientDiskSpace), "insufficient_disk_space");
}

}  // namespace
