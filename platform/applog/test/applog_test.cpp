#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "applog/applog.h"

namespace {

std::vector<nlohmann::json> ApplogReadLines(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

// A loopback HTTPS collector (Python) behind a throwaway CA, in a private
// folder.
class ApplogCollector {
 public:
  bool Start() {
    char tmpl[] = "/tmp/applog_test_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    root_ = tmpl;
    chmod(root_.c_str(), 0700);
    const std::string script =
        "cd '" + root_ + "' && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -days 2 -subj /CN=applog-test-ca -keyout ca.key -out ca.pem "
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
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl("/usr/bin/python3", "python3", APPLOG_TEST_DIR "/collector.py", root_.c_str(),
            (root_ + "/server.pem").c_str(), (root_ + "/server.key").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    if (!in) return false;
    char line[32] = {};
    const bool got = std::fgets(line, sizeof(line), in) != nullptr;
    std::fclose(in);
    port_ = got ? std::atoi(line) : 0;
    return port_ > 0;
  }
  ~ApplogCollector() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  applog::Config Config() const {
    applog::Config c;
    c.host = "localhost:" + std::to_string(port_);
    c.spool_dir = root_ + "/spool";
    c.ca_file = root_ + "/ca.pem";
    c.batch_size = 2;
    return c;
  }
  std::string root() const { return root_; }

 private:
  std::string root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(ApplogTest, OffWithoutAHost) {
  ApplogCollector collector;
  ASSERT_TRUE(collector.Start());
  applog::Config config = collector.Config();
  config.host.clear();
  applog::Recorder recorder(config);
  EXPECT_FALSE(recorder.Record("hotkey", "{}"));
  EXPECT_EQ(recorder.Flush(), 0u);
  EXPECT_FALSE(std::filesystem::exists(recorder.spool_path()));
}

TEST(ApplogTest, EventsArePostedInBatchesAndKeptWhileRefused) {
  ApplogCollector collector;
  ASSERT_TRUE(collector.Start());
  applog::Recorder recorder(collector.Config());
  ASSERT_TRUE(recorder.Record("hotkey", R"({"key":"Ctrl+1"})"));
  ASSERT_TRUE(recorder.Record("open_app", "not json"));
  ASSERT_TRUE(recorder.Record("close_app", "null"));

  std::ofstream(collector.root() + "/refuse") << "1";
  EXPECT_EQ(recorder.Flush(), 0u);
  EXPECT_EQ(ApplogReadLines(recorder.spool_path()).size(), 3u);

  std::filesystem::remove(collector.root() + "/refuse");
  EXPECT_EQ(recorder.Flush(), 3u);
  EXPECT_TRUE(ApplogReadLines(recorder.spool_path()).empty());
  const auto batches = ApplogReadLines(collector.root() + "/received.jsonl");
  ASSERT_EQ(batches.size(), 2u);  // batches of two
  ASSERT_EQ(batches[0].size(), 2u);
  EXPECT_EQ(batches[0][0]["event"], "hotkey");
  EXPECT_EQ(batches[0][0]["properties"]["key"], "Ctrl+1");
  EXPECT_TRUE(batches[0][1]["properties"].is_null());
  EXPECT_EQ(batches[1][0]["event"], "close_app");
}

TEST(ApplogTest, AnUntrustedCollectorGetsNothing) {
  ApplogCollector collector;
  ASSERT_TRUE(collector.Start());
  applog::Config config = collector.Config();
  config.ca_file.clear();
  applog::Recorder recorder(config);
  ASSERT_TRUE(recorder.Record("hotkey", "{}"));
  EXPECT_EQ(recorder.Flush(), 0u);
  EXPECT_EQ(ApplogReadLines(recorder.spool_path()).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(collector.root() + "/received.jsonl"));
}

}  // namespace
