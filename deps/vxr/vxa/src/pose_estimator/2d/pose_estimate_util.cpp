#include "pose_estimator/2d/pose_estimate_util.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace vxa {

namespace {

cv::Point2f PoseThirdPoint(const cv::Point2f& a, const cv::Point2f& b) {
  const cv::Point2f d = a - b;
  return cv::Point2f(b.x - d.y, b.y + d.x);
}

float PoseSign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

}  // namespace

int GetAffineTransform(const cv::Point_<float>& center, const cv::Point_<float>& scale, float rotation,
                       const cv::Size_<int>& size, const cv::Point_<float>& shift, bool inverse, cv::Mat& transform) {
  const float sx = scale.x * 200.0f;
  const float sy = scale.y * 200.0f;
  const float rad = static_cast<float>(static_cast<double>(rotation) * 3.141592653589793 / 180.0);
  const float s = std::sin(rad);
  const float c = std::cos(rad);
  const float b = -0.5f * sx;
  const cv::Point2f src_dir(0.0f * c - b * s, 0.0f * s + b * c);
  const float W = static_cast<float>(size.width);
  const float H = static_cast<float>(size.height);
  const cv::Point2f dst_dir(0.0f, -0.5f * W);
  const cv::Point2f offset(sx * shift.x, sy * shift.y);
  cv::Point2f src[3], dst[3];
  src[0] = center + offset;
  src[1] = center + src_dir + offset;
  dst[0] = cv::Point2f(0.5f * W, 0.5f * H);
  dst[1] = dst[0] + dst_dir;
  src[2] = PoseThirdPoint(src[0], src[1]);
  dst[2] = PoseThirdPoint(dst[0], dst[1]);
  const cv::Mat src_m(3, 2, CV_32F, src);
  const cv::Mat dst_m(3, 2, CV_32F, dst);
  transform = inverse ? cv::getAffineTransform(dst_m, src_m) : cv::getAffineTransform(src_m, dst_m);
  return 0;
}

