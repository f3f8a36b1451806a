#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uvc_camera.h"

namespace pusb {
struct Context;
struct DeviceHandle;
}  // namespace pusb

// The standard UVC controls of one camera.
class UVCCameraControllerImp {
 public:
  virtual ~UVCCameraControllerImp() = default;

  virtual bool GetMediaFormatList(std::vector<UVCMediaFormat>& formats) = 0;
  virtual bool SetPanTiltRelative(CameraControlRelativeInfo pan, CameraControlRelativeInfo tilt) = 0;
  virtual bool GetPanTiltRelative(CameraControlRelativeInfo& pan, CameraControlRelativeInfo& tilt) = 0;
  virtual bool GetPanTiltAbsoluteRange(CameraControlInfo& pan, CameraControlInfo& tilt) = 0;
  virtual bool SetPanTiltAbsolute(long pan, long tilt) = 0;
  virtual bool SetPowerLineFrequency(PowerLineFrequency frequency) = 0;
  virtual bool GetPowerLineFrequency(PowerLineFrequency& frequency) = 0;
  virtual bool GetZoomAbsoluteRange(CameraControlInfo& info) = 0;
  virtual bool GetZoomAbsolute(long& value) = 0;
  virtual bool SetZoomAbsolute(long value) = 0;
  virtual bool GetFocusAbsoluteRange(CameraControlInfo& info) = 0;
  virtual bool GetFocusAbsolute(long& value) = 0;
  virtual bool SetFocusAbsolute(long value) = 0;
  virtual bool GetAutoFocusStatus(bool& status) = 0;
  virtual bool EnableAutoFocus(bool enable) = 0;
  virtual bool GetRollAbsoluteRange(CameraControlInfo& info) = 0;
  virtual bool GetRollAbsolute(long& value) = 0;
  virtual bool SetRollAbsolute(long value) = 0;
  virtual int GetRollAbsoluteRangeReturn(CameraControlInfo& info) {
    return GetRollAbsoluteRange(info) ? kUVCReturnSuccess : kUVCReturnError;
  }
  virtual int GetRollAbsoluteReturn(long& value) {
    return GetRollAbsolute(value) ? kUVCReturnSuccess : kUVCReturnError;
  }
  virtual int SetRollAbsoluteReturn(long value) {
    return SetRollAbsolute(value) ? kUVCReturnSuccess : kUVCReturnError;
  }
  virtual bool GetShutterSpeedList(std::vector<long>& list) = 0;
  virtual bool SetShutterSpeed(long value) = 0;
  virtual bool GetShutterSpeed(long& value) = 0;
  virtual bool EnableAutoExposure(bool enable) = 0;
  virtual bool GetAutoExposureStatus(bool& status) = 0;
  virtual bool GetBrightnessRange(CameraControlInfo& info) = 0;
  virtual bool SetBrightnessValue(short value) = 0;
  virtual bool GetBrightnessValue(short& value) = 0;
  virtual bool GetContrastRange(CameraControlInfo& info) = 0;
  virtual bool SetContrastValue(unsigned short value) = 0;
  virtual bool GetContrastValue(unsigned short& value) = 0;
  virtual bool GetSaturationRange(CameraControlInfo& info) = 0;
  virtual bool SetSaturationValue(unsigned short value) = 0;
  virtual bool GetSaturationValue(unsigned short& value) = 0;
  virtual bool GetSharpnessRange(CameraControlInfo& info) = 0;
  virtual bool SetSharpnessValue(unsigned short value) = 0;
  virtual bool GetSharpnessValue(unsigned short& value) = 0;
  virtual bool GetWhitebalanceTemperatureRange(CameraControlInfo& info) = 0;
  virtual bool SetWhitebalanceTemperatureValue(unsigned short value) = 0;
  virtual bool GetWhitebalanceTemperatureValue(unsigned short& value) = 0;
  virtual bool SetWhitebalanceTemperatureMode(unsigned char mode) = 0;
  virtual bool GetWhitebalanceTemperatureMode(unsigned char& mode) = 0;
};

