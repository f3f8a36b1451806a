/*
 * Carries the process from its first settings to its end. RunApplication sets the application's
 * identity, hands a second start over to the running instance, then prepares logging, signals,
 * controllers and QML types before it loads the main QML file and enters the event loop. The
 * loop's exit code goes to ShutdownAndExit, which finishes a recording, saves the settings, may
 * relaunch the program and ends the process. Much of this depends on order: names precede paths,
 * type registration precedes loading, and settings are written before a successor starts.
 */
#include "main/startup.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QImageReader>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app_service_hooks.h"
#include "app/flu_frameless.h"
#include "app/rureva_application.h"
#include "app_monitor/app_monitor.h"
#include "llog/llog.h"
#include "main/log_init.h"
#include "main/simulated_camera.h"
#include "main/whiteboard_tags.h"
#include "virtual_camera_controller/whiteboard_camera_detector.h"
#include "modules/develop/develop_model.h"
#include "modules/guide/beginner_guide.h"
#include "modules/spline/spline.h"
#include "modules/spline/spline_manager.h"
#include "modules/systemtray/system_tray_icon.h"
#include "modules/translation/crv_translator.h"
#include "settings/app_settings.h"
#include "utilities/build_info.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/qml_helper.h"
#include "virtualcameraclient/virtual_cam_stream_format.h"
#include "utilities/mac/mac_ui_helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

const char* const kMainQmlUrl = "qrc:/qml/qml/rureva.qml";
const char* const kMainWindowName = "mainWin";

namespace {

using StartupClock = std::chrono::steady_clock;

// The recorder's state numbers and the finish reason of a recording ended
// by quitting the application.
constexpr int kRecorderIdle = 0;
constexpr int kRecorderRecording = 2;
constexpr int kRecorderPaused = 3;
constexpr int kFinishRecordReasonAppClosed = 3;
// Finishing a movie writes what is still queued and its index; far longer
// than that means the writer is stuck, and the process ends regardless.
constexpr int kRecordingFinishTimeoutMs = 60000;

// The signal handler writes to index 1 and the notifier reads from index 0. A value of -1 at index
// 0 also means that no watcher has been installed.
int g_quit_signal_fds[2] = {-1, -1};

// Runs in signal context, where neither Qt nor the log may be used, so it only writes one byte and
// leaves the rest to the event loop. errno is put back because the interrupted code may be about
// to read it.
extern "C" void StartupQuitSignalHandler(int) {
  const int saved = errno;
  const char byte = 1;
  // The result can be ignored: when the socket buffer is full, the unread bytes in it already wake
  // the notifier.
  const ssize_t written = ::write(g_quit_signal_fds[1], &byte, 1);
  (void)written;
  errno = saved;
}

void LogStepCost(const char* text, StartupClock::time_point since) {
  // The division drops the fraction, so 1999999 ns is logged as 1 ms.
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(StartupClock::now() - since).count();
  LLOGI << text << ns / 1000000 << " ms";
}

// findChild looks at descendants only, so the root itself has to be tested first.
QQuickWindow* FindWindowIn(QObject* root, const QString& name) {
  if (auto* window = qobject_cast<QQuickWindow*>(root)) {
    if (window->objectName() == name) return window;
  }
  return root->findChild<QQuickWindow*>(name, Qt::FindChildrenRecursively);
}

// Step 4 of the start-up: the application-local data folder must exist
// before anything writes there.
void EnsureAppLocalDataFolder() {
  const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
  const QString first = locations.value(0);
  // value(0) yields an empty string for an empty list, which counts as failure just as a folder
  // that cannot be created does.
  if (!first.isEmpty() && (QDir(first).exists() || QDir().mkpath(first))) return;
  std::fputs("failed to create log dir\n", stderr);
  // Qt puts the organization name into this path, so clearing it changes the location for every
  // later lookup, starting with the one logged here.
  QCoreApplication::setOrganizationName(QString());
  LLOGI << "app_location: "
        << QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0).toStdString();
}

}  // namespace

