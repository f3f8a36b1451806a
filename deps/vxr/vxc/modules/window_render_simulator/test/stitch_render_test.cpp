// The stitch renderer as a program linking libcamfx uses it: windows and
// panoramas against OpenCV's remap on the same maps, a dual-fisheye picture
// made by ffmpeg's v360 stitched back into its panorama, belts, and inputs
// that do not fit refused without touching the outputs.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include "flow_oracle_support.h"
#include "window_render_simulator/stitch_render.h"

namespace {

using vxc::stitcher::MapContainer;
using vxc::stitcher::StitchRender;
const std::string kRenderOracle = WRS_TEST_DIR "/wrs_oracle.py";

cv::Mat Photo(int depth, int channels, cv::Size size) {
  cv::Mat p = flowtest::Photo("astronaut.png", cv::IMREAD_COLOR);
  cv::resize(p, p, size, 0, 0, cv::INTER_AREA);
  if (channels == 1) cv::cvtColor(p, p, cv::COLOR_BGR2GRAY);
  if (channels == 2) {
    std::vector<cv::Mat> ch;
    cv::split(p, ch);
    cv::merge(std::vector<cv::Mat>{ch[0], ch[2]}, p);
  }
  if (depth == CV_16U) p.convertTo(p, CV_16U, 257.0);
  return p;
}

// A lens map whose positions fall on 1/32 of a pixel inside the lens image,
// where OpenCV's fixed-point remap is exact.
cv::Mat LensMap(cv::Size window, cv::Size lens, unsigned seed, cv::Mat& mapx, cv::Mat& mapy) {
  cv::RNG rng(seed);
  cv::Mat m(window, CV_32FC2);
  mapx.create(window, CV_32FC1);
  mapy.create(window, CV_32FC1);
  for (int r = 0; r < window.height; ++r) {
    for (int c = 0; c < window.width; ++c) {
      const float px = static_cast<float>(rng.uniform(0, (lens.width - 1) * 32)) / 32.f;
      const float py = static_cast<float>(rng.uniform(0, (lens.height - 1) * 32)) / 32.f;
      m.at<cv::Vec2f>(r, c) = cv::Vec2f(px / lens.width, py / lens.height);
      mapx.at<float>(r, c) = px;
      mapy.at<float>(r, c) = py;
    }
  }
  return m;
}

std::shared_ptr<MapContainer> OneLens(const cv::Mat& map, float alpha = 1.f) {
  auto mc = std::make_shared<MapContainer>();
  mc->map = map;
  mc->alpha = cv::Mat(map.size(), CV_32FC1, cv::Scalar(alpha));
  mc->cam_mask = cv::Mat(map.size(), CV_8UC1, cv::Scalar(1));
  mc->lens_count = 1;
  return mc;
}

struct RemapCase {
  const char* name;
  int depth, channels, width;
  vxc::eBitType bits;
};

class WindowVsCvRemap : public ::testing::TestWithParam<RemapCase> {};

TEST_P(WindowVsCvRemap, EqualWithinOneLevel) {
  const RemapCase rc = GetParam();
  const cv::Size lensSize(300, 220), window(rc.width, 90);
  const cv::Mat lens = Photo(rc.depth, rc.channels, lensSize);
  cv::Mat mapx, mapy;
  const cv::Mat map = LensMap(window, lensSize, 7, mapx, mapy);
  cv::Mat ref;
  cv::remap(lens, ref, mapx, mapy, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  StitchRender sr;
  sr.Init(vxc::BGR24, rc.bits, OneLens(map, 0.25f), false, cv::Vec2f(-1, -1));
  cv::Mat out(window, lens.type(), cv::Scalar::all(0));
  sr.RenderWindow(std::vector<cv::Mat>{lens}, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));
  EXPECT_LE(cv::norm(out, ref, cv::NORM_INF), 1.0) << rc.name;
  cv::Mat pano(window, lens.type(), cv::Scalar::all(0));
  sr.RenderPano(std::vector<cv::Mat>{lens}, cv::Mat(), pano, 0, cv::Vec4f(0, 0, 0, 0));
  EXPECT_LE(cv::norm(pano, ref, cv::NORM_INF), 1.0) << rc.name;
}

INSTANTIATE_TEST_SUITE_P(
    Depths, WindowVsCvRemap,
    ::testing::Values(RemapCase{"u8c1", CV_8U, 1, 240, vxc::BIT_8}, RemapCase{"u8c2", CV_8U, 2, 120, vxc::BIT_8},
                      RemapCase{"u8c3", CV_8U, 3, 240, vxc::BIT_8}, RemapCase{"u16c1", CV_16U, 1, 120, vxc::BIT_16},
                      RemapCase{"u16c2", CV_16U, 2, 240, vxc::BIT_16}, RemapCase{"u16c3", CV_16U, 3, 210, vxc::BIT_16}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions on and past the last column and row of a lens image, whose
// buffer ends at its last pixel: they read the edge pixels, as cv::remap
// with a replicated border does at the clamped position, and nothing
// beside the image (the sanitizer build runs this too).
TEST(StitchRender, PositionsAtTheLensImageEdgesReadTheEdgePixels) {
  for (const int depth : {CV_8U, CV_16U}) {
    for (const int channels : {1, 3}) {
      const cv::Size lensSize(37, 23), window(64, 12);
      const cv::Mat lens = Photo(depth, channels, lensSize);
      ASSERT_TRUE(lens.isContinuous());
      cv::RNG rng(11);
      cv::Mat map(window, CV_32FC2), mapx(window, CV_32FC1), mapy(window, CV_32FC1);
      const float lastX = static_cast<float>(lensSize.width - 1), lastY = static_cast<float>(lensSize.height - 1);
      for (int r = 0; r < window.height; ++r) {
        for (int c = 0; c < window.width; ++c) {
          // Rows alternate between the last image row and anywhere; columns
          // between the last image column, past it, and anywhere.
          // Free positions fall on 1/32 of a pixel, where cv::remap is exact.
          const int kind = (c + r) % 4;
          const float fu = static_cast<float>(rng.uniform(0, (lensSize.width - 1) * 32)) / 32.f;
          const float fv = static_cast<float>(rng.uniform(0, (lensSize.height - 1) * 32)) / 32.f;
          const float u = kind == 0 ? 1.f : kind == 1 ? 1.25f : fu / static_cast<float>(lensSize.width);
          const float v = r % 2 == 0 ? (c % 3 == 0 ? 1.5f : 1.f) : fv / static_cast<float>(lensSize.height);
          map.at<cv::Vec2f>(r, c) = cv::Vec2f(u, v);
          mapx.at<float>(r, c) = std::min(u * static_cast<float>(lensSize.width), lastX);
          mapy.at<float>(r, c) = std::min(v * static_cast<float>(lensSize.height), lastY);
        }
      }
      cv::Mat ref;
      cv::remap(lens, ref, mapx, mapy, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      StitchRender sr;
      sr.Init(vxc::BGR24, depth == CV_8U ? vxc::BIT_8 : vxc::BIT_16, OneLens(map), false, cv::Vec2f(-1, -1));
      for (const bool pano : {false, true}) {
        cv::Mat out(window, lens.type(), cv::Scalar::all(0));
        if (pano) {
          sr.RenderPano(std::vector<cv::Mat>{lens}, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));
        } else {
          sr.RenderWindow(std::vector<cv::Mat>{lens}, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));
        }
        EXPECT_LE(cv::norm(out, ref, cv::NORM_INF), 1.0) << depth << " " << channels << " " << pano;
        // The bottom-right corner itself, the image's last pixel, exactly.
        const int bottom = 0, right = 1;
        EXPECT_EQ(0, std::memcmp(out.ptr(bottom, right), lens.ptr(lensSize.height - 1, lensSize.width - 1),
                                 lens.elemSize()));
      }
    }
  }
}

// Two lenses blend by their weights (which need not add up to one). A lens
// whose map holds the invalid marker (-1, -1) where its weight is above 0
// is read at the marker's position clamped into its image, the top left
// pixel, and blended with its weight like any other (cv::remap with a
// replicated border reads the same pixel there).
TEST(StitchRender, BlendsLensesByWeightAndReadsTheMarkerAtItsClampedPosition) {
  for (int width : {120, 240}) {
    const cv::Size lensSize(300, 220), window(width, 60);
    const cv::Mat a = Photo(CV_8U, 3, lensSize);
    cv::Mat b;
    cv::flip(a, b, 1);
    cv::Mat ax, ay, bx, by;
    cv::Mat ma = LensMap(window, lensSize, 1, ax, ay), mb = LensMap(window, lensSize, 2, bx, by);
    cv::Mat wa(window, CV_32FC1), wb(window, CV_32FC1);
    cv::randu(wa, 0.05, 1.0);
    cv::randu(wb, 0.05, 0.5);
    // Columns 10..19: lens b's map holds the marker; columns 30..39: both do.
    ma.colRange(30, 40).setTo(cv::Scalar(-1, -1));
    mb.colRange(10, 20).setTo(cv::Scalar(-1, -1));
    mb.colRange(30, 40).setTo(cv::Scalar(-1, -1));
    for (cv::Mat* m : {&ax, &ay}) m->colRange(30, 40).setTo(-1000);
    for (cv::Mat* m : {&bx, &by}) {
      m->colRange(10, 20).setTo(-1000);
      m->colRange(30, 40).setTo(-1000);
    }
    auto mc = std::make_shared<MapContainer>();
    cv::vconcat(ma, mb, mc->map);
    cv::vconcat(wa, wb, mc->alpha);
    mc->cam_mask = cv::Mat(window, CV_8UC1, cv::Scalar(3));
    mc->lens_count = 2;
    StitchRender sr;
    sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f(-1, -1));
    cv::Mat out(window, CV_8UC3, cv::Scalar::all(77));
    sr.RenderWindow(std::vector<cv::Mat>{a, b}, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));

    cv::Mat ra, rb;
    cv::remap(a, ra, ax, ay, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(b, rb, bx, by, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    ra.convertTo(ra, CV_32FC3);
    rb.convertTo(rb, CV_32FC3);
    cv::Mat wa3, wb3;
    cv::merge(std::vector<cv::Mat>(3, wa), wa3);
    cv::merge(std::vector<cv::Mat>(3, wb), wb3);
    cv::Mat want = (ra.mul(wa3) + rb.mul(wb3)) / (wa3 + wb3);
    want.convertTo(want, CV_8UC3);
    EXPECT_LE(cv::norm(out, want, cv::NORM_INF), 2.0) << width;
    // Where both maps hold the marker, the two top-left pixels blend.
    const cv::Vec3b a0 = a.at<cv::Vec3b>(0, 0), b0 = b.at<cv::Vec3b>(0, 0);
    const float w0 = wa.at<float>(5, 35), w1 = wb.at<float>(5, 35);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(out.at<cv::Vec3b>(5, 35)[c], (a0[c] * w0 + b0[c] * w1) / (w0 + w1), 1.0) << width;
  }
}

// A lens-map value that is not a number is a position like any other: on
// the clamped axes of the lens image NaN lands on the last column or row,
// and the lens adds its sample there with its weight. Destinations of one
// band's size read the maps at whole positions, whose corners of weight 0
// still count when they are not finite (0 * NaN and 0 * inf are NaN): the
// column left of a block samples NaN in the block's components, and so
// does a block of infinities itself, every element of it having such a
// corner to its right or below (the last row's is itself). Judged against
// cv::remap with a replicated border at those clamped positions, blended by
// the weights; where one lens alone sees a NaN position, its bottom right
// pixel exactly. The one-pass row (no panorama alpha) and the per-lens
// passes (a panorama alpha of 1), narrow and wide maps, windows and
// panoramas.
TEST(StitchRender, NanLensMapValuesReadTheClampedPositionWithTheirWeight) {
  struct Case {
    const char* what;
    int depth, channels, width;
    bool pano, fade;
    vxc::eBitType bits;
  } cases[] = {
      {"narrow window, 8-bit colour", CV_8U, 3, 120, false, false, vxc::BIT_8},
      {"wide window, 8-bit colour", CV_8U, 3, 240, false, false, vxc::BIT_8},
      {"narrow panorama, 16-bit grey, faded by 1", CV_16U, 1, 130, true, true, vxc::BIT_16},
      {"wide window, 8-bit two channels, faded by 1", CV_8U, 2, 210, false, true, vxc::BIT_8},
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Size lensSize(150, 110), window(c.width, 24);
    const cv::Mat a = Photo(c.depth, c.channels, lensSize);
    cv::Mat b;
    cv::flip(a, b, 0);
    cv::Mat ax, ay, bx, by;
    cv::Mat ma = LensMap(window, lensSize, 3, ax, ay), mb = LensMap(window, lensSize, 4, bx, by);
    cv::Mat wa(window, CV_32FC1), wb(window, CV_32FC1);
    cv::randu(wa, 0.05, 1.0);
    cv::randu(wb, 0.05, 0.5);
    const float lastX = static_cast<float>(lensSize.width - 1), lastY = static_cast<float>(lensSize.height - 1);
    // Sets lens map m to (u, v) over columns [c0, c0 + 10), and the remap
    // positions px, py to where the lens image is read, there and in
    // column c0 - 1 (a NaN sample in each component that is not finite).
    auto put = [&](cv::Mat& m, cv::Mat& px, cv::Mat& py, int c0, float u, float v) {
      for (int r = 0; r < window.height; ++r) {
        for (int q = c0; q < c0 + 10; ++q) {
          cv::Vec2f& e = m.at<cv::Vec2f>(r, q);
          e = cv::Vec2f(std::isnan(u) || std::isinf(u) ? u : e[0], std::isnan(v) || std::isinf(v) ? v : e[1]);
        }
        for (int q = c0 - 1; q < c0 + 10; ++q) {
          if (!std::isfinite(u)) px.at<float>(r, q) = lastX;
          if (!std::isfinite(v)) py.at<float>(r, q) = lastY;
        }
      }
    };
    const float keep = 0.f;  // a finite component: the map's own value stays
    put(ma, ax, ay, 10, nan, nan);   // lens a at its bottom right pixel
    put(mb, bx, by, 30, nan, keep);  // lens b on its last column
    put(ma, ax, ay, 50, nan, nan);   // both: a bottom right, b on its last row
    put(mb, bx, by, 50, keep, nan);
    put(mb, bx, by, 70, -inf, inf);  // lens b at its bottom right pixel too
    put(ma, ax, ay, 90, nan, nan);   // lens a alone there
    wb.colRange(90, 100).setTo(0);
    auto mc = std::make_shared<MapContainer>();
    cv::vconcat(ma, mb, mc->map);
    cv::vconcat(wa, wb, mc->alpha);
    mc->cam_mask = cv::Mat(window, CV_8UC1, cv::Scalar(3));
    mc->lens_count = 2;
    if (c.fade) mc->pano_float_map_0 = cv::Mat(window, CV_32FC1, cv::Scalar(1));
    StitchRender sr;
    sr.Init(c.channels == 3 ? vxc::BGR24 : vxc::GRAY, c.bits, mc, false, cv::Vec2f(-1, -1));
    const int type = CV_MAKETYPE(c.depth, c.channels);
    cv::Mat out(window, type, cv::Scalar::all(77));
    if (c.pano)
      sr.RenderPano(std::vector<cv::Mat>{a, b}, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));
    else
      sr.RenderWindow(std::vector<cv::Mat>{a, b}, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));

    cv::Mat ra, rb;
    cv::remap(a, ra, ax, ay, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(b, rb, bx, by, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    ra.convertTo(ra, CV_MAKETYPE(CV_32F, c.channels));
    rb.convertTo(rb, CV_MAKETYPE(CV_32F, c.channels));
    cv::Mat wa3, wb3;
    cv::merge(std::vector<cv::Mat>(static_cast<size_t>(c.channels), wa), wa3);
    cv::merge(std::vector<cv::Mat>(static_cast<size_t>(c.channels), wb), wb3);
    cv::Mat want = (ra.mul(wa3) + rb.mul(wb3)) / (wa3 + wb3);
    want.convertTo(want, type);
    cv::Mat diff;
    cv::absdiff(out.reshape(1), want.reshape(1), diff);
    double worst = 0;
    cv::Point at;
    cv::minMaxLoc(diff, nullptr, &worst, nullptr, &at);
    EXPECT_LE(worst, 2.0) << "at channel column " << at.x << ", row " << at.y;
    // Lens a alone at NaN: its bottom right pixel, bit for bit.
    cv::Mat corner = a(cv::Rect(lensSize.width - 1, lensSize.height - 1, 1, 1));
    for (int r = 0; r < window.height; ++r)
      for (int q = 90; q < 100; ++q)
        EXPECT_EQ(cv::norm(out(cv::Rect(q, r, 1, 1)), corner, cv::NORM_INF), 0.0) << r << "," << q;
  }
}

void TruncateInPlace(cv::Mat& m) {
  float* p = m.ptr<float>();
  for (size_t k = 0; k < m.total() * m.channels(); ++k) p[k] = std::trunc(p[k]);
}

// A smooth lens map: an affine warp of the band into the lens image.
cv::Mat SmoothLensMap(cv::Size band, float shift) {
  cv::Mat m(band, CV_32FC2);
  for (int r = 0; r < band.height; ++r)
    for (int c = 0; c < band.width; ++c) {
      const float u = 0.08f + shift + 0.7f * static_cast<float>(c) / static_cast<float>(band.width) +
                      0.05f * static_cast<float>(r) / static_cast<float>(band.height);
      const float v = 0.1f + 0.75f * static_cast<float>(r) / static_cast<float>(band.height) -
                      0.04f * static_cast<float>(c) / static_cast<float>(band.width);
      m.at<cv::Vec2f>(r, c) = cv::Vec2f(u, v);
    }
  return m;
}

// The map's bilinear sample with the invalid-neighbour rule of narrow maps:
// neighbours equal to the marker are left out and the others renormalised;
// with all four left out the marker itself. Written from the sampling rule,
// not from the renderer's code.
cv::Vec2f SampleSkippingMarker(const cv::Mat& m, float x, float y, cv::Vec2f marker) {
  const float cx = std::min(std::max(x, 0.f), static_cast<float>(m.cols - 1));
  const float cy = std::min(std::max(y, 0.f), static_cast<float>(m.rows - 1));
  const int x0 = static_cast<int>(cx), y0 = static_cast<int>(cy);
  const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
  const float fx = cx - static_cast<float>(x0), fy = cy - static_cast<float>(y0);
  const cv::Vec2f n[4] = {m.at<cv::Vec2f>(y0, x0), m.at<cv::Vec2f>(y0, x1), m.at<cv::Vec2f>(y1, x0),
                          m.at<cv::Vec2f>(y1, x1)};
  const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  cv::Vec2f sum(0, 0);
  float ws = 0.f;
  for (int k = 0; k < 4; ++k) {
    if (n[k] == marker) continue;
    sum += w[k] * n[k];
    ws += w[k];
  }
  return ws > 0.f ? sum / ws : marker;
}

// A one-channel float map's plain bilinear sample, positions clamped.
float Bilinear1(const cv::Mat& m, float x, float y) {
  x = std::min(std::max(x, 0.f), static_cast<float>(m.cols - 1));
  y = std::min(std::max(y, 0.f), static_cast<float>(m.rows - 1));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  return (1 - fx) * (1 - fy) * m.at<float>(y0, x0) + fx * (1 - fy) * m.at<float>(y0, x1) +
         (1 - fx) * fy * m.at<float>(y1, x0) + fx * fy * m.at<float>(y1, x1);
}

// Destinations of another size than the lens bands: every destination pixel
// falls between map positions, so the general path runs: lens maps sampled
// at fractional positions (with the narrow maps' invalid-neighbour rule),
// alpha bands of another size rescaled onto the map, per-lens float gains.
// Judged against plain bilinear samples of the maps and lens images at
// exact positions (cv::remap's 1/32-pixel grid moves a lens position by up
// to 0.013 pixel here, 7 levels at the photograph's edges), the alphas
// remapped by OpenCV, blended by the weights.
TEST(StitchRender, FractionalPositionsRescaledAlphasAndGainsMatchRemapPerLens) {
  struct Case {
    const char* what;
    cv::Size band, alphaBand, dst;
    bool marker, fade;
    vxc::ePixelFormat format = vxc::BGR24;
  } cases[] = {
      {"narrow map, marker block, alpha of another size", {120, 60}, {47, 23}, {157, 71}, true, false},
      {"narrow map, shrunk destination", {150, 50}, {150, 50}, {61, 29}, false, false},
      {"wide map, alpha of another size", {260, 60}, {91, 31}, {333, 47}, false, false},
      {"faded by the panorama alpha", {120, 60}, {120, 60}, {157, 71}, false, true},
      // A two-plane video format's first plane fades to (0, 128, 128).
      {"faded to a black of three values", {120, 60}, {120, 60}, {157, 71}, false, true, vxc::NV12},
      // The destination has the band's size: every position is a map
      // position, the alpha band still another size.
      {"map positions, alpha of another size", {120, 60}, {47, 23}, {120, 60}, false, false},
  };
  const cv::Vec2f marker(-1, -1);
  for (const Case& c : cases) {
    const cv::Size lensSize(300, 220);
    const cv::Mat a = Photo(CV_8U, 3, lensSize);
    cv::Mat b;
    cv::flip(a, b, 1);
    cv::Mat ma = SmoothLensMap(c.band, 0.f), mb = SmoothLensMap(c.band, 0.1f);
    if (c.marker) mb(cv::Rect(40, 10, 12, 20)).setTo(cv::Scalar(marker[0], marker[1]));
    cv::Mat wa(c.alphaBand, CV_32FC1), wb(c.alphaBand, CV_32FC1);
    for (int r = 0; r < c.alphaBand.height; ++r)
      for (int q = 0; q < c.alphaBand.width; ++q) {
        wa.at<float>(r, q) = 0.2f + 0.6f * static_cast<float>(q) / static_cast<float>(c.alphaBand.width);
        wb.at<float>(r, q) = 0.9f - 0.5f * static_cast<float>(r) / static_cast<float>(c.alphaBand.height);
      }
    cv::Mat ga(c.band, CV_32FC3, cv::Scalar(1.1, 0.9, 1.0)), gb(c.band, CV_32FC3, cv::Scalar(0.8, 1.2, 1.05));
    auto mc = std::make_shared<MapContainer>();
    cv::vconcat(ma, mb, mc->map);
    cv::vconcat(wa, wb, mc->alpha);
    cv::Mat gains;
    cv::vconcat(ga, gb, gains);
    mc->color_gain_maps = {gains};
    mc->color_gain_mode = 0;
    mc->cam_mask = cv::Mat(c.band, CV_8UC1, cv::Scalar(3));
    mc->lens_count = 2;
    // The panorama alpha: 0 on the left third, a ramp over the middle one,
    // 1 on the right.
    cv::Mat fade(c.band, CV_32FC1);
    for (int r = 0; r < c.band.height; ++r)
      for (int q = 0; q < c.band.width; ++q)
        fade.at<float>(r, q) = std::min(std::max(3.f * q / c.band.width - 1.f, 0.f), 1.f);
    if (c.fade) mc->pano_float_map_0 = fade;
    StitchRender sr;
    sr.Init(c.format, vxc::BIT_8, mc, false, marker);
    cv::Mat out(c.dst, CV_8UC3, cv::Scalar::all(77));
    sr.RenderWindow(std::vector<cv::Mat>{a, b}, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));
    const cv::Scalar black = c.format == vxc::NV12 ? cv::Scalar(0, 128, 128) : cv::Scalar::all(0);

    // The positions on the map: without wrap-around the last destination
    // column and row land on the map's last ones.
    const float sx = static_cast<float>(c.band.width - 1) / static_cast<float>(c.dst.width - 1);
    const float sy = static_cast<float>(c.band.height - 1) / static_cast<float>(c.dst.height - 1);
    const float ax = static_cast<float>(c.alphaBand.width - 1) / static_cast<float>(c.band.width - 1);
    const float ay = static_cast<float>(c.alphaBand.height - 1) / static_cast<float>(c.band.height - 1);
    cv::Mat X(c.dst, CV_32FC1), Y(c.dst, CV_32FC1), AX(c.dst, CV_32FC1), AY(c.dst, CV_32FC1);
    for (int r = 0; r < c.dst.height; ++r)
      for (int i = 0; i < c.dst.width; ++i) {
        X.at<float>(r, i) = static_cast<float>(i) * sx;
        Y.at<float>(r, i) = static_cast<float>(r) * sy;
        AX.at<float>(r, i) = X.at<float>(r, i) * ax;
        AY.at<float>(r, i) = Y.at<float>(r, i) * ay;
      }
    cv::Mat sum(c.dst, CV_32FC3, cv::Scalar::all(0)), S(c.dst, CV_32FC1, cv::Scalar(0));
    const cv::Mat* images[2] = {&a, &b};
    const cv::Mat* maps[2] = {&ma, &mb};
    const cv::Mat* alphas[2] = {&wa, &wb};
    const cv::Scalar gain[2] = {cv::Scalar(1.1, 0.9, 1.0), cv::Scalar(0.8, 1.2, 1.05)};
    for (int k = 0; k < 2; ++k) {
      cv::Mat uv;
      // Narrow maps leave the marker's neighbours out; wide ones interpolate
      // all four (a marker that no map value equals).
      const cv::Vec2f skip = c.band.width < 200 ? marker : cv::Vec2f(-1e9f, -1e9f);
      uv.create(c.dst, CV_32FC2);
      for (int r = 0; r < c.dst.height; ++r)
        for (int i = 0; i < c.dst.width; ++i)
          uv.at<cv::Vec2f>(r, i) = SampleSkippingMarker(*maps[k], X.at<float>(r, i), Y.at<float>(r, i), skip);
      cv::Mat px(c.dst, CV_32FC1), py(c.dst, CV_32FC1);
      for (int r = 0; r < c.dst.height; ++r)
        for (int i = 0; i < c.dst.width; ++i) {
          const cv::Vec2f v = uv.at<cv::Vec2f>(r, i);
          px.at<float>(r, i) = std::min(std::max(v[0] * lensSize.width, 0.f), lensSize.width - 1.f);
          py.at<float>(r, i) = std::min(std::max(v[1] * lensSize.height, 0.f), lensSize.height - 1.f);
        }
      // The lens sample is interpolated in float at the exact position (a
      // 1/32-pixel grid would move a sharp edge by up to 4 levels) and
      // truncated toward zero.
      cv::Mat sample(c.dst, CV_32FC3), w;
      for (int r = 0; r < c.dst.height; ++r)
        for (int i = 0; i < c.dst.width; ++i) {
          const float x = px.at<float>(r, i), y = py.at<float>(r, i);
          const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
          const int x1 = std::min(x0 + 1, lensSize.width - 1), y1 = std::min(y0 + 1, lensSize.height - 1);
          const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
          const cv::Mat& im = *images[k];
          cv::Vec3f v;
          for (int ch = 0; ch < 3; ++ch)
            v[ch] = std::trunc((1 - fx) * (1 - fy) * im.at<cv::Vec3b>(y0, x0)[ch] + fx * (1 - fy) * im.at<cv::Vec3b>(y0, x1)[ch] +
                               (1 - fx) * fy * im.at<cv::Vec3b>(y1, x0)[ch] + fx * fy * im.at<cv::Vec3b>(y1, x1)[ch]);
          sample.at<cv::Vec3f>(r, i) = v;
        }
      if (alphas[k]->size() == c.band)
        cv::remap(*alphas[k], w, X, Y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      else
        cv::remap(*alphas[k], w, AX, AY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      cv::multiply(sample, gain[k], sample);
      cv::Mat w3;
      cv::merge(std::vector<cv::Mat>(3, w), w3);
      sum += sample.mul(w3);
      S += w;
    }
    cv::Mat S3, want;
    cv::merge(std::vector<cv::Mat>(3, S), S3);
    cv::Mat blended = sum / S3;
    if (c.fade) {
      // (1 - a) times the black value plus a times the blend, a sampled at
      // the map position.
      cv::Mat a(c.dst, CV_32FC1);
      for (int r = 0; r < c.dst.height; ++r)
        for (int i = 0; i < c.dst.width; ++i) {
          a.at<float>(r, i) = Bilinear1(fade, X.at<float>(r, i), Y.at<float>(r, i));
        }
      cv::Mat a3, black3(c.dst, CV_32FC3, black);
      cv::merge(std::vector<cv::Mat>(3, a), a3);
      blended = blended.mul(a3) + black3.mul(cv::Scalar::all(1.0) - a3);
    }
    blended += cv::Scalar::all(0.5);
    blended = cv::min(blended, 255.0);
    TruncateInPlace(blended);
    blended.convertTo(want, CV_8UC3);
    // cv::remap places samples on a 1/32 grid: a level or two on the photograph.
    cv::Mat diff;
    cv::absdiff(out, want, diff);
    EXPECT_LE(cv::norm(out, want, cv::NORM_INF), 3.0) << c.what;
    EXPECT_LT(cv::mean(diff.reshape(1))[0], 0.5) << c.what;
  }
}

// The general path of panoramas and windows (positions between map
// elements: destinations of other sizes than the bands, fractional crop
// windows) against a numpy transcription of the row rendering: lens masks
// of mixed bits, lens maps with a block of the marker (narrow maps leave
// it out of their blend, wide ones do not) and NaN values (read at the
// lens image's last column or row with their weights), alpha bands of another size,
// colour gains of all three kinds, the panorama alpha, and columns past the
// last map column that blend with the first one in panoramas.
TEST(StitchRender, GeneralPathMatchesANumpyTranscriptionOfTheRows) {
  const std::string oracle = WRS_TEST_DIR "/stitch_oracle.py";
  struct Case {
    const char* what;
    bool pano;
    int depth, channels, lenses;
    cv::Size band, alphaBand, dst;
    cv::Vec4f crop;
    const char* gain;  // "none", "float", "short"
    int gainMode;
    bool fade;
    vxc::eBitType bits;
    vxc::ePixelFormat format;
    int plane;
  } cases[] = {
      // 1.5 times the band's width: the last column reads x = Wm - 2/3.
      {"panorama 1.5 wide, offsets, one channel", true, CV_8U, 1, 2, {120, 40}, {53, 21}, {180, 61}, {0, 0, 0, 0},
       "short", 0, false, vxc::BIT_8, vxc::BGR24, 0},
      {"panorama shrunk, raised gains, faded, 10 bits", true, CV_16U, 3, 2, {150, 50}, {150, 50}, {97, 33},
       {0, 0, 0, 0}, "float", 1, true, vxc::BIT_10, vxc::BGR24, 0},
      {"window, fractional crop, two channels, offsets, faded chroma", false, CV_8U, 2, 2, {110, 44}, {37, 19},
       {83, 40}, {0.1f, 0.05f, 1.3f, 1.1f}, "short", 0, true, vxc::BIT_8, vxc::NV12, 1},
      {"panorama crop window, three lenses, plain gains", true, CV_8U, 3, 3, {96, 36}, {96, 36}, {68, 31},
       {0.25f, 0.1f, 1.4f, 1.2f}, "float", 0, false, vxc::BIT_8, vxc::BGR24, 0},
      {"wide map with the marker, 16 bits, no gains", true, CV_16U, 1, 2, {230, 30}, {71, 13}, {160, 47},
       {0, 0, 0, 0}, "none", 0, false, vxc::BIT_16, vxc::BGR24, 0},
      {"window of three lenses alone and blended, no gains", false, CV_16U, 3, 3, {90, 30}, {90, 30}, {61, 43},
       {0, 0, 0, 0}, "none", 0, false, vxc::BIT_12, vxc::BGR24, 0},
  };
  const cv::Vec2f marker(-1, -1);
  for (const Case& c : cases) {
    const cv::Size lensSize(160, 120);
    const double maxv = c.bits == vxc::BIT_10 ? 1023 : c.bits == vxc::BIT_12 ? 4095 : c.bits == vxc::BIT_16 ? 65535 : 255;
    std::vector<cv::Mat> lenses;
    cv::RNG rng(static_cast<uint64_t>(c.dst.width * 131 + c.band.width));
    for (int k = 0; k < c.lenses; ++k) {
      cv::Mat l = Photo(CV_8U, c.channels, lensSize);
      if (k % 2 == 1) cv::flip(l, l, 1);
      if (k == 2) cv::flip(l, l, 0);
      if (c.depth == CV_16U) l.convertTo(l, CV_16U, maxv / 255.0);
      lenses.push_back(l);
    }
    auto mc = std::make_shared<MapContainer>();
    std::vector<cv::Mat> maps, alphas, gains;
    for (int k = 0; k < c.lenses; ++k) {
      cv::Mat m = SmoothLensMap(c.band, 0.07f * static_cast<float>(k));
      // A block of the marker in every lens's map, a block of NaN values
      // and a strip whose first component alone is NaN.
      m(cv::Rect(10 + 7 * k, 5, 9, 8)).setTo(cv::Scalar(marker[0], marker[1]));
      const float nan = std::numeric_limits<float>::quiet_NaN();
      m(cv::Rect(40 + 5 * k, 12, 6, 5)).setTo(cv::Scalar(nan, nan));
      for (int r = 20; r < 23; ++r)
        for (int q = 60 + 3 * k; q < 68 + 3 * k; ++q) m.at<cv::Vec2f>(r, q)[0] = nan;
      maps.push_back(m);
      cv::Mat w(c.alphaBand, CV_32FC1);
      rng.fill(w, cv::RNG::UNIFORM, -0.2, 1.0);  // some weights at or below 0
      cv::GaussianBlur(w, w, cv::Size(3, 3), 0);
      alphas.push_back(w);
      if (std::string(c.gain) == "float") {
        cv::Mat g(c.band, CV_32FC3);
        rng.fill(g, cv::RNG::UNIFORM, 0.6, 1.4);
        gains.push_back(g);
      } else if (std::string(c.gain) == "short") {
        cv::Mat g(c.band, CV_MAKETYPE(CV_16S, c.channels));
        rng.fill(g, cv::RNG::UNIFORM, -60, 60);
        gains.push_back(g);
      }
    }
    cv::vconcat(maps, mc->map);
    cv::vconcat(alphas, mc->alpha);
    if (!gains.empty()) {
      cv::Mat g;
      cv::vconcat(gains, g);
      mc->color_gain_maps = std::vector<cv::Mat>(static_cast<size_t>(c.plane) + 1, g);
    }
    mc->color_gain_mode = c.gainMode;
    // Lens bits per element: each lens seen over a random half of the band.
    cv::Mat mask(c.band, CV_8UC1);
    for (int r = 0; r < mask.rows; ++r)
      for (int q = 0; q < mask.cols; ++q) mask.at<uchar>(r, q) = static_cast<uchar>(rng.uniform(0, 1 << c.lenses));
    mc->cam_mask = mask;
    mc->lens_count = c.lenses;
    cv::Mat fade;
    if (c.fade) {
      fade.create(c.band, CV_32FC1);
      for (int r = 0; r < c.band.height; ++r)
        for (int q = 0; q < c.band.width; ++q)
          fade.at<float>(r, q) = std::min(std::max(3.f * q / c.band.width - 0.8f, 0.f), 1.f);
      mc->pano_float_map_0 = fade;
    }
    StitchRender sr;
    sr.Init(c.format, c.bits, mc, false, marker);
    const int type = CV_MAKETYPE(c.depth, c.channels);
    cv::Mat out(c.dst, type, cv::Scalar::all(7));
    if (c.pano)
      sr.RenderPano(lenses, cv::Mat(), out, c.plane, c.crop);
    else
      sr.RenderWindow(lenses, cv::Mat(), out, c.plane, c.crop);

    flowtest::ScratchDir dir;
    for (int k = 0; k < c.lenses; ++k) flowtest::WriteRaw(dir.file("lens" + std::to_string(k) + ".raw"), lenses[k]);
    flowtest::WriteRaw(dir.file("map.f32"), mc->map);
    flowtest::WriteRaw(dir.file("alpha.f32"), mc->alpha);
    flowtest::WriteRaw(dir.file("mask.u8"), mask);
    if (!gains.empty()) flowtest::WriteRaw(dir.file("gain.raw"), mc->color_gain_maps[0]);
    if (c.fade) flowtest::WriteRaw(dir.file("fade.f32"), fade);
    const cv::Scalar black = StitchRender::GetBlackVal(c.format, c.bits, c.plane);
    std::ostringstream a;
    a << R"({"n":)" << c.lenses << R"(,"lens_h":)" << lensSize.height << R"(,"lens_w":)" << lensSize.width
      << R"(,"ch":)" << c.channels << R"(,"depth":")" << (c.depth == CV_8U ? "u8" : "u16") << R"(","map_h":)"
      << c.band.height << R"(,"map_w":)" << c.band.width << R"(,"alpha_h":)" << c.alphaBand.height
      << R"(,"alpha_w":)" << c.alphaBand.width << R"(,"dst_h":)" << c.dst.height << R"(,"dst_w":)" << c.dst.width
      << R"(,"crop":[)" << c.crop[0] << "," << c.crop[1] << "," << c.crop[2] << "," << c.crop[3]
      << R"(],"wrap":)" << (c.pano ? "true" : "false") << R"(,"marker":[-1,-1],"gain":")" << c.gain
      << R"(","gain_mode":)" << c.gainMode << R"(,"fade":)" << (c.fade ? "true" : "false") << R"(,"max":[)";
    for (int k = 0; k < c.channels; ++k) a << (k ? "," : "") << maxv;
    a << R"(],"black":[)";
    for (int k = 0; k < c.channels; ++k) a << (k ? "," : "") << black[k];
    a << "]}";
    ASSERT_TRUE(flowtest::RunOracle(oracle, dir, a.str())) << c.what;
    const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
    ASSERT_EQ(ref.size(), out.total() * static_cast<size_t>(c.channels)) << c.what;
    cv::Mat got;
    out.convertTo(got, CV_64F);
    const cv::Mat want(c.dst, CV_MAKETYPE(CV_64F, c.channels), const_cast<double*>(ref.data()));
    cv::Mat diff;
    cv::absdiff(got, want, diff);
    // Single-precision sums in another order can put a truncation one
    // level lower now and then; nothing more.
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1.0) << c.what;
    EXPECT_LT(cv::countNonZero(diff.reshape(1) > 0), static_cast<int>(diff.total()) * c.channels / 100 + 1) << c.what;
  }
}

// Blocks of map values and weights that are not finite, set into lens k's
// band m (lens map) and w (weights), placed so that whole positions beside
// them have such a corner of weight 0: a NaN block, blocks whose first
// component alone is +inf or whose second alone is -inf, a NaN block at
// column 0 one column wide (the right-hand neighbour of a panorama's last
// column), the marker beside a NaN block, and weight blocks of NaN and
// -inf.
void NonFiniteBlocks(cv::Mat& m, cv::Mat& w, int k, cv::Vec2f marker) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  m(cv::Rect(20 + 3 * k, 8, 6, 5)).setTo(cv::Scalar(nan, nan));
  for (int r = 15; r < 19; ++r)
    for (int q = 40; q < 45; ++q) m.at<cv::Vec2f>(r, q)[0] = inf;
  for (int r = 22; r < 26; ++r)
    for (int q = 55 + k; q < 60 + k; ++q) m.at<cv::Vec2f>(r, q)[1] = -inf;
  m(cv::Rect(0, 25, 1, 4)).setTo(cv::Scalar(nan, nan));
  m(cv::Rect(70, 4, 4, 6)).setTo(cv::Scalar(marker[0], marker[1]));
  m(cv::Rect(74, 4, 3, 6)).setTo(cv::Scalar(nan, nan));
  m(cv::Rect(30, m.rows - 2, 4, 2)).setTo(cv::Scalar(nan, 0.5));
  w(cv::Rect(85 + 2 * k, 10, 4, 4)).setTo(nan);
  w(cv::Rect(95, 18 + k, 4, 4)).setTo(-inf);
}

