// The quad stage's kernels (thresholding by tiles, decimation, joining
// components, gathering edge clusters) are vectorised and skip work that
// cannot change their result. Here they are held to plain loops that apply
// each rule one pixel at a time: the thresholded picture, every pixel's
// component and its size, the clusters with their points in order and the
// quads fitted to them must all be the same bit for bit, on photographs,
// on pictures with tags and on odd sizes and strides.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "application/tag_detection/tag_detector.h"
#include "tag_test_support.h"

namespace {

using namespace vxa::tag;

// ---- Plain loops, one pixel at a time ----

// Thresholded bytes, `stride` per row (the bytes past the width stay 0).
std::vector<uint8_t> PlainThreshold(int white_cap, int min_contrast, bool morph_close, const image_u8* im) {
  const int w = im->width, h = im->height, s = im->stride, tw = w / 4, th = h / 4;
  std::vector<uint8_t> out(static_cast<size_t>(h) * s, 0);
  auto px = [&](int x, int y) { return static_cast<int>(im->pixels[static_cast<size_t>(y) * s + x]); };
  std::vector<int> tmax(static_cast<size_t>(tw) * th), tmin(tmax.size());
  for (int ty = 0; ty < th; ++ty) {
    for (int tx = 0; tx < tw; ++tx) {
      int mx = 0, mn = 255;
      for (int y = 4 * ty; y < 4 * ty + 4; ++y) {
        for (int x = 4 * tx; x < 4 * tx + 4; ++x) {
          mx = std::max(mx, px(x, y));
          mn = std::min(mn, px(x, y));
        }
      }
      tmax[static_cast<size_t>(ty) * tw + tx] = mx;
      tmin[static_cast<size_t>(ty) * tw + tx] = mn;
    }
  }
  std::vector<int> bmax(tmax.size()), bmin(tmax.size());
  for (int ty = 0; ty < th; ++ty) {
    for (int tx = 0; tx < tw; ++tx) {
      int mx = 0, mn = 255;
      for (int j = std::max(0, ty - 1); j <= std::min(th - 1, ty + 1); ++j) {
        for (int i = std::max(0, tx - 1); i <= std::min(tw - 1, tx + 1); ++i) {
          mx = std::max(mx, tmax[static_cast<size_t>(j) * tw + i]);
          mn = std::min(mn, tmin[static_cast<size_t>(j) * tw + i]);
        }
      }
      bmax[static_cast<size_t>(ty) * tw + tx] = std::min(mx, white_cap);
      bmin[static_cast<size_t>(ty) * tw + tx] = mn;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool whole = x < 4 * tw && y < 4 * th;
      const size_t t = static_cast<size_t>(std::min(y / 4, th - 1)) * tw + std::min(x / 4, tw - 1);
      const int mx = bmax[t], mn = bmin[t];
      uint8_t& o = out[static_cast<size_t>(y) * s + x];
      if (whole && mx - mn < min_contrast) {
        o = 127;
      } else {
        o = px(x, y) > mn + (mx - mn) / 2 ? 255 : 0;
      }
    }
  }
  if (morph_close) {
    std::vector<uint8_t> grown(out.size(), 0);
    for (int y = 1; y + 1 < h; ++y) {
      for (int x = 1; x + 1 < w; ++x) {
        uint8_t v = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) v = std::max(v, out[static_cast<size_t>(y + j) * s + x + i]);
        grown[static_cast<size_t>(y) * s + x] = v;
      }
    }
    for (int y = 1; y + 1 < h; ++y) {
      for (int x = 1; x + 1 < w; ++x) {
        uint8_t v = 255;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) v = std::min(v, grown[static_cast<size_t>(y + j) * s + x + i]);
        out[static_cast<size_t>(y) * s + x] = v;
      }
    }
  }
  return out;
}

