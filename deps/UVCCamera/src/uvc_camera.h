#pragma once

// Camera control of the supported USB webcams: the camera list, the standard
// UVC controls, the vendor extension commands, the simple class with firmware
// upgrade and log download, and the hot-plug watcher.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Camera identity and capture formats.

struct UVCCameraInfo {
  // Bus number in bits 24..31, then one nibble per hub port of the device's
  // port path, most significant first (bus 1, ports 2.3 -> 0x01230000).
  uint32_t location_id = 0xFFFFFFFFu;
  uint16_t vendor_id = 0xFFFF;
  uint16_t product_id = 0xFFFF;
  std::string name;
  // "0x%x%04x%04x" of location_id, vendor_id, product_id.
  std::string unique_id;
  // Position among the system's video capture devices, -1 when none matched.
  int32_t capture_index = -1;
};

struct UVCMediaFormat {
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
};

// ---------------------------------------------------------------------------
// Standard controls.

// Results of the operations that say why they failed, in the USB layer's
// return codes. Unsupported: the control cannot be reached on this system
// (the video driver offers no way to it); nothing went on the wire.
constexpr int kUVCReturnSuccess = 0;
constexpr int kUVCReturnError = static_cast<int>(0xE00002BC);
constexpr int kUVCReturnUnsupported = static_cast<int>(0xE00002C7);

struct CameraControlInfo {
  int64_t min_value = 0;
  int64_t max_value = 0;
  int64_t step = 0;
  int64_t default_value = 0;
  int64_t current_value = 0;
};

struct CameraControlRelativeInfo {
  int64_t speed = 0;      // low byte travels
  int32_t direction = 0;  // low byte travels: 0 stop, 1 negative, 0xFF positive
};

enum PowerLineFrequency : int32_t {
  kPowerLineFrequencyDisabled = 0,
  kPowerLineFrequency50Hz = 1,
  kPowerLineFrequency60Hz = 2,
  kPowerLineFrequencyAuto = 3,
};

// ---------------------------------------------------------------------------
// Vendor commands: identity, modes, status.

struct DeviceInfo {
  std::string uuid;
  std::string info_text;
  std::string firmware_version;
  bool info_flag = false;
  uint32_t info_values[2] = {0, 0};
  uint8_t info_byte = 0;
};

struct DeviceStatus {
  uint8_t status_a = 0;
  uint8_t status_b = 0;
  bool camera_opened = false;
  bool upgrading = false;
};

struct PTZVerInfo {
  uint32_t version = 0;
  uint8_t details[29] = {};
};

enum VideoMode : int32_t {
  kVideoModeNormal = 0,
  kVideoModeTracking = 1,
  kVideoModeWhiteboard = 4,
  kVideoModeOverhead = 5,
  kVideoModeDeskView = 6,
  kVideoModeAutoFraming = 7,
  kVideoModeSmartWhiteboard = 8,
  kVideoModeSmartWhiteboardOption = 10,
  kVideoModeNone = 255,
};

struct VideoModeAuxiliaryData {
  int32_t state = 0;
  std::vector<float> points;
  std::vector<uint8_t> mode_data;
  int32_t tilt = 3610;
  uint16_t host_location_x = 0xFFFF;
  uint16_t host_location_y = 0xFFFF;
  int32_t pan = 3610;
  int32_t roll = 3610;
  int16_t zoom = 0;
  int16_t hostpitch = -450;
  bool privacy = false;
  int32_t host_flag = 0;
  int32_t status_value = 0;
  bool status_bit5 = false;
  bool horizontal_correction_exceeded = false;
  int32_t camera_rotate = 0;
  int32_t ptz_check_result = 0;
  int32_t status_bit11 = 0;
  bool status_bit13 = false;
  bool track_area_exception = false;
  bool status_bit15 = false;
  bool value_changed[31] = {};
  bool audio_device_valid = true;
  bool uac_streaming = false;
};

// ---------------------------------------------------------------------------
// Vendor commands: tracking, framing, gestures.

