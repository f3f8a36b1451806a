#pragma once

#include <Eigen/Geometry>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>

#include "util/thread_pool.h"

namespace vxa {

// Remap table of a rotated perspective view of an equirectangular panorama,
// with the centre of projection a distance d behind the sphere's centre
// (0: rectilinear, 1: stereographic).
class DynamicDistanceMapper {
 public:
  enum Precision : int32_t { kPrecisionStd = 0, kPrecisionLut = 1, kPrecisionCubic = 2 };

  // Map widths must be a multiple of 4; check valid() after construction.
  // With a thread count of 1 or less every task runs on the calling thread.
  DynamicDistanceMapper(uint64_t src_width, uint64_t src_height, uint64_t map_width, uint64_t map_height,
                        Precision precision, int thread_num);

  bool valid() const { return valid_; }
  // False (map untouched) when the mapper is not valid or a given map has
  // another size.
  bool CreateMap(cv::Mat_<cv::Vec2f>& map, const Eigen::Quaterniond& rotation, double fov, double distance);
  bool CreateMap(cv::Mat_<cv::Vec2f>& map, const cv::Matx33f& rotation, double fov, double distance);
  void CreateUnrotatedMap(double distance);
  void CreateRotatedMap(const cv::Matx33f& rotation, cv::Mat_<cv::Vec2f>& map);
  void EmitMultiThreadTask(const std::function<void(size_t begin, size_t end)>& task);

 private:
  uint64_t src_width_;
  uint64_t src_height_;
  uint64_t map_width_;
  uint64_t map_height_;
  double fov_ = 0.0;
  int32_t thread_num_;
  ThreadPool pool_;
  cv::Mat unrotated_;
  std::function<float(float, float)> atan2_func_;
  bool valid_ = true;
};

}  // namespace vxa
