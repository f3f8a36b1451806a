#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include <functional>
#include <string>

class QObject;
class QQmlApplicationEngine;
class QQuickWindow;

namespace atelier {
class IAppMonitor;
}  // namespace atelier

namespace Rureva {

constexpr int kRestartExitCode = 711;
extern const char* const kMainQmlUrl;
extern const char* const kMainWindowName;

// What a second start hands to the running instance: nothing when the first
// argument after the program is exactly "Restart", else every argument, the
// program first, joined without separators.
bool ShouldForwardToPrimary(const QStringList& arguments);
QByteArray SecondStartMessage(const QStringList& arguments);

// Registers the application's QML types, singletons and QML-file singletons.
void RegisterQmlTypes();

// The main window among the engine's objects; logs and returns null when it
// is missing.
QQuickWindow* FindMainWindow(QQmlApplicationEngine* engine);
// Shows, raises and activates the main window.
void ShowMainWindow(QQmlApplicationEngine* engine);

// Reads the microphone and camera permissions, asks for those not yet
// decided, and has the permission notice shown when one was denied.
void CheckCapturePermissions();

// Close reason reported for an event-loop exit code.
std::string CloseReasonForExitCode(int code);

// The end of the process, replaceable for tests.
struct ShutdownActions {
  std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
  std::function<void(int status)> endProcess;
};
ShutdownActions DefaultShutdownActions();

// A running or paused recording is stopped with the finish reason of an
// application close; returns once the recorder is idle (its movie finished
// and closed), processing events meanwhile, or after a time-out.
void FinishRecordingBeforeExit();

// SIGTERM and SIGINT end the event loop like a quit from the tray, so that
// the shutdown runs; a second one ends the process at once. `context` owns
// the watcher.
void QuitOnTerminationSignals(QObject* context);

// Shuts the first instance down after the event loop returned `code`:
// finishes a running recording, closes the preview, relaunches on the restart code, reports the close,
// stops analytics and crash capture, writes the settings and ends the
// process without running destructors.
void ShutdownAndExit(int code, atelier::IAppMonitor* crash_monitor, const ShutdownActions& actions);

// The whole application: returns 0 in a second instance; the first instance
// ends its process itself.
int RunApplication(int argc, char** argv);

}  // namespace Rureva
