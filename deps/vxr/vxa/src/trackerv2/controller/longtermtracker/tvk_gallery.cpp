#include "trackerv2/controller/longtermtracker/tvk_gallery.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "trackerv2/box_util.h"

namespace vxa {
namespace tvk {

cv::Rect_<double> ClipToImage(const cv::Rect_<double>& box, const cv::Mat& image) {
  const double x0 = std::max(box.x, 0.0), y0 = std::max(box.y, 0.0);
  const double x1 = std::min(box.x + box.width, static_cast<double>(image.cols));
  const double y1 = std::min(box.y + box.height, static_cast<double>(image.rows));
  if (!(x1 - x0 > 0) || !(y1 - y0 > 0)) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

cv::Rect RoundBox(const cv::Rect_<double>& b) {
  return {static_cast<int>(std::lround(b.x)), static_cast<int>(std::lround(b.y)),
          static_cast<int>(std::lround(b.width)), static_cast<int>(std::lround(b.height))};
}

void ConcatRows(cv::Mat& dst, const cv::Mat& src) {
  if (src.empty()) return;
  if (dst.empty()) {
    dst = src.clone();
    return;
  }
  cv::vconcat(dst, src, dst);
}

void ConcatCols(cv::Mat& dst, const cv::Mat& src) {
  if (src.empty()) return;
  if (dst.empty()) {
    dst = src.clone();
    return;
  }
  cv::hconcat(dst, src, dst);
}

float SimilarityKernel(float distance) {
  const float x = static_cast<float>(std::max(static_cast<double>(distance) - 0.05, 0.0));
  return std::exp(-69.0f * x * x);
}

std::vector<std::pair<float, int>> NearestSamples(const cv::Mat& feature, const cv::Mat& gallery, size_t count) {
  std::vector<std::pair<float, int>> out;
  if (feature.empty() || gallery.empty() || feature.cols != gallery.cols || feature.type() != gallery.type())
    return out;
  const cv::Mat d = 1.0 - feature * gallery.t();
  for (int j = 0; j < d.cols; ++j) out.emplace_back(d.at<float>(0, j), j);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (out.size() > count) out.resize(count);
  return out;
}

void HalveGallery(std::vector<cv::Mat>* patches, cv::Mat* features) {
  std::vector<cv::Mat> kept;
  for (size_t i = 0; i < patches->size(); i += 2) kept.push_back((*patches)[i]);
  *patches = std::move(kept);
  if (features->empty()) return;
  cv::Mat rows((features->rows + 1) / 2, features->cols, features->type());
  for (int i = 0; i < rows.rows; ++i) features->row(2 * i).copyTo(rows.row(i));
  *features = rows;
}

bool UnitRows(const cv::Mat& features, size_t count, std::vector<cv::Mat>* rows) {
  rows->assign(count, cv::Mat());
  if (features.type() != CV_32F || features.rows != static_cast<int>(count)) return false;
  for (int r = 0; r < features.rows; ++r) {
    const double norm = std::sqrt(features.row(r).dot(features.row(r)));
    if (!(norm > 0) || !std::isfinite(norm)) continue;
    (*rows)[static_cast<size_t>(r)] = features.row(r) / norm;
  }
  return true;
}

void KeepNearAndLargest(const cv::Rect_<double>& target, size_t keep, std::vector<ObjectDetection>* detections) {
  if (detections->size() <= keep) return;
  std::vector<ObjectDetection> near, others;
  std::vector<float> areas;
  const double target_area = target.area();
  for (const ObjectDetection& d : *detections) {
    float r = static_cast<float>(d.box.area() / target_area);
    if (std::isnan(r)) r = 1.0f / r;
    const float overlap = static_cast<float>(BoxUtil::IOU(d.box, target));
    if (overlap > 0.1f && std::max(r, 1.0f / r) < 6.0f) {
      near.push_back(d);
    } else {
      others.push_back(d);
      areas.push_back(static_cast<float>(d.box.area()));
    }
  }
  std::sort(areas.begin(), areas.end(), std::greater<float>());
  const long i = static_cast<long>(keep) - static_cast<long>(near.size());
  float threshold = std::numeric_limits<float>::infinity();
  if (i >= 0 && static_cast<size_t>(i) < areas.size()) threshold = areas[static_cast<size_t>(i)];
  for (const ObjectDetection& d : others)
    if (static_cast<float>(d.box.area()) > threshold) near.push_back(d);
  *detections = std::move(near);
}

}  // namespace tvk
}  // namespace vxa
