/*
 * Runs image filters on the CPU with OpenCV behind kernel objects that are encoded into command
 * buffers. Each factory checks the arguments it restricts, lets Make build the object and then
 * stores the parameters its kind uses. encode queues a closure holding the kernel and both
 * textures; when that runs, Apply copies the source into a float matrix, performs the operation
 * for the kind and writes the result to the destination. Apply does not check the parameters
 * again, so it relies on what the factories refused.
 */
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "mtl/mps.h"

namespace mtl {
namespace mps {

namespace {

// An odd size gives the window a centre pixel, which the centred anchors and the width_ / 2 radii
// in Apply depend on.
bool OddPositive(int n) { return n > 0 && (n % 2) == 1; }

cv::Mat TextureToMat(Texture* t, int channels) {
  cv::Mat m(t->height(), t->width(), CV_32FC(channels));
  std::vector<float4> pixels(static_cast<size_t>(t->width()));
  for (int y = 0; y < t->height(); ++y) {
    t->ReadRow(0, y, t->width(), pixels.data());
    auto* row = m.ptr<float>(y);
    for (int x = 0; x < t->width(); ++x) {
      for (int c = 0; c < channels; ++c) row[x * channels + c] = pixels[x][c];
    }
  }
  return m;
}

// Replaces the first channels of each pixel; the others keep their values.
void MatToTexture(const cv::Mat& m, Texture* t) {
  const int channels = m.channels();
  // Only the top-left area common to both is written: a 100x80 result in a 64x64 texture fills
  // 64x64, and a larger texture keeps its remaining pixels.
  const int h = std::min(m.rows, t->height()), w = std::min(m.cols, t->width());
  if (w <= 0) return;
  std::vector<float4> pixels(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    const auto* row = m.ptr<float>(y);
    t->ReadRow(0, y, w, pixels.data());
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) pixels[x][c] = row[x * channels + c];
    }
    t->WriteRow(pixels.data(), 0, y, w);
  }
}

}  // namespace

ImageKernel::~ImageKernel() = default;

ImageKernel* ImageKernel::Make(Device* device, Kind kind) {
  // The factories test their arguments before coming here, so a rejected call does not use up an
  // injected failure.
  if (device == nullptr || TakeFailure(hooks().fail_kernel_object)) return nullptr;
  auto* k = new ImageKernel();
  k->device_ = Ref<Device>::Share(device);
  k->kind_ = kind;
  return k;
}

ImageKernel* ImageKernel::NewConvolution(Device* device, int width, int height, const float* weights) {
  if (!OddPositive(width) || !OddPositive(height) || weights == nullptr) return nullptr;
  ImageKernel* k = Make(device, kConvolution);
  if (k == nullptr) return nullptr;
  k->width_ = width;
  k->height_ = height;
  // Copied row by row, so the caller's width * height floats need not outlive the call.
  k->weights_.assign(weights, weights + width * height);
  return k;
}

ImageKernel* ImageKernel::NewBox(Device* device, int width, int height) {
  if (!OddPositive(width) || !OddPositive(height)) return nullptr;
  ImageKernel* k = Make(device, kBox);
  if (k == nullptr) return nullptr;
  k->width_ = width;
  k->height_ = height;
  return k;
}

ImageKernel* ImageKernel::NewGaussianBlur(Device* device, float sigma) {
  // The negated comparison refuses NaN along with zero and negative values.
  if (!(sigma > 0.f)) return nullptr;
  ImageKernel* k = Make(device, kGaussianBlur);
  if (k != nullptr) k->sigma_ = sigma;
  return k;
}

ImageKernel* ImageKernel::NewBilinearScale(Device* device) { return Make(device, kBilinearScale); }

ImageKernel* ImageKernel::NewThresholdBinary(Device* device, float threshold, float maximum) {
  ImageKernel* k = Make(device, kThresholdBinary);
  if (k == nullptr) return nullptr;
  k->threshold_ = threshold;
  k->maximum_ = maximum;
  return k;
}

ImageKernel* ImageKernel::NewDilate(Device* device, int width, int height, const float* values) {
  if (!OddPositive(width) || !OddPositive(height) || values == nullptr) return nullptr;
  ImageKernel* k = Make(device, kDilate);
  if (k == nullptr) return nullptr;
  k->width_ = width;
  k->height_ = height;
  k->weights_.assign(values, values + width * height);
  return k;
}

void ImageKernel::encode(CommandBuffer* command_buffer, Texture* source, Texture* destination) {
  if (command_buffer == nullptr || source == nullptr || destination == nullptr ||
      command_buffer->hasOpenEncoder()) {
    return;
  }
  // The closure owns references, so the caller may release the kernel and both textures before it
  // runs.
  Ref<ImageKernel> self = Ref<ImageKernel>::Share(this);
  Ref<Texture> s = Ref<Texture>::Share(source), d = Ref<Texture>::Share(destination);
  command_buffer->AddCommand([self, s, d] { self->Apply(s.get(), d.get()); });
}

void ImageKernel::Apply(Texture* source, Texture* destination) const {
  const int channels = std::min(PixelFormatChannels(source->pixelFormat()), 4);
  if (channels == 0 || PixelFormatChannels(destination->pixelFormat()) == 0) return;
  // This is a copy of the pixels, so source and destination may be the same texture.
  const cv::Mat src = TextureToMat(source, channels);
  const int border = edge_mode_ == kEdgeModeZero ? cv::BORDER_CONSTANT : cv::BORDER_REPLICATE;
  cv::Mat dst;
  switch (kind_) {
    case kConvolution: {
      // The matrix only wraps weights_ without copying; the const_cast serves the constructor, and
      // filter2D does not write to its kernel.
      cv::Mat kernel(height_, width_, CV_32F, const_cast<float*>(weights_.data()));
      cv::filter2D(src, dst, CV_32F, kernel, cv::Point(-1, -1), 0, border);
      break;
    }
    case kBox:
      cv::boxFilter(src, dst, CV_32F, cv::Size(width_, height_), cv::Point(-1, -1), true, border);
      break;
    case kGaussianBlur:
      // With a zero size OpenCV derives the window from sigma.
      cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma_, sigma_, border);
      break;
    case kBilinearScale:
      // The only kind whose result takes the destination's size; the others keep the source's.
      cv::resize(src, dst, cv::Size(destination->width(), destination->height()), 0, 0, cv::INTER_LINEAR);
      break;
    case kThresholdBinary:
      cv::threshold(src, dst, threshold_, maximum_, cv::THRESH_BINARY);
      break;
    case kDilate: {
      // Maximum over the window of the source minus the kernel value there.
      const int rx = width_ / 2, ry = height_ / 2;
      cv::Mat padded;
      // Padding by the radius keeps every shifted window inside the matrix: for width 3, rx is 1
      // and i runs over 0..2, meaning source offsets -1..+1.
      cv::copyMakeBorder(src, padded, ry, ry, rx, rx, border, cv::Scalar::all(0));
      // Starting from the lowest finite float lets the first window position replace it, even
      // where the values are negative.
      dst = cv::Mat(src.size(), src.type(), cv::Scalar::all(-FLT_MAX));
      for (int j = 0; j < height_; ++j) {
        for (int i = 0; i < width_; ++i) {
          cv::Mat shifted = padded(cv::Rect(i, j, src.cols, src.rows)) - cv::Scalar::all(weights_[j * width_ + i]);
          cv::max(dst, shifted, dst);
        }
      }
      break;
    }
  }
  MatToTexture(dst, destination);
}

}  // namespace mps
}  // namespace mtl
