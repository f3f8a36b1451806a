#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QImage>

#include <memory>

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
  EXPECT_TRUE(AppLog(root_.path()).contains("Restart return value: 1"));

  // What the first instance changed just before it restarted is on disk.
  QDirIterator it(root_.path() + "/data", {"startup.ini"}, QDir::Files, QDirIterator::Subdirectories);
  ASSERT_TRUE(it.hasNext());
  QSettings ini(it.next(), QSettings::IniFormat);
  EXPECT_EQ(ini.value("preference/capture_path").toString(), QString("/probe/before-restart"));
}

TEST_F(ShellProcessTest, MainWindowScreenshotUnderXvfb) {
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed: no screenshot of the main window";
  QProcess server;
  server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1600x900x24", "-nolisten", "tcp"});
  ASSERT_TRUE(server.waitForStarted(10000));
  QByteArray display;
  QDeadlineTimer deadline(20000);
  while (!display.contains('\n') && server.waitForReadyRead(int(deadline.remainingTime()))) {
    display += server.readAllStandardOutput();
  }
  display = display.trimmed();
  ASSERT_FALSE(display.isEmpty()) << "Xvfb did not report its display";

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
  // Title bar, window background and the panel of the camera page.
  EXPECT_EQ(shot.pixelColor(600, 5).name(), QString("#141517"));
  EXPECT_EQ(shot.pixelColor(5, 700).name(), QString("#1b1c1f"));
  EXPECT_EQ(shot.pixelColor(700, 500).name(), QString("#24262b"));
  // Some text was drawn: the title bar holds more than one colour.
  int bright = 0;
  for (int x = 0; x < 400; ++x) {
    for (int y = 0; y < 40; ++y) bright += shot.pixelColor(x, y).lightness() > 128 ? 1 : 0;
  }
  EXPECT_GT(bright, 20);
}

}  // namespace
