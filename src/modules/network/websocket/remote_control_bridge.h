#pragma once

// The camera side of the remote-control server, on the main thread: it
// builds what the phone is told about the cameras (the device list with the
// active camera's settings, the background templates, the change
// notifications) and carries out the phone's changes, preset edits and
// camera switches on the application's objects. The server hands it the
// controlling client's requests; it hands the server serialised answers.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <string>

#include "WebTransport.pb.h"

class QTimer;

namespace Rureva {

class CameraController;
class CameraCorv;
class CameraPreviewer;
class RemoteControlServer;
class RemoteEffects;

class RemoteControlBridge : public QObject {
  Q_OBJECT

 public:
  explicit RemoteControlBridge(CameraController* controller, QObject* parent = nullptr);
  ~RemoteControlBridge() override;

  // The server that sends what this builds; null stops all sending.
  void SetServer(RemoteControlServer* server) { server_ = server; }
  // The virtual-camera effects; null while the application has none.
  void SetEffects(std::shared_ptr<RemoteEffects> effects);
  RemoteEffects* effects() const { return effects_.get(); }

  // Connects the change signals of the controller, the previewer, the
  // image-parameter controller, the preset-scene manager and the
  // forbidden-area editor to the change slots.
  void ConnectApplication();
  // A camera becomes active: its change signals reach the change slots and
  // the privacy request reaches it; or every connection with it is dropped.
  void AttachCamera(CameraCorv* camera);
  void DetachCamera(CameraCorv* camera);

  // --- called on the main thread by the server, for the controlling client
  // What a client that has just taken control is told: the device list, the
  // background templates, the preview state, the default tracking mode and
  // the frame rate, in this order.
  void SendControlSnapshot(quint64 session);
  void HandleSwitchDeviceRequest(const Request& request);
  void HandleValueChangeNotify(const Request& request);
  void HandlePresetUpdateRequest(const Request& request, quint64 session);

  // --- the device list and the background templates
  bool SetDeviceInfo(DeviceBasicInfo* info, CameraCorv* camera, bool full);
  void SendDeviceInfoToWeb(quint64 session = 0);
  void SendBackgroundTemplatesNotification(quint64 session = 0);

 public slots:
  void onCameraChanged();
  void onCameraListChanged();
  void onPresetPosNumChanged();

  // Change slots: each tells the controlling client one setting's value.
  void onVerticallyMirrorChanged();
  void onMirrorChanged();
  void onCameraZoomChanged();
  void onVideoModeChanged();
  void onTrackingSpeedChanged();
  void onCompositionTypeChanged();
  void onAiZoomCheckedChanged();
  void onAutoTrackingChanged();
  void onTapTrackChanged();
  void onIsoValueChanged();
  void onShutterValueChanged();
  void onCompensationValueChanged();
  void onAutoExposureChanged();
  void onAutoFocusChanged();
  void onManualFocusChanged();
  void onAutoWhiteBalanceChanged();
  void onWhiteBalanceValueChanged();
  void onBrightnessChanged();
  void onContrastChanged();
  void onSaturationChanged();
  void onSharpeningLevelChanged();
  void onHdrChanged();
  void onAutoFlickerChanged();
  void onEnableBlurChanged();
  void onEnableBackgroundReplaceChanged();
  void onBlurRadiusChanged();
  void onBlurModeChanged();
  void onBackgroundTemplateIndexChanged();
  void onAudioCaptureDistanceChanged();
  void onSmartAdjustChanged();
  void onPrivacyModeChanged();
  void onLowerResChanged();
  void onVerticallyScreenChanged();
  void onEnableAllGestureChanged();
  void onGesturePlamChanged();
  void onGestureVChanged();
  void onGestureLChanged();
  void onGestureRockChanged();
  void onGestureOKChanged();
  void onHostPTZChanged();
  void onImageFilterModeChanged();
  void onVideoPrivacyModeChanged();
  void onFuneTuningChanged();
  void onEnterTrackForideenAreaPage();
  void onForcedVerticalChanged();
  void onBeautyParamChanged();
  void onMakeupParamChanged();
  void onGreenScreenParamChanged();
  void onAudioDirectionModeChanged();
  void onPreviewingChanged();
  void on4kResolutionChanged();
  void onSupportSuperBokehChanged();
  void onSupport4KSuperBokehChanged();
  void onPitchChanged();
  void onIsVirtualCameraChanged();
  void onFrameRateChanged();
  void onDefaultTrackChanged();
  void onSupportGreenScreenChanged();
  void onPresetPosChanged(int index);
  void onResolutionDirectionChanged();
  void onUseVirtualParamChanged();
  void onShowToast(const QString& toast);
  void onImageTemplateChanged();
  void onBackgroundTemplatesChanged();

 signals:
  void deviceNameChanged(const QString& new_name, const QString& serial_num);
  void openPrivacyModeWithH5();

 private:
  CameraCorv* ActiveCamera() const;
  CameraPreviewer* Previewer() const;
  bool ControlHeld() const;
  void Send(const Response& response, quint64 session);
  // Builds a value notification of the active camera; false without one.
  bool StartValue(Response* response, ParamType type) const;
  void SendText(ParamType type, const std::string& text, quint64 session = 0);
  void SendPreviewState(quint64 session);
  void SendDefaultTrack(quint64 session);
  void SendFrameRate(quint64 session);
  void FillSettings(DeviceSettingInfo* settings, CameraCorv* camera, bool later_model);
  void FillGreenScreen(GreenScreenParam* param);
  void ApplyEffectChange(ParamType type, const ValueChangeNotification& notify);
  void StartAdjustReport();

  QPointer<CameraController> controller_;
  RemoteControlServer* server_ = nullptr;
  std::shared_ptr<RemoteEffects> effects_;
  QTimer* adjust_report_timer_ = nullptr;
  QPointer<CameraCorv> camera_;
};

}  // namespace Rureva