// Disjoint sets with the union rule of the segmentation: the smaller set
// goes under the larger, on equal sizes the scanned pixel's set goes under
// its earlier neighbour's.
struct PlainSets {
  std::vector<uint32_t> parent, size;
  explicit PlainSets(size_t n) : parent(n), size(n, 1) {
    for (size_t i = 0; i < n; ++i) parent[i] = static_cast<uint32_t>(i);
  }
  uint32_t Root(uint32_t i) {
    while (parent[i] != i) i = parent[i];
    return i;
  }
  void Join(uint32_t a, uint32_t b) {
    const uint32_t ra = Root(a), rb = Root(b);
    if (ra == rb) return;
    if (size[rb] < size[ra]) {
      parent[rb] = ra;
      size[ra] += size[rb];
    } else {
      parent[ra] = rb;
      size[rb] += size[ra];
    }
  }
};

PlainSets PlainComponents(const std::vector<uint8_t>& t, int w, int h, int s) {
  PlainSets sets(static_cast<size_t>(w) * h + 1);
  auto at = [&](int x, int y) { return t[static_cast<size_t>(y) * s + x]; };
  auto id = [&](int x, int y) { return static_cast<uint32_t>(y * w + x); };
  for (int x = 1; x < w - 1; ++x) {
    if (at(x, 0) != 127 && at(x - 1, 0) == at(x, 0)) sets.Join(id(x, 0), id(x - 1, 0));
  }
  for (int y = 1; y < h; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const uint8_t v = at(x, y);
      if (v == 127) continue;
      const uint8_t L = at(x - 1, y), U = at(x, y - 1), UL = at(x - 1, y - 1), UR = at(x + 1, y - 1);
      if (L == v) sets.Join(id(x, y), id(x - 1, y));
      if (U == v && (x == 1 || !(L == UL && UL == U))) sets.Join(id(x, y), id(x, y - 1));
      if (v == 255 && UL == 255 && (x == 1 || !(L == UL || U == UL))) sets.Join(id(x, y), id(x - 1, y - 1));
      if (v == 255 && UR == 255 && U != UR) sets.Join(id(x, y), id(x + 1, y - 1));
    }
  }
  return sets;
}

struct PlainPoint {
  int x, y, gx, gy;
  bool operator==(const PlainPoint& o) const { return x == o.x && y == o.y && gx == o.gx && gy == o.gy; }
};

// Clusters in the order they are handed on: by bucket, and within a bucket
// the cluster first met last; points in scan order.
std::vector<std::vector<PlainPoint>> PlainClusters(const std::vector<uint8_t>& t, int w, int h, int s,
                                                   PlainSets& sets, int thread_count) {
  const uint64_t t0 = static_cast<uint64_t>(static_cast<double>(h) * (static_cast<double>(w) * 0.2));
  const uint64_t buckets = t0 / static_cast<uint64_t>((h - 1) / (1 + (h - 1) / thread_count) + 1);
  std::map<uint64_t, size_t> index;
  std::vector<uint64_t> ids;
  std::vector<std::vector<PlainPoint>> points;
  const int offsets[4][2] = {{1, 0}, {0, 1}, {-1, 1}, {1, 1}};
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const int a = t[static_cast<size_t>(y) * s + x];
      if (a == 127) continue;
      const uint32_t r0 = sets.Root(static_cast<uint32_t>(y * w + x));
      if (sets.size[r0] < 25) continue;
      for (const auto& o : offsets) {
        const int b = t[static_cast<size_t>(y + o[1]) * s + x + o[0]];
        if (a + b != 255) continue;
        const uint32_t r1 = sets.Root(static_cast<uint32_t>((y + o[1]) * w + x + o[0]));
        if (sets.size[r1] < 25) continue;
        const uint64_t id = (static_cast<uint64_t>(std::max(r0, r1)) << 32) + std::min(r0, r1);
        auto found = index.find(id);
        if (found == index.end()) {
          found = index.emplace(id, ids.size()).first;
          ids.push_back(id);
          points.emplace_back();
        }
        points[found->second].push_back({2 * x + o[0], 2 * y + o[1], o[0] * (b - a), o[1] * (b - a)});
      }
    }
  }
  std::vector<size_t> order(ids.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto bucket = [&](size_t i) { return ((ids[i] * 2654435761ull) >> 32) % buckets; };
  std::sort(order.begin(), order.end(), [&](size_t p, size_t q) {
    return bucket(p) != bucket(q) ? bucket(p) < bucket(q) : p > q;
  });
  std::vector<std::vector<PlainPoint>> out;
  for (size_t i : order) out.push_back(points[i]);
  return out;
}

