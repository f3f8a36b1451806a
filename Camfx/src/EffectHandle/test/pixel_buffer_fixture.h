#pragma once

// What the effect handle's tests share: the SDK's standard beauty template
// and BGR pictures moved in and out of BGRA pixel buffers.

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "EffectHandle/EffectHandle.h"

namespace effect_handle_test {

inline const std::string kSdk = "/sdk/ComposeMakeup.bundle/ComposeMakeup/";
inline const std::string kStandard = kSdk + "beauty_IOS_standard";

// A BGRA pixel buffer holding `bgr` (rows padded when the width asks for it).
inline CVPixelBufferRef MakeBuffer(const cv::Mat& bgr) {
  CVPixelBufferRef buf = nullptr;
  corevideo::PixelBuffer::Create(bgr.cols, bgr.rows, corevideo::fmt::k32BGRA, nullptr, &buf);
  cv::Mat view(bgr.rows, bgr.cols, CV_8UC4, buf->BaseAddress(), buf->BytesPerRow());
  cv::cvtColor(bgr, view, cv::COLOR_BGR2BGRA);
  return buf;
}

// The picture a BGRA pixel buffer holds, as BGR.
inline cv::Mat ToBgr(CVPixelBufferRef buf) {
  cv::Mat view(static_cast<int>(buf->Height()), static_cast<int>(buf->Width()), CV_8UC4, buf->BaseAddress(),
               buf->BytesPerRow());
  cv::Mat out;
  cv::cvtColor(view, out, cv::COLOR_BGRA2BGR);
  return out;
}

}  // namespace effect_handle_test
