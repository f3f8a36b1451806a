// Screen marks on a private X server with two monitors side by side: what
// the capture writes is judged against what ffmpeg grabs of the same parts
// of the X server's picture, and the hider against the
// pictures an X11 compositing manager really paints.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/QRasterWindow>
#include <QtGui/QScreen>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "airecording/helper/screen_mark_capture_helper.h"
#include "helper_test_env.h"
#include "llog/log_capture.h"
#include "testing/picture_window.h"
#include "testing/process_events.h"
#include "utilities/test/file_size_limit.h"
#include "window_sharing.h"

namespace {

// Conditions here grab a screen each time they are asked: a longer pause.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 30000) {
  return simtest::ProcessEventsUntil(done, timeout_ms, 5);
}

// A picture with structure in every channel: gradients across and down and
// a checkerboard, so that a shifted, scaled or missing picture shows.
cv::Mat MakePattern(int width, int height, int phase) {
  cv::Mat bgr(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool check = (((x + phase) / 24) + (y / 24)) % 2 == 0;
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(check ? 230 : 30, uchar(255 * y / height), uchar(255 * x / width));
    }
  }
  return bgr;
}

// Past the window manager, so that the window lands where it is put.
class PatternWindow : public simtest::PictureWindow {
 public:
  explicit PatternWindow(const cv::Mat& bgr)
      : PictureWindow(bgr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {}
};

using simtest::MeanAbsDiff;

// One frame of the X server's picture of `area` (desktop coordinates) as
// ffmpeg's X11 grabber sees it, or empty.
cv::Mat FfmpegGrab(const QRect& area, const QString& png) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                          QString("%1x%2").arg(area.width()).arg(area.height()), "-i",
                          QString::fromStdString(HelperTestDisplay()) + QString(".0+%1,%2").arg(area.x()).arg(area.y()),
                          "-frames:v", "1", "-y", png});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
    ADD_FAILURE() << "ffmpeg: " << ffmpeg.readAllStandardError().toStdString();
    return cv::Mat();
  }
  return cv::imread(png.toStdString(), cv::IMREAD_COLOR);
}

cv::Mat GrabWithQt(QScreen* screen) {
  const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB888);
  cv::Mat rgb(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.constBits()),
              size_t(image.bytesPerLine()));
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

class ScreenMarkCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (HelperTestDisplay().empty() || QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_FAIL() << "no X server for screen grabs";
    ASSERT_TRUE(folder_.isValid());
  }
  void TearDown() override {
    windows_.clear();
    if (compositor_) {
      compositor_->terminate();
      compositor_->waitForFinished(10000);
    }
  }

  // A pattern window on `screen` at `at`, shown and painted on the server.
  PatternWindow* Show(QScreen* screen, const QPoint& at, const cv::Mat& pattern) {
    auto window = std::make_unique<PatternWindow>(pattern);
    window->setScreen(screen);
    window->setGeometry(QRect(screen->geometry().topLeft() + at, QSize(pattern.cols, pattern.rows)));
    window->show();
    PatternWindow* raw = window.get();
    windows_.push_back(std::move(window));
    const cv::Rect area(at.x(), at.y(), pattern.cols, pattern.rows);
    EXPECT_TRUE(PumpUntil([&] { return MeanAbsDiff(GrabWithQt(screen)(area), pattern) < 8.0; }))
        << "the pattern never reached the screen";
    return raw;
  }

  bool StartCompositor() {
    compositor_ = std::make_unique<QProcess>();
    compositor_->start("xcompmgr", {});
    if (!compositor_->waitForStarted(10000)) return false;
    // A window of ours to ask the server whether the compositor holds its
    // selection yet.
    QRasterWindow probe;
    probe.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    probe.create();
    return PumpUntil([&] { return windowsharing::CompositorRunningFor(uintptr_t(probe.winId())); });
  }

  QString MarkPath(const QString& id, int index) const {
    return folder_.path() + "/markscache/" + id + "_" + QString::number(index) + ".jpg";
  }

  QTemporaryDir folder_;
  std::vector<std::unique_ptr<PatternWindow>> windows_;
  std::unique_ptr<QProcess> compositor_;
};

