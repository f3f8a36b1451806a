/*
 * Runs the models for each frame, feeds their maps to a Bokeh renderer and can replace a frame's
 * background on the CPU. Open has to succeed first, because it creates the renderer that the blur
 * calls use. BokehContextProcess stores the frame, fills mask_ and, in blur mode 3, depth_ in
 * parallel tasks, then has the renderer compute a map that SendToBlur hands out. BlurImage renders
 * a frame with a matte given by the caller, and BackGroundCap composes a frame with a background;
 * neither runs a model.
 */
#include "application/bokeh/bokeh_context.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <exception>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "application/bokeh/bokeh.h"
#include "application/bokeh/bokeh_guard.h"
#include "application/bokeh/bokeh_math.h"
#include "perception/depth_estimator/depth_estimator.h"
#include "segmentor/segmentor.h"
#include "util/vxa_log.h"

namespace vxa {
namespace bokeh {

// Wraps the task group so that the class can hold it through a pointer to a type defined only
// here.
struct BokehContext::Tasks {
  tbb::task_group group;
};

namespace {

using detail::BokehStopwatch;

// A frame the context takes: pixels, at least one dimension, elements, and
// one or three channels.
bool ContextFrameValid(const cv::Mat& frame) {
  return frame.data != nullptr && frame.dims >= 1 && frame.total() != 0 &&
         (frame.channels() == 1 || frame.channels() == 3);
}

bool ContextImageHolds(const cv::Mat& m) { return m.data != nullptr && m.dims >= 1 && m.total() != 0; }

// Runs one model step, keeping any exception on the worker thread that ran it.
template <typename Step>
int ContextRunStep(const char* name, const Step& step) {
  // An exception leaving a task would be rethrown by the group's wait call. Catching it here keeps
  // it out of BokehContextProcess and turns it into a status.
  try {
    return step();
  } catch (const std::exception& e) {
    VXA_LOGE("BokehContext %s failed: %s\n", name, e.what());
  } catch (...) {
    VXA_LOGE("BokehContext %s failed\n", name);
  }
  return kBokehMatrixFailure;
}

// Background weight of the CPU replacement for a map value x (1 person,
// 0 background): the frame is kept above 0.999, replaced below 0.001 and
// blended along a sigmoid centred at 0.8 in between.
inline void ContextCapBlend(unsigned char* frame, const unsigned char* background, int bytes, float x) {
  // The result is written over the frame, so a pixel that is clearly person needs no work.
  if (x > 0.999f) return;
  if (x < 0.001f) {
    for (int k = 0; k < bytes; ++k) frame[k] = background[k];
    return;
  }
  // The weight w is the frame's share. For x = 0.9, y is -2 and w about 0.88; at x = 0.8 both
  // images count half, and at x = 0.7 the frame keeps only about 0.12.
  const float y = static_cast<float>(-20.0 * (static_cast<double>(x) - 0.8));
  const float w = static_cast<float>(1.0 / (detail::SchraudolphExp(y) + 1.0));
  for (int k = 0; k < bytes; ++k) {
    frame[k] =
        detail::TruncateToByte(static_cast<float>(frame[k]) * w + static_cast<float>(background[k]) * (1.0f - w));
  }
}

// Why a frame, background and map cannot be composed in an image format, or
// null when they can.
const char* ContextCapRefusal(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& map, int format) {
  // The frame is tested first because the background is then compared with it. The map may have
  // any size, since both compositors resize it.
  if (!detail::FrameFitsFormat(frame, format)) {
    return format == 0 ? "frame is not 8-bit BGR" : "frame is not a continuous 8-bit I420 image";
  }
  if (background.data == nullptr || background.dims != 2 || background.size() != frame.size() ||
      background.type() != frame.type()) {
    return "background does not have the frame's size and layout";
  }
  if (map.data == nullptr || map.dims != 2 || map.empty() || map.type() != CV_32FC1) {
    return "map is not a non-empty 1-channel float image";
  }
  return nullptr;
}

// Totals for the periodic timing log, shared by all contexts through a function-level static and
// therefore guarded by the mutex.
struct ContextProcessStats {
  std::mutex mutex;
  double count = 0.0;
  double seg_total = 0.0;
  double bokeh_total = 0.0;
  double process_total = 0.0;
};

struct ContextCapStats {
  std::mutex mutex;
  double count = 0.0;
  double post_total = 0.0;
};

}  // namespace

BokehContext::BokehContext(BlurConfig& config) : config_(config), task_group_(std::make_unique<Tasks>()) {
  VXA_LOG_ALWAYS("========> Init Blur Mode: %d <========\n", config_.blur_mode);
}

// Defined here because destroying the owned Tasks needs its complete type.
BokehContext::~BokehContext() = default;

// Takes over the models and creates the renderer as the last step, so a first Open that fails
// leaves bokeh_ null and the calls that need it answer kBokehNotOpen. The models' IsOpen returns 0
// when ready; other codes are only logged, and the caller gets kBokehNotOpen.
int BokehContext::Open(std::shared_ptr<Segmentor> segmentor, std::shared_ptr<DepthEstimator> depth_estimator) {
  segmentor_ = std::move(segmentor);
  if (!segmentor_) {
    VXA_LOG_ALWAYS("failed to open segmentor, error code: %d\n", kBokehNotOpen);
    return kBokehNotOpen;
  }
  const int seg_state = segmentor_->IsOpen();
  if (seg_state != 0) {
    VXA_LOG_ALWAYS("failed to open segmentor, error code: %d\n", seg_state);
    return kBokehNotOpen;
  }
  // The estimator is optional. A null argument leaves one from an earlier Open in place, and the
  // blur mode 3 test below accepts that one.
  if (depth_estimator) {
    depth_estimator_ = std::move(depth_estimator);
    const int depth_state = depth_estimator_->IsOpen();
    if (depth_state != 0) {
      VXA_LOG_ALWAYS("failed to open depth estimator, error code: %d\n", depth_state);
      return kBokehNotOpen;
    }
  }
  if (config_.blur_mode == 3 && !depth_estimator_) {
    // The depth mode blurs by depth: without an estimator every frame would fail.
    VXA_LOG_ALWAYS("failed to open depth estimator, error code: %d\n", kBokehNotOpen);
    return kBokehNotOpen;
  }
  bokeh_ = std::make_shared<Bokeh>(config_);
  return 0;
}

// Computes the map for one frame. The result carries the input frame itself, not a blurred one,
// and level only decides whether the models run; the map is fetched with SendToBlur.
int BokehContext::BokehContextProcess(const cv::Mat& frame, int level, BokehContextResult& result) {
  if (!ContextFrameValid(frame)) {
    VXA_LOGE("BokehContext refused a frame: %d x %d, %d channels\n", frame.cols, frame.rows, frame.channels());
    return kBokehInvalidInput;
  }
  if (!segmentor_ || !bokeh_) {
    VXA_LOGE("BokehContext BokehContextProcess before a successful Open\n");
    return kBokehNotOpen;
  }
  // Stored before the tasks start, because Segment and DepthEstimate read the frame from this
  // member.
  image_ = frame;
  // No blur was asked for, so the frame passes through with success. The models are skipped, and
  // mask_ and the renderer's map still belong to an earlier frame.
  if (level < 1) {
    result.image = frame;
    return 0;
  }
  static ContextProcessStats stats;
  const BokehStopwatch watch;
  // Segmentation and depth estimation run side by side; each writes only its
  // own member, and both are done before the renderer reads them.
  if (config_.blur_mode == 3) {
    task_group_->group.run([this] { ContextRunStep("DepthEstimate", [this] { return DepthEstimate(); }); });
  }
  // The step's status is dropped here. After a failed segmentation mask_ still holds the previous
  // matte, or is empty on a first frame, which the renderer refuses.
  task_group_->group.run([this] { ContextRunStep("Segment", [this] { return Segment(); }); });
  // Both tasks use this object and its members, so the call must not go on or return before they
  // end.
  task_group_->group.wait();
  const double seg_ms = watch.ElapsedMs();

  const int code = bokeh_->BokehProcess(image_, mask_, depth_);
  if (code != 0) {
    VXA_LOGE("BokehContext BokehProcess failed, error code: %d\n", code);
    return code;
  }
  result.image = frame;

  const double total_ms = watch.ElapsedMs();
  double count = 0.0, seg_avg = 0.0, bokeh_avg = 0.0, total_avg = 0.0;
  {
    std::lock_guard<std::mutex> lock(stats.mutex);
    stats.count += 1.0;
    stats.seg_total += seg_ms;
    stats.bokeh_total += total_ms - seg_ms;
    stats.process_total += total_ms;
    count = stats.count;
    seg_avg = stats.seg_total / count;
    bokeh_avg = stats.bokeh_total / count;
    total_avg = stats.process_total / count;
  }
  // Logs the first call and then every hundredth after it: 1, 101, 201 and so on.
  if (static_cast<long long>(count) % 100 == 1) {
    VXA_LOG_ALWAYS("Frame: %.0f, cur: Seg: %.2f, Boekh: %.2f, Total: %.2f, avg: Seg: %.2f, Bokeh: %.2f, Total: %.2f\n",
                   count, seg_ms, total_ms - seg_ms, total_ms, seg_avg, bokeh_avg, total_avg);
  }
  return 0;
}

int BokehContext::SendToBlur(cv::Mat& frame, cv::Mat& coc) {
  if (!bokeh_) {
    VXA_LOGE("BokehContext SendToBlur before a successful Open\n");
    return kBokehNotOpen;
  }
  return bokeh_->SendToBlur(frame, coc);
}

// Renders with the caller's matte instead of mask_, then replaces the frame's header with the
// result. The pixels behind the old header are not written, and on failure frame stays as it was.
// The renderer's stored image and map are replaced too, so a later SendToBlur hands out those of
// this render.
int BokehContext::BlurImage(cv::Mat& frame, const cv::Mat& matte, int& level) {
  if (!bokeh_) {
    VXA_LOGE("BokehContext BlurImage before a successful Open\n");
    return kBokehNotOpen;
  }
  int code = bokeh_->BokehProcess(frame, matte, cv::Mat(), level);
  if (code != 0) return code;
  BokehResult rendered;
  code = bokeh_->GetResult(rendered);
  if (code != 0) {
    VXA_LOGE("BokehContext GetResult failed, error code: %d\n", code);
    return code;
  }
  frame = rendered.image;
  return 0;
}

// Recomputes the map from the frame, matte and depth map already stored, without running the
// models again.
int BokehContext::BokehProcess(int /*unused*/) {
  if (!bokeh_) {
    VXA_LOGE("BokehContext BokehProcess before a successful Open\n");
    return kBokehNotOpen;
  }
  return bokeh_->BokehProcess(image_, mask_, depth_);
}

// Replaces mask_ only after a successful run, so a failure never leaves a half-filled matte
// behind.
int BokehContext::Segment() {
  if (!segmentor_) return kBokehNotOpen;
  SegmentationResult segmented;
  const int code = segmentor_->Segment(image_, segmented);
  if (code != 0) return code;
  mask_ = segmented.mask;
  return 0;
}

int BokehContext::DepthEstimate() {
  if (!depth_estimator_) return kBokehNotOpen;
  DepthResult estimated;
  // A failed estimate leaves the previous frame's depth map in use.
  if (depth_estimator_->Estimate(image_, estimated) == 0) depth_ = estimated.depth;
  return 0;
}

// Scores the segmentor on a stored picture by comparing the outline of its matte with that of a
// reference mask. The score lies between 0 and 1, and 0 also stands for a failed run or an empty
// mask.
float BokehContext::SegValidation() {
  if (!segmentor_) {
    VXA_LOGE("BokehContext SegValidation before a successful Open\n");
    return 0.0f;
  }
  float score = 0.0f;
  const int code = detail::BokehGuarded("BokehContext::SegValidation", [&] {
    cv::Mat picture = cv::imdecode(img_data, cv::IMREAD_COLOR);
    // The picture is decoded as BGR, so it is converted to the layout that the segmentor gets from
    // real frames in image format 1.
    if (config_.image_format == 1) cv::cvtColor(picture, picture, cv::COLOR_BGR2YUV_I420);
    SegmentationResult segmented;
    if (segmentor_->Segment(picture, segmented) != 0) return 1;
    const cv::Mat reference = cv::imdecode(mask_data, cv::IMREAD_GRAYSCALE);
    cv::Mat predicted;
    if (reference.data != nullptr && !reference.empty() && segmented.mask.data != nullptr && !segmented.mask.empty()) {
      // Mattes come at the model's resolution; compare at the reference's.
      cv::Mat matte = segmented.mask;
      if (matte.size() != reference.size()) cv::resize(matte, matte, reference.size(), 0, 0, cv::INTER_LINEAR);
      // Scales the matte from 0..1 to 0..255, the range of the 8-bit reference, so that both go
      // through the same steps.
      matte.convertTo(predicted, CV_8U, 255.0, 0.0);
      const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7));
      cv::Mat band_r, band_p, grown, shrunk;
      cv::dilate(reference, grown, element);
      cv::erode(reference, shrunk, element);
      // Dilation minus erosion leaves a band along the outline. The 7 x 7 ellipse reaches 3 pixels
      // each way, so a straight edge gives a band about 6 pixels wide and the inside of a region
      // does not count.
      cv::subtract(grown, shrunk, band_r);
      cv::dilate(predicted, grown, element);
      cv::erode(predicted, shrunk, element);
      cv::subtract(grown, shrunk, band_p);
      // Both counters start at 1, which avoids a division by zero when neither mask has an
      // outline; that case scores 1. With 90 shared pixels out of 119 in either band, the score is
      // 91 / 120, about 0.76.
      double both = 1.0, either = 1.0;
      for (int y = 0; y < band_r.rows; ++y) {
        const unsigned char* r = band_r.ptr<unsigned char>(y);
        const unsigned char* p = band_p.ptr<unsigned char>(y);
        for (int x = 0; x < band_r.cols; ++x) {
          both += (r[x] != 0 && p[x] != 0) ? 1.0 : 0.0;
          either += (r[x] != 0 || p[x] != 0) ? 1.0 : 0.0;
        }
      }
      score = static_cast<float>(both / either);
    }
    return 0;
  });
  if (code != 0) return 0.0f;
  VXA_LOG_ALWAYS("***** Viou conf: %.3f *****", score);
  return score;
}

