// A user at the real application: linked with the application's own entry
// point (its services, start-up and shutdown unchanged), this only acts as
// the interface and the window system would: it reads and calls what the
// QML sees, clicks the tray and the exit dialog, and reports what it saw.
//   APP_DRIVER_SCENARIO  track | record-tray | record-close | record-term |
//                        record-hide | preview | preset-reload | idle | remote |
//                        update
//                        (idle: previews until the application is told to quit)
//   APP_DRIVER_OUT       file the driver appends its lines to
// Every scenario first waits for the simulated camera's live preview.
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/qpa/qwindowsysteminterface.h>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlExpression>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include <functional>
#include <memory>
#include <vector>

#include "camera/camera_corv.h"
#include "main/simulated_camera.h"
#include "sim/sim_camera.h"
#include "utilities/helper/json_helper.h"

namespace {

void DriverSay(const QByteArray& line) {
  QFile out(qEnvironmentVariable("APP_DRIVER_OUT"));
  if (out.open(QIODevice::Append)) out.write(line + "\n");
}

QQuickWindow* DriverMainWindow() {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->objectName() == QLatin1String("mainWin")) return qobject_cast<QQuickWindow*>(w);
  }
  return nullptr;
}

// Evaluates `expression` as the main window's QML would.
QVariant DriverEval(const QString& expression) {
  QQuickWindow* window = DriverMainWindow();
  if (window == nullptr || qmlContext(window) == nullptr) return QVariant();
  QQmlExpression e(qmlContext(window), window, expression);
  const QVariant value = e.evaluate();
  if (e.hasError()) {
    DriverSay("error " + e.error().toString().toUtf8());
    return QVariant();
  }
  return value;
}

QObject* DriverFind(const std::function<bool(QObject*)>& match) {
  QQuickWindow* window = DriverMainWindow();
  if (window == nullptr) return nullptr;
  for (QObject* o : window->findChildren<QObject*>()) {
    if (match(o)) return o;
  }
  return nullptr;
}

QSystemTrayIcon* DriverTray() {
  return qobject_cast<QSystemTrayIcon*>(DriverFind([](QObject* o) { return qobject_cast<QSystemTrayIcon*>(o); }));
}

QObject* DriverExitDialog() {
  return DriverFind([](QObject* o) { return o->objectName() == QLatin1String("exitDialog"); });
}

// A scenario is a list of steps; a step returns true when it is done and
// the next one may run. Steps are polled from the event loop.
struct DriverScript {
  std::vector<std::function<bool()>> steps;
  size_t next = 0;
};

bool DriverPreviewing() {
  if (!DriverEval("Controller.camera !== null && Previewer.state === 4").toBool()) return false;
  DriverSay("previewing " + DriverEval("Controller.camera.serialNum").toString().toUtf8());
  return true;
}

void DriverAddRecordingSteps(DriverScript* script) {
  script->steps.push_back([] {
    DriverEval("Previewer.startRecording()");
    return true;
  });
  // A few seconds of movie, so that a lost end would show.
  script->steps.push_back([] {
    if (DriverEval("Previewer.recorderState").toInt() != 2) return false;
    if (DriverEval("Previewer.recordingTime").toString() < QLatin1String("00:02")) return false;
    DriverSay("recording " + DriverEval("Settings.recordingPath").toString().toUtf8());
    return true;
  });
}

void DriverAddAcceptExitDialog(DriverScript* script) {
  script->steps.push_back([] {
    QObject* dialog = DriverExitDialog();
    if (dialog == nullptr || !dialog->property("visible").toBool()) return false;
    DriverSay("asked " + dialog->property("titleKey").toString().toUtf8());
    QMetaObject::invokeMethod(dialog, "accept");
    return true;
  });
}

