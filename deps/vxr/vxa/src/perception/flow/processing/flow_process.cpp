/*
 * Prepares image pairs for an optical flow model and turns the model's output back into images.
 * Input pixels lie packed, with the channels of a pixel side by side, while the model's maps are
 * planar, one whole channel after another; preprocessing and postprocessing convert between the
 * two and scale the values on the way. The work is split by channel or by image across threads,
 * each writing its own elements, and a call returns only when they have finished. Sizes are
 * checked before raw pointers are used. RemapImage and FlowToImage work on a finished flow, to
 * warp an image or to draw the flow as colours.
 */
#include "perception/flow/processing/flow_process.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "llog/llog_message.h"
#include "util/thread_pool.h"

namespace vxa {
namespace flow {

namespace {

// Also catches an image that has dimensions but no elements, such as 0 x 5.
bool FlowIsEmpty(const cv::Mat& image) { return image.data == nullptr || image.dims == 0 || image.total() == 0; }

size_t FlowBytes(const cv::Mat& image) { return image.total() * image.elemSize(); }

// Negative sizes are raised to 0 before the cast, because -1 as size_t would become a huge count
// and defeat the size checks built on this.
size_t FlowPlane(const FeatureMap<float>& map) {
  return static_cast<size_t>(std::max(map.Height(), 0)) * static_cast<size_t>(std::max(map.Width(), 0));
}

// The 55 colours of the flow colour wheel.
const std::vector<cv::Vec3f>& FlowColourWheel() {
  // Built once, on first use. The segments of 15, 6, 4, 11, 13 and 6 entries each move one
  // component while the other two stay put, and the integer division truncates. Entry 0 is (255,
  // 0, 0), entry 15 is (255, 255, 0) and the last is (255, 0, 43), which leads back to entry 0.
  static const std::vector<cv::Vec3f> wheel = [] {
    std::vector<cv::Vec3f> w;
    for (int i = 0; i < 15; ++i) w.emplace_back(255.0f, static_cast<float>(255 * i / 15), 0.0f);
    for (int i = 0; i < 6; ++i) w.emplace_back(static_cast<float>(255 - 255 * i / 6), 255.0f, 0.0f);
    for (int i = 0; i < 4; ++i) w.emplace_back(0.0f, 255.0f, static_cast<float>(255 * i / 4));
    for (int i = 0; i < 11; ++i) w.emplace_back(0.0f, static_cast<float>(255 - 255 * i / 11), 255.0f);
    for (int i = 0; i < 13; ++i) w.emplace_back(static_cast<float>(255 * i / 13), 0.0f, 255.0f);
    for (int i = 0; i < 6; ++i) w.emplace_back(255.0f, 0.0f, static_cast<float>(255 - 255 * i / 6));
    return w;
  }();
  return wheel;
}

}  // namespace

FlowProcess::FlowProcess(const UPFlowConfig& config) : config_(config) {}

// Returns 2 for a missing frame and 5 for a wrong format or unequal sizes. Emptiness is tested
// first, so a missing frame is not reported as a format error.
int FlowProcess::LegitimacyCheck(const cv::Mat& first, const cv::Mat& second) const {
  auto format_ok = [this](const cv::Mat& m) {
    // The frame must have no gaps between rows, because the converters walk the pixels as one run.
    // The configured channel count is a float, hence the cast.
    return m.isContinuous() && static_cast<float>(m.channels()) == config_.channels;
  };
  // Without a first frame there is nothing to estimate from.
  if (FlowIsEmpty(first) || FlowIsEmpty(second)) return 2;
  if (!format_ok(first) || !format_ok(second)) return 5;
  if (first.cols != second.cols || first.rows != second.rows) return 5;
  return 0;
}

int FlowProcess::LegitimacyCheckGray(const cv::Mat& first, const cv::Mat& second, const cv::Mat& mask) const {
  auto format_ok = [](const cv::Mat& m) { return m.isContinuous() && m.channels() == 1; };
  if (!FlowIsEmpty(first)) {
    if (FlowIsEmpty(second)) return 2;
    if (!format_ok(first) || !format_ok(second)) return 5;
    if (first.size() != second.size()) return 5;
  } else {
    if (FlowIsEmpty(second)) return 2;
    if (!format_ok(second)) return 5;
  }
  // The mask is mandatory: an empty one gives 2, and one with several channels or with gaps
  // between rows gives 5.
  if (FlowIsEmpty(mask)) return 2;
  if (!format_ok(mask)) return 5;
  if (mask.size() != first.size()) return 5;
  return 0;
}

void FlowProcess::FindDynamicInput(const cv::Size& size, cv::Size* out) const {
  if (out == nullptr) return;
  // A non-positive alignment would divide by zero; it means no rounding.
  const int a = config_.size_align > 0 ? config_.size_align : 1;
  // Rounds up to the next multiple of the alignment. With 64, a width of 100 becomes 163 and then
  // 163 - 35 = 128, while 128 becomes 191 and then 191 - 63 = 128, so an exact multiple is left
  // alone.
  const int tw = size.width + a - 1;
  const int th = size.height + a - 1;
  out->width = tw - tw % a;
  out->height = th - th % a;
}

int FlowProcess::Preprocess(const cv::Mat& image, std::shared_ptr<FeatureMap<float>> input, int channels,
                            float range_low, float range_high, float scale, float mean) const {
  if (FlowIsEmpty(image) || !input) return 148;
  if (channels > 0) {
    // The conversion reads H x W pixels of `channels` values from the image
    // and writes `channels` planes: both buffers must hold them.
    const bool as_float = image.type() == CV_MAKETYPE(CV_32F, channels);
    // The sizes come from the map, not from the image. A 4 x 2 map with 3 channels needs 24
    // values, so a float image must hold at least 96 bytes and any other image at least 24.
    const size_t values = FlowPlane(*input) * static_cast<size_t>(channels);
    if (!image.isContinuous() || input->Ptr() == nullptr || values == 0 ||
        FlowBytes(image) < values * (as_float ? sizeof(float) : 1) ||
        static_cast<size_t>(std::max(input->ElementSize(), 0)) < values) {
      return 148;
    }
  }
  // With a channel count of zero or less the checks above are skipped; the converter then returns
  // without writing, and the call still gives 0.
  DataConverterMatToFeatureMap(image, input, channels, range_low, range_high, scale, mean);
  return 0;
}

// The two range arguments are unnamed and have no effect; values are normalised but not clamped.
void FlowProcess::DataConverterMatToFeatureMap(const cv::Mat& image, std::shared_ptr<FeatureMap<float>>& input,
                                               int channels, float, float, float scale, float mean) const {
  if (channels <= 0 || !input) return;
  float* data = input->Ptr();
  const int h = input->Height();
  const int w = input->Width();
  const size_t plane = static_cast<size_t>(h) * w;
  ThreadPool pool(static_cast<size_t>(channels), "");
  // Only an image of exactly this float type is read as floats; every other type is read byte by
  // byte.
  const bool as_float = image.type() == CV_MAKETYPE(CV_32F, channels);
  std::vector<std::future<void>> done;
  for (int i = 0; i < channels; ++i) {
    if (as_float) {
      // Task i starts at the i-th value of the first pixel and steps over whole pixels, writing a
      // plane without gaps. For channel 1 of 3 it reads values 1, 4, 7 and so on into the second
      // plane. The planes do not overlap, so the tasks need no lock.
      done.push_back(pool.enqueue(&FlowProcess::DataConverterSingleChannelFloat,
                                  reinterpret_cast<const float*>(image.data) + i, data + i * plane, h, w, channels, 1,
                                  scale, mean));
    } else {
      done.push_back(pool.enqueue(&FlowProcess::DataConverterSingleChannelUchar,
                                  reinterpret_cast<const uint8_t*>(image.data) + i, data + i * plane, h, w, channels,
                                  1, scale, mean));
    }
  }
  // The tasks hold raw pointers into the image and the map, so both must outlive them. get() waits
  // for each task and rethrows an exception raised in it.
  for (auto& f : done) f.get();
}

namespace {

template <typename T>
void FlowNormalisingCopy(const T* src, float* dst, int rows, int cols, int src_step, int dst_step, float scale,
                         float mean) {
  if (rows <= 0 || cols <= 0) return;
  const size_t n = static_cast<size_t>(rows) * cols;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    dst[0] = (static_cast<float>(src[0]) - mean) * scale;
    dst[dst_step] = (static_cast<float>(src[src_step]) - mean) * scale;
    dst[2 * dst_step] = (static_cast<float>(src[2 * src_step]) - mean) * scale;
    dst[3 * dst_step] = (static_cast<float>(src[3 * src_step]) - mean) * scale;
    src += 4 * src_step;
    dst += 4 * dst_step;
  }
  for (; i < n; ++i) {
    *dst = (static_cast<float>(*src) - mean) * scale;
    src += src_step;
    dst += dst_step;
  }
}

// Scales first and clamps to [low, high] after, then converts to T. For bytes the conversion drops
// the fraction, so 3 * 0.5 is stored as 1, and 200 * 1.5 = 300 with a high of 255 is stored as
// 255. The bounds must therefore fit T, or the clamp does not protect the cast.
template <typename T>
void FlowPackedPlanar(const T* src, T* dst, int src_step, int dst_step, int rows, int cols, float scale, float low,
                      float high) {
  if (rows <= 0 || cols <= 0) return;
  const size_t n = static_cast<size_t>(rows) * cols;
  auto one = [&](size_t k) {
    const float v = std::min(high, std::max(low, static_cast<float>(src[k * src_step]) * scale));
    dst[k * dst_step] = static_cast<T>(v);
  };
  size_t k = 0;
  for (; k + 2 <= n; k += 2) {
    one(k);
    one(k + 1);
  }
  if (k < n) one(k);
}

}  // namespace

// Serves both directions. Preprocessing passes the channel count as source step to unpack pixels;
// postprocessing passes it as destination step to pack planes again.
void FlowProcess::DataConverterSingleChannelFloat(const float* source, float* destination, int rows, int cols,
                                                  int source_step, int destination_step, float scale, float mean) {
  FlowNormalisingCopy(source, destination, rows, cols, source_step, destination_step, scale, mean);
}

void FlowProcess::DataConverterSingleChannelUchar(const uint8_t* source, float* destination, int rows, int cols,
                                                  int source_step, int destination_step, float scale, float mean) {
  FlowNormalisingCopy(source, destination, rows, cols, source_step, destination_step, scale, mean);
}

namespace {

// One 8-bit image copied, normalised, into `planes` planes of the map.
void FlowFillPlanes(const cv::Mat& image, FeatureMap<float>& map, int planes, float scale, float mean) {
  // The image is read as one run of n bytes, and plane p starts at p * n. With n = 6 and three
  // planes, pixel 2 is written to elements 2, 8 and 14.
  const size_t n = FlowPlane(map);
  const uint8_t* src = image.data;
  float* dst = map.Ptr();
  for (size_t i = 0; i < n; ++i) {
    const float v = (static_cast<float>(src[i]) - mean) * scale;
    for (int p = 0; p < planes; ++p) dst[i + p * n] = v;
  }
}

// Checks both images and both maps before either is written, so a refused pair leaves the maps
// unchanged. The caller fixes the number of planes, and the requested channels and both maps must
// agree with it. Each refusal is logged under the name of the calling method and returns 148.
int FlowPreprocessPair(const char* function, const char* empty_text, const cv::Mat& first, const cv::Mat& second,
                       const std::shared_ptr<FeatureMap<float>>& a, const std::shared_ptr<FeatureMap<float>>& b,
                       int channels, int planes, float scale, float mean) {
  if (FlowIsEmpty(first) || FlowIsEmpty(second) || !a || !b) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), function, __LINE__, crv::kError) << empty_text;
    return 148;
  }
  if (channels != planes || a->Channel() != planes || b->Channel() != planes || first.type() != CV_8UC1 ||
      second.type() != CV_8UC1) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), function, __LINE__, crv::kError) << "invalid params";
    return 148;
  }
  // Each image is read as one run of H x W bytes of its map.
  auto fits = [planes](const cv::Mat& m, const FeatureMap<float>& map) {
    return m.isContinuous() && m.total() == FlowPlane(map) && map.Ptr() != nullptr &&
           static_cast<size_t>(std::max(map.ElementSize(), 0)) >= FlowPlane(map) * planes;
  };
  if (!fits(first, *a) || !fits(second, *b)) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), function, __LINE__, crv::kError) << "invalid params";
    return 148;
  }
  // Both fills run at the same time, so the two maps must not share a buffer. The call returns
  // when both are done.
  tbb::parallel_invoke([&] { FlowFillPlanes(first, *a, planes, scale, mean); },
                       [&] { FlowFillPlanes(second, *b, planes, scale, mean); });
  return 0;
}

}  // namespace

