// The render simulator on its own (gain maps cut into the lenses' halves,
// window maps pulled from the panorama maps, windows of one and of two
// separately made window maps against OpenCV's remap), and what the fisheye
// back ends write to the log and hand back when they refuse a frame.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corevideo/corevideo.h"
#include "llog/log_capture.h"
#include "render_projection/fisheye2plane_render/fisheye_render.h"
#include "render_projection/fisheye2plane_render/fisheye_render_base.h"
#include "render_projection/fisheye2plane_render/fisheye_render_cpu.h"
#include "render_projection/render_util.h"
#include "render_projection/rzt_render_simulator.h"
#include "render_projection/tk_projection.h"
#include "hpc/cv/cv_reinterpret_mat"

namespace {

using vxc::RZTRenderSimulator;

cv::Mat Noise(cv::Size size, int type, unsigned seed) {
  cv::Mat m(size, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
  return m;
}

struct ByteView {
  const char* name;
  cv::Mat src;
  int cols;             // columns of the two-byte view; -1: refused
  const char* logLine;  // the refusal's check text, or nullptr for no line
};

// Images viewed as two-byte pixels without a copy: the same rows and
// memory, half the row's bytes as columns. Element sizes that neither
// divide nor are divided by two, and odd row sizes, are refused with their
// own line; an image without elements is viewed quietly as one without.
TEST(ReinterpretCVMat, TwoByteViewsOfImages) {
  cv::Mat wide(3, 8, CV_8UC1);
  cv::randu(wide, 0, 256);
  const ByteView cases[] = {
      {"8-bit grey of 4 columns", cv::Mat(3, 4, CV_8UC1, cv::Scalar(9)), 2, nullptr},
      {"16-bit grey", cv::Mat(3, 5, CV_16UC1, cv::Scalar(0x0102)), 5, nullptr},
      {"float pairs", cv::Mat(2, 3, CV_32FC2, cv::Scalar(1.f, 2.f)), 12, nullptr},
      {"a column range of a wider image", wide.colRange(2, 6), 2, nullptr},
      {"8-bit grey of 3 columns", cv::Mat(4, 3, CV_8UC1, cv::Scalar(1)), -1,
       "ReinterpretCVMat: dst_cols * dst_elem_size != src_row_size"},
      {"three 8-bit channels", cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(1)), -1,
       "ReinterpretCVMat: 0 != (src_elem_size % dst_elem_size) && 0 != (dst_elem_size % src_elem_size)"},
      {"no image", cv::Mat(), 0, nullptr},
  };
  for (const ByteView& c : cases) {
    SCOPED_TRACE(c.name);
    crv::testing::LogCapture log;
    const cv::Mat v = vxc::ReinterpretCVMat<CV_8UC2>(c.src);
    if (c.cols < 0) {
      EXPECT_TRUE(v.empty());
      EXPECT_TRUE(log.ContainsError("cv_reinterpret_mat:")) << log.Text();
      EXPECT_TRUE(log.ContainsError(c.logLine)) << log.Text();
      continue;
    }
    EXPECT_EQ(log.Text().find("ReinterpretCVMat"), std::string::npos) << log.Text();
    EXPECT_EQ(v.type(), CV_8UC2);
    EXPECT_EQ(v.rows, c.src.rows);
    EXPECT_EQ(v.cols, c.cols);
    EXPECT_EQ(v.data, c.src.data);
    if (!c.src.empty()) EXPECT_EQ(v.step[0], c.src.step[0]);
    for (int r = 0; r < c.src.rows; ++r)
      EXPECT_EQ(std::memcmp(v.ptr(r), c.src.ptr(r), c.src.cols * c.src.elemSize()), 0) << "row " << r;
  }
  // An image of the target type is itself, sharing its count.
  const cv::Mat same(2, 2, CV_8UC2, cv::Scalar(3, 4));
  const cv::Mat v = vxc::ReinterpretCVMat<CV_8UC2>(same);
  EXPECT_EQ(v.u, same.u);
  EXPECT_EQ(v.data, same.data);
}

struct GainSplit {
  const char* name;
  int rows;
  int half;  // rows of each lens's band
};

// A stacked gain map gives lens 0 its top rows and lens 1 the rows below, as
// headers on the caller's data; an odd last row goes to neither.
TEST(RenderSimulator, GainMapsAreCutIntoTheLensesHalves) {
  const GainSplit cases[] = {{"6 rows", 6, 3}, {"5 rows", 5, 2}, {"2 rows", 2, 1}};
  for (const GainSplit& c : cases) {
    SCOPED_TRACE(c.name);
    RZTRenderSimulator sim;
    const cv::Mat a = Noise({4, c.rows}, CV_32FC1, 1), b = Noise({4, c.rows}, CV_32FC1, 2);
    sim.SetPanoColorGainMap({a, b}, 5);
    ASSERT_EQ(sim.pano_color_gain_maps_.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(sim.pano_color_gain_maps_[k].size(), 2u);
      for (int i = 0; i < 2; ++i) {
        const cv::Mat& src = i == 0 ? a : b;
        const cv::Mat& half = sim.pano_color_gain_maps_[k][i];
        EXPECT_EQ(half.size(), cv::Size(4, c.half));
        EXPECT_EQ(half.data, src.ptr(k * c.half));
        EXPECT_EQ(half.step[0], src.step[0]);
      }
    }
    EXPECT_EQ(sim.color_gain_mode_, 5);
    // An empty list keeps the maps and the mode.
    sim.SetPanoColorGainMap({}, 9);
    EXPECT_EQ(sim.color_gain_mode_, 5);
    ASSERT_EQ(sim.pano_color_gain_maps_.size(), 2u);
    EXPECT_EQ(sim.pano_color_gain_maps_[1][1].data, b.ptr(c.half));
  }
  // A map smaller than the first cannot be cut its way: it is left out, and
  // the others are still cut.
  RZTRenderSimulator sim;
  const cv::Mat full = Noise({4, 6}, CV_32FC1, 3), low = Noise({4, 4}, CV_32FC1, 4), narrow = Noise({3, 6}, CV_32FC1, 5);
  sim.SetPanoColorGainMap({full, low, narrow, full}, 2);
  ASSERT_EQ(sim.pano_color_gain_maps_.size(), 2u);
  ASSERT_EQ(sim.pano_color_gain_maps_[0].size(), 4u);
  EXPECT_EQ(sim.pano_color_gain_maps_[1][0].data, full.ptr(3));
  EXPECT_TRUE(sim.pano_color_gain_maps_[0][1].empty());
  EXPECT_TRUE(sim.pano_color_gain_maps_[1][2].empty());
  EXPECT_EQ(sim.pano_color_gain_maps_[1][3].data, full.ptr(3));
  EXPECT_EQ(sim.color_gain_mode_, 2);
}

TEST(RenderSimulator, SettingTheLensMapsLeavesExactlyTwo) {
  RZTRenderSimulator sim;
  const cv::Mat a = Noise({8, 4}, CV_32FC2, 1), b = Noise({8, 4}, CV_32FC2, 2);
  sim.pano2fisheye_maps_ = {b, b, b};
  sim.SetPano2FisheyeMap(a, b);
  ASSERT_EQ(sim.pano2fisheye_maps_.size(), 2u);
  EXPECT_EQ(sim.pano2fisheye_maps_[0].data, a.data);
  EXPECT_EQ(sim.pano2fisheye_maps_[1].data, b.data);
  sim.SetPanoAlpha({a});
  ASSERT_EQ(sim.pano_alphas_.size(), 1u);
  EXPECT_EQ(sim.pano_alphas_[0].data, a.data);
}

struct NotInited {
  const char* name;
  bool maps, alphas;
  cv::Mat renderMap;
};

// Without lens maps, without weights, or with a render map without pixels:
// -11 with an empty message, "not inited" in the log, and no map maker.
TEST(RenderSimulator, RenderMapsWithoutTheirInputsAreNotInited) {
  const cv::Mat uv(6, 8, CV_32FC2, cv::Scalar(0.5f, 0.5f));
  const NotInited cases[] = {
      {"nothing set", false, false, uv},
      {"no weights", true, false, uv},
      {"no lens maps", false, true, uv},
      {"an empty render map", true, true, cv::Mat()},
      {"a render map of no rows", true, true, cv::Mat(0, 8, CV_32FC2)},
  };
  const cv::Mat lens = Noise({32, 16}, CV_32FC2, 1), alpha(16, 32, CV_32FC1, cv::Scalar(1.f));
  for (const NotInited& c : cases) {
    SCOPED_TRACE(c.name);
    RZTRenderSimulator sim;
    if (c.maps) sim.SetPano2FisheyeMap(lens, lens);
    if (c.alphas) sim.SetPanoAlpha({alpha, alpha});
    crv::testing::LogCapture log;
    const vxc::aError e = sim.CalcRenderMap(c.renderMap, true);
    EXPECT_EQ(e.code_, -11);
    EXPECT_EQ(e.message_, "");
    EXPECT_EQ(e.module_, "vxc");
    EXPECT_TRUE(log.ContainsError("rzt_render_simulator:"));
    EXPECT_TRUE(log.ContainsError("not inited"));
    EXPECT_FALSE(sim.map_maker_);
    EXPECT_TRUE(sim.render2fisheye_maps_.empty());
  }
}

// The window maps are the panorama maps pulled through the render map at
// column u times the panorama's width and row v times its height less one:
// OpenCV's bilinear remap of the panorama maps, at positions of 1/32 of a
// panorama pixel where its weights are exact.
TEST(RenderSimulator, WindowMapsAreThePanoramaMapsAtTheRenderMapsPositions) {
  const int W = 96, H = 48, w = 40, h = 30;
  cv::Mat pano[2], alpha[2];
  for (int k = 0; k < 2; ++k) {
    pano[k] = cv::Mat(H, W, CV_32FC2);
    alpha[k] = cv::Mat(H, W, CV_32FC1);
    cv::RNG rng(10 + k);
    rng.fill(pano[k], cv::RNG::UNIFORM, 0.0, 1.0);
    rng.fill(alpha[k], cv::RNG::UNIFORM, 0.0, 1.0);
  }
  cv::Mat uv(h, w, CV_32FC2), mx(h, w, CV_32FC1), my(h, w, CV_32FC1);
  cv::RNG rng(3);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // Inside the panorama, off its last column (whose right neighbour is
      // the first column) and off its last row.
      const float X = float(rng.uniform(0, (W - 2) * 32)) / 32.f, Y = float(rng.uniform(0, (H - 2) * 32)) / 32.f;
      uv.at<cv::Vec2f>(r, c) = cv::Vec2f(X / W, Y / (H - 1));
      mx.at<float>(r, c) = X;
      my.at<float>(r, c) = Y;
    }
  }
  RZTRenderSimulator sim;
  sim.SetPano2FisheyeMap(pano[0], pano[1]);
  sim.SetPanoAlpha({alpha[0], alpha[1]});
  ASSERT_EQ(sim.CalcRenderMap(uv, true).code_, 0);
  ASSERT_TRUE(sim.map_maker_);
  ASSERT_EQ(sim.render2fisheye_maps_.size(), 2u);
  ASSERT_EQ(sim.render_alphas_.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    cv::Mat wantMap, wantAlpha;
    cv::remap(pano[k], wantMap, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(alpha[k], wantAlpha, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    ASSERT_EQ(sim.render2fisheye_maps_[k].size(), cv::Size(w, h));
    ASSERT_EQ(sim.render_alphas_[k].size(), cv::Size(w, h));
    EXPECT_LT(cv::norm(sim.render2fisheye_maps_[k], wantMap, cv::NORM_INF), 1e-5);
    EXPECT_LT(cv::norm(sim.render_alphas_[k], wantAlpha, cv::NORM_INF), 1e-5);
  }
}

// Window maps whose lenses take turns by runs of eight columns, at positions
// of 1/32 of a lens pixel; `ref` receives OpenCV's remap of each lens there.
void TakingTurns(cv::Size window, cv::Size lens, unsigned seed, std::vector<cv::Mat>& maps,
                 std::vector<cv::Mat>& alphas, cv::Mat& mx, cv::Mat& my) {
  cv::RNG rng(seed);
  maps = {cv::Mat(window, CV_32FC2), cv::Mat(window, CV_32FC2)};
  alphas = {cv::Mat(window, CV_32FC1), cv::Mat(window, CV_32FC1)};
  mx = cv::Mat(window, CV_32FC1);
  my = cv::Mat(window, CV_32FC1);
  for (int r = 0; r < window.height; ++r) {
    for (int c = 0; c < window.width; ++c) {
      const int k = (c / 8) % 2;
      const float px = float(rng.uniform(0, (lens.width - 1) * 32)) / 32.f;
      const float py = float(rng.uniform(0, (lens.height - 1) * 32)) / 32.f;
      maps[k].at<cv::Vec2f>(r, c) = cv::Vec2f(px / lens.width, py / lens.height);
      maps[1 - k].at<cv::Vec2f>(r, c) = cv::Vec2f(rng.uniform(0.f, 1.f), rng.uniform(0.f, 1.f));
      alphas[k].at<float>(r, c) = 1.f;
      alphas[1 - k].at<float>(r, c) = 0.f;
      mx.at<float>(r, c) = px;
      my.at<float>(r, c) = py;
    }
  }
}

double Worst(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  cv::Mat d;
  cv::absdiff(a.reshape(1), b.reshape(1), d);
  double worst = 0;
  cv::minMaxLoc(d, nullptr, &worst);
  return worst;
}

// Two window maps made apart (not the halves of one matrix), three image
// planes of three-channel lenses (drawn by the stitch renderer itself, plane
// by plane) and again a later frame: every output is its own plane's lenses
// sampled where its map says, OpenCV's remap within one level (ours
// truncates).
TEST(RenderSimulator, EveryPlaneIsDrawnThroughBothWindowMaps) {
  const cv::Size window(72, 20), lens(40, 30);
  std::vector<cv::Mat> maps, alphas;
  cv::Mat mx, my;
  TakingTurns(window, lens, 7, maps, alphas, mx, my);
  for (int type : {CV_8UC3, CV_16UC1}) {
    SCOPED_TRACE(type);
    RZTRenderSimulator sim;
    sim.render2fisheye_maps_ = maps;
    sim.render_alphas_ = alphas;
    sim.render_config_.bit_type = type == CV_8UC3 ? vxc::BIT_8 : vxc::BIT_16;
    std::vector<std::vector<cv::Mat>> planes;
    std::vector<cv::Mat> expected;
    for (unsigned p = 0; p < 3; ++p) {
      planes.push_back({Noise(lens, type, 20 + 2 * p), Noise(lens, type, 21 + 2 * p)});
      cv::Mat ref[2], want(window, type);
      for (int k = 0; k < 2; ++k) cv::remap(planes[p][k], ref[k], mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      for (int c = 0; c < window.width; ++c) ref[(c / 8) % 2].col(c).copyTo(want.col(c));
      expected.push_back(want);
    }
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      std::vector<cv::Mat> out(3);
      for (cv::Mat& o : out) o = cv::Mat(window, type, cv::Scalar::all(0));
      ASSERT_EQ(sim.RenderWindow(planes, out).code_, 0);
      for (int p = 0; p < 3; ++p) EXPECT_LE(Worst(out[p], expected[p]), 1.0) << "plane " << p;
    }
  }
}

// Window colour gains of 16-bit offsets, one list per lens with one entry
// per plane: each lens's samples are moved by its own plane's offsets
// (limited to the sample range) before they are weighed, on every frame.
TEST(RenderSimulator, WindowGainsOffsetEachLensesSamples) {
  const cv::Size window(72, 20), lens(40, 30);
  std::vector<cv::Mat> maps, alphas;
  cv::Mat mx, my;
  TakingTurns(window, lens, 13, maps, alphas, mx, my);
  const short offsets[2][2] = {{1200, -700}, {-300, 2500}};  // [plane][lens]
  RZTRenderSimulator sim;
  sim.render2fisheye_maps_ = maps;
  sim.render_alphas_ = alphas;
  sim.render_config_.bit_type = vxc::BIT_16;
  sim.render_color_gain_maps_.assign(2, std::vector<cv::Mat>(2));
  for (int k = 0; k < 2; ++k) {
    for (int p = 0; p < 2; ++p) sim.render_color_gain_maps_[k][p] = cv::Mat(window, CV_16SC1, cv::Scalar(offsets[p][k]));
  }
  std::vector<std::vector<cv::Mat>> planes;
  std::vector<cv::Mat> expected;
  for (int p = 0; p < 2; ++p) {
    planes.push_back({Noise(lens, CV_16UC1, 40 + 2 * p), Noise(lens, CV_16UC1, 41 + 2 * p)});
    cv::Mat want(window, CV_16UC1);
    for (int k = 0; k < 2; ++k) {
      cv::Mat ref, moved;
      cv::remap(planes[p][k], ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      ref.convertTo(moved, CV_32F);
      moved += offsets[p][k];
      moved.convertTo(ref, CV_16U);  // saturates to 0 and 65535
      for (int c = 0; c < window.width; ++c) {
        if ((c / 8) % 2 == k) ref.col(c).copyTo(want.col(c));
      }
    }
    expected.push_back(want);
  }
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    std::vector<cv::Mat> out = {cv::Mat(window, CV_16UC1, cv::Scalar(0)), cv::Mat(window, CV_16UC1, cv::Scalar(0))};
    ASSERT_EQ(sim.RenderWindow(planes, out).code_, 0);
    for (int p = 0; p < 2; ++p) EXPECT_LE(Worst(out[p], expected[p]), 1.0) << "plane " << p;
  }
}

// ---- the back ends' refusals ----

struct SmallRig {
  std::shared_ptr<vxc::FisheyeMaps> maps = std::make_shared<vxc::FisheyeMaps>();
  SmallRig() {
    cv::Mat m(64, 128, CV_32FC2);
    for (int y = 0; y < m.rows; ++y) {
      for (int x = 0; x < m.cols; ++x) m.at<cv::Vec2f>(y, x) = cv::Vec2f(float(x) / m.cols, float(y) / m.rows);
    }
    maps->pano2fisheye_map0_ = m;
    maps->pano2fisheye_map1_ = m.clone();
    maps->alpha_blend_map_ = cv::Mat(64, 128, CV_32FC1, cv::Scalar(0.5f));
  }
};

vxc::TkRenderProjectParam SmallWindow(int w, int h) {
  vxc::TkRenderProjectParam p;
  p.fov = 60;
  p.distance = 0;
  p.aspect = h > 0 ? float(w) / h : 1.f;
  p.viewSize = cv::Point(w, h);
  return p;
}

// Where the window of `p` reads a panorama map of `pano` size: the four
// corners of the bilinear read at each window pixel's panorama position
// (the UV map's columns times the width, rows times the height less one;
// columns wrap, rows clamp). 255 where read.
cv::Mat WindowReads(const vxc::TkRenderProjectParam& p, cv::Size pano) {
  vxc::TkFisheyeEqui2PlaneProjection projection{static_cast<float>(p.viewSize.x), static_cast<float>(p.viewSize.y)};
  projection.UpdateParam(p);
  const cv::Mat uv = vxc::RenderUtil::CreateUVMap(&projection);
  cv::Mat read(pano, CV_8UC1, cv::Scalar(0));
  for (int r = 0; r < uv.rows; ++r) {
    for (int c = 0; c < uv.cols; ++c) {
      const cv::Vec2f q = uv.at<cv::Vec2f>(r, c);
      if (!std::isfinite(q[0]) || !(q[1] >= 0.f && q[1] <= 1.f)) continue;
      const double x = double(q[0]) * pano.width, y = double(q[1]) * (pano.height - 1);
      const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const int cx = ((x0 + dx) % pano.width + pano.width) % pano.width;
          const int cy = std::min(std::max(y0 + dy, 0), pano.height - 1);
          read.at<uchar>(cy, cx) = 255;
        }
      }
    }
  }
  return read;
}