// ---- Pictures ----

cv::Mat TagPhoto(const std::string& name, cv::Size size) {
  cv::Mat img = cv::imread("/usr/lib/python3/dist-packages/skimage/data/" + name + ".png", cv::IMREAD_GRAYSCALE);
  if (img.empty()) return img;
  cv::resize(img, img, size, 0, 0, cv::INTER_CUBIC);
  return img;
}

// Blocks of random grey, many small components of both kinds.
cv::Mat TagBlocks(cv::Size size, int block, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat small((size.height + block - 1) / block, (size.width + block - 1) / block, CV_8UC1);
  rng.fill(small, cv::RNG::UNIFORM, 0, 256);
  cv::Mat big;
  cv::resize(small, big, cv::Size(small.cols * block, small.rows * block), 0, 0, cv::INTER_NEAREST);
  return big(cv::Rect(0, 0, size.width, size.height)).clone();
}

// Squares of `square` pixels, dark and light in turn.
cv::Mat TagChecker(cv::Size size, int square) {
  cv::Mat img(size, CV_8UC1);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) img.at<uint8_t>(y, x) = ((x / square + y / square) % 2) ? 230 : 20;
  return img;
}

// `grey` copied into rows `pad` bytes longer than its width.
struct TagPadded {
  std::vector<uint8_t> bytes;
  image_u8 im{};
  TagPadded(const cv::Mat& grey, int pad) : bytes(static_cast<size_t>(grey.rows) * (grey.cols + pad), 0xA5) {
    const int s = grey.cols + pad;
    for (int y = 0; y < grey.rows; ++y) std::memcpy(&bytes[static_cast<size_t>(y) * s], grey.ptr(y), grey.cols);
    im = image_u8{grey.cols, grey.rows, s, bytes.data()};
  }
};

struct Setting {
  int white_cap = 255;
  int min_contrast = 30;
  bool morph_close = false;
  int thread_count = 1;
};

struct FastPathCase {
  std::string what;
  cv::Mat grey;
  int pad;
  Setting setting;
};

std::vector<FastPathCase> FastPathCases() {
  std::vector<FastPathCase> cases;
  const cv::Mat coffee = TagPhoto("coffee", cv::Size(960, 540));
  const cv::Mat astronaut = TagPhoto("astronaut", cv::Size(641, 479));
  const cv::Mat camera = TagPhoto("camera", cv::Size(403, 298));
  if (coffee.empty() || astronaut.empty() || camera.empty()) return cases;
  cases.push_back({"coffee", coffee, 0, {}});
  cases.push_back({"coffee, contrast 5", coffee, 0, {255, 5, false, 1}});
  cases.push_back({"coffee, white capped at 160", coffee, 0, {160, 30, false, 1}});
  cases.push_back({"coffee, two threads' buckets", coffee, 0, {255, 30, false, 2}});
  cases.push_back({"astronaut, odd size and padded rows", astronaut, 37, {255, 5, false, 3}});
  cases.push_back({"astronaut, dilated and eroded", astronaut, 5, {255, 30, true, 1}});
  cases.push_back({"camera, tiny tiles' remainder", camera, 1, {200, 10, false, 1}});
  cases.push_back({"blocks of 3", TagBlocks(cv::Size(333, 251), 3, 7), 11, {255, 5, false, 1}});
  cases.push_back({"blocks of 7", TagBlocks(cv::Size(517, 389), 7, 9), 0, {255, 30, false, 1}});
  cases.push_back({"blocks of 1", TagBlocks(cv::Size(130, 97), 1, 3), 2, {255, 5, false, 1}});
  cases.push_back({"smallest picture", TagBlocks(cv::Size(5, 4), 1, 5), 3, {255, 0, false, 1}});
  // 60 rows shared by 10 threads: rows of 6 make 10 bucket ranges, so the
  // bucket count is a tenth of the one-thread count, no other.
  cases.push_back({"ten threads' buckets", TagBlocks(cv::Size(333, 60), 3, 11), 0, {255, 5, false, 10}});
  cases.push_back({"checkerboard, thousands of clusters in 192 buckets", TagChecker(cv::Size(960, 540), 6), 0, {255, 30, false, 1000}});
  cases.push_back({"checkerboard nine wide, one bucket", TagChecker(cv::Size(9, 540), 6), 0, {255, 30, false, 1000}});
  return cases;
}