// The whole-position sample is the element itself, except where a corner of
// weight 0 is not finite: then the sampler's blend (0 * NaN and 0 * inf are
// NaN) makes the lens-map sample NaN, read at the lens image's last column
// or row, or the weight NaN, which leaves the lens out; a marker in a narrow
// map keeps no weight and stays the marker. Judged against the numpy
// transcription of the rows beside such blocks, in the one-pass row (no
// gains, no panorama alpha; one lens alone or several), in the per-lens
// passes (panorama alpha, gains) and between map positions, for windows and
// panoramas, narrow maps and wide ones.
TEST(StitchRender, WholePositionsBesideNonFiniteValuesMatchANumpyTranscription) {
  const std::string oracle = WRS_TEST_DIR "/stitch_oracle.py";
  struct Case {
    const char* what;
    bool pano;
    int depth, channels, lenses;
    cv::Size band, dst;
    const char* gain;
    bool fade;
  } cases[] = {
      {"one-pass window, narrow map, 8-bit colour", false, CV_8U, 3, 2, {120, 36}, {120, 36}, "none", false},
      {"one-pass panorama, wide map, 16-bit grey", true, CV_16U, 1, 2, {230, 32}, {230, 32}, "none", false},
      {"one-pass panorama, narrow map, three lenses, two channels", true, CV_8U, 2, 3, {110, 30}, {110, 30}, "none",
       false},
      {"per-lens passes, faded narrow panorama, 8-bit colour", true, CV_8U, 3, 2, {120, 36}, {120, 36}, "none", true},
      {"per-lens passes, float gains, wide window", false, CV_8U, 3, 2, {210, 30}, {210, 30}, "float", false},
      {"per-lens passes, offsets, narrow window, 16-bit grey", false, CV_16U, 1, 2, {120, 36}, {120, 36}, "short",
       false},
      {"between map positions, narrow window", false, CV_8U, 3, 2, {120, 36}, {157, 53}, "none", false},
      {"between map positions, wide panorama", true, CV_16U, 1, 2, {230, 32}, {151, 47}, "none", false},
  };
  const cv::Vec2f marker(-1, -2);  // components apart, so that both count
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Size lensSize(160, 120);
    const double maxv = c.depth == CV_8U ? 255 : 65535;
    std::vector<cv::Mat> lenses, maps, alphas, gains;
    cv::RNG rng(static_cast<uint64_t>(c.band.width * 7 + c.dst.height));
    for (int k = 0; k < c.lenses; ++k) {
      cv::Mat l = Photo(c.depth, c.channels, lensSize);
      if (k % 2 == 1) cv::flip(l, l, 1);
      if (k == 2) cv::flip(l, l, 0);
      lenses.push_back(l);
      cv::Mat m = SmoothLensMap(c.band, 0.06f * static_cast<float>(k));
      cv::Mat w(c.band, CV_32FC1);
      rng.fill(w, cv::RNG::UNIFORM, 0.05, 1.0);
      // Columns 15 to 30: lens 0 alone, beside and over its NaN block.
      if (k > 0) w.colRange(15, 31).setTo(0);
      NonFiniteBlocks(m, w, k, marker);
      maps.push_back(m);
      alphas.push_back(w);
      if (std::string(c.gain) == "float") {
        cv::Mat g(c.band, CV_32FC3);
        rng.fill(g, cv::RNG::UNIFORM, 0.7, 1.3);
        gains.push_back(g);
      } else if (std::string(c.gain) == "short") {
        cv::Mat g(c.band, CV_MAKETYPE(CV_16S, c.channels));
        rng.fill(g, cv::RNG::UNIFORM, -40, 40);
        gains.push_back(g);
      }
    }
    auto mc = std::make_shared<MapContainer>();
    cv::vconcat(maps, mc->map);
    cv::vconcat(alphas, mc->alpha);
    if (!gains.empty()) {
      cv::Mat g;
      cv::vconcat(gains, g);
      mc->color_gain_maps = {g};
    }
    mc->color_gain_mode = 0;
    const cv::Mat mask(c.band, CV_8UC1, cv::Scalar((1 << c.lenses) - 1));
    mc->cam_mask = mask;
    mc->lens_count = c.lenses;
    const cv::Mat fade(c.band, CV_32FC1, cv::Scalar(1));
    if (c.fade) mc->pano_float_map_0 = fade;
    StitchRender sr;
    sr.Init(c.channels == 3 ? vxc::BGR24 : vxc::GRAY, c.depth == CV_8U ? vxc::BIT_8 : vxc::BIT_16, mc, false, marker);
    const int type = CV_MAKETYPE(c.depth, c.channels);
    cv::Mat out(c.dst, type, cv::Scalar::all(7));
    if (c.pano)
      sr.RenderPano(lenses, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));
    else
      sr.RenderWindow(lenses, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));

    flowtest::ScratchDir dir;
    for (int k = 0; k < c.lenses; ++k) flowtest::WriteRaw(dir.file("lens" + std::to_string(k) + ".raw"), lenses[k]);
    flowtest::WriteRaw(dir.file("map.f32"), mc->map);
    flowtest::WriteRaw(dir.file("alpha.f32"), mc->alpha);
    flowtest::WriteRaw(dir.file("mask.u8"), mask);
    if (!gains.empty()) flowtest::WriteRaw(dir.file("gain.raw"), mc->color_gain_maps[0]);
    if (c.fade) flowtest::WriteRaw(dir.file("fade.f32"), fade);
    std::ostringstream a;
    a << R"({"n":)" << c.lenses << R"(,"lens_h":)" << lensSize.height << R"(,"lens_w":)" << lensSize.width
      << R"(,"ch":)" << c.channels << R"(,"depth":")" << (c.depth == CV_8U ? "u8" : "u16") << R"(","map_h":)"
      << c.band.height << R"(,"map_w":)" << c.band.width << R"(,"alpha_h":)" << c.band.height << R"(,"alpha_w":)"
      << c.band.width << R"(,"dst_h":)" << c.dst.height << R"(,"dst_w":)" << c.dst.width
      << R"(,"crop":[0,0,0,0],"wrap":)" << (c.pano ? "true" : "false") << R"(,"marker":[-1,-2],"gain":")"
      << c.gain << R"(","gain_mode":0,"fade":)" << (c.fade ? "true" : "false") << R"(,"max":[)";
    for (int k = 0; k < c.channels; ++k) a << (k ? "," : "") << maxv;
    a << R"(],"black":[)";
    for (int k = 0; k < c.channels; ++k) a << (k ? "," : "") << 0;
    a << "]}";
    ASSERT_TRUE(flowtest::RunOracle(oracle, dir, a.str()));
    const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
    ASSERT_EQ(ref.size(), out.total() * static_cast<size_t>(c.channels));
    cv::Mat got;
    out.convertTo(got, CV_64F);
    const cv::Mat want(c.dst, CV_MAKETYPE(CV_64F, c.channels), const_cast<double*>(ref.data()));
    cv::Mat diff;
    cv::absdiff(got.reshape(1), want.reshape(1), diff);
    double worst = 0;
    cv::Point at;
    cv::minMaxLoc(diff, nullptr, &worst, nullptr, &at);
    EXPECT_LE(worst, 1.0) << "at channel column " << at.x << ", row " << at.y;
    EXPECT_LT(cv::countNonZero(diff > 0), static_cast<int>(diff.total()) / 100 + 1);
  }
}

