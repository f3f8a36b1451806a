/*
 * Scores how target-like the colours in the middle of a box are and flags a clear rise of that
 * score over the one kept from Init. Init and Update both go through Process, which derives the
 * region sizes and samples a patch; IsOcclution then balances the colours, codes each pixel,
 * builds the histograms and averages the log ratios. The sizes travel between these steps in
 * members, so the later steps depend on Process having run first.
 */
#include "trackerv2/controller/failure_recovery/occlution_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

#include "trackerv2/operations/resize_patch.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// Halves away from zero.
int OcclNearest(double v) { return static_cast<int>(std::lround(v)); }

// Each table entry is the highest hue of its bin, inclusive: hue 30 is above 28 but not above 40,
// so it gets bin 4.
uint8_t OcclHueBin(int h) {
  static const int kUpper[] = {8, 13, 23, 28, 40, 54, 70, 83, 95, 110, 128, 138, 145, 158, 165, 172};
  for (int b = 0; b < 16; ++b)
    if (h <= kUpper[b]) return static_cast<uint8_t>(b);
  return 0;  // 173 and above wraps round to red
}

uint8_t OcclLevelBin(int v) { return v < 39 ? 0 : v < 103 ? 1 : v < 193 ? 2 : 3; }

}  // namespace

void PreprocessRGBImg(cv::Mat image, cv::Mat& out) {
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  double means[3] = {0, 0, 0};
  for (int c = 0; c < 3 && c < static_cast<int>(planes.size()); ++c) means[c] = cv::mean(planes[c])[0];
  const double grey = (means[0] + means[1] + means[2]) / 3.0;
  for (int c = 0; c < 3 && c < static_cast<int>(planes.size()); ++c) {
    // Channel means of 60, 90 and 120 give grey 90 and gains 1.5, 1 and 0.75. convertTo saturates,
    // so a 200 in the first channel ends at 255.
    const double gain = means[c] > 0 ? grey / means[c] : 0.0;
    planes[c].convertTo(planes[c], -1, gain, 0.0);
  }
  cv::merge(planes, out);
}

int OcclutionDetect::Init(const cv::Mat& image, const cv::Rect_<double>& box) {
  bool ignored = false;
  return Process(image, box, true, ignored);
}

int OcclutionDetect::Update(const cv::Mat& image, const cv::Rect_<double>& box, bool& occluded) {
  return Process(image, box, false, occluded);
}

