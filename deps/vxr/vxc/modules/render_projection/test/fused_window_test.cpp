// A two-lens window drawn from per-pixel records against the stitch
// renderer drawing the same maps (the same bytes), and against OpenCV's
// remap where one lens alone sees the window.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "flow_oracle_support.h"
#include "render_projection/fused_window.h"
#include "render_projection/rzt_render_simulator.h"
#include "window_render_simulator/stitch_render.h"

namespace {

using vxc::FusedWindow;
using vxc::stitcher::MapContainer;
using vxc::stitcher::StitchRender;
const cv::Vec2f kMarker(-1.f, -1.f);  // the renderer's invalid map value here

cv::Mat Lens(cv::Size size, int type, unsigned seed) {
  cv::Mat m(size, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
  return m;
}

// A lens image whose last byte lies just before a page that cannot be
// read: a sample that reads past the image's end stops the test.
struct GuardedLens {
  GuardedLens(cv::Size size, int type, unsigned seed) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = static_cast<size_t>(size.area()) * CV_ELEM_SIZE(type);
    length = (bytes + page - 1) / page * page + page;
    base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    uchar* guard = static_cast<uchar*>(base) + length - page;
    mprotect(guard, page, PROT_NONE);
    image = cv::Mat(size, type, guard - bytes);
    Lens(size, type, seed).copyTo(image);
  }
  ~GuardedLens() {
    if (base != MAP_FAILED) munmap(base, length);
  }
  GuardedLens(const GuardedLens&) = delete;
  GuardedLens& operator=(const GuardedLens&) = delete;
  void* base = MAP_FAILED;
  size_t length = 0;
  cv::Mat image;
};

// What the window maps of a fisheye view hold, and the cases around them:
// mostly one lens alone (weight 1 against 0), a blended seam, pixels no
// lens sees, positions past the lens's edges (clamped to its last row and
// column), positions that are not finite (NaN lands on the last column or
// row, -inf on the first), a subnormal and a huge weight.
void Maps(cv::Size window, unsigned seed, std::vector<cv::Mat>& maps, std::vector<cv::Mat>& alphas) {
  cv::RNG rng(seed);
  maps = {cv::Mat(window, CV_32FC2), cv::Mat(window, CV_32FC2)};
  alphas = {cv::Mat(window, CV_32FC1), cv::Mat(window, CV_32FC1)};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (int r = 0; r < window.height; ++r) {
    for (int c = 0; c < window.width; ++c) {
      for (int k = 0; k < 2; ++k) {
        maps[k].at<cv::Vec2f>(r, c) = cv::Vec2f(rng.uniform(-0.05f, 1.05f), rng.uniform(-0.05f, 1.05f));
      }
      float a0 = 1.f;
      switch (rng.uniform(0, 16)) {
        case 0: a0 = rng.uniform(0.f, 1.f); break;                    // seam
        case 1: a0 = 0.f; break;                                      // lens 1 alone
        case 2: alphas[0].at<float>(r, c) = 0.f; alphas[1].at<float>(r, c) = 0.f; continue;  // no lens
        case 3: a0 = std::numeric_limits<float>::denorm_min(); break;  // too small to stand alone
        case 4: a0 = 3e30f; break;                                    // too large to stand alone
        case 5: maps[0].at<cv::Vec2f>(r, c) = cv::Vec2f(nan, 0.5f); a0 = 0.7f; break;
        case 6: maps[1].at<cv::Vec2f>(r, c) = cv::Vec2f(0.5f, inf); a0 = 0.3f; break;
        case 7: maps[0].at<cv::Vec2f>(r, c) = cv::Vec2f(1.2f, 1.3f); break;  // past the last row and column
        case 8: maps[0].at<cv::Vec2f>(r, c)[1] = 2.f; break;                 // past the last row
        case 9:  // both lenses at NaN positions: their last pixels blend
          maps[0].at<cv::Vec2f>(r, c) = cv::Vec2f(nan, nan);
          maps[1].at<cv::Vec2f>(r, c) = cv::Vec2f(0.3f, nan);
          a0 = 0.4f;
          break;
        case 10: maps[0].at<cv::Vec2f>(r, c) = cv::Vec2f(nan, nan); break;  // lens 0 alone at a NaN position
        case 11: maps[1].at<cv::Vec2f>(r, c) = cv::Vec2f(-inf, nan); a0 = 0.f; break;  // lens 1 alone
        default: break;
      }
      alphas[0].at<float>(r, c) = a0;
      alphas[1].at<float>(r, c) = a0 > 1.f ? 0.f : 1.f - a0;
    }
  }
}

cv::Mat Plain(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas, const std::vector<cv::Mat>& lenses,
              vxc::eBitType bit) {
  auto mc = std::make_shared<MapContainer>();
  cv::Mat m, a;
  cv::vconcat(maps[0], maps[1], m);
  cv::vconcat(alphas[0], alphas[1], a);
  mc->map = m;
  mc->alpha = a;
  mc->cam_mask = cv::Mat(maps[0].size(), CV_8UC1, cv::Scalar(3));
  StitchRender render;
  render.Init(vxc::GRAY, bit, mc, true, kMarker);
  cv::Mat out(maps[0].size(), lenses[0].type(), cv::Scalar::all(0));
  render.RenderWindow(lenses, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));
  return out;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  cv::Mat d;
  cv::compare(a.reshape(1), b.reshape(1), d, cv::CMP_NE);
  return cv::countNonZero(d) == 0;
}

