// The page proxy between an HTTP client written with Python's socket module
// and a stand-in page host on loopback (HTTPS with a CA made for the run):
// what it fetches, how it rewrites, what it refuses without fetching.

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "llog/log_capture.h"
#include "modules/network/websocket/remote_control_server.h"
#include "remote_test_support.h"
#include "settings/app_settings.h"

namespace {

using remote_test::HttpExchange;
using remote_test::PageHost;
using remote_test::WaitUntil;
using Rureva::RemoteControlServer;

class RemoteProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { page_host_ = new PageHost(); }
  static void TearDownTestSuite() {
    delete page_host_;
    page_host_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(page_host_->Started());
    Rureva::AppSettings::Singleton()->setRemotePageHost(page_host_->Host());
    page_host_->ClearRequests();
    server_ = new RemoteControlServer();
    server_->SetAddressSource([] { return QStringList{"127.0.0.1"}; });
    server_->SetUpstreamTimeoutMs(3000);
    thread_ = std::make_unique<QThread>();
    server_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::started, server_, &RemoteControlServer::runServer);
    QObject::connect(thread_.get(), &QThread::finished, server_, &QObject::deleteLater);
    thread_->start();
    ASSERT_TRUE(WaitUntil([&] { return server_->GetLocalHttpPort() != 0; }));
    port_ = server_->GetLocalHttpPort();
  }
  void TearDown() override {
    thread_->quit();
    thread_->wait();
    Rureva::AppSettings::Singleton()->setRemotePageHost(QString());
  }

  QByteArray HostHeader() const { return "Host: 127.0.0.1:" + QByteArray::number(port_) + "\r\n"; }
  QByteArray Get(const QByteArray& target, const QByteArray& method = "GET") const {
    return method + " " + target + " HTTP/1.1\r\n" + HostHeader() + "Accept: */*\r\n\r\n";
  }
  QJsonObject Exchange(const QByteArray& request) const { return HttpExchange(port_, {request}); }
  static QByteArray Body(const QJsonObject& answer) {
    return QByteArray::fromBase64(answer.value("body").toString().toLatin1());
  }

 public:
  QByteArray LocalOrigin() const { return "http://127.0.0.1:" + QByteArray::number(port_); }
  QByteArray PageOrigin() const { return "https://" + page_host_->Host().toUtf8(); }

 protected:
  QStringList FetchedPaths() const {
    QStringList paths;
    for (const QJsonValue& r : page_host_->Requests()) paths << r.toObject().value("path").toString();
    return paths;
  }

  static PageHost* page_host_;
  RemoteControlServer* server_ = nullptr;
  std::unique_ptr<QThread> thread_;
  quint16 port_ = 0;
};

PageHost* RemoteProxyTest::page_host_ = nullptr;

