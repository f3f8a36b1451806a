/*
 * Maps points of the composite image back to the cube-map frame, and takes stored frame points on
 * to rays and camera coordinates. The constructor fills the tile table first, then picks an engine
 * from the model's extension and opens the detector; the outcome stays in status_. GetCubemapPoint
 * needs only the table, so it works even after a failed open. The camera calls need the projection
 * object, which is created after a successful open, and return 0 without doing anything when it is
 * absent.
 */
#include "cubemap_face_detect/cubemap_face_detect.h"

#include <cmath>
#include <exception>

#include <opencv2/core/utils/logger.hpp>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxb {

std::shared_ptr<vxa::mmdet::MMDetectionContext> CreateDetector(const std::string& model_path, int engine, int task,
                                                               int aspect_ratio, float score_threshold,
                                                               const std::string& version, int precision,
                                                               bool option_a, bool force_trt, bool option_b,
                                                               bool option_c) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_DEBUG);
  vxa::mmdet::MMDetectionConfig config(static_cast<vxa::mmdet::MMDetectionTask>(task),
                                       static_cast<vxa::mmdet::InputAspectRatio>(aspect_ratio), version);
  config.detection_params.top_k = 1000;
  config.detection_params.score_threshold = score_threshold;
  config.detection_params.max_per_class = 30;
  config.detection_params.nms_type = "nms";
  config.detection_params.iou_threshold = 0.3f;
  config.detection_params.reserved_flag_a = option_c;
  config.mnn_params.forward_type = 7;
  config.mnn_params.precision = precision;
  config.engine_flag0 = option_a;
  config.engine_flag1 = force_trt || model_path.find(".trt") != std::string::npos;
  config.engine_flag2 = model_path.find("dynamic") != std::string::npos;
  config.engine_flag3 = option_b;
  std::shared_ptr<vxa::mmdet::MMDetectionContext> detector;
  // A throwing constructor and a nonzero IsOpen code both end as a null pointer; the reason
  // reaches only the log.
  try {
    detector = std::make_shared<vxa::mmdet::MMDetectionContext>(model_path, config,
                                                                static_cast<vxa::AIEngineType>(engine), false);
  } catch (const std::exception& e) {
    VXA_LOGE("open detector raised: %s", e.what());
    return nullptr;
  }
  const int code = detector->IsOpen();
  if (code == 0) return detector;
  VXA_LOGE("open detector failed. error_code: %d", code);
  return nullptr;
}

bool IsPointInRec(const cv::Point2d& point, const cv::Rect2d& rect) {
  // The fraction is dropped and the right and bottom edges are excluded: for a rect from x = 9 of
  // width 1, 9.9 counts as 9 and is inside, 10.0 is outside.
  const double x = std::trunc(point.x), y = std::trunc(point.y);
  return rect.x <= x && x < rect.x + rect.width && rect.y <= y && y < rect.y + rect.height;
}

void RotatePoint(cv::Point2d& point, float angle_deg, const cv::Point2d& centre) {
  if (angle_deg == 0.0f) return;
  const float a = static_cast<float>(static_cast<double>(angle_deg / 180.0f) * M_PI);
  const double dx = point.x - centre.x, dy = point.y - centre.y;
  const double c = std::cos(a), s = std::sin(a);
  // With y pointing down, a positive angle turns clockwise on screen: 90 degrees about (541, 541)
  // takes (0, 0) to (1082, 0).
  point = cv::Point2d(centre.x + dx * c - dy * s, centre.y + dx * s + dy * c);
}

void GetOriginalPosition(cv::Point2d& point, const cv::Point2d& cell, int face_size) {
  // A cell is the face plus a 3-pixel margin on each side, 1082 + 6 = 1088, so (0, 0) in cell (1,
  // 1) becomes (1091, 1091).
  point = cell * static_cast<double>(face_size + 6) + point + cv::Point2d(3, 3);
}

