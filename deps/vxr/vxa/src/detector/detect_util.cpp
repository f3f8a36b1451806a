/*
 * Frames images for detection networks and turns the raw rows they return into final boxes. The
 * preprocessing functions scale and pad an image and report the scale and padding, which the remap
 * functions take to bring boxes and points back to source pixels. The postprocessing functions
 * filter rows by score, convert centre-and-size boxes to corners and suppress overlaps, mostly
 * through RunNms. Rows are plain float vectors whose first four values are the box, so what the
 * later positions mean depends on the function. Apart from one constant table no state is kept
 * between calls; results replace the contents of the reference arguments.
 */
#include "detector/detect_util.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// Score order of the row suppression: highest first, a later row before an
// earlier one of equal score, rows without a score last.
bool DetUtilScoreBefore(float sa, int a, float sb, int b) {
  // A NaN compares false with everything, so a plain score comparison would break the strict
  // ordering std::sort requires. The NaN cases are therefore settled before the scores are
  // compared.
  const bool na = std::isnan(sa);
  const bool nb = std::isnan(sb);
  if (na != nb) return nb;
  if (!na && sa != sb) return sa > sb;
  // Reached for equal scores or two NaNs. The index makes the order total and repeatable, since
  // std::sort is not stable: of rows 2 and 5 with equal scores, row 5 comes first.
  return a > b;
}

// A coordinate an integer box can hold after truncation.
bool DetUtilFitsInt(float v) { return std::isfinite(v) && std::fabs(v) < 1.0e9f; }

// The rows of one class (the single class-score entry) through the
// inclusive-area suppression, highest score first.
void DetUtilSuppressSingleClass(std::vector<std::vector<float>>& rows, float iou_threshold) {
  // xywh2xyxy logs an error for an empty list, but having no candidates is an ordinary result
  // here.
  if (rows.empty()) return;
  xywh2xyxy(rows, 1.0f);
  const std::vector<int> keep = RunNms(rows, iou_threshold);
  std::vector<std::vector<float>> out;
  out.reserve(keep.size());
  // The indices from RunNms come highest score first, so the surviving rows end up in that order
  // too.
  for (const int k : keep) out.push_back(rows[k]);
  rows.swap(out);
}

// OpenCV's box suppression, also for the thresholds it refuses with an
// exception (below zero or not a number), which a configuration can hold.
void DetUtilSuppressBoxes(const std::vector<cv::Rect>& boxes, const std::vector<float>& scores,
                          float score_threshold, float iou_threshold, std::vector<int>& kept) {
  // ranked points either at the caller's scores or at nms_scores. That vector is declared at
  // function level so the pointer is still valid at the calls below.
  float nms_score_threshold = score_threshold;
  std::vector<float> nms_scores;
  const std::vector<float>* ranked = &scores;
  if (!(score_threshold >= 0.0f)) {
    // Every candidate passed the score test already and scores at least 0;
    // a zero score is raised to the smallest positive one, so that the
    // suppression's own test at 0 keeps it and the ranking stays.
    nms_score_threshold = 0.0f;
    // The copy leaves the caller's scores as they were, so a score of 0 is still reported as 0 in
    // the final rows.
    nms_scores = scores;
    for (float& v : nms_scores) {
      if (v == 0.0f) v = std::numeric_limits<float>::denorm_min();
    }
    ranked = &nms_scores;
  }
  // A NaN threshold fails both this test and the next one and so lands in the last branch. The
  // trailing arguments are eta, where 1 keeps the overlap threshold constant, and top_k, where 0
  // sets no limit and 1 leaves only the best candidate.
  if (iou_threshold >= 0.0f) {
    cv::dnn::NMSBoxes(boxes, *ranked, nms_score_threshold, iou_threshold, kept, 1.0f, 0);
  } else if (iou_threshold < 0.0f) {
    // Every overlap, none included, exceeds it: only the best box stays.
    cv::dnn::NMSBoxes(boxes, *ranked, nms_score_threshold, 0.0f, kept, 1.0f, 1);
  } else {
    // No overlap exceeds a missing threshold: every box stays, best first.
    cv::dnn::NMSBoxes(boxes, *ranked, nms_score_threshold, 1.0f, kept, 1.0f, 0);
  }
}

}  // namespace

