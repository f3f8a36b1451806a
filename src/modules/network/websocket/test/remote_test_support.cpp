/*
 * Gives the websocket tests a private run folder and the outside programs they talk to. A global
 * test environment prepares the folder, the Qt application and the generated Python modules once,
 * before the first test, and removes them after the last. Phone, PageHost and HttpExchange then
 * start Python processes that find those modules through PYTHONPATH. Phone trades one line of JSON
 * for another over pipes, PageHost is read through files in its folder, and HttpExchange runs a
 * script to its end. The servers under test share this thread, so the waits for Phone and for
 * scripts keep processing Qt events.
 */
#include "remote_test_support.h"

#include <sys/stat.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <gtest/gtest.h>

#include "settings/app_settings.h"
#include "testing/process_events.h"
#include "utilities/helper/helper.h"

namespace remote_test {

namespace {

// Set between the environment's SetUp and TearDown; the folder helpers dereference it, so they may
// be called only in that time.
QTemporaryDir* g_run = nullptr;

QString ModulesFolder() { return g_run->path() + QStringLiteral("/py"); }

// The application object with a private home, and the message modules
// that protoc makes from the schemas for this run.
class RemoteTestEnvironment : public ::testing::Environment {
 public:
  // The order matters: the environment variables must be in place before the application object
  // and the first settings path, because Qt picks its platform plugin and standard folders from
  // them.
  void SetUp() override {
    g_run = new QTemporaryDir();
    ASSERT_TRUE(g_run->isValid());
    ::chmod(QFile::encodeName(g_run->path()).constData(), 0700);
    const QString home = g_run->path();
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/cache").toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (home + "/Documents").toUtf8());
    // Qt expects the runtime folder to be accessible to its owner alone, hence the 0700 mode set
    // above.
    qputenv("XDG_RUNTIME_DIR", home.toUtf8());
    // The tests' servers listen on loopback only.
    qputenv("VEYRA_REMOTE_ADDRESS", "127.0.0.1");
    // A platform chosen by the caller is kept; otherwise no display is needed.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv for its whole life, so they must outlive
    // this function.
    static int argc = 1;
    static char name[] = "websocket_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Corvana");
    QCoreApplication::setApplicationName("Corvana Veyra Controller");
    {
      // The inner scope ends this QSettings object, with its value already on disk, before
      // anything else opens the file.
      QSettings ini(Rureva::InitFilePath(), QSettings::IniFormat);
      ini.setValue("develop/camera_status_freq", 40);
      ini.sync();
    }
    // protoc does not create its output folder.
    QDir().mkpath(ModulesFolder());
    QProcess protoc;
    protoc.setWorkingDirectory(QStringLiteral(REMOTE_PROTO_DIR));
    protoc.start(QStringLiteral(REMOTE_PROTOC),
                 {"--python_out=" + ModulesFolder(), "-I", QStringLiteral(REMOTE_PROTO_DIR), "WebTransport.proto",
                  "device.proto", "settings.proto"});
    // Also false when protoc could not be started, so a missing tool ends the set-up here.
    ASSERT_TRUE(protoc.waitForFinished(60000));
    ASSERT_EQ(protoc.exitCode(), 0) << protoc.readAllStandardError().toStdString();
  }
  void TearDown() override {
    app_.reset();
    // The process-wide settings store writes what it still holds when the
    // program ends, after this folder is gone, and would make it again.
    Rureva::AppSettings::Singleton()->Sync();
    // Deleting the QTemporaryDir removes the folder with all its contents, so nothing may write
    // there afterwards.
    delete g_run;
    g_run = nullptr;
  }

 private:
  std::unique_ptr<QGuiApplication> app_;
};

// Registered during static initialisation, so main needs no call for it; googletest takes
// ownership and deletes the object.
const auto* const kRemoteEnv = ::testing::AddGlobalTestEnvironment(new RemoteTestEnvironment);

// Starts from the current environment, so the private HOME and XDG folders reach the children too.
// PYTHONPATH is replaced, not extended. Unbuffered output matters for the phone: otherwise an
// answer could sit in Python's buffer while Command waits for it.
QProcessEnvironment PythonEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PYTHONPATH", ModulesFolder());
  env.insert("PYTHONDONTWRITEBYTECODE", "1");
  env.insert("PYTHONUNBUFFERED", "1");
  return env;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  return simtest::ProcessEventsUntil(done, timeout_ms);
}

