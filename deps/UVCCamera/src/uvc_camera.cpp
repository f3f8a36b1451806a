/*
 * Puts a thin public layer over implementation objects for macOS and adds the little logic that is
 * shared: comparing firmware versions, choosing the USB ids of the simple class, and checking a
 * firmware upgrade before it starts. A controller or watcher creates its implementation in the
 * constructor and holds it through a shared pointer; its member calls pass arguments and results
 * straight through. The static upgrade call is the exception. It checks the callback, file, job
 * lock and device info in that order, then switches the camera and hands the rest to the USB job
 * code while still holding the lock.
 */
#include "uvc_camera.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <utility>

#include "llog/llog.h"
#include "llog/string_printf.h"
#include "mac/uvc_camera_control_imp.h"
#include "mac/uvc_camera_mac.h"
#include "uvc_camera_imp.h"
#include "uvc_camera_usb_jobs.h"

// ---------------------------------------------------------------------------
// Base operations of the vendor controller that every platform shares.

namespace {

void CameraVersionNumbers(const std::string& text, int v[5]) {
  // Must come before the scan, because sscanf leaves the outputs it does not reach untouched and
  // the callers pass uninitialised arrays.
  for (int i = 0; i < 5; ++i) v[i] = 0;
  std::sscanf(text.c_str(), "v%d.%d.%d.%d_build%d", &v[0], &v[1], &v[2], &v[3], &v[4]);
}

// One table row. The version has four parts and no build number, so builds of the same four-part
// version are treated alike. UseNewSimpleClassUsbId searches the table by product_id; a camera
// missing from it takes that function's fallback, so a new model needs a row before its older
// firmware can be told apart.
struct UjSimpleClassThreshold {
  uint16_t product_id;
  int version[4];
};

// First firmware version, per camera, that re-enumerates under the new ids.
constexpr UjSimpleClassThreshold kUjSimpleClassThresholds[] = {
    {0x4C01, {1, 4, 8, 8}}, {0x4C02, {6, 0, 6, 8}}, {0x4C03, {3, 3, 0, 8}},
    {0x4C04, {3, 3, 0, 8}}, {0x4C05, {0, 3, 5, 8}}, {0x4C06, {0, 3, 5, 8}},
};

}  // namespace

bool UVCCameraExtendControllerImp::FirmWareVerGreaterThan(const std::string& version) {
  // The version is fetched only when none is cached. The local info is dropped afterwards; the
  // call matters for its effect on firmware_version_, which is why the member is tested again
  // instead of the call's result.
  if (firmware_version_.empty()) {
    DeviceInfo info;
    GetDeviceInfo(info);
  }
  // Without this exit an unread version would parse as five zeros and be compared as if it were a
  // real one.
  if (firmware_version_.empty()) return false;
  int camera[5], other[5];
  CameraVersionNumbers(firmware_version_, camera);
  CameraVersionNumbers(version, other);
  for (int i = 0; i < 5; ++i) {
    if (camera[i] != other[i]) return camera[i] > other[i];
  }
  return false;
}

// Has no command of its own: it is the general extension switch with function 5, so it succeeds or
// fails exactly as EnableExtendFuncWork does.
bool UVCCameraExtendControllerImp::EnableVerticalScreen(bool enable) {
  return EnableExtendFuncWork(kExtendVerticalScreen, enable);
}

// Same route as EnableVerticalScreen, with function 13.
bool UVCCameraExtendControllerImp::EnableLowResolution(bool enable) {
  return EnableExtendFuncWork(kExtendLowResolution, enable);
}

