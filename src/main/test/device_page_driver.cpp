// A user at the real application's device page and camera settings: linked
// with the application's own entry point, this clicks the window's items as
// the window system would deliver the clicks, and reports what the window
// shows. Steps run in the order given:
//   DEVICE_DRIVER_STEPS  comma-separated:
//     settings=<brightness>  sets the brightness (percent, as its slider shows
//                            it) as the slider does, saves the current view
//                            as a preset and turns tracking on
//     report=<b>:<n>[:track] says what the window shows: the brightness,
//                            the number of presets, whether tracking is on
//                            and the firmware version on the device page,
//                            once the brightness is <b>, <n> presets are
//                            listed and tracking is as given (or 20 s passed)
//     export=<folder>        saves the camera's log into <folder> from the
//                            device page
//     upgrade=<file>         installs <file> from the developer page and
//                            says how it ended and what the page showed
//     service=<b>:<zoom>:<pan>:<tilt>
//                            waits until the preview shows new frames (or
//                            60 s passed) and says how many arrived and
//                            whether the window calls the camera's
//                            connection abnormal; then moves the brightness
//                            slider to <b>, the zoom slider to <zoom> and
//                            the gimbal to <pan>,<tilt> degrees
//     hold=<file>            waits until <file> exists (the test's go-ahead)
//     client-check           clicks "Check for updates" on the settings
//                            page and says the notification shown within
//                            20 s (or "none")
//     send                   sends the logs to support from the device page
//                            and says the notification and the error line
//                            it showed
//     check                  clicks "Check for update" on the device page
//                            and says the notification the page shows
//                            within 20 s (or "none")
//     quit
//   DEVICE_DRIVER_OUT      file the driver appends its lines to
// Every run first waits for a camera whose settings the window shows.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlExpression>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <functional>
#include <memory>
#include <vector>

#include "driver_window.h"

