#pragma once

// The Qt side of the harnesses: one QCoreApplication for the process, with
// the standard locations (settings, per-camera files, documents) inside the
// process's private folder, so a harness never touches the user's files.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"

namespace veyra_fuzz {

// `App` is QCoreApplication, or QGuiApplication for the harnesses whose
// product code needs one (they include its header themselves).
template <class App = QCoreApplication>
inline void StartQtApplication() {
  static App* app = [] {
    QuietLog();
    // Qt's own warnings about a broken input ("QZip: Failed to read ...")
    // would otherwise fill the terminal once per input.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const std::string root = PrivateDir();
    for (const char* sub : {"/home", "/data", "/config", "/cache", "/runtime"}) {
      QDir().mkpath(QString::fromStdString(root + sub));
    }
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    chmod((root + "/runtime").c_str(), 0700);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A fixed zone: without TZ every local-time conversion (a zip entry's
    // date, a file's time) looks at /etc/localtime again.
    setenv("TZ", "UTC", 0);
    static int argc = 1;
    static char name[] = "veyra-fuzz";
    static char* argv[] = {name, nullptr};
    QCoreApplication::setOrganizationName("veyra-fuzz");
    QCoreApplication::setApplicationName("veyra-fuzz");
    // Never destroyed: the fuzzer leaves through exit().
    return new App(argc, argv);
  }();
  (void)app;
}

}  // namespace veyra_fuzz
