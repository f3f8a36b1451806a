#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "trackerv2/geometry/dynamic_distance_mapper.h"
#include "util/math_apprx/fast_atan.h"
#include "util/thread_pool.h"

namespace {

int CountThreadsNamed(const std::string& name) {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  closedir(dir);
  return n;
}

// Workers name themselves as they start: wait for them, with a generous bound.
int WaitForThreadsNamed(const std::string& name, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int n = CountThreadsNamed(name);
  while (n != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    n = CountThreadsNamed(name);
  }
  return n;
}

TEST(ThreadPool, LazyStartNamesAndResults) {
  {
    vxa::ThreadPool idle(3, "vxa idle");
    EXPECT_EQ(CountThreadsNamed("vxa idle"), 0);
  }
  vxa::ThreadPool pool(3, "");
  auto f = pool.enqueue([](int a, int b) { return a * b; }, 6, 7);
  EXPECT_EQ(f.get(), 42);
  EXPECT_EQ(WaitForThreadsNamed("vxa", 3), 3);
  vxa::ThreadPool none(0, "vxa none");
  EXPECT_EQ(none.enqueue([] { return 1; }).get(), 1);  // 0 workers is taken as 1
  // The system keeps 15 characters of a thread name: a longer pool name
  // names its workers by its first 15.
  vxa::ThreadPool long_name(2, "vxa pool of long name");
  EXPECT_EQ(long_name.enqueue([] { return 2; }).get(), 2);
  EXPECT_EQ(WaitForThreadsNamed("vxa pool of lon", 2), 2);
  auto thrower = pool.enqueue([] { throw std::logic_error("boom"); });
  auto after = pool.enqueue([] { return 5; });
  EXPECT_THROW(thrower.get(), std::logic_error);
  EXPECT_EQ(after.get(), 5);
}

TEST(ThreadPool, ConcurrentFirstSubmissionsStartOnePool) {
  auto pool = std::make_unique<vxa::ThreadPool>(2, "vxa first");
  std::vector<std::thread> submitters;
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    submitters.emplace_back([&] { pool->enqueue([&done] { ++done; }).get(); });
  }
  for (auto& t : submitters) t.join();
  EXPECT_EQ(done.load(), 8);
  EXPECT_EQ(WaitForThreadsNamed("vxa first", 2), 2);
  pool.reset();
  EXPECT_EQ(CountThreadsNamed("vxa first"), 0);
}

TEST(ThreadPool, DestructorRunsQueuedTasksAndRefusesNewOnes) {
  std::vector<std::future<int>> futures;
  std::promise<bool> refused;
  auto refused_future = refused.get_future();
  {
    auto pool = std::make_unique<vxa::ThreadPool>(1, "vxa drain");
    vxa::ThreadPool* raw = pool.get();
    // Submits until the destructor, running meanwhile, stops the pool.
    futures.push_back(pool->enqueue([raw, &refused] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline) {
        try {
          raw->enqueue([] { return 0; });
        } catch (const std::runtime_error& e) {
          refused.set_value(std::string(e.what()) == "enqueue on stopped ThreadPool");
          return 0;
        }
      }
      refused.set_value(false);
      return 0;
    }));
    for (int i = 1; i < 10; ++i) futures.push_back(pool->enqueue([i] { return i; }));
    pool.reset();
  }
  // Every task queued before the destructor began has run.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(futures[i].get(), i);
  ASSERT_EQ(refused_future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(refused_future.get());
}

