// A fixed number of 1920x1080 camera JPEG frames (fresh noise in each, as a
// sensor gives) turned into NV12 in one process, for timing whole
// processes from outside:
//   ours      the capture's conversion: decode, then full range to video range
//   decode    libyuv's decode to NV12 alone (what the range step adds to)
//   lut       libyuv's decode, then OpenCV's table lookup over both planes
//   bench_capture_range FRAMES MODE
// Prints the last frame's mean levels; ours and lut agree.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "avfoundation/capture.h"
#include "corevideo/corevideo.h"
#include "libyuv/convert.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FRAMES ours|decode|lut\n", argv[0]);
    return 2;
  }
  const int frames = std::atoi(argv[1]);
  const std::string mode = argv[2];
  constexpr int kW = 1920, kH = 1080;
  // A smooth picture with the noise a webcam's sensor adds, a few distinct
  // frames encoded once.
  std::vector<std::vector<uint8_t>> jpegs;
  cv::Mat base(kH, kW, CV_8UC3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) base.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(x * 255 / kW), uint8_t(y * 255 / kH), 128);
  }
  cv::RNG rng(3);
  for (int i = 0; i < 4; ++i) {
    cv::Mat noise(kH, kW, CV_16SC3), frame;
    rng.fill(noise, cv::RNG::NORMAL, 0, 3);
    cv::add(base, noise, frame, cv::noArray(), CV_8UC3);
    jpegs.emplace_back();
    if (!cv::imencode(".jpg", frame, jpegs.back(), {cv::IMWRITE_JPEG_QUALITY, 90})) return 1;
  }
  corevideo::PixelBuffer* out = nullptr;
  if (corevideo::PixelBuffer::Create(kW, kH, corevideo::fmt::k420BiPlanarVideo, nullptr, &out) != 0) return 1;
  auto* y = static_cast<uint8_t*>(out->BaseAddressOfPlane(0));
  auto* uv = static_cast<uint8_t*>(out->BaseAddressOfPlane(1));
  const int ys = int(out->BytesPerRowOfPlane(0)), uvs = int(out->BytesPerRowOfPlane(1));
  cv::Mat luma_table(1, 256, CV_8U), chroma_table(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) {
    luma_table.at<uint8_t>(v) = uint8_t(std::lround(16.0 + v * 219.0 / 255.0));
    chroma_table.at<uint8_t>(v) = uint8_t(std::lround(128.0 + (v - 128) * 224.0 / 255.0));
  }
  for (int f = 0; f < frames; ++f) {
    const std::vector<uint8_t>& jpeg = jpegs[size_t(f) % jpegs.size()];
    if (mode == "ours") {
      if (!avf::ConvertToNv12(avf::kFourCCMJPG, jpeg.data(), jpeg.size(), kW, kH, out)) return 1;
      continue;
    }
    if (libyuv::MJPGToNV12(jpeg.data(), jpeg.size(), y, ys, uv, uvs, kW, kH, kW, kH) != 0) return 1;
    if (mode == "lut") {
      cv::Mat yp(kH, kW, CV_8U, y, size_t(ys)), uvp(kH / 2, kW, CV_8U, uv, size_t(uvs));
      cv::LUT(yp, luma_table, yp);
      cv::LUT(uvp, chroma_table, uvp);
    } else if (mode != "decode") {
      return 2;
    }
  }
  double sum_y = 0, sum_uv = 0;
  for (int r = 0; r < kH; ++r)
    for (int x = 0; x < kW; ++x) sum_y += y[size_t(r) * ys + x];
  for (int r = 0; r < kH / 2; ++r)
    for (int x = 0; x < kW; ++x) sum_uv += uv[size_t(r) * uvs + x];
  std::printf("frames %d mean luma %.4f mean chroma %.4f\n", frames, sum_y / (double(kW) * kH),
              sum_uv / (double(kW) * kH / 2));
  out->Release();
  return 0;
}
