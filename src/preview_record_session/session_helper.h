#pragma once

// Preview frames as stills: an 8-bit BGR matrix or image that owns its
// pixels, for photos, thumbnails and colour picking.

#include <QImage>
#include <QSize>
#include <QVideoFrame>
#include <opencv2/core.hpp>

namespace Rureva {

cv::Mat convertQVideoFrameToMat(const QVideoFrame& frame);
QImage convertQVideoFrameToQImage(const QVideoFrame& frame);
// The thumbnail size for a picture of the given size.
QSize ThumbnailSizeFor(int width, int height);

}  // namespace Rureva