// One worker takes the tasks in the order they came: the first holds the
// worker until all the others are queued.
TEST(ThreadPool, OneWorkerRunsTasksInTheOrderTheyCame) {
  vxa::ThreadPool pool(1, "vxa order");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::future<void>> done;
  done.push_back(pool.enqueue([released] { released.wait(); }));
  for (int i = 1; i <= 6; ++i) {
    done.push_back(pool.enqueue([i, &lock, &order] {
      std::lock_guard<std::mutex> guard(lock);
      order.push_back(i);
    }));
  }
  release.set_value();
  for (auto& f : done) f.get();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(FastAtan, KnownValuesAndAccuracy) {
  EXPECT_FLOAT_EQ(vxa::Atan2FastBilinearLUT(1, 1), static_cast<float>(M_PI / 4));
  EXPECT_FLOAT_EQ(vxa::Atan2FastApproxLUT(0, -1), 3.1415927f);
  EXPECT_FLOAT_EQ(vxa::Atan2FastApproxCubic(0, -1), 3.1415927f);
  EXPECT_FLOAT_EQ(vxa::Atan2FastApproxCubic(-0.0f, -1), 3.1415927f);
  EXPECT_EQ(vxa::Atan2FastApproxCubic(0, 0), 0.0f);
  EXPECT_EQ(vxa::Atan2FastBilinearLUT(0, 0), 0.0f);
  EXPECT_EQ(vxa::ATAN_LUT[256], vxa::ATAN_LUT[255]);
  for (float a = -3.1f; a < 3.1f; a += 0.01f) {
    const float y = std::sin(a) * 3.0f, x = std::cos(a) * 3.0f;
    EXPECT_NEAR(vxa::Atan2FastBilinearLUT(y, x), std::atan2(y, x), 2e-5) << a;
    EXPECT_NEAR(vxa::Atan2FastApproxLUT(y, x), std::atan2(y, x), 4e-3) << a;
    EXPECT_NEAR(vxa::Atan2FastApproxCubic(y, x), std::atan2(y, x), 6e-3) << a;
  }
  // Points on the axes: only the origin answers 0, the others their own quarter turn.
  const std::vector<std::pair<float, float>> axes = {{0.0f, 2.0f}, {0.0f, -2.0f}, {2.0f, 0.0f}, {-2.0f, 0.0f}};
  for (const auto& p : axes) {
    const float y = p.first, x = p.second;
    EXPECT_NEAR(vxa::Atan2FastBilinearLUT(y, x), std::atan2(y, x), 1e-6) << y << ", " << x;
    EXPECT_NEAR(vxa::Atan2FastApproxLUT(y, x), std::atan2(y, x), 1e-6) << y << ", " << x;
    EXPECT_NEAR(vxa::Atan2FastApproxCubic(y, x), std::atan2(y, x), 1e-6) << y << ", " << x;
  }
}

TEST(DynamicDistanceMapper, RectilinearBorderAndRows) {
  vxa::DynamicDistanceMapper mapper(1000, 500, 8, 4, vxa::DynamicDistanceMapper::kPrecisionStd, 4);
  ASSERT_TRUE(mapper.valid());
  cv::Mat_<cv::Vec2f> map;
  ASSERT_TRUE(mapper.CreateMap(map, cv::Matx33f::eye(), M_PI / 2, 0.0));
  EXPECT_NEAR(map(2, 0)[0], 7.0 / 8.0 * 1000, 1e-3);
  EXPECT_NEAR(map(2, 0)[1], 250.0, 1e-3);
  EXPECT_NEAR(map(2, 4)[0], 0.0, 1e-3);  // the view axis
  // d = 0 is the rectilinear view: a pixel on the image plane x = 1 looks along (1, X, -Y).
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 8; ++j) {
      const double x = (j / 8.0 - 0.5) * 2.0, y = (i / 4.0 - 0.5) * 0.5 * 2.0;
      double lon = std::atan2(x, 1.0);
      if (lon < 0) lon += 2.0 * M_PI;
      const double lat = std::atan2(-y, std::hypot(1.0, x));
      EXPECT_NEAR(map(i, j)[0], lon / (2.0 * M_PI) * 1000, 1e-2) << i << ", " << j;
      EXPECT_NEAR(map(i, j)[1], (M_PI / 2 - lat) / M_PI * 500, 1e-2) << i << ", " << j;
    }
  }

  // The quaternion form agrees with the matrix form.
  const Eigen::Quaterniond q(Eigen::AngleAxisd(0.3, Eigen::Vector3d(0, 0, 1)));
  cv::Mat_<cv::Vec2f> by_quaternion;
  ASSERT_TRUE(mapper.CreateMap(by_quaternion, q, M_PI / 2, 1.0));
  const Eigen::Matrix3d m = q.toRotationMatrix();
  cv::Matx33f r;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) r(a, b) = static_cast<float>(m(a, b));
  cv::Mat_<cv::Vec2f> by_matrix;
  ASSERT_TRUE(mapper.CreateMap(by_matrix, r, M_PI / 2, 1.0));
  EXPECT_LT(cv::norm(by_quaternion, by_matrix, cv::NORM_INF), 1e-3);

  // Stereographic: the border column still lies 45 degrees off the axis.
  cv::Mat_<cv::Vec2f> stereo;
  ASSERT_TRUE(mapper.CreateMap(stereo, cv::Matx33f::eye(), M_PI / 2, 1.0));
  EXPECT_NEAR(stereo(2, 0)[0], 7.0 / 8.0 * 1000, 1e-2);
  EXPECT_NEAR(stereo(2, 0)[1], 250.0, 1e-3);
  // Beyond d = 1 a wide view leaves the sphere: those pixels are not numbers.
  cv::Mat_<cv::Vec2f> beyond;
  ASSERT_TRUE(mapper.CreateMap(beyond, cv::Matx33f::eye(), 3.0, 3.0));
  EXPECT_TRUE(std::isnan(beyond(0, 0)[0]));
  EXPECT_FALSE(std::isnan(beyond(2, 4)[0]));

  // Any precision other than 0 and 2 is the interpolated table.
  vxa::DynamicDistanceMapper lut(1000, 500, 8, 4, vxa::DynamicDistanceMapper::kPrecisionLut, 2);
  vxa::DynamicDistanceMapper five(1000, 500, 8, 4, static_cast<vxa::DynamicDistanceMapper::Precision>(5), 2);
  cv::Mat_<cv::Vec2f> by_lut, by_five;
  ASSERT_TRUE(lut.CreateMap(by_lut, r, 1.2, 0.5));
  ASSERT_TRUE(five.CreateMap(by_five, r, 1.2, 0.5));
  EXPECT_EQ(cv::norm(by_lut, by_five, cv::NORM_INF), 0.0);

  using Ranges = std::vector<std::pair<size_t, size_t>>;
  const std::vector<std::pair<uint64_t, Ranges>> row_cases = {
      {10, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
      {5, {{0, 2}, {2, 4}, {4, 5}}},  // the fourth band is empty and not run
      {6, {{0, 2}, {2, 4}, {4, 6}}},  // the fourth band [6, 6) is empty and not run
      {8, {{0, 2}, {2, 4}, {4, 6}, {6, 8}}},  // a height the count divides: equal bands
  };
  for (const auto& c : row_cases) {
    Ranges ranges;
    std::mutex m2;
    vxa::DynamicDistanceMapper rows(100, 50, 4, c.first, vxa::DynamicDistanceMapper::kPrecisionLut, 4);
    rows.EmitMultiThreadTask([&](size_t b, size_t e) {
      std::lock_guard<std::mutex> l(m2);
      ranges.emplace_back(b, e);
    });
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, c.second) << c.first;
  }

  cv::Mat_<cv::Vec2f> wrong(3, 3);
  EXPECT_FALSE(mapper.CreateMap(wrong, cv::Matx33f::eye(), 1.0, 0.0));
}

