#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <memory>

// A Qt application over a private home folder, so that no test touches the
// user's real files.
class UtilitiesQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<QTemporaryDir>();
    qputenv("HOME", home_->path().toUtf8());
    qputenv("XDG_DATA_HOME", (home_->path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_->path() + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home_->path().toUtf8());
    static int argc = 1;
    static char name[] = "utilities_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Corvana");
    QCoreApplication::setApplicationName("Corvana Veyra Controller");
  }
  void TearDown() override { app_.reset(); }
  static QString Home() { return qEnvironmentVariable("HOME"); }

 private:
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<QGuiApplication> app_;
};
