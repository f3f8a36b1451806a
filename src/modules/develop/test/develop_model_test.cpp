/*
 * Drives a Develop object against a scripted fake camera and checks the notifications, camera
 * commands and upgrade states that follow. The fixture gives Develop callbacks that read the
 * fixture's own members, so a test changes the surroundings by setting a field between two calls.
 * The fake answers at once by default; with a hold flag set it keeps its answers as closures,
 * which the test runs later. Upgrade tests play a script of (percentage, status) reports on a
 * worker, wait for it, then process events so that the reports arrive. Settings sit in a temporary
 * home shared by the whole process, so changed options must be put back.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <future>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modules/develop/develop_model.h"
#include "settings/app_settings.h"

namespace {

using Rureva::Develop;

// The settings singleton lives over a private data folder for this run.
// It outlives the tests (the singleton writes into it to the end) and is
// removed once they are done.
QTemporaryDir* DevelopHome() {
  // The object is created on the first call and never deleted, so QTemporaryDir's own removal at
  // destruction does not happen and remove() has to be called explicitly.
  static QTemporaryDir* dir = new QTemporaryDir();
  return dir;
}

// googletest runs a global environment's TearDown after the tests have finished, which makes it
// the place to delete the folder.
class DevelopHomeRemoval : public ::testing::Environment {
 public:
  void TearDown() override { DevelopHome()->remove(); }
};
// Initialising this constant registers the environment before main() runs the tests. googletest
// owns the object from then on, so it must not be deleted here.
const auto* const kDevelopHomeRemoval = ::testing::AddGlobalTestEnvironment(new DevelopHomeRemoval);

void EnsureDevelopApp() {
  // QCoreApplication keeps references to argc and argv for its whole life, so they need static
  // storage and not the stack.
  static int argc = 1;
  static char name[] = "develop_test";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() != nullptr) return;
  // The variables have to be in place before a standard path is looked up, since Qt derives the
  // data and config locations from them on Linux. The last argument, 1, replaces values inherited
  // from the shell.
  const QByteArray home = DevelopHome()->path().toUtf8();
  setenv("HOME", home.constData(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").constData(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").constData(), 1);
  // Qt finds the object again through instance(), so the pointer is not kept; the application
  // lives until the process ends.
  new QCoreApplication(argc, argv);
}

// Records the commands it receives and answers from its public fields. Unless a hold flag is set,
// a callback runs before the method returns, so a test can check the outcome right after the call.
class FakeCamera : public Rureva::DevelopCamera {
 public:
  bool vendor = true;
  bool storage_result = true;
  bool draw_result = true;
  bool upgrading = false;
  std::vector<int> box_types;
  std::vector<bool> draw_rects;
  // Reports for FirmwareUpgrade() to make, in order, each a percentage followed by a status.
  std::vector<std::pair<long, int>> script;
  std::string upgraded_path;

  // While set, answers wait in `held` until the test releases them, as a
  // camera answering late would.
  bool hold = false;
  std::vector<std::function<void()>> held;
  // Runs inside the upgrade, on the upgrade's thread.
  std::function<void()> during_upgrade;
  // Where the camera view ended, when the test asks.
  std::shared_ptr<std::atomic<QThread*>> ended_on;
  // The destructor runs on whichever thread drops the last reference, so this is where that thread
  // can be seen. The atomic is shared with the test because it is read after the camera is gone.
  ~FakeCamera() override {
    if (ended_on) ended_on->store(QThread::currentThread());
  }

  bool HasVendorInterface() override { return vendor; }
  void SwitchStorageMode(QObject*, std::function<void(bool)> done) override { Answer(std::move(done), storage_result); }
  void SetDrawBoxType(int type, QObject*, std::function<void(bool)> done) override {
    // Recorded on arrival and not on answer, so box_types shows what was sent even while answers
    // are held.
    box_types.push_back(type);
    Answer(std::move(done), draw_result);
  }
  void ReleaseHeld() {
    // The answers are moved out first, so one that triggers a further command while `hold` is set
    // adds to an empty `held` and does not grow the vector being walked.
    auto answers = std::move(held);
    held.clear();
    for (auto& a : answers) a();
  }
  void setDrawTrackingRects(bool draw) override { draw_rects.push_back(draw); }
  // While set, the answer to "is it upgrading" waits in `held_upgrading`.
  bool hold_upgrading = false;
  int upgrading_asks = 0;
  std::vector<std::function<void()>> held_upgrading;
  void ReadUpgrading(QObject*, std::function<void(std::optional<bool>)> done) override {
    // Counted before the hold check: a question still waiting for its answer counts as asked.
    ++upgrading_asks;
    if (hold_upgrading) {
      // `upgrading` is read when the closure runs, not when the question was asked, whereas
      // Answer() fixes its result at the time of the command. The closure uses `this`, so the
      // camera must still exist when it runs.
      held_upgrading.push_back([this, done] { done(upgrading); });
    } else {
      done(upgrading);
    }
  }
  QString GetUuid() override { return QStringLiteral("uuid-1"); }
  QString version() override { return QStringLiteral("V1.0.0.1_build1"); }
  bool FirmwareUpgrade(const std::string& path, std::function<void(long, int)> report) override {
    upgraded_path = path;
    // The hook comes before the first report, so a test that blocks in it holds the upgrade open
    // with nothing reported yet.
    if (during_upgrade) during_upgrade();
    // The reports follow one another without pause on the calling thread, and the return value is
    // true even for a script that ends in a failure status.
    for (const auto& step : script) report(step.first, step.second);
    return true;
  }

 private:
  void Answer(std::function<void(bool)> done, bool result) {
    if (hold) {
      held.push_back([done, result] { done(result); });
    } else {
      done(result);
    }
  }
};

class DevelopTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureDevelopApp();
    camera_ = std::make_shared<FakeCamera>();
    Rureva::DevelopServices services;
    // with_camera_ alone decides whether Develop is offered a camera, so a test can withdraw it
    // while camera_ still holds the object.
    services.activeCamera = [this]() -> std::shared_ptr<Rureva::DevelopCamera> {
      return with_camera_ ? camera_ : nullptr;
    };
    services.addUpgradeCamera = [this](const QString& uuid, const QString& version) {
      upgrade_list_.emplace_back(uuid, version);
    };
    // This callback and the next share replug_: a uuid that Develop adds is found when it asks
    // again, and clearing the set plays the replugging.
    services.isShouldReplugUUID = [this](const QString& uuid) { return replug_.count(uuid) != 0; };
    services.addShouldReplugUUID = [this](const QString& uuid) { replug_.insert(uuid); };
    Develop::SetServices(services);
    ASSERT_TRUE(fw_dir_.isValid());
    // A real file is needed, because a path that does not exist is expected to fail before any
    // upload.
    fw_path_ = fw_dir_.path() + "/fw.bin";
    QFile f(fw_path_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("firmware");
  }
  // The callbacks hold this fixture's address, so they are replaced before it is destroyed. A
  // Develop local to the test body is already gone by now.
  void TearDown() override { Develop::SetServices({}); }

  // Both steps are needed, in this order: the wait lets the worker make its last report, and
  // processEvents() then delivers what is queued for this thread. Checked any earlier, the state
  // could still be an intermediate one.
  void RunUpgrade(Develop& d, const QString& path) {
    d.startUpgrade(path);
    d.WaitForUpgradeWorker();
    QCoreApplication::processEvents();
  }

  std::shared_ptr<FakeCamera> camera_;
  bool with_camera_ = true;
  std::vector<std::pair<QString, QString>> upgrade_list_;
  std::set<QString> replug_;
  QTemporaryDir fw_dir_;
  QString fw_path_;
};

TEST_F(DevelopTest, InMemorySwitchesNotifyOnlyOnChange) {
  Develop d;
  QSignalSpy fps(&d, &Develop::showFPSChanged);
  QSignalSpy ui(&d, &Develop::showUIChanged);
  QSignalSpy algo(&d, &Develop::algoDetectTrackingRectChanged);
  // Setting false first shows that the switch starts out off: of false, true, true only the second
  // call is a change, hence one notification.
  d.setShowFPS(false);
  d.setShowFPS(true);
  d.setShowFPS(true);
  d.setShowUI(true);
  d.setShowUI(true);
  d.setAlgoDetectTrackingRect(false);
  d.setAlgoDetectTrackingRect(true);
  EXPECT_EQ(fps.count(), 1);
  EXPECT_EQ(ui.count(), 1);
  EXPECT_EQ(algo.count(), 1);
  EXPECT_TRUE(d.showFPS());
  EXPECT_TRUE(d.showUI());
  EXPECT_TRUE(d.showAlgoDetectTrackingRect());
  d.setShowUI(false);
  EXPECT_FALSE(d.showUI());
  EXPECT_EQ(ui.count(), 2);
}

// The options do not share one rule: the environment and the test server notify on a change, while
// the alignment switch and the delay notify on each set, even to the value they already have.
TEST_F(DevelopTest, PersistedOptionsFollowTheirNotificationRules) {
  Develop d;
  QSignalSpy env(&d, &Develop::aiServiceEnvironmentChanged);
  QSignalSpy align(&d, &Develop::useAlgoAlignChanged);
  QSignalSpy delay(&d, &Develop::audioAlignDelayChanged);
  QSignalSpy server(&d, &Develop::useTestServerChanged);

  EXPECT_EQ(d.aiServiceEnvironment(), Develop::Production);
  d.setAiServiceEnvironment(Develop::Production);
  EXPECT_EQ(env.count(), 0) << "the default needs no store";
  d.setAiServiceEnvironment(Develop::Test);
  EXPECT_EQ(env.count(), 1);
  EXPECT_EQ(d.aiServiceEnvironment(), Develop::Test);

  EXPECT_TRUE(d.useAlgoAlign());
  d.setUseAlgoAlign(true);
  EXPECT_EQ(align.count(), 1) << "always notifies";
  EXPECT_EQ(d.audioAlignDelay(), 50);
  // 50 is already the value and 80 is new; both calls notify, which gives the count of 2.
  d.setAudioAlignDelay(50);
  d.setAudioAlignDelay(80);
  EXPECT_EQ(delay.count(), 2);
  EXPECT_EQ(d.audioAlignDelay(), 80);

  d.setUseTestServer(false);
  EXPECT_EQ(server.count(), 0);
  d.setUseTestServer(true);
  d.setUseTestServer(true);
  EXPECT_EQ(server.count(), 1);

  // The check below reads the file through a separate QSettings, so pending values must be written
  // out first.
  Rureva::AppSettings::Singleton()->Sync();
  QSettings ini(Rureva::AppSettings::Singleton()->startupIniPath(), QSettings::IniFormat);
  EXPECT_EQ(ini.value("develop/ai_service_environment").toInt(), 0);
  EXPECT_EQ(ini.value("develop/audio_align_delay").toInt(), 80);
  EXPECT_TRUE(ini.value("develop/use_test_server").toBool());
  // The stored options go back to their defaults for the tests after this.
  d.setUseTestServer(false);
  d.setAiServiceEnvironment(Develop::Production);
  d.setAudioAlignDelay(50);

  QSignalSpy print(&d, &Develop::printParamsFromCameraChanged);
  EXPECT_FALSE(d.printParamsFromCamera());
  d.setPrintParamsFromCamera(false);
  EXPECT_EQ(print.count(), 0) << "unchanged";
  d.setPrintParamsFromCamera(true);
  d.setPrintParamsFromCamera(true);
  EXPECT_EQ(print.count(), 1);
  EXPECT_TRUE(d.printParamsFromCamera());
  d.setPrintParamsFromCamera(false);
  EXPECT_EQ(print.count(), 2);
}

TEST_F(DevelopTest, DeviceActionsNeedACameraWithVendorInterface) {
  Develop d;
  QSignalSpy in_app(&d, &Develop::showTrackingRectInAppChanged);
  // With no camera the request is dropped and the switch stays off, so it is not applied later
  // when a camera appears.
  with_camera_ = false;
  d.setShowTrackingRectInApp(true);
  EXPECT_FALSE(d.showTrackingRectInApp());
  with_camera_ = true;
  // A camera without the vendor interface is treated like none: neither switch sends a command, so
  // box_types stays empty.
  camera_->vendor = false;
  d.setShowTrackingRectInApp(true);
  d.setShowTrackingRect(true);
  EXPECT_EQ(in_app.count(), 0);
  EXPECT_TRUE(camera_->box_types.empty());

  camera_->vendor = true;
  camera_->draw_result = false;  // a failed command still switches the drawing
  // The first call sends type 2 and turns on the application's drawing, the repeat sends nothing,
  // and the camera's own switch then sends 0 without touching that drawing. This leaves {2, 0} for
  // the commands and a single true in draw_rects.
  d.setShowTrackingRectInApp(true);
  d.setShowTrackingRectInApp(true);
  d.setShowTrackingRect(false);
  EXPECT_EQ(in_app.count(), 1);
  EXPECT_TRUE(d.showTrackingRectInApp());
  EXPECT_EQ(camera_->box_types, (std::vector<int>{2, 0}));
  EXPECT_EQ(camera_->draw_rects, (std::vector<bool>{true}));
}

// Boxes drawn by the camera: type 1 on, 0 off; a refused command is logged
// as an error, an accepted one is not.
TEST_F(DevelopTest, DrawingInTheCameraSendsItsTypeAndLogsRefusals) {
  Develop d;
  QSignalSpy in_app(&d, &Develop::showTrackingRectInAppChanged);
  struct Case {
    bool on;
    bool accepted;
    int type;
  } cases[] = {{true, true, 1}, {false, true, 0}, {true, false, 1}, {false, false, 0}};
  for (const Case& c : cases) {
    // Emptied each round so that the comparison sees exactly the one command sent by this case.
    camera_->box_types.clear();
    camera_->draw_result = c.accepted;
    // Capturing around the call alone is enough because the fake answers before the setter
    // returns, so a refusal is logged by then.
    testing::internal::CaptureStderr();
    d.setShowTrackingRect(c.on);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(camera_->box_types, (std::vector<int>{c.type})) << c.on;
    EXPECT_EQ(err.find("failed to set draw box type!") != std::string::npos, !c.accepted) << c.on << " " << err;
  }
  EXPECT_TRUE(camera_->draw_rects.empty()) << "the application draws nothing";
  EXPECT_EQ(in_app.count(), 0);

  // Drawn by the application: the same logging, whatever the answer.
  for (bool accepted : {true, false}) {
    camera_->draw_result = accepted;
    testing::internal::CaptureStderr();
    // Inverting the current value makes each round a real change; a repeated value would send no
    // command and there would be no answer to log. The two rounds give the two notifications
    // counted below.
    d.setShowTrackingRectInApp(!d.showTrackingRectInApp());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("failed to set draw box type!") != std::string::npos, !accepted) << err;
  }
  EXPECT_EQ(in_app.count(), 2);
}

// The drawing switch follows the camera's answers; switches made before an
// answer came are neither lost nor doubled, and the camera is kept until
// its answer is in.
TEST_F(DevelopTest, DrawingSwitchesWaitingForTheCameraAreAppliedInOrder) {
  Develop d;
  QSignalSpy in_app(&d, &Develop::showTrackingRectInAppChanged);
  camera_->hold = true;
  // Two commands come from three calls: true sends 2, the repeat is dropped, false sends 0. The
  // repeat is dropped although the switch still reads false, so a request is compared with the
  // last one made, not with what has been applied.
  d.setShowTrackingRectInApp(true);
  d.setShowTrackingRectInApp(true);  // already asked for
  d.setShowTrackingRectInApp(false);
  EXPECT_EQ(camera_->box_types, (std::vector<int>{2, 0}));
  EXPECT_FALSE(d.showTrackingRectInApp()) << "switched before the camera answered";
  EXPECT_EQ(d.cameraRequestsPending(), 2);
  // A weak pointer watches the camera without keeping it alive. Once camera_ is reset, only the
  // pending requests can still hold it.
  std::weak_ptr<FakeCamera> kept = camera_;
  with_camera_ = false;
  camera_.reset();
  ASSERT_FALSE(kept.expired()) << "the camera went before its answers";
  {
    // The braces end this temporary reference before the last check; otherwise the camera would
    // still be alive there.
    auto camera = kept.lock();
    camera->ReleaseHeld();
    EXPECT_EQ(camera->draw_rects, (std::vector<bool>{true, false}));
  }
  EXPECT_EQ(d.cameraRequestsPending(), 0);
  EXPECT_EQ(in_app.count(), 2);
  EXPECT_FALSE(d.showTrackingRectInApp());
  EXPECT_TRUE(kept.expired());
}

TEST_F(DevelopTest, StorageModePrintsOneLine) {
  Develop d;
  struct Case {
    bool result;
    const char* line;
  } cases[] = {{true, "successed\n"}, {false, "failed\n"}};
  // The output is compared as a whole, so spelling and line break are part of what is checked, and
  // a second line would fail the test.
  for (const Case& c : cases) {
    camera_->storage_result = c.result;
    testing::internal::CaptureStdout();
    d.enterStorageMode();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  // Without a camera nothing is printed, not even the failure line.
  with_camera_ = false;
  testing::internal::CaptureStdout();
  d.enterStorageMode();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(DevelopTest, UpgradeWithoutCameraOrFileOrWhileUpgrading) {
  Develop d;
  QSignalSpy state(&d, &Develop::upgradeStateChanged);
  with_camera_ = false;
  d.startUpgrade(fw_path_);
  EXPECT_EQ(d.upgradeState(), Develop::NoState);
  EXPECT_EQ(state.count(), 0);

  with_camera_ = true;
  // A camera already upgrading refuses the request before PrepareState is entered, just as a
  // missing camera does.
  camera_->upgrading = true;
  d.startUpgrade(fw_path_);
  EXPECT_EQ(d.upgradeState(), Develop::NoState);

  camera_->upgrading = false;
  std::vector<int> seen;
  // Connected only now, so `seen` holds just the attempt below. The state is read inside the
  // notification, which also catches states that last only a moment.
  QObject::connect(&d, &Develop::upgradeStateChanged, [&] { seen.push_back(d.upgradeState()); });
  // Both states are expected straight after the call, without waiting or processing events, so the
  // missing file is noticed within startUpgrade(). The camera is not put on the upgrade list.
  d.startUpgrade("file://" + fw_path_ + ".missing");
  EXPECT_EQ(seen, (std::vector<int>{Develop::PrepareState, Develop::UpgradeFailed}));
  EXPECT_EQ(d.upgradeProgress(), 0);
  EXPECT_TRUE(upgrade_list_.empty());
}

TEST_F(DevelopTest, UpgradeReportsDriveTheStateOnTheObjectsThread) {
  Develop d;
  // The start and seven reports give seven state notifications, not eight: status 0 arrives when
  // the state is already PrepareState and adds none. Each status 1 notifies, even the repeated
  // {10, 1}, so Uploading appears three times. Statuses 2 and 3 both give Upgrading, and 4 ends in
  // UpgradeSuccess.
  camera_->script = {{0, 0}, {10, 1}, {10, 1}, {60, 1}, {100, 2}, {100, 3}, {100, 4}};
  std::vector<int> states;
  std::vector<int> progress;
  QObject::connect(&d, &Develop::upgradeStateChanged, [&] {
    // The fake reports from the worker, so this fails if a report is applied there and not handed
    // over to the object's thread.
    EXPECT_EQ(QThread::currentThread(), d.thread());
    states.push_back(d.upgradeState());
  });
  QObject::connect(&d, &Develop::upgradeProgressChanged, [&] { progress.push_back(d.upgradeProgress()); });
  // "file://" is removed wherever it appears.
  RunUpgrade(d, "file://" + fw_path_);
  EXPECT_EQ(camera_->upgraded_path, fw_path_.toStdString());
  ASSERT_EQ(upgrade_list_.size(), 1u);
  EXPECT_EQ(upgrade_list_[0].first, QString("uuid-1"));
  EXPECT_EQ(upgrade_list_[0].second, QString("V1.0.0.1_build1"));
  EXPECT_EQ(states, (std::vector<int>{Develop::PrepareState, Develop::Uploading, Develop::Uploading,
                                      Develop::Uploading, Develop::Upgrading, Develop::Upgrading,
                                      Develop::UpgradeSuccess}));
  EXPECT_EQ(progress, (std::vector<int>{10, 60, 100})) << "each new percentage once";
  EXPECT_EQ(d.upgradeProgress(), 100);
}

// The camera restarts during an upgrade and the application lets go of it
// meanwhile: the upgrade's last reference ends on the interface thread,
// which owns the camera object, not on the upgrade's thread.
TEST_F(DevelopTest, ACameraLetGoOfDuringTheUpgradeEndsOnTheInterfaceThread) {
  auto ended_on = std::make_shared<std::atomic<QThread*>>(nullptr);
  std::promise<void> go_on;
  // A shared_future can be copied, which std::function requires of the lambda that captures it; a
  // plain future can only be moved.
  std::shared_future<void> may_end = go_on.get_future().share();
  camera_->ended_on = ended_on;
  // The worker stops here until go_on is set, so the camera is let go of while the upgrade still
  // needs it.
  camera_->during_upgrade = [may_end] { may_end.wait(); };
  camera_->script = {{100, 4}};
  Develop d;
  d.startUpgrade(fw_path_);
  with_camera_ = false;
  // From here on the upgrade holds the last reference, as the service returns null and the fixture
  // has given up its own.
  camera_.reset();
  go_on.set_value();
  d.WaitForUpgradeWorker();
  // The worker is done but no events have been processed: the camera must still exist, its last
  // reference waiting in this thread's queue. The processEvents() below releases it, so the
  // destructor runs here.
  EXPECT_EQ(ended_on->load(), nullptr) << "the camera view ended on the upgrade's thread";
  QCoreApplication::processEvents();
  EXPECT_EQ(ended_on->load(), QCoreApplication::instance()->thread());
}

// The camera is asked once whether it is upgrading; a second request made
// before it answered starts nothing.
TEST_F(DevelopTest, ARequestWhileTheCameraIsAskedStartsNothing) {
  Develop d;
  camera_->hold_upgrading = true;
  camera_->script = {{100, 4}};
  d.startUpgrade(fw_path_);
  // The first question is still open, so the camera is not asked again. The state also stays
  // NoState, because nothing begins until the answer is known.
  d.startUpgrade(fw_path_);
  EXPECT_EQ(camera_->upgrading_asks, 1);
  EXPECT_EQ(d.upgradeState(), Develop::NoState);
  // Holding is switched off before the answers run, so a further question would be answered at
  // once and not left waiting. The stored answer says that no upgrade is running, which starts the
  // worker.
  auto answers = std::move(camera_->held_upgrading);
  camera_->hold_upgrading = false;
  for (auto& a : answers) a();
  d.WaitForUpgradeWorker();
  QCoreApplication::processEvents();
  EXPECT_EQ(d.upgradeState(), Develop::UpgradeSuccess);
}

// While the worker uploads, a second request neither asks the camera nor
// starts another upload.
TEST_F(DevelopTest, ARequestDuringTheUploadStartsNothing) {
  std::promise<void> go_on;
  std::shared_future<void> may_end = go_on.get_future().share();
  // Atomic because it is incremented on the upgrade's thread and read on this one.
  std::atomic<int> uploads{0};
  camera_->during_upgrade = [may_end, &uploads] {
    ++uploads;
    may_end.wait();
  };
  camera_->script = {{100, 4}};
  Develop d;
  d.startUpgrade(fw_path_);
  // The worker cannot have finished yet, since go_on is set only further down, so this request is
  // sure to meet an upgrade under way.
  d.startUpgrade(fw_path_);
  EXPECT_EQ(camera_->upgrading_asks, 1);
  go_on.set_value();
  d.WaitForUpgradeWorker();
  QCoreApplication::processEvents();
  EXPECT_EQ(uploads.load(), 1);
  EXPECT_EQ(d.upgradeState(), Develop::UpgradeSuccess);
}

// A new upgrade after one that finished on its own, without anyone waiting
// for its worker.
TEST_F(DevelopTest, ASecondUpgradeFollowsAFinishedOne) {
  Develop d;
  camera_->script = {{100, 2}, {100, 4}};
  d.startUpgrade(fw_path_);
  // One limit of ten seconds covers both loops below, so a state that is never reached fails the
  // test and does not hang it.
  QDeadlineTimer deadline(10000);
  while (d.upgradeState() != Develop::UpgradeSuccess && !deadline.hasExpired()) {
    // Reports are delivered only while events are processed, so the loop has to pump them, here
    // for up to 20 ms at a time.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_EQ(d.upgradeState(), Develop::UpgradeSuccess);
  // Status 3 straight after uploading: the camera is back in its video mode.
  camera_->script = {{50, 1}, {100, 3}};
  // The last report can arrive before its worker has ended, and a request made in that gap may
  // start nothing, so it is repeated every 5 ms. The loop processes no events: once the new
  // upgrade starts, its reports stay queued and the state remains PrepareState for the check.
  while (d.upgradeState() != Develop::PrepareState && !deadline.hasExpired()) {
    d.startUpgrade(fw_path_);
    if (d.upgradeState() != Develop::PrepareState) QThread::msleep(5);
  }
  ASSERT_EQ(d.upgradeState(), Develop::PrepareState);
  d.WaitForUpgradeWorker();
  QCoreApplication::processEvents();
  EXPECT_EQ(d.upgradeState(), Develop::Upgrading);
  EXPECT_EQ(d.upgradeProgress(), 100);
}

TEST_F(DevelopTest, ReplugHoldsUploadReportsUntilTheCameraIsReplugged) {
  Develop d;
  QSignalSpy reconnect(&d, &Develop::reconnectDevice);
  // {5, 1} brings Uploading; {5, 5} asks for a replug and puts the uuid on the list. After that
  // {20, 1} and {100, 3} change only the percentage, so the state stays at Uploading while
  // progress reaches 100.
  camera_->script = {{5, 1}, {5, 5}, {20, 1}, {100, 3}};
  RunUpgrade(d, fw_path_);
  EXPECT_EQ(reconnect.count(), 1);
  EXPECT_EQ(replug_.count("uuid-1"), 1u);
  EXPECT_EQ(d.upgradeState(), Develop::Uploading) << "status 1 and 3 ignored while listed";
  EXPECT_EQ(d.upgradeProgress(), 100) << "progress still follows";

  // With the uuid off the list, status 1 counts again, and progress drops from 100 to the new
  // upgrade's 30.
  replug_.clear();
  camera_->script = {{30, 1}};
  RunUpgrade(d, fw_path_);
  EXPECT_EQ(d.upgradeState(), Develop::Uploading);
  EXPECT_EQ(d.upgradeProgress(), 30);

  // Status 2 has already ended the upload when -1 arrives, so a failure is also accepted in the
  // Upgrading state.
  camera_->script = {{100, 2}, {100, -1}};
  RunUpgrade(d, fw_path_);
  EXPECT_EQ(d.upgradeState(), Develop::UpgradeFailed);
}

// What each report status does to an upload under way: the failures and
// the switch to the upgrade mode move the state, the driver requests and
// unknown statuses leave it.
TEST_F(DevelopTest, EachReportStatusMovesTheStateItsOwnWay) {
  const struct {
    int status;
    Develop::UpgradeState expected;
  } cases[] = {{-2, Develop::UpgradeFailed}, {-1, Develop::UpgradeFailed}, {0, Develop::PrepareState},
               {2, Develop::Upgrading},      {4, Develop::UpgradeSuccess}, {6, Develop::Uploading},
               {7, Develop::Uploading},      {8, Develop::Uploading},      {-3, Develop::Uploading}};
  for (const auto& c : cases) {
    // A new object for each case, so no state or percentage carries over from the one before.
    Develop d;
    // The first report puts the object into Uploading at 40; the second carries the status under
    // test. The percentage must reach 45 even where that status is a failure or unknown.
    camera_->script = {{40, 1}, {45, c.status}};
    RunUpgrade(d, fw_path_);
    EXPECT_EQ(d.upgradeState(), c.expected) << "status " << c.status;
    EXPECT_EQ(d.upgradeProgress(), 45) << "status " << c.status;
  }
}

TEST(DevelopSingleton, IsOneObject) {
  // This test does not use the fixture, so it creates the application itself and also works when
  // run alone.
  EnsureDevelopApp();
  EXPECT_EQ(Develop::GetSingleton(), Develop::GetSingleton());
}

}  // namespace