void Apply(apriltag_detector* td, const Setting& s) {
  td->white_cap = static_cast<uint8_t>(s.white_cap);
  td->min_contrast = s.min_contrast;
  td->morph_close = s.morph_close;
  td->thread_count = s.thread_count;
}

struct TagFixture {
  apriltag_family* family = tag9l_create();
  apriltag_detector* td = apriltag_detector_create();
  TagFixture() { apriltag_detector_add_family_bits(td, family, 0); }
  ~TagFixture() {
    apriltag_detector_destroy(td);
    tag9l_destroy(family);
  }
};

TEST(TagFastPathTest, ThresholdComponentsAndClustersAreThoseOfThePlainLoops) {
  const auto cases = FastPathCases();
  ASSERT_FALSE(cases.empty()) << "the photographs of python3-skimage are missing";
  TagFixture fx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Apply(fx.td, c.setting);
    TagPadded padded(c.grey, c.pad);
    const image_u8* im = &padded.im;
    const int w = im->width, h = im->height, s = im->stride;
    const std::vector<uint8_t> want = PlainThreshold(c.setting.white_cap, c.setting.min_contrast,
                                                     c.setting.morph_close, im);
    image_u8* t = threshold(fx.td, im);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->stride, s);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) wrong += t->pixels[static_cast<size_t>(y) * s + x] != want[static_cast<size_t>(y) * s + x];
    ASSERT_EQ(wrong, 0) << "thresholded pixels differ";

    PlainSets sets = PlainComponents(want, w, h, s);
    unionfind* uf = connected_components(t, w, h, s);
    ASSERT_NE(uf, nullptr);
    for (uint32_t i = 0; i < static_cast<uint32_t>(w * h); ++i) {
      const uint32_t r = sets.Root(i);
      ASSERT_EQ(unionfind_get_representative(uf, i), r) << "pixel " << i % w << "," << i / w;
      ASSERT_EQ(unionfind_get_set_size(uf, i), sets.size[r]) << "pixel " << i % w << "," << i / w;
    }

    const auto plain = PlainClusters(want, w, h, s, sets, c.setting.thread_count);
    zarray* clusters = zarray_create(sizeof(zarray));
    zarray* shared = gradient_clusters(fx.td, t, w, h, s, uf, clusters);
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(zarray_size(clusters), static_cast<int>(plain.size()));
    size_t total = 0;
    for (int k = 0; k < zarray_size(clusters); ++k) {
      const auto* view = static_cast<const zarray*>(zarray_get_volatile(clusters, k));
      const auto& p = plain[static_cast<size_t>(k)];
      ASSERT_EQ(zarray_size(view), static_cast<int>(p.size())) << "cluster " << k;
      for (int i = 0; i < zarray_size(view); ++i) {
        const auto* e = static_cast<const edge_point*>(zarray_get_volatile(view, i));
        ASSERT_TRUE((PlainPoint{e->x, e->y, e->gx, e->gy} == p[static_cast<size_t>(i)])) << "cluster " << k << " point " << i;
      }
      total += p.size();
    }
    EXPECT_EQ(zarray_size(shared), 0);
    EXPECT_GE(static_cast<size_t>(shared->capacity), total);
    if (c.what == "coffee") EXPECT_GT(plain.size(), 100u) << "the photograph should give many clusters";
    zarray_destroy(clusters);
    zarray_destroy(shared);
    unionfind_destroy(uf);
    image_u8_destroy(t);
  }
}

