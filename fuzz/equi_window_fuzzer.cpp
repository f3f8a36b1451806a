// The equirectangular window renderer as a caller drives it, with every
// size and parameter from the input. Input layout:
//   byte 0: bit 0 the Metal back end (else the CPU), bits 1-2 the output
//           kind (none, an image, a shared image, an image of another
//           size), bit 3 a shared-image input, bit 4 a 16-bit input;
//   the panorama size (see FuzzSize: any int, or small), then up to four
//   rounds of a window size and its parameters (see FuzzParamValues), each
//   followed by a render of a panorama of the opened size (or, by bit 5 of
//   byte 0, of a size the renderer was not opened for).
// Besides not crashing or throwing, a render that reports success has made
// a window of the accepted size and of the input's type.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "fuzz_support.h"
#include "render_fuzz_input.h"
#include "render_projection/equi2plane_render/equi2plane_render.h"
#include "render_projection/render_limits.h"

namespace {

void EquiFault(const char* what) {
  std::fprintf(stderr, "equi_window: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::QuietLog();
  veyra_fuzz::InputReader in(data, size);
  const uint8_t flags = in.Byte();
  const vxc::eComputeType type = flags & 1 ? vxc::METAL : vxc::CPU;
  int pw = 0, ph = 0;
  veyra_fuzz::FuzzSize(in, 96, vxc::RenderSizeFits, pw, ph);
  vxc::TkEqui2PlaneRender r;
  if (r.Open(type, pw, ph, vxc::RenderGPUDeviceInfo{}).code_ != vxc::kOk) return 0;
  const bool sixteen = flags & 16;
  const cv::Size frameSize = flags & 32 ? cv::Size(pw + 1, ph) : cv::Size(pw, ph);
  cv::Mat pano(frameSize, sixteen ? CV_16UC1 : CV_8UC3);
  cv::randu(pano, 0, sixteen ? 65535 : 255);
  cv::Size window(1, 1);
  bool updated = false;
  for (int round = 0; round < 4 && !in.Empty(); ++round) {
    vxc::TkRenderProjectParam p;
    int ww = 0, wh = 0;
    veyra_fuzz::FuzzSize(in, 64, vxc::RenderSizeFits, ww, wh);
    p.viewSize = cv::Point(ww, wh);
    veyra_fuzz::FuzzParamValues(in, p);
    if (r.UpdateParam(p).code_ == vxc::kOk) {
      window = cv::Size(ww, wh);
      updated = true;
    }
    std::vector<vxc::TkAlgoBuffer> inputs;
    if (flags & 8) {
      inputs.emplace_back(vxc::MAT_PTR, vxc::any(std::make_shared<cv::Mat>(pano)));
    } else {
      inputs.emplace_back(vxc::MAT, vxc::any(pano));
    }
    vxc::TkAlgoBuffer out;
    std::shared_ptr<cv::Mat> shared;
    switch ((flags >> 1) & 3) {
      case 1: out = vxc::TkAlgoBuffer(vxc::MAT, vxc::any(cv::Mat(window, pano.type()))); break;
      case 2:
        shared = std::make_shared<cv::Mat>();
        out = vxc::TkAlgoBuffer(vxc::MAT_PTR, vxc::any(shared));
        break;
      case 3: out = vxc::TkAlgoBuffer(vxc::MAT, vxc::any(cv::Mat(3, 5, CV_8UC1))); break;
      default: break;
    }
    const vxc::aError e = r.RenderWindow(inputs, &out);
    if (e.code_ != vxc::kOk) continue;
    if (!updated) continue;  // the window before any accepted parameters is not fixed
    cv::Mat made;
    if (shared) {
      made = *shared;
    } else if (out.GetBufferType() == vxc::MAT) {
      made = vxc::any_cast<cv::Mat>(out.GetBuffer());
    } else {
      EquiFault("a render reported success without an image");
    }
    if (made.size() != window) EquiFault("a render reported success with an image of another size");
    if (made.type() != pano.type()) EquiFault("a render reported success with an image of another type");
  }
  return 0;
}
