#pragma once

// What the camera previewer uses of the rest of the application: the active
// camera, the camera and virtual-camera controllers, the capture-device
// observer, the editing surfaces, the audio controller, analytics, the
// permission checks and the settings. The application connects these to
// the real objects; until a neighbour exists its calls answer as an
// application without it would (no camera, nothing installed, nothing
// reported).

#include <QString>
#include <QVideoFrame>
#include <memory>
#include <string>

#include "preview_record_session/audio_device_info.h"

namespace uvc {
class UVCCameraExtendController;
}

namespace Rureva {

// The camera's vendor requests the previewer makes on its own. Each may wait
// on the device (a hung camera up to the client's deadline), so they run on
// the previewer's worker thread: an object is callable from any thread and
// stays valid after the camera changed, its requests then failing.
class PreviewDeviceRequests {
 public:
  virtual ~PreviewDeviceRequests() = default;
  virtual bool GetCameraPlayRes(unsigned& width, unsigned& height, unsigned short& fps) = 0;
  // The device status's third byte: whether the camera's video stream is open.
  virtual bool GetStreamOpen(bool& open) = 0;
  // Whether the camera still answers a vendor request; tells a vanished
  // camera from a stream closed for another reason.
  virtual bool GetAudioNoiseStatus() = 0;
  // The camera's video mode.
  virtual bool GetVideoMode(int& mode) = 0;
  // The camera's audio direction mode (`direction`) or audio capture mode.
  virtual bool GetAudioMode(bool direction, int& mode) = 0;
};

// Which audio mode the vertical-format audio check reads from the camera.
enum class PreviewAudioModeRead { kNone, kCapture, kDirection };

// The requests over a vendor-extension controller; null without one.
std::shared_ptr<PreviewDeviceRequests> MakeExtensionDeviceRequests(
    std::shared_ptr<uvc::UVCCameraExtendController> ext);

// The active camera, as the previewer reads it.
class PreviewCamera {
 public:
  virtual ~PreviewCamera() = default;
  virtual QString displayName() const = 0;  // unique id of its capture device
  virtual QString serialNum() const = 0;
  virtual bool isVeyra() const = 0;
  virtual bool isQtr3() const = 0;
  virtual bool enableVerticalMode() const = 0;
  virtual bool Enable30FPSOn4KPreview() const = 0;
  virtual bool lowResolution() const = 0;
  virtual bool horizontalCorrectionChecked() const = 0;
  virtual QString version() const = 0;
  virtual bool supportResolutionChangedNotify() const = 0;
  virtual bool supportSmartAdjustment() const = 0;
  virtual bool supportHorizontalCorrection() const = 0;
  virtual bool forcedVertical() const = 0;
  virtual bool enableTrackForbiddenArea() const = 0;
  virtual int videoMode() const = 0;
  virtual bool whiteBoardMode() const { return videoMode() == 4; }
  virtual bool deskViewMode() const { return videoMode() == 6; }
  virtual bool smartWhiteMode() const { return videoMode() == 8 || videoMode() == 10; }
  // The camera's vendor-extension controller, empty when it has none.
  virtual std::shared_ptr<uvc::UVCCameraExtendController> GetUVCExtCamera() const { return nullptr; }
  virtual bool HasExtensionController() const = 0;
  // The camera's vendor requests; null when it has no extension controller.
  virtual std::shared_ptr<PreviewDeviceRequests> DeviceRequests() const {
    return MakeExtensionDeviceRequests(GetUVCExtCamera());
  }
  // The camera's audio mode for a stream format, in two halves so that the
  // read between them is made on the previewer's worker: which mode is read
  // for `format_name`, and the rest with that read's outcome (`read` false:
  // it failed or none was made). A non-empty answer is a toast text.
  virtual PreviewAudioModeRead AudioModeReadFor(const QString& format_name) const = 0;
  virtual QString SyncAudioModeForVerticalFormat(const QString& format_name, bool read, int mode) = 0;
  // Adopts the video mode read after a preview started (mode 0 when the
  // read failed).
  virtual void AdoptVideoModeRead(bool read, int mode) = 0;
  virtual void presetSceneCancelSelected() = 0;
};

// The smart-whiteboard view, as the previewer drives it.
class PreviewSmartWhiteboard {
 public:
  virtual ~PreviewSmartWhiteboard() = default;
  virtual void onProcessVideoFrame(const QVideoFrame& frame) = 0;
  virtual void setSmartboard(bool on) = 0;
  virtual void stop() = 0;
  virtual void ClearAll() = 0;
  virtual void smartWhiteBoardClicked(bool enable, bool apply_preset) = 0;
  virtual void CloseSmartWhiteboard() = 0;
  virtual void setLandScreen(bool landscape) = 0;
};

class PreviewServices {
 public:
  virtual ~PreviewServices() = default;

