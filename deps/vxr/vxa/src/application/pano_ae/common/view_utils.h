#pragma once

// Views on an equirectangular panorama: size limits of a box as a view, a
// crop that joins the two sides of the seam, and the perspective rendering
// of a box.

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxa {
class DynamicDistanceMapper;

namespace pano_ae {

class CAMFX_API BboxValidator {
 public:
  // `min_view_fov` is the smallest horizontal field of a view, in half-turns.
  BboxValidator(int width, int height, float min_view_fov);

  // The horizontal field a view of this validator's aspect needs to hold a
  // box of these fields (half-turns).
  float EstimateViewHFov(float hfov, float vfov) const;
  // 0 when the box makes a view, 5 when it is too small, 6 too large.
  int Validate(const cv::Rect_<double>& bbox) const;

 private:
  int width_;
  int height_;
  float aspect_ = 0.56f;
  float min_view_fov_;
  float max_hfov_ = 1.8f;
  float max_vfov_ = 0.9f;
};

// Cuts `bbox` out of the panorama `src` into `dst`: a region sharing the
// pixels of `src` when the box does not cross the seam, else a new image of
// the two sides joined. 0, or 355 with `dst` untouched.
CAMFX_API int LoopCrop(const cv::Mat& src, cv::Mat& dst, const cv::Rect_<double>& bbox);

// Rz * Ry * Rx of the angles about x, y and z (radians).
CAMFX_API cv::Matx<float, 3, 3> EulerAngleToRotationMatrix(const std::vector<double>& euler);

class BboxProjector {
 public:
  // Fields in radians. The view width must be a multiple of 4.
  CAMFX_API BboxProjector(int src_width, int src_height, int dst_width, int dst_height, double max_fov, double min_fov);
  CAMFX_API ~BboxProjector();

  // Builds and keeps the view map of `bbox`, for Project(src, dst).
  CAMFX_API void CalcMap(const cv::Rect_<double>& bbox, double distance, double roll);
  // The perspective view of `bbox`; the kept map is not touched.
  CAMFX_API cv::Mat Project(const cv::Mat& src, const cv::Rect_<double>& bbox, double distance, double roll);
  // Renders through the map kept by CalcMap; `dst` is left as it was when
  // there is none.
  CAMFX_API void Project(const cv::Mat& src, cv::Mat& dst);

 private:
  bool BuildMap(const cv::Rect_<double>& bbox, double distance, double roll, cv::Mat& map);

  std::shared_ptr<DynamicDistanceMapper> mapper_;
  double src_width_;
  double src_height_;
  double dst_width_;
  double dst_height_;
  double max_fov_;
  double min_fov_;
  cv::Mat map_;
};

}  // namespace pano_ae
}  // namespace vxa
