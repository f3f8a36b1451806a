/*
 * Converts 8-bit pictures into float tensors, changing the channel order and normalising on the
 * way. A source pixel is first spread to R, G, B, A, then picked into the target format, so any
 * pair of formats works without code of its own. The size is not scaled: pixels are taken one to
 * one from the top left corner.
 */
#include "mnn/image_process.h"

#include <algorithm>

namespace MNN {
namespace CV {

namespace {

// Bytes per source pixel and channels per target pixel. 0 marks a value outside the enum, which
// create turns into null.
int FormatChannels(ImageFormat f) {
  switch (f) {
    case RGBA:
    case BGRA:
      return 4;
    case RGB:
    case BGR:
      return 3;
    case GRAY:
      return 1;
  }
  return 0;
}

// Reads one pixel as R, G, B, A.
void ReadRgba(const uint8_t* p, ImageFormat f, float rgba[4]) {
  switch (f) {
    case RGBA:
      rgba[0] = p[0], rgba[1] = p[1], rgba[2] = p[2], rgba[3] = p[3];
      break;
    case BGRA:
      rgba[0] = p[2], rgba[1] = p[1], rgba[2] = p[0], rgba[3] = p[3];
      break;
    case RGB:
      // Formats without alpha read as fully opaque.
      rgba[0] = p[0], rgba[1] = p[1], rgba[2] = p[2], rgba[3] = 255;
      break;
    case BGR:
      rgba[0] = p[2], rgba[1] = p[1], rgba[2] = p[0], rgba[3] = 255;
      break;
    case GRAY:
      rgba[0] = rgba[1] = rgba[2] = p[0], rgba[3] = 255;
      break;
  }
}

void WritePixel(const float rgba[4], ImageFormat f, float out[4]) {
  switch (f) {
    case RGBA:
      out[0] = rgba[0], out[1] = rgba[1], out[2] = rgba[2], out[3] = rgba[3];
      break;
    case BGRA:
      out[0] = rgba[2], out[1] = rgba[1], out[2] = rgba[0], out[3] = rgba[3];
      break;
    case RGB:
      out[0] = rgba[0], out[1] = rgba[1], out[2] = rgba[2];
      break;
    case BGR:
      out[0] = rgba[2], out[1] = rgba[1], out[2] = rgba[0];
      break;
    case GRAY:
      // The weights add up to 1, so a grey pixel keeps its value; pure red of 255 becomes about
      // 76.2.
      out[0] = 0.299f * rgba[0] + 0.587f * rgba[1] + 0.114f * rgba[2];
      break;
  }
}

}  // namespace

ImageProcess* ImageProcess::create(const Config& config, const Tensor*) {
  if (FormatChannels(config.sourceFormat) == 0 || FormatChannels(config.destFormat) == 0) {
    return nullptr;
  }
  return new ImageProcess(config);
}

ErrorCode ImageProcess::convert(const uint8_t* source, int iw, int ih, int stride,
                                Tensor* dest) const {
  if (source == nullptr || dest == nullptr || iw <= 0 || ih <= 0) return INPUT_DATA_ERROR;
  // Type code 2 is floating point; the loop below writes through a float pointer.
  if (dest->getType().code != 2 || dest->getType().bits != 32) return NOT_SUPPORT;
  const int sc = FormatChannels(config_.sourceFormat);
  const int dc = FormatChannels(config_.destFormat);
  if (dest->channel() != dc || dest->dimensions() != 4) return INPUT_DATA_ERROR;
  const int ow = dest->width();
  const int oh = dest->height();
  // A stride of 0 or less means packed rows: 640 RGB pixels take 1920 bytes.
  const int row = stride > 0 ? stride : iw * sc;
  float* out = dest->host<float>();
  const bool channel_last = dest->getDimensionType() == Tensor::TENSORFLOW;
  const size_t plane = static_cast<size_t>(ow) * oh;
  for (int y = 0; y < oh; ++y) {
    // Past the source's end the last row repeats, and columns do the same below. A smaller target
    // simply crops.
    const int sy = std::min(y, ih - 1);
    for (int x = 0; x < ow; ++x) {
      const int sx = std::min(x, iw - 1);
      float rgba[4] = {0, 0, 0, 0};
      float px[4] = {0, 0, 0, 0};
      ReadRgba(source + static_cast<size_t>(sy) * row + static_cast<size_t>(sx) * sc,
               config_.sourceFormat, rgba);
      WritePixel(rgba, config_.destFormat, px);
      for (int c = 0; c < dc; ++c) {
        // The mean and the factor go by target channel, after the reordering. With mean 127.5 and
        // factor 1/127.5, 255 becomes 1.
        const float v = (px[c] - config_.mean[c]) * config_.normal[c];
        const size_t i = static_cast<size_t>(y) * ow + x;
        // For a 4 x 2 target with 3 channels, pixel x = 2, y = 1 has i = 6; its channel 1 goes to
        // 19 when channels come last and to 14 in planes.
        out[channel_last ? i * dc + c : c * plane + i] = v;
      }
    }
  }
  return NO_ERROR;
}

}  // namespace CV
}  // namespace MNN