// Two monitors side by side: each file holds its own monitor's part of the
// desktop, as ffmpeg grabs that part of the X server's picture.
// The quantizer values of every table of a JPEG file, in file order; empty
// when the file is not a JPEG (no start-of-image marker).
std::vector<int> JpegQuantizers(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray b = f.readAll();
  auto at = [&](int i) { return int(uchar(b[i])); };
  if (b.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return {};
  std::vector<int> values;
  for (int i = 2; i + 4 <= b.size() && at(i) == 0xFF && at(i + 1) != 0xDA;) {
    const int length = at(i + 2) * 256 + at(i + 3);
    if (at(i + 1) == 0xDB) {
      for (int t = i + 4; t < i + 2 + length && t < b.size();) {
        const bool wide = (at(t) >> 4) != 0;
        for (int k = 0; k < 64; ++k) values.push_back(wide ? at(t + 1 + 2 * k) * 256 + at(t + 2 + 2 * k) : at(t + 1 + k));
        t += 1 + 64 * (wide ? 2 : 1);
      }
    }
    i += 2 + length;
  }
  return values;
}

TEST_F(ScreenMarkCaptureTest, EveryMonitorIsWrittenAsTheXServerShowsIt) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2) << "two RandR monitors, two screens";
  ASSERT_EQ(screens[0]->geometry(), QRect(0, 0, 700, 480));
  ASSERT_EQ(screens[1]->geometry(), QRect(700, 0, 580, 360));
  const cv::Mat first = MakePattern(300, 200, 0);
  const cv::Mat second = MakePattern(200, 150, 12);
  Show(screens[0], QPoint(40, 30), first);
  Show(screens[1], QPoint(100, 90), second);

  crv::testing::LogCapture log;
  QList<QString> paths = {"stale/path.jpg"};
  Rureva::CaptureAllMonitorsToMarkFiles(folder_.path(), "61234", paths);
  ASSERT_EQ(paths, (QList<QString>{MarkPath("61234", 0), MarkPath("61234", 1)}));
  EXPECT_TRUE(log.Contains("CaptureAllMonitorsToMarkFiles pixmap 0 size 700x480 geometry 0,0 700x480")) << log.Text();
  EXPECT_TRUE(log.Contains("CaptureAllMonitorsToMarkFiles pixmap 1 size 580x360 geometry 700,0 580x360"))
      << log.Text();

  const struct {
    int screen;
    QRect area;
    cv::Rect window;
    const cv::Mat* pattern;
  } expected[] = {{0, QRect(0, 0, 700, 480), cv::Rect(40, 30, 300, 200), &first},
                  {1, QRect(700, 0, 580, 360), cv::Rect(100, 90, 200, 150), &second}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.screen);
    const cv::Mat mark = cv::imread(paths[e.screen].toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(mark.empty());
    EXPECT_EQ(JpegQuantizers(paths[e.screen]), std::vector<int>(128, 1))
        << "a baseline JPEG at quality 100: two tables of 64 ones";
    EXPECT_EQ(mark.cols, e.area.width());
    EXPECT_EQ(mark.rows, e.area.height());
    const cv::Mat grabbed = FfmpegGrab(e.area, folder_.path() + "/ffmpeg.png");
    ASSERT_FALSE(grabbed.empty());
    EXPECT_LT(MeanAbsDiff(mark, grabbed), 2.0) << "the mark is not what the X server shows there";
    EXPECT_LT(MeanAbsDiff(mark(e.window), *e.pattern), 8.0) << "the window's picture is not in the mark";
    // The window sits at its own pixel of the monitor, not one beside it.
    cv::Mat score;
    cv::matchTemplate(mark, *e.pattern, score, cv::TM_SQDIFF);
    cv::Point best;
    cv::minMaxLoc(score, nullptr, nullptr, &best, nullptr);
    EXPECT_EQ(best, e.window.tl());
    // The other monitor's picture in the same place would not pass.
    const cv::Mat& other = e.pattern == &first ? second : first;
    const cv::Rect swapped(e.window.x, e.window.y, other.cols, other.rows);
    if ((swapped & cv::Rect(0, 0, mark.cols, mark.rows)) == swapped) {
      EXPECT_GT(MeanAbsDiff(mark(swapped), other), 20.0);
    }
  }
}

