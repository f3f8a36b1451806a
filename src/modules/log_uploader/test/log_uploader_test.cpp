// The log export against loopback services: a common service that hands out
// credentials and log ids, an object store that accepts only correctly
// signed uploads, and the camera's storage volume appearing in a prepared
// sysfs and mount-table tree when the camera is switched into storage mode.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtTest/QSignalSpy>

#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <atomic>
#include <future>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diskarbitration/disk_session.h"
#include "llog/log_capture.h"
#include "disk_fixture.h"
#include "camera/camera_corv.h"
#include "iokit/kernel_seam.h"
#include "modules/log_uploader/camera_log_export.h"
#include "modules/log_uploader/camera_log_uploader.h"
#include "sim_camera_testing.h"
#include "modules/log_uploader/oss_log_uploader.h"
#include "modules/log_uploader/oss_token_requester.h"
#include "modules/network/network_manager.h"
#include "utilities/helper/helper.h"
#include "utilities/shell_hooks.h"
#include "utilities/test/test_env.h"

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const auto* const kLogUploaderEnv = ::testing::AddGlobalTestEnvironment(
    new PrivateHomeQtEnvironment<QCoreApplication>("log_uploader_test"));

const char kKeyId[] = "STS.test-key-id";
const char kSecret[] = "test-secret";
const char kToken[] = "test-security-token";