// The panorama position the window's middle pixel reads first.
cv::Point MiddleRead(const vxc::TkRenderProjectParam& p, cv::Size pano) {
  vxc::TkFisheyeEqui2PlaneProjection projection{static_cast<float>(p.viewSize.x), static_cast<float>(p.viewSize.y)};
  projection.UpdateParam(p);
  const cv::Mat uv = vxc::RenderUtil::CreateUVMap(&projection);
  const cv::Vec2f q = uv.at<cv::Vec2f>(uv.rows / 2, uv.cols / 2);
  return {static_cast<int>(std::floor(double(q[0]) * pano.width)),
          static_cast<int>(std::floor(double(q[1]) * (pano.height - 1)))};
}

// The CPU back end names itself in its log lines: its own refusals and the
// render map's error it hands on.
TEST(FisheyeBackends, TheCpuBackEndsLinesNameItsSource) {
  SmallRig rig;
  const cv::Mat lens = Noise({32, 32}, CV_16UC1, 1);
  const std::vector<vxc::TkAlgoBuffer> in = {vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens)),
                                             vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens))};
  {
    vxc::Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(vxc::CPU, vxc::BIT_16, vxc::GRAY).code_, 0);
    vxc::TkRenderProjectParam empty = SmallWindow(1, 1);
    empty.viewSize = cv::Point(0, 0);
    ASSERT_EQ(r.UpdateParam(empty, rig.maps).code_, 0);
    crv::testing::LogCapture log;
    vxc::TkAlgoBuffer out;
    EXPECT_EQ(r.RenderWindow(in, out).code_, -11);
    EXPECT_TRUE(log.ContainsError("fisheye_render_cpu:")) << log.Text();
    EXPECT_TRUE(log.ContainsError("vxc: ")) << log.Text();
    EXPECT_FALSE(log.Contains("fisheye_render_cpu.cpp")) << log.Text();
  }
  {
    auto maps = std::make_shared<vxc::FisheyeMaps>(*rig.maps);
    rig.maps->alpha_blend_map_.convertTo(maps->alpha_blend_map_, CV_64F);
    vxc::Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(vxc::CPU, vxc::BIT_16, vxc::GRAY).code_, 0);
    ASSERT_EQ(r.UpdateParam(SmallWindow(16, 8), maps).code_, 0);
    crv::testing::LogCapture log;
    vxc::TkAlgoBuffer out;
    EXPECT_EQ(r.RenderWindow(in, out).code_, -10);
    EXPECT_TRUE(log.ContainsError("fisheye_render_cpu:")) << log.Text();
    EXPECT_TRUE(log.ContainsError("alpha_blend_map_.type() != CV_32FC1")) << log.Text();
    EXPECT_FALSE(log.Contains("fisheye_render_cpu.cpp")) << log.Text();
  }
}

