/*
 * Drives a UVC camera on macOS through two controllers, one for the standard camera terminal and
 * processing unit controls and one for the vendor commands of three extension units. Public
 * methods pack values into little-endian byte buffers or decode replies from them, and the
 * requests go out through the shared MacUVCCameraControl held in control_. Standard controls pass
 * through SetValue, GetValue and GetRange, vendor ones through SendToUnit and GetFromUnit, and a
 * unit id of 0 makes these fail before any transfer. Operations that need several requests hold
 * LockChannel from the first to the last, so another thread cannot slip in between. Reply lengths
 * for the video mode and play resolution are remembered after the first good read.
 */
#include "mac/uvc_camera_mac.h"

#include <algorithm>
#include <cstring>

#include "llog/llog.h"
#include "mac/uvc_camera_control_imp.h"

namespace {

// A selector has meaning only together with its unit: 0x02 is the exposure mode on the camera
// terminal (Ct) but brightness on the processing unit (Pu). Pair Ct names with GetTerminalId, Pu
// names with GetProcessUnitId and the Xu name with GetExtensionUnitId.
constexpr int kMacCtSelectorAeMode = 0x02;
constexpr int kMacCtSelectorFocusAbsolute = 0x06;
constexpr int kMacCtSelectorFocusAuto = 0x08;
constexpr int kMacCtSelectorZoomAbsolute = 0x0B;
constexpr int kMacCtSelectorPanTiltAbsolute = 0x0D;
constexpr int kMacCtSelectorPanTiltRelative = 0x0E;
constexpr int kMacCtSelectorRollAbsolute = 0x0F;
constexpr int kMacPuSelectorBrightness = 0x02;
constexpr int kMacPuSelectorContrast = 0x03;
constexpr int kMacPuSelectorPowerLine = 0x05;
constexpr int kMacPuSelectorSaturation = 0x07;
constexpr int kMacPuSelectorSharpness = 0x08;
constexpr int kMacPuSelectorWbTemperature = 0x0A;
constexpr int kMacPuSelectorWbMode = 0x0B;
constexpr int kMacXuSelectorShutter = 0x1D;

// Fixed list in descending order, handed out as it stands by GetShutterSpeedList. The camera is
// not asked for it.
const long kMacShutterSpeeds[25] = {8000, 6400, 5000, 4000, 3200, 2500, 2000, 1600, 1250,
                                    1000, 800,  640,  500,  400,  320,  240,  200,  160,
                                    120,  100,  80,   60,   50,   40,   30};

// Decodes a little-endian integer of 1 to 8 bytes. It does no bounds check, so the caller must
// know that width bytes are readable at p.
int64_t MacLe(const uint8_t* p, int width, bool is_signed) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t(p[i]) << (8 * i);
  // Sign extension fills the bits above the field with ones when its top bit is set. Bytes FE FF
  // with width 2 give 0xFFFE, bit 15 is set, and the result is -2; unsigned it would be 65534.
  // Width 8 is left out because a shift by 64 is undefined and no bits remain to fill.
  if (is_signed && width < 8 && ((v >> (8 * width - 1)) & 1)) v |= ~uint64_t(0) << (8 * width);
  return static_cast<int64_t>(v);
}

// Writes the low width bytes of v, lowest first, and drops the rest: 0x1234 with width 2 becomes
// 34 12. Negative values come out in two's complement, which MacLe reads back when told the field
// is signed. The buffer must already hold off + width bytes, as nothing is checked or grown here.
void MacPut(std::vector<uint8_t>& b, size_t off, int width, int64_t v) {
  for (int i = 0; i < width; ++i)
    b[off + i] = static_cast<uint8_t>((uint64_t(v) >> (8 * i)) & 0xFF);
}

// Reads a field only when the reply holds all of it.
bool MacField(const std::vector<uint8_t>& b, size_t off, int width, bool is_signed, int64_t* out) {
  // On a short reply the output keeps its old value, so the result must be tested before the value
  // is used.
  if (off + width > b.size()) return false;
  *out = MacLe(b.data() + off, width, is_signed);
  return true;
}

// Text of a fixed-width field, up to its first zero byte, never past the reply.
std::string MacText(const std::vector<uint8_t>& b, size_t off, size_t width) {
  // This test must precede the subtraction below, which would wrap to a huge unsigned number if
  // off lay beyond the end.
  if (off >= b.size()) return std::string();
  const size_t n = std::min(width, b.size() - off);
  const char* p = reinterpret_cast<const char*>(b.data() + off);
  // A field filled to its last byte has no terminator, so strnlen bounds the search. A 64-byte
  // field with no zero yields all 64 characters.
  return std::string(p, strnlen(p, n));
}

// Binary text for the logs, highest bit first: value 5 with 8 bits gives "00000101".
std::string MacBits(uint32_t value, int bits) {
  std::string s;
  for (int i = bits - 1; i >= 0; --i) s.push_back(((value >> i) & 1) ? '1' : '0');
  return s;
}

// A float truncated toward zero and held within [lo, hi]; not-a-number is 0.
// (Converting an out-of-range float to an integer type is undefined.)
int MacTruncated(float v, int lo, int hi) {
  // Only not-a-number differs from itself. It has to be caught first, since both range tests below
  // are false for it and it would reach the cast.
  if (v != v) return 0;
  if (v <= static_cast<float>(lo)) return lo;
  // Both limits are compared inclusively, so the cast below sees just values strictly between
  // them.
  if (v >= static_cast<float>(hi)) return hi;
  return static_cast<int>(v);
}

// Copies the bytes because a float inside a packed reply may lie at an odd address, where reading
// through a float pointer would be undefined. The bytes are taken in the host's order, with no
// swapping.
float MacFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof(f));
  return f;
}

// Counterpart of MacFloat. Four bytes must exist at off.
void MacPutFloat(std::vector<uint8_t>& b, size_t off, float f) {
  std::memcpy(&b[off], &f, sizeof(f));
}

}  // namespace

// ---------------------------------------------------------------------------
// Standard controls.

MacUVCCameraController::MacUVCCameraController(const UVCCameraInfo& info)
    : info_(info), control_(std::make_shared<MacUVCCameraControl>(info)) {}

MacUVCCameraController::~MacUVCCameraController() = default;

// Writes a control. A size of 0 means the length is asked from the device and that many zero bytes
// are sent, whatever data points to; a nonzero size is used as the transfer length without asking.
bool MacUVCCameraController::SendCommand(int unit, int selector, void* data, int size) {
  int length = size;
  if (length == 0) {
    uint8_t len[2] = {0, 0};
    // The length reply is two bytes, low byte first: 3C 00 means 60.
    length = control_->GetData(kUVCGetLen, selector, unit, 2, len) ? (len[0] | (len[1] << 8)) : 0;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(length), 0);
  if (size > 0 && data)
    std::memcpy(buffer.data(), data, static_cast<size_t>(std::min(size, length)));
  return control_->SetData(selector, unit, length, buffer.empty() ? nullptr : buffer.data());
}

// The size of data on entry selects the length: a sized vector requests exactly that many bytes,
// an empty one lets the device state its length. The vector is resized before the transfer, so
// after a failure its size does not show that data arrived.
bool MacUVCCameraController::GetCommand(int unit, int selector, std::vector<uint8_t>& data) {
  int length = static_cast<uint16_t>(data.size());
  if (data.empty()) {
    uint8_t len[2] = {0, 0};
    // If the length query fails, 255 bytes are requested, so the read is still attempted.
    length = control_->GetData(kUVCGetLen, selector, unit, 2, len) ? (len[0] | (len[1] << 8)) : 255;
  }
  data.resize(static_cast<size_t>(length), 0);
  return control_->GetData(kUVCGetCur, selector, unit, length,
                           data.empty() ? nullptr : data.data());
}

// Sends an integer control of length bytes, lowest first. Bits above the field are cut off without
// an error, so range checks belong to the caller. A camera lacking the unit reports id 0 and gets
// no request.
bool MacUVCCameraController::SetValue(int unit, int selector, int64_t value, int length) {
  if (unit == 0) return false;
  std::vector<uint8_t> buf(static_cast<size_t>(length), 0);
  MacPut(buf, 0, length, value);
  return SendCommand(unit, selector, buf.data(), length);
}

// Reads the current value of an integer control. The result is copied to value at the very end, so
// every failure leaves the caller's variable as it was.
bool MacUVCCameraController::GetValue(int unit, int selector, int length, bool is_signed,
                                      int64_t& value) {
  if (unit == 0) return false;
  std::vector<uint8_t> buf(static_cast<size_t>(length), 0);
  if (!GetCommand(unit, selector, buf)) return false;
  int64_t v = 0;
  if (!MacField(buf, 0, length, is_signed, &v)) return false;
  value = v;
  return true;
}

// Collects the five range figures with one request each and fills info only after all five have
// succeeded. A partly supported control therefore fails as a whole and leaves info untouched.
bool MacUVCCameraController::GetRange(int unit, int selector, int length, bool is_signed,
                                      CameraControlInfo& info) {
  if (unit == 0) return false;
  std::vector<uint8_t> buf(static_cast<size_t>(length), 0);
  // The order here must match the index used for each field below: values[0] is the maximum,
  // values[1] the minimum, then step, default and current.
  const int requests[5] = {kUVCGetMax, kUVCGetMin, kUVCGetRes, kUVCGetDef, kUVCGetCur};
  int64_t values[5] = {};
  for (int i = 0; i < 5; ++i) {
    // A range built from a failed request would hold a neighbour's value.
    if (!control_->GetData(requests[i], selector, unit, length, buf.data())) return false;
    values[i] = MacLe(buf.data(), length, is_signed);
  }
  info.max_value = values[0];
  info.min_value = values[1];
  info.step = values[2];
  info.default_value = values[3];
  info.current_value = values[4];
  return true;
}

bool MacUVCCameraController::GetMediaFormatList(std::vector<UVCMediaFormat>& formats) {
  MacUVCCameraControl::GetMediaFormatList(info_, formats);
  return true;
}