// The panorama alpha fades toward the plane's black value: the chroma
// plane of 8-bit NV12 goes to 128 where the alpha is 0.
TEST(StitchRender, PanoramaAlphaFadesToTheBlackValue) {
  const cv::Size lensSize(100, 80), window(64, 32);
  cv::Mat lens(lensSize, CV_8UC2, cv::Scalar(200, 40));
  cv::Mat mx, my;
  auto mc = OneLens(LensMap(window, lensSize, 3, mx, my));
  mc->pano_float_map_0 = cv::Mat(window, CV_32FC1, cv::Scalar(1));
  mc->pano_float_map_0.colRange(0, 20).setTo(0);
  mc->pano_float_map_0.colRange(40, 64).setTo(0.5);
  StitchRender sr;
  sr.Init(vxc::NV12, vxc::BIT_8, mc, false, cv::Vec2f(-1, -1));
  cv::Mat out(window, CV_8UC2, cv::Scalar::all(0));
  sr.RenderWindow(std::vector<cv::Mat>{lens}, cv::Mat(), out, 1, cv::Vec4f(0, 0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec2b>(5, 5), cv::Vec2b(128, 128));
  EXPECT_EQ(out.at<cv::Vec2b>(5, 30), cv::Vec2b(200, 40));
  EXPECT_EQ(out.at<cv::Vec2b>(5, 50), cv::Vec2b(164, 84));
  sr.max_value_override_ = 100;
  sr.RenderWindow(std::vector<cv::Mat>{lens}, cv::Mat(), out, 1, cv::Vec4f(0, 0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec2b>(5, 30), cv::Vec2b(100, 40));
  // An override of 0 is no override: the bit type's maximum holds.
  sr.max_value_override_ = 0;
  sr.RenderWindow(std::vector<cv::Mat>{lens}, cv::Mat(), out, 1, cv::Vec4f(0, 0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec2b>(5, 30), cv::Vec2b(200, 40));
}

double Psnr(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  d.convertTo(d, CV_64F);
  const cv::Scalar s = cv::mean(d.mul(d));
  return 10 * std::log10(255.0 * 255.0 / std::max((s[0] + s[1] + s[2]) / 3, 1e-12));
}

// A panorama turned into a dual-fisheye frame by ffmpeg's v360, then
// stitched back by the renderer through lens maps that ffmpeg itself gives
// (its dfisheye-to-equirectangular view of a frame of coordinate ramps).
TEST(StitchRender, DualFisheyeFrameStitchesBackIntoItsPanorama) {
  const int pw = 512, ph = 256, lens = 256;
  const cv::Mat pano = Photo(CV_8U, 3, cv::Size(pw, ph));
  flowtest::ScratchDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("in.png"), pano));
  std::ostringstream f;
  f << R"({"mode":"ffmpeg","filter":"v360=e:dfisheye:interp=linear:w=)" << 2 * lens << ":h=" << lens << R"("})";
  ASSERT_TRUE(flowtest::RunOracle(kRenderOracle, dir, f.str()));
  const cv::Mat fisheye = cv::imread(dir.file("out.png"), cv::IMREAD_COLOR);
  ASSERT_EQ(fisheye.size(), cv::Size(2 * lens, lens));

  // Coordinate ramps at 1/32 pixel, through ffmpeg's nearest-neighbour
  // dfisheye-to-equirectangular view: for every panorama pixel, the frame
  // pixel it comes from.
  cv::Mat ramps[2];
  cv::Mat rx(lens, 2 * lens, CV_16UC1), ry(lens, 2 * lens, CV_16UC1);
  for (int r = 0; r < lens; ++r) {
    for (int c = 0; c < 2 * lens; ++c) {
      rx.at<ushort>(r, c) = static_cast<ushort>(c * 32);
      ry.at<ushort>(r, c) = static_cast<ushort>(r * 32);
    }
  }
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(cv::imwrite(dir.file("in.png"), k == 0 ? rx : ry));
    std::ostringstream g;
    g << R"({"mode":"ffmpeg","filter":"format=gray16le,v360=dfisheye:e:interp=linear:w=)" << pw << ":h=" << ph
      << R"(,format=gray16le"})";
    ASSERT_TRUE(flowtest::RunOracle(kRenderOracle, dir, g.str()));
    ramps[k] = cv::imread(dir.file("out.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(ramps[k].type(), CV_16UC1);
  }
  cv::Mat maps(2 * ph, pw, CV_32FC2, cv::Scalar(-1, -1)), alphas(2 * ph, pw, CV_32FC1, cv::Scalar(0));
  for (int r = 0; r < ph; ++r) {
    for (int c = 0; c < pw; ++c) {
      const float x = ramps[0].at<ushort>(r, c) / 32.f, y = ramps[1].at<ushort>(r, c) / 32.f;
      const int k = x < lens ? 0 : 1;
      maps.at<cv::Vec2f>(k * ph + r, c) = cv::Vec2f((x - k * lens) / lens, y / lens);
      alphas.at<float>(k * ph + r, c) = 1.f;
    }
  }
  auto mc = std::make_shared<MapContainer>();
  mc->map = maps;
  mc->alpha = alphas;
  mc->cam_mask = cv::Mat(ph, pw, CV_8UC1, cv::Scalar(3));
  mc->lens_count = 2;
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, mc, true, cv::Vec2f(-1, -1));
  cv::Mat out(ph, pw, CV_8UC3, cv::Scalar::all(0));
  sr.RenderPano(std::vector<cv::Mat>{fisheye}, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));

  ASSERT_TRUE(cv::imwrite(dir.file("in.png"), fisheye));
  std::ostringstream back;
  back << R"({"mode":"ffmpeg","filter":"v360=dfisheye:e:interp=linear:w=)" << pw << ":h=" << ph << R"("})";
  ASSERT_TRUE(flowtest::RunOracle(kRenderOracle, dir, back.str()));
  const cv::Mat ffBack = cv::imread(dir.file("out.png"), cv::IMREAD_COLOR);
  EXPECT_GT(Psnr(out, ffBack), 30.0);
  EXPECT_GT(Psnr(out, pano), 24.0);
}