struct NotFiniteSpot {
  const char* name;
  cv::Mat vxc::FisheyeMaps::*matrix;
  int col, channel;
  bool afterGoodFrame;
};

// Maps whose rows are not a whole number of eight floats, with a value that
// is not finite in a row's first, middle or last elements, on a renderer's
// first frame and after a good one: both back ends draw the frame into a
// window of the asked size, the CPU one with its map maker and stitch
// renderer, the Metal one with its kernels and textures, all under the
// bounds checks. The window looks straight down, so that it reads every
// column of the last rows.
TEST(FisheyeBackends, AValueNotFiniteInAnyElementOfAMapRowIsDrawn) {
  const int cols = 131, rows = 9;
  vxc::TkRenderProjectParam down = SmallWindow(128, 64);
  down.fov = 90;
  const float half = static_cast<float>(-90 * M_PI / 360);
  down.rotation = vxc::TkQuat{std::sin(half), 0.f, 0.f, std::cos(half)};
  const cv::Mat read = WindowReads(down, {cols, rows});
  for (int c = 0; c < cols; ++c) ASSERT_EQ(read.at<uchar>(rows - 1, c), 255) << c;
  const NotFiniteSpot spots[] = {
      {"lens 0, first", &vxc::FisheyeMaps::pano2fisheye_map0_, 0, 0, false},
      {"lens 0, last", &vxc::FisheyeMaps::pano2fisheye_map0_, cols - 1, 1, false},
      {"lens 1, last", &vxc::FisheyeMaps::pano2fisheye_map1_, cols - 1, 0, true},
      {"lens 1, middle", &vxc::FisheyeMaps::pano2fisheye_map1_, 64, 1, true},
      {"blend, first", &vxc::FisheyeMaps::alpha_blend_map_, 0, 0, false},
      {"blend, last, first frame", &vxc::FisheyeMaps::alpha_blend_map_, cols - 1, 0, false},
      {"blend, last, later frame", &vxc::FisheyeMaps::alpha_blend_map_, cols - 1, 0, true},
      {"blend, next to last", &vxc::FisheyeMaps::alpha_blend_map_, cols - 2, 0, true},
      {"blend, middle", &vxc::FisheyeMaps::alpha_blend_map_, 100, 0, true},
  };
  const cv::Mat lens = Noise({32, 32}, CV_16UC1, 1);
  const std::vector<vxc::TkAlgoBuffer> in = {vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens)),
                                             vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens))};
  for (vxc::eComputeType type : {vxc::CPU, vxc::METAL}) {
    for (const NotFiniteSpot& s : spots) {
      for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(std::string(type == vxc::CPU ? "cpu " : "metal ") + s.name + " " + std::to_string(v));
        auto maps = std::make_shared<vxc::FisheyeMaps>();
        maps->pano2fisheye_map0_ = cv::Mat(rows, cols, CV_32FC2, cv::Scalar(0.5f, 0.5f));
        maps->pano2fisheye_map1_ = cv::Mat(rows, cols, CV_32FC2, cv::Scalar(0.25f, 0.75f));
        maps->alpha_blend_map_ = cv::Mat(rows, cols, CV_32FC1, cv::Scalar(0.5f));
        vxc::Fisheye2PlaneRender r;
        ASSERT_EQ(r.Open(type, vxc::BIT_16, vxc::GRAY).code_, 0);
        ASSERT_EQ(r.UpdateParam(down, maps).code_, 0);
        if (s.afterGoodFrame) {
          vxc::TkAlgoBuffer out;
          ASSERT_EQ(r.RenderWindow(in, out).code_, 0);
        }
        cv::Mat& m = (*maps).*(s.matrix);
        reinterpret_cast<float*>(m.ptr(rows - 1))[s.col * m.channels() + s.channel] = v;
        vxc::TkAlgoBuffer out;
        crv::testing::LogCapture log;
        const vxc::aError e = r.RenderWindow(in, out);
        EXPECT_EQ(e.code_, 0);
        ASSERT_EQ(out.GetBufferType(), vxc::MAT);
        const cv::Mat got = vxc::any_cast<cv::Mat>(out.GetBuffer());
        EXPECT_EQ(got.size(), cv::Size(down.viewSize.x, down.viewSize.y));
        EXPECT_FALSE(log.ContainsError("RenderWindow")) << log.Text();
      }
    }
  }
}