// Replaces the background in place, so each header sharing the frame's pixels sees the change. An
// image format other than 0 or 1 leaves the frame untouched and still returns 0.
int BokehContext::BackGroundCap(cv::Mat& frame, const cv::Mat& background, const cv::Mat& map) {
  if (!ContextFrameValid(frame) || !ContextImageHolds(map) || !ContextImageHolds(background)) {
    VXA_LOGE("BokehContext BackGroundCap refused: empty or unsupported frame, background or map\n");
    return kBokehInvalidInput;
  }
  const int format = config_.image_format;
  if (format == 0 || format == 1) {
    if (const char* why = ContextCapRefusal(frame, background, map, format)) {
      VXA_LOGE("BokehContext BackGroundCap refused: %s\n", why);
      return kBokehInvalidInput;
    }
  }
  static ContextCapStats stats;
  const BokehStopwatch watch;
  if (format == 1) {
    CapYUV420(frame, background, map);
  } else if (format == 0) {
    CapBGR(frame, background, map);
  }
  double count = 0.0, average = 0.0;
  {
    std::lock_guard<std::mutex> lock(stats.mutex);
    stats.count += 1.0;
    stats.post_total += watch.ElapsedMs();
    count = stats.count;
    average = stats.post_total / count;
  }
  if (static_cast<long long>(count) % 100 == 1) VXA_LOG_ALWAYS("ave_post: %.2f\n", average);
  return 0;
}