struct FwCase {
  const char* name;
  int type;
  vxc::eBitType bit;
  cv::Size window, lens;
  bool roi;  // lens images cut out of wider images (rows longer than the pixels)
};

TEST(FusedWindow, DrawsTheStitchRenderersBytes) {
  const FwCase cases[] = {
      {"16-bit grey", CV_16UC1, vxc::BIT_16, {203, 37}, {61, 45}, false},
      {"16-bit grey limited to 10 bits", CV_16UC1, vxc::BIT_10, {64, 9}, {33, 29}, false},
      {"8-bit two channels", CV_8UC2, vxc::BIT_8, {131, 21}, {40, 52}, true},
      {"8-bit grey", CV_8UC1, vxc::BIT_8, {77, 13}, {19, 23}, false},
      {"16-bit two channels", CV_16UC2, vxc::BIT_16, {45, 17}, {30, 20}, true},
      {"16-bit grey of long rows", CV_16UC1, vxc::BIT_16, {96, 30}, {50, 40}, true},
  };
  unsigned seed = 1;
  for (const FwCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cv::Mat> maps, alphas, lenses;
    Maps(c.window, seed++, maps, alphas);
    for (int k = 0; k < 2; ++k) {
      const cv::Mat whole = Lens(cv::Size(c.lens.width + (c.roi ? 7 : 0), c.lens.height), c.type, seed++);
      lenses.push_back(c.roi ? whole(cv::Rect(3, 0, c.lens.width, c.lens.height)) : whole);
    }
    const double maxValue = StitchRender::GetMaxVal(c.bit)[0];
    FusedWindow fw;
    ASSERT_TRUE(fw.Build(maps, alphas, lenses, maxValue, kMarker));
    cv::Mat out(c.window, c.type, cv::Scalar::all(77));
    ASSERT_TRUE(fw.Fits(lenses, out, maxValue, kMarker));
    fw.Render(lenses, out);
    const cv::Mat plain = Plain(maps, alphas, lenses, c.bit);
    EXPECT_TRUE(Same(out, plain));
    // Straight from the maps, without records.
    cv::Mat direct(c.window, c.type, cv::Scalar::all(77));
    ASSERT_TRUE(FusedWindow::DrawDirect(maps, alphas, lenses, maxValue, kMarker, direct));
    EXPECT_TRUE(Same(direct, plain));
  }
}

