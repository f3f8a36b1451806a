/*
 * Locates a whiteboard by the tags in its corners and estimates its width over its height. Detect
 * drives the work: it searches the picture, lets ParseWhiteBoardInfo sort the tags into one list
 * per board corner, samples the tags' white cells, and may search again with that white level as a
 * cap. The corner lists are shared state, ordered top-left, bottom-left, bottom-right, top-right,
 * and they borrow pointers from the detection array that the detector keeps until a later frame
 * replaces it. EstimateWHRatio reads those lists, so it may run only after parsing has found all
 * four corners.
 */
#include "application/tag_detection/wborad_detector.h"

#include <algorithm>
#include <cmath>

#include "application/tag_detection/tag_detector.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// The tag as 7 x 7 cells with its white ring: rows are tag y, columns tag x.
const char* const kWbdPattern[7] = {"ooooooo", "o#####o", "o#ooo#o", "o###o#o", "o###o#o", "o#####o", "ooooooo"};

struct WbdVec {
  float x, y;
};

WbdVec WbdCorner(const tag::apriltag_detection* d, int k) {
  return {static_cast<float>(d->corners[k][0]), static_cast<float>(d->corners[k][1])};
}

WbdVec WbdSub(WbdVec a, WbdVec b) { return {a.x - b.x, a.y - b.y}; }

float WbdLength(WbdVec v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Degrees between two vectors; a zero vector counts as opposite.
float WbdAngle(WbdVec a, WbdVec b) {
  const float la = WbdLength(a), lb = WbdLength(b);
  float c = -1;
  if (la > 0 && lb > 0) c = (a.x * b.x + a.y * b.y) / (la * lb);
  // This test has to come before the clamp: std::min(1.0f, c) yields 1 for a NaN, which would pass
  // as perfectly parallel instead of opposite.
  if (std::isnan(c)) c = -1;
  // Rounding can push the cosine of parallel vectors just past 1, where acos would return NaN.
  c = std::max(-1.0f, std::min(1.0f, c));
  return static_cast<float>(std::acos(c) * 180.0 / M_PI);
}

}  // namespace

// Accepts quads close enough to a parallelogram to be a tag seen in perspective. A side of zero
// length makes WbdAngle return 180 degrees, so it fails the 30 degree limit.
bool IsValidQuad(tag::apriltag_detection* det) {
  WbdVec c[4];
  for (int k = 0; k < 4; ++k) c[k] = WbdCorner(det, k);
  const float sides[4] = {WbdLength(WbdSub(c[0], c[1])), WbdLength(WbdSub(c[1], c[2])),
                          WbdLength(WbdSub(c[2], c[3])), WbdLength(WbdSub(c[3], c[0]))};
  const float shortest = *std::min_element(sides, sides + 4);
  const float longest = *std::max_element(sides, sides + 4);
  // Opposite sides are both taken in the same direction, so a parallelogram gives 0 degrees rather
  // than 180.
  const float a = WbdAngle(WbdSub(c[1], c[2]), WbdSub(c[0], c[3]));
  const float b = WbdAngle(WbdSub(c[0], c[1]), WbdSub(c[3], c[2]));
  if (a > 30 || b > 30) return false;
  const float e = tag::apriltag_detection_err(det);
  // Near-parallelograms get the wider limits, and the limits themselves still pass. A 20 by 10
  // rectangle passes, as 20 <= 22; a quad with longest side 18.5, shortest 10 and one pair of
  // sides 5.7 degrees apart falls through to the next line and fails, as 18.5 > 18.
  if (a < 5 && b < 5) return e <= 150 && longest <= 2.2f * shortest;
  return e <= 120 && longest <= 1.8f * shortest;
}

// Measures how well four tags line up with the board they would span. Corner 2 of each tag is
// taken as the board corner; going round the board, the tag's edge 1 to 2 should follow the board
// edge that arrives there and its edge 2 to 3 the one that leaves. Tags must come in the order of
// the corner lists. The angles carry no sign, so opposite turns add up: eight of 2 degrees give a
// maximum of 2 and a sum of 16.
void GetAngleError(tag::apriltag_detection* t0, tag::apriltag_detection* t1, tag::apriltag_detection* t2,
                   tag::apriltag_detection* t3, float& max_error, float& sum_error) {
  const WbdVec b0 = WbdCorner(t0, 2), b1 = WbdCorner(t1, 2), b2 = WbdCorner(t2, 2), b3 = WbdCorner(t3, 2);
  const WbdVec top = WbdSub(b0, b3), left = WbdSub(b1, b0), bottom = WbdSub(b2, b1), right = WbdSub(b3, b2);
  const auto edge = [](tag::apriltag_detection* t, int from, int to) { return WbdSub(WbdCorner(t, to), WbdCorner(t, from)); };
  const float angles[8] = {
      WbdAngle(top, edge(t0, 1, 2)),    WbdAngle(left, edge(t0, 2, 3)),  WbdAngle(left, edge(t1, 1, 2)),
      WbdAngle(bottom, edge(t1, 2, 3)), WbdAngle(bottom, edge(t2, 1, 2)), WbdAngle(right, edge(t2, 2, 3)),
      WbdAngle(right, edge(t3, 1, 2)),  WbdAngle(top, edge(t3, 2, 3)),
  };
  max_error = 0;
  sum_error = 0;
  for (float a : angles) {
    max_error = std::max(max_error, a);
    sum_error += a;
  }
}