// Fits the image into size without distortion and centres it on a grey border. For example, 1280 x
// 720 into 640 x 640 gives scale 0.5, a scaled image of 640 x 360, pad_x 0 and pad_y 140. On
// failure it returns an empty image and a scale of 0, so check for that before passing the scale
// to a remap function, which divides by it.
cv::Mat DetectPreprocess(const cv::Mat& src, const cv::Size& size, float* scale, float* pad_x, float* pad_y) {
  if (src.rows == size.height && src.cols == size.width) {
    *scale = 1.0f;
    *pad_x = 0.0f;
    *pad_y = 0.0f;
    // This Mat shares its pixels with src, so writing to the result would change the source. The
    // framed result below has its own pixels.
    return src;
  }
  if (src.empty() || size.width <= 0 || size.height <= 0) {
    VXA_LOGE("cannot frame an image of %d x %d into %d x %d", src.cols, src.rows, size.width, size.height);
    *scale = 0.0f;
    *pad_x = 0.0f;
    *pad_y = 0.0f;
    return cv::Mat();
  }
  const float s = std::min(static_cast<float>(size.width) / static_cast<float>(src.cols),
                           static_cast<float>(size.height) / static_cast<float>(src.rows));
  *scale = s;
  cv::Mat scaled;
  if (s == 1.0f) {
    scaled = src.clone();
  } else {
    cv::resize(src, scaled, cv::Size(), s, s, cv::INTER_NEAREST);
  }
  *pad_x = static_cast<float>(size.width - scaled.cols) * 0.5f;
  *pad_y = static_cast<float>(size.height - scaled.rows) * 0.5f;
  // The halves are split so that an odd remainder is still filled completely: 279 spare rows give
  // pad_y 139.5, hence 139 rows on top and 140 below. The remap functions floor the padding to get
  // back this same top and left border.
  const int top = std::max(0, static_cast<int>(*pad_y));
  const int bottom = std::max(0, static_cast<int>(*pad_y + 0.5f));
  const int left = std::max(0, static_cast<int>(*pad_x));
  const int right = std::max(0, static_cast<int>(*pad_x + 0.5f));
  cv::Mat out;
  cv::copyMakeBorder(scaled, out, top, bottom, left, right, cv::BORDER_CONSTANT, cv::Scalar(127, 127, 127, 0));
  return out;
}

