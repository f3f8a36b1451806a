#pragma once

// Camera-like frames for the imaging benchmarks.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <opencv2/core.hpp>

#include "corevideo/corevideo.h"

namespace bench_frames {

// A pixel buffer the GPU layer can bind; a benchmark cannot go on without it.
inline corevideo::PixelBuffer* NewBuffer(int width, int height, corevideo::OSType format) {
  corevideo::PixelBufferAttributes attributes;
  attributes.metal_compatible = true;
  corevideo::PixelBuffer* buffer = nullptr;
  if (corevideo::PixelBuffer::Create(width, height, format, &attributes, &buffer) != corevideo::kReturnSuccess) {
    std::fprintf(stderr, "pixel buffer creation failed\n");
    std::abort();
  }
  return buffer;
}

// Fills both planes of a video-range NV12 buffer with texture: gradients,
// fine stripes and noise in luma and chroma.
inline void FillTexturedNv12(corevideo::PixelBuffer* nv12, uint64_t seed) {
  cv::RNG rng(seed);
  for (size_t plane = 0; plane < 2; ++plane) {
    auto* base = static_cast<uint8_t*>(nv12->BaseAddressOfPlane(plane));
    const size_t pitch = nv12->BytesPerRowOfPlane(plane);
    const size_t bytes = nv12->WidthOfPlane(plane) * (plane == 0 ? 1 : 2);
    for (size_t y = 0; y < nv12->HeightOfPlane(plane); ++y) {
      for (size_t x = 0; x < bytes; ++x) {
        const int v = 16 + static_cast<int>((x * 7 + y * 3) % 200) / 2 + ((x / 4 + y / 4) % 2) * 60 + rng.uniform(0, 30);
        base[y * pitch + x] = static_cast<uint8_t>(std::min(v, 235));
      }
    }
  }
}

}  // namespace bench_frames