// Each single-channel image is repeated into three equal planes, so the channel count passed in
// has to be 3 although the images have one channel.
int FlowProcess::PreprocessBelt(const cv::Mat& first, const cv::Mat& second,
                                std::shared_ptr<FeatureMap<float>> first_input,
                                std::shared_ptr<FeatureMap<float>> second_input, int channels, float scale,
                                float mean) const {
  return FlowPreprocessPair("PreprocessBelt", "invalid params", first, second, first_input, second_input, channels, 3,
                            scale, mean);
}

// Same path as PreprocessBelt, but with a single plane per map, so the channel count must be 1.
int FlowProcess::PreprocessMask(const cv::Mat& first, const cv::Mat& second,
                                std::shared_ptr<FeatureMap<float>> first_input,
                                std::shared_ptr<FeatureMap<float>> second_input, int channels, float scale,
                                float mean) const {
  return FlowPreprocessPair("PreprocessMask", "invalid params!", first, second, first_input, second_input, channels, 1,
                            scale, mean);
}

// The lower bound passed in is ignored and 0 is used instead; only the upper bound takes effect.
void FlowProcess::DataConverterPackedToPlanarSingleChannelUchar(const uint8_t* source, uint8_t* destination,
                                                                int channel, int rows, int cols, int channels,
                                                                float scale, float, float high) {
  FlowPackedPlanar(source + channel, destination + static_cast<size_t>(channel) * rows * cols, channels, 1, rows, cols,
                   scale, 0.0f, high);
}

