/*
 * Turns a person mask into a circle-of-confusion map and renders a portrait blur from it on the
 * CPU. The three-image BokehProcess stops once a map and the frame are stored in coc_ and image_.
 * The overload with a level runs a fixed chain: RenderChecked fills coc_ and image_, a blur step
 * writes result_, and in blur mode 0 a composite step puts the sharp person back at the frame's
 * size. The steps pass data through these members instead of arguments, so their order matters and
 * a blur step called alone works on whatever the last computation left there.
 */
#include "application/bokeh/bokeh.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "application/bokeh/blur_tools.h"
#include "application/bokeh/bokeh_guard.h"
#include "application/bokeh/bokeh_math.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {
namespace bokeh {

namespace {

using detail::BokehStopwatch;
using detail::SchraudolphExp;
using detail::TruncateToByte;

// Tests layout only: the values are not inspected, and the mask may have another size than the
// frame because the render path resizes it.
bool RendererMaskUsable(const cv::Mat& m) {
  return m.data != nullptr && m.dims == 2 && !m.empty() && m.type() == CV_32FC1;
}

// Source weight of the composite for a sharpness a strictly between 0 and 1:
// a sigmoid centred at 0.7.
inline float RendererBlendWeight(float a) {
  // For a = 0.9 this gives s = -2, exp(-2) is about 0.135 and the weight about 0.88; at a = 0.7 it
  // is one half.
  const float s = static_cast<float>((static_cast<double>(a) - 0.7) * -10.0);
  return static_cast<float>(1.0 / (SchraudolphExp(s) + 1.0));
}

// Composite of one byte: the frame's where sharp, the blurred one where not.
inline void RendererBlend(const unsigned char* frame, unsigned char* blurred, int channels, float a) {
  // The result is written over the blurred byte, so a fully blurred pixel already holds its final
  // value and needs no work.
  if (a <= 0.0f) return;
  if (a >= 1.0f) {
    for (int k = 0; k < channels; ++k) blurred[k] = frame[k];
    return;
  }
  const float w = RendererBlendWeight(a);
  for (int k = 0; k < channels; ++k) {
    blurred[k] = TruncateToByte(static_cast<float>(frame[k]) * w + static_cast<float>(blurred[k]) * (1.0f - w));
  }
}

// Running totals behind the logged averages. The instance is a function-level static, so all Bokeh
// objects add to the same totals and the mutex guards them.
struct RendererCocStats {
  std::mutex mutex;
  double count = 0.0;
  double coc_total = 0.0;
};

struct RendererRenderStats {
  std::mutex mutex;
  double count = 0.0;
  double coc_total = 0.0;
  double blur_total = 0.0;
  double remap_total = 0.0;
};

}  // namespace

Bokeh::Bokeh(const BlurConfig& config) : config_(config), image_format_(config.image_format) {}

// Checks the mask, and the depth map only in blur mode 3, then leaves the map in coc_ for
// SendToBlur. Nothing is blurred here and result_ is not touched.
int Bokeh::BokehProcess(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& depth) {
  if (!RendererMaskUsable(mask)) {
    VXA_LOGE("Bokeh: person mask is not a non-empty 1-channel float image\n");
    return kBokehInvalidInput;
  }
  const bool depth_mode = config_.blur_mode == 3;
  if (depth_mode && !RendererMaskUsable(depth)) {
    VXA_LOGE("Bokeh: depth map is not a non-empty 1-channel float image\n");
    return kBokehInvalidInput;
  }
  static RendererCocStats stats;
  const BokehStopwatch watch;
  const int status = depth_mode ? GetCocDepth(frame, mask, depth) : GetCocCuda(frame, mask);
  if (status != 0) return status;
  const double ms = watch.ElapsedMs();
  double average = 0.0;
  {
    // Sum and count are updated and divided under one lock, so the average belongs to a consistent
    // pair.
    std::lock_guard<std::mutex> lock(stats.mutex);
    stats.count += 1.0;
    stats.coc_total += ms;
    average = stats.coc_total / stats.count;
  }
  VXA_LOG_ALWAYS("Bokeh: GetCoc: %.2f, -->[AVG]: GetCoc: %.2f\n", ms, average);
  return 0;
}

// Collects the first reason to refuse, so a single log line covers every case. The format is
// tested first because FrameFitsFormat and the later tests depend on it. A refusal happens before
// any member is changed.
int Bokeh::BokehProcess(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& /*unused*/, int level) {
  const char* why = nullptr;
  if (image_format_ != 0 && image_format_ != 1) {
    why = "image format is neither 0 (BGR) nor 1 (I420)";
  } else if (!detail::FrameFitsFormat(frame, image_format_)) {
    why = image_format_ == 0 ? "frame is not a non-empty 8-bit BGR image"
                             : "frame is not a continuous 8-bit I420 image of 3H/2 rows by W, W and H even";
  } else if (!RendererMaskUsable(mask)) {
    why = "person mask is not a non-empty 1-channel float image";
  } else if (level < 1) {
    why = "blur level below 1";
  } else if (image_format_ == 1 && config_.method != 0) {
    why = "I420 frames are blurred only with method 0";
  }
  if (why != nullptr) {
    VXA_LOGE("Bokeh Process refused: %s (%d x %d, type %d, level %d)\n", why, frame.cols, frame.rows, frame.type(),
             level);
    return kBokehInvalidInput;
  }
  return detail::BokehGuarded("Bokeh::BokehProcess", [&] { return RenderChecked(frame, mask, level); });
}

// Expects inputs already checked by the caller. It stores level_, image_ and coc_ before calling
// the blur step, which reads them as members.
int Bokeh::RenderChecked(const cv::Mat& frame, const cv::Mat& mask, int level) {
  static RendererRenderStats stats;
  const BokehStopwatch watch;
  level_ = level;
  // Chosen once, from the first frame rendered, and kept afterwards: a 1920 x 1080 frame gives 480
  // x 272, while a portrait or square one gives 272 x 480. Later frames of another orientation are
  // still scaled to that size, and GetCocCpu relies on it too.
  if (work_size_.width <= 0 || work_size_.height <= 0) {
    work_size_ = frame.cols > frame.rows ? cv::Size(480, 272) : cv::Size(272, 480);
  }
  const int mode = config_.blur_mode;
  cv::Mat work;
  if (mode != 0) {
    // Shares the caller's pixels without a copy. The blur step later converts image_ to float,
    // which allocates a new buffer, so the caller's frame is not written.
    work = frame;
  } else if (image_format_ == 1) {
    // An I420 image has half as many rows again as its luma plane: a working height of 272 becomes
    // 408 rows.
    ResizeYuvI420(frame, work, work_size_.width, (3 * work_size_.height) / 2);
  } else {
    cv::resize(frame, work, work_size_, 0, 0, cv::INTER_LINEAR);
  }
  cv::Mat work_mask;
  if (image_format_ == 1) {
    // The map covers the luma plane only, so 408 I420 rows give 272 map rows. The blur step
    // refuses any other size.
    cv::resize(mask, work_mask, cv::Size(work.cols, (2 * work.rows) / 3), 0, 0, cv::INTER_LINEAR);
  } else {
    cv::resize(mask, work_mask, work.size(), 0, 0, cv::INTER_LINEAR);
  }
  cv::Mat coc;
  if (mode == 3) {
    coc = work_mask;
  } else {
    // Mask values above the threshold count as person. In the steps below a mask value of 0.8
    // becomes 1 in kept, 0 in background and CoC 0, so it stays sharp; a value of 0.1 becomes 0,
    // then 255, then CoC 1.
    const double threshold = mode == 0 ? static_cast<double>(0.45f) : static_cast<double>(0.2f);
    cv::Mat kept, background;
    cv::threshold(work_mask, kept, threshold, 1.0, cv::THRESH_BINARY);
    cv::compare(kept, 0.0, background, cv::CMP_LE);
    background.convertTo(coc, CV_32F, 1.0 / 255.0);
  }
  const int kernel = mode == 1 ? 15 : 11;
  // Softens the step between person and background so that the blur fades in. Filtering in place
  // does not alter the caller's mask, because the resize above wrote into a separate matrix.
  cv::GaussianBlur(coc, coc, cv::Size(kernel, kernel), 0);
  coc_ = coc;
  image_ = work;
  const double coc_ms = watch.ElapsedMs();

  const int status = image_format_ == 0 ? BlurBGR() : BlurYUV420();
  if (status != 0) {
    VXA_LOGE("Bokeh Process failed, error code: %d\n", status);
    return status;
  }
  // The stopwatch keeps running from the start of the render, so each stage's time is the
  // difference of two readings.
  const double blur_ms = watch.ElapsedMs();
  if (image_format_ == 0) {
    ConvertToSrcBGR(frame);
  } else {
    ConvertToSrcYUV420(frame);
  }
  const double remap_ms = watch.ElapsedMs();

  double avg[3];
  {
    std::lock_guard<std::mutex> lock(stats.mutex);
    stats.count += 1.0;
    stats.coc_total += coc_ms;
    stats.blur_total += blur_ms - coc_ms;
    stats.remap_total += remap_ms - blur_ms;
    avg[0] = stats.coc_total / stats.count;
    avg[1] = stats.blur_total / stats.count;
    avg[2] = stats.remap_total / stats.count;
  }
  VXA_LOGV("Bokeh: GetCoc: %.2f, Blur: %.2f, Remap: %.2f-->[AVG]: GetCoc: %.2f, Blur: %.2f, Remap: %.2f\n", coc_ms,
           blur_ms - coc_ms, remap_ms - blur_ms, avg[0], avg[1], avg[2]);
  return 0;
}

int Bokeh::SendToBlur(cv::Mat& frame, cv::Mat& coc) {
  frame = image_;
  coc = coc_;
  return 0;
}

// The image shares its pixels with result_. A later blur of the same size and type reuses that
// buffer and overwrites them, so a caller that keeps the frame across renders needs its own copy.
// Outside blur mode 0 an empty image is handed out with 0 as well.
int Bokeh::GetResult(BokehResult& result) {
  if ((result_.data == nullptr || result_.empty()) && config_.blur_mode == 0) return kBokehNoResult;
  result.image = result_;
  return 0;
}

// Blurs image_ with coc_ into result_. It leaves image_ as a float image, so a second call without
// a newly stored 8-bit frame is refused by the type test.
int Bokeh::BlurBGR() {
  if (image_.type() != CV_8UC3 || coc_.type() != CV_32FC1 || coc_.size() != image_.size()) {
    VXA_LOGE("Bokeh Blur refused: no BGR frame with a CoC map of its size to blur\n");
    return kBokehInvalidInput;
  }
  return detail::BokehGuarded("Bokeh::BlurBGR", [&] {
    cv::Mat grey;
    cv::cvtColor(image_, grey, cv::COLOR_BGR2GRAY);
    // The grey image becomes the brightness guide that the two-stage kernel takes next to the
    // frame.
    grey.convertTo(guide_, CV_32F);
    image_.convertTo(image_, CV_32FC3);
    if (!(result_.dims == 2 && result_.type() == CV_8UC3 && result_.size() == image_.size() &&
          result_.data != nullptr)) {
      // The kernels write into an output allocated by their caller, so result_ must have the right
      // size and type before the call.
      result_.create(image_.size(), CV_8UC3);
    }
    int status = 0;
    if (config_.method == 1) {
      status = BlurTools::BlurProcessDirectBGR(image_, coc_, level_, result_);
    } else {
      status = BlurTools::BlurProcessOpt2BGR(image_, guide_, coc_, level_, config_.spot_type, result_);
    }
    if (status != 0) VXA_LOGE("Bokeh Blur failed, error code: %d\n", status);
    return status;
  });
}

// I420 counterpart of BlurBGR with the same effect on image_. The map must match the luma plane: a
// 480 x 408 image needs a 480 x 272 map.
int Bokeh::BlurYUV420() {
  if (!detail::FrameFitsFormat(image_, 1) || coc_.type() != CV_32FC1 ||
      coc_.size() != cv::Size(image_.cols, (2 * image_.rows) / 3)) {
    VXA_LOGE("Bokeh Blur refused: no I420 frame with a CoC map of its luma size to blur\n");
    return kBokehInvalidInput;
  }
  if (config_.method != 0) {
    // There is no other I420 kernel: handing out an unwritten frame as a
    // success would show garbage.
    VXA_LOGE("Bokeh Blur refused: no I420 kernel for method %d\n", config_.method);
    return kBokehInvalidInput;
  }
  return detail::BokehGuarded("Bokeh::BlurYUV420", [&] {
    // The guide is a float copy of the whole I420 image, chroma rows included, because the kernel
    // expects it in the frame's shape.
    image_.convertTo(guide_, CV_32F);
    image_.convertTo(image_, CV_32F);
    if (!(result_.dims == 2 && result_.type() == CV_8UC1 && result_.size() == image_.size() &&
          result_.data != nullptr)) {
      result_.create(image_.size(), CV_8UC1);
    }
    const int status = BlurTools::BlurProcessOpt2YUV420(image_, guide_, coc_, level_, config_.spot_type, result_);
    if (status != 0) VXA_LOGE("Bokeh Blur failed, error code: %d\n", status);
    return status;
  });
}

// Labels the 8-connected regions, ranks them by area and rewrites the mask in place as 0 or 1. A
// refused mask is left as it was, and callers get no status.
void Bokeh::Filter(cv::Mat& mask) {
  if (mask.data == nullptr || mask.empty() || mask.type() != CV_8UC1) {
    VXA_LOGE("Bokeh Filter: mask is not a non-empty 8-bit image\n");
    return;
  }
  detail::BokehGuarded("Bokeh::Filter", [&] {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    const float min_area = static_cast<float>(mask.cols) * (static_cast<float>(mask.rows) * 0.03f);
    // Label 0 is the background, so a count of 1 means that there is no region to judge and the
    // mask stays all zero.
    if (n < 2) return 0;
    std::vector<int> areas(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) areas[static_cast<size_t>(i)] = stats.at<int>(i, cv::CC_STAT_AREA);
    std::vector<int> sorted = areas;
    std::sort(sorted.begin(), sorted.end(), [](int a, int b) { return a > b; });
    // The background's area takes part in the ranking. In a 100 x 100 mask with background 7000
    // and regions of 2400 and 600, second is 2400, a third of it is 800 and min_area is 300, so
    // the 600 region is dropped. In blur mode 3 the limit would be 2400.
    float second = static_cast<float>(sorted[1]);
    if (config_.blur_mode != 3) second = second / 3.0f;
    const float keep_at = std::max(min_area, second);
    std::vector<unsigned char> keep(static_cast<size_t>(n), 0);
    // Starts at 1, so the background's entry stays 0 and its pixels are cleared whatever their
    // area.
    for (int i = 1; i < n; ++i)
      keep[static_cast<size_t>(i)] = static_cast<float>(areas[static_cast<size_t>(i)]) >= keep_at;
    for (int y = 0; y < mask.rows; ++y) {
      const int* l = labels.ptr<int>(y);
      unsigned char* m = mask.ptr<unsigned char>(y);
      for (int x = 0; x < mask.cols; ++x) m[x] = keep[static_cast<size_t>(l[x])];
    }
    return 0;
  });
}

// Binarises the mask, lets Filter drop small regions and multiplies the soft mask by what is left.
// Kept regions retain their own mask values and the rest becomes 0. The map has the mask's size,
// not the frame's.
int Bokeh::GetCocCuda(const cv::Mat& frame, const cv::Mat& mask) {
  if (!RendererMaskUsable(mask)) {
    VXA_LOGE("Bokeh GetCocCuda: person mask is not a non-empty 1-channel float image\n");
    return kBokehInvalidInput;
  }
  return detail::BokehGuarded("Bokeh::GetCocCuda", [&] {
    const BokehStopwatch watch;
    cv::Mat binary, kept;
    // Any value above 0 counts, so the faint rim of a person stays part of its region and survives
    // the multiplication.
    cv::threshold(mask, binary, 0.0, 1.0, cv::THRESH_BINARY);
    binary.convertTo(kept, CV_8U);
    const double pre_ms = watch.ElapsedMs();
    Filter(kept);
    cv::Mat kept_f;
    kept.convertTo(kept_f, CV_32F);
    cv::Mat coc = mask.mul(kept_f);
    const double filter_ms = watch.ElapsedMs();
    coc_ = coc;
    // Only the header is stored, so image_ follows later changes to the caller's pixels.
    image_ = frame;
    const double final_ms = watch.ElapsedMs();
    mask_ = kept_f;
    VXA_LOG_ALWAYS("Getcoc: pre: %.2f, filter: %.2f, GaussianBlur : %.2f\n", pre_ms, filter_ms - pre_ms,
                   final_ms - filter_ms);
    return 0;
  });
}

// Builds a binary map with the background at 1 and kept regions at 0, smooths it and scales it to
// work_size_. The frame is stored unscaled, so BlurBGR accepts the pair only if the frame already
// has that size.
int Bokeh::GetCocCpu(const cv::Mat& frame, const cv::Mat& mask) {
  if (!RendererMaskUsable(mask)) {
    VXA_LOGE("Bokeh GetCocCpu: person mask is not a non-empty 1-channel float image\n");
    return kBokehInvalidInput;
  }
  if (work_size_.width <= 0 || work_size_.height <= 0) {
    VXA_LOGE("Bokeh GetCocCpu: no working size before the first render\n");
    return kBokehInvalidInput;
  }
  return detail::BokehGuarded("Bokeh::GetCocCpu", [&] {
    const BokehStopwatch watch;
    cv::Mat binary, kept;
    cv::threshold(mask, binary, static_cast<double>(0.45f), 1.0, cv::THRESH_BINARY);
    binary.convertTo(kept, CV_8U);
    const double pre_ms = watch.ElapsedMs();
    Filter(kept);
    const double filter_ms = watch.ElapsedMs();
    cv::Mat background, coc, smoothed;
    // The comparison yields 255 for background, which the scale of 1/255 in the next step turns
    // into 1.0.
    cv::compare(kept, 0, background, cv::CMP_LE);
    background.convertTo(coc, CV_32F, 1.0 / 255.0);
    cv::blur(coc, smoothed, cv::Size(3, 3));
    cv::resize(smoothed, coc, work_size_, 0, 0, cv::INTER_LINEAR);
    coc_ = coc;
    image_ = frame;
    const double final_ms = watch.ElapsedMs();
    // Here mask_ is an 8-bit 0/1 image, whereas GetCocCuda stores a float one.
    mask_ = kept;
    VXA_LOG_ALWAYS("Getcoc: pre: %.2f, filter: %.2f, GaussianBlur : %.2f\n", pre_ms, filter_ms - pre_ms,
                   final_ms - filter_ms);
    return 0;
  });
}

// Acts only in blur mode 0, since the other modes blur the frame at its own size and have nothing
// to scale back.
void Bokeh::ConvertToSrcBGR(const cv::Mat& frame) {
  if (config_.blur_mode != 0) return;
  if (!detail::FrameFitsFormat(frame, 0) || result_.type() != CV_8UC3 || result_.empty() || coc_.type() != CV_32FC1 ||
      coc_.empty()) {
    VXA_LOGE("Bokeh composite refused: no BGR frame, blurred frame or CoC map\n");
    return;
  }
  detail::BokehGuarded("Bokeh::ConvertToSrcBGR", [&] {
    cv::Mat sharp, blurred;
    // Inverting the map turns CoC 0 into sharpness 1, the value at which RendererBlend takes the
    // original pixel.
    cv::resize(1.0 - coc_, sharp, frame.size(), 0, 0, cv::INTER_LINEAR);
    mask_ = sharp;
    cv::resize(result_, blurred, frame.size(), 0, 0, cv::INTER_LINEAR);
    // From here on result_ has the frame's size, and the loop below mixes the sharp pixels into
    // it. Each row is written by one task only, so no locking is needed.
    result_ = blurred;
    const int channels = frame.channels();
    tbb::parallel_for(tbb::blocked_range<int>(0, frame.rows, 1), [&](const tbb::blocked_range<int>& range) {
      for (int y = range.begin(); y != range.end(); ++y) {
        const unsigned char* f = frame.ptr<unsigned char>(y);
        unsigned char* o = result_.ptr<unsigned char>(y);
        const float* a = mask_.ptr<float>(y);
        for (int x = 0; x < frame.cols; ++x) RendererBlend(f + x * channels, o + x * channels, 3, a[x]);
      }
    });
    return 0;
  });
}

void Bokeh::ConvertToSrcYUV420(const cv::Mat& frame) {
  if (config_.blur_mode != 0) return;
  if (!detail::FrameFitsFormat(frame, 1) || !detail::FrameFitsFormat(result_, 1) || coc_.type() != CV_32FC1 ||
      coc_.empty()) {
    VXA_LOGE("Bokeh composite refused: no I420 frame, blurred frame or CoC map\n");
    return;
  }
  detail::BokehGuarded("Bokeh::ConvertToSrcYUV420", [&] {
    const int W = frame.cols;
    const int H = (2 * frame.rows) / 3;
    cv::Mat sharp;
    cv::resize(1.0 - coc_, sharp, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
    mask_ = sharp;
    // The blurred frame is resized into a new matrix: resizing it onto itself
    // would read the planes it is writing.
    cv::Mat blurred;
    ResizeYuvI420(result_, blurred, W, frame.rows);
    result_ = blurred;
    const int WH = W * H;
    const int Q = WH / 4;
    // Indexed as one flat array, which holds because the resize has just allocated mask_ as a
    // continuous matrix.
    const float* m = mask_.ptr<float>();
    tbb::parallel_for(tbb::blocked_range<int>(0, frame.rows, 1), [&](const tbb::blocked_range<int>& range) {
      for (int y = range.begin(); y != range.end(); ++y) {
        const unsigned char* f = frame.ptr<unsigned char>(y);
        unsigned char* o = result_.ptr<unsigned char>(y);
        for (int x = 0; x < W; ++x) {
          // A flat index over the I420 image finds the plane even where a row holds the end of U
          // and the start of V. With W = 4 and H = 6, row 7 covers indices 28 to 31: U ends at 29
          // and V begins at 30.
          const int l = y * W + x;
          float a;
          if (l < WH) {
            a = m[l];
          } else {
            const int k = l < WH + Q ? l - WH : l - WH - Q;
            const int cy = k / (W / 2), cx = k % (W / 2);
            const int p = cy * W + cx;
            // Averages the 2 x 2 luma block under a chroma sample. With W = 4, chroma index k = 3
            // gives cy = 1, cx = 1 and p = 5, so entries 10, 11, 14 and 15 are read: rows 2 and 3,
            // columns 2 and 3.
            a = (m[2 * p] + m[2 * p + 1] + m[W + 2 * p] + m[W + 2 * p + 1]) * 0.25f;
          }
          RendererBlend(f + x, o + x, 1, a);
        }
      }
    });
    return 0;
  });
}

}  // namespace bokeh
}  // namespace vxa
