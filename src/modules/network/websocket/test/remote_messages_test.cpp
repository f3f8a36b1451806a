// The schemas as a client that is not ours sees them: Python's protobuf
// runtime over modules protoc made from the same files, and protoc's own
// raw decoder for the wire layout.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WebTransport.pb.h"
#include "remote_test_support.h"

namespace {

using remote_test::RunPython;

std::string Hex(const std::string& bytes) {
  return QByteArray::fromStdString(bytes).toHex().toStdString();
}

// Python serialises each request dict (partially: missing required fields
// stay missing) and prints the hex of each.
std::vector<std::string> PythonRequests(const QJsonArray& dicts) {
  static const char kScript[] = R"(
import json, sys
from google.protobuf import json_format
import WebTransport_pb2 as wt
for d in json.loads(sys.stdin.read()):
    print("=" + json_format.ParseDict(d, wt.Request()).SerializePartialToString().hex())
)";
  QByteArray out, err;
  EXPECT_EQ(RunPython({"-c", kScript}, &out, &err, 60000, QJsonDocument(dicts).toJson()), 0) << err.toStdString();
  std::vector<std::string> result;
  for (const QByteArray& line : out.split('\n')) {
    if (line.startsWith('=')) result.push_back(QByteArray::fromHex(line.mid(1)).toStdString());
  }
  return result;
}

// Python parses a Response and answers with its dict form and whether it is
// complete.
QJsonObject PythonReads(const std::string& bytes) {
  static const char kScript[] = R"(
import json, sys
from google.protobuf import json_format
import WebTransport_pb2 as wt
m = wt.Response()
m.MergeFromString(bytes.fromhex(sys.stdin.read().strip()))
print(json.dumps({"initialized": m.IsInitialized(),
                  "dict": json_format.MessageToDict(m, preserving_proto_field_name=True)}))
)";
  QByteArray out, err;
  EXPECT_EQ(RunPython({"-c", kScript}, &out, &err, 60000, QByteArray::fromStdString(Hex(bytes))), 0)
      << err.toStdString();
  return QJsonDocument::fromJson(out).object();
}

TEST(RemoteMessagesTest, RequestsOfAPythonClientParseHereAsTheServerNeeds) {
  struct Case {
    QJsonObject request;
    bool parses;
    const char* what;
  };
  const std::vector<Case> cases = {
      {QJsonObject(), true, "an empty message"},
      {QJsonObject{{"hasControlRequest", true}}, true, "a control flag without its record"},
      {QJsonObject{{"hasControlRequest", true}, {"controlRequest", QJsonObject{{"token", "t0k"}}}}, true, "a token"},
      {QJsonObject{{"controlRequest", QJsonObject()}}, false, "a control record without its required token"},
      {QJsonObject{{"hasUvcRequest", false},
                   {"uvcRequest", QJsonObject{{"curDeviceSerialNum", "S"}, {"paramType", "PARAM_ZOOM"}}}},
       false, "a UVC record without its value, even with the flag off"},
      {QJsonObject{{"hasValueChangeNotify", true},
                   {"valueChangeNotify", QJsonObject{{"curDeviceSerialNum", "S"}, {"newValue", "1"}}}},
       false, "a value change without its parameter"},
      {QJsonObject{{"hasValueChangeNotify", true},
                   {"valueChangeNotify",
                    QJsonObject{{"curDeviceSerialNum", "S"}, {"paramType", "PARAM_HDR"}, {"newValue", "0"}}}},
       true, "a complete value change"},
      {QJsonObject{{"hasPresetUpdateRequest", true},
                   {"presetUpdateRequest", QJsonObject{{"type", "ADD"}, {"curDeviceSerialNum", "S"}}}},
       true, "a preset add with neither position nor name"},
      {QJsonObject{{"hasPresetUpdateRequest", true}, {"presetUpdateRequest", QJsonObject{{"curDeviceSerialNum", "S"}}}},
       false, "a preset edit without its type"},
  };
  QJsonArray dicts;
  for (const Case& c : cases) dicts.append(c.request);
  const std::vector<std::string> wire = PythonRequests(dicts);
  ASSERT_EQ(wire.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    Request request;
    EXPECT_EQ(request.ParseFromString(wire[i]), cases[i].parses) << cases[i].what;
  }
  Request flag_only;
  ASSERT_TRUE(flag_only.ParseFromString(wire[1]));
  EXPECT_TRUE(flag_only.hascontrolrequest());
  EXPECT_FALSE(flag_only.controlrequest().has_token());
  // An unset parameter reads as the first declared one, not as 0.
  EXPECT_EQ(ValueChangeNotification().paramtype(), PARAM_ROLL);
}