// Resizes and pads image in place and reports the x and y ratios and the padding per side. With
// scale_up false a small image is only padded: 320 x 240 into 640 x 640 keeps ratio 1 and gets
// pads of 160 and 200. On invalid input image, ratio and pad are all left unchanged, so stale
// values from an earlier call would remain.
void LetterBox(std::vector<float>& ratio, std::vector<float>& pad, cv::Mat& image, cv::Size new_shape, int color,
               bool scale_fill, bool scale_up) {
  if (image.empty() || new_shape.width <= 0 || new_shape.height <= 0) {
    VXA_LOGE("cannot letterbox an image of %d x %d into %d x %d", image.cols, image.rows, new_shape.width,
             new_shape.height);
    return;
  }
  float r = std::min(static_cast<float>(new_shape.width) / static_cast<float>(image.cols),
                     static_cast<float>(new_shape.height) / static_cast<float>(image.rows));
  if (!scale_up) r = std::min(r, 1.0f);
  ratio.assign(2, r);
  cv::Size unpadded(static_cast<int>(std::round(static_cast<float>(image.cols) * r)),
                    static_cast<int>(std::round(static_cast<float>(image.rows) * r)));
  pad.assign({static_cast<float>(new_shape.width - unpadded.width),
              static_cast<float>(new_shape.height - unpadded.height)});
  // Stretching replaces the ratio and padding computed above and also overrides scale_up. The two
  // ratios can then differ, so x and y must be undone separately.
  if (scale_fill) {
    pad.assign({0.0f, 0.0f});
    unpadded = new_shape;
    ratio.assign({static_cast<float>(new_shape.width) / static_cast<float>(image.cols),
                  static_cast<float>(new_shape.height) / static_cast<float>(image.rows)});
  }
  pad[0] /= 2.0f;
  pad[1] /= 2.0f;
  if (image.size() != unpadded) {
    cv::Mat resized;
    cv::resize(image, resized, unpadded, 0, 0, cv::INTER_LINEAR);
    image = resized;
  }
  // The 0.1 pushes an exact half in opposite directions. A pad of 140.5 gives 140 on top and 141
  // at the bottom, 281 in total, while a whole pad of 140 gives 140 on both sides. The reported
  // pad keeps its fraction.
  const int top = std::max(0, static_cast<int>(std::round(static_cast<double>(pad[1]) - 0.1)));
  const int bottom = std::max(0, static_cast<int>(std::round(static_cast<double>(pad[1]) + 0.1)));
  const int left = std::max(0, static_cast<int>(std::round(static_cast<double>(pad[0]) - 0.1)));
  const int right = std::max(0, static_cast<int>(std::round(static_cast<double>(pad[0]) + 0.1)));
  cv::Mat framed;
  cv::copyMakeBorder(image, framed, top, bottom, left, right, cv::BORDER_CONSTANT,
                     cv::Scalar(color, color, color, 0));
  image = framed;
}

// Undoes the scale and padding of a framed image and clips the box to the source. Corners are
// inclusive pixels, hence the -1 before the division and the +1 when the size is rebuilt. With
// scale 0.5 and pad_y 140, a box at y 150 of height 100 maps to rows 20 to 218, a height of 199.
// The scale must not be 0.
cv::Rect2d RemapBoxOnSrc(const cv::Rect2d& box, const cv::Size& /*input_size*/, const cv::Size& src_size,
                         float scale, float pad_x, float pad_y) {
  const float px = std::floor(pad_x);
  const float py = std::floor(pad_y);
  const float x = static_cast<float>(box.x);
  const float y = static_cast<float>(box.y);
  const float w = static_cast<float>(box.width);
  const float h = static_cast<float>(box.height);
  const float x1 = std::max((x - px) / scale, 0.0f);
  const float y1 = std::max((y - py) / scale, 0.0f);
  const float x2 = std::min((x + w - 1.0f - px) / scale, static_cast<float>(src_size.width - 1));
  const float y2 = std::min((y + h - 1.0f - py) / scale, static_cast<float>(src_size.height - 1));
  return cv::Rect2d(x1, y1, x2 - x1 + 1.0f, y2 - y1 + 1.0f);
}

// Works like RemapBoxOnSrc except that x is not clipped: the box may start at a negative x or run
// past the right edge, and callers must be ready for that. Only y is kept within the image.
cv::Rect2d RemapBoxOnPano(const cv::Rect2d& box, const cv::Size& /*input_size*/, const cv::Size& src_size,
                          float scale, float pad_x, float pad_y) {
  const float px = std::floor(pad_x);
  const float py = std::floor(pad_y);
  const float x = static_cast<float>(box.x);
  const float y = static_cast<float>(box.y);
  const float w = static_cast<float>(box.width);
  const float h = static_cast<float>(box.height);
  const float x1 = (x - px) / scale;
  const float y1 = std::max((y - py) / scale, 0.0f);
  const float x2 = (x + w - 1.0f - px) / scale;
  const float y2 = std::min((y + h - 1.0f - py) / scale, static_cast<float>(src_size.height - 1));
  return cv::Rect2d(x1, y1, x2 - x1 + 1.0f, y2 - y1 + 1.0f);
}