QString RunFolder() { return g_run->path(); }
QString PythonModules() { return ModulesFolder(); }

// Returns the script's exit code, or -1 when it did not start or ran past timeout_ms; in those two
// cases out and err are left untouched.
int RunPython(const QStringList& arguments, QByteArray* out, QByteArray* err, int timeout_ms,
              const QByteArray& input) {
  QProcess python;
  python.setProcessEnvironment(PythonEnvironment());
  python.start(QStringLiteral("/usr/bin/python3"), arguments);
  if (!python.waitForStarted(10000)) return -1;
  if (!input.isEmpty()) python.write(input);
  // Gives the script its end of input once the written bytes have gone out. A script that reads
  // all of stdin, as the one in HttpExchange does, would wait forever without it.
  python.closeWriteChannel();
  QElapsedTimer clock;
  clock.start();
  // The events processed here may already have taken the process's end, after
  // which waitForFinished no longer answers true.
  while (python.state() != QProcess::NotRunning && !python.waitForFinished(10)) {
    // The script may be talking to a server on this thread, which can answer only while events are
    // processed.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (clock.elapsed() > timeout_ms) {
      python.kill();
      python.waitForFinished(5000);
      return -1;
    }
  }
  if (out != nullptr) *out = python.readAllStandardOutput();
  if (err != nullptr) *err = python.readAllStandardError();
  return python.exitCode();
}

// ---------------------------------------------------------------- phone

Phone::Phone() {
  process_.setProcessEnvironment(PythonEnvironment());
  // Standard output carries just the answers that Command parses, while Python's error messages go
  // straight to the test's log.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(REMOTE_TEST_DIR "/phone.py")});
  // EXPECT and not ASSERT, because a constructor cannot use the fatal form.
  EXPECT_TRUE(process_.waitForStarted(10000));
}

// The closed pipe tells the phone that no more commands will come; it has ten seconds to leave
// before it is killed.
Phone::~Phone() {
  process_.closeWriteChannel();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

// Writes one line and takes the next full line as its answer. Answers are matched by order alone,
// so one command must be finished before the next begins. A timeout or an ended process gives an
// object with ok set to false, so callers can test the same key in each case.
QJsonObject Phone::Command(const QJsonObject& command, int timeout_ms) {
  process_.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + "\n");
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    // A read may end in the middle of a line, so the rest stays in buffer_ for later. With one
    // full line and the start of another, the first is returned and the start is kept.
    const qsizetype end = buffer_.indexOf('\n');
    if (end >= 0) {
      const QByteArray line = buffer_.left(end);
      buffer_.remove(0, end + 1);
      return QJsonDocument::fromJson(line).object();
    }
    // The server's other half runs on this thread: events go on while the
    // phone waits.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    process_.waitForReadyRead(5);
    buffer_ += process_.readAllStandardOutput();
    if (clock.elapsed() > timeout_ms || process_.state() == QProcess::NotRunning) {
      return QJsonObject{{"ok", false}, {"error", "the phone did not answer"}};
    }
  }
}

QJsonObject Phone::Connect(const QString& id, const QString& url, const QString& origin) {
  QJsonObject command{{"op", "connect"}, {"id", id}, {"url", url}};
  // A null origin leaves the key out, while an empty but non-null one is still sent.
  if (!origin.isNull()) command.insert("origin", origin);
  return Command(command);
}

QJsonObject Phone::Send(const QString& id, const QJsonObject& request) {
  return Command({{"op", "send"}, {"id", id}, {"request", request}});
}

QJsonObject Phone::Recv(const QString& id, double timeout_s) {
  return Command({{"op", "recv"}, {"id", id}, {"timeout", timeout_s}});
}

QJsonObject Phone::RecvUntil(const QString& id, const QString& key, const QString& param, double timeout_s) {
  QJsonObject command{{"op", "recv_until"}, {"id", id}, {"key", key}, {"timeout", timeout_s}};
  if (!param.isEmpty()) command.insert("param", param);
  return Command(command);
}

// When the command fails there is no responses key, so the result is an empty array, the same as
// for a quiet connection.
QJsonArray Phone::Drain(const QString& id, double quiet_s) {
  return Command({{"op", "drain"}, {"id", id}, {"quiet", quiet_s}}).value("responses").toArray();
}

