#pragma once

// The live preview inside the controller: the previewer's view of the
// active camera and of the controller, and the wiring that makes the
// previewer follow the controller's camera switches and the active
// camera's video-mode reports.

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "previewer/preview_services.h"

namespace Rureva {

class AudioController;

class CameraController;
class CameraCorv;
class CameraPreviewer;
class TrackAreaSurface;
class TrackForbiddenAreaSurface;
struct PreviewVideoModeAux;

// One camera model object as the previewer reads it. Not owning: rebound
// to the active camera on every read of the controller's active camera.
class CorvPreviewCamera : public PreviewCamera {
 public:
  void Bind(CameraCorv* camera) { camera_ = camera; }
  CameraCorv* camera() const { return camera_; }

  // The id of the camera's capture device (from the "display_name"
  // property), not the name the user gave the camera.
  QString displayName() const override;
  QString serialNum() const override;
  bool isVeyra() const override;
  bool isQtr3() const override;
  bool enableVerticalMode() const override;
  bool Enable30FPSOn4KPreview() const override;
  bool lowResolution() const override;
  bool horizontalCorrectionChecked() const override;
  QString version() const override;
  bool supportResolutionChangedNotify() const override;
  bool supportSmartAdjustment() const override;
  bool supportHorizontalCorrection() const override;
  bool forcedVertical() const override;
  bool enableTrackForbiddenArea() const override;
  int videoMode() const override;
  std::shared_ptr<uvc::UVCCameraExtendController> GetUVCExtCamera() const override;
  bool HasExtensionController() const override;
  PreviewAudioModeRead AudioModeReadFor(const QString& format_name) const override;
  QString SyncAudioModeForVerticalFormat(const QString& format_name, bool read, int mode) override;
  void AdoptVideoModeRead(bool read, int mode) override;
  void presetSceneCancelSelected() override;

 private:
  CameraCorv* camera_ = nullptr;
};

// The previewer's neighbours as this application has them: the
// controller's active camera, the settings and, through the controller's
// services, the virtual camera. Without the virtual-camera services the
// virtual camera counts as not installed, and each camera's preview
// choices (closed by the user, format) are kept for the run, keyed by
// serial number.
class ControllerPreviewServices : public PreviewServices {
 public:
  explicit ControllerPreviewServices(CameraController* controller);

  PreviewCamera* ActiveCamera() override;
  bool HasInstallController() override { return true; }
  bool HasVirtualCamera() override;
  bool SyncHasVirtualCamera() override;
  QString GetFormatId() override;
  void SetFormatId(const QString& format) override;
  bool UsePreview() override;
  void SetUsePreview(bool closed) override;
  bool UseVirtualCamera() override;
  void SetUseVirtualCamera(bool use) override;
  void SetEnableManualColorPicking(bool enable) override;
  void UpdateBeautyInfo(bool is_virtual) override;
  void SwitchCamera() override;
  void UpdateDeviceInfo(const QString& device, const QString& physical_name) override;
  bool Locked() override;
  bool IsInUseByAnotherApplication() override;
  bool GetCurFormat(int& width, int& height, int& fps) override;

  // The tracking-area and forbidden-area editors, children of `previewer`;
  // they show the preview's frames while their settings page is open.
  void CreateSurfaces(QObject* previewer);
  TrackAreaSurface* trackAreaSurface() const;
  TrackForbiddenAreaSurface* trackForbiddenAreaSurface() const;
  void ProcessVideoFrame(const QVideoFrame& frame) override;
  void StopSurfaces() override;
  void SurfacesCameraChanged() override;
  void SetEnableForbiddenArea(bool enable) override;
  void DelPanoImageGenerate() override;
  void SetEnterSettingPage(bool enter) override;
  void OnGetPTZFromCamera(int pan, int tilt) override;

  // The smart-whiteboard view, once the effect controller built it: it
  // takes the preview's frames and the previewer's requests to turn it on
  // or off. `object` is the view itself, whose end ends the forwarding.
  void SetSmartWhiteboard(QObject* object, PreviewSmartWhiteboard* board);
  void SetSmartboard(bool on) override;
  void CloseSmartWhiteboard() override;
  void ClearSmartWhiteboard() override;
  void SmartWhiteBoardClicked(bool on, bool apply_preset) override;
  void SetLandScreen(bool landscape) override;

  // The application's one microphone controller, a child of `previewer`;
  // it follows the controller's capture-device changes and the active
  // camera, and the recordings take their microphone from it.
  void CreateAudioController(QObject* previewer);
  AudioController* audioController() const;
  void DetectUnlessHostChangeDebouncing() override;
  void ClearSupportHostVolumeWhenNoCamera() override;
  AudioDeviceInfo CurrentInputDevice() override;
  QString SelectedAudioDeviceName() override;

  // The preview, recording, photo and microphone events go to the usage
  // reporter, each with the format `previewer` streams at the time.
  void SetPreviewer(CameraPreviewer* previewer);
  void ReportPreviewChangeEvent(const std::string& reason, bool opened) override;
  void ReportRecordingStartEvent(const std::string& audio_device) override;
  void ReportRecordingEndEvent(const std::string& reason, float size_mb, int seconds) override;
  void ReportScreenShotEvent(int size_kb, bool success) override;
  void ReportMicrophoneOperationEvent(const std::string& action, const std::string& status,
                                      const std::string& camera_serial, const std::string& microphone) override;

 private:
  QString ActiveSerial() const;
  // The streamed format as the reports end with it: "WIDTHxHEIGHT" and the
  // frame rate.
  QVariantList VideoArgs() const;

  QPointer<CameraPreviewer> previewer_;

  QPointer<AudioController> audio_;

  QPointer<QObject> track_area_;
  QPointer<QObject> forbidden_area_;
  QPointer<QObject> smart_board_object_;
  PreviewSmartWhiteboard* smart_board_ = nullptr;
  PreviewSmartWhiteboard* SmartBoard() const { return smart_board_object_ ? smart_board_ : nullptr; }

  QPointer<CameraController> controller_;
  CorvPreviewCamera camera_;
  struct Choices {
    QString format_id = QStringLiteral("1920x1080P30");
    bool closed = false;
  };
  std::map<QString, Choices> choices_;
};

// The previewer's copy of a camera's video-mode report.
PreviewVideoModeAux MakePreviewVideoModeAux(int32_t pan, int32_t tilt, int32_t camera_clicked, bool privacy,
                                            bool resolution_changed);

// Installs the controller's previewer hooks (ControllerServices): the
// controller creates the previewer through `make` at its construction and
// connects it; each active camera's signals reach the previewer until the
// camera stops being active. Without `make` the application's previewer
// singleton is built over ControllerPreviewServices.
using PreviewerFactory = std::function<CameraPreviewer*(CameraController*)>;
void InstallPreviewerHooks(PreviewerFactory make = PreviewerFactory());
// The previewer the installed hooks created; null before a controller exists.
CameraPreviewer* ConnectedPreviewer();
// The connected previewer's preview state and recorder state numbers; -1
// without a previewer. Safe to call from any thread.
int ConnectedPreviewState();
int ConnectedRecorderState();
// Hands the smart-whiteboard view to the connected previewer's services;
// false without a previewer built over them.
bool ConnectSmartWhiteboard(QObject* object, PreviewSmartWhiteboard* board);
// Registers the connected previewer as the QML singleton "Previewer" and the
// preview enumerations, in module "Rureva"; nothing without a previewer.
void RegisterPreviewerQmlTypes();

}  // namespace Rureva
