#include <gtest/gtest.h>

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <string>

#include "main/log_init.h"
#include "main_test_support.h"
#include "utilities/helper/helper.h"

namespace {

std::string ReadLog(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

TEST(LogInitTest, MessagesAreFilteredAndCarryTheirContext) {
  main_test::EnsureMainTestApp();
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
    ASSERT_GE(out.size(), c.expected.size());
    EXPECT_EQ(out.substr(out.size() - c.expected.size()), c.expected);
    EXPECT_NE(out.find(" I log_init.cpp:"), std::string::npos) << "the handler's own position: " << out;
    EXPECT_EQ(out.find("qt.category"), std::string::npos);
  }
}

TEST(LogInitTest, OpensTodaysFileRoutesQtAndCleansOldFolders) {
  main_test::EnsureMainTestApp();
  const QString log_dir = Rureva::Helper::LogDirectory();
  const QDate today = QDate::currentDate();
  const QString old_day = today.addDays(-30).toString("yyyy_MM_dd");
  const QString kept_day = today.addDays(-29).toString("yyyy_MM_dd");
  const QString camera_day = "virtual_camera_" + today.addDays(-90).toString("yyyy_MM_dd");
  for (const QString& d : {old_day, kept_day, camera_day}) ASSERT_TRUE(QDir().mkpath(log_dir + "/" + d));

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
  qInstallMessageHandler(nullptr);
  testing::internal::GetCapturedStdout();
  const std::string text = ReadLog(day_dir + "/" + files[0]);
  EXPECT_NE(text.find("framework message:  routed 42, source file: "), std::string::npos) << text;
}

}  // namespace
