#pragma once

// Status codes of the codec layer: 0 success, negative values as below.

#include <string>

namespace hwcodec {

constexpr int kOk = 0;
constexpr int kEndOfStream = -1;
constexpr int kTryAgain = -2;
constexpr int kUnsupported = -1001;
constexpr int kInvalidArgument = -1002;
constexpr int kNotReady = -1003;
constexpr int kOpenFailed = -1004;
constexpr int kIoFailure = -1005;
constexpr int kRuntimeFailure = -1006;

// FFmpeg's text for one of its error codes.
std::string FFErrStr(int err);

}  // namespace hwcodec