bool LogWaitFor(const std::function<bool()>& done, int timeout_ms = 120000) {
  QDeadlineTimer deadline(timeout_ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

QByteArray LogReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool LogWriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The entries of a zip archive as Python's zipfile reads them, one
// "name size" line each, sorted.
QStringList ZipEntries(const QString& path) {
  QProcess py;
  py.start("/usr/bin/python3",
           {"-c",
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "print('\\n'.join(sorted('%s %d' % (i.filename, i.file_size) for i in z.infolist())))",
            path});
  if (!py.waitForFinished(60000) || py.exitCode() != 0) return {"unreadable: " + QString(py.readAllStandardError())};
  return QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The two loopback services in one private folder, with a certificate from
// a throwaway CA that the Qt side and the object-storage upload trust.
class LogServices {
 public:
  bool Start(QString* error) {
    if (!dir_.isValid()) return false;
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess openssl;
    openssl.setWorkingDirectory(dir_.path());
    openssl.start("/bin/sh",
                  {"-c",
                   "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext && "
                   "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                   "-nodes -days 2 -subj /CN=log-test-ca -keyout ca.key "
                   "-out ca.pem && "
                   "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                   "-nodes -subj /CN=localhost -keyout server.key -out server.csr && "
                   "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                   "-extfile ext -out server.pem"});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
      *error = QString::fromUtf8(openssl.readAllStandardError());
      return false;
    }
    QDir().mkpath(dir_.filePath("common"));
    QDir().mkpath(dir_.filePath("store"));
    common_port_ = Launch(&common_, {LOG_UPLOADER_TEST_DIR "/log_service.py", dir_.filePath("common"),
                                     dir_.filePath("server.pem"), dir_.filePath("server.key")});
    store_port_ = Launch(&store_, {OSS_SERVER_SCRIPT, dir_.filePath("store"), dir_.filePath("server.pem"),
                                   dir_.filePath("server.key"), kKeyId, kSecret, kToken});
    if (common_port_ <= 0 || store_port_ <= 0) {
      *error = "a service did not start";
      return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(dir_.filePath("ca.pem")));
    QSslConfiguration::setDefaultConfiguration(tls);
    Rureva::OssExportLogUploader::SetObjectStorageCaFile(dir_.filePath("ca.pem").toStdString());
    Rureva::NetWorkManager::SetCommonServiceHosts(QStringLiteral("localhost:%1").arg(common_port_), QString());
    return true;
  }
  ~LogServices() {
    for (QProcess* p : {&common_, &store_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(10000)) {
        p->kill();
        p->waitForFinished(10000);
      }
    }
  }

  // The credential answer: the store's endpoint and the test key, with
  // `edit` applied to the data block.
  void AnswerCredentials(const QString& key, const std::function<void(QJsonObject&)>& edit = nullptr) {
    QJsonObject data{{"accessKeyId", kKeyId},
                     {"accessKeySecret", kSecret},
                     {"securityToken", kToken},
                     {"bucket", "support-logs"},
                     {"endpoint", QStringLiteral("localhost:%1").arg(store_port_)},
                     {"key", key},
                     {"region", "test-region"},
                     {"url", "https://unused.invalid/"}};
    if (edit) edit(data);
    LogWriteFile(dir_.filePath("common/info.json"), QJsonDocument(QJsonObject{{"data", data}}).toJson());
  }
  void AnswerCredentialsBody(const QByteArray& body) { LogWriteFile(dir_.filePath("common/info.json"), body); }
  void AnswerCallback(const QByteArray& body) { LogWriteFile(dir_.filePath("common/callback.json"), body); }
  QByteArray StoredObject(const QString& key) const { return LogReadFile(dir_.filePath("store/objects/support-logs/" + key)); }
  QString StoredPath(const QString& key) const { return dir_.filePath("store/objects/support-logs/" + key); }
  // Bodies the common service received at `path`, in order.
  QList<QJsonObject> Requests(const QString& path) const {
    QList<QJsonObject> out;
    for (const QByteArray& line : LogReadFile(dir_.filePath("common/requests.jsonl")).split('\n')) {
      const QJsonObject r = QJsonDocument::fromJson(line).object();
      if (r.value("path").toString() != path) continue;
      QJsonObject body = QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object();
      body.insert("__content_type", r.value("content_type"));
      out << body;
    }
    return out;
  }
  void ClearRequests() { QFile::remove(dir_.filePath("common/requests.jsonl")); }

 private:
  static int Launch(QProcess* p, const QStringList& args) {
    p->start("/usr/bin/python3", args);
    if (!p->waitForStarted(10000)) return 0;
    QDeadlineTimer deadline(30000);
    while (!p->canReadLine() && !deadline.hasExpired()) p->waitForReadyRead(200);
    return p->readLine().trimmed().toInt();
  }

  QTemporaryDir dir_;
  QProcess common_;
  QProcess store_;
  int common_port_ = 0;
  int store_port_ = 0;
};

class LogUploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    services_ = new LogServices();
    QString error;
    if (!services_->Start(&error)) {
      delete services_;
      services_ = nullptr;
      FAIL() << error.toStdString();
    }
  }
  static void TearDownTestSuite() {
    delete services_;
    services_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(services_, nullptr);
    services_->ClearRequests();
    services_->AnswerCallback(R"({"code":0,"data":{"logId":"LOG-4711"}})");
  }

  struct Outcome {
    int done = 0;
    bool success = false;
    QString log_id;
  };
  // Runs one uploader of `file` to its end.
  Outcome Upload(const QString& file) {
    Outcome outcome;
    Rureva::OssExportLogUploader uploader({file, QStringLiteral("camera stops after ten minutes")});
    QObject::connect(&uploader, &Rureva::OssExportLogUploader::uploadFinsined, [&](bool success, QString id) {
      ++outcome.done;
      outcome.success = success;
      outcome.log_id = id;
    });
    uploader.Execute();
    EXPECT_TRUE(LogWaitFor([&] { return outcome.done > 0; }));
    // Nothing more arrives for this uploader.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(outcome.done, 1);
    return outcome;
  }

  static LogServices* services_;
};
LogServices* LogUploadTest::services_ = nullptr;

// A whole exchange: the credential request names the archive type and the
// user's remark, the archive reaches the store under the key the service
// gave (the store checks the signature and digest), the key is reported as
// a success and the answer's log id ends the upload.
TEST_F(LogUploadTest, UploadsTheArchiveAndReturnsTheLogId) {
  QTemporaryDir dir;
  const QString file = dir.filePath("logs.zip");
  QByteArray bytes(300000, '\0');
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  ASSERT_TRUE(LogWriteFile(file, bytes));
  services_->AnswerCredentials("logs/2026/host a+b.zip");

  const Outcome outcome = Upload(file);
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.log_id, "LOG-4711");
  EXPECT_EQ(services_->StoredObject("logs/2026/host a+b.zip"), bytes);

  const auto info = services_->Requests("/app/service/common/info");
  ASSERT_EQ(info.size(), 1);
  EXPECT_EQ(info[0].value("__content_type").toString(), "application/json");
  EXPECT_EQ(info[0].value("fileType").toString(), "zip");
  EXPECT_EQ(info[0].value("remark").toString(), "camera stops after ten minutes");
  EXPECT_EQ(info[0].value("type").toString(), "veyra");
  EXPECT_TRUE(info[0].value("appLocalId").isDouble());
  EXPECT_EQ(info[0].value("appLocalId").toInt(-1), 0);
  EXPECT_EQ(info[0].value("deviceSerial").toString(), Rureva::Helper::GetHostUUID());
  // The service region follows the system's territory: China's is "CN",
  // any other "US". The test runs in the C locale and again with a Chinese
  // one (LC_ALL=zh_CN.UTF-8, a second registration in CMakeLists.txt).
  const bool china = qgetenv("LC_ALL").startsWith("zh_CN");
  EXPECT_EQ(info[0].value("country").toString(), china ? QString("CN") : QString("US"));
  const auto report = services_->Requests("/app/service/common/callback");
  ASSERT_EQ(report.size(), 1);
  EXPECT_EQ(report[0].value("key").toString(), "logs/2026/host a+b.zip");
  EXPECT_EQ(report[0].value("successFlag"), QJsonValue(true));
  EXPECT_EQ(report[0].value("type").toString(), "veyra");
}

// Every way the exchange can fail ends with one unsuccessful finish and an
// empty log id; an upload the store refused is never reported as stored.
TEST_F(LogUploadTest, FailuresEndOnceWithoutALogId) {
  struct Case {
    const char* name;
    std::function<void(QJsonObject&)> credentials;
    QByteArray callback;
    bool stored;
    int reports;
  } cases[] = {
      {"credentials without region", [](QJsonObject& d) { d.remove("region"); }, {}, false, 0},
      {"wrong secret: the store refuses the signature",
       [](QJsonObject& d) { d["accessKeySecret"] = "not-the-secret"; }, {}, false, 0},
      {"plain http endpoint refused",
       [](QJsonObject& d) { d["endpoint"] = "http://" + d["endpoint"].toString(); }, {}, false, 0},
      {"answer without a log id", nullptr, R"({"data":{"other":1}})", true, 1},
      {"answer that is not json", nullptr, "<html>busy</html>", true, 1},
  };
  QTemporaryDir dir;
  const QString file = dir.filePath("logs.zip");
  ASSERT_TRUE(LogWriteFile(file, "PK archive bytes"));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString key = QStringLiteral("case-%1.zip").arg(++n);
    services_->ClearRequests();
    services_->AnswerCredentials(key, c.credentials);
    if (!c.callback.isEmpty()) services_->AnswerCallback(c.callback);
    const Outcome outcome = Upload(file);
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.log_id.isEmpty());
    EXPECT_EQ(QFileInfo::exists(services_->StoredPath(key)), c.stored);
    EXPECT_EQ(services_->Requests("/app/service/common/callback").size(), c.reports);
  }
}

