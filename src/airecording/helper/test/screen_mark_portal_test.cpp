// Screen marks taken through the desktop portal (as under Wayland): a
// stand-in portal on a private bus hands out a picture of the whole
// desktop, which is cut into the files of the two monitors side by side.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "airecording/helper/screen_mark_capture_helper.h"
#include "fake_portal_session.h"
#include "llog/log_capture.h"

namespace {

// A desktop picture whose every part differs from every other.
cv::Mat MakeDesktop(int width, int height) {
  cv::Mat bgr(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bgr.at<cv::Vec3b>(y, x) =
          cv::Vec3b(uchar(((x / 32) + (y / 32)) % 2 ? 210 : 40), uchar(255 * y / height), uchar(255 * x / width));
  return bgr;
}

double MeanDiff(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size()) return 1e9;
  const cv::Scalar m = cv::mean(cv::abs(a - b) + cv::abs(b - a));
  return (m[0] + m[1] + m[2]) / 3.0;
}

class ScreenMarkPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFileInfo("/usr/bin/dbus-daemon").isExecutable()) GTEST_FAIL() << "no dbus-daemon";
    ASSERT_TRUE(root_.isValid());
    address_ = bus_.Start(root_.path() + "/bus");
    ASSERT_FALSE(address_.isEmpty());
    bus_env_ = std::make_unique<fake_portal::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    QDir().mkpath(root_.path() + "/shots");
  }
  QString MarkPath(const QString& id, int index) const {
    return root_.path() + "/meeting/markscache/" + id + "_" + QString::number(index) + ".jpg";
  }
  QString Png(const cv::Mat& picture) {
    const QString path = root_.path() + "/desktop.png";
    cv::imwrite(path.toStdString(), picture);
    return path;
  }

  QTemporaryDir root_;
  fake_portal::PrivateBus bus_;
  fake_portal::Portal portal_;
  QString address_;
  std::unique_ptr<fake_portal::ScopedEnv> bus_env_;
};

// The picture at the monitors' layout, at one and at two device pixels per
// point, is cut per monitor; a picture of another shape is kept whole.
TEST_F(ScreenMarkPortalTest, ThePortalsPictureBecomesTheMonitorsFiles) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  QRect layout;
  for (QScreen* screen : screens) layout = layout.united(screen->geometry());
  const struct {
    const char* name;
    double scale;       // device pixels per point; 0: a picture of another shape
    bool per_monitor;
  } cases[] = {{"layout", 1.0, true}, {"high density", 2.0, true}, {"another shape", 0.0, false}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat desktop = c.scale > 0 ? MakeDesktop(int(layout.width() * c.scale), int(layout.height() * c.scale))
                                        : MakeDesktop(333, 222);
    ASSERT_TRUE(portal_.Start(address_, "copy", Png(desktop), root_.path() + "/shots"));
    const QString id = QString("70%1").arg(++round);
    QList<QString> paths = {"stale.jpg"};
    Rureva::CaptureAllMonitorsThroughPortalToMarkFiles(root_.path() + "/meeting", id, paths, 30000);
    if (!c.per_monitor) {
      ASSERT_EQ(paths, QList<QString>{MarkPath(id, 0)});
      EXPECT_LT(MeanDiff(cv::imread(paths[0].toStdString()), desktop), 8.0);
    } else {
      ASSERT_EQ(paths.size(), screens.size());
      for (int i = 0; i < screens.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(paths[i], MarkPath(id, i));
        const QRect g = screens[i]->geometry().translated(-layout.topLeft());
        const cv::Rect cut(int(g.x() * c.scale), int(g.y() * c.scale), int(g.width() * c.scale),
                           int(g.height() * c.scale));
        const cv::Mat mark = cv::imread(paths[i].toStdString());
        ASSERT_EQ(mark.cols, cut.width);
        ASSERT_EQ(mark.rows, cut.height);
        // JPEG at quality 100 still blurs the colour of the checker's edges
        // a little; a cut off by half a checker square is far off.
        EXPECT_LT(MeanDiff(mark, desktop(cut)), 8.0) << "not this monitor's part of the desktop";
        const int shift = cut.x + cut.width + 16 <= desktop.cols ? 16 : -16;
        EXPECT_GT(MeanDiff(mark, desktop(cut + cv::Point(shift, 0))), 20.0) << "the check cannot tell a shift";
      }
    }
    EXPECT_TRUE(QDir(root_.path() + "/shots").isEmpty()) << "the portal's copy is removed";
    portal_.Stop();
  }
}

