#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include <cstdlib>
#include <regex>

#include "app_monitor/test/crash_database_blocker.h"
#include "app_monitor/app_monitor.h"
#include "llog/log_capture.h"
#include "app_monitor/crash_monitor/crashpad_wrapper.h"
#include "crashpad/crash_handler.h"
#include "utilities/helper/helper.h"

namespace {

class CrashMonitorEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A death test's child runs the program again from its start and leaves
    // by _Exit: it keeps the folders its parent named, which the parent removes.
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
      home_ = std::make_unique<QTemporaryDir>();
      qputenv("HOME", home_->path().toUtf8());
      qputenv("XDG_DATA_HOME", (home_->path() + "/data").toUtf8());
      qputenv("XDG_CONFIG_HOME", (home_->path() + "/config").toUtf8());
    }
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

// A registered monitor keeps its state until it is destroyed; destroying
// another pointer leaves it alone, and after its own destruction the kind
// gets a fresh monitor. The data folder is blocked, so no handler starts.
TEST(CrashMonitorTest, DestroyingRemovesExactlyTheMonitorGiven) {
  const crash_test::CrashDatabaseBlocker blocker;
  ASSERT_TRUE(blocker.blocked());
  auto* crash = CreateOrGetAppMonitor(atelier::kCrashMonitor);
  auto* other = CreateOrGetAppMonitor(static_cast<atelier::AppMonitorType>(2));
  EXPECT_FALSE(crash->InitAnnotationContext({}));  // no wrapper yet
  ASSERT_TRUE(crash->InitCrashMonitor(true, "main_process", {{"a", "b"}}, "/logs"));
  EXPECT_TRUE(crash->InitAnnotationContext({}));
  atelier::AppMonitor stranger(atelier::kCrashMonitor);
  DestroyAppMonitor(&stranger);
  DestroyAppMonitor(nullptr);
  EXPECT_EQ(CreateOrGetAppMonitor(atelier::kCrashMonitor), crash);
  EXPECT_TRUE(crash->InitAnnotationContext({})) << "the registered monitor lost its wrapper";
  DestroyAppMonitor(other);
  EXPECT_TRUE(CreateOrGetAppMonitor(atelier::kCrashMonitor)->InitAnnotationContext({}));
  DestroyAppMonitor(crash);
  EXPECT_FALSE(CreateOrGetAppMonitor(atelier::kCrashMonitor)->InitAnnotationContext({}))
      << "the destroyed monitor is still handed out";
  EXPECT_FALSE(platform::crashpad::HandlerInstalled());
  DestroyAppMonitor(CreateOrGetAppMonitor(atelier::kCrashMonitor));
  DestroyAppMonitor(CreateOrGetAppMonitor(static_cast<atelier::AppMonitorType>(2)));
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
  EXPECT_TRUE(database->UploadsEnabled());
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
  const crv::testing::LogCapture log;
  EXPECT_TRUE(monitor.InitCrashMonitor(true, "main_process", {{"a", "b"}}, "/logs"));
  EXPECT_FALSE(platform::crashpad::HandlerInstalled());
  EXPECT_TRUE(log.ContainsError("Failed to initialize crash report database.")) << log.Text();
  QFile::remove(db);
}

// A sub process only opens the report database (made when missing) and sets
// its own annotations; no handler starts. A database that cannot be opened
// is a failure.
TEST(CrashMonitorTest, SubProcessOpensTheDatabaseOnly) {
  const QString db = atelier::CrashpadWrapper::DatabasePath();
  QDir(db).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(db).absolutePath()));
  {
    atelier::CrashpadWrapper wrapper(nullptr);
    wrapper.InitAnnotationContext(std::map<std::string, std::string>{{"k", "v"}});
    EXPECT_TRUE(wrapper.InitCrashpad(false, "sub_process", "/logs"));
    EXPECT_TRUE(QFileInfo(db).isDir());
    auto database = platform::crashpad::CrashReportDatabase::Initialize(db.toStdString());
    ASSERT_TRUE(database);
    EXPECT_TRUE(database->UploadsEnabled());
    EXPECT_FALSE(platform::crashpad::HandlerInstalled());
  }
  QDir(db).removeRecursively();
  QFile blocker(db);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  {
    atelier::CrashpadWrapper wrapper(nullptr);
    EXPECT_FALSE(wrapper.InitCrashpad(false, "sub_process", "/logs"));
    EXPECT_FALSE(platform::crashpad::HandlerInstalled());
  }
  QFile::remove(db);
}

