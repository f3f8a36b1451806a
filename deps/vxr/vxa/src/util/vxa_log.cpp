/*
 * Turns printf-style arguments into log text and numeric error codes into names. The levelled
 * macros of the header compare g_log_level first and call AnalyzeLogFunc when the level lets the
 * statement through; Emit then streams the returned text. StrErrorCode works apart from this and
 * looks codes up in constant tables grouped by module.
 */
#include "util/vxa_log.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace vxa {

// Lets errors, warnings and information through until SetLogLevel, or a write through the
// reference from GetLogLevel, changes it.
int32_t g_log_level = 3;

void SetLogLevel(VxaLogLevel level) { g_log_level = level; }

int32_t& GetLogLevel() { return g_log_level; }

std::shared_ptr<char> AnalyzeLogFunc(const char* format, ...) {
  constexpr size_t kLogBufferSize = 1000;
  // No format, no text: the statement writes "null".
  if (format == nullptr) return nullptr;
  // When the owner cannot be made, the constructor releases the array itself.
  std::shared_ptr<char> owner(new char[kLogBufferSize], std::default_delete<char[]>());
  char* raw = owner.get();
  va_list args;
  va_start(args, format);
  // Longer text is cut to fit and still ends in a null character, so Emit can stream it as a C
  // string.
  std::vsnprintf(raw, kLogBufferSize, format, args);
  va_end(args);
  return owner;
}

namespace {

struct VxaErrorModule {
  uint32_t module;
  const char* const* names;
  uint32_t bound;
};

// nullptr marks an index that carries no name.
const char* const kDetectorNames[] = {
    "DETECTOR_CREATE_DEVICE_BUFFER_FAILED",
    "DETECTOR_TRT_UMARK_OUTPUT_FAILED",
    "DETECTOR_TRT_ADD_PLUGIN_FAILED",
    "DETECTOR_TRT_SET_INPUTS_FAILED",
    "DETECTOR_GET_FEATURE_FAILED",
    "DETECTOR_TRT_GET_DEVICE_BUFFER_FAILED",
    "DETECTOR_NEW_OBJS_FAILED",
    "DETECTOR_INVALID_OUTPUT_SHAPES",
    nullptr,
    nullptr,
    nullptr,
    "DETECTOR_INVALID_PARAMETERS",
    "DETECTOR_UNSUPPORTED_IMG_FORMAT",
    "DETECTOR_UNSUPPORTED_MODEL_VERSION",
    "DETECTOR_GET_MODEL_INPUT_FAILED",
    "DETECTOR_GET_MODEL_OUTPUT_FAILED",
    "DETECTOR_GET_WRONG_CONFIG",
};
const char* const kClassifierNames[] = {
    "CLASSIFIER_INVALID_PARAMETERS",     "CLASSIFIER_UNSUPPORTED_IMG_FORMAT",
    "CLASSIFIER_GET_MODEL_INPUT_FAILED", "CLASSIFIER_GET_MODEL_OUTPUT_FAILED",
    "CLASSIFIER_NEW_OBJS_FAILED",        "CLASSIFIER_METHOD_NOT_IMPLEMENTED",
};
// A name's position is the low half of its code: the three gaps at 6 to 8 keep ASR_INVALID_MODELS
// at 9 and ASR_STOP_WORK at 10.
const char* const kAsrNames[] = {
    "ASR_FAILED_INIT_BUFFER",    "ASR_UNSUPPORTED_MFCC_PARAM", "ASR_UNMATCHED_MFCC_SHAPE",
    "ASR_FAILED_INIT_AUDIO_OBJ", "ASR_FAILED_INIT_MNN",        "ASR_FAILED_RUN_MNN",
    nullptr,                     nullptr,                      nullptr,
    "ASR_INVALID_MODELS",        "ASR_STOP_WORK",
};
const char* const kKwsNames[] = {
    "CTC_KWS_INPUT_FINISHED",         "CTC_KWS_INVALID_MODELS",      "CTC_KWS_FAILED_INIT_ASP",
    "CTC_KWS_FAILED_INIT_MODEL",      "CTC_KWS_FAILED_CREATE_AUDIOOBJ", "CTC_KWS_FAILED_DECODE",
    "CTC_KWS_INVALID_FEATURE_SHAPE",  "CTC_KWS_INVALID_SEND_COUNT",  "CTC_KWS_INVALID_WAV_BITS",
    "CTC_KWS_STOP_WORK",
};

// Takes the count from the array itself, so the bound follows the table when names are added.
template <size_t N>
constexpr VxaErrorModule MakeVxaErrorModule(uint32_t module, const char* const (&names)[N]) {
  return VxaErrorModule{module, names, static_cast<uint32_t>(N)};
}

const VxaErrorModule kVxaErrorModules[] = {
    MakeVxaErrorModule(11, kDetectorNames),
    MakeVxaErrorModule(15, kClassifierNames),
    MakeVxaErrorModule(17, kAsrNames),
    MakeVxaErrorModule(21, kKwsNames),
};

}  // namespace

const char* StrErrorCode(int code) {
  // Unsigned, so the shift brings in zeros for negative codes too. 720899 is 11 * 65536 + 3:
  // module 11, index 3, DETECTOR_TRT_SET_INPUTS_FAILED.
  const uint32_t value = static_cast<uint32_t>(code);
  const uint32_t module = value >> 16;
  const uint32_t index = value & 0xFFFFu;
  for (const auto& m : kVxaErrorModules) {
    if (m.module != module) continue;
    if (index >= m.bound) return "UNKNOW_ERROR";
    return m.names[index] != nullptr ? m.names[index] : "UNREGISTERED_ERROR_STRING";
  }
  // An unlisted module gives empty text, unlike a bad index in a listed one. Code 0 ends here as
  // well.
  return "";
}

}  // namespace vxa