struct UVCRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

enum DrawBoxType : uint8_t {
  kDrawBoxNone = 0,
  kDrawBoxInVideo = 1,
  kDrawBoxReported = 2,
};

struct DrawBoxInfo {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  uint32_t box_value = 0;
};
static_assert(sizeof(DrawBoxInfo) == 20, "DrawBoxInfo is 20 bytes on the wire");

enum Gesture : int32_t {
  kGestureOk = 0,
  kGesturePalm = 1,
  kGestureL = 2,
  kGestureV = 3,
  kGestureRock = 4,
};

// What a gesture does; the camera defines the values.
enum GestureFunction : uint8_t {};

enum ExtendFuction : int32_t {
  kExtendAIZoom = 0,
  kExtendReserved1 = 1,
  kExtendHDR = 2,
  kExtendMirror = 3,
  kExtendAllGesture = 4,
  kExtendVerticalScreen = 5,
  kExtendStartupParams = 6,
  kExtendSingleTapTracking = 7,
  kExtendAutoTracking = 8,
  kExtendSmartAdjust = 9,
  kExtendForcedVertical = 10,
  kExtendPrivacy = 11,
  kExtendVerticalMirror = 12,
  kExtendLowResolution = 13,
  kExtendTrackForbiddenArea = 14,
  kExtendAudioSystemVolume = 15,
};

// One byte each on the wire; the camera defines the values.
enum CompositionStyle : uint8_t {};
enum TrackSpeed : uint8_t {};

struct GimbalTrackingBoxInfo {
  uint8_t box_flag = 0;
  uint32_t box_value_a = 0;
  uint32_t box_value_b = 0;
};

#pragma pack(push, 1)
struct HostPTZInfo {
  uint16_t host_value = 0;
  uint16_t ratio_x = 0;
  uint16_t ratio_y = 0;
  uint8_t param_a = 0;
  uint8_t param_b = 0;
};

struct ForbiddenAreaInfo_s {
  uint8_t id_flag = 0;  // bits 0..6 area id (1..6), bit 7 the area's flag
  uint16_t value = 0;
  uint16_t view_width = 0;
  uint16_t view_height = 0;
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};
#pragma pack(pop)
static_assert(sizeof(HostPTZInfo) == 8, "HostPTZInfo is 8 bytes on the wire");
static_assert(sizeof(ForbiddenAreaInfo_s) == 15, "ForbiddenAreaInfo_s is 15 bytes on the wire");

struct TrackAreaInfo {
  bool enable = false;
  bool editing = false;
  int16_t limits[8] = {};
  uint8_t area_byte = 0;
};

// ---------------------------------------------------------------------------
// Vendor commands: image, audio, presets.

struct ExpouseCurve {
  std::vector<uint16_t> curve;
  uint8_t flag_a = 0;
  uint8_t flag_b = 0;
};

struct ImageTemplateInfo {
  uint8_t head_byte = 0;
  uint8_t index = 0;
  uint64_t slot_mask = 0;
};

enum ImageOperation : uint8_t {
  kImageOperationDelete = 0,
  kImageOperationSave = 1,
  kImageOperationApply = 2,
};

// One byte each on the wire; the camera defines the values.
enum FilterMode : uint8_t {};
enum AudioCaptureMode : uint8_t {};
enum AudioDirectionMode : uint8_t {};

struct PresetInfo {
  uint8_t id = 0;
  bool valid = false;
  std::string name;
};

struct LocalPresetInfo {
  uint8_t id = 0;
  VideoMode video_mode = kVideoModeNormal;
  bool valid = false;
  std::string name;
  uint8_t mode_data[36] = {};
  uint16_t zoom = 0;
  int32_t tilt = 0;
  int32_t pan = 0;
  int32_t roll = 0;
  float host_x = 0;
  float host_y = 0;
  int16_t hostpitch = 0;
};

// ---------------------------------------------------------------------------
// Hot-plug, firmware upgrade, factory and test operations.