// The vendor command interface of one camera. The platform controller
// implements the commands; this base keeps the firmware-version cache, the
// simple-class libusb state and the default factory and test operations.
class UVCCameraExtendControllerImp {
 public:
  UVCCameraExtendControllerImp() = default;
  virtual ~UVCCameraExtendControllerImp();

  UVCCameraExtendControllerImp(const UVCCameraExtendControllerImp&) = delete;
  UVCCameraExtendControllerImp& operator=(const UVCCameraExtendControllerImp&) = delete;

  virtual bool GetDeviceInfo(DeviceInfo& info) = 0;
  virtual bool LoadFactoryDefault() = 0;
  virtual bool SwitchSimpleClass() = 0;
  virtual bool SwitchMscReadOnlyClass() = 0;
  virtual uint16_t GetPID() const = 0;
  virtual bool SetVideoMode(VideoMode mode, const VideoModeAuxiliaryData& aux) = 0;
  virtual bool GetVideoMode(VideoMode& mode, VideoModeAuxiliaryData& aux) = 0;
  virtual bool SetCompositionStyle(CompositionStyle style) = 0;
  virtual bool GetCompositionStyle(CompositionStyle& style) = 0;
  virtual bool SetTrackSpeed(TrackSpeed speed) = 0;
  virtual bool GetTrackSpeed(TrackSpeed& speed) = 0;
  virtual bool EnableAudioNoiseReduction(bool enable) = 0;
  virtual bool GetAudioNoiseStatus(bool& enabled) = 0;
  virtual bool EnableAllGesture(bool enable) = 0;
  virtual bool EnableGestureWork(Gesture gesture, bool enable) = 0;
  virtual bool GetGestureStatus(std::map<Gesture, bool>& status) = 0;
  virtual bool GestureBinding(Gesture gesture, GestureFunction function) = 0;
  virtual bool GetGestureBindingMap(std::map<Gesture, GestureFunction>& bindings) = 0;
  virtual bool SetTrackObj(const UVCRect& rect) = 0;
  virtual bool GetTrackObjLists(std::vector<UVCRect>& list) = 0;
  virtual bool GetNewTrackObjLists(std::vector<UVCRect>& list) = 0;
  virtual bool SetExposureCompensation(float value) = 0;
  virtual bool GetExposureCompensation(float& value) = 0;
  virtual bool SetPanTiltRelative(CameraControlRelativeInfo pan, CameraControlRelativeInfo tilt) = 0;
  virtual bool GetPanTiltRelative(CameraControlRelativeInfo& pan, CameraControlRelativeInfo& tilt) = 0;
  virtual bool GetPanTiltAbsoluteValue(int& pan, int& tilt) = 0;
  virtual bool SetPanTiltAbsolute(int pan, int tilt) = 0;
  virtual bool SetISOValue(unsigned short value) = 0;
  virtual bool GetISOValue(unsigned short& value) = 0;
  virtual bool SetCompositionBias(short x, short y) = 0;
  virtual bool GetCompositionBias(short& x, short& y) = 0;
  virtual bool EnableExtendFuncWork(ExtendFuction function, bool enable) = 0;
  virtual bool GetExtendFuncStatus(std::map<ExtendFuction, bool>& status) = 0;
  virtual bool GetPTZVersionInfo(PTZVerInfo& info) = 0;
  virtual bool GetCameraPlayRes(uint32_t& width, uint32_t& height, uint16_t& fps) = 0;
  virtual bool SwitchNormalMode() = 0;
  virtual bool EnableAutoExposure(bool enable) = 0;
  virtual bool GetAutoExposureStatus(bool& status) = 0;
  virtual bool SetDrawBoxType(DrawBoxType type) = 0;
  virtual bool GetDrawBoxStatus(DrawBoxType& type, std::vector<DrawBoxInfo>& boxes) = 0;
  virtual bool SetExpouseCurve(const ExpouseCurve& curve) = 0;
  virtual bool GetExpouseCurve(ExpouseCurve& curve) = 0;
  virtual bool EnableVerticalScreen(bool enable);
  virtual bool EnableLowResolution(bool enable);
  virtual bool SetPtzTrackingBox(const GimbalTrackingBoxInfo& box) = 0;
  virtual bool GetImageTemplateInfo(ImageTemplateInfo& info) = 0;
  virtual bool SetImageTemplate(signed char index, ImageOperation operation) = 0;
  virtual bool GetImageTemplateName(signed char index, std::string& name) = 0;
  virtual bool SetImageTemplateName(signed char index, const std::string& name) = 0;
  virtual bool DeleteTemplate(signed char index) = 0;
  virtual bool SetFilter(FilterMode mode) = 0;
  virtual bool GetFilter(FilterMode& mode) = 0;
  virtual bool SetTimestamp(uint64_t timestamp) = 0;
  virtual bool SetIQSwitch(int index, bool enable) = 0;
  virtual bool GetFillLightParam(int& value_a, int& value_b) = 0;
  virtual bool SetPrivacyMode(bool enable) = 0;
  virtual bool GetPrivacyMode(int& value, bool& enabled) = 0;
  virtual bool RestoreFactorySet(bool flag) = 0;
  virtual bool GetCameraType(std::string& type) const = 0;
  virtual bool SetHostPTZ(HostPTZInfo& info) = 0;
  virtual bool ForceSetSmatrWhiteBoard(int value) = 0;
  virtual AudioCaptureMode GetAudioCaptureMode() = 0;
  virtual bool GetAudioCaptureMode(AudioCaptureMode& mode) = 0;
  virtual bool SetAudioCaptureMode(AudioCaptureMode mode) = 0;
  virtual AudioDirectionMode GetAudioDirectionMode() = 0;
  virtual bool GetAudioDirectionMode(AudioDirectionMode& mode) = 0;
  virtual bool SetAudioDirectionMode(AudioDirectionMode mode) = 0;
  virtual bool EnterTrackForbiddenAreaSetting() = 0;
  virtual bool ExitTrackForbiddenAreaSetting() = 0;
  virtual bool SetTrackForbiddenArea(const std::vector<ForbiddenAreaInfo_s>& areas) = 0;
  virtual bool GetTrackForbiddenArea(std::vector<ForbiddenAreaInfo_s>& areas) = 0;
  virtual bool EnableTrackForbiddenArea(bool& enable) = 0;
  virtual bool SetDefaultTrackMode(int mode) = 0;
  virtual bool GetDefaultTrackMode(int& mode) = 0;
  virtual bool EnableHorizontalCorrection(bool enable) = 0;
  virtual bool GetEnableHorizontalCorrection(bool& enabled) = 0;
  virtual bool GetRealZoomValue(unsigned short& value) = 0;
  virtual bool GetUDiskOpenCount(uint32_t& count) = 0;
  virtual bool SetUDiskOpenCount(uint32_t count) = 0;
  virtual bool GetReportData(std::vector<std::string>& list) = 0;
  virtual bool SetCurrentPreset(int preset) = 0;
  virtual bool GetCurrentPreset(int& preset) = 0;
  virtual bool SetPresetStatus(const PresetInfo& preset) = 0;
  virtual bool GetPresetStatus(PresetInfo& preset) = 0;
  virtual bool GetPresetSupportNum(int& count) = 0;
  virtual bool GotoPreset(int id) = 0;
  virtual bool DeletePreset(int id) = 0;
  virtual bool SyncLocalPresetToCamera(const LocalPresetInfo& preset) = 0;
  virtual bool GetPresetInfoFromCamera(LocalPresetInfo& preset) = 0;
  virtual bool SyncPresetInfoToCamera(const LocalPresetInfo& preset) = 0;
  virtual bool GetCurrentPresetId(int& id) = 0;
  virtual bool SetCurrentPresetId(int id) = 0;
  virtual bool GetTrackAreaInfo(TrackAreaInfo& info) = 0;
  virtual bool SetTrackAreaInfo(const TrackAreaInfo& info) = 0;
  virtual std::string TakePhoto(const std::string& a, const std::string& b);
  virtual int DownLoadLogFile(const std::string& folder);
  virtual bool GetDeviceStatus(DeviceStatus& status);
  virtual bool GetSerialNumber(std::string& serial) = 0;
  virtual bool SetSerialNumber(const std::string& serial);
  virtual bool StartAgingTest(std::function<void()> on_done);
  virtual bool StopAgingTest();
  virtual bool StartPTZAgingTest(bool& a, MotorStatus& status, bool& b, bool c, uint32_t d);
  virtual bool StopPTZAgingTest();
  virtual bool SwitchPhotoMode(bool& mode);
  virtual bool SwitchStorageMode() = 0;
  virtual bool SwitchUVCMode(const std::string& text);
  virtual bool SetData(int selector, unsigned char* data, int size, int unused);
  virtual bool StartAudioRecord(const std::string& text);
  virtual bool StopAudioRecord();
  virtual bool ExecInMachineScript();
  virtual bool GetScriptExecResult(int32_t& result);
  virtual bool IndicatorLightTest(ColorType color);
  virtual bool StartTouchPadTest();
  virtual bool GetTouchPadTestResult(int32_t& result);
  virtual bool StartUSBSpeedTest(int32_t seconds, std::function<void(int64_t, bool)> on_result);
  virtual bool StopUSBSpeedTest(int64_t& speed);
  virtual bool SetCalibrationMode(CalibrationMode mode);
  virtual bool GetCalibrationStatus(CalibrationMode& mode, CalibrationStatus& status);
  virtual bool ClearUUID();
  virtual bool EnableSimpleClassMode(bool enable);
  // Sends a camera that left its video class (its simple class or its
  // storage mode) back, opening the device of that class when no job of
  // this object holds it.
  bool ReturnToVideoClass();
  virtual bool RunDataCheck(int8_t& result);

