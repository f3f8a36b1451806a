/*
 * Tests the network manager against real loopback servers: request headers and bodies, client,
 * firmware and translation checks, firmware downloads, and the pure rules behind them. Recording
 * tasks collect what the manager calls back with, while the test turns the event loop until the
 * awaited result is there. The suite fixture shares one HTTPS server, its trusted CA and an
 * analytics spool folder among its tests, so a test that changes the service hosts, the test
 * switch or the translation folder has to put them back. Files written under the server's root
 * decide what it answers, and its logs show what it was asked.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "https_fixture.h"
#include "llog/log_capture.h"
#include "modules/analysis/event_tracker.h"
#include "modules/network/client_upgrade_task.h"
#include "modules/network/firmware_upgrade_task.h"
#include "modules/network/network_manager.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/test/test_env.h"

namespace {

// GoogleTest takes ownership of the environment. The initialiser of this namespace-scope pointer
// registers it before main() starts, so it is in place when the tests run.
const auto* const kNetworkEnv = ::testing::AddGlobalTestEnvironment(
    new PrivateHomeQtEnvironment<QCoreApplication>("network_test"));

// False means the time ran out, so callers wrap it in an expectation; a hanging request then ends
// as a failed test after a minute instead of blocking the run.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 60000) {
  return RunEventsUntil(done, timeout_ms, 50);
}

// A firmware package as the update service delivers it: payload, MD5 of the
// payload, then the 256-byte signature block of a signed package.
QByteArray MakePackage(int size, bool signed_package) {
  // The size counts the payload alone: the digest adds 16 bytes and a signed package another 256,
  // so the file is larger than the number passed in.
  QByteArray payload(size, '\0');
  for (auto& byte : payload) byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
  return FirmwarePackage(payload, signed_package);
}

// A loopback plain-HTTP server answering every GET with one body and
// closing; it records each request line.
class PlainHttpServer : public QTcpServer {
 public:
  // Port 0 lets the system choose a free port, which url() reads back from serverPort(). A test
  // should check isListening() first, since a failed listen() is not reported here. The server
  // lives in the test's own thread and answers while the test turns the event loop.
  explicit PlainHttpServer(QByteArray body) : body_(std::move(body)) {
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
      // Several connections may be waiting when the signal is handled, so they are taken until
      // none is left.
      while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // A request can arrive in several reads. The bytes are gathered for each socket until
          // the blank line that ends the headers; until then nothing is recorded or answered.
          buffer_[socket] += socket->readAll();
          if (!buffer_[socket].contains("\r\n\r\n")) return;
          // The first line loses its last word, the protocol version: "GET /fw.bin HTTP/1.1" is
          // recorded as "GET /fw.bin".
          const QByteArray line = buffer_[socket].left(buffer_[socket].indexOf("\r\n"));
          requests_ << QString::fromLatin1(line.left(line.lastIndexOf(' ')));
          // The entry goes before the answer is written, because the socket that serves as its key
          // is deleted once it disconnects.
          buffer_.remove(socket);
          socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body_.size()) +
                        "\r\nConnection: close\r\n\r\n" + body_);
          // The socket closes after its pending bytes have been written, so even a large body goes
          // out whole.
          socket->disconnectFromHost();
        });
      }
    });
  }
  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path); }
  QStringList requests() const { return requests_; }

 private:
  QByteArray body_;
  QHash<QTcpSocket*, QByteArray> buffer_;
  QStringList requests_;
};

// Stands in for the firmware task: records what the checks and downloads
// hand it and offers the address it is given.
class RecordingFirmwareTask : public Rureva::FirmwareUpgradeTask {
 public:
  // Held through a shared pointer, so a test can keep the log after deleting the task and see
  // whether anything was still reported to it.
  struct Log {
    std::vector<Rureva::VersionInfo> answers;
    std::vector<double> progress;
    int ends = 0;
    bool ok = false;
    QByteArray data;
  };
  explicit RecordingFirmwareTask(std::shared_ptr<Log> log = std::make_shared<Log>(), QString url = QString())
      : log_(std::move(log)), url_(std::move(url)) {}
  void CheckNewCallBack(const Rureva::VersionInfo& info) override { log_->answers.push_back(info); }
  // The value is kept just as it was handed over. The download without a length relies on seeing
  // negative numbers here, so no clamping belongs in this recorder.
  void DownloadingCallBack(double fraction) override {
    log_->progress.push_back(fraction);
    if (on_progress_) on_progress_();
  }
  void DownloadedCallBack(bool ok, const QByteArray& data) override {
    // A second call would overwrite the result and the data, so the calls are counted and tests
    // compare the count with 1.
    ++log_->ends;
    log_->ok = ok;
    log_->data = data;
  }
  // The address is empty by default, which is enough for a task that is used for a check and not
  // for a download.
  QString GetDownloadUrl() const override { return url_; }
  void SetOnProgress(std::function<void()> hook) { on_progress_ = std::move(hook); }
  const Log& log() const { return *log_; }

 private:
  std::shared_ptr<Log> log_;
  QString url_;
  std::function<void()> on_progress_;
};

// Records client answers the way the firmware recorder does: the list is shared, so it can outlive
// the task that fills it.
class RecordingClientTask : public Rureva::ClientUpgradeTask {
 public:
  explicit RecordingClientTask(std::shared_ptr<std::vector<Rureva::VersionInfo>> answers =
                                   std::make_shared<std::vector<Rureva::VersionInfo>>())
      : answers_(std::move(answers)) {}
  void CheckNewCallBack(const Rureva::VersionInfo& info) override { answers_->push_back(info); }
  const std::vector<Rureva::VersionInfo>& answers() const { return *answers_; }

 private:
  std::shared_ptr<std::vector<Rureva::VersionInfo>> answers_;
};

// Asks the client check with a recording task and waits for its one answer.
std::optional<Rureva::VersionInfo> AskClient() {
  RecordingClientTask task;
  // False means that no request went out, so waiting for an answer would only run into the time
  // limit.
  if (!Rureva::NetWorkManager::Singleton()->GetClientVerInfo(&task)) {
    ADD_FAILURE() << "no client check was sent";
    return std::nullopt;
  }
  EXPECT_TRUE(WaitFor([&] { return !task.answers().empty(); }));
  // One more turn of the loop gives a second answer the chance to arrive before the count is
  // compared with 1.
  QCoreApplication::processEvents();
  EXPECT_EQ(task.answers().size(), 1u);
  if (task.answers().empty()) return std::nullopt;
  return task.answers().front();
}

// State shared by the tests of a suite is built once: the server, the trusted CA, the service
// hosts and the analytics tracker. The hosts and the tracker are process-wide, so what one test
// leaves in them is what the next one starts with.
class NetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpsFixture();
    ASSERT_TRUE(server_->Start()) << server_->error().toStdString();
    // The CA joins the default TLS configuration of the process before the first request is made.
    // A fixture that a test creates later has a CA of its own, which stays untrusted unless it is
    // added as well.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(server_->caPath()));
    QSslConfiguration::setDefaultConfiguration(tls);
    // The first host is the production one, the second the test one. Tests that change the pair
    // set this same pair again afterwards.
    Rureva::NetWorkManager::SetCommonServiceHosts(server_->host(), QString());
    // Usage analytics spools into a private folder; its collection host is
    // a loopback port nobody listens on, so every event stays to be read.
    spool_ = new QTemporaryDir();
    ASSERT_TRUE(spool_->isValid());
    auto* tracker = Rureva::EventTracker::getInstance();
    // The tracker asks this function whether it may report. With a yes, the end of each download
    // reaches the spool that DownloadEnds() reads.
    tracker->SetReportingAllowed([] { return true; });
    Rureva::AnalyticsCamera camera;
    camera.present = true;
    camera.serial_number = "VY2A000001";
    tracker->SetCamera(camera);
    applog::Config config;
    config.host = "127.0.0.1:1";
    config.spool_dir = (spool_->path() + "/spool").toStdString();
    config.timeout_s = 2;
    tracker->Init(config);
  }
  static void TearDownTestSuite() {
    auto* tracker = Rureva::EventTracker::getInstance();
    // The tracker is stopped before its spool folder is deleted below, and then loses the
    // permission and the camera given to it for this suite.
    tracker->Terminate();
    tracker->SetReportingAllowed(nullptr);
    tracker->SetCamera({});
    delete spool_;
    spool_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // The download ends usage analytics has been told of so far.
  static std::vector<nlohmann::json> DownloadEnds() {
    // The spool holds one JSON object to a line, in the order the events were written. While the
    // file does not exist yet the result is empty, so a count taken before the first download is
    // 0.
    std::vector<nlohmann::json> ends;
    std::ifstream in((spool_->path() + "/spool/events.jsonl").toStdString());
    std::string line;
    while (std::getline(in, line)) {
      // Parsing without exceptions turns a broken or half-written line into a value that is not an
      // object, and the next test skips it.
      const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
      if (event.is_object() && event.value("event", "") == "finish_download_firmware") {
        ends.push_back(event["properties"]);
      }
    }
    return ends;
  }

  static QJsonObject Echo(QNetworkReply* reply) {
    // An optional tells a reply that has not finished from one that finished with an empty body.
    std::optional<QByteArray> body;
    QObject::connect(reply, &QNetworkReply::finished, [&] { body = reply->readAll(); });
    EXPECT_TRUE(WaitFor([&] { return body.has_value(); }));
    reply->deleteLater();
    // A body that is missing or not JSON gives an empty object. Lookups in it yield empty values,
    // so the caller's own comparisons fail instead of the test crashing.
    return QJsonDocument::fromJson(body.value_or(QByteArray())).object();
  }

  static std::optional<Rureva::VersionInfo> AskFirmware(const Rureva::CameraVersionInfo& camera) {
    // The task has to stay alive until the answer is there, because the manager calls back into
    // it. The answer is copied out on return, before the task is destroyed.
    RecordingFirmwareTask task;
    EXPECT_TRUE(Rureva::NetWorkManager::Singleton()->CheckNewFirmware(camera, &task));
    EXPECT_TRUE(WaitFor([&] { return !task.log().answers.empty(); }));
    // A second answer to the same check would turn up in this extra turn and break the count
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(task.log().answers.size(), 1u);
    if (task.log().answers.empty()) return std::nullopt;
    return task.log().answers.front();
  }

  struct Download {
    bool finished = false;
    bool ok = false;
    QByteArray data;
    std::vector<double> progress;
    // What usage analytics was told of the download's end.
    bool reported = false;
    bool reported_ok = false;
    QString reason;
    // The value -1 stands for a duration that was not reported, which the check for at least 0
    // turns into a failure.
    long long duration_ms = -1;
    // Monotonic time from the start of the request to the end being seen.
    qint64 elapsed_ms = 0;
  };
  // Downloads `url` with a recording task; `with_task` may abort it.
  static Download Fetch(const QString& url, const std::function<void(RecordingFirmwareTask&)>& with_task = {}) {
    Download result;
    auto log = std::make_shared<RecordingFirmwareTask::Log>();
    RecordingFirmwareTask task(log, url);
    // The hook runs before the request is sent, so it can arm a timer or connect to the task in
    // time for this download.
    if (with_task) with_task(task);
    // The spool keeps the events of earlier downloads too. Counting them first shows whether this
    // download added exactly one, which is then the last in the file.
    const size_t ends_before = DownloadEnds().size();
    QElapsedTimer clock;
    clock.start();
    Rureva::NetWorkManager::Singleton()->DownloadFirmware(&task);
    EXPECT_TRUE(WaitFor([&] { return log->ends > 0; }));
    // Read right after the wait, so that the further turn of the loop does not lengthen the time
    // the reported duration is compared with.
    result.elapsed_ms = clock.elapsed();
    QCoreApplication::processEvents();
    EXPECT_EQ(log->ends, 1);
    result.finished = log->ends > 0;
    result.ok = log->ok;
    result.data = log->data;
    result.progress = log->progress;
    const std::vector<nlohmann::json> ends = DownloadEnds();
    EXPECT_EQ(ends.size(), ends_before + 1);
    if (ends.size() == ends_before + 1) {
      const nlohmann::json& end = ends.back();
      result.reported = true;
      // The fall-back values are chosen to fail: a missing "success" becomes the opposite of the
      // real result, a missing reason becomes text that a successful download must not have, and a
      // missing duration becomes -1.
      result.reported_ok = end.value("success", !log->ok);
      result.reason = QString::fromStdString(end.value("reason_string", std::string("(none)")));
      result.duration_ms = end.value("duration", -1LL);
      EXPECT_EQ(result.reported_ok, result.ok);
      // A reason is present exactly when the download failed.
      EXPECT_EQ(result.reason.isEmpty(), result.ok) << result.reason.toStdString();
      EXPECT_GE(result.duration_ms, 0);
      // Two different clocks are compared, so 20 ms of room are left: with 100 ms measured here, a
      // reported 120 still passes and 121 does not.
      EXPECT_LE(result.duration_ms, result.elapsed_ms + 20);
    }
    return result;
  }

  static QTemporaryDir* spool_;
  static HttpsFixture* server_;
};

HttpsFixture* NetworkTest::server_ = nullptr;
QTemporaryDir* NetworkTest::spool_ = nullptr;

// The echo address sends back what the server received, so these checks cover what went over the
// wire and not just what the record says. A header goes out only when its flag is set; the value
// alone is not enough.
TEST_F(NetworkTest, HeadersFollowTheRecordFlags) {
  auto* net = Rureva::NetWorkManager::Singleton();
  Rureva::NetworkParams params;
  params.send_device_info_ = true;
  params.send_client_id_ = true;
  // The ü takes two bytes in UTF-8, C3 and BC, which shows the encoding used for header values.
  params.serial_num_ = QString::fromUtf8("SN-ü1");
  params.firmware_version_ = "v1.4.8.8_build1";
  params.user_token_ = "secret";  // not sent: its flag is off
  params.send_device_id_ = true;
  params.device_id_ = "dev-7";
  params.json_body_ = true;  // never sent by a GET
  params.extra_headers_["X-Extra"] = "1";
  const QJsonObject echo = Echo(net->Get(server_->url("/echo"), params, 30000));
  const QJsonObject headers = echo.value("headers").toObject();
  EXPECT_EQ(headers.value("X-Client-Id").toString(), Rureva::Helper::GetHostUUID());
  // Python reads header bytes as Latin-1: the UTF-8 bytes come back one by one.
  EXPECT_EQ(headers.value("X-Device-Serial").toString().toLatin1(), QByteArray("SN-\xc3\xbc" "1"));
  EXPECT_EQ(headers.value("X-Firmware-Version").toString(), "v1.4.8.8_build1");
  EXPECT_EQ(headers.value("deviceId").toString(), "dev-7");
  EXPECT_EQ(headers.value("X-Extra").toString(), "1");
  EXPECT_FALSE(headers.contains("X-User-Token"));
  EXPECT_FALSE(headers.contains("Content-Type"));
  // The manager builds a request of its own here and leaves no pointer to it in the caller's
  // record.
  EXPECT_EQ(params.request_, nullptr);

  Rureva::NetworkParams override_id;
  override_id.send_client_id_ = true;
  // The flag and the extra header name the same field. The extra header wins, so it can replace a
  // value the manager would have filled in.
  override_id.extra_headers_["X-Client-Id"] = "replaced";
  // The user token alone: the upload token has its own flag.
  override_id.send_user_token_ = true;
  override_id.user_token_ = "tok";
  override_id.upload_temp_token_ = "up";
  const QJsonObject second = Echo(net->Get(server_->url("/echo"), override_id, 30000));
  const QJsonObject second_headers = second.value("headers").toObject();
  EXPECT_EQ(second_headers.value("X-Client-Id").toString(), "replaced");
  EXPECT_EQ(second_headers.value("X-User-Token").toString(), "tok");
  // Header names are compared in lower case because a lookup in a JSON object is case-sensitive,
  // and the absent header could otherwise hide behind another spelling.
  for (const QString& name : second_headers.keys()) EXPECT_NE(name.toLower(), "x-upload-temp-token");
}

TEST_F(NetworkTest, PostsCarryTheirContentTypeAndTheRecordsHeaders) {
  auto* net = Rureva::NetWorkManager::Singleton();
  // A JSON object is always sent as JSON, in the indented form, with the
  // headers of the record, whatever the record says of its body.
  Rureva::NetworkParams params;
  // Set against the body on purpose: posting an object labels it as JSON even though this flag is
  // off.
  params.json_body_ = false;
  params.send_user_token_ = true;
  params.user_token_ = "tok-1";
  params.send_upload_temp_token_ = true;
  params.upload_temp_token_ = "up-2";
  QJsonObject object;
  object.insert("name", "veyra");
  object.insert("count", 3);
  const QJsonObject echo = Echo(net->Post(server_->url("/echo"), object, params, 30000));
  const QJsonObject headers = echo.value("headers").toObject();
  EXPECT_EQ(headers.value("Content-Type").toString(), "application/json");
  EXPECT_EQ(headers.value("X-User-Token").toString(), "tok-1");
  EXPECT_EQ(headers.value("x-upload-temp-token").toString(), "up-2");
  EXPECT_FALSE(headers.contains("X-Client-Id"));
  const QString body = echo.value("body").toString();
  // The content is compared as parsed JSON, and the line break with four spaces then pins the
  // indented form. A QJsonObject sorts its keys, so "count" comes out ahead of "name" although it
  // was inserted later.
  EXPECT_EQ(QJsonDocument::fromJson(body.toUtf8()).object(), object) << body.toStdString();
  EXPECT_TRUE(body.contains("\n    \"count\": 3")) << body.toStdString();

  // Bytes in a request of the manager's own are not labelled JSON, even
  // when the record says so (the access manager labels them as a form);
  // the caller's record is left without a request.
  Rureva::NetworkParams bytes;
  bytes.json_body_ = true;
  bytes.send_client_id_ = true;
  // This overload takes raw bytes, and the body has to come back unchanged.
  const QJsonObject raw = Echo(net->Post(server_->url("/echo"), QByteArray("a=1&b=2"), bytes, 30000));
  EXPECT_NE(raw.value("headers").toObject().value("Content-Type").toString(), "application/json");
  EXPECT_EQ(raw.value("headers").toObject().value("X-Client-Id").toString(), Rureva::Helper::GetHostUUID());
  EXPECT_EQ(raw.value("body").toString(), "a=1&b=2");
  EXPECT_EQ(bytes.request_, nullptr);

  // A request the caller prepared keeps its own headers and gets the
  // record's besides; it stays the caller's.
  QNetworkRequest own;
  own.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
  own.setRawHeader("Content-Encoding", "identity");
  Rureva::NetworkParams prepared;
  prepared.request_ = &own;
  prepared.send_device_id_ = true;
  prepared.device_id_ = "dev-9";
  const QJsonObject mine = Echo(net->Post(server_->url("/echo"), QByteArray("xyz"), prepared, 30000));
  const QJsonObject mine_headers = mine.value("headers").toObject();
  EXPECT_EQ(mine_headers.value("Content-Type").toString(), "application/octet-stream");
  EXPECT_EQ(mine_headers.value("Content-Encoding").toString(), "identity");
  EXPECT_EQ(mine_headers.value("deviceId").toString(), "dev-9");
  // The pointer still names the caller's request, so the manager neither replaced nor cleared it.
  EXPECT_EQ(prepared.request_, &own);
}

TEST_F(NetworkTest, TheRecordSaysWhetherItsAddressIsHttpsAndATimeLimitHolds) {
  auto* net = Rureva::NetWorkManager::Singleton();
  Rureva::NetworkParams params;
  // The record is passed as a variable because Get() writes into it: whether the address was https
  // is read from it afterwards.
  Echo(net->Get(server_->url("/echo"), params, 30000));
  EXPECT_TRUE(params.is_https_);
  // A request given a limit of one millisecond cannot outlast a transfer
  // that pauses for a fifth of a second between bytes.
  ASSERT_TRUE(server_->WriteFile("files/slow.bin", QByteArray(64, 'x')));
  // Half of the 64 bytes come at once and the other 32 at a fifth of a second apart, about 6.4
  // seconds in all, far beyond the limit of one millisecond.
  const QString slow = server_->url("/stall/slow.bin");
  Rureva::NetworkParams none;
  // All three requests are started before the first wait, so they run side by side, one for each
  // way of sending that takes a time limit.
  const std::pair<const char*, QNetworkReply*> requests[] = {
      {"GET", net->Get(slow, 1)},
      {"JSON POST", net->Post(slow, QJsonObject{{"a", 1}}, Rureva::NetworkParams(), 1)},
      {"byte POST", net->Post(slow, QByteArray("a"), none, 1)},
  };
  for (const auto& [name, reply] : requests) {
    SCOPED_TRACE(name);
    // A reply may have finished while an earlier one was being waited for. Its signal is then
    // gone, so the current state is read before connecting.
    bool finished = reply->isFinished();
    QObject::connect(reply, &QNetworkReply::finished, [&finished] { finished = true; });
    EXPECT_TRUE(WaitFor([&] { return finished; }, 20000));
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
    // The handler writes to a variable of this loop pass. It is disconnected before abort(), which
    // can emit finished again.
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
  }
}

TEST_F(NetworkTest, QueryValuesAreEncodedAndCannotAddParameters) {
  auto* net = Rureva::NetWorkManager::Singleton();
  // The value holds characters with a meaning in an address. Left as they are, "&admin=1" would be
  // a parameter of its own and "#z" would be cut off as the fragment.
  const QMap<QString, QString> query{{"b", "2"}, {"a", "x&admin=1 y#z"}};
  const QJsonObject echo = Echo(net->Get(server_->url("/echo"), query, Rureva::NetworkParams(), 30000));
  const QString path = echo.value("path").toString();
  // The map sorts by key, so "a" leads the query although "b" is listed first.
  EXPECT_TRUE(path.startsWith("/echo?a=")) << path.toStdString();
  EXPECT_FALSE(path.contains("&admin=")) << path.toStdString();
  // Decoded by Python's own parser on the other side of the wire.
  QProcess python;
  // The path is passed as an argument of its own and not through a shell, so no further quoting
  // changes it.
  python.start("/usr/bin/python3",
               {"-c", "import sys,urllib.parse,json;print(json.dumps(urllib.parse.parse_qs(urllib.parse.urlsplit(sys.argv[1]).query)))",
                path});
  ASSERT_TRUE(python.waitForFinished(30000));
  const QJsonObject decoded = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
  // Two parameters, so nothing in the value of "a" was split off as a third.
  EXPECT_EQ(decoded.size(), 2);
  EXPECT_EQ(decoded.value("a").toArray().at(0).toString(), "x&admin=1 y#z");
  EXPECT_EQ(decoded.value("b").toArray().at(0).toString(), "2");
  // Without parameters the address comes back as it was, with no question mark added.
  EXPECT_EQ(Rureva::NetWorkManager::UrlWithQuery("https://h/p", {}), "https://h/p");
}

TEST_F(NetworkTest, FirmwareCheckAnswersOfEachKind) {
  struct Case {
    const char* name;
    quint16 pid;
    const char* camera_version;
    const char* path;  // where the answer is served
    QByteArray body;
    int status;
    bool success;
    const char* version;
  };
  // Inside the raw string the backslash and n reach the service's JSON as an escape, so the parsed
  // note holds a real line break.
  const QByteArray good =
      R"({"code":0,"data":{"appVersion":{"version":"v6.0.7.0_build3","download_url":"https://x/fw.bin",)"
      R"("important_tag":true,"forced":true,"descriptions":{"en_us":{"note":"a\nb"}}}}})";
  const Case cases[] = {
      {"signed path from the lowest version on", 0x4C02, "v6.0.6.8_build9", "upgrade/veyraqtr3_firmware_v2", good, 200,
       true, "v6.0.7.0_build3"},
      {"plain path below it", 0x4C02, "v6.0.6.7_build1", "upgrade/veyraqtr3_firmware", good, 200, true,
       "v6.0.7.0_build3"},
      {"version without build: plain", 0x4C02, "v6.0.6.8", "upgrade/veyraqtr3_firmware", good, 200, true,
       "v6.0.7.0_build3"},
      {"service refuses with a code", 0x4C01, "v1.0.0.0_build1", "upgrade/veyra_firmware", R"({"code":7})", 200, false,
       ""},
      {"not JSON", 0x4C01, "v1.0.0.0_build1", "upgrade/veyra_firmware", "<html>", 200, false, ""},
      {"no appVersion", 0x4C01, "v1.0.0.0_build1", "upgrade/veyra_firmware", R"({"code":0,"data":{}})", 200, false,
       ""},
      {"server error", 0x4C01, "v1.0.0.0_build1", "upgrade/veyra_firmware", good, 500, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers of earlier cases are removed first. A check that asked the wrong path would
    // otherwise find an old answer there and pass.
    QDir(server_->root() + "/answers").removeRecursively();
    ASSERT_TRUE(server_->WriteFile(QString("answers/") + c.path, c.body));
    // The file beside the answer tells the server which status to send, so a well-formed body can
    // be served with a 500.
    ASSERT_TRUE(server_->WriteFile(QString("answers/") + c.path + ".status", QByteArray::number(c.status)));
    const auto answer = AskFirmware({"SN1", c.camera_version, c.pid});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->success_, c.success);
    EXPECT_EQ(answer->new_version_, QString(c.version));
    if (c.success) {
      // The body names neither the product nor the serial number; both are carried over from the
      // camera that was asked about.
      EXPECT_EQ(answer->pid_, c.pid);
      EXPECT_EQ(answer->serial_num_, "SN1");
      EXPECT_TRUE(answer->important_);
      EXPECT_FALSE(answer->forced_);  // never read by the firmware check
      EXPECT_EQ(answer->notes_, "a\nb");
    } else {
      EXPECT_EQ(answer->pid_, 0x4C01);
      // A failed answer names no camera, although the check was made for "SN1".
      EXPECT_TRUE(answer->serial_num_.isEmpty());
    }
  }
}

TEST_F(NetworkTest, ClientCheckReadsForcedAndNotesOfTheLanguage) {
  const QByteArray body =
      R"({"code":0,"data":{"appVersion":{"version":"2.0.0","download_url":"https://x/page","forced":true,)"
      R"("descriptions":{"en_us":{"note":"english"},"de_de":{"note":"deutsch"}}}}})";
  ASSERT_TRUE(server_->WriteFile("answers/upgrade/veyra_controller_mac", body));
  struct Case {
    const char* language;
    const char* notes;
  };
  // "de" has notes of its own. "zh" is not a language name the service knows, so it falls back to
  // the English notes, and "English" reads them directly.
  for (const Case c : {Case{"de", "deutsch"}, Case{"zh", "english"}, Case{"English", "english"}}) {
    SCOPED_TRACE(c.language);
    // The check takes its language from the application settings, so this has to be set before the
    // request is sent.
    Rureva::AppSettings::Singleton()->setCurLanguage(c.language);
    const std::optional<Rureva::VersionInfo> answer = AskClient();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->success_);
    EXPECT_TRUE(answer->forced_);
    EXPECT_FALSE(answer->important_);
    EXPECT_EQ(answer->new_version_, "2.0.0");
    EXPECT_EQ(answer->download_url_, "https://x/page");
    EXPECT_EQ(answer->notes_, c.notes);
    // The client answer names no camera.
    EXPECT_EQ(answer->pid_, 0x4C01);
    EXPECT_TRUE(answer->serial_num_.isEmpty());
  }
  // A 200 answer that is not JSON: the missing code counts as 0.
  ASSERT_TRUE(server_->WriteFile("answers/upgrade/veyra_controller_mac", "not json"));
  // The firmware check differs here: the same kind of body fails it, because it insists on an
  // "appVersion" record.
  const std::optional<Rureva::VersionInfo> answer = AskClient();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->success_);
  EXPECT_TRUE(answer->new_version_.isEmpty());
}

// What each check asks the update service: its path, no query, and only the
// headers of its kind; the test switch picks the test host.
TEST_F(NetworkTest, UpdateChecksAskTheirPathWithTheirHeaders) {
  const QByteArray good = R"({"code":0,"data":{"appVersion":{"version":"v9.0.0.0_build1"}}})";
  ASSERT_TRUE(server_->WriteFile("answers/upgrade/veyra_controller_mac", good));
  ASSERT_TRUE(server_->WriteFile("answers/upgrade/veyraqtr2host_firmware_v2", good));
  // The server appends one JSON object for each request to this log. The text is trimmed before it
  // is split, since the final line break would otherwise leave an empty last line. Without a log
  // the result is an empty object.
  auto last_asked = [] {
    QFile file(server_->root() + "/asked.log");
    if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object();
  };

  // The production host is unreachable: only the test switch finds the service.
  Rureva::NetWorkManager::SetCommonServiceHosts("localhost:1", server_->host());
  // With the switch on, the second host is asked. If it were ignored, both checks would go to port
  // 1 of localhost and come back as failed.
  Rureva::AppSettings::Singleton()->setUseTestServer(true);
  std::optional<Rureva::VersionInfo> client = AskClient();
  ASSERT_TRUE(client.has_value());
  const auto firmware = AskFirmware({"SN7", "v3.3.0.8_build2", 0x4C03});
  Rureva::AppSettings::Singleton()->setUseTestServer(false);
  Rureva::NetWorkManager::SetCommonServiceHosts(server_->host(), QString());
  EXPECT_TRUE(client->success_);
  ASSERT_TRUE(firmware.has_value());
  EXPECT_TRUE(firmware->success_);
  EXPECT_EQ(firmware->pid_, 0x4C03);
  EXPECT_EQ(firmware->serial_num_, "SN7");

  // Starting with no log makes sure the last line read below comes from the request that follows
  // and not from the checks above.
  QFile::remove(server_->root() + "/asked.log");
  client = AskClient();
  ASSERT_TRUE(client.has_value());
  QJsonObject asked = last_asked();
  EXPECT_EQ(asked.value("path").toString(), "/app/v1/common/upgrade/veyra_controller_mac");
  QJsonObject headers = asked.value("headers").toObject();
  EXPECT_EQ(headers.value("X-Client-Id").toString(), Rureva::Helper::GetHostUUID());
  // The client check identifies the installation alone; nothing about a camera or a user goes
  // along.
  for (const char* absent : {"X-Device-Serial", "X-Firmware-Version", "X-User-Token", "deviceId", "Content-Type"})
    EXPECT_FALSE(headers.contains(absent)) << absent;

  ASSERT_TRUE(AskFirmware({"SN7", "v3.3.0.8_build2", 0x4C03}).has_value());
  asked = last_asked();
  EXPECT_EQ(asked.value("path").toString(), "/app/v1/common/upgrade/veyraqtr2host_firmware_v2");
  headers = asked.value("headers").toObject();
  EXPECT_EQ(headers.value("X-Client-Id").toString(), Rureva::Helper::GetHostUUID());
  EXPECT_EQ(headers.value("X-Device-Serial").toString(), "SN7");
  EXPECT_EQ(headers.value("X-Firmware-Version").toString(), "v3.3.0.8_build2");
  for (const char* absent : {"X-User-Token", "deviceId", "Content-Type"}) EXPECT_FALSE(headers.contains(absent)) << absent;
}

// A firmware check that its task closes still answers, once, as failed.
TEST_F(NetworkTest, AFirmwareCheckClosedByItsTaskAnswersOnceAsFailed) {
  ASSERT_TRUE(server_->WriteFile("answers/upgrade/veyra_firmware",
                                 R"({"code":0,"data":{"appVersion":{"version":"v9.0.0.0_build1"}}})"));
  RecordingFirmwareTask task;
  crv::testing::LogCapture log;
  ASSERT_TRUE(Rureva::NetWorkManager::Singleton()->CheckNewFirmware({"SN1", "v1.0.0.0_build1", 0x4C01}, &task));
  // The signal comes before the event loop has turned again, so no response can have been read
  // yet. That is why a status code of 0 is expected in the log below.
  emit task.shouldClose();
  ASSERT_TRUE(WaitFor([&] { return !task.log().answers.empty(); }));
  QCoreApplication::processEvents();
  ASSERT_EQ(task.log().answers.size(), 1u);
  const Rureva::VersionInfo* answer = &task.log().answers.front();
  EXPECT_FALSE(answer->success_);
  EXPECT_TRUE(answer->new_version_.isEmpty());
  // The good answer waiting on the server must not show through: version and serial number stay
  // empty.
  EXPECT_TRUE(answer->serial_num_.isEmpty());
  EXPECT_EQ(answer->pid_, 0x4C01);
  EXPECT_TRUE(log.ContainsError("response status code: 0")) << log.Text();
  EXPECT_TRUE(log.ContainsError("ERROR CODE: " + std::to_string(int(QNetworkReply::OperationCanceledError))))
      << log.Text();
}

// A reply that ends in a network error is logged by its number and text: at
// information level for the client check, at error level for the firmware
// check; both still answer, as failed.
TEST_F(NetworkTest, AReplysErrorIsInformationForTheClientCheckAndAnErrorForTheFirmwareCheck) {
  Rureva::NetWorkManager::SetCommonServiceHosts("127.0.0.1:1", QString());  // nothing listens there
  // The number is taken from Qt's own enumeration, so the expected text does not depend on a value
  // written out here.
  const std::string refused =
      "ERROR CODE: " + std::to_string(int(QNetworkReply::ConnectionRefusedError)) + ", ERROR INFO: ";
  {
    // Each check has a capture of its own in its own block. Lines from the first could otherwise
    // satisfy what is expected of the second.
    crv::testing::LogCapture log;
    const std::optional<Rureva::VersionInfo> client = AskClient();
    ASSERT_TRUE(client.has_value());
    EXPECT_FALSE(client->success_);
    EXPECT_TRUE(log.Contains(refused)) << log.Text();
    // The code line is present but not at error level, while the line with status 0 is an error
    // for the client check as well.
    EXPECT_FALSE(log.ContainsError("ERROR CODE: ")) << log.Text();
    EXPECT_TRUE(log.ContainsError("response status code: 0")) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    const auto firmware = AskFirmware({"SN1", "v1.0.0.0_build1", 0x4C01});
    QCoreApplication::processEvents();
    ASSERT_TRUE(firmware.has_value());
    EXPECT_FALSE(firmware->success_);
    EXPECT_TRUE(log.ContainsError(refused)) << log.Text();
  }
  Rureva::NetWorkManager::SetCommonServiceHosts(server_->host(), QString());
}

// A peer whose certificate is not trusted: the TLS errors are logged as a
// count and then one line for each, and the check fails.
TEST_F(NetworkTest, EveryTlsErrorOfACheckIsLoggedOnItsOwnLine) {
  // This second server has its own CA, which is not added to the process, so the handshake with it
  // fails.
  HttpsFixture stranger;
  ASSERT_TRUE(stranger.Start()) << stranger.error().toStdString();
  ASSERT_TRUE(stranger.WriteFile("answers/upgrade/veyra_firmware", R"({"code":0,"data":{"appVersion":{"version":"v9.0.0.0_build1"}}})"));
  Rureva::NetWorkManager::SetCommonServiceHosts(stranger.host(), QString());
  crv::testing::LogCapture log;
  const auto answer = AskFirmware({"SN", "v1.0.0.0_build1", 0x4C01});
  QCoreApplication::processEvents();
  // The shared server is put back before the first assertion that could end the test, so a failure
  // here does not leave later tests asking a server that is gone.
  Rureva::NetWorkManager::SetCommonServiceHosts(server_->host(), QString());
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->success_);
  std::istringstream lines(log.Text());
  std::string line;
  // The value -1 means that no count line has been seen. Lines in front of it are not counted as
  // TLS errors.
  int announced = -1;
  int listed = 0;
  const std::string count_text = "SSL ERROR! size: ";
  while (std::getline(lines, line)) {
    const size_t at = line.find(count_text);
    if (at != std::string::npos) {
      EXPECT_NE(line.find(" E "), std::string::npos) << line;
      // The number follows the fixed text directly: a line ending in "SSL ERROR! size: 2"
      // announces two errors, and two lines have to follow.
      announced = std::stoi(line.substr(at + count_text.size()));
    } else if (announced >= 0 && line.find("ERROR INFO: ") != std::string::npos &&
               line.find("ERROR CODE: ") == std::string::npos) {
      EXPECT_NE(line.find(" E "), std::string::npos) << line;
      // "ERROR INFO: " is 12 characters long, so a longer line proves that some text comes after
      // it. Lines that also carry "ERROR CODE: " belong to the network error and were left out by
      // the condition above.
      EXPECT_GT(line.size(), line.find("ERROR INFO: ") + 12) << line;  // the error's own text follows
      ++listed;
    }
  }
  EXPECT_GT(announced, 0) << log.Text();
  EXPECT_EQ(listed, announced) << log.Text();
}

TEST_F(NetworkTest, NothingIsAskedWhileNoHostIsSet) {
  // With both hosts empty there is no address to build, and each of the three checks has to say so
  // by returning false.
  Rureva::NetWorkManager::SetCommonServiceHosts(QString(), QString());
  RecordingClientTask client;
  RecordingFirmwareTask firmware;
  EXPECT_FALSE(Rureva::NetWorkManager::Singleton()->GetClientVerInfo(&client));
  EXPECT_FALSE(Rureva::NetWorkManager::Singleton()->CheckNewFirmware({"SN", "v1.0.0.0_build1", 0x4C01}, &firmware));
  EXPECT_FALSE(Rureva::NetWorkManager::Singleton()->UpdateTranslation());
  // An answer that was queued in spite of the refusal would be delivered here, before the lists
  // are checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(client.answers().empty());
  EXPECT_TRUE(firmware.log().answers.empty());
  // The tests that follow in this suite need the shared server again.
  Rureva::NetWorkManager::SetCommonServiceHosts(server_->host(), QString());
}

// Without a task there is no one to answer: nothing is asked or fetched,
// and analytics hears of no download.
TEST_F(NetworkTest, ATaskThatIsMissingIsAskedNothing) {
  QDir(server_->root() + "/answers").removeRecursively();
  const QByteArray good = R"({"code":0,"data":{"appVersion":{"version":"v9.0.0.0_build1"}}})";
  ASSERT_TRUE(server_->WriteFile("answers/upgrade/veyra_controller_mac", good));
  ASSERT_TRUE(server_->WriteFile("answers/upgrade/veyra_firmware", good));
  // The log is removed so that its number of lines counts the requests of this test alone.
  QFile::remove(server_->root() + "/asked.log");
  const size_t ends_before = DownloadEnds().size();
  auto* net = Rureva::NetWorkManager::Singleton();
  EXPECT_FALSE(net->GetClientVerInfo(nullptr));
  EXPECT_FALSE(net->CheckNewFirmware({"SN", "v1.0.0.0_build1", 0x4C01}, nullptr));
  net->DownloadFirmware(nullptr);
  // A check sent after them is the first the service hears of.
  ASSERT_TRUE(AskClient().has_value());
  QFile asked(server_->root() + "/asked.log");
  ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
  // Exactly one line: the client check just sent. A request from one of the three calls without a
  // task would have added another.
  EXPECT_EQ(asked.readAll().trimmed().split('\n').size(), 1);
  EXPECT_EQ(DownloadEnds().size(), ends_before);
}

// A task destroyed while its request runs is not called when the request
// ends; one that lives on gets its answer as usual.
TEST_F(NetworkTest, ATaskDestroyedMidRequestIsNotCalled) {
  QDir(server_->root() + "/answers").removeRecursively();
  ASSERT_TRUE(server_->WriteFile("answers/upgrade/veyra_controller_mac",
                                 R"({"code":0,"data":{"appVersion":{"version":"2.0.0"}}})"));
  ASSERT_TRUE(server_->WriteFile("answers/upgrade/veyra_firmware",
                                 R"({"code":0,"data":{"appVersion":{"version":"v9.0.0.0_build1"}}})"));
  ASSERT_TRUE(server_->WriteFile("files/gone.bin", MakePackage(20000, false)));
  auto* net = Rureva::NetWorkManager::Singleton();
  // Both doomed firmware tasks write to this one log. It is shared, so it can still be read after
  // they are deleted.
  auto gone_log = std::make_shared<RecordingFirmwareTask::Log>();
  auto gone_client = std::make_shared<std::vector<Rureva::VersionInfo>>();
  const size_t ends_before = DownloadEnds().size();
  {
    auto* checked = new RecordingFirmwareTask(gone_log);
    auto* fetched = new RecordingFirmwareTask(gone_log, server_->url("/nolength/gone.bin"));
    auto* client = new RecordingClientTask(gone_client);
    ASSERT_TRUE(net->CheckNewFirmware({"SN1", "v1.0.0.0_build1", 0x4C01}, checked));
    net->DownloadFirmware(fetched);
    ASSERT_TRUE(net->GetClientVerInfo(client));
    // The tasks go before the event loop turns again, so their requests have been started but no
    // result has been handled yet.
    delete checked;
    delete fetched;
    delete client;
  }
  // The same requests for live tasks, sent after the others: once these
  // have ended, the requests of the destroyed tasks have ended too.
  RecordingFirmwareTask checked;
  RecordingFirmwareTask fetched(std::make_shared<RecordingFirmwareTask::Log>(), server_->url("/nolength/gone.bin"));
  ASSERT_TRUE(net->CheckNewFirmware({"SN1", "v1.0.0.0_build1", 0x4C01}, &checked));
  net->DownloadFirmware(&fetched);
  ASSERT_TRUE(AskClient().has_value());
  ASSERT_TRUE(WaitFor([&] { return !checked.log().answers.empty() && fetched.log().ends == 1; }));
  // Analytics hears of both downloads, the one whose task is gone as well. Two new ends therefore
  // show that the orphaned request really ran to its end and was not just dropped.
  ASSERT_TRUE(WaitFor([&] { return DownloadEnds().size() == ends_before + 2; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(checked.log().answers.front().success_);
  EXPECT_TRUE(fetched.log().ok);
  EXPECT_TRUE(gone_log->answers.empty());
  // The download address sends data without announcing a length, so a call to the deleted task
  // would have left progress here even before the end.
  EXPECT_TRUE(gone_log->progress.empty());
  EXPECT_EQ(gone_log->ends, 0);
  EXPECT_TRUE(gone_client->empty());
}

TEST_F(NetworkTest, PeersWithoutATrustedCertificateAreRefused) {
  HttpsFixture stranger;  // its CA is not trusted by this process
  ASSERT_TRUE(stranger.Start()) << stranger.error().toStdString();
  ASSERT_TRUE(stranger.WriteFile("answers/upgrade/veyra_firmware", R"({"code":0,"data":{"appVersion":{"version":"v9.0.0.0_build1"}}})"));
  ASSERT_TRUE(stranger.WriteFile("files/fw.bin", MakePackage(4096, false)));
  Rureva::NetWorkManager::SetCommonServiceHosts(stranger.host(), QString());
  const auto answer = AskFirmware({"SN", "v1.0.0.0_build1", 0x4C01});
  // Restored before the assertions, so that a failure does not leave the suite pointing at the
  // stranger.
  Rureva::NetWorkManager::SetCommonServiceHosts(server_->host(), QString());
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->success_);
  // The download uses the full address held by its task and not the service hosts, so it still
  // goes to the stranger after the hosts have been put back.
  const Download download = Fetch(stranger.url("/files/fw.bin"));
  EXPECT_FALSE(download.ok);
  EXPECT_FALSE(download.reason.isEmpty());
}

TEST_F(NetworkTest, DownloadVerdicts) {
  // The payload of 300000 bytes, 16 of digest and 256 of signature make 300272 bytes in all; the
  // cases below measure against that size.
  const QByteArray package = MakePackage(300000, true);
  ASSERT_TRUE(server_->WriteFile("files/fw.bin", package));
  {
    SCOPED_TRACE("complete");
    const Download d = Fetch(server_->url("/files/fw.bin"));
    EXPECT_TRUE(d.ok) << d.reason.toStdString();
    EXPECT_EQ(d.data, package);
    EXPECT_TRUE(Rureva::FirmwarePackageDigestMatches(d.data, true));
    ASSERT_FALSE(d.progress.empty());
    // Received and announced size are equal at the end, so the last fraction is exactly 1.
    EXPECT_DOUBLE_EQ(d.progress.back(), 1.0);
  }
  {
    SCOPED_TRACE("stops half-way");
    const Download d = Fetch(server_->url("/short/fw.bin"));
    EXPECT_FALSE(d.ok);
    EXPECT_FALSE(d.reason.isEmpty());
    // What did arrive is handed over in spite of the failure, and half a package cannot match its
    // digest.
    EXPECT_FALSE(Rureva::FirmwarePackageDigestMatches(d.data, true));
  }
  {
    SCOPED_TRACE("stops half-way where the server would resume: nothing is asked again");
    // The log is deleted first, so that finding it afterwards would mean that the rest had been
    // asked for.
    QFile::remove(server_->root() + "/ranges.log");
    const Download d = Fetch(server_->url("/resume/fw.bin"));
    EXPECT_FALSE(d.ok);
    EXPECT_FALSE(d.reason.isEmpty());
    // Half of 300272 is 150136 bytes: the first part is kept and nothing was added to it.
    EXPECT_EQ(d.data.size(), package.size() / 2);
    EXPECT_FALSE(QFile::exists(server_->root() + "/ranges.log"));
  }
  {
    SCOPED_TRACE("no total announced: the task is handed the negative quotient");
    const Download d = Fetch(server_->url("/nolength/fw.bin"));
    EXPECT_TRUE(d.ok) << d.reason.toStdString();
    EXPECT_EQ(d.data, package);
    // The first half arrives while the total is unknown (-1): the bytes
    // received so far, negated.
    ASSERT_FALSE(d.progress.empty());
    // With a total of -1 the quotient is the received count with its sign turned: 150136 bytes
    // give -150136. It is therefore a whole number, and no larger in size than the package.
    EXPECT_LT(d.progress.front(), 0.0);
    EXPECT_EQ(d.progress.front(), std::floor(d.progress.front()));
    EXPECT_LE(-d.progress.front(), static_cast<double>(package.size()));
    // The server pauses half a second between the halves: the reported
    // duration covers it and no more than the test itself saw pass.
    ASSERT_TRUE(d.reported);
    // The pause of 500 ms less 20 ms of clock tolerance, so at least 480 must be reported.
    EXPECT_GE(d.duration_ms, 500 - 20);
    EXPECT_LE(d.duration_ms, d.elapsed_ms + 20);
  }
  {
    SCOPED_TRACE("compressed: length not compared");
    // The announced length counts the compressed bytes while the reply delivers them unpacked, so
    // comparing the two would fail a good download.
    const Download d = Fetch(server_->url("/gzip/fw.bin"));
    EXPECT_TRUE(d.ok) << d.reason.toStdString();
    EXPECT_EQ(d.data, package);
  }
  {
    SCOPED_TRACE("404 hands over the error page with false");
    const Download d = Fetch(server_->url("/status/404"));
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.data, "<html>error page</html>");
    // The wording may come from the status number or from the reply's own error text, so either is
    // accepted.
    EXPECT_TRUE(d.reason.contains("404") || d.reason.contains("Not Found")) << d.reason.toStdString();
  }
  {
    SCOPED_TRACE("empty body");
    // Received and announced length are both 0 and agree, yet an empty file cannot be a package
    // and gets a reason of its own.
    ASSERT_TRUE(server_->WriteFile("files/empty.bin", QByteArray()));
    const Download d = Fetch(server_->url("/files/empty.bin"));
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.reason, "empty response body");
  }
  {
    SCOPED_TRACE("unreachable host");
    const Download d = Fetch("http://127.0.0.1:1/fw.bin");
    EXPECT_FALSE(d.ok);
    EXPECT_FALSE(d.reason.isEmpty());
    // No connection was made, so unlike the 404 case there is no page to hand over.
    EXPECT_TRUE(d.data.isEmpty());
  }
  {
    SCOPED_TRACE("a plain http address is fetched as given");
    // It needs no thread: its sockets are served by the same event loop that Fetch() turns while
    // waiting.
    PlainHttpServer plain(package);
    ASSERT_TRUE(plain.isListening());
    const Download d = Fetch(plain.url("/fw.bin"));
    EXPECT_TRUE(d.ok) << d.reason.toStdString();
    EXPECT_EQ(d.data, package);
    // One entry shows that the address was asked once and not rewritten to https first.
    EXPECT_EQ(plain.requests(), QStringList{"GET /fw.bin"});
  }
}

TEST_F(NetworkTest, UserAbortEndsTheDownloadAsFailed) {
  // The server sends half of the file and then a byte at a time, so only the
  // abort can end this download (a whole file could arrive before the first
  // progress is heard of).
  ASSERT_TRUE(server_->WriteFile("files/big.bin", MakePackage(4 * 1024 * 1024, false)));
  // The task closes it a third of a second after the start: the reported
  // duration runs from the start to the abort (the tracker's wall clock in
  // whole milliseconds against a monotonic one: 20 ms of room).
  const Download d = Fetch(server_->url("/stall/big.bin"), [](RecordingFirmwareTask& task) {
    // The timer is armed before the request is sent and fires inside the loop that Fetch() turns.
    // With the task as its context object it is cancelled if the task is destroyed first.
    QTimer::singleShot(330, &task, [&task] { emit task.shouldClose(); });
  });
  EXPECT_FALSE(d.ok);
  EXPECT_FALSE(d.reason.isEmpty());
  EXPECT_LT(d.data.size(), 4 * 1024 * 1024);
  ASSERT_TRUE(d.reported);
  // The timer starts slightly ahead of the request and two clocks are involved, so 310 ms are
  // enough.
  EXPECT_GE(d.duration_ms, 330 - 20);
  EXPECT_LE(d.duration_ms, d.elapsed_ms + 20);
}

// These rules are plain functions without a server, so they can be tried at their exact limits.
TEST(NetworkRules, DigestAndVerdictEdges) {
  const QByteArray plain = MakePackage(1000, false);
  EXPECT_TRUE(Rureva::FirmwarePackageDigestMatches(plain, false));
  // The flag decides where the digest is looked for. The same 1016 bytes match as a plain package
  // and fail when their last 256 are taken for a signature.
  EXPECT_FALSE(Rureva::FirmwarePackageDigestMatches(plain, true));
  QByteArray flipped = plain;
  // A single changed bit in the payload has to be enough to break the match.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(Rureva::FirmwarePackageDigestMatches(flipped, false));
  // Sixteen bytes are just the size of a digest and leave no payload in front of it.
  EXPECT_FALSE(Rureva::FirmwarePackageDigestMatches(QByteArray(16, 'x'), false));

  // The arguments are status, network error and its text, received size, whether a length was
  // announced, that length, and whether the body was compressed. One byte short of 1000 fails, but
  // the same numbers pass for a compressed body, whose length is not compared.
  EXPECT_EQ(Rureva::DownloadFailureReason(200, 0, "", 999, true, 1000, false), "response body size mismatch");
  EXPECT_EQ(Rureva::DownloadFailureReason(200, 0, "", 999, true, 1000, true), "");
  // Without an announced length, five bytes are accepted as they are, but no bytes at all would
  // still fail.
  EXPECT_EQ(Rureva::DownloadFailureReason(200, 0, "", 5, false, 0, false), "");
  EXPECT_EQ(Rureva::DownloadFailureReason(200, 0, "", 0, true, 0, false), "empty response body");
  // Either a status other than 200 or a network error fails the download,
  // with the reply's own text when it has one.
  EXPECT_EQ(Rureva::DownloadFailureReason(404, 0, "", 5, true, 5, false), "request failed");
  // Status and length are both in order here, so the error code alone fails the download.
  EXPECT_EQ(Rureva::DownloadFailureReason(200, 5, "Operation canceled", 5, true, 5, false), "Operation canceled");

  EXPECT_TRUE(Rureva::UseSignedFirmwarePackage(0x4C05, "v0.3.5.9_build1"));
  EXPECT_FALSE(Rureva::UseSignedFirmwarePackage(0x4C05, "v0.3.5.8_build2"));
  // A product without a signed path stays on the plain one, however high its version is.
  EXPECT_FALSE(Rureva::UseSignedFirmwarePackage(0x4C09, "v99.0.0.0_build1"));
  EXPECT_EQ(Rureva::FirmwareCheckPath(0x4C09, "v99.0.0.0_build1"), "upgrade/veyra_firmware");
}

// Every camera product: a camera at its lowest signed version (whatever the
// build) asks the signed path, one just below or without the version form the
// plain one; a package counts as signed only when strictly newer than that
// version.
TEST(NetworkRules, FirmwarePathsAndSignedPackagesOfEveryProduct) {
  const struct {
    quint16 pid;
    const char* lowest;
    const char* below;
    const char* above;
    const char* plain;
    const char* signed_path;
  } rows[] = {
      {0x4C01, "v1.4.8.8_build1", "v1.4.8.7_build9", "v1.4.8.9_build1", "upgrade/veyra_firmware",
       "upgrade/veyra_firmware_v2"},
      {0x4C02, "v6.0.6.8_build1", "v6.0.5.9_build1", "v6.1.0.0_build1", "upgrade/veyraqtr3_firmware",
       "upgrade/veyraqtr3_firmware_v2"},
      {0x4C03, "v3.3.0.8_build1", "v3.2.9.9_build1", "v3.3.1.0_build1", "upgrade/veyraqtr2host_firmware",
       "upgrade/veyraqtr2host_firmware_v2"},
      {0x4C04, "v3.3.0.8_build1", "v3.3.0.7_build1", "v4.0.0.0_build1", "upgrade/veyraqtr2gimbal_firmware",
       "upgrade/veyraqtr2gimbal_firmware_v2"},
      {0x4C05, "v0.3.5.8_build1", "v0.3.4.9_build1", "v0.3.5.9_build1", "upgrade/veyraqtr3host_firmware",
       "upgrade/veyraqtr3host_firmware_v2"},
      {0x4C06, "v0.3.5.8_build1", "v0.2.9.9_build1", "v0.4.0.0_build1", "upgrade/veyraqtr3gimbal_firmware",
       "upgrade/veyraqtr3gimbal_firmware_v2"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pid);
    const QString lowest = r.lowest;
    const QString later_build = lowest.left(lowest.indexOf('_')) + "_build7";
    EXPECT_EQ(Rureva::FirmwareCheckPath(r.pid, lowest), r.signed_path);
    EXPECT_EQ(Rureva::FirmwareCheckPath(r.pid, later_build), r.signed_path);
    EXPECT_EQ(Rureva::FirmwareCheckPath(r.pid, r.above), r.signed_path);
    EXPECT_EQ(Rureva::FirmwareCheckPath(r.pid, r.below), r.plain);
    // Without "_build" the text is not in the expected form, so even the lowest signed version
    // asks the plain path, as an empty version does.
    EXPECT_EQ(Rureva::FirmwareCheckPath(r.pid, lowest.left(lowest.indexOf('_'))), r.plain);
    EXPECT_EQ(Rureva::FirmwareCheckPath(r.pid, ""), r.plain);
    EXPECT_FALSE(Rureva::UseSignedFirmwarePackage(r.pid, lowest));
    EXPECT_FALSE(Rureva::UseSignedFirmwarePackage(r.pid, later_build));
    EXPECT_FALSE(Rureva::UseSignedFirmwarePackage(r.pid, r.below));
    EXPECT_TRUE(Rureva::UseSignedFirmwarePackage(r.pid, r.above));
  }
  // 0x4C00 and 0x4C07 lie just outside the six products of the table. Ids like these fall back to
  // the path of 0x4C01 and have no signed form at either end of the version range.
  for (quint16 pid : {quint16(0x4C00), quint16(0x4C07), quint16(0)}) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(Rureva::FirmwareCheckPath(pid, "v9.9.9.9_build1"), "upgrade/veyra_firmware");
    EXPECT_EQ(Rureva::FirmwareCheckPath(pid, "v0.0.0.1_build1"), "upgrade/veyra_firmware");
    EXPECT_FALSE(Rureva::UseSignedFirmwarePackage(pid, "v99.0.0.0_build1"));
  }
}

// The answer of either check, read from the service's JSON: the code rule,
// the firmware check's need for "data" and "appVersion", the flags' defaults
// and the notes' fall-back; each failure is a failed answer with its line.
TEST(NetworkRules, UpdateAnswersOfEachForm) {
  // The languages cover three situations: "fr_fr" has a note, "ja_jp" is there without one and
  // gives empty notes, and "de_de" is missing, which leads to the English note.
  const QByteArray record =
      R"({"version":"v2.1.0.0_build4","download_url":"https://h/p.bin","important_tag":true,"forced":true,)"
      R"("descriptions":{"en_us":{"note":"en"},"fr_fr":{"note":"fr"},"ja_jp":{}}})";
  // The code is spliced in as raw JSON text, so a case can use a number, null or, with its quotes,
  // a string.
  auto answer = [&](const QByteArray& code) {
    return QByteArray(R"({"code":)") + code + R"(,"data":{"appVersion":)" + record + "}}";
  };
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    bool firmware;
    const char* language;
    bool success;
    const char* version;
    const char* notes;
    bool forced;
    std::string error;  // the error line, when one is logged
  };
  // The two checks read the same body differently. The client check succeeds without an
  // "appVersion" and leaves the fields empty, while the firmware check fails; and "forced" is
  // taken over by the client check alone.
  const Case cases[] = {
      {"client, notes of the language", 200, answer("0"), false, "fr", true, "v2.1.0.0_build4", "fr", true, ""},
      {"firmware never reads forced", 200, answer("0"), true, "fr", true, "v2.1.0.0_build4", "fr", false, ""},
      {"a code that is not a number counts as 0", 200, answer(R"("9")"), true, "de", true, "v2.1.0.0_build4", "en",
       false, ""},
      {"a code of null counts as 0", 200, answer("null"), false, "de", true, "v2.1.0.0_build4", "en", true, ""},
      {"a language entry without a note", 200, answer("0"), false, "ja", true, "v2.1.0.0_build4", "", true, ""},
      {"client refused by code", 200, answer("3"), false, "fr", false, "", "", false,
       "check new client return code : 3"},
      {"firmware refused by code", 200, answer("-1"), true, "fr", false, "", "", false,
       "check new firmware return code : -1"},
      {"firmware, data not an object", 200, R"({"code":0,"data":[1]})", true, "fr", false, "", "", false,
       "check new firmware failed"},
      {"firmware, appVersion not an object", 200, R"({"code":0,"data":{"appVersion":"v1"}})", true, "fr", false, "",
       "", false, "check new firmware failed"},
      {"firmware, no JSON", 200, "<html>", true, "fr", false, "", "", false, "check new firmware failed"},
      {"client, no appVersion", 200, R"({"code":0,"data":{}})", false, "fr", true, "", "", false, ""},
      {"client, no descriptions", 200, R"({"code":0,"data":{"appVersion":{"version":"3"}}})", false, "fr", true, "3",
       "", false, ""},
      {"no status at all", 0, "", false, "fr", false, "", "", false, "response status code: 0\n result : \n"},
      {"not found", 404, "gone", true, "fr", false, "", "", false, "response status code: 404\n result : \ngone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    crv::testing::LogCapture log;
    const Rureva::VersionInfo info = Rureva::ParseUpdateAnswer(c.status, c.body, c.firmware, c.language);
    EXPECT_EQ(info.success_, c.success);
    EXPECT_EQ(info.new_version_, QString(c.version));
    EXPECT_EQ(info.notes_, QString(c.notes));
    EXPECT_EQ(info.forced_, c.forced);
    // The flag and the address come from the full record, which is recognised by its version.
    // Answers that failed, or that hold a shorter record, must show neither.
    EXPECT_EQ(info.important_, c.success && c.version == std::string("v2.1.0.0_build4"));
    EXPECT_EQ(info.download_url_.isEmpty(), !info.important_);
    EXPECT_EQ(info.pid_, 0x4C01);
    EXPECT_TRUE(info.serial_num_.isEmpty());
    // The expected text may run over several lines. It is looked for as a whole, but its level is
    // checked for the first line alone: "response status code: 404" stands for the entry that goes
    // on with the body.
    if (!c.error.empty()) {
      EXPECT_TRUE(log.Contains(c.error)) << log.Text();
      EXPECT_TRUE(log.ContainsError(c.error.substr(0, c.error.find('\n')))) << log.Text();
    } else {
      // A successful answer logs the version it found, with a wording that tells the two checks
      // apart.
      EXPECT_TRUE(log.Contains(c.firmware ? "get new fw version: " : "get new client version: ")) << log.Text();
    }
  }
}

// The release notes' key: the application languages the service knows, by
// their exact text; anything else reads the English notes.
// The translation check's answer read as its table says: "code" missing or
// not a number counts as 0, every record field is taken, a body that is not
// JSON is an empty record that still goes on to the version comparison.
TEST(NetworkRules, TranslationAnswersOfEachForm) {
  // The cases separate "read" from "usable": an answer without a record, or one that is no JSON,
  // still returns true with empty fields. A code other than 0 or a status other than 200 returns
  // false, even when the body holds a complete record.
  const struct {
    const char* what;
    int status;
    QByteArray body;
    bool ok;
    Rureva::TranslationInfo info;
  } cases[] = {
      {"every field",
       200,
       R"({"code":0,"data":{"translation":{"app":"veyra","isEnabled":true,"url":"https://h/t.zip","version":"3"}}})",
       true,
       {"veyra", true, "https://h/t.zip", "3"}},
      {"no code, not enabled", 200,
       R"({"data":{"translation":{"app":"a","isEnabled":false,"url":"u","version":"v"}}})", true, {"a", false, "u", "v"}},
      {"code as text counts as 0", 200, R"({"code":"7","data":{"translation":{"app":"b","version":"w"}}})", true,
       {"b", false, "", "w"}},
      {"code not 0", 200, R"({"code":7,"data":{"translation":{"app":"c","version":"x"}}})", false, {}},
      {"no translation record", 200, R"({"code":0,"data":{}})", true, {}},
      {"not JSON", 200, "<html>502</html>", true, {}},
      {"status not 200", 404, R"({"code":0,"data":{"translation":{"app":"d","version":"y"}}})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh record for each case, so that fields missing from an answer show their defaults and
    // not what the previous case left behind.
    Rureva::TranslationInfo info;
    EXPECT_EQ(Rureva::ParseTranslationAnswer(c.status, c.body, info), c.ok);
    // After a refusal the record is not examined; callers should go by the returned value first.
    if (!c.ok) continue;
    EXPECT_EQ(info.app_, c.info.app_);
    EXPECT_EQ(info.is_enabled_, c.info.is_enabled_);
    EXPECT_EQ(info.url_, c.info.url_);
    EXPECT_EQ(info.version_, c.info.version_);
  }
}

TEST(NetworkRules, ReleaseNotesKeyOfEachLanguage) {
  // The match is exact and case-sensitive. "de" gives "de_de", while "DE", and even the key
  // "de_de" itself, fall back to "en_us", as does the empty text.
  const std::pair<const char*, const char*> keys[] = {
      {"Chinese-Traditional", "zh_tw"}, {"ko", "ko_kr"},    {"Chinese-Simplified", "zh_cn"}, {"es", "es_es"},
      {"ja", "ja_jp"},                  {"fr", "fr_fr"},    {"de", "de_de"},                 {"it", "it_it"},
      {"ru", "ru_ru"},                  {"en", "en_us"},    {"English", "en_us"},            {"zh", "en_us"},
      {"DE", "en_us"},                  {"de_de", "en_us"}, {"chinese-simplified", "en_us"}, {"", "en_us"},
  };
  for (const auto& [language, key] : keys) EXPECT_EQ(Rureva::ReleaseNotesKey(language), key) << language;
}

}  // namespace

namespace {

// Builds a zip archive with Python's zipfile; entries as name -> content
// (a name ending in "/" is a folder entry).
QByteArray PythonZip(const QString& folder, const QList<QPair<QString, QByteArray>>& entries) {
  const QString path = folder + "/built.zip";
  QJsonObject listing;
  // Base64 lets arbitrary bytes travel as JSON text. The object sorts its keys, so entries enter
  // the archive in the order of their names and not in the order of the list; a test that depends
  // on the order has to choose its names accordingly.
  for (const auto& [name, data] : entries) listing.insert(name, QString::fromLatin1(data.toBase64()));
  const QString listing_path = folder + "/zip_listing.json";
  QFile listing_file(listing_path);
  if (!listing_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QByteArray();
  // The entries go through a file because they can be too large for a command line: 8 MiB of
  // content become about 11 million characters of Base64.
  listing_file.write(QJsonDocument(listing).toJson(QJsonDocument::Compact));
  // Closing flushes the listing to disk before Python opens it.
  listing_file.close();
  QProcess python;
  python.start("/usr/bin/python3",
               {"-c",
                "import sys,json,zipfile,base64\n"
                "listing=json.load(open(sys.argv[2]))\n"
                "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                "  for n,d in listing.items(): z.writestr(n, base64.b64decode(d))\n",
                path, listing_path});
  // An empty result stands for a failure at one of these steps; it is no valid archive, so tests
  // can check for it.
  if (!python.waitForFinished(30000) || python.exitCode() != 0) return QByteArray();
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// GoogleTest runs the inherited suite set-up again for this suite, so it gets its own server and
// spool folder. Each test adds a folder of its own as the place to install to.
class TranslationTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    ASSERT_TRUE(target_.isValid());
    Rureva::NetWorkManager::SetTranslationDirOverride(target_.path() + "/translations");
    // With no stored version, the first version offered differs from it and is fetched.
    Rureva::AppSettings::Singleton()->SetTranslationVersion(QString());
  }
  // The override is process-wide and points into a folder that is deleted along with this test
  // object.
  void TearDown() override { Rureva::NetWorkManager::SetTranslationDirOverride(QString()); }

  // Runs one check against the served answer; returns whether it installed.
  std::optional<bool> RunCheck() {
    std::optional<bool> installed;
    auto* net = Rureva::NetWorkManager::Singleton();
    // The hook refers to a local variable, so it is taken out again before this function returns.
    net->SetTranslationFinishedHook([&](bool ok) { installed = ok; });
    EXPECT_TRUE(net->UpdateTranslation());
    EXPECT_TRUE(WaitFor([&] { return installed.has_value(); }));
    net->SetTranslationFinishedHook({});
    return installed;
  }
  void Offer(const QString& version, const QString& url) {
    // The answer leaves out "isEnabled", which reads as false; the package is installed all the
    // same, so the flag does not hold back an update.
    const QJsonObject answer{{"code", 0},
                             {"data", QJsonObject{{"translation", QJsonObject{{"app", "veyra"},
                                                                              {"version", version},
                                                                              {"url", url}}}}}};
    ASSERT_TRUE(server_->WriteFile("answers/translation/veyra", QJsonDocument(answer).toJson()));
  }
  QString Dir() const { return target_.path() + "/translations"; }

  QTemporaryDir target_;
};

TEST_F(TranslationTest, PackageIsUnpackedAndItsVersionStored) {
  // Paths inside the archive start with a common top folder, which is left out on unpacking:
  // "pkg/zh_cn.json" is expected directly in the translation folder.
  const QByteArray zip = PythonZip(target_.path(), {{"pkg/", ""}, {"pkg/zh_cn.json", "{\"a\":1}"}, {"pkg/en_us.json", "{}"}});
  ASSERT_FALSE(zip.isEmpty());
  ASSERT_TRUE(server_->WriteFile("files/tr.zip", zip));
  Offer("7", server_->url("/files/tr.zip"));
  EXPECT_EQ(RunCheck(), std::optional<bool>(true));
  QFile file(Dir() + "/zh_cn.json");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "{\"a\":1}");
  EXPECT_TRUE(QFile::exists(Dir() + "/en_us.json"));
  // The downloaded archive is kept in the same folder while it is unpacked and must be gone
  // afterwards.
  EXPECT_FALSE(QFile::exists(Dir() + "/translation.zip"));
  // The stored version is what the next check compares with, which is why the second run below
  // reports that nothing was installed.
  EXPECT_EQ(Rureva::AppSettings::Singleton()->CurrentTranslationVersion(), "7");
  // The same version again: nothing is fetched.
  EXPECT_EQ(RunCheck(), std::optional<bool>(false));
}

TEST_F(TranslationTest, UnsafePackagesAreRefusedAndTheVersionKept) {
  struct Case {
    const char* name;
    QList<QPair<QString, QByteArray>> entries;
  };
  // The first two entries name places outside the translation folder, by climbing up or, once the
  // top folder is cut off, by an absolute path. The third holds 8 MiB of spaces, which compress to
  // a small fraction, so the limit has to look at the unpacked size.
  const Case cases[] = {
      {"entry climbing out", {{"pkg/../../escaped.json", "x"}}},
      {"absolute entry below the top folder", {{"pkg//etc/escaped.json", "x"}}},
      {"more inflated than any translation file", {{"pkg/bomb.json", QByteArray(8 * 1024 * 1024, ' ')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray zip = PythonZip(target_.path(), c.entries);
    ASSERT_FALSE(zip.isEmpty());
    ASSERT_TRUE(server_->WriteFile("files/bad.zip", zip));
    Offer("9", server_->url("/files/bad.zip"));
    // The check still finishes and reports false, so a refused package does not leave it hanging.
    EXPECT_EQ(RunCheck(), std::optional<bool>(false));
    // SetUp() cleared the version, so an empty value shows that "9" was not stored by any of these
    // packages.
    EXPECT_TRUE(Rureva::AppSettings::Singleton()->CurrentTranslationVersion().isEmpty());
    EXPECT_FALSE(QFile::exists(target_.path() + "/escaped.json"));
    EXPECT_FALSE(QFile::exists("/etc/escaped.json"));
    EXPECT_FALSE(QFile::exists(Dir() + "/bomb.json"));
  }
}

// A package refused at a later entry keeps the tables its earlier entries
// replaced; its version is not stored, so the next start fetches it again.
TEST_F(TranslationTest, APackageRefusedHalfWayKeepsWhatItUnpackedButNotItsVersion) {
  // The first package installs normally and leaves an "old" table and version 7, against which the
  // second one is measured.
  const QByteArray good = PythonZip(target_.path(), {{"pkg/en_us.json", "{\"a\":\"old\"}"}});
  ASSERT_TRUE(server_->WriteFile("files/tr.zip", good));
  Offer("7", server_->url("/files/tr.zip"));
  ASSERT_EQ(RunCheck(), std::optional<bool>(true));

  // The last entry cannot be unpacked: its folder is a file of the package.
  const QByteArray bad = PythonZip(target_.path(), {{"pkg/en_us.json", "{\"a\":\"new\"}"},
                                                    {"pkg/zh_cn.json", "{}"},
                                                    {"pkg/zh_cn.json/inner.json", "{}"}});
  // Unpacking goes entry by entry: "en_us.json" is replaced, "zh_cn.json" is written as a file,
  // and the last entry then needs a folder of that same name, which cannot be made.
  ASSERT_TRUE(server_->WriteFile("files/bad.zip", bad));
  Offer("8", server_->url("/files/bad.zip"));
  crv::testing::LogCapture log;
  EXPECT_EQ(RunCheck(), std::optional<bool>(false));
  EXPECT_TRUE(log.ContainsError("failed to create directory: " + QDir(Dir()).absoluteFilePath("zh_cn.json").toStdString()))
      << log.Text();
  QFile file(Dir() + "/en_us.json");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The new text shows that earlier entries are not rolled back when a later one fails.
  EXPECT_EQ(file.readAll(), "{\"a\":\"new\"}");
  EXPECT_TRUE(QFile::exists(Dir() + "/zh_cn.json"));
  EXPECT_FALSE(QFile::exists(Dir() + "/translation.zip"));
  // The stored version is still that of the last complete package, so version 8 counts as new at
  // the next check.
  EXPECT_EQ(Rureva::AppSettings::Singleton()->CurrentTranslationVersion(), "7");
}

// The package address is used as the answer gives it, plain http too.
TEST_F(TranslationTest, APackageOfAPlainHttpAddressIsInstalled) {
  const QByteArray zip = PythonZip(target_.path(), {{"pkg/", ""}, {"pkg/fr_fr.json", "{\"b\":2}"}});
  ASSERT_FALSE(zip.isEmpty());
  // The check itself goes to the HTTPS server as before; just the package comes from here, served
  // while RunCheck() turns the event loop.
  PlainHttpServer plain(zip);
  ASSERT_TRUE(plain.isListening());
  Offer("11", plain.url("/tr.zip"));
  EXPECT_EQ(RunCheck(), std::optional<bool>(true));
  // One plain request shows that the address was neither rewritten nor asked twice.
  EXPECT_EQ(plain.requests(), QStringList{"GET /tr.zip"});
  QFile file(Dir() + "/fr_fr.json");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "{\"b\":2}");
  EXPECT_EQ(Rureva::AppSettings::Singleton()->CurrentTranslationVersion(), "11");
}

}  // namespace