// A record whose colour gains hold a value that is not finite, also when it
// is written after a good frame: the CPU back end draws it (under the bounds
// checks); the Metal one, which applies no gains, draws the frame it drew
// before. Gains of integer offsets are not looked at.
TEST(FisheyeBackends, GainMapsThatAreNotFiniteAreDrawn) {
  const cv::Mat lens = Noise({32, 32}, CV_16UC1, 1);
  const std::vector<vxc::TkAlgoBuffer> in = {vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens)),
                                             vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens))};
  for (vxc::eComputeType type : {vxc::CPU, vxc::METAL}) {
    for (int depth : {CV_32F, CV_64F}) {
      SCOPED_TRACE(std::string(type == vxc::CPU ? "cpu " : "metal ") + (depth == CV_32F ? "float" : "double"));
      SmallRig rig;
      cv::Mat gain(2 * 64, 128, CV_MAKETYPE(depth, 3), cv::Scalar::all(1.0));
      rig.maps->color_gain_maps_ = {cv::Mat(2 * 64, 128, CV_16SC1, cv::Scalar::all(0)), gain};
      vxc::Fisheye2PlaneRender r;
      ASSERT_EQ(r.Open(type, vxc::BIT_16, vxc::GRAY).code_, 0);
      ASSERT_EQ(r.UpdateParam(SmallWindow(16, 8), rig.maps).code_, 0);
      vxc::TkAlgoBuffer out;
      ASSERT_EQ(r.RenderWindow(in, out).code_, 0);
      // Where the window reads lens 1's half.
      const cv::Point at = MiddleRead(SmallWindow(16, 8), {128, 64}) + cv::Point(0, 64);
      if (depth == CV_32F) {
        gain.at<cv::Vec3f>(at)[2] = std::numeric_limits<float>::quiet_NaN();
      } else {
        gain.at<cv::Vec3d>(at)[2] = std::numeric_limits<double>::infinity();
      }
      crv::testing::LogCapture log;
      if (type != vxc::CPU) {
        const cv::Mat before = vxc::any_cast<cv::Mat>(out.GetBuffer()).clone();
        vxc::TkAlgoBuffer again;
        EXPECT_EQ(r.RenderWindow(in, again).code_, 0);
        ASSERT_EQ(again.GetBufferType(), vxc::MAT);
        EXPECT_EQ(Worst(vxc::any_cast<cv::Mat>(again.GetBuffer()), before), 0.0);
        EXPECT_FALSE(log.ContainsError("RenderWindow")) << log.Text();
        continue;
      }
      EXPECT_EQ(r.RenderWindow(in, out).code_, 0);
      EXPECT_EQ(vxc::any_cast<cv::Mat>(out.GetBuffer()).size(), cv::Size(16, 8));
      EXPECT_FALSE(log.ContainsError("RenderWindow")) << log.Text();
      // On the CPU, the first and the last channel at every position that
      // a window across the panorama's seam reads in either lens's half,
      // all at once.
      auto spoil = [&](cv::Point p, int c, bool bad) {
        if (depth == CV_32F) {
          gain.at<cv::Vec3f>(p)[c] = bad ? std::numeric_limits<float>::quiet_NaN() : 1.f;
        } else {
          gain.at<cv::Vec3d>(p)[c] = bad ? -std::numeric_limits<double>::infinity() : 1.0;
        }
      };
      spoil(at, 2, false);
      vxc::TkRenderProjectParam seam = SmallWindow(16, 8);
      seam.rotation = vxc::TkQuat{0.f, 1.f, 0.f, 0.f};
      ASSERT_EQ(r.UpdateParam(seam, rig.maps).code_, 0);
      ASSERT_EQ(r.RenderWindow(in, out).code_, 0);
      const cv::Mat read = WindowReads(seam, {128, 64});
      // It reads both the first columns and the last.
      ASSERT_GT(cv::countNonZero(read.col(1)), 0);
      ASSERT_GT(cv::countNonZero(read.col(127)), 0);
      std::vector<cv::Point> reads;
      cv::findNonZero(read, reads);
      for (int half = 0; half < 2; ++half) {
        for (const cv::Point& q : reads) {
          for (int c : {0, 2}) spoil(q + cv::Point(0, 64 * half), c, true);
        }
      }
      EXPECT_EQ(r.RenderWindow(in, out).code_, 0);
      EXPECT_EQ(vxc::any_cast<cv::Mat>(out.GetBuffer()).size(), cv::Size(16, 8));
    }
  }
}

// Half-float lens buffers whose samples are not finite, or beyond the range
// the window's channels hold, on Metal under the sanitizers: the frame is
// drawn, and each sample reaches the window as the device converts it (a
// NaN and -inf as 0, the largest half as the channel's top; +inf as the top
// where the bilinear read weighs it alone, elsewhere as the NaN that a
// weight of 0 makes of it).
TEST(FisheyeBackends, MetalHalfFloatLensSamplesThatAreNotFiniteAreDrawn) {
  SmallRig rig;
  const int w = 24, h = 12;
  struct HalfCase {
    const char* name;
    float value;
    int want;  // -1: 0 or 255 at each pixel
  };
  const HalfCase cases[] = {
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
      {"+inf", std::numeric_limits<float>::infinity(), -1},
      {"-inf", -std::numeric_limits<float>::infinity(), 0},
      {"largest half", 65504.f, 255},
  };
  corevideo::PixelBuffer* out = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(w, h, corevideo::fmt::k32RGBA, nullptr, &out), 0);
  for (const HalfCase& c : cases) {
    SCOPED_TRACE(c.name);
    corevideo::PixelBuffer* lens = nullptr;
    ASSERT_EQ(corevideo::PixelBuffer::Create(32, 32, corevideo::fmt::kOneComponent16Half, nullptr, &lens), 0);
    cv::Mat half;
    cv::Mat(32, 32, CV_32FC1, cv::Scalar(c.value)).convertTo(half, CV_16F);
    lens->LockBaseAddress(0);
    for (int y = 0; y < 32; ++y) {
      std::memcpy(static_cast<uint8_t*>(lens->BaseAddress()) + y * lens->BytesPerRow(), half.ptr(y), 32 * 2);
    }
    lens->UnlockBaseAddress(0);
    vxc::Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(vxc::METAL, vxc::BIT_16, vxc::GRAY).code_, 0);
    ASSERT_EQ(r.UpdateParam(SmallWindow(w, h), rig.maps).code_, 0);
    const vxc::TkAlgoBuffer pb(vxc::PIXEL_BUFFER, vxc::any(static_cast<__CVBuffer*>(lens)));
    vxc::TkAlgoBuffer pbOut(vxc::PIXEL_BUFFER, vxc::any(static_cast<__CVBuffer*>(out)));
    EXPECT_EQ(r.RenderWindow({pb, pb}, pbOut).code_, 0);
    out->LockBaseAddress(0);
    cv::Mat got(h, w, CV_8UC4);
    for (int y = 0; y < h; ++y) {
      std::memcpy(got.ptr(y), static_cast<uint8_t*>(out->BaseAddress()) + y * out->BytesPerRow(), w * 4);
    }
    out->UnlockBaseAddress(0);
    cv::Mat first;
    cv::extractChannel(got, first, 0);
    if (c.want >= 0) {
      EXPECT_EQ(cv::norm(first, cv::Mat(h, w, CV_8UC1, cv::Scalar(c.want)), cv::NORM_INF), 0);
    } else {
      EXPECT_EQ(cv::countNonZero(first == 0) + cv::countNonZero(first == 255), w * h);
    }
    lens->Release();
  }
  out->Release();
}

// The rows' plain and AVX2 forms against the standard library: lens 1's
// weights one minus lens 0's to the bit, for every row length up to 40 and a
// value that is not finite at each place in turn.
TEST(FisheyeBackends, AlphaRowsOfEveryFormAgreeWithTheStandardLibrary) {
  using AlphaRow = void (*)(const float*, float*, int, bool);
  std::vector<AlphaRow> forms = {vxc::FisheyeAlphaRowPlain, vxc::FisheyeAlphaRow};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) forms.push_back(vxc::FisheyeAlphaRowAvx2);
#endif
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  cv::RNG rng(8);
  for (size_t f = 0; f < forms.size(); ++f) {
    SCOPED_TRACE(f);
    for (int n = 0; n <= 40; ++n) {
      for (int bad = -1; bad < n; ++bad) {
        std::vector<float> a(static_cast<size_t>(n));
        for (float& v : a) v = rng.uniform(-2.f, 2.f);
        if (bad >= 0) a[static_cast<size_t>(bad)] = odd[bad % 3];
        for (int start = 0; start < 3; ++start) {
          // Lens 1's row: right already, right but for one element, or not
          // read at all (fresh).
          std::vector<float> b(static_cast<size_t>(n));
          for (int k = 0; k < n; ++k) b[static_cast<size_t>(k)] = 1.f - a[static_cast<size_t>(k)];
          if (start == 1 && n > 0) b[static_cast<size_t>(rng.uniform(0, n))] = 7.f;
          if (start == 2) std::fill(b.begin(), b.end(), 9.f);
          forms[f](a.data(), b.data(), n, start == 2);
          for (int k = 0; k < n; ++k) {
            const float want = 1.f - a[static_cast<size_t>(k)];
            EXPECT_EQ(std::memcmp(&want, &b[static_cast<size_t>(k)], 4), 0) << n << " " << bad << " " << k;
          }
        }
      }
    }
  }
}

// A back end given a window but no maps has nothing to draw from: -11,
// logged, and the output left as it was; also after frames drawn with maps.
TEST(FisheyeBackends, AWindowWithoutMapsIsNotInited) {
  SmallRig rig;
  const cv::Mat lens = Noise({32, 32}, CV_16UC1, 1);
  const std::vector<vxc::TkAlgoBuffer> in = {vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens)),
                                             vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens))};
  for (vxc::eComputeType type : {vxc::CPU, vxc::METAL}) {
    for (bool afterGoodFrame : {false, true}) {
      SCOPED_TRACE(std::string(type == vxc::CPU ? "cpu" : "metal") + (afterGoodFrame ? ", after a frame" : ""));
      vxc::Fisheye2PlaneRender r;
      ASSERT_EQ(r.Open(type, vxc::BIT_16, vxc::GRAY).code_, 0);
      if (afterGoodFrame) {
        ASSERT_EQ(r.UpdateParam(SmallWindow(24, 12), rig.maps).code_, 0);
        vxc::TkAlgoBuffer out;
        ASSERT_EQ(r.RenderWindow(in, out).code_, 0);
      }
      ASSERT_EQ(r.UpdateParam(SmallWindow(24, 12), nullptr).code_, 0);
      crv::testing::LogCapture log;
      vxc::TkAlgoBuffer out;
      const vxc::aError e = r.RenderWindow(in, out);
      EXPECT_EQ(e.code_, -11);
      EXPECT_EQ(e.message_, "!projection_ || !fisheye_maps_");
      EXPECT_TRUE(log.ContainsError("RenderWindow: !projection_ || !fisheye_maps_")) << log.Text();
      EXPECT_EQ(out.GetBufferType(), vxc::NONE);
    }
  }
}

