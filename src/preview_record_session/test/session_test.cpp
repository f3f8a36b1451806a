/*
 * Tests the frame conversion helpers and the preview session against a simulated camera, with no
 * real hardware. The helper tests build frames by hand in several pixel layouts, convert them and
 * compare the result with the picture they came from. The session tests give a
 * PreviewRecordSession a simulated kernel, start a preview, and then run the event loop through
 * WaitFor until frames, errors or recorder states arrive. A camera must be added to the kernel
 * before StartPreview, and the application object must exist before the session.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "preview_record_session/preview_record_session.h"
#include "preview_record_session/session_helper.h"
#include "sim_video.h"
#include "test_app.h"

namespace {

// A small picture with distinct colours per quadrant, as BGR.
cv::Mat Quadrants(int w, int h) {
  // This first colour remains in the top right and bottom left quadrants; the two calls below
  // write through views that share the picture's memory.
  cv::Mat bgr(h, w, CV_8UC3, cv::Scalar(30, 200, 60));
  bgr(cv::Rect(0, 0, w / 2, h / 2)).setTo(cv::Scalar(200, 40, 40));
  bgr(cv::Rect(w / 2, h / 2, w / 2, h / 2)).setTo(cv::Scalar(20, 20, 220));
  return bgr;
}

// Builds a frame from an OpenCV picture, copying row by row because the frame's line stride may be
// larger than the picture's row.
QVideoFrame FrameOf(QVideoFrameFormat::PixelFormat pf, const cv::Mat& data, int w, int h) {
  QVideoFrame frame(QVideoFrameFormat(QSize(w, h), pf));
  // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand in a
  // function that returns a frame.
  EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
  if (pf == QVideoFrameFormat::Format_NV12) {
    // `data` is I420 from OpenCV: interleave its chroma.
    for (int r = 0; r < h; ++r) std::memcpy(frame.bits(0) + r * frame.bytesPerLine(0), data.ptr(r), size_t(w));
    // The U plane starts right after h rows of luma and V follows w * h / 4 bytes later: for
    // 64x32, at bytes 2048 and 2560.
    const uint8_t* u = data.ptr(h);
    const uint8_t* v = u + size_t(w) * h / 4;
    for (int r = 0; r < h / 2; ++r) {
      for (int c = 0; c < w / 2; ++c) {
        // Chroma rows are w / 2 bytes long without padding, so one matrix row holds two of them;
        // indexing from the plane's start takes care of that.
        frame.bits(1)[r * frame.bytesPerLine(1) + 2 * c] = u[r * (w / 2) + c];
        frame.bits(1)[r * frame.bytesPerLine(1) + 2 * c + 1] = v[r * (w / 2) + c];
      }
    }
  } else if (pf == QVideoFrameFormat::Format_YUV420P) {
    // `data` is I420 from OpenCV: its three planes one after another.
    for (int r = 0; r < h; ++r) std::memcpy(frame.bits(0) + r * frame.bytesPerLine(0), data.ptr(r), size_t(w));
    const uint8_t* u = data.ptr(h);
    const uint8_t* v = u + size_t(w) * h / 4;
    for (int r = 0; r < h / 2; ++r) {
      std::memcpy(frame.bits(1) + r * frame.bytesPerLine(1), u + r * (w / 2), size_t(w / 2));
      std::memcpy(frame.bits(2) + r * frame.bytesPerLine(2), v + r * (w / 2), size_t(w / 2));
    }
  } else {
    // Packed layouts have one plane, so the element size gives the row length: 64 pixels take 256
    // bytes as BGRA and 128 as YUYV.
    const size_t row = data.cols * data.elemSize();
    for (int r = 0; r < h; ++r) std::memcpy(frame.bits(0) + r * frame.bytesPerLine(0), data.ptr(r), row);
  }
  frame.unmap();
  return frame;
}

TEST(SessionHelper, ConvertsFramesToBgr) {
  const int w = 64, h = 32;
  const cv::Mat bgr = Quadrants(w, h);
  cv::Mat bgra, rgbx, i420;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  cv::cvtColor(bgr, rgbx, cv::COLOR_BGR2RGBA);
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  // The packed 4:2:2 layouts, from OpenCV's I420 samples (the quadrants are
  // flat, so the halved chroma rows do not matter).
  cv::Mat yuyv(h, w, CV_8UC2), uyvy(h, w, CV_8UC2);
  for (int r = 0; r < h; ++r) {
    const uint8_t* y = i420.ptr(r);
    // Two luma rows share one chroma row: rows 4 and 5 both read chroma row 2, which is 64 bytes
    // into the plane.
    const uint8_t* u = i420.ptr(h) + (r / 2) * (w / 2);
    const uint8_t* v = i420.ptr(h) + size_t(w) * h / 4 + (r / 2) * (w / 2);
    for (int c = 0; c < w / 2; ++c) {
      // Four bytes carry two neighbouring pixels, which have their own luma and share one U and
      // one V.
      const uint8_t a[4] = {y[2 * c], u[c], y[2 * c + 1], v[c]};
      const uint8_t b[4] = {u[c], y[2 * c], v[c], y[2 * c + 1]};
      std::memcpy(yuyv.ptr(r) + 4 * c, a, 4);
      std::memcpy(uyvy.ptr(r) + 4 * c, b, 4);
    }
  }
  // The tolerance is a mean error per channel. Reordering channels loses nothing, so those cases
  // must match exactly, while a trip through YUV rounds.
  struct Case {
    const char* name;
    QVideoFrameFormat::PixelFormat pf;
    cv::Mat data;
    double tolerance;
  } cases[] = {
      {"BGRA", QVideoFrameFormat::Format_BGRA8888, bgra, 0.0},
      {"NV12", QVideoFrameFormat::Format_NV12, i420, 4.0},
      {"I420", QVideoFrameFormat::Format_YUV420P, i420, 4.0},
      {"RGBX", QVideoFrameFormat::Format_RGBX8888, rgbx, 0.0},
      {"YUYV", QVideoFrameFormat::Format_YUYV, yuyv, 4.0},
      {"UYVY", QVideoFrameFormat::Format_UYVY, uyvy, 4.0},
  };
  for (const auto& c : cases) {
    const cv::Mat out = Rureva::convertQVideoFrameToMat(FrameOf(c.pf, c.data, w, h));
    // Type and size stop the test on a mismatch, because absdiff throws on matrices that differ in
    // either.
    ASSERT_EQ(out.type(), CV_8UC3) << c.name;
    ASSERT_EQ(out.size(), bgr.size()) << c.name;
    cv::Mat diff;
    cv::absdiff(out, bgr, diff);
    const cv::Scalar error = cv::mean(diff);
    for (int ch = 0; ch < 3; ++ch) EXPECT_LE(error[ch], c.tolerance) << c.name << " channel " << ch;
  }
  const QImage image = Rureva::convertQVideoFrameToQImage(FrameOf(QVideoFrameFormat::Format_BGRA8888, bgra, w, h));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.pixelColor(0, 0), QColor(40, 40, 200));  // the blue quadrant, as RGB
  // A single pixel is a picture too.
  const QImage dot =
      Rureva::convertQVideoFrameToQImage(FrameOf(QVideoFrameFormat::Format_BGRA8888, bgra(cv::Rect(0, 0, 1, 1)), 1, 1));
  ASSERT_EQ(dot.size(), QSize(1, 1));
  EXPECT_EQ(dot.pixelColor(0, 0), QColor(40, 40, 200));
  // Formats the previews never carry are refused.
  QVideoFrame p010(QVideoFrameFormat(QSize(w, h), QVideoFrameFormat::Format_P010));
  EXPECT_TRUE(Rureva::convertQVideoFrameToMat(p010).empty());
  EXPECT_TRUE(Rureva::convertQVideoFrameToQImage(QVideoFrame()).isNull());
  // A format without subsampling takes any size, down to one odd row.
  {
    // 63 pixels by one row: both dimensions are odd, which a layout with shared chroma could not
    // hold.
    const cv::Mat row = bgra(cv::Rect(0, 0, w - 1, 1)).clone();
    const cv::Mat out = Rureva::convertQVideoFrameToMat(FrameOf(QVideoFrameFormat::Format_BGRA8888, row, w - 1, 1));
    ASSERT_EQ(out.size(), cv::Size(w - 1, 1));
    cv::Mat diff;
    cv::absdiff(out, bgr(cv::Rect(0, 0, w - 1, 1)), diff);
    // countNonZero takes a single channel, so the three colour channels are laid out side by side
    // first.
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
  }
  // Odd sizes of subsampled formats give an empty matrix rather than a throw.
  for (const auto pf : {QVideoFrameFormat::Format_NV12, QVideoFrameFormat::Format_YUV420P,
                        QVideoFrameFormat::Format_YUYV}) {
    // The content is left unwritten, as the size of 65x33 alone has to cause the refusal.
    QVideoFrame odd(QVideoFrameFormat(QSize(w + 1, h + 1), pf));
    ASSERT_TRUE(odd.map(QVideoFrame::WriteOnly));
    odd.unmap();
    EXPECT_TRUE(Rureva::convertQVideoFrameToMat(odd).empty()) << int(pf);
  }
}

// The quantisation tables of a baseline JPEG file, in file order.
std::vector<std::vector<int>> JpegQuantisationTables(const QString& path) {
  // Walks the marker segments up to the start of scan (0xDA), after which compressed data follows
  // instead of segments. A file that cannot be opened gives no tables.
  QFile file(path);
  std::vector<std::vector<int>> tables;
  if (!file.open(QIODevice::ReadOnly)) return tables;
  const QByteArray b = file.readAll();
  // Goes through uint8_t because char may be signed, and 0xFF would then compare as -1.
  const auto at = [&](int i) { return int(uint8_t(b[i])); };
  int i = 2;  // after the start-of-image marker
  while (i + 4 <= b.size() && at(i) == 0xFF && at(i + 1) != 0xDA) {
    // The length counts its own two bytes but not the marker, hence the step of 2 + length. A
    // segment with one 8-bit table has length 67: 2 + 1 + 64.
    const int length = at(i + 2) * 256 + at(i + 3);
    if (at(i + 1) == 0xDB) {
      // One segment may hold several tables, each led by a byte whose high half tells whether the
      // entries take one byte or two.
      for (int p = i + 4; p < i + 2 + length;) {
        const bool wide = (at(p) >> 4) != 0;
        std::vector<int> table;
        for (int k = 0; k < 64; ++k) table.push_back(wide ? at(p + 1 + 2 * k) * 256 + at(p + 2 + 2 * k) : at(p + 1 + k));
        tables.push_back(table);
        p += 1 + (wide ? 128 : 64);
      }
    }
    i += 2 + length;
  }
  return tables;
}

TEST(SessionHelper, ThumbnailSizes) {
  struct Case {
    // Source size, then expected thumbnail size. Portrait sources swap the two sides, 4:3 gets
    // 400x300, and the other shapes, even 1280x1024, get 320x180.
    int w, h, tw, th;
  } cases[] = {{1920, 1080, 320, 180}, {1920, 1088, 320, 180}, {1080, 1920, 180, 320}, {1088, 1920, 180, 320},
               {640, 480, 400, 300},   {480, 640, 300, 400},   {1280, 1024, 320, 180}, {2176, 3840, 180, 320},
               {736, 1280, 180, 320}};
  for (const auto& c : cases) {
    EXPECT_EQ(Rureva::ThumbnailSizeFor(c.w, c.h), QSize(c.tw, c.th)) << c.w << "x" << c.h;
  }
}

TEST(PreviewRecordSession, FramesStillsAndThumbnails) {
  preview_test::EnsureApp();
  QTemporaryDir dir;
  auto kernel = std::make_shared<simvideo::SimVideoKernel>();
  kernel->AddCamera(simvideo::CameraNodeConfig());
  Rureva::PreviewRecordSession session(nullptr, kernel);
  std::atomic<int> frames{0};
  QObject::connect(&session, &Rureva::PreviewRecordSession::updateVideoFrame, &session, [&] { ++frames; });

  // Without a preview there is no frame to hand out, so the matrix must keep its 7s and the
  // thumbnail path must come back empty.
  cv::Mat untouched(2, 2, CV_8UC1, cv::Scalar(7));
  session.GetCurrentVideoFrame(untouched);
  EXPECT_EQ(untouched.at<uint8_t>(1, 1), 7);
  EXPECT_TRUE(session.GenerateThumbnails(dir.filePath("closed.jpg")).isEmpty());

  Rureva::PreviewerParam p;
  p.device_id = "0x12000003564fef8";
  p.width = 640;
  p.height = 360;
  session.StartPreview(p);
  ASSERT_TRUE(preview_test::WaitFor([&] { return frames >= 2; }));  // reached through the GUI thread
  cv::Mat still;
  session.GetCurrentVideoFrame(still);
  ASSERT_EQ(still.size(), cv::Size(640, 360));
  const QString thumb = session.GenerateThumbnails(dir.filePath("thumb.jpg"));
  ASSERT_EQ(thumb, dir.filePath("thumb.jpg"));
  QImage saved(thumb);
  // 640x360 is a 16:9 picture, so it falls under the 320x180 rule of the thumbnail sizes.
  EXPECT_EQ(saved.size(), QSize(320, 180));
  // Saved at the highest quality: every quantiser of the JPEG scaling at
  // quality 100 is 1.
  const auto tables = JpegQuantisationTables(thumb);
  ASSERT_FALSE(tables.empty());
  for (const auto& t : tables) EXPECT_EQ(std::count(t.begin(), t.end(), 1), 64);
  EXPECT_FALSE(session.IsRecording());
  session.StopPreview();
  // Stopping also drops the last frame, so a later still cannot show an old picture.
  EXPECT_FALSE(session.GetVideoFrame().isValid());
}

TEST(PreviewRecordSession, PassesOnTheCapturesRuntimeError) {
  preview_test::EnsureApp();
  auto kernel = std::make_shared<simvideo::SimVideoKernel>();
  const int camera = kernel->AddCamera(simvideo::CameraNodeConfig());
  Rureva::PreviewRecordSession session(nullptr, kernel);
  QSignalSpy errors(&session, &Rureva::PreviewRecordSession::previewerError);
  Rureva::PreviewerParam p;
  p.device_id = "0x12000003564fef8";
  p.width = 640;
  p.height = 360;
  session.StartPreview(p);
  // The camera goes away while the preview is set up on it; the failure then has to arrive as a
  // signal while the event loop runs.
  kernel->Unplug(camera);
  ASSERT_TRUE(preview_test::WaitFor([&] { return errors.count() > 0; }));
  EXPECT_EQ(errors[0][0].value<Rureva::PreviewRecordEnums::PreviewError>(),
            Rureva::PreviewRecordEnums::PreviewError::SessionError);
  EXPECT_EQ(errors[0][1].toString(), "Runtime camera error");
  session.StopPreview();
}

// The session hands the recorder's states and time on as its own, and a
// paused recording is still one in progress.
TEST(PreviewRecordSession, RecordingIsInProgressWhilePaused) {
  preview_test::EnsureApp();
  // Declared before the session and so destroyed after it: the sound server setting stays in force
  // for the session's whole life.
  preview_test::NoSoundServer no_sound;
  QTemporaryDir dir;
  auto kernel = std::make_shared<simvideo::SimVideoKernel>();
  kernel->AddCamera(simvideo::CameraNodeConfig());
  Rureva::PreviewRecordSession session(nullptr, kernel);
  using RState = Rureva::PreviewRecordEnums::RecorderState;
  QSignalSpy preview_states(&session, &Rureva::PreviewRecordSession::previewerStateChanged);
  QSignalSpy states(&session, &Rureva::PreviewRecordSession::recordingStateChanged);
  QSignalSpy durations(&session, &Rureva::PreviewRecordSession::durationChanged);
  Rureva::PreviewerParam p;
  p.device_id = "0x12000003564fef8";
  p.width = 640;
  p.height = 360;
  session.StartPreview(p);
  // Checked without running the event loop, so StartPreview must have reported its one state
  // before it returned.
  ASSERT_EQ(preview_states.count(), 1);
  EXPECT_EQ(preview_states[0][0].value<Rureva::PreviewRecordEnums::PreviewState>(),
            Rureva::PreviewRecordEnums::PreviewState::Previewing);

  Rureva::RecorderParam param;
  param.file_path = dir.filePath("take.mov");
  session.StartRecording(param);
  // The file name is known at once, although the recorder still has to pass through Starting.
  EXPECT_EQ(session.GetRecordFile(), param.file_path);
  ASSERT_TRUE(preview_test::WaitFor([&] { return session.GetRecorderState() == RState::Recording; }));
  EXPECT_TRUE(session.IsRecording());
  // Waits for a positive duration, so that the pause below falls into a recording that has already
  // taken in some time.
  ASSERT_TRUE(preview_test::WaitFor([&] { return durations.count() > 0 && durations.last()[0].toLongLong() > 0; }));
  session.PauseRecording();
  // Pausing and resuming show in the state as soon as the call returns, unlike starting and
  // stopping, which are waited for.
  EXPECT_EQ(session.GetRecorderState(), RState::Paused);
  EXPECT_TRUE(session.IsRecording());
  session.ResumeRecording();
  EXPECT_EQ(session.GetRecorderState(), RState::Recording);
  session.StopRecording();
  ASSERT_TRUE(preview_test::WaitFor([&] { return session.GetRecorderState() == RState::Idle; }));
  EXPECT_FALSE(session.IsRecording());
  QList<RState> seen;
  for (const auto& s : states) seen.push_back(s[0].value<RState>());
  // The exact order matters: a repeated or skipped state fails here even though the single checks
  // above passed.
  EXPECT_EQ(seen, (QList<RState>{RState::Starting, RState::Recording, RState::Paused, RState::Recording,
                                 RState::Stopping, RState::Idle}));
  session.StopPreview();
  ASSERT_EQ(preview_states.count(), 2);
  EXPECT_EQ(preview_states[1][0].value<Rureva::PreviewRecordEnums::PreviewState>(),
            Rureva::PreviewRecordEnums::PreviewState::PreviewClosed);
}

}  // namespace
