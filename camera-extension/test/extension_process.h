#pragma once

// Running the extension and the simulator as processes of their own, for
// the tests that drive them through the application's side.

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace extension_test {

// Runs the event loop until `condition` holds or `seconds` passed.
inline bool WaitFor(const std::function<bool()>& condition, int seconds = 90) {
  QDeadlineTimer deadline(seconds * 1000);
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (condition()) return true;
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
}

// Starts args[0] with this process's environment, `extra_env` ("NAME=value")
// replacing what it names; its standard output goes to `stdout_fd` when given.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                   int stdout_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& extra : extra_env) replaced |= entry.substr(0, entry.find('=')) == extra.substr(0, extra.find('='));
    if (!replaced) env_text.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Sends `sig` and reaps the process; its exit code, or -1.
inline int Stop(pid_t pid, int sig = SIGTERM) {
  if (pid <= 0) return -1;
  ::kill(pid, sig);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the simulated camera host serving `socket` with one camera of the
// given product and waits for its "ready" line. The process id, or -1 (and
// the process stopped) when it did not start or did not say it was ready.
inline pid_t StartSimulator(const std::string& socket, const std::string& camera = "4c04") {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = Spawn({VEYRA_SIMULATOR_BIN, "--socket", socket, "--camera", camera}, {}, pipe_fds[1]);
  ::close(pipe_fds[1]);
  char line[256] = {0};
  FILE* out = ::fdopen(pipe_fds[0], "r");
  if (out == nullptr) ::close(pipe_fds[0]);
  const bool ready = pid > 0 && out != nullptr && std::fgets(line, sizeof(line), out) != nullptr &&
                     std::string(line).rfind("ready", 0) == 0;
  if (out != nullptr) std::fclose(out);
  if (ready) return pid;
  Stop(pid);
  return -1;
}

}  // namespace extension_test
