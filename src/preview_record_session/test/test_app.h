#pragma once

#include <QCoreApplication>
#include <QTest>
#include <functional>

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

}  // namespace preview_test
