// The three schemas as the generated classes carry them, held against the
// message and enum tables the remote-control page is written to, and the wire
// layout of what the server sends as protoc's own raw decoder reads it.

#include <QtCore/QProcess>
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "WebTransport.pb.h"

namespace {

namespace gp = google::protobuf;

// One line per message: "Name: field number label type | ...", fields in
// declaration order.
const char kSchemaMessages[] = R"(
UVCRequest: curDeviceSerialNum 1 required string | paramType 2 required ParamType | value 3 required int64
UVCExtendRequest: curDeviceSerialNum 1 required string | paramType 2 required ParamType | selector 3 required ControlSelector | data 4 repeated int32 | presetPosIndex 5 optional int32
DeviceInfoNotification: basicInfo 1 repeated DeviceBasicInfo | curDeviceSerialNum 2 required string
ValueChangeNotification: curDeviceSerialNum 1 required string | paramType 2 required ParamType | newValue 3 optional string | ptzParam 4 optional PTZParam | beautyParam 5 optional BeautyParam | makeupParam 6 optional MakeupParam | greenScreenParam 7 optional GreenScreenParam
SwitchDeviceRequest: curDeviceSerialNum 1 required string | newDeviceSerialNum 2 required string
ConnectionNotification: connectNum 1 required uint32 | inControl 2 required bool
ControlRequest: token 1 required string
ControlResponse: success 1 required bool | reason 2 optional ControlResponse.FailureReason
HeartbeatRequest:
HeartbeatResponse:
PresetUpdateResponse: success 1 required bool | reason 2 optional PresetUpdateResponse.FailureReason | curDeviceInfo 3 optional DeviceBasicInfo
ImageParamPresetUpdateResponse: success 1 required bool | reason 2 optional ImageParamPresetUpdateResponse.FailureReason | curDeviceInfo 3 optional DeviceBasicInfo
ToastNotification: curDeviceSerialNum 1 required string | content 2 required string
BackgroundTemplate: index 1 required int32 | type 2 required string | isVideo 3 optional bool | imageType 4 optional string | imageData 5 optional bytes | createTime 6 optional int64
BackgroundTemplateUpdateNotification: backgroundTemplates 1 repeated BackgroundTemplate | selectedIndex 2 optional int32 | curDeviceSerialNum 3 required string
Request: hasUvcRequest 1 optional bool | hasUvcExtendRequest 2 optional bool | hasSwitchDeviceRequest 3 optional bool | hasControlRequest 4 optional bool | hasHeartbeatRequest 5 optional bool | hasPresetUpdateRequest 6 optional bool | hasValueChangeNotify 7 optional bool | uvcRequest 10 optional UVCRequest | uvcExtendRequest 11 optional UVCExtendRequest | switchDeviceRequest 12 optional SwitchDeviceRequest | controlRequest 13 optional ControlRequest | heartbeatRequest 14 optional HeartbeatRequest | presetUpdateRequest 15 optional PresetUpdateRequest | valueChangeNotify 16 optional ValueChangeNotification
Response: hasDeviceInfoNotify 1 optional bool | hasValueChangeNotify 2 optional bool | hasControlResponse 3 optional bool | hasConnectionNotify 4 optional bool | hasHeartbeatResponse 5 optional bool | hasPresetUpdateResponse 6 optional bool | hasToastNotify 7 optional bool | hasImageParamPresetUpdateRequest 8 optional bool | hasBackgroundTemplateUpdateNotify 9 optional bool | deviceInfoNotify 10 optional DeviceInfoNotification | valueChangeNotify 11 optional ValueChangeNotification | controlResponse 12 optional ControlResponse | connectionNotify 13 optional ConnectionNotification | heartbeatResponse 14 optional HeartbeatResponse | presetUpdateResponse 15 optional PresetUpdateResponse | toastNotify 16 optional ToastNotification | imageParamRequest 17 optional ImageParamPresetUpdateRequest | backgroundTemplateNotify 18 optional BackgroundTemplateUpdateNotification
ZoomInfo: curValue 1 required uint32 | minValue 2 required uint32 | maxValue 3 required uint32
PresetPosInfo: name 1 required string | index 2 required int32 | is_default 3 required bool | imageType 4 optional string | imageData 5 optional bytes | createTime 6 optional int64
DeviceBasicInfo: deviceName 1 required string | serialNum 2 required string | cameraType 3 required MettingCameraType | VideoModeType 4 optional VideoModeType | zoom 5 optional ZoomInfo | presetInfos 6 repeated PresetPosInfo | curPresetPos 7 optional int32 | verticallyMirror 8 optional bool | horizontallyMirror 9 optional bool | settingInfos 10 optional DeviceSettingInfo | hostPTZx 11 optional float | hostPTZy 12 optional float
PTZParam: panSpeed 1 optional float | tiltSpeed 2 optional float | panValue 3 optional float | tiltVaule 4 optional float | hostPTZx 5 optional double | hostPTZy 6 optional double
PresetUpdateRequest: type 1 required PresetUpdateRequest.PresetUpdateType | position 2 optional int32 | name 3 optional string | curDeviceSerialNum 4 required string
BeautyParam: beatyId 1 optional int32 | whitening 2 optional int32 | smooth 3 optional int32 | clear 4 optional int32 | enabled 5 optional bool
MakeupParam: templateId 1 optional int32 | intensity 2 optional int32 | enabled 3 optional bool
GreenScreenParam: enabled 1 optional bool | color 2 optional string | intensity 3 optional int32 | smooth 4 optional int32 | remove 5 optional int32 | enhance 6 optional int32
ImageParamPreset: name 1 required string | index 2 required int32
ImageFilter: name 1 required string | index 2 required int32
ImageParamPresetUpdateRequest: imageParamPresetInfos 1 repeated ImageParamPreset | curImageParam 2 optional int32 | curDeviceSerialNum 3 required string
DeviceSettingInfo: compositionStyle 1 optional int32 | trackSpeed 2 optional int32 | enableAutoTrack 4 optional bool | enableSingleTapTracking 5 optional bool | compositionStyleEnabled 6 optional bool | hdr 9 optional bool | brightness 12 optional int32 | contrast 13 optional int32 | satutation 14 optional int32 | sharpening 15 optional int32 | imageParamReset 16 optional bool | autoExposure 17 optional bool | isoValue 18 optional int32 | shutterValue 19 optional int32 | exposureCompensation 20 optional int32 | autoWhiteBalance 21 optional bool | whiteBalanceValue 22 optional int32 | antiFlicker 34 optional int32 | enableAutoFocus 48 optional bool | maualFocus 49 optional int32 | imageParamPresetInfos 23 repeated ImageParamPreset | imageFilterInfos 24 repeated ImageFilter | curImageParam 25 optional int32 | curImageFilter 26 optional int32 | supportVirtualCamera 27 required bool | enableBackGroudBlur 28 optional bool | enableBackGroudReplace 29 optional bool | blurRadius 41 optional int32 | curBlurMode 36 optional int32 | supportBlurModeList 31 repeated int32 | replaceIndex 32 optional int32 | audioCaptureMode 35 optional int32 | enableSmartAdjust 37 optional bool | enablePrivacyMode 38 optional bool | enableRollAdjust 39 optional bool | enableLowerRes 40 optional bool | enableVerticalScreen 50 optional bool | gestureEnabled 42 optional bool | gesturePlamEnabled 43 optional bool | gestureVEnabled 44 optional bool | gestureLEnabled 45 optional bool | gestureRockEnabled 46 optional bool | gestureOkEnabled 47 optional bool | videoPrivacyMode 51 optional bool | verScreenLock 54 optional bool | resolution 52 optional string | funeTuningValue 53 optional float | enableTrackForiddenArea 55 optional bool | audioDirectionMode 56 optional int32 | beautyParam 57 optional BeautyParam | makeupParam 58 optional MakeupParam | greenScreenParam 59 optional GreenScreenParam | enable4KResolution 60 optional bool | supportSuperBokeh 61 optional bool | support4KSuperBokeh 62 optional bool | pitch 63 optional int32 | isVirtualCamera 64 optional bool | supportGreenScreen 65 optional bool
)";

