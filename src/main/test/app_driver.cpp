// A user at the real application: linked with the application's own entry
// point (its services, start-up and shutdown unchanged), this only acts as
// the interface and the window system would: it reads and calls what the
// QML sees, clicks the tray and the exit dialog, and reports what it saw.
//   APP_DRIVER_SCENARIO  track | record-tray | record-close | record-term |
//                        record-hide | preview | preset-reload | idle | remote |
//                        teleprompter | effects | microphone | effects-page |
//                        hotkey | hotkey-page | hotkey-note | update | meeting | meeting-start |
//                        meeting-microphone | meeting-muted |
//                        meeting-marks | meeting-remind | firmware | whiteboard |
//                        vcam-ready | whiteboard-entry | whiteboard-scan | remote-page | meeting-page | commands |
//                        analytics-operation | analytics-effects | analytics-capture
//                        (idle: previews until the application is told to quit;
//                        hotkey: switches every hotkey on, then reports what
//                        the camera does as the test presses chords;
//                        hotkey-page: opens the hotkey settings, says where
//                        two chord fields are, reports what the test records
//                        in them and saves a screenshot; hotkey-note: says
//                        what the hotkey page tells where no system-wide
//                        grabs exist; vcam-ready: the user sets up the
//                        virtual camera's video loopback device, then
//                        reports the overlay scene the editor holds once the
//                        virtual camera is ready and switches overlays on;
//                        remote-page: opens the remote-control page, says
//                        when its QR code is on screen, reports the simulated
//                        camera's brightness as a phone changes it and
//                        disconnects the phone from the page; meeting-page:
//                        records a meeting with the AI meeting page's own
//                        buttons, then starts one from the tray;
//                        analytics-capture: takes a photo, records without
//                        sound and stops with the camera page's buttons,
//                        until the usage events are spooled)
//   APP_DRIVER_OUT       file the driver appends its lines to
//   APP_DRIVER_SHOT      where effects-page saves a picture of the window
//                        (whiteboard-entry: of the smart-whiteboard window,
//                        and beside it, as ".frame.png", the frame its
//                        picture showed; meeting-marks: the preview's
//                        picture of the photo mark)
//   APP_DRIVER_COMMANDS  commands: a file the test appends lines to, each
//                        done once: "where NAME" (says "where NAME X Y",
//                        the centre of a visible item on the screen, or
//                        "absent NAME"), "prop NAME PROPERTY" (says "prop
//                        NAME PROPERTY = VALUE" of the item), "eval EXPR"
//                        (says "value EXPR = VALUE"), "app-state inactive"
//                        or "app-state active" (the window system's news
//                        that another application or this one is active;
//                        says the line and the state Qt then holds),
//                        "choose-file DIALOG PATH" (the file dialog named
//                        DIALOG shows PATH selected when it opens next),
//                        "accept DIALOG" (its Open is pressed), "shot PATH"
//                        (a picture of the main window), "sim" (says "sim
//                        brightness=B zoom=Z mode=M pan=P tilt=T moving=0|1"
//                        of the active simulated camera), "quit"
// Every scenario first waits for the simulated camera's live preview.
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QStandardPaths>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtGui/qpa/qwindowsysteminterface.h>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlExpression>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "airecording/cloud/ai_recording_view_model.h"
#include "airecording/manager/all_meeting_manager.h"
#include "airecording/meetingmonitor/monitor_meeting.h"
#include "camera/camera_corv.h"
#include "modules/log_uploader/camera_log_uploader.h"
#include "modules/network/client_upgrade_task.h"
#include "previewer/camera_previewer.h"
#include "settings/app_settings.h"
#include "utilities/helper/color_picker.h"
#include "utilities/helper/version_info.h"
#include "virtual_camera_controller/camera_business_background.h"
#include "virtual_camera_controller/virtual_camera_controller.h"
#include "main/simulated_camera.h"
#include "sim/sim_camera.h"
#include "utilities/helper/json_helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"
#include "virtual_camera_controller/overlay_controller.h"
#include "driver_window.h"