  // Camera controller.
  virtual PreviewCamera* ActiveCamera() { return nullptr; }
  virtual void SetShowSystemPermissions(bool /*show*/, bool /*microphone_denied*/, bool /*camera_denied*/) {}

  // Virtual-camera controller and client.
  virtual bool HasInstallController() { return false; }
  virtual bool HasVirtualCamera() { return false; }
  virtual bool SyncHasVirtualCamera() { return false; }
  virtual QString GetFormatId() { return QStringLiteral("1920x1080P30"); }
  virtual void SetFormatId(const QString& /*format*/) {}
  virtual bool UsePreview() { return true; }
  virtual void SetUsePreview(bool /*closed*/) {}
  virtual bool UseVirtualCamera() { return true; }
  virtual void SetUseVirtualCamera(bool /*use*/) {}
  virtual void SetEnableManualColorPicking(bool /*enable*/) {}
  virtual void UpdateBeautyInfo(bool /*is_virtual*/) {}
  virtual void SwitchCamera() {}

  // Capture-device observer.
  virtual void UpdateDeviceInfo(const QString& /*device*/, const QString& /*physical_name*/) {}
  virtual bool Locked() { return false; }
  virtual bool IsInUseByAnotherApplication() { return false; }
  virtual bool GetCurFormat(int& /*width*/, int& /*height*/, int& /*fps*/) { return false; }

  // Editing surfaces other than the AI-record one.
  virtual void ProcessVideoFrame(const QVideoFrame& /*frame*/) {}
  virtual void StopSurfaces() {}
  virtual void SurfacesCameraChanged() {}
  virtual void SetSmartboard(bool /*on*/) {}
  virtual void CloseSmartWhiteboard() {}
  virtual void ClearSmartWhiteboard() {}
  virtual void SmartWhiteBoardClicked(bool /*on*/, bool /*second*/) {}
  virtual void SetLandScreen(bool /*landscape*/) {}
  virtual void SetEnableForbiddenArea(bool /*enable*/) {}
  virtual void DelPanoImageGenerate() {}
  virtual void SetEnterSettingPage(bool /*enter*/) {}
  virtual void OnGetPTZFromCamera(int /*pan*/, int /*tilt*/) {}

  // Audio controller.
  virtual void DetectUnlessHostChangeDebouncing() {}
  virtual void ClearSupportHostVolumeWhenNoCamera() {}
  virtual AudioDeviceInfo CurrentInputDevice() { return AudioDeviceInfo(); }
  virtual QString SelectedAudioDeviceName() { return QString(); }

  // Analytics.
  virtual void ReportPreviewChangeEvent(const std::string& /*reason*/, bool /*opened*/) {}
  virtual void ReportRecordingStartEvent(const std::string& /*audio_device*/) {}
  virtual void ReportRecordingEndEvent(const std::string& /*reason*/, float /*size_mb*/, int /*seconds*/) {}
  virtual void ReportScreenShotEvent(int /*size_kb*/, bool /*success*/) {}
  virtual void ReportMicrophoneOperationEvent(const std::string& /*action*/, const std::string& /*status*/,
                                              const std::string& /*camera_serial*/,
                                              const std::string& /*microphone*/) {}

  // Permissions: 0 not determined, 2 denied, 3 granted (0 microphone, 1 camera).
  virtual int CheckPermissionWithPrompt(int /*type*/, bool /*prompt*/) { return 3; }

  // Settings.
  virtual bool EnableDevelop();
  virtual bool UserUnInstallVirtualCamera();
  virtual QString RecordingPath();
  virtual QString CapturePath();
  virtual QString RecordFormat();
  virtual void SetRecordFormat(const QString& format);
};

}  // namespace Rureva