// Every way a monitor's file can fail leaves that monitor out and the rest
// of the call going; the log names the monitor or the path.
TEST_F(ScreenMarkCaptureTest, AMonitorThatCannotBeWrittenIsLoggedAndLeftOut) {
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  QFile blocker(folder_.path() + "/not-a-folder");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The first monitor's file name is taken by a folder: only its save fails.
  ASSERT_TRUE(QDir().mkpath(MarkPath("777", 0)));

  const struct {
    const char* name;
    QString folder;
    QString mark_id;
    std::vector<int> written;
    std::vector<std::string> errors;
  } cases[] = {
      {"no mark id", folder_.path(), "", {},
       {"failed to resolve path for screen 0", "failed to resolve path for screen 1"}},
      {"no recording folder", "", "555", {},
       {"failed to resolve path for screen 0", "failed to resolve path for screen 1"}},
      {"folder cannot be made", folder_.path() + "/not-a-folder", "556", {},
       {"failed to resolve path for screen 0", "failed to resolve path for screen 1"}},
      {"one file cannot be saved", folder_.path(), "777", {1},
       {"failed to save JPG: " + MarkPath("777", 0).toStdString()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crv::testing::LogCapture log;
    QList<QString> paths = {"left/over.jpg"};
    Rureva::CaptureAllMonitorsToMarkFiles(c.folder, c.mark_id, paths);
    QList<QString> want;
    for (int index : c.written) want.append(MarkPath(c.mark_id, index));
    EXPECT_EQ(paths, want);
    for (const auto& error : c.errors) EXPECT_TRUE(log.ContainsError(error)) << error << "\n" << log.Text();
    for (const QString& path : paths) EXPECT_FALSE(cv::imread(path.toStdString()).empty()) << path.toStdString();
  }
  EXPECT_TRUE(QFileInfo(MarkPath("777", 0)).isDir()) << "the folder in the way stays";
}

// A monitor whose grab gives no picture is logged and left out; the other
// monitors are still written, from the area of the screen's own corner.
TEST_F(ScreenMarkCaptureTest, AMonitorWhoseGrabGivesNoPictureIsLoggedAndLeftOut) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  QList<QRect> asked;
  Rureva::SetScreenGrabFunction([&](QScreen* screen, const QRect& area) {
    asked.append(area);
    return screen == screens[0] ? QPixmap() : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  });
  struct GrabGuard {
    ~GrabGuard() { Rureva::SetScreenGrabFunction(nullptr); }
  } guard;
  crv::testing::LogCapture log;
  QList<QString> paths = {"left/over.jpg"};
  Rureva::CaptureAllMonitorsToMarkFiles(folder_.path(), "4242", paths);
  EXPECT_EQ(asked, (QList<QRect>{QRect(0, 0, 700, 480), QRect(0, 0, 580, 360)}));
  EXPECT_EQ(paths, QList<QString>{MarkPath("4242", 1)});
  EXPECT_TRUE(log.ContainsError("CaptureAllMonitorsToMarkFiles: pixmap is null for screen 0")) << log.Text();
  EXPECT_FALSE(log.Contains("pixmap is null for screen 1")) << log.Text();
  EXPECT_FALSE(QFileInfo::exists(MarkPath("4242", 0)));
  const cv::Mat written = cv::imread(paths.value(0).toStdString(), cv::IMREAD_COLOR);
  EXPECT_EQ(written.cols, 580);
  EXPECT_EQ(written.rows, 360);
}

// A monitor's file that the disk cuts short is not listed, and the file of
// an earlier grab under that name stays whole.
TEST_F(ScreenMarkCaptureTest, AFileTheDiskCutsShortIsNotListed) {
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  Show(QGuiApplication::screens()[1], QPoint(100, 90), MakePattern(200, 150, 12));
  QList<QString> paths;
  Rureva::CaptureAllMonitorsToMarkFiles(folder_.path(), "888", paths);
  ASSERT_EQ(paths, (QList<QString>{MarkPath("888", 0), MarkPath("888", 1)}));
  QFile earlier(MarkPath("888", 1));
  ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
  const QByteArray before = earlier.readAll();
  earlier.close();
  ASSERT_FALSE(cv::imdecode(std::vector<uchar>(before.begin(), before.end()), cv::IMREAD_COLOR).empty());

  // The same picture again, refused at its last byte: the end of a file
  // sits in the file's buffer until the commit.
  {
    veyra_test::FileSizeLimit refuse(static_cast<rlim_t>(before.size() - 1), false);
    Rureva::CaptureAllMonitorsToMarkFiles(folder_.path(), "888", paths);
  }
  EXPECT_FALSE(paths.contains(MarkPath("888", 1))) << paths.join(", ").toStdString();
  ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
  EXPECT_EQ(earlier.readAll(), before) << "the earlier file was replaced";
  EXPECT_EQ(QDir(QFileInfo(MarkPath("888", 1)).absolutePath()).entryList(QDir::Files),
            (QStringList{QFileInfo(MarkPath("888", 0)).fileName(), QFileInfo(MarkPath("888", 1)).fileName()}))
      << "no temporary file is left";
}

// Under a compositing manager the hider's windows leave the grab while it
// lives and come back after; windows that were hidden, child windows and
// windows destroyed meanwhile are left alone.
TEST_F(ScreenMarkCaptureTest, TheHiderTakesItsWindowsOutOfTheGrabUnderACompositor) {
  if (!StartCompositor()) GTEST_FAIL() << "no X11 compositing manager (xcompmgr) to run";
  QScreen* screen = QGuiApplication::screens().at(0);
  const cv::Mat pattern = MakePattern(300, 200, 0);
  const cv::Rect area(40, 30, 300, 200);
  PatternWindow* shown = Show(screen, QPoint(40, 30), pattern);
  PatternWindow* doomed = Show(screen, QPoint(400, 300), MakePattern(100, 100, 5));
  PatternWindow hidden(pattern);
  hidden.create();
  QWindow child(shown);
  child.setGeometry(10, 10, 20, 20);
  child.show();

  {
    Rureva::ScopedSelfWindowHider hider;
    ASSERT_EQ(hider.windows().size(), 2) << "only the visible top-level windows";
    const QSet<QWindow*> listed = {hider.windows().at(0).data(), hider.windows().at(1).data()};
    EXPECT_EQ(listed, (QSet<QWindow*>{shown, doomed}));
    WaitForWindowHideToTakeEffect(200);
    QList<QString> paths;
    Rureva::CaptureAllMonitorsToMarkFiles(folder_.path(), "900", paths);
    ASSERT_FALSE(paths.isEmpty());
    const cv::Mat mark = cv::imread(paths[0].toStdString(), cv::IMREAD_COLOR);
    EXPECT_GT(MeanAbsDiff(mark(area), pattern), 20.0) << "the window is still in the grab";
    const cv::Mat grabbed = FfmpegGrab(screen->geometry(), folder_.path() + "/hidden.png");
    EXPECT_LT(MeanAbsDiff(mark, grabbed), 2.0) << "the mark is not what the X server shows";
    EXPECT_FALSE(hidden.isVisible());

    // A window destroyed while hidden is skipped at the restore.
    const int doomed_at = hider.windows().at(0).data() == doomed ? 0 : 1;
    windows_.pop_back();
    EXPECT_TRUE(hider.windows().at(doomed_at).isNull());
    hider.Restore();
    EXPECT_DOUBLE_EQ(shown->opacity(), 1.0);
    // Restored once: the destructor does not make the window opaque again.
    shown->setOpacity(0.5);
  }
  EXPECT_DOUBLE_EQ(shown->opacity(), 0.5);
  shown->setOpacity(1.0);
  EXPECT_TRUE(PumpUntil([&] { return MeanAbsDiff(GrabWithQt(screen)(area), pattern) < 8.0; }))
      << "the window did not come back into the grab";
}

// Without a compositor no window can leave a grab: the hider says so once
// and the window stays in the picture rather than a pretence of hiding.
TEST_F(ScreenMarkCaptureTest, WithoutACompositorTheWindowsStayInTheGrab) {
  QScreen* screen = QGuiApplication::screens().at(0);
  const cv::Mat pattern = MakePattern(300, 200, 3);
  PatternWindow* shown = Show(screen, QPoint(40, 30), pattern);
  ASSERT_FALSE(windowsharing::CompositorRunningFor(uintptr_t(shown->winId())));
  crv::testing::LogCapture log;
  {
    Rureva::ScopedSelfWindowHider hider;
    EXPECT_EQ(hider.windows().size(), 1);
    WaitForWindowHideToTakeEffect(50);
    EXPECT_DOUBLE_EQ(shown->opacity(), 1.0);
    QList<QString> paths;
    Rureva::CaptureAllMonitorsToMarkFiles(folder_.path(), "901", paths);
    ASSERT_FALSE(paths.isEmpty());
    const cv::Mat mark = cv::imread(paths[0].toStdString(), cv::IMREAD_COLOR);
    EXPECT_LT(MeanAbsDiff(mark(cv::Rect(40, 30, 300, 200)), pattern), 8.0);
  }
  EXPECT_TRUE(log.Contains("leaving a window out of screen captures is not available")) << log.Text();
}

TEST_F(ScreenMarkCaptureTest, AHiderWithoutWindowsListsNothing) {
  Rureva::ScopedSelfWindowHider hider;
  EXPECT_TRUE(hider.windows().isEmpty());
  hider.Restore();
  hider.Restore();
}

// The wait lets the GUI thread run: timers fire and queued calls arrive
// while it lasts.
TEST_F(ScreenMarkCaptureTest, TheWaitKeepsTheEventLoopRunning) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  bool queued = false;
  QMetaObject::invokeMethod(&timer, [&] { queued = true; }, Qt::QueuedConnection);
  QElapsedTimer waited;
  waited.start();
  WaitForWindowHideToTakeEffect(200);
  // A coarse timer may fire up to 5% early, never more.
  EXPECT_GE(waited.elapsed(), 190);
  EXPECT_TRUE(queued);
  EXPECT_GE(ticks, 2);
}

// The wait first handles what is pending and then waits its full time: work
// that was queued before it does not shorten it.
TEST_F(ScreenMarkCaptureTest, TheWaitLastsItsTimeAfterThePendingWork) {
  QObject context;
  QMetaObject::invokeMethod(&context, [] { QThread::msleep(300); }, Qt::QueuedConnection);
  QElapsedTimer waited;
  waited.start();
  WaitForWindowHideToTakeEffect(200);
  EXPECT_GE(waited.elapsed(), 300 + 190);
}

}  // namespace