std::vector<cv::Point2f> RemapLandmarksOnSrc(const std::vector<cv::Point2f>& points, const cv::Size& src_size,
                                             float scale, float pad_x, float pad_y) {
  const float px = std::floor(pad_x);
  const float py = std::floor(pad_y);
  std::vector<cv::Point2f> out;
  out.reserve(points.size());
  for (const cv::Point2f& p : points) {
    // The upper limit is the width or height itself, not the last pixel index, so a point may lie
    // exactly on the far edge. Take this into account before using it as a pixel position.
    out.emplace_back(std::clamp((p.x - px) / scale, 0.0f, static_cast<float>(src_size.width)),
                     std::clamp((p.y - py) / scale, 0.0f, static_cast<float>(src_size.height)));
  }
  return out;
}

// Rewrites centre, width and height as corners and divides them by scale, in place. With scale 1,
// (100, 50, 20, 10) becomes (90, 45, 110, 55). Every row needs at least four values; those after
// the fourth are untouched.
void xywh2xyxy(std::vector<std::vector<float>>& rows, float scale) {
  if (rows.empty() || rows[0].empty()) {
    VXA_LOGE("box is empty!");
    return;
  }
  for (std::vector<float>& row : rows) {
    // All four values are read first because the writes below overwrite the centre that the far
    // corner still needs.
    const float cx = row[0], cy = row[1], w = row[2], h = row[3];
    row[0] = (cx - w * 0.5f) / scale;
    row[1] = (cy - h * 0.5f) / scale;
    row[2] = (cx + w * 0.5f) / scale;
    row[3] = (cy + h * 0.5f) / scale;
  }
}

// Builds one grid row per y value. For xs {0, 1, 2} and ys {0, 1}, grid_x is {0, 1, 2} twice and
// grid_y is {0, 0, 0} then {1, 1, 1}.
void MeshGrid(const std::vector<int>& xs, const std::vector<int>& ys, std::vector<std::vector<int>>& grid_x,
              std::vector<std::vector<int>>& grid_y) {
  grid_x.clear();
  grid_y.clear();
  for (const int y : ys) {
    grid_x.push_back(xs);
    grid_y.emplace_back(xs.size(), y);
  }
}

// Pairs the two grids cell by cell, row after row, and appends to pairs without clearing it.
// Concatenate relies on this to collect the cells of several strides in one list.
void StackArray(const std::vector<std::vector<int>>& a, const std::vector<std::vector<int>>& b,
                std::vector<std::vector<int>>& pairs) {
  if (a.empty() || a[0].empty() || a.size() != b.size() || a[0].size() != b[0].size()) return;
  const size_t cols = a[0].size();
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < cols && j < a[i].size() && j < b[i].size(); ++j) pairs.push_back({a[i][j], b[i][j]});
  }
}