int OcclutionDetect::Process(const cv::Mat& image, const cv::Rect_<double>& box, const bool& first, bool& occluded) {
  // Each refusal in this method returns before a member is changed, so the earlier sizes,
  // histograms and reference score survive and occluded keeps the caller's value.
  if (image.empty() || image.type() != CV_8UC3) {
    VXA_LOGE("Occlusion detection needs an 8-bit colour image.\n");
    return kBoxTooSmall;
  }
  if (!first && !initialised_) {
    VXA_LOGE("Occlusion detection updated before it was initialised.\n");
    return kBoxTooSmall;
  }
  const double w = box.width, h = box.height;
  // The sizes below are ints: a box that is no number, has a negative side
  // (its ring and inner rectangles would have negative sides) or is so far
  // out that they would overflow is refused.
  if (!(w >= 0 && h >= 0 && w < 1e7 && h < 1e7 && std::abs(box.x) < 1e7 && std::abs(box.y) < 1e7)) {
    VXA_LOGW("Box unusable for occlusion detection: [%f, %f] from [%f, %f].\n", w, h, box.x, box.y);
    return kBoxTooSmall;
  }
  // Both sides are padded by the same s, the mean of width and height: a 60 x 40 box has s = 50
  // and a padded region of 110 x 90.
  const float s = static_cast<float>((w + h) / 2);
  const int w0 = static_cast<int>(w), h0 = static_cast<int>(h);
  int wp = OcclNearest(w + s), hp = OcclNearest(h + s);
  if (wp > image.cols) wp = image.cols - 1;
  if (hp > image.rows) hp = image.rows - 1;
  // Makes the difference to the box even, so that the box sits centred with equal whole margins on
  // both sides; an odd difference changes the padded side by one pixel.
  wp = w0 + 2 * ((wp - w0) / 2);
  hp = h0 + 2 * ((hp - h0) / 2);
  // A padded region under two pixels leaves no ring and no inner rectangle.
  if (wp < 2 || hp < 2) {
    VXA_LOGW("Box too small for occlusion detection: [%f, %f].\n", w, h);
    return kBoxTooSmall;
  }
  const cv::Size box_size(w0, h0);
  // Brings the region to about target_area_ pixels whatever the box's size, keeping its shape: 110
  // x 90 gives k of about 1.508 and a patch of 166 x 136.
  const float k = std::sqrt(static_cast<float>(target_area_) / static_cast<float>(wp * hp));
  const cv::Size patch(OcclNearest(k * wp), OcclNearest(k * hp));
  // The inner rectangle leaves out a strip at the box's edge, where background is likely to show:
  // 60 x 40 shrinks to 50 x 30. The remainders added next keep its margins even as well.
  int wi = std::max(OcclNearest(w - s * margin_), 4), hi = std::max(OcclNearest(h - s * margin_), 4);
  wi += (wp - wi) % 2;
  hi += (hp - hi) % 2;
  // With padded sides w + s and h + s this combination cancels the padding and leaves the box's
  // own size at patch scale: 166 x 136 gives 91 x 61, about 1.508 times 60 x 40.
  const cv::Size window(OcclNearest(0.75 * patch.width - 0.25 * patch.height),
                        OcclNearest(0.75 * patch.height - 0.25 * patch.width));
  // A region some hundred times longer than wide leaves the scoring window
  // without a pixel: its score would be 0/0.
  if (window.width < 1 || window.height < 1) {
    VXA_LOGW("Box too narrow for occlusion detection: [%f, %f].\n", w, h);
    return kBoxTooSmall;
  }
  box_size_ = box_size;
  padded_size_ = cv::Size(wp, hp);
  patch_size_ = patch;
  inner_size_ = cv::Size(wi, hi);
  window_size_ = window;
  bins_ = 256;
  const cv::Point2f centre(static_cast<float>(box.x + w / 2), static_cast<float>(box.y + h / 2));
  cv::Mat sampled;
  SamplePatch(image, centre, padded_size_, patch_size_, sampled);
  return IsOcclution(sampled, first, occluded);
}

void OcclutionDetect::HSVimgQuantization(const std::vector<cv::Mat>& hsv, cv::Mat& codes) const {
  codes.create(hsv[0].size(), CV_8UC1);
  for (int y = 0; y < codes.rows; ++y) {
    const uint8_t* hp = hsv[0].ptr<uint8_t>(y);
    const uint8_t* sp = hsv[1].ptr<uint8_t>(y);
    const uint8_t* vp = hsv[2].ptr<uint8_t>(y);
    uint8_t* out = codes.ptr<uint8_t>(y);
    for (int x = 0; x < codes.cols; ++x) {
      // The hue of a nearly colourless pixel is unstable, so such pixels share bin 0. Hue 30,
      // saturation 200 and value 120 give 4 * 16 + 3 * 4 + 2 = 78.
      const uint8_t hue = sp[x] < 15 ? 0 : OcclHueBin(hp[x]);
      out[x] = static_cast<uint8_t>(hue * 16 + OcclLevelBin(sp[x]) * 4 + OcclLevelBin(vp[x]));
    }
  }
}