// The payload is pan direction, pan speed, tilt direction, tilt speed, one byte each. Larger
// numbers are reduced to their low byte.
bool MacUVCCameraController::SetPanTiltRelative(CameraControlRelativeInfo pan,
                                                CameraControlRelativeInfo tilt) {
  const int unit = control_->GetTerminalId();
  if (unit == 0) return false;
  uint8_t buf[4] = {static_cast<uint8_t>(pan.direction), static_cast<uint8_t>(pan.speed),
                    static_cast<uint8_t>(tilt.direction), static_cast<uint8_t>(tilt.speed)};
  return SendCommand(unit, kMacCtSelectorPanTiltRelative, buf, 4);
}

bool MacUVCCameraController::GetPanTiltRelative(CameraControlRelativeInfo& pan,
                                                CameraControlRelativeInfo& tilt) {
  const int unit = control_->GetTerminalId();
  if (unit == 0) return false;
  std::vector<uint8_t> buf(4, 0);
  if (!GetCommand(unit, kMacCtSelectorPanTiltRelative, buf) || buf.size() < 4) return false;
  pan.direction = buf[0];
  pan.speed = buf[1];
  tilt.direction = buf[2];
  tilt.speed = buf[3];
  return true;
}

// Pan and tilt share one 8-byte control, so each request yields both: bytes 0 to 3 are pan, bytes
// 4 to 7 tilt, both signed. Neither output is changed unless all five requests succeed.
bool MacUVCCameraController::GetPanTiltAbsoluteRange(CameraControlInfo& pan,
                                                     CameraControlInfo& tilt) {
  const int unit = control_->GetTerminalId();
  if (unit == 0) return false;
  std::vector<uint8_t> buf(8, 0);
  const int requests[5] = {kUVCGetMax, kUVCGetMin, kUVCGetRes, kUVCGetDef, kUVCGetCur};
  int64_t p[5] = {}, t[5] = {};
  for (int i = 0; i < 5; ++i) {
    if (!control_->GetData(requests[i], kMacCtSelectorPanTiltAbsolute, unit, 8, buf.data()))
      return false;
    p[i] = MacLe(buf.data(), 4, true);
    t[i] = MacLe(buf.data() + 4, 4, true);
  }
  pan.max_value = p[0];
  pan.min_value = p[1];
  pan.step = p[2];
  pan.default_value = p[3];
  pan.current_value = p[4];
  tilt.max_value = t[0];
  tilt.min_value = t[1];
  tilt.step = t[2];
  tilt.default_value = t[3];
  tilt.current_value = t[4];
  return true;
}

// Both axes travel in one transfer, so one cannot be set without sending the other. To move a
// single axis, pass the current value for the one that should stay.
bool MacUVCCameraController::SetPanTiltAbsolute(long pan, long tilt) {
  const int unit = control_->GetTerminalId();
  if (unit == 0) return false;
  std::vector<uint8_t> buf(8, 0);
  MacPut(buf, 0, 4, pan);
  MacPut(buf, 4, 4, tilt);
  return SendCommand(unit, kMacCtSelectorPanTiltAbsolute, buf.data(), 8);
}

bool MacUVCCameraController::SetPowerLineFrequency(PowerLineFrequency frequency) {
  return SetValue(control_->GetProcessUnitId(), kMacPuSelectorPowerLine, frequency, 1);
}

bool MacUVCCameraController::GetPowerLineFrequency(PowerLineFrequency& frequency) {
  int64_t v = 0;
  if (!GetValue(control_->GetProcessUnitId(), kMacPuSelectorPowerLine, 1, false, v)) return false;
  frequency = static_cast<PowerLineFrequency>(v);
  return true;
}

// Zoom and focus are unsigned 16-bit fields on the camera terminal, hence width 2 and no sign
// extension in their range, read and write methods.
bool MacUVCCameraController::GetZoomAbsoluteRange(CameraControlInfo& info) {
  return GetRange(control_->GetTerminalId(), kMacCtSelectorZoomAbsolute, 2, false, info);
}

bool MacUVCCameraController::GetZoomAbsolute(long& value) {
  int64_t v = 0;
  if (!GetValue(control_->GetTerminalId(), kMacCtSelectorZoomAbsolute, 2, false, v)) return false;
  value = v;
  return true;
}

bool MacUVCCameraController::SetZoomAbsolute(long value) {
  return SetValue(control_->GetTerminalId(), kMacCtSelectorZoomAbsolute, value, 2);
}

bool MacUVCCameraController::GetFocusAbsoluteRange(CameraControlInfo& info) {
  return GetRange(control_->GetTerminalId(), kMacCtSelectorFocusAbsolute, 2, false, info);
}

bool MacUVCCameraController::GetFocusAbsolute(long& value) {
  int64_t v = 0;
  if (!GetValue(control_->GetTerminalId(), kMacCtSelectorFocusAbsolute, 2, false, v)) return false;
  value = v;
  return true;
}

bool MacUVCCameraController::SetFocusAbsolute(long value) {
  return SetValue(control_->GetTerminalId(), kMacCtSelectorFocusAbsolute, value, 2);
}

// A successful read of any byte other than 1 reports off, while a failed one returns false and
// leaves status alone.
bool MacUVCCameraController::GetAutoFocusStatus(bool& status) {
  int64_t v = 0;
  if (!GetValue(control_->GetTerminalId(), kMacCtSelectorFocusAuto, 1, false, v)) return false;
  status = v == 1;
  return true;
}

bool MacUVCCameraController::EnableAutoFocus(bool enable) {
  return SetValue(control_->GetTerminalId(), kMacCtSelectorFocusAuto, enable ? 1 : 0, 1);
}

// Roll has no way through the video driver on some systems; those requests
// answer "unsupported" without reaching the camera, and callers treat the
// control as absent instead of as a failing transfer.
int MacUVCCameraController::GetRollAbsoluteRangeReturn(CameraControlInfo& info) {
  // No terminal means a general error, which stays distinct from the "unsupported" code that the
  // transfer itself may return.
  const int unit = control_->GetTerminalId();
  if (unit == 0) return kUVCReturnError;
  const int requests[5] = {kUVCGetMax, kUVCGetMin, kUVCGetRes, kUVCGetDef, kUVCGetCur};
  int64_t values[5] = {};
  for (int i = 0; i < 5; ++i) {
    uint8_t buf[2] = {0, 0};
    const int rc = control_->GetDataReturn(requests[i], kMacCtSelectorRollAbsolute, unit, 2, buf);
    // The code is passed on unchanged, so that the caller can see why the range is missing. info
    // has not been written at this point.
    if (rc != kUVCReturnSuccess) return rc;
    // Roll is signed, so bytes FF FF mean -1 and not 65535.
    values[i] = MacLe(buf, 2, true);
  }
  info.max_value = values[0];
  info.min_value = values[1];
  info.step = values[2];
  info.default_value = values[3];
  info.current_value = values[4];
  return kUVCReturnSuccess;
}

// Same code convention as the range query; value is written only on success.
int MacUVCCameraController::GetRollAbsoluteReturn(long& value) {
  const int unit = control_->GetTerminalId();
  if (unit == 0) return kUVCReturnError;
  uint8_t buf[2] = {0, 0};
  const int rc = control_->GetDataReturn(kUVCGetCur, kMacCtSelectorRollAbsolute, unit, 2, buf);
  if (rc == kUVCReturnSuccess) value = static_cast<long>(MacLe(buf, 2, true));
  return rc;
}

// Keeps the low 16 bits of value, and returns the transfer's own code instead of a plain success
// flag.
int MacUVCCameraController::SetRollAbsoluteReturn(long value) {
  const int unit = control_->GetTerminalId();
  if (unit == 0) return kUVCReturnError;
  std::vector<uint8_t> buf(2, 0);
  MacPut(buf, 0, 2, value);
  return control_->SetDataReturn(kMacCtSelectorRollAbsolute, unit, 2, buf.data());
}

// The three bool forms fold every code but success into false. Use the Return forms where an
// absent control must be told apart from a failed request.
bool MacUVCCameraController::GetRollAbsoluteRange(CameraControlInfo& info) {
  return GetRollAbsoluteRangeReturn(info) == kUVCReturnSuccess;
}

bool MacUVCCameraController::GetRollAbsolute(long& value) {
  return GetRollAbsoluteReturn(value) == kUVCReturnSuccess;
}

bool MacUVCCameraController::SetRollAbsolute(long value) {
  return SetRollAbsoluteReturn(value) == kUVCReturnSuccess;
}

// Makes no request: a nonzero terminal id is enough for success. Any earlier content of list is
// replaced.
bool MacUVCCameraController::GetShutterSpeedList(std::vector<long>& list) {
  if (control_->GetTerminalId() == 0) return false;
  list.assign(std::begin(kMacShutterSpeeds), std::end(kMacShutterSpeeds));
  return true;
}

// Unlike the other controls of this class, the shutter lives on the first vendor extension unit,
// so it fails on a camera where that unit's id is 0.
bool MacUVCCameraController::SetShutterSpeed(long value) {
  return SetValue(control_->GetExtensionUnitId(), kMacXuSelectorShutter, value, 2);
}

bool MacUVCCameraController::GetShutterSpeed(long& value) {
  int64_t v = 0;
  if (!GetValue(control_->GetExtensionUnitId(), kMacXuSelectorShutter, 2, false, v)) return false;
  value = v;
  return true;
}

// The control takes mode bits, not a boolean: 2 selects automatic and 1 manual. Sending 0 for
// "off" would select no mode.
bool MacUVCCameraController::EnableAutoExposure(bool enable) {
  return SetValue(control_->GetTerminalId(), kMacCtSelectorAeMode, enable ? 2 : 1, 1);
}