std::string Text(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

TEST_F(RemoteProxyTest, ThePageComesBackPointedAtTheDesktopAndTheConnectionCloses) {
  const QJsonObject answer = Exchange(Get("/v3/veyra/index.html?ip=1&port=2"));
  ASSERT_EQ(answer.value("status").toInt(), 200) << Text(answer);
  EXPECT_EQ(answer.value("reason").toString(), "OK");
  EXPECT_TRUE(answer.value("closed").toBool());
  EXPECT_EQ(answer.value("header_names").toArray(),
            (QJsonArray{"Content-Type", "Content-Length", "Connection", "Cache-Control"}));
  const QJsonObject headers = answer.value("headers").toObject();
  EXPECT_EQ(headers.value("content-type").toString(), "text/html; charset=UTF-8");
  EXPECT_EQ(headers.value("connection").toString(), "close");
  EXPECT_EQ(headers.value("cache-control").toString(), "no-store");
  const QByteArray body = Body(answer);
  EXPECT_EQ(headers.value("content-length").toString().toInt(), body.size());
  EXPECT_TRUE(body.contains("src=\"" + LocalOrigin() + "/v3/veyra/app.js\"")) << body.toStdString();
  EXPECT_FALSE(body.contains(PageOrigin()));
  EXPECT_EQ(body.count("<meta data-removed-csp"), 2);
  EXPECT_TRUE(body.contains("<META HTTP-EQUIV='Content-Security-Policy'"));
  // The page host was asked once, as the proxy asks.
  const QJsonArray fetched = page_host_->Requests();
  ASSERT_EQ(fetched.size(), 1);
  const QJsonObject request = fetched.at(0).toObject();
  EXPECT_EQ(request.value("path").toString(), "/v3/veyra/index.html?ip=1&port=2");
  const QJsonObject sent = request.value("headers").toObject();
  EXPECT_EQ(sent.value("host").toString(), page_host_->Host());
  EXPECT_EQ(sent.value("user-agent").toString(), "CorvanaVeyraDesktop/ReverseProxy");
  EXPECT_EQ(sent.value("accept-encoding").toString(), "identity");
}

TEST_F(RemoteProxyTest, AnswersOfThePageHostArePassedOnAsTheyAre) {
  struct Case {
    QByteArray target;
    int status;
    const char* reason;
    QByteArray content_type;
    std::function<bool(const QByteArray&, const RemoteProxyTest&)> body_ok;
  };
  const std::vector<Case> cases = {
      {"/v3/veyra/app.js", 200, "OK", "application/javascript",
       [](const QByteArray& b, const RemoteProxyTest& t) {
         return b == "const a = \"" + t.LocalOrigin() + "/api\"; const b = \"" + t.LocalOrigin() + "\\/api\";";
       }},
      {"/v3/veyra/logo.png", 200, "OK", "image/png",
       [](const QByteArray& b, const RemoteProxyTest& t) { return b.endsWith(t.PageOrigin()); }},
      {"/v3/veyra/plain", 200, "OK", "text/html; charset=UTF-8",
       [](const QByteArray& b, const RemoteProxyTest& t) { return b == "see " + t.LocalOrigin(); }},
      {"/v3/veyra/missing", 404, "Not Found", "text/html",
       [](const QByteArray& b, const RemoteProxyTest& t) { return b.contains(t.LocalOrigin() + "/v3/veyra/"); }},
      {"/v3/veyra/fail", 502, "Bad Gateway", "text/plain; charset=UTF-8",
       [](const QByteArray& b, const RemoteProxyTest&) { return b == "Bad Gateway"; }},
      {"/v3/veyra/broken", 502, "Bad Gateway", "text/plain; charset=UTF-8",
       [](const QByteArray& b, const RemoteProxyTest&) { return b == "Bad Gateway"; }},
      {"/v3/veyra/hangup", 502, "Bad Gateway", "text/plain; charset=UTF-8",
       [](const QByteArray& b, const RemoteProxyTest&) { return b == "Bad Gateway"; }},
      {"/v3/veyra/partial", 206, "Unknown", "text/plain", [](const QByteArray& b, const RemoteProxyTest&) { return b == "part"; }},
      {"/v3/veyra/redirect-in", 200, "OK", "application/javascript",
       [](const QByteArray& b, const RemoteProxyTest&) { return b.startsWith("const a"); }},
      {"/v3/veyra/redirect-out", 502, "Bad Gateway", "text/plain; charset=UTF-8",
       [](const QByteArray& b, const RemoteProxyTest&) { return b == "Bad Gateway"; }},
      {"/v3/veyra/big", 502, "Bad Gateway", "text/plain; charset=UTF-8",
       [](const QByteArray& b, const RemoteProxyTest&) { return b == "Bad Gateway"; }},
      {"/v3/veyra/slow", 502, "Bad Gateway", "text/plain; charset=UTF-8",
       [](const QByteArray& b, const RemoteProxyTest&) { return b == "Bad Gateway"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.toStdString());
    const QJsonObject answer = Exchange(Get(c.target));
    EXPECT_EQ(answer.value("status").toInt(), c.status) << Text(answer);
    EXPECT_EQ(answer.value("reason").toString(), c.reason);
    EXPECT_EQ(answer.value("headers").toObject().value("content-type").toString().toUtf8(), c.content_type);
    EXPECT_TRUE(c.body_ok(Body(answer), *this)) << Body(answer).left(300).toStdString();
    EXPECT_TRUE(answer.value("closed").toBool());
  }
  // A redirect out of the page's folder was not followed.
  EXPECT_FALSE(FetchedPaths().contains("/admin/secret"));
}

TEST_F(RemoteProxyTest, RequestsOutsideThePageOrForAnotherHostAreRefusedUnfetched) {
  const QByteArray host = HostHeader();
  struct Case {
    QByteArray request;
    int status;
  };
  const std::vector<Case> cases = {
      {"POST /v3/veyra/ HTTP/1.1\r\n" + host + "\r\n", 405},
      {"GET\r\n" + host + "\r\n", 400},
      {"GET /v3/veyra/ HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
      {"GET /v3/veyra/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 403},
      {"GET /v3/veyra/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"GET index.html HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET http://evil.example/v3/veyra/ HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET //evil.example/v3/veyra/ HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /admin HTTP/1.1\r\n" + host + "\r\n", 403},
      {"GET /v3/veyra HTTP/1.1\r\n" + host + "\r\n", 403},
      {"GET /v3/veyra/../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", 403},
      {"GET /v3/veyra/%2e%2e/admin HTTP/1.1\r\n" + host + "\r\n", 403},
      {"GET /v3/veyra/%2F..%2Fadmin HTTP/1.1\r\n" + host + "\r\n", 403},
      {"GET /v3/veyra/..\\admin HTTP/1.1\r\n" + host + "\r\n", 403},
      {"GET /v3/veyra//evil HTTP/1.1\r\n" + host + "\r\n", 403},
      {"GET /v3/veyra/@evil.example/ HTTP/1.1\r\n" + host + "\r\n", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.toStdString());
    const QJsonObject answer = Exchange(c.request);
    EXPECT_EQ(answer.value("status").toInt(), c.status) << Text(answer);
    EXPECT_TRUE(answer.value("closed").toBool());
    // Nothing of the request's host is written into the answer.
    EXPECT_FALSE(Body(answer).contains("evil"));
  }
  // Only the path inside the page reached the page host (and it has no
  // such page).
  EXPECT_EQ(FetchedPaths(), QStringList{"/v3/veyra/@evil.example/"});
  const QJsonObject options = Exchange("OPTIONS /v3/veyra/ HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(options.value("status").toInt(), 204);
  EXPECT_EQ(options.value("reason").toString(), "No Content");
  EXPECT_EQ(options.value("headers").toObject().value("content-length").toString(), "0");
  EXPECT_TRUE(Body(options).isEmpty());
  EXPECT_EQ(FetchedPaths().size(), 1);
}

// Without a page host the page that comes with the application is served,
// file for file as it lies in the tree, and nothing is fetched.
TEST_F(RemoteProxyTest, WithoutAPageHostThePagesOwnFilesAreServed) {
  Rureva::AppSettings::Singleton()->setRemotePageHost(QString());
  auto tree_file = [](const char* name) {
    QFile file(QStringLiteral(REMOTE_PROTO_DIR "/page/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  struct Case {
    QByteArray target;
    const char* file;
    const char* content_type;
  };
  const std::vector<Case> cases = {
      {"/v3/veyra/?ip=127.0.0.1&port=9&token=abc", "index.html", "text/html; charset=UTF-8"},
      {"/v3/veyra/index.html", "index.html", "text/html; charset=UTF-8"},
      {"/v3/veyra/page.css", "page.css", "text/css; charset=UTF-8"},
      {"/v3/veyra/protocol.js", "protocol.js", "application/javascript; charset=UTF-8"},
      {"/v3/veyra/page.js?v=1", "page.js", "application/javascript; charset=UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.toStdString());
    const QJsonObject answer = Exchange(Get(c.target));
    EXPECT_EQ(answer.value("status").toInt(), 200) << Text(answer);
    EXPECT_EQ(answer.value("headers").toObject().value("content-type").toString(), c.content_type);
    const QByteArray expected = tree_file(c.file);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(Body(answer), expected);
    EXPECT_TRUE(answer.value("closed").toBool());
  }
  // Every file the page asks for is one that is served.
  const QByteArray index = tree_file("index.html");
  for (const char* name : {"page.css", "protocol.js", "page.js"}) {
    EXPECT_TRUE(index.contains(QByteArray("\"") + name + "\"")) << name;
  }
  const QJsonObject head = Exchange(Get("/v3/veyra/", "HEAD"));
  EXPECT_EQ(head.value("status").toInt(), 200);
  EXPECT_EQ(head.value("headers").toObject().value("content-length").toString().toInt(), index.size());
  EXPECT_TRUE(Body(head).isEmpty());
  EXPECT_EQ(Exchange(Get("/v3/veyra/missing.js")).value("status").toInt(), 404);
  EXPECT_EQ(Exchange(Get("/v3/veyra/../page.js")).value("status").toInt(), 403);
  EXPECT_EQ(Exchange(Get("/favicon.ico")).value("status").toInt(), 403);
  EXPECT_TRUE(FetchedPaths().isEmpty());
}

TEST_F(RemoteProxyTest, HeadsArriveInPiecesOrWithBareLineFeeds) {
  const QByteArray origin = LocalOrigin();
  // A head in three chunks, a lower-case method and bare line feeds.
  const QJsonObject chunks = HttpExchange(port_, {"GET /v3/veyra/app.js HT", "TP/1.1\r\n" + HostHeader(), "\r\n"}, 300);
  EXPECT_EQ(chunks.value("status").toInt(), 200) << Text(chunks);
  EXPECT_TRUE(Body(chunks).contains(origin));
  const QJsonObject bare = Exchange("get /v3/veyra/app.js HTTP/1.1\n  HOST:   127.0.0.1:" + QByteArray::number(port_) + "  \n\n");
  EXPECT_EQ(bare.value("status").toInt(), 200) << Text(bare);
  EXPECT_TRUE(Body(bare).contains(origin));
  // Without a Host line the desktop's loopback origin is written.
  const QJsonObject no_host = Exchange("GET /v3/veyra/app.js HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(Body(no_host).contains("http://127.0.0.1:" + QByteArray::number(port_) + "/api")) << Text(no_host);
  // HEAD: the upstream status with no body and a length of 0.
  const QJsonObject head = Exchange(Get("/v3/veyra/index.html", "HEAD"));
  EXPECT_EQ(head.value("status").toInt(), 200);
  EXPECT_EQ(head.value("headers").toObject().value("content-length").toString(), "0");
  EXPECT_TRUE(Body(head).isEmpty());
  // Two requests on one connection: one answer, then the connection closes.
  page_host_->ClearRequests();
  const QJsonObject two = Exchange(Get("/v3/veyra/app.js") + Get("/v3/veyra/index.html"));
  EXPECT_EQ(two.value("status").toInt(), 200);
  EXPECT_TRUE(two.value("closed").toBool());
  EXPECT_FALSE(Body(two).contains("HTTP/1.1"));
  EXPECT_EQ(FetchedPaths(), QStringList{"/v3/veyra/app.js"});
}

// What the log says of each upstream answer, and request lines the head
// reading must take or refuse whatever way they arrive.
TEST_F(RemoteProxyTest, UpstreamAnswersAreLoggedByTheirStatusAndShortRequestLinesAreTaken) {
  struct Case {
    QByteArray target;
    const char* line;  // the line the answer leaves in the log
    const char* level;
  };
  const std::vector<Case> cases = {
      {"/v3/veyra/app.js", "reverse proxy upstream success target: /v3/veyra/app.js, status: 200, bytes: ", " I "},
      {"/v3/veyra/partial", "reverse proxy upstream success target: /v3/veyra/partial, status: 206, bytes: 4", " I "},
      {"/v3/veyra/missing", "reverse proxy upstream status target: /v3/veyra/missing, status: 404", " W "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.toStdString());
    const crv::testing::LogCapture log;
    const QJsonObject answer = Exchange(Get(c.target));
    ASSERT_NE(answer.value("status").toInt(), 0) << Text(answer);
    std::string found;
    std::istringstream lines(log.Text());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("reverse proxy upstream") != std::string::npos) found += line + "\n";
    }
    EXPECT_NE(found.find(c.line), std::string::npos) << found;
    EXPECT_NE(found.find(c.level), std::string::npos) << found;
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;
  }
  // A method the proxy does not take is named in a warning; a page host
  // that does not answer in time is given up with a timeout warning before
  // the failure.
  struct Warned {
    QByteArray request;
    std::vector<const char*> lines;  // in this order, each a warning
  };
  const std::vector<Warned> warned = {
      {"post /v3/veyra/ HTTP/1.1\r\n" + HostHeader() + "\r\n", {"reverse proxy unsupported method: POST"}},
      {Get("/v3/veyra/slow"),
       {"reverse proxy timeout target: /v3/veyra/slow", "reverse proxy network failed target: /v3/veyra/slow, error: "}},
  };
  for (const Warned& w : warned) {
    SCOPED_TRACE(w.request.toStdString());
    const crv::testing::LogCapture log;
    const QJsonObject answer = Exchange(w.request);
    EXPECT_NE(answer.value("status").toInt(), 0) << Text(answer);
    const std::string text = log.Text();
    size_t from = 0;
    for (const char* line : w.lines) {
      const size_t at = text.find(line, from);
      ASSERT_NE(at, std::string::npos) << line << "\n" << text;
      const size_t start = text.rfind('\n', at);
      EXPECT_NE(text.substr(start == std::string::npos ? 0 : start, at - start).find(" W "), std::string::npos)
          << text;
      from = at;
    }
  }
  // A request line of method and target alone is enough.
  const QJsonObject short_line = Exchange("GET /v3/veyra/app.js\r\n" + HostHeader() + "\r\n");
  EXPECT_EQ(short_line.value("status").toInt(), 200) << Text(short_line);
  EXPECT_TRUE(Body(short_line).contains(LocalOrigin()));
  // A head that ends only past the limit is refused, also when its first
  // piece came alone.
  const int limit = Rureva::RemoteControlLimits::kMaxHttpHeadBytes;
  const QByteArray first = "GET /v3/veyra/app.js HTTP/1.1\r\n" + HostHeader();
  const QByteArray rest = "X-Fill: " + QByteArray(limit - 40, 'a') + "\r\n\r\n";
  ASSERT_GT(first.size() + rest.size(), limit + 1);
  ASSERT_LT(rest.size(), limit);
  page_host_->ClearRequests();
  const QJsonObject pieces = HttpExchange(port_, {first, rest}, 300);
  EXPECT_TRUE(pieces.value("status").toInt() == 400 || pieces.value("reset").toBool()) << Text(pieces);
  EXPECT_TRUE(FetchedPaths().isEmpty());
}

TEST_F(RemoteProxyTest, OversizedAndUnfinishedHeadsAreCutOff) {
  const QByteArray huge = "GET /v3/veyra/ HTTP/1.1\r\n" + HostHeader() + "X-Fill: " +
                          QByteArray(Rureva::RemoteControlLimits::kMaxHttpHeadBytes, 'a') + "\r\n\r\n";
  const QJsonObject big = Exchange(huge);
  // The answer is 400, unless the connection's unread rest made the
  // system reset it before the answer was read.
  EXPECT_TRUE(big.value("status").toInt() == 400 || big.value("reset").toBool()) << Text(big);
  EXPECT_TRUE(big.value("closed").toBool());
  // A head that never ends does not keep its connection.
  const QJsonObject stalled = HttpExchange(port_, {"GET /v3/veyra/ HTTP/1.1\r\n"}, 0, 60);
  EXPECT_TRUE(stalled.value("closed").toBool()) << Text(stalled);
  EXPECT_EQ(stalled.value("bytes").toInt(), 0);
  EXPECT_TRUE(FetchedPaths().isEmpty());
}

}  // namespace
