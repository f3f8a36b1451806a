/*
 * Crashes real child processes and reads the reports they leave, and checks the consent, listing
 * and folder rules of the database directly. The fixture gives each test its own temporary folder;
 * a child started by EXPECT_EXIT writes to the same db_ path that the parent then opens. Children
 * exit with 3 when setup fails and 4 when the crash did not end them, and neither satisfies
 * KilledBySignal.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>
#include <atomic>

#include "crashpad/crash_handler.h"

namespace {

namespace cp = platform::crashpad;
namespace fs = std::filesystem;

std::string CrashTestRead(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class CrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::FLAGS_gtest_death_test_style = "fast";
    // The process id and the test name keep runs that overlap from sharing a folder.
    root_ = fs::temp_directory_path() / ("crash_test_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Only the name is set; the folder is left missing so that Initialize has to create it.
    db_ = (root_ / "crashes").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  std::string db_;
};

[[noreturn]] void CrashWithNullWrite(const std::string& db) {
  // Must come before StartHandler, which takes its copy of the process table. The 300-byte key is
  // there to be cut to 255.
  cp::SetProcessAnnotations({{"crv_process_name", "main_process"}, {std::string(300, 'k'), "long"}});
  auto database = cp::CrashReportDatabase::Initialize(db);
  if (!database || !cp::StartHandler(db, "https://crash.example.invalid/api/3/minidump/",
                                     {{"log_dir", "/tmp/logs/2024_05_17"}, {"crv_app_channel", "local_test"}}))
    std::_Exit(3);
  // Both the pointer and its target are volatile, so the compiler can neither assume the null
  // value nor drop the write.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 42;
  std::_Exit(4);
}

TEST_F(CrashHandlerTest, CrashingChildLeavesAReport) {
  EXPECT_EXIT(CrashWithNullWrite(db_), ::testing::KilledBySignal(SIGSEGV), "");
  auto database = cp::CrashReportDatabase::Initialize(db_);
  ASSERT_TRUE(database);
  const auto reports = database->PendingReports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string text = CrashTestRead(reports[0]);
  EXPECT_NE(text.find("signal: 11 (SIGSEGV)"), std::string::npos) << text.substr(0, 400);
  // The newline right after 0x0 makes sure that the whole address is zero and not just its first
  // digit.
  EXPECT_NE(text.find("address: 0x0\n"), std::string::npos);
  EXPECT_NE(text.find("  rip 0x"), std::string::npos);
  EXPECT_NE(text.find("backtrace:\n  0x"), std::string::npos);
  EXPECT_NE(text.find("  process crv_process_name=main_process"), std::string::npos);
  EXPECT_NE(text.find("  log_dir=/tmp/logs/2024_05_17"), std::string::npos);
  EXPECT_NE(text.find("maps:\n"), std::string::npos);
  EXPECT_NE(text.find("[stack]"), std::string::npos);  // the memory map was copied
  // The process dictionary cuts keys at 255 bytes.
  EXPECT_NE(text.find("  process " + std::string(255, 'k') + "=long"), std::string::npos);
  // Together with the match above this pins the cut exactly: 255 letters are present, 256 in a row
  // are not.
  EXPECT_EQ(text.find(std::string(256, 'k')), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(reports[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);  // the report is private
}

// The threads spin on one flag so that their faults come close together. The joins are not meant
// to return; the process should die during them.
[[noreturn]] void CrashOnManyThreads(const std::string& db) {
  if (!cp::CrashReportDatabase::Initialize(db) || !cp::StartHandler(db, "", {})) std::_Exit(3);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&go] {
      while (!go.load()) {
      }
      volatile int* volatile nowhere = nullptr;
      *nowhere = 1;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  std::_Exit(4);
}

TEST_F(CrashHandlerTest, ThreadsCrashingTogetherLeaveOneWholeReport) {
  EXPECT_EXIT(CrashOnManyThreads(db_), ::testing::KilledBySignal(SIGSEGV), "");
  auto database = cp::CrashReportDatabase::Initialize(db_);
  ASSERT_TRUE(database);
  const auto reports = database->PendingReports();
  // The first thread in the handler writes the report and the others only wait, so four crashes
  // leave one file.
  ASSERT_EQ(reports.size(), 1u);
  // The other threads did not end the process while the report was written.
  EXPECT_NE(CrashTestRead(reports[0]).find("[stack]"), std::string::npos);
}

// Abort raises its signal without a bad memory access, which tests that the handler passes on
// signals other than a fault.
[[noreturn]] void AbortAfterHandler(const std::string& db) {
  if (!cp::CrashReportDatabase::Initialize(db) || !cp::StartHandler(db, "", {})) std::_Exit(3);
  std::abort();
}

TEST_F(CrashHandlerTest, AbortIsReportedAndStillEndsTheProcess) {
  EXPECT_EXIT(AbortAfterHandler(db_), ::testing::KilledBySignal(SIGABRT), "");
  auto database = cp::CrashReportDatabase::Initialize(db_);
  ASSERT_EQ(database->PendingReports().size(), 1u);
  EXPECT_NE(CrashTestRead(database->PendingReports()[0]).find("(SIGABRT)"), std::string::npos);
}

TEST_F(CrashHandlerTest, UploadsOnlyWithConsent) {
  auto database = cp::CrashReportDatabase::Initialize(db_);
  ASSERT_TRUE(database);
  // Plain files with the right ending are enough here, as the database looks at name and type, not
  // at content.
  for (const char* name : {"/1-1.crash", "/2-2.crash"}) std::ofstream(database->PendingFolder() + name) << "x";
  int attempts = 0;
  auto send = [&](const std::string&) {
    ++attempts;
    return true;
  };
  // No settings file exists yet, and that counts as no consent: the sender must not even be
  // called.
  EXPECT_FALSE(database->UploadsEnabled());
  EXPECT_EQ(cp::UploadPendingReports(*database, send), 0);
  EXPECT_EQ(attempts, 0);

  ASSERT_TRUE(database->SetUploadsEnabled(true));
  // A second object on the same folder shows that the consent is read from disk and not kept in
  // memory.
  EXPECT_TRUE(cp::CrashReportDatabase::Initialize(db_)->UploadsEnabled());
  int failing = 0;
  // The comma expression counts the call and returns false. Failed sends must leave both reports
  // pending for the next attempt.
  EXPECT_EQ(cp::UploadPendingReports(*database, [&](const std::string&) { return ++failing, false; }), 0);
  EXPECT_EQ(database->PendingReports().size(), 2u);
  EXPECT_EQ(cp::UploadPendingReports(*database, send), 2);
  EXPECT_TRUE(database->PendingReports().empty());
  EXPECT_TRUE(fs::exists(database->CompletedFolder() + "/1-1.crash"));

  ASSERT_TRUE(database->SetUploadsEnabled(false));
  EXPECT_FALSE(database->UploadsEnabled());
}

TEST_F(CrashHandlerTest, OnlyRegularReportFilesAreListed) {
  auto database = cp::CrashReportDatabase::Initialize(db_);
  ASSERT_TRUE(database);
  const std::string pending = database->PendingFolder();
  // One valid report among look-alikes: an unfinished file, a link to a regular file, a link to a
  // device, a FIFO and a folder. All but the first must be left out, although four of them end in
  // ".crash".
  std::ofstream(pending + "/1-1.crash") << "report";
  std::ofstream(pending + "/2-2.crash.tmp") << "half written";
  std::ofstream((root_ / "secret").string()) << "not a report";
  fs::create_symlink(root_ / "secret", pending + "/3-3.crash");
  fs::create_symlink("/dev/zero", pending + "/4-4.crash");
  ASSERT_EQ(::mkfifo((pending + "/5-5.crash").c_str(), 0600), 0);
  fs::create_directory(pending + "/6-6.crash");
  EXPECT_EQ(database->PendingReports(), std::vector<std::string>{pending + "/1-1.crash"});
  ASSERT_TRUE(database->SetUploadsEnabled(true));
  std::vector<std::string> sent;
  // Sending goes through the same listing, so the link to "secret" must never reach the sender.
  EXPECT_EQ(cp::UploadPendingReports(*database, [&](const std::string& r) { return sent.push_back(r), true; }), 1);
  EXPECT_EQ(sent, std::vector<std::string>{pending + "/1-1.crash"});

  // Consent is read only from the regular settings file.
  const std::string settings = db_ + "/settings";
  fs::remove(settings);
  // Opening a FIFO for reading normally waits for a writer, so this would hang a plain read of the
  // settings.
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  {
    // Should the read block on the FIFO, a writer arriving after a generous
    // while frees it and the test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable cv;
    bool returned = false;
    bool released = false;
    std::thread guard([&] {
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate is tested before waiting, so a result that arrives before this thread starts
      // to wait is not missed.
      if (cv.wait_for(lock, std::chrono::seconds(60), [&] { return returned; })) return;
      released = true;
      // Opening for writing releases a reader that is stuck. With O_NONBLOCK the open fails at
      // once if there is no reader, so the guard itself cannot hang.
      const int fd = ::open(settings.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    EXPECT_FALSE(database->UploadsEnabled());
    {
      std::lock_guard<std::mutex> lock(mutex);
      returned = true;
    }
    cv.notify_all();
    guard.join();
    EXPECT_FALSE(released) << "reading the consent blocked on a FIFO";
  }
  fs::remove(settings);
  // The linked file does grant consent, so a false result proves that the link was not followed.
  std::ofstream((root_ / "consent").string()) << "uploads_enabled=1\n";
  fs::create_symlink(root_ / "consent", settings);
  EXPECT_FALSE(database->UploadsEnabled());
  fs::remove(settings);
  ASSERT_TRUE(database->SetUploadsEnabled(true));
  EXPECT_TRUE(database->UploadsEnabled());
}

TEST_F(CrashHandlerTest, UnusableFolderGivesNoDatabase) {
  // A regular file in place of the folder passes mkdir as an existing entry and must be caught by
  // the directory check.
  std::ofstream(root_ / "file") << "x";
  EXPECT_FALSE(cp::CrashReportDatabase::Initialize((root_ / "file").string()));
  EXPECT_FALSE(cp::CrashReportDatabase::Initialize(""));
  // Missing parent folders are no obstacle: each one is created on the way.
  EXPECT_TRUE(cp::CrashReportDatabase::Initialize((root_ / "missing/parents/crashes").string()));
}

TEST_F(CrashHandlerTest, ExistingFoldersAreMadePrivateAndLinksRefused) {
  // A database folder left open to others is closed before reports land in it.
  for (const char* sub : {"", "/pending", "/completed"}) {
    fs::create_directories(db_ + sub);
    // Set explicitly because the mode from create_directories depends on the umask.
    ASSERT_EQ(::chmod((db_ + sub).c_str(), 0755), 0);
  }
  ASSERT_TRUE(cp::CrashReportDatabase::Initialize(db_));
  for (const char* sub : {"", "/pending", "/completed"}) {
    struct stat st;
    ASSERT_EQ(::stat((db_ + sub).c_str(), &st), 0);
    // Compares all permission bits, so the owner must also keep full access: 0755 has to become
    // exactly 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
  }
  // A link in place of the folder would send reports elsewhere.
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "linked");
  EXPECT_FALSE(cp::CrashReportDatabase::Initialize((root_ / "linked").string()));
}

// Runs in the test process itself and fills its process-wide table, which is not emptied
// afterwards.
TEST(CrashAnnotationTest, ProcessDictionaryKeepsAtMost64Pairs) {
  std::map<std::string, std::string> many;
  // Starting at 1000 gives all keys the same length, so map order equals number order. With an
  // empty table, key1000 to key1063 take the 64 places and key1099 is dropped.
  for (int i = 0; i < 100; ++i) many["key" + std::to_string(1000 + i)] = std::string(300, 'v');
  cp::SetProcessAnnotations(many);
  const auto stored = cp::ProcessAnnotations();
  EXPECT_LE(stored.size(), 64u);
  EXPECT_EQ(stored.count("key1099"), 0u);
  for (const auto& [k, v] : stored) EXPECT_LE(v.size(), 255u);
}

}  // namespace