// Decodes raw rows in place from grid units to input pixels. Row i belongs to cell i, counted
// through the strides in ascending order with x running fastest, so the rows must arrive in that
// order. A 640 x 640 input has 6400 + 1600 + 400 = 8400 cells, and stride 64 adds 100. Surplus
// rows stay undecoded.
void Concatenate(std::vector<std::vector<float>>& rows, const cv::Size& input_size, bool with_stride_64) {
  std::vector<int> strides = {8, 16, 32};
  if (with_stride_64) strides.push_back(64);
  std::vector<std::vector<int>> grids;
  std::vector<int> cell_strides;
  for (const int s : strides) {
    const int gh = input_size.height / s;
    const int gw = input_size.width / s;
    std::vector<int> xs(std::max(gw, 0)), ys(std::max(gh, 0));
    std::iota(xs.begin(), xs.end(), 0);
    std::iota(ys.begin(), ys.end(), 0);
    std::vector<std::vector<int>> gx, gy;
    MeshGrid(xs, ys, gx, gy);
    const size_t before = grids.size();
    StackArray(gx, gy, grids);
    // Keeps cell_strides parallel to grids by adding the stride once for each cell just appended.
    // An input smaller than the stride adds no cells.
    cell_strides.insert(cell_strides.end(), grids.size() - before, s);
  }
  const size_t n = std::min(rows.size(), grids.size());
  for (size_t i = 0; i < n; ++i) {
    std::vector<float>& row = rows[i];
    if (row.size() < 6) continue;
    const float s = static_cast<float>(cell_strides[i]);
    // For cell (3, 2) at stride 8, offsets of 0.5 and 0.5 give a centre of (28, 20), and a raw
    // size of 0 gives exp(0) * 8 = 8 pixels.
    row[0] = (row[0] + static_cast<float>(grids[i][0])) * s;
    row[1] = (row[1] + static_cast<float>(grids[i][1])) * s;
    row[2] = std::exp(row[2]) * s;
    row[3] = std::exp(row[3]) * s;
    // The product becomes the score that later filtering and ranking read from position 4, so
    // decoding the same rows twice would corrupt both score and box.
    row[4] = row[4] * row[5];
  }
}

// Lists the cell points of a square input in the same order as Concatenate: strides ascending,
// then y, then x. The points are in grid units and the stride is not stored with them. With offset
// 0.5 the first point of each stride is (0.5, 0.5).
std::vector<std::vector<float>> MakeAnchors(int input_size, float offset) {
  std::vector<std::vector<float>> anchors;
  for (const int s : {8, 16, 32}) {
    const int n = input_size / s;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        anchors.push_back({static_cast<float>(x) + offset, static_cast<float>(y) + offset});
      }
    }
  }
  return anchors;
}

// Turns the 64 logits of one box into four side distances, each the softmax-weighted mean of the
// bin numbers 0 to 15. Equal logits give 7.5, and one dominant logit in bin 5 gives nearly 5. The
// result is in bins, not pixels. A negative index or too few logits gives four zeros; index 2
// needs at least 192 values.
std::vector<float> DflTarget(const std::vector<float>& logits, int index) {
  constexpr int kBins = 16;
  static const std::array<float, kBins> kBinValues = [] {
    std::array<float, kBins> v{};
    for (int j = 0; j < kBins; ++j) v[j] = static_cast<float>(j);
    return v;
  }();
  std::vector<float> out(4, 0.0f);
  if (index < 0 || logits.size() < (static_cast<size_t>(index) + 1) * 4 * kBins) return out;
  const float* base = logits.data() + static_cast<size_t>(index) * 4 * kBins;
  for (int k = 0; k < 4; ++k) {
    const float* l = base + k * kBins;
    // The largest logit is taken out first: exp of a logit above about 88
    // overflows a float and would turn the whole side into NaN.
    const float top = *std::max_element(l, l + kBins);
    float e[kBins];
    float sum = 0.0f;
    // After the subtraction the largest term is exp(0) = 1, so for finite logits the sum is at
    // least 1 and the division below is well defined.
    for (int j = 0; j < kBins; ++j) {
      e[j] = std::exp(l[j] - top);
      sum += e[j];
    }
    float d = 0.0f;
    for (int j = 0; j < kBins; ++j) d += e[j] / sum * kBinValues[j];
    out[k] = d;
  }
  return out;
}

// Compares value with the entries named by order, leaving out the first, which is the box being
// kept. Result k therefore belongs to order[k + 1], a shift RunNms has to repeat. An empty order
// gives an empty result instead of wrapping the unsigned size.
std::vector<float> CompareWithIndex(float value, const std::vector<float>& values, const std::vector<int>& order,
                                    bool take_max) {
  std::vector<float> out(order.empty() ? 0 : order.size() - 1);
  for (size_t i = 1; i < order.size(); ++i) {
    const float v = values[order[i]];
    out[i - 1] = take_max ? std::max(value, v) : std::min(value, v);
  }
  return out;
}