// An X session under a Wayland compositor takes the desktop from the portal
// when there is one, and grabs the X server's screens when there is none.
TEST_F(ScreenMarkPortalTest, AnXSessionUnderWaylandAsksThePortalWhenThereIsOne) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
  QRect layout;
  for (QScreen* screen : screens) layout = layout.united(screen->geometry());
  fake_portal::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-test");

  QList<QString> paths;
  Rureva::CaptureAllMonitorsToMarkFiles(root_.path() + "/meeting", "7101", paths);
  ASSERT_EQ(paths.size(), screens.size()) << "without a portal the X server's screens are grabbed";
  for (int i = 0; i < screens.size(); ++i) {
    const cv::Mat mark = cv::imread(paths[i].toStdString());
    EXPECT_EQ(mark.cols, screens[i]->geometry().width());
    EXPECT_EQ(mark.rows, screens[i]->geometry().height());
  }

  const cv::Mat desktop = MakeDesktop(layout.width(), layout.height());
  ASSERT_TRUE(portal_.Start(address_, "copy", Png(desktop), root_.path() + "/shots"));
  Rureva::CaptureAllMonitorsToMarkFiles(root_.path() + "/meeting", "7102", paths);
  ASSERT_EQ(paths.size(), screens.size());
  for (int i = 0; i < screens.size(); ++i) {
    SCOPED_TRACE(i);
    const QRect g = screens[i]->geometry().translated(-layout.topLeft());
    EXPECT_LT(MeanDiff(cv::imread(paths[i].toStdString()), desktop(cv::Rect(g.x(), g.y(), g.width(), g.height()))),
              8.0)
        << "the portal's desktop is not in the mark";
  }
  portal_.Stop();
}

// Monitors that show the same part of the desktop (mirrored, or overlapping
// anywhere, whichever two they are) keep the picture whole as the file of
// monitor 0; monitors side by side, in any order and with a gone screen
// among them, are cut out each at its own place.
TEST(ScreenMarkDesktopPictureTest, OverlappingMonitorsKeepThePictureWhole) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const struct {
    const char* name;
    QList<QRect> monitors;
    int rows;  // of the desktop picture, 1280 columns wide
    bool per_monitor;
  } cases[] = {
      {"side by side", {QRect(0, 0, 700, 480), QRect(700, 0, 580, 360)}, 480, true},
      {"right one first", {QRect(700, 0, 580, 360), QRect(0, 0, 700, 480)}, 480, true},
      {"a gone screen between", {QRect(0, 0, 700, 480), QRect(), QRect(700, 0, 580, 360)}, 480, true},
      {"one row more than the layout", {QRect(0, 0, 700, 480), QRect(700, 0, 580, 360)}, 481, false},
      {"mirrored", {QRect(0, 0, 1280, 480), QRect(0, 0, 1280, 480)}, 480, false},
      {"first two overlap", {QRect(0, 0, 700, 480), QRect(600, 0, 680, 360)}, 480, false},
      {"first and last overlap", {QRect(0, 0, 640, 480), QRect(640, 0, 640, 240), QRect(600, 240, 680, 240)}, 480,
       false},
      {"last two overlap", {QRect(0, 0, 640, 480), QRect(640, 0, 640, 300), QRect(640, 200, 640, 280)}, 480, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat desktop = MakeDesktop(1280, c.rows);
    const QImage picture(desktop.data, desktop.cols, desktop.rows, int(desktop.step), QImage::Format_BGR888);
    const QString folder = root.path() + "/meeting";
    const QString id = QString("90%1").arg(++round);
    QList<QString> paths = {"stale.jpg"};
    Rureva::SaveDesktopPictureToMarkFiles(picture, c.monitors, folder, id, paths);
    const auto mark_path = [&](int index) {
      return folder + "/markscache/" + id + "_" + QString::number(index) + ".jpg";
    };
    if (!c.per_monitor) {
      ASSERT_EQ(paths, QList<QString>{mark_path(0)});
      EXPECT_LT(MeanDiff(cv::imread(paths[0].toStdString()), desktop), 8.0);
      EXPECT_FALSE(QFileInfo::exists(mark_path(1)));
      continue;
    }
    QList<QString> want;
    for (int i = 0; i < c.monitors.size(); ++i) {
      if (!c.monitors[i].isEmpty()) want << mark_path(i);
    }
    ASSERT_EQ(paths, want);
    for (int i = 0; i < c.monitors.size(); ++i) {
      if (c.monitors[i].isEmpty()) continue;
      const QRect& g = c.monitors[i];
      const cv::Mat mark = cv::imread(mark_path(i).toStdString());
      EXPECT_LT(MeanDiff(mark, desktop(cv::Rect(g.x(), g.y(), g.width(), g.height()))), 8.0) << i;
    }
  }
}