// Maps handed over on their own, after a window without maps, are the maps
// the next frame is drawn with: the same window as maps given with it.
TEST(FisheyeBackends, MapsSetOnTheirOwnAreDrawn) {
  SmallRig rig;
  const cv::Mat lens = Noise({32, 32}, CV_16UC1, 1);
  const std::vector<vxc::TkAlgoBuffer> in = {vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens)),
                                             vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens))};
  vxc::Fisheye2PlaneRenderCpu withMaps, later;
  ASSERT_EQ(withMaps.Init(vxc::BIT_16, vxc::GRAY).code_, 0);
  ASSERT_EQ(later.Init(vxc::BIT_16, vxc::GRAY).code_, 0);
  ASSERT_EQ(withMaps.UpdateParam(SmallWindow(24, 12), rig.maps).code_, 0);
  vxc::TkAlgoBuffer ref;
  ASSERT_EQ(withMaps.RenderWindow(in, ref).code_, 0);
  ASSERT_EQ(later.UpdateParam(SmallWindow(24, 12), nullptr).code_, 0);
  EXPECT_EQ(later.SetFisheyeMaps(rig.maps).code_, 0);
  vxc::TkAlgoBuffer out;
  ASSERT_EQ(later.RenderWindow(in, out).code_, 0);
  const cv::Mat a = vxc::any_cast<cv::Mat>(ref.GetBuffer()), b = vxc::any_cast<cv::Mat>(out.GetBuffer());
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
}

struct BadLensMaps {
  const char* name;
  cv::Mat map0, map1;
};

// Lens maps that are not two two-float maps of one size are refused by
// both back ends before anything is drawn, whichever of the two is wrong.
TEST(FisheyeBackends, LensMapsOfAnotherKindAreRefused) {
  SmallRig rig;
  const cv::Mat good = rig.maps->pano2fisheye_map0_;
  cv::Mat wide, single;
  good.convertTo(wide, CV_64FC2);
  cv::extractChannel(good, single, 0);
  const BadLensMaps cases[] = {
      {"lens 0 of one channel", single, good},
      {"lens 1 of one channel", good, single},
      {"lens 0 of doubles", wide, good},
      {"lens 1 of doubles", good, wide},
      {"lens 1 smaller", good, good(cv::Rect(0, 0, 64, 32)).clone()},
      {"lens 0 smaller", good(cv::Rect(0, 0, 64, 32)).clone(), good},
      {"both empty", cv::Mat(0, 0, CV_32FC2), cv::Mat(0, 0, CV_32FC2)},
  };
  const cv::Mat lens = Noise({32, 32}, CV_16UC1, 1);
  const std::vector<vxc::TkAlgoBuffer> in = {vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens)),
                                             vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens))};
  for (vxc::eComputeType type : {vxc::CPU, vxc::METAL}) {
    for (const BadLensMaps& c : cases) {
      SCOPED_TRACE(std::string(type == vxc::CPU ? "cpu " : "metal ") + c.name);
      auto maps = std::make_shared<vxc::FisheyeMaps>(*rig.maps);
      maps->pano2fisheye_map0_ = c.map0;
      maps->pano2fisheye_map1_ = c.map1;
      vxc::Fisheye2PlaneRender r;
      ASSERT_EQ(r.Open(type, vxc::BIT_16, vxc::GRAY).code_, 0);
      ASSERT_EQ(r.UpdateParam(SmallWindow(24, 12), maps).code_, 0);
      crv::testing::LogCapture log;
      vxc::TkAlgoBuffer out;
      const vxc::aError e = r.RenderWindow(in, out);
      EXPECT_EQ(e.code_, -10);
      EXPECT_EQ(e.message_, "pano2fisheye maps are not two CV_32FC2 maps of one size");
      EXPECT_TRUE(log.ContainsError("RenderWindow: pano2fisheye maps are not two CV_32FC2 maps of one size"))
          << log.Text();
      EXPECT_EQ(out.GetBufferType(), vxc::NONE);
    }
  }
}

struct LensOneKind {
  const char* name;
  cv::Mat lens1;         // lens 1 as handed over
  const char* logLine;   // a line the frame must log, or null
};

// On the CPU the first lens image's type says how the frame is drawn: a
// 16-bit lens 0 takes lens 1 as the bytes of 16-bit samples, whatever its
// own type says, so lens 1's bytes in another type give the window of the
// same bytes as 16-bit grey. Bytes that do not make whole 16-bit samples
// are refused by the byte view with its log line, and the frame still
// succeeds. A lens 0 of another type draws nothing, whatever lens 1 is.
TEST(FisheyeBackends, TheCpuTakesLensOneAsTheKindOfLensZero) {
  SmallRig rig;
  const cv::Mat a = Noise({32, 32}, CV_16UC1, 1), b = Noise({32, 32}, CV_16UC1, 2);
  const vxc::TkRenderProjectParam p = SmallWindow(24, 12);
  auto render = [&](const cv::Mat& l0, const cv::Mat& l1, cv::Mat& window) {
    vxc::Fisheye2PlaneRender r;
    if (r.Open(vxc::CPU, vxc::BIT_16, vxc::GRAY).code_ != 0 || r.UpdateParam(p, rig.maps).code_ != 0) return -99;
    vxc::TkAlgoBuffer out;
    const int code =
        r.RenderWindow({vxc::TkAlgoBuffer(vxc::MAT, vxc::any(l0)), vxc::TkAlgoBuffer(vxc::MAT, vxc::any(l1))}, out)
            .code_;
    if (code == 0) window = vxc::any_cast<cv::Mat>(out.GetBuffer());
    return code;
  };
  cv::Mat want;
  ASSERT_EQ(render(a, b, want), 0);
  ASSERT_EQ(want.type(), CV_8UC4);
  // Both lenses show: the window is neither lens alone.
  cv::Mat lens0Only;
  ASSERT_EQ(render(a, a, lens0Only), 0);
  ASSERT_GT(Worst(want, lens0Only), 1000.0 / 256);
  const LensOneKind cases[] = {
      {"two 8-bit channels", cv::Mat(32, 32, CV_8UC2, b.data, b.step[0]), nullptr},
      {"8-bit grey twice as wide", cv::Mat(32, 64, CV_8UC1, b.data, b.step[0]), nullptr},
      {"four 8-bit channels half as wide", cv::Mat(32, 16, CV_8UC4, b.data, b.step[0]), nullptr},
      {"8-bit grey of an odd width", cv::Mat(32, 63, CV_8UC1, b.data, b.step[0]),
       "ReinterpretCVMat: dst_cols * dst_elem_size != src_row_size"},
      {"three 8-bit channels", Noise({32, 32}, CV_8UC3, 3),
       "ReinterpretCVMat: 0 != (src_elem_size % dst_elem_size) && 0 != (dst_elem_size % src_elem_size)"},
  };
  for (const LensOneKind& c : cases) {
    SCOPED_TRACE(c.name);
    crv::testing::LogCapture log;
    cv::Mat got;
    ASSERT_EQ(render(a, c.lens1, got), 0);
    ASSERT_EQ(got.type(), CV_8UC4);
    ASSERT_EQ(got.size(), want.size());
    if (c.logLine) {
      EXPECT_TRUE(log.ContainsError("cv_reinterpret_mat:")) << log.Text();
      EXPECT_TRUE(log.ContainsError(c.logLine)) << log.Text();
    } else {
      EXPECT_EQ(Worst(got, want), 0.0);
    }
  }
  const cv::Mat zero(want.size(), CV_8UC4, cv::Scalar(0, 0, 0, 255));
  for (const cv::Mat& l0 : {Noise({32, 32}, CV_8UC3, 4), Noise({32, 32}, CV_8UC1, 5)}) {
    SCOPED_TRACE(l0.type());
    for (const cv::Mat& l1 : {Noise({32, 32}, CV_8UC2, 6), b}) {
      cv::Mat got;
      ASSERT_EQ(render(l0, l1, got), 0);
      EXPECT_EQ(Worst(got, zero), 0.0);
    }
  }
}

struct GainLensKind {
  const char* name;
  vxc::eBitType bit;
  int lensType;  // CV_8UC2, or CV_16UC1 for grey samples handed out as bytes
  // Lens 0's offsets on top, lens 1's below; per lens a1 + b1 * x, a2 + b2 * y
  // for the two channels (on 16-bit lenses the high byte's offset).
  double o1a[2], o1b[2], o2a[2], o2b[2];
  double worst, mean;  // tolerances, in levels of the sample
};