  // True when the camera's firmware version is strictly greater than `version`.
  bool FirmWareVerGreaterThan(const std::string& version);
  // The USB ids under which this camera shows up in the simple class.
  void GetSimpleClassUsbId(uint16_t& vendor_id, uint16_t& product_id);

  static bool FirmwareUpgrade(const DeviceInfo& info, uint16_t product_id, uint64_t file_size,
                              const std::string& file_path, FirmwareUpgradeCallback& callback);

 protected:
  std::string firmware_version_;
  pusb::Context* usb_context_ = nullptr;
  pusb::DeviceHandle* usb_handle_ = nullptr;
};

// ---------------------------------------------------------------------------
// Hot-plug watcher.

// Reports arrival and removal of supported cameras from libusb's hot-plug
// events, on an event thread of its own.
class UVCCameraDeviceWatcherImp {
 public:
  UVCCameraDeviceWatcherImp() = default;
  ~UVCCameraDeviceWatcherImp();

  UVCCameraDeviceWatcherImp(const UVCCameraDeviceWatcherImp&) = delete;
  UVCCameraDeviceWatcherImp& operator=(const UVCCameraDeviceWatcherImp&) = delete;

  // False when already watching, or when libusb cannot watch.
  bool StartWatch(DeviceWatcherCallback callback);
  // Joins the event thread; no callback runs after it returns.
  void StopWatch();
  // Hands one hot-plug event of a supported camera to the callback.
  void ProcessEvent(int event, const std::string& text);

 private:
  void EventLoop();

  int arrived_handle_ = 0;
  int left_handle_ = 0;
  pusb::Context* context_ = nullptr;
  std::atomic<bool> running_{false};
  std::thread event_thread_;
  DeviceWatcherCallback callback_;
  // Wakes the event thread's pause between two rounds when watching stops.
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
};
