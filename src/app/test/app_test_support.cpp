/*
 * Gives the test process one shared RurevaApplication whose home is a temporary folder.
 * EnsureTestApp sets the environment, the names and the observer hook first and creates the
 * application last, since the constructor already uses them.
 */
#include "app_test_support.h"

#include <sys/stat.h>

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/rureva_application.h"
#include "app_test_observer.h"

namespace appshell_test {

namespace {

// It outlives the tests (the application writes into it to the end) and
// is removed once they are done.
QTemporaryDir* SupportHome() {
  static QTemporaryDir* dir = new QTemporaryDir();
  return dir;
}

class SupportHomeRemoval : public ::testing::Environment {
 public:
  void TearDown() override { SupportHome()->remove(); }
};
// Registered during static initialisation, before the tests run; GoogleTest takes ownership and
// calls TearDown after the last test.
const auto* const kSupportHomeRemoval = ::testing::AddGlobalTestEnvironment(new SupportHomeRemoval);

}  // namespace

const char* TestHome() {
  static QByteArray path = SupportHome()->path().toUtf8();
  return path.constData();
}

TestObserver* Observer() {
  static TestObserver* observer = new TestObserver();
  return observer;
}

void EnsureTestApp() {
  // QApplication keeps referring to argc and argv, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "app_test";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() != nullptr) return;
  const QByteArray home(TestHome());
  setenv("HOME", home.constData(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").constData(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").constData(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").constData(), 1);
  const QByteArray runtime = home + "/runtime";
  // Qt expects a runtime folder that only its owner can enter, hence the mode set next.
  QDir().mkpath(QString::fromUtf8(runtime));
  ::chmod(runtime.constData(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
  QCoreApplication::setOrganizationName("Corvana");
  QCoreApplication::setApplicationName("Corvana Veyra Controller");
  Rureva::AppServiceHooks::SetCaptureDeviceObserver([] { return static_cast<QObject*>(Observer()); });
  // Never deleted: it serves each later test.
  new Rureva::RurevaApplication(argc, argv);
}

}  // namespace appshell_test