// One line per enum: "Name: KEY value ...", in declaration order.
const char kSchemaEnums[] = R"(
ControlResponse.FailureReason: UNKNOW_FAILURE 0 ANOTHER_CONNECTION_EXISTS 1 TOKEN_INVALID 2 ACTIVE_DISCONNECT 3
PresetUpdateResponse.FailureReason: UNKNOW_FAILURE 0 VEYRA_DISCONNECTED 1
ImageParamPresetUpdateResponse.FailureReason: UNKNOW_FAILURE 0 VEYRA_DISCONNECTED 1
ParamType: PARAM_ROLL 100 PARAM_PAN_TILT_ABSOLUTE 101 PARAM_PAN_TILT_RELATIVE 102 PARAM_PRESET_POSITION 103 PARAM_BIAS 104 PARAM_CHANGE_DEVICE_NAME 105 PARAM_RESOLUTION 106 PARAM_IMAGEPARAM_RESET 107 PARAM_SAVE_IMAGEPARAM_PRESET 108 PARAM_MIRROR_VER 1 PARAM_MIRROR_HOR 2 PARAM_RESET_PTZ 3 PARAM_ZOOM 4 PARAM_VIDEO_MODE 5 PARAM_PTZ_MID 6 PARAM_PTZ_OP 7 PATAM_PTZ_HOST 8 PARAM_TRACK_SPEED 9 PARAM_COMPOSITION_STYLE 10 PARAM_COMPOSITION_STYLE_SWITCH 11 PARAM_AUTO_TRACK 12 PARAM_SINGLE_TAPTRACKING 13 PARAM_ISO_VALUE 14 PARAM_SHUTTER_VALUE 15 PARAM_EXPOSURE_COMPENSATION 16 PARAM_AUTO_EXPOSURE 17 PARAM_AUTO_FOCUS 18 PARAM_MANUAL_FOCUS_VALUE 19 PARAM_AUTO_WHITEBALANCE 20 PARAM_WHITE_BALANCE_TEMP 21 PARAM_BRIGHTNESS 22 PARAM_CONTRAST 23 PARAM_SATURATION 24 PARAM_SHARPNESS 25 PARAM_HDR 26 PARAM_AUTI_FLICK 27 PARAM_BLUR_SWITCH 28 PARAM_REPLACE_SWITCH 29 PARAM_BLUR_RADIUS 30 PARAM_BLUR_MODE 31 PARAM_REPLACE_INDEX 32 PARAM_AUDIO_CAPTURE_MODE 33 PARAM_SMART_ADJUST 34 PARAM_PRIVACY_MODE 35 PARAM_ROLL_ADJUST 36 PARAM_LOWER_RES 37 PARAM_VERTICAL_SCREEN 38 PARAM_GESTURE_TOTAL_SWITCH 39 PARAM_GESTURE_PALM_SWITCH 40 PARAM_GESTURE_V_SWITCH 41 PARAM_GESTURE_L_SWITCH 42 PARAM_GESTURE_ROCK_SWITCH 43 PARAM_GESTURE_OK_SWITCH 44 PARAM_HOST_PTZ_INFO 45 PARAM_IMAGE_FILTER 46 PARAM_IMAGE_TEMPLATE 47 PARAM_CLOSE_BLUR_REPLACE 48 PARAM_VIDEO_PRIVACY_MODE 49 PARAM_FINE_TUNING 50 PARAM_TRACK_FIRBOIDDEN_AREA 51 PARAM_VER_SCREEN_LOCK 52 PARAM_IMAGE_BEATY 53 PARAM_IMAGE_BEATY_TEMPLATE 54 PARAM_GREEN_SCREEN 55 PARAM_AUDIO_MODE 56 PARAM_PREVIEW_STATE 57 PARAM_4K_RESOLUTION 58 PARAM_SUPPORT_SUPER_BOKEH 59 PARAM_SUPPORT_4K_SUPER_BOKEH 60 PARAM_PITCH 61 PARAM_BACKGROUND_DETELE 62 PARAM_IS_VIRTUAL_CAMERA 63 PARAM_AUTO_PICK_COLOR 64 PARAM_FRAME_RATE 65 PARAM_DEFAULT_TRACK 66 PARAM_SUPPORT_GREEN_SCREEN 67
ControlSelector: XU_CONTROL_UNDEFINED 0 XU_EXEC_SCRIPT_CONTROL 1 XU_VIDEO_MODE_CONTROL 2 XU_DEVICE_INFO_CONTROL 3 XU_PTZ_CMD_CONTROL 4 XU_GESTURE_STATUS_CONTROL 5 XU_GESTURE_BIND_CONTROL 6 XU_NOISE_CANCEL_CONTROL 7 XU_FIRMWARE_UPGRADE_CONTROL 8 XU_BLEND_DRAW_CONTROL 8 XU_EXPOSURE_VALUE_CONTROL 9 XU_TAKE_PICTURE_CONTROL 10 XU_DEVICE_STATUS_CONTROL 11 XU_DEVICE_SN_CONTROL 12 XU_DEVICE_PARAM_CONTROL 14 XU_DOWNLOAD_FILE_CONTROL 15 XU_AF_MODE_CONTROL 15 XU_UPLOAD_FILE_CONTROL 16 XU_EXPOSURE_CURVE_CONTROL 16 XU_USB_MODE_SWITCH_CONTROL 17 XU_TRACK_SPEED_CONTROL 18 XU_LAYOUT_STYLE_CONTROL 19 XU_HEAD_LIST_CONTROL 20 XU_TRACK_TARGET_CONTROL 21 XU_PANTILT_RELATIVE_CONTROL 22 XU_BIAS_CONTROL 24 XU_ISO_CONTROL 25 XU_PANTILT_ABSOLUTE_CONTROL 26 XU_FUNC_ENABLE_CONTROL 27 XU_VIDEO_RES_CONTROL 28 XU_EXPOSURE_TIME_ABSOLUTE_CONTROL 29 XU_AE_MODE_CONTROL 30
PresetUpdateRequest.PresetUpdateType: ADD 0 UPDATE 1 DELETE 2 RENAME 3 SELECT 4 DEFAULT 5 UNDEFAULT 6
MettingCameraType: Veyra 0 QTR2 1 QTR2_Flow 2 QTR3 3 QTR3_Flow 4
VideoModeType: NORMAL_MODE 0 AUTO_COMPOSITION 1 TRACKING_MODE 2 WHITEBOARD_MODE 4 OVERHEAD_MODE 5 DESKVIEW_MODE 6 AUTOFRAMEING_MODE 7 SMARTWHITEBOARD_MODE 8 REGIONALTRACK_MODE 9 SMARTWHITEBOARD_QUERY 10 SMARTWHITEBOARD_CONFIG 11
)";