namespace {

void DriverSay(const QByteArray& line) { driver::SayTo("APP_DRIVER_OUT", line); }

QQuickWindow* DriverMainWindow() { return driver::MainWindow(); }

QVariant DriverEval(const QString& expression) { return driver::Eval(expression, "APP_DRIVER_OUT"); }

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

// Whether the analytics recorder has spooled an event of this name.
bool DriverSpooled(const char* event) {
  QFile spool(Rureva::AppSettings::Singleton()->AnalyticsSpoolFolder() + "/events.jsonl");
  if (!spool.open(QIODevice::ReadOnly)) return false;
  return spool.readAll().contains(QByteArray("\"event\":\"") + event + '"');
}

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

void DriverAddHotkeySteps(DriverScript* script);
void DriverAddMeetingRemindSteps(DriverScript* script);
void DriverAddRemotePageSteps(DriverScript* script);
void DriverAddMeetingPageSteps(DriverScript* script);
void DriverAddHotkeyPageSteps(DriverScript* script);
void DriverAddAnalyticsEffectsSteps(DriverScript* script);
void DriverAddAnalyticsCaptureSteps(DriverScript* script);
void DriverAddWhiteboardEntrySteps(DriverScript* script);
bool DriverRunCommands();
int DriverSimBrightness();
QQuickItem* DriverItem(const QString& name);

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
  } else if (name == "whiteboard") {
    // The smart-whiteboard view as the interface sees it: turned on through
    // the previewer, corners set by hand in a 640 x 360 drawing area, and
    // turned off again through the previewer.
    script->steps.push_back([] {
      DriverSay("singleton SmartVideo " + DriverEval("typeof SmartVideo").toString().toUtf8());
      DriverSay("detection " + QByteArray(DriverEval("SmartVideo.detectionAvailable").toBool() ? "1" : "0"));
      DriverEval("Previewer.onRequestSetSmartboard(true)");
      DriverSay("smartboard-on " + QByteArray(DriverEval("SmartVideo.isSmartboard").toBool() ? "1" : "0"));
      DriverEval("SmartVideo.adjustSmartWhite = true");
      DriverEval("SmartVideo.sendAndConvert(0, [Qt.point(160, 90), Qt.point(480, 90), Qt.point(480, 270), "
                 "Qt.point(160, 270)], 640, 360)");
      DriverSay("corners-read " + DriverEval("SmartVideo.getCurSmartWhitePoints(0, 1280, 720).map("
                                             "function(p) { return p.x + ',' + p.y }).join(' ')")
                                      .toString()
                                      .toUtf8());
      DriverSay("corners-file " + (Rureva::PathHelper::GetVirtualCameraDocumentPath() + "/" +
                                   DriverEval("Controller.camera.serialNum").toString() + "_rectangles.json")
                                      .toUtf8());
      DriverEval("Previewer.onRequestSetSmartboard(false)");
      DriverSay("smartboard-off " + QByteArray(DriverEval("SmartVideo.isSmartboard").toBool() ? "1" : "0"));
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "whiteboard-scan") {
    // A scan of the camera's picture: the view turned on through the
    // previewer and the scan started as the page's scan button does; once
    // it ends, the boards found and the corners of the first, in a 1280 x
    // 720 frame.
    script->steps.push_back([] {
      DriverSay("detection " + QByteArray(DriverEval("SmartVideo.detectionAvailable").toBool() ? "1" : "0"));
      DriverEval("Previewer.onRequestSetSmartboard(true)");
      DriverEval("SmartVideo.smartWhiteBoardClicked(true)");
      return true;
    });
    script->steps.push_back([] {
      if (DriverEval("SmartVideo.startScan").toBool() || DriverEval("SmartVideo.smartWhiteCount").toInt() < 0) {
        return false;
      }
      DriverSay("boards " + DriverEval("SmartVideo.smartWhiteCount").toString().toUtf8());
      DriverSay("board0 " + DriverEval("SmartVideo.getCurSmartWhitePoints(0, 1280, 720).map("
                                       "function(p) { return p.x + ',' + p.y }).join(' ')")
                                .toString()
                                .toUtf8());
      DriverEval("SmartVideo.smartWhiteBoardClicked(false)");
      DriverEval("Previewer.onRequestSetSmartboard(false)");
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "whiteboard-entry") {
    DriverAddWhiteboardEntrySteps(script.get());
  } else if (name == "firmware") {
    // The firmware upgrade task as the upgrade dialog sees it, once the
    // controller has bound it to the active camera and its check has ended.
    script->steps.push_back([] {
      const QString version = DriverEval("FWTask.curVersion").toString();
      const QVariant state = DriverEval("FWTask.state");
      if (version.isEmpty() || !state.isValid() || state.toInt() == 1) return false;
      DriverSay("fw-task " + QByteArray::number(state.toInt()) + " " + version.toUtf8() + " " +
                DriverEval("Controller.camera.version").toString().toUtf8());
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "popups") {
    // The pop-up manager as the interface sees it once the start-up has
    // started it; then a link of each kind.
    script->steps.push_back([] {
      if (DriverEval("typeof AdPopup === 'object' && AdPopup.initialized").toBool() != true) return false;
      DriverSay("popups-ready " + DriverEval("AdPopup.openLink('http://example.test/')").toString().toUtf8() + " " +
                DriverEval("AdPopup.openLink('javascript:alert(1)')").toString().toUtf8());
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "analytics-operation") {
    // A toolbar button of the interface, once a camera is active, and the
    // gimbal page's reset, which the camera reports from its own thread.
    script->steps.push_back([] {
      if (DriverEval("Controller.camera !== null").toBool() != true) return false;
      DriverEval("Controller.reportToolbarClickEvent('zoom+')");
      DriverEval("PtzController.resetPTZ()");
      return true;
    });
    script->steps.push_back([] {
      if (!DriverSpooled("click_reset")) return false;
      DriverSay("operation-reported");
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "analytics-capture") {
    DriverAddAnalyticsCaptureSteps(script.get());
  } else if (name == "log-export") {
    // The log upload page's export: start it as the page does, then its
    // outcome once the run has ended (the simulated camera offers no
    // storage volume, so the wait for it runs out).
    script->steps.push_back([] {
      if (DriverEval("Controller.logUploader() !== null && Controller.camera !== null").toBool() != true) return false;
      // The wait keeps its 20 attempts, 50 ms apart instead of a second:
      // no volume will show up, and the outcome is the same.
      auto* uploader = qobject_cast<Rureva::CameraLogUploader*>(DriverEval("Controller.logUploader()").value<QObject*>());
      if (uploader != nullptr && uploader->collector() != nullptr) uploader->collector()->SetVolumeWait(20, 50);
      DriverEval("Controller.logUploader().logInfo = 'driver export'; Controller.logUploader().startLogUpload()");
      return true;
    });
    script->steps.push_back([] {
      const int progress = DriverEval("Controller.logUploader().progress").toInt();
      const int code = DriverEval("Controller.logUploader().errCode").toInt();
      if (code == 0 || code == 5 || progress == 0) return false;
      DriverSay("log-export " + QByteArray::number(code) + " " +
                DriverEval("Controller.logUploader().hasDeviceLog").toString().toUtf8());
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
  } else if (name == "meeting") {
    // What the QML and the shell see of the meeting manager: its two
    // singletons, an idle meeting state, no upload, and an exit that needs no
    // meeting confirmation.
    script->steps.push_back([] {
      const QByteArray seen = DriverEval("typeof AiRecordingViewModel").toString().toUtf8() + " " +
                              DriverEval("typeof UserInformation").toString().toUtf8() + " " +
                              DriverEval("AiRecordingViewModel.currentState").toString().toUtf8() + " " +
                              DriverEval("AiRecordingViewModel.uploadProcessorCount").toString().toUtf8() + " " +
                              DriverEval("UserInformation.enableLogin").toString().toUtf8();
      DriverSay("meeting-registered " + seen);
      DriverSay("meeting-shell " + QByteArray::number(Rureva::ShellHooks::MeetingState()) + " " +
                QByteArray::number(Rureva::ShellHooks::MeetingUploadCount()) + " " +
                DriverEval("QmlHelper.appExitNeedsRecordingConfirm()").toString().toUtf8());
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "meeting-start") {
    // A meeting started as the interface starts it: the checks refuse while
    // nobody is logged in and while the privacy agreement is due; then the
    // meeting records until it has some audio and stops.
    script->steps.push_back([] {
      const auto start = [] { return DriverEval("AiRecordingViewModel.startRecording(false, false)").toString(); };
      QString codes = start();
      DriverEval("UserInformation.enableLogin = true");
      codes += " " + start();
      DriverEval("Settings.showPrivacyAgreementPrompt = false");
      codes += " " + start();
      codes += " " + DriverEval("AiRecordingViewModel.currentState").toString();
      DriverSay("meeting-start " + codes.toUtf8());
      return true;
    });
    script->steps.push_back([] {
      if (DriverEval("AiRecordingViewModel.currentDurationText").toString() < QLatin1String("00:00:02")) return false;
      const QByteArray stopped = DriverEval("AiRecordingViewModel.stopRecording(true)").toString().toUtf8();
      DriverSay("meeting-stop " + stopped + " " + DriverEval("AiRecordingViewModel.currentState").toString().toUtf8());
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "meeting-microphone") {
    // A meeting recorded from the microphone chosen in the interface; three
    // seconds in, the user chooses another one.
    script->steps.push_back([] {
      const QString list = DriverEval("AudioController.audioDevices.join('|')").toString();
      if (!list.contains(QLatin1String("SecondMic")) || !list.contains(QLatin1String("ThirdMic"))) return false;
      DriverEval("AudioController.audioDeviceIndex = AudioController.audioDevices.indexOf('SecondMic')");
      DriverEval("UserInformation.enableLogin = true");
      DriverEval("Settings.showPrivacyAgreementPrompt = false");
      const QByteArray code = DriverEval("AiRecordingViewModel.startRecording(false, false)").toString().toUtf8();
      DriverSay("meeting-mic-start " + code + " " +
                DriverEval("AudioController.audioDevices[AudioController.audioDeviceIndex]").toString().toUtf8());
      DriverSay("meeting-id " + DriverEval("AiRecordingViewModel.currentMeetingId").toString().toUtf8());
      DriverSay("meeting-folder " + DriverEval("Settings.aiRecordingPath").toString().toUtf8());
      return true;
    });
    script->steps.push_back([] {
      if (DriverEval("AiRecordingViewModel.currentDurationText").toString() < QLatin1String("00:00:03")) return false;
      DriverEval("AudioController.audioDeviceIndex = AudioController.audioDevices.indexOf('ThirdMic')");
      DriverSay("meeting-mic-switched " +
                DriverEval("AudioController.audioDevices[AudioController.audioDeviceIndex]").toString().toUtf8());
      return true;
    });
    script->steps.push_back([] {
      if (DriverEval("AiRecordingViewModel.currentDurationText").toString() < QLatin1String("00:00:07")) return false;
      const QByteArray stopped = DriverEval("AiRecordingViewModel.stopRecording(true)").toString().toUtf8();
      DriverSay("meeting-mic-stop " + stopped);
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "meeting-muted") {
    // "Without sound" is checked; the user chooses a microphone and records a
    // meeting anyway, as the muted-microphone question allows.
    script->steps.push_back([] {
      if (!DriverEval("AudioController.audioDevices.join('|')").toString().contains(QLatin1String("SecondMic"))) {
        return false;
      }
      DriverEval("AudioController.audioDeviceIndex = AudioController.audioDevices.indexOf('SecondMic')");
      DriverEval("Previewer.muteRecording = true");
      DriverEval("UserInformation.enableLogin = true");
      DriverEval("Settings.showPrivacyAgreementPrompt = false");
      const QByteArray refused = DriverEval("AiRecordingViewModel.startRecording(false, false)").toString().toUtf8();
      const QByteArray code = DriverEval("AiRecordingViewModel.startRecording(true, false)").toString().toUtf8();
      DriverSay("meeting-muted-start " + refused + " " + code + " " +
                DriverEval("Previewer.muteRecording").toString().toUtf8());
      DriverSay("meeting-id " + DriverEval("AiRecordingViewModel.currentMeetingId").toString().toUtf8());
      DriverSay("meeting-folder " + DriverEval("Settings.aiRecordingPath").toString().toUtf8());
      return true;
    });
    script->steps.push_back([] {
      if (DriverEval("AiRecordingViewModel.currentDurationText").toString() < QLatin1String("00:00:04")) return false;
      DriverSay("meeting-muted-stop " + DriverEval("AiRecordingViewModel.stopRecording(true)").toString().toUtf8());
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "meeting-marks") {
    // The marks of a meeting as the recording view sets them: a photo of the
    // preview (the picture the previewer had is saved beside it) and a
    // screen shot, which the display the application runs on allows or not.
    script->steps.push_back([] {
      DriverEval("UserInformation.enableLogin = true");
      DriverEval("Settings.showPrivacyAgreementPrompt = false");
      DriverSay("meeting-marks-start " + DriverEval("AiRecordingViewModel.startRecording(false, false)").toString().toUtf8());
      return true;
    });
    script->steps.push_back([] {
      if (DriverEval("AiRecordingViewModel.currentDurationText").toString() < QLatin1String("00:00:01")) return false;
      // The user marks what the preview shows; until a picture has come
      // there is nothing to mark.
      cv::Mat frame;
      Rureva::CameraPreviewer::Singleton()->GetRecordWhiteFrame(frame);
      if (frame.empty()) return false;
      const QByteArray photo = DriverEval("AiRecordingViewModel.markPreview()").toString().toUtf8();
      Rureva::CameraPreviewer::Singleton()->GetRecordWhiteFrame(frame);
      if (!frame.empty()) cv::imwrite(qEnvironmentVariable("APP_DRIVER_SHOT").toStdString(), frame);
      const QByteArray screen = DriverEval("AiRecordingViewModel.markScreenShot()").toString().toUtf8();
      const QByteArray rows = DriverEval("AiRecordingViewModel.meetingMarksModel.count").toString().toUtf8();
      DriverSay("meeting-marks " + photo + " " + screen + " " + rows);
      DriverEval("AiRecordingViewModel.stopRecording(true)");
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "meeting-remind") {
    DriverAddMeetingRemindSteps(script.get());
  } else if (name == "remote-page") {
    DriverAddRemotePageSteps(script.get());
  } else if (name == "meeting-page") {
    DriverAddMeetingPageSteps(script.get());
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
  } else if (name == "commands") {
    script->steps.push_back(DriverRunCommands);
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
      // The overlay editor follows the same camera and stores its scene
      // where the extension reads it.
      for (const char* singleton : {"OverlayController", "OverlayViewModel"}) {
        const QString type = DriverEval(QStringLiteral("typeof %1").arg(QLatin1String(singleton))).toString();
        DriverSay(QByteArray("singleton ") + singleton + " " + type.toUtf8());
      }
      DriverSay("overlay-saved " + QByteArray(DriverEval("OverlayController.saveScene()").toBool() ? "1" : "0"));
      DriverSay("overlay-scene " + DriverEval("OverlayController.storagePath()").toString().toUtf8());
      // Without a running extension the request to switch overlays on
      // waits for it: they are on, and the camera's record keeps "on".
      DriverEval("OverlayController.setEnabled(true)");
      DriverSay("overlay-enabled " + QByteArray(DriverEval("OverlayViewModel.enabled").toBool() ? "1" : "0"));
      DriverSay("overlay-available " +
                QByteArray(DriverEval("OverlayViewModel.overlayAvailable").toBool() ? "1" : "0"));
      DriverSay("document-folder " + Rureva::PathHelper::GetVirtualCameraDocumentPath().toUtf8());
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "analytics-effects") {
    DriverAddAnalyticsEffectsSteps(script.get());
  } else if (name == "vcam-ready") {
    // The video loopback device other programs see the virtual camera
    // through appears, as when the user sets it up; the installation under
    // way finds it.
    script->steps.push_back([] {
      sim::CameraIdentity loopback;
      loopback.vendor_id = 0x1d6b;
      loopback.product_id = 0x0104;
      loopback.name = "Corvana Virtual Camera";
      loopback.serial = "LOOPBACK0";
      loopback.camera_type = "LOOPBACK";
      loopback.busnum = 2;
      loopback.port_path = {9};
      DriverSay("loopback " + QByteArray(Rureva::PlugInProcessSimulatedDevice(loopback) ? "plugged" : "failed"));
      DriverSay("overlay-scene-before " + DriverEval("OverlayController.storagePath()").toString().toUtf8());
      return true;
    });
    // Ready: the editor's scene now comes from the extension's document
    // folder.
    script->steps.push_back([] {
      if (!DriverEval("VirtualCamInstall.hasVirtualCamera").toBool()) return false;
      auto* overlay = qobject_cast<Rureva::OverlayController*>(DriverEval("OverlayController").value<QObject*>());
      if (overlay == nullptr || overlay->itemModel()->itemCount() == 0) return false;
      QStringList names;
      for (const Rureva::OverlayItemData& item : overlay->itemModel()->allItems()) names << item.name;
      DriverSay("overlay-scene " + overlay->storagePath().toUtf8());
      DriverSay("overlay-names " + names.join('|').toUtf8());
      DriverSay("document-folder " + Rureva::PathHelper::GetVirtualCameraDocumentPath().toUtf8());
      // The user switches overlays on: the scene goes to the extension.
      DriverEval("OverlayController.setEnabled(true)");
      DriverSay("overlay-enabled " + QByteArray(DriverEval("OverlayViewModel.enabled").toBool() ? "1" : "0"));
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
      // The entry is a delegate of the navigation's Repeater: it is in the
      // visual tree, not among the window's QObject children.
      QQuickItem* entry = DriverItem("effectsEntry");
      if (entry == nullptr || !entry->isVisible()) return false;
      DriverSay("effects-before " + QByteArray(DriverItem("virtualCameraEffectsPage") != nullptr ? "loaded" : "absent"));
      QMetaObject::invokeMethod(entry, "clicked");
      return true;
    });
    script->steps.push_back([] {
      QQuickItem* page = DriverItem("virtualCameraEffectsPage");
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
        DriverSay("shot " + QByteArray(driver::SavePicture(image, shot) ? "saved" : "failed"));
      }
      return true;
    });
    // The overlay editor shares the page: its tab is chosen, and the editor
    // reports the size of its canvas to the overlay controller.
    script->steps.push_back([] {
      QQuickItem* tabs = DriverItem("effectTabs");
      if (tabs == nullptr || !tabs->isVisible()) return false;
      tabs->setProperty("currentIndex", 1);
      return true;
    });
    script->steps.push_back([] {
      QQuickItem* canvas = DriverItem("overlayCanvas");
      if (canvas == nullptr || !canvas->isVisible() || canvas->width() <= 0) return false;
      DriverSay("overlay-canvas " + QByteArray::number(qRound(canvas->width())) + " " +
                QByteArray::number(qRound(canvas->height())));
      DriverSay("effects-hidden " + QByteArray(DriverItem("virtualCameraEffectsPage")->isVisible() ? "0" : "1"));
      return true;
    });
    script->steps.push_back([] {
      QCoreApplication::quit();
      return true;
    });
  } else if (name == "hotkey") {
    DriverAddHotkeySteps(script.get());
  } else if (name == "hotkey-page") {
    DriverAddHotkeyPageSteps(script.get());
  } else if (name == "hotkey-note") {
    script->steps.push_back([] {
      QQuickWindow* window = DriverMainWindow();
      QQuickItem* page = DriverItem("settingsPage");
      if (window == nullptr || page == nullptr) return false;
      window->setProperty("currentPage", 3);
      // The settings page's hotkey tab, as a user opens it.
      QQuickItem* tab = DriverItem("hotkeySection");
      if (tab == nullptr) return false;
      QMetaObject::invokeMethod(tab, "clicked");
      return true;
    });
    script->steps.push_back([] {
      QQuickItem* note = DriverItem("hotkeyActiveOnly");
      if (note == nullptr || !note->isVisible()) return false;
      DriverSay("note " + note->property("text").toString().toUtf8());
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

// The simulated camera the application has active.
std::shared_ptr<sim::SimCamera> DriverActiveSimCamera() {
  const QString serial = DriverEval("Controller.camera ? Controller.camera.serialNum : ''").toString();
  for (const auto& camera : Rureva::InProcessSimulatedCameras()) {
    if (QString::fromStdString(camera->identity().serial) == serial) return camera;
  }
  return nullptr;
}

struct DriverGimbal {
  int32_t pan = 0;
  int32_t tilt = 0;
};

DriverGimbal DriverGimbalNow() {
  DriverGimbal g;
  if (auto camera = DriverActiveSimCamera()) camera->GimbalPosition(g.pan, g.tilt);
  return g;
}

// The camera's own state: its video mode (extension unit 1, selector 2),
// its zoom (absolute zoom control) and whether a relative gimbal move runs
// (extension unit 1, selector 22: pan and tilt directions).
int DriverCameraVideoMode() {
  auto camera = DriverActiveSimCamera();
  if (!camera) return -1;
  uint8_t record[61] = {};
  uint16_t done = 0;
  if (camera->ControlRequest(sim::kGetCur, camera->UnitId(sim::Unit::kXu1), 2, record, sizeof record, &done) != 0 ||
      done == 0) {
    return -1;
  }
  return record[0];
}

int DriverCameraZoom() {
  auto camera = DriverActiveSimCamera();
  const std::vector<uint8_t> bytes = camera ? camera->ControlBytes(sim::Unit::kTerminal, 0x0B) : std::vector<uint8_t>();
  return bytes.size() < 2 ? -1 : bytes[0] | (bytes[1] << 8);
}

bool DriverGimbalMoving() {
  auto camera = DriverActiveSimCamera();
  const std::vector<uint8_t> bytes = camera ? camera->ControlBytes(sim::Unit::kXu1, 22) : std::vector<uint8_t>();
  return bytes.size() >= 4 && (bytes[0] != 0 || bytes[2] != 0);
}

// The steps of the hotkey scenario; the test presses a chord after each
// line the driver says.
void DriverAddHotkeySteps(DriverScript* script) {
  auto shared = std::make_shared<DriverGimbal>();
  auto zoom_before = std::make_shared<int>(0);
  script->steps.push_back([] {
    // A user switches every hotkey on in the settings page.
    if (DriverEval("typeof HotkeyManager !== 'undefined' && HotkeyManager.hotkeySize > 0").toBool() != true) {
      return false;
    }
    DriverEval("(function () { for (var i = 0; i < HotkeyManager.hotkeySize; ++i)"
               " HotkeyManager.setHotkeyEnabled(i, true); return true })()");
    const QString failed = DriverEval(
        "(function () { var f = []; for (var i = 0; i < HotkeyManager.hotkeySize; ++i)"
        " if (HotkeyManager.isHotkeyRegistrationFailed(i)) f.push(HotkeyManager.hotkeyGroup[i].id + ':' +"
        " HotkeyManager.hotkeyGroup[i].key); return f.join(',') })()").toString();
    DriverSay("hotkeys-ready system-wide=" + DriverEval("HotkeyManager.systemWide").toString().toUtf8() +
              " failed=" + failed.toUtf8());
    return true;
  });
  // Device 2.
  script->steps.push_back([] {
    if (DriverEval("Controller.cameraIdx").toInt() != 1 || !DriverPreviewing()) return false;
    DriverSay("switched " + DriverEval("Controller.camera.serialNum").toString().toUtf8());
    return true;
  });
  // Tracking on, then off again.
  script->steps.push_back([] {
    if (DriverCameraVideoMode() != 1 || DriverEval("Controller.camera.videoMode").toInt() != 1) return false;
    DriverSay("tracking on");
    return true;
  });
  script->steps.push_back([shared] {
    if (DriverCameraVideoMode() != 0 || DriverEval("Controller.camera.videoMode").toInt() != 0) return false;
    *shared = DriverGimbalNow();
    DriverSay("tracking off");
    return true;
  });
  // The gimbal moves while the up chord is held and stops at its release.
  script->steps.push_back([shared] {
    const DriverGimbal now = DriverGimbalNow();
    if (!DriverGimbalMoving() || now.tilt == shared->tilt) return false;
    DriverSay("gimbal moving");
    return true;
  });
  script->steps.push_back([shared, zoom_before] {
    if (DriverGimbalMoving()) return false;
    const DriverGimbal now = DriverGimbalNow();
    DriverSay("gimbal stopped pan " + QByteArray::number(now.pan - shared->pan) + " tilt " +
              QByteArray::number(now.tilt - shared->tilt));
    *zoom_before = DriverCameraZoom();
    return true;
  });
  // Zoom in repeats while the chord is held.
  script->steps.push_back([zoom_before] {
    if (DriverCameraZoom() < *zoom_before + 20) return false;
    DriverSay("zooming");
    return true;
  });
  // A preset stored on the camera itself, at a place the gimbal is not.
  script->steps.push_back([] {
    auto* camera = qobject_cast<Rureva::CameraCorv*>(DriverEval("Controller.camera").value<QObject*>());
    auto ext = camera ? camera->GetUVCExtCamera() : nullptr;
    if (!ext) return false;
    PTZInfo ptz;
    ptz.yaw = 300;
    ptz.pitch = -150;
    ptz.zoom = 100;
    if (!ext->SyncPresetInfoToCamera(Rureva::JsonHelper::ToLocalPresetInfo(ptz, 1, QStringLiteral("Door")))) {
      DriverSay("error the camera did not take the preset");
    }
    return true;
  });
  script->steps.push_back([shared] {
    auto* camera = qobject_cast<Rureva::CameraCorv*>(DriverEval("Controller.camera").value<QObject*>());
    if (camera == nullptr) return false;
    for (const PresetSceneInfo& scene : camera->GetPresetSceneInfos()) {
      if (scene.id == 1) {
        *shared = DriverGimbalNow();
        DriverSay("preset stored");
        return true;
      }
    }
    if (auto sim_camera = DriverActiveSimCamera()) sim_camera->CameraSideChange(sim::Unit::kXu1, 0, {}, 21);
    return false;
  });
  script->steps.push_back([shared] {
    const DriverGimbal now = DriverGimbalNow();
    if (now.pan == shared->pan && now.tilt == shared->tilt) return false;
    DriverSay("preset recalling pan " + QByteArray::number(shared->pan) + " -> " + QByteArray::number(now.pan));
    return true;
  });
  // The interface switches to the toolbar.
  script->steps.push_back([] {
    if (DriverEval("Controller.curUIMode").toInt() != 1) return false;
    DriverSay("ui-mode toolbar");
    QCoreApplication::quit();
    return true;
  });
}

// The named item of the main window, else of another shown window.
QQuickItem* DriverItem(const QString& name) {
  QQuickWindow* window = DriverMainWindow();
  if (window != nullptr) {
    if (QQuickItem* item = driver::ItemIn(window->contentItem(), name)) return item;
  }
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(w);
    if (quick == nullptr || quick == window || !quick->isVisible()) continue;
    if (QQuickItem* item = driver::ItemIn(quick->contentItem(), name)) return item;
  }
  return nullptr;
}

QQuickWindow* DriverWindowNamed(const QString& name) {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->objectName() == name) return qobject_cast<QQuickWindow*>(w);
  }
  return nullptr;
}

QByteArray DriverBit(const QString& expression) { return DriverEval(expression).toBool() ? "1" : "0"; }

// The main window's smart-whiteboard entry, as a user would use it: its
// window opens with the page, whose picture is the view's sink and shows
// the preview; closing the window turns the view off.
void DriverAddWhiteboardEntrySteps(DriverScript* script) {
  script->steps.push_back([] {
    QQuickItem* entry = DriverItem("smartWhiteboardEntry");
    if (entry == nullptr || !entry->isVisible()) return false;
    DriverSay("wb-entry " + entry->property("text").toString().toUtf8());
    DriverSay("wb-before " + DriverBit("SmartVideo.isSmartboard"));
    // Opened from another page than the camera's, where the test asks.
    const QByteArray from = qgetenv("APP_DRIVER_WB_FROM_PAGE");
    if (!from.isEmpty()) DriverMainWindow()->setProperty("currentPage", from.toInt());
    QMetaObject::invokeMethod(entry, "clicked");
    return true;
  });
  script->steps.push_back([] {
    QQuickWindow* window = DriverWindowNamed("smartWhiteboardWindow");
    if (window == nullptr || !window->isVisible() || !window->isExposed()) return false;
    QQuickItem* page = driver::ItemIn(window->contentItem(), "smartWhiteboardPage");
    QQuickItem* video = driver::ItemIn(window->contentItem(), "whiteboardVideo");
    if (page == nullptr || video == nullptr || !page->isVisible() || video->width() <= 0) return false;
    auto* sink = qobject_cast<QVideoSink*>(video->property("videoSink").value<QObject*>());
    QObject* bound = DriverEval("SmartVideo.videoSurface").value<QObject*>();
    DriverSay("wb-window-shown " + window->title().toUtf8());
    // Where the two windows lie on the screen, as the window system has
    // them: x y width height of the main window, the whiteboard window and
    // the screen's available area.
    auto rect = [](const QRect& r) {
      return QByteArray::number(r.x()) + " " + QByteArray::number(r.y()) + " " + QByteArray::number(r.width()) +
             " " + QByteArray::number(r.height());
    };
    DriverSay("wb-geometry " + rect(DriverMainWindow()->frameGeometry()) + " " + rect(window->frameGeometry()) + " " +
              rect(window->screen()->availableGeometry()));
    // The camera page's picture on the screen and the page the main window
    // shows: where the window may lie when the screen has no room beside.
    QQuickItem* picture = DriverItem("previewArea");
    const QRect free = picture != nullptr ? QRectF(picture->mapToGlobal(QPointF(0, 0)),
                                                   QSizeF(picture->width(), picture->height()))
                                                .toRect()
                                          : QRect();
    DriverSay("wb-picture " + rect(free) + " " +
              QByteArray::number(DriverMainWindow()->property("currentPage").toInt()));
    DriverSay("wb-bound " + QByteArray(sink != nullptr && bound == sink ? "1" : "0"));
    DriverSay("wb-on " + DriverBit("SmartVideo.isSmartboard"));
    const bool selected = DriverItem("smartWhiteboardEntry")->property("selected").toBool();
    DriverSay("wb-entry-selected " + QByteArray(selected ? "1" : "0"));
    return true;
  });
  // The camera is asked for one of its smart-whiteboard modes; the
  // preview's frames reach the page.
  script->steps.push_back([] {
    if (!DriverEval("Controller.camera.smartWhiteMode").toBool()) return false;
    DriverSay("wb-mode " + DriverEval("Controller.camera.videoMode").toString().toUtf8());
    return true;
  });
  script->steps.push_back([] {
    QQuickWindow* window = DriverWindowNamed("smartWhiteboardWindow");
    QQuickItem* video = window ? driver::ItemIn(window->contentItem(), "whiteboardVideo") : nullptr;
    QQuickItem* area = window ? driver::ItemIn(window->contentItem(), "drawingArea") : nullptr;
    auto* sink = video ? qobject_cast<QVideoSink*>(video->property("videoSink").value<QObject*>()) : nullptr;
    if (sink == nullptr || area == nullptr || !sink->videoFrame().isValid()) return false;
    const QSize size = sink->videoFrame().size();
    DriverSay("wb-frame " + QByteArray::number(size.width()) + "x" + QByteArray::number(size.height()));
    const QString shot = qEnvironmentVariable("APP_DRIVER_SHOT");
    if (!shot.isEmpty()) {
      const QImage frame = sink->videoFrame().toImage();
      const QImage image = window->grabWindow();
      const QRectF rect = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
      const qreal dpr = window->devicePixelRatio();
      DriverSay("wb-area " + QByteArray::number(qRound(rect.x() * dpr)) + " " +
                QByteArray::number(qRound(rect.y() * dpr)) + " " + QByteArray::number(qRound(rect.width() * dpr)) +
                " " + QByteArray::number(qRound(rect.height() * dpr)));
      DriverSay("wb-shot " + QByteArray(driver::SavePicture(image, shot) && driver::SavePicture(frame, shot + ".frame.png")
                                             ? "saved"
                                             : "failed"));
    }
    window->close();
    return true;
  });
  script->steps.push_back([] {
    if (DriverEval("SmartVideo.isSmartboard").toBool()) return false;
    if (DriverEval("Controller.camera.videoMode").toInt() != 0) return false;
    QQuickWindow* window = DriverWindowNamed("smartWhiteboardWindow");
    DriverSay("wb-left " + QByteArray(window != nullptr && window->isVisible() ? "shown" : "hidden") + " " +
              DriverBit("SmartVideo.isSmartboard"));
    QCoreApplication::quit();
    return true;
  });
}

// Where the centre of a visible item is on the screen.
bool DriverSayWhere(const QByteArray& what, const QString& name) {
  QQuickItem* item = DriverItem(name);
  if (item == nullptr || !item->isVisible() || item->width() <= 0) return false;
  const QPointF centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2));
  DriverSay(what + " " + QByteArray::number(qRound(centre.x())) + " " + QByteArray::number(qRound(centre.y())));
  return true;
}

// The test's commands, each run once, in the order they were written.
bool DriverRunCommands() {
  static int done = 0;
  QFile file(qEnvironmentVariable("APP_DRIVER_COMMANDS"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QList<QByteArray> lines = file.readAll().split('\n');
  // Only whole lines: the last piece may still be being written.
  for (int i = done; i + 1 < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    done = i + 1;
    if (line.startsWith("where ")) {
      const QString name = QString::fromUtf8(line.mid(6));
      if (!DriverSayWhere("where " + line.mid(6), name)) DriverSay("absent " + line.mid(6));
    } else if (line.startsWith("prop ")) {
      const QList<QByteArray> parts = line.mid(5).split(' ');
      QQuickItem* item = parts.size() == 2 ? DriverItem(QString::fromUtf8(parts[0])) : nullptr;
      const QByteArray value = item != nullptr ? item->property(parts[1].constData()).toString().toUtf8() : "absent";
      DriverSay("prop " + line.mid(5) + " = " + value);
    } else if (line.startsWith("eval ")) {
      const QVariant value = DriverEval(QString::fromUtf8(line.mid(5)));
      DriverSay("value " + line.mid(5) + " = " + value.toString().toUtf8());
    } else if (line.startsWith("choose-file ")) {
      const QList<QByteArray> parts = line.mid(12).split(' ');
      QObject* dialog = DriverFind([&](QObject* o) { return o->objectName() == QString::fromUtf8(parts[0]); });
      // Chosen before the dialog opens: it shows with the file selected, as
      // when the user has gone to it; "accept" is then the user's Open.
      const bool open = dialog != nullptr;
      QByteArray selected;
      if (open) {
        const QString path = QString::fromUtf8(line.mid(13 + parts[0].size()));
        // As the user does: into the file's folder, then the file.
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(path.left(path.lastIndexOf('/'))));
        dialog->setProperty("selectedFile", QUrl::fromLocalFile(path));
        selected = dialog->property("selectedFile").toUrl().toLocalFile().toUtf8();
      }
      DriverSay("chosen " + parts[0] + (open ? " 1 " : " 0 ") + selected);
    } else if (line.startsWith("accept ")) {
      QObject* dialog = DriverFind([&](QObject* o) { return o->objectName() == QString::fromUtf8(line.mid(7)); });
      // Only an open dialog has an Open button to press.
      const bool open = dialog != nullptr && dialog->property("visible").toBool();
      if (open) QMetaObject::invokeMethod(dialog, "accept");
      const QList<QUrl> files = open ? dialog->property("selectedFiles").value<QList<QUrl>>() : QList<QUrl>();
      DriverSay("accepted " + line.mid(7) + " " + QByteArray::number(files.size()));
    } else if (line.startsWith("shot ")) {
      QQuickWindow* window = DriverMainWindow();
      const bool saved = window != nullptr && driver::SavePicture(window->grabWindow(), QString::fromUtf8(line.mid(5)));
      DriverSay("shot " + QByteArray(saved ? "saved" : "failed"));
    } else if (line == "sim") {
      // The active simulated camera's own state.
      const DriverGimbal g = DriverGimbalNow();
      DriverSay("sim brightness=" + QByteArray::number(DriverSimBrightness()) +
                " zoom=" + QByteArray::number(DriverCameraZoom()) +
                " mode=" + QByteArray::number(DriverCameraVideoMode()) + " pan=" + QByteArray::number(g.pan) +
                " tilt=" + QByteArray::number(g.tilt) + " moving=" + QByteArray(DriverGimbalMoving() ? "1" : "0"));
    } else if (line == "app-state inactive" || line == "app-state active") {
      // The window system tells that another application, or this one
      // again, has become the active one.
      QWindowSystemInterface::handleApplicationStateChanged(
          line.endsWith("inactive") ? Qt::ApplicationInactive : Qt::ApplicationActive);
      QWindowSystemInterface::flushWindowSystemEvents();
      DriverSay(line + " " + DriverEval("Qt.application.state").toString().toUtf8());
    } else if (line == "quit") {
      QCoreApplication::quit();
      return true;
    }
  }
  return false;
}

void DriverAddHotkeyPageSteps(DriverScript* script) {
  script->steps.push_back([] {
    QQuickWindow* window = DriverMainWindow();
    QQuickItem* page = DriverItem("settingsPage");
    if (window == nullptr || page == nullptr) return false;
    window->setProperty("currentPage", 3);
    QQuickItem* tab = DriverItem("hotkeySection");
    if (tab == nullptr) return false;
    QMetaObject::invokeMethod(tab, "clicked");
    // The whiteboard hotkey is switched on: its chord registers, and the
    // hotkeys are on system-wide.
    return DriverEval("HotkeyManager.hotkeySize > 5 && (HotkeyManager.setHotkeyEnabled(5, true), true)").toBool();
  });
  // Row 1 (device 2) gets a new chord; row 6 (overhead) one that tracking
  // already has.
  script->steps.push_back([] {
    if (DriverItem("hotkeyChord6") == nullptr || !DriverItem("hotkeyChord6")->isVisible()) return false;
    QQuickWindow* window = DriverMainWindow();
    window->raise();
    window->requestActivate();
    return DriverSayWhere("field-device2", "hotkeyChord1") && DriverSayWhere("field-overhead", "hotkeyChord6");
  });
  script->steps.push_back([] {
    if (DriverEval("HotkeyManager.hotkeyGroup[1].key").toString() != QLatin1String("Ctrl + Shift + K")) return false;
    DriverSay("recorded " + DriverEval("HotkeyManager.hotkeyGroup[1].key").toString().toUtf8());
    return true;
  });
  script->steps.push_back([] {
    QQuickItem* hint = DriverItem("hotkeyHint6");
    if (hint == nullptr || !hint->isVisible() || !hint->property("text").toString().startsWith("Already used")) {
      return false;
    }
    DriverSay("conflict " + hint->property("text").toString().toUtf8() + " stored " +
              DriverEval("HotkeyManager.hotkeyGroup[6].key").toString().toUtf8());
    return true;
  });
  // The whiteboard chord's registration answers on its own time: its hint
  // is read once it shows (the test fails on a missing line otherwise).
  script->steps.push_back([] {
    QQuickItem* occupied = DriverItem("hotkeyHint5");
    if (occupied == nullptr || !occupied->isVisible() || occupied->property("text").toString().isEmpty()) return false;
    DriverSay("whiteboard " + occupied->property("text").toString().toUtf8());
    return true;
  });
  script->steps.push_back([] {
    QQuickWindow* window = DriverMainWindow();
    const QString path = qEnvironmentVariable("APP_DRIVER_SHOT");
    if (window == nullptr || path.isEmpty()) return false;
    if (!driver::SavePicture(window->grabWindow(), path)) {
      DriverSay("error no screenshot");
      return true;
    }
    DriverSay("screenshot " + path.toUtf8());
    QCoreApplication::quit();
    return true;
  });
}

// The reminders to record a call, as the reminder window would receive
// them. The user switches reminders on and is logged in; the test then starts
// a meeting program's call, after which the camera's microphone starts
// streaming. The recording starts from the start reminder, and the test ends
// the call.
void DriverAddMeetingRemindSteps(DriverScript* script) {
  struct Seen {
    int start = 0;
    int stop = 0;
  };
  auto seen = std::make_shared<Seen>();
  script->steps.push_back([seen] {
    auto* view_model = qobject_cast<Rureva::AiRecordingViewModel*>(DriverEval("AiRecordingViewModel").value<QObject*>());
    if (view_model == nullptr) return false;
    QObject::connect(view_model, &Rureva::AiRecordingViewModel::remindStartMeeting, [seen] { ++seen->start; });
    QObject::connect(view_model, &Rureva::AiRecordingViewModel::remindStopMeeting, [seen] { ++seen->stop; });
    DriverEval("Settings.enableMeetingReminder = true");
    DriverEval("UserInformation.enableLogin = true");
    DriverEval("Settings.showPrivacyAgreementPrompt = false");
    DriverSay("remind-ready");
    return true;
  });
  script->steps.push_back([] {
    const auto model = Rureva::AllMeetingManager::GetSingleton()->monitor_meeting_list_model();
    if (!model) return false;
    bool in_call = false;
    for (const Rureva::SessionPair& pair : model->sessionPairsValue()) in_call = in_call || pair.inputSession.active;
    if (!in_call) return false;
    DriverSay("remind-call " + QByteArray::number(model->remindedSessionsValue().size()));
    auto camera = DriverActiveSimCamera();
    if (camera == nullptr) {
      DriverSay("error no simulated camera");
      QCoreApplication::quit();
      return true;
    }
    camera->SetUacStreaming(true);
    return true;
  });
  script->steps.push_back([seen] {
    if (seen->start == 0) return false;
    const QString code = DriverEval("AiRecordingViewModel.startRecording(false, true)").toString();
    DriverSay("remind-start " + QByteArray::number(seen->start) + " " + code.toUtf8() + " " +
              DriverEval("AiRecordingViewModel.currentState").toString().toUtf8());
    return true;
  });
  script->steps.push_back([seen] {
    if (seen->stop == 0) return false;
    DriverSay("remind-stop " + QByteArray::number(seen->start) + " " + QByteArray::number(seen->stop) + " " +
              DriverEval("AiRecordingViewModel.stopRecording(true)").toString().toUtf8());
    QCoreApplication::quit();
    return true;
  });
}

// The first visible item of the main window's item tree with this object
// name; Repeater delegates included, which are no QObject children of it.
QQuickItem* DriverItemNamed(const QString& name, QQuickItem* from = nullptr) {
  if (from == nullptr) {
    QQuickWindow* window = DriverMainWindow();
    if (window == nullptr) return nullptr;
    from = window->contentItem();
  }
  for (QQuickItem* child : from->childItems()) {
    if (child->objectName() == name && child->isVisible()) return child;
    if (QQuickItem* found = DriverItemNamed(name, child)) return found;
  }
  return nullptr;
}

// Clicks a visible, enabled button of the window as the mouse would; false
// when there is none.
bool DriverClick(const QString& name) {
  QQuickItem* item = DriverItemNamed(name);
  if (item == nullptr || !item->isEnabled()) return false;
  return QMetaObject::invokeMethod(item, "clicked");
}

QByteArray DriverTextOf(const QString& name) {
  QQuickItem* item = DriverItemNamed(name);
  return item == nullptr ? QByteArray() : item->property("text").toString().toUtf8();
}

int DriverSimBrightness() {
  auto camera = DriverActiveSimCamera();
  if (!camera) return INT32_MIN;
  const std::vector<uint8_t> bytes = camera->ControlBytes(sim::Unit::kProcessing, 0x02);
  if (bytes.size() < 2) return INT32_MIN;
  return int16_t(uint16_t(bytes[0]) | uint16_t(bytes[1]) << 8);
}

void DriverAddRemotePageSteps(DriverScript* script) {
  script->steps.push_back([] {
    DriverSay("sim-brightness-before " + QByteArray::number(DriverSimBrightness()));
    if (!DriverClick("remoteControlEntry")) {
      DriverSay("error no remote-control entry");
      QCoreApplication::quit();
    }
    return true;
  });
  // The code is drawn once the server listens and the image has loaded.
  script->steps.push_back([] {
    QQuickItem* code = DriverItemNamed("remoteQrCode");
    if (code == nullptr || code->property("status").toInt() != 1) return false;
    DriverSay("remote-state-before " + DriverTextOf("remoteConnectionState"));
    DriverSay("remote-page-shown " + DriverTextOf("remoteAddress"));
    return true;
  });
  auto before = std::make_shared<int>(INT32_MIN);
  script->steps.push_back([before] {
    const int now = DriverSimBrightness();
    if (*before == INT32_MIN) *before = now;
    if (now == *before || !DriverEval("Controller.webControl").toBool()) return false;
    DriverSay("sim-brightness " + QByteArray::number(now));
    DriverSay("remote-state " + DriverTextOf("remoteConnectionState"));
    DriverSay("disconnect-clicked " + QByteArray(DriverClick("remoteDisconnectButton") ? "1" : "0"));
    return true;
  });
  script->steps.push_back([] {
    if (DriverEval("Controller.webControl").toBool()) return false;
    DriverSay("remote-state-after " + DriverTextOf("remoteConnectionState"));
    return true;
  });
  // The phone has gone; the test ends the application.
}

// Chooses the tray's visible "start AI recording" entry, by its text; the
// number of entries chosen.
int DriverTriggerTrayStart(QSystemTrayIcon* tray) {
  if (tray == nullptr || tray->contextMenu() == nullptr) return 0;
  const QString wanted = DriverEval("TS.crvTr('start.airecord')").toString();
  int triggered = 0;
  for (QAction* action : tray->contextMenu()->actions()) {
    if (action->text() == wanted && action->isVisible()) {
      action->trigger();
      ++triggered;
    }
  }
  return triggered;
}

void DriverAddMeetingPageSteps(DriverScript* script) {
  script->steps.push_back([] {
    if (!DriverClick("aiMeetingEntry") || !DriverClick("aiMeetingStart")) {
      DriverSay("error no AI meeting page");
      QCoreApplication::quit();
      return true;
    }
    // Nobody is signed in: the first check refuses, on the page.
    DriverSay("gate-message " + DriverTextOf("aiMeetingGateMessage"));
    DriverSay("state-refused " + DriverEval("AiRecordingViewModel.currentState").toString().toUtf8());
    QQuickItem* account = DriverItemNamed("aiMeetingAccount");
    if (account != nullptr) account->setProperty("text", QStringLiteral("driver@example.org"));
    DriverClick("aiMeetingSignIn");
    DriverClick("aiMeetingStart");
    // The privacy agreement is due next; accepting it on the page starts.
    DriverSay("gate-message " + DriverTextOf("aiMeetingGateMessage"));
    DriverClick("aiMeetingAcceptPrivacy");
    DriverSay("meeting-id " + DriverEval("AiRecordingViewModel.currentMeetingId").toString().toUtf8());
    DriverSay("meeting-folder " + DriverEval("Settings.aiRecordingPath").toString().toUtf8());
    return true;
  });
  script->steps.push_back([] {
    if (DriverEval("AiRecordingViewModel.currentState").toInt() != 1) return false;
    if (DriverEval("AiRecordingViewModel.currentDurationText").toString() < QLatin1String("00:00:01")) return false;
    // A plain mark is told in a notice; a note gets a row of its own.
    DriverSay("mark-clicked " + QByteArray(DriverClick("aiMarkNormal") ? "1" : "0"));
    DriverSay("mark-notice " + DriverTextOf("aiMeetingNoticeText"));
    DriverSay("note-clicked " + QByteArray(DriverClick("aiMarkText") ? "1" : "0"));
    DriverSay("marks " + DriverEval("AiRecordingViewModel.meetingMarksModel.count").toString().toUtf8());
    DriverSay("pause-clicked " + QByteArray(DriverClick("aiMeetingPause") ? "1" : "0"));
    DriverSay("paused-state " + DriverEval("AiRecordingViewModel.currentState").toString().toUtf8());
    DriverClick("aiMeetingContinue");
    return true;
  });
  script->steps.push_back([] {
    if (DriverEval("AiRecordingViewModel.currentDurationText").toString() < QLatin1String("00:00:03")) return false;
    DriverSay("stop-clicked " + QByteArray(DriverClick("aiMeetingStop") ? "1" : "0"));
    return true;
  });
  // Without a meeting service the summary fails and the row says so.
  script->steps.push_back([] {
    // The list is newest first: the meeting just stopped is its first row.
    QQuickItem* row = DriverItemNamed("aiMeetingRow0");
    if (row == nullptr || row->property("summaryResult").toInt() < 0) return false;
    DriverSay("meeting-row " + row->property("meetingId").toString().toUtf8() + " " +
              row->property("meetingState").toString().toUtf8() + " " +
              row->property("summaryResult").toString().toUtf8());
    DriverSay("summary-text " + DriverTextOf("aiMeetingSummary"));
    DriverSay("no-service " + DriverTextOf("aiMeetingNoService"));
    // The tray's entry starts the next one from elsewhere in the window.
    DriverEval("mainWin.currentPage = 0");
    QSystemTrayIcon* tray = DriverTray();
    if (tray == nullptr || tray->contextMenu() == nullptr) {
      DriverSay("error no tray menu");
      QCoreApplication::quit();
      return true;
    }
    DriverTriggerTrayStart(tray);
    return true;
  });
  script->steps.push_back([] {
    if (DriverEval("AiRecordingViewModel.currentState").toInt() != 1) return false;
    DriverSay("tray-started " + DriverEval("mainWin.currentPage").toString().toUtf8() + " " +
              DriverEval("AiRecordingViewModel.currentMeetingId").toString().toUtf8());
    // Elsewhere in the window the running meeting stays in sight.
    DriverEval("mainWin.currentPage = 0");
    return true;
  });
  script->steps.push_back([] {
    if (DriverItemNamed("aiRecordingPopupStop") == nullptr) return false;
    DriverSay("popup-shown");
    // While the meeting records the tray's entry still offers the start, and
    // choosing it does nothing: no page change, the same meeting recording.
    const int triggered = DriverTriggerTrayStart(DriverTray());
    DriverSay("tray-while-recording " + QByteArray::number(triggered) + " " +
              DriverEval("mainWin.currentPage").toString().toUtf8() + " " +
              DriverEval("AiRecordingViewModel.currentState").toString().toUtf8() + " " +
              DriverEval("AiRecordingViewModel.currentMeetingId").toString().toUtf8());
    DriverEval("mainWin.currentPage = 4");
    return true;
  });
  script->steps.push_back([] {
    if (DriverItemNamed("aiMeetingCancel") == nullptr) return false;
    DriverSay("cancel-clicked " + QByteArray(DriverClick("aiMeetingCancel") ? "1" : "0"));
    DriverSay("cancelled-state " + DriverEval("AiRecordingViewModel.currentState").toString().toUtf8());
    QCoreApplication::quit();
    return true;
  });
}

void StartAppDriver() {
  const QByteArray name = qgetenv("APP_DRIVER_SCENARIO");
  if (name.isEmpty()) return;
  auto script = DriverScenario(name);
  auto* poll = new QTimer(QCoreApplication::instance());
  const auto step = [script, poll] {
    while (script->next < script->steps.size() && script->steps[script->next]()) ++script->next;
    if (script->next == script->steps.size()) poll->stop();
  };
  QObject::connect(poll, &QTimer::timeout, poll, step);
  poll->start(50);
  // A test that drives the window waits on the answer to every command it
  // writes: a command is run as soon as the file changes, not at the next
  // turn of the poll, which stays for everything else.
  const QString commands = qEnvironmentVariable("APP_DRIVER_COMMANDS");
  if (name == "commands" && !commands.isEmpty()) {
    auto* watcher = new QFileSystemWatcher(QStringList{commands}, poll);
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, poll, [step, poll] {
      if (poll->isActive()) step();
    });
  }
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartAppDriver)

namespace {

Rureva::VirtualCameraController* DriverVirtualController() {
  return qobject_cast<Rureva::VirtualCameraController*>(DriverEval("VirtualController").value<QObject*>());
}

// Hotkey presses, effect settings, the user's own backgrounds, a key colour
// chosen with the pipette and the beauty choices, each as a user makes it,
// for the usage events they send.
void DriverAddAnalyticsEffectsSteps(DriverScript* script) {
  script->steps.push_back([] {
    if (DriverEval("Controller.camera !== null && typeof VirtualController !== 'undefined' && "
                   "typeof HotkeyManager !== 'undefined' && HotkeyManager.hotkeySize > 14")
            .toBool() != true) {
      return false;
    }
    Rureva::VirtualCameraController* controller = DriverVirtualController();
    if (controller == nullptr || controller->params() == nullptr) return false;
    // The pipette samples the live picture.
    cv::Mat frame;
    Rureva::CameraPreviewer::Singleton()->GetRecordWhiteFrame(frame);
    if (frame.empty()) return false;
    DriverEval("Settings.enableGlobalHotkey = true");
    DriverEval("(function () { for (var i = 0; i < HotkeyManager.hotkeySize; ++i)"
               " HotkeyManager.setHotkeyEnabled(i, true); return true })()");
    const QString zoom_in = DriverEval(
        "(function () { for (var i = 0; i < HotkeyManager.hotkeySize; ++i)"
        " if (HotkeyManager.hotkeyGroup[i].id === 13) return HotkeyManager.hotkeyGroup[i].key; return '' })()")
                                .toString();
    DriverSay("zoom-in-key " + zoom_in.toUtf8());
    DriverEval("HotkeyManager.onHotkeyTriggered(13)");
    // The update service answers with a forced update: hotkeys are held back.
    Rureva::VersionInfo forced;
    forced.success_ = true;
    forced.forced_ = true;
    forced.new_version_ = QStringLiteral("99.0.0");
    forced.download_url_ = QStringLiteral("https://localhost/none");
    Rureva::ClientUpgradeTask::Singleton()->CheckNewCallBack(forced);
    DriverSay("force-update " + DriverBit("AppUpgradeTask.forceUpdate"));
    DriverEval("HotkeyManager.onHotkeyTriggered(14)");

    // Blur and chroma-key values as the sliders set them.
    const int radius = controller->blurRadius() == 40 ? 41 : 40;
    DriverEval(QStringLiteral("VirtualController.blurRadius = %1").arg(radius));
    DriverSay("blur-radius " + QByteArray::number(radius));
    DriverEval("VirtualController.similarity = 37");
    DriverEval("VirtualController.resetParamsToCurrentColorDefault()");
    DriverSay("chroma-defaults " + DriverEval("[VirtualController.similarity, VirtualController.smoothness, "
                                              "VirtualController.spill, VirtualController.edgeEnhancement].join(',')")
                                       .toString()
                                       .toUtf8());

    // A background of the user's own: added, counted, and applied.
    const QString own = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/own-background.png";
    QDir().mkpath(QFileInfo(own).path());
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(QColor(90, 120, 200));
    picture.save(own);
    DriverEval("VirtualController.reportAddBackground()");
    DriverSay("backgrounds-before " + QByteArray::number(controller->imageBackgroundCount()));
    DriverEval(QStringLiteral("VirtualController.appendFiles([%1])")
                   .arg(QLatin1String("'") + QUrl::fromLocalFile(own).toString() + QLatin1String("'")));
    DriverSay("own-background " + QByteArray::number(controller->backgroundSingleton()->GetSelectIndex()));

    // Chroma key on the applied background, and a colour chosen with the
    // pipette.
    Rureva::AppSettings::Singleton()->setFirstTimeChromaKey(false);
    DriverEval("VirtualController.chromaKeyEnabled = true");
    DriverEval("ColorPicker.choosePickColor(Qt.rgba(0, 0, 1, 1), false)");
    return true;
  });
  script->steps.push_back([] {
    auto* picker = qobject_cast<Rureva::ColorPicker*>(DriverEval("ColorPicker").value<QObject*>());
    if (picker == nullptr || picker->picking()) return false;
    DriverSay("key-colour " + DriverEval("VirtualController.keyColor").value<QColor>().name().toUtf8());
    Rureva::VirtualCameraController* controller = DriverVirtualController();
    const int own = controller->backgroundSingleton()->GetSelectIndex();
    DriverEval(QStringLiteral("VirtualController.removeCustomReplace(%1)").arg(own));
    DriverSay("backgrounds-after " + QByteArray::number(controller->imageBackgroundCount()));

    // Beauty: a makeup style and its strength, a template and one level.
    DriverEval("BeautyInfo.selectId = 1");
    DriverEval("BeautyInfo.selectIdStrength = 40");
    DriverEval("BeautyTemplateInfo.selectId = 0");
    DriverEval("BeautyTemplateInfo.selectIdWhitening = 22");
    DriverSay("effects-reported");
    QCoreApplication::quit();
    return true;
  });
}

// A photo and a short recording without sound, made with the camera page's
// buttons, for the usage events of the preview, the photo, the microphone
// and the recording.
void DriverAddAnalyticsCaptureSteps(DriverScript* script) {
  script->steps.push_back([] {
    // A user takes the photo once the picture shows.
    cv::Mat frame;
    Rureva::CameraPreviewer::Singleton()->GetRecordWhiteFrame(frame);
    if (frame.empty() || !DriverClick("photoButton")) return false;
    DriverSay("photo-folder " + DriverEval("Settings.capturePath").toString().toUtf8());
    return true;
  });
  // The photo is reported as it is saved.
  script->steps.push_back([] { return DriverSpooled("click_screenshot"); });
  script->steps.push_back([] {
    QQuickItem* mute = DriverItemNamed("muteRecording");
    if (mute == nullptr || !mute->isEnabled()) return false;
    // The box as a click leaves it: checked, then told so.
    mute->setProperty("checked", true);
    QMetaObject::invokeMethod(mute, "toggled");
    DriverSay("muted " + DriverBit("Previewer.muteRecording"));
    return true;
  });
  script->steps.push_back([] {
    if (!DriverClick("recordButton")) return false;
    DriverSay("recording-folder " + DriverEval("Settings.recordingPath").toString().toUtf8());
    return true;
  });
  script->steps.push_back([] {
    if (DriverEval("Previewer.recorderState").toInt() != 2) return false;
    if (DriverEval("Previewer.recordingTime").toString() < QLatin1String("00:02")) return false;
    return DriverClick("recordButton");
  });
  script->steps.push_back([] {
    if (DriverEval("Previewer.recorderState").toInt() != 0) return false;
    for (const char* event : {"preview_on", "click_screenshot", "microphone_operation", "start_recording",
                              "finish_recording"}) {
      if (!DriverSpooled(event)) return false;
    }
    DriverSay("capture-reported");
    QCoreApplication::quit();
    return true;
  });
}

}  // namespace
