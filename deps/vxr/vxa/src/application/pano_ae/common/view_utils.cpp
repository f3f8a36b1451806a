/*
 * Checks, crops and renders boxes on a panorama whose left and right edges meet. The validator
 * turns a box's pixel size into fields of view and compares them with its limits, while LoopCrop
 * copies or references pixels without reprojecting them. The projector turns a box into a rotation
 * and a field, has its mapper fill a coordinate map, and passes that map to cv::remap. CalcMap
 * keeps such a map in map_ for the two-argument Project, so it must have succeeded once before
 * that call draws anything; the four-argument Project builds its own map each time.
 */
#include "application/pano_ae/common/view_utils.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "application/pano_ae/common/geometry.h"
#include "trackerv2/geometry/dynamic_distance_mapper.h"
#include "util/vxa_log.h"

namespace vxa {
namespace pano_ae {

BboxValidator::BboxValidator(int width, int height, float min_view_fov)
    : width_(width), height_(height), min_view_fov_(min_view_fov) {}

float BboxValidator::EstimateViewHFov(float hfov, float vfov) const {
  // Height counts through the aspect: a box of fields 0.1 by 0.112 needs 0.112 / 0.56 = 0.2, so
  // the taller side decides here.
  return std::max(hfov, std::max(vfov, hfov * aspect_) / aspect_);
}

int BboxValidator::Validate(const cv::Rect_<double>& bbox) const {
  const float hfov = GetHFov(static_cast<float>(bbox.width), width_);
  const float vfov = GetVFov(static_cast<float>(bbox.height), height_);
  const float needed = EstimateViewHFov(hfov, vfov);
  // The needed view field is compared, not the box width, so a narrow but tall box can still pass.
  if (min_view_fov_ > needed) return 5;
  if (hfov > max_hfov_ || vfov > max_vfov_) return 6;
  return 0;
}

int LoopCrop(const cv::Mat& src, cv::Mat& dst, const cv::Rect_<double>& bbox) {
  if (src.empty()) {
    VXA_LOGE("the resize image is empty");
    return 355;
  }
  const int w = src.cols;
  const int h = src.rows;
  const cv::Rect_<double> m = MoveBboxInFrame(bbox, w, h);
  if (m.width == 0.0 || m.height == 0.0) {
    VXA_LOGE("ERROR BBOX SIZE");
    return 355;
  }
  // Negative sizes and non-finite values never make a crop.
  if (!(m.width > 0.0) || !(m.height > 0.0) || !std::isfinite(m.x) || !std::isfinite(m.y)) return 355;
  double start, end;
  // A negative x means the box starts on the right side of the seam. With w = 1280, x = -20 and
  // width 100, start is 1260 and end is 80.
  if (m.x < 0.0) {
    start = std::floor(w + m.x);
    end = m.x + m.width;
  } else {
    start = std::floor(m.x);
    end = m.x + m.width;
    // A box ending exactly at w does not wrap and stays one plain range.
    if (end > w) end -= w;
  }
  double top, bottom;
  // Rows do not wrap as columns do: the part above or below the image is cut off. With y = -10 and
  // height 50, rows 0 to 39 remain.
  if (m.y < 0.0) {
    top = 0.0;
    bottom = std::ceil(m.y + m.height);
  } else {
    top = std::floor(m.y);
    bottom = (m.y + m.height > h) ? h : std::ceil(m.y + m.height);
  }
  const double cend = std::ceil(end);
  // Bounds are tested before the cv::Range objects are used, since OpenCV raises an error for a
  // range outside the image.
  if (top < 0.0 || bottom > h || top >= bottom || start < 0.0 || cend > w) return 355;
  const cv::Range rows(static_cast<int>(top), static_cast<int>(bottom));
  if (start < cend) {
    dst = src(rows, cv::Range(static_cast<int>(start), static_cast<int>(cend)));
    return 0;
  }
  // Both strips must hold at least one column. The right end of the panorama goes first, so the
  // joined picture runs on across the seam.
  if (start >= w || cend <= 0.0) return 355;
  cv::Mat joined;
  cv::hconcat(src(rows, cv::Range(static_cast<int>(start), w)), src(rows, cv::Range(0, static_cast<int>(cend))),
              joined);
  dst = joined;
  return 0;
}

// Angles absent from a short vector count as zero. The product is taken in double and narrowed at
// the end; applied to a column vector, it turns about x first, then y, then z.
cv::Matx<float, 3, 3> EulerAngleToRotationMatrix(const std::vector<double>& euler) {
  const double a = euler.size() > 0 ? euler[0] : 0.0;
  const double b = euler.size() > 1 ? euler[1] : 0.0;
  const double c = euler.size() > 2 ? euler[2] : 0.0;
  const cv::Matx33d rx(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
  const cv::Matx33d ry(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
  const cv::Matx33d rz(std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1);
  const cv::Matx33d r = rz * ry * rx;
  cv::Matx<float, 3, 3> out;
  for (int i = 0; i < 9; ++i) out.val[i] = static_cast<float>(r.val[i]);
  return out;
}

// Negative sizes become 0 before the cast, because a negative int converted to uint64_t would wrap
// to a huge value.
BboxProjector::BboxProjector(int src_width, int src_height, int dst_width, int dst_height, double max_fov,
                             double min_fov)
    : mapper_(std::make_shared<DynamicDistanceMapper>(
          static_cast<uint64_t>(std::max(src_width, 0)), static_cast<uint64_t>(std::max(src_height, 0)),
          static_cast<uint64_t>(std::max(dst_width, 0)), static_cast<uint64_t>(std::max(dst_height, 0)),
          DynamicDistanceMapper::kPrecisionLut, 4)),
      src_width_(src_width),
      src_height_(src_height),
      dst_width_(dst_width),
      dst_height_(dst_height),
      max_fov_(max_fov),
      min_fov_(min_fov) {}

BboxProjector::~BboxProjector() = default;

bool BboxProjector::BuildMap(const cv::Rect_<double>& bbox, double distance, double roll, cv::Mat& map) {
  // The box centre sets the direction: on a 1280 x 640 source, centre (640, 320) gives yaw pi and
  // pitch 0. The sizes are held as double, so these divisions keep their fractions.
  const double yaw = (bbox.x + bbox.width / 2.0) * 2.0 * M_PI / src_width_;
  const double pitch = (bbox.y + bbox.height / 2.0) * M_PI / src_height_ - M_PI / 2.0;
  const cv::Matx33f r = EulerAngleToRotationMatrix({roll, pitch, yaw});
  // A box 320 wide on a 1280 source spans a quarter turn, pi / 2, before the limits apply.
  double fov = bbox.width / src_width_ * 2.0 * M_PI;
  if (fov > max_fov_) {
    fov = max_fov_;
  } else if (fov < min_fov_) {
    fov = min_fov_;
  }
  cv::Mat_<cv::Vec2f> m(static_cast<int>(dst_height_), static_cast<int>(dst_width_));
  if (!mapper_->CreateMap(m, r, fov, distance)) return false;
  // The output is assigned only after the mapper succeeds, so a failure leaves the caller's map as
  // it was.
  map = m;
  return true;
}

void BboxProjector::CalcMap(const cv::Rect_<double>& bbox, double distance, double roll) {
  cv::Mat map;
  // A failed build keeps the earlier map, and later two-argument Project calls go on using it.
  if (BuildMap(bbox, distance, roll, map)) map_ = map;
}

cv::Mat BboxProjector::Project(const cv::Mat& src, const cv::Rect_<double>& bbox, double distance, double roll) {
  cv::Mat map;
  cv::Mat out;
  if (src.empty() || !BuildMap(bbox, distance, roll, map)) return out;
  // BORDER_WRAP takes samples beyond one side from the opposite side, so interpolation carries on
  // over the seam. An empty image is returned when the source is empty or no map could be built.
  cv::remap(src, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP, cv::Scalar());
  return out;
}

void BboxProjector::Project(const cv::Mat& src, cv::Mat& dst) {
  if (map_.empty() || src.empty()) return;
  cv::remap(src, dst, map_, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP, cv::Scalar());
}

}  // namespace pano_ae
}  // namespace vxa