// Handles one channel per call, so a whole image takes one call for each channel. For channel 2 of
// 3 in a 4 x 5 image it reads from element 40 onwards and writes elements 2, 5, 8 and so on.
void FlowProcess::DataConverterPlanarToPackedSingleChannelUchar(const uint8_t* source, uint8_t* destination,
                                                                int channel, int rows, int cols, int channels,
                                                                float scale, float low, float high) {
  FlowPackedPlanar(source + static_cast<size_t>(channel) * rows * cols, destination + channel, 1, channels, rows, cols,
                   scale, low, high);
}

void FlowProcess::DataConverterPackedToPlanarSingleChannelFloat(const float* source, float* destination, int channel,
                                                                int rows, int cols, int channels, float scale,
                                                                float low, float high) {
  FlowPackedPlanar(source + channel, destination + static_cast<size_t>(channel) * rows * cols, channels, 1, rows, cols,
                   scale, low, high);
}

// Undoes the packed-to-planar float version above when both use a scale of 1 and the values lie
// within the bounds.
void FlowProcess::DataConverterPlanarToPackedSingleChannelFloat(const float* source, float* destination, int channel,
                                                                int rows, int cols, int channels, float scale,
                                                                float low, float high) {
  FlowPackedPlanar(source + static_cast<size_t>(channel) * rows * cols, destination + channel, 1, channels, rows, cols,
                   scale, low, high);
}

