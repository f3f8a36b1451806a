// The camera firmware upgrade task against a loopback update service and the
// simulated camera with its simple-class device.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QSignalSpy>

#include <stdlib.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "https_fixture.h"
#include "iokit/kernel_seam.h"
#include "camera/camera_corv.h"
#include "modules/network/firmware_upgrade_task.h"
#include "modules/network/network_manager.h"
#include "platform_usb/usb.h"
#include "settings/app_settings.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"
#include "sim_camera_testing.h"
#include "simple_class/camera_binding.h"
#include "simple_class/usb_bus.h"
#include "uvc_camera.h"

namespace {

using Task = Rureva::FirmwareUpgradeTask;

constexpr quint16 kFwPid = 0x4C04;
const char kFwOldVersion[] = "v3.3.0.8_build1";
const char kFwNewVersion[] = "v3.3.0.9_build1";

bool FwWaitFor(const std::function<bool()>& done, int timeout_ms = 120000) {
  return RunEventsUntil(done, timeout_ms, 20);
}

// A package over a fixed payload pattern, signed when the version calls for it.
QByteArray FwPackage(int size, bool signed_package) {
  QByteArray payload(size, '\0');
  for (int i = 0; i < size; ++i) payload[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return FirmwarePackage(payload, signed_package);
}

struct FwFinish {
  bool success = false;
  long long upload_ms = -1;
  long long total_ms = -1;
  QString reason;
  QString old_version;
  QString new_version;
};

class FirmwareTaskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpsFixture();
    ASSERT_TRUE(server_->Start()) << server_->error().toStdString();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(server_->caPath()));
    QSslConfiguration::setDefaultConfiguration(tls);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    setenv("VEYRA_SIMULATOR", "in-process", 1);
    sim::UsbBus::Instance().Reset();
    simtest::InstallSimulatedKernel(&bus_, &kernel_);
    Rureva::NetWorkManager::SetCommonServiceHosts(server_->host(), QString());
    Rureva::AppSettings::Singleton()->RemoveDownloadFile();
    Task* task = Task::Singleton();
    ASSERT_FALSE(task->upgradeRunning());
    Rureva::FirmwareEventReports reports;
    reports.upgrade_finished = [this](bool success, long long upload_ms, long long total_ms,
                                      const QString& old_version, const QString& new_version, const QString& reason) {
      finishes_.push_back({success, upload_ms, total_ms, reason, old_version, new_version});
    };
    task->SetEventReports(reports);
    connections_.push_back(QObject::connect(task, &Task::stateChanged, [this, task] { states_.push_back(task->state()); }));
    connections_.push_back(QObject::connect(task, &Task::uploadProgressChanged,
                                            [this, task] { uploads_.push_back(task->uploadProgress()); }));
  }

  void TearDown() override {
    for (const auto& c : connections_) QObject::disconnect(c);
    Task::Singleton()->SetEventReports({});
    Rureva::AppSettings::Singleton()->RemoveDownloadFile();
    iokit::SetKernelSeam(nullptr);
    sim::UsbBus::Instance().Reset();
  }

  // Plugs the camera and binds the task to it, with its identity read from
  // the camera itself.
  void PlugAndBind() {
    int next_bus = 0;
    camera_ = simtest::AttachCamera(bus_, kFwPid, kFwOldVersion, "VY2A00FW01", &next_bus);
    binding_ = sim::SimpleClassBinding::Bind(camera_);
    listed_ = simtest::ListedInfoOf(camera_);
    uvc::UVCCameraExtendController vendor(listed_);
    DeviceInfo device;
    ASSERT_TRUE(vendor.GetDeviceInfo(device));
    Rureva::FirmwareCameraIdentity identity;
    identity.version = QString::fromStdString(device.firmware_version);
    identity.uuid = QString::fromStdString(device.uuid);
    uuid_ = identity.uuid;
    identity.serial_num = QStringLiteral("VY2A00FW01");
    identity.info = listed_;
    Task::Singleton()->Init(identity);
    ASSERT_EQ(Task::Singleton()->cameraPid(), kFwPid);
    ASSERT_EQ(Task::Singleton()->curVersion(), kFwOldVersion);
  }

  // The update service offers `version` at `url`.
  // Asked by product `pid` on firmware `asked_by`.
  void Offer(const QString& version, const QString& url, const QString& notes = QStringLiteral("first\n\nsecond"),
             bool important = false, quint16 pid = kFwPid, const QString& asked_by = kFwOldVersion) {
    QJsonObject note{{"note", notes}};
    QJsonObject app{{"version", version},
                    {"download_url", url},
                    {"important_tag", important},
                    {"descriptions", QJsonObject{{"en_us", note}, {"zh_cn", note}}}};
    const QJsonObject root{{"code", 0}, {"data", QJsonObject{{"appVersion", app}}}};
    ASSERT_TRUE(server_->WriteFile("answers/" + Rureva::FirmwareCheckPath(pid, asked_by),
                                   QJsonDocument(root).toJson()));
  }

  QByteArray ServePackage(const QString& name, int size) {
    const QByteArray package = FwPackage(size, Rureva::UseSignedFirmwarePackage(kFwPid, kFwNewVersion));
    EXPECT_TRUE(server_->WriteFile("files/" + name, package));
    return package;
  }

  static bool Settled(Task::State s) {
    return s != Task::Checking && s != Task::Downloading && s != Task::Prepare && s != Task::Uploading &&
           s != Task::Upgrading;
  }

  // checkNew, then the download, each waited for.
  void CheckAndDownload(Task::State expected_after_download) {
    Task* task = Task::Singleton();
    task->checkNew();
    ASSERT_TRUE(FwWaitFor([&] { return Settled(task->state()); }));
    ASSERT_EQ(task->state(), Task::FoundNew);
    task->downloadFirmware();
    ASSERT_TRUE(FwWaitFor([&] { return Settled(task->state()); }));
    ASSERT_EQ(task->state(), expected_after_download);
  }

  // Starts an upgrade and waits for the state that ends it.
  bool UpgradeToEnd() {
    const size_t from = states_.size();
    Task::Singleton()->upgradeFirmware();
    return FwWaitFor([&] {
      for (size_t i = from; i < states_.size(); ++i) {
        if (states_[i] == Task::UpgradeSuccess || states_[i] == Task::UpgradeFailed) return true;
      }
      return false;
    });
  }

  static HttpsFixture* server_;
  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimKernel> kernel_;
  std::shared_ptr<sim::SimCamera> camera_;
  std::shared_ptr<sim::SimpleClassBinding> binding_;
  UVCCameraInfo listed_;
  QString uuid_;
  std::vector<QMetaObject::Connection> connections_;
  std::vector<Task::State> states_;
  std::vector<qint64> uploads_;
  std::vector<FwFinish> finishes_;
};

