#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <string>
#include <vector>

#include "app/app_service_hooks.h"
#include "app/flu_frameless.h"
#include "main/startup.h"
#include "main_test_support.h"
#include "appkit/appkit.h"
#include "settings/app_settings.h"
#include "utilities/shell_hooks.h"

namespace {

TEST(StartupTest, SecondStartMessageJoinsArgumentsUnlessRestarting) {
  struct Case {
    QStringList arguments;
    bool forward;
    QByteArray message;
  } cases[] = {
      {{"/opt/app"}, true, "/opt/app"},
      {{"/opt/app", "Restart"}, false, ""},
      {{"/opt/app", "restart"}, true, "/opt/apprestart"},
      {{"/opt/app", "x", "Restart"}, true, "/opt/appxRestart"},
      {{"/opt/app", "corvana://login?secret=dG9rZW49YQ=="}, true,
       "/opt/appcorvana://login?secret=dG9rZW49YQ=="},
      {{"/opt/app", QString::fromUtf8("\xc3\xa9t\xc3\xa9")}, true, "/opt/app\xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rureva::ShouldForwardToPrimary(c.arguments), c.forward) << c.arguments.join(' ').toStdString();
    if (c.forward) {
      EXPECT_EQ(Rureva::SecondStartMessage(c.arguments), c.message);
    }
  }
}

TEST(StartupTest, ShutdownRelaunchesOnlyOnTheRestartCode) {
  main_test::EnsureMainTestApp();
  Rureva::AppSettings* settings = Rureva::AppSettings::Singleton();
  struct Case {
    int code;
    bool relaunch;
    std::string reason;
    int status;
  } cases[] = {{711, true, "others", 0}, {0, false, "system_tray", 0}, {-1, false, "system_tray", -1},
               {712, false, "system_tray", 712}};
  for (const Case& c : cases) {
    std::vector<std::string> calls;
    Rureva::AppServiceHooks::SetClosePreview([&](bool all) { calls.push_back(all ? "close_preview" : "?"); });
    Rureva::AppServiceHooks::SetReportCloseApp([&](const std::string& r) { calls.push_back("report " + r); });
    Rureva::AppServiceHooks::SetAnalyticsTerminate([&] { calls.push_back("terminate"); });
    const QString marker = "/captures/" + QString::number(c.code);
    settings->setCapturePath(marker);

    Rureva::ShutdownActions actions;
    QString launched;
    QStringList launch_args;
    actions.startDetached = [&](const QString& program, const QStringList& args) {
      calls.push_back("launch");
      launched = program;
      launch_args = args;
      // The successor reads the settings file: it must be complete now.
      QSettings ini(settings->startupIniPath(), QSettings::IniFormat);
      EXPECT_EQ(ini.value("preference/capture_path").toString(), marker);
      return false;  // a failed launch still ends the process
    };
    int status = 12345;
    actions.endProcess = [&](int s) {
      calls.push_back("end");
      status = s;
      QSettings ini(settings->startupIniPath(), QSettings::IniFormat);
      EXPECT_EQ(ini.value("preference/capture_path").toString(), marker) << "synced before the end";
    };
    Rureva::ShutdownAndExit(c.code, nullptr, actions);

    std::vector<std::string> expected{"close_preview"};
    if (c.relaunch) expected.push_back("launch");
    expected.insert(expected.end(), {"report " + c.reason, "terminate", "end"});
    EXPECT_EQ(calls, expected) << c.code;
    EXPECT_EQ(status, c.status);
    if (c.relaunch) {
      EXPECT_EQ(launched, QCoreApplication::applicationFilePath());
      EXPECT_EQ(launch_args, QStringList{"Restart"});
    }
  }
  Rureva::AppServiceHooks::ResetAll();
}

TEST(StartupTest, DeniedCapturePermissionsAskForTheNotice) {
  main_test::EnsureMainTestApp();
  struct Case {
    bool video_node, video_access, sound_server;
    bool notice, microphone_denied, camera_denied;
  } cases[] = {
      {true, true, true, false, false, false},   // both granted
      {true, false, true, true, false, true},    // camera denied
      {false, false, false, true, true, false},  // camera undecided, microphone denied
      {true, false, false, true, true, true},
  };
  for (const Case& c : cases) {
    auto system = std::make_shared<platform::appkit::ScriptedSystem>();
    if (c.video_node) system->folders.push_back({"/dev", "video0"});
    if (c.video_access) system->accessible.push_back("/dev/video0");
    system->soundServer = c.sound_server;
    if (c.sound_server) system->sources.push_back({"mic", "Microphone", "usb", false});
    platform::appkit::SetCurrentSystem(system);
    std::vector<std::vector<bool>> notices;
    Rureva::ShellHooks::SetShowSystemPermissions(
        [&](bool show, bool mic, bool cam) { notices.push_back({show, mic, cam}); });
    Rureva::CheckCapturePermissions();
    if (c.notice) {
      EXPECT_EQ(notices, (std::vector<std::vector<bool>>{{true, c.microphone_denied, c.camera_denied}}));
    } else {
      EXPECT_TRUE(notices.empty());
    }
  }
  Rureva::ShellHooks::SetShowSystemPermissions(nullptr);
  platform::appkit::SetCurrentSystem(nullptr);
}

TEST(StartupTest, MainQmlLoadsWithItsRegistrationsAndShowsMainWin) {
  main_test::EnsureMainTestApp();
  Rureva::RegisterQmlTypes();
  QQmlApplicationEngine engine;
  QStringList errors;
  QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
    for (const QQmlError& e : list) errors << e.toString();
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(Rureva::FindMainWindow(&engine), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("qml_obj_lists is Empty"), std::string::npos);

  engine.load(QUrl(QString::fromLatin1(Rureva::kMainQmlUrl)));
  ASSERT_EQ(engine.rootObjects().size(), 1) << errors.join('\n').toStdString();
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  QQuickWindow* window = Rureva::FindMainWindow(&engine);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->objectName(), QString("mainWin"));
  EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
  window->hide();
  Rureva::ShowMainWindow(&engine);
  EXPECT_TRUE(window->isVisible());
  // The pages the later parts fill are there.
  for (const char* name : {"appBar", "navigation", "cameraPage", "settingsPage"}) {
    EXPECT_NE(findChildByObjectName(window->contentItem(), name), nullptr) << name;
  }
}

}  // namespace