// Colour gains of the record through the CPU back end: every lens sample
// is moved by the offsets of its own lens's half of the stacked gain map,
// taken where the window pixel lies on the panorama, and limited to the
// sample's range before the lenses are weighed. An 8-bit two-channel lens
// moves each channel by its own offset. A 16-bit lens is handed out as the
// two bytes of each sample, so the two offsets are those of its bytes:
// together one offset of low + 256 * high on the sample, carried from byte
// to byte and limited to [0, 65535] as a whole. Held to OpenCV's remap of
// each lens and of each half of the gain map at the window's panorama
// positions.
TEST(FisheyeBackends, CpuWindowGainsMoveEachLensBeforeTheBlend) {
  const GainLensKind kinds[] = {
      {"8-bit pairs", vxc::BIT_8, CV_8UC2, {-70, 60}, {1, -0.5}, {45, -30}, {-2, 1}, 3.0, 1.0},
      // High bytes moved by about +127 on lens 0 and -127 on lens 1 take many
      // samples past each end of the 16-bit range; the low byte's offsets
      // carry into the high byte.
      // OpenCV places its taps to a 32nd of a pixel: on these lenses, whose
      // neighbouring samples differ by some 3000 levels, that is up to about
      // 50 levels an axis.
      {"16-bit samples", vxc::BIT_16, CV_16UC1, {-70, -180}, {1, -0.5}, {127, -127}, {-0.5, 0}, 96.0, 16.0},
  };
  const int W = 128, H = 64, w = 48, h = 30;
  const cv::Size lens(40, 36);
  vxc::TkRenderProjectParam p = SmallWindow(w, h);
  p.fov = 50;
  vxc::TkFisheyeEqui2PlaneProjection projection{static_cast<float>(w), static_cast<float>(h)};
  projection.UpdateParam(p);
  const cv::Mat uv = vxc::RenderUtil::CreateUVMap(&projection);
  ASSERT_EQ(uv.type(), CV_32FC2);
  cv::Mat X(h, w, CV_32FC1), Y(h, w, CV_32FC1);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const cv::Vec2f q = uv.at<cv::Vec2f>(r, c);
      X.at<float>(r, c) = q[0] * W;
      Y.at<float>(r, c) = q[1] * (H - 1);
    }
  }
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  cv::minMaxLoc(X, &xmin, &xmax);
  cv::minMaxLoc(Y, &ymin, &ymax);
  // Inside the panorama, away from the seam and the poles.
  ASSERT_GT(xmin, 2.0);
  ASSERT_LT(xmax, W - 3.0);
  ASSERT_GT(ymin, 2.0);
  ASSERT_LT(ymax, H - 3.0);

  for (const GainLensKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const bool wide = kind.lensType == CV_16UC1;
    const double top = wide ? 65535.0 : 255.0;
    // Lens maps linear over the panorama, so that pulling them through the
    // window is exact: lens pixel = a + b * panorama position.
    const double ax[2] = {4.0, 34.0}, bx[2] = {0.25, -0.2}, ay[2] = {3.0, 5.0}, by[2] = {0.45, 0.4};
    auto maps = std::make_shared<vxc::FisheyeMaps>();
    cv::Mat m[2] = {cv::Mat(H, W, CV_32FC2), cv::Mat(H, W, CV_32FC2)};
    cv::Mat gains(2 * H, W, CV_16SC2);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        for (int k = 0; k < 2; ++k) {
          m[k].at<cv::Vec2f>(y, x) =
              cv::Vec2f(float((ax[k] + bx[k] * x) / lens.width), float((ay[k] + by[k] * y) / lens.height));
          gains.at<cv::Vec2s>(k * H + y, x) =
              cv::Vec2s(short(std::lround(kind.o1a[k] + kind.o1b[k] * x)), short(std::lround(kind.o2a[k] + kind.o2b[k] * y)));
        }
      }
    }
    maps->pano2fisheye_map0_ = m[0];
    maps->pano2fisheye_map1_ = m[1];
    const float a0 = 0.3f;
    maps->alpha_blend_map_ = cv::Mat(H, W, CV_32FC1, cv::Scalar(a0));
    maps->color_gain_maps_ = {gains};

    cv::Mat lenses[2];
    for (int k = 0; k < 2; ++k) {
      lenses[k] = Noise(lens, kind.lensType, 30 + k);
      cv::GaussianBlur(lenses[k], lenses[k], cv::Size(5, 5), 1.5);
    }
    // The oracle works on the samples: two channels of an 8-bit lens, one
    // 16-bit value of the other, whose offset is its bytes' offsets joined.
    const int ch = wide ? 1 : 2;
    cv::Mat want(h, w, CV_64FC(ch), cv::Scalar::all(0)), plain(h, w, CV_64FC(ch), cv::Scalar::all(0));
    int over = 0, under = 0;  // lens samples the offsets take past the range
    for (int k = 0; k < 2; ++k) {
      cv::Mat mx = ax[k] + bx[k] * X, my = ay[k] + by[k] * Y;
      cv::Mat lens32, sample, offset, half;
      lenses[k].convertTo(lens32, CV_32FC(ch));
      cv::remap(lens32, sample, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      gains.rowRange(k * H, (k + 1) * H).convertTo(half, CV_32FC2);
      if (wide) {
        std::vector<cv::Mat> bytes;
        cv::split(half, bytes);
        half = bytes[0] + 256.0 * bytes[1];
      }
      cv::remap(half, offset, X, Y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      cv::Mat s64, o64, moved;
      sample.convertTo(s64, CV_64FC(ch));
      offset.convertTo(o64, CV_64FC(ch));
      const cv::Mat sum = s64 + o64;
      over += cv::countNonZero(sum.reshape(1) > top);
      under += cv::countNonZero(sum.reshape(1) < 0.0);
      moved = cv::max(cv::min(sum, top), 0.0);
      const double weight = k == 0 ? a0 : 1.0 - a0;
      want += weight * moved;
      plain += weight * s64;
    }
    // The offsets move many samples by far more than the tolerance below,
    // and on 16-bit lenses take some to each end of the range.
    cv::Mat moved;
    cv::absdiff(want, plain, moved);
    ASSERT_GT(cv::countNonZero(moved.reshape(1) > std::max(8.0, 3.0 * kind.worst)), int(moved.total()) / 2);
    if (wide) {
      ASSERT_GT(over, 20);
      ASSERT_GT(under, 20);
    }

    vxc::Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(vxc::CPU, kind.bit, vxc::GRAY).code_, 0);
    ASSERT_EQ(r.UpdateParam(p, maps).code_, 0);
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      vxc::TkAlgoBuffer out;
      ASSERT_EQ(r.RenderWindow({vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lenses[0])),
                                vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lenses[1]))},
                               out)
                    .code_,
                0);
      const cv::Mat packed = vxc::any_cast<cv::Mat>(out.GetBuffer());
      ASSERT_EQ(packed.type(), CV_8UC4);
      ASSERT_EQ(packed.size(), cv::Size(w, h));
      cv::Mat got(h, w, CV_64FC(ch)), diff;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const cv::Vec4b v = packed.at<cv::Vec4b>(y, x);
          if (wide)
            got.at<double>(y, x) = v[0] + 256.0 * v[1];
          else
            got.at<cv::Vec2d>(y, x) = cv::Vec2d(v[0], v[1]);
        }
      }
      cv::absdiff(got, want, diff);
      double worst = 0;
      cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
      // OpenCV weighs the corners in 32nds and rounds; the renderer's gains
      // are whole offsets and its result truncated after adding a half.
      EXPECT_LE(worst, kind.worst);
      EXPECT_LE(cv::mean(diff.reshape(1))[0], kind.mean);
    }
  }
}

// A packed window of two uniform lenses: each sample within one level of
// the level wanted (where the two lenses meet the blend's weights can sum
// to just under one, and a level come out one lower), four in five of them
// exact, and the two unused bytes 0 and 255.
template <typename Distance>
void ExpectLevelledWindow(const cv::Mat& packed, Distance distance) {
  int exact = 0, worst = 0;
  for (int y = 0; y < packed.rows; ++y) {
    for (int x = 0; x < packed.cols; ++x) {
      const cv::Vec4b v = packed.at<cv::Vec4b>(y, x);
      const int d = distance(v);
      worst = std::max(worst, d);
      exact += d == 0;
      EXPECT_EQ(v[2], 0);
      EXPECT_EQ(v[3], 255);
    }
  }
  EXPECT_LE(worst, 1);
  EXPECT_GE(exact, int(packed.total()) * 4 / 5);
}

// On a 16-bit lens a two-channel offset is one offset of low + 256 * high a
// sample; one that a signed 16-bit value cannot hold is refused (-10,
// logged, no window) rather than cut short, and the frame after it is
// drawn again once the offsets fit. One-channel offsets are the sample's
// own.
TEST(FisheyeBackends, CpuSixteenBitGainsBeyondOneOffsetAreRefused) {
  const int W = 128, H = 64;
  auto maps = std::make_shared<vxc::FisheyeMaps>();
  maps->pano2fisheye_map0_ = cv::Mat(H, W, CV_32FC2, cv::Scalar(0.5f, 0.5f));
  maps->pano2fisheye_map1_ = maps->pano2fisheye_map0_.clone();
  maps->alpha_blend_map_ = cv::Mat(H, W, CV_32FC1, cv::Scalar(0.5f));
  const cv::Mat lens(32, 32, CV_16UC1, cv::Scalar(0x1234));
  const std::vector<vxc::TkAlgoBuffer> in = {vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens)),
                                             vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens))};
  struct Case {
    const char* name;
    cv::Mat gains;
    int code;
    int level;  // the window's uniform level when drawn
  };
  cv::Mat far(2 * H, W, CV_16SC2, cv::Scalar(0, 0));
  far.at<cv::Vec2s>(2 * H - 1, W - 1) = cv::Vec2s(0, 128);  // +32768
  cv::Mat low(2 * H, W, CV_16SC2, cv::Scalar(0, 0));
  low.at<cv::Vec2s>(0, 0) = cv::Vec2s(-1, -128);  // -32769
  const Case cases[] = {
      {"high byte +128", far, -10, 0},
      {"one below the signed range", low, -10, 0},
      {"the range's ends", cv::Mat(2 * H, W, CV_16SC2, cv::Scalar(-1, 128)), 0, 0x1234 + 32767},
      {"the range's lower end", cv::Mat(2 * H, W, CV_16SC2, cv::Scalar(0, -128)), 0, 0},
      {"bytes carried", cv::Mat(2 * H, W, CV_16SC2, cv::Scalar(0xF0, -1)), 0, 0x1234 + 0xF0 - 256},
      {"one channel", cv::Mat(2 * H, W, CV_16SC1, cv::Scalar(-0x234)), 0, 0x1000},
  };
  vxc::Fisheye2PlaneRender r;
  ASSERT_EQ(r.Open(vxc::CPU, vxc::BIT_16, vxc::GRAY).code_, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    maps->color_gain_maps_ = {c.gains};
    ASSERT_EQ(r.UpdateParam(SmallWindow(24, 12), maps).code_, 0);
    crv::testing::LogCapture log;
    vxc::TkAlgoBuffer out;
    const vxc::aError e = r.RenderWindow(in, out);
    ASSERT_EQ(e.code_, c.code);
    if (c.code != 0) {
      EXPECT_EQ(e.message_, "color_gain_maps_ offsets exceed one 16-bit offset a sample");
      EXPECT_TRUE(log.ContainsError("RenderWindow: color_gain_maps_ offsets exceed one 16-bit offset a sample"))
          << log.Text();
      EXPECT_EQ(out.GetBufferType(), vxc::NONE);
      continue;
    }
    const cv::Mat packed = vxc::any_cast<cv::Mat>(out.GetBuffer());
    ASSERT_EQ(packed.type(), CV_8UC4);
    ExpectLevelledWindow(packed, [&](const cv::Vec4b& v) { return std::abs(v[0] + 256 * v[1] - c.level); });
  }
}