// Belts: each output shows its lens of the pair through its belt map; 16-bit
// samples come down to 8 bits by their depth.
TEST(StitchRender, BeltsRenderEachLensOfThePair) {
  const cv::Size lensSize(160, 120), belt(40, 30);
  const cv::Mat l0 = Photo(CV_8U, 3, lensSize);
  cv::Mat l1;
  cv::flip(l0, l1, 0);
  cv::Mat ax, ay, bx, by;
  auto mc = std::make_shared<MapContainer>();
  cv::Mat m2(belt.height * 2, belt.width, CV_32FC2), m3(belt.height * 2, belt.width, CV_32FC2);
  LensMap(belt, lensSize, 5, ax, ay).copyTo(m2.rowRange(belt.height, 2 * belt.height));
  LensMap(belt, lensSize, 6, bx, by).copyTo(m3.rowRange(belt.height, 2 * belt.height));
  mc->vec2_map_2 = m2;
  mc->vec2_map_3 = m3;
  mc->belt_rois = {cv::Rect(0, 0, belt.width, belt.height), cv::Rect(0, belt.height, belt.width, belt.height)};
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f());
  cv::Mat first, second;
  sr.RenderBelt(std::vector<cv::Mat>{l0, l1}, first, second, 1, belt, {});
  cv::Mat ra, rb;
  cv::remap(l0, ra, ax, ay, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::remap(l1, rb, bx, by, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  ASSERT_EQ(first.type(), CV_8UC3);
  EXPECT_LE(cv::norm(first, ra, cv::NORM_INF), 1.0);
  EXPECT_LE(cv::norm(second, rb, cv::NORM_INF), 1.0);
  // Output regions: only their pixels are drawn.
  {
    cv::Mat f(belt, CV_8UC3, cv::Scalar::all(6)), s(belt, CV_8UC3, cv::Scalar::all(6));
    const cv::Rect left(0, 0, 10, belt.height);
    sr.RenderBelt(std::vector<cv::Mat>{l0, l1}, f, s, 1, belt, {left});
    EXPECT_LE(cv::norm(f(left), ra(left), cv::NORM_INF), 1.0);
    EXPECT_LE(cv::norm(s(left), rb(left), cv::NORM_INF), 1.0);
    const cv::Rect rest(10, 0, belt.width - 10, belt.height);
    EXPECT_EQ(cv::countNonZero(f(rest).reshape(1) != 6), 0);
    EXPECT_EQ(cv::countNonZero(s(rest).reshape(1) != 6), 0);
  }
  // Lens images of two types are refused; the outputs keep what they held.
  {
    cv::Mat deep16;
    l1.convertTo(deep16, CV_16UC3, 256.0);
    cv::Mat f(belt, CV_8UC3, cv::Scalar::all(6)), s(belt, CV_8UC3, cv::Scalar::all(6));
    sr.RenderBelt(std::vector<cv::Mat>{l0, deep16}, f, s, 1, belt, {});
    EXPECT_EQ(cv::countNonZero(f.reshape(1) != 6), 0);
    EXPECT_EQ(cv::countNonZero(s.reshape(1) != 6), 0);
  }
  // A belt crop takes the same part of both belt maps.
  {
    const cv::Rect crop(5, 4, 20, 15);
    mc->belt_rect = crop;
    cv::Mat f, s;
    sr.RenderBelt(std::vector<cv::Mat>{l0, l1}, f, s, 1, crop.size(), {});
    EXPECT_LE(cv::norm(f, ra(crop), cv::NORM_INF), 1.0);
    EXPECT_LE(cv::norm(s, rb(crop), cv::NORM_INF), 1.0);
    // A crop from the region's first row and column, and one that is the
    // whole region.
    for (const cv::Rect& corner : {cv::Rect(0, 0, 20, 15), cv::Rect(0, 0, belt.width, belt.height)}) {
      mc->belt_rect = corner;
      cv::Mat g, t;
      sr.RenderBelt(std::vector<cv::Mat>{l0, l1}, g, t, 1, corner.size(), {});
      ASSERT_EQ(g.size(), corner.size());
      EXPECT_LE(cv::norm(g, ra(corner), cv::NORM_INF), 1.0) << corner;
      EXPECT_LE(cv::norm(t, rb(corner), cv::NORM_INF), 1.0) << corner;
    }
    // A crop without height (or without width) is no crop: the whole belt.
    for (const cv::Rect& flat : {cv::Rect(5, 4, 20, 0), cv::Rect(5, 4, 0, 15)}) {
      mc->belt_rect = flat;
      sr.RenderBelt(std::vector<cv::Mat>{l0, l1}, f, s, 1, belt, {});
      EXPECT_LE(cv::norm(f, ra, cv::NORM_INF), 1.0) << flat;
      EXPECT_LE(cv::norm(s, rb, cv::NORM_INF), 1.0) << flat;
    }
    mc->belt_rect = cv::Rect();
  }

  struct Deep {
    vxc::eBitType bits;
    ushort in;
    uchar want;
  } deep[] = {{vxc::BIT_16, 65535, 255}, {vxc::BIT_16, 32768, 128}, {vxc::BIT_10, 1023, 255},
              {vxc::BIT_10, 512, 128},   {vxc::BIT_12, 2048, 128},  {vxc::BIT_12, 4095, 255},
              // 8-bit content in 16-bit samples, and a bit type of no depth
              // (taken as 8 bits), keep their values.
              {vxc::BIT_8, 200, 200},    {vxc::BIT_8, 255, 255},    {static_cast<vxc::eBitType>(5), 77, 77}};
  for (const Deep& d : deep) {
    sr.bit_type_ = d.bits;
    const cv::Mat flat(lensSize, CV_16UC1, cv::Scalar(d.in));
    cv::Mat o1, o2;
    sr.RenderBelt(std::vector<cv::Mat>{flat, flat}, o1, o2, 1, belt, {});
    ASSERT_EQ(o1.type(), CV_8UC1);
    EXPECT_EQ(o1.at<uchar>(3, 3), d.want) << d.in;
    EXPECT_EQ(o2.at<uchar>(10, 20), d.want) << d.in;
  }
  // 16-bit lens images fill the whole outputs whatever the region list
  // holds (a region past the output included); outputs already of the
  // belt's size and type are drawn in place.
  {
    sr.bit_type_ = vxc::BIT_16;
    cv::Mat deepL0, deepL1;
    l0.convertTo(deepL0, CV_16UC3, 256.0);
    l1.convertTo(deepL1, CV_16UC3, 256.0);
    cv::Mat f(belt, CV_8UC3, cv::Scalar::all(6)), s(belt, CV_8UC3, cv::Scalar::all(6));
    const uchar* fData = f.data;
    const uchar* sData = s.data;
    for (const std::vector<cv::Rect>& regions :
         {std::vector<cv::Rect>{cv::Rect(0, 0, 10, 10)}, std::vector<cv::Rect>{cv::Rect(0, 0, 400, 400)}}) {
      f.setTo(cv::Scalar::all(6));
      s.setTo(cv::Scalar::all(6));
      sr.RenderBelt(std::vector<cv::Mat>{deepL0, deepL1}, f, s, 1, belt, regions);
      EXPECT_EQ(f.data, fData);
      EXPECT_EQ(s.data, sData);
      EXPECT_LE(cv::norm(f, ra, cv::NORM_INF), 1.0) << regions[0];
      EXPECT_LE(cv::norm(s, rb, cv::NORM_INF), 1.0) << regions[0];
    }
    sr.bit_type_ = vxc::BIT_8;
  }
}

// Which lens of the list each belt output shows: belt k of a ring pairs
// lens k - 1 with lens k (belt 0 the last lens with the first); a combined
// frame split in two gives its halves to every belt. Flat lenses name
// themselves by their value. A belt position whose map value leaves 0 to 1
// is 0 in that map's output only.
TEST(StitchRender, BeltsPairTheLensesOfTheRingOrTheHalvesOfAFrame) {
  const cv::Size lensSize(40, 30), size(8, 8);
  auto mc = std::make_shared<MapContainer>();
  mc->vec2_map_2 = cv::Mat(24, 24, CV_32FC2, cv::Scalar(0.5, 0.5));
  mc->vec2_map_3 = mc->vec2_map_2.clone();
  mc->vec2_map_2.at<cv::Vec2f>(2, 3) = cv::Vec2f(1.01f, 0.5f);
  mc->vec2_map_3.at<cv::Vec2f>(8 + 4, 5) = cv::Vec2f(0.5f, -0.01f);
  mc->belt_rois = {cv::Rect(0, 0, 8, 8), cv::Rect(0, 8, 8, 8), cv::Rect(0, 16, 8, 8)};
  const std::vector<cv::Mat> ring = {cv::Mat(lensSize, CV_8UC1, cv::Scalar(10)),
                                     cv::Mat(lensSize, CV_8UC1, cv::Scalar(20)),
                                     cv::Mat(lensSize, CV_8UC1, cv::Scalar(30))};
  cv::Mat sideBySide(lensSize.height, 2 * lensSize.width, CV_8UC1, cv::Scalar(40));
  sideBySide.colRange(lensSize.width, 2 * lensSize.width).setTo(50);
  cv::Mat topBottom(2 * lensSize.height, lensSize.width, CV_8UC1, cv::Scalar(60));
  topBottom.rowRange(lensSize.height, 2 * lensSize.height).setTo(70);
  struct Case {
    const char* what;
    std::vector<cv::Mat> lenses;
    bool split;
    vxc::stitcher::FisheyeLayout layout;
    int belt;
    uchar first, second;
  } cases[] = {
      {"ring, belt 0", ring, false, vxc::stitcher::kFisheyeSideBySide, 0, 30, 10},
      {"ring, belt 1", ring, false, vxc::stitcher::kFisheyeSideBySide, 1, 10, 20},
      {"ring, belt 2", ring, false, vxc::stitcher::kFisheyeSideBySide, 2, 20, 30},
      {"pair, belt 0", {ring[0], ring[1]}, false, vxc::stitcher::kFisheyeSideBySide, 0, 20, 10},
      {"side by side, belt 0", {sideBySide}, true, vxc::stitcher::kFisheyeSideBySide, 0, 40, 50},
      {"side by side, belt 2", {sideBySide}, true, vxc::stitcher::kFisheyeSideBySide, 2, 40, 50},
      {"top and bottom, belt 1", {topBottom}, true, vxc::stitcher::kFisheyeTopBottom, 1, 60, 70},
  };
  for (const Case& c : cases) {
    StitchRender sr;
    sr.Init(vxc::BGR24, vxc::BIT_8, mc, c.split, cv::Vec2f());
    sr.fisheye_layout_ = c.layout;
    // Outputs one row or one column off the belt's size are made anew.
    cv::Mat o1(size.height + 1, size.width, CV_8UC1, cv::Scalar(6)), o2(size.height, size.width + 1, CV_8UC1);
    sr.RenderBelt(c.lenses, o1, o2, c.belt, size, {});
    ASSERT_EQ(o1.size(), size) << c.what;
    ASSERT_EQ(o2.size(), size) << c.what;
    ASSERT_EQ(o2.type(), CV_8UC1) << c.what;
    cv::Mat w1(size, CV_8UC1, cv::Scalar(c.first)), w2(size, CV_8UC1, cv::Scalar(c.second));
    // The out-of-range map values sit in belt 0's first map and belt 1's
    // second map.
    if (c.belt == 0) w1.at<uchar>(2, 3) = 0;
    if (c.belt == 1) w2.at<uchar>(4, 5) = 0;
    EXPECT_EQ(cv::norm(o1, w1, cv::NORM_INF), 0.0) << c.what;
    EXPECT_EQ(cv::norm(o2, w2, cv::NORM_INF), 0.0) << c.what;
  }
  // Lens images of four channels: both outputs become 8-bit images of four
  // channels at the output size, and nothing is drawn into them (an output
  // already of that form keeps its pixels).
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f());
  for (const int depth : {CV_8U, CV_16U}) {
    const cv::Mat four(lensSize, CV_MAKETYPE(depth, 4), cv::Scalar::all(99));
    cv::Mat o1(size, CV_8UC4, cv::Scalar::all(6)), o2(size, CV_8UC3, cv::Scalar::all(6));
    sr.RenderBelt(std::vector<cv::Mat>{four, four}, o1, o2, 1, size, {});
    EXPECT_EQ(o1.type(), CV_8UC4) << depth;
    EXPECT_EQ(cv::countNonZero(o1.reshape(1) != 6), 0) << depth;
    EXPECT_EQ(o2.type(), CV_8UC4) << depth;
    EXPECT_EQ(o2.size(), size) << depth;
  }
  // A belt one column wide is a belt: its column is drawn from each lens.
  {
    auto thin = std::make_shared<MapContainer>();
    thin->vec2_map_2 = cv::Mat(8, 8, CV_32FC2, cv::Scalar(0.5, 0.5));
    thin->vec2_map_3 = thin->vec2_map_2.clone();
    thin->belt_rois = {cv::Rect(3, 0, 1, 8), cv::Rect(3, 0, 1, 8)};
    StitchRender s;
    s.Init(vxc::BGR24, vxc::BIT_8, thin, false, cv::Vec2f());
    cv::Mat o1, o2;
    s.RenderBelt(std::vector<cv::Mat>{ring[0], ring[1]}, o1, o2, 1, cv::Size(1, 8), {});
    ASSERT_EQ(o1.size(), cv::Size(1, 8));
    EXPECT_EQ(cv::countNonZero(o1 != 10), 0);
    EXPECT_EQ(cv::countNonZero(o2 != 20), 0);
  }
}