// Greedy suppression that returns the indices of the kept rows, best first, and leaves rows
// unchanged. Rows must hold corners in positions 0 to 3 and the score in position 4, so
// centre-and-size rows go through xywh2xyxy first.
std::vector<int> RunNms(std::vector<std::vector<float>>& rows, float iou_threshold) {
  const int n = static_cast<int>(rows.size());
  std::vector<float> x1(n), y1(n), x2(n), y2(n), areas(n), scores(n);
  for (int i = 0; i < n; ++i) {
    const std::vector<float>& r = rows[i];
    x1[i] = r[0];
    y1[i] = r[1];
    x2[i] = r[2];
    y2[i] = r[3];
    scores[i] = r[4];
    // Corners count as inclusive pixels, so a box from 0 to 9 is 10 wide. The intersection below
    // adds the same 1; both have to change together.
    areas[i] = (x2[i] - x1[i] + 1.0f) * (y2[i] - y1[i] + 1.0f);
  }
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return DetUtilScoreBefore(scores[a], a, scores[b], b); });
  std::vector<int> keep;
  std::vector<int> next;
  while (!order.empty()) {
    const int i = order[0];
    keep.push_back(i);
    const std::vector<float> xx1 = CompareWithIndex(x1[i], x1, order, true);
    const std::vector<float> yy1 = CompareWithIndex(y1[i], y1, order, true);
    const std::vector<float> xx2 = CompareWithIndex(x2[i], x2, order, false);
    const std::vector<float> yy2 = CompareWithIndex(y2[i], y2, order, false);
    next.clear();
    for (size_t k = 0; k < xx1.size(); ++k) {
      float w = xx2[k] - xx1[k] + 1.0f;
      float h = yy2[k] - yy1[k] + 1.0f;
      // Written as a negated test so that a NaN extent becomes 0 as well as a negative one, which
      // means the boxes do not meet.
      if (!(w > 0.0f)) w = 0.0f;
      if (!(h > 0.0f)) h = 0.0f;
      const float inter = w * h;
      const int j = order[k + 1];
      const float iou = inter / (areas[i] + areas[j] - inter);
      // Boxes (0, 0, 9, 9) and (5, 0, 14, 9) share 5 x 10 = 50 of 150 pixels, an overlap of 0.33:
      // a threshold of 0.5 keeps both, 0.3 drops the weaker. A NaN overlap fails the test and
      // drops the row.
      if (iou <= iou_threshold) next.push_back(j);
    }
    // next never contains the box just kept, so the list shrinks each round and the loop ends.
    order.swap(next);
  }
  return keep;
}

// Filters by score before suppressing, and looks at no class value, so boxes of different classes
// can remove each other. A score equal to the threshold is dropped, as is a NaN.
void NmsAgnostic(std::vector<std::vector<float>>& rows, float iou_threshold, float score_threshold) {
  std::vector<std::vector<float>> copies;
  for (const std::vector<float>& r : rows) {
    if (r[4] > score_threshold) copies.push_back(r);
  }
  const std::vector<int> keep = RunNms(copies, iou_threshold);
  std::vector<std::vector<float>> out;
  out.reserve(keep.size());
  // The indices refer to the filtered copies, not to the original rows.
  for (const int k : keep) out.push_back(copies[k]);
  rows.swap(out);
}