WBoardDetector::WBoardDetector(int setting)
    : retry_angle_(5.0f), max_angle_(25.0f), setting_(setting), detections_(nullptr), corner_tags_(4) {
  for (int r = 0; r < 7; ++r) {
    for (int k = 0; k < 7; ++k) tag_pattern_[r * 7 + k] = kWbdPattern[r][k] == 'o' ? 1.0f : 0.0f;
  }
  detector_ = tag::apriltag_detector_create();
  family_ = tag::tag9l_create();
  if (detector_ != nullptr && family_ != nullptr) {
    tag::apriltag_detector_add_family_bits(detector_, family_, 0);
    detector_->thread_count = 1;
    detector_->decimation = 2.0f;
    detector_->blur_sigma = 0.0f;
    detector_->edge_refinement = true;
    detector_->debug = false;
    detector_->min_contrast = 30;
  }
  // The pattern has 29 white and 20 black cells, so this holds the samples of ten tags before the
  // vectors grow.
  white_samples_.reserve(290);
  black_samples_.reserve(200);
}

WBoardDetector::~WBoardDetector() {
  // Kept detections hold pool matrices: they go before the pool does.
  tag::apriltag_detections_destroy(detections_);
  tag::apriltag_detector_destroy(detector_);
  tag::tag9l_destroy(family_);
}

// Fills the corner lists with pointers into the given array, which must outlive them. On true,
// each list holds exactly one tag; on false, lists may be empty and angle_error is left untouched.
bool WBoardDetector::ParseWhiteBoardInfo(const cv::Mat& gray, tag::zarray* detections, float& angle_error) {
  for (auto& list : corner_tags_) list.clear();
  const float q = static_cast<float>(M_PI / 4);
  for (int i = 0; i < tag::zarray_size(detections); ++i) {
    tag::apriltag_detection* det;
    tag::zarray_get(detections, i, &det);
    if (!IsValidQuad(det)) continue;
    // The diagonal from corner 0 to corner 2 points outwards to the board corner. Picture y grows
    // downwards, so a diagonal of (40, 40) gives 45 degrees and means bottom-right, list 2.
    const float theta = std::atan2(static_cast<float>(det->corners[2][1] - det->corners[0][1]),
                                   static_cast<float>(det->corners[2][0] - det->corners[0][0]));
    if (std::fabs(theta - M_PI / 4) < q) {
      corner_tags_[2].push_back(det);
    } else if (std::fabs(theta - 3 * M_PI / 4) < q) {
      corner_tags_[1].push_back(det);
    } else if (std::fabs(theta + 3 * M_PI / 4) < q) {
      corner_tags_[0].push_back(det);
    } else if (std::fabs(theta + M_PI / 4) < q) {
      corner_tags_[3].push_back(det);
    }
  }
  const bool all = std::all_of(corner_tags_.begin(), corner_tags_.end(), [](const auto& l) { return !l.empty(); });
  if (all) {
    // Eight angles of at most 180 degrees sum to 1440 at most, so the first combination always
    // replaces these starting values.
    float best_sum = 1e9f, best_max = 1e9f;
    size_t pick[4] = {0, 0, 0, 0};
    for (size_t a = 0; a < corner_tags_[0].size(); ++a) {
      for (size_t b = 0; b < corner_tags_[1].size(); ++b) {
        for (size_t c = 0; c < corner_tags_[2].size(); ++c) {
          for (size_t d = 0; d < corner_tags_[3].size(); ++d) {
            float mx, sum;
            GetAngleError(corner_tags_[0][a], corner_tags_[1][b], corner_tags_[2][c], corner_tags_[3][d], mx, sum);
            // The sum decides and the maximum is only carried along. The strict comparison keeps
            // the earlier combination on a tie.
            if (sum < best_sum) {
              best_sum = sum;
              best_max = mx;
              pick[0] = a;
              pick[1] = b;
              pick[2] = c;
              pick[3] = d;
            }
          }
        }
      }
    }
    for (int i = 0; i < 4; ++i) corner_tags_[i] = {corner_tags_[i][pick[i]]};
    angle_error = best_max;
    return true;
  }
  const float rows = static_cast<float>(gray.rows), cols = static_cast<float>(gray.cols);
  const WbdVec refs[4] = {{0, 0}, {0, rows - 1}, {cols - 1, rows - 1}, {cols - 1, 0}};
  for (int i = 0; i < 4; ++i) {
    auto& list = corner_tags_[i];
    if (list.empty()) continue;
    // Starting at the picture's diagonal means a list whose tags all lie at least that far from
    // their picture corner is left uncut.
    float best = std::sqrt(cols * cols + rows * rows);
    int chosen = -1;
    for (size_t k = 0; k < list.size(); ++k) {
      const float d = WbdLength(WbdSub(WbdCorner(list[k], 2), refs[i]));
      if (d < best) {
        best = d;
        chosen = static_cast<int>(k);
      }
    }
    if (chosen >= 0) list = {list[static_cast<size_t>(chosen)]};
  }
  return false;
}