TEST(RemoteMessagesTest, UndeclaredEnumNumbersAreKeptOrFailTheRequiredField) {
  // Hand-made wire bytes: ControlResponse{success=1, reason=7}.
  ControlResponse response;
  ASSERT_TRUE(response.ParseFromString(std::string("\x08\x01\x10\x07", 4)));
  EXPECT_FALSE(response.has_reason());
  EXPECT_EQ(response.reason(), ControlResponse::UNKNOW_FAILURE);
  EXPECT_EQ(Hex(response.SerializeAsString()), "08011007");
  // ValueChangeNotification{serial "S", paramType 0 / 68 / 99} inside a Request.
  for (const int number : {0, 68, 99}) {
    std::string notify = std::string("\x0a\x01S\x10", 4) + static_cast<char>(number);
    std::string request = std::string("\x38\x01\x82\x01", 4) + static_cast<char>(notify.size()) + notify;
    Request parsed;
    EXPECT_FALSE(parsed.ParseFromString(request)) << number;
  }
  // DeviceBasicInfo with VideoModeType 3 parses, keeps the 3; cameraType 5 fails.
  const std::string base = std::string("\x0a\x01N\x12\x01S", 6);
  DeviceBasicInfo info;
  ASSERT_TRUE(info.ParseFromString(base + std::string("\x18\x01\x20\x03", 4)));
  EXPECT_FALSE(info.has_videomodetype());
  EXPECT_EQ(info.videomodetype(), NORMAL_MODE);
  EXPECT_NE(Hex(info.SerializeAsString()).find("2003"), std::string::npos);
  EXPECT_FALSE(info.ParseFromString(base + std::string("\x18\x05", 2)));
}

TEST(RemoteMessagesTest, RepeatedNumbersAreWrittenUnpackedAndReadEitherWay) {
  UVCExtendRequest extend;
  extend.set_curdeviceserialnum("S");
  extend.set_paramtype(PARAM_ZOOM);
  extend.set_selector(XU_PTZ_CMD_CONTROL);
  for (const int v : {1, 2, 300}) extend.add_data(v);
  EXPECT_NE(Hex(extend.SerializeAsString()).find("2001200220ac02"), std::string::npos);
  UVCExtendRequest packed;
  ASSERT_TRUE(packed.ParseFromString(std::string("\x0a\x01S\x10\x04\x18\x04\x22\x04\x01\x02\xac\x02", 13)));
  ASSERT_EQ(packed.data_size(), 3);
  EXPECT_EQ(packed.data(2), 300);

  DeviceSettingInfo settings;
  settings.set_maualfocus(7);
  settings.set_supportvirtualcamera(true);
  settings.set_antiflicker(2);
  for (const int v : {1, 2, 3}) settings.add_supportblurmodelist(v);
  EXPECT_EQ(Hex(settings.SerializeAsString()), "d80101f80101f80102f80103900202880307");
}

TEST(RemoteMessagesTest, ResponsesBuiltHereReadInPython) {
  Response response;
  response.set_hasdeviceinfonotify(true);
  DeviceInfoNotification* notify = response.mutable_deviceinfonotify();
  notify->set_curdeviceserialnum("VY1");
  DeviceBasicInfo* info = notify->add_basicinfo();
  info->set_devicename("Veyra \xE2\x9C\x93");
  info->set_serialnum("VY1");
  info->set_cameratype(QTR3);
  info->set_hostptzx(0.25f);
  info->mutable_settinginfos()->set_supportvirtualcamera(false);
  info->mutable_settinginfos()->set_funetuningvalue(-1.5f);
  const QJsonObject read = PythonReads(response.SerializePartialAsString());
  EXPECT_TRUE(read.value("initialized").toBool());
  const QJsonObject basic = read.value("dict").toObject().value("deviceInfoNotify").toObject()
                                .value("basicInfo").toArray().at(0).toObject();
  EXPECT_EQ(basic.value("deviceName").toString(), QString::fromUtf8("Veyra \xE2\x9C\x93"));
  EXPECT_EQ(basic.value("cameraType").toString(), "QTR3");
  EXPECT_DOUBLE_EQ(basic.value("hostPTZx").toDouble(), 0.25);
  EXPECT_DOUBLE_EQ(basic.value("settingInfos").toObject().value("funeTuningValue").toDouble(), -1.5);

  // Sent without a required field, and so incomplete for the reader.
  info->clear_serialnum();
  const QJsonObject incomplete = PythonReads(response.SerializePartialAsString());
  EXPECT_FALSE(incomplete.value("initialized").toBool());

  // Aliased selectors read back under the name declared first.
  UVCExtendRequest extend;
  extend.set_selector(XU_BLEND_DRAW_CONTROL);
  EXPECT_NE(extend.DebugString().find("XU_FIRMWARE_UPGRADE_CONTROL"), std::string::npos);
}

}  // namespace
