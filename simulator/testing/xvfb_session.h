#pragma once

// A private X server for a test: Xvfb on a display it chooses itself
// (-displayfd), no TCP, ended with the test process.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace xvfb_session {

class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { Stop(); }

  // The display number, or -1 when no server could start. Each entry of
  // `screens` ("WxHxD") is one X screen, numbered in order; `extra` are
  // further server options (e.g. "-noreset", so that RandR monitors set by
  // a short-lived client outlive it).
  int Start(const std::vector<std::string>& screens = {"1280x800x24"}, const std::vector<std::string>& extra = {}) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || screens.empty()) return -1;
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
      }
      std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp"};
      for (size_t i = 0; i < screens.size(); ++i) {
        args.push_back("-screen");
        args.push_back(std::to_string(i));
        args.push_back(screens[i]);
      }
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv("/usr/bin/Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      return -1;
    }
    std::string text;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') text.push_back(c);
    ::close(fds[0]);
    pid_ = pid;
    if (text.empty()) {
      Stop();
      return -1;
    }
    display_ = std::atoi(text.c_str());
    return display_;
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  std::string Display() const { return ":" + std::to_string(display_); }
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int display_ = -1;
};

}  // namespace xvfb_session