bool MacUVCCameraController::GetAutoExposureStatus(bool& status) {
  int64_t v = 0;
  if (!GetValue(control_->GetTerminalId(), kMacCtSelectorAeMode, 1, false, v)) return false;
  // Only the exact value 2 counts as automatic, so any other mode the camera reports reads as
  // false.
  status = v == 2;
  return true;
}

// Brightness is signed, which is why it is written out here instead of using the unsigned macro
// below. A value of -10 travels as F6 FF and must be sign-extended on the way back.
bool MacUVCCameraController::GetBrightnessRange(CameraControlInfo& info) {
  return GetRange(control_->GetProcessUnitId(), kMacPuSelectorBrightness, 2, true, info);
}

bool MacUVCCameraController::SetBrightnessValue(short value) {
  return SetValue(control_->GetProcessUnitId(), kMacPuSelectorBrightness, value, 2);
}

bool MacUVCCameraController::GetBrightnessValue(short& value) {
  int64_t v = 0;
  if (!GetValue(control_->GetProcessUnitId(), kMacPuSelectorBrightness, 2, true, v)) return false;
  value = static_cast<short>(v);
  return true;
}

// Generates the range, set and get methods for one unsigned 16-bit processing unit control. The
// name is pasted into the method names, so Contrast yields GetContrastRange, SetContrastValue and
// GetContrastValue, and each must match a declaration in the class.
#define MAC_UNSIGNED_PU_CONTROL(Name, selector)                                       \
  bool MacUVCCameraController::Get##Name##Range(CameraControlInfo& info) {            \
    return GetRange(control_->GetProcessUnitId(), selector, 2, false, info);          \
  }                                                                                   \
  bool MacUVCCameraController::Set##Name##Value(unsigned short value) {               \
    return SetValue(control_->GetProcessUnitId(), selector, value, 2);                \
  }                                                                                   \
  bool MacUVCCameraController::Get##Name##Value(unsigned short& value) {              \
    int64_t v = 0;                                                                    \
    if (!GetValue(control_->GetProcessUnitId(), selector, 2, false, v)) return false; \
    value = static_cast<unsigned short>(v);                                           \
    return true;                                                                      \
  }

MAC_UNSIGNED_PU_CONTROL(Contrast, kMacPuSelectorContrast)
MAC_UNSIGNED_PU_CONTROL(Saturation, kMacPuSelectorSaturation)
MAC_UNSIGNED_PU_CONTROL(Sharpness, kMacPuSelectorSharpness)
MAC_UNSIGNED_PU_CONTROL(WhitebalanceTemperature, kMacPuSelectorWbTemperature)
#undef MAC_UNSIGNED_PU_CONTROL

bool MacUVCCameraController::SetWhitebalanceTemperatureMode(unsigned char mode) {
  // The mode is a one-byte control of its own, separate from the two-byte temperature set through
  // the macro above.
  return SetValue(control_->GetProcessUnitId(), kMacPuSelectorWbMode, mode, 1);
}

bool MacUVCCameraController::GetWhitebalanceTemperatureMode(unsigned char& mode) {
  int64_t v = 0;
  if (!GetValue(control_->GetProcessUnitId(), kMacPuSelectorWbMode, 1, false, v)) return false;
  mode = static_cast<unsigned char>(v);
  return true;
}

// ---------------------------------------------------------------------------
// Vendor command channel.

MacUVCCameraExtendController::MacUVCCameraExtendController(const UVCCameraInfo& info)
    : info_(info), control_(std::make_shared<MacUVCCameraControl>(info)) {}

MacUVCCameraExtendController::~MacUVCCameraExtendController() = default;

// Common path of all vendor writes. The device's stated length decides the transfer size, and the
// caller's size counts only if the length query fails. Shorter data is padded with zeros: one byte
// for a 60-byte control is sent as that byte and 59 zeros.
bool MacUVCCameraExtendController::SendToUnit(int unit_id, int selector, const void* data,
                                              int size) const {
  if (unit_id == 0) return false;
  uint8_t len[2] = {0, 0};
  uint16_t length = static_cast<uint16_t>(size);
  if (control_->GetData(kUVCGetLen, selector, unit_id, 2, len))
    length = static_cast<uint16_t>(len[0] | (len[1] << 8));
  std::vector<uint8_t> buffer(length, 0);
  // Taking the smaller of the two sizes keeps the copy inside the buffer when the device states
  // less than the caller supplies; the excess is dropped.
  if (data && size > 0)
    std::memcpy(buffer.data(), data, std::min<size_t>(length, static_cast<size_t>(size)));
  return control_->SetData(selector, unit_id, length, buffer.empty() ? nullptr : buffer.data());
}

// Common path of all vendor reads. A nonzero length is requested as given, and 0 asks the device
// first, with 255 as fallback when that query fails. function is the name shown in the log, since
// the line is written here on behalf of several callers.
bool MacUVCCameraExtendController::GetFromUnit(int unit_id, const char* function, int selector,
                                               std::vector<uint8_t>& reply, int length) const {
  if (unit_id == 0) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), function, __LINE__, crv::kError)
        << "failed to GetExtensionUnitId";
    return false;
  }
  uint32_t len = static_cast<uint16_t>(length);
  if (len == 0) {
    uint8_t l[2] = {0, 0};
    len = control_->GetData(kUVCGetLen, selector, unit_id, 2, l)
              ? static_cast<uint32_t>(l[0] | (l[1] << 8))
              : 255;
  }
  if (len == 0) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), function, __LINE__, crv::kError)
        << "len: " << len;
  }
  // The vector is sized to the requested length before the read. Callers judge the format by
  // reply.size(), so that size reflects the length asked for, not a count of bytes received.
  reply.resize(len, 0);
  if (!control_->GetData(kUVCGetCur, selector, unit_id, static_cast<int>(len),
                         reply.empty() ? nullptr : reply.data())) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), function, __LINE__, crv::kError)
        << "failed to get data";
    return false;
  }
  return true;
}

bool MacUVCCameraExtendController::SendCommand(int selector, const void* data, int size) {
  return SendToUnit(control_->GetExtensionUnitId(), selector, data, size);
}
bool MacUVCCameraExtendController::SendCommand2(int selector, const void* data, int size) {
  return SendToUnit(control_->GetExtensionUnit2Id(), selector, data, size);
}
bool MacUVCCameraExtendController::SendCommand3(int selector, const void* data, int size) {
  return SendToUnit(control_->GetExtensionUnit3Id(), selector, data, size);
}
bool MacUVCCameraExtendController::GetCommand(int selector, std::vector<uint8_t>& reply,
                                              int length) const {
  return GetFromUnit(control_->GetExtensionUnitId(), "GetCommand", selector, reply, length);
}
bool MacUVCCameraExtendController::GetCommand2(int selector, std::vector<uint8_t>& reply,
                                               int length) const {
  return GetFromUnit(control_->GetExtensionUnit2Id(), "GetCommand2", selector, reply, length);
}
bool MacUVCCameraExtendController::GetCommand3(int selector, std::vector<uint8_t>& reply,
                                               int length) const {
  return GetFromUnit(control_->GetExtensionUnit3Id(), "GetCommand3", selector, reply, length);
}

// The last parameter is accepted but has no effect; the data goes to the first extension unit.
bool MacUVCCameraExtendController::SetData(int selector, unsigned char* data, int size, int) {
  return SendCommand(selector, data, size);
}

// xu picks the extension unit: 1, 2, and any other number means the third. Just the low byte of
// value is sent, and SendToUnit pads it to the control's length.
bool MacUVCCameraExtendController::SendByte(int xu, int selector, int value) {
  const uint8_t b = static_cast<uint8_t>(value);
  switch (xu) {
    case 1:
      return SendCommand(selector, &b, 1);
    case 2:
      return SendCommand2(selector, &b, 1);
    default:
      return SendCommand3(selector, &b, 1);
  }
}

// Requests the control at its full length but keeps only the first byte. value is unchanged on
// failure.
bool MacUVCCameraExtendController::GetByte(int xu, int selector, uint8_t& value) {
  std::vector<uint8_t> reply;
  const bool ok = xu == 1   ? GetCommand(selector, reply, 0)
                  : xu == 2 ? GetCommand2(selector, reply, 0)
                            : GetCommand3(selector, reply, 0);
  if (!ok || reply.empty()) return false;
  value = reply[0];
  return true;
}

// ---------------------------------------------------------------------------
// Device identity, modes and status.

bool MacUVCCameraExtendController::GetDeviceInfo(DeviceInfo& info) {
  std::vector<uint8_t> reply;
  if (!GetCommand(3, reply, 0)) {
    LLOGE << "failed to get device info";
    return false;
  }
  // The fields read below end at byte 169, so 170 is the smallest usable record. This one test
  // covers all the fixed offsets that follow.
  if (reply.size() < 170) {
    LLOGE << "failed to get device info";
    return false;
  }
  // Layout: text at 0 to 31, flag at 32, uuid at 33 to 96, firmware version at 97 to 160, two
  // 4-byte values at 161 and 165, and a last byte at 169.
  info.info_text = MacText(reply, 0, 32);
  info.info_flag = reply[32] != 0;
  info.uuid = MacText(reply, 33, 64);
  info.firmware_version = MacText(reply, 97, 64);
  // The two values start at odd offsets, so they are copied bytewise instead of being read through
  // a pointer.
  std::memcpy(&info.info_values[0], &reply[161], 4);
  std::memcpy(&info.info_values[1], &reply[165], 4);
  info.info_byte = reply[169];
  // A copy stays in the controller, so this member changes only when a device info read succeeds.
  firmware_version_ = info.firmware_version;
  return true;
}

bool MacUVCCameraExtendController::GetCameraType(std::string& type) const {
  std::vector<uint8_t> reply(234, 0);
  if (!GetCommand(3, reply, 0)) return false;
  // A record that ends before the type field has no type: an empty text.
  type = MacText(reply, 170, 64);
  return true;
}