// Pixels at a lens's last row and column, with the lens images ending at
// an unreadable page: every sample stays inside its image.
TEST(FusedWindow, SamplesAtTheLensEdgesStayInsideTheImage) {
  for (int type : {CV_16UC1, CV_8UC2}) {
    SCOPED_TRACE(type);
    const cv::Size window(67, 12), lensSize(24, 18);
    GuardedLens l0(lensSize, type, 3), l1(lensSize, type, 4);
    ASSERT_FALSE(l0.image.empty());
    ASSERT_FALSE(l1.image.empty());
    const std::vector<cv::Mat> lenses = {l0.image, l1.image};
    std::vector<cv::Mat> maps = {cv::Mat(window, CV_32FC2), cv::Mat(window, CV_32FC2)};
    std::vector<cv::Mat> alphas = {cv::Mat(window, CV_32FC1), cv::Mat(window, CV_32FC1)};
    cv::RNG rng(8);
    for (int r = 0; r < window.height; ++r) {
      for (int c = 0; c < window.width; ++c) {
        // Positions on the last row, the last column or both, of either lens,
        // past them or NaN.
        const int k = (c / 8) % 2;
        const float past = c % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : 1.5f;
        const float u = r % 3 == 1 ? rng.uniform(0.f, 1.f) : past, v = r % 3 == 2 ? rng.uniform(0.f, 1.f) : past;
        maps[k].at<cv::Vec2f>(r, c) = cv::Vec2f(u, v);
        maps[1 - k].at<cv::Vec2f>(r, c) = cv::Vec2f(0.5f, 0.5f);
        alphas[k].at<float>(r, c) = 1.f;
        alphas[1 - k].at<float>(r, c) = 0.f;
      }
    }
    const double maxValue = StitchRender::GetMaxVal(type == CV_16UC1 ? vxc::BIT_16 : vxc::BIT_8)[0];
    FusedWindow fw;
    ASSERT_TRUE(fw.Build(maps, alphas, lenses, maxValue, kMarker));
    cv::Mat out(window, type);
    fw.Render(lenses, out);
    const cv::Mat plain = Plain(maps, alphas, lenses, type == CV_16UC1 ? vxc::BIT_16 : vxc::BIT_8);
    EXPECT_TRUE(Same(out, plain));
    cv::Mat direct(window, type);
    ASSERT_TRUE(FusedWindow::DrawDirect(maps, alphas, lenses, maxValue, kMarker, direct));
    EXPECT_TRUE(Same(direct, plain));
  }
}