// The identity rotation leaves every panorama position in place, the
// seam column included (where the rotated position comes back as the map
// width), and the lookups there stay on the maps.
TEST(StitchRender, IdentityRotationLeavesThePanoramaInPlace) {
  const cv::Size lensSize(200, 150), grid(96, 48);
  const cv::Mat lens = Photo(CV_8U, 3, lensSize);
  cv::Mat mx, my;
  auto mc = OneLens(LensMap(grid, lensSize, 12, mx, my));
  cv::Mat sphere(grid, CV_32FC3);
  for (int r = 0; r < grid.height; ++r) {
    for (int c = 0; c < grid.width; ++c) {
      const double th = CV_PI * r / (grid.height - 1), ph = 2 * CV_PI - 2 * CV_PI * c / grid.width;
      sphere.at<cv::Vec3f>(r, c) = cv::Vec3f(static_cast<float>(std::sin(th) * std::cos(ph)),
                                             static_cast<float>(std::sin(th) * std::sin(ph)),
                                             static_cast<float>(std::cos(th)));
    }
  }
  mc->sphere_map = sphere;
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f(-1, -1));
  cv::Mat plain(grid, CV_8UC3, cv::Scalar::all(0)), turned(grid, CV_8UC3, cv::Scalar::all(0));
  sr.RenderPano(std::vector<cv::Mat>{lens}, cv::Mat(), plain, 0, cv::Vec4f());
  sr.RenderPano(std::vector<cv::Mat>{lens}, cv::Mat::eye(3, 3, CV_32F), turned, 0, cv::Vec4f());
  cv::Mat ref;
  cv::remap(lens, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  EXPECT_LE(cv::norm(plain, ref, cv::NORM_INF), 1.0);
  // Away from the poles, where every azimuth is one point.
  const cv::Rect body(0, 2, grid.width, grid.height - 4);
  EXPECT_LE(cv::norm(turned(body), ref(body), cv::NORM_INF), 3.0);
}

