#include "main_test_support.h"

#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>
#include <QtWidgets/QApplication>

#include <cstdlib>

namespace main_test {

QProcessEnvironment ChildEnvironment(const QString& root) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", root);
  env.insert("XDG_DATA_HOME", root + "/data");
  env.insert("XDG_CONFIG_HOME", root + "/config");
  env.insert("XDG_CACHE_HOME", root + "/cache");
  env.insert("XDG_DOCUMENTS_DIR", root + "/Documents");
  const QString runtime = root + "/runtime";
  QDir().mkpath(runtime);
  ::chmod(QFile::encodeName(runtime).constData(), 0700);
  env.insert("XDG_RUNTIME_DIR", runtime);
  env.insert("VEYRA_SIMULATOR", "1");
  // A user who has been through the first-start guide: it would cover the
  // controls the tests click and show in their pictures.
  QSettings ini(root + "/data/Corvana/Corvana Veyra Controller/startup.ini", QSettings::IniFormat);
  for (const char* key : {"enable_beginner_guide_veyra", "enable_beginner_guide_QTRHost", "enable_beginner_guide_QtrPTZ"}) {
    if (!ini.contains(key)) ini.setValue(key, false);
  }
  ini.sync();
  return env;
}

namespace {

// The application's private home: it outlives the tests (the application
// writes into it to the end) and is removed once they are done.
QTemporaryDir* MainTestHome() {
  static QTemporaryDir* home = new QTemporaryDir();
  return home;
}

class MainTestHomeRemoval : public ::testing::Environment {
 public:
  void TearDown() override { MainTestHome()->remove(); }
};
const auto* const kMainTestHomeRemoval = ::testing::AddGlobalTestEnvironment(new MainTestHomeRemoval);

}  // namespace

void EnsureMainTestApp() {
  static int argc = 1;
  static char name[] = "main_entry_test";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() != nullptr) return;
  const QProcessEnvironment env = ChildEnvironment(MainTestHome()->path());
  for (const char* key : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    setenv(key, env.value(key).toUtf8().constData(), 1);
  }
  QCoreApplication::setOrganizationName("Corvana");
  QCoreApplication::setApplicationName("Corvana Veyra Controller");
  new QApplication(argc, argv);
}

}  // namespace main_test
