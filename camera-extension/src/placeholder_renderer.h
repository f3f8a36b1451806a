#pragma once

// The picture the virtual camera shows while no camera frame is available:
// the landscape or portrait placeholder file stretched to the frame, drawn
// once per frame layout into a cache; without a readable file the frame is
// black. The build makes both files (make_placeholder_pictures.py).

#include <string>
#include <vector>

#include "corevideo/corevideo.h"

namespace crv {

class PlaceholderRenderer {
 public:
  // `folder` holds "placeholder.png" and "v_placeholder.png".
  explicit PlaceholderRenderer(std::string folder);
  // False only when the buffer is absent or not BGRA.
  bool FillPixelBuffer(corevideo::PixelBuffer* buffer);

 private:
  void RebuildCache(size_t width, size_t height, size_t bytes_per_row);

  std::string folder_;
  std::vector<uint8_t> cache_;
  size_t cache_width_ = 0, cache_height_ = 0, cache_bytes_per_row_ = 0;
};

}  // namespace crv