HttpsFixture* FirmwareTaskTest::server_ = nullptr;

// From the update check to the camera running the new firmware: the offered
// package is downloaded over verified https, stored, and sent to the camera
// whole, with the upload's progress shown on the way.
TEST_F(FirmwareTaskTest, UpgradesTheCameraFromTheUpdateCheck) {
  PlugAndBind();
  const QByteArray package = ServePackage("fw_ok.bin", 0x80000 + 0x30000);
  Offer(kFwNewVersion, server_->url("/files/fw_ok.bin"));
  Task* task = Task::Singleton();
  QSignalSpy finished(task, &Task::downloadFinished);
  int shown_upgrade = 0;
  task->SetDownloadedSink([&shown_upgrade] { ++shown_upgrade; });
  CheckAndDownload(Task::Downloaded);
  task->SetDownloadedSink(nullptr);
  EXPECT_EQ(shown_upgrade, 1);
  EXPECT_EQ(task->updateVersion(), kFwNewVersion);
  EXPECT_EQ(task->updateNotes(), (QStringList{"first", "second"}));
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(task->downloadProgress(), 1.0);
  QFile cached(Rureva::AppSettings::Singleton()->LocalFirmwarePath(kFwPid));
  ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
  EXPECT_EQ(cached.readAll(), package);
  cached.close();

  states_.clear();
  QSignalSpy download_progress(task, &Task::downloadProgressChanged);
  // The camera comes back as a new device, and the task says which.
  QStringList reenumerated;
  task->SetReenumeratedSink([&reenumerated](const QString& device) { reenumerated << device; });
  QElapsedTimer upgrading;
  upgrading.start();
  ASSERT_TRUE(UpgradeToEnd());
  const qint64 upgrade_took_ms = upgrading.elapsed();
  task->SetReenumeratedSink(nullptr);
  EXPECT_EQ(reenumerated, QStringList{QString::fromStdString(simtest::ListedInfoOf(camera_).unique_id)});
  EXPECT_EQ(task->state(), Task::UpgradeSuccess);
  const std::vector<Task::State> expected{Task::Prepare, Task::Uploading, Task::Upgrading, Task::UpgradeSuccess};
  EXPECT_EQ(states_, expected);
  // The finished download's progress is cleared as the upload starts.
  EXPECT_EQ(task->downloadProgress(), 0.0);
  EXPECT_EQ(download_progress.count(), 1);
  // Progress climbs to 100 and never goes back while uploading.
  ASSERT_FALSE(uploads_.empty());
  EXPECT_EQ(uploads_.back(), 100);
  for (size_t i = 1; i < uploads_.size(); ++i) EXPECT_LE(uploads_[i - 1], uploads_[i]);
  EXPECT_GE(uploads_.size(), 2u);

  EXPECT_EQ(camera_->state(), sim::UsbState::kUvc);
  EXPECT_EQ(camera_->identity().firmware_version, sim::NextFirmwareVersion(kFwOldVersion));
  ASSERT_NE(binding_->device(), nullptr);
  const std::vector<uint8_t> received = binding_->device()->ReceivedData();
  ASSERT_GE(received.size(), static_cast<size_t>(package.size()));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(received.data()), package.size()), package);
  EXPECT_FALSE(QFile::exists(Rureva::AppSettings::Singleton()->LocalFirmwarePath(kFwPid)));
  ASSERT_EQ(finishes_.size(), 1u);
  EXPECT_TRUE(finishes_[0].success);
  EXPECT_EQ(finishes_[0].old_version, kFwOldVersion);
  EXPECT_EQ(finishes_[0].new_version, kFwNewVersion);
  // The upload, from its first report to the switch to installing, is a
  // part of the whole upgrade, which lasted no longer than the test saw.
  EXPECT_GE(finishes_[0].upload_ms, 0);
  EXPECT_LE(finishes_[0].upload_ms, finishes_[0].total_ms);
  EXPECT_LE(finishes_[0].total_ms, upgrade_took_ms + 1000);
}