std::vector<std::string> SchemaLines(const char* text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string FieldTypeName(const gp::FieldDescriptor* f) {
  if (f->message_type()) return f->message_type()->full_name();
  if (f->enum_type()) return f->enum_type()->full_name();
  return f->type_name();
}

std::string FieldLabel(const gp::FieldDescriptor* f) {
  if (f->is_required()) return "required";
  return f->is_repeated() ? "repeated" : "optional";
}

const gp::FileDescriptor* SchemaFile(const char* name) {
  return Request::descriptor()->file()->pool()->FindFileByName(name);
}

TEST(RemoteSchemaTest, EveryMessageHasTheFieldsOfItsTable) {
  const gp::DescriptorPool* pool = Request::descriptor()->file()->pool();
  for (const std::string& line : SchemaLines(kSchemaMessages)) {
    const std::string name = line.substr(0, line.find(':'));
    const gp::Descriptor* m = pool->FindMessageTypeByName(name);
    ASSERT_NE(m, nullptr) << name;
    std::istringstream fields(line.substr(line.find(':') + 1));
    int index = 0;
    for (std::string field, label, type; fields >> field;) {
      if (field == "|") continue;
      int number = 0;
      fields >> number >> label >> type;
      ASSERT_LT(index, m->field_count()) << name << " lacks " << field;
      const gp::FieldDescriptor* f = m->field(index++);
      EXPECT_EQ(f->name(), field) << name << " field " << index;
      EXPECT_EQ(f->number(), number) << name << "." << field;
      EXPECT_EQ(FieldLabel(f), label) << name << "." << field;
      EXPECT_EQ(FieldTypeName(f), type) << name << "." << field;
      if (f->is_repeated() && !f->message_type()) EXPECT_FALSE(f->is_packed()) << name << "." << field;
      EXPECT_FALSE(f->has_default_value()) << name << "." << field;
    }
    EXPECT_EQ(m->field_count(), index) << name;
    EXPECT_EQ(m->nested_type_count(), 0) << name;
    EXPECT_EQ(m->oneof_decl_count(), 0) << name;
    EXPECT_EQ(m->extension_range_count(), 0) << name;
  }
}

TEST(RemoteSchemaTest, EveryEnumHasTheValuesOfItsTable) {
  const gp::DescriptorPool* pool = Request::descriptor()->file()->pool();
  for (const std::string& line : SchemaLines(kSchemaEnums)) {
    const std::string name = line.substr(0, line.find(':'));
    const gp::EnumDescriptor* e = pool->FindEnumTypeByName(name);
    ASSERT_NE(e, nullptr) << name;
    std::istringstream values(line.substr(line.find(':') + 1));
    int index = 0;
    for (std::string key; values >> key;) {
      int number = -1;
      values >> number;
      ASSERT_LT(index, e->value_count()) << name << " lacks " << key;
      EXPECT_EQ(e->value(index)->name(), key) << name << " value " << index;
      EXPECT_EQ(e->value(index)->number(), number) << name << "." << key;
      ++index;
    }
    EXPECT_EQ(e->value_count(), index) << name;
    // Only the selectors have numbers with two names.
    EXPECT_EQ(e->options().allow_alias(), name == "ControlSelector") << name;
  }
  // Exactly 1..67 and 100..108 are parameters; the first declared is the default.
  for (int n = -1; n <= 110; ++n) {
    EXPECT_EQ(ParamType_IsValid(n), (n >= 1 && n <= 67) || (n >= 100 && n <= 108)) << n;
  }
  EXPECT_EQ(UVCRequest().paramtype(), PARAM_ROLL);
  EXPECT_EQ(UVCExtendRequest().paramtype(), PARAM_ROLL);
  EXPECT_EQ(ValueChangeNotification().paramtype(), 100);
  EXPECT_FALSE(UVCRequest().has_paramtype());
  EXPECT_EQ(UVCRequest().SerializePartialAsString(), "");
  // The text form names an aliased number by the name declared first.
  for (const auto& [number, first] : std::map<int, std::string>{
           {8, "XU_FIRMWARE_UPGRADE_CONTROL"}, {15, "XU_DOWNLOAD_FILE_CONTROL"}, {16, "XU_UPLOAD_FILE_CONTROL"}}) {
    UVCExtendRequest r;
    ASSERT_TRUE(r.ParseFromString(std::string("\x0a\x01S\x10\x04\x18", 6) + static_cast<char>(number)));
    EXPECT_EQ(r.selector(), number);
    EXPECT_NE(r.DebugString().find("selector: " + first + "\n"), std::string::npos) << r.DebugString();
  }
}

TEST(RemoteSchemaTest, FilesDeclareTheirTypesInOrderWithoutAPackage) {
  struct FileCase {
    const char* file;
    std::vector<std::string> imports;  // all public
    std::vector<std::string> messages;
    std::vector<std::string> enums;
  };
  const FileCase files[] = {
      {"WebTransport.proto",
       {"device.proto", "settings.proto"},
       {"UVCRequest", "UVCExtendRequest", "DeviceInfoNotification", "ValueChangeNotification", "SwitchDeviceRequest",
        "ConnectionNotification", "ControlRequest", "ControlResponse", "HeartbeatRequest", "HeartbeatResponse",
        "PresetUpdateResponse", "ImageParamPresetUpdateResponse", "ToastNotification", "BackgroundTemplate",
        "BackgroundTemplateUpdateNotification", "Request", "Response"},
       {"ParamType", "ControlSelector"}},
      {"device.proto",
       {"settings.proto"},
       {"ZoomInfo", "PresetPosInfo", "DeviceBasicInfo", "PTZParam", "PresetUpdateRequest"},
       {"MettingCameraType", "VideoModeType"}},
      {"settings.proto",
       {},
       {"BeautyParam", "MakeupParam", "GreenScreenParam", "ImageParamPreset", "ImageFilter", "DeviceSettingInfo",
        "ImageParamPresetUpdateRequest"},
       {}},
  };
  for (const FileCase& c : files) {
    const gp::FileDescriptor* f = SchemaFile(c.file);
    ASSERT_NE(f, nullptr) << c.file;
    EXPECT_EQ(f->syntax(), gp::FileDescriptor::SYNTAX_PROTO2) << c.file;
    EXPECT_EQ(f->package(), "") << c.file;
    EXPECT_EQ(f->service_count(), 0) << c.file;
    EXPECT_EQ(f->extension_count(), 0) << c.file;
    ASSERT_EQ(f->dependency_count(), static_cast<int>(c.imports.size())) << c.file;
    ASSERT_EQ(f->public_dependency_count(), static_cast<int>(c.imports.size())) << c.file;
    for (size_t i = 0; i < c.imports.size(); ++i) EXPECT_EQ(f->public_dependency(i)->name(), c.imports[i]) << c.file;
    ASSERT_EQ(f->message_type_count(), static_cast<int>(c.messages.size())) << c.file;
    for (size_t i = 0; i < c.messages.size(); ++i) EXPECT_EQ(f->message_type(i)->full_name(), c.messages[i]);
    ASSERT_EQ(f->enum_type_count(), static_cast<int>(c.enums.size())) << c.file;
    for (size_t i = 0; i < c.enums.size(); ++i) EXPECT_EQ(f->enum_type(i)->full_name(), c.enums[i]);
  }
  EXPECT_EQ(Request().GetTypeName(), "Request");
}

std::string DecodeRaw(const std::string& bytes) {
  QProcess protoc;
  protoc.start(REMOTE_PROTOC, {"--decode_raw"});
  if (!protoc.waitForStarted(30000)) return "protoc did not start";
  protoc.write(bytes.data(), static_cast<qint64>(bytes.size()));
  protoc.closeWriteChannel();
  if (!protoc.waitForFinished(30000)) return "protoc did not finish";
  return protoc.readAllStandardOutput().toStdString() + protoc.readAllStandardError().toStdString();
}

// Every payload of a Response goes out under the flag's number and its slot
// nine numbers above, and protoc reads the bytes as the page expects them.
TEST(RemoteSchemaTest, ResponsesOnTheWireReadByProtocsRawDecoder) {
  struct Case {
    Response response;
    std::string raw;
  };
  std::vector<Case> cases(6);
  cases[0].response.set_hasheartbeatresponse(true);
  cases[0].response.mutable_heartbeatresponse();
  cases[0].raw = "5: 1\n14: \"\"\n";
  cases[1].response.set_hascontrolresponse(true);
  cases[1].response.mutable_controlresponse()->set_success(false);
  cases[1].response.mutable_controlresponse()->set_reason(ControlResponse::ACTIVE_DISCONNECT);
  cases[1].raw = "3: 1\n12 {\n  1: 0\n  2: 3\n}\n";
  cases[2].response.set_hasconnectionnotify(true);
  cases[2].response.mutable_connectionnotify()->set_connectnum(2);
  cases[2].response.mutable_connectionnotify()->set_incontrol(true);
  cases[2].raw = "4: 1\n13 {\n  1: 2\n  2: 1\n}\n";
  cases[3].response.set_hasimageparampresetupdaterequest(true);
  cases[3].response.mutable_imageparamrequest()->set_curdeviceserialnum("S");
  cases[3].response.mutable_imageparamrequest()->set_curimageparam(-1);
  cases[3].raw = "8: 1\n17 {\n  2: 18446744073709551615\n  3: \"S\"\n}\n";
  cases[4].response.set_hasbackgroundtemplateupdatenotify(true);
  BackgroundTemplate* t = cases[4].response.mutable_backgroundtemplatenotify()->add_backgroundtemplates();
  t->set_index(2);
  t->set_type("image");
  t->set_createtime(5);
  cases[4].response.mutable_backgroundtemplatenotify()->set_curdeviceserialnum("S");
  cases[4].raw = "9: 1\n18 {\n  1 {\n    1: 2\n    2: \"image\"\n    6: 5\n  }\n  3: \"S\"\n}\n";
  // Single floats in the device record, doubles in the pan-tilt record; the
  // mirror flag set to false is still written.
  cases[5].response.set_hasvaluechangenotify(true);
  ValueChangeNotification* v = cases[5].response.mutable_valuechangenotify();
  v->set_curdeviceserialnum("S");
  v->set_paramtype(PARAM_HOST_PTZ_INFO);
  v->mutable_ptzparam()->set_hostptzx(0.25);
  v->mutable_ptzparam()->set_panspeed(1.0f);
  cases[5].raw = "2: 1\n11 {\n  1: \"S\"\n  2: 45\n  4 {\n    1: 0x3f800000\n    5: 0x3fd0000000000000\n  }\n}\n";
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeRaw(c.response.SerializePartialAsString()), c.raw) << c.response.ShortDebugString();
  }
  DeviceBasicInfo info;
  info.set_devicename("N");
  info.set_serialnum("S");
  info.set_cameratype(QTR2_Flow);
  info.set_videomodetype(AUTOFRAMEING_MODE);
  info.set_horizontallymirror(false);
  info.set_hostptzy(-2.0f);
  info.mutable_zoom()->set_curvalue(100);
  EXPECT_EQ(DecodeRaw(info.SerializePartialAsString()),
            "1: \"N\"\n2: \"S\"\n3: 2\n4: 7\n5 {\n  1: 100\n}\n9: 0\n12: 0xc0000000\n");
}

