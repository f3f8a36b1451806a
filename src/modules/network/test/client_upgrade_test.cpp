#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtTest/QSignalSpy>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <ctime>
#include <vector>

#include "https_fixture.h"
#include "modules/network/client_upgrade_task.h"
#include "modules/network/network_manager.h"
#include "settings/app_settings.h"
#include "testing/frozen_clock.h"

namespace {

bool ClientWaitFor(const std::function<bool()>& done, int timeout_ms = 60000) {
  QDeadlineTimer deadline(timeout_ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

class ClientUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.error().toStdString();
    server_.TrustCa();
    Rureva::NetWorkManager::SetCommonServiceHosts(server_.host(), QString());
    Rureva::ClientUpgradeTask::SetLinkOpener([this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    Rureva::ClientUpgradeTask::SetLinkOpener({});
    Rureva::ClientUpgradeTask::SetSupportHost(QString());
  }
  void Offer(const QString& version, const QString& url, bool important, bool forced, const QString& note) {
    const QJsonObject answer{
        {"code", 0},
        {"data", QJsonObject{{"appVersion", QJsonObject{{"version", version},
                                                        {"download_url", url},
                                                        {"important_tag", important},
                                                        {"forced", forced},
                                                        {"descriptions", QJsonObject{{"en_us", QJsonObject{{"note", note}}}}}}}}}};
    ASSERT_TRUE(server_.WriteFile("answers/upgrade/veyra_controller_mac", QJsonDocument(answer).toJson()));
  }

  HttpsFixture server_;
  std::vector<QUrl> opened_;
};

TEST_F(ClientUpgradeTest, NewerClientIsShownAndItsPageOpenedNeverRun) {
  Rureva::AppSettings::Singleton()->setCurLanguage("English");
  const QString current = Rureva::AppSettings::Singleton()->getVersion();
  ASSERT_FALSE(current.isEmpty());
  Offer("V 99.0.0_build1", "https://example.invalid/download", false, false, "first\n\nsecond\n");
  Rureva::ClientUpgradeTask task;
  task.SetFoundNewDelayMs(10);
  QSignalSpy notes(&task, &Rureva::ClientUpgradeTask::updateNotesChanged);
  task.checkNewVersion();
  EXPECT_EQ(task.state(), Rureva::ClientUpgradeTask::Checking);
  ASSERT_TRUE(ClientWaitFor([&] { return task.state() == Rureva::ClientUpgradeTask::FoundNew; }));
  EXPECT_EQ(task.updateVersion(), "V99.0.0_build1");
  EXPECT_EQ(task.updateNotes(), QStringList({"first", "second"}));
  EXPECT_GE(notes.count(), 1);
  EXPECT_TRUE(opened_.empty());
  // In FoundNew a further check opens the download page in the browser.
  task.checkNewVersion();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], QUrl("https://example.invalid/download"));
}

TEST_F(ClientUpgradeTest, OnlyHttpsLinksAreOpened) {
  for (const char* url : {"http://example.invalid/setup.pkg", "file:///tmp/setup.sh", "javascript:alert(1)", ""}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(Rureva::ClientUpgradeTask::OpenHttpsLink(url));
  }
  EXPECT_TRUE(opened_.empty());
  Offer("99.0.0", "file:///tmp/installer.run", false, false, "");
  Rureva::ClientUpgradeTask task;
  task.SetFoundNewDelayMs(10);
  task.checkNewVersion();
  ASSERT_TRUE(ClientWaitFor([&] { return task.state() == Rureva::ClientUpgradeTask::FoundNew; }));
  task.downloadClient();
  EXPECT_TRUE(opened_.empty());
}

TEST_F(ClientUpgradeTest, ImportantForcedAndOlderAnswers) {
  Rureva::ClientUpgradeTask older;
  Offer("0.0.1", "https://example.invalid/old", true, false, "");
  older.checkNewVersion();
  ASSERT_TRUE(ClientWaitFor([&] { return older.state() == Rureva::ClientUpgradeTask::NoNew; }));

  // An important update ignored just now stays silent.
  Rureva::AppSettings::Singleton()->setAppIgnoreUpdateTime();
  Offer("99.0.0", "https://example.invalid/new", true, false, "");
  Rureva::ClientUpgradeTask ignored;
  ignored.SetFoundNewDelayMs(10);
  QSignalSpy important(&ignored, &Rureva::ClientUpgradeTask::importantUpdateChanged);
  ignored.checkNewVersion();
  ASSERT_TRUE(ClientWaitFor([&] { return ignored.state() == Rureva::ClientUpgradeTask::FoundNew; }));
  EXPECT_TRUE(ignored.ignoreImportantUpdate());
  EXPECT_EQ(important.count(), 0);

  Offer("99.0.0", "https://example.invalid/new", true, true, "");
  Rureva::ClientUpgradeTask forced;
  forced.SetFoundNewDelayMs(10);
  QSignalSpy force(&forced, &Rureva::ClientUpgradeTask::forceUpdateChanged);
  forced.checkNewVersion();
  ASSERT_TRUE(ClientWaitFor([&] { return forced.state() == Rureva::ClientUpgradeTask::FoundNew; }));
  EXPECT_TRUE(forced.forceUpdate());
  EXPECT_EQ(force.count(), 1);

  // A failed check returns to None, so the next check asks again.
  ASSERT_TRUE(server_.WriteFile("answers/upgrade/veyra_controller_mac.status", "503"));
  Rureva::ClientUpgradeTask failed;
  failed.checkNewVersion();
  ASSERT_TRUE(ClientWaitFor([&] { return failed.state() == Rureva::ClientUpgradeTask::None; }));
}

TEST_F(ClientUpgradeTest, SupportPagesNeedAHostAndCarryTheirPostId) {
  Rureva::ClientUpgradeTask task;
  task.onUserAgreement();
  EXPECT_TRUE(opened_.empty());
  Rureva::ClientUpgradeTask::SetSupportHost("support.example.invalid");
  Rureva::AppSettings::Singleton()->setCurLanguage("Chinese-Simplified");
  task.onHeadDetection();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].scheme(), "https");
  EXPECT_EQ(opened_[0].path(), "/cn/support/supportcourse");
  EXPECT_EQ(QUrlQuery(opened_[0]).queryItemValue("post_id"), "20786");
  Rureva::AppSettings::Singleton()->setCurLanguage("English");
}