// An upload that breaks off half-way ends in UpgradeFailed and leaves the
// camera in its simple class; re-plugged, it is back on its old firmware and
// answers commands, and the task can check again.
TEST_F(FirmwareTaskTest, AFailureHalfWayLeavesTheCameraUsableAfterAReplug) {
  PlugAndBind();
  ServePackage("fw_half.bin", 0x80000 * 2 + 100);
  Offer(kFwNewVersion, server_->url("/files/fw_half.bin"));
  sim::SimpleClassFaults faults;
  faults.fail_chunk = 1;
  binding_->SetFaults(faults);
  CheckAndDownload(Task::Downloaded);
  Task* task = Task::Singleton();
  QStringList reenumerated;
  task->SetReenumeratedSink([&reenumerated](const QString& device) { reenumerated << device; });
  ASSERT_TRUE(UpgradeToEnd());
  task->SetReenumeratedSink(nullptr);
  EXPECT_EQ(task->state(), Task::UpgradeFailed);
  EXPECT_EQ(reenumerated.size(), 1);
  ASSERT_FALSE(uploads_.empty());
  EXPECT_GT(uploads_.back(), 0);
  EXPECT_LT(uploads_.back(), 100);
  ASSERT_EQ(finishes_.size(), 1u);
  EXPECT_FALSE(finishes_[0].success);
  EXPECT_EQ(finishes_[0].reason, "update failed!");

  pusb::Pause(10000);
  EXPECT_EQ(camera_->state(), sim::UsbState::kSimpleClass) << "a failed upgrade does not send it back";
  camera_->Unplug();
  camera_->Replug();
  ASSERT_EQ(camera_->state(), sim::UsbState::kUvc);
  EXPECT_EQ(camera_->identity().firmware_version, kFwOldVersion);
  uvc::UVCCameraExtendController vendor(simtest::ListedInfoOf(camera_));
  DeviceInfo device;
  ASSERT_TRUE(vendor.GetDeviceInfo(device));
  EXPECT_EQ(device.firmware_version, kFwOldVersion);
  // The task is free again: a new check goes out and finds the offer.
  task->checkNew();
  ASSERT_TRUE(FwWaitFor([&] { return Settled(task->state()); }));
  EXPECT_EQ(task->state(), Task::Downloaded);
}

// The package address is fetched as the update service gives it, also
// over plain http; the package's own checks are what guard it.
TEST_F(FirmwareTaskTest, APackageOfAPlainHttpAddressIsDownloaded) {
  PlugAndBind();
  // A plain http server of Python's.
  QTemporaryDir plain_dir;
  ASSERT_TRUE(plain_dir.isValid());
  const QByteArray package = FwPackage(4096, Rureva::UseSignedFirmwarePackage(kFwPid, kFwNewVersion));
  {
    QFile file(plain_dir.filePath("fw_plain.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(package);
  }
  QProcess plain;
  plain.setProcessChannelMode(QProcess::MergedChannels);
  plain.start("/usr/bin/python3",
              {"-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", plain_dir.path(), "0"});
  QByteArray plain_log;
  int plain_port = 0;
  ASSERT_TRUE(FwWaitFor([&] {
    plain_log += plain.readAll();
    const int at = plain_log.indexOf(" port ");
    if (at >= 0) plain_port = plain_log.mid(at + 6).split(' ').front().toInt();
    return plain_port > 0;
  }, 30000)) << plain_log.toStdString();
  Offer(kFwNewVersion, QStringLiteral("http://127.0.0.1:%1/fw_plain.bin").arg(plain_port));
  CheckAndDownload(Task::Downloaded);
  QCoreApplication::processEvents();
  plain_log += plain.readAll();
  EXPECT_TRUE(plain_log.contains("GET /fw_plain.bin")) << plain_log.toStdString();
  QFile saved(Rureva::AppSettings::Singleton()->LocalFirmwarePath(kFwPid));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), package);
  plain.terminate();
  plain.waitForFinished(10000);
}

