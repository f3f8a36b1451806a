/*
 * Computes, for each pixel of a perspective view, the source position to sample in a panorama.
 * CreateMap first has CreateUnrotatedMap fill unrotated_ with viewing directions for the field of
 * view and distance, then has CreateRotatedMap turn them and convert them to longitude and
 * latitude, scaled to source pixels. Both passes split their rows through EmitMultiThreadTask. As
 * fov_ and unrotated_ are shared by the passes, calls on one mapper must not overlap.
 */
#include "trackerv2/geometry/dynamic_distance_mapper.h"

#include <cmath>
#include <future>
#include <vector>

#include "util/math_apprx/fast_atan.h"
#include "util/vxa_log.h"

namespace vxa {

DynamicDistanceMapper::DynamicDistanceMapper(uint64_t src_width, uint64_t src_height, uint64_t map_width,
                                             uint64_t map_height, Precision precision, int thread_num)
    : src_width_(src_width),
      src_height_(src_height),
      map_width_(map_width),
      map_height_(map_height),
      thread_num_(thread_num),
      pool_(static_cast<size_t>(thread_num > 0 ? thread_num + 1 : 1), "vxa_vxt") {
  // A thread count of 1 or less is valid: the tasks then run on the calling thread.
  if (map_width % 4 != 0 || map_width == 0 || map_height == 0) {
    VXA_LOGE("distance mapper: map width %llu must be a positive multiple of 4, height %llu above 0",
             static_cast<unsigned long long>(map_width), static_cast<unsigned long long>(map_height));
    // unrotated_ and atan2_func_ stay empty from here on, which is why CreateMap has to refuse an
    // invalid mapper. The pixel loops write four columns per step, so another width would run past
    // the end of a row.
    valid_ = false;
    return;
  }
  unrotated_.create(static_cast<int>(map_height), static_cast<int>(map_width), CV_32FC3);
  if (precision == kPrecisionStd) {
    atan2_func_ = [](float y, float x) { return std::atan2(y, x); };
  } else if (precision == kPrecisionCubic) {
    atan2_func_ = Atan2FastApproxCubic;
  } else {
    atan2_func_ = Atan2FastBilinearLUT;
  }
}

void DynamicDistanceMapper::EmitMultiThreadTask(const std::function<void(size_t begin, size_t end)>& task) {
  const size_t h = map_height_;
  if (thread_num_ <= 1) {
    task(0, h);
    return;
  }
  const size_t t = static_cast<size_t>(thread_num_);
  // Rounded up so that no row is left over: 10 rows on 4 threads give chunks of 3, 3, 3 and 1.
  // With 5 rows the chunk is 2 and the fourth range is empty, hence the begin < end test.
  const size_t chunk = (h + t - 1) / t;
  std::vector<std::future<void>> futures;
  for (size_t c = 0; c < t; ++c) {
    const size_t begin = c * chunk;
    const size_t end = std::min(h, (c + 1) * chunk);
    futures.push_back(pool_.enqueue([&task, begin, end] {
      if (begin < end) task(begin, end);
    }));
  }
  // The queued lambdas hold `task` by reference, so it must outlive them; waiting here ensures
  // that the map is complete on return.
  for (auto& f : futures) f.get();
}

void DynamicDistanceMapper::CreateUnrotatedMap(double distance) {
  const float d = static_cast<float>(distance);
  const float half = static_cast<float>(fov_ / 2.0);
  // Width of the view on a plane one unit from the centre of projection; fov_ is horizontal and in
  // radians. At distance 0 this is 2 * tan(half), so 90 degrees gives 2 and x starts at -1.
  const float k = 2.0f * std::sin(half) / (d + std::cos(half));
  const float w = static_cast<float>(map_width_), h = static_cast<float>(map_height_);
  EmitMultiThreadTask([&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      cv::Vec3f* row = unrotated_.ptr<cv::Vec3f>(static_cast<int>(i));
      // The factor h / w gives rows the same step as columns, which keeps pixels square.
      const float y = (static_cast<float>(i) / h - 0.5f) * (h / w) * k;
      for (size_t j = 0; j < map_width_; j += 4) {
        for (size_t q = 0; q < 4; ++q) {
          const float x = (static_cast<float>(j + q) / w - 0.5f) * k;
          const float r2 = x * x + y * y;
          const float root = static_cast<float>(std::sqrt(static_cast<double>(1.0f - r2 * (d * d - 1.0f))));
          // Forward part of the point where the ray meets the unit sphere, divided by the ray's
          // length factor. The vector is not of unit length, which is harmless because only ratios
          // reach atan2. At distance 1 and 180 degrees, the left edge of the middle row has x = -1
          // and c = 0, exactly 90 degrees off axis.
          const float c = 1.0f - d * (1.0f + r2) / (d + root);
          row[j + q] = cv::Vec3f(c, x, -y);
        }
      }
    }
  });
}

