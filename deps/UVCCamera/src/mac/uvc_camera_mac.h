/*
 * Declares the macOS side of camera control as two independent classes, each overriding its own
 * abstract interface. Both are built from a UVCCameraInfo and hold a private info_ copy plus a
 * shared_ptr to a MacUVCCameraControl. The first addresses a control by unit and selector and
 * carries integers with an explicit length and signedness. The second passes raw byte buffers to
 * extension units and keeps two lengths as state between calls. Results come back through
 * reference parameters, with the return value mostly reporting success.
 */
#pragma once

// The platform controllers of one camera: the standard UVC controls and the
// vendor extension-unit commands, both on a video-control channel of their
// own.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uvc_camera.h"
#include "uvc_camera_imp.h"

// A forward declaration is enough here because shared_ptr can hold an incomplete type and records
// its deleter where the pointer is first made. A source file that dereferences control_ needs the
// full definition.
class MacUVCCameraControl;

class MacUVCCameraController : public UVCCameraControllerImp {
 public:
  explicit MacUVCCameraController(const UVCCameraInfo& info);
  // Destroying the controller drops only its own reference to the control object, which lives on
  // while another shared_ptr still holds it.
  ~MacUVCCameraController() override;

  bool GetMediaFormatList(std::vector<UVCMediaFormat>& formats) override;
  // In UVC a relative pan/tilt request starts a motion with a direction and speed that continues
  // until a stop is requested, so it is not a step of fixed size.
  bool SetPanTiltRelative(CameraControlRelativeInfo pan, CameraControlRelativeInfo tilt) override;
  bool GetPanTiltRelative(CameraControlRelativeInfo& pan, CameraControlRelativeInfo& tilt) override;
  bool GetPanTiltAbsoluteRange(CameraControlInfo& pan, CameraControlInfo& tilt) override;
  // UVC carries pan and tilt in a single control, so both axes are written together. To move one
  // axis, pass the present position of the other. On 64-bit macOS long has 64 bits, while each
  // axis has 32 bits in the request.
  bool SetPanTiltAbsolute(long pan, long tilt) override;
  bool SetPowerLineFrequency(PowerLineFrequency frequency) override;
  bool GetPowerLineFrequency(PowerLineFrequency& frequency) override;
  bool GetZoomAbsoluteRange(CameraControlInfo& info) override;
  bool GetZoomAbsolute(long& value) override;
  bool SetZoomAbsolute(long value) override;
  bool GetFocusAbsoluteRange(CameraControlInfo& info) override;
  bool GetFocusAbsolute(long& value) override;
  bool SetFocusAbsolute(long value) override;
  bool GetAutoFocusStatus(bool& status) override;
  bool EnableAutoFocus(bool enable) override;
  bool GetRollAbsoluteRange(CameraControlInfo& info) override;
  bool GetRollAbsolute(long& value) override;
  bool SetRollAbsolute(long value) override;
  // The three Return variants give an int instead of a bool. Do not swap them for the bool forms
  // without changing the caller's test, since any nonzero int, negative ones included, converts to
  // true.
  int GetRollAbsoluteRangeReturn(CameraControlInfo& info) override;
  int GetRollAbsoluteReturn(long& value) override;
  int SetRollAbsoluteReturn(long value) override;
  bool GetShutterSpeedList(std::vector<long>& list) override;
  bool SetShutterSpeed(long value) override;
  bool GetShutterSpeed(long& value) override;
  bool EnableAutoExposure(bool enable) override;
  bool GetAutoExposureStatus(bool& status) override;
  bool GetBrightnessRange(CameraControlInfo& info) override;
  // Brightness is signed in UVC, unlike contrast, saturation and sharpness below. The bytes FF FF
  // mean -1 here but 65535 for those.
  bool SetBrightnessValue(short value) override;
  bool GetBrightnessValue(short& value) override;
  bool GetContrastRange(CameraControlInfo& info) override;
  bool SetContrastValue(unsigned short value) override;
  bool GetContrastValue(unsigned short& value) override;
  bool GetSaturationRange(CameraControlInfo& info) override;
  bool SetSaturationValue(unsigned short value) override;
  bool GetSaturationValue(unsigned short& value) override;
  bool GetSharpnessRange(CameraControlInfo& info) override;
  bool SetSharpnessValue(unsigned short value) override;
  bool GetSharpnessValue(unsigned short& value) override;
  bool GetWhitebalanceTemperatureRange(CameraControlInfo& info) override;
  bool SetWhitebalanceTemperatureValue(unsigned short value) override;
  bool GetWhitebalanceTemperatureValue(unsigned short& value) override;
  // A camera in automatic white balance may refuse a manual temperature, so switch the mode before
  // setting a value.
  bool SetWhitebalanceTemperatureMode(unsigned char mode) override;
  bool GetWhitebalanceTemperatureMode(unsigned char& mode) override;

