#pragma once

// Runs the camera-extension stand-in (testing/extension_standin.cpp) as a
// child process of a test, in a private runtime folder, and talks to it
// through its standard input.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vcamtest {

// A fresh folder (mode 0700) below the temporary directory, removed with
// everything in it when the object goes.
class PrivateFolder {
 public:
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Polls `condition` every 20 ms until it holds or `timeout` passed.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

std::string ReadWholeFile(const std::string& path);
// Names of the files in `folder` that start with `prefix`, sorted.
std::vector<std::string> FilesWithPrefix(const std::string& folder, const std::string& prefix);

class StandinProcess {
 public:
  struct Options {
    std::string program;        // empty: the stand-in built with the tests
    std::string xdg_runtime;    // XDG_RUNTIME_DIR of the child
    std::string documents;      // VEYRA_STANDIN_DOCUMENTS
    std::map<std::string, std::string> env;  // further variables
    bool wait_ready = true;     // wait until it serves its device
  };

  StandinProcess() = default;
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  bool Start(const Options& options);
  // Sends one command line and waits for its acknowledgement.
  bool Command(const std::string& line);
  // SIGTERM, then waits for the end (SIGKILL after 20 s); returns the exit
  // status, -1 when it did not run.
  int Stop();
  // Waits for the child to end by itself; its exit status, or -1.
  int WaitExit(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }
  bool Running();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string output_;
  int status_ = -1;
};

// The stand-in executable built with the tests.
std::string StandinProgram();

}  // namespace vcamtest