namespace {

// The output image must hold `channels` floats per element and the map the
// same number of planes of the image's size.
bool FlowOutputFits(const FeatureMap<float>& map, const cv::Mat& image, int channels) {
  // Accepted without a look at the buffers, because with no channels both postprocessing methods
  // write nothing.
  if (channels <= 0) return true;
  const size_t values = image.total() * static_cast<size_t>(channels);
  return image.isContinuous() && image.depth() == CV_32F &&
         image.total() * static_cast<size_t>(image.channels()) == values && map.Ptr() != nullptr &&
         static_cast<size_t>(std::max(map.ElementSize(), 0)) >= values;
}

}  // namespace

int FlowProcess::PostprocessFlowNet(const std::shared_ptr<FeatureMap<float>>& output, cv::Mat* image, int channels,
                                    float range_low, float range_high, double scale_x, double scale_y) const {
  // The image must already be allocated with its final size and type: its rows and columns decide
  // how much of the map is read, and nothing is allocated here.
  if (!output || image == nullptr || FlowIsEmpty(*image) || !FlowOutputFits(*output, *image, channels)) return 148;
  DataConverterFeatureMapToMatFlowNet(output, image, channels, range_low, range_high, static_cast<float>(scale_x),
                                      static_cast<float>(scale_y));
  return 0;
}

