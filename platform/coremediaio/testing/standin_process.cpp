#include "standin_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace vcamtest {

namespace {

// Deletes depth first, because rmdir only takes an empty folder. lstat keeps a symbolic link from
// being followed: the link goes, its target stays.
void RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      ::closedir(dir);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace

PrivateFolder::PrivateFolder() {
  // mkdtemp writes the final name into this array, so it must be writable. On failure the path
  // stays empty and the destructor removes nothing.
  char pattern[] = "/tmp/vcam-test.XXXXXX";
  const char* made = ::mkdtemp(pattern);
  path_ = made != nullptr ? made : "";
  if (!path_.empty()) ::chmod(path_.c_str(), 0700);
}

PrivateFolder::~PrivateFolder() {
  if (!path_.empty()) RemoveTree(path_);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so even a zero timeout checks the condition once.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesWithPrefix(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    ::closedir(dir);
  }
  // Text order, not number order: "efpr-10.txt" comes before "efpr-2.txt".
  std::sort(names.begin(), names.end());
  return names;
}

std::string StandinProgram() {
#ifdef VCAM_EXTENSION_STANDIN
  return VCAM_EXTENSION_STANDIN;
#else
  return std::string();
#endif
}

StandinProcess::~StandinProcess() { Stop(); }

bool StandinProcess::Start(const Options& options) {
  const std::string program = options.program.empty() ? StandinProgram() : options.program;
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  if (!options.xdg_runtime.empty()) env["XDG_RUNTIME_DIR"] = options.xdg_runtime;
  if (!options.documents.empty()) env["VEYRA_STANDIN_DOCUMENTS"] = options.documents;
  // Applied last, so these entries win over both the inherited variables and the two set above.
  for (const auto& entry : options.env) env[entry.first] = entry.second;
  std::vector<std::string> env_text;
  for (const auto& entry : env) env_text.push_back(entry.first + "=" + entry.second);
  std::vector<char*> envp;
  // The pointers refer into env_text, which must not grow or change from here until the spawn.
  for (auto& text : env_text) envp.push_back(&text[0]);
  envp.push_back(nullptr);

  // A mark left by an earlier run must not count for this one.
  ::unlink((options.documents + "/standin/ready").c_str());
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on 0 and 1 survive the exec, while the original pipe ends are close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string arg0 = program;
  std::string arg1 = "--commands";
  char* argv[] = {&arg0[0], &arg1[0], nullptr};
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  in_ = in[1];
  out_ = out[0];
  // A child told to stay "silent" never writes the ready file, so waiting for it would use up the
  // whole timeout.
  if (!options.wait_ready) return true;
  const std::string ready = options.documents + "/standin/ready";
  // A child that dies early ends the wait at once, and the last check turns that into false. After
  // a timeout the child still runs until Stop.
  return WaitUntil([&] {
    struct stat st {};
    return ::stat(ready.c_str(), &st) == 0 || !Running();
  }) && Running();
}

bool StandinProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    // A status can be collected only once, so it is kept here and the id cleared. Death by signal
    // gives 128 plus its number: SIGKILL, 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  return got == 0;
}

bool StandinProcess::Command(const std::string& line) {
  if (in_ < 0) return false;
  const std::string text = line + "\n";
  if (::write(in_, text.data(), text.size()) != ssize_t(text.size())) return false;
  const std::string verb = line.substr(0, line.find(' '));
  // For "afps 30" the verb is "afps" and the awaited answer "done afps".
  const std::string ack = "done " + verb + "\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // An answer can arrive in pieces, so output_ gathers reads until the whole line is there.
    const size_t at = output_.find(ack);
    if (at != std::string::npos) {
      output_.erase(0, at + ack.size());
      return true;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(out_, buffer, sizeof(buffer));
    if (n <= 0) return false;
    output_.append(buffer, size_t(n));
  }
  return false;
}

int StandinProcess::WaitExit(std::chrono::milliseconds timeout) {
  WaitUntil([&] { return !Running(); }, timeout);
  // An id still set means the child has not been reaped within the timeout.
  return pid_ > 0 ? -1 : status_;
}

int StandinProcess::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!WaitUntil([&] { return !Running(); }, std::chrono::seconds(20))) {
      ::kill(pid_, SIGKILL);
      WaitUntil([&] { return !Running(); }, std::chrono::seconds(20));
    }
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  // With the ends marked closed, a later Stop, such as the destructor's, does not close them
  // twice.
  in_ = out_ = -1;
  return status_;
}

}  // namespace vcamtest
