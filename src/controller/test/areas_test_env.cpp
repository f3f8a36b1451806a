#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlEngine>
#include <gtest/gtest.h>

#include <memory>

#include "modules/translation/crv_translator.h"

namespace {

// One application object and a private home folder for the whole run.
class AreasQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<QTemporaryDir>();
    qputenv("HOME", home_->path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_->path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home_->path() + "/data").toUtf8());
    static int argc = 1;
    static char name[] = "controller_areas_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
    // The pages' theme and translator, as the application registers them,
    // for every engine the tests build.
    qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/qml/custom/CrvUI.qml")), "CrvUI", 1, 0, "CrvUI");
    qmlRegisterSingletonType<Rureva::CrvTranslator>("Corv.ts", 1, 0, "CorvTS", [](QQmlEngine*, QJSEngine*) -> QObject* {
      Rureva::CrvTranslator* translator = Rureva::CrvTranslator::GetInstance();
      QQmlEngine::setObjectOwnership(translator, QQmlEngine::CppOwnership);
      return translator;
    });
    Rureva::CrvTranslator::GetInstance()->onChangeLanguage(QStringLiteral("en-US"));
  }
  void TearDown() override {
    app_.reset();
    home_.reset();
  }

 private:
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<QGuiApplication> app_;
};

const ::testing::Environment* const g_areas_env = ::testing::AddGlobalTestEnvironment(new AreasQtEnvironment);

}  // namespace