// A requester posts once; the reply's eight values reach its parameters as
// text, the two it does not use included, and a value that is not a string
// as the empty text.
TEST_F(LogUploadTest, ARequesterPostsOnlyOnce) {
  services_->AnswerCredentials("once.zip");
  Rureva::OssTokenRequester requester;
  QSignalSpy finished(&requester, &Rureva::OssTokenRequester::finished);
  EXPECT_TRUE(requester.Request("zip", "first"));
  EXPECT_FALSE(requester.Request("zip", "second"));
  ASSERT_TRUE(LogWaitFor([&] { return finished.count() > 0; }));
  EXPECT_TRUE(finished.at(0).at(0).toBool());
  const auto param = requester.GetParam();
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->accessKeyId, kKeyId);
  EXPECT_EQ(param->accessKeySecret, kSecret);
  EXPECT_EQ(param->securityToken, kToken);
  EXPECT_EQ(param->bucket, "support-logs");
  EXPECT_EQ(param->endpoint.rfind("localhost:", 0), 0u) << param->endpoint;
  EXPECT_EQ(param->key, "once.zip");
  EXPECT_EQ(param->region, "test-region");
  EXPECT_EQ(param->url, "https://unused.invalid/");
  EXPECT_EQ(services_->Requests("/app/service/common/info").size(), 1);

  services_->AnswerCredentials("numbers.zip", [](QJsonObject& d) { d["region"] = 7; });
  Rureva::OssTokenRequester other;
  QSignalSpy other_finished(&other, &Rureva::OssTokenRequester::finished);
  EXPECT_TRUE(other.Request("zip", "third"));
  ASSERT_TRUE(LogWaitFor([&] { return other_finished.count() > 0; }));
  EXPECT_TRUE(other_finished.at(0).at(0).toBool());
  ASSERT_NE(other.GetParam(), nullptr);
  EXPECT_EQ(other.GetParam()->region, "");
  EXPECT_EQ(other.GetParam()->key, "numbers.zip");
}

// A credential reply that cannot be used ends the request unsuccessfully,
// without parameters, with the warnings of its kind.
TEST_F(LogUploadTest, UnusableCredentialRepliesFailWithTheirWarnings) {
  struct Case {
    QByteArray body;
    std::vector<std::string> warnings;
  } cases[] = {
      {"<html>busy</html>", {"Reply is not in json format."}},
      {R"({"result":{"accessKeyId":"a"}})", {"No data block in json."}},
      {R"({"data":{"accessKeyId":"a","accessKeySecret":"b","securityToken":"c","bucket":"d","endpoint":"e",)"
       R"("key":"f","region":"g"}})",
       {"Data block is not integrete.", "Fail to parse data."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    services_->AnswerCredentialsBody(c.body);
    Rureva::OssTokenRequester requester;
    QSignalSpy finished(&requester, &Rureva::OssTokenRequester::finished);
    crv::testing::LogCapture log;
    ASSERT_TRUE(requester.Request("zip", "remark"));
    ASSERT_TRUE(LogWaitFor([&] { return finished.count() > 0; }));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(requester.GetParam(), nullptr);
    std::istringstream lines(log.Text());
    std::vector<std::string> warned;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" W ") == std::string::npos) continue;
      for (const char* w : {"Reply is not in json format.", "No data block in json.", "Data block is not integrete.",
                            "Fail to parse data."}) {
        if (line.find(w) != std::string::npos) warned.push_back(w);
      }
    }
    EXPECT_EQ(warned, c.warnings);
  }
}

// ------------------------------------------------------------------ the whole export