  bool SendCommand(int unit, int selector, void* data, int size);
  bool GetCommand(int unit, int selector, std::vector<uint8_t>& data);

 private:
  // No signedness flag is needed for writing, because the low bytes are the same either way: -1
  // and 65535 both give FF FF in two bytes.
  bool SetValue(int unit, int selector, int64_t value, int length);
  // Reading does need is_signed, to decide whether the top bit extends into the 64-bit result.
  // Success is returned apart from the value, so 0 and -1 remain usable readings.
  bool GetValue(int unit, int selector, int length, bool is_signed, int64_t& value);
  // The flag matters for limits too: a two-byte minimum of -64 read as unsigned becomes 65472,
  // which could lie above the maximum.
  bool GetRange(int unit, int selector, int length, bool is_signed, CameraControlInfo& info);

  UVCCameraInfo info_;
  // Null until assigned, so it must be set before anything dereferences it.
  std::shared_ptr<MacUVCCameraControl> control_;
};

// Not related by inheritance to the class above, though some method names match. Their parameter
// types can differ: absolute pan and tilt are int here and long there.
class MacUVCCameraExtendController : public UVCCameraExtendControllerImp {
 public:
  explicit MacUVCCameraExtendController(const UVCCameraInfo& info);
  ~MacUVCCameraExtendController() override;

  bool GetDeviceInfo(DeviceInfo& info) override;
  bool LoadFactoryDefault() override;
  bool SwitchSimpleClass() override;
  bool SwitchMscReadOnlyClass() override;
  uint16_t GetPID() const override;
  bool SetVideoMode(VideoMode mode, const VideoModeAuxiliaryData& aux) override;
  bool GetVideoMode(VideoMode& mode, VideoModeAuxiliaryData& aux) override;
  bool SetCompositionStyle(CompositionStyle style) override;
  bool GetCompositionStyle(CompositionStyle& style) override;
  bool SetTrackSpeed(TrackSpeed speed) override;
  bool GetTrackSpeed(TrackSpeed& speed) override;
  bool EnableAudioNoiseReduction(bool enable) override;
  bool GetAudioNoiseStatus(bool& enabled) override;
  bool EnableAllGesture(bool enable) override;
  bool EnableGestureWork(Gesture gesture, bool enable) override;
  bool GetGestureStatus(std::map<Gesture, bool>& status) override;
  bool GestureBinding(Gesture gesture, GestureFunction function) override;
  bool GetGestureBindingMap(std::map<Gesture, GestureFunction>& bindings) override;
  bool SetTrackObj(const UVCRect& rect) override;
  bool GetTrackObjLists(std::vector<UVCRect>& list) override;
  bool GetNewTrackObjLists(std::vector<UVCRect>& list) override;
  bool SetExposureCompensation(float value) override;
  bool GetExposureCompensation(float& value) override;
  bool SetPanTiltRelative(CameraControlRelativeInfo pan, CameraControlRelativeInfo tilt) override;
  bool GetPanTiltRelative(CameraControlRelativeInfo& pan, CameraControlRelativeInfo& tilt) override;
  bool GetPanTiltAbsoluteValue(int& pan, int& tilt) override;
  bool SetPanTiltAbsolute(int pan, int tilt) override;
  bool SetISOValue(unsigned short value) override;
  bool GetISOValue(unsigned short& value) override;
  bool SetCompositionBias(short x, short y) override;
  bool GetCompositionBias(short& x, short& y) override;
  bool EnableExtendFuncWork(ExtendFuction function, bool enable) override;
  bool GetExtendFuncStatus(std::map<ExtendFuction, bool>& status) override;
  bool GetPTZVersionInfo(PTZVerInfo& info) override;
  bool GetCameraPlayRes(uint32_t& width, uint32_t& height, uint16_t& fps) override;
  bool SwitchNormalMode() override;
  bool EnableAutoExposure(bool enable) override;
  bool GetAutoExposureStatus(bool& status) override;
  bool SetDrawBoxType(DrawBoxType type) override;
  bool GetDrawBoxStatus(DrawBoxType& type, std::vector<DrawBoxInfo>& boxes) override;
  bool SetExpouseCurve(const ExpouseCurve& curve) override;
  bool GetExpouseCurve(ExpouseCurve& curve) override;
  bool SetPtzTrackingBox(const GimbalTrackingBoxInfo& box) override;
  bool GetImageTemplateInfo(ImageTemplateInfo& info) override;
  // The signed type limits the index to -128 through 127; an int of 200 narrows to -56.
  bool SetImageTemplate(signed char index, ImageOperation operation) override;
  bool GetImageTemplateName(signed char index, std::string& name) override;
  bool SetImageTemplateName(signed char index, const std::string& name) override;
  bool DeleteTemplate(signed char index) override;
  bool SetFilter(FilterMode mode) override;
  bool GetFilter(FilterMode& mode) override;
  bool SetTimestamp(uint64_t timestamp) override;
  bool SetIQSwitch(int index, bool enable) override;
  bool GetFillLightParam(int& value_a, int& value_b) override;
  bool SetPrivacyMode(bool enable) override;
  bool GetPrivacyMode(int& value, bool& enabled) override;
  bool RestoreFactorySet(bool flag) override;
  bool GetCameraType(std::string& type) const override;
  bool SetHostPTZ(HostPTZInfo& info) override;
  bool ForceSetSmatrWhiteBoard(int value) override;
  // This form has no separate success flag; the overload below reports success apart from the
  // mode.
  AudioCaptureMode GetAudioCaptureMode() override;
  bool GetAudioCaptureMode(AudioCaptureMode& mode) override;
  bool SetAudioCaptureMode(AudioCaptureMode mode) override;
  AudioDirectionMode GetAudioDirectionMode() override;
  bool GetAudioDirectionMode(AudioDirectionMode& mode) override;
  bool SetAudioDirectionMode(AudioDirectionMode mode) override;
  bool EnterTrackForbiddenAreaSetting() override;
  bool ExitTrackForbiddenAreaSetting() override;
  bool SetTrackForbiddenArea(const std::vector<ForbiddenAreaInfo_s>& areas) override;
  bool GetTrackForbiddenArea(std::vector<ForbiddenAreaInfo_s>& areas) override;
  // Takes a non-const reference, so callers must pass a bool variable, not a literal, and should
  // not assume it is unchanged afterwards.
  bool EnableTrackForbiddenArea(bool& enable) override;
  bool SetDefaultTrackMode(int mode) override;
  bool GetDefaultTrackMode(int& mode) override;
  bool EnableHorizontalCorrection(bool enable) override;
  bool GetEnableHorizontalCorrection(bool& enabled) override;
  bool GetRealZoomValue(unsigned short& value) override;
  bool GetUDiskOpenCount(uint32_t& count) override;
  bool SetUDiskOpenCount(uint32_t count) override;
  bool GetReportData(std::vector<std::string>& list) override;
  bool SetCurrentPreset(int preset) override;
  bool GetCurrentPreset(int& preset) override;
  bool SetPresetStatus(const PresetInfo& preset) override;
  bool GetPresetStatus(PresetInfo& preset) override;
  bool GetPresetSupportNum(int& count) override;
  bool GotoPreset(int id) override;
  bool DeletePreset(int id) override;
  bool SyncLocalPresetToCamera(const LocalPresetInfo& preset) override;
  bool GetPresetInfoFromCamera(LocalPresetInfo& preset) override;
  bool SyncPresetInfoToCamera(const LocalPresetInfo& preset) override;
  bool GetCurrentPresetId(int& id) override;
  bool SetCurrentPresetId(int id) override;
  bool GetTrackAreaInfo(TrackAreaInfo& info) override;
  bool SetTrackAreaInfo(const TrackAreaInfo& info) override;
  bool GetDeviceStatus(DeviceStatus& status) override;
  bool GetSerialNumber(std::string& serial) override;
  bool SwitchStorageMode() override;
  bool SetData(int selector, unsigned char* data, int size, int unused) override;

