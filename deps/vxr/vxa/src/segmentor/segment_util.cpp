/*
 * Fits images to a model's input size, turns raw model output into label masks, mattes and
 * probability images, and cuts or joins 4-D float tensors. The functions keep no state between
 * calls. The map readers write into the caller's matrix and return 0 or an error code, and the two
 * tensor functions create a new tensor that the caller must delete. The tensor functions share
 * small helpers that check for 32-bit float data in host memory and allocate the result.
 */
#include "segmentor/segment_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "mnn/tensor.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

cv::Mat SegmentPreprocess(const cv::Mat& image, const cv::Size& size, float* scale, float* pad_w, float* pad_h,
                          bool keep_ratio) {
  if (image.empty() || size.width <= 0 || size.height <= 0) return cv::Mat();
  if (!keep_ratio) {
    cv::Mat out;
    cv::resize(image, out, size, 0, 0, cv::INTER_LINEAR);
    return out;
  }
  // An image of the right size comes back as a header on the same pixels, so writing to the result
  // also changes the caller's image.
  if (image.rows == size.height && image.cols == size.width) {
    if (scale) *scale = 1.0f;
    if (pad_w) *pad_w = 0.0f;
    if (pad_h) *pad_h = 0.0f;
    return image;
  }
  const float fy = static_cast<float>(size.height) / static_cast<float>(image.rows);
  const float fx = static_cast<float>(size.width) / static_cast<float>(image.cols);
  // The side that shrinks more sets the scale, so the other one fits as well. A 640 x 480 image
  // for 320 x 320 has ratios 2 and 1.5, takes s = 0.5 and becomes 320 x 240, which leaves 40 rows
  // of border above and below.
  const float s = static_cast<float>(image.rows) / static_cast<float>(size.height) >
                          static_cast<float>(image.cols) / static_cast<float>(size.width)
                      ? fy
                      : fx;
  if (scale) *scale = s;
  cv::Mat resized;
  if (s == 1.0f) {
    resized = image.clone();
  } else {
    cv::resize(image, resized, cv::Size(), s, s, cv::INTER_LINEAR);
  }
  const float pw = static_cast<float>(size.width - resized.cols) * 0.5f;
  const float ph = static_cast<float>(size.height - resized.rows) * 0.5f;
  if (pad_w) *pad_w = pw;
  if (pad_h) *pad_h = ph;
  cv::Mat out;
  // Adding 0.5 before the cut to int gives the odd pixel to the far side: a gap of 5 rows makes ph
  // 2.5, so 2 rows go on top and 3 below.
  cv::copyMakeBorder(resized, out, static_cast<int>(ph), static_cast<int>(ph + 0.5f), static_cast<int>(pw),
                     static_cast<int>(pw + 0.5f), cv::BORDER_CONSTANT, cv::Scalar(127, 127, 127, 0));
  return out;
}

int FeatureMapToSeg(const FeatureMap<unsigned int>& map, cv::Mat& out) {
  out = cv::Mat::zeros(map.Height(), map.Width(), CV_8UC1);
  for (int y = 0; y < out.rows; ++y) {
    auto* row = out.ptr<uint8_t>(y);
    // Labels above 255 wrap around: 257 is stored as 1.
    for (int x = 0; x < out.cols; ++x) row[x] = static_cast<uint8_t>(map.At(0, 0, y, x) & 0xFFu);
  }
  return 0;
}

