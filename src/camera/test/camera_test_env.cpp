/*
 * Registers a global googletest environment during static initialization, so linking this in is
 * enough to have a Qt application running before the first test.
 */
#include "camera_test_env.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtGui/QGuiApplication>

#include "settings/app_settings.h"

void CameraQtEnvironment::SetUp() {
  home_ = std::make_unique<QTemporaryDir>();
  qputenv("HOME", home_->path().toUtf8());
  qputenv("XDG_DATA_HOME", (home_->path() + "/data").toUtf8());
  qputenv("XDG_CONFIG_HOME", (home_->path() + "/config").toUtf8());
  qputenv("XDG_DOCUMENTS_DIR", (home_->path() + "/Documents").toUtf8());
  qputenv("XDG_RUNTIME_DIR", home_->path().toUtf8());
  // QGuiApplication keeps references to argc and argv, so both must outlive this call.
  static int argc = 1;
  static char name[] = "camera_test";
  static char* argv[] = {name, nullptr};
  app_ = std::make_unique<QGuiApplication>(argc, argv);
  QCoreApplication::setOrganizationName("Corvana");
  QCoreApplication::setApplicationName("Corvana Veyra Controller");
  {
    QSettings ini(Rureva::InitFilePath(), QSettings::IniFormat);
    ini.setValue("develop/camera_status_freq", StatusPeriodMs());
    ini.sync();
  }
}

// Ends the application before static destruction, while the temporary home still exists.
void CameraQtEnvironment::TearDown() { app_.reset(); }

namespace {
// googletest owns and deletes the environment.
const auto* const kCameraEnv = ::testing::AddGlobalTestEnvironment(new CameraQtEnvironment);
}  // namespace