// The whole reply is one text field, cut at its first zero byte.
bool MacUVCCameraExtendController::GetSerialNumber(std::string& serial) {
  std::vector<uint8_t> reply;
  if (!GetCommand(12, reply, 0)) return false;
  serial = MacText(reply, 0, reply.size());
  return true;
}

uint16_t MacUVCCameraExtendController::GetPID() const { return info_.product_id; }

// A command and its answer share selector 4: the request is written first and the reply is then
// read from the same place. The lock spans both, or another thread's write to that selector could
// replace the answer.
bool MacUVCCameraExtendController::GetPTZVersionInfo(PTZVerInfo& info) {
  const int unit = control_->GetExtensionUnitId();
  auto hold = control_->LockChannel();
  std::vector<uint8_t> request(255, 0);
  const uint8_t head[6] = {0xA5, 0xD0, 0x03, 0x00, 0xF1, 0x32};
  std::memcpy(request.data(), head, sizeof(head));
  if (!SendCommand(4, request.data(), 255)) return false;
  if (unit == 0) return false;
  std::vector<uint8_t> reply(255, 0);
  if (!control_->GetData(kUVCGetCur, 4, unit, 255, reply.data())) return false;
  std::memcpy(&info.version, &reply[4], 4);
  // The copy starts at byte 8 of a 255-byte reply, so details must not grow beyond 247 bytes.
  std::memcpy(info.details, &reply[8], sizeof(info.details));
  return true;
}

// Builds the 56-byte mode record: mode at 0, mode-specific data from 2, location or tilt at 38,
// pan at 42, roll at 46, zoom at 50, host pitch at 52 and flags at 54. GetVideoMode reads the same
// offsets, so a layout change must be made in both.
bool MacUVCCameraExtendController::SetVideoMode(VideoMode mode, const VideoModeAuxiliaryData& aux) {
  std::vector<uint8_t> r(56, 0);
  r[0] = static_cast<uint8_t>(mode);
  const uint16_t pid = info_.product_id;
  const bool host_location = pid == 0x4C03 || pid == 0x4C05;
  // Bytes 38 to 41 have two uses. Products 0x4C03 and 0x4C05 take two 16-bit host coordinates
  // there, others a 32-bit tilt, and where tilt is not allowed the bytes are left as they are.
  auto put_location = [&](bool tilt_allowed) {
    if (host_location) {
      MacPut(r, 38, 2, aux.host_location_x);
      MacPut(r, 40, 2, aux.host_location_y);
    } else if (tilt_allowed) {
      MacPut(r, 38, 4, aux.tilt);
    }
  };
  if (mode == kVideoModeWhiteboard) {
    if (aux.mode_data.empty()) {
      // A whiteboard request without mode data carries this fixed number in the tilt field, as
      // bytes 1A 0E 00 00, and leaves pan, roll and zoom at zero.
      MacPut(r, 38, 4, 3610);
    } else {
      // At most 54 bytes fit after the two head bytes; longer data is cut.
      std::memcpy(&r[2], aux.mode_data.data(), std::min<size_t>(aux.mode_data.size(), 54));
      // Exactly 36 bytes end at offset 37, just before the position fields, which can then be
      // filled in. Data of another size may run over those offsets, so it is sent without adding
      // them.
      if (aux.mode_data.size() == 36) {
        put_location(pid == 0x4C01 || pid == 0x4C04 || pid == 0x4C06);
        MacPut(r, 42, 4, aux.pan);
        MacPut(r, 46, 4, aux.roll);
        MacPut(r, 50, 2, aux.zoom);
        if (pid == 0x4C01) MacPut(r, 52, 2, aux.hostpitch);
      }
    }
  } else if ((mode == kVideoModeSmartWhiteboard || mode == kVideoModeSmartWhiteboardOption) &&
             aux.points.size() == 8) {
    // Reached only with exactly 8 points, whose first 32 bytes fill offsets 2 to 33. With any
    // other number of points the mode falls to the last branch and is sent without them.
    std::memcpy(&r[2], aux.points.data(), 32);
    put_location(pid == 0x4C04 || pid == 0x4C06);
    MacPut(r, 42, 4, aux.pan);
    MacPut(r, 46, 4, aux.roll);
    MacPut(r, 50, 2, aux.zoom);
    MacPut(r, 52, 2, aux.hostpitch);
  } else {
    // Product 0x4C01 gets its tilt here only when 36 bytes of mode data are present, though that
    // data itself is not copied in this branch.
    put_location(pid == 0x4C04 || pid == 0x4C06 || (pid == 0x4C01 && aux.mode_data.size() == 36));
    MacPut(r, 42, 4, aux.pan);
    MacPut(r, 46, 4, aux.roll);
    MacPut(r, 50, 2, aux.zoom);
    MacPut(r, 52, 2, aux.hostpitch);
  }
  // Sets bit 1 of the flag byte with OR, so bits already placed there by long mode data survive.
  // GetVideoMode reads host_flag from the same bit.
  if (aux.host_flag == 1) r[54] |= 0x02;
  return SendCommand(2, r.data(), 56);
}

// Decodes the record in stages, since its length varies: each length test returns success with the
// fields found so far. Fields past the end keep the caller's values, so start with a fresh aux if
// old ones would mislead.
bool MacUVCCameraExtendController::GetVideoMode(VideoMode& mode, VideoModeAuxiliaryData& aux) {
  std::vector<uint8_t> reply;
  if (!GetCommand(2, reply, static_cast<int>(video_mode_length_))) {
    LLOGE << "failed to get video mode";
    return false;
  }
  const size_t L = reply.size();
  if (L < 2) {
    LLOGE << "get_data.size: " << L;
    return false;
  }
  // The length of the first usable reply is kept and requested from then on, which saves the
  // length query on later calls.
  if (video_mode_length_ == 0) video_mode_length_ = static_cast<uint32_t>(L);
  mode = static_cast<VideoMode>(reply[0]);
  aux.state = reply[1];
  // A 46-byte record has no position or status fields: bytes 2 to 45 are all mode data, 44 bytes
  // in total. It must be handled before the general layout, which would take bytes 38 and up for
  // something else.
  if (L == 46) {
    if (mode == kVideoModeWhiteboard) aux.mode_data.assign(reply.begin() + 2, reply.begin() + 46);
    return true;
  }
  // In the longer layout the mode data is 36 bytes, the size for which SetVideoMode also writes
  // the position fields.
  if (mode == kVideoModeWhiteboard && L >= 38)
    aux.mode_data.assign(reply.begin() + 2, reply.begin() + 38);
  if (L < 52) return true;
  const uint16_t pid = info_.product_id;
  // Mirrors the product split of put_location in SetVideoMode. For a product in neither group the
  // bytes are not interpreted.
  if (pid == 0x4C01 || pid == 0x4C04 || pid == 0x4C06) {
    aux.tilt = static_cast<int32_t>(MacLe(&reply[38], 4, true));
  } else if (pid == 0x4C03 || pid == 0x4C05) {
    aux.host_location_x = static_cast<uint16_t>(MacLe(&reply[38], 2, false));
    aux.host_location_y = static_cast<uint16_t>(MacLe(&reply[40], 2, false));
  }
  aux.pan = static_cast<int32_t>(MacLe(&reply[42], 4, true));
  aux.roll = static_cast<int32_t>(MacLe(&reply[46], 4, true));
  aux.zoom = static_cast<int16_t>(MacLe(&reply[50], 2, true));
  if (L < 54) return true;
  aux.hostpitch = static_cast<int16_t>(MacLe(&reply[52], 2, true));
  if (L < 56) return true;
  // The flags are packed into one 16-bit word. For 0x0182, bits 1, 7 and 8 are set: host_flag is
  // 1, camera_rotate is 3, and privacy and status_value are 0.
  const uint16_t w = static_cast<uint16_t>(MacLe(&reply[54], 2, false));
  aux.privacy = w & 1;
  aux.host_flag = (w >> 1) & 1;
  aux.status_value = (w >> 2) & 7;
  aux.status_bit5 = (w >> 5) & 1;
  aux.horizontal_correction_exceeded = (w >> 6) & 1;
  aux.camera_rotate = (w >> 7) & 3;
  aux.ptz_check_result = (w >> 9) & 3;
  aux.status_bit11 = (w >> 11) & 1;
  aux.status_bit13 = (w >> 13) & 1;
  aux.track_area_exception = (w >> 14) & 1;
  aux.status_bit15 = (w >> 15) & 1;
  if (L < 60) return true;
  // A zero mask leaves value_changed as the caller passed it, so earlier marks are not cleared
  // here.
  const uint32_t mask = static_cast<uint32_t>(MacLe(&reply[56], 4, false));
  if (mask != 0) {
    LLOGI << "value mask: " << MacBits(mask, 32);
    for (int i = 0; i < 31; ++i) aux.value_changed[i] = (mask >> i) & 1;
  }
  if (L < 61) return true;
  aux.audio_device_valid = reply[60] & 1;
  aux.uac_streaming = (reply[60] >> 1) & 1;
  return true;
}

bool MacUVCCameraExtendController::GetCameraPlayRes(uint32_t& width, uint32_t& height,
                                                    uint16_t& fps) {
  // Cleared before the request, so a failed call also leaves fps at 0 while width and height stay
  // unchanged.
  fps = 0;
  std::vector<uint8_t> reply;
  if (!GetCommand(28, reply, static_cast<int>(play_res_length_))) return false;
  if (reply.size() < 8) return false;
  width = static_cast<uint32_t>(MacLe(&reply[0], 4, false));
  height = static_cast<uint32_t>(MacLe(&reply[4], 4, false));
  // The frame rate exists only in the 10-byte form of the reply. An 8-byte reply is still a
  // success, with fps 0.
  if (reply.size() == 10) fps = static_cast<uint16_t>(MacLe(&reply[8], 2, false));
  // Remembered after the first good reply, as for the video mode, so later calls skip the length
  // query.
  if (play_res_length_ == 0) play_res_length_ = static_cast<uint32_t>(reply.size());
  return true;
}