// Segmentation is called on any thresholded picture, down to a single row
// or column: every pixel starts as its own set, row 0 joins equal left
// neighbours from column 1 on, and the end columns are never centres.
TEST(TagFastPathTest, ComponentsOfOneRowOrOneColumnJoinOnlyWhatTheRulesJoin) {
  struct Tiny {
    int w, h;
    std::vector<uint8_t> t;
  };
  const std::vector<Tiny> cases = {
      {7, 1, {0, 0, 0, 255, 255, 127, 127}},
      {6, 1, {255, 255, 127, 255, 255, 255}},
      {1, 5, {0, 0, 255, 255, 255}},
      {2, 3, {0, 0, 0, 0, 255, 255}},
      {3, 2, {255, 255, 255, 0, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<uint8_t> bytes = c.t;
    image_u8 im{c.w, c.h, c.w, bytes.data()};
    PlainSets sets = PlainComponents(c.t, c.w, c.h, c.w);
    unionfind* uf = connected_components(&im, c.w, c.h, c.w);
    ASSERT_NE(uf, nullptr);
    for (uint32_t i = 0; i < static_cast<uint32_t>(c.w * c.h); ++i) {
      EXPECT_EQ(unionfind_get_representative(uf, i), sets.Root(i)) << "pixel " << i;
      EXPECT_EQ(unionfind_get_set_size(uf, i), sets.size[sets.Root(i)]) << "pixel " << i;
    }
    unionfind_destroy(uf);
  }
}

TEST(TagFastPathTest, QuadsAreThoseFittedToThePlainClusters) {
  using J = nlohmann::json;
  J spots = J::array();
  for (int k = 0; k < 6; ++k) {
    spots.push_back({{"x", 120 + 140 * k}, {"y", 150 + 40 * (k % 3)}, {"size", 30 + 9 * k}, {"angle", 37 * k},
                     {"tilt", {0.05 * k - 0.1, 0.1 - 0.04 * k}}});
  }
  const auto oracle = tagtest::RunTagOracle(
      {{"mode", "photo"}, {"cases", J::array({{{"photo", "chelsea"}, {"frame", {960, 540}}, {"noise", 3.0}, {"tags", spots}}})}});
  ASSERT_EQ(oracle.size(), 1u) << "the oracle did not run";
  std::vector<std::pair<std::string, cv::Mat>> pictures = {{"tags on a photograph", oracle[0].grey},
                                                           {"coffee", TagPhoto("coffee", cv::Size(960, 540))}};
  TagFixture fx;
  fx.td->decimation = 1;
  fx.td->min_contrast = 30;
  for (const auto& [what, grey] : pictures) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(grey.empty());
    TagPadded padded(grey, 3);
    const image_u8* im = &padded.im;
    const int w = im->width, h = im->height, s = im->stride;
    // The plain stages' clusters, fitted by the same quad fitting.
    const std::vector<uint8_t> t = PlainThreshold(255, 30, false, im);
    PlainSets sets = PlainComponents(t, w, h, s);
    auto plain = PlainClusters(t, w, h, s, sets, 1);
    std::vector<std::vector<edge_point>> points;
    zarray* clusters = zarray_create(sizeof(zarray));
    for (const auto& c : plain) {
      points.emplace_back();
      for (const auto& p : c) {
        points.back().push_back({static_cast<uint16_t>(p.x), static_cast<uint16_t>(p.y), static_cast<int16_t>(p.gx),
                                 static_cast<int16_t>(p.gy), 0.0f});
      }
    }
    for (auto& p : points) {
      zarray view{sizeof(edge_point), static_cast<int32_t>(p.size()), static_cast<int32_t>(p.size()),
                  reinterpret_cast<char*>(p.data())};
      zarray_add(clusters, &view);
    }
    zarray* want = fit_quads(fx.td, clusters, im);
    zarray* got = apriltag_quad_thresh(fx.td, im);
    ASSERT_NE(want, nullptr);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(zarray_size(got), zarray_size(want));
    if (what != "coffee") EXPECT_GE(zarray_size(got), 6);
    for (int k = 0; k < zarray_size(got); ++k) {
      const auto* a = static_cast<const quad*>(zarray_get_volatile(got, k));
      const auto* b = static_cast<const quad*>(zarray_get_volatile(want, k));
      EXPECT_EQ(a->inverted_border, b->inverted_border) << "quad " << k;
      EXPECT_EQ(std::memcmp(a->corners, b->corners, sizeof(a->corners)), 0) << "quad " << k;
    }
    zarray_destroy(got);
    zarray_destroy(want);
    zarray_destroy(clusters);
  }
}

// A cluster list with room for one more entry and no way to grow: the
// step fails as a whole instead of handing over some of the clusters.
TEST(TagFastPathTest, AClusterListThatCannotTakeEveryClusterFailsTheStep) {
  TagFixture fx;
  Apply(fx.td, {});
  TagPadded padded(TagChecker(cv::Size(96, 60), 6), 0);
  const image_u8* im = &padded.im;
  image_u8* t = threshold(fx.td, im);
  ASSERT_NE(t, nullptr);
  unionfind* uf = connected_components(t, im->width, im->height, im->stride);
  ASSERT_NE(uf, nullptr);
  {
    // The same picture into an empty list: many clusters.
    zarray* clusters = zarray_create(sizeof(zarray));
    zarray* points = gradient_clusters(fx.td, t, im->width, im->height, im->stride, uf, clusters);
    ASSERT_NE(points, nullptr);
    EXPECT_GT(zarray_size(clusters), 2);
    zarray_destroy(clusters);
    zarray_destroy(points);
  }
  zarray full{};
  full.element_size = sizeof(zarray);
  full.count = INT32_MAX - 1;
  full.capacity = INT32_MAX - 1;
  zarray one{};
  full.data = reinterpret_cast<char*>(&one);  // never read nor written
  EXPECT_EQ(gradient_clusters(fx.td, t, im->width, im->height, im->stride, uf, &full), nullptr);
  EXPECT_EQ(full.count, INT32_MAX - 1);
  EXPECT_EQ(full.data, reinterpret_cast<char*>(&one));
  unionfind_destroy(uf);
  image_u8_destroy(t);
}

TEST(TagFastPathTest, HalvingKeepsEveryOtherPixelOfEveryOtherRow) {
  for (const auto& [size, pad] : std::vector<std::pair<cv::Size, int>>{
           {{1920, 1080}, 0}, {{37, 23}, 5}, {{2, 2}, 0}, {{1, 7}, 3}, {{1001, 33}, 1}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    TagPadded padded(TagBlocks(size, 1, static_cast<uint64_t>(size.width)), pad);
    image_u8* half = image_u8_decimate(&padded.im, 2.0f);
    ASSERT_NE(half, nullptr);
    ASSERT_EQ(half->width, (size.width + 1) / 2);
    ASSERT_EQ(half->height, (size.height + 1) / 2);
    int wrong = 0;
    for (int y = 0; y < half->height; ++y) {
      for (int x = 0; x < half->width; ++x) {
        wrong += half->pixels[static_cast<size_t>(y) * half->stride + x] !=
                 padded.im.pixels[static_cast<size_t>(2 * y) * padded.im.stride + 2 * x];
      }
    }
    EXPECT_EQ(wrong, 0);
    image_u8_destroy(half);
  }
}

TEST(TagFastPathTest, PicturesWithoutAWholeTileAreNotThresholded) {
  TagFixture fx;
  std::vector<uint8_t> bytes(64, 200);
  for (const auto& [w, h, ok] : std::vector<std::tuple<int, int, bool>>{{3, 10, false}, {10, 3, false}, {3, 3, false}, {4, 4, true}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    image_u8 im{w, h, w, bytes.data()};
    image_u8* t = threshold(fx.td, &im);
    EXPECT_EQ(t != nullptr, ok);
    image_u8_destroy(t);
  }
}

TEST(TagFastPathTest, FreedFrameSizedBlocksGoBackToTheSystemAllocator) {
  // A frame's worth of large blocks, zero-filled and not: once freed, the
  // system allocator counts none of them as in use any more, on the
  // calling thread and on a fresh one.
  auto in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
  };
  auto frame = [&] {
    const uint64_t big = 2u << 20;
    const int64_t before = in_use();
    std::vector<void*> blocks;
    for (int i = 0; i < 20; ++i) {
      void* p = i % 2 ? tag_calloc(1, big) : tag_malloc(big);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(tag_block_header(p), big + 4);
      std::memset(p, 0x5A, big);
      blocks.push_back(p);
    }
    EXPECT_GE(in_use() - before, static_cast<int64_t>(20 * big));
    for (void* p : blocks) tag_free(p);
    EXPECT_LT(in_use() - before, static_cast<int64_t>(big / 2));
    // Growing a large block frees the old one too.
    void* g = tag_malloc(big);
    ASSERT_NE(g, nullptr);
    g = tag_realloc(g, 3 * big);
    ASSERT_NE(g, nullptr);
    tag_free(g);
    EXPECT_LT(in_use() - before, static_cast<int64_t>(big / 2));
  };
  frame();
  frame();
  std::thread(frame).join();
}

TEST(TagFastPathTest, ADestroyedProfileGivesBackItsStampsAndItsRecord) {
  // Fifty profiles of 300 stamps each (their arrays grown to 512 stamps):
  // once destroyed, nothing of them is left in use.
  const auto in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
  };
  const int64_t before = in_use();
  for (int round = 0; round < 50; ++round) {
    timeprofile* tp = timeprofile_create();
    ASSERT_NE(tp, nullptr);
    for (int i = 0; i < 300; ++i) timeprofile_stamp(tp, "stage");
    ASSERT_EQ(tp->stamps->capacity, 512);
    timeprofile_destroy(tp);
  }
  EXPECT_LT(in_use() - before, 4096);
}

TEST(TagFastPathTest, LargeBlocksHoldTheirBytesAndZeroFilledOnesStartAtZero) {
  // Blocks of a frame's size are laid out apart from small ones. Written
  // blocks freed first leave dirty memory behind for the next ones: a
  // zero-filled block must still read 0 everywhere, an uninitialised one
  // must keep what is written into it, and growing it keeps its bytes.
  for (const uint64_t size : {uint64_t{2} << 20, (uint64_t{5} << 20) + 12345, uint64_t{9} << 20}) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 2; ++round) {
      std::vector<void*> dirty;
      for (int i = 0; i < 3; ++i) {
        void* p = tag_malloc(size);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xC3, size);
        dirty.push_back(p);
      }
      for (void* p : dirty) tag_free(p);
      auto* zeroed = static_cast<uint8_t*>(tag_calloc(1, size));
      ASSERT_NE(zeroed, nullptr);
      EXPECT_EQ(tag_block_header(zeroed), size + 4);
      size_t nonzero = 0;
      for (uint64_t i = 0; i < size; ++i) nonzero += zeroed[i] != 0;
      EXPECT_EQ(nonzero, 0u);
      auto* kept = static_cast<uint8_t*>(tag_malloc(size));
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(tag_block_header(kept), size + 4);
      for (uint64_t i = 0; i < size; ++i) kept[i] = static_cast<uint8_t>(i * 7 + 1);
      kept = static_cast<uint8_t*>(tag_realloc(kept, 2 * size + 1));
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(tag_block_header(kept), 2 * size + 5);
      size_t wrong = 0;
      for (uint64_t i = 0; i < size; ++i) wrong += kept[i] != static_cast<uint8_t>(i * 7 + 1);
      EXPECT_EQ(wrong, 0u);
      // The neighbour was not disturbed by the growth.
      for (uint64_t i = 0; i < size; ++i) nonzero += zeroed[i] != 0;
      EXPECT_EQ(nonzero, 0u);
      tag_free(kept);
      tag_free(zeroed);
    }
  }
}