// Keeps the frame where the map is near 1 and takes the background where it is near 0. Working in
// place is possible because a pixel depends only on its own old value, the background and the
// separate map.
void BokehContext::CapBGR(cv::Mat& frame, const cv::Mat& background, const cv::Mat& map) {
  if (const char* why = ContextCapRefusal(frame, background, map, 0)) {
    VXA_LOGE("BokehContext CapBGR refused: %s\n", why);
    return;
  }
  detail::BokehGuarded("BokehContext::CapBGR", [&] {
    cv::Mat boxed, m;
    // Smooths the map at its own resolution, before enlarging it, so that the transition around
    // the person becomes softer. The caller's map is not changed.
    cv::blur(map, boxed, cv::Size(3, 3));
    cv::resize(boxed, m, frame.size(), 0, 0, cv::INTER_LINEAR);
    const int stride = frame.channels();
    tbb::parallel_for(tbb::blocked_range<int>(0, frame.rows, 1), [&](const tbb::blocked_range<int>& range) {
      for (int y = range.begin(); y != range.end(); ++y) {
        unsigned char* f = frame.ptr<unsigned char>(y);
        const unsigned char* b = background.ptr<unsigned char>(y);
        const float* x = m.ptr<float>(y);
        for (int c = 0; c < frame.cols; ++c) ContextCapBlend(f + c * stride, b + c * stride, 3, x[c]);
      }
    });
    return 0;
  });
}