int FeatureMapToSeg(const FeatureMap<float>& map, cv::Mat& out, int channels) {
  // Asking for no channels counts as success and leaves the caller's matrix as it was.
  if (channels < 1) return 0;
  // OpenCV packs the channel count into the matrix type, so a count above CV_CN_MAX has no valid
  // type.
  if (channels > map.Channel() || channels > CV_CN_MAX) {
    VXA_LOGE("feature map of %d channels cannot give %d", map.Channel(), channels);
    return 148;
  }
  const int h = map.Height(), w = map.Width();
  const int type = CV_MAKETYPE(CV_32F, channels);
  // A larger channel count writes into the caller's matrix; one of another
  // shape is replaced rather than overrun.
  // Every element is written below, so a new matrix needs no clearing.
  if (channels <= 3 || out.rows != h || out.cols != w || out.type() != type || !out.isContinuous()) {
    out = cv::Mat(h, w, type);
  }
  auto* data = reinterpret_cast<float*>(out.data);
  const size_t plane = static_cast<size_t>(h) * w;
  // The maps hold their planes one after another: a one-channel matte is a
  // single copy.
  if (channels == 1 && map.Ptr() != nullptr && static_cast<size_t>(std::max(map.ElementSize(), 0)) >= plane) {
    std::memcpy(data, map.Ptr(), plane * sizeof(float));
    return 0;
  }
  for (int c = 0; c < channels; ++c) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The channels of one pixel lie side by side: with 4 columns and 2 channels, channel 1 at
        // row 1, column 2 goes to (4 + 2) * 2 + 1 = 13.
        data[(static_cast<size_t>(y) * out.cols + x) * channels + c] = map.At(0, c, y, x);
      }
    }
  }
  return 0;
}

int PostProcessSegWithBlur(const FeatureMap<float>& map, cv::Mat& out) {
  const int h = map.Height(), w = map.Width();
  out = cv::Mat::zeros(h, w, CV_32FC1);
  const cv::Mat g = cv::getGaussianKernel(3, 2.0, CV_32F);
  // The product of the 1-D kernel with its transpose gives 3 x 3 weights that sum to 1. Near the
  // border some of them fall away: a map of ones gives about 0.68 along an edge and 0.46 in a
  // corner.
  const cv::Mat kernel = g * g.t();
  for (int y = 0; y < h; ++y) {
    auto* row = out.ptr<float>(y);
    for (int x = 0; x < w; ++x) {
      float sum = 0.0f;
      for (int dy = -1; dy <= 1; ++dy) {
        const int yy = y + dy;
        if (yy < 0 || yy >= h) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx;
          if (xx < 0 || xx >= w) continue;
          const float v = map.At(0, 0, yy, xx);
          // Negative values fall under this limit too and add nothing to the sum.
          if (static_cast<double>(v) < 0.000001) continue;
          sum += kernel.at<float>(dy + 1, dx + 1) * v;
        }
      }
      row[x] = sum;
    }
  }
  return 0;
}

