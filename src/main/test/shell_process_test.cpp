#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QImage>

#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "main_test_support.h"

namespace {

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits until `path` holds `needle`; false after the deadline.
bool WaitForText(const QString& path, const QByteArray& needle, int timeout_ms = 30000) {
  QDeadlineTimer deadline(timeout_ms);
  while (!ReadFile(path).contains(needle)) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  return true;
}

// Whether `pid` names a process that has not ended (a zombie has ended).
bool ProcessAlive(pid_t pid) {
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  const int close = text.lastIndexOf(')');
  return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

// Waits for a process the test did not start itself (a relaunched successor)
// to end, so that it never writes into the test's folder after the test; one
// still running after the deadline is killed.
void AwaitForeignExit(pid_t pid, int timeout_ms = 30000) {
  QDeadlineTimer deadline(timeout_ms);
  while (ProcessAlive(pid) && !deadline.hasExpired()) QThread::msleep(20);
  if (ProcessAlive(pid)) {
    ADD_FAILURE() << "process " << pid << " did not end by itself";
    ::kill(pid, SIGKILL);
  }
}

QString AppLog(const QString& root) {
  QDirIterator it(root + "/data", {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
  QString all;
  while (it.hasNext()) all += QString::fromUtf8(ReadFile(it.next()));
  return all;
}

class ShellProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    main_test::EnsureMainTestApp();
    ASSERT_TRUE(root_.isValid());
    env_ = main_test::ChildEnvironment(root_.path());
    out_ = root_.path() + "/probe.out";
  }
  void TearDown() override {
    for (auto& p : processes_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }

  QProcess* Start(const QByteArray& mode, const QStringList& args = {}) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = env_;
    env.insert("APPSHELL_PROBE_MODE", mode);
    env.insert("APPSHELL_PROBE_OUT", out_);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setStandardOutputFile(root_.path() + "/console-" + QString::number(processes_.size()) + ".txt");
    p->start(APPSHELL_PROBE, args);
    processes_.push_back(std::move(p));
    return processes_.back().get();
  }

  QTemporaryDir root_;
  QProcessEnvironment env_;
  QString out_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(ShellProcessTest, SecondStartForwardsItsArgumentsAndExits) {
  QProcess* first = Start("serve");
  ASSERT_TRUE(first->waitForStarted(10000));
  ASSERT_TRUE(WaitForText(out_, "ready")) << ReadFile(out_).toStdString();
  // Organisation, name, version, style, rounding (Round is 1), the widget
  // attribute, the glyph-cache variable and no image allocation limit.
  EXPECT_TRUE(ReadFile(out_).contains("identity Corvana|Corvana Veyra Controller|2.2.5|Basic|1|1|1|0\n"))
      << ReadFile(out_).toStdString();

  // A login URL: secret is the Base64 of "token=tk1&region=eu&endpoint=https%3A%2F%2Fexample.test".
  const QString url = "corvana://login?secret=" +
                      QString::fromLatin1(QByteArray("token=tk1&region=eu&endpoint=https%3A%2F%2Fexample.test")
                                              .toBase64());
  QProcess* restart = Start("serve", {"Restart"});
  ASSERT_TRUE(restart->waitForFinished(30000));
  EXPECT_EQ(restart->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(restart->exitCode(), 0);

  QProcess* second = Start("serve", {url});
  ASSERT_TRUE(second->waitForFinished(30000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);

  const QByteArray expected = "message " + QByteArray(APPSHELL_PROBE) + url.toUtf8() + "\n";
  ASSERT_TRUE(WaitForText(out_, expected)) << ReadFile(out_).toStdString();
  EXPECT_FALSE(ReadFile(out_).contains("Restart")) << "a relaunch marker is never forwarded";
  EXPECT_EQ(ReadFile(out_).count("message "), 1);
  EXPECT_TRUE(AppLog(root_.path()).contains("Successfully parsed login parameters from URL"));
  EXPECT_EQ(first->state(), QProcess::Running)
      << first->exitCode() << " " << ReadFile(root_.path() + "/console-0.txt").toStdString();
}

TEST_F(ShellProcessTest, ExitCode711RelaunchesAndTheSuccessorTakesOver) {
  QProcess* first = Start("restart");
  ASSERT_TRUE(first->waitForFinished(60000));
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit) << "the process ends itself cleanly";
  EXPECT_EQ(first->exitCode(), 0);
  // The successor started while the old instance was still closing; it
  // must become the primary instead of leaving as a second start.
  ASSERT_TRUE(WaitForText(out_, "restarted")) << ReadFile(out_).toStdString() << AppLog(root_.path()).toStdString();
  const QList<QByteArray> lines = ReadFile(out_).split('\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("first "));
  EXPECT_EQ(lines[1], QByteArray("closing others"));
  EXPECT_TRUE(lines[2].startsWith("restarted "));
  EXPECT_NE(lines[0].mid(6), lines[2].mid(10)) << "a new process";
  bool pid_ok = false;
  const pid_t successor = lines[2].mid(10).trimmed().toInt(&pid_ok);
  ASSERT_TRUE(pid_ok && successor > 0) << lines[2].toStdString();
  // The successor quits by itself; it must be gone before the test's folder is.
  AwaitForeignExit(successor);
  EXPECT_TRUE(AppLog(root_.path()).contains("Restart return value: 1"));

  // What the first instance changed just before it restarted is on disk.
  QDirIterator it(root_.path() + "/data", {"startup.ini"}, QDir::Files, QDirIterator::Subdirectories);
  ASSERT_TRUE(it.hasNext());
  QSettings ini(it.next(), QSettings::IniFormat);
  EXPECT_EQ(ini.value("preference/capture_path").toString(), QString("/probe/before-restart"));
}

// Beside a program without a "qml" folder no such folder is taken for the
// engine's imports (the built-in ones are).
TEST_F(ShellProcessTest, WithoutAQmlFolderNoneIsTakenForImports) {
  ASSERT_FALSE(QFileInfo::exists(QFileInfo(APPSHELL_PROBE).absolutePath() + "/qml"));
  Start("serve");
  ASSERT_TRUE(WaitForText(out_, "ready")) << ReadFile(out_).toStdString();
  const QString log = AppLog(root_.path());
  EXPECT_TRUE(log.contains("Init model and engine cost: ")) << log.toStdString();
  EXPECT_FALSE(log.contains("qml dir: ")) << log.toStdString();
  const QByteArray out = ReadFile(out_);
  const QByteArray dir = QFileInfo(APPSHELL_PROBE).absolutePath().toUtf8();
  // The built-in imports were added last, so they come first.
  EXPECT_TRUE(out.contains("engine appDir=" + dir + " imports=qrc:/qt-project.org/imports,")) << out.toStdString();
  EXPECT_FALSE(out.contains(dir + "/qml")) << out.toStdString();
}

// A main window that cannot load ends the application with -1 through its
// shutdown, instead of leaving a process without a window.
TEST_F(ShellProcessTest, AMainWindowThatCannotLoadEndsTheApplication) {
  QProcess* first = Start("noqml");
  ASSERT_TRUE(first->waitForFinished(60000)) << AppLog(root_.path()).toStdString();
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 255) << "-1 as an exit status";
  const QString log = AppLog(root_.path());
  EXPECT_TRUE(log.contains("engine load failed")) << log.toStdString();
  EXPECT_EQ(ReadFile(out_), QByteArray("closing system_tray\n"));
}

// A data folder that cannot be made is said on the console, and the
// application goes on without its organisation's folder level.
TEST_F(ShellProcessTest, AnUnusableDataFolderIsReportedAndTheLocationRetaken) {
  const QString blocked = root_.path() + "/blocked";
  {
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // a file where the data folder should be
  }
  const QString fresh = root_.path() + "/fresh";  // absent: made on the first start
  for (const QString& data_home : {blocked, fresh}) {
    QProcess probe;
    QProcessEnvironment env = env_;
    env.insert("XDG_DATA_HOME", data_home);
    env.insert("APPSHELL_PROBE_MODE", "noqml");
    env.insert("APPSHELL_PROBE_OUT", out_);
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(APPSHELL_PROBE, QStringList());
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QString console = QString::fromUtf8(probe.readAll());
    const bool unusable = data_home == blocked;
    // Once for the data folder, once more for the day's log folder inside it.
    EXPECT_EQ(console.count("failed to create log dir\n"), unusable ? 2 : 0) << console.toStdString();
    EXPECT_EQ(console.contains("app_location: " + data_home + "/Corvana Veyra Controller\n"), unusable)
        << console.toStdString();
    if (!unusable) {
      EXPECT_FALSE(console.contains("app_location: ")) << console.toStdString();
      EXPECT_TRUE(QFileInfo(fresh + "/Corvana/Corvana Veyra Controller").isDir());
    }
  }
}

// The first instance starts crash capture as the main process, with the
// day's log folder: a crash leaves a report saying so.
TEST_F(ShellProcessTest, ACrashOfTheApplicationLeavesAReportOfTheMainProcess) {
  QProcess* first = Start("crash");
  ASSERT_TRUE(first->waitForFinished(60000));
  EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
  ASSERT_TRUE(ReadFile(out_).startsWith("crashing ")) << ReadFile(out_).toStdString();
  QDirIterator logs(root_.path() + "/data", {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
  ASSERT_TRUE(logs.hasNext());
  const QString day_folder = QFileInfo(logs.next()).absolutePath();
  QStringList reports;
  QDirIterator it(root_.path() + "/data/Corvana/Corvana Veyra Controller/crashes", QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QByteArray text = ReadFile(it.next());
    if (text.contains("signal: 11 (SIGSEGV)")) reports << QString::fromUtf8(text);
  }
  ASSERT_EQ(reports.size(), 1);
  EXPECT_TRUE(reports[0].contains("  crv_process_name=main_process\n")) << reports[0].toStdString();
  EXPECT_TRUE(reports[0].contains("  log_dir=" + day_folder + "\n")) << reports[0].toStdString();
}

// Starts an Xvfb server on a free display; its display name, or empty.
QByteArray StartXvfb(QProcess& server) {
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  if (xvfb.isEmpty()) return QByteArray();
  server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1600x900x24", "-nolisten", "tcp"});
  if (!server.waitForStarted(10000)) return QByteArray();
  QByteArray display;
  QDeadlineTimer deadline(20000);
  while (!display.contains('\n') && server.waitForReadyRead(int(deadline.remainingTime()))) {
    display += server.readAllStandardOutput();
  }
  return display.trimmed();
}

TEST_F(ShellProcessTest, MainWindowScreenshotUnderXvfb) {
  QProcess server;
  const QByteArray display = StartXvfb(server);
  ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";

  env_.insert("DISPLAY", ":" + QString::fromLatin1(display));
  env_.insert("QT_QPA_PLATFORM", "xcb");
  out_ = root_.path() + "/main_window.png";
  if (qEnvironmentVariableIsSet("APPSHELL_SHOT_OUT")) out_ = qEnvironmentVariable("APPSHELL_SHOT_OUT");
  QProcess* app = Start("shot");
  const bool finished = app->waitForFinished(60000);
  server.terminate();
  server.waitForFinished(10000);
  ASSERT_TRUE(finished);
  EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app->exitCode(), 0) << AppLog(root_.path()).toStdString();

  QImage shot(out_);
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(1320, 764)) << "1320 x 724 plus the 40-pixel title bar";
  // Title bar, window background and the panel of the camera page, in the
  // light theme: the theme follows the desktop, whose palette under a bare X
  // server is Qt's light one.
  EXPECT_EQ(shot.pixelColor(600, 5).name(), QString("#e9ebef"));
  EXPECT_EQ(shot.pixelColor(5, 700).name(), QString("#f4f5f7"));
  EXPECT_EQ(shot.pixelColor(700, 500).name(), QString("#ffffff"));
  // Some text was drawn: the title bar holds more than one colour.
  const QColor bar = shot.pixelColor(600, 5);
  int drawn = 0;
  for (int x = 0; x < 400; ++x) {
    for (int y = 0; y < 40; ++y) drawn += shot.pixelColor(x, y) != bar ? 1 : 0;
  }
  EXPECT_GT(drawn, 20);
}

// The lines of the probe's report that start with `prefix`, keyed by their
// second word (or by the object name for "obj" lines).
std::map<QString, QString> ReportLines(const QString& path, const QString& prefix) {
  std::map<QString, QString> out;
  for (const QString& line : QString::fromUtf8(ReadFile(path)).split('\n', Qt::SkipEmptyParts)) {
    if (!line.startsWith(prefix + " ")) continue;
    const QStringList words = line.split(' ');
    // Paths may hold blanks: a file line's path is the rest of the line.
    const QString key = prefix == "obj" ? words.value(2) : prefix == "file" ? line.section(' ', 2) : words.value(1);
    out[key] = line;
  }
  return out;
}

// The share of sampled pixels that differ from the most common colour: a
// page that drew nothing but its background has almost none.
double Busyness(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  int total = 0;
  for (int y = area.top(); y < area.bottom(); y += 3) {
    for (int x = area.left(); x < area.right(); x += 3) {
      ++counts[image.pixel(x, y)];
      ++total;
    }
  }
  int most = 0;
  for (const auto& c : counts) most = std::max(most, c.second);
  return total == 0 ? 0 : 1.0 - double(most) / total;
}

TEST_F(ShellProcessTest, EveryPageShowsWhatIsTrueWithASimulatedCamera) {
  QProcess server;
  const QByteArray display = StartXvfb(server);
  ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";

  // The simulated camera host, as the run command starts it, on a socket in
  // the test's private folder.
  const QString socket = root_.path() + "/runtime/sim.sock";
  QProcess simulator;
  simulator.start(VEYRA_SIMULATOR_HOST, {"--socket", socket, "--camera", "4c04"});
  ASSERT_TRUE(simulator.waitForStarted(10000));
  QByteArray ready;
  QDeadlineTimer deadline(20000);
  while (!ready.contains('\n') && simulator.waitForReadyRead(int(deadline.remainingTime()))) {
    ready += simulator.readAllStandardOutput();
  }
  ASSERT_TRUE(ready.startsWith("ready ")) << ready.toStdString();

  env_.insert("DISPLAY", ":" + QString::fromLatin1(display));
  env_.insert("QT_QPA_PLATFORM", "xcb");
  env_.insert("VEYRA_SIMULATOR", socket);
  QString shots = root_.path() + "/pages";
  if (qEnvironmentVariableIsSet("APPSHELL_PAGES_OUT")) shots = qEnvironmentVariable("APPSHELL_PAGES_OUT");
  QDir().mkpath(shots);
  QFile::remove(shots + "/report.txt");
  out_ = shots + "/report.txt";
  QProcess* app = Start("pages");
  const bool finished = app->waitForFinished(150000);
  simulator.terminate();
  simulator.waitForFinished(10000);
  server.terminate();
  server.waitForFinished(10000);
  ASSERT_TRUE(finished);
  EXPECT_EQ(app->exitCode(), 0) << AppLog(root_.path()).toStdString();
  const QString report = QString::fromUtf8(ReadFile(out_));
  ASSERT_TRUE(report.contains("camera live")) << report.toStdString() << AppLog(root_.path()).toStdString();

  const auto pages = ReportLines(out_, "page");
  ASSERT_EQ(pages.size(), 4u) << report.toStdString();
  for (const auto& page : pages) {
    const QStringList words = page.second.split(' ');
    ASSERT_EQ(words.value(2), "1") << page.second.toStdString();
    const QImage shot(page.second.section(' ', 3));
    ASSERT_FALSE(shot.isNull()) << page.second.toStdString();
    // The page area right of the navigation holds drawn content.
    EXPECT_GT(Busyness(shot, QRect(230, 60, shot.width() - 250, shot.height() - 80)), 0.003) << page.first.toStdString();
  }

  const auto objects = ReportLines(out_, "obj");
  const auto shows = [&](const char* name, const char* what) {
    const auto it = objects.find(QString::fromLatin1(name));
    return it != objects.end() && it->second.contains(QString::fromLatin1(what));
  };
  // Camera page: a camera is there, so no "no camera"; photo and record are
  // possible, pause is not while nothing records; the curve editor works.
  EXPECT_TRUE(shows("noCameraNotice", "visible=0"));
  EXPECT_TRUE(shows("previewNotice", "visible=0")) << "the picture is live";
  {
    // The live picture fills the preview frame: it is neither black nor one
    // flat colour.
    const QRegularExpression rect(R"(rect=(\d+),(\d+),(\d+),(\d+))");
    const QString frame_line = objects.count(QStringLiteral("previewFrame")) ? objects.at(QStringLiteral("previewFrame")) : QString();
    const auto m = rect.match(frame_line);
    ASSERT_TRUE(m.hasMatch()) << frame_line.toStdString();
    const QRect frame(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    const QImage camera_page(pages.at(QStringLiteral("0")).section(' ', 3));
    EXPECT_GT(Busyness(camera_page, frame.adjusted(4, 4, -4, -4)), 0.3) << "no picture in the preview frame";
    EXPECT_NE(camera_page.pixel(frame.center()) & 0xFFFFFF, 0u);
  }
  {
    // The picture grows with the window: at the smallest window and at a
    // large one, the frame fills its area in one direction at the picture's
    // own shape, centred; the large window's picture is larger; and the
    // live picture covers the whole frame in the window's own pixels.
    const QRegularExpression line(
        R"(^resize (\d+) window=(\d+),(\d+) frame=(\d+),(\d+),(\d+),(\d+) area=(\d+),(\d+),(\d+),(\d+) (.+)$)",
        QRegularExpression::MultilineOption);
    struct Shown {
      QSize window;
      QRect frame, area;
      QImage shot;
    };
    std::vector<Shown> sizes;
    for (auto it = line.globalMatch(report); it.hasNext();) {
      const auto m = it.next();
      const auto n = [&m](int i) { return m.captured(i).toInt(); };
      sizes.push_back({QSize(n(2), n(3)), QRect(n(4), n(5), n(6), n(7)), QRect(n(8), n(9), n(10), n(11)),
                       QImage(m.captured(12))});
    }
    ASSERT_EQ(sizes.size(), 2u) << report.toStdString();
    EXPECT_EQ(sizes[0].window, QSize(960, 640)) << "the smallest size: 960 x 600 plus the 40-pixel title bar";
    EXPECT_EQ(sizes[1].window, QSize(1560, 860));
    for (const Shown& s : sizes) {
      SCOPED_TRACE(QString("%1x%2").arg(s.window.width()).arg(s.window.height()).toStdString());
      EXPECT_TRUE(std::abs(s.frame.width() - s.area.width()) <= 1 || std::abs(s.frame.height() - s.area.height()) <= 1)
          << "the frame does not fill its area";
      EXPECT_NEAR(double(s.frame.width()) / s.frame.height(), 16.0 / 9.0, 0.02);
      EXPECT_LE(std::abs(s.frame.center().x() - s.area.center().x()), 1);
      EXPECT_LE(std::abs(s.frame.center().y() - s.area.center().y()), 1);
      ASSERT_FALSE(s.shot.isNull());
      const QRect inner = s.frame.adjusted(6, 6, -6, -6);
      const QPoint c = inner.center();
      for (const QRect& quarter : {QRect(inner.topLeft(), c), QRect(QPoint(c.x(), inner.top()), QPoint(inner.right(), c.y())),
                                   QRect(QPoint(inner.left(), c.y()), QPoint(c.x(), inner.bottom())), QRect(c, inner.bottomRight())}) {
        EXPECT_GT(Busyness(s.shot, quarter), 0.3) << "no picture in part of the frame";
      }
    }
    EXPECT_GT(sizes[1].frame.width(), sizes[0].frame.width() * 3 / 2) << "the picture did not grow with the window";
    EXPECT_GT(sizes[1].frame.height(), sizes[0].frame.height() * 3 / 2);
  }
  EXPECT_TRUE(shows("photoButton", "visible=1 enabled=1"));
  EXPECT_TRUE(shows("recordButton", "visible=1 enabled=1 text=Record"));
  EXPECT_TRUE(shows("pauseButton", "visible=1 enabled=0"));
  EXPECT_TRUE(shows("recordingState", "text=Not recording"));
  // HDR is off on this camera, so the exposure curve can be edited; with
  // nothing selected there is no point to delete.
  EXPECT_TRUE(shows("defSplineCanvas", "visible=1 enabled=1"));
  EXPECT_TRUE(shows("curveHdrNotice", "visible=0"));
  EXPECT_TRUE(shows("curveReset", "enabled=1"));
  EXPECT_TRUE(shows("curveDelete", "enabled=0"));
  // Presets page: the camera's presets, not a notice that none is there.
  EXPECT_TRUE(shows("presetControlPage", "visible=1"));
  EXPECT_TRUE(shows("presetNoCameraNotice", "visible=0"));
  EXPECT_TRUE(shows("addPreset", "visible=1 enabled=1"));
  // Effects page: the virtual camera's effects, not the notice that they
  // are not part of this version.
  EXPECT_TRUE(shows("virtualCameraEffectsPage", "found=1"));
  EXPECT_TRUE(shows("virtualCameraEffectsPage", "visible=1 enabled=1"));
  EXPECT_TRUE(shows("effectPage", "visible=0"));
  // Settings page: the user's settings and the legal documents.
  for (const char* name : {"languageBox", "capturePathField", "recordingPathField", "recordFormatBox", "closeWindowBox",
                           "reportDataSwitch", "legalNoticeLink", "thirdPartyLicenseLink"}) {
    EXPECT_TRUE(shows(name, "visible=1 enabled=1")) << name;
  }
  EXPECT_TRUE(shows("versionText", "v2."));
  // The documents the links open exist where the application looks:
  // Resources/license beside the executable's folder.
  const auto files = ReportLines(out_, "file");
  EXPECT_EQ(files.size(), 2u);
  for (const auto& f : files) EXPECT_TRUE(f.second.startsWith("file 1 ")) << f.second.toStdString();
}

}  // namespace
