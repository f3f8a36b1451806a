#pragma once

// Running the extension and the simulator as processes of their own, for
// the tests that drive them through the application's side.

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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
// The child is sent SIGTERM when this process ends, however it ends: a test
// program that is killed or crashes leaves no extension or simulator behind
// writing frames to its output.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                   int stdout_fd = -1) {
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
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    if (stdout_fd >= 0 && ::dup2(stdout_fd, 1) < 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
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

// The newest whole frame of the extension's Y4M output, as BGR; empty until
// one is there. `count`, when given, gets how many whole frames there are.
inline cv::Mat LastY4mFrame(const std::string& path, size_t* count = nullptr) {
  if (count != nullptr) *count = 0;
  std::ifstream in(path, std::ios::binary);
  std::string header;
  if (!std::getline(in, header)) return cv::Mat();
  int width = 0, height = 0;
  std::sscanf(header.c_str(), "YUV4MPEG2 W%d H%d", &width, &height);
  if (width <= 0 || height <= 0) return cv::Mat();
  in.seekg(0, std::ios::end);
  const size_t size = size_t(in.tellg());
  const size_t frame = 6 + size_t(width) * size_t(height) * 3 / 2;
  const size_t frames = (size - header.size() - 1) / frame;
  if (count != nullptr) *count = frames;
  if (frames == 0) return cv::Mat();
  cv::Mat i420(height * 3 / 2, width, CV_8UC1);
  in.seekg(std::streamoff(header.size() + 1 + (frames - 1) * frame + 6));
  in.read(reinterpret_cast<char*>(i420.data), std::streamsize(i420.total()));
  cv::Mat bgr;
  cv::cvtColor(i420, bgr, cv::COLOR_YUV2BGR_I420);
  return bgr;
}

// Whether `frame` is the extension's placeholder picture (a plain slate
// ground with a thin drawing), which it sends while it has no camera frame
// or no effect frame for an effect that hides the room.
inline bool LooksLikePlaceholder(const cv::Mat& frame) {
  cv::Scalar mean, deviation;
  cv::meanStdDev(frame.reshape(1), mean, deviation);
  return deviation[0] < 20.0 && mean[0] > 20.0;
}

// The newest frame of the output once at least `frames` frames are there and
// it is the camera's picture, not the placeholder (which comes first while
// a camera under load is slow to deliver); empty when none comes within
// `seconds`.
inline cv::Mat CameraPictureOf(const std::string& path, size_t frames = 30, int seconds = 60) {
  QDeadlineTimer deadline(seconds * 1000);
  for (;;) {
    size_t count = 0;
    cv::Mat frame = LastY4mFrame(path, &count);
    if (count >= frames && !frame.empty() && !LooksLikePlaceholder(frame)) return frame;
    if (deadline.hasExpired()) return cv::Mat();
    QThread::msleep(20);
  }
}

// Starts the simulated camera host serving `socket` with one camera of the
// given product (`camera_args` follow it, such as "--video" and a picture)
// and waits for its "ready" line. The process id, or -1 (and the process
// stopped) when it did not start or did not say it was ready.
inline pid_t StartSimulator(const std::string& socket, const std::string& camera = "4c04",
                            const std::vector<std::string>& camera_args = {}) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  std::vector<std::string> args = {VEYRA_SIMULATOR_BIN, "--socket", socket, "--camera", camera};
  args.insert(args.end(), camera_args.begin(), camera_args.end());
  const pid_t pid = Spawn(args, {}, pipe_fds[1]);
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

// Lays out the extension's bundle under `root`: the executable beside its
// matting model (the red of the picture is the person) and, with `font`, the
// font text overlays default to. The executable's path, or an empty string
// when a step failed.
inline std::string MakeExtensionBundle(const std::string& root, bool font) {
  std::vector<std::string> folders = {"/app", "/app/MacOS", "/app/Resources", "/app/Resources/models", "/models"};
  if (font) folders.push_back("/app/Resources/font");
  for (const std::string& sub : folders) {
    if (::mkdir((root + sub).c_str(), 0700) != 0) return {};
  }
  if (std::system((VEYRA_PYTHON " " VEYRA_TESTDATA_DIR "/models/make_engine_models.py " + root + "/models > /dev/null")
                      .c_str()) != 0) {
    return {};
  }
  if (::symlink((root + "/models/red_matte_landscape.mlmodelc").c_str(),
                (root + "/app/Resources/models/4eadeda7.mlmodelc").c_str()) != 0) {
    return {};
  }
  // The placeholder pictures and the fonts the build made, in the bundle's
  // resources.
  const std::string built = std::string(VEYRA_EXTENSION_BIN);
  const std::string resources = built.substr(0, built.rfind('/')) + "/../Resources";
  // The default of an English interface, with a plain face beside it.
  if (font && std::system(("cp " + resources + "/font/Poppins-Regular.otf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf " +
                           root + "/app/Resources/font/")
                              .c_str()) != 0) {
    return {};
  }
  const std::string binary = root + "/app/MacOS/com.corvana.veyracontroller.camera-extension";
  if (std::system(("cp " VEYRA_EXTENSION_BIN " " + binary).c_str()) != 0) return {};
  const std::string pictures = resources + "/models/photo";
  if (::mkdir((root + "/app/Resources/models/photo").c_str(), 0700) != 0 ||
      std::system(("cp " + pictures + "/placeholder.png " + pictures + "/v_placeholder.png " + root +
                   "/app/Resources/models/photo/")
                      .c_str()) != 0) {
    return {};
  }
  return binary;
}

}  // namespace extension_test