int PersonWhiteboardFeatureMapToSeg(const FeatureMap<float>& map, cv::Mat& out, int width, int height,
                                    const TensorFormat& format) {
  if (map.Channel() != 2 || width <= 0 || height <= 0) {
    VXA_LOGE("person-whiteboard map needs two channels, has %d", map.Channel());
    return 148;
  }
  cv::Mat two;
  if (ConvertFeatureMap2Mat(map, format, &two) != 0 || two.channels() != 2) return 148;
  cv::Mat resized;
  // The two scores are interpolated before they are compared, so the border between the classes
  // can fall between map pixels instead of following enlarged label blocks.
  cv::resize(two, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  // A matrix that already fits is cleared and kept, so the caller's buffer stays the one in use.
  if (out.data != nullptr && !out.empty() && out.rows == height && out.cols == width && out.type() == CV_8UC1) {
    out.setTo(0);
  } else {
    out = cv::Mat::zeros(height, width, CV_8UC1);
  }
  for (int y = 0; y < height; ++y) {
    const auto* src = resized.ptr<cv::Vec2f>(y);
    auto* dst = out.ptr<uint8_t>(y);
    for (int x = 0; x < width; ++x) dst[x] = (src[x][0] > src[x][1]) ? 0 : 1;
  }
  return 0;
}

int LicensePlateFeatureMapToSeg(const FeatureMap<float>& map, cv::Mat& out, int width, int height, bool& found) {
  const int w = map.Width(), h = map.Height(), c = map.Channel();
  // The exact count matters because channel 1 is reached by pointer, one plane of w * h values
  // after channel 0.
  if (map.ElementSize() != w * h * c || c < 2 || w <= 0 || h <= 0 || map.Ptr() == nullptr) {
    VXA_LOGI("seg feature map not correct, width %d, height %d, channel %d !", w, h, c);
    return 280;
  }
  const size_t n = static_cast<size_t>(w) * h;
  const float* p0 = map.Ptr();
  const float* p1 = map.Ptr() + n;
  if (!(out.data != nullptr && out.rows == h && out.cols == w && out.type() == CV_8UC1 && out.isContinuous())) {
    out.create(h, w, CV_8UC1);
  }
  size_t count = 0;
  auto* dst = out.ptr<uint8_t>();
  for (size_t i = 0; i < n; ++i) {
    // The negated comparison counts equal scores as plate.
    const bool plate = !(p0[i] > p1[i]);
    dst[i] = plate ? 255 : 0;
    count += plate ? 1 : 0;
  }
  const float ratio = static_cast<float>(count) / static_cast<float>(n);
  // In a 100 x 100 map 20 plate pixels give 0.002 and count as found, 10 give 0.001 and do not.
  // The mask is built and 0 returned in both cases, so callers have to look at the flag.
  found = static_cast<double>(ratio) >= 0.0016;
  cv::Mat big;
  // Smoothing at double size turns the hard 0/255 steps into a ramp, and the dilation then widens
  // the plate by one pixel, which is half a map pixel.
  cv::resize(out, big, cv::Size(2 * w, 2 * h), 0, 0, cv::INTER_LINEAR);
  cv::GaussianBlur(big, big, cv::Size(5, 5), 0);
  cv::dilate(big, big, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  // Without a positive target size the mask stays at twice the map size.
  if (width > 0 && height > 0) {
    cv::resize(big, out, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  } else {
    out = big;
  }
  return 0;
}

namespace {

// Approximates e^v by building the bits of a float. The factor 1.442695 turns the exponent into a
// power of two, and 2^23 moves its whole part into the exponent bits and its fraction into the
// mantissa. For v = 0 the fraction .942017 gives 1.942017 / 2, about 0.971 instead of 1, so
// results are good for ratios rather than as exact values.
float SegFastExp(float v) {
  const float t = (v * 1.442695f + 126.942017f) * 8388608.0f;
  const uint32_t bits = static_cast<uint32_t>(t);
  float out;
  std::memcpy(&out, &bits, sizeof(out));
  return out;
}

bool SegReadShape(const MNN::Tensor* t, std::vector<int>& shape) {
  if (t == nullptr || t->dimensions() != 4) return false;
  const auto type = t->getType();
  // Type code 2 with 32 bits is a plain float. The shape is written only once the tensor has
  // passed, host memory included.
  if (type.code != 2 || type.bits != 32 || t->host<float>() == nullptr) return false;
  shape = t->shape();
  return true;
}

MNN::Tensor* SegCreateTensor(const std::vector<int>& shape) {
  // With a null data pointer the tensor allocates its own memory, and CAFFE lays it out as N, C,
  // H, W.
  return MNN::Tensor::create(shape, MNN::halide_type_of<float>(), nullptr, MNN::Tensor::CAFFE);
}

void SegSplit(const float* source, float* result, int d0, int d1, int d2, int d3, int begin, int axis,
           const std::vector<int>& source_shape, const std::vector<int>& result_shape) {
  if (d0 < 1 || d1 < 1 || d2 < 1 || d3 < 1) return;
  (void)result_shape;
  // The strides come from the source shape, since the result may be narrower. For a 1 x 4 x 2 x 3
  // source they are 24, 6, 3 and 1, so a cut on axis 1 from 2 starts reading at 2 * 6 = 12.
  const size_t s3 = 1, s2 = static_cast<size_t>(source_shape[3]), s1 = s2 * source_shape[2],
               s0 = s1 * source_shape[1];
  size_t out = 0;
  for (int i0 = 0; i0 < d0; ++i0) {
    for (int i1 = 0; i1 < d1; ++i1) {
      for (int i2 = 0; i2 < d2; ++i2) {
        const size_t base = (i0 + (axis == 0 ? begin : 0)) * s0 + (i1 + (axis == 1 ? begin : 0)) * s1 +
                            (i2 + (axis == 2 ? begin : 0)) * s2 + (axis == 3 ? begin : 0) * s3;
        // A run along the last axis is contiguous even when that axis is cut, because begin only
        // moves its start.
        std::memmove(result + out, source + base, static_cast<size_t>(d3) * sizeof(float));
        out += static_cast<size_t>(d3);
      }
    }
  }
}

}  // namespace

int SkyModelFeatureMapToAlpha(const FeatureMap<float>& map, cv::Mat& alpha) {
  if (map.Channel() < 2) {
    VXA_LOGE("sky map needs two channels, has %d", map.Channel());
    return 148;
  }
  alpha = cv::Mat::zeros(map.Height(), map.Width(), CV_32FC1);
  for (int y = 0; y < alpha.rows; ++y) {
    auto* row = alpha.ptr<float>(y);
    for (int x = 0; x < alpha.cols; ++x) {
      const float a = map.At(0, 0, y, x), b = map.At(0, 1, y, x);
      // Taking the larger score off both leaves exponents of at most 0, so large scores cannot
      // overflow. Equal scores give the same approximate value twice and thus exactly 0.5.
      const float m = a > b ? a : b;
      const float eb = SegFastExp(b - m);
      row[x] = eb / (SegFastExp(a - m) + eb);
    }
  }
  return 0;
}

int SplitMNNTensor(const MNN::Tensor* source, MNN::Tensor*& result, int axis, int begin, int end) {
  std::vector<int> shape;
  if (!SegReadShape(source, shape)) {
    VXA_LOGE("split needs a 4-D float tensor");
    result = nullptr;
    return 280;
  }
  std::vector<int> out_shape(4, 0);
  // An axis outside 0 to 3 matches no index, so the tensor gets the full source shape before 280
  // is returned.
  for (int i = 0; i < 4; ++i) out_shape[i] = (i == axis) ? end - begin : shape[i];
  result = SegCreateTensor(out_shape);
  if (axis < 0 || axis > 3) return 280;
  if (begin < 0 || begin > end || shape[axis] < end || result == nullptr) return 281;
  SegSplit(source->host<float>(), result->host<float>(), out_shape[0], out_shape[1], out_shape[2], out_shape[3],
        begin, axis, shape, out_shape);
  return 0;
}

int ConcatMNNTensor(const MNN::Tensor* first, const MNN::Tensor* second, MNN::Tensor*& result, int axis) {
  // The refusals before the tensor is created leave result as the caller passed it, unlike the
  // split, which sets it to null for a source it cannot read.
  if (axis < 0 || axis > 3) return 282;
  std::vector<int> a, b;
  if (!SegReadShape(first, a) || !SegReadShape(second, b)) {
    VXA_LOGE("concat needs two 4-D float tensors");
    return 282;
  }
  for (int i = 0; i < 4; ++i) {
    if (i != axis && a[i] != b[i]) return 283;
  }
  std::vector<int> shape = a;
  shape[axis] = a[axis] + b[axis];
  result = SegCreateTensor(shape);
  if (result == nullptr) return 283;
  // The axes before the joined one count the blocks, the rest give the length of a run in each
  // input. Joining 1 x 2 x 2 x 3 and 1 x 2 x 2 x 1 on axis 3 makes 4 blocks, each with 3 values
  // from the first and 1 from the second.
  size_t outer = 1;
  for (int i = 0; i < axis; ++i) outer *= static_cast<size_t>(a[i]);
  size_t run_a = 1, run_b = 1;
  for (int i = axis; i < 4; ++i) {
    run_a *= static_cast<size_t>(a[i]);
    run_b *= static_cast<size_t>(b[i]);
  }
  const float* pa = first->host<float>();
  const float* pb = second->host<float>();
  float* out = result->host<float>();
  for (size_t o = 0; o < outer; ++o) {
    // An input with no extent has a run of 0 and adds nothing, so its data pointer is not used.
    if (run_a > 0) std::memcpy(out, pa + o * run_a, run_a * sizeof(float));
    out += run_a;
    if (run_b > 0) std::memcpy(out, pb + o * run_b, run_b * sizeof(float));
    out += run_b;
  }
  return 0;
}

}  // namespace vxa
