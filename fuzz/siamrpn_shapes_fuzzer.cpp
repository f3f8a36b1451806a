// Shapes and values that a tracking model decides, as the SiamRPN tracker's
// numeric steps meet them: the depthwise correlation with feature and kernel
// sizes of any kind (a kernel larger than the features among them), patch
// crops around any centre, and the anchor grid, window and penalty for any
// map size and box values. Input layout:
//   bytes 0-4: channels (% 9), height, width (% 40), kernel height and
//              width (% 45), so that kernels larger than the input occur;
//   bytes 5-12: crop centre x and y as floats (any value, NaN included);
//   byte 13: crop side (% 200, 0 refused), byte 14: output side (% 64);
//   byte 15: map side (% 30 - 2, negatives included);
//   the rest: feature, kernel and box values, 4 bytes a float, repeated.
// Besides not crashing, the correlation either refuses or writes exactly its
// output, and the helpers keep their sizes.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <vector>

#include "fuzz_support.h"
#include "trackerv2/library/siamrpn/mnn/mnn_siamrpn_tracker.h"
#include "trackerv2/library/siamrpn/siamrpn_config.h"
#include "trackerv2/library/siamrpn/siamrpn_util.h"

namespace {

void ShapesFault(const char* what) {
  std::fprintf(stderr, "siamrpn_shapes: %s\n", what);
  std::abort();
}

uint8_t ShapesByte(const uint8_t* d, size_t size, size_t at) { return at < size ? d[at] : 0; }

float ShapesFloat(const uint8_t* d, size_t size, size_t at) {
  uint8_t b[4];
  for (size_t i = 0; i < 4; ++i) b[i] = ShapesByte(d, size, at + i);
  float f;
  std::memcpy(&f, b, sizeof(f));
  return f;
}

// Values from the tail of the input, repeated; 0 when there is no tail.
std::vector<float> ShapesValues(const uint8_t* d, size_t size, size_t n, size_t start) {
  std::vector<float> v(n, 0.f);
  const size_t tail = size > start ? (size - start) / 4 : 0;
  for (size_t i = 0; i < n && tail > 0; ++i) v[i] = ShapesFloat(d, size, start + (i % tail) * 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::QuietLog();
  const int c = ShapesByte(data, size, 0) % 9;
  const int h = ShapesByte(data, size, 1) % 40;
  const int w = ShapesByte(data, size, 2) % 40;
  const int kh = ShapesByte(data, size, 3) % 45;
  const int kw = ShapesByte(data, size, 4) % 45;
  const size_t tail = 16;

  const bool valid = c >= 1 && kh >= 1 && kw >= 1 && kh <= h && kw <= w;
  const std::vector<float> in = ShapesValues(data, size, static_cast<size_t>(c) * h * w, tail);
  const std::vector<float> k = ShapesValues(data, size, static_cast<size_t>(c) * kh * kw, tail + 4);
  const size_t out_n = valid ? static_cast<size_t>(c) * (h - kh + 1) * (w - kw + 1) : 0;
  // Exactly the output (AddressSanitizer sees a write past it), or one
  // float for a refusal, which must leave it alone.
  std::vector<float> out(out_n > 0 ? out_n : 1, 12345.f);
  const bool ran = vxt::DepthwiseConv2DPackC4_S1D1P0B0(in.empty() ? nullptr : in.data(),
                                                       k.empty() ? nullptr : k.data(), out.data(), c, h, w, kh, kw);
  if (ran != valid) ShapesFault("correlation accepted shapes it cannot correlate, or refused good ones");
  if (!ran && out[0] != 12345.f) ShapesFault("a refused correlation wrote its output");

  const float cx = ShapesFloat(data, size, 5);
  const float cy = ShapesFloat(data, size, 9);
  const int side = ShapesByte(data, size, 13) % 200;
  const int out_side = ShapesByte(data, size, 14) % 64;
  const cv::Mat image(23, 31, CV_8UC3, cv::Scalar(40, 80, 120));
  const cv::Mat patch = vxt::GetSamplePatch(image, {cx, cy}, side, out_side);
  if (side > 0 && out_side > 0) {
    if (patch.rows != out_side || patch.cols != out_side || patch.type() != image.type()) {
      ShapesFault("patch of the wrong size");
    }
  } else if (!patch.empty()) {
    ShapesFault("patch for a side that is not positive");
  }

  const int n = ShapesByte(data, size, 15) % 30 - 2;
  std::vector<vxt::Anchor> anchors;
  vxt::CreateAnchors(n, anchors);
  if (anchors.size() != (n > 0 ? static_cast<size_t>(vxt::kAnchorShapes) * n * n : 0)) ShapesFault("anchor count");
  if (n > 1) {
    cv::Mat window;
    vxt::CalculateHann(cv::Size(n, n), window);
    if (window.rows != n || window.cols != n) ShapesFault("window size");
  }
  const std::vector<float> boxes = ShapesValues(data, size, anchors.size() * 4, tail);
  for (size_t i = 0; i < anchors.size(); ++i) {
    anchors[i] = {boxes[i * 4], boxes[i * 4 + 1], boxes[i * 4 + 2], boxes[i * 4 + 3]};
  }
  const vxt::SiamrpnTrackerConfig config;
  if (vxt::CreatePenalty(cx, cy, anchors, static_cast<float>(side), config).size() != anchors.size()) {
    ShapesFault("penalty count");
  }
  return 0;
}