  // Vendor command primitives of extension units 1, 2 and 3.
  bool SendCommand(int selector, const void* data, int size);
  // Selectors are numbered per unit, so the same selector value sent through a different primitive
  // addresses a different control.
  bool SendCommand2(int selector, const void* data, int size);
  bool SendCommand3(int selector, const void* data, int size);
  // Const so that const queries such as GetPID and GetCameraType can call it. The signature does
  // not promise that reply holds length bytes, so check its size before indexing.
  bool GetCommand(int selector, std::vector<uint8_t>& reply, int length) const;
  bool GetCommand2(int selector, std::vector<uint8_t>& reply, int length) const;
  bool GetCommand3(int selector, std::vector<uint8_t>& reply, int length) const;

 private:
  // Can be const although it sends, because constness of a shared_ptr does not extend to the
  // object it points to.
  bool SendToUnit(int unit_id, int selector, const void* data, int size) const;
  bool GetFromUnit(int unit_id, const char* function, int selector, std::vector<uint8_t>& reply,
                   int length) const;
  // One byte holds 0 to 255; the low byte of 300 is 44.
  bool SendByte(int xu, int selector, int value);
  bool GetByte(int xu, int selector, uint8_t& value);
  bool UseNewExposureForm();
  // The selector is obtained by a call, not a constant, so code using this command should ask here
  // and not hard-code a number.
  int PresetStatusSelector();
  int LocalPresetSelector();

  UVCCameraInfo info_;
  std::shared_ptr<MacUVCCameraControl> control_;
  // Kept per controller and starting at zero. The class has no mutex or atomic of its own, so
  // threads sharing one controller need outside ordering around calls that touch these lengths.
  uint32_t video_mode_length_ = 0;
  uint32_t play_res_length_ = 0;
};