// One lens alone on positions of 1/32 of a pixel, where OpenCV's remap is
// exact up to its rounding (ours truncates): within one level. The lenses
// take turns by runs of eight columns, the second lens cut out of a wider
// image.
TEST(FusedWindow, OneLensAloneIsOpenCvsBilinearSample) {
  const cv::Size window(150, 40), lensSize(64, 48);
  cv::RNG rng(5);
  std::vector<cv::Mat> maps = {cv::Mat(window, CV_32FC2), cv::Mat(window, CV_32FC2)};
  std::vector<cv::Mat> alphas = {cv::Mat(window, CV_32FC1), cv::Mat(window, CV_32FC1)};
  cv::Mat mx(window, CV_32FC1), my(window, CV_32FC1);
  for (int r = 0; r < window.height; ++r) {
    for (int c = 0; c < window.width; ++c) {
      const int k = (c / 8) % 2;
      const float px = static_cast<float>(rng.uniform(0, (lensSize.width - 1) * 32)) / 32.f;
      const float py = static_cast<float>(rng.uniform(0, (lensSize.height - 1) * 32)) / 32.f;
      maps[k].at<cv::Vec2f>(r, c) = cv::Vec2f(px / lensSize.width, py / lensSize.height);
      maps[1 - k].at<cv::Vec2f>(r, c) = cv::Vec2f(rng.uniform(0.f, 1.f), rng.uniform(0.f, 1.f));
      alphas[k].at<float>(r, c) = 1.f;
      alphas[1 - k].at<float>(r, c) = 0.f;
      mx.at<float>(r, c) = px;
      my.at<float>(r, c) = py;
    }
  }
  for (int type : {CV_16UC1, CV_8UC2}) {
    SCOPED_TRACE(type);
    const cv::Mat wide = Lens(cv::Size(lensSize.width + 9, lensSize.height), type, 12);
    std::vector<cv::Mat> lenses = {Lens(lensSize, type, 11), wide(cv::Rect(4, 0, lensSize.width, lensSize.height))};
    const double maxValue = StitchRender::GetMaxVal(type == CV_16UC1 ? vxc::BIT_16 : vxc::BIT_8)[0];
    cv::Mat ref[2], expected(window, type);
    for (int k = 0; k < 2; ++k) cv::remap(lenses[k], ref[k], mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    for (int c = 0; c < window.width; ++c) ref[(c / 8) % 2].col(c).copyTo(expected.col(c));
    FusedWindow fw;
    ASSERT_TRUE(fw.Build(maps, alphas, lenses, maxValue, kMarker));
    cv::Mat out(window, type), direct(window, type);
    fw.Render(lenses, out);
    ASSERT_TRUE(FusedWindow::DrawDirect(maps, alphas, lenses, maxValue, kMarker, direct));
    for (const cv::Mat* m : {&out, &direct}) {
      cv::Mat diff;
      cv::absdiff(m->reshape(1), expected.reshape(1), diff);
      double worst = 0;
      cv::minMaxLoc(diff, nullptr, &worst);
      EXPECT_LE(worst, 1.0);
    }
    const cv::Mat plain = Plain(maps, alphas, lenses, type == CV_16UC1 ? vxc::BIT_16 : vxc::BIT_8);
    EXPECT_TRUE(Same(out, plain));
    EXPECT_TRUE(Same(direct, plain));
  }
}

// Pixels beside window-map values and weights that are not finite: the
// stitch renderer samples them at whole positions, where a corner of
// weight 0 that is NaN or infinite still makes the sample NaN (read at the
// lens image's last column or row, or a weight that leaves the lens out),
// and a marker of a narrow map stays the marker; also single such values
// anywhere in a row. Records and the direct draw against the numpy
// transcription of the renderer's rows, and against the renderer's bytes,
// for the gathered two-byte pixels and one-byte grey.
TEST(FusedWindow, PixelsBesideNonFiniteValuesMatchANumpyTranscription) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    int type;
    vxc::eBitType bit;
    cv::Size window;
    bool single;  // single values instead of blocks
    bool last = false;  // single values in the last column of rows whose values fill no whole vector
  } cases[] = {
      {"16-bit grey, narrow", CV_16UC1, vxc::BIT_16, {130, 26}, false},
      {"8-bit two channels, wide", CV_8UC2, vxc::BIT_8, {230, 22}, false},
      {"8-bit grey, narrow", CV_8UC1, vxc::BIT_8, {120, 20}, false},
      {"16-bit grey, single values", CV_16UC1, vxc::BIT_16, {130, 26}, true},
      {"8-bit two channels, single values in the last column", CV_8UC2, vxc::BIT_8, {230, 22}, true, true},
      {"16-bit grey, single values in the last column", CV_16UC1, vxc::BIT_16, {131, 20}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Size lensSize(70, 50);
    const std::vector<cv::Mat> lenses = {Lens(lensSize, c.type, 31), Lens(lensSize, c.type, 32)};
    std::vector<cv::Mat> maps, alphas;
    cv::RNG rng(41);
    for (int k = 0; k < 2; ++k) {
      cv::Mat m(c.window, CV_32FC2), w(c.window, CV_32FC1);
      rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
      rng.fill(w, cv::RNG::UNIFORM, 0.05, 1.0);
      if (c.last) {
        // The rows' last values are checked apart from the vectors.
        for (int j = 0; 2 * j < c.window.height; ++j) {
          if (j % 2 == k) w.at<float>(2 * j, c.window.width - 1) = nan;
          m.at<cv::Vec2f>(2 * j, c.window.width - 1)[(j + k) % 2] = j % 3 == 0 ? inf : nan;
        }
      } else if (c.single) {
        // One value in every other row of each map and weight, so that
        // each pair of rows holds it alone, at every place of a row's
        // elements (22 columns in a row).
        for (int j = 0; 2 * j < c.window.height; ++j) {
          w.at<float>(2 * j, 100 + 11 * k + j) = k == 0 ? nan : -inf;
          m.at<cv::Vec2f>(2 * j, 40 + 11 * k + j)[j % 2] = j % 3 == 0 ? inf : nan;
        }
      } else {
        if (k == 1) w.colRange(10, 40).setTo(0);  // lens 0 alone there
        m(cv::Rect(20 + 5 * k, 6, 6, 5)).setTo(cv::Scalar(nan, nan));
        for (int r = 12; r < 16; ++r)
          for (int q = 32; q < 36; ++q) m.at<cv::Vec2f>(r, q)[k] = k == 0 ? inf : -inf;
        m(cv::Rect(50, 3, 4, 6)).setTo(cv::Scalar(-1, -1));
        m(cv::Rect(54, 3, 3, 6)).setTo(cv::Scalar(nan, nan));
        m(cv::Rect(60 + 4 * k, c.window.height - 2, 5, 2)).setTo(cv::Scalar(0.5, nan));
        w(cv::Rect(70, 5 + 3 * k, 4, 4)).setTo(nan);
        w(cv::Rect(80 + 2 * k, 12, 4, 4)).setTo(-inf);
      }
      maps.push_back(m);
      alphas.push_back(w);
    }
    const double maxValue = StitchRender::GetMaxVal(c.bit)[0];
    FusedWindow fw;
    ASSERT_TRUE(fw.Build(maps, alphas, lenses, maxValue, kMarker));
    cv::Mat out(c.window, c.type, cv::Scalar::all(77)), direct(c.window, c.type, cv::Scalar::all(77));
    fw.Render(lenses, out);
    ASSERT_TRUE(FusedWindow::DrawDirect(maps, alphas, lenses, maxValue, kMarker, direct));

    flowtest::ScratchDir dir;
    const cv::Mat mask(c.window, CV_8UC1, cv::Scalar(3));
    cv::Mat m, a;
    cv::vconcat(maps, m);
    cv::vconcat(alphas, a);
    for (int k = 0; k < 2; ++k) flowtest::WriteRaw(dir.file("lens" + std::to_string(k) + ".raw"), lenses[k]);
    flowtest::WriteRaw(dir.file("map.f32"), m);
    flowtest::WriteRaw(dir.file("alpha.f32"), a);
    flowtest::WriteRaw(dir.file("mask.u8"), mask);
    const int ch = CV_MAT_CN(c.type);
    std::ostringstream args;
    args << R"({"n":2,"lens_h":)" << lensSize.height << R"(,"lens_w":)" << lensSize.width << R"(,"ch":)" << ch
         << R"(,"depth":")" << (CV_MAT_DEPTH(c.type) == CV_8U ? "u8" : "u16") << R"(","map_h":)" << c.window.height
         << R"(,"map_w":)" << c.window.width << R"(,"alpha_h":)" << c.window.height << R"(,"alpha_w":)"
         << c.window.width << R"(,"dst_h":)" << c.window.height << R"(,"dst_w":)" << c.window.width
         << R"(,"crop":[0,0,0,0],"wrap":false,"marker":[-1,-1],"gain":"none","gain_mode":0,"fade":false,"max":[)";
    for (int k = 0; k < ch; ++k) args << (k ? "," : "") << maxValue;
    args << R"(],"black":[)";
    for (int k = 0; k < ch; ++k) args << (k ? "," : "") << 0;
    args << "]}";
    ASSERT_TRUE(flowtest::RunOracle(WRS_TEST_DIR "/stitch_oracle.py", dir, args.str()));
    const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
    ASSERT_EQ(ref.size(), out.total() * static_cast<size_t>(ch));
    const cv::Mat want(c.window, CV_MAKETYPE(CV_64F, ch), const_cast<double*>(ref.data()));
    for (const cv::Mat* drawn : {&out, &direct}) {
      cv::Mat got, diff;
      drawn->convertTo(got, CV_64F);
      cv::absdiff(got.reshape(1), want.reshape(1), diff);
      double worst = 0;
      cv::Point at;
      cv::minMaxLoc(diff, nullptr, &worst, nullptr, &at);
      EXPECT_LE(worst, 1.0) << "at channel column " << at.x << ", row " << at.y;
      EXPECT_LT(cv::countNonZero(diff > 0), static_cast<int>(diff.total()) / 100 + 1);
      EXPECT_TRUE(Same(*drawn, Plain(maps, alphas, lenses, c.bit)));
    }
  }
}