// What a request's bytes may hold: broken encodings fail the whole parse,
// unknown numbers and a known number under another wire type are kept
// aside and fail nothing.
TEST(RemoteSchemaTest, MalformedBytesFailAndUnknownFieldsAreKept) {
  struct Case {
    std::string bytes;
    bool parses;
    const char* what;
  };
  const Case cases[] = {
      {std::string("\x08", 1), false, "a key without its value"},
      {std::string("\x08\x80", 2), false, "a truncated varint"},
      {std::string("\x6a\x05\x0a\x01", 4), false, "a length past the end"},
      {std::string("\x08\x01\x00", 3), false, "a key of 0 before the end"},
      {std::string("\x0c", 1), false, "an end-of-group key with no group open"},
      {std::string("\x0f", 1), false, "wire type 7"},
      {std::string("\xf8\x0f\x01", 3), true, "field 255, unknown"},
      {std::string("\x22\x00", 2), true, "the control flag sent length-delimited"},
      {std::string("\x40\x01", 2), true, "number 8, which Request leaves free"},
  };
  for (const Case& c : cases) {
    Request r;
    EXPECT_EQ(r.ParseFromArray(c.bytes.data(), static_cast<int>(c.bytes.size())), c.parses) << c.what;
    if (c.parses) {
      EXPECT_FALSE(r.hascontrolrequest()) << c.what;
      // Kept and written out again, after the known fields.
      r.set_hasheartbeatrequest(true);
      EXPECT_EQ(r.SerializeAsString(), std::string("\x28\x01", 2) + c.bytes) << c.what;
    }
  }
}

}  // namespace