// A machine whose camera (bus 3, port 2) shows its storage volume, named
// "VEYRA", only after it was switched into storage mode. A stick named
// like a camera is mounted before the switch; another device, named
// otherwise, is plugged in at the moment of the switch.
class LogExportTest : public LogUploadTest {
 protected:
  void SetUp() override {
    LogUploadTest::SetUp();
    ASSERT_TRUE(media_.isValid());
    tree_ = std::make_unique<disktest::DiskTree>();
    tree_->AddDisk(disktest::DiskTree::UsbStorageAt(3, "2", 9), "sdb", 8, 16, true, 1);
    tree_->SetUsbDevice(3, "2", "2e1a", "4c10", "");
    tree_->SetUdevProperties("8:17", {"ID_BUS=usb", "ID_FS_LABEL=" + camera_label_});
    tree_->AddDisk(disktest::DiskTree::UsbStorageAt(1, "4", 10), "sdc", 8, 32, true, 1);
    tree_->SetUsbDevice(1, "4", "0781", "5583", "");
    tree_->SetUdevProperties("8:33", {"ID_BUS=usb", "ID_FS_LABEL=veyra-backup"});
    tree_->AddDisk(disktest::DiskTree::UsbStorageAt(1, "5", 11), "sdd", 8, 48, true, 1);
    tree_->SetUsbDevice(1, "5", "2e1a", "4c01", "");
    tree_->SetUdevProperties("8:49", {"ID_BUS=usb", "ID_FS_LABEL=DATA"});
    ASSERT_TRUE(LogWriteFile(Volume("camera") + "/LOG/fw_0001.log", "camera firmware log\n"));
    ASSERT_TRUE(LogWriteFile(Volume("camera") + "/LOG/fw_0002.log", QByteArray(5000, 'f')));
    ASSERT_TRUE(LogWriteFile(Volume("decoy") + "/LOG/decoy.log", "not the camera\n"));
    ASSERT_TRUE(LogWriteFile(Volume("other") + "/LOG/other.log", "another device\n"));
    mounts_.push_back({"8:33", Volume("decoy").toStdString()});
    tree_->SetMounts(mounts_);

    uploader_ = std::make_unique<Rureva::CameraLogUploader>();
    // A failed run of an earlier test leaves its folder for a re-upload.
    QDir(uploader_->tempDir()).removeRecursively();
    QFile::remove(uploader_->tempDir() + ".zip");
    auto* tree = tree_.get();
    uploader_->collector()->SetDiskSessionFactory(
        [tree] { return platform::diskarbitration::CreateUdevDiskSession(tree->roots, tree->Events()); });
    uploader_->collector()->SetVolumeWait(4, 100);
    camera_ = std::make_shared<Rureva::LogCameraAccess>();
    camera_->enter_storage_mode = [this] {
      ++switches_;
      // The other device is plugged in at the same moment.
      if (mount_on_switch_) mounts_.push_back({"8:17", Volume("camera").toStdString()});
      mounts_.push_back({"8:49", Volume("other").toStdString()});
      tree_->SetMounts(mounts_);
      tree_->Send("add", "8:17");
    };
    uploader_->collector()->SetCamera(camera_);
    QObject::connect(uploader_.get(), &Rureva::CameraLogUploader::progressChanged,
                     [this] { progress_ << uploader_->progress(); });
    QObject::connect(uploader_.get(), &Rureva::CameraLogUploader::uploadFinished,
                     [this](bool success) { finishes_ << success; });

    day_ = QDateTime(QDate(2026, 3, 14), QTime(10, 0));
    const QString day_dir = Rureva::Helper::LogDirectory() + "/2026_03_14";
    ASSERT_TRUE(LogWriteFile(day_dir + "/app.log", "application log of the day\n"));
    ASSERT_TRUE(LogWriteFile(Rureva::Helper::LogDirectory() + "/2026_03_13/app.log", "the day before\n"));
    ASSERT_TRUE(LogWriteFile(ExtensionDir() + "/2026-03-14_system_extension.log", "extension log\n"));
    ASSERT_TRUE(LogWriteFile(ExtensionDir() + "/2026-03-13_system_extension.log", "extension, day before\n"));
  }
  void TearDown() override { uploader_.reset(); }

  QString Volume(const QString& name) const { return media_.filePath(name); }
  static QString ExtensionDir() {
    static const QString dir = [] {
      const QString d = qEnvironmentVariable("HOME") + "/extension-logs";
      QDir().mkpath(d);
      Rureva::ShellHooks::SetVirtualCameraLogDir([d] { return d; });
      return d;
    }();
    return dir;
  }
  bool RunToEnd(bool re_upload = false) {
    const int before = finishes_.size();
    uploader_->setLogDate(day_);
    uploader_->setLogInfo("picture freezes");
    uploader_->startLogUpload(re_upload);
    return LogWaitFor([&] { return finishes_.size() > before; });
  }

  // Mount points go into the mount table, whose fields are separated by
  // blanks: the folder's name has none.
  QTemporaryDir media_{QDir::tempPath() + "/veyra-media-XXXXXX"};
  std::unique_ptr<disktest::DiskTree> tree_;
  std::vector<std::pair<std::string, std::string>> mounts_;
  std::unique_ptr<Rureva::CameraLogUploader> uploader_;
  std::shared_ptr<Rureva::LogCameraAccess> camera_;
  std::atomic<int> switches_{0};
  std::atomic<bool> mount_on_switch_{true};
  std::string camera_label_ = "VEYRA";
  QList<int> progress_;
  QList<bool> finishes_;
  QDateTime day_;
};

// The export finds the camera's volume by its name (not the stick named
// like it and mounted before, not the other device), packs its
// firmware logs with the day's application and extension logs, uploads the
// archive and shows the log id; the archive and the folder are cleared.
TEST_F(LogExportTest, ExportsTheDaysLogsToTheirLogId) {
  services_->AnswerCredentials("export-1.zip");
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(finishes_, QList<bool>{true});
  EXPECT_EQ(uploader_->errCode(), 0);
  EXPECT_EQ(uploader_->hostID(), "LOG-4711");
  EXPECT_TRUE(uploader_->hasDeviceLog());
  EXPECT_EQ(switches_, 1);
  EXPECT_EQ(progress_, (QList<int>{1, 5, 30, 40, 50, 70, 80, 100}));
  EXPECT_EQ(uploader_->collector()->volumeRoots(), QStringList{Volume("camera")});

  const QString stored = services_->StoredPath("export-1.zip");
  EXPECT_EQ(ZipEntries(stored), (QStringList{"client/ 0", "client/app.log 27", "fw_log/ 0", "fw_log/fw_0001.log 20",
                                              "fw_log/fw_0002.log 5000", "virtual_camera/ 0",
                                              "virtual_camera/2026-03-14_system_extension.log 14"}));
  EXPECT_FALSE(QFileInfo::exists(uploader_->tempDir() + ".zip"));
  EXPECT_TRUE(QDir(uploader_->tempDir()).isEmpty());
}