// A block of 4 GiB or more records its whole size: asked to hold fewer
// bytes than it has, it stays where it is. Its pages are never touched.
TEST(TagFastPathTest, BlocksOfFourGigabytesAndMoreKnowTheirSize) {
  for (const uint64_t size : {(uint64_t{1} << 32) - 4, uint64_t{1} << 32, (uint64_t{1} << 32) + 8}) {
    SCOPED_TRACE(size);
    void* p = tag_malloc(size);
    if (p == nullptr) GTEST_SKIP() << "no address room for a block of 4 GiB here";
    EXPECT_EQ(tag_block_header(p), size + 4);
    for (const uint64_t fewer : {uint64_t{4096}, size}) {
      void* q = tag_realloc(p, fewer);
      if (q != p) {
        tag_free(q);
        FAIL() << "the block was moved to hold " << fewer << " bytes";
      }
    }
    EXPECT_EQ(tag_block_header(p), size + 4);
    tag_free(p);
  }
}

// Four columns whose rows are shared by many threads give a bucket count
// that the integer division rounds to nothing: one bucket takes every
// cluster, and the boundary between the dark and the light half is one
// cluster whose points are the plain loops' points.
TEST(TagFastPathTest, ABucketCountRoundedDownToNoneIsOne) {
  TagFixture fx;
  for (const int rows : {100, 37}) {
    SCOPED_TRACE(rows);
    cv::Mat grey(rows, 4, CV_8U, cv::Scalar(20));
    grey.colRange(2, 4).setTo(230);
    Apply(fx.td, {255, 5, false, 1000});
    TagPadded padded(grey, 0);
    const image_u8* im = &padded.im;
    const int w = im->width, h = im->height, s = im->stride;
    // h * w * 0.2 is below the rows per thread's range (h): no bucket.
    ASSERT_LT(static_cast<uint64_t>(h * (w * 0.2)) / static_cast<uint64_t>((h - 1) / (1 + (h - 1) / 1000) + 1), 1u);
    const std::vector<uint8_t> want = PlainThreshold(255, 5, false, im);
    image_u8* t = threshold(fx.td, im);
    ASSERT_NE(t, nullptr);
    unionfind* uf = connected_components(t, w, h, s);
    ASSERT_NE(uf, nullptr);
    PlainSets sets = PlainComponents(want, w, h, s);
    const auto plain = PlainClusters(want, w, h, s, sets, 1);
    ASSERT_EQ(plain.size(), 1u);
    zarray* clusters = zarray_create(sizeof(zarray));
    zarray* shared = gradient_clusters(fx.td, t, w, h, s, uf, clusters);
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(zarray_size(clusters), 1);
    const auto* view = static_cast<const zarray*>(zarray_get_volatile(clusters, 0));
    ASSERT_EQ(zarray_size(view), static_cast<int>(plain[0].size()));
    for (int i = 0; i < zarray_size(view); ++i) {
      const auto* e = static_cast<const edge_point*>(zarray_get_volatile(view, i));
      EXPECT_TRUE((PlainPoint{e->x, e->y, e->gx, e->gy} == plain[0][static_cast<size_t>(i)])) << "point " << i;
    }
    zarray_destroy(clusters);
    zarray_destroy(shared);
    unionfind_destroy(uf);
    image_u8_destroy(t);
  }
}

}  // namespace
