// Circle-of-confusion maps from a depth map, and their smoothing over time.

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "application/bokeh/bokeh.h"
#include "application/bokeh/bokeh_guard.h"
#include "application/bokeh/bokeh_math.h"
#include "util/vxa_log.h"

namespace vxa {
namespace bokeh {

namespace {

// Depth CoC maps need a float mask and a float depth map of at least 2 x 2
// (the key-frame background is worked at half size).
const char* DepthCocRefusal(const cv::Mat& mask, const cv::Mat& depth) {
  if (mask.data == nullptr || mask.empty() || mask.dims != 2 || mask.type() != CV_32FC1) {
    return "person mask is not a non-empty 1-channel float image";
  }
  if (depth.data == nullptr || depth.dims != 2 || depth.type() != CV_32FC1 || depth.rows < 2 || depth.cols < 2) {
    return "depth map is not a 1-channel float image of at least 2 x 2";
  }
  // A null reason means both maps can be used; callers log any other and refuse the frame before
  // touching the renderer's state.
  return nullptr;
}

// The person pixels of a mask: 8-bit 0/1 where the mask is above 0.
cv::Mat DepthCocBinary(const cv::Mat& mask) {
  cv::Mat binary, out;
  cv::threshold(mask, binary, 0.0, 1.0, cv::THRESH_BINARY);
  // The threshold keeps the float type of its source, so the 0/1 values still need this conversion
  // to 8 bits. A faint matte value of 0.02 already counts as person here.
  binary.convertTo(out, CV_8U);
  return out;
}

}  // namespace

int Bokeh::GetCocDepth(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& depth) {
  if (const char* why = DepthCocRefusal(mask, depth)) {
    VXA_LOGE("Bokeh GetCocDepth refused: %s\n", why);
    return kBokehInvalidInput;
  }
  return detail::BokehGuarded("Bokeh::GetCocDepth", [&] { return GetCocDepthChecked(frame, mask, depth); });
}

int Bokeh::GetCocDepthChecked(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& depth) {
  const detail::BokehStopwatch watch;
  cv::Mat kept = DepthCocBinary(mask);
  const double pre_ms = watch.ElapsedMs();
  Filter(kept);
  cv::Mat kept_f;
  kept.convertTo(kept_f, CV_32F);
  // Multiplying by the filtered 0/1 mask drops the pixels that Filter cleared and leaves the soft
  // matte values of the others unchanged. Both factors must be float for this.
  const cv::Mat person = mask.mul(kept_f);
  const double filter_ms = watch.ElapsedMs();

  cv::Mat smoothed, d;
  cv::blur(depth, smoothed, cv::Size(3, 3));
  cv::resize(smoothed, d, person.size(), 0, 0, cv::INTER_LINEAR);
  const float s1 = static_cast<float>(cv::sum(person.mul(d))[0]);
  // The added 1 keeps the division defined when nobody is in the frame; the mean is then 0. It
  // also pulls the mean down slightly: 99 full person pixels at depth 5 give 495 / 100 = 4.95.
  const float s2 = static_cast<float>(cv::sum(person)[0] + 1.0);
  const float mean = s1 / s2;
  // A negative value means that no focus is set. The first frame fixes it, at 4.2 or more, and
  // later frames reuse it here, so the focus does not follow the person's depth from frame to
  // frame.
  if (focus_depth_ < 0.0f) {
    const float focus = focus_gain_ * mean;
    // A depth map with NaN would otherwise fix a NaN focus for good.
    focus_depth_ = std::isfinite(focus) ? std::max(focus, 4.2f) : 4.2f;
  }
  const float f = focus_depth_;
  const float f_minus_mean = f - mean;

  // R = f - D, then the CoC written over R.
  cv::Mat coc(d.size(), CV_32FC1);
  for (int y = 0; y < coc.rows; ++y) {
    const float* p = person.ptr<float>(y);
    const float* dv = d.ptr<float>(y);
    float* c = coc.ptr<float>(y);
    for (int x = 0; x < coc.cols; ++x) {
      if (p[x] > 0.0f) {
        c[x] = 0.0f;
        continue;
      }
      const float r = f - dv[x];
      // This difference is the mean person depth minus the pixel's depth. With f = 5, mean = 4 and
      // a depth of 2, r is 3 and q is 2, so v is about 0.68, g about -1.8 and the CoC about 0.85.
      const double q = static_cast<double>(r - f_minus_mean);
      float v = static_cast<float>(std::fabs(q / (static_cast<double>(r) + 0.0001)) + 0.01);
      if (!(v < 1.0f)) v = 1.0f;  // also a NaN depth
      // The logistic curve is centred on v = 0.5, where g is 0 and the CoC about one half. The cap
      // on v keeps g at -5 or above.
      const float g = 5.0f - 10.0f * v;
      c[x] = static_cast<float>(1.0 / (detail::SchraudolphExp(g) + 1.0));
    }
  }
  const double post_ms = watch.ElapsedMs();
  cv::Mat boxed, out;
  // The box filter spreads background CoC into the person's outermost pixels, which softens the
  // edge between sharp and blurred.
  cv::blur(coc, boxed, cv::Size(3, 3));
  SmoothCoc(boxed, out);
  coc_ = out;
  image_ = frame;
  const double final_ms = watch.ElapsedMs();
  mask_ = kept_f;
  VXA_LOG_ALWAYS("Getcoc: pre: %.2f, filter: %.2f, post: %.2f, GaussianBlur : %.2f\n", pre_ms,
                 filter_ms - pre_ms, post_ms - filter_ms, final_ms - post_ms);
  return 0;
}

int Bokeh::GetCocKeyDepth(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& depth) {
  const char* why = DepthCocRefusal(mask, depth);
  // The first reason found is kept. Both values are divisors later, and the negated comparison
  // refuses NaN as well as zero and negatives.
  if (why == nullptr && !(depth_norm_ > 0.0f && std::isfinite(depth_norm_))) why = "depth normaliser is not positive";
  if (why == nullptr && !(coc_range_ > 0.0f && std::isfinite(coc_range_))) why = "CoC range is not positive";
  if (why != nullptr) {
    VXA_LOGE("Bokeh GetCocKeyDepth refused: %s\n", why);
    return kBokehInvalidInput;
  }
  return detail::BokehGuarded("Bokeh::GetCocKeyDepth", [&] { return GetCocKeyDepthChecked(frame, mask, depth); });
}

int Bokeh::GetCocKeyDepthChecked(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& depth) {
  // The first call has no earlier key frame, so its own mask serves as the key matte.
  if (key_mask_.empty() || key_depth_.empty()) {
    key_depth_ = depth;
    key_mask_ = mask;
  }
  // Calls 0, 3, 6 and so on rebuild the background depth; the two calls after each reuse it, which
  // spares them the inpainting.
  const bool key_frame = frame_count_ % 3 == 0;
  if (key_frame) {
    key_depth_ = depth;
    cv::Mat key_matte;
    cv::resize(key_mask_, key_matte, key_depth_.size(), 0, 0, cv::INTER_LINEAR);
    key_person_depth_ = key_matte.mul(key_depth_);
    // What remains is depth weighted by one minus the matte, so it falls towards 0 inside the
    // person. That area is filled from its surroundings below.
    key_background_depth_ = key_depth_ - key_person_depth_;
    cv::Mat half, half_matte, hole;
    cv::resize(key_background_depth_, half, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
    cv::resize(key_matte, half_matte, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
    // The comparison yields the 8-bit mask that inpainting expects, non-zero where depth must be
    // filled in.
    cv::compare(half_matte, 0.4, hole, cv::CMP_GT);
    cv::Mat filled, row_smoothed, background;
    cv::inpaint(half, hole, filled, 2, cv::INPAINT_NS);
    cv::blur(filled, row_smoothed, cv::Size(3, 1));
    cv::resize(row_smoothed, background, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
    key_background_ = background;
  }

  const detail::BokehStopwatch watch;
  cv::Mat kept = DepthCocBinary(mask);
  const double pre_ms = watch.ElapsedMs();
  Filter(kept);
  cv::Mat kept_f;
  kept.convertTo(kept_f, CV_32F);
  const cv::Mat person = mask.mul(kept_f);
  const double filter_ms = watch.ElapsedMs();

  // The size comes from the rebuilt background, because halving and doubling can change an odd
  // size: 5 columns become 2, then 4.
  cv::Mat near(key_background_.size(), CV_32FC1);
  for (int y = 0; y < near.rows; ++y) {
    const float* b = key_background_.ptr<float>(y);
    float* n = near.ptr<float>(y);
    for (int x = 0; x < near.cols; ++x) n[x] = 1.0f - b[x] / depth_norm_;
  }
  cv::Mat person_resized, person_f;
  cv::resize(person, person_resized, near.size(), 0, 0, cv::INTER_LINEAR);
  cv::threshold(person_resized, person_f, static_cast<double>(0.2f), 1.0, cv::THRESH_BINARY);
  const float s1 = static_cast<float>(cv::sum(key_person_depth_)[0]);
  const float s2 = static_cast<float>(cv::sum(person_f)[0] + 1.0);
  const float mean = s1 / s2 / depth_norm_;

  cv::Mat coc = near;  // the CoC is written over the normalised depth
  for (int y = 0; y < coc.rows; ++y) {
    const float* t = person_f.ptr<float>(y);
    float* c = coc.ptr<float>(y);
    for (int x = 0; x < coc.cols; ++x) {
      if (t[x] >= 1.0f) {
        c[x] = 0.0f;
        continue;
      }
      // The two "1 -" terms cancel, leaving the distance between the mean person depth and the
      // background depth, both normalised. With near = 0.8, mean = 0.6 and a range of 0.5, the
      // spread is 0.4 / 0.5 = 0.8 and the CoC 0.81.
      const float spread = std::fabs(c[x] - (1.0f - mean)) / coc_range_;
      // The added 0.01 keeps background at the person's depth above 0, the value that marks sharp
      // pixels.
      c[x] = static_cast<float>(std::min(static_cast<double>(spread) + 0.01, 1.0));
    }
  }
  const double post_ms = watch.ElapsedMs();
  cv::Mat out;
  SmoothCoc(coc, out);
  coc_ = out;
  image_ = frame;
  const double final_ms = watch.ElapsedMs();
  mask_ = kept_f;
  // The soft matte, not its thresholded form, is kept for the next key frame, which reads it
  // before computing its own.
  if (key_frame) key_mask_ = person_resized;
  // Counting comes last, so a call that throws earlier is repeated at the same place in the
  // key-frame cycle.
  frame_count_ += 1;
  VXA_LOG_ALWAYS("Getcoc: pre: %.2f, filter: %.2f, post: %.2f, GaussianBlur : %.2f\n", pre_ms,
                 filter_ms - pre_ms, post_ms - filter_ms, final_ms - post_ms);
  return 0;
}

int Bokeh::SmoothCoc(const cv::Mat& coc, cv::Mat& out) {
  if (coc.data == nullptr || coc.empty() || coc.dims != 2 || coc.type() != CV_32FC1 || !out.empty()) {
    return kBokehSmoothRefused;
  }
  return detail::BokehGuarded("Bokeh::SmoothCoc", [&] {
    // Maps of another size cannot be averaged with this one: start over.
    if (!coc_history_.empty() && coc_history_.back().size() != coc.size()) coc_history_.clear();
    // The history shares the map's pixels instead of copying them, so callers must pass a freshly
    // allocated map and not write to it afterwards.
    coc_history_.push_back(coc);
    // The first seven maps pass through unaveraged. From the eighth on, the oldest is dropped and
    // the mean covers the latest seven, this one included.
    if (coc_history_.size() < 8) {
      out = coc;
      return 0;
    }
    coc_history_.erase(coc_history_.begin());
    out.create(coc.rows, coc.cols, CV_32FC1);
    const size_t n = coc_history_.size();
    std::vector<const float*> rows(n);
    for (int y = 0; y < coc.rows; ++y) {
      for (size_t k = 0; k < n; ++k) rows[k] = coc_history_[k].ptr<float>(y);
      const float* now = coc.ptr<float>(y);
      float* o = out.ptr<float>(y);
      for (int x = 0; x < coc.cols; ++x) {
        float sum = 0.0f;
        int count = 0;
        for (size_t k = 0; k < n; ++k) {
          const float v = rows[k][x];
          // Zero entries are left out of the mean, so frames in which the person covered this
          // pixel do not dilute its blur.
          if (static_cast<double>(v) > 0.00001) {
            sum += v;
            ++count;
          }
        }
        // A pixel that is sharp now stays at 0 whatever its history. Otherwise six values of 0.5
        // and one 0 give 3 / 6.01, about 0.499; the 0.01 also avoids dividing by zero when no
        // entry counted.
        o[x] = now[x] > 0.0f ? static_cast<float>(static_cast<double>(sum) / (count + 0.01)) : 0.0f;
      }
    }
    return 0;
  });
}

}  // namespace bokeh
}  // namespace vxa
