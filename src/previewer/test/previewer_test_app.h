#pragma once

#include <QCoreApplication>

namespace previewer_test {

// One application object for the whole test program.
inline QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "previewer_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                              : new QCoreApplication(argc, argv);
  return app;
}

}  // namespace previewer_test