// Rescores detections instead of removing them during the rounds: each round fixes the highest
// remaining score and adjusts those still open. The threshold is applied only at the end, to the
// adjusted scores, and the survivors keep their input order rather than being sorted by score.
void RunSoftNMS(std::vector<ObjectDetection>& detections, double decay, double score_threshold,
                const std::function<double(const cv::Rect2d&, const cv::Rect2d&)>& overlap) {
  const size_t n = detections.size();
  std::vector<bool> done(n, false);
  for (size_t round = 0; round < n; ++round) {
    size_t best = n;
    float best_score = 0.0f;
    for (size_t j = 0; j < n; ++j) {
      if (!done[j] && detections[j].score > best_score) {
        best = j;
        best_score = detections[j].score;
      }
    }
    // The search starts from a score of 0, so detections with a zero, negative or NaN score are
    // never picked. When only such ones are left, the rounds stop early.
    if (best == n) break;
    done[best] = true;
    const cv::Rect2d m = detections[best].box;
    for (size_t j = 0; j < n; ++j) {
      if (done[j]) continue;
      const double v = 1.0 - overlap(detections[j].box, m);
      if (v > 0.01) {
        detections[j].score = static_cast<float>(static_cast<double>(detections[j].score) * std::exp(-v * v * decay));
      }
    }
  }
  std::vector<ObjectDetection> kept;
  kept.reserve(n);
  for (ObjectDetection& d : detections) {
    if (d.score > score_threshold) kept.push_back(std::move(d));
  }
  detections.swap(kept);
}

// Takes rows of centre, size and one score per class from position 4 on, and replaces them with
// rows of two corners, best score and class index. Suppression sees only boxes and scores, so it
// works across classes. Coordinates stay in the network's input pixels.
void Yolov8DetectPostprocess(std::vector<std::vector<float>>& rows, float iou_threshold, float score_threshold) {
  std::vector<std::vector<float>> input;
  input.swap(rows);
  std::vector<cv::Rect> boxes;
  std::vector<float> scores;
  std::vector<int> classes;
  for (const std::vector<float>& row : input) {
    float best = 0.0f;
    int cls = 0;
    for (size_t k = 4; k < row.size(); ++k) {
      // The strict comparison lets the lowest class index win a tie and ignores negative and NaN
      // scores.
      if (row[k] > best) {
        best = row[k];
        cls = static_cast<int>(k - 4);
      }
    }
    // The length test also protects the reads of the first four values below: with a negative
    // threshold, a row too short to hold any score would pass with a best of 0.
    if (!(best > score_threshold) || row.size() < 4) continue;
    // A box no integer rectangle can hold is not a detection.
    if (!DetUtilFitsInt(row[0]) || !DetUtilFitsInt(row[1]) || !DetUtilFitsInt(row[2]) || !DetUtilFitsInt(row[3])) {
      continue;
    }
    // Values are truncated before halving. A row of (100.9, 50.2, 21.7, 10) gives w 21, h 10, left
    // 100 - 10 = 90 and top 50 - 5 = 45, so the reported corners are (90, 45) and (111, 55).
    const int w = static_cast<int>(row[2]);
    const int h = static_cast<int>(row[3]);
    const int left = static_cast<int>(row[0]) - w / 2;
    const int top = static_cast<int>(row[1]) - h / 2;
    boxes.emplace_back(left, top, w, h);
    scores.push_back(best);
    classes.push_back(cls);
  }
  std::vector<int> kept;
  if (!boxes.empty()) DetUtilSuppressBoxes(boxes, scores, score_threshold, iou_threshold, kept);
  rows.reserve(kept.size());
  for (const int k : kept) {
    const cv::Rect& b = boxes[k];
    rows.push_back({static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.x + b.width),
                    static_cast<float>(b.y + b.height), scores[k], static_cast<float>(classes[k])});
  }
}

// Rows need at least five values, with the score in position 4. Only the first four are rewritten,
// as corners; everything from position 5 on travels with its row unchanged.
void Yolov8PosePostprocess(std::vector<std::vector<float>>& rows, float iou_threshold, float score_threshold) {
  std::vector<std::vector<float>> input;
  input.swap(rows);
  // Every row's class-score list is its single score: all rows are class 0.
  std::vector<std::vector<float>> group;
  for (std::vector<float>& row : input) {
    if (row[4] > score_threshold) group.push_back(std::move(row));
  }
  DetUtilSuppressSingleClass(group, iou_threshold);
  rows.swap(group);
}