int PoseEstimatePreprocess(const cv::Mat& frame, const cv::Rect_<double>& box, const cv::Size_<int>& input_size,
                           cv::Point_<float>& center, cv::Point_<float>& scale, cv::Mat& crop) {
  center = cv::Point2f(static_cast<float>(box.x + 0.5 * box.width), static_cast<float>(box.y + 0.5 * box.height));
  const double aspect =
      static_cast<double>(static_cast<float>(input_size.width) / static_cast<float>(input_size.height));
  double w = box.width, h = box.height;
  const double t = h * aspect;
  if (w > t) {
    h = w / aspect;
  } else if (t > w) {
    w = t;
  }
  scale = cv::Point2f(static_cast<float>(w / 200.0), static_cast<float>(h / 200.0)) * 1.25f;
  cv::Mat transform;
  GetAffineTransform(center, scale, 0.0f, input_size, cv::Point2f(0.0f, 0.0f), false, transform);
  cv::Mat warped;
  cv::warpAffine(frame, warped, transform, input_size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  warped.copyTo(crop);
  return 0;
}

int ParserFeature(const FeatureMap<float>& feature_map, std::vector<cv::Mat>& heatmaps) {
  const int channels = feature_map.Channel();
  if (channels <= 0) return 0;
  const int rows = feature_map.Height();
  const int cols = feature_map.Width();
  for (int c = 0; c < channels; ++c) {
    cv::Mat m = cv::Mat::zeros(rows, cols, CV_32F);
    for (int h = 0; h < rows; ++h) {
      float* row = m.ptr<float>(h);
      for (int w = 0; w < cols; ++w) row[w] = feature_map.At(0, c, h, w);
    }
    heatmaps.push_back(m);
  }
  return 0;
}

int GetMaxPreds(const std::vector<cv::Mat>& heatmaps, std::vector<float>& values,
                std::vector<cv::Point_<float>>& positions) {
  if (heatmaps.empty()) return 0;
  const int rows = heatmaps[0].rows;
  const int cols = heatmaps[0].cols;
  for (const cv::Mat& m : heatmaps) {
    float peak = -1.0f;
    cv::Point2f at(0.0f, 0.0f);
    if (rows >= 1 && cols >= 1) {
      for (int r = 0; r < rows; ++r) {
        const float* row = m.ptr<float>(r);
        for (int c = 0; c < cols; ++c) {
          if (row[c] > peak) {
            peak = row[c];
            at = peak >= 0.0f ? cv::Point2f(static_cast<float>(c), static_cast<float>(r)) : cv::Point2f(0.0f, 0.0f);
          }
        }
      }
    }
    values.push_back(peak);
    positions.push_back(at);
  }
  return 0;
}

void AffineTransform(const std::vector<cv::Point_<float>>& points, const cv::Mat& transform,
                     std::vector<cv::Point_<float>>& mapped) {
  cv::Mat m;
  transform.convertTo(m, CV_32F);
  const float* r0 = m.ptr<float>(0);
  const float* r1 = m.ptr<float>(1);
  for (const auto& p : points) {
    mapped.emplace_back(r0[2] + r0[0] * p.x + r0[1] * p.y, r1[2] + r1[0] * p.x + r1[1] * p.y);
  }
}

int TransformPreds(const std::vector<cv::Point_<float>>& points, const cv::Point_<float>& center,
                   const cv::Point_<float>& scale, cv::Size_<int> heatmap_size,
                   std::vector<cv::Point_<float>>& frame_points) {
  cv::Mat transform;
  GetAffineTransform(center, scale, 0.0f, heatmap_size, cv::Point2f(0.0f, 0.0f), true, transform);
  AffineTransform(points, transform, frame_points);
  return 0;
}

int PoseEstimatePostprocess(const std::vector<cv::Mat>& heatmaps, const cv::Size_<int>& frame_size,
                            const cv::Point_<float>& center, const cv::Point_<float>& scale,
                            std::vector<PoseEstimationResult>& results) {
  // The heatmap size is read from the first one; a model output without
  // channels gives none to read.
  if (heatmaps.empty() || heatmaps[0].empty()) return kPoseNoHeatmapStatus;
  for (const cv::Mat& m : heatmaps) {
    if (m.type() != CV_32FC1 || m.size() != heatmaps[0].size()) return kPoseNoHeatmapStatus;
  }
  std::vector<float> values;
  std::vector<cv::Point2f> positions;
  GetMaxPreds(heatmaps, values, positions);
  const int R = heatmaps[0].rows;
  const int C = heatmaps[0].cols;
  for (size_t i = 0; i < positions.size(); ++i) {
    const int px = static_cast<int>(std::floor(positions[i].x));
    const int py = static_cast<int>(std::floor(positions[i].y));
    if (1 < px && px < C - 1 && 1 < py && py < R - 1) {
      const cv::Mat& m = heatmaps[i];
      const float dx = m.at<float>(py, px + 1) - m.at<float>(py, px - 1);
      const float dy = m.at<float>(py + 1, px) - m.at<float>(py - 1, px);
      positions[i].x += 0.25f * PoseSign(dx);
      positions[i].y += 0.25f * PoseSign(dy);
    }
  }
  std::vector<cv::Point2f> points;
  TransformPreds(positions, center, scale, cv::Size(C, R), points);
  const float W = static_cast<float>(frame_size.width);
  const float H = static_cast<float>(frame_size.height);
  for (size_t i = 0; i < points.size(); ++i) {
    cv::Point2f p = points[i];
    const float m = values[i];
    float score = (p.x >= 0.0f && m >= 0.0f) ? m : 0.0f;
    if (!(p.x >= 0.0f && p.x < W && p.y >= 0.0f && p.y < H)) score = 0.0f;
    if (p.x < 0.0f) p.x = 0.0f;
    if (p.x >= W) p.x = W - 1.0f;
    if (p.y < 0.0f) p.y = 0.0f;
    if (p.y >= H) p.y = H - 1.0f;
    results.push_back({p, score});
  }
  return 0;
}

int PoseCropFrame(const cv::Mat& frame, const cv::Rect_<double>& box, const cv::Size_<int>& input_size,
                  PoseCrop& crop) {
  crop.frame_size = frame.size();
  return PoseEstimatePreprocess(frame, box, input_size, crop.center, crop.scale, crop.image);
}

int PoseResultsFromOutput(const FeatureMap<float>* output, const PoseCrop& crop,
                          std::vector<PoseEstimationResult>& results) {
  if (output == nullptr) return kPoseNoHeatmapStatus;
  std::vector<cv::Mat> heatmaps;
  const int rc = ParserFeature(*output, heatmaps);
  if (rc != 0) return rc;
  return PoseEstimatePostprocess(heatmaps, crop.frame_size, crop.center, crop.scale, results);
}

}  // namespace vxa
