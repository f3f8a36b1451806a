#pragma once

// The device-property facility between the application and the camera
// extension: object identifiers, four-character property selectors and the
// status codes the callers test. A status is 0 on success, else a
// four-character code.

#include <cstdint>
#include <string>

namespace cmio {

using ObjectID = uint32_t;
using PropertySelector = uint32_t;
using PropertyScope = uint32_t;
using PropertyElement = uint32_t;
using OSStatus = int32_t;

constexpr uint32_t FourCC(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// The four characters of a selector, most significant byte first; a byte
// that is not printable is shown as '?'.
std::string FourCCText(uint32_t code);

constexpr ObjectID kObjectUnknown = 0;
constexpr ObjectID kSystemObject = 1;

constexpr PropertyScope kScopeGlobal = FourCC("glob");
constexpr PropertyElement kElementMain = 0;

struct PropertyAddress {
  PropertySelector selector = 0;
  PropertyScope scope = kScopeGlobal;
  PropertyElement element = kElementMain;
};

// Standard properties.
constexpr PropertySelector kHardwarePropertyDevices = FourCC("dev#");
constexpr PropertySelector kDevicePropertyDeviceUID = FourCC("uid ");
constexpr PropertySelector kDevicePropertyModelUID = FourCC("muid");
constexpr PropertySelector kDevicePropertyTransportType = FourCC("tran");
constexpr PropertySelector kObjectPropertyName = FourCC("lnam");
constexpr PropertySelector kObjectPropertyManufacturer = FourCC("lmak");
// The device's one stream, its name and identifier, published on the
// device itself (this layer has no stream objects of their own).
constexpr PropertySelector kDevicePropertyStreamName = FourCC("snam");
constexpr PropertySelector kDevicePropertyStreamUID = FourCC("suid");
// The stream's formats ("WxH" each, comma-separated, in index order), the
// index of the active one (decimal) and the frame duration ("value/timescale"
// seconds); the last two are writable while the stream runs.
constexpr PropertySelector kStreamPropertyFormats = FourCC("sfms");
constexpr PropertySelector kStreamPropertyActiveFormatIndex = FourCC("sfmi");
constexpr PropertySelector kStreamPropertyFrameDuration = FourCC("sfdu");
// The frame durations each format offers, in index order and separated by
// ";": the shortest, the longest and the valid ones (comma-separated), the
// three separated by " ", each duration "value/timescale".
constexpr PropertySelector kStreamPropertyFrameDurations = FourCC("sfdl");

// Status codes.
constexpr OSStatus kNoError = 0;
constexpr OSStatus kUnspecifiedError = OSStatus(FourCC("what"));
constexpr OSStatus kUnknownPropertyError = OSStatus(FourCC("who?"));
constexpr OSStatus kBadPropertySizeError = OSStatus(FourCC("!siz"));
constexpr OSStatus kIllegalOperationError = OSStatus(FourCC("nope"));
constexpr OSStatus kBadObjectError = OSStatus(FourCC("!obj"));         // 560947818
constexpr OSStatus kBadDeviceError = OSStatus(FourCC("!dev"));         // 560227702
constexpr OSStatus kUnsupportedOperationError = OSStatus(FourCC("unop"));
// The extension took too long to answer; the device is kept.
constexpr OSStatus kTimeoutError = OSStatus(FourCC("tout"));

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const std::string& text);

}  // namespace cmio