// A crop window shows its part of a virtual panorama: (0.25, 0, 2, 1) over a
// destination half the maps' width shows their middle half.
TEST(StitchRender, CropWindowShowsItsPartOfTheVirtualPanorama) {
  const cv::Size lensSize(200, 150), grid(64, 40);
  const cv::Mat lens = Photo(CV_8U, 3, lensSize);
  cv::Mat mx, my;
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, OneLens(LensMap(grid, lensSize, 13, mx, my)), false, cv::Vec2f(-1, -1));
  cv::Mat out(grid.height, grid.width / 2, CV_8UC3, cv::Scalar::all(0));
  sr.RenderPano(std::vector<cv::Mat>{lens}, cv::Mat(), out, 0, cv::Vec4f(0.25f, 0, 2, 1));
  cv::Mat ref;
  cv::remap(lens, ref, mx.colRange(16, 48), my.colRange(16, 48), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  EXPECT_LE(cv::norm(out, ref, cv::NORM_INF), 1.0);
}

// cv::remap of a lens through map columns 48..63 followed by 0..15: what a
// crop window from three quarters of a 64-column panorama, twice the
// window's width, shows.
cv::Mat WrappedColumnsRemap(const cv::Mat& lens, const cv::Mat& mx, const cv::Mat& my) {
  cv::Mat cols[2] = {mx.colRange(48, 64), mx.colRange(0, 16)}, rows[2] = {my.colRange(48, 64), my.colRange(0, 16)};
  cv::Mat wx, wy, ref;
  cv::hconcat(cols, 2, wx);
  cv::hconcat(rows, 2, wy);
  cv::remap(lens, ref, wx, wy, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return ref;
}

// A crop window whose columns run past the panorama's right edge wraps
// around to its left columns (the panorama has no right edge).
TEST(StitchRender, CropWindowPastTheRightEdgeWrapsAround) {
  const cv::Size lensSize(200, 150), grid(64, 40);
  const cv::Mat lens = Photo(CV_8U, 3, lensSize);
  cv::Mat mx, my;
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, OneLens(LensMap(grid, lensSize, 17, mx, my)), false, cv::Vec2f(-1, -1));
  cv::Mat out(grid.height, grid.width / 2, CV_8UC3, cv::Scalar::all(0));
  // A virtual panorama twice the window's width starting at three quarters:
  // map columns 48..63, then 0..15.
  sr.RenderPano(std::vector<cv::Mat>{lens}, cv::Mat(), out, 0, cv::Vec4f(0.75f, 0, 2, 1));
  EXPECT_LE(cv::norm(out, WrappedColumnsRemap(lens, mx, my), cv::NORM_INF), 1.0);
  // The lens mask wraps as well. Its last column admits no lens here, so
  // that only the wrapped columns can admit one past the edge; a mask cut
  // out of a wider matrix whose further columns admit none gives the same
  // picture as a mask of its own, and past the edge the wrapped columns.
  cv::Mat own(grid, CV_8UC1, cv::Scalar(1));
  own.col(grid.width - 1).setTo(0);
  cv::Mat wide(grid.height, grid.width + 16, CV_8UC1, cv::Scalar(0));
  own.copyTo(wide.colRange(0, grid.width));
  cv::Mat pictures[2];
  const cv::Mat masks[2] = {own, wide.colRange(0, grid.width)};
  for (int k = 0; k < 2; ++k) {
    auto mc = OneLens(LensMap(grid, lensSize, 17, mx, my));
    mc->cam_mask = masks[k];
    StitchRender masked;
    masked.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f(-1, -1));
    pictures[k] = cv::Mat(out.size(), CV_8UC3, cv::Scalar::all(0));
    masked.RenderPano(std::vector<cv::Mat>{lens}, cv::Mat(), pictures[k], 0, cv::Vec4f(0.75f, 0, 2, 1));
  }
  EXPECT_EQ(cv::norm(pictures[1], pictures[0], cv::NORM_INF), 0.0);
  const cv::Rect past(16, 0, 16, grid.height);
  EXPECT_LE(cv::norm(pictures[1](past), WrappedColumnsRemap(lens, mx, my)(past), cv::NORM_INF), 1.0);
}

// The same with two lenses that carry float gains (the per-lens path): both
// lenses see the same place with gains of 1 and weights of a half.
TEST(StitchRender, CropWindowPastTheRightEdgeWrapsAroundForEveryLens) {
  const cv::Size lensSize(200, 150), grid(64, 40);
  const cv::Mat lens = Photo(CV_8U, 3, lensSize);
  cv::Mat mx, my;
  const cv::Mat map = LensMap(grid, lensSize, 19, mx, my);
  auto mc = std::make_shared<MapContainer>();
  cv::vconcat(map, map, mc->map);
  mc->alpha = cv::Mat(grid.height * 2, grid.width, CV_32FC1, cv::Scalar(0.5));
  mc->color_gain_maps = {cv::Mat(grid.height * 2, grid.width, CV_32FC3, cv::Scalar::all(1.0))};
  mc->color_gain_mode = 0;
  mc->cam_mask = cv::Mat(grid, CV_8UC1, cv::Scalar(3));
  mc->lens_count = 2;
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f(-1, -1));
  cv::Mat out(grid.height, grid.width / 2, CV_8UC3, cv::Scalar::all(0));
  sr.RenderPano(std::vector<cv::Mat>{lens, lens}, cv::Mat(), out, 0, cv::Vec4f(0.75f, 0, 2, 1));
  EXPECT_LE(cv::norm(out, WrappedColumnsRemap(lens, mx, my), cv::NORM_INF), 1.0);
}

// Pixels that one lens alone shows with its whole weight sit beside pixels
// that blend both: on map positions with an alpha band of another size,
// lens a has weight 1 and lens b 0 over the left and the right columns,
// both a half in the middle, and the bands between blend by the rescaled
// weights (a blended pixel next to one lens a shows alone must not write
// into it).
TEST(StitchRender, PixelsOfOneLensBesideBlendedPixels) {
  const cv::Size lensSize(300, 220), band(90, 30), alphaBand(46, 16);
  const cv::Mat a = Photo(CV_8U, 3, lensSize);
  cv::Mat b;
  cv::flip(a, b, 1);
  cv::Mat ax, ay, bx, by;
  const cv::Mat ma = LensMap(band, lensSize, 23, ax, ay), mb = LensMap(band, lensSize, 29, bx, by);
  cv::Mat wa(alphaBand, CV_32FC1, cv::Scalar(0.5)), wb(alphaBand, CV_32FC1, cv::Scalar(0.5));
  wa.colRange(0, 20).setTo(1.0);
  wb.colRange(0, 20).setTo(0.0);
  wa.colRange(30, 46).setTo(1.0);
  wb.colRange(30, 46).setTo(0.0);
  auto mc = std::make_shared<MapContainer>();
  cv::vconcat(ma, mb, mc->map);
  cv::vconcat(wa, wb, mc->alpha);
  mc->cam_mask = cv::Mat(band, CV_8UC1, cv::Scalar(3));
  mc->lens_count = 2;
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f(-1, -1));
  cv::Mat out(band, CV_8UC3, cv::Scalar::all(77));
  sr.RenderWindow(std::vector<cv::Mat>{a, b}, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));
  // The weights at each map position, rescaled onto the alpha band.
  cv::Mat pa(band, CV_32FC1), pb(band, CV_32FC1);
  for (int r = 0; r < band.height; ++r)
    for (int c = 0; c < band.width; ++c) {
      const float x = c * float(alphaBand.width - 1) / float(band.width - 1);
      const float y = r * float(alphaBand.height - 1) / float(band.height - 1);
      pa.at<float>(r, c) = Bilinear1(wa, x, y);
      pb.at<float>(r, c) = Bilinear1(wb, x, y);
    }
  cv::Mat ra, rb;
  cv::remap(a, ra, ax, ay, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::remap(b, rb, bx, by, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  const cv::Mat aAlone = ra.colRange(0, 30).clone(), aAloneRight = ra.colRange(70, 90).clone();
  ra.convertTo(ra, CV_32FC3);
  rb.convertTo(rb, CV_32FC3);
  cv::Mat pa3, pb3;
  cv::merge(std::vector<cv::Mat>(3, pa), pa3);
  cv::merge(std::vector<cv::Mat>(3, pb), pb3);
  cv::Mat want = (ra.mul(pa3) + rb.mul(pb3)) / (pa3 + pb3);
  want.convertTo(want, CV_8UC3);
  EXPECT_LE(cv::norm(out, want, cv::NORM_INF), 2.0);
  // Lens a alone on the left and on the right.
  EXPECT_LE(cv::norm(out.colRange(0, 30), aAlone, cv::NORM_INF), 1.0);
  EXPECT_LE(cv::norm(out.colRange(70, 90), aAloneRight, cv::NORM_INF), 1.0);
}

// Colour correction per lens: multiplicative float gains (plain, or applied
// to the sample raised by the maximum) and additive 16-bit offsets.
TEST(StitchRender, ColourGainsCorrectEachLens) {
  struct Gain {
    const char* name;
    cv::Mat gain;
    int mode;
    uchar in, want;
  } cases[] = {{"gain 1.2 on 250", cv::Mat(8, 8, CV_32FC3, cv::Scalar::all(1.2)), 0, 250, 255},
               {"gain 0.5 on 200", cv::Mat(8, 8, CV_32FC3, cv::Scalar::all(0.5)), 0, 200, 100},
               {"raised gain 1.1 on 0", cv::Mat(8, 8, CV_32FC3, cv::Scalar::all(1.1)), 1, 0, 26},
               {"offset -10 on 5", cv::Mat(8, 8, CV_16SC3, cv::Scalar::all(-10)), 1, 5, 0},
               {"offset +10 on 250", cv::Mat(8, 8, CV_16SC3, cv::Scalar::all(10)), 1, 250, 255},
               {"offset +7 on 100", cv::Mat(8, 8, CV_16SC3, cv::Scalar::all(7)), 1, 100, 107}};
  for (const Gain& g : cases) {
    auto mc = OneLens(cv::Mat(8, 8, CV_32FC2, cv::Scalar(0.5, 0.5)));
    mc->color_gain_maps = {g.gain};
    mc->color_gain_mode = g.mode;
    StitchRender sr;
    sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f(-1, -1));
    const cv::Mat lens(10, 10, CV_8UC3, cv::Scalar::all(g.in));
    cv::Mat out(8, 8, CV_8UC3, cv::Scalar::all(3));
    sr.RenderWindow(std::vector<cv::Mat>{lens}, cv::Mat(), out, 0, cv::Vec4f());
    EXPECT_EQ(out.at<cv::Vec3b>(4, 4), cv::Vec3b(g.want, g.want, g.want)) << g.name;
  }
}