bool MacUVCCameraExtendController::GetDeviceStatus(DeviceStatus& status) {
  std::vector<uint8_t> reply;
  // Five bytes are needed although byte 2 is not used, because the last flag is at offset 4.
  if (!GetCommand(11, reply, 0) || reply.size() < 5) return false;
  status.status_a = reply[0];
  status.status_b = reply[1];
  status.camera_opened = reply[3] == 1;
  status.upgrading = reply[4] == 1;
  return true;
}

// The first three modes share selector 17 and differ in the value sent, while storage mode has
// selector 10. SendByte returns whether the transfer succeeded, not whether the camera has
// finished switching.
bool MacUVCCameraExtendController::SwitchNormalMode() { return SendByte(1, 17, 0); }
bool MacUVCCameraExtendController::SwitchSimpleClass() { return SendByte(1, 17, 3); }
bool MacUVCCameraExtendController::SwitchMscReadOnlyClass() { return SendByte(1, 17, 4); }
bool MacUVCCameraExtendController::SwitchStorageMode() { return SendByte(1, 10, 2); }
bool MacUVCCameraExtendController::LoadFactoryDefault() { return SendByte(1, 14, 0x81); }
bool MacUVCCameraExtendController::RestoreFactorySet(bool flag) {
  return SendByte(2, 12, flag ? 1 : 0);
}

// Sent as 8 bytes, lowest first. The cast to a signed type keeps the bit pattern, so large values
// pass unchanged.
bool MacUVCCameraExtendController::SetTimestamp(uint64_t timestamp) {
  std::vector<uint8_t> b(8, 0);
  MacPut(b, 0, 8, static_cast<int64_t>(timestamp));
  return SendCommand2(7, b.data(), 8);
}

bool MacUVCCameraExtendController::GetUDiskOpenCount(uint32_t& count) {
  std::vector<uint8_t> reply;
  int64_t v = 0;
  // A reply shorter than 4 bytes fails here instead of giving a partial number.
  if (!GetCommand2(29, reply, 0) || !MacField(reply, 0, 4, false, &v)) return false;
  count = static_cast<uint32_t>(v);
  return true;
}

bool MacUVCCameraExtendController::SetUDiskOpenCount(uint32_t count) {
  std::vector<uint8_t> b(4, 0);
  MacPut(b, 0, 4, count);
  return SendCommand2(29, b.data(), 4);
}

// Fetches a report in three steps: read the available size from bytes 4 to 7 of selector 1, write
// it back to selector 2, then read the text from selector 2 in pieces. The lock covers the whole
// exchange, because the pieces come through one selector in sequence.
bool MacUVCCameraExtendController::GetReportData(std::vector<std::string>& list) {
  auto hold = control_->LockChannel();
  std::vector<uint8_t> reply;
  int64_t n = 0;
  if (!GetCommand2(1, reply, 0) || !MacField(reply, 4, 4, true, &n)) return false;
  // Nothing to fetch is a success, and list gets no entry.
  if (n <= 0) return true;
  std::vector<uint8_t> request(32, 0);
  MacPut(request, 0, 4, n);
  if (!SendCommand2(2, request.data(), 32)) return false;
  std::string text;
  // The cap of 20 reads ends the loop even if the device never sends an empty piece.
  for (int i = 0; i < 20; ++i) {
    if (!GetCommand2(2, reply, 0)) return false;
    // A leading zero byte marks the end of the text, so the piece holding it is not added.
    if (reply.empty() || reply[0] == 0) break;
    // The last byte of each piece is left out of the text: a 60-byte reply contributes 59
    // characters.
    text.append(reinterpret_cast<const char*>(reply.data()), reply.size() - 1);
  }
  // All pieces form one new entry. A failed read returns earlier, so list never receives a partial
  // report.
  list.push_back(text);
  return true;
}

// ---------------------------------------------------------------------------
// Tracking, framing and gestures.

bool MacUVCCameraExtendController::SetCompositionStyle(CompositionStyle style) {
  return SendByte(1, 19, style);
}
bool MacUVCCameraExtendController::GetCompositionStyle(CompositionStyle& style) {
  uint8_t b = 0;
  if (!GetByte(1, 19, b)) return false;
  style = static_cast<CompositionStyle>(b);
  return true;
}
bool MacUVCCameraExtendController::SetTrackSpeed(TrackSpeed speed) {
  return SendByte(1, 18, speed);
}
bool MacUVCCameraExtendController::GetTrackSpeed(TrackSpeed& speed) {
  uint8_t b = 0;
  if (!GetByte(1, 18, b)) return false;
  speed = static_cast<TrackSpeed>(b);
  return true;
}

// Two signed 16-bit numbers, x at 0 and y at 2; GetCompositionBias decodes the same layout.
bool MacUVCCameraExtendController::SetCompositionBias(short x, short y) {
  std::vector<uint8_t> b(4, 0);
  MacPut(b, 0, 2, x);
  MacPut(b, 2, 2, y);
  return SendCommand(24, b.data(), 4);
}

bool MacUVCCameraExtendController::GetCompositionBias(short& x, short& y) {
  std::vector<uint8_t> reply;
  if (!GetCommand(24, reply, 0) || reply.size() < 4) return false;
  x = static_cast<short>(MacLe(&reply[0], 2, true));
  y = static_cast<short>(MacLe(&reply[2], 2, true));
  return true;
}

bool MacUVCCameraExtendController::SetTrackObj(const UVCRect& rect) {
  const uint16_t pid = info_.product_id;
  std::vector<uint8_t> b(16, 0);
  MacPutFloat(b, 0, rect.x);
  MacPutFloat(b, 4, rect.y);
  MacPutFloat(b, 8, rect.width);
  MacPutFloat(b, 12, rect.height);
  // Products 0x4C03 to 0x4C06 are given the whole rectangle, the others just x and y. SendToUnit
  // still adjusts this size to the length the device states, if it answers that query.
  const bool full = pid >= 0x4C03 && pid <= 0x4C06;
  return SendCommand(21, b.data(), full ? 16 : 8);
}

// The reply is a count byte followed by 16-byte records of four floats. Results are appended, so
// clear the list first if it is reused.
bool MacUVCCameraExtendController::GetTrackObjLists(std::vector<UVCRect>& list) {
  std::vector<uint8_t> reply;
  if (!GetCommand(20, reply, 0) || reply.empty()) return false;
  // The count comes from the device, so it is capped at 10, and the size test in the loop also
  // stops at a record that is not fully present.
  const int n = std::min<int>(reply[0], 10);
  for (int i = 0; i < n; ++i) {
    const size_t off = 1 + 16 * static_cast<size_t>(i);
    if (off + 16 > reply.size()) break;
    UVCRect r;
    r.x = MacFloat(&reply[off]);
    r.y = MacFloat(&reply[off + 4]);
    r.width = MacFloat(&reply[off + 8]);
    r.height = MacFloat(&reply[off + 12]);
    list.push_back(r);
  }
  return true;
}

// Same scheme as GetTrackObjLists with smaller records: at most 6, each of four unsigned 16-bit
// numbers in 8 bytes.
bool MacUVCCameraExtendController::GetNewTrackObjLists(std::vector<UVCRect>& list) {
  std::vector<uint8_t> reply;
  if (!GetCommand2(24, reply, 0) || reply.empty()) return false;
  const int n = std::min<int>(reply[0], 6);
  for (int i = 0; i < n; ++i) {
    const size_t off = 1 + 8 * static_cast<size_t>(i);
    if (off + 8 > reply.size()) break;
    UVCRect r;
    // Coordinates arrive in ten-thousandths, so 5000 becomes 0.5.
    r.x = static_cast<float>(MacLe(&reply[off], 2, false) / 10000.0);
    r.y = static_cast<float>(MacLe(&reply[off + 2], 2, false) / 10000.0);
    r.width = static_cast<float>(MacLe(&reply[off + 4], 2, false) / 10000.0);
    r.height = static_cast<float>(MacLe(&reply[off + 6], 2, false) / 10000.0);
    list.push_back(r);
  }
  return true;
}

bool MacUVCCameraExtendController::EnableGestureWork(Gesture gesture, bool enable) {
  // The read and the write back form one change: no other request of this
  // channel may come between them.
  auto hold = control_->LockChannel();
  std::vector<uint8_t> reply;
  if (!GetCommand(5, reply, 0) || reply.empty()) return false;
  const int g = static_cast<int>(gesture);
  // One byte holds eight gesture switches, and the range test also keeps the shift below within
  // that byte.
  if (g < 0 || g >= 8) return false;
  uint8_t bits = reply[0];
  if (enable)
    bits |= static_cast<uint8_t>(1u << g);
  else
    bits &= static_cast<uint8_t>(~(1u << g));
  reply[0] = bits;
  LLOGI << "send " << MacBits(bits, 8);
  // The whole reply is sent back, so the other switches and any further bytes keep the values just
  // read.
  return SendCommand(5, reply.data(), static_cast<int>(reply.size()));
}

bool MacUVCCameraExtendController::GetGestureStatus(std::map<Gesture, bool>& status) {
  std::vector<uint8_t> reply;
  if (!GetCommand(5, reply, 0) || reply.empty()) return false;
  // insert does not replace an existing key, so pass an empty map to get the current states.
  for (int g = 0; g < 5; ++g) status.insert({static_cast<Gesture>(g), ((reply[0] >> g) & 1) != 0});
  return true;
}

// The record has one byte per gesture, indexed by the gesture's number. It is read, changed in one
// place and written back under the lock, since writing a single binding would mean overwriting the
// rest.
bool MacUVCCameraExtendController::GestureBinding(Gesture gesture, GestureFunction function) {
  auto hold = control_->LockChannel();
  std::vector<uint8_t> reply;
  if (!GetCommand(6, reply, 0)) return false;
  const int g = static_cast<int>(gesture);
  // The reply's length sets the highest gesture that can be bound, and this test keeps the write
  // inside it.
  if (g < 0 || static_cast<size_t>(g) >= reply.size()) return false;
  reply[g] = static_cast<uint8_t>(function);
  return SendCommand(6, reply.data(), static_cast<int>(reply.size()));
}