TEST(FusedWindow, RefusesWhatTheRecordsDoNotCover) {
  std::vector<cv::Mat> maps, alphas;
  Maps(cv::Size(20, 10), 9, maps, alphas);
  const std::vector<cv::Mat> lenses = {Lens({16, 16}, CV_16UC1, 1), Lens({16, 16}, CV_16UC1, 2)};
  FusedWindow fw;
  EXPECT_FALSE(fw.Build(maps, alphas, {Lens({16, 16}, CV_32FC1, 1), Lens({16, 16}, CV_32FC1, 2)}, 1.0, kMarker));
  EXPECT_FALSE(fw.Build(maps, alphas, {cv::Mat(), cv::Mat()}, 65535.0, kMarker));
  EXPECT_FALSE(fw.Build(maps, alphas, {cv::Mat(0, 16, CV_16UC1), cv::Mat(0, 16, CV_16UC1)}, 65535.0, kMarker));
  EXPECT_FALSE(fw.Build(maps, alphas, {lenses[0], Lens({16, 16}, CV_8UC1, 2)}, 255.0, kMarker));
  EXPECT_FALSE(fw.Build({maps[0]}, alphas, lenses, 65535.0, kMarker));
  EXPECT_FALSE(fw.Build(maps, {alphas[0], alphas[1](cv::Rect(0, 0, 19, 10))}, lenses, 65535.0, kMarker));
  EXPECT_FALSE(fw.Valid());
  cv::Mat untouched(10, 21, CV_16UC1, cv::Scalar(9));
  EXPECT_FALSE(FusedWindow::DrawDirect(maps, alphas, lenses, 65535.0, kMarker, untouched));
  EXPECT_FALSE(
      FusedWindow::DrawDirect(maps, alphas, {lenses[0], Lens({16, 16}, CV_8UC1, 2)}, 65535.0, kMarker, untouched));
  EXPECT_EQ(cv::countNonZero(untouched != 9), 0);
  ASSERT_TRUE(fw.Build(maps, alphas, lenses, 65535.0, kMarker));
  cv::Mat out(10, 20, CV_16UC1);
  EXPECT_TRUE(fw.Fits(lenses, out, 65535.0, kMarker));
  EXPECT_FALSE(fw.Fits(lenses, out, 1023.0, kMarker));
  // A narrow window's samples depend on the marker.
  EXPECT_FALSE(fw.Fits(lenses, out, 65535.0, cv::Vec2f(-2.f, -1.f)));
  EXPECT_FALSE(fw.Fits(lenses, cv::Mat(10, 21, CV_16UC1), 65535.0, kMarker));
  EXPECT_FALSE(fw.Fits({lenses[0], Lens({17, 16}, CV_16UC1, 2)}, out, 65535.0, kMarker));
  const cv::Mat wide = Lens({20, 16}, CV_16UC1, 3);
  EXPECT_FALSE(fw.Fits({lenses[0], wide(cv::Rect(0, 0, 16, 16))}, out, 65535.0, kMarker));
}