// A single-lens panorama reads its lens's band: against cv::remap on that
// band; where the panorama alpha is 0 the caller's pixels stay.
TEST(StitchRender, SingleLensPanoramaReadsItsBand) {
  const cv::Size lensSize(180, 120), grid(72, 36);
  const cv::Mat lens = Photo(CV_16U, 3, lensSize);
  cv::Mat ax, ay, bx, by;
  auto mc = std::make_shared<MapContainer>();
  cv::vconcat(LensMap(grid, lensSize, 14, ax, ay), LensMap(grid, lensSize, 15, bx, by), mc->map);
  mc->lens_count = 2;
  mc->pano_float_map_0 = cv::Mat(grid, CV_32FC1, cv::Scalar(1));
  mc->pano_float_map_0.colRange(0, 4).setTo(0);
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_16, mc, false, cv::Vec2f());
  cv::Mat out(grid, CV_16UC3, cv::Scalar::all(9));
  sr.RenderSinglePano(lens, cv::Mat(), out, 1, 0, cv::Vec4f());
  cv::Mat ref;
  cv::remap(lens, ref, bx, by, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  const cv::Rect shown(4, 0, grid.width - 4, grid.height);
  EXPECT_LE(cv::norm(out(shown), ref(shown), cv::NORM_INF), 1.0);
  EXPECT_EQ(cv::countNonZero(out.colRange(0, 4).reshape(1) != 9), 0);
  // Without the fade every column shows the band, the first one too; a
  // window with a horizontal scale but no vertical one is no window.
  mc->pano_float_map_0 = cv::Mat();
  for (const cv::Vec4f& crop : {cv::Vec4f(), cv::Vec4f(0, 0, 2, 0)}) {
    cv::Mat whole(grid, CV_16UC3, cv::Scalar::all(9));
    sr.RenderSinglePano(lens, cv::Mat(), whole, 1, 0, crop);
    EXPECT_LE(cv::norm(whole, ref, cv::NORM_INF), 1.0) << crop;
  }
  // A destination that is a view into a wider image: the columns beside
  // the view keep their pixels.
  cv::Mat wide(grid.height, grid.width + 2, CV_16UC3, cv::Scalar::all(9));
  cv::Mat view = wide.colRange(1, grid.width + 1);
  sr.RenderSinglePano(lens, cv::Mat(), view, 1, 0, cv::Vec4f());
  EXPECT_LE(cv::norm(view, ref, cv::NORM_INF), 1.0);
  EXPECT_EQ(cv::countNonZero(wide.col(0).reshape(1) != 9), 0);
  EXPECT_EQ(cv::countNonZero(wide.col(grid.width + 1).reshape(1) != 9), 0);
}

// A single-lens panorama fades toward the plane's black value by the
// panorama alpha (read where the panorama is before any turn), adds 0.5
// only while it fades, keeps the caller's pixel where the alpha is 0, and
// caps every channel at the bit type's maximum whatever override is set.
TEST(StitchRender, SingleLensPanoramaFadesCapsAndTurns) {
  // Lens: columns of 200 and 201, so a read at x = 0.7 is 200.7 (200 once
  // truncated). Every band position reads it there.
  cv::Mat lens(2, 2, CV_8UC2);
  lens.col(0).setTo(cv::Scalar::all(200));
  lens.col(1).setTo(cv::Scalar::all(201));
  auto mc = std::make_shared<MapContainer>();
  mc->map = cv::Mat(cv::Size(5, 3), CV_32FC2, cv::Scalar(0.35f, 0.f));
  mc->lens_count = 1;
  mc->pano_float_map_0 = (cv::Mat_<float>(1, 5) << 0.f, 0.5f, 0.25f, 1.f, 1.5f);
  cv::repeat(mc->pano_float_map_0.clone(), 3, 1, mc->pano_float_map_0);
  StitchRender sr;
  sr.Init(vxc::NV12, vxc::BIT_8, mc, false, cv::Vec2f());
  struct Plane {
    int plane;
    uchar want[5];  // per column; 9 is the caller's pixel kept
  } planes[] = {
      // NV12 chroma (plane 1): black 128; 200 * 0.5 + 0.5 * 128 + 0.5 = 164.5.
      {1, {9, 164, 146, 200, 200}},
      // Plane 0: black (0, 128): channel 0 fades to 0.
      {0, {9, 100, 50, 200, 200}},
  };
  for (const Plane& p : planes) {
    cv::Mat out(3, 5, CV_8UC2, cv::Scalar::all(9));
    sr.RenderSinglePano(lens, cv::Mat(), out, 0, p.plane, cv::Vec4f());
    for (int c = 0; c < 5; ++c) EXPECT_EQ(out.at<cv::Vec2b>(1, c)[0], p.want[c]) << p.plane << " column " << c;
    // Channel 1 fades to 128 on both planes.
    EXPECT_EQ(out.at<cv::Vec2b>(2, 1)[1], 164) << p.plane;
    EXPECT_EQ(out.at<cv::Vec2b>(0, 2)[1], 146) << p.plane;
  }
  // 16-bit samples above a 10-bit maximum are capped at 1023; the override
  // of the window renderers plays no part here.
  {
    mc->pano_float_map_0 = cv::Mat();
    const cv::Mat deep(2, 2, CV_16UC1, cv::Scalar(5000));
    sr.Init(vxc::BGR24, vxc::BIT_10, mc, false, cv::Vec2f());
    sr.max_value_override_ = 3000;
    cv::Mat out(3, 5, CV_16UC1, cv::Scalar(9));
    sr.RenderSinglePano(deep, cv::Mat(), out, 0, 0, cv::Vec4f());
    EXPECT_EQ(cv::countNonZero(out != 1023), 0);
    // A panorama of two rows, the fewest it can have, is drawn too.
    cv::Mat two(2, 5, CV_16UC1, cv::Scalar(9));
    sr.RenderSinglePano(deep, cv::Mat(), two, 0, 0, cv::Vec4f());
    EXPECT_EQ(cv::countNonZero(two != 1023), 0);
    sr.max_value_override_ = -1;
  }
  // A quarter turn about the pole moves the picture a quarter of the
  // panorama's width; the fade stays where it was. Judged against OpenCV's
  // remap of the lens through the band read at the turned positions.
  {
    const cv::Size lensSize(120, 90), grid(64, 32);
    const cv::Mat photo = Photo(CV_8U, 3, lensSize);
    auto m = std::make_shared<MapContainer>();
    m->map.create(grid);
    for (int r = 0; r < grid.height; ++r)
      for (int c = 0; c < grid.width; ++c)
        m->map(r, c) = cv::Vec2f((8.f + c) / lensSize.width, (10.f + 2.f * r) / lensSize.height);
    m->lens_count = 1;
    m->sphere_map.create(grid);
    for (int r = 0; r < grid.height; ++r) {
      for (int c = 0; c < grid.width; ++c) {
        const double th = CV_PI * r / (grid.height - 1), ph = 2 * CV_PI - 2 * CV_PI * c / grid.width;
        m->sphere_map(r, c) = cv::Vec3f(static_cast<float>(std::sin(th) * std::cos(ph)),
                                        static_cast<float>(std::sin(th) * std::sin(ph)),
                                        static_cast<float>(std::cos(th)));
      }
    }
    m->pano_float_map_0 = cv::Mat(grid, CV_32FC1, cv::Scalar(1.f));
    m->pano_float_map_0.colRange(0, 8).setTo(0.5f);
    StitchRender s;
    s.Init(vxc::BGR24, vxc::BIT_8, m, false, cv::Vec2f());
    // Rz(+90 degrees) raises the azimuth by a quarter turn, which lowers the
    // panorama column by a quarter of the width.
    const cv::Mat turn = (cv::Mat_<float>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
    cv::Mat out(grid, CV_8UC3, cv::Scalar::all(0));
    s.RenderSinglePano(photo, turn, out, 0, 0, cv::Vec4f());
    cv::Mat mx(grid, CV_32FC1), my(grid, CV_32FC1);
    for (int r = 0; r < grid.height; ++r) {
      for (int c = 0; c < grid.width; ++c) {
        const int src = (c - grid.width / 4 + grid.width) % grid.width;
        mx.at<float>(r, c) = 8.f + src;
        my.at<float>(r, c) = 10.f + 2.f * r;
      }
    }
    cv::Mat ref;
    cv::remap(photo, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // Faded columns: half the sample plus 0.5 over a black of 0.
    cv::Mat refHalf;
    ref.convertTo(refHalf, CV_8UC3, 0.5, 0.5);
    refHalf.colRange(0, 8).copyTo(ref.colRange(0, 8));
    // Away from the poles, where every azimuth is one point; the turned
    // positions carry the sphere map's float error.
    const cv::Rect body(0, 2, grid.width, grid.height - 4);
    EXPECT_LE(cv::norm(out(body), ref(body), cv::NORM_INF), 2.0);
  }
  // A crop window (0.25, 0, 2, 1) over an output half the band's width
  // shows the band's middle half; with (0.75, 0, 2, 1) the columns past the
  // right edge come round from the left.
  {
    const cv::Size lensSize(120, 90), grid(64, 32);
    const cv::Mat photo = Photo(CV_8U, 3, lensSize);
    cv::Mat mx, my;
    auto m = std::make_shared<MapContainer>();
    m->map = LensMap(grid, lensSize, 21, mx, my);
    m->lens_count = 1;
    StitchRender s;
    s.Init(vxc::BGR24, vxc::BIT_8, m, false, cv::Vec2f());
    for (const cv::Vec4f& crop : {cv::Vec4f(0.25f, 0, 2, 1), cv::Vec4f(0.75f, 0, 2, 1)}) {
      cv::Mat out(cv::Size(grid.width / 2, grid.height), CV_8UC3, cv::Scalar::all(0));
      s.RenderSinglePano(photo, cv::Mat(), out, 0, 0, crop);
      // Band columns ox + i (modulo the width) on the band's own rows, then
      // the lens image at those positions.
      const int ox = static_cast<int>(crop[0] * grid.width);
      cv::Mat bx(out.size(), CV_32FC1), by(out.size(), CV_32FC1);
      for (int r = 0; r < out.rows; ++r)
        for (int c = 0; c < out.cols; ++c) {
          bx.at<float>(r, c) = static_cast<float>(ox + c);
          by.at<float>(r, c) = static_cast<float>(r);
        }
      cv::Mat px, py, ref;
      cv::remap(mx, px, bx, by, cv::INTER_LINEAR, cv::BORDER_WRAP);
      cv::remap(my, py, bx, by, cv::INTER_LINEAR, cv::BORDER_WRAP);
      cv::remap(photo, ref, px, py, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      EXPECT_LE(cv::norm(out, ref, cv::NORM_INF), 1.0) << crop;
    }
  }
}

cv::Mat Snapshot(const cv::Mat& m) { return m.clone(); }

// Inputs whose sizes, indices or rectangles do not fit are refused and the
// outputs keep what they held (the sanitised build of this test shows no
// read or write beside them).
TEST(StitchRender, RefusesInputsThatDoNotFit) {
  const cv::Size lensSize(64, 48), window(32, 24);
  const cv::Mat lens = Photo(CV_8U, 3, lensSize);
  cv::Mat mx, my;
  const cv::Mat map = LensMap(window, lensSize, 9, mx, my);
  struct Case {
    const char* name;
    std::function<void(MapContainer&, StitchRender&, cv::Vec4f&, int&, cv::Mat&)> spoil;
  } cases[] = {
      {"cam mask smaller", [](MapContainer& c, StitchRender&, cv::Vec4f&, int&, cv::Mat&) { c.cam_mask = c.cam_mask(cv::Rect(0, 0, 3, 3)).clone(); }},
      {"no alpha", [](MapContainer& c, StitchRender&, cv::Vec4f&, int&, cv::Mat&) { c.alpha.release(); }},
      {"gain plane missing", [](MapContainer& c, StitchRender&, cv::Vec4f&, int& plane, cv::Mat&) {
         c.color_gain_maps = {cv::Mat(c.map.size(), CV_32FC3, cv::Scalar::all(1))};
         plane = 3;
       }},
      {"gain smaller", [](MapContainer& c, StitchRender&, cv::Vec4f&, int&, cv::Mat&) {
         c.color_gain_maps = {cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(1))};
       }},
      {"rotation 2x2", [](MapContainer& c, StitchRender&, cv::Vec4f&, int&, cv::Mat& rot) {
         rot = cv::Mat::eye(2, 2, CV_32F);
         c.sphere_map = cv::Mat(c.map.size(), CV_32FC3, cv::Scalar(0, 0, 1));
       }},
      {"rotation without sphere map", [](MapContainer&, StitchRender&, cv::Vec4f&, int&, cv::Mat& rot) { rot = cv::Mat::eye(3, 3, CV_32F); }},
      {"crop of one row", [](MapContainer&, StitchRender&, cv::Vec4f& crop, int&, cv::Mat&) { crop = cv::Vec4f(0, 0, 1, 0.01f); }},
      {"crop not a number", [](MapContainer&, StitchRender&, cv::Vec4f& crop, int&, cv::Mat&) { crop = cv::Vec4f(NAN, 0, 1, 1); }},
      {"no container", [](MapContainer&, StitchRender& sr, cv::Vec4f&, int&, cv::Mat&) { sr.Init(vxc::BGR24, vxc::BIT_8, nullptr, false, cv::Vec2f()); }},
  };
  for (const Case& c : cases) {
    auto mc = OneLens(map);
    StitchRender sr;
    sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f(-1, -1));
    cv::Vec4f crop(0, 0, 0, 0);
    int plane = 0;
    cv::Mat rot;
    c.spoil(*mc, sr, crop, plane, rot);
    cv::Mat out(window, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat before = Snapshot(out);
    // A gain entry smaller than the lens maps is OpenCV's region error when
    // its bands are cut, which reaches the caller; the rest are refused with
    // a log line.
    if (std::string(c.name) == "gain smaller") {
      EXPECT_THROW(sr.RenderWindow(std::vector<cv::Mat>{lens}, rot, out, plane, crop), cv::Exception);
      EXPECT_THROW(sr.RenderPano(std::vector<cv::Mat>{lens}, rot, out, plane, crop), cv::Exception);
    } else {
      sr.RenderWindow(std::vector<cv::Mat>{lens}, rot, out, plane, crop);
      sr.RenderPano(std::vector<cv::Mat>{lens}, rot, out, plane, crop);
    }
    EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0.0) << c.name;
  }
  // A 16-bit destination for 8-bit lens images, a 4-channel destination.
  {
    StitchRender sr;
    sr.Init(vxc::BGR24, vxc::BIT_8, OneLens(map), false, cv::Vec2f());
    cv::Mat deep(window, CV_16UC3, cv::Scalar::all(9)), four(window, CV_8UC4, cv::Scalar::all(9));
    sr.RenderWindow(std::vector<cv::Mat>{lens}, cv::Mat(), deep, 0, cv::Vec4f());
    sr.RenderWindow(std::vector<cv::Mat>{lens}, cv::Mat(), four, 0, cv::Vec4f());
    sr.RenderWindow(lens, cv::Mat(), deep, 0, cv::Vec4f());  // a single matrix is not a lens list
    EXPECT_EQ(cv::countNonZero(deep.reshape(1) != 9), 0);
    EXPECT_EQ(cv::countNonZero(four.reshape(1) != 9), 0);
  }
  // Single-lens panoramas: a lens index whose band leaves the maps is
  // OpenCV's region error, which reaches the caller; no lens bands at all.
  for (int index : {-1, 1, 5}) {
    auto mc = OneLens(map);
    StitchRender sr;
    sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f());
    cv::Mat out(window, CV_8UC3, cv::Scalar::all(4));
    EXPECT_THROW(sr.RenderSinglePano(lens, cv::Mat(), out, index, 0, cv::Vec4f()), cv::Exception) << index;
    mc->lens_count = 0;
    sr.RenderSinglePano(lens, cv::Mat(), out, 0, 0, cv::Vec4f());
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 4), 0) << index;
  }
  // Single-lens panoramas of one row, by the destination or by the crop
  // window: a virtual panorama needs two rows.
  {
    auto mc = OneLens(map);
    StitchRender sr;
    sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f());
    cv::Mat row(1, window.width, CV_8UC3, cv::Scalar::all(4)), out(window, CV_8UC3, cv::Scalar::all(4));
    sr.RenderSinglePano(lens, cv::Mat(), row, 0, 0, cv::Vec4f());
    sr.RenderSinglePano(lens, cv::Mat(), out, 0, 0, cv::Vec4f(0, 0, 1, 0.01f));
    EXPECT_EQ(cv::countNonZero(row.reshape(1) != 4), 0);
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 4), 0);
  }
  // Belts: index, rectangle, crop, output regions and channel counts.
  struct BeltCase {
    const char* name;
    int index;
    cv::Rect roi, crop;
    std::vector<cv::Rect> regions;
    int channels;
  } belts[] = {{"index past the rectangles", 3, {0, 0, 8, 8}, {}, {}, 3},
               {"negative index", -1, {0, 0, 8, 8}, {}, {}, 3},
               {"rectangle outside the maps", 0, {20, 20, 30, 30}, {}, {}, 3},
               {"crop outside the rectangle", 0, {0, 0, 8, 8}, {4, 4, 8, 8}, {}, 3},
               {"region outside the output", 0, {0, 0, 8, 8}, {}, {cv::Rect(0, 0, 20, 20)}, 3}};
  for (const BeltCase& b : belts) {
    auto mc = std::make_shared<MapContainer>();
    mc->vec2_map_2 = cv::Mat(24, 24, CV_32FC2, cv::Scalar(0.5, 0.5));
    mc->vec2_map_3 = mc->vec2_map_2.clone();
    mc->belt_rois = {b.roi, b.roi};
    mc->belt_rect = b.crop;
    StitchRender sr;
    sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f());
    cv::Mat img(lensSize, CV_8UC(b.channels), cv::Scalar::all(50));
    cv::Mat o1(8, 8, CV_8UC3, cv::Scalar::all(6)), o2 = o1.clone();
    // A rectangle or crop outside its frame is OpenCV's region error, which
    // reaches the caller; the rest are refused with a log line.
    const bool regionError = std::string(b.name).rfind("rectangle outside", 0) == 0 ||
                             std::string(b.name).rfind("crop outside", 0) == 0;
    if (regionError) {
      EXPECT_THROW(sr.RenderBelt(std::vector<cv::Mat>{img, img}, o1, o2, b.index, cv::Size(8, 8), b.regions),
                   cv::Exception)
          << b.name;
    } else {
      EXPECT_NO_THROW(sr.RenderBelt(std::vector<cv::Mat>{img, img}, o1, o2, b.index, cv::Size(8, 8), b.regions))
          << b.name;
    }
    EXPECT_EQ(o1.type(), CV_8UC3) << b.name;
    EXPECT_EQ(cv::countNonZero(o1.reshape(1) != 6), 0) << b.name;
    EXPECT_EQ(cv::countNonZero(o2.reshape(1) != 6), 0) << b.name;
  }
}