void DynamicDistanceMapper::CreateRotatedMap(const cv::Matx33f& r, cv::Mat_<cv::Vec2f>& map) {
  const double ws = static_cast<double>(src_width_), hs = static_cast<double>(src_height_);
  EmitMultiThreadTask([&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const cv::Vec3f* in = unrotated_.ptr<cv::Vec3f>(static_cast<int>(i));
      cv::Vec2f* out = map.ptr<cv::Vec2f>(static_cast<int>(i));
      for (size_t j = 0; j < map_width_; j += 4) {
        for (size_t q = 0; q < 4; ++q) {
          const cv::Vec3f v = in[j + q];
          const cv::Vec3f w = r * v;
          float lon = atan2_func_(w[1], w[0]);
          // Moves negative longitudes into the positive turn: -pi/2 becomes 3*pi/2, which is
          // column 3072 of a 4096 wide source. Latitude counts down from the top, so the horizon
          // falls on row hs / 2.
          if (lon < 0) lon += 6.2831855f;
          const float lat = atan2_func_(w[2], std::sqrt(w[0] * w[0] + w[1] * w[1]));
          out[j + q] = cv::Vec2f(static_cast<float>(static_cast<double>(lon) * ws / (2.0 * M_PI)),
                                 static_cast<float>(static_cast<double>(1.5707964f - lat) * hs / M_PI));
        }
      }
    }
  });
}

bool DynamicDistanceMapper::CreateMap(cv::Mat_<cv::Vec2f>& map, const cv::Matx33f& rotation, double fov,
                                      double distance) {
  if (!valid_) return false;
  if (map.empty()) {
    map.create(static_cast<int>(map_height_), static_cast<int>(map_width_));
  } else if (map.rows != static_cast<int>(map_height_) || map.cols != static_cast<int>(map_width_)) {
    VXA_LOGE("distance mapper: map of %d x %d given, %llu x %llu expected", map.cols, map.rows,
             static_cast<unsigned long long>(map_width_), static_cast<unsigned long long>(map_height_));
    return false;
  }
  // Must be set before CreateUnrotatedMap, which reads the field of view from the member.
  fov_ = fov;
  CreateUnrotatedMap(distance);
  CreateRotatedMap(rotation, map);
  return true;
}

bool DynamicDistanceMapper::CreateMap(cv::Mat_<cv::Vec2f>& map, const Eigen::Quaterniond& rotation, double fov,
                                      double distance) {
  const Eigen::AngleAxisd angle_axis(rotation);
  const Eigen::Matrix3d m = angle_axis.toRotationMatrix();
  cv::Matx33f r;
  // Copied by element because Eigen matrices are column-major by default and cv::Matx is
  // row-major; a raw copy would transpose the matrix and so invert the rotation.
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) r(a, b) = static_cast<float>(m(a, b));
  }
  return CreateMap(map, r, fov, distance);
}

}  // namespace vxa
