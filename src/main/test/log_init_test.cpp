/*
 * Checks the application's log set-up: what the Qt message handler writes, which day folder and
 * file a start opens, and which old folders it removes. The first test calls the handler directly
 * and reads the captured console, while the second runs InitLogPath in this process and sends a
 * qWarning through to the file. The last one starts this same test again as child processes under
 * a stopped clock, so that two starts fall in the same second. Parent and child talk through an
 * environment variable on the way in and a "DAY=" line on the way out.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "llog/llog.h"
#include "main/log_init.h"
#include "main_test_support.h"
#include "testing/frozen_clock.h"
#include "utilities/helper/helper.h"

namespace {

// A file that cannot be opened reads as empty text, so a missing log shows up as a failed search
// in the caller.
std::string ReadLog(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

TEST(LogInitTest, MessagesAreFilteredAndCarryTheirContext) {
  main_test::EnsureMainTestApp();
  // The expected text fixes the spacing: the prefix ends in two spaces and the message is not
  // trimmed, so " binding loop " gives three spaces before "binding" and one before the comma. The
  // dropped messages differ in letter case and one has spaces around it. Null file and function
  // pointers must come out as empty text.
  struct Case {
    QtMsgType type;
    const char* file;
    const char* function;
    QString message;
    std::string expected;  // empty: nothing is logged
  } cases[] = {
      {QtWarningMsg, "view.qml", "onClicked", "  Using SG ANIMATION DRIVER now  ", ""},
      {QtDebugMsg, nullptr, nullptr, "Animation Driver Switched", ""},
      {QtWarningMsg, "view.qml", "onClicked", " binding loop ",
       "framework message:   binding loop , source file: view.qml, source function: onClicked\n"},
      {QtCriticalMsg, nullptr, nullptr, "no context",
       "framework message:  no context, source file: , source function: \n"},
  };
  for (const Case& c : cases) {
    QMessageLogContext context(c.file, 12, c.function, "qt.category");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CustomQtMessageHandler(c.type, context, c.message);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << "every type is logged at info level";
    if (c.expected.empty()) {
      EXPECT_EQ(out, "") << c.message.toStdString();
      continue;
    }
    // Without this check a shorter output would make the unsigned subtraction below wrap, and
    // substr would throw instead of the test failing cleanly.
    ASSERT_GE(out.size(), c.expected.size());
    EXPECT_EQ(out.substr(out.size() - c.expected.size()), c.expected);
    EXPECT_NE(out.find(" I log_init.cpp:"), std::string::npos) << "the handler's own position: " << out;
    EXPECT_EQ(out.find("qt.category"), std::string::npos);
  }
}

TEST(LogInitTest, OpensTodaysFileRoutesQtAndCleansOldFolders) {
  main_test::EnsureMainTestApp();
  const QString log_dir = Rureva::Helper::LogDirectory();
  // The limit is tested on both sides: a folder 30 days old goes, one 29 days old stays. The third
  // is 90 days old and stays because of its prefix.
  const QDate today = QDate::currentDate();
  const QString old_day = today.addDays(-30).toString("yyyy_MM_dd");
  const QString kept_day = today.addDays(-29).toString("yyyy_MM_dd");
  const QString camera_day = "virtual_camera_" + today.addDays(-90).toString("yyyy_MM_dd");
  for (const QString& d : {old_day, kept_day, camera_day}) ASSERT_TRUE(QDir().mkpath(log_dir + "/" + d));

  // The folder and file are named by the clock, which may pass a second or midnight during the
  // call, so the names are accepted for either moment.
  const QDateTime before = QDateTime::currentDateTime();
  testing::internal::CaptureStderr();
  const std::string day = InitLogPath();
  const std::string err = testing::internal::GetCapturedStderr();
  const QDateTime after = QDateTime::currentDateTime();
  EXPECT_EQ(err.find("failed to create log dir"), std::string::npos) << err;

  EXPECT_FALSE(QDir(log_dir + "/" + old_day).exists());
  EXPECT_TRUE(QDir(log_dir + "/" + kept_day).exists());
  EXPECT_TRUE(QDir(log_dir + "/" + camera_day).exists());

  const QString day_dir = QString::fromStdString(day);
  EXPECT_TRUE(day_dir == log_dir + "/" + before.toString("yyyy_MM_dd") ||
              day_dir == log_dir + "/" + after.toString("yyyy_MM_dd"));
  const QStringList files = QDir(day_dir).entryList({"*.log"}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(files[0] == before.toString("hh_mm_ss") + ".log" || files[0] == after.toString("hh_mm_ss") + ".log")
      << files[0].toStdString();

  testing::internal::CaptureStdout();
  qWarning("routed %d", 42);
  // Qt's default handler is put back so that tests run later in this process do not log through
  // this one.
  qInstallMessageHandler(nullptr);
  testing::internal::GetCapturedStdout();
  const std::string text = ReadLog(day_dir + "/" + files[0]);
  EXPECT_NE(text.find("framework message:  routed 42, source file: "), std::string::npos) << text;
}

// Starts at a given time: the test program runs this one test again in a
// child whose wall clock libfaketime stops at 09:05:07 on 2 March (UTC; the
// steady clock runs on), over one data folder shared by the children.
TEST(LogInitTest, StartsAtAGivenTimeShareTheirDayFolderAndFile) {
  // In the child the test body is only this block; the return keeps it from starting children of
  // its own.
  if (const char* start = std::getenv("LOG_INIT_CHILD")) {
    // QCoreApplication holds argc by reference and uses argv for its whole life, so both must
    // outlive it.
    static int argc = 1;
    static char name[] = "main_entry_test";
    static char* argv[] = {name, nullptr};
    QCoreApplication::setOrganizationName("Corvana");
    QCoreApplication::setApplicationName("Corvana Veyra Controller");
    QCoreApplication app(argc, argv);
    const std::string day = InitLogPath();
    LLOGI << "log line of start " << start;
    std::printf("DAY=%s\n", day.c_str());
    std::fflush(stdout);
    return;
  }
  if (!frozen_clock_testing::FakeTimeInstalled()) GTEST_FAIL() << "libfaketime is not installed (scripts/install-deps)";
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const std::string home = root.path().toStdString();
  auto start = [&](const char* label) {
    // Stays -1, and so fails the check below, unless the run stores an exit status.
    int status = -1;
    const std::string out = frozen_clock_testing::RunThisTestAt(
        "2027-03-02 09:05:07",
        std::string("LOG_INIT_CHILD=") + label + " HOME='" + home + "' XDG_DATA_HOME='" + home +
            "/data' XDG_CONFIG_HOME='" + home + "/config'",
        "LogInitTest.StartsAtAGivenTimeShareTheirDayFolderAndFile", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  };
  // Takes the text between "DAY=" and the line end: for "DAY=/x\n" the marker is at 0 and the
  // newline at 6, so 6 - 0 - 4 = 2 characters. With no marker the result is a null string.
  auto day_of = [](const std::string& out) {
    const size_t at = out.find("DAY=");
    if (at == std::string::npos) return QString();
    return QString::fromStdString(out.substr(at + 4, out.find('\n', at) - at - 4));
  };

  const std::string first = start("first");
  const QString day_dir = day_of(first);
  ASSERT_TRUE(day_dir.endsWith("/log/2027_03_02")) << first;
  const QString log_dir = QFileInfo(day_dir).absolutePath();
  // Shows that the child took the folders given in its environment and did not write to the user's
  // own data.
  EXPECT_TRUE(log_dir.startsWith(root.path())) << log_dir.toStdString();
  const std::string second = start("second");
  EXPECT_EQ(day_of(second), day_dir) << second;
  EXPECT_EQ(QDir(day_dir).entryList(QDir::Files), QStringList{"09_05_07.log"});
  const std::string text = ReadLog(day_dir + "/09_05_07.log");
  const size_t one = text.find("log line of start first");
  const size_t two = text.find("log line of start second");
  EXPECT_NE(one, std::string::npos) << "the second start appends: " << text;
  EXPECT_NE(two, std::string::npos) << text;
  // The order matters as well as the presence: the later start's line must follow the earlier one
  // in the shared file.
  EXPECT_LT(one, two);

  // A file where the day folder belongs: the folder cannot be made, and the
  // start goes on with the console only.
  ASSERT_TRUE(QDir(day_dir).removeRecursively());
  QFile blocker(day_dir);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  // Dates the file five minutes before the children's stopped time, in place of the real clock's
  // time.
  ASSERT_TRUE(blocker.setFileTime(QDateTime(QDate(2027, 3, 2), QTime(9, 0), Qt::UTC),
                                  QFileDevice::FileModificationTime));
  blocker.close();
  const std::string blocked = start("blocked");
  EXPECT_NE(blocked.find("failed to create log dir\n"), std::string::npos) << blocked;
  EXPECT_EQ(day_of(blocked), day_dir) << "the day folder is answered all the same";
  EXPECT_NE(blocked.find("log line of start blocked"), std::string::npos) << "the console still logs";
  // The start must leave the file in the way as it was, neither deleting it nor putting a folder
  // there.
  EXPECT_TRUE(QFileInfo(day_dir).isFile());
}

}  // namespace