struct GainKindCase {
  const char* name;
  vxc::eBitType bit;
  cv::Mat lens;   // both lenses, uniform
  cv::Mat gains;  // entry 0 of the record's colour gains
  int code;
  int level[2];   // the drawn window's two bytes, when drawn
};

// The CPU back end draws with signed 16-bit offsets of the lens images'
// own channels: two for an 8-bit two-channel lens, one (or a byte pair
// joined into one) for a 16-bit lens. A gain entry of any other kind would
// leave the window black, so the frame is refused (-10, logged, no output)
// instead of answering success; a frame after a refused one is drawn as if
// none had been refused.
TEST(FisheyeBackends, CpuGainsOfAKindTheLensesCannotTakeAreRefused) {
  const int W = 128, H = 64;
  auto maps = std::make_shared<vxc::FisheyeMaps>();
  maps->pano2fisheye_map0_ = cv::Mat(H, W, CV_32FC2, cv::Scalar(0.5f, 0.5f));
  maps->pano2fisheye_map1_ = maps->pano2fisheye_map0_.clone();
  maps->alpha_blend_map_ = cv::Mat(H, W, CV_32FC1, cv::Scalar(0.5f));
  const cv::Mat pairs(32, 32, CV_8UC2, cv::Scalar(100, 200));
  const cv::Mat grey(32, 32, CV_16UC1, cv::Scalar(0x1234));
  const GainKindCase cases[] = {
      {"8-bit, two-channel offsets", vxc::BIT_8, pairs, cv::Mat(2 * H, W, CV_16SC2, cv::Scalar(20, -50)), 0, {120, 150}},
      {"8-bit, one-channel offsets", vxc::BIT_8, pairs, cv::Mat(2 * H, W, CV_16SC1, cv::Scalar(20)), -10, {0, 0}},
      {"8-bit, float factors", vxc::BIT_8, pairs, cv::Mat(2 * H, W, CV_32FC3, cv::Scalar::all(1.0)), -10, {0, 0}},
      {"16-bit, float factors", vxc::BIT_16, grey, cv::Mat(2 * H, W, CV_32FC3, cv::Scalar::all(1.0)), -10, {0, 0}},
      {"16-bit, one-channel offsets", vxc::BIT_16, grey, cv::Mat(2 * H, W, CV_16SC1, cv::Scalar(-0x234)), 0,
       {0x00, 0x10}},
  };
  for (vxc::eBitType bit : {vxc::BIT_8, vxc::BIT_16}) {
    vxc::Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(vxc::CPU, bit, vxc::GRAY).code_, 0);
    for (const GainKindCase& c : cases) {
      if (c.bit != bit) continue;
      SCOPED_TRACE(c.name);
      maps->color_gain_maps_ = {c.gains};
      ASSERT_EQ(r.UpdateParam(SmallWindow(24, 12), maps).code_, 0);
      const std::vector<vxc::TkAlgoBuffer> in = {vxc::TkAlgoBuffer(vxc::MAT, vxc::any(c.lens)),
                                                 vxc::TkAlgoBuffer(vxc::MAT, vxc::any(c.lens))};
      crv::testing::LogCapture log;
      vxc::TkAlgoBuffer out;
      const vxc::aError e = r.RenderWindow(in, out);
      ASSERT_EQ(e.code_, c.code);
      if (c.code != 0) {
        EXPECT_EQ(e.message_, "color_gain_maps_[0] is of a type the lens images cannot take");
        EXPECT_TRUE(log.ContainsError("fisheye_render_cpu:")) << log.Text();
        EXPECT_TRUE(log.ContainsError("vxc: RenderWindow: color_gain_maps_[0] is of a type the lens images cannot take"))
            << log.Text();
        EXPECT_EQ(out.GetBufferType(), vxc::NONE);
        continue;
      }
      const cv::Mat packed = vxc::any_cast<cv::Mat>(out.GetBuffer());
      ASSERT_EQ(packed.type(), CV_8UC4);
      ASSERT_EQ(packed.size(), cv::Size(24, 12));
      const int want = c.level[0] + 256 * c.level[1];
      ExpectLevelledWindow(packed, [&](const cv::Vec4b& v) {
        return bit == vxc::BIT_16 ? std::abs(v[0] + 256 * v[1] - want)
                                  : std::max(std::abs(v[0] - c.level[0]), std::abs(v[1] - c.level[1]));
      });
    }
  }
}


// Colour gains taken out of the record, by passing a record without them or
// by emptying the caller's own list, are no longer drawn on the next frame.
TEST(FisheyeBackends, CpuGainsTakenOutOfTheRecordAreNoLongerDrawn) {
  const int W = 128, H = 64;
  const cv::Mat pairs(32, 32, CV_8UC2, cv::Scalar(100, 200));
  const std::vector<vxc::TkAlgoBuffer> in = {vxc::TkAlgoBuffer(vxc::MAT, vxc::any(pairs)),
                                             vxc::TkAlgoBuffer(vxc::MAT, vxc::any(pairs))};
  for (bool sameRecord : {false, true}) {
    SCOPED_TRACE(sameRecord ? "the caller's list emptied" : "a record without gains");
    auto maps = std::make_shared<vxc::FisheyeMaps>();
    maps->pano2fisheye_map0_ = cv::Mat(H, W, CV_32FC2, cv::Scalar(0.5f, 0.5f));
    maps->pano2fisheye_map1_ = maps->pano2fisheye_map0_.clone();
    maps->alpha_blend_map_ = cv::Mat(H, W, CV_32FC1, cv::Scalar(0.5f));
    maps->color_gain_maps_ = {cv::Mat(2 * H, W, CV_16SC2, cv::Scalar(20, -50))};
    vxc::Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(vxc::CPU, vxc::BIT_8, vxc::GRAY).code_, 0);
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      if (frame == 1) {
        if (sameRecord) {
          maps->color_gain_maps_.clear();
        } else {
          maps = std::make_shared<vxc::FisheyeMaps>(*maps);
          maps->color_gain_maps_.clear();
        }
      }
      ASSERT_EQ(r.UpdateParam(SmallWindow(24, 12), maps).code_, 0);
      vxc::TkAlgoBuffer out;
      ASSERT_EQ(r.RenderWindow(in, out).code_, 0);
      const cv::Mat packed = vxc::any_cast<cv::Mat>(out.GetBuffer());
      ASSERT_EQ(packed.type(), CV_8UC4);
      const int want[2] = {frame == 0 ? 120 : 100, frame == 0 ? 150 : 200};
      int worst = 0;
      for (int y = 0; y < packed.rows; ++y) {
        for (int x = 0; x < packed.cols; ++x) {
          const cv::Vec4b v = packed.at<cv::Vec4b>(y, x);
          worst = std::max({worst, std::abs(v[0] - want[0]), std::abs(v[1] - want[1])});
        }
      }
      // Where the two lenses meet a level can come out one lower.
      EXPECT_LE(worst, 1);
    }
  }
}