// A portal that declines, fails, never answers or names a picture that is
// not ours leaves no file and says why; without a portal nothing is asked.
TEST_F(ScreenMarkPortalTest, APortalThatGivesNoPictureLeavesNoMark) {
  const struct {
    const char* name;
    const char* mode;
    QString uri;
    int timeout_ms;
    const char* error;
  } cases[] = {
      {"cancelled", "cancel", "", 30000, "the desktop portal took no screen shot (cancelled)"},
      {"failed", "fail", "", 30000, "the desktop portal took no screen shot (failed)"},
      {"no answer", "silent", "", 1000, "the desktop portal took no screen shot (no answer)"},
      {"not a file", "uri", "data:image/png;base64,AAAA", 30000, "the desktop portal took no screen shot (refused)"},
      {"no portal", nullptr, "", 30000, "the desktop portal took no screen shot (no portal)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mode != nullptr) {
      ASSERT_TRUE(portal_.Start(address_, c.mode, QString(), QString(), c.uri));
    }
    crv::testing::LogCapture log;
    QList<QString> paths = {"stale.jpg"};
    Rureva::CaptureAllMonitorsThroughPortalToMarkFiles(root_.path() + "/meeting", "800", paths, c.timeout_ms);
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_TRUE(log.ContainsError(c.error)) << log.Text();
    EXPECT_FALSE(QFileInfo::exists(MarkPath("800", 0)));
    portal_.Stop();
  }
}

TEST(ScreenMarkRouteTest, QtGrabsWhereItCanAndThePortalServesWayland) {
  using Rureva::ScreenMarkRoute;
  const struct {
    const char* platform;
    bool wayland_session;
    bool portal;
    ScreenMarkRoute route;
  } cases[] = {{"xcb", false, false, ScreenMarkRoute::QtGrab},
               {"xcb", false, true, ScreenMarkRoute::QtGrab},
               {"offscreen", false, false, ScreenMarkRoute::QtGrab},
               {"wayland", true, true, ScreenMarkRoute::Portal},
               {"wayland-egl", true, true, ScreenMarkRoute::Portal},
               {"wayland", true, false, ScreenMarkRoute::Unavailable},
               // XWayland: the portal where there is one, else the X grab.
               {"xcb", true, true, ScreenMarkRoute::Portal},
               {"xcb", true, false, ScreenMarkRoute::QtGrab},
               {"offscreen", true, true, ScreenMarkRoute::QtGrab}};
  for (const auto& c : cases) {
    EXPECT_EQ(Rureva::ChooseScreenMarkRoute(c.platform, c.wayland_session, c.portal), c.route)
        << c.platform << " " << c.wayland_session << " " << c.portal;
  }
}

}  // namespace