QJsonObject Phone::Close(const QString& id) { return Command({{"op", "close"}, {"id", id}}); }

QJsonObject Phone::WaitClosed(const QString& id, double timeout_s) {
  return Command({{"op", "wait_closed"}, {"id", id}, {"timeout", timeout_s}});
}

// ---------------------------------------------------------------- requests

QJsonObject ControlRequestOf(const QString& token) {
  return {{"hasControlRequest", true}, {"controlRequest", QJsonObject{{"token", token}}}};
}

QJsonObject HeartbeatRequestOf() { return {{"hasHeartbeatRequest", true}, {"heartbeatRequest", QJsonObject()}}; }

QJsonObject ValueChangeOf(const QString& serial, const QString& param, const QString& value) {
  QJsonObject notify{{"curDeviceSerialNum", serial}, {"paramType", param}};
  // Null means that the notify carries no newValue at all; an empty string is sent as a value.
  if (!value.isNull()) notify.insert("newValue", value);
  return {{"hasValueChangeNotify", true}, {"valueChangeNotify", notify}};
}

// For parameters whose value is a record: the caller names the key under which it is stored, in
// place of newValue.
QJsonObject ValueChangeWith(const QString& serial, const QString& param, const QString& field,
                            const QJsonObject& record) {
  QJsonObject notify{{"curDeviceSerialNum", serial}, {"paramType", param}, {field, record}};
  return {{"hasValueChangeNotify", true}, {"valueChangeNotify", notify}};
}

// The age is subtracted from the present time, so age_s of 3600 stores a token that looks one hour
// old and 0 stores a fresh one.
QString StoredToken(qint64 age_s) {
  const QString token = Rureva::Helper::GenerateRandomString();
  Rureva::AppSettings::Singleton()->AddToken(token, QDateTime::currentSecsSinceEpoch() - age_s);
  return token;
}

// ---------------------------------------------------------------- page host

PageHost::PageHost() {
  // Gives each host in the process its own folder, pagehost1, then pagehost2, so keys, port files
  // and logs do not mix.
  static int count = 0;
  folder_ = RunFolder() + QStringLiteral("/pagehost%1").arg(++count);
  QDir().mkpath(folder_);
  // A CA of this run and a certificate for 127.0.0.1 signed by it, made
  // with the openssl tool.
  const QString ca_key = folder_ + "/ca.key", ca_crt = folder_ + "/ca.crt";
  const QString key = folder_ + "/host.key", csr = folder_ + "/host.csr", crt = folder_ + "/host.crt";
  const QString ext = folder_ + "/host.ext";
  QFile ext_file(ext);
  if (ext_file.open(QIODevice::WriteOnly)) {
    // The client connects by address, and certificate checks look for that address among the
    // subject's alternative names, not just in the common name.
    ext_file.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    ext_file.close();
  }
  // The option -nodes leaves the private keys unencrypted, so openssl does not stop to ask for a
  // passphrase.
  const QStringList new_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // The last step signs the second step's request with the first step's CA, so they must run in
  // this order.
  const QList<QStringList> steps = {
      QStringList{"req", "-x509"} + new_key +
          QStringList{"-keyout", ca_key, "-out", ca_crt, "-days", "2", "-subj", "/CN=remote test CA"},
      QStringList{"req"} + new_key + QStringList{"-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"},
      {"x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", crt, "-days", "2",
       "-extfile", ext},
  };
  for (const QStringList& step : steps) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), step);
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
      ADD_FAILURE() << "openssl " << step.join(' ').toStdString() << ": "
                    << openssl.readAllStandardError().toStdString();
      // Leaves before the server is started, since it would have no usable certificate.
      return;
    }
  }
  // This process trusts the run's CA; verification stays on.
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // Added to the existing default, so the other authorities stay. Connections pick the default up
  // when they are created, which is why it is set before a test makes any to this host.
  tls.addCaCertificates(QSslCertificate::fromPath(ca_crt));
  QSslConfiguration::setDefaultConfiguration(tls);

  const QString port_file = folder_ + "/port";
  process_.setProcessEnvironment(PythonEnvironment());
  process_.setProcessChannelMode(QProcess::ForwardedChannels);
  process_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(REMOTE_TEST_DIR "/page_host.py"), "--cert", crt,
                                                      "--key", key, "--port-file", port_file, "--log",
                                                      folder_ + "/requests.log"});
  if (!process_.waitForStarted(10000)) return;
  // The port is not known beforehand; the server reports it through this file. Watching the
  // process state as well ends the wait early if the script exits first.
  WaitUntil([&] { return QFile::exists(port_file) || process_.state() != QProcess::Running; }, 30000);
  QFile port(port_file);
  // Text that is not a number gives 0.
  if (port.open(QIODevice::ReadOnly)) port_ = static_cast<quint16>(port.readAll().trimmed().toUInt());
}

