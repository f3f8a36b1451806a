/*
 * Runs PutObjectFromFile against a real HTTPS server, a Python process on the loopback interface
 * whose certificate is made with openssl for the run. The suite starts the server once and shares
 * it between the tests. Each upload starts from a valid target, which the refusal cases change in
 * one place. The server's folder holds the CA, the file to upload and the stored objects, and is
 * deleted together with the server object.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "oss/oss_client.h"

namespace {

std::string OssTestRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A loopback object-storage server that checks signatures with a test key,
// behind a certificate of a throwaway CA, in a private folder.
class OssServer {
 public:
  bool Start() {
    char tmpl[] = "/tmp/oss_test_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    root_ = tmpl;
    chmod(root_.c_str(), 0700);
    const std::string r = root_;
    // The certificate names localhost and is issued by a CA found only in ca.pem, so a client has
    // to be given that file to accept the server.
    const std::string script =
        "cd '" + r + "' && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -days 2 -subj /CN=oss-test-ca -keyout ca.key -out ca.pem "
        ">/dev/null 2>&1 && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -subj /CN=localhost -keyout server.key -out server.csr >/dev/null 2>&1 && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext "
        "-out server.pem >/dev/null 2>&1";
    if (std::system(script.c_str()) != 0) return false;
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output becomes the pipe, so the first line the script prints reaches
      // the parent.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl("/usr/bin/python3", "python3", OSS_TEST_DIR "/oss_server.py", r.c_str(), (r + "/server.pem").c_str(),
            (r + "/server.key").c_str(), "test-id", "test-secret", "test-token", static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the exit handlers and unflushed streams the
      // child inherited from the test process.
      _exit(127);
    }
    // With this end still open in the parent, fgets would wait forever if the child died without
    // printing, because the pipe would never reach its end.
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    if (!in) return false;
    char line[32] = {};
    const bool got = std::fgets(line, sizeof(line), in) != nullptr;
    std::fclose(in);
    // The line is the port number; atoi gives 0 for other text, which then counts as a failed
    // start.
    port_ = got ? std::atoi(line) : 0;
    return port_ > 0;
  }
  ~OssServer() {
    // pid_ is still -1 when Start stopped before the fork. The server is waited for before its
    // folder goes, so it cannot write there during the removal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  std::string endpoint() const { return "https://localhost:" + std::to_string(port_); }
  std::string root() const { return root_; }

 private:
  std::string root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class OssClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new OssServer();
    ASSERT_TRUE(server_->Start());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  oss::PutTarget Target() const {
    oss::PutTarget t;
    t.endpoint = server_->endpoint();
    t.bucket = "logs";
    // The space makes the encoded URL differ from the signed key, so an upload succeeds only if
    // both forms are handled correctly.
    t.key = "client/2026/log export.zip";
    t.access_key_id = "test-id";
    t.access_key_secret = "test-secret";
    t.security_token = "test-token";
    t.ca_file = server_->root() + "/ca.pem";
    return t;
  }
  std::string File(const std::string& content) const {
    const std::string path = server_->root() + "/upload.bin";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is returned. Each call overwrites the same file.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static OssServer* server_;
};

OssServer* OssClientTest::server_ = nullptr;

TEST_F(OssClientTest, SignedUploadIsAcceptedAndStoredByteForByte) {
  std::string content(200000, '\0');
  // 131 is odd, so i * 131 runs through all 256 byte values, zero included, before it repeats;
  // text handling or a stop at NUL would show.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) & 0xff);
  const oss::PutResult r = oss::PutObjectFromFile(Target(), File(content));
  EXPECT_TRUE(r.ok) << r.error_code << " " << r.error_message;
  EXPECT_EQ(r.http_status, 200);
  EXPECT_EQ(OssTestRead(server_->root() + "/objects/logs/client/2026/log export.zip"), content);
}

TEST_F(OssClientTest, RefusalsAndUnsafeTargets) {
  const std::string path = File("log data");
  struct Case {
    const char* name;
    // Makes one change to a valid target; the lambdas below capture nothing and so convert to a
    // plain function pointer.
    void (*change)(oss::PutTarget&);
    const char* code;
  };
  // The stale token is signed with the right secret, so it is the token that the server objects
  // to. Clearing ca_file leaves only the system's CAs, and the handshake fails before there is any
  // HTTP status.
  const Case cases[] = {
      {"wrong secret", [](oss::PutTarget& t) { t.access_key_secret = "other"; }, "SignatureDoesNotMatch"},
      {"wrong token", [](oss::PutTarget& t) { t.security_token = "stale"; }, "InvalidSecurityToken"},
      {"plain http endpoint", [](oss::PutTarget& t) { t.endpoint.replace(0, 5, "http"); }, "InvalidTarget"},
      {"untrusted server certificate", [](oss::PutTarget& t) { t.ca_file.clear(); }, "Transfer"},
      {"no key", [](oss::PutTarget& t) { t.key.clear(); }, "InvalidTarget"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so changes do not add up.
    oss::PutTarget t = Target();
    c.change(t);
    const oss::PutResult r = oss::PutObjectFromFile(t, path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error_code, c.code) << r.error_message;
  }
  const oss::PutResult missing = oss::PutObjectFromFile(Target(), server_->root() + "/does-not-exist");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error_code, "FileUnreadable");
}

}  // namespace
