// A user at the real application: linked with the application's own entry
// point (its services, start-up and shutdown unchanged), this only acts as
// the interface and the window system would: it reads and calls what the
// QML sees, clicks the tray and the exit dialog, and reports what it saw.
//   APP_DRIVER_SCENARIO  track | record-tray | record-close | record-term |
//                        record-hide | preview | preset-reload | idle | remote |
//                        teleprompter | effects | microphone | effects-page
//                        (idle: previews until the application is told to quit)
//   APP_DRIVER_OUT       file the driver appends its lines to
//   APP_DRIVER_SHOT      where effects-page saves a picture of the window
// Every scenario first waits for the simulated camera's live preview.
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/qpa/qwindowsysteminterface.h>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlExpression>
#include <QtQuick/QQuickItem>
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
#include "utilities/helper/path_helper.h"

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
  } else if (name == "teleprompter") {
    // What the main window's QML sees of the teleprompter; then its entry is
    // clicked, a script written and opened in the player.
    script->steps.push_back([] {
      const QByteArray seen = DriverEval("typeof TeleprompterViewModel").toString().toUtf8() + " " +
                              DriverEval("typeof TeleprompterController").toString().toUtf8() + " " +
                              DriverEval("typeof TeleprompterTextLayout").toString().toUtf8() + " " +
                              DriverEval("teleprompterLoader.status === Loader.Ready").toString().toUtf8();
      DriverSay("teleprompter-registered " + seen);
      QObject* entry = DriverFind([](QObject* o) { return o->objectName() == QLatin1String("teleprompterEntry"); });
      if (entry == nullptr || !entry->property("visible").toBool()) {
        DriverSay("error no teleprompter entry");
        QCoreApplication::quit();
        return true;
      }
      QMetaObject::invokeMethod(entry, "clicked");
      return true;
    });
    script->steps.push_back([] {
      for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w->objectName() != QLatin1String("teleprompterManager") || !w->isVisible()) continue;
        DriverSay("teleprompter-manager-shown");
        const int id = DriverEval("TeleprompterViewModel.createScript('From the driver', 'Hello from the driver')").toInt();
        DriverEval(QStringLiteral("TeleprompterController.startPausedOrActivate(%1)").arg(id));
        return true;
      }
      return false;
    });
    script->steps.push_back([] {
      for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w->objectName() != QLatin1String("teleprompterPlayer") || !w->isVisible()) continue;
        DriverSay("teleprompter-player-shown " + DriverEval("TeleprompterController.activeScriptTitle").toString().toUtf8());
        QCoreApplication::quit();
        return true;
      }
      return false;
    });
  } else if (name == "effects") {
    // The effect pages' singletons as the interface sees them, and one
    // change through them that the active camera's record must keep.
    script->steps.push_back([] {
      for (const char* singleton : {"VirtualController", "VirtualCamInstall", "BackgroundBlur", "ColorPicker",
                                    "BeautyInfo", "BeautyTemplateInfo"}) {
        const QString type = DriverEval(QStringLiteral("typeof %1").arg(QLatin1String(singleton))).toString();
        DriverSay(QByteArray("singleton ") + singleton + " " + type.toUtf8());
      }
      DriverSay("serial " + DriverEval("Controller.camera.serialNum").toString().toUtf8());
      DriverEval("VirtualController.blurRadius = 33");
      DriverSay("blur-radius " + QByteArray::number(DriverEval("VirtualController.blurRadius").toInt()));
      DriverSay("params-file " +
                (Rureva::PathHelper::GetVirtualCameraDocumentPath() + "/virtual_camera_params.json").toUtf8());
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "microphone") {
    // The microphones the interface lists and the one chosen for it; then,
    // once a microphone named "SecondMic" has come, the user chooses it and
    // records.
    script->steps.push_back([] {
      if (DriverEval("AudioController.audioDevices.length").toInt() == 0) return false;
      DriverSay("microphones " + DriverEval("AudioController.audioDevices.join('|')").toString().toUtf8());
      DriverSay("chosen " +
                DriverEval("AudioController.audioDevices[AudioController.audioDeviceIndex]").toString().toUtf8());
      return true;
    });
    script->steps.push_back([] {
      const int index = DriverEval("AudioController.audioDevices.indexOf('SecondMic')").toInt();
      if (index < 0) return false;
      DriverSay("microphone-added " + DriverEval("AudioController.audioDevices.join('|')").toString().toUtf8());
      DriverEval(QStringLiteral("AudioController.audioDeviceIndex = %1").arg(index));
      DriverSay("chosen-after " +
                DriverEval("AudioController.audioDevices[AudioController.audioDeviceIndex]").toString().toUtf8());
      return true;
    });
    DriverAddRecordingSteps(script.get());
  } else if (name == "effects-page") {
    // The main window's effects entry is clicked; the virtual camera's
    // effect page must then be what the window shows.
    script->steps.push_back([] {
      QObject* entry = DriverFind([](QObject* o) { return o->objectName() == QLatin1String("effectsEntry"); });
      if (entry == nullptr) return false;
      DriverSay("effects-before " + QByteArray(DriverFind([](QObject* o) {
                                                 return o->objectName() == QLatin1String("virtualCameraEffectsPage");
                                               }) != nullptr
                                                   ? "loaded"
                                                   : "absent"));
      QMetaObject::invokeMethod(entry, "clicked");
      return true;
    });
    script->steps.push_back([] {
      auto* page = qobject_cast<QQuickItem*>(
          DriverFind([](QObject* o) { return o->objectName() == QLatin1String("virtualCameraEffectsPage"); }));
      if (page == nullptr || !page->isVisible() || page->width() <= 0) return false;
      const QRectF rect = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
      DriverSay("effects-page-shown " + QByteArray::number(qRound(rect.x())) + " " +
                QByteArray::number(qRound(rect.y())) + " " + QByteArray::number(qRound(rect.width())) + " " +
                QByteArray::number(qRound(rect.height())));
      DriverSay("current-page " + DriverEval("mainWin.currentPage").toString().toUtf8());
      return true;
    });
    script->steps.push_back([] {
      const QString shot = qEnvironmentVariable("APP_DRIVER_SHOT");
      if (!shot.isEmpty()) {
        QQuickWindow* window = DriverMainWindow();
        if (window == nullptr || !window->isExposed()) return false;
        const QImage image = window->grabWindow();
        DriverSay("shot " + QByteArray(image.save(shot) ? "saved" : "failed"));
      }
      QCoreApplication::quit();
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
