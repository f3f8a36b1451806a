#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <memory>
#include <string>

// A Qt application of type `App` over a private home folder, so that no test
// touches the user's real files. With `identity`, the application carries the
// organisation and application names of the product, which fix its data
// folders.
template <typename App>
class PrivateHomeQtEnvironment : public ::testing::Environment {
 public:
  explicit PrivateHomeQtEnvironment(const char* program, bool identity = true)
      : program_(program), identity_(identity) {}

  void SetUp() override {
    // A death test's child runs the program again from its start and leaves
    // by _Exit, so a folder of its own would outlive it: it keeps the
    // folders its parent named, which the parent removes.
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
      home_ = std::make_unique<QTemporaryDir>();
      qputenv("HOME", home_->path().toUtf8());
      qputenv("XDG_DATA_HOME", (home_->path() + "/data").toUtf8());
      qputenv("XDG_CONFIG_HOME", (home_->path() + "/config").toUtf8());
      qputenv("XDG_RUNTIME_DIR", home_->path().toUtf8());
    }
    argv_[0] = program_.data();
    argv_[1] = nullptr;
    app_ = std::make_unique<App>(argc_, argv_);
    if (identity_) {
      QCoreApplication::setOrganizationName("Corvana");
      QCoreApplication::setApplicationName("Corvana Veyra Controller");
    }
  }
  void TearDown() override { app_.reset(); }
  static QString Home() { return qEnvironmentVariable("HOME"); }

 private:
  std::string program_;
  bool identity_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<App> app_;
};

class UtilitiesQtEnvironment : public PrivateHomeQtEnvironment<QGuiApplication> {
 public:
  UtilitiesQtEnvironment() : PrivateHomeQtEnvironment<QGuiApplication>("utilities_test") {}
};