// Only position 1 counts: {"app", "Restart"} gives false, while {"app"} and {"app", "x",
// "Restart"} give true. The list size is tested first because at(1) needs two entries.
bool ShouldForwardToPrimary(const QStringList& arguments) {
  return !(arguments.size() > 1 && arguments.at(1) == QLatin1String(RurevaApplication::kRestartArgument));
}

// {"app", "--x", "y"} becomes "app--xy"; the receiver gets one text with no boundaries between the
// arguments.
QByteArray SecondStartMessage(const QStringList& arguments) { return arguments.join(QString()).toUtf8(); }

// Has to run before the engine loads the main file, since QML resolves its imports against these
// registrations. The singleton instances are handed over as existing objects and must outlive the
// engine that uses them.
void RegisterQmlTypes() {
  AppServiceHooks::RegisterQmlTypes();
  AppServiceHooks::RegisterTeleprompterQmlTypes();
  qmlRegisterSingletonInstance("Rureva", 1, 0, "SplineManager", SplineManager::Singleton());
  qmlRegisterUncreatableType<ControlPoint>("Rureva", 1, 0, "ControlPoint",
                                           QStringLiteral("control points come from the SplineManager"));
  qmlRegisterSingletonInstance("Rureva", 1, 0, "BeginnerGuide", BeginnerGuide::Singleton());
  qmlRegisterSingletonInstance("Rureva", 1, 0, "QmlHelper", QmlHelper::Singleton());
  qmlRegisterSingletonInstance("Rureva", 1, 0, "Settings", AppSettings::Singleton());
  qmlRegisterSingletonInstance("Rureva", 1, 0, "VirtualCamStreamFormat", VirtualCamStreamFormat::Singleton());
  qmlRegisterSingletonInstance("Corv.ts", 1, 0, "CorvTS", CrvTranslator::GetInstance());
  qmlRegisterUncreatableType<Develop>("Rureva", 1, 0, "Develop", QStringLiteral("Develop cannot be created"));
  qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/qml/custom/CrvUI.qml")), "CrvUI", 1, 0, "CrvUI");
  qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/qml/custom/CrvIcon.qml")), "CrvIcon", 1, 0, "CrvIcon");
  qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/qml/custom/CustomTranslation.qml")), "CrvTS", 1, 0, "TS");
  qmlRegisterType<SystemTrayIcon>("SystemTrayIcon", 1, 0, "SystemTrayIcon");
  qmlRegisterType<FluFrameless>("FluFrameless", 1, 0, "FluFrameless");
}

QQuickWindow* FindMainWindow(QQmlApplicationEngine* engine) {
  const QList<QObject*> roots = engine->rootObjects();
  if (roots.isEmpty()) {
    LLOGE << "qml_obj_lists is Empty";
    return nullptr;
  }
  // Only the first root object and its descendants are searched.
  QQuickWindow* window = FindWindowIn(roots.first(), QString::fromLatin1(kMainWindowName));
  if (window == nullptr) LLOGE << "main_win is Empty";
  return window;
}

void ShowMainWindow(QQmlApplicationEngine* engine) {
  if (QQuickWindow* window = FindMainWindow(engine)) {
    window->show();
    window->raise();
    window->requestActivate();
  }
}

// Both states are read without a prompt before any prompt is made. The notice depends on these
// first readings: with microphone 0 and camera 2, the microphone is asked for and the notice is
// shown for the camera alone, whatever the answer to the prompt.
void CheckCapturePermissions() {
  const int microphone = CheckPermissionWithPrompt(MacPermissionType::Microphone, false);
  const int camera = CheckPermissionWithPrompt(MacPermissionType::Camera, false);
  if (microphone == 0) CheckPermissionWithPrompt(MacPermissionType::Microphone, true);
  if (camera == 0) CheckPermissionWithPrompt(MacPermissionType::Camera, true);
  if (microphone == 2 || camera == 2) {
    ShellHooks::ShowSystemPermissions(true, microphone == 2, camera == 2);
  }
}

// 711 gives "others"; any other code gives "system_tray", including the -1 of a main QML file that
// failed to load.
std::string CloseReasonForExitCode(int code) { return code == kRestartExitCode ? "others" : "system_tray"; }