// ---------------------------------------------------------------- upload

const char kCrashUploadServerScript[] = R"PY(
import http.server, os, ssl, sys
cert, key, out = sys.argv[1:4]
status = int(sys.argv[4]) if len(sys.argv) > 4 else 200
count = 0
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        count += 1
        with open(os.path.join(out, 'upload-%d' % count), 'wb') as f:
            f.write(self.path.encode() + b'\n' + body)
        self.send_response(status)
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'ok')
    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Length', '6')
        self.end_headers()
        self.wfile.write(b'marker')
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

bool CrashUploadRun(const QString& dir, const QStringList& args) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start("openssl", args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << "openssl " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    return false;
  }
  return true;
}

template <typename F>
bool CrashUploadWaitFor(F done) {
  QDeadlineTimer deadline(60000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A loopback HTTPS server (Python's http.server) whose certificate comes
// from a CA made for this test only. The application trusts that CA like
// any other; verification stays on.
class CrashUploadServer {
 public:
  // The server answers every upload with `status`.
  bool Start(int status = 200) {
    if (!dir_.isValid()) return false;
    const QString d = dir_.path();
    QFile script(d + "/server.py");
    if (!script.open(QIODevice::WriteOnly) || script.write(kCrashUploadServerScript) < 0) return false;
    script.close();
    QFile ext(d + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly)) return false;
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!CrashUploadRun(d, QStringList{"req", "-x509"} + ec +
                               QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                           "/CN=crash upload test CA"}) ||
        !CrashUploadRun(d, QStringList{"req"} + ec +
                               QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}) ||
        !CrashUploadRun(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"})) {
      return false;
    }
    QDir().mkpath(d + "/received");
    process_.start("/usr/bin/python3", {d + "/server.py", d + "/server.pem", d + "/server.key", d + "/received",
                                         QString::number(status)});
    if (!process_.waitForStarted(30000)) return false;
    if (!CrashUploadWaitFor([this] { return process_.canReadLine() || process_.state() != QProcess::Running; })) {
      return false;
    }
    port_ = QString::fromUtf8(process_.readLine()).trimmed().toInt();
    return port_ > 0;
  }
  ~CrashUploadServer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  int port() const { return port_; }
  QString CaFile() const { return dir_.path() + "/ca.pem"; }
  QStringList Received() const {
    QStringList out;
    for (const QString& name : QDir(dir_.path() + "/received").entryList(QDir::Files, QDir::Name)) {
      QFile f(dir_.path() + "/received/" + name);
      if (f.open(QIODevice::ReadOnly)) out << QString::fromUtf8(f.readAll());
    }
    return out;
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};

void CrashUploadPutReport(const QString& pending, const QString& name, const QByteArray& text) {
  QFile f(pending + "/" + name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Sends the crash uploads of this process to `server`, trusting its CA.
void CrashUploadTo(const CrashUploadServer& server) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  ASSERT_TRUE(tls.addCaCertificates(server.CaFile()));
  QSslConfiguration::setDefaultConfiguration(tls);
  qputenv("VEYRA_HOST_CRASH", QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
  qputenv("VEYRA_CRASH_KEY", "feedc0de");
}

// Starts `server` answering `status`, sends this process's uploads to it
// and empties the report database.
void CrashUploadFreshStart(CrashUploadServer& server, int status = 200) {
  ASSERT_TRUE(server.Start(status));
  ASSERT_NO_FATAL_FAILURE(CrashUploadTo(server));
  QDir(atelier::CrashpadWrapper::DatabasePath()).removeRecursively();
}

// The hand-over channel is never opened; its slots, invoked all the same,
// report what they lack, and a name read from a socket opens the database.
TEST(CrashMonitorTest, HandOverSlotsWithoutAChannel) {
  atelier::CrashpadWrapper wrapper(nullptr);
  {
    const crv::testing::LogCapture log;
    wrapper.OnSocketClientConnect();
    wrapper.OnSocketClientDisconnect();
    wrapper.OnSocketReadyReadHandler();
    EXPECT_TRUE(log.ContainsError("local_server_ is null")) << log.Text();
    EXPECT_FALSE(log.Contains("ipc_name")) << log.Text();
  }
  {
    const crv::testing::LogCapture log;
    wrapper.OnSocketConnectedHandler();
    wrapper.OnSocketDisconnectedHandler();
    wrapper.OnSocketErrorHandler(QLocalSocket::PeerClosedError);
    const std::string text = log.Text();
    // Info lines, each of its own.
    for (const std::string& line : {std::string("socket connect"), std::string("socket disconnect"),
                                   "socket error" + std::to_string(QLocalSocket::PeerClosedError)}) {
      EXPECT_TRUE(std::regex_search(text, std::regex(" I crashpad_wrapper\\.cpp:[0-9]+:  " + line + "\n")))
          << line << "\n" << text;
    }
  }
  const QString db = atelier::CrashpadWrapper::DatabasePath();
  QDir(db).removeRecursively();
  QLocalServer server;
  ASSERT_TRUE(server.listen(QString("crash-handover-%1").arg(QCoreApplication::applicationPid())));
  QLocalSocket client;
  QObject::connect(&client, &QLocalSocket::readyRead, &wrapper, &atelier::CrashpadWrapper::OnSocketReadyReadHandler);
  client.connectToServer(server.serverName());
  ASSERT_TRUE(CrashUploadWaitFor([&] { return server.hasPendingConnections(); }));
  QLocalSocket* peer = server.nextPendingConnection();
  peer->write("handler-ipc-name");
  peer->flush();
  ASSERT_TRUE(CrashUploadWaitFor([&] { return QFileInfo(db).isDir(); }));
  auto database = platform::crashpad::CrashReportDatabase::Initialize(db.toStdString());
  ASSERT_TRUE(database);
  EXPECT_TRUE(database->UploadsEnabled());
  EXPECT_FALSE(platform::crashpad::HandlerInstalled());
  QDir(db).removeRecursively();
}

TEST(CrashUploadTest, PendingReportsReachTheServerWhenTheMonitorStarts) {
  CrashUploadServer server;
  ASSERT_NO_FATAL_FAILURE(CrashUploadFreshStart(server));
  const QString db = atelier::CrashpadWrapper::DatabasePath();
  ASSERT_TRUE(platform::crashpad::CrashReportDatabase::Initialize(db.toStdString()));
  const QString pending = db + "/pending";
  CrashUploadPutReport(pending, "1765950000-42.crash", "signal: 11 (SIGSEGV)\nthe report itself\n");
  // Things that are no reports: never read, never sent.
  QTemporaryDir elsewhere;
  CrashUploadPutReport(elsewhere.path(), "private.txt", "not for the crash server");
  ASSERT_TRUE(QFile::link(elsewhere.path() + "/private.txt", pending + "/1765950001-1.crash"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(pending + "/1765950002-2.crash").constData(), 0600), 0);

  {
    atelier::AppMonitor monitor(atelier::kCrashMonitor);
    ASSERT_TRUE(monitor.InitCrashMonitor(true, "main_process", {}, "/logs"));
    ASSERT_TRUE(CrashUploadWaitFor([&] { return QFile::exists(db + "/completed/1765950000-42.crash"); }));
  }
  const QStringList received = server.Received();
  ASSERT_EQ(received.size(), 1);
  EXPECT_TRUE(received[0].startsWith("/api/3/minidump/?sentry_key=feedc0de\n")) << received[0].toStdString();
  EXPECT_TRUE(received[0].contains("name=\"upload_file_minidump\"; filename=\"1765950000-42.crash\""))
      << received[0].toStdString();
  EXPECT_TRUE(received[0].contains("the report itself"));
  EXPECT_FALSE(received[0].contains("not for the crash server"));
  EXPECT_FALSE(QFile::exists(pending + "/1765950000-42.crash"));
  // The link and the FIFO were left where they were.
  EXPECT_TRUE(QFileInfo(pending + "/1765950001-1.crash").isSymLink());
  EXPECT_TRUE(QFileInfo::exists(pending + "/1765950002-2.crash"));
  QDir(db).removeRecursively();
}

// Without consent in the database nothing leaves the machine, even with
// reports waiting: here the stored choice says no and cannot be rewritten.
TEST(CrashUploadTest, NoConsentSendsNothing) {
  CrashUploadServer server;
  ASSERT_NO_FATAL_FAILURE(CrashUploadFreshStart(server));
  const QString db = atelier::CrashpadWrapper::DatabasePath();
  auto database = platform::crashpad::CrashReportDatabase::Initialize(db.toStdString());
  ASSERT_TRUE(database);
  ASSERT_TRUE(database->SetUploadsEnabled(false));
  ASSERT_TRUE(QDir().mkpath(db + "/settings.tmp"));
  ASSERT_FALSE(database->SetUploadsEnabled(true));
  ASSERT_FALSE(database->UploadsEnabled());
  CrashUploadPutReport(db + "/pending", "1765950200-9.crash", "signal: 11 (SIGSEGV)\n");
  {
    atelier::CrashpadWrapper wrapper(nullptr);
    ASSERT_TRUE(wrapper.InitCrashpad(true, "main_process", "/logs"));
    EXPECT_TRUE(wrapper.findChildren<QNetworkReply*>().isEmpty());
    // A request of our own, answered after anything sent before it.
    QNetworkAccessManager probe;
    QNetworkReply* reply = probe.get(QNetworkRequest(QUrl(QString("https://127.0.0.1:%1/").arg(server.port()))));
    ASSERT_TRUE(CrashUploadWaitFor([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->readAll(), "marker");
    delete reply;
  }
  EXPECT_TRUE(server.Received().isEmpty());
  EXPECT_TRUE(QFile::exists(db + "/pending/1765950200-9.crash"));
  QDir(db).removeRecursively();
}

// Only a 2xx answer means the server took the report: one that redirects
// without a target or fails leaves it pending for the next start.
TEST(CrashUploadTest, AReportTheServerDidNotTakeStaysPending) {
  for (const int status : {300, 500}) {
    SCOPED_TRACE(status);
    CrashUploadServer server;
    ASSERT_NO_FATAL_FAILURE(CrashUploadFreshStart(server, status));
    const QString db = atelier::CrashpadWrapper::DatabasePath();
    ASSERT_TRUE(platform::crashpad::CrashReportDatabase::Initialize(db.toStdString()));
    CrashUploadPutReport(db + "/pending", "1765950100-7.crash", "signal: 6 (SIGABRT)\n");
    {
      atelier::CrashpadWrapper wrapper(nullptr);
      ASSERT_TRUE(wrapper.InitCrashpad(true, "main_process", "/logs"));
      // The answer has been handled once the reply to the one request is done.
      ASSERT_TRUE(CrashUploadWaitFor([&] {
        if (server.Received().size() != 1) return false;
        for (const QNetworkReply* reply : wrapper.findChildren<QNetworkReply*>()) {
          if (!reply->isFinished()) return false;
        }
        return true;
      }));
      QCoreApplication::processEvents();
    }
    EXPECT_TRUE(QFile::exists(db + "/pending/1765950100-7.crash"));
    EXPECT_FALSE(QFile::exists(db + "/completed/1765950100-7.crash"));
    QDir(db).removeRecursively();
  }
}

}  // namespace