enum DeviceWatcherEvent : int32_t {
  kDeviceArrived = 0,
  kDeviceLeft = 1,
};

enum FirmwareUpgradeStatus : int32_t {
  kUpgradeFileOpenFailed = -2,
  kUpgradeFailed = -1,
  kUpgradeSwitching = 0,
  kUpgradeUploading = 1,
  kUpgradeUploaded = 2,
  kUpgradeRestarting = 3,
  kUpgradeSucceeded = 4,
  kUpgradeNeedReplug = 5,
};

using FirmwareUpgradeCallback = std::function<void(int64_t progress, FirmwareUpgradeStatus status)>;
using DeviceWatcherCallback = std::function<void(DeviceWatcherEvent event, const std::string& text)>;

enum MotorStatus : int32_t {};
enum ColorType : int32_t {};
enum CalibrationMode : int32_t {};
enum CalibrationStatus : int32_t {};

class UVCCameraControllerImp;
class UVCCameraExtendControllerImp;
class MacUVCCameraExtendController;
class UVCCameraDeviceWatcherImp;

namespace uvc {

// Replaces `list` with the attached supported cameras; the flag is left as set.
void GetUVCCameraList(std::vector<UVCCameraInfo>& list, bool& has_virtual_camera);

// True when a camera of `product_id` at `firmware_version` re-enumerates in the
// simple class under the new USB ids.
bool UseNewSimpleClassUsbId(uint16_t product_id, const std::string& firmware_version);

// The standard UVC controls of one camera.
class UVCCameraController {
 public:
  explicit UVCCameraController(const UVCCameraInfo& info);
  ~UVCCameraController();

  bool GetMediaFormatList(std::vector<UVCMediaFormat>& formats);
  bool SetPanTiltRelative(CameraControlRelativeInfo pan, CameraControlRelativeInfo tilt);
  bool GetPanTiltRelative(CameraControlRelativeInfo& pan, CameraControlRelativeInfo& tilt);
  bool GetPanTiltAbsoluteRange(CameraControlInfo& pan, CameraControlInfo& tilt);
  bool SetPanTiltAbsolute(long pan, long tilt);
  bool SetPowerLineFrequency(PowerLineFrequency frequency);
  bool GetPowerLineFrequency(PowerLineFrequency& frequency);
  bool GetZoomAbsoluteRange(CameraControlInfo& info);
  bool GetZoomAbsolute(long& value);
  bool SetZoomAbsolute(long value);
  bool GetFocusAbsoluteRange(CameraControlInfo& info);
  bool GetFocusAbsolute(long& value);
  bool SetFocusAbsolute(long value);
  bool GetAutoFocusStatus(bool& status);
  bool EnableAutoFocus(bool enable);
  bool GetRollAbsoluteRange(CameraControlInfo& info);
  bool GetRollAbsolute(long& value);
  bool SetRollAbsolute(long value);
  // The roll operations with their return code (kUVCReturn*).
  int GetRollAbsoluteRangeReturn(CameraControlInfo& info);
  int GetRollAbsoluteReturn(long& value);
  int SetRollAbsoluteReturn(long value);
  bool GetShutterSpeedList(std::vector<long>& list);
  bool SetShutterSpeed(long value);
  bool GetShutterSpeed(long& value);
  bool EnableAutoExposure(bool enable);
  bool GetAutoExposureStatus(bool& status);
  bool GetBrightnessRange(CameraControlInfo& info);
  bool SetBrightnessValue(short value);
  bool GetBrightnessValue(short& value);
  bool GetContrastRange(CameraControlInfo& info);
  bool SetContrastValue(unsigned short value);
  bool GetContrastValue(unsigned short& value);
  bool GetSaturationRange(CameraControlInfo& info);
  bool SetSaturationValue(unsigned short value);
  bool GetSaturationValue(unsigned short& value);
  bool GetSharpnessRange(CameraControlInfo& info);
  bool SetSharpnessValue(unsigned short value);
  bool GetSharpnessValue(unsigned short& value);
  bool GetWhitebalanceTemperatureRange(CameraControlInfo& info);
  bool SetWhitebalanceTemperatureValue(unsigned short value);
  bool GetWhitebalanceTemperatureValue(unsigned short& value);
  bool SetWhitebalanceTemperatureMode(unsigned char mode);
  bool GetWhitebalanceTemperatureMode(unsigned char& mode);