void FlowProcess::DataConverterFeatureMapToMatFlowNet(const std::shared_ptr<FeatureMap<float>>& output,
                                                      cv::Mat* image, int channels, float, float, float scale_x,
                                                      float scale_y) const {
  if (channels <= 0 || !output || image == nullptr) return;
  const float* src = output->Ptr();
  float* dst = reinterpret_cast<float*>(image->data);
  const int rows = image->rows, cols = image->cols;
  const size_t plane = static_cast<size_t>(rows) * cols;
  ThreadPool pool(static_cast<size_t>(channels), "");
  std::vector<std::future<void>> done;
  for (int i = 0; i < channels; ++i) {
    // Channels 0 and 2 hold horizontal movement and the others vertical, so each needs the scale
    // of its own axis. With scales 2 and 3, a vector (1, 1) becomes (2, 3). The mean is passed as
    // 0, which leaves a plain multiplication.
    const float factor = (i == 0 || i == 2) ? scale_x : scale_y;
    done.push_back(pool.enqueue(&FlowProcess::DataConverterSingleChannelFloat, src + i * plane, dst + i, rows, cols, 1,
                                channels, factor, 0.0f));
  }
  for (auto& f : done) f.get();
}

int FlowProcess::PostprocessFlow(const std::shared_ptr<FeatureMap<float>>& output, cv::Mat* image, int channels,
                                 double scale_x, double scale_y) const {
  if (!output || image == nullptr || FlowIsEmpty(*image) || !FlowOutputFits(*output, *image, channels)) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), "PostprocessFlow", __LINE__, crv::kError) << "invalid params!";
    return 148;
  }
  if (channels <= 0) return 0;
  const size_t plane = static_cast<size_t>(image->rows) * image->cols;
  const float* src = output->Ptr();
  float* dst = reinterpret_cast<float*>(image->data);
  // Gives the same layout and scaling as the FlowNet variant, but on TBB's workers instead of a
  // pool made for the call. Iteration k writes only elements k, k + channels and so on: with two
  // channels, element 3 of channel 1 goes to index 7.
  tbb::parallel_for(0, channels, 1, [&](int k) {
    const float factor = static_cast<float>((k == 0 || k == 2) ? scale_x : scale_y);
    for (size_t e = 0; e < plane; ++e) dst[k + e * channels] = factor * src[k * plane + e];
  });
  return 0;
}

void FlowProcess::RemapImage(const cv::Mat& source, const cv::Mat& flow, cv::Mat& destination) const {
  if (FlowIsEmpty(source) || FlowIsEmpty(flow) || flow.type() != CV_32FC2) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), "RemapImage", __LINE__, crv::kError)
        << "remap needs an image and a two-channel float flow";
    // Leaves the caller with an empty image, so an earlier result cannot be mistaken for a new
    // one.
    destination.release();
    return;
  }
  // cv::remap expects absolute positions while the flow holds offsets, so the pixel's own
  // coordinates are added. For pixel (10, 5) with flow (1.5, -2) the source is sampled at (11.5,
  // 3), halfway between columns 11 and 12. The output has the size of the flow, and positions
  // outside the source take the nearest edge pixel.
  cv::Mat map(flow.rows, flow.cols, CV_32FC2);
  for (int y = 0; y < flow.rows; ++y) {
    const auto* f = flow.ptr<cv::Vec2f>(y);
    auto* m = map.ptr<cv::Vec2f>(y);
    for (int x = 0; x < flow.cols; ++x) m[x] = cv::Vec2f(static_cast<float>(x) + f[x][0], static_cast<float>(y) + f[x][1]);
  }
  cv::remap(source, destination, map, cv::Mat(), cv::INTER_LINEAR, cv::BORDER_REPLICATE, cv::Scalar());
}