// Places the scaled image in the top left corner of a grey canvas, so the returned ratio alone is
// enough to map boxes back. For 1280 x 720 into 640 x 640 it returns 0.5 and the lower 280 rows
// stay grey. An unusable image returns -1 and leaves out untouched; do not pass that on as a
// scale.
float BasketballPreprocess(const cv::Mat& src, const cv::Size& size, cv::Mat& out) {
  if ((src.channels() != 3 && src.channels() != 4) || src.empty()) {
    VXA_LOGE("Invalid Image Format!");
    return -1.0f;
  }
  cv::Mat canvas(size, src.channels() == 3 ? CV_8UC3 : CV_8UC4, cv::Scalar::all(114));
  const float r = std::min(static_cast<float>(size.width) / static_cast<float>(src.cols),
                           static_cast<float>(size.height) / static_cast<float>(src.rows));
  const cv::Size scaled_size(static_cast<int>(static_cast<float>(src.cols) * r),
                             static_cast<int>(static_cast<float>(src.rows) * r));
  // A very thin image can truncate to nothing, which cv::resize rejects: 2000 x 1 into 640 x 640
  // has a scaled height of 0.32, so 0. The canvas then stays plain grey.
  if (scaled_size.width > 0 && scaled_size.height > 0) {
    cv::Mat scaled;
    cv::resize(src, scaled, scaled_size, 0, 0, cv::INTER_LINEAR);
    scaled.copyTo(canvas(cv::Rect(0, 0, std::min(scaled.cols, canvas.cols), std::min(scaled.rows, canvas.rows))));
  }
  ChangeMatLayout(canvas, out, 0);
  // The factor 1.0 keeps pixel values in the 0 to 255 range, unlike BasketryPreprocess, which
  // scales by 1/255.
  out.convertTo(out, CV_32F, 1.0);
  return r;
}

// The order matters: decoding yields pixel boxes and the combined score, the conversion then makes
// corners in source pixels using the ratio from BasketballPreprocess, and only then can the
// suppression compare them.
void BasketballPostprocess(std::vector<std::vector<float>>& rows, const cv::Size& input_size, float scale,
                           float iou_threshold, float score_threshold) {
  if (rows.empty()) return;
  Concatenate(rows, input_size, false);
  xywh2xyxy(rows, scale);
  NmsAgnostic(rows, iou_threshold, score_threshold);
}

// Converts to RGB floats, with 8-bit input ending up in 0 to 1. Nothing is resized, so the image
// must already have the size the network expects. Any other channel count or an empty image leaves
// out untouched.
void BasketryPreprocess(const cv::Mat& src, cv::Mat& out) {
  cv::Mat image;
  if (src.channels() == 3 && !src.empty()) {
    cv::cvtColor(src, image, cv::COLOR_BGR2RGB);
  } else if (src.channels() == 4 && !src.empty()) {
    cv::cvtColor(src, image, cv::COLOR_BGRA2RGB);
  } else {
    VXA_LOGE("Invalid Image Format!");
    return;
  }
  image.convertTo(image, CV_32F, 1.0 / 255.0);
  ChangeMatLayout(image, out, 0);
}

// Like Yolov8PosePostprocess, but position 5 of each kept row is overwritten with class 0, so rows
// need at least six values.
void BasketPostprocess(std::vector<std::vector<float>>& rows, float iou_threshold, float score_threshold) {
  std::vector<std::vector<float>> input;
  input.swap(rows);
  std::vector<std::vector<float>> group;
  for (std::vector<float>& row : input) {
    if (row[4] > score_threshold) {
      row[5] = 0.0f;
      group.push_back(std::move(row));
    }
  }
  DetUtilSuppressSingleClass(group, iou_threshold);
  rows.swap(group);
}

}  // namespace vxa