namespace {

void DeviceSay(const QByteArray& line) { driver::SayTo("DEVICE_DRIVER_OUT", line); }

QQuickWindow* DeviceMainWindow() { return driver::MainWindow(); }

QVariant DeviceEval(const QString& expression) { return driver::Eval(expression, "DEVICE_DRIVER_OUT"); }

// Pop-ups live in the window's overlay, beside the content item.
QQuickItem* DeviceItem(const QString& name) {
  QQuickWindow* window = DeviceMainWindow();
  if (window == nullptr) return nullptr;
  QQuickItem* root = window->contentItem();
  while (root->parentItem() != nullptr) root = root->parentItem();
  return driver::ItemIn(root, name);
}

bool DeviceShown(QQuickItem* item) {
  return item != nullptr && item->isVisible() && item->width() > 0 && item->height() > 0;
}

// A left click in the middle of a visible item, through the window.
bool DeviceClick(const QString& name) {
  QQuickItem* item = DeviceItem(name);
  QQuickWindow* window = DeviceMainWindow();
  if (!DeviceShown(item) || !item->isEnabled() || window == nullptr) {
    if (qEnvironmentVariableIsSet("DEVICE_DRIVER_DEBUG")) {
      DeviceSay("debug cannot click " + name.toUtf8() + " " + QByteArray::number(item != nullptr) + " " +
                QByteArray::number(item && item->isVisible()) + " " + QByteArray::number(item ? item->width() : -1));
    }
    return false;
  }
  const QPointF local(item->width() / 2, item->height() / 2);
  const QPointF scene = item->mapToScene(local);
  const QPointF global = item->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, scene, scene, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(window, &release);
  return true;
}

// The device page (a pop-up, made the first time its entry is clicked).
QObject* DevicePage() {
  QQuickItem* loader = DeviceItem("devicePageLoader");
  return loader != nullptr ? loader->property("item").value<QObject*>() : nullptr;
}

bool DeviceOpenPage(int tab) {
  QObject* page = DevicePage();
  if (page == nullptr || !page->property("opened").toBool()) {
    DeviceClick("deviceEntry");
    return false;
  }
  page->setProperty("section", tab);
  return true;
}

// The brightness as its slider shows it: a percentage of the camera's range.
int DeviceShownBrightness() { return qRound(DeviceEval("ImageParamController.brightness").toDouble() * 100); }

struct DeviceScript {
  std::vector<std::function<bool()>> steps;
  size_t next = 0;
};

// Frames the preview's video output has received since the driver began.
int& DevicePreviewFrames() {
  static int frames = 0;
  return frames;
}

// Counts the frames that reach the camera page's picture; false until its
// video output exists.
bool DeviceWatchPreview() {
  static QPointer<QVideoSink> watched;
  if (watched) return true;
  QQuickItem* output = DeviceItem("previewOutput");
  auto* sink = output ? qobject_cast<QVideoSink*>(output->property("videoSink").value<QObject*>()) : nullptr;
  if (sink == nullptr) return false;
  watched = sink;
  QObject::connect(sink, &QVideoSink::videoFrameChanged, sink, [](const QVideoFrame& frame) {
    if (frame.isValid()) ++DevicePreviewFrames();
  });
  return true;
}

void DeviceAddSteps(DeviceScript* script, const QString& step) {
  const QString value = step.section('=', 1);
  if (step.startsWith("settings=")) {
    const int brightness = value.toInt();
    script->steps.push_back([brightness] {
      // As the slider does when the user lets go of it.
      DeviceEval(QStringLiteral("ImageParamController.setBrightness(%1, false, false)").arg(brightness / 100.0));
      DeviceEval("PresetSceneManager.add()");
      DeviceEval("Controller.camera.autoTrackClicked(1)");
      return true;
    });
    script->steps.push_back([brightness] {
      if (DeviceShownBrightness() != brightness) return false;
      if (!DeviceEval("Controller.camera.autoTrackingMode").toBool()) return false;
      if (DeviceEval("PresetSceneManager.presetSceneCount").toInt() < 1) return false;
      DeviceSay("set " + QByteArray::number(brightness) + " " +
                DeviceEval("PresetSceneManager.presetSceneCount").toString().toUtf8());
      return true;
    });
  } else if (step.startsWith("report=")) {
    const int brightness = value.section(QLatin1Char(':'), 0, 0).toInt();
    const int presets = value.section(':', 1, 1).toInt();
    const bool tracking = value.section(':', 2, 2) == QLatin1String("track");
    auto since = std::make_shared<QElapsedTimer>();
    script->steps.push_back([brightness, presets, tracking, since] {
      if (!since->isValid()) since->start();
      const bool settled = DeviceShownBrightness() == brightness &&
                           DeviceEval("Controller.camera.autoTrackingMode").toBool() == tracking &&
                           DeviceEval("PresetSceneManager.presetSceneCount").toInt() == presets;
      if (!settled && since->elapsed() < 20000) return false;
      if (qEnvironmentVariableIsSet("DEVICE_DRIVER_DEBUG")) {
        DeviceSay("debug settled " + QByteArray::number(DeviceShownBrightness()) + " " +
                  DeviceEval("PresetSceneManager.presetSceneCount").toString().toUtf8());
      }
      if (!DeviceOpenPage(0)) return false;
      QQuickItem* version = DeviceItem("deviceFirmwareVersion");
      if (!DeviceShown(version) || version->property("text").toString().isEmpty()) return false;
      DeviceSay("shows " + QByteArray::number(DeviceShownBrightness()) + " " +
                DeviceEval("PresetSceneManager.presetSceneCount").toString().toUtf8() + " track=" +
                (DeviceEval("Controller.camera.autoTrackingMode").toBool() ? "1 " : "0 ") +
                version->property("text").toString().toUtf8());
      DeviceClick("deviceCloseButton");
      return true;
    });
  } else if (step.startsWith("export=")) {
    auto started = std::make_shared<bool>(false);
    script->steps.push_back([value, started] {
      if (!DeviceOpenPage(1)) return false;
      QQuickItem* folder = DeviceItem("deviceLogFolder");
      if (!DeviceShown(folder)) return false;
      folder->setProperty("text", value);
      *started = DeviceClick("deviceExportLogButton");
      return *started;
    });
    script->steps.push_back([] {
      if (DeviceEval("CameraLogExport.running").toBool()) return false;
      QQuickItem* result = DeviceItem("deviceLogResult");
      if (!DeviceShown(result)) return false;
      DeviceSay("exported " + DeviceEval("CameraLogExport.exportedFolder").toString().toUtf8() + " | " +
                result->property("text").toString().toUtf8());
      return true;
    });
  } else if (step.startsWith("upgrade=")) {
    script->steps.push_back([value] {
      if (!DeviceOpenPage(2)) return false;
      QQuickItem* file = DeviceItem("devFirmwareFile");
      if (!DeviceShown(file)) return false;
      file->setProperty("text", value);
      return DeviceClick("devUpgradeButton");
    });
    script->steps.push_back([] {
      const int state = DeviceEval("Controller.develop.upgradeState").toInt();
      // 3 failed, 5 succeeded.
      if (state != 3 && state != 5) return false;
      QQuickItem* shown = DeviceItem("devUpgradeState");
      DeviceSay("upgrade " + QByteArray::number(state) + " | " +
                (DeviceShown(shown) ? shown->property("text").toString().toUtf8() : QByteArray()));
      return true;
    });
  } else if (step.startsWith("service=")) {
    const int brightness = value.section(':', 0, 0).toInt();
    const double zoom = value.section(':', 1, 1).toDouble();
    const int pan = value.section(':', 2, 2).toInt();
    const int tilt = value.section(':', 3, 3).toInt();
    struct Wait {
      QElapsedTimer since;
      int base = 0;
    };
    auto wait = std::make_shared<Wait>();
    script->steps.push_back([wait] {
      if (!wait->since.isValid()) {
        wait->since.start();
        wait->base = DevicePreviewFrames();
      }
      // Thirty new frames: a second of the camera's picture, not a frame
      // left in a queue from before.
      const bool flowing = DevicePreviewFrames() - wait->base >= 30;
      const bool camera = DeviceEval("Controller.camera !== null").toBool();
      if ((!flowing || !camera) && wait->since.elapsed() < 60000) return false;
      DeviceSay("service frames=" + QByteArray::number(DevicePreviewFrames() - wait->base) +
                " abnormal=" + (DeviceEval("Controller.cameraInitFailed").toBool() ? "1" : "0"));
      return true;
    });
    script->steps.push_back([brightness, zoom, pan, tilt] {
      // As the sliders do when the user lets go of them, and the gimbal
      // as the phone sends a position.
      DeviceEval(QStringLiteral("ImageParamController.setBrightness(%1, false, false)").arg(brightness / 100.0));
      DeviceEval(QStringLiteral("PtzController.setZoom(%1)").arg(zoom));
      DeviceEval(QStringLiteral("PtzController.setPanTilt(%1, %2)").arg(pan).arg(tilt));
      DeviceSay("commands sent");
      return true;
    });
  } else if (step == "check") {
    auto since = std::make_shared<QElapsedTimer>();
    script->steps.push_back([since] {
      if (!DeviceOpenPage(0)) return false;
      QQuickItem* toast = DeviceItem("deviceToast");
      if (toast != nullptr) toast->setVisible(false);
      if (!DeviceClick("deviceCheckUpdateButton")) return false;
      since->start();
      return true;
    });
    script->steps.push_back([since] {
      QQuickItem* toast = DeviceItem("deviceToast");
      const bool shown = DeviceShown(toast);
      if (!shown && since->elapsed() < 20000) return false;
      DeviceSay("check " + (shown ? toast->property("text").toString().toUtf8() : QByteArray("none")));
      DeviceClick("deviceCloseButton");
      return true;
    });
  } else if (step == "client-check") {
    auto since = std::make_shared<QElapsedTimer>();
    script->steps.push_back([since] {
      QQuickWindow* window = DeviceMainWindow();
      if (window == nullptr) return false;
      window->setProperty("currentPage", 3);
      if (!DeviceShown(DeviceItem("checkUpdateButton"))) {
        DeviceClick("aboutSection");
        return false;
      }
      if (!DeviceClick("checkUpdateButton")) return false;
      since->start();
      return true;
    });
    script->steps.push_back([since] {
      QQuickItem* text = DeviceItem("updateNoticeText");
      const bool shown = DeviceShown(text);
      if (!shown && since->elapsed() < 20000) return false;
      DeviceSay("client-check " + (shown ? text->property("text").toString().toUtf8() : QByteArray("none")));
      DeviceMainWindow()->setProperty("currentPage", 0);
      return true;
    });
  } else if (step == "send") {
    auto since = std::make_shared<QElapsedTimer>();
    script->steps.push_back([since] {
      if (!DeviceOpenPage(1)) return false;
      QQuickItem* toast = DeviceItem("deviceToast");
      if (toast != nullptr) toast->setVisible(false);
      if (!DeviceClick("supportLogSend")) return false;
      since->start();
      return true;
    });
    script->steps.push_back([since] {
      QQuickItem* toast = DeviceItem("deviceToast");
      QQuickItem* error = DeviceItem("supportLogError");
      if (!DeviceShown(toast) && since->elapsed() < 60000) return false;
      DeviceSay("sent " + (DeviceShown(toast) ? toast->property("text").toString().toUtf8() : QByteArray("none")) +
                " | " + (DeviceShown(error) ? error->property("text").toString().toUtf8() : QByteArray()));
      return true;
    });
  } else if (step.startsWith("hold=")) {
    script->steps.push_back([value] { return QFileInfo::exists(value); });
  } else if (step == "quit") {
    script->steps.push_back([] {
      QCoreApplication::quit();
      return true;
    });
  }
}

void StartDeviceDriver() {
  const QString steps = qEnvironmentVariable("DEVICE_DRIVER_STEPS");
  if (steps.isEmpty()) return;
  auto script = std::make_shared<DeviceScript>();
  // The window shows a camera and has read its settings.
  script->steps.push_back([] {
    if (!DeviceEval("Controller.camera !== null && typeof ImageParamController === 'object'").toBool()) {
      return false;
    }
    DeviceSay("camera " + DeviceEval("Controller.camera.serialNum").toString().toUtf8());
    return true;
  });
  for (const QString& step : steps.split(',')) DeviceAddSteps(script.get(), step);
  // The preview is watched from the first moment it exists.
  script->steps.insert(script->steps.begin() + 1, [] { return DeviceWatchPreview(); });
  auto* poll = new QTimer(QCoreApplication::instance());
  QObject::connect(poll, &QTimer::timeout, poll, [script, poll] {
    while (script->next < script->steps.size() && script->steps[script->next]()) ++script->next;
    if (script->next == script->steps.size()) poll->stop();
  });
  poll->start(50);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDeviceDriver)
