#pragma once

// Pixel buffers of one size and format, made once and handed out again
// when no one holds them any more, so that a warm stream allocates nothing
// per frame. A buffer given out stays valid after its pool is gone.

#include <cstddef>
#include <memory>
#include <vector>

#include "corevideo/corevideo.h"

namespace crv {

// A retained pixel buffer, released when the last holder lets go.
using FramePtr = std::shared_ptr<corevideo::PixelBuffer>;
FramePtr AdoptFrame(corevideo::PixelBuffer* buffer);

class FramePool {
 public:
  // At most `max_buffers` exist at once: a holder that never lets go
  // cannot make the pool grow without end.
  FramePool(size_t width, size_t height, corevideo::OSType format = corevideo::fmt::k32BGRA,
            size_t max_buffers = 16);
  // A buffer nobody else holds, or a new one; none (and `status` says why)
  // when one cannot be made.
  FramePtr Take(corevideo::Return* status = nullptr);
  // Lets go of the buffers that are not in use.
  void Flush();
  size_t Width() const { return width_; }
  size_t Height() const { return height_; }
  // Buffers made by this pool that it still keeps.
  size_t Size() const { return buffers_.size(); }

 private:
  size_t width_, height_;
  corevideo::OSType format_;
  size_t max_buffers_;
  std::vector<FramePtr> buffers_;
};

}  // namespace crv