 private:
  std::shared_ptr<UVCCameraControllerImp> imp_;
};

// The vendor commands of one camera.
class UVCCameraExtendController {
 public:
  explicit UVCCameraExtendController(const UVCCameraInfo& info);
  ~UVCCameraExtendController();

  // Switches the camera to its simple class, uploads the file and waits until
  // the camera is back with a changed firmware version.
  static bool FirmwareUpgrade(const UVCCameraInfo& info, const std::string& file_path,
                              FirmwareUpgradeCallback callback);

  bool GetDeviceInfo(DeviceInfo& info);
  bool GetSerialNumber(std::string& serial);
  bool LoadFactoryDefault();
  bool EnableSimpleClassMode(bool enable);
  // Sends the camera back to its video class from its simple class or its
  // storage mode, whoever sent it there; the firmware version must have
  // been read through this object (GetDeviceInfo) while it was a video
  // device. False when the camera's other class did not show up.
  bool ReturnToVideoClass();
  // Fetches the camera's log files into `folder` over the simple class
  // (after EnableSimpleClassMode(true)); 0 when every file arrived.
  int DownLoadLogFile(const std::string& folder);
  uint16_t GetPID() const;
  bool SetVideoMode(VideoMode mode, const VideoModeAuxiliaryData& aux);
  bool SwitchNormalMode();
  bool SetCompositionStyle(CompositionStyle style);
  bool SetTrackSpeed(TrackSpeed speed);
  bool GetVideoMode(VideoMode& mode, VideoModeAuxiliaryData& aux);
  bool GetCompositionStyle(CompositionStyle& style);
  bool GetTrackSpeed(TrackSpeed& speed);
  bool EnableAudioNoiseReduction(bool enable);
  bool GetAudioNoiseStatus(bool& enabled);
  bool EnableAllGesture(bool enable);
  bool EnableGestureWork(Gesture gesture, bool enable);
  bool ForceSetSmatrWhiteBoard(int value);
  bool GetGestureStatus(std::map<Gesture, bool>& status);
  bool GestureBinding(Gesture gesture, GestureFunction function);
  bool GetGestureBindingMap(std::map<Gesture, GestureFunction>& bindings);
  bool SetTrackObj(const UVCRect& rect);
  bool GetTrackObjLists(std::vector<UVCRect>& list);
  bool GetNewTrackObjLists(std::vector<UVCRect>& list);
  bool SetExposureCompensation(float value);
  bool GetExposureCompensation(float& value);
  bool SetPanTiltRelative(CameraControlRelativeInfo pan, CameraControlRelativeInfo tilt);
  bool GetPanTiltRelative(CameraControlRelativeInfo& pan, CameraControlRelativeInfo& tilt);
  bool SetCompositionBias(short x, short y);
  bool GetCompositionBias(short& x, short& y);
  bool GetPTZVersionInfo(PTZVerInfo& info);
  bool GetPanTiltAbsoluteValue(int& pan, int& tilt);
  bool SetPanTiltAbsolute(int pan, int tilt);
  bool SetISOValue(unsigned short value);
  bool GetISOValue(unsigned short& value);
  bool EnableExtendFuncWork(ExtendFuction function, bool enable);
  bool GetExtendFuncStatus(std::map<ExtendFuction, bool>& status);
  bool GetCameraPlayRes(uint32_t& width, uint32_t& height, uint16_t& fps);
  bool EnableAutoExposure(bool enable);
  bool GetAutoExposureStatus(bool& status);
  bool SetDrawBoxType(DrawBoxType type);
  bool GetDrawBoxStatus(DrawBoxType& type, std::vector<DrawBoxInfo>& boxes);
  bool SetExpouseCurve(const ExpouseCurve& curve);
  bool GetExpouseCurve(ExpouseCurve& curve);
  bool EnableVerticalScreen(bool enable);
  bool EnableLowResolution(bool enable);
  bool GetDeviceStatus(DeviceStatus& status);
  bool SwitchStorageMode();
  bool SetPtzTrackingBox(const GimbalTrackingBoxInfo& box);
  bool GetImageTemplateInfo(ImageTemplateInfo& info);
  bool DeleteTemplate(signed char index);
  bool SetImageTemplate(signed char index, ImageOperation operation);
  bool GetImageTemplateName(signed char index, std::string& name);
  bool SetImageTemplateName(signed char index, const std::string& name);
  bool SetFilter(FilterMode mode);
  bool GetFilter(FilterMode& mode);
  bool SetTimestamp(uint64_t timestamp);
  bool SetIQSwitch(int index, bool enable);
  bool GetFillLightParam(int& value_a, int& value_b);
  bool SetPrivacyMode(bool enable);
  bool GetPrivacyMode(int& value, bool& enabled);
  bool RestoreFactorySet(bool flag);
  bool GetCameraType(std::string& type) const;
  bool SetHostPTZ(HostPTZInfo& info);
  bool SetData(int selector, unsigned char* data, int size, int unused);
  bool SwitchMscReadOnlyClass();
  AudioCaptureMode GetAudioCaptureMode();
  // The same reads with a success flag: a failed read leaves `mode` as it was.
  bool GetAudioCaptureMode(AudioCaptureMode& mode);
  bool SetAudioCaptureMode(AudioCaptureMode mode);
  AudioDirectionMode GetAudioDirectionMode();
  bool GetAudioDirectionMode(AudioDirectionMode& mode);
  bool SetAudioDirectionMode(AudioDirectionMode mode);
  bool EnterTrackForbiddenAreaSetting();
  bool ExitTrackForbiddenAreaSetting();
  bool SetTrackForbiddenArea(const std::vector<ForbiddenAreaInfo_s>& areas);
  bool GetTrackForbiddenArea(std::vector<ForbiddenAreaInfo_s>& areas);
  bool EnableTrackForbiddenArea(bool& enable);
  bool EnableHorizontalCorrection(bool enable);
  bool GetEnableHorizontalCorrection(bool& enabled);
  bool SetDefaultTrackMode(int mode);
  bool GetDefaultTrackMode(int& mode);
  bool GetRealZoomValue(unsigned short& value);
  bool GetUDiskOpenCount(uint32_t& count);
  bool SetUDiskOpenCount(uint32_t count);
  bool GetReportData(std::vector<std::string>& list);
  bool SetCurrentPreset(int preset);
  bool GetCurrentPreset(int& preset);
  bool SetPresetStatus(const PresetInfo& preset);
  bool GetPresetStatus(PresetInfo& preset);
  bool GetPresetSupportNum(int& count);
  bool GotoPreset(int id);
  bool DeletePreset(int id);
  bool SyncLocalPresetToCamera(const LocalPresetInfo& preset);
  bool GetPresetInfoFromCamera(LocalPresetInfo& preset);
  bool SyncPresetInfoToCamera(const LocalPresetInfo& preset);
  bool GetCurrentPresetId(int& id);
  bool SetCurrentPresetId(int id);
  bool GetTrackAreaInfo(TrackAreaInfo& info);
  bool SetTrackAreaInfo(const TrackAreaInfo& info);

 private:
  std::shared_ptr<MacUVCCameraExtendController> imp_;
};

// Reports arrival and removal of supported cameras on an event thread.
class UVCCameraDeviceWatcher {
 public:
  UVCCameraDeviceWatcher();
  ~UVCCameraDeviceWatcher();

  bool StartWatch(DeviceWatcherCallback callback);
  void StopWatch();

 private:
  std::shared_ptr<UVCCameraDeviceWatcherImp> imp_;
};

}  // namespace uvc
