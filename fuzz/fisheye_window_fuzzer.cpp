// The dual-fisheye window renderer as a caller drives it, with every size,
// parameter, map value and buffer list from the input. Input layout:
//   byte 0: bit 0 the Metal back end (else the CPU), bits 1-2 the bit type,
//           bit 3 an image as the output buffer, bit 4 no blend map, bit 5
//           colour gain maps, bits 6-7 the lens image type (two-channel
//           8-bit, 16-bit grey, three-channel 8-bit, 32-bit float);
//   byte 1: the number of input buffers (% 7);
//   the panorama map size (up to 24 x 24), then the map, blend and gain
//   values (4 bytes a float, any bit pattern, or by byte 2 near 0..1), then
//   up to three rounds of a window size and its parameters, each followed by
//   a render.
// Besides not crashing or throwing, a render that reports success has made
// a window of the accepted size.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "fuzz_support.h"
#include "render_fuzz_input.h"
#include "render_projection/fisheye2plane_render/fisheye_render.h"
#include "render_projection/render_limits.h"

namespace {

void FisheyeFault(const char* what) {
  std::fprintf(stderr, "fisheye_window: %s\n", what);
  std::abort();
}

float MapValue(veyra_fuzz::InputReader& in, bool raw) { return raw ? in.Float() : in.Near(-0.25f, 1.25f); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::QuietLog();
  veyra_fuzz::InputReader in(data, size);
  const uint8_t flags = in.Byte();
  const size_t count = in.Byte() % 7;
  const uint8_t rawValues = in.Byte();
  const vxc::eComputeType type = flags & 1 ? vxc::METAL : vxc::CPU;
  const vxc::eBitType bit = static_cast<vxc::eBitType>(1 + ((flags >> 1) & 3));
  vxc::Fisheye2PlaneRender r;
  if (r.Open(type, bit, vxc::GRAY).code_ != vxc::kOk) return 0;

  const int mw = 1 + in.Byte() % 24, mh = 1 + in.Byte() % 24;
  auto maps = std::make_shared<vxc::FisheyeMaps>();
  maps->pano2fisheye_map0_.create(mh, mw, CV_32FC2);
  maps->pano2fisheye_map1_.create(mh, mw, CV_32FC2);
  for (cv::Mat* m : {&maps->pano2fisheye_map0_, &maps->pano2fisheye_map1_})
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x) {
        cv::Vec2f& v = m->at<cv::Vec2f>(y, x);
        v[0] = MapValue(in, rawValues & 1);
        v[1] = MapValue(in, rawValues & 1);
      }
  if (!(flags & 16)) {
    maps->alpha_blend_map_.create(mh, mw, CV_32FC1);
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x) maps->alpha_blend_map_.at<float>(y, x) = MapValue(in, rawValues & 2);
  }
  if (flags & 32) {
    cv::Mat gain(2 * mh, mw, CV_32FC1);
    for (int y = 0; y < 2 * mh; ++y)
      for (int x = 0; x < mw; ++x) gain.at<float>(y, x) = rawValues & 4 ? in.Float() : in.Near(0, 2);
    maps->color_gain_maps_ = {gain};
  }

  static const int kTypes[4] = {CV_8UC2, CV_16UC1, CV_8UC3, CV_32FC1};
  const int lensType = kTypes[(flags >> 6) & 3];
  const int side = 4 + in.Byte() % 29;
  cv::Mat lens[2];
  for (cv::Mat& l : lens) {
    l.create(side, side, lensType);
    cv::randu(l, 0, lensType == CV_16UC1 ? 65535 : 255);
  }
  std::vector<vxc::TkAlgoBuffer> inputs;
  for (size_t i = 0; i < count; ++i) inputs.emplace_back(vxc::MAT, vxc::any(lens[i % 2]));

  cv::Size window(0, 0);
  for (int round = 0; round < 3 && !in.Empty(); ++round) {
    vxc::TkRenderProjectParam p;
    int ww = 0, wh = 0;
    veyra_fuzz::FuzzSize(in, 48, vxc::RenderSizeFits, ww, wh);
    p.viewSize = cv::Point(ww, wh);
    veyra_fuzz::FuzzParamValues(in, p);
    if (r.UpdateParam(p, maps).code_ == vxc::kOk) window = cv::Size(ww, wh);
    vxc::TkAlgoBuffer out;
    if (flags & 8) out = vxc::TkAlgoBuffer(vxc::MAT, vxc::any(cv::Mat(2, 2, CV_8UC4)));
    if (r.RenderWindow(inputs, out).code_ != vxc::kOk) continue;
    if (out.GetBufferType() != vxc::MAT) FisheyeFault("a render reported success without an image");
    const cv::Mat made = vxc::any_cast<cv::Mat>(out.GetBuffer());
    // The CPU renderer answers a list of other than two or four buffers
    // with an empty image.
    if (type == vxc::CPU && count != 2 && count != 4) {
      if (!made.empty()) FisheyeFault("a list of other than two or four buffers gave an image");
      continue;
    }
    if (made.size() != window) FisheyeFault("a render reported success with an image of another size");
  }
  return 0;
}
