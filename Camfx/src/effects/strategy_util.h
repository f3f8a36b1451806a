#pragma once

// Small helpers shared by the effect strategies.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>
#include <string>

#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/frame.h>
}

namespace strategy_util {

// The BGR24 working frame viewed as an image, without copying.
inline cv::Mat WrapBgrFrame(const std::shared_ptr<AVFrame>& frame) {
  const size_t stride =
      frame->linesize[0] != 0 ? static_cast<size_t>(frame->linesize[0]) : static_cast<size_t>(frame->width) * 3;
  return cv::Mat(frame->height, frame->width, CV_8UC3, frame->data[0], stride);
}

// True for an existing regular file. Devices, FIFOs, sockets and folders
// are never read as backgrounds or corner files: reading them could block
// the frame thread or never end.
inline bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Limits of a background picture, checked before it is decoded: a small
// file can hold a picture of gigabytes.
constexpr uint64_t kMaxPictureFileBytes = 64ull << 20;
constexpr int kMaxPictureSide = 15000;
constexpr uint64_t kMaxPicturePixels = 64ull << 20;

// Width and height from the header of a PNG, JPEG or BMP file, without
// decoding it; false for another format or a damaged header.
inline bool ReadPictureSize(const std::string& path, int* width, int* height) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The size lies in the first bytes; a JPEG's frame header may follow its
  // metadata, which is bounded here.
  std::vector<uint8_t> d(1 << 20);
  in.read(reinterpret_cast<char*>(d.data()), std::streamsize(d.size()));
  d.resize(size_t(in.gcount()));
  auto be16 = [&](size_t at) { return uint32_t(d[at]) << 8 | d[at + 1]; };
  auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
  auto le32 = [&](size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
  };
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint64_t w = 0, h = 0;
  if (d.size() >= 24 && std::equal(kPng, kPng + 8, d.begin()) && be32(12) == 0x49484452u) {
    w = be32(16);
    h = be32(20);
  } else if (d.size() >= 26 && d[0] == 'B' && d[1] == 'M') {
    w = uint64_t(std::abs(int64_t(int32_t(le32(18)))));
    h = uint64_t(std::abs(int64_t(int32_t(le32(22)))));
  } else if (d.size() >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
    size_t at = 2;
    while (at + 9 < d.size()) {
      if (d[at] != 0xFF) return false;
      const uint8_t marker = d[at + 1];
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frame) {
        h = be16(at + 5);
        w = be16(at + 7);
        break;
      }
      if (marker == 0xD9 || marker == 0xDA) return false;
      at += 2 + be16(at + 2);
    }
  } else {
    return false;
  }
  if (w == 0 || h == 0 || w > uint64_t(INT32_MAX) || h > uint64_t(INT32_MAX)) return false;
  *width = int(w);
  *height = int(h);
  return true;
}

// A background picture that may be decoded: a regular file of sane size
// whose header names a picture of sane size. `why` says what is wrong.
inline bool BackgroundPictureUsable(const std::string& path, std::string* why) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    return false;
  }
  if (uint64_t(st.st_size) > kMaxPictureFileBytes) {
    *why = "file of " + std::to_string(st.st_size) + " bytes";
    return false;
  }
  int width = 0, height = 0;
  if (!ReadPictureSize(path, &width, &height)) {
    *why = "not a PNG, JPEG or BMP picture";
    return false;
  }
  if (width > kMaxPictureSide || height > kMaxPictureSide ||
      uint64_t(width) * uint64_t(height) > kMaxPicturePixels) {
    *why = "picture of " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  return true;
}

}  // namespace strategy_util