// A package whose digest does not match never reaches the camera: neither
// one that arrives corrupted nor a cached one changed after its download.
TEST_F(FirmwareTaskTest, APackageThatFailsItsChecksIsNeverSent) {
  PlugAndBind();
  Task* task = Task::Singleton();
  {
    SCOPED_TRACE("corrupted in transit");
    QByteArray package = FwPackage(4096, Rureva::UseSignedFirmwarePackage(kFwPid, kFwNewVersion));
    package[100] = static_cast<char>(package[100] ^ 0x01);
    ASSERT_TRUE(server_->WriteFile("files/fw_bad.bin", package));
    Offer(kFwNewVersion, server_->url("/files/fw_bad.bin"));
    CheckAndDownload(Task::DownloadFailed);
    EXPECT_FALSE(QFile::exists(Rureva::AppSettings::Singleton()->LocalFirmwarePath(kFwPid)));
    finishes_.clear();
    ASSERT_TRUE(UpgradeToEnd());
    EXPECT_EQ(task->state(), Task::UpgradeFailed);
    ASSERT_EQ(finishes_.size(), 1u);
    EXPECT_TRUE(finishes_[0].reason.endsWith(" not exists")) << finishes_[0].reason.toStdString();
    EXPECT_EQ(finishes_[0].upload_ms, 0);
    // The missing file leaves the upgrade marked as running, as the camera
    // layer was never asked; a new download frees it.
    EXPECT_TRUE(task->upgradeRunning());
    task->downloadFirmware();
    ASSERT_TRUE(FwWaitFor([&] { return Settled(task->state()); }));
    EXPECT_EQ(task->state(), Task::DownloadFailed);
    EXPECT_FALSE(task->upgradeRunning());
  }
  {
    SCOPED_TRACE("changed in the cache");
    ServePackage("fw_ok2.bin", 4096);
    Offer(kFwNewVersion, server_->url("/files/fw_ok2.bin"));
    CheckAndDownload(Task::Downloaded);
    const QString path = Rureva::AppSettings::Singleton()->LocalFirmwarePath(kFwPid);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(10));
    ASSERT_EQ(file.write("X", 1), 1);
    file.close();
    finishes_.clear();
    ASSERT_TRUE(UpgradeToEnd());
    EXPECT_EQ(task->state(), Task::UpgradeFailed);
    ASSERT_EQ(finishes_.size(), 1u);
    EXPECT_EQ(finishes_[0].reason, "firmware package digest mismatch");
    EXPECT_EQ(finishes_[0].upload_ms, 0);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(task->upgradeRunning());
  }
  EXPECT_EQ(binding_->device(), nullptr);
  EXPECT_EQ(camera_->state(), sim::UsbState::kUvc);
  EXPECT_EQ(camera_->identity().firmware_version, kFwOldVersion);
}

// How the task reads the camera layer's reports, fed in directly.
// Download progress never goes back, and 1 or more shows as 0.99 until the
// package has been stored: the reports of a reply without a total (negative)
// or with a total of 0 (not finite) change nothing or stop at 0.99.
TEST_F(FirmwareTaskTest, DownloadProgressOnlyRisesAndStopsShortOfTheEnd) {
  Task* task = Task::Singleton();
  task->setDownloadProgress(0.0);
  size_t emitted = 0;
  const QMetaObject::Connection counting =
      QObject::connect(task, &Task::downloadProgressChanged, [&emitted] { ++emitted; });
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double fraction;
    double shown;
    size_t emitted;
  } steps[] = {
      {-150136.0, 0.0, 0}, {0.25, 0.25, 1}, {0.25, 0.25, 1}, {0.1, 0.25, 1}, {std::nan(""), 0.25, 1},
      {0.5, 0.5, 2},       {1.0, 0.99, 3},  {1.5, 0.99, 3},  {inf, 0.99, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.fraction);
    task->DownloadingCallBack(step.fraction);
    EXPECT_DOUBLE_EQ(task->downloadProgress(), step.shown);
    EXPECT_EQ(emitted, step.emitted);
  }
  // Once the package is stored, a late report does not take the 1 back.
  task->setDownloadProgress(1.0);
  task->DownloadingCallBack(1.0);
  EXPECT_DOUBLE_EQ(task->downloadProgress(), 1.0);
  QObject::disconnect(counting);
  task->setDownloadProgress(0.0);
}

