// The deflicker as a caller drives it, with every parameter and size from
// the input. Input layout:
//   byte 0: bit 0 the Metal back end (else the CPU), bit 1 motion-weighted
//           merge, bit 2 panorama mode, bit 3 a flow callback that fails,
//           bit 4 flow vectors of any bit pattern (else within +-4 pixels),
//           bit 5 a flow of another size than asked;
//   byte 1: the frame rate (a few rates that choose each mode, or any);
//   the frame size and the flow size (see FuzzSize: any int, or small),
//   the motion and value parameters (4 bytes a float each, any bit pattern,
//   or by byte 2 near their defaults), the caller's mode, then up to eight
//   frames (one byte each: the brightness of a frame of random texture),
//   then the drain.
// Besides not crashing or throwing, a frame reported as delivered has the
// size of the frames given.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "fuzz_support.h"
#include "fuzz_input_reader.h"
#include "special_effects/deflicker/deflicker.h"

namespace {

void DeflickerFault(const char* what) {
  std::fprintf(stderr, "deflicker_params: %s\n", what);
  std::abort();
}

bool DeflickerSizeTaken(long long w, long long h) {
  return w >= 1 && h >= 1 && w <= 16384 && h <= 16384 && w * h <= 16384LL * 8192LL;
}

bool FlowSizeTaken(long long w, long long h) { return w >= 1 && h >= 1 && w <= 4096 && h <= 4096; }

float ParamValue(veyra_fuzz::InputReader& in, bool raw, float lo, float hi) { return raw ? in.Float() : in.Near(lo, hi); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::QuietLog();
  veyra_fuzz::InputReader in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t rate = in.Byte();
  const uint8_t raw = in.Byte();
  static const int kRates[8] = {30, 200, 24, 48, 60, 120, 240, 0};
  vxc::DeflickerParams p;
  p.fps = rate < 200 ? kRates[rate % 8] : in.Int();
  p.enable_motion = flags & 2;
  veyra_fuzz::FuzzSize(in, 48, DeflickerSizeTaken, p.width, p.height);
  veyra_fuzz::FuzzSize(in, 24, FlowSizeTaken, p.flow_inference_w, p.flow_inference_h);
  p.motion_min = ParamValue(in, raw & 1, -0.5f, 1.5f);
  p.motion_max = ParamValue(in, raw & 2, -0.5f, 3.f);
  p.motion_norm = ParamValue(in, raw & 4, -5.f, 50.f);
  p.flow_scale = ParamValue(in, raw & 8, -2.f, 4.f);
  p.minv = ParamValue(in, raw & 16, -1.f, 1.f);
  p.maxv = ParamValue(in, raw & 32, 0.f, 2.f);
  p.hz = in.Int();
  p.Deflicker_mode = in.Byte() % 6;
  vxc::Deflicker d;
  if (d.Open(flags & 1 ? vxc::eComputeType::METAL : vxc::eComputeType::CPU, p).code_ != vxc::kOk) return 0;
  d.SetPixelFormat(vxc::YUV420);
  d.SetPanoMode(flags & 4);
  const bool failing = flags & 8, rawFlow = flags & 16, otherSize = flags & 32;
  const float step = in.Near(-4.f, 4.f), rawValue = in.Float();
  d.SetAIFlowCallback([=](const cv::Mat& a, const cv::Mat&, cv::Mat& flow) {
    if (failing) return vxc::aError(vxc::kException, "flow failed", "vxc");
    const cv::Size s = otherSize ? cv::Size(a.cols + 3, a.rows) : a.size();
    flow.create(s, CV_32FC2);
    flow.setTo(cv::Scalar(rawFlow ? rawValue : step, -step));
    return vxc::aError(vxc::kOk, "", "vxc");
  });
  if (p.width <= 0 || p.height <= 0) return 0;
  const cv::Size frameSize(p.width, 3 * p.height / 2);
  const int frames = in.Byte() % 9;
  cv::Mat dst;
  auto check = [&](const vxc::aError& e) {
    if (e.code_ == vxc::kOk && dst.size() != frameSize) DeflickerFault("a frame came out of another size");
    return e.code_;
  };
  for (int k = 0; k < frames; ++k) {
    cv::Mat frame(frameSize, CV_8UC1);
    cv::randu(frame, 0, 64);
    frame += cv::Scalar(in.Byte() / 2);
    check(d.Deflick(frame, dst));
  }
  for (int guard = 0; guard < 16; ++guard) {
    const int code = check(d.Deflick(cv::Mat(), dst));
    if (code != vxc::kOk && code != vxc::kEagain) break;
  }
  return 0;
}
