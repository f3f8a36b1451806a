#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlApplicationEngine>
#include <cmath>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/app_service_hooks.h"
#include "app_monitor/app_monitor.h"
#include "app_monitor/test/crash_database_blocker.h"
#include "app/flu_frameless.h"
#include "controller/elastic_blender_interface.h"
#include "ffvtcodec_host.h"
#include "main/startup.h"
#include "main/stitcher_hooks.h"
#include "main_test_support.h"
#include "modules/translation/crv_translator.h"
#include "appkit/appkit.h"
#include "settings/app_settings.h"
#include "trackerv2/plane_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_factory.h"
#include "utilities/shell_hooks.h"

namespace {

// The forbidden-area editor gets the library's stitcher from the start-up,
// and only when the build can stitch on the CPU.
TEST(StartupTest, StartUpGivesTheEditorTheStitcherWhenItCanStitch) {
  namespace ef = vxc::elasticflow;
  ef::SetElasticBlenderFactory({});
  Rureva::InstallStitcherHooks();
  EXPECT_EQ(ef::ElasticBlenderAvailable(), ef::ElasticBlender::HasCpuCore());
  if (ef::ElasticBlenderAvailable()) {
    const std::shared_ptr<ef::ElasticBlender> blender = ef::CreateElasticBlender();
    ASSERT_TRUE(blender);
    EXPECT_EQ(blender->Open(640, 360, ef::INPUT_MODE_1207, 3.f, vxc::CPU).code_, vxc::kOk);
    // The core clamps the map scale; only a scale that is not a number is refused.
    EXPECT_EQ(blender->Open(640, 360, ef::INPUT_MODE_1207, 40.f, vxc::CPU).code_, vxc::kOk);
    EXPECT_EQ(blender->Open(640, 360, ef::INPUT_MODE_1207, std::nanf(""), vxc::CPU).code_, vxc::kInvalidParam);
  }
  ef::SetElasticBlenderFactory({});
}

// The tracker registry fills itself while the application starts. This
// program links the application's entry library and not the registry, so
// what it finds is what the application carries.
TEST(StartupTest, TheApplicationRegistersEveryTrackerSolutionAsItStarts) {
  std::vector<int> keys;
  for (const auto& entry : vxa::TrackerFactory::track_map_) keys.push_back(static_cast<int>(entry.first));
  std::vector<int> expected;
  for (int n = 1; n <= 29; ++n) {
    if (n != 9) expected.push_back(n);
  }
  EXPECT_EQ(keys, expected);
  // A caller builds a tracker from its entry; the test solution tracks
  // without a network or a configuration.
  const auto it = vxa::TrackerFactory::track_map_.find(vxa::LONG_TERM_TEST);
  ASSERT_NE(it, vxa::TrackerFactory::track_map_.end());
  const std::shared_ptr<vxa::TrackerAlgorithm> algorithm(it->second.second());
  const std::unique_ptr<vxa::PlaneTracker> tracker(it->second.first(algorithm));
  ASSERT_NE(tracker, nullptr);
  cv::Mat frame(360, 640, CV_8UC3);
  cv::randu(frame, 0, 255);
  ASSERT_EQ(tracker->Init(frame, 0, {300, 150, 40, 40}, "unknown"), 0);
  EXPECT_EQ(tracker->Update(frame, 1, tracker->GetTargetPosition()), 0);
}

// The application carries the session-backed codecs whole, so a user of
// the media framework in its process finds them by name.
TEST(StartupTest, TheApplicationCarriesTheSessionBackedCodecs) {
  for (const char* name : {"h264_videotoolboxasync", "hevc_videotoolboxasync", "mjpeg_videotoolbox_decoder"}) {
    const FFVTCodec* codec = ffvt_find_decoder_by_name(name);
    ASSERT_NE(codec, nullptr) << name;
    EXPECT_STREQ(codec->name, name);
  }
  EXPECT_NE(ffvt_find_encoder_by_name("mjpeg_videotoolbox_encoder"), nullptr);
}

// The application loads one Qt: nothing it links may bring in a window
// toolkit built against another Qt.
TEST(StartupTest, TheApplicationLoadsOnlyItsOwnQt) {
  QProcess ldd;
  ldd.start("ldd", {QStringLiteral(APPSHELL_APP)});
  ASSERT_TRUE(ldd.waitForFinished(60000));
  ASSERT_EQ(ldd.exitCode(), 0);
  const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
  EXPECT_TRUE(libraries.contains("libQt6Core.so.6")) << libraries.toStdString();
  EXPECT_FALSE(libraries.contains("libQt5")) << libraries.toStdString();
}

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
  // A program path alone whose list still holds the marker in the storage
  // past its end: only the argument count keeps it from being read.
  QStringList path_only{QStringLiteral("/opt/app"), QStringLiteral("Restart")};
  path_only.removeLast();
  EXPECT_TRUE(Rureva::ShouldForwardToPrimary(path_only));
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
  // The file's own bytes: a settings object of this process would answer
  // from the process's shared cache, written or not.
  auto on_disk = [settings](const QString& line) {
    QFile file(settings->startupIniPath());
    if (!file.open(QIODevice::ReadOnly)) return false;
    return QString::fromUtf8(file.readAll()).split('\n').contains(line);
  };
  for (const Case& c : cases) {
    std::vector<std::string> calls;
    Rureva::AppServiceHooks::SetClosePreview([&](bool all) { calls.push_back(all ? "close_preview" : "?"); });
    Rureva::AppServiceHooks::SetReportCloseApp([&](const std::string& r) { calls.push_back("report " + r); });
    const QString marker = "/captures/" + QString::number(c.code);
    // What the analytics shutdown stores reaches the file before the end too.
    Rureva::AppServiceHooks::SetAnalyticsTerminate([&] {
      calls.push_back("terminate");
      settings->setRecordingPath(marker + "/late");
    });
    settings->setCapturePath(marker);

    Rureva::ShutdownActions actions;
    QString launched;
    QStringList launch_args;
    actions.startDetached = [&](const QString& program, const QStringList& args) {
      calls.push_back("launch");
      launched = program;
      launch_args = args;
      // The successor reads the settings file: it must be complete now.
      EXPECT_TRUE(on_disk("capture_path=" + marker)) << "synced before the relaunch";
      return false;  // a failed launch still ends the process
    };
    int status = 12345;
    actions.endProcess = [&](int s) {
      calls.push_back("end");
      status = s;
      EXPECT_TRUE(on_disk("capture_path=" + marker)) << "synced before the end";
      EXPECT_TRUE(on_disk("recording_path=" + marker + "/late")) << "synced last";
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

// The crash monitor goes after the analytics shutdown and before the end:
// the monitor handed out afterwards is a fresh one, without the set-up the
// first one had. The data folder is blocked, so no handler starts.
TEST(StartupTest, ShutdownDestroysTheCrashMonitorBeforeTheEnd) {
  main_test::EnsureMainTestApp();
  const crash_test::CrashDatabaseBlocker blocker;
  ASSERT_TRUE(blocker.blocked());
  atelier::IAppMonitor* monitor = CreateOrGetAppMonitor(atelier::kCrashMonitor);
  ASSERT_TRUE(monitor->InitCrashMonitor(true, "main_process", {}, "/logs"));
  ASSERT_TRUE(monitor->InitAnnotationContext({}));
  std::vector<std::string> calls;
  Rureva::AppServiceHooks::SetAnalyticsTerminate([&] {
    calls.push_back(CreateOrGetAppMonitor(atelier::kCrashMonitor)->InitAnnotationContext({}) ? "terminate, kept"
                                                                                              : "terminate, gone");
  });
  Rureva::ShutdownActions actions;
  actions.startDetached = [](const QString&, const QStringList&) { return false; };
  actions.endProcess = [&](int) {
    calls.push_back(CreateOrGetAppMonitor(atelier::kCrashMonitor)->InitAnnotationContext({}) ? "end, kept"
                                                                                              : "end, gone");
  };
  Rureva::ShutdownAndExit(0, monitor, actions);
  EXPECT_EQ(calls, (std::vector<std::string>{"terminate, kept", "end, gone"}));
  DestroyAppMonitor(CreateOrGetAppMonitor(atelier::kCrashMonitor));
  Rureva::AppServiceHooks::ResetAll();
}

// The recorder ends its movie on its own queue and tells the interface
// thread through the event loop; the shutdown keeps that loop turning and
// closes the preview only once the recorder is idle.
TEST(StartupTest, ShutdownWaitsForTheRecordingToFinishBeforeClosingThePreview) {
  main_test::EnsureMainTestApp();
  // A recorder may go on reporting that it records for a while after the
  // stop was asked for: it is asked once all the same.
  struct Case {
    int running;  // recording or paused
    bool reports_stopping;
  } cases[] = {{2, true}, {3, true}, {2, false}};
  for (const Case& c : cases) {
    const int running = c.running;
    std::vector<std::string> calls;
    int state = running;
    Rureva::ShellHooks::SetRecorderState([&] { return state; });
    Rureva::AppServiceHooks::SetStopRecording([&, c](int reason) {
      calls.push_back("stop " + std::to_string(reason));
      if (c.reports_stopping) state = 4;  // stopping
      QTimer::singleShot(200, QCoreApplication::instance(), [&] {
        calls.push_back("finished");
        state = 0;
      });
    });
    Rureva::AppServiceHooks::SetClosePreview([&](bool) { calls.push_back("close_preview"); });
    Rureva::ShutdownActions actions;
    actions.startDetached = [](const QString&, const QStringList&) { return false; };
    actions.endProcess = [&](int) { calls.push_back("end"); };
    Rureva::ShutdownAndExit(0, nullptr, actions);
    // 3: the finish reason of a recording ended by closing the application.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop 3", "finished", "close_preview", "end"})) << running;
  }
  Rureva::ShellHooks::SetRecorderState(nullptr);
  Rureva::AppServiceHooks::ResetAll();
}

// Counts how often the permissions are read: each reading of the microphone
// lists the sound server's sources, each reading of the camera the devices.
class CountingSystem : public platform::appkit::ScriptedSystem {
 public:
  int microphone_reads = 0;
  int camera_reads = 0;
  bool ListAudioSources(std::vector<platform::appkit::AudioSource>* sources) override {
    ++microphone_reads;
    return ScriptedSystem::ListAudioSources(sources);
  }
  std::vector<std::string> ListFolder(const std::string& path) override {
    if (path == "/dev") ++camera_reads;
    return ScriptedSystem::ListFolder(path);
  }
};

TEST(StartupTest, DeniedCapturePermissionsAskForTheNotice) {
  main_test::EnsureMainTestApp();
  // An undecided permission is read a second time, with the prompt.
  struct Case {
    bool video_node, video_access, sound_server, capture_source;
    bool notice, microphone_denied, camera_denied;
    int microphone_reads, camera_reads;
  } cases[] = {
      {true, true, true, true, false, false, false, 1, 1},    // both granted
      {true, false, true, true, true, false, true, 1, 1},     // camera denied
      {false, false, true, false, true, true, false, 1, 2},   // camera undecided, microphone denied
      {true, false, true, false, true, true, true, 1, 1},
      {false, false, false, false, false, false, false, 2, 2},  // no sound server: undecided, no notice
      {true, false, false, false, true, false, true, 2, 1},
  };
  for (const Case& c : cases) {
    auto system = std::make_shared<CountingSystem>();
    if (c.video_node) system->folders.push_back({"/dev", "video0"});
    if (c.video_access) system->accessible.push_back("/dev/video0");
    system->soundServer = c.sound_server;
    system->sources.push_back({"spk.monitor", "Monitor of speakers", "null", true});
    if (c.capture_source) system->sources.push_back({"mic", "Microphone", "usb", false});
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
    EXPECT_EQ(system->microphone_reads, c.microphone_reads);
    EXPECT_EQ(system->camera_reads, c.camera_reads);
  }
  Rureva::ShellHooks::SetShowSystemPermissions(nullptr);
  platform::appkit::SetCurrentSystem(nullptr);
}

// The window keeps its geometry through the settings module of Qt Quick; a
// machine without it opens the window all the same.
bool QmlSettingsModuleInstalled() {
  QQmlEngine engine;
  QQmlComponent probe(&engine);
  probe.setData("import Qt.labs.settings 1.0\nSettings {}\n", QUrl());
  return probe.isReady();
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
  if (!QmlSettingsModuleInstalled()) {
    errors = errors.filter(QRegularExpression("^(?!.*Qt\\.labs\\.settings)"));
  }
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

TEST(StartupTest, InterfaceTextsFollowTheLanguage) {
  main_test::EnsureMainTestApp();
  Rureva::RegisterQmlTypes();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport CrvTS 1.0\n"
      "QtObject { property string quit: TS.crvTr('system_exit'); property string unknown: TS.crvTr('no.such.key') }\n",
      QUrl());
  std::unique_ptr<QObject> texts(component.create());
  ASSERT_NE(texts, nullptr) << component.errorString().toStdString();
  EXPECT_EQ(texts->property("unknown").toString(), QString("no.such.key")) << "a key without a text shows as itself";

  // A new table reaches every bound text through the language signal.
  QTemporaryDir dir;
  QFile file(dir.filePath("table.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"system_exit": "Beenden"})");
  file.close();
  Rureva::CrvTranslator* translator = Rureva::CrvTranslator::GetInstance();
  ASSERT_TRUE(translator->load(file.fileName(), "", "", ""));
  emit translator->languageChanged();
  EXPECT_EQ(texts->property("quit").toString(), QString("Beenden"));
}

QVariant MainWindowIniValue(const QString& key) {
  QSettings ini(Rureva::AppSettings::Singleton()->startupIniPath(), QSettings::IniFormat);
  return ini.value("MainWindow/" + key);
}

TEST(StartupTest, MainWindowKeepsItsFormAndHonoursTheCloseChoice) {
  main_test::EnsureMainTestApp();
  // Without the settings module the window opens but keeps no geometry; the
  // rest is checked all the same.
  const bool keeps_geometry = QmlSettingsModuleInstalled();
  Rureva::RegisterQmlTypes();
  Rureva::AppSettings* settings = Rureva::AppSettings::Singleton();
  {
    // Written by an earlier run: the height is without the title bar.
    QSettings ini(settings->startupIniPath(), QSettings::IniFormat);
    ini.setValue("MainWindow/normalWidth", 1000);
    ini.setValue("MainWindow/normalHeight", 650);
  }
  QQmlApplicationEngine engine;
  QStringList errors;
  QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
    for (const QQmlError& e : list) errors << e.toString();
  });
  engine.load(QUrl(QString::fromLatin1(Rureva::kMainQmlUrl)));
  QQuickWindow* window = Rureva::FindMainWindow(&engine);
  ASSERT_NE(window, nullptr) << errors.join('\n').toStdString();
  if (keeps_geometry) {
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(window->size(), QSize(1000, 690)) << "stored size plus the 40-pixel title bar";

    window->resize(1100, 760);
    // The settings element writes a moment after the change.
    QDeadlineTimer deadline(10000);
    while (MainWindowIniValue("normalWidth").toInt() != 1100 && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(MainWindowIniValue("normalWidth").toInt(), 1100);
    EXPECT_EQ(MainWindowIniValue("normalHeight").toInt(), 720);
    EXPECT_FALSE(MainWindowIniValue("wasMaximized").toBool());
  }

  // "Hide the window" as the close choice: the close button only hides.
  settings->setCloseWindowType(0);
  window->show();
  QMetaObject::invokeMethod(window, "requestClose");
  EXPECT_FALSE(window->isVisible());
  // A close request of the window system goes the same way.
  window->show();
  EXPECT_FALSE(window->close());
  EXPECT_FALSE(window->isVisible());

  // Quitting while a recording runs asks first, with the close button's texts.
  settings->setCloseWindowType(1);
  Rureva::ShellHooks::SetRecorderState([] { return 1; });
  window->show();
  QMetaObject::invokeMethod(window, "requestClose");
  QObject* dialog = nullptr;
  for (QObject* o : window->findChildren<QObject*>()) {
    if (o->property("fromCloseButton").isValid()) dialog = o;
  }
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->property("visible").toBool());
  EXPECT_EQ(dialog->property("titleKey").toString(), QString("recording_close_pcapp_stop_sure"));
  EXPECT_EQ(dialog->property("buttonKey").toString(), QString("Confirm"));
  EXPECT_TRUE(window->isVisible());
  Rureva::ShellHooks::SetRecorderState(nullptr);
  window->hide();

  // Back from the tray in the form it was left in.
  window->showMaximized();
  QCoreApplication::processEvents();  // the state change arrives as an event
  window->hide();
  if (keeps_geometry) {
    // Hidden to the tray, the window is still remembered as maximised.
    QDeadlineTimer written(10000);
    while (!MainWindowIniValue("wasMaximized").toBool() && !written.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_TRUE(MainWindowIniValue("wasMaximized").toBool());
  }
  QMetaObject::invokeMethod(window, "showFromTray");
  QCoreApplication::processEvents();
  EXPECT_EQ(window->visibility(), QWindow::Maximized);
  window->showNormal();
  QCoreApplication::processEvents();
  window->hide();
  QMetaObject::invokeMethod(window, "showFromTray");
  QCoreApplication::processEvents();
  EXPECT_EQ(window->visibility(), QWindow::Windowed);
  window->hide();
  if (!keeps_geometry) GTEST_FAIL() << "qml6-module-qt-labs-settings is not installed: the window keeps no size";
}

}  // namespace