// Without an extension log named for the chosen day, the extension's logs
// modified today are packed, and only they: neither another log of the
// folder nor an extension log last written days ago.
TEST_F(LogExportTest, WithoutTheDaysExtensionLogThoseModifiedTodayArePacked) {
  ASSERT_TRUE(QFile::remove(ExtensionDir() + "/2026-03-14_system_extension.log"));
  const QString other = ExtensionDir() + "/notes.log";
  const QString stale = ExtensionDir() + "/2026-01-01_system_extension.log";
  ASSERT_TRUE(LogWriteFile(other, "not an extension log\n"));
  ASSERT_TRUE(LogWriteFile(stale, "an old one\n"));
  {
    QFile file(stale);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
  }
  services_->AnswerCredentials("export-today.zip");
  const bool ended = RunToEnd();
  QFile::remove(other);
  QFile::remove(stale);
  ASSERT_TRUE(ended);
  EXPECT_EQ(finishes_, QList<bool>{true});
  QStringList packed;
  for (const QString& entry : ZipEntries(services_->StoredPath("export-today.zip"))) {
    if (entry.startsWith("virtual_camera/")) packed << entry;
  }
  EXPECT_EQ(packed, (QStringList{"virtual_camera/ 0", "virtual_camera/2026-03-13_system_extension.log 22"}));
}

// A failed upload keeps the archive; the re-upload packs and uploads again
// without switching the camera a second time and still carries the
// firmware logs the first try copied.
TEST_F(LogExportTest, AFailedUploadIsRetriedWithoutSwitchingAgain) {
  services_->AnswerCredentials("export-2.zip", [](QJsonObject& d) { d["accessKeySecret"] = "wrong"; });
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(finishes_, QList<bool>{false});
  EXPECT_EQ(uploader_->errCode(), 1);
  EXPECT_EQ(uploader_->progress(), 0);
  EXPECT_TRUE(QFileInfo::exists(uploader_->tempDir() + ".zip"));

  services_->AnswerCredentials("export-2.zip");
  ASSERT_TRUE(RunToEnd(true));
  EXPECT_EQ(finishes_, (QList<bool>{false, true}));
  EXPECT_EQ(switches_, 1);
  EXPECT_EQ(uploader_->hostID(), "LOG-4711");
  EXPECT_TRUE(ZipEntries(services_->StoredPath("export-2.zip")).contains("fw_log/fw_0001.log 20"));
}