// An answer fills the maps of its own product id, compared with the bound
// camera's version; a later answer that offers nothing newer empties them
// again, and each answer's address is the one a download takes.
TEST_F(FirmwareTaskTest, AnAnswerWithNothingNewerEmptiesWhatTheOneBeforeOffered) {
  PlugAndBind();
  Task* task = Task::Singleton();
  const quint16 other = 0x4C05;
  Rureva::VersionInfo offer;
  offer.success_ = true;
  offer.important_ = true;
  offer.new_version_ = kFwNewVersion;
  offer.download_url_ = QStringLiteral("https://updates.invalid/fw.bin");
  offer.notes_ = QStringLiteral("first\n\nsecond\n");
  offer.pid_ = other;
  // The prompt is for the bound camera only.
  QSignalSpy prompts(task, &Task::importantUpdateChanged);
  task->CheckNewCallBack(offer);
  EXPECT_EQ(prompts.count(), 0);
  EXPECT_EQ(task->state(), Task::FoundNew);
  EXPECT_EQ(task->GetNewVersionByPid(other), kFwNewVersion);
  EXPECT_TRUE(task->GetImportantUpdateByPid(other));
  EXPECT_EQ(task->GetUpdateNotesByPid(other), QStringList({"first", "second"}));
  EXPECT_EQ(task->GetDownloadUrl(), offer.download_url_);

  Rureva::VersionInfo nothing_newer = offer;
  nothing_newer.new_version_ = kFwOldVersion;
  nothing_newer.download_url_ = QStringLiteral("https://updates.invalid/same.bin");
  task->CheckNewCallBack(nothing_newer);
  EXPECT_EQ(task->state(), Task::NoNew);
  EXPECT_TRUE(task->GetNewVersionByPid(other).isEmpty());
  EXPECT_FALSE(task->GetImportantUpdateByPid(other));
  EXPECT_TRUE(task->GetUpdateNotesByPid(other).isEmpty());
  EXPECT_EQ(task->GetDownloadUrl(), nothing_newer.download_url_);
}

// The switch to installing asks the update service again; only a running
// upgrade keeps that check from going out, so a report of it while none
// runs is followed by a check of the bound camera.
TEST_F(FirmwareTaskTest, InstallingReportedWhileNoUpgradeRunsChecksTheCameraAgain) {
  PlugAndBind();
  Offer(kFwNewVersion, server_->url("/files/fw_unused.bin"));
  Task* task = Task::Singleton();
  ASSERT_FALSE(task->upgradeRunning());
  task->setState(Task::NoNew);
  states_.clear();
  task->ProcessUpgradeCallback(100, kUpgradeUploaded);
  ASSERT_TRUE(FwWaitFor([&] { return Settled(task->state()); }));
  const std::vector<Task::State> expected{Task::Upgrading, Task::Checking, Task::FoundNew};
  EXPECT_EQ(states_, expected);
}

// The finish report's upload time runs from the first upload report (at 0)
// to the switch to installing; its total from the start of the upgrade.
TEST_F(FirmwareTaskTest, TheUploadIsTimedFromItsFirstReportToTheSwitchToInstalling) {
  Task* task = Task::Singleton();
  PlugAndBind();
  QElapsedTimer whole;
  whole.start();
  // The package is missing: the upgrade fails at once but stays marked as
  // running, so the reports below are read as those of a running upgrade.
  task->upgradeFirmware();
  ASSERT_TRUE(task->upgradeRunning());
  finishes_.clear();
  task->ProcessUpgradeCallback(0, kUpgradeSwitching);
  task->ProcessUpgradeCallback(0, kUpgradeUploading);
  QThread::msleep(300);
  task->ProcessUpgradeCallback(50, kUpgradeUploading);
  QThread::msleep(100);
  task->ProcessUpgradeCallback(100, kUpgradeUploaded);
  QThread::msleep(200);
  task->ProcessUpgradeCallback(100, kUpgradeSucceeded);
  const qint64 took_ms = whole.elapsed();
  ASSERT_EQ(finishes_.size(), 1u);
  EXPECT_TRUE(finishes_[0].success);
  EXPECT_GE(finishes_[0].upload_ms, 400);
  EXPECT_GE(finishes_[0].total_ms, finishes_[0].upload_ms + 200);
  EXPECT_LE(finishes_[0].total_ms, took_ms + 50);
  EXPECT_FALSE(task->upgradeRunning());
  // The next upgrade fails before any upload report: no upload time is
  // left over from the one before.
  task->upgradeFirmware();
  ASSERT_TRUE(task->upgradeRunning());
  finishes_.clear();
  task->ProcessUpgradeCallback(0, kUpgradeSwitching);
  task->ProcessUpgradeCallback(0, kUpgradeFailed);
  ASSERT_EQ(finishes_.size(), 1u);
  EXPECT_FALSE(finishes_[0].success);
  EXPECT_EQ(finishes_[0].upload_ms, 0);
  EXPECT_FALSE(task->upgradeRunning());
  // A camera that reports the end of its upload without its start: the
  // start of this upgrade's upload is unknown, so the time is counted from
  // the epoch, never from the start of an earlier upgrade's upload.
  task->upgradeFirmware();
  ASSERT_TRUE(task->upgradeRunning());
  finishes_.clear();
  const qint64 before_ms = QDateTime::currentMSecsSinceEpoch();
  task->ProcessUpgradeCallback(100, kUpgradeUploaded);
  task->ProcessUpgradeCallback(100, kUpgradeSucceeded);
  const qint64 after_ms = QDateTime::currentMSecsSinceEpoch();
  ASSERT_EQ(finishes_.size(), 1u);
  EXPECT_TRUE(finishes_[0].success);
  EXPECT_GE(finishes_[0].upload_ms, before_ms);
  EXPECT_LE(finishes_[0].upload_ms, after_ms);
  EXPECT_FALSE(task->upgradeRunning());
}