bool MacUVCCameraExtendController::GetGestureBindingMap(
    std::map<Gesture, GestureFunction>& bindings) {
  std::vector<uint8_t> reply;
  // Five gestures are reported, so five bytes must be present. Existing map entries are kept, as
  // in GetGestureStatus.
  if (!GetCommand(6, reply, 0) || reply.size() < 5) return false;
  for (int g = 0; g < 5; ++g)
    bindings.insert({static_cast<Gesture>(g), static_cast<GestureFunction>(reply[g])});
  return true;
}

// Changes one of 16 switches by the same locked read and write back as EnableGestureWork. The
// switches span two bytes, low byte first.
bool MacUVCCameraExtendController::EnableExtendFuncWork(ExtendFuction function, bool enable) {
  auto hold = control_->LockChannel();
  std::vector<uint8_t> reply;
  if (!GetCommand(27, reply, 0) || reply.size() < 2) return false;
  const int f = static_cast<int>(function);
  if (f < 0 || f >= 16) return false;
  // Enabling function 9 in 0x0003 gives 0x0203, which goes back as 03 02.
  uint16_t word = static_cast<uint16_t>(reply[0] | (reply[1] << 8));
  if (enable)
    word = static_cast<uint16_t>(word | (1u << f));
  else
    word = static_cast<uint16_t>(word & ~(1u << f));
  reply[0] = word & 0xFF;
  reply[1] = word >> 8;
  LLOGI << "send " << MacBits(word, 16);
  return SendCommand(27, reply.data(), static_cast<int>(reply.size()));
}

bool MacUVCCameraExtendController::GetExtendFuncStatus(std::map<ExtendFuction, bool>& status) {
  std::vector<uint8_t> reply;
  if (!GetCommand(27, reply, 0) || reply.size() < 2) return false;
  const uint16_t word = static_cast<uint16_t>(reply[0] | (reply[1] << 8));
  for (int f = 0; f < 16; ++f)
    status.insert({static_cast<ExtendFuction>(f), ((word >> f) & 1) != 0});
  return true;
}

bool MacUVCCameraExtendController::EnableAllGesture(bool enable) {
  return EnableExtendFuncWork(kExtendAllGesture, enable);
}

bool MacUVCCameraExtendController::EnableTrackForbiddenArea(bool& enable) {
  return EnableExtendFuncWork(kExtendTrackForbiddenArea, enable);
}

// Same four-byte order as the standard controller's method, but sent to the first extension unit
// under its own selector.
bool MacUVCCameraExtendController::SetPanTiltRelative(CameraControlRelativeInfo pan,
                                                      CameraControlRelativeInfo tilt) {
  const uint8_t b[4] = {static_cast<uint8_t>(pan.direction), static_cast<uint8_t>(pan.speed),
                        static_cast<uint8_t>(tilt.direction), static_cast<uint8_t>(tilt.speed)};
  return SendCommand(22, b, 4);
}

bool MacUVCCameraExtendController::GetPanTiltRelative(CameraControlRelativeInfo& pan,
                                                      CameraControlRelativeInfo& tilt) {
  std::vector<uint8_t> reply;
  if (!GetCommand(22, reply, 0) || reply.size() < 4) return false;
  pan.direction = reply[0];
  pan.speed = reply[1];
  tilt.direction = reply[2];
  tilt.speed = reply[3];
  return true;
}

// Carries the layout of the standard pan and tilt control, two signed 32-bit numbers, over the
// vendor channel.
bool MacUVCCameraExtendController::SetPanTiltAbsolute(int pan, int tilt) {
  std::vector<uint8_t> b(8, 0);
  MacPut(b, 0, 4, pan);
  MacPut(b, 4, 4, tilt);
  return SendCommand(26, b.data(), 8);
}

bool MacUVCCameraExtendController::GetPanTiltAbsoluteValue(int& pan, int& tilt) {
  std::vector<uint8_t> reply;
  if (!GetCommand(26, reply, 0) || reply.size() < 8) return false;
  pan = static_cast<int>(MacLe(&reply[0], 4, true));
  tilt = static_cast<int>(MacLe(&reply[4], 4, true));
  return true;
}

bool MacUVCCameraExtendController::SetDrawBoxType(DrawBoxType type) { return SendByte(1, 8, type); }

// The reply is the type, a count, then records of 20 bytes. Boxes are appended to the vector.
bool MacUVCCameraExtendController::GetDrawBoxStatus(DrawBoxType& type,
                                                    std::vector<DrawBoxInfo>& boxes) {
  std::vector<uint8_t> reply;
  if (!GetCommand(8, reply, 0) || reply.size() < 2) return false;
  type = static_cast<DrawBoxType>(reply[0]);
  const int n = reply[1];
  for (int i = 0; i < n; ++i) {
    const size_t off = 2 + 20 * static_cast<size_t>(i);
    // The count is not capped beforehand, so this test is what keeps the copy inside the reply.
    if (off + 20 > reply.size()) break;
    DrawBoxInfo box;
    // The record is copied straight into the struct, so DrawBoxInfo must stay plain data in the
    // device's field order and no larger than 20 bytes.
    std::memcpy(&box, &reply[off], sizeof(box));
    boxes.push_back(box);
  }
  return true;
}

bool MacUVCCameraExtendController::SetPtzTrackingBox(const GimbalTrackingBoxInfo& box) {
  std::vector<uint8_t> b(9, 0);
  b[0] = box.box_flag;
  // The values follow a one-byte flag, so they start at the odd offsets 1 and 5 with no padding.
  // Copying a struct in one go could not be relied on to give this layout.
  MacPut(b, 1, 4, box.box_value_a);
  MacPut(b, 5, 4, box.box_value_b);
  return SendCommand2(3, b.data(), 9);
}

bool MacUVCCameraExtendController::SetHostPTZ(HostPTZInfo& info) {
  uint8_t b[8];
  // Sends the first 8 bytes of the struct as they lie in memory, so its field order and size are
  // part of the protocol.
  std::memcpy(b, &info, sizeof(b));
  return SendCommand2(19, b, 8);
}

bool MacUVCCameraExtendController::ForceSetSmatrWhiteBoard(int value) {
  return SendByte(2, 27, value);
}
bool MacUVCCameraExtendController::EnterTrackForbiddenAreaSetting() { return SendByte(2, 23, 1); }
bool MacUVCCameraExtendController::ExitTrackForbiddenAreaSetting() { return SendByte(2, 23, 0); }

bool MacUVCCameraExtendController::SetTrackForbiddenArea(
    const std::vector<ForbiddenAreaInfo_s>& areas) {
  std::vector<uint8_t> b(90, 0);
  // Six slots of 15 bytes make up the 90-byte record. Areas after the sixth are dropped and unused
  // slots stay zero, so each call replaces the full set.
  for (size_t i = 0; i < areas.size() && i < 6; ++i) std::memcpy(&b[15 * i], &areas[i], 15);
  return SendCommand2(21, b.data(), 90);
}

bool MacUVCCameraExtendController::GetTrackForbiddenArea(std::vector<ForbiddenAreaInfo_s>& areas) {
  std::vector<uint8_t> reply;
  if (!GetCommand2(21, reply, 0)) return false;
  // Walks whole 15-byte slots and ignores a shorter rest. Empty slots are not filtered out, so
  // all-zero areas may appear in the result.
  for (size_t off = 0; off + 15 <= reply.size(); off += 15) {
    ForbiddenAreaInfo_s a;
    std::memcpy(&a, &reply[off], 15);
    areas.push_back(a);
  }
  return true;
}

bool MacUVCCameraExtendController::SetDefaultTrackMode(int mode) { return SendByte(2, 26, mode); }
bool MacUVCCameraExtendController::GetDefaultTrackMode(int& mode) {
  uint8_t b = 0;
  if (!GetByte(2, 26, b)) return false;
  mode = b;
  return true;
}

bool MacUVCCameraExtendController::EnableHorizontalCorrection(bool enable) {
  return SendByte(2, 28, enable ? 1 : 0);
}
bool MacUVCCameraExtendController::GetEnableHorizontalCorrection(bool& enabled) {
  uint8_t b = 0;
  if (!GetByte(2, 28, b)) return false;
  enabled = b == 1;
  return true;
}

bool MacUVCCameraExtendController::GetTrackAreaInfo(TrackAreaInfo& info) {
  std::vector<uint8_t> reply;
  // Two flag bytes, eight 16-bit limits and one final byte make 19. The limits are at 2, 4 and so
  // on up to 16.
  if (!GetCommand3(31, reply, 0) || reply.size() < 19) return false;
  info.enable = reply[0] != 0;
  info.editing = reply[1] != 0;
  for (int i = 0; i < 8; ++i)
    info.limits[i] = static_cast<int16_t>(MacLe(&reply[2 + 2 * i], 2, true));
  info.area_byte = reply[18];
  return true;
}

// Exact counterpart of GetTrackAreaInfo. The record is written whole, so read it first when only
// one field is to change.
bool MacUVCCameraExtendController::SetTrackAreaInfo(const TrackAreaInfo& info) {
  std::vector<uint8_t> b(19, 0);
  b[0] = info.enable ? 1 : 0;
  b[1] = info.editing ? 1 : 0;
  for (int i = 0; i < 8; ++i) MacPut(b, 2 + 2 * i, 2, info.limits[i]);
  b[18] = info.area_byte;
  return SendCommand3(31, b.data(), 19);
}

// ---------------------------------------------------------------------------
// Image, audio and presets.

bool MacUVCCameraExtendController::UseNewExposureForm() {
  // Decides how exposure compensation is encoded. Products above 0x4C04 use the new form whatever
  // their firmware; the others need a version above the one given.
  return FirmWareVerGreaterThan("v0.2.19.4_build1") || info_.product_id > 0x4C04;
}