// The simulator draws a window's second and later frames from records: the
// same bytes as its first, also after new window maps, another lens row
// step, or another limit.
TEST(FusedWindow, TheSimulatorsLaterFramesAreItsFirst) {
  const cv::Size window(90, 24);
  vxc::RZTRenderSimulator sim;
  std::vector<cv::Mat> maps, alphas;
  Maps(window, 21, maps, alphas);
  sim.render2fisheye_maps_ = maps;
  sim.render_alphas_ = alphas;
  sim.render_config_.bit_type = vxc::BIT_16;
  const cv::Mat wide = Lens({70, 50}, CV_16UC1, 4);
  std::vector<std::vector<cv::Mat>> planes = {{Lens({60, 50}, CV_16UC1, 2), Lens({60, 50}, CV_16UC1, 3)}};
  auto frame = [&]() {
    std::vector<cv::Mat> out = {cv::Mat(window, CV_16UC1, cv::Scalar(0))};
    EXPECT_EQ(sim.RenderWindow(planes, out).code_, vxc::kOk);
    return out[0];
  };
  const cv::Mat first = frame();
  EXPECT_TRUE(Same(first, Plain(maps, alphas, planes[0], vxc::BIT_16)));
  EXPECT_TRUE(Same(frame(), first));
  EXPECT_TRUE(Same(frame(), first));
  // Lens 1 cut out of a wider image: its rows are longer.
  planes[0][1] = wide(cv::Rect(5, 0, 60, 50));
  EXPECT_TRUE(Same(frame(), Plain(maps, alphas, planes[0], vxc::BIT_16)));
  sim.render_config_.bit_type = vxc::BIT_10;
  EXPECT_TRUE(Same(frame(), Plain(maps, alphas, planes[0], vxc::BIT_10)));
  // New window maps in place of the old.
  Maps(window, 22, maps, alphas);
  sim.render2fisheye_maps_ = maps;
  sim.render_alphas_ = alphas;
  EXPECT_TRUE(Same(frame(), Plain(maps, alphas, planes[0], vxc::BIT_10)));
  EXPECT_TRUE(Same(frame(), Plain(maps, alphas, planes[0], vxc::BIT_10)));
}

}  // namespace
