// Camera pictures as the whiteboard's tag search reads them: any size from
// nothing to a few hundred pixels each way, any content, and any of the
// tag detector's settings. Input layout:
//   bytes 0-1: width (little-endian, % 400), bytes 2-3: height (% 400)
//   byte 4: bits 0-1 reduction (1, 1.5, 2, 3), bits 2-3 blur (none, 0.8,
//           -0.8, 2), bit 4 edge refinement, bit 5 closing, bit 6 debug
//           output is never asked for (it writes files), bit 7 sharpening 0
//   byte 5: row padding (% 8); byte 6: tile contrast floor; byte 7: white cap
//   the rest: the pixels, repeated to fill the picture (grey 128 if none).
// Besides not crashing, the whiteboard detector always answers four corners
// and leaves the tag detector's white cap as it found it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "application/tag_detection/tag_detector.h"
#include "application/tag_detection/wborad_detector.h"

namespace {

vxa::WBoardDetector& TagFuzzBoard() {
  static vxa::WBoardDetector* board = new vxa::WBoardDetector(4);
  return *board;
}

[[noreturn]] void TagFuzzFail(const char* what) {
  std::fprintf(stderr, "tag_picture: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int width = (data[0] | data[1] << 8) % 400;
  const int height = (data[2] | data[3] << 8) % 400;
  const uint8_t flags = data[4];
  const int pad = data[5] % 8;
  const size_t header = 8;
  const int stride = width + pad;
  std::vector<uint8_t> pixels(static_cast<size_t>(stride) * static_cast<size_t>(height) + 1, 128);
  if (size > header) {
    for (size_t i = 0; i + 1 < pixels.size(); ++i) pixels[i] = data[header + i % (size - header)];
  }
  vxa::WBoardDetector& board = TagFuzzBoard();
  vxa::tag::apriltag_detector* td = board.TagDetector();
  const float reductions[4] = {1.0f, 1.5f, 2.0f, 3.0f};
  const float blurs[4] = {0.0f, 0.8f, -0.8f, 2.0f};
  const vxa::tag::apriltag_detector saved = *td;
  td->decimation = reductions[flags & 3];
  td->blur_sigma = blurs[(flags >> 2) & 3];
  td->edge_refinement = (flags >> 4) & 1;
  td->morph_close = (flags >> 5) & 1;
  td->sharpening = (flags >> 7) & 1 ? 0.0 : 0.25;
  td->min_contrast = data[6];
  td->white_cap = data[7];
  vxa::tag::image_u8 im{width, height, stride, pixels.data()};
  vxa::tag::zarray* dets = vxa::tag::apriltag_detector_detect(td, &im);
  if (dets != nullptr) {
    for (int i = 0; i < vxa::tag::zarray_size(dets); ++i) {
      vxa::tag::apriltag_detection* det;
      vxa::tag::zarray_get(dets, i, &det);
      if (det->id != 0 || det->homography == nullptr) TagFuzzFail("a detection without its code or homography");
    }
  }
  vxa::tag::apriltag_detections_destroy(dets);
  *td = saved;

  // The same pixels as a camera frame (contiguous rows) for the whiteboard.
  cv::Mat grey(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    std::copy_n(&pixels[static_cast<size_t>(y) * static_cast<size_t>(stride)], width, grey.ptr<uint8_t>(y));
  }
  std::vector<cv::Point2f> corners(static_cast<size_t>(flags % 6), cv::Point2f(5, 5));
  float ratio = -7;
  board.Detect(grey, corners, &ratio);
  if (corners.size() != 4) TagFuzzFail("not four corners");
  if (td->white_cap != 255) TagFuzzFail("the white cap was left lowered");
  return 0;
}
