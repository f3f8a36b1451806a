#include <gtest/gtest.h>

#include <signal.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstdlib>

#include "app_monitor/app_monitor.h"
#include "app_monitor/crash_monitor/crashpad_wrapper.h"
#include "crashpad/crash_handler.h"
#include "utilities/helper/helper.h"

namespace {

class CrashMonitorEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<QTemporaryDir>();
    qputenv("HOME", home_->path().toUtf8());
    qputenv("XDG_DATA_HOME", (home_->path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_->path() + "/config").toUtf8());
    static int argc = 1;
    static char name[] = "crash_monitor_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Corvana");
    QCoreApplication::setApplicationName("Corvana Veyra Controller");
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<QCoreApplication> app_;
};

const auto* const kCrashMonitorEnv = ::testing::AddGlobalTestEnvironment(new CrashMonitorEnvironment);

TEST(CrashMonitorTest, RegistryKeepsOneMonitorPerKind) {
  auto* a = CreateOrGetAppMonitor(atelier::kCrashMonitor);
  EXPECT_EQ(CreateOrGetAppMonitor(atelier::kCrashMonitor), a);
  auto* other = CreateOrGetAppMonitor(static_cast<atelier::AppMonitorType>(3));
  EXPECT_NE(other, a);
  EXPECT_FALSE(other->InitCrashMonitor(true, "main_process", {}, "/tmp"));
  EXPECT_FALSE(other->InitAnnotationContext({}));
  EXPECT_FALSE(other->UninitCrashMonitor());
  DestroyAppMonitor(other);
  atelier::AppMonitor stranger(atelier::kCrashMonitor);
  DestroyAppMonitor(&stranger);  // not registered: ignored
  DestroyAppMonitor(a);
  DestroyAppMonitor(a);          // already gone: ignored
  EXPECT_NE(CreateOrGetAppMonitor(atelier::kCrashMonitor), nullptr);
  DestroyAppMonitor(CreateOrGetAppMonitor(atelier::kCrashMonitor));
}

[[noreturn]] void StartMonitorAndCrash(const std::string& logDir) {
  auto* monitor = CreateOrGetAppMonitor(atelier::kCrashMonitor);
  auto annotations = Rureva::Helper::GetAnnotations();
  annotations["log_dir"] = "caller-value";
  monitor->InitCrashMonitor(true, "main_process", annotations, logDir);
  if (!platform::crashpad::HandlerInstalled()) std::_Exit(3);
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
  std::_Exit(4);
}

TEST(CrashMonitorTest, MainProcessCrashLeavesAReportInCrashes) {
  ::testing::FLAGS_gtest_death_test_style = "fast";
  QDir(atelier::CrashpadWrapper::DatabasePath()).removeRecursively();
  EXPECT_EXIT(StartMonitorAndCrash("/logs/2024_05_17"), ::testing::KilledBySignal(SIGSEGV), "");
  auto database = platform::crashpad::CrashReportDatabase::Initialize(
      atelier::CrashpadWrapper::DatabasePath().toStdString());
  ASSERT_TRUE(database);
  EXPECT_TRUE(atelier::CrashpadWrapper::DatabasePath().endsWith("/Corvana/Corvana Veyra Controller/crashes"));
  // No consent given: nothing may leave the machine.
  EXPECT_FALSE(database->UploadsEnabled());
  const auto reports = database->PendingReports();
  ASSERT_EQ(reports.size(), 1u);
  QFile file(QString::fromStdString(reports[0]));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.contains("signal: 11 (SIGSEGV)"));
  EXPECT_TRUE(text.contains("  crv_process_name=main_process"));
  // The handler gets the day's log folder; the process keeps the caller's value.
  EXPECT_TRUE(text.contains("  log_dir=/logs/2024_05_17"));
  EXPECT_TRUE(text.contains("  process log_dir=caller-value"));
}

TEST(CrashMonitorTest, UnusableDataFolderStartsNoHandler) {
  const QString db = atelier::CrashpadWrapper::DatabasePath();
  QDir(db).removeRecursively();
  QFile blocker(db);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
  blocker.close();
  atelier::AppMonitor monitor(atelier::kCrashMonitor);
  EXPECT_TRUE(monitor.InitCrashMonitor(true, "main_process", {{"a", "b"}}, "/logs"));
  EXPECT_FALSE(platform::crashpad::HandlerInstalled());
  QFile::remove(db);
}

}  // namespace