// The same composition for I420, one byte at a time: luma bytes use their own map value, chroma
// bytes the mean of the four luma positions they cover.
void BokehContext::CapYUV420(cv::Mat& frame, const cv::Mat& background, const cv::Mat& map) {
  if (const char* why = ContextCapRefusal(frame, background, map, 1)) {
    VXA_LOGE("BokehContext CapYUV420 refused: %s\n", why);
    return;
  }
  detail::BokehGuarded("BokehContext::CapYUV420", [&] {
    const int W = frame.cols;
    // Rows of an I420 image are 1.5 times the luma height, so 408 rows give H = 272.
    const int H = static_cast<int>(frame.rows / 1.5);
    cv::Mat boxed, m;
    cv::blur(map, boxed, cv::Size(3, 3));
    cv::resize(boxed, m, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
    const int WH = W * H;
    // Size of one chroma plane: for W = 480 the 136 rows below the luma hold U and V together,
    // 32640 bytes each.
    const int Q = W * (frame.rows - H) / 2;
    // The map is read as one flat array below, which relies on the resize having just allocated it
    // without gaps between rows.
    const float* mf = m.ptr<float>();
    tbb::parallel_for(tbb::blocked_range<int>(0, frame.rows, 1), [&](const tbb::blocked_range<int>& range) {
      for (int y = range.begin(); y != range.end(); ++y) {
        unsigned char* f = frame.ptr<unsigned char>(y);
        const unsigned char* b = background.ptr<unsigned char>(y);
        for (int c = 0; c < W; ++c) {
          const int l = y * W + c;
          float x;
          if (y < H) {
            x = mf[l];
          } else {
            // Subtracting the luma size, and for V also the U plane, gives the position within the
            // sample's own plane.
            const int k = l < WH + Q ? l - WH : l - WH - Q;
            const int cy = k / (W / 2), cx = k % (W / 2);
            const int t = cy * W + cx;
            // With W = 480, k = 241 gives cy = 1, cx = 1 and t = 481, so 2 * t = 962 is row 2,
            // column 2 of the map; the other three entries complete that 2 x 2 block.
            x = 0.25f * (mf[2 * t] + mf[2 * t + 1] + mf[W + 2 * t] + mf[W + 2 * t + 1]);
          }
          ContextCapBlend(f + c, b + c, 1, x);
        }
      }
    });
    return 0;
  });
}

}  // namespace bokeh
}  // namespace vxa