TEST(DynamicDistanceMapper, RefusedAtConstruction) {
  testing::internal::CaptureStderr();
  vxa::DynamicDistanceMapper odd(100, 50, 6, 4, vxa::DynamicDistanceMapper::kPrecisionStd, 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("multiple of 4"), std::string::npos);
  EXPECT_FALSE(odd.valid());
  cv::Mat_<cv::Vec2f> map;
  EXPECT_FALSE(odd.CreateMap(map, cv::Matx33f::eye(), 1.0, 0.0));
  EXPECT_TRUE(map.empty());
}

// A rotation that keeps the whole view away from longitude 0, as floats.
cv::Matx33f DdmTurned() {
  const Eigen::Matrix3d m = (Eigen::AngleAxisd(1.6, Eigen::Vector3d::UnitZ()) *
                             Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()))
                                .toRotationMatrix();
  cv::Matx33f r;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) r(a, b) = static_cast<float>(m(a, b));
  return r;
}

// With one thread or fewer every row range is the whole map, run on the
// calling thread, and the map is the one the pool makes.
TEST(DynamicDistanceMapper, OneThreadOrFewerMapsOnTheCallingThread) {
  const cv::Matx33f r = DdmTurned();
  vxa::DynamicDistanceMapper pooled(1000, 500, 16, 10, vxa::DynamicDistanceMapper::kPrecisionLut, 4);
  cv::Mat_<cv::Vec2f> by_pool;
  ASSERT_TRUE(pooled.CreateMap(by_pool, r, 1.4, 0.5));
  for (const int threads : {1, 0, -3}) {
    SCOPED_TRACE(threads);
    vxa::DynamicDistanceMapper mapper(1000, 500, 16, 10, vxa::DynamicDistanceMapper::kPrecisionLut, threads);
    ASSERT_TRUE(mapper.valid());
    std::vector<std::pair<size_t, size_t>> ranges;
    std::vector<std::thread::id> callers;
    mapper.EmitMultiThreadTask([&](size_t b, size_t e) {
      ranges.emplace_back(b, e);
      callers.push_back(std::this_thread::get_id());
    });
    EXPECT_EQ(ranges, (std::vector<std::pair<size_t, size_t>>{{0, 10}}));
    EXPECT_EQ(callers, std::vector<std::thread::id>{std::this_thread::get_id()});
    cv::Mat_<cv::Vec2f> map;
    ASSERT_TRUE(mapper.CreateMap(map, r, 1.4, 0.5));
    EXPECT_EQ(cv::norm(map, by_pool, cv::NORM_INF), 0.0);
  }
}