// Colour-gain entries that are all empty (and of no gain type) ask for no
// colour correction: the window is the lenses' own samples, from the first
// frame on and after a frame drawn with gains, on both lens kinds. An empty
// entry 0 before gains, or an empty gain map, cuts every entry to nothing,
// and the frame is refused, the output left as it was.
TEST(FisheyeBackends, CpuAnEmptyGainEntryDrawsTheLensesUncorrected) {
  const int W = 128, H = 64;
  struct Case {
    const char* name;
    vxc::eBitType bit;
    cv::Mat lens;
    std::vector<cv::Mat> empty;  // the record's gains with entry 0 empty
    cv::Mat gains;               // a gain entry drawn between them
    int plain, corrected;        // the window's level: 8-bit as low + 256 * high
    int emptyCode;               // the answer to the frames with the empty entry
  };
  const cv::Mat pairs(32, 32, CV_8UC2, cv::Scalar(100, 200));
  const cv::Mat grey(32, 32, CV_16UC1, cv::Scalar(0x1234));
  const cv::Mat pairGains(2 * H, W, CV_16SC2, cv::Scalar(20, -50));
  const cv::Mat greyGains(2 * H, W, CV_16SC1, cv::Scalar(-0x234));
  const Case cases[] = {
      {"8-bit, one empty entry", vxc::BIT_8, pairs, {cv::Mat()}, pairGains, 100 + 256 * 200, 120 + 256 * 150, 0},
      {"8-bit, two empty entries", vxc::BIT_8, pairs, {cv::Mat(), cv::Mat()}, pairGains, 100 + 256 * 200,
       120 + 256 * 150, 0},
      {"8-bit, gains after the empty entry", vxc::BIT_8, pairs, {cv::Mat(), pairGains}, pairGains, 100 + 256 * 200,
       120 + 256 * 150, -10},
      {"16-bit, one empty entry", vxc::BIT_16, grey, {cv::Mat()}, greyGains, 0x1234, 0x1000, 0},
      {"16-bit, gains after the empty entry", vxc::BIT_16, grey, {cv::Mat(), greyGains}, greyGains, 0x1234, 0x1000,
       -10},
      {"16-bit, a zero-row entry", vxc::BIT_16, grey, {cv::Mat(0, W, CV_16SC1)}, greyGains, 0x1234, 0x1000, -10},
      {"8-bit, a one-row entry", vxc::BIT_8, pairs, {cv::Mat(1, W, CV_16SC2, cv::Scalar(5, 5))}, pairGains,
       100 + 256 * 200, 120 + 256 * 150, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto maps = std::make_shared<vxc::FisheyeMaps>();
    maps->pano2fisheye_map0_ = cv::Mat(H, W, CV_32FC2, cv::Scalar(0.5f, 0.5f));
    maps->pano2fisheye_map1_ = maps->pano2fisheye_map0_.clone();
    maps->alpha_blend_map_ = cv::Mat(H, W, CV_32FC1, cv::Scalar(0.5f));
    const std::vector<vxc::TkAlgoBuffer> in = {vxc::TkAlgoBuffer(vxc::MAT, vxc::any(c.lens)),
                                               vxc::TkAlgoBuffer(vxc::MAT, vxc::any(c.lens))};
    vxc::Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(vxc::CPU, c.bit, vxc::GRAY).code_, 0);
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      maps->color_gain_maps_ = frame == 1 ? std::vector<cv::Mat>{c.gains} : c.empty;
      ASSERT_EQ(r.UpdateParam(SmallWindow(24, 12), maps).code_, 0);
      vxc::TkAlgoBuffer out;
      if (frame != 1 && c.emptyCode != 0) {
        crv::testing::LogCapture log;
        const vxc::aError e = r.RenderWindow(in, out);
        EXPECT_EQ(e.code_, c.emptyCode);
        EXPECT_EQ(e.message_, "src.empty()");
        EXPECT_EQ(out.GetBufferType(), vxc::NONE);
        EXPECT_TRUE(log.ContainsError("fisheye_render_cpu:")) << log.Text();
        continue;
      }
      ASSERT_EQ(r.RenderWindow(in, out).code_, 0);
      const cv::Mat packed = vxc::any_cast<cv::Mat>(out.GetBuffer());
      ASSERT_EQ(packed.type(), CV_8UC4);
      ASSERT_EQ(packed.size(), cv::Size(24, 12));
      const int want = frame == 1 ? c.corrected : c.plain;
      ExpectLevelledWindow(packed, [&](const cv::Vec4b& v) {
        return c.bit == vxc::BIT_16 ? std::abs(v[0] + 256 * v[1] - want)
                                    : std::max(std::abs(v[0] - want % 256), std::abs(v[1] - want / 256));
      });
    }
  }
}

struct LensTypeCase {
  const char* name;
  vxc::eBitType bit;
  int typeA, typeB;
};

// On Metal a lens image the bit type does not describe is refused (-10,
// logged, the output left as it was) rather than drawn from what its texture
// held before, or from its bytes read as the other kind; the next frame of
// the right kind is a fresh renderer's.
TEST(FisheyeBackends, MetalRefusesLensImagesOfAnotherKind) {
  SmallRig rig;
  const LensTypeCase cases[] = {
      {"two 8-bit channels under 16 bits", vxc::BIT_16, CV_8UC2, CV_8UC2},
      {"16-bit grey under 8 bits", vxc::BIT_8, CV_16UC1, CV_16UC1},
      {"three 8-bit channels under 8 bits", vxc::BIT_8, CV_8UC3, CV_8UC3},
      {"16-bit grey under 12 bits, lens 1 of two 8-bit channels", vxc::BIT_12, CV_16UC1, CV_8UC2},
      {"8-bit grey under 16 bits", vxc::BIT_16, CV_8UC1, CV_8UC1},
  };
  const vxc::TkRenderProjectParam p = SmallWindow(24, 12);
  for (const LensTypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int good = c.bit == vxc::BIT_8 ? CV_8UC2 : CV_16UC1;
    const cv::Mat lens0 = Noise({32, 32}, good, 1), lens1 = Noise({32, 32}, good, 2);
    auto render = [&](vxc::Fisheye2PlaneRender& r, const cv::Mat& a, const cv::Mat& b, vxc::TkAlgoBuffer& out) {
      return r.RenderWindow({vxc::TkAlgoBuffer(vxc::MAT, vxc::any(a)), vxc::TkAlgoBuffer(vxc::MAT, vxc::any(b))}, out)
          .code_;
    };
    vxc::Fisheye2PlaneRender fresh;
    ASSERT_EQ(fresh.Open(vxc::METAL, c.bit, vxc::GRAY).code_, 0);
    ASSERT_EQ(fresh.UpdateParam(p, rig.maps).code_, 0);
    vxc::TkAlgoBuffer want;
    ASSERT_EQ(render(fresh, lens0, lens1, want), 0);

    vxc::Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(vxc::METAL, c.bit, vxc::GRAY).code_, 0);
    ASSERT_EQ(r.UpdateParam(p, rig.maps).code_, 0);
    // Before any good frame and after one.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const cv::Mat a = c.typeA == good ? lens0 : Noise({32, 32}, c.typeA, 3);
      const cv::Mat b = c.typeB == good ? lens1 : Noise({32, 32}, c.typeB, 4);
      crv::testing::LogCapture log;
      vxc::TkAlgoBuffer out;
      EXPECT_EQ(render(r, a, b, out), -10);
      EXPECT_EQ(out.GetBufferType(), vxc::NONE);
      EXPECT_TRUE(log.ContainsError("fisheye_render_metal:")) << log.Text();
      EXPECT_TRUE(log.ContainsError("lens image type != bit type")) << log.Text();
      vxc::TkAlgoBuffer next;
      ASSERT_EQ(render(r, lens0, lens1, next), 0);
      const cv::Mat got = vxc::any_cast<cv::Mat>(next.GetBuffer());
      const cv::Mat ref = vxc::any_cast<cv::Mat>(want.GetBuffer());
      EXPECT_EQ(Worst(got, ref), 0.0);
    }
  }
}

// Lens images under a bit type that has no lens texture on Metal (10 bits,
// or a value of no bit type) are refused as unsupported, logged, and the
// output is left as it was, whichever kind of image they are.
TEST(FisheyeBackends, MetalRefusesLensImagesOfBitTypesWithoutATexture) {
  SmallRig rig;
  for (const vxc::eBitType bit : {vxc::BIT_10, static_cast<vxc::eBitType>(7)}) {
    for (const int type : {CV_8UC2, CV_16UC1}) {
      SCOPED_TRACE(std::to_string(int(bit)) + " " + std::to_string(type));
      vxc::Fisheye2PlaneRender r;
      ASSERT_EQ(r.Open(vxc::METAL, bit, vxc::GRAY).code_, 0);
      ASSERT_EQ(r.UpdateParam(SmallWindow(24, 12), rig.maps).code_, 0);
      const cv::Mat lens = Noise({32, 32}, type, 1);
      crv::testing::LogCapture log;
      vxc::TkAlgoBuffer out;
      const vxc::aError e =
          r.RenderWindow({vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens)), vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens))}, out);
      EXPECT_EQ(e.code_, -3);
      EXPECT_EQ(out.GetBufferType(), vxc::NONE);
      EXPECT_TRUE(log.ContainsError("fisheye_render_metal:")) << log.Text();
      EXPECT_TRUE(log.ContainsError("lens images of this bit type have no texture")) << log.Text();
    }
  }
}

// A render into an output that already holds an image (the last frame's,
// say) draws nothing on Metal; that is answered -10 and logged, and the
// caller's image is left as it was, not handed back as this frame's window.
TEST(FisheyeBackends, MetalRefusesAnImageOutput) {
  SmallRig rig;
  const cv::Mat lens = Noise({32, 32}, CV_16UC1, 1);
  const std::vector<vxc::TkAlgoBuffer> in = {vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens)),
                                             vxc::TkAlgoBuffer(vxc::MAT, vxc::any(lens))};
  vxc::Fisheye2PlaneRender r;
  ASSERT_EQ(r.Open(vxc::METAL, vxc::BIT_16, vxc::GRAY).code_, 0);
  ASSERT_EQ(r.UpdateParam(SmallWindow(24, 12), rig.maps).code_, 0);
  vxc::TkAlgoBuffer out;
  ASSERT_EQ(r.RenderWindow(in, out).code_, 0);
  const cv::Mat last = vxc::any_cast<cv::Mat>(out.GetBuffer());
  const cv::Mat copy = last.clone();
  crv::testing::LogCapture log;
  EXPECT_EQ(r.RenderWindow(in, out).code_, -10);
  EXPECT_TRUE(log.ContainsError("fisheye_render_metal:")) << log.Text();
  EXPECT_TRUE(log.ContainsError("no render for these input and output buffer kinds")) << log.Text();
  EXPECT_EQ(out.GetBufferType(), vxc::MAT);
  const cv::Mat kept = vxc::any_cast<cv::Mat>(out.GetBuffer());
  EXPECT_EQ(kept.data, last.data);
  EXPECT_EQ(Worst(kept, copy), 0.0);
}

}  // namespace