// The caller must supply an 8-bit, three-channel image of the flow's size; otherwise the call logs
// an error and leaves the image as it was.
void FlowProcess::FlowToImage(const cv::Mat& flow, cv::Mat& image) const {
  if (FlowIsEmpty(flow) || flow.type() != CV_32FC2 || image.type() != CV_8UC3 || image.size() != flow.size()) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), "FlowToImage", __LINE__, crv::kError)
        << "FlowToImage needs a two-channel float flow and an 8-bit colour image of its size";
    return;
  }
  // Works on a copy, because invalid vectors are set to zero below and the caller's flow must stay
  // intact.
  cv::Mat copy = flow.clone();
  // Starts just above zero so that a flow without any movement does not divide by zero further
  // down.
  float longest = 1e-10f;
  for (int i = 0; i < copy.rows; ++i) {
    auto* row = copy.ptr<cv::Vec2f>(i);
    for (int j = 0; j < copy.cols; ++j) {
      const float r = std::sqrt(row[j][0] * row[j][0] + row[j][1] * row[j][1]);
      // A vector that is not a number has no direction on the wheel (its
      // index would fall anywhere): it is as invalid as a huge one.
      if (r > 100000.0f || std::isnan(r)) {
        row[j] = cv::Vec2f(0.0f, 0.0f);
      } else {
        // Only valid vectors count towards the longest one, so a single wild value does not wash
        // out the rest of the picture.
        longest = std::max(longest, r);
      }
    }
  }
  const auto& wheel = FlowColourWheel();
  const int ncols = static_cast<int>(wheel.size());
  for (int i = 0; i < copy.rows; ++i) {
    const auto* row = copy.ptr<cv::Vec2f>(i);
    auto* out = image.ptr<cv::Vec3b>(i);
    for (int j = 0; j < copy.cols; ++j) {
      const float u = row[j][0], v = row[j][1];
      // Lengths are relative to the longest vector of this flow, so the same movement can get
      // different colours in different frames.
      const float r = std::sqrt(u * u + v * v) / longest;
      const float a = std::atan2(-v, -u);
      // Maps the angle from [-pi, pi] to a position between 0 and 54 on the wheel. A vector (-1,
      // 0) has angle 0 here, since both signs are flipped, and lands on entry 27, which is (0,
      // 209, 255).
      const float fk = (a / 3.1415925f + 1.0f) * 0.5f * static_cast<float>(ncols - 1);
      int k0 = static_cast<int>(std::floor(fk));
      const float f = fk - static_cast<float>(k0);
      // The divisor lies just below pi, so an angle of -pi lands just below
      // entry 0: the wheel is circular.
      if (k0 < 0) k0 += ncols;
      // Wraps from entry 54 back to 0, so the last colour blends into the first.
      const int k1 = (k0 + 1) % ncols;
      for (int b = 0; b < 3; ++b) {
        float c = (1.0f - f) * wheel[k0][b] / 255.0f + f * wheel[k1][b] / 255.0f;
        // Fades towards white as the vector gets shorter: length 0 gives 1 in each component, so a
        // still pixel is white, and the longest vector gets the full wheel colour.
        c = r <= 1.0f ? 1.0f - (1.0f - c) * r : c * 0.75f;
        // Wheel component b goes to channel b without a swap, so entry 0 puts its 255 in channel
        // 0. The cast drops the fraction.
        out[j][b] = static_cast<uint8_t>(c * 255.0f);
      }
    }
  }
}

}  // namespace flow
}  // namespace vxa