ShutdownActions DefaultShutdownActions() {
  ShutdownActions actions;
  actions.startDetached = [](const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
  };
  actions.endProcess = [](int status) {
    // _exit does not flush the C streams, so their buffered text would be lost without these two
    // calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // No destructors or exit handlers: singletons of every component stay alive
    // until the process is gone.
    ::_exit(status);
  };
  return actions;
}

void FinishRecordingBeforeExit() {
  int state = ShellHooks::RecorderState();
  if (state <= kRecorderIdle) return;
  LLOGI << "a recording is running at quit (recorder state " << state << "), finishing it";
  // The movie is finished on the writer's queue and the recorder hears of it
  // through queued calls: the events go on being processed until it is idle.
  QTimer wake;
  // WaitForMoreEvents blocks until something arrives. The timer makes sure something does about
  // every 20 ms, so the state and the deadline are checked even when the recorder sends nothing.
  wake.start(20);
  const QDeadlineTimer deadline(kRecordingFinishTimeoutMs);
  bool stop_asked = false;
  while (state > kRecorderIdle) {
    // The stop is asked for once, and only in state 2 or 3. In any other positive state the loop
    // keeps waiting until the recorder reaches one of these or becomes idle.
    if (!stop_asked && (state == kRecorderRecording || state == kRecorderPaused)) {
      AppServiceHooks::StopRecording(kFinishRecordReasonAppClosed);
      stop_asked = true;
    }
    // The deadline covers the whole wait, including the time before the stop could be asked for.
    if (deadline.hasExpired()) {
      LLOGE << "the recording did not finish within " << kRecordingFinishTimeoutMs << " ms; quitting anyway";
      return;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    state = ShellHooks::RecorderState();
  }
  LLOGI << "the recording is finished";
}

void QuitOnTerminationSignals(QObject* context) {
  // A repeated call changes nothing; the watcher stays with the context of the first call.
  if (g_quit_signal_fds[0] >= 0) return;
  // Non-blocking, so that the handler's write cannot hang and the draining read ends once the
  // socket is empty. Close-on-exec keeps a relaunched program from inheriting the pair.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_quit_signal_fds) != 0) {
    LLOGE << "cannot watch for termination signals: " << std::strerror(errno);
    return;
  }
  auto* notifier = new QSocketNotifier(g_quit_signal_fds[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier] {
    char bytes[16];
    // The bytes are drained because the notifier keeps firing while unread data remains.
    while (::read(g_quit_signal_fds[0], bytes, sizeof(bytes)) > 0) {
    }
    // The shutdown that follows runs its own loop; a second request ends
    // the process at once, as it would have without this watcher.
    notifier->setEnabled(false);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    LLOGI << "termination requested, quitting";
    QCoreApplication::quit();
  });
  // The handlers are installed last, when the sockets and the notifier exist, so a signal cannot
  // reach the handler while the descriptors are still -1.
  struct sigaction action = {};
  action.sa_handler = StartupQuitSignalHandler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR in code
  // that does not expect it.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

// The order matters: the recording is finished while the preview is still open, and the close is
// reported before analytics stops. With the default actions the call does not return; with
// replaced actions it does if endProcess returns.
void ShutdownAndExit(int code, atelier::IAppMonitor* crash_monitor, const ShutdownActions& actions) {
  // From here on a relaunch may wait for this instance to end instead of
  // handing its arguments to it.
  if (auto* app = qobject_cast<SingleApplication*>(QCoreApplication::instance())) {
    app->stopAcceptingMessages();
  }
  // Processes events while it waits, so queued calls and timers of the application can still run
  // at this point.
  FinishRecordingBeforeExit();
  AppServiceHooks::ClosePreview(true);
  std::string reason = CloseReasonForExitCode(code);
  // The settings reach the disk before a successor can read them and before
  // the process ends without running destructors.
  AppSettings::Singleton()->Sync();
  if (code == kRestartExitCode) {
    LLOGW << "restarting app....";
    // The argument makes ShouldForwardToPrimary false in the successor, so it does not send its
    // arguments to this ending instance.
    const bool started = actions.startDetached(QCoreApplication::applicationFilePath(),
                                               QStringList{QString::fromLatin1(RurevaApplication::kRestartArgument)});
    LLOGI << "Restart return value: " << (started ? 1 : 0);
  }
  AppServiceHooks::ReportCloseApp(reason);
  AppServiceHooks::AnalyticsTerminate();
  if (crash_monitor != nullptr) DestroyAppMonitor(crash_monitor);
  // Writes whatever the steps since the first Sync may have changed in the settings.
  AppSettings::Singleton()->Sync();
  // An exit status keeps only its low eight bits, so 711 would reach the parent as 199 (711 -
  // 512). A restart therefore ends with 0.
  actions.endProcess(code == kRestartExitCode ? 0 : code);
}

int RunApplication(int argc, char** argv) {
  const StartupClock::time_point start = StartupClock::now();

  // The names come before anything that asks for a data folder, because Qt derives the
  // application's paths from them.
  QCoreApplication::setOrganizationDomain(QStringLiteral("corvana.com"));
  QCoreApplication::setOrganizationName(QStringLiteral("Corvana"));
  QCoreApplication::setApplicationName(QStringLiteral("Corvana Veyra Controller"));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(version_num));
  // 0 switches off Qt's limit on the memory a decoded image may take.
  QImageReader::setAllocationLimit(0);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  // Qt accepts the rounding policy only before the application object exists, so this cannot move
  // below its construction.
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
  QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
  qputenv("QT_ENABLE_GLYPH_CACHE_WORKAROUND", "1");

  auto app = std::make_unique<RurevaApplication>(argc, argv);
  EnsureAppLocalDataFolder();

  // A second instance leaves here, before it opens a log, starts crash capture or creates
  // controllers.
  if (app->isSecondary()) {
    const QStringList arguments = QCoreApplication::arguments();
    if (ShouldForwardToPrimary(arguments)) {
      app->sendMessage(SecondStartMessage(arguments), 100, SingleApplication::SendMode::NonBlocking);
    }
    app.reset();
    return 0;
  }

  const std::string day_folder = InitLogPath();
  LogStepCost("RurevaApplication start cost: ", start);
  // Quitting through the event loop lets the shutdown finish a recording.
  QuitOnTerminationSignals(app.get());
  // Runs ahead of CreateControllers, so the simulated kernel is already in place when the
  // controllers are created. Its result is not needed, as a failed start has been logged.
  if (InProcessSimulatorRequested()) StartInProcessSimulator();
  InstallWhiteboardTagDetector();
  LLOGI << "app version: " << AppSettings::Singleton()->getVersion().toStdString();

  StartupClock::time_point step = StartupClock::now();
  SetupDockClickEvent();
  // The time logged under this text is that of SetupDockClickEvent alone.
  LogStepCost("CreateAppMutex and LoadDebugPrivilege cost: ", step);

  step = StartupClock::now();
  atelier::IAppMonitor* crash_monitor = CreateOrGetAppMonitor(atelier::AppMonitorType(0));
  if (crash_monitor != nullptr) {
    // Needs the folder returned by InitLogPath, so crash capture cannot start before the log is
    // set up.
    crash_monitor->InitCrashMonitor(true, "main_process", Helper::GetAnnotations(), day_folder);
  }
  LogStepCost("CreateOrGetAppMonitor cost: ", step);

  step = StartupClock::now();
  app->HandleAppVersionChanged();
  app->SetLanguage();
  app->UpdateTranslation();
  LogStepCost("Language and translation cost: ", step);

  step = StartupClock::now();
  if (!AppServiceHooks::AnalyticsInit()) LLOGI << "analytics: no online service connected";
  LogStepCost("EventTracker init cost: ", step);

  const StartupClock::time_point models = StartupClock::now();
  AppServiceHooks::CreateControllers();
  // Whiteboard detection works once its model lies in the resource folder.
  InstallWhiteboardDetectors();
  AppServiceHooks::CreateMeetingManager();
  RegisterQmlTypes();
  AppServiceHooks::CheckClientUpdate();

  // A local that the normal shutdown does not destroy: the process ends inside ShutdownAndExit,
  // before this scope is left.
  QQmlApplicationEngine engine;
  const QString qml_dir = QCoreApplication::applicationDirPath() + "/qml";
  if (QDir(qml_dir).exists()) {
    LLOGI << "qml dir: " << qml_dir.toStdString();
    engine.addImportPath(qml_dir);
  } else {
    engine.addImportPath(QStringLiteral("qrc:/qt-project.org/imports"));
  }
  // Set before the load, so bindings that read appDir find a value when they are first evaluated.
  engine.rootContext()->setContextProperty(QStringLiteral("appDir"), QCoreApplication::applicationDirPath());
  QObject::connect(&engine, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
    for (const QQmlError& error : warnings) LLOGE << "QML error: " << error.toString().toStdString();
  });
  AppServiceHooks::EngineCreated(&engine);
  LogStepCost("Init model and engine cost: ", models);

  CheckCapturePermissions();

  // Queued, so the handler runs from the event loop and not inside the code that emits the signal.
  QObject::connect(app.get(), &RurevaApplication::deviceChanged, app.get(),
                   [] { AppServiceHooks::DeviceChanged(); }, Qt::QueuedConnection);
  RurevaApplication* app_ptr = app.get();
  QObject::connect(app_ptr, &RurevaApplication::appMousePressEvent, app_ptr,
                   [app_ptr](QObject* watched, QEvent* event) {
                     // The event is gone once delivery ends; the queued call
                     // carries its own copy.
                     std::shared_ptr<QEvent> copy(event->clone());
                     // The watched object may be destroyed before the queued call runs. The
                     // pointer is then null, and null is what AppMousePress receives.
                     QPointer<QObject> target(watched);
                     QMetaObject::invokeMethod(
                         app_ptr, [target, copy] { AppServiceHooks::AppMousePress(target.data(), copy.get()); },
                         Qt::QueuedConnection);
                   });
  QQmlApplicationEngine* engine_ptr = &engine;
  QObject::connect(app_ptr, &SingleApplication::receivedMessage, app_ptr,
                   [engine_ptr](quint32, const QByteArray& message) {
                     AppSettings::Singleton()->AnalyzeParameters(QString::fromUtf8(message));
                     // The shell's hook goes first; the window is looked up in the engine only
                     // when the hook returns false.
                     if (!ShellHooks::ShowMainWindow()) ShowMainWindow(engine_ptr);
                   });
  QObject::connect(AppSettings::Singleton(), &AppSettings::notificationLogged, app_ptr,
                   [engine_ptr] { ShowMainWindow(engine_ptr); });

  LLOGI << "begin load qml";
  const QUrl main_url(QString::fromLatin1(kMainQmlUrl));
  // Connected before load(), because a failure of the main file can be signalled while load() is
  // still running.
  QObject::connect(
      &engine, &QQmlApplicationEngine::objectCreated, app_ptr,
      [main_url](QObject* object, const QUrl& url) {
        // A null object for another URL is ignored; only the main file's failure ends the
        // application.
        if (object == nullptr && url == main_url) {
          LLOGE << "engine load failed";
          // The main file loads before the event loop runs, and an exit asked
          // for then is lost: it is asked for once the loop runs.
          QMetaObject::invokeMethod(
              QCoreApplication::instance(), [] { QCoreApplication::exit(-1); }, Qt::QueuedConnection);
        }
      },
      Qt::AutoConnection);
  engine.load(main_url);
  LLOGI << "end load qml";

  // A zero timer fires once the event loop runs, so the pop-ups start after the remaining steps
  // here.
  QTimer::singleShot(0, app_ptr, [] { AppServiceHooks::StartPopupManager(); });
  AppServiceHooks::ReportOpenApp(false);

  const int code = QApplication::exec();
  ShutdownAndExit(code, crash_monitor, DefaultShutdownActions());
  // Not reached with the default actions, which end the process in the line above.
  return code;
}

}  // namespace Rureva
