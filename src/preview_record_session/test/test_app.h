#pragma once

#include <QCoreApplication>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <string>

namespace preview_test {

// One application object for the whole test program.
inline QCoreApplication* EnsureApp() {
  static int argc = 1;
  static char name[] = "preview_record_session_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                              : new QCoreApplication(argc, argv);
  return app;
}

// Runs the event loop until `done` holds or the generous timeout passes.
inline bool WaitFor(const std::function<bool()>& done, int timeout_ms = 20000) {
  return QTest::qWaitFor(done, timeout_ms);
}

// Points PulseAudio clients at nothing while it lives (a recording then has
// video only); the server the process had is given back afterwards.
class NoSoundServer {
 public:
  NoSoundServer() {
    const char* old = std::getenv("PULSE_SERVER");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse-native", 1);
  }
  ~NoSoundServer() {
    if (had_) {
      setenv("PULSE_SERVER", old_.c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
  }
  NoSoundServer(const NoSoundServer&) = delete;
  NoSoundServer& operator=(const NoSoundServer&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace preview_test