// Precision 2 maps with the cubic arctangent: the map is the one numpy
// computes from the view's definition with that polynomial, and it lies
// within the polynomial's own error of the map of numpy's arctan2.
TEST(DynamicDistanceMapper, CubicPrecisionGivesTheCubicArctangentsMap) {
  const int ws = 1000, hs = 500, w = 16, h = 8;
  const double fov = 1.4, d = 0.5;
  const cv::Matx33f r = DdmTurned();
  vxa::DynamicDistanceMapper mapper(ws, hs, w, h, vxa::DynamicDistanceMapper::kPrecisionCubic, 2);
  cv::Mat_<cv::Vec2f> map;
  ASSERT_TRUE(mapper.CreateMap(map, r, fov, d));

  char args[512];
  int n = std::snprintf(args, sizeof(args), " %d %d %d %d %.17g %.17g", ws, hs, w, h, fov, d);
  for (int k = 0; k < 9; ++k) n += std::snprintf(args + n, sizeof(args) - n, " %.9g", r.val[k]);
  const std::string cmd = std::string(VEYRA_PYTHON " " VEYRA_SOURCE_DIR "/deps/vxr/vxa/test/distance_map_oracle.py") + args;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, got);
  ASSERT_EQ(pclose(p), 0) << text;
  // The last line holds the polynomial's largest error over [-1, 1].
  const size_t at = text.rfind("bound ");
  ASSERT_NE(at, std::string::npos) << text;
  const double bound_rad = std::stod(text.substr(at + 6));
  ASSERT_GT(bound_rad, 0.0);
  ASSERT_LT(bound_rad, 0.01);
  std::istringstream lines(text.substr(0, at));
  double largest_gap = 0.0;
  int compared = 0;
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      double cx, cy, sx, sy;
      int near;
      ASSERT_TRUE(lines >> cx >> cy >> sx >> sy >> near) << i << ", " << j << "\n" << text;
      // Where |y| = |x| the polynomial's two branches meet with a step; a
      // rounding either side of it is no fault.
      if (near) continue;
      ++compared;
      EXPECT_NEAR(map(i, j)[0], cx, 1e-3) << i << ", " << j;
      EXPECT_NEAR(map(i, j)[1], cy, 1e-3) << i << ", " << j;
      // Against arctan2: a longitude error of e radians moves x by
      // e * ws / (2 pi), a latitude error y by e * hs / pi.
      EXPECT_LE(std::abs(map(i, j)[0] - sx), bound_rad * ws / (2 * M_PI) + 1e-3) << i << ", " << j;
      EXPECT_LE(std::abs(map(i, j)[1] - sy), bound_rad * hs / M_PI + 1e-3) << i << ", " << j;
      largest_gap = std::max({largest_gap, std::abs(cx - sx), std::abs(cy - sy)});
    }
  }
  EXPECT_GT(compared, w * h / 2);
  // The polynomial's map differs visibly from arctan2's: another arctangent
  // would not pass the comparison above.
  EXPECT_GT(largest_gap, 0.05);
}

}  // namespace