// A camera whose volume never shows up ends with code 2 (the stick
// named like the camera does not count); a cancel while waiting for it
// ends with code 4 and one finish.
TEST_F(LogExportTest, NoCameraVolumeOrCancelEndsTheRun) {
  mount_on_switch_ = false;
  crv::testing::LogCapture log;
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(finishes_, QList<bool>{false});
  EXPECT_EQ(uploader_->errCode(), 2);
  // Every volume is logged once before the switch and once at each of the
  // 4 attempts: the stick before; the stick and the other device after.
  const auto count = [&](const std::string& what) {
    const std::string text = log.Text();
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("before current display_name: veyra-backup; name: sdc1; rootPath: "), 1) << log.Text();
  EXPECT_EQ(count("after current display_name: "), 8) << log.Text();
  EXPECT_EQ(count("after current display_name: DATA; name: sdd1; rootPath: " + Volume("other").toStdString()), 4)
      << log.Text();
  EXPECT_TRUE(services_->Requests("/app/service/common/info").isEmpty());

  uploader_->collector()->SetVolumeWait(1000, 100);
  uploader_->setLogDate(day_);
  uploader_->startLogUpload();
  // The run's time limit: one minute from its start, on a one-shot timer.
  const auto timers = uploader_->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(timers.size(), 1);
  EXPECT_TRUE(timers[0]->isActive());
  EXPECT_TRUE(timers[0]->isSingleShot());
  EXPECT_EQ(timers[0]->interval(), 60000);
  ASSERT_TRUE(LogWaitFor([&] { return switches_ == 2; }));
  uploader_->cancelLogUpload();
  ASSERT_TRUE(LogWaitFor([&] { return finishes_.size() == 2; }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
  EXPECT_EQ(finishes_, (QList<bool>{false, false}));
  EXPECT_EQ(uploader_->errCode(), 4);

  // The camera's volume was mounted already before the switch: no new
  // volume shows up, and the run ends as without one.
  uploader_->collector()->SetVolumeWait(4, 100);
  mounts_.push_back({"8:17", Volume("camera").toStdString()});
  tree_->SetMounts(mounts_);
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(finishes_.back(), false);
  EXPECT_EQ(uploader_->errCode(), 2);
  EXPECT_TRUE(uploader_->collector()->volumeRoots().isEmpty());
}

// The volume looked for after the switch is named after the camera's
// generation ("CORVANA" for the first, "Veyra" for the others, in any
// case); only volumes named "Veyra" are set aside as mounted before, so a
// first-generation camera's volume mounted before the switch counts as new.
TEST_F(LogExportTest, TheVolumeLookedForIsNamedAfterTheCamerasGeneration) {
  const struct {
    const char* name;
    bool first_gen;
    const char* label;
    bool mounted_before;
    bool found;
  } cases[] = {
      {"first generation, mounted before the switch", true, "Corvana", true, true},
      {"first generation, mounted at the switch", true, "CORVANA", false, true},
      {"first generation, a volume named for the others", true, "VEYRA", false, false},
      {"later generation, a volume named for the first", false, "CORVANA", false, false},
      {"later generation, mounted before the switch", false, "veyra", true, false},
      {"later generation, mounted at the switch", false, "veyra", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree_->SetUdevProperties("8:17", {"ID_BUS=usb", std::string("ID_FS_LABEL=") + c.label});
    mounts_.clear();
    mounts_.push_back({"8:33", Volume("decoy").toStdString()});
    if (c.mounted_before) mounts_.push_back({"8:17", Volume("camera").toStdString()});
    tree_->SetMounts(mounts_);
    mount_on_switch_ = !c.mounted_before;
    uploader_->collector()->SetFirstGenCamera(c.first_gen);
    const QString key = QStringLiteral("generation-%1.zip").arg(int(&c - cases));
    services_->AnswerCredentials(key);
    const int before = finishes_.size();
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(finishes_.size(), before + 1);
    EXPECT_EQ(finishes_.back(), c.found);
    if (c.found) {
      EXPECT_EQ(uploader_->collector()->volumeRoots(), QStringList{Volume("camera")});
      EXPECT_TRUE(ZipEntries(services_->StoredPath(key)).contains("fw_log/fw_0001.log 20"));
    } else {
      EXPECT_EQ(uploader_->errCode(), 2);
      EXPECT_TRUE(uploader_->collector()->volumeRoots().isEmpty());
    }
  }
}

// The camera controller hands over whether the camera is of the first
// generation; a null camera leaves what the last one said.
TEST(CameraLogUploaderTest, SetCameraTellsTheCollectorTheCamerasGeneration) {
  std::shared_ptr<sim::SimBus> bus;
  std::shared_ptr<sim::SimKernel> kernel;
  simtest::InstallSimulatedKernel(&bus, &kernel);
  int next_bus = 0;
  auto first = simtest::AttachCamera(bus, 0x4C01, "v1.4.8.8_build1", "VY4C01000001", &next_bus);
  auto later = simtest::AttachCamera(bus, 0x4C04, "v3.1.0.9_build1", "VY4C04000009", &next_bus);
  auto first_camera = std::make_shared<Rureva::CameraCorv>(simtest::ListedInfoOf(first));
  auto later_camera = std::make_shared<Rureva::CameraCorv>(simtest::ListedInfoOf(later));
  first_camera->Init();
  later_camera->Init();
  ASSERT_TRUE(first_camera->isVeyra());
  ASSERT_FALSE(later_camera->isVeyra());
  {
    Rureva::CameraLogUploader uploader;
    Rureva::CameraLogFileCollector* collector = uploader.collector();
    // No volume ever shows up: with a camera the switch finds none and
    // fails; without one it goes on without camera logs.
    collector->SetDiskSessionFactory([] { return nullptr; });
    collector->SetVolumeWait(1, 10);
    EXPECT_FALSE(collector->firstGenCamera());
    EXPECT_TRUE(collector->switchToUPanMode());
    uploader.SetCamera(first_camera);
    EXPECT_TRUE(collector->firstGenCamera());
    first->ClearTranscript();
    EXPECT_FALSE(collector->switchToUPanMode());
    // The camera was asked into its read-only storage mode: the byte 4 to
    // selector 17 of its first extension unit. The request goes out on the
    // camera's own device thread, so it may reach the camera a little later.
    bool asked = false;
    for (QDeadlineTimer deadline(10000); !asked && !deadline.hasExpired(); QThread::msleep(2)) {
      for (const auto& t : first->Transcript()) {
        if (t.selector == 17 && t.data == std::vector<uint8_t>{4} && t.result == 0) asked = true;
      }
    }
    EXPECT_TRUE(asked);
    uploader.SetCamera(nullptr);
    EXPECT_TRUE(collector->firstGenCamera());
    EXPECT_TRUE(collector->switchToUPanMode());
    uploader.SetCamera(later_camera);
    EXPECT_FALSE(collector->firstGenCamera());
    EXPECT_FALSE(collector->switchToUPanMode());
    uploader.SetCamera(nullptr);
    EXPECT_FALSE(collector->firstGenCamera());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  }
  iokit::SetKernelSeam(nullptr);
}

// The camera sent into its storage mode is sent back once, after its logs
// were copied and before the outcome is told, whatever the outcome, also
// when the camera list lets go of it while it is away; one that does not
// come back is said to be away. A re-upload, which does not switch the
// camera, sends nothing back.
TEST_F(LogExportTest, TheCameraIsSentBackFromItsStorageWhateverTheOutcome) {
  struct Case {
    const char* name;
    bool volume;      // the camera's volume shows up
    bool cancel;      // the user cancels while the run waits for it
    bool comes_back;  // the camera is a video device again after the switch-back
    int code;
    bool pack_fails = false;  // the archive cannot take the place of an old one
  };
  const Case cases[] = {
      {"sent", true, false, true, 0},
      {"no volume", false, false, true, 2},
      {"no volume, the camera stays away", false, false, false, 2},
      {"cancelled", false, true, true, 4},
      {"packing fails", true, false, true, 3, true},
  };
  std::atomic<int> finished{0};
  QObject::connect(uploader_.get(), &Rureva::CameraLogUploader::uploadFinished, [&finished](bool) { ++finished; });
  const auto enter = camera_->enter_storage_mode;
  camera_->enter_storage_mode = [this, enter] {
    enter();
    // The camera leaves the bus: the camera list lets go of it.
    uploader_->collector()->SetCamera(nullptr);
  };
  std::atomic<int> leaves{0};
  std::atomic<int> finished_at_leave{-1};
  std::atomic<bool> copied_at_leave{false};
  std::atomic<bool> comes_back{true};
  camera_->leave_storage_mode = [&, this] {
    ++leaves;
    finished_at_leave = finished.load();
    copied_at_leave = QFileInfo::exists(uploader_->tempDir() + "/fw_log/fw_0001.log");
    return comes_back.load();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uploader_->collector()->SetCamera(camera_);
    mount_on_switch_ = c.volume;
    comes_back = c.comes_back;
    leaves = 0;
    services_->AnswerCredentials(QStringLiteral("storage-%1.zip").arg(int(&c - cases)));
    const int before = finished;
    const int switched = switches_;
    uploader_->collector()->SetVolumeWait(c.cancel ? 1000 : 4, 100);
    // The camera's volume shows up afresh at each switch.
    mounts_.clear();
    tree_->SetMounts(mounts_);
    const int info_requests = services_->Requests("/app/service/common/info").size();
    // A folder where the archive goes cannot be replaced by it.
    const QString blocker = uploader_->tempDir() + ".zip";
    if (c.pack_fails) ASSERT_TRUE(LogWriteFile(blocker + "/kept", "x"));
    uploader_->setLogDate(day_);
    uploader_->startLogUpload(false);
    if (c.cancel) {
      ASSERT_TRUE(LogWaitFor([&] { return switches_ > switched; }));
      uploader_->cancelLogUpload();
    }
    ASSERT_TRUE(LogWaitFor([&] { return finished > before; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_EQ(uploader_->errCode(), c.code);
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(finished_at_leave, before) << "the outcome was told before the camera was sent back";
    EXPECT_EQ(copied_at_leave.load(), c.volume) << "sent back before its logs were copied";
    EXPECT_EQ(uploader_->cameraAway(), !c.comes_back);
    if (c.pack_fails) {
      EXPECT_EQ(services_->Requests("/app/service/common/info").size(), info_requests) << "sent without an archive";
      QDir(blocker).removeRecursively();
    }
  }
  // The last run failed: its re-upload switches nothing and sends nothing
  // back.
  leaves = 0;
  uploader_->collector()->SetCamera(camera_);
  const int before = finished;
  uploader_->startLogUpload(true);
  ASSERT_TRUE(LogWaitFor([&] { return finished > before; }));
  EXPECT_EQ(leaves, 0);
}

// A first run starts afresh: no code, no log id and no volume of an earlier
// run; a re-upload keeps them, the volumes the first run found included.
TEST_F(LogExportTest, AFirstRunStartsAfreshAndAReUploadKeepsWhatTheRunBeforeFound) {
  struct Seen {
    int code = -1;
    QString host;
    QStringList volumes;
  };
  Seen seen;
  QObject::connect(uploader_.get(), &Rureva::CameraLogUploader::progressChanged, [this, &seen] {
    if (uploader_->progress() == 1) seen = {uploader_->errCode(), uploader_->hostID(),
                                           uploader_->collector()->volumeRoots()};
  });
  services_->AnswerCredentials("fresh.zip", [](QJsonObject& d) { d["accessKeySecret"] = "wrong"; });
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ(uploader_->errCode(), 1);
  ASSERT_EQ(uploader_->collector()->volumeRoots(), QStringList{Volume("camera")});
  const struct {
    const char* name;
    bool re_upload;
    int code;
    const char* host;
    QStringList volumes;
  } cases[] = {
      {"a re-upload", true, 1, "LOG-OLD", QStringList{Volume("camera")}},
      {"a first run", false, 0, "", QStringList{}},
  };
  for (const auto& c : cases) {
    uploader_->setHostID("LOG-OLD");
    uploader_->setErrcode(1);
    ASSERT_TRUE(RunToEnd(c.re_upload)) << c.name;
    EXPECT_EQ(seen.code, c.code) << c.name;
    EXPECT_EQ(seen.host, QString(c.host)) << c.name;
    EXPECT_EQ(seen.volumes, c.volumes) << c.name;
  }
}

// Without a camera the export goes on with the application's and the
// extension's logs only; without a service host it sends nothing and fails.
TEST_F(LogExportTest, WithoutCameraOrHost) {
  uploader_->collector()->SetCamera(nullptr);
  services_->AnswerCredentials("export-3.zip");
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(finishes_, QList<bool>{true});
  EXPECT_FALSE(uploader_->hasDeviceLog());
  const QStringList entries = ZipEntries(services_->StoredPath("export-3.zip"));
  EXPECT_TRUE(entries.contains("client/app.log 27"));
  for (const QString& e : entries) EXPECT_FALSE(e.startsWith("fw_log")) << e.toStdString();

  const QString saved = Rureva::NetWorkManager::CommonServiceBase(false);
  Rureva::NetWorkManager::SetCommonServiceHosts(QString(), QString());
  services_->ClearRequests();
  ASSERT_TRUE(RunToEnd());
  Rureva::NetWorkManager::SetCommonServiceHosts(QUrl(saved).authority(), QString());
  EXPECT_EQ(finishes_, (QList<bool>{true, false}));
  EXPECT_EQ(uploader_->errCode(), 1);
  EXPECT_TRUE(services_->Requests("/app/service/common/info").isEmpty());
}

// The camera leaves the bus during an export (it restarts in its simple
// class) and the application lets go of its camera object meanwhile: the
// object, which the interface thread owns and whose monitor posts to it,
// ends on that thread, not on the export's.
TEST(CameraLogExportTest, TheCameraLetGoOfDuringTheExportEndsOnItsOwnThread) {
  std::shared_ptr<sim::SimBus> bus;
  std::shared_ptr<sim::SimKernel> kernel;
  simtest::InstallSimulatedKernel(&bus, &kernel);
  int next_bus = 0;
  auto cam = simtest::AttachCamera(bus, 0x4C04, "v3.1.0.9_build1", "VY4C04000007", &next_bus);
  auto camera = std::make_shared<Rureva::CameraCorv>(simtest::ListedInfoOf(cam));
  camera->Init();
  QThread* ended_on = nullptr;
  QObject::connect(camera.get(), &QObject::destroyed, [&ended_on] { ended_on = QThread::currentThread(); });

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Rureva::CameraLogExport exporter;
  std::promise<void> go_on;
  std::shared_future<void> may_end = go_on.get_future().share();
  exporter.SetJob([may_end](const UVCCameraInfo&, const std::string& folder, const std::function<void(int)>&) {
    may_end.wait();
    QFile file(QString::fromStdString(folder) + "/fw_0001.log");
    return file.open(QIODevice::WriteOnly) && file.write("log\n") == 4 ? 0 : 1;
  });
  exporter.SetCamera(camera);
  ASSERT_TRUE(exporter.exportTo(dir.path()));
  exporter.SetCamera(nullptr);
  camera.reset();
  go_on.set_value();
  exporter.WaitForWorker();
  ASSERT_TRUE(LogWaitFor([&] { return !exporter.running(); }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(exporter.error(), QString());
  EXPECT_EQ(exporter.exportedFiles(), QStringList{"fw_0001.log"});
  ASSERT_NE(ended_on, nullptr) << "the camera object was never let go of";
  EXPECT_EQ(ended_on, QCoreApplication::instance()->thread());
  iokit::SetKernelSeam(nullptr);
}

// Once the camera is sent back, an export that waits for the camera list
// stays running until the list has taken up that camera again (another
// device's news changes nothing), or until its limit passed; a camera that
// never answered was never sent away, and the export ends at once.
TEST(CameraLogExportTest, AnExportEndsOnceTheCameraListHasTheCameraAgain) {
  std::shared_ptr<sim::SimBus> bus;
  std::shared_ptr<sim::SimKernel> kernel;
  simtest::InstallSimulatedKernel(&bus, &kernel);
  int next_bus = 0;
  auto cam = simtest::AttachCamera(bus, 0x4C04, "v3.1.0.9_build1", "VY4C04000008", &next_bus);
  auto camera = std::make_shared<Rureva::CameraCorv>(simtest::ListedInfoOf(cam));
  camera->Init();
  const QString device = QString::fromStdString(simtest::ListedInfoOf(cam).unique_id);
  struct Case {
    const char* name;
    int code;          // what the camera layer's job returns
    int limit_ms;      // how long the export waits for the camera list
    bool told;         // the camera list takes the camera up again
    bool sent_back;    // the export says the camera was sent back
    bool ends_at_once;  // ended before the list has the camera
  };
  const Case cases[] = {
      {"saved, the list takes the camera up", 0, 60000, true, true, false},
      {"a file missing, the list takes the camera up", 3, 60000, true, true, false},
      {"saved, the list never has the camera: the limit ends it", 0, 3000, false, true, false},
      {"the camera never answered", 1, 60000, false, false, true},
      {"nothing waits for the list", 0, 0, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Rureva::CameraLogExport exporter;
    exporter.SetCamera(camera);
    exporter.WaitForReopen(c.limit_ms);
    const int code = c.code;
    exporter.SetJob([code](const UVCCameraInfo&, const std::string& folder, const std::function<void(int)>&) {
      QFile file(QString::fromStdString(folder) + "/fw_0001.log");
      return file.open(QIODevice::WriteOnly) && file.write("log\n") == 4 ? code : 1;
    });
    QStringList sent_back;
    QObject::connect(&exporter, &Rureva::CameraLogExport::cameraReenumerated,
                     [&sent_back](const QString& name) { sent_back << name; });
    QSignalSpy finished(&exporter, &Rureva::CameraLogExport::finished);
    ASSERT_TRUE(exporter.exportTo(dir.path()));
    ASSERT_TRUE(LogWaitFor([&] { return !sent_back.isEmpty() || !exporter.running(); }));
    EXPECT_EQ(sent_back, c.sent_back ? QStringList{device} : QStringList{});
    if (c.ends_at_once) {
      EXPECT_FALSE(exporter.running());
    } else {
      // The result is shown, the export not over yet.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
      EXPECT_TRUE(exporter.running());
      EXPECT_EQ(finished.count(), 0);
      EXPECT_EQ(exporter.exportedFiles().isEmpty(), c.code != 0);
      exporter.CameraReopened(device + "-another");
      EXPECT_TRUE(exporter.running()) << "another device's return ended the export";
      if (c.told) exporter.CameraReopened(device);
    }
    ASSERT_TRUE(LogWaitFor([&] { return !exporter.running(); }, 30000));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toBool(), c.code == 0);
    // Told again afterwards: nothing more happens.
    exporter.CameraReopened(device);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(finished.count(), 1);
  }
  camera.reset();
  iokit::SetKernelSeam(nullptr);
}

}  // namespace