PageHost::~PageHost() {
  process_.terminate();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

// One object for each line of the log. Without a log file, as after ClearRequests, the array is
// empty.
QJsonArray PageHost::Requests() const {
  QJsonArray out;
  QFile log(folder_ + "/requests.log");
  if (!log.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : log.readAll().split('\n')) {
    // Splitting after the final newline yields an empty last piece, which is skipped here.
    if (!line.trimmed().isEmpty()) out.append(QJsonDocument::fromJson(line).object());
  }
  return out;
}

void PageHost::ClearRequests() const { QFile::remove(folder_ + "/requests.log"); }

// ---------------------------------------------------------------- raw HTTP

QJsonObject HttpExchange(quint16 port, const QList<QByteArray>& chunks, int pause_ms, double timeout_s) {
  // Sends the chunks with a pause between them, then reads until the peer closes, resets or stays
  // silent for the timeout; silence leaves closed false and keeps what has arrived. A reset while
  // sending ends the sending but not the reading, as an answer may already be there. "HTTP/1.1 404
  // Not Found" gives status 404 and reason "Not Found"; no data gives status 0. A repeated header
  // keeps its last value in headers, while header_names lists each occurrence.
  static const char kScript[] = R"(
import base64, json, socket, sys, time
plan = json.loads(sys.stdin.read())
s = socket.create_connection(("127.0.0.1", plan["port"]), timeout=plan["timeout"])
for i, chunk in enumerate(plan["chunks"]):
    if i:
        time.sleep(plan["pause"] / 1000.0)
    try:
        s.sendall(base64.b64decode(chunk))
    except ConnectionResetError:
        break
data = b""
closed = False
reset = False
try:
    while True:
        chunk = s.recv(65536)
        if not chunk:
            closed = True
            break
        data += chunk
except socket.timeout:
    pass
except ConnectionResetError:
    closed = reset = True
head, _, body = data.partition(b"\r\n\r\n")
lines = head.decode("latin-1").split("\r\n")
status_line = lines[0].split(" ", 2) if lines and lines[0] else ["", "0", ""]
headers = {}
for line in lines[1:]:
    name, _, value = line.partition(":")
    headers[name.strip().lower()] = value.strip()
print(json.dumps({"status": int(status_line[1]) if len(status_line) > 1 and status_line[1].isdigit() else 0,
                  "reason": status_line[2] if len(status_line) > 2 else "",
                  "headers": headers, "header_names": [l.partition(":")[0] for l in lines[1:]],
                  "body": base64.b64encode(body).decode(), "closed": closed, "reset": reset,
                  "bytes": len(data)}))
)";
  QJsonArray encoded;
  // JSON cannot carry arbitrary bytes, so the chunks travel as base64 and the script decodes them.
  for (const QByteArray& chunk : chunks) encoded.append(QString::fromLatin1(chunk.toBase64()));
  const QJsonObject plan{{"port", port}, {"chunks", encoded}, {"pause", pause_ms}, {"timeout", timeout_s}};
  QByteArray out, err;
  // The process limit lies a minute above the socket timeout, so that the script normally reports
  // a silent peer itself: a timeout of 5 seconds gives 65000 ms.
  const int code = RunPython({"-c", QString::fromLatin1(kScript)}, &out, &err,
                             static_cast<int>(timeout_s * 1000) + 60000, QJsonDocument(plan).toJson());
  // A failed run has just the error key, and its text may be empty when the script was killed for
  // running too long.
  if (code != 0) return QJsonObject{{"error", QString::fromUtf8(err)}};
  return QJsonDocument::fromJson(out).object();
}

long ResidentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // For "VmRSS:  5120 kB" the six characters of the label are cut, the rest is trimmed to "5120
    // kB", and the first word gives 5120.
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
  }
  // Reached when the status has no such line; -1 cannot be mistaken for a size.
  return -1;
}

}  // namespace remote_test