// Newer cameras moved the preset record from selector 6 to 29. Product 0x4C05 needs firmware above
// the first version, 0x4C03 and 0x4C04 need the second, and 0x4C01 satisfies neither product test
// and stays at 6.
int MacUVCCameraExtendController::PresetStatusSelector() {
  const uint16_t pid = info_.product_id;
  if ((FirmWareVerGreaterThan("v0.1.2.8_build4") && pid > 0x4C04) ||
      (FirmWareVerGreaterThan("v3.2.3.8_build9") && pid >= 0x4C03)) {
    return 29;
  }
  return 6;
}

// Follows the preset status choice, so the two selectors switch together: 29 goes with 30, and 6
// with 7.
int MacUVCCameraExtendController::LocalPresetSelector() {
  return PresetStatusSelector() == 29 ? 30 : 7;
}

bool MacUVCCameraExtendController::SetExposureCompensation(float value) {
  if (UseNewExposureForm()) {
    std::vector<uint8_t> b(2, 0);
    // The new form counts hundredths in a signed 16-bit field: 1.5 becomes 150 and is sent as 96
    // 00. The limits are those of the field, so an extreme value saturates instead of wrapping.
    MacPut(b, 0, 2, MacTruncated(value * 100, -32768, 32767));
    return SendCommand(9, b.data(), 2);
  }
  // The older form is a single byte counting tenths, so 1.5 becomes 15. Clamping happens before
  // the cast to a byte.
  const uint8_t b = static_cast<uint8_t>(MacTruncated(value * 10, -128, 255));
  return SendCommand(9, &b, 1);
}

bool MacUVCCameraExtendController::GetExposureCompensation(float& value) {
  // The reply does not say which form it uses, so the choice must come from the same test as in
  // SetExposureCompensation.
  const bool new_form = UseNewExposureForm();
  std::vector<uint8_t> reply;
  if (!GetCommand(9, reply, 0)) return false;
  if (new_form) {
    if (reply.size() < 2) return false;
    value = static_cast<float>(MacLe(&reply[0], 2, true)) / 100.0f;
  } else {
    if (reply.empty()) return false;
    value = static_cast<float>(reply[0]) / 10.0f;
  }
  return true;
}

bool MacUVCCameraExtendController::SetISOValue(unsigned short value) {
  // The record has 8 bytes; the value takes the first two and the rest are zero.
  std::vector<uint8_t> b(8, 0);
  MacPut(b, 0, 2, value);
  return SendCommand(25, b.data(), 8);
}

bool MacUVCCameraExtendController::GetISOValue(unsigned short& value) {
  std::vector<uint8_t> reply;
  if (!GetCommand(25, reply, 0) || reply.size() < 2) return false;
  value = static_cast<unsigned short>(MacLe(&reply[0], 2, false));
  return true;
}

// Uses 2 for automatic and 1 for manual, like the standard control, and the status method counts
// only 2 as on.
bool MacUVCCameraExtendController::EnableAutoExposure(bool enable) {
  return SendByte(1, 30, enable ? 2 : 1);
}
bool MacUVCCameraExtendController::GetAutoExposureStatus(bool& status) {
  uint8_t b = 0;
  if (!GetByte(1, 30, b)) return false;
  status = b == 2;
  return true;
}

// Uploads the curve in packets of 255 bytes: the index of the first point, two flag bytes, then up
// to 252 bytes of points. The lock keeps the packets of one upload together. An empty curve sends
// nothing and succeeds.
bool MacUVCCameraExtendController::SetExpouseCurve(const ExpouseCurve& curve) {
  auto hold = control_->LockChannel();
  std::vector<uint8_t> b(255, 0);
  const uint8_t* points = reinterpret_cast<const uint8_t*>(curve.curve.data());
  size_t remaining = curve.curve.size() * 2;
  size_t index = 0;
  while (remaining > 0) {
    b[0] = static_cast<uint8_t>(index & 0xFF);
    // The byte count is even, so this means more than 252 bytes are left and another packet will
    // follow. A curve of 256 points goes out as 252, 252 and 8 bytes, starting at points 0, 126
    // and 252.
    if (remaining >= 253) {
      b[1] = 0x02;
      b[2] = 0x00;
      std::memcpy(&b[3], points + index * 2, 252);
      remaining -= 252;
      index += 126;
    } else {
      // The last packet carries the curve's own flags in place of the fixed pair used above. An
      // exact remainder of 252 bytes also comes here, so a non-empty curve ends with such a
      // packet.
      b[1] = curve.flag_a;
      b[2] = curve.flag_b;
      std::memcpy(&b[3], points + index * 2, remaining);
      remaining = 0;
    }
    if (!SendCommand(16, b.data(), 255)) return false;
  }
  return true;
}

// Downloads 256 points, 512 bytes, by writing the wanted start index and then reading a piece from
// the same selector. The lock must span each pair, as the piece returned depends on the index
// written last. On failure the curve may be partly filled.
bool MacUVCCameraExtendController::GetExpouseCurve(ExpouseCurve& curve) {
  auto hold = control_->LockChannel();
  curve.curve.resize(256, 0);
  uint8_t* out = reinterpret_cast<uint8_t*>(curve.curve.data());
  size_t remaining = 512;
  size_t offset = 0;
  while (remaining > 0) {
    std::vector<uint8_t> request(256, 0);
    // The index counts points, not bytes, so the byte offset is halved: after one full piece of
    // 252 bytes it is 126.
    request[0] = static_cast<uint8_t>((offset / 2) & 0xFF);
    if (!SendCommand(16, request.data(), 256)) return false;
    std::vector<uint8_t> reply;
    if (!GetCommand(16, reply, 0)) return false;
    if (reply.size() < 3) return false;
    curve.flag_b = reply[2] == 1 ? 1 : 0;
    // The smallest of three limits: what is still missing, the 252 bytes a packet can hold, and
    // what this reply has after its 3-byte head.
    const size_t n = std::min({remaining, static_cast<size_t>(252), reply.size() - 3});
    // A reply without points would never finish the curve.
    if (n == 0) return false;
    std::memcpy(out + offset, &reply[3], n);
    offset += n;
    remaining -= n;
  }
  return true;
}

bool MacUVCCameraExtendController::EnableAudioNoiseReduction(bool enable) {
  return SendByte(1, 7, enable ? 1 : 0);
}
bool MacUVCCameraExtendController::GetAudioNoiseStatus(bool& enabled) {
  uint8_t b = 0;
  if (!GetByte(1, 7, b)) return false;
  enabled = b != 0;
  return true;
}

// Two switches share the first byte. The current state is read and written back under the lock, so
// the switch not named by index keeps its setting.
bool MacUVCCameraExtendController::SetIQSwitch(int index, bool enable) {
  auto hold = control_->LockChannel();
  std::vector<uint8_t> reply;
  if (!GetCommand2(9, reply, 0) || reply.empty()) return false;
  if (index < 0 || index >= 2) return false;
  // Only the two known bits are kept, so the upper six bits of this byte are written back as zero.
  uint8_t bits = reply[0] & 0x03;
  if (enable)
    bits |= static_cast<uint8_t>(1u << index);
  else
    bits &= static_cast<uint8_t>(~(1u << index));
  reply[0] = bits;
  LLOGI << "send " << MacBits(bits, 2);
  return SendCommand2(9, reply.data(), static_cast<int>(reply.size()));
}

bool MacUVCCameraExtendController::GetFillLightParam(int& value_a, int& value_b) {
  std::vector<uint8_t> reply;
  if (!GetCommand2(8, reply, 0) || reply.size() < 8) return false;
  value_a = static_cast<int>(MacLe(&reply[0], 4, true));
  value_b = static_cast<int>(MacLe(&reply[4], 4, true));
  return true;
}

bool MacUVCCameraExtendController::SetPrivacyMode(bool enable) {
  return SendByte(2, 15, enable ? 1 : 0);
}
bool MacUVCCameraExtendController::GetPrivacyMode(int& value, bool& enabled) {
  std::vector<uint8_t> reply;
  if (!GetCommand2(15, reply, 0) || reply.size() < 2) return false;
  // The first byte is the on/off state and the second is passed out as a number; both are set only
  // when the read succeeds.
  enabled = reply[0] == 1;
  value = reply[1];
  return true;
}

// The reply is a head byte, the index and a 64-bit mask with one bit per template slot.
// SetImageTemplate and DeleteTemplate write the same 10 bytes back with an operation byte added.
bool MacUVCCameraExtendController::GetImageTemplateInfo(ImageTemplateInfo& info) {
  std::vector<uint8_t> reply;
  if (!GetCommand2(4, reply, 0) || reply.size() < 10) return false;
  info.head_byte = reply[0];
  info.index = reply[1];
  info.slot_mask = static_cast<uint64_t>(MacLe(&reply[2], 8, false));
  return true;
}

// Reads the present record first, since the head byte and slot mask have to be sent back unchanged
// along with the new index and operation. The nested read locks again, which the recursive lock
// allows.
bool MacUVCCameraExtendController::SetImageTemplate(signed char index, ImageOperation operation) {
  auto hold = control_->LockChannel();
  ImageTemplateInfo head;
  if (!GetImageTemplateInfo(head)) return false;
  std::vector<uint8_t> b(11, 0);
  b[0] = head.head_byte;
  b[1] = static_cast<uint8_t>(index);
  MacPut(b, 2, 8, static_cast<int64_t>(head.slot_mask));
  b[10] = operation;
  return SendCommand2(4, b.data(), 11);
}