// Returns the lower quartile of the white cells' brightness over all valid tags, or -1 if no white
// cell could be sampled.
float WBoardDetector::EstimateWhiteVal(const cv::Mat& gray, tag::zarray* detections) {
  white_samples_.clear();
  black_samples_.clear();
  for (int i = 0; i < tag::zarray_size(detections); ++i) {
    tag::apriltag_detection* det;
    tag::zarray_get(detections, i, &det);
    if (!IsValidQuad(det)) continue;
    const tag::matd_t* H = det->homography;
    for (int k = 0; k < 7; ++k) {
      // Tag coordinates -1 to 1 span the five inner cells, each 0.4 wide, so the centres of the
      // white ring lie at -1.2 and 1.2, outside the tag's own corners.
      const double x = -1.2 + 0.4 * k;
      for (int r = 0; r < 7; ++r) {
        const double y = -1.2 + 0.4 * r;
        const double w = MATD_EL(H, 2, 0) * x + MATD_EL(H, 2, 1) * y + MATD_EL(H, 2, 2);
        const double u = (MATD_EL(H, 0, 0) * x + MATD_EL(H, 0, 1) * y + MATD_EL(H, 0, 2)) / w - 0.5;
        const double v = (MATD_EL(H, 1, 0) * x + MATD_EL(H, 1, 1) * y + MATD_EL(H, 1, 2)) / w - 0.5;
        const double fu = std::floor(u), fv = std::floor(v), cu = std::ceil(u), cv_ = std::ceil(v);
        // Written as a negated test so that NaN from a zero w is skipped too. It must precede the
        // integer casts and pixel reads below.
        if (!(fu >= 0 && fv >= 0 && cu < gray.cols && cv_ < gray.rows)) continue;
        const int x0 = static_cast<int>(fu), y0 = static_cast<int>(fv), x1 = static_cast<int>(cu),
                  y1 = static_cast<int>(cv_);
        // Bilinear weights: u = 10.25 takes 0.75 of column 10 and 0.25 of column 11. For a whole u
        // both columns coincide and ax is 0.
        const double ax = u - fu, ay = v - fv;
        const float sample = static_cast<float>(
            gray.at<uint8_t>(y0, x0) * (1 - ax) * (1 - ay) + gray.at<uint8_t>(y0, x1) * ax * (1 - ay) +
            gray.at<uint8_t>(y1, x0) * (1 - ax) * ay + gray.at<uint8_t>(y1, x1) * ax * ay);
        if (tag_pattern_[r * 7 + k] > 0) {
          white_samples_.push_back(sample);
        } else {
          black_samples_.push_back(sample);
        }
      }
    }
  }
  if (white_samples_.empty()) return -1;
  std::sort(white_samples_.begin(), white_samples_.end());
  return white_samples_[white_samples_.size() / 4];
}

