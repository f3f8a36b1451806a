#pragma once

// Face detection on panoramic frames stored as an equi-angular cube map:
// the six faces are laid out as one composite image of 5 x 3 tiles in
// which a face that straddles a cube edge stays whole; points found in the
// composite map back to the cube-map frame, and from there to rays and to
// a perspective camera.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/camfx_api.h"
#include "cubemap_face_detect/perspective_projection.h"

namespace vxa {
namespace mmdet {
class MMDetectionContext;
}
}  // namespace vxa

namespace vxb {

// A detector of the detection framework, open, or empty when it does not
// open.
CAMFX_API std::shared_ptr<vxa::mmdet::MMDetectionContext> CreateDetector(
    const std::string& model_path, int engine, int task, int aspect_ratio, float score_threshold,
    const std::string& version, int precision, bool option_a, bool force_trt, bool option_b, bool option_c);

CAMFX_API bool IsPointInRec(const cv::Point2d& point, const cv::Rect2d& rect);
CAMFX_API void RotatePoint(cv::Point2d& point, float angle_deg, const cv::Point2d& centre);
CAMFX_API void GetOriginalPosition(cv::Point2d& point, const cv::Point2d& cell, int face_size);

class CAMFX_API CubemapFaceDetect {
 public:
  struct TransImage {
    int32_t angle_index;  // 0 turn by -90 degrees, 1 by 180, 2 by 90
    bool rotated;
    int32_t dst_col, dst_row;  // place in the composite, in tiles
    int32_t width, height;
    int32_t src_col, src_row;  // cell of the cube-map frame
  };
  struct FaceInfo {
    cv::Point2d first_point;
    cv::Vec3f first_ray;
    float tag = 0.0f;
    cv::Point2d second_point;
    cv::Vec3f second_ray;
    cv::Point2d first_projected;
    cv::Point2d second_projected;
  };
  struct CameraInfo {
    float fov;  // vertical, radians
    float distance;
    float aspect;
    float w, x, y, z;  // rotation
  };

  explicit CubemapFaceDetect(const std::string& model_path);
  ~CubemapFaceDetect();

  int IsOpen() { return status_; }
  // A point of the composite image to the cube-map frame, in place.
  bool GetCubemapPoint(cv::Point2d& point);
  int GetPerspectiveProjection(std::vector<FaceInfo>& faces);
  int SetCameraInfo(CameraInfo& info);

 private:
  std::vector<TransImage> trans_images_;
  int32_t status_ = 0;
  int32_t face_size_ = 1082;
  std::shared_ptr<vxa::mmdet::MMDetectionContext> detector_;
  std::shared_ptr<PerspectiveProjection> proj_;
};

}  // namespace vxb