bool MacUVCCameraExtendController::DeleteTemplate(signed char index) {
  auto hold = control_->LockChannel();
  ImageTemplateInfo head;
  if (!GetImageTemplateInfo(head)) return false;
  // A mask of 64 bits has slots 0 to 63; a larger shift would be undefined.
  if (index < 0 || index > 63) return false;
  std::vector<uint8_t> b(11, 0);
  b[0] = head.head_byte;
  b[1] = head.index;
  // Clears the slot's bit: deleting index 3 from mask 0x0F sends 0x07. The 1 must be 64 bits wide,
  // or slots from 32 up could not be reached.
  MacPut(b, 2, 8, static_cast<int64_t>(head.slot_mask & ~(uint64_t(1) << index)));
  b[10] = 0;
  return SendCommand2(4, b.data(), 11);
}

// The wanted index is written with 0 in byte 1, then the name is read from the same selector. The
// lock keeps another request from changing the index in between.
bool MacUVCCameraExtendController::GetImageTemplateName(signed char index, std::string& name) {
  auto hold = control_->LockChannel();
  std::vector<uint8_t> b(129, 0);
  b[0] = static_cast<uint8_t>(index);
  b[1] = 0;
  if (!SendCommand2(5, b.data(), 129)) return false;
  if (!GetCommand2(5, b, 0)) return false;
  // The reply repeats its index, and name is replaced only if it is the one asked for. The text
  // starts after the two head bytes.
  if (!b.empty() && b[0] == static_cast<uint8_t>(index)) name = MacText(b, 2, b.size());
  return true;
}

bool MacUVCCameraExtendController::SetImageTemplateName(signed char index,
                                                        const std::string& name) {
  std::vector<uint8_t> b(129, 0);
  b[0] = static_cast<uint8_t>(index);
  // 1 marks the record as a name to store, where GetImageTemplateName sends 0 to ask for one.
  b[1] = 1;
  // There is room for 127 bytes after the head; copying at most 126 keeps a zero at the end of the
  // longest name.
  std::memcpy(&b[2], name.data(), std::min<size_t>(name.size(), 126));
  return SendCommand2(5, b.data(), 129);
}

bool MacUVCCameraExtendController::SetFilter(FilterMode mode) { return SendByte(2, 22, mode); }
bool MacUVCCameraExtendController::GetFilter(FilterMode& mode) {
  uint8_t b = 0;
  if (!GetByte(2, 22, b)) return false;
  mode = static_cast<FilterMode>(b);
  return true;
}

bool MacUVCCameraExtendController::SetAudioCaptureMode(AudioCaptureMode mode) {
  return SendByte(2, 20, mode);
}
// Returns mode 0 when the read fails, which looks the same as a camera reporting 0. Use the
// overload with a bool result where that matters; the audio direction getter behaves alike.
AudioCaptureMode MacUVCCameraExtendController::GetAudioCaptureMode() {
  AudioCaptureMode mode = static_cast<AudioCaptureMode>(0);
  GetAudioCaptureMode(mode);
  return mode;
}
bool MacUVCCameraExtendController::GetAudioCaptureMode(AudioCaptureMode& mode) {
  uint8_t b = 0;
  if (!GetByte(2, 20, b)) return false;
  mode = static_cast<AudioCaptureMode>(b);
  return true;
}
bool MacUVCCameraExtendController::SetAudioDirectionMode(AudioDirectionMode mode) {
  return SendByte(2, 31, mode);
}
AudioDirectionMode MacUVCCameraExtendController::GetAudioDirectionMode() {
  AudioDirectionMode mode = static_cast<AudioDirectionMode>(0);
  GetAudioDirectionMode(mode);
  return mode;
}
bool MacUVCCameraExtendController::GetAudioDirectionMode(AudioDirectionMode& mode) {
  uint8_t b = 0;
  if (!GetByte(2, 31, b)) return false;
  mode = static_cast<AudioDirectionMode>(b);
  return true;
}

bool MacUVCCameraExtendController::GetRealZoomValue(unsigned short& value) {
  std::vector<uint8_t> reply;
  if (!GetCommand2(30, reply, 0) || reply.size() < 2) return false;
  value = static_cast<unsigned short>(MacLe(&reply[0], 2, false));
  return true;
}

// The preset calls that send or read one byte go to the third extension unit, and ids are cut to
// their low byte.
bool MacUVCCameraExtendController::GetPresetSupportNum(int& count) {
  uint8_t b = 0;
  if (!GetByte(3, 3, b)) return false;
  count = b;
  return true;
}
bool MacUVCCameraExtendController::SetCurrentPreset(int preset) { return SendByte(3, 4, preset); }
bool MacUVCCameraExtendController::GetCurrentPreset(int& preset) {
  uint8_t b = 0;
  if (!GetByte(3, 4, b)) return false;
  preset = b;
  return true;
}
bool MacUVCCameraExtendController::GotoPreset(int id) { return SendByte(3, 5, id); }
bool MacUVCCameraExtendController::SetCurrentPresetId(int id) { return SendByte(3, 27, id); }
bool MacUVCCameraExtendController::GetCurrentPresetId(int& id) {
  uint8_t b = 0;
  if (!GetByte(3, 27, b)) return false;
  id = b;
  return true;
}

// Record of 66 bytes: id, valid flag and a 64-byte name. A longer name is cut, and one of exactly
// 64 bytes has no terminator, which MacText copes with on reading.
bool MacUVCCameraExtendController::SetPresetStatus(const PresetInfo& preset) {
  std::vector<uint8_t> b(66, 0);
  b[0] = preset.id;
  b[1] = preset.valid ? 1 : 0;
  std::memcpy(&b[2], preset.name.data(), std::min<size_t>(preset.name.size(), 64));
  return SendCommand3(PresetStatusSelector(), b.data(), 66);
}

// Asks for a preset by first writing a record with the id raised by 100, then reading the answer
// from the same selector. For preset 3 it writes 103. The lock keeps the pair together.
bool MacUVCCameraExtendController::GetPresetStatus(PresetInfo& preset) {
  auto hold = control_->LockChannel();
  PresetInfo prepare;
  // The sum must fit in a byte, so ids above 155 would wrap.
  prepare.id = static_cast<uint8_t>(preset.id + 100);
  if (!SetPresetStatus(prepare)) return false;
  std::vector<uint8_t> reply;
  if (!GetCommand3(PresetStatusSelector(), reply, 0) || reply.size() < 2) return false;
  preset.id = reply[0];
  preset.valid = reply[1] != 0;
  preset.name = MacText(reply, 2, 64);
  return true;
}

// Sends a record that holds the id, with every other field at its default.
bool MacUVCCameraExtendController::DeletePreset(int id) {
  PresetInfo p;
  p.id = static_cast<uint8_t>(id);
  return SetPresetStatus(p);
}

// Packs a 62-byte record whose offsets 2 to 51 match those of the video mode record. The host
// coordinates are floats here, at 52 and 56, which moves host pitch to 60.
bool MacUVCCameraExtendController::SyncLocalPresetToCamera(const LocalPresetInfo& l) {
  std::vector<uint8_t> b(62, 0);
  b[0] = l.id;
  b[1] = static_cast<uint8_t>(l.video_mode);
  std::memcpy(&b[2], l.mode_data, 36);
  MacPut(b, 38, 4, l.tilt);
  MacPut(b, 42, 4, l.pan);
  MacPut(b, 46, 4, l.roll);
  MacPut(b, 50, 2, l.zoom);
  MacPutFloat(b, 52, l.host_x);
  MacPutFloat(b, 56, l.host_y);
  MacPut(b, 60, 2, l.hostpitch);
  return SendCommand3(LocalPresetSelector(), b.data(), 62);
}

// The local preset record with a valid flag and a 64-byte name put in after the id. From the video
// mode on, each field lies 65 bytes later than in SyncLocalPresetToCamera, for example tilt at 103
// instead of 38.
bool MacUVCCameraExtendController::SyncPresetInfoToCamera(const LocalPresetInfo& l) {
  std::vector<uint8_t> b(127, 0);
  b[0] = l.id;
  b[1] = l.valid ? 1 : 0;
  std::memcpy(&b[2], l.name.data(), std::min<size_t>(l.name.size(), 64));
  b[66] = static_cast<uint8_t>(l.video_mode);
  std::memcpy(&b[67], l.mode_data, 36);
  MacPut(b, 103, 4, l.tilt);
  MacPut(b, 107, 4, l.pan);
  MacPut(b, 111, 4, l.roll);
  MacPut(b, 115, 2, l.zoom);
  MacPutFloat(b, 117, l.host_x);
  MacPutFloat(b, 121, l.host_y);
  MacPut(b, 125, 2, l.hostpitch);
  return SendCommand3(28, b.data(), 127);
}

// Works like GetPresetStatus: a record with the id plus 100 is written, then the full record is
// read from selector 28. The caller's id is kept, as the one in the reply is not copied.
bool MacUVCCameraExtendController::GetPresetInfoFromCamera(LocalPresetInfo& l) {
  auto hold = control_->LockChannel();
  LocalPresetInfo prepare;
  prepare.id = static_cast<uint8_t>(l.id + 100);
  prepare.zoom = 100;
  if (!SyncPresetInfoToCamera(prepare)) return false;
  std::vector<uint8_t> reply;
  // The last field ends at byte 126, so one test for 127 bytes covers every read below, and l
  // stays untouched if it fails.
  if (!GetCommand3(28, reply, 0) || reply.size() < 127) return false;
  l.valid = reply[1] != 0;
  l.name = MacText(reply, 2, 64);
  l.video_mode = static_cast<VideoMode>(reply[66]);
  std::memcpy(l.mode_data, &reply[67], 36);
  l.tilt = static_cast<int32_t>(MacLe(&reply[103], 4, true));
  l.pan = static_cast<int32_t>(MacLe(&reply[107], 4, true));
  l.roll = static_cast<int32_t>(MacLe(&reply[111], 4, true));
  l.zoom = static_cast<uint16_t>(MacLe(&reply[115], 2, false));
  l.host_x = MacFloat(&reply[117]);
  l.host_y = MacFloat(&reply[121]);
  l.hostpitch = static_cast<int16_t>(MacLe(&reply[125], 2, true));
  return true;
}