// The element type comes from the first lens image: a depth other than 8 or
// 16 bits renders nothing, and so does a list whose other lenses have
// another type than the first (read as the first lens's type they would be
// read past their rows or as the wrong samples). Two 8-bit lenses on the
// same maps do render.
TEST(StitchRender, LensListsOfOtherOrMixedDepthsRenderNothing) {
  const cv::Size lensSize(64, 48), window(32, 24);
  cv::Mat mx, my;
  const cv::Mat band = LensMap(window, lensSize, 5, mx, my);
  auto mc = std::make_shared<MapContainer>();
  cv::vconcat(band, band, mc->map);
  mc->alpha = cv::Mat(mc->map.size(), CV_32FC1, cv::Scalar(0.5));
  mc->cam_mask = cv::Mat(window, CV_8UC1, cv::Scalar(3));
  mc->lens_count = 2;
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f(-1, -1));
  const cv::Mat b8 = Photo(CV_8U, 3, lensSize), b16 = Photo(CV_16U, 3, lensSize);
  cv::Mat f32;
  b8.convertTo(f32, CV_32F, 1.0 / 255);
  const struct {
    const char* name;
    cv::Mat first, second;
    int dstType;
    bool renders;
  } cases[] = {
      {"8-bit lenses", b8, b8, CV_8UC3, true},
      {"16-bit lenses", b16, b16, CV_16UC3, true},
      {"float lenses", f32, f32, CV_8UC3, false},
      {"float first lens", f32, b8, CV_8UC3, false},
      {"16-bit first lens, 8-bit second", b16, b8, CV_16UC3, false},
      {"8-bit first lens, 16-bit second", b8, b16, CV_8UC3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool pano : {false, true}) {
      cv::Mat out(window, c.dstType, cv::Scalar::all(9));
      const std::vector<cv::Mat> lenses{c.first, c.second};
      if (pano) {
        sr.RenderPano(lenses, cv::Mat(), out, 0, cv::Vec4f());
      } else {
        sr.RenderWindow(lenses, cv::Mat(), out, 0, cv::Vec4f());
      }
      const int untouched = static_cast<int>(out.total()) * 3 - cv::countNonZero(out.reshape(1) != 9);
      if (c.renders) {
        EXPECT_LT(untouched, static_cast<int>(out.total())) << pano;
      } else {
        EXPECT_EQ(untouched, static_cast<int>(out.total()) * 3) << pano;
      }
    }
  }
}

TEST(StitchRender, SplitsCombinedFramesAndKnowsItsValueTables) {
  std::vector<cv::Mat> l;
  StitchRender::ProcessInputFisheyes(std::vector<cv::Mat>{cv::Mat(961, 1920, CV_8UC1)}, l, true,
                                     vxc::stitcher::kFisheyeTopBottom);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].size(), cv::Size(1920, 480));
  StitchRender::ProcessInputFisheyes(std::vector<cv::Mat>{cv::Mat(960, 1921, CV_8UC1)}, l, true,
                                     vxc::stitcher::kFisheyeSideBySide);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].size(), cv::Size(960, 960));
  StitchRender::ProcessInputFisheyes(cv::Mat(4, 4, CV_8UC1), l, true, vxc::stitcher::kFisheyeSideBySide);
  EXPECT_TRUE(l.empty());
  // The value tables: maximum, conversion rate and, for the two formats
  // with a chroma level, the black of every plane.
  struct Depth {
    vxc::eBitType bits;
    double max;
    float rate;
  } depths[] = {{vxc::BIT_8, 255, 1.f},     {vxc::BIT_10, 1023, 0.25f},
                {vxc::BIT_12, 4095, 0.0625f}, {vxc::BIT_16, 65535, 1.f},
                {static_cast<vxc::eBitType>(5), 255, 1.f}, {static_cast<vxc::eBitType>(0), 255, 1.f}};
  for (const Depth& d : depths) {
    EXPECT_EQ(StitchRender::GetMaxVal(d.bits), cv::Scalar(d.max, d.max, d.max, 0)) << d.bits;
    EXPECT_EQ(StitchRender::GetColorBitConvertRate(d.bits), d.rate) << d.bits;
    const double c = (d.max + 1) / 2;
    for (const vxc::ePixelFormat f : {vxc::YUV420, vxc::NV12}) {
      EXPECT_EQ(StitchRender::GetBlackVal(f, d.bits, 0), cv::Scalar(0, c, c, 0)) << d.bits;
      EXPECT_EQ(StitchRender::GetBlackVal(f, d.bits, 1), cv::Scalar(c, c, c, 0)) << d.bits;
      EXPECT_EQ(StitchRender::GetBlackVal(f, d.bits, 2), cv::Scalar(c, c, c, 0)) << d.bits;
      EXPECT_EQ(StitchRender::GetBlackVal(f, d.bits, 3), cv::Scalar(0, c, c, 0)) << d.bits;
    }
    for (const vxc::ePixelFormat f : {vxc::BGR24, vxc::YV12, vxc::NV21, vxc::YUV444})
      for (int plane = 0; plane < 3; ++plane) EXPECT_EQ(StitchRender::GetBlackVal(f, d.bits, plane), cv::Scalar::all(0));
  }
  const cv::Mat mask = (cv::Mat_<uchar>(2, 3) << 1, 0, 2, 0, 4, 0);
  EXPECT_EQ(StitchRender::GetCamIndex(mask, 2, 0), 2);
  EXPECT_EQ(StitchRender::GetCamIndex(mask, 3, 0), 5);  // the width is column 0 again
  // Off the map: a column left of it comes round from the right, a row
  // below it is the last row; a map that is not 8-bit has no lens bits.
  const cv::Mat bits = (cv::Mat_<uchar>(2, 3) << 1, 16, 2, 32, 4, 8);
  EXPECT_EQ(StitchRender::GetCamIndex(bits, -1, 0), 2 | 8);
  EXPECT_EQ(StitchRender::GetCamIndex(bits, 1, 5), 4 | 8);
  EXPECT_EQ(StitchRender::GetCamIndex(bits, 1, -3), 16 | 2 | 4 | 8);
  EXPECT_EQ(StitchRender::GetCamIndex(cv::Mat(2, 3, CV_16UC1, cv::Scalar(5)), 0, 0), 0);
  EXPECT_EQ(StitchRender::GetCamIndex(cv::Mat(), 0, 0), 0);
  // A direction map that is not three floats per pixel leaves the position.
  float x = 3.f, y = 2.f;
  const cv::Mat turn = cv::Mat::eye(3, 3, CV_32FC1);
  StitchRender::RotPanoCoord(turn, cv::Mat(4, 8, CV_32FC1, cv::Scalar(0.5f)), x, y);
  EXPECT_EQ(3.f, x);
  EXPECT_EQ(2.f, y);
  StitchRender::RotPanoCoord(turn, cv::Mat(), x, y);
  EXPECT_EQ(3.f, x);
  // So does a turn that is not a 3 x 3 float matrix, with a direction map
  // that could be read.
  const cv::Mat dirs(4, 8, CV_32FC3, cv::Scalar(0, 0, 1));
  for (const cv::Mat& bad : {cv::Mat(cv::Mat::eye(3, 3, CV_64FC1)), cv::Mat(cv::Mat::eye(2, 2, CV_32FC1))}) {
    x = 3.f;
    y = 2.f;
    StitchRender::RotPanoCoord(bad, dirs, x, y);
    EXPECT_EQ(3.f, x) << bad.rows << "x" << bad.cols;
    EXPECT_EQ(2.f, y) << bad.rows << "x" << bad.cols;
  }
  // A turn moves the direction the map holds (its length aside); the new
  // position is that direction's azimuth and polar angle on the map grid.
  const cv::Vec3f d0(0.6f, -1.f, 1.6f);
  const float ca = std::cos(0.4f), sa = std::sin(0.4f), cb = std::cos(-0.7f), sb = std::sin(-0.7f);
  const cv::Mat rx = (cv::Mat_<float>(3, 3) << 1, 0, 0, 0, ca, -sa, 0, sa, ca);
  const cv::Mat rz = (cv::Mat_<float>(3, 3) << cb, -sb, 0, sb, cb, 0, 0, 0, 1);
  const cv::Mat rot = rx * rz;
  const cv::Mat e = rot * cv::Mat(d0);
  const double ex = e.at<float>(0), ey = e.at<float>(1), ez = e.at<float>(2);
  const double n = std::sqrt(ex * ex + ey * ey + ez * ez);
  const double phi = std::fmod(std::atan2(ey, ex) + 2 * CV_PI, 2 * CV_PI);
  x = 3.f;
  y = 2.f;
  StitchRender::RotPanoCoord(rot, cv::Mat(4, 8, CV_32FC3, cv::Scalar(d0[0], d0[1], d0[2])), x, y);
  EXPECT_NEAR(x, (2 * CV_PI - phi) / (2 * CV_PI) * 8, 1e-4);
  EXPECT_NEAR(y, std::acos(ez / n) / CV_PI * 3, 1e-4);
}

}  // namespace