namespace uvc {

// The assignment discards whatever the caller's list held, so results of repeated calls do not add
// up. The flag goes down by reference and is not reset here; set it to false beforehand if its old
// value would mislead.
void GetUVCCameraList(std::vector<UVCCameraInfo>& list, bool& has_virtual_camera) {
  list = MacUVCCameraControl::GetUVCCameraList(has_virtual_camera);
}

// This is the only place where imp_ is set, and the forwarding methods use it without a null
// check. The class declares a destructor, so it gets no implicit move: moving a controller copies
// the pointer and leaves the source usable. Copies share one implementation object and whatever
// state it keeps.
UVCCameraController::UVCCameraController(const UVCCameraInfo& info)
    : imp_(std::make_shared<MacUVCCameraController>(info)) {}

// The shared pointer was made from the Mac type and destroys the object as that type, although the
// member is declared with the base class. The implementation goes away with the last copy of the
// controller, not necessarily with this one.
UVCCameraController::~UVCCameraController() = default;

bool UVCCameraController::GetMediaFormatList(std::vector<UVCMediaFormat>& formats) {
  return imp_->GetMediaFormatList(formats);
}
bool UVCCameraController::SetPanTiltRelative(CameraControlRelativeInfo pan,
                                             CameraControlRelativeInfo tilt) {
  return imp_->SetPanTiltRelative(pan, tilt);
}
bool UVCCameraController::GetPanTiltRelative(CameraControlRelativeInfo& pan,
                                             CameraControlRelativeInfo& tilt) {
  return imp_->GetPanTiltRelative(pan, tilt);
}
// Fills two separate range records, one per axis; the setter below likewise takes both axes in one
// call, so moving one axis means supplying a value for the other too.
bool UVCCameraController::GetPanTiltAbsoluteRange(CameraControlInfo& pan, CameraControlInfo& tilt) {
  return imp_->GetPanTiltAbsoluteRange(pan, tilt);
}
bool UVCCameraController::SetPanTiltAbsolute(long pan, long tilt) {
  return imp_->SetPanTiltAbsolute(pan, tilt);
}
bool UVCCameraController::SetPowerLineFrequency(PowerLineFrequency frequency) {
  return imp_->SetPowerLineFrequency(frequency);
}
bool UVCCameraController::GetPowerLineFrequency(PowerLineFrequency& frequency) {
  return imp_->GetPowerLineFrequency(frequency);
}
bool UVCCameraController::GetZoomAbsoluteRange(CameraControlInfo& info) {
  return imp_->GetZoomAbsoluteRange(info);
}
bool UVCCameraController::GetZoomAbsolute(long& value) { return imp_->GetZoomAbsolute(value); }
bool UVCCameraController::SetZoomAbsolute(long value) { return imp_->SetZoomAbsolute(value); }
bool UVCCameraController::GetFocusAbsoluteRange(CameraControlInfo& info) {
  return imp_->GetFocusAbsoluteRange(info);
}
bool UVCCameraController::GetFocusAbsolute(long& value) { return imp_->GetFocusAbsolute(value); }
bool UVCCameraController::SetFocusAbsolute(long value) { return imp_->SetFocusAbsolute(value); }
bool UVCCameraController::GetAutoFocusStatus(bool& status) {
  return imp_->GetAutoFocusStatus(status);
}
bool UVCCameraController::EnableAutoFocus(bool enable) { return imp_->EnableAutoFocus(enable); }
bool UVCCameraController::GetRollAbsoluteRange(CameraControlInfo& info) {
  return imp_->GetRollAbsoluteRange(info);
}
bool UVCCameraController::GetRollAbsolute(long& value) { return imp_->GetRollAbsolute(value); }
bool UVCCameraController::SetRollAbsolute(long value) { return imp_->SetRollAbsolute(value); }
// The three Return variants give a code instead of a bool, and success is 0. Testing one like its
// bool counterpart inverts the meaning: if (SetRollAbsoluteReturn(v)) is entered on failure.
// Compare with kUVCReturnSuccess, and use kUVCReturnUnsupported to tell an unreachable control
// from an ordinary error.
int UVCCameraController::GetRollAbsoluteRangeReturn(CameraControlInfo& info) {
  return imp_->GetRollAbsoluteRangeReturn(info);
}
int UVCCameraController::GetRollAbsoluteReturn(long& value) {
  return imp_->GetRollAbsoluteReturn(value);
}
int UVCCameraController::SetRollAbsoluteReturn(long value) {
  return imp_->SetRollAbsoluteReturn(value);
}
// Shutter speeds are offered as a list of values rather than as a CameraControlInfo range with a
// step, unlike zoom, focus and roll.
bool UVCCameraController::GetShutterSpeedList(std::vector<long>& list) {
  return imp_->GetShutterSpeedList(list);
}
bool UVCCameraController::SetShutterSpeed(long value) { return imp_->SetShutterSpeed(value); }
bool UVCCameraController::GetShutterSpeed(long& value) { return imp_->GetShutterSpeed(value); }
bool UVCCameraController::EnableAutoExposure(bool enable) {
  return imp_->EnableAutoExposure(enable);
}
bool UVCCameraController::GetAutoExposureStatus(bool& status) {
  return imp_->GetAutoExposureStatus(status);
}
bool UVCCameraController::GetBrightnessRange(CameraControlInfo& info) {
  return imp_->GetBrightnessRange(info);
}
// Brightness is signed, while contrast, saturation, sharpness and white balance temperature are
// unsigned. Code that handles these controls alike has to keep the difference, or a brightness of
// -10 turns into 65526.
bool UVCCameraController::SetBrightnessValue(short value) {
  return imp_->SetBrightnessValue(value);
}
bool UVCCameraController::GetBrightnessValue(short& value) {
  return imp_->GetBrightnessValue(value);
}
bool UVCCameraController::GetContrastRange(CameraControlInfo& info) {
  return imp_->GetContrastRange(info);
}
// The range calls report 64-bit numbers but the setter takes 16 bits, and the conversion happens
// silently at the call: 70000 arrives as 4464 (70000 - 65536). Check against the range before
// narrowing.
bool UVCCameraController::SetContrastValue(unsigned short value) {
  return imp_->SetContrastValue(value);
}
bool UVCCameraController::GetContrastValue(unsigned short& value) {
  return imp_->GetContrastValue(value);
}
bool UVCCameraController::GetSaturationRange(CameraControlInfo& info) {
  return imp_->GetSaturationRange(info);
}
bool UVCCameraController::SetSaturationValue(unsigned short value) {
  return imp_->SetSaturationValue(value);
}
bool UVCCameraController::GetSaturationValue(unsigned short& value) {
  return imp_->GetSaturationValue(value);
}
bool UVCCameraController::GetSharpnessRange(CameraControlInfo& info) {
  return imp_->GetSharpnessRange(info);
}
bool UVCCameraController::SetSharpnessValue(unsigned short value) {
  return imp_->SetSharpnessValue(value);
}
bool UVCCameraController::GetSharpnessValue(unsigned short& value) {
  return imp_->GetSharpnessValue(value);
}
bool UVCCameraController::GetWhitebalanceTemperatureRange(CameraControlInfo& info) {
  return imp_->GetWhitebalanceTemperatureRange(info);
}
bool UVCCameraController::SetWhitebalanceTemperatureValue(unsigned short value) {
  return imp_->SetWhitebalanceTemperatureValue(value);
}
bool UVCCameraController::GetWhitebalanceTemperatureValue(unsigned short& value) {
  return imp_->GetWhitebalanceTemperatureValue(value);
}
// The mode is separate from the temperature value and has its own pair of calls; setting one
// through this layer does not touch the other.
bool UVCCameraController::SetWhitebalanceTemperatureMode(unsigned char mode) {
  return imp_->SetWhitebalanceTemperatureMode(mode);
}
bool UVCCameraController::GetWhitebalanceTemperatureMode(unsigned char& mode) {
  return imp_->GetWhitebalanceTemperatureMode(mode);
}

// Unlike UVCCameraController, the member is declared with the concrete Mac type, so calls here can
// reach methods that the shared base class does not declare. The two controllers build separate
// implementation objects even when given the same UVCCameraInfo.
UVCCameraExtendController::UVCCameraExtendController(const UVCCameraInfo& info)
    : imp_(std::make_shared<MacUVCCameraExtendController>(info)) {}

UVCCameraExtendController::~UVCCameraExtendController() = default;

bool UVCCameraExtendController::GetDeviceInfo(DeviceInfo& info) {
  return imp_->GetDeviceInfo(info);
}
bool UVCCameraExtendController::GetSerialNumber(std::string& serial) {
  return imp_->GetSerialNumber(serial);
}
bool UVCCameraExtendController::LoadFactoryDefault() { return imp_->LoadFactoryDefault(); }
bool UVCCameraExtendController::EnableSimpleClassMode(bool enable) {
  return imp_->EnableSimpleClassMode(enable);
}

bool UVCCameraExtendController::ReturnToVideoClass() { return imp_->ReturnToVideoClass(); }

int UVCCameraExtendController::DownLoadLogFile(const std::string& folder) { return imp_->DownLoadLogFile(folder); }
// Const covers only the pointer: a shared_ptr does not pass constness on to its target, so this
// and GetCameraType may still call non-const methods of the implementation.
uint16_t UVCCameraExtendController::GetPID() const { return imp_->GetPID(); }
bool UVCCameraExtendController::SetVideoMode(VideoMode mode, const VideoModeAuxiliaryData& aux) {
  return imp_->SetVideoMode(mode, aux);
}
bool UVCCameraExtendController::SwitchNormalMode() { return imp_->SwitchNormalMode(); }
// CompositionStyle, like TrackSpeed, FilterMode, GestureFunction and the audio modes, declares no
// enumerators, so callers cast raw numbers. The underlying type is one byte, which makes a cast of
// 300 arrive as 44; check the number before casting.
bool UVCCameraExtendController::SetCompositionStyle(CompositionStyle style) {
  return imp_->SetCompositionStyle(style);
}
bool UVCCameraExtendController::SetTrackSpeed(TrackSpeed speed) {
  return imp_->SetTrackSpeed(speed);
}
bool UVCCameraExtendController::GetVideoMode(VideoMode& mode, VideoModeAuxiliaryData& aux) {
  return imp_->GetVideoMode(mode, aux);
}
bool UVCCameraExtendController::GetCompositionStyle(CompositionStyle& style) {
  return imp_->GetCompositionStyle(style);
}
bool UVCCameraExtendController::GetTrackSpeed(TrackSpeed& speed) {
  return imp_->GetTrackSpeed(speed);
}
bool UVCCameraExtendController::EnableAudioNoiseReduction(bool enable) {
  return imp_->EnableAudioNoiseReduction(enable);
}
bool UVCCameraExtendController::GetAudioNoiseStatus(bool& enabled) {
  return imp_->GetAudioNoiseStatus(enabled);
}
bool UVCCameraExtendController::EnableAllGesture(bool enable) {
  return imp_->EnableAllGesture(enable);
}
bool UVCCameraExtendController::EnableGestureWork(Gesture gesture, bool enable) {
  return imp_->EnableGestureWork(gesture, enable);
}
bool UVCCameraExtendController::ForceSetSmatrWhiteBoard(int value) {
  return imp_->ForceSetSmatrWhiteBoard(value);
}
bool UVCCameraExtendController::GetGestureStatus(std::map<Gesture, bool>& status) {
  return imp_->GetGestureStatus(status);
}
bool UVCCameraExtendController::GestureBinding(Gesture gesture, GestureFunction function) {
  return imp_->GestureBinding(gesture, function);
}
bool UVCCameraExtendController::GetGestureBindingMap(std::map<Gesture, GestureFunction>& bindings) {
  return imp_->GetGestureBindingMap(bindings);
}
bool UVCCameraExtendController::SetTrackObj(const UVCRect& rect) { return imp_->SetTrackObj(rect); }
bool UVCCameraExtendController::GetTrackObjLists(std::vector<UVCRect>& list) {
  return imp_->GetTrackObjLists(list);
}
bool UVCCameraExtendController::GetNewTrackObjLists(std::vector<UVCRect>& list) {
  return imp_->GetNewTrackObjLists(list);
}
bool UVCCameraExtendController::SetExposureCompensation(float value) {
  return imp_->SetExposureCompensation(value);
}
bool UVCCameraExtendController::GetExposureCompensation(float& value) {
  return imp_->GetExposureCompensation(value);
}
bool UVCCameraExtendController::SetPanTiltRelative(CameraControlRelativeInfo pan,
                                                   CameraControlRelativeInfo tilt) {
  return imp_->SetPanTiltRelative(pan, tilt);
}
bool UVCCameraExtendController::GetPanTiltRelative(CameraControlRelativeInfo& pan,
                                                   CameraControlRelativeInfo& tilt) {
  return imp_->GetPanTiltRelative(pan, tilt);
}
bool UVCCameraExtendController::SetCompositionBias(short x, short y) {
  return imp_->SetCompositionBias(x, y);
}
bool UVCCameraExtendController::GetCompositionBias(short& x, short& y) {
  return imp_->GetCompositionBias(x, y);
}
bool UVCCameraExtendController::GetPTZVersionInfo(PTZVerInfo& info) {
  return imp_->GetPTZVersionInfo(info);
}
bool UVCCameraExtendController::GetPanTiltAbsoluteValue(int& pan, int& tilt) {
  return imp_->GetPanTiltAbsoluteValue(pan, tilt);
}
bool UVCCameraExtendController::SetPanTiltAbsolute(int pan, int tilt) {
  return imp_->SetPanTiltAbsolute(pan, tilt);
}
bool UVCCameraExtendController::SetISOValue(unsigned short value) {
  return imp_->SetISOValue(value);
}
bool UVCCameraExtendController::GetISOValue(unsigned short& value) {
  return imp_->GetISOValue(value);
}
// The general switch behind several features. The base versions of EnableVerticalScreen and
// EnableLowResolution end in the same operation, so a change to its behaviour reaches them as
// well.
bool UVCCameraExtendController::EnableExtendFuncWork(ExtendFuction function, bool enable) {
  return imp_->EnableExtendFuncWork(function, enable);
}
bool UVCCameraExtendController::GetExtendFuncStatus(std::map<ExtendFuction, bool>& status) {
  return imp_->GetExtendFuncStatus(status);
}
bool UVCCameraExtendController::GetCameraPlayRes(uint32_t& width, uint32_t& height, uint16_t& fps) {
  return imp_->GetCameraPlayRes(width, height, fps);
}
// Also offered by UVCCameraController, but through a different implementation object. Reading the
// status back is best done on the controller that set it.
bool UVCCameraExtendController::EnableAutoExposure(bool enable) {
  return imp_->EnableAutoExposure(enable);
}
bool UVCCameraExtendController::GetAutoExposureStatus(bool& status) {
  return imp_->GetAutoExposureStatus(status);
}
bool UVCCameraExtendController::SetDrawBoxType(DrawBoxType type) {
  return imp_->SetDrawBoxType(type);
}
bool UVCCameraExtendController::GetDrawBoxStatus(DrawBoxType& type,
                                                 std::vector<DrawBoxInfo>& boxes) {
  return imp_->GetDrawBoxStatus(type, boxes);
}
bool UVCCameraExtendController::SetExpouseCurve(const ExpouseCurve& curve) {
  return imp_->SetExpouseCurve(curve);
}
bool UVCCameraExtendController::GetExpouseCurve(ExpouseCurve& curve) {
  return imp_->GetExpouseCurve(curve);
}
bool UVCCameraExtendController::EnableVerticalScreen(bool enable) {
  return imp_->EnableVerticalScreen(enable);
}
bool UVCCameraExtendController::EnableLowResolution(bool enable) {
  return imp_->EnableLowResolution(enable);
}
bool UVCCameraExtendController::GetDeviceStatus(DeviceStatus& status) {
  return imp_->GetDeviceStatus(status);
}
bool UVCCameraExtendController::SwitchStorageMode() { return imp_->SwitchStorageMode(); }
bool UVCCameraExtendController::SetPtzTrackingBox(const GimbalTrackingBoxInfo& box) {
  return imp_->SetPtzTrackingBox(box);
}
bool UVCCameraExtendController::GetImageTemplateInfo(ImageTemplateInfo& info) {
  return imp_->GetImageTemplateInfo(info);
}
// Template indices are signed bytes, so 127 is the highest that can be passed; a larger integer is
// narrowed at the call, for example 200 to -56.
bool UVCCameraExtendController::DeleteTemplate(signed char index) {
  return imp_->DeleteTemplate(index);
}
bool UVCCameraExtendController::SetImageTemplate(signed char index, ImageOperation operation) {
  return imp_->SetImageTemplate(index, operation);
}
bool UVCCameraExtendController::GetImageTemplateName(signed char index, std::string& name) {
  return imp_->GetImageTemplateName(index, name);
}
bool UVCCameraExtendController::SetImageTemplateName(signed char index, const std::string& name) {
  return imp_->SetImageTemplateName(index, name);
}
bool UVCCameraExtendController::SetFilter(FilterMode mode) { return imp_->SetFilter(mode); }
bool UVCCameraExtendController::GetFilter(FilterMode& mode) { return imp_->GetFilter(mode); }
bool UVCCameraExtendController::SetTimestamp(uint64_t timestamp) {
  return imp_->SetTimestamp(timestamp);
}
bool UVCCameraExtendController::SetIQSwitch(int index, bool enable) {
  return imp_->SetIQSwitch(index, enable);
}
bool UVCCameraExtendController::GetFillLightParam(int& value_a, int& value_b) {
  return imp_->GetFillLightParam(value_a, value_b);
}
bool UVCCameraExtendController::SetPrivacyMode(bool enable) { return imp_->SetPrivacyMode(enable); }
bool UVCCameraExtendController::GetPrivacyMode(int& value, bool& enabled) {
  return imp_->GetPrivacyMode(value, enabled);
}
bool UVCCameraExtendController::RestoreFactorySet(bool flag) {
  return imp_->RestoreFactorySet(flag);
}
bool UVCCameraExtendController::GetCameraType(std::string& type) const {
  return imp_->GetCameraType(type);
}
// Takes a non-const reference, so the caller must supply a named record that the implementation is
// allowed to modify; a temporary does not compile.
bool UVCCameraExtendController::SetHostPTZ(HostPTZInfo& info) { return imp_->SetHostPTZ(info); }
// The buffer is passed as a bare pointer with its length, and nothing here compares the two: size
// must not exceed the bytes that data really points to. The pointer is not const, so do not hand
// in storage that must stay unchanged.
bool UVCCameraExtendController::SetData(int selector, unsigned char* data, int size, int unused) {
  return imp_->SetData(selector, data, size, unused);
}
bool UVCCameraExtendController::SwitchMscReadOnlyClass() { return imp_->SwitchMscReadOnlyClass(); }
// Returns the mode alone, with no way to report a failed read. Where failure matters, use the
// overload below, whose bool result is separate from the value; the direction mode has the same
// pair.
AudioCaptureMode UVCCameraExtendController::GetAudioCaptureMode() {
  return imp_->GetAudioCaptureMode();
}
bool UVCCameraExtendController::GetAudioCaptureMode(AudioCaptureMode& mode) {
  return imp_->GetAudioCaptureMode(mode);
}
bool UVCCameraExtendController::SetAudioCaptureMode(AudioCaptureMode mode) {
  return imp_->SetAudioCaptureMode(mode);
}
AudioDirectionMode UVCCameraExtendController::GetAudioDirectionMode() {
  return imp_->GetAudioDirectionMode();
}
bool UVCCameraExtendController::GetAudioDirectionMode(AudioDirectionMode& mode) {
  return imp_->GetAudioDirectionMode(mode);
}
bool UVCCameraExtendController::SetAudioDirectionMode(AudioDirectionMode mode) {
  return imp_->SetAudioDirectionMode(mode);
}
bool UVCCameraExtendController::EnterTrackForbiddenAreaSetting() {
  return imp_->EnterTrackForbiddenAreaSetting();
}
bool UVCCameraExtendController::ExitTrackForbiddenAreaSetting() {
  return imp_->ExitTrackForbiddenAreaSetting();
}
// Each record carries its id and flag in one byte: area 3 with the flag set is 0x80 | 3 = 0x83.
// Mask with 0x7F before comparing ids, or a flagged area will not match its number.
bool UVCCameraExtendController::SetTrackForbiddenArea(
    const std::vector<ForbiddenAreaInfo_s>& areas) {
  return imp_->SetTrackForbiddenArea(areas);
}
bool UVCCameraExtendController::GetTrackForbiddenArea(std::vector<ForbiddenAreaInfo_s>& areas) {
  return imp_->GetTrackForbiddenArea(areas);
}
// The argument is a reference to a non-const bool, so EnableTrackForbiddenArea(true) does not
// compile and the variable passed may be changed. Read it again after the call instead of assuming
// it kept its value.
bool UVCCameraExtendController::EnableTrackForbiddenArea(bool& enable) {
  return imp_->EnableTrackForbiddenArea(enable);
}
bool UVCCameraExtendController::EnableHorizontalCorrection(bool enable) {
  return imp_->EnableHorizontalCorrection(enable);
}
bool UVCCameraExtendController::GetEnableHorizontalCorrection(bool& enabled) {
  return imp_->GetEnableHorizontalCorrection(enabled);
}
bool UVCCameraExtendController::SetDefaultTrackMode(int mode) {
  return imp_->SetDefaultTrackMode(mode);
}
bool UVCCameraExtendController::GetDefaultTrackMode(int& mode) {
  return imp_->GetDefaultTrackMode(mode);
}
bool UVCCameraExtendController::GetRealZoomValue(unsigned short& value) {
  return imp_->GetRealZoomValue(value);
}
bool UVCCameraExtendController::GetUDiskOpenCount(uint32_t& count) {
  return imp_->GetUDiskOpenCount(count);
}
bool UVCCameraExtendController::SetUDiskOpenCount(uint32_t count) {
  return imp_->SetUDiskOpenCount(count);
}
bool UVCCameraExtendController::GetReportData(std::vector<std::string>& list) {
  return imp_->GetReportData(list);
}
// SetCurrentPreset and SetCurrentPresetId, and likewise their getters, lead to different
// implementation methods although their signatures match. Swapping them compiles without a
// warning, so keep each setter with the getter of the same name.
bool UVCCameraExtendController::SetCurrentPreset(int preset) {
  return imp_->SetCurrentPreset(preset);
}
bool UVCCameraExtendController::GetCurrentPreset(int& preset) {
  return imp_->GetCurrentPreset(preset);
}
bool UVCCameraExtendController::SetPresetStatus(const PresetInfo& preset) {
  return imp_->SetPresetStatus(preset);
}
bool UVCCameraExtendController::GetPresetStatus(PresetInfo& preset) {
  return imp_->GetPresetStatus(preset);
}
bool UVCCameraExtendController::GetPresetSupportNum(int& count) {
  return imp_->GetPresetSupportNum(count);
}
bool UVCCameraExtendController::GotoPreset(int id) { return imp_->GotoPreset(id); }
bool UVCCameraExtendController::DeletePreset(int id) { return imp_->DeletePreset(id); }
// Takes the same record type as SyncPresetInfoToCamera but calls a different operation; the
// compiler will not notice if one is used for the other.
bool UVCCameraExtendController::SyncLocalPresetToCamera(const LocalPresetInfo& preset) {
  return imp_->SyncLocalPresetToCamera(preset);
}
bool UVCCameraExtendController::GetPresetInfoFromCamera(LocalPresetInfo& preset) {
  return imp_->GetPresetInfoFromCamera(preset);
}
bool UVCCameraExtendController::SyncPresetInfoToCamera(const LocalPresetInfo& preset) {
  return imp_->SyncPresetInfoToCamera(preset);
}
bool UVCCameraExtendController::GetCurrentPresetId(int& id) { return imp_->GetCurrentPresetId(id); }
bool UVCCameraExtendController::SetCurrentPresetId(int id) { return imp_->SetCurrentPresetId(id); }
bool UVCCameraExtendController::GetTrackAreaInfo(TrackAreaInfo& info) {
  return imp_->GetTrackAreaInfo(info);
}
bool UVCCameraExtendController::SetTrackAreaInfo(const TrackAreaInfo& info) {
  return imp_->SetTrackAreaInfo(info);
}

// ---------------------------------------------------------------------------
// Simple class, firmware upgrade and hot-plug watcher.

bool UseNewSimpleClassUsbId(uint16_t product_id, const std::string& firmware_version) {
  const UjSimpleClassThreshold* threshold = nullptr;
  for (const auto& row : kUjSimpleClassThresholds) {
    if (row.product_id == product_id) threshold = &row;
  }
  // An unlisted camera is assumed to use the new ids, so the answer is true without looking at its
  // version.
  if (threshold == nullptr) {
    LLOGW << "unknown camera pid: " << crv::StringPrintf("%x", product_id)
          << ", fallback to new usb id";
    return true;
  }
  int v[5] = {};
  int parsed = std::sscanf(firmware_version.c_str(), "v%d.%d.%d.%d_build%d", &v[0], &v[1], &v[2],
                           &v[3], &v[4]);
  if (parsed != 5) {
    for (int& n : v) n = 0;
    parsed = std::sscanf(firmware_version.c_str(), "v%d.%d.%d.%d_fac_build%d", &v[0], &v[1], &v[2],
                         &v[3], &v[4]);
  }
  // Empty text already fails the count, since sscanf returns EOF for it. Unreadable versions fall
  // back to the same answer as unknown cameras.
  if (firmware_version.empty() || parsed != 5) {
    LLOGW << "unable to parse firmware version: " << firmware_version << ", fallback to new usb id";
    return true;
  }
  for (int i = 0; i < 4; ++i) {
    if (v[i] != threshold->version[i]) return v[i] > threshold->version[i];
  }
  // All four parts are equal, and the table names the first version with the new ids, so equality
  // counts as reached. FirmWareVerGreaterThan treats equality the other way.
  return true;
}

// Blocks the caller until the job ends, and the callbacks made here run on the caller's thread.
// The checks that need no camera come first, so a bad path, an unsuitable size or a running job is
// refused while the camera is still a video device.
bool UVCCameraExtendController::FirmwareUpgrade(const UVCCameraInfo& info,
                                                const std::string& file_path,
                                                FirmwareUpgradeCallback callback) {
  LLOGI << "being firmware upgrade ! file_path: " << file_path;
  // An empty std::function throws when called, so this test has to precede the first progress
  // report. It is the one refusal that produces no status, only the false result.
  if (!callback) return false;
  LLOGI << "Switch to Simple class mode begin";
  // Sent before the file is checked, so a listener can see kUpgradeSwitching followed directly by
  // a failure. It announces the attempt and does not confirm that the camera has switched.
  callback(0, kUpgradeSwitching);

  uint64_t file_size = 0;
  {
    // Opening at the end makes tellg return the file size without reading the content. The inner
    // scope closes the file before the job starts, which receives the path and the measured size;
    // the file should not change in between.
    std::ifstream file(file_path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
      LLOGE << "open file failed: " << file_path;
      callback(0, kUpgradeFileOpenFailed);
      return false;
    }
    const std::streamoff end = file.tellg();
    // tellg returns -1 on failure, and a direct cast would turn that into 18446744073709551615. It
    // becomes 0 instead, which would pass the size limit, so the next condition has to test end
    // itself as well.
    file_size = end < 0 ? 0 : static_cast<uint64_t>(end);
    // The upload record and the padded image are 32-bit; refuse a larger
    // file before the camera leaves its video class.
    if (end < 0 || file_size > usbjobs::kMaxFirmwareFileSize) {
      LLOGE << "firmware file size not supported: " << static_cast<long long>(end);
      callback(0, kUpgradeFailed);
      return false;
    }
  }

  // One upgrade at a time: every camera in the simple class answers under
  // the same ids.
  std::unique_lock<std::timed_mutex> job(usbjobs::SimpleClassJobMutex(), std::try_to_lock);
  if (!job.owns_lock()) {
    LLOGE << "another simple-class job is running";
    callback(0, kUpgradeFailed);
    return false;
  }

  // Read before the switch, because RunFirmwareUpgrade needs the identity and firmware version the
  // camera had as a video device. Success is judged by the version having changed, which requires
  // the old one.
  UVCCameraExtendController controller(info);
  DeviceInfo device_info;
  if (!controller.GetDeviceInfo(device_info)) {
    LLOGE << "failed to get device info ";
    // Runs with the job lock held. The mutex is not recursive, so a callback must not start
    // another upgrade from this thread; let the function return first.
    callback(0, kUpgradeFailed);
    return false;
  }
  // The result is not used here; the outcome the caller sees comes from RunFirmwareUpgrade.
  controller.EnableSimpleClassMode(true);
  const uint16_t product_id = controller.GetPID();
  // The location goes along because USB ids cannot separate cameras in the simple class, whereas
  // the bus and port path can. The list probe is passed as a function for the job to call, and the
  // job's result becomes the result of the upgrade.
  return usbjobs::RunFirmwareUpgrade(device_info, product_id, file_size, file_path, callback,
                                     usbjobs::LocationFromId(info.location_id),
                                     usbjobs::ProbeCameraListOnce);
}

UVCCameraDeviceWatcher::UVCCameraDeviceWatcher()
    : imp_(std::make_shared<UVCCameraDeviceWatcherImp>()) {}

// Makes no StopWatch call of its own and only drops this object's share of the implementation. If
// a copy of the watcher exists, the implementation lives on with it.
UVCCameraDeviceWatcher::~UVCCameraDeviceWatcher() = default;

// The callback is taken by value and moved on, so the implementation gets its own function object.
// Events arrive on another thread: whatever the callback captures must outlive the watch and be
// guarded against concurrent use.
bool UVCCameraDeviceWatcher::StartWatch(DeviceWatcherCallback callback) {
  return imp_->StartWatch(std::move(callback));
}

void UVCCameraDeviceWatcher::StopWatch() { imp_->StopWatch(); }

}  // namespace uvc
