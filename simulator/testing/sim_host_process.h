#pragma once

// The simulator host program run by a test: in a private 0700 folder, with
// the given cameras, until the test stops it. Pause() and Resume() stop and
// continue the whole process, as a host that hangs would look to a client.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_kernel.h"

namespace simtest {

class SimHostProcess {
 public:
  SimHostProcess() = default;
  ~SimHostProcess() { Stop(); }
  SimHostProcess(const SimHostProcess&) = delete;
  SimHostProcess& operator=(const SimHostProcess&) = delete;

  // Where the program's standard error goes (a file, replaced); the test's
  // own standard error when unset.
  void SetStderrFile(const std::string& path) { stderr_path_ = path; }

  // Starts `program` with `arguments` after "--socket <path>"; true once it
  // says it serves.
  bool Start(const std::string& program, const std::vector<std::string>& arguments) {
    char tmpl[] = "/tmp/veyra-simhost-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    dir_ = tmpl;
    if (chmod(dir_.c_str(), 0700) != 0) return false;
    path_ = dir_ + "/sim.sock";
    int out[2];
    if (pipe(out) != 0) return false;
    std::vector<std::string> args = {program, "--socket", path_};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (!stderr_path_.empty()) {
        const int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) dup2(err, 2);
      }
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    // The program says when it serves; a dead program ends the read.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    return line == "ready " + path_;
  }

  // The stop signal is delivered asynchronously: a host busy on another core
  // could still answer a request after kill() returned, so Pause() returns
  // only once the process has really stopped (and Resume() once it runs).
  void Pause() {
    if (pid_ <= 0 || paused_) return;
    paused_ = kill(pid_, SIGSTOP) == 0;
    if (paused_) WaitForState(WUNTRACED, [](int status) { return WIFSTOPPED(status); });
  }
  void Resume() {
    if (pid_ <= 0 || !paused_) return;
    paused_ = kill(pid_, SIGCONT) != 0;
    if (!paused_) WaitForState(WCONTINUED, [](int status) { return WIFCONTINUED(status); });
  }

  void Stop() {
    if (pid_ > 0) {
      Resume();
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      unlink(path_.c_str());
      rmdir(dir_.c_str());
      dir_.clear();
    }
  }

  const std::string& path() const { return path_; }

 private:
  template <typename Reached>
  void WaitForState(int option, Reached reached) {
    int status = 0;
    for (;;) {
      const pid_t r = waitpid(pid_, &status, option);
      if (r == pid_ && reached(status)) return;
      if (r == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))) {
        pid_ = -1;
        return;
      }
      if (r < 0 && errno != EINTR) return;
    }
  }

  std::string dir_, path_, stderr_path_;
  pid_t pid_ = -1;
  bool paused_ = false;
};

// Hands every call on to another kernel service and counts the calls begun
// and ended, so a test can tell that a call is waiting on a stalled host.
class CountingKernel : public sim::KernelService {
 public:
  explicit CountingKernel(std::shared_ptr<sim::KernelService> inner) : inner_(std::move(inner)) {}
  int ReadFile(const std::string& path, std::string& content) override {
    return Count([&] { return inner_->ReadFile(path, content); });
  }
  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    return Count([&] { return inner_->ListDir(path, names); });
  }
  int Open(const std::string& path, int flags) override {
    return Count([&] { return inner_->Open(path, flags); });
  }
  int Close(int handle) override {
    return Count([&] { return inner_->Close(handle); });
  }
  int Ioctl(int handle, sim::IoctlCall& call) override {
    return Count([&] { return inner_->Ioctl(handle, call); });
  }
  int Poll(int handle, int timeout_ms) override {
    return Count([&] { return inner_->Poll(handle, timeout_ms); });
  }
  int Begun() const { return begun_.load(); }
  int Ended() const { return ended_.load(); }

 private:
  template <typename F>
  int Count(F call) {
    ++begun_;
    const int rc = call();
    ++ended_;
    return rc;
  }
  std::shared_ptr<sim::KernelService> inner_;
  std::atomic<int> begun_{0};
  std::atomic<int> ended_{0};
};

}  // namespace simtest