TEST_F(FirmwareTaskTest, ReportsBecomeStatesAndProgress) {
  Task* task = Task::Singleton();
  PlugAndBind();
  const QString uuid = QStringLiteral("fw-report-uuid");
  // An upgrade whose package is missing stays marked as running, so the
  // reports below are read as those of a running upgrade.
  task->upgradeFirmware();
  ASSERT_EQ(task->state(), Task::UpgradeFailed);
  ASSERT_TRUE(task->upgradeRunning());
  {
    SCOPED_TRACE("a first upload report while preparing");
    task->setState(Task::Prepare);
    task->setUploadProgress(0);
    uploads_.clear();
    task->ProcessUpgradeCallback(50, kUpgradeUploading);
    EXPECT_EQ(uploads_, (std::vector<qint64>{50, 0}));
    EXPECT_EQ(task->state(), Task::Uploading);
    task->ProcessUpgradeCallback(60, kUpgradeUploading);
    EXPECT_EQ(task->uploadProgress(), 60);
  }
  {
    SCOPED_TRACE("late upload report while upgrading");
    task->ProcessUpgradeCallback(100, kUpgradeUploaded);
    EXPECT_EQ(task->state(), Task::Upgrading);
    task->ProcessUpgradeCallback(90, kUpgradeUploading);
    EXPECT_EQ(task->uploadProgress(), 90);
    EXPECT_EQ(task->state(), Task::Upgrading);
  }
  {
    SCOPED_TRACE("nothing undoes a success but a new start");
    task->ProcessUpgradeCallback(100, kUpgradeSucceeded);
    EXPECT_EQ(task->state(), Task::UpgradeSuccess);
    task->ProcessUpgradeCallback(100, kUpgradeRestarting);
    task->ProcessUpgradeCallback(100, kUpgradeFailed);
    EXPECT_EQ(task->state(), Task::UpgradeSuccess);
    task->ProcessUpgradeCallback(0, kUpgradeSwitching);
    EXPECT_EQ(task->state(), Task::Prepare);
  }
  {
    SCOPED_TRACE("driver reports and unknown values change nothing");
    task->ProcessUpgradeCallback(0, static_cast<FirmwareUpgradeStatus>(42));
    EXPECT_EQ(task->state(), Task::Prepare);
  }
  {
    SCOPED_TRACE("a camera to replug drops its upload reports until it is seen again");
    QSignalSpy replug(task, &Task::reconnectDevice);
    task->ProcessUpgradeCallback(0, kUpgradeNeedReplug);
    task->ProcessUpgradeCallback(0, kUpgradeNeedReplug);
    EXPECT_EQ(replug.count(), 2);
    EXPECT_TRUE(Task::IsShouldReplugUUID(uuid_));
    EXPECT_EQ(task->state(), Task::Prepare);
    task->ProcessUpgradeCallback(10, kUpgradeUploading);
    task->ProcessUpgradeCallback(100, kUpgradeRestarting);
    EXPECT_EQ(task->state(), Task::Prepare);
    Task::RemoveShouldReplugUUID(uuid_);
    EXPECT_FALSE(Task::IsShouldReplugUUID(uuid_));
    task->ProcessUpgradeCallback(20, kUpgradeUploading);
    EXPECT_EQ(task->state(), Task::Uploading);
  }
  EXPECT_FALSE(Task::IsShouldReplugUUID(uuid));
  Task::AddShouldReplugUUID(uuid);
  Task::AddShouldReplugUUID(uuid);
  EXPECT_TRUE(Task::IsShouldReplugUUID(uuid));
  Task::RemoveShouldReplugUUID(uuid);
  EXPECT_FALSE(Task::IsShouldReplugUUID(uuid));
  Task::RemoveShouldReplugUUID(uuid);
  task->ProcessUpgradeCallback(100, kUpgradeFailed);
  EXPECT_EQ(task->state(), Task::UpgradeFailed);
  EXPECT_FALSE(task->upgradeRunning());
}

