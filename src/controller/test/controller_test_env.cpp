#include "controller_test_env.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlEngine>


#include <cstdlib>
#include <string>

#include "camera/camera_corv.h"
#include "settings/app_settings.h"
#include "modules/translation/crv_translator.h"
#include "utilities/helper/qml_helper.h"
#include "testing/xvfb_session.h"

namespace {

xvfb_session::Server g_xvfb;

// Starts a private Xvfb on a free display, whatever platform the caller's
// environment names: the global key grabs and the preview's picture exist
// only on a real X display. Returns the display number or -1.
int StartXvfb() { return g_xvfb.Start(); }

class ControllerQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A death test's child runs the program again from its start and leaves
    // by _Exit, so a folder of its own would outlive it: it keeps the
    // folders its parent named, which the parent removes.
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
      home_ = std::make_unique<QTemporaryDir>();
      qputenv("HOME", home_->path().toUtf8());
      qputenv("XDG_DATA_HOME", (home_->path() + "/data").toUtf8());
      qputenv("XDG_CONFIG_HOME", (home_->path() + "/config").toUtf8());
      qputenv("XDG_DOCUMENTS_DIR", (home_->path() + "/Documents").toUtf8());
      qputenv("XDG_RUNTIME_DIR", home_->path().toUtf8());
    }
    // A test that needs a platform of its own (say, one without screens)
    // names it for the process it starts.
    const QByteArray own_platform = qgetenv("CONTROLLER_TEST_PLATFORM");
    const int display = own_platform.isEmpty() ? StartXvfb() : -1;
    if (!own_platform.isEmpty()) {
      qputenv("QT_QPA_PLATFORM", own_platform);
    } else if (display >= 0) {
      qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
      qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
      // The tests that need a display fail on their own; the rest run
      // offscreen.
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "controller_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Corvana");
    QCoreApplication::setApplicationName("Corvana Veyra Controller");
    // The interface's theme and translator, as the application registers them.
    qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/qml/custom/CrvUI.qml")), "CrvUI", 1, 0, "CrvUI");
    qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/qml/custom/CustomTranslation.qml")), "CrvTS", 1, 0, "TS");
    // Every test builds engines of its own; the translator serves them all.
    qmlRegisterSingletonType<Rureva::CrvTranslator>("Corv.ts", 1, 0, "CorvTS", [](QQmlEngine*, QJSEngine*) -> QObject* {
      Rureva::CrvTranslator* translator = Rureva::CrvTranslator::GetInstance();
      QQmlEngine::setObjectOwnership(translator, QQmlEngine::CppOwnership);
      return translator;
    });
    // The settings store and the interface helper, one instance for every
    // engine, as the application has them.
    qmlRegisterSingletonType<Rureva::AppSettings>("Rureva", 1, 0, "Settings", [](QQmlEngine*, QJSEngine*) -> QObject* {
      Rureva::AppSettings* settings = Rureva::AppSettings::Singleton();
      QQmlEngine::setObjectOwnership(settings, QQmlEngine::CppOwnership);
      return settings;
    });
    qmlRegisterSingletonType<Rureva::QmlHelper>("Rureva", 1, 0, "QmlHelper", [](QQmlEngine*, QJSEngine*) -> QObject* {
      Rureva::QmlHelper* helper = Rureva::QmlHelper::Singleton();
      QQmlEngine::setObjectOwnership(helper, QQmlEngine::CppOwnership);
      return helper;
    });
    Rureva::CrvTranslator::GetInstance()->onChangeLanguage(QStringLiteral("en-US"));
    QSettings ini(Rureva::InitFilePath(), QSettings::IniFormat);
    ini.setValue("develop/camera_status_freq", 40);
    ini.sync();
  }
  void TearDown() override {
    app_.reset();
    g_xvfb.Stop();
  }

 private:
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<QGuiApplication> app_;
};

const auto* const kControllerEnv = ::testing::AddGlobalTestEnvironment(new ControllerQtEnvironment);

}  // namespace

bool ControllerTestsUseXvfb() { return g_xvfb.Running(); }

std::shared_ptr<Rureva::CameraCorv> OpenOnlyListedCamera() {
  std::vector<UVCCameraInfo> list;
  bool has_virtual = false;
  uvc::GetUVCCameraList(list, has_virtual);
  if (list.size() != 1) return nullptr;
  auto camera = std::make_shared<Rureva::CameraCorv>(list.front());
  camera->Init();
  return camera;
}