// Maps the board's corners onto a 1000 by 1000 square and reads the proportions from how that
// distorts the tags, taken to be square. On an 800 by 500 board a 40 pixel tag becomes 50 wide and
// 80 high, giving 1.6. Every corner list must hold a tag, since front() is called on each.
float WBoardDetector::EstimateWHRatio() {
  double corr[4][4];
  static const double kSquare[4][2] = {{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}};
  for (int i = 0; i < 4; ++i) {
    const tag::apriltag_detection* d = corner_tags_[static_cast<size_t>(i)].front();
    corr[i][0] = d->corners[2][0];
    corr[i][1] = d->corners[2][1];
    corr[i][2] = kSquare[i][0];
    corr[i][3] = kSquare[i][1];
  }
  tag::matd_t* H = tag::homography_compute2(corr);
  // Corners that span no area, such as four meeting at one point, give no homography.
  if (H == nullptr) return -1;
  float ratios[8];
  for (int i = 0; i < 4; ++i) {
    const tag::apriltag_detection* d = corner_tags_[static_cast<size_t>(i)].front();
    WbdVec q[4];
    for (int k = 0; k < 4; ++k) {
      double px, py;
      tag::homography_project(H, static_cast<int>(d->corners[k][0]), static_cast<int>(d->corners[k][1]), &px, &py);
      q[k] = {static_cast<float>(px), static_cast<float>(py)};
    }
    // Each tag is turned a quarter further than the one before, so the indices shift with i to
    // keep height over width in every ratio.
    const int n = (i + 1) % 4, p = (i + 3) % 4, o = (i + 2) % 4;
    ratios[2 * i] = WbdLength(WbdSub(q[i], q[n])) / WbdLength(WbdSub(q[i], q[p]));
    ratios[2 * i + 1] = WbdLength(WbdSub(q[o], q[p])) / WbdLength(WbdSub(q[o], q[n]));
  }
  tag::matd_destroy(H);
  std::sort(ratios, ratios + 8);
  float sum = 0;
  // The smallest and largest ratios are dropped, so one badly read tag edge sways the mean less.
  for (int i = 1; i < 7; ++i) sum += ratios[i];
  return sum / 6;
}

// Returns true only with four corners and a largest angle below max_angle_. Corners that were
// found are written even on false, and ratio is written whenever all four were found, even if the
// angle then fails.
bool WBoardDetector::Detect(const cv::Mat& gray, std::vector<cv::Point_<float>>& board_corners, float* ratio) {
  // Exactly four corners: places added here are missing corners, places the
  // caller's vector already had keep what it put there until a tag is found.
  board_corners.resize(4, cv::Point_<float>(-1, -1));
  last_passes_ = 0;
  if (detector_ == nullptr || family_ == nullptr) return false;
  // Contiguous rows are required because the picture width is passed on as the row stride.
  if (gray.empty() || gray.type() != CV_8UC1 || !gray.isContinuous() || gray.dims != 2) {
    VXA_LOGE("whiteboard tags: the picture is not an 8-bit grey image with contiguous rows\n");
    return false;
  }
  detector_->decimation = gray.cols >= 721 && gray.rows >= 721 ? 2.0f : 1.0f;
  tag::image_u8 im{gray.cols, gray.rows, gray.cols, const_cast<uint8_t*>(gray.ptr<uint8_t>())};
  tag::zarray* first = tag::apriltag_detector_detect(detector_, &im);
  if (first == nullptr) {
    VXA_LOGE("whiteboard tags: a %d x %d picture cannot be searched\n", gray.cols, gray.rows);
    // These lists point into detections_, so they are emptied before it is destroyed.
    for (auto& list : corner_tags_) list.clear();
    tag::apriltag_detections_destroy(detections_);
    detections_ = nullptr;
    return false;
  }
  last_passes_ = 1;
  float angle_error = 0;
  bool has_four = ParseWhiteBoardInfo(gray, first, angle_error);
  VXA_LOGI("First detect: has4points = %d, angle error = %f degree.\n", has_four ? 1 : 0, angle_error);
  const float white = EstimateWhiteVal(gray, first);
  VXA_LOGI("white_board_color = %d.", static_cast<int>(white));
  // A white level of -1 means nothing was sampled, so there is no cap to search with.
  if (white > 0 && (!has_four || angle_error > retry_angle_)) {
    detector_->white_cap = static_cast<uint8_t>(static_cast<int>(white));
    tag::zarray* second = tag::apriltag_detector_detect(detector_, &im);
    // Restored at once so that the next frame's first pass starts with the default cap.
    detector_->white_cap = 255;
    last_passes_ = 2;
    if (second != nullptr) {
      tag::apriltag_detection_merge(first, second);
      tag::zarray_destroy(second);
    }
    // The merge changes the set of detections, so the corner lists are rebuilt from the merged
    // array.
    has_four = ParseWhiteBoardInfo(gray, first, angle_error);
    VXA_LOGI("Second detect: has4points = %d, angle error = %f degree.\n", has_four ? 1 : 0, angle_error);
  }
  // The previous frame's detections can go now, as the lists already point into the new array.
  tag::apriltag_detections_destroy(detections_);
  detections_ = first;
  if (has_four) *ratio = EstimateWHRatio();
  for (size_t i = 0; i < 4; ++i) {
    if (corner_tags_[i].empty()) continue;
    const tag::apriltag_detection* d = corner_tags_[i].front();
    board_corners[i] = cv::Point_<float>(static_cast<float>(d->corners[2][0]), static_cast<float>(d->corners[2][1]));
  }
  return has_four && angle_error < max_angle_;
}

}  // namespace vxa