// The daily check is due at 09:00:00 local time: the interval runs to the
// next one, today's while it is still ahead, else tomorrow's (reckoned here
// with the C library's local time).
TEST(ClientCheckTimer, RunsToTheNextNineOClock) {
  auto* task = Rureva::ClientUpgradeTask::Singleton();
  auto* timer = task->findChild<QTimer*>(QStringLiteral("client-check-timer"));
  ASSERT_NE(timer, nullptr);
  const auto until_nine = [] {
    const long long now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::time_t now_s = static_cast<std::time_t>(now_ms / 1000);
    std::tm t{};
    localtime_r(&now_s, &t);
    t.tm_hour = 9;
    t.tm_min = 0;
    t.tm_sec = 0;
    t.tm_isdst = -1;
    std::tm today = t;
    long long nine_ms = static_cast<long long>(std::mktime(&today)) * 1000;
    if (nine_ms <= now_ms) {
      t.tm_mday += 1;
      nine_ms = static_cast<long long>(std::mktime(&t)) * 1000;
    }
    return nine_ms - now_ms;
  };
  const long long before = until_nine();
  task->setCheckUpdateTimerInterval();
  const long long after = until_nine();
  EXPECT_LE(timer->interval(), before + 2);
  EXPECT_GE(timer->interval(), after - 2);
}

// The same at given times of day: the test program runs this one test again
// in a child whose wall clock libfaketime stops at the time asked (in UTC; the
// steady clock runs on), and the child prints the interval it set.
TEST(ClientCheckTimer, IntervalsAtGivenTimesOfDay) {
  auto* task = Rureva::ClientUpgradeTask::Singleton();
  auto* timer = task->findChild<QTimer*>(QStringLiteral("client-check-timer"));
  ASSERT_NE(timer, nullptr);
  if (std::getenv("CLIENT_CHECK_CHILD")) {
    timer->setInterval(1234);
    task->setCheckUpdateTimerInterval();
    std::printf("interval=%d\n", timer->interval());
    return;
  }
  if (!frozen_clock_testing::FakeTimeInstalled()) GTEST_FAIL() << "libfaketime is not installed (scripts/install-deps)";
  const struct {
    const char* clock;
    int interval;
  } cases[] = {
      {"2027-01-01 08:00:00", 3600000},   // an hour before nine
      {"2027-01-01 10:30:00", 81000000},  // until nine the next day
      {"2027-01-01 08:59:59", 1000},
      {"2027-01-01 09:00:01", 86399000},
      {"2027-01-01 09:00:00", 1234},  // exactly nine: the interval is left as it was
  };
  for (const auto& c : cases) {
    int status = -1;
    const std::string out = frozen_clock_testing::RunThisTestAt(c.clock, "CLIENT_CHECK_CHILD=1",
                                                                "ClientCheckTimer.IntervalsAtGivenTimesOfDay", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("interval=" + std::to_string(c.interval) + "\n"), std::string::npos) << c.clock << "\n" << out;
  }
}

TEST(ClientVersionRule, Table) {
  struct Case {
    const char* current;
    const char* offered;
    bool newer;
  };
  const Case cases[] = {{"v1.2.3_build4", "v1.2.3_build10", true}, {"1.2.3", "1.2.3.0", true},
                        {"1.2.3.0", "1.2.3", false},            {"v2.1.0_build12", "v2.1.0_build5", false},
                        {"1.0", "1.1a", false},                  {"1.0", "V1.1", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(Rureva::ClientUpgradeTask::IsNewerClientVersion(c.current, c.offered), c.newer)
        << c.current << " -> " << c.offered;
  }
}

}  // namespace