CubemapFaceDetect::CubemapFaceDetect(const std::string& model_path) {
  vxa::log_util::LogGuard guard(__FILE__, &status_);
  status_ = 0;
  face_size_ = 1082;
  const int S = face_size_;
  // angle index, turned, composite column and row, source cell column and row
  const int table[15][6] = {{0, 0, 1, 1, 0, 0}, {0, 0, 2, 1, 1, 0}, {0, 0, 3, 1, 2, 0}, {1, 1, 1, 2, 0, 1},
                            {2, 1, 4, 1, 1, 1}, {2, 1, 4, 0, 2, 1}, {0, 1, 2, 0, 2, 1}, {1, 0, 1, 0, 2, 1},
                            {1, 1, 3, 0, 2, 1}, {0, 1, 2, 2, 0, 1}, {1, 0, 3, 2, 0, 1}, {2, 1, 4, 2, 0, 1},
                            {2, 1, 0, 1, 1, 1}, {2, 1, 0, 2, 0, 1}, {2, 1, 0, 0, 2, 1}};
  // The rows cover each of the 5 x 3 tiles once. The angle index matters only where the turned
  // flag is 1.
  for (const auto& t : table) trans_images_.push_back({t[0], t[1] != 0, t[2], t[3], S, S, t[4], t[5]});

  const size_t dot = model_path.rfind('.');
  // The last dot counts even inside a folder name: "a.b/model" gives the type "b/model" and ends
  // in 201.
  const std::string type = dot == std::string::npos ? model_path : model_path.substr(dot + 1);
  VXA_LOGI("%s", type.c_str());
  int engine = 0;
  if (type == "mnn" || type == "crv") {
    engine = 1;
  } else if (type == "mlmodelc") {
    engine = 0;
  } else {
    VXA_LOGE("unsupport model type");
    status_ = 201;
    return;
  }
  detector_ = CreateDetector(model_path, engine, 17, 0, 0.5f, "043882d3", 1, false, false, false, true);
  if (detector_) {
    proj_ = std::make_shared<PerspectiveProjection>();
    if (!proj_) VXA_LOGE("failed to create proj_ ");
  } else {
    // No detector to ask for its code: the detector's open failed.
    status_ = 202;
    VXA_LOGE("create detector error: %d", status_);
  }
}

CubemapFaceDetect::~CubemapFaceDetect() = default;

bool CubemapFaceDetect::GetCubemapPoint(cv::Point2d& point) {
  if (trans_images_.empty()) {
    VXA_LOGE("failed to get origin point on cubemap");
    return false;
  }
  const int S = face_size_;
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
    VXA_LOGE("failed to get origin point on cubemap");
    return false;
  }
  const double xi = std::trunc(point.x), yi = std::trunc(point.y);
  for (const TransImage& t : trans_images_) {
    const double x0 = static_cast<double>(t.dst_col) * S, y0 = static_cast<double>(t.dst_row) * S;
    // Half-open ranges keep neighbouring tiles apart: x = 1082 belongs to column 1, not 0. The
    // truncated values only choose the tile; point keeps its fraction.
    if (!(x0 <= xi && xi < x0 + S && y0 <= yi && yi < y0 + S)) continue;
    point -= cv::Point2d(x0, y0);
    if (t.rotated) {
      static const float kAngles[3] = {-90.0f, 180.0f, 90.0f};
      if (t.angle_index < 0 || t.angle_index > 2) {
        VXA_LOGE("angle error");
        return false;
      }
      // The turn about the tile centre maps the square onto itself, so it has to come after the
      // tile origin is subtracted and before the cell offset is added.
      RotatePoint(point, kAngles[t.angle_index], cv::Point2d(S / 2.0, S / 2.0));
    }
    GetOriginalPosition(point, cv::Point2d(t.src_col, t.src_row), S);
    return true;
  }
  VXA_LOGE("failed to get origin point on cubemap");
  return false;
}

int CubemapFaceDetect::GetPerspectiveProjection(std::vector<FaceInfo>& faces) {
  if (!proj_) return 0;
  for (FaceInfo& f : faces) {
    cv::Vec3f ray(0, 0, 0);
    // The code is not passed on: a point without a ray leaves the zero vector, which stands for
    // the cube centre when projected.
    proj_->CalculateRay(f.first_point, ray);
    proj_->Project(ray, f.first_projected);
    f.first_ray = ray;
    // Cleared so that a second point without a ray does not inherit the first one's.
    ray = cv::Vec3f(0, 0, 0);
    proj_->CalculateRay(f.second_point, ray);
    proj_->Project(ray, f.second_projected);
    f.second_ray = ray;
  }
  return 0;
}

int CubemapFaceDetect::SetCameraInfo(CameraInfo& info) {
  if (!proj_) return 0;
  proj_->fov_ = info.fov;
  proj_->distance_ = info.distance;
  proj_->aspect_ = info.aspect;
  // Has to follow distance_, from which SetRotation computes the camera position. The quaternion
  // takes w first.
  proj_->SetRotation(glm::quat(info.w, info.x, info.y, info.z));
  return 0;
}

}  // namespace vxb