int OcclutionDetect::BuildHistogram(const cv::Mat& codes, const bool& first) {
  const int wp = padded_size_.width, hp = padded_size_.height;
  cv::Mat ring(hp, wp, CV_8UC1, cv::Scalar(255));
  // For the 60 x 40 box in 110 x 90 the ring is 25 pixels wide and the inner rectangle starts at
  // 30, so a 5-pixel band inside the box's edge counts for neither. The minimum of 1 keeps a ring
  // when clamping to the image left the region no larger than the box.
  const int mx = std::max((wp - box_size_.width) / 2, 1), my = std::max((hp - box_size_.height) / 2, 1);
  ring(cv::Rect(mx, my, wp - 2 * mx, hp - 2 * my) & cv::Rect(0, 0, wp, hp)).setTo(0);
  cv::Mat inner(hp, wp, CV_8UC1, cv::Scalar(0));
  const int ix = std::max((wp - inner_size_.width) / 2, 1), iy = std::max((hp - inner_size_.height) / 2, 1);
  inner(cv::Rect(ix, iy, wp - 2 * ix, hp - 2 * iy) & cv::Rect(0, 0, wp, hp)).setTo(255);
  cv::Mat ring_mask, inner_mask;
  ResizePatch(ring, ring_mask, patch_size_, kPatchResizeLinear);
  ResizePatch(inner, inner_mask, patch_size_, kPatchResizeLinear);

  const int channels[] = {0};
  const int sizes[] = {bins_};
  const float range[] = {0.0f, 255.0f};
  const float* ranges[] = {range};
  auto histogram = [&](const cv::Mat& mask) {
    cv::Mat hist;
    cv::calcHist(&codes, 1, channels, mask, hist, 1, sizes, ranges, true, false);
    const double sum = cv::sum(hist)[0];
    // An empty mask leaves a zero histogram rather than 0/0.
    if (sum > 0) hist /= sum;
    return hist;
  };
  background_hist_ = histogram(ring_mask);
  cv::Mat target = histogram(inner_mask);
  if (first || target_hist_.empty()) {
    target_hist_ = target;
  } else {
    // The flag was set at the end of an earlier call, so a size change seen in one Update is
    // learnt in the next. Learning keeps 0.8 of the old histogram and takes 0.2 of the new one.
    const float o = update_target_ ? learning_rate_ : 0.0f;
    target_hist_ = (1.0f - o) * target_hist_ + o * target;
  }
  return 0;
}

void OcclutionDetect::ComputeHueLikelihood(const cv::Mat& codes, cv::Mat& likelihood) const {
  likelihood.create(codes.size(), CV_32FC1);
  // The 0.0001 terms keep the logarithm finite for a code missing from one histogram. A share of
  // 0.2 in the target and 0.01 in the ring gives ln(0.2001 / 0.0101), about 2.99; a code missing
  // from both gives 0.
  const float* t = target_hist_.ptr<float>();
  const float* b = background_hist_.ptr<float>();
  for (int y = 0; y < codes.rows; ++y) {
    const uint8_t* c = codes.ptr<uint8_t>(y);
    float* l = likelihood.ptr<float>(y);
    for (int x = 0; x < codes.cols; ++x)
      l[x] = static_cast<float>(std::log((static_cast<double>(t[c[x]]) + 0.0001) / (b[c[x]] + 0.0001)));
  }
}

int OcclutionDetect::IsOcclution(const cv::Mat& patch, const bool& first, bool& occluded) {
  cv::Mat balanced, hsv;
  PreprocessRGBImg(patch, balanced);
  cv::cvtColor(balanced, hsv, cv::COLOR_BGR2HSV);
  std::vector<cv::Mat> planes;
  cv::split(hsv, planes);
  cv::Mat codes;
  HSVimgQuantization(planes, codes);
  const int rc = BuildHistogram(codes, first);
  if (rc != 0) {
    VXA_LOGE("Build histogram fail in occlusion detection.\n");
    return rc;
  }
  cv::Mat likelihood;
  ComputeHueLikelihood(codes, likelihood);
  const int x0 = (patch_size_.width - window_size_.width) / 2, y0 = (patch_size_.height - window_size_.height) / 2;
  float sum = 0.0f;
  for (int y = y0; y < y0 + window_size_.height; ++y) {
    const float* l = likelihood.ptr<float>(y);
    for (int x = x0; x < x0 + window_size_.width; ++x) sum += l[x];
  }
  const float score = -(1.0f / static_cast<float>(window_size_.width * window_size_.height)) * sum;
  last_score_ = score;
  if (first) {
    ref_score_ = score;
    last_box_size_ = box_size_;
    occluded = false;
    initialised_ = true;
    return 0;
  }
  const float d = score - ref_score_;
  // Compared with the preceding scored box, not with Init's: a box growing by less than 3 pixels
  // per call never counts as resized.
  const bool resized = std::abs(box_size_.width - last_box_size_.width) >= 3 ||
                       std::abs(box_size_.height - last_box_size_.height) >= 3;
  // With a reference of -2.0, a score of -1.6 (d = 0.4) allows learning if the box was resized,
  // -1.2 (d = 0.8) neither learns nor reports, and -0.8 (d = 1.2) is an occlusion. The stricter
  // limit for learning keeps a half-covered target out of the histogram.
  update_target_ = d <= update_ratio_ * occlusion_thr_ && resized;
  last_box_size_ = box_size_;
  occluded = d > occlusion_thr_;
  return 0;
}

}  // namespace vxa