// An ignored important update stays silent until the same time on the next
// day; the flag itself is kept either way, and no prompt comes while an
// upgrade runs.
TEST_F(FirmwareTaskTest, AnIgnoredImportantUpdateIsPromptedAgainADayLater) {
  PlugAndBind();
  Task* task = Task::Singleton();
  Rureva::AppSettings::Singleton()->setFirmwareIgnoreUpdateTime();
  const QString format = QStringLiteral("yyyyMMdd-hhmmss");
  const QDateTime ignored =
      QDateTime::fromString(Rureva::AppSettings::Singleton()->FirmwareIgnoreUpdateTime(), format);
  ASSERT_TRUE(ignored.isValid());
  Rureva::VersionInfo offer;
  offer.success_ = true;
  offer.important_ = true;
  offer.new_version_ = kFwNewVersion;
  offer.download_url_ = QStringLiteral("https://updates.invalid/fw.bin");
  offer.pid_ = kFwPid;
  const struct {
    const char* when;
    QDateTime now;
    int prompts;
  } cases[] = {
      {"right after the ignore", ignored, 0},
      {"a second short of a day", ignored.addDays(1).addSecs(-1), 0},
      {"a day later", ignored.addDays(1), 1},
      {"two days later", ignored.addDays(2), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    task->SetClock([now = c.now] { return now; });
    QSignalSpy prompts(task, &Task::importantUpdateChanged);
    task->CheckNewCallBack(offer);
    EXPECT_EQ(prompts.count(), c.prompts);
    EXPECT_TRUE(task->importantUpdate());
  }
  // A missing package leaves the upgrade marked as running.
  task->upgradeFirmware();
  ASSERT_TRUE(task->upgradeRunning());
  QSignalSpy prompts(task, &Task::importantUpdateChanged);
  task->CheckNewCallBack(offer);
  EXPECT_EQ(prompts.count(), 0);
  EXPECT_TRUE(task->importantUpdate());
  task->SetClock(nullptr);
  task->ProcessUpgradeCallback(100, kUpgradeFailed);
  EXPECT_FALSE(task->upgradeRunning());
}

// Bound from a camera object, the task takes the camera's identity, and its
// check asks for that camera's serial number; while an upgrade runs, neither
// a new binding nor a check changes anything.
TEST_F(FirmwareTaskTest, BindingFromACameraTakesItsIdentityUnlessAnUpgradeRuns) {
  int next_bus = 0;
  const QString serial = QStringLiteral("VY2AC0FW07");  // a white variant
  auto cam = simtest::AttachCamera(bus_, kFwPid, kFwOldVersion, serial.toStdString(), &next_bus);
  Rureva::CameraCorv camera(simtest::ListedInfoOf(cam));
  camera.Init();
  ASSERT_EQ(camera.serialNum(), serial);
  ASSERT_TRUE(camera.whiteVer());
  Task* task = Task::Singleton();
  QSignalSpy white(task, &Task::whiteVerChanged);
  task->Init(&camera);
  EXPECT_EQ(task->cameraPid(), kFwPid);
  EXPECT_EQ(task->curVersion(), kFwOldVersion);
  EXPECT_TRUE(task->whiteVer());
  EXPECT_EQ(white.count(), 1);
  EXPECT_EQ(task->displayName(), camera.displayName());
  EXPECT_EQ(task->cameraType(), static_cast<int>(camera.GetCameraType()));

  Offer(kFwNewVersion, server_->url("/files/fw_unused.bin"));
  std::vector<Rureva::VersionInfo> answers;
  task->SetVersionAnswerSink([&answers](const Rureva::VersionInfo& info) { answers.push_back(info); });
  task->checkNew();
  ASSERT_TRUE(FwWaitFor([&] { return !answers.empty(); }));
  task->SetVersionAnswerSink(nullptr);
  EXPECT_TRUE(answers[0].success_);
  EXPECT_EQ(answers[0].serial_num_, serial);
  EXPECT_EQ(answers[0].pid_, kFwPid);
  EXPECT_EQ(task->state(), Task::FoundNew);

  // A missing package leaves the upgrade marked as running.
  task->upgradeFirmware();
  ASSERT_TRUE(task->upgradeRunning());
  ASSERT_EQ(task->state(), Task::UpgradeFailed);
  Rureva::FirmwareCameraIdentity other;
  other.version = QStringLiteral("v9.9.9.9_build1");
  other.display_name = QStringLiteral("another camera");
  task->Init(other);
  EXPECT_EQ(task->curVersion(), kFwOldVersion);
  EXPECT_EQ(task->cameraPid(), kFwPid);
  EXPECT_EQ(task->displayName(), camera.displayName());
  states_.clear();
  task->checkNew();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  EXPECT_TRUE(states_.empty());
  EXPECT_EQ(task->state(), Task::UpgradeFailed);
  // Nor does a second start: the running upgrade is not begun again.
  finishes_.clear();
  task->upgradeFirmware();
  EXPECT_TRUE(finishes_.empty());
  EXPECT_TRUE(states_.empty());
  task->ProcessUpgradeCallback(100, kUpgradeFailed);
  EXPECT_FALSE(task->upgradeRunning());
}

// Without a service host nothing is asked: the check does not stay shown
// as running.
TEST_F(FirmwareTaskTest, ACheckWithNoServiceHostDoesNotStayRunning) {
  PlugAndBind();
  Task* task = Task::Singleton();
  Rureva::NetWorkManager::SetCommonServiceHosts(QString(), QString());
  task->setState(Task::NoNew);
  states_.clear();
  task->checkNew();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  Rureva::NetWorkManager::SetCommonServiceHosts(server_->host(), QString());
  EXPECT_EQ(states_, (std::vector<Task::State>{Task::Checking, Task::None}));
  EXPECT_EQ(task->state(), Task::None);
}

// A valid cached package is used as it is, unless the download is asked to
// replace it; a new download shows its progress from 0, and closing the
// dialog aborts it.
TEST_F(FirmwareTaskTest, ACachedPackageIsUsedUnlessReplacedAndADownloadCanBeCancelled) {
  PlugAndBind();
  ServePackage("fw_cached.bin", 4096);
  Offer(kFwNewVersion, server_->url("/files/fw_cached.bin"));
  Task* task = Task::Singleton();
  std::vector<QString> started;
  Rureva::FirmwareEventReports reports;
  reports.download_started = [&started](const QString& version) { started.push_back(version); };
  task->SetEventReports(reports);
  CheckAndDownload(Task::Downloaded);
  ASSERT_EQ(task->downloadProgress(), 1.0);
  ASSERT_EQ(started, std::vector<QString>{kFwNewVersion});
  const QString path = Rureva::AppSettings::Singleton()->LocalFirmwarePath(kFwPid);
  {
    SCOPED_TRACE("the valid cached package is used");
    task->setState(Task::FoundNew);
    states_.clear();
    task->downloadFirmware();
    EXPECT_EQ(states_, std::vector<Task::State>{Task::Downloaded});
    EXPECT_EQ(started.size(), 1u);
    EXPECT_TRUE(QFile::exists(path));
  }
  {
    SCOPED_TRACE("with no version offered, the cached package is left alone");
    Rureva::VersionInfo nothing_newer;
    nothing_newer.success_ = true;
    nothing_newer.new_version_ = kFwOldVersion;
    nothing_newer.download_url_ = server_->url("/files/fw_cached.bin");
    nothing_newer.pid_ = kFwPid;
    task->CheckNewCallBack(nothing_newer);
    ASSERT_TRUE(task->updateVersion().isEmpty());
    EXPECT_FALSE(task->checkFileValid());
    EXPECT_TRUE(QFile::exists(path));
    ASSERT_TRUE(FwWaitFor([&] { return Settled(task->state()); }));
    Offer(kFwNewVersion, server_->url("/files/fw_cached.bin"));
    task->checkNew();
    ASSERT_TRUE(FwWaitFor([&] { return Settled(task->state()); }));
  }
  {
    SCOPED_TRACE("asked to replace it, the package is downloaded again from 0");
    states_.clear();
    const size_t downloads = started.size();
    task->downloadFirmware(true);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(task->state(), Task::Downloading);
    EXPECT_EQ(task->downloadProgress(), 0.0);
    EXPECT_EQ(started.size(), downloads + 1);
    ASSERT_TRUE(FwWaitFor([&] { return Settled(task->state()); }));
    EXPECT_EQ(task->state(), Task::Downloaded);
    EXPECT_TRUE(QFile::exists(path));
  }
  {
    SCOPED_TRACE("closing the dialog aborts the download");
    QSignalSpy closing(task, &Task::shouldClose);
    task->downloadFirmware(true);
    ASSERT_EQ(task->state(), Task::Downloading);
    task->cancleloadFirmware();
    EXPECT_EQ(closing.count(), 1);
    ASSERT_TRUE(FwWaitFor([&] { return Settled(task->state()); }));
    EXPECT_EQ(task->state(), Task::DownloadFailed);
    EXPECT_FALSE(QFile::exists(path));
  }
  task->SetEventReports({});
}

// Another camera's answer fills the maps of its own product id and drives
// the task's state; its cache check is the bound camera's, so the bound
// camera's package of another version is deleted, though its digest holds.
TEST_F(FirmwareTaskTest, AnotherCamerasAnswerDropsACachedPackageOfAnotherVersion) {
  PlugAndBind();
  ServePackage("fw_other.bin", 4096);
  Offer(kFwNewVersion, server_->url("/files/fw_other.bin"));
  CheckAndDownload(Task::Downloaded);
  const QString path = Rureva::AppSettings::Singleton()->LocalFirmwarePath(kFwPid);
  ASSERT_TRUE(QFile::exists(path));
  Task* task = Task::Singleton();
  const quint16 other = 0x4C05;
  const QString other_asks = QStringLiteral("v0.3.6.0_build1");
  const QString offered = QStringLiteral("v3.3.1.0_build1");
  Offer(offered, server_->url("/files/fw_elsewhere.bin"), QStringLiteral("fixes"), false, other, other_asks);
  Rureva::CameraVersionInfo info;
  info.serial_num_ = QStringLiteral("VY4C05000001");
  info.firmware_version_ = other_asks;
  info.pid_ = other;
  std::vector<Rureva::VersionInfo> answers;
  task->SetVersionAnswerSink([&answers](const Rureva::VersionInfo& answer) { answers.push_back(answer); });
  states_.clear();
  task->checkCameraVersionInfo(info);
  EXPECT_TRUE(states_.empty());
  const bool answered = FwWaitFor([&] { return !answers.empty(); }, 30000);
  task->SetVersionAnswerSink(nullptr);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answers[0].pid_, other);
  EXPECT_EQ(task->state(), Task::FoundNew);
  EXPECT_EQ(task->GetNewVersionByPid(other), offered);
  EXPECT_EQ(task->GetUpdateNotesByPid(other), QStringList{"fixes"});
  EXPECT_EQ(task->GetNewVersionByPid(kFwPid), kFwNewVersion);
  EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