std::shared_ptr<DriverScript> DriverScenario(const QByteArray& name) {
  auto script = std::make_shared<DriverScript>();
  script->steps.push_back(DriverPreviewing);
  if (name == "track") {
    script->steps.push_back([] {
      // The platform reports a double click on the tray icon.
      QSystemTrayIcon* tray = DriverTray();
      if (tray == nullptr) return false;
      emit tray->activated(QSystemTrayIcon::DoubleClick);
      DriverEval("Controller.camera.autoTrackClicked(1)");
      return true;
    });
    script->steps.push_back([] {
      if (DriverEval("Controller.camera.videoMode").toInt() != 1) return false;
      DriverSay("tracking");
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "record-tray") {
    DriverAddRecordingSteps(script.get());
    script->steps.push_back([] {
      QSystemTrayIcon* tray = DriverTray();
      if (tray == nullptr || tray->contextMenu() == nullptr) return false;
      tray->contextMenu()->actions().last()->trigger();
      return true;
    });
    DriverAddAcceptExitDialog(script.get());
  } else if (name == "record-close") {
    DriverAddRecordingSteps(script.get());
    script->steps.push_back([] {
      // The settings page's choice: the close button quits.
      DriverEval("Settings.closeWindowType = 1");
      DriverMainWindow()->close();
      return true;
    });
    DriverAddAcceptExitDialog(script.get());
  } else if (name == "record-term") {
    DriverAddRecordingSteps(script.get());
  } else if (name == "record-hide") {
    DriverAddRecordingSteps(script.get());
    script->steps.push_back([] {
      QWindowSystemInterface::handleApplicationStateChanged(Qt::ApplicationHidden);
      return true;
    });
    script->steps.push_back([] {
      if (DriverEval("Previewer.recorderState").toInt() != 0) return false;
      DriverSay("stopped");
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "preview") {
    script->steps.push_back([] {
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "update") {
    // The client update task as the about page sees it, once its first
    // check has ended.
    script->steps.push_back([] {
      const QVariant state = DriverEval("AppUpgradeTask.state");
      if (!state.isValid() || state.toInt() == 1) return false;
      DriverSay("update-state " + QByteArray::number(state.toInt()) + " " +
                DriverEval("AppUpgradeTask.curVersion").toString().toUtf8());
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "remote") {
    // The page address the interface shows as a QR code, once the
    // remote-control server listens; then the camera's brightness as the
    // phone sets it.
    script->steps.push_back([] {
      const QString url = DriverEval("Controller.serverInfo").toString();
      if (!url.contains("port=") || url.contains("port=0&")) return false;
      DriverSay("remote-url " + url.toUtf8());
      return true;
    });
    script->steps.push_back([] {
      if (DriverEval("Math.round(Controller.camera.brightness() * 100)").toInt() != 30) return false;
      DriverSay("camera-brightness 30");
      return true;
    });
  } else if (name == "preset-reload") {
    // The camera's own preset button stores a scene in slot 1 and makes it
    // the current one; the camera then reports changed preset data, once
    // for the first load of the scene and again for the reload that takes
    // the current scene's thumbnail.
    script->steps.push_back([] {
      auto* camera = qobject_cast<Rureva::CameraCorv*>(DriverEval("Controller.camera").value<QObject*>());
      auto ext = camera ? camera->GetUVCExtCamera() : nullptr;
      if (!ext) return false;
      PTZInfo ptz;
      ptz.yaw = 100;
      ptz.pitch = -50;
      ptz.zoom = 150;
      if (!ext->SyncPresetInfoToCamera(Rureva::JsonHelper::ToLocalPresetInfo(ptz, 1, QStringLiteral("Door"))) ||
          !ext->SetCurrentPresetId(1)) {
        DriverSay("error the camera did not take the preset");
      }
      return true;
    });
    script->steps.push_back([] {
      auto* camera = qobject_cast<Rureva::CameraCorv*>(DriverEval("Controller.camera").value<QObject*>());
      if (camera == nullptr) return false;
      for (const PresetSceneInfo& scene : camera->GetPresetSceneInfos()) {
        if (scene.id == 1 && scene.selected && !scene.thumbnail.isEmpty() && !scene.thumbnail.startsWith("qrc:")) {
          DriverSay("scene-thumbnail " + scene.thumbnail.toUtf8());
          QCoreApplication::quit();
          return true;
        }
      }
      // The camera takes one report of changed presets every few seconds.
      for (const auto& sim_camera : Rureva::InProcessSimulatedCameras()) {
        sim_camera->CameraSideChange(sim::Unit::kXu1, 0, {}, 21);
      }
      return false;
    });
  }
  return script;
}

void StartAppDriver() {
  const QByteArray name = qgetenv("APP_DRIVER_SCENARIO");
  if (name.isEmpty()) return;
  auto script = DriverScenario(name);
  auto* poll = new QTimer(QCoreApplication::instance());
  QObject::connect(poll, &QTimer::timeout, poll, [script, poll] {
    while (script->next < script->steps.size() && script->steps[script->next]()) ++script->next;
    if (script->next == script->steps.size()) poll->stop();
  });
  poll->start(50);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartAppDriver)
