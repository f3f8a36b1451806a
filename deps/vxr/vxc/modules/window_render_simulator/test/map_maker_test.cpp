// The render-window map maker: its checks and cache, and a gnomonic window
// drawn through its maps against ffmpeg's v360 flat view of the same
// equirectangular photograph.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "flow_oracle_support.h"
#include "llog/log_capture.h"
#include "map_maker_test_support.h"
#include "window_render_simulator/map_maker_render.h"
#include "window_render_simulator/map_maker_revisions.h"
#include "window_render_simulator/stitch_render.h"

namespace {

using namespace vxc::stitcher;
using maptest::IdentityLensMap;
using maptest::Window;
const std::string kMakerOracle = WRS_TEST_DIR "/wrs_oracle.py";

TEST(MapMaker, RefusesWindowsItCannotProject) {
  MapMakerRender mk;
  std::vector<cv::Mat> maps, alphas;
  std::vector<std::vector<cv::Mat>> gains;
  const std::vector<cv::Mat> lens{IdentityLensMap(32, 16)};
  crv::testing::LogCapture log;
  EXPECT_EQ(mk.CalcRenderMaps(RenderWindowParams(), lens, {}, {}, maps, alphas, gains, 8, 6, -1, -1, false, false).code_,
            -5);
  EXPECT_TRUE(log.ContainsError("render projection type is not supported!"));
  MapMakerRender outside;
  EXPECT_EQ(outside.CalcRenderMaps(Window(90, 60, 8, 6, kStereographic), lens, {}, {}, maps, alphas, gains, 8, 6, -1,
                                   -1, false, true)
                .code_,
            -11);
  EXPECT_TRUE(maps.empty());
  // Sizes that cannot be made fail with invalid param instead of throwing.
  EXPECT_EQ(mk.CalcRenderMaps(Window(90, 60, 8, 6, kStereographic), lens, {}, {}, maps, alphas, gains, -4, 6, -1, -1,
                              false, false)
                .code_,
            -10);
  EXPECT_EQ(mk.CalcRenderMaps(Window(90, 60, 8, 6, kStereographic), lens, {lens[0]}, {}, maps, alphas, gains, 8, 6,
                              -3, 5, false, false)
                .code_,
            -10);
  // No lens maps at all are refused. An empty first one is refused by the
  // steps that read it: the panorama direction map of its size when one of
  // another size was made, otherwise (a panorama without pixels has its
  // direction map already) the remap of the empty lens map.
  auto noLens = [&](MapMakerRender& m, const std::vector<cv::Mat>& none) {
    return m.CalcRenderMaps(Window(90, 60, 8, 6, kStereographic), none, {}, {}, maps, alphas, gains, 8, 6, -1, -1,
                            true, false);
  };
  EXPECT_EQ(noLens(mk, {}).code_, -10);
  EXPECT_EQ(noLens(mk, {}).message_, "lensMaps.empty()");
  EXPECT_EQ(noLens(mk, {cv::Mat()}).code_, -10);
  EXPECT_EQ(noLens(mk, {cv::Mat()}).message_, "map_width <= 0 || map_height <= 1");
  {
    MapMakerRender fresh;
    crv::testing::LogCapture quiet;
    EXPECT_EQ(fresh.InitPano2SphereMap(0, 0).code_, 0);
    EXPECT_EQ(quiet.Text().find("InitPano2SphereMap"), std::string::npos) << quiet.Text();
    const vxc::aError e = noLens(fresh, {cv::Mat()});
    EXPECT_EQ(e.code_, -10);
    EXPECT_EQ(e.message_, "src.empty()");
    EXPECT_TRUE(quiet.ContainsError("vxc: -10:invalid param src.empty()")) << quiet.Text();
  }
  cv::Mat m;
  EXPECT_EQ(mk.CalcPano2SphereMap(m, 4, 1).code_, -10);
  EXPECT_EQ(mk.CalcPano2SphereMap(m, 0, 5).code_, -10);
  EXPECT_TRUE(log.ContainsError("vxc: CalcPano2SphereMap: map_width <= 0 || map_height <= 1"));
  // A panorama of one column and two rows is the smallest there is: its
  // column is the +x meridian, from the +z pole to the -z pole.
  ASSERT_EQ(mk.CalcPano2SphereMap(m, 1, 2).code_, 0);
  ASSERT_EQ(m.size(), cv::Size(1, 2));
  EXPECT_LT(cv::norm(m.at<cv::Vec3f>(0, 0) - cv::Vec3f(0, 0, 1)), 1e-6);
  EXPECT_LT(cv::norm(m.at<cv::Vec3f>(1, 0) - cv::Vec3f(0, 0, -1)), 1e-6);
  // Width 4 and height 3: the equator's four meridians.
  ASSERT_EQ(mk.CalcPano2SphereMap(m, 4, 3).code_, 0);
  const cv::Vec3f equator[4] = {{1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 1, 0}};
  for (int c = 0; c < 4; ++c) EXPECT_LT(cv::norm(m.at<cv::Vec3f>(1, c) - equator[c]), 1e-6) << c;
}

// The panorama direction map is made again whenever the panorama's width or
// height changes, and kept while both stay.
TEST(MapMaker, PanoramaDirectionMapFollowsTheLensMapsSize) {
  const cv::Size sizes[][2] = {{{8, 4}, {16, 4}}, {{8, 4}, {8, 6}}, {{8, 4}, {12, 7}}, {{8, 4}, {8, 4}}};
  for (const auto& change : sizes) {
    SCOPED_TRACE(std::to_string(change[1].width) + " x " + std::to_string(change[1].height));
    MapMakerRender mk;
    ASSERT_EQ(mk.InitPano2SphereMap(change[0].width, change[0].height).code_, 0);
    const uchar* first = mk.pano2sphere_map_.data;
    ASSERT_EQ(mk.InitPano2SphereMap(change[1].width, change[1].height).code_, 0);
    cv::Mat want;
    ASSERT_EQ(mk.CalcPano2SphereMap(want, change[1].width, change[1].height).code_, 0);
    ASSERT_EQ(mk.pano2sphere_map_.size(), change[1]);
    EXPECT_EQ(cv::norm(cv::Mat(mk.pano2sphere_map_), want, cv::NORM_INF), 0.0);
    if (change[0] == change[1]) EXPECT_EQ(mk.pano2sphere_map_.data, first);
  }
}

// The cached render map is keyed by the fields of view, distance, window
// size and projection: changing only the Panini blend weight or the rotation
// reuses it, changing the window's width rebuilds it. Asking for another
// render size also rebuilds it (a map of the old size would be handed out).
TEST(MapMaker, CacheKeyIsTheWindowNotTheBlendWeight) {
  MapMakerRender mk;
  std::vector<cv::Mat> maps, alphas;
  std::vector<std::vector<cv::Mat>> gains;
  const std::vector<cv::Mat> lens{IdentityLensMap(64, 32)};
  RenderWindowParams p = Window(100, 70, 16, 12, kPanini);
  p.distance = 1.f;
  p.paniniWeight = 0.3f;
  ASSERT_EQ(mk.CalcRenderMaps(p, lens, {}, {}, maps, alphas, gains, 16, 12, -1, -1, false, false).code_, 0);
  const cv::Mat first = mk.render2pano_map_.clone();
  const uchar* data = mk.render2pano_map_.data;
  p.paniniWeight = 0.8f;
  ASSERT_EQ(mk.CalcRenderMaps(p, lens, {}, {}, maps, alphas, gains, 16, 12, -1, -1, false, false).code_, 0);
  EXPECT_EQ(mk.render2pano_map_.data, data);
  EXPECT_EQ(cv::norm(first, mk.render2pano_map_, cv::NORM_INF), 0.0);
  EXPECT_EQ(mk.render_params_.paniniWeight, 0.8f);
  // A fresh maker with the new weight makes another map: the weight does
  // shape the map, the cache just does not look at it.
  MapMakerRender fresh;
  ASSERT_EQ(fresh.CalcRenderMaps(p, lens, {}, {}, maps, alphas, gains, 16, 12, -1, -1, false, false).code_, 0);
  EXPECT_GT(cv::norm(fresh.render2pano_map_, first, cv::NORM_INF), 1e-3);
  mk.UpdateRotationInRenderWindowParams(cv::Mat(), p, 10, 0, 0);
  ASSERT_EQ(mk.CalcRenderMaps(p, lens, {}, {}, maps, alphas, gains, 16, 12, -1, -1, false, false).code_, 0);
  EXPECT_EQ(mk.render2pano_map_.data, data);
  p.width = 18;
  ASSERT_EQ(mk.CalcRenderMaps(p, lens, {}, {}, maps, alphas, gains, 16, 12, -1, -1, false, false).code_, 0);
  EXPECT_NE(mk.render2pano_map_.data, data);
  ASSERT_EQ(mk.CalcRenderMaps(p, lens, {}, {}, maps, alphas, gains, 20, 10, -1, -1, false, false).code_, 0);
  EXPECT_EQ(mk.render2pano_map_.size(), cv::Size(20, 10));
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].size(), cv::Size(20, 10));
}

// A maker called again with inputs that hold the same values hands back the
// maps it made (it does not make them again); an input changed in place
// between two calls, at a pixel the window reads, gives the maps a fresh
// maker makes from the changed inputs; a change where the window does not
// read gives them too (with or without making them again).
struct InPlaceInputs {
  std::vector<cv::Mat> lens, alphas;
  std::vector<std::vector<cv::Mat>> gains;
  cv::Mat renderMap;
  RenderWindowParams p;
  MapMakerRender* mk = nullptr;
  std::vector<cv::Mat>* outMaps = nullptr;
};

struct InPlaceChange {
  const char* name;
  bool remade;  // the maps must be made again (and differ from the first)
  std::function<void(InPlaceInputs&)> apply;
};

TEST(MapMaker, InputsChangedInPlaceGiveTheMapsOfAFreshMaker) {
  const int pw = 256, ph = 128, ww = 64, wh = 48;
  // The window's positions: a stereographic view of a quarter turn.
  cv::Mat window;
  {
    MapMakerRender tmp;
    ASSERT_EQ(tmp.CalcRender2PanoMap(window, ww, wh, Window(60, 45, ww, wh, kStereographic), false).code_, 0);
  }
  // Where the window's centre reads, and a pixel half a turn away from it.
  const cv::Vec2f centre = window.at<cv::Vec2f>(wh / 2, ww / 2);
  const cv::Point seen(static_cast<int>(centre[0] * pw), static_cast<int>(centre[1] * (ph - 1)));
  const cv::Point unseen((seen.x + pw / 2) % pw, ph - 1 - seen.y);
  auto bump2 = [](cv::Mat& m, cv::Point at) { m.at<cv::Vec2f>(at) += cv::Vec2f(0.25f, -0.125f); };
  const InPlaceChange changes[] = {
      {"nothing", false, [](InPlaceInputs&) {}},
      {"lens 0 where the window reads", true,
       [&](InPlaceInputs& in) { bump2(in.lens[0], seen + cv::Point(1, 0)); }},
      {"lens 1 where the window reads", true,
       [&](InPlaceInputs& in) { bump2(in.lens[1], seen); }},
      {"lens 0 where the window does not read", false,
       [&](InPlaceInputs& in) { bump2(in.lens[0], unseen); }},
      {"alpha 0 where the window reads", true,
       [&](InPlaceInputs& in) { in.alphas[0].at<float>(seen) = 0.03f; }},
      {"alpha 1 where the window reads", true,
       [&](InPlaceInputs& in) { in.alphas[1].at<float>(seen) = 0.97f; }},
      {"colour gain where the window reads", true,
       [&](InPlaceInputs& in) { in.gains[1][0].at<short>(seen) += 700; }},
      {"one render map position", true,
       [&](InPlaceInputs& in) { in.renderMap.at<cv::Vec2f>(wh / 2, ww / 2) += cv::Vec2f(0.01f, 0.02f); }},
      {"the invalid map value", true,
       [](InPlaceInputs& in) { in.mk->SetInvalidMapValue(cv::Vec2f(-2.f, -2.f), true); }},
      {"the invalid map value's first component", true,
       [](InPlaceInputs& in) { in.mk->SetInvalidMapValue(cv::Vec2f(-2.f, -1.f), true); }},
      {"a rotation element", true,
       [](InPlaceInputs& in) { in.p.rotation.at<float>(0, 1) += 0.05f; }},
      {"an output matrix replaced by the caller", true,
       [](InPlaceInputs& in) { (*in.outMaps)[1] = cv::Mat(); }},
  };
  for (const InPlaceChange& ch : changes) {
    SCOPED_TRACE(ch.name);
    cv::Mat l0(ph, pw, CV_32FC2), l1(ph, pw, CV_32FC2), a0(ph, pw, CV_32FC1), g(ph, pw, CV_16SC1);
    cv::randu(l0, 0.0, 1.0);
    cv::randu(l1, 0.0, 1.0);
    cv::randu(a0, 0.0, 1.0);
    cv::randu(g, -2000, 2000);
    // One corner the window reads holds the miss marker.
    l0.at<cv::Vec2f>(seen) = cv::Vec2f(-1.f, -1.f);
    InPlaceInputs in;
    in.lens = {l0, l1};
    in.alphas = {a0, 1.0 - a0};
    in.gains = {{g.clone()}, {g.clone()}};
    in.renderMap = window.clone();
    in.p = Window(60, 45, ww, wh, kStereographic);
    if (std::string(ch.name) == "a rotation element") in.p.rotation = cv::Mat::eye(3, 3, CV_32FC1);
    MapMakerRender mk;
    mk.SetInvalidMapValue(cv::Vec2f(-1.f, -1.f), true);
    std::vector<cv::Mat> maps, outAlphas;
    std::vector<std::vector<cv::Mat>> outGains;
    in.mk = &mk;
    in.outMaps = &maps;
    auto calc = [&in](MapMakerRender& m, std::vector<cv::Mat>& om, std::vector<cv::Mat>& oa,
                      std::vector<std::vector<cv::Mat>>& og) {
      m.SetRender2PanoMap(in.renderMap, true);
      return m.CalcRenderMaps(in.p, in.lens, in.alphas, in.gains, om, oa, og, in.renderMap.cols, in.renderMap.rows,
                              in.renderMap.cols, in.renderMap.rows, false, true)
          .code_;
    };
    ASSERT_EQ(calc(mk, maps, outAlphas, outGains), 0);
    ASSERT_EQ(maps.size(), 2u);
    ASSERT_EQ(outGains.size(), 2u);
    const std::vector<cv::Mat> firstMaps{maps[0].clone(), maps[1].clone()};
    const std::vector<cv::Mat> firstAlphas{outAlphas[0].clone(), outAlphas[1].clone()};
    const cv::Mat firstGain = outGains[1][0].clone();
    const uint64_t made = MapMakerRevisions::MapsMade(mk);
    ch.apply(in);
    ASSERT_EQ(calc(mk, maps, outAlphas, outGains), 0);
    if (ch.remade) {
      EXPECT_GT(MapMakerRevisions::MapsMade(mk), made);
    } else if (std::string(ch.name) == "nothing") {
      EXPECT_EQ(MapMakerRevisions::MapsMade(mk), made);
    }
    MapMakerRender fresh;
    fresh.SetInvalidMapValue(mk.invalid_map_value_, true);
    std::vector<cv::Mat> fm, fa;
    std::vector<std::vector<cv::Mat>> fg;
    ASSERT_EQ(calc(fresh, fm, fa, fg), 0);
    double changed = 0;
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(maps[k].size(), fm[k].size());
      EXPECT_EQ(cv::norm(maps[k], fm[k], cv::NORM_INF), 0.0) << "lens map " << k;
      EXPECT_EQ(cv::norm(outAlphas[k], fa[k], cv::NORM_INF), 0.0) << "alpha " << k;
      EXPECT_EQ(cv::norm(outGains[k][0], fg[k][0], cv::NORM_INF), 0.0) << "gain " << k;
      changed += cv::norm(maps[k], firstMaps[k], cv::NORM_INF) + cv::norm(outAlphas[k], firstAlphas[k], cv::NORM_INF);
    }
    changed += cv::norm(outGains[1][0], firstGain, cv::NORM_INF);
    if (ch.remade && std::string(ch.name) != "an output matrix replaced by the caller") {
      EXPECT_GT(changed, 0.0);
    }
    if (!ch.remade) {
      EXPECT_EQ(changed, 0.0);
    }
  }
}

// The window maps belong to the caller, who may write into them: called
// again with the same inputs, the maker hands back the maps as a fresh maker
// makes them, whichever output was written and whether the render map was
// handed in or made.
TEST(MapMaker, OutputsWrittenByTheCallerAreMadeAgain) {
  const int pw = 128, ph = 64, ww = 32, wh = 24;
  cv::Mat l0(ph, pw, CV_32FC2), l1(ph, pw, CV_32FC2), a0(ph, pw, CV_32FC1), g(ph, pw, CV_16SC1);
  cv::randu(l0, 0.0, 1.0);
  cv::randu(l1, 0.0, 1.0);
  cv::randu(a0, 0.0, 1.0);
  cv::randu(g, -2000, 2000);
  const std::vector<cv::Mat> lens{l0, l1}, alphas{a0, 1.0 - a0};
  const std::vector<std::vector<cv::Mat>> gains{{g}, {g.clone()}};
  const RenderWindowParams p = Window(60, 45, ww, wh, kStereographic);
  cv::Mat window;
  {
    MapMakerRender tmp;
    ASSERT_EQ(tmp.CalcRender2PanoMap(window, ww, wh, p, false).code_, 0);
  }
  struct Out {
    std::vector<cv::Mat> maps, alphas;
    std::vector<std::vector<cv::Mat>> gains;
  };
  const struct {
    const char* name;
    std::function<void(Out&)> write;
  } writes[] = {
      {"lens 1's map", [](Out& o) { o.maps[1].at<cv::Vec2f>(3, 5) += cv::Vec2f(0.5f, 0.25f); }},
      {"lens 0's alpha", [](Out& o) { o.alphas[0].setTo(cv::Scalar(0.5f)); }},
      {"lens 1's gain", [](Out& o) { o.gains[1][0].at<short>(wh - 1, ww - 1) += 99; }},
  };
  for (const bool outside : {true, false}) {
    for (const auto& w : writes) {
      SCOPED_TRACE(std::string(w.name) + (outside ? ", render map handed in" : ", render map made"));
      auto calc = [&](MapMakerRender& m, Out& o) {
        if (outside) m.SetRender2PanoMap(window, true);
        return m.CalcRenderMaps(p, lens, alphas, gains, o.maps, o.alphas, o.gains, ww, wh, -1, -1, false, outside)
            .code_;
      };
      MapMakerRender mk, fresh;
      Out o, f;
      ASSERT_EQ(calc(mk, o), 0);
      ASSERT_EQ(o.maps.size(), 2u);
      ASSERT_EQ(o.gains.size(), 2u);
      w.write(o);
      ASSERT_EQ(calc(mk, o), 0);
      ASSERT_EQ(calc(fresh, f), 0);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(cv::norm(o.maps[k], f.maps[k], cv::NORM_INF), 0.0) << "lens map " << k;
        EXPECT_EQ(cv::norm(o.alphas[k], f.alphas[k], cv::NORM_INF), 0.0) << "alpha " << k;
        EXPECT_EQ(cv::norm(o.gains[k][0], f.gains[k][0], cv::NORM_INF), 0.0) << "gain " << k;
      }
    }
  }
}

// Single values changed in place at the very pixels the window's bilinear
// reads take (both taps of a read position, wherever it falls against the
// blocks the maker checks), one after another: each time the maps are
// those of a fresh maker. A rotation kept by the caller, unchanged, keeps
// the maps; another alpha size is answered as a fresh maker answers it.
TEST(MapMaker, EveryReadPixelChangedInPlaceGivesTheMapsOfAFreshMaker) {
  const int pw = 256, ph = 128, ww = 64, wh = 48;
  cv::Mat window;
  {
    MapMakerRender tmp;
    ASSERT_EQ(tmp.CalcRender2PanoMap(window, ww, wh, Window(70, 50, ww, wh, kStereographic), false).code_, 0);
  }
  cv::Mat l0(ph, pw, CV_32FC2), l1(ph, pw, CV_32FC2), a0(ph, pw, CV_32FC1);
  cv::randu(l0, 0.0, 1.0);
  cv::randu(l1, 0.0, 1.0);
  cv::randu(a0, 0.0, 1.0);
  std::vector<cv::Mat> lens{l0, l1}, alphas{a0, 1.0 - a0};
  const std::vector<std::vector<cv::Mat>> noGains;
  RenderWindowParams p = Window(70, 50, ww, wh, kStereographic);
  auto calc = [&](MapMakerRender& m, std::vector<cv::Mat>& om, std::vector<cv::Mat>& oa, int aw, int ah) {
    std::vector<std::vector<cv::Mat>> og;
    m.SetInvalidMapValue(cv::Vec2f(-1.f, -1.f), true);
    m.SetRender2PanoMap(window, true);
    return m.CalcRenderMaps(p, lens, alphas, noGains, om, oa, og, ww, wh, aw, ah, false, true).code_;
  };
  MapMakerRender mk;
  std::vector<cv::Mat> maps, outAlphas;
  ASSERT_EQ(calc(mk, maps, outAlphas, ww, wh), 0);
  std::mt19937 rng(3);
  int changedWindows = 0;
  for (int k = 0; k < 160; ++k) {
    const cv::Vec2f at = window.at<cv::Vec2f>(static_cast<int>(rng() % wh), static_cast<int>(rng() % ww));
    const float x = at[0] * pw, y = at[1] * (ph - 1);
    const int x0 = static_cast<int>(std::floor(x)) % pw, y0 = std::min(std::max(static_cast<int>(y), 0), ph - 1);
    const cv::Point taps[] = {{x0, y0}, {(x0 + 1) % pw, std::min(y0 + 1, ph - 1)}};
    const cv::Point tap = taps[k % 2];
    const cv::Mat before = maps[k % 2].clone();
    if (k % 4 < 2) {
      lens[k % 2].at<cv::Vec2f>(tap) += cv::Vec2f(0.3f, 0.2f);
    } else {
      alphas[k % 2].at<float>(tap) = 1.f - alphas[k % 2].at<float>(tap);
    }
    ASSERT_EQ(calc(mk, maps, outAlphas, ww, wh), 0);
    MapMakerRender fresh;
    std::vector<cv::Mat> fm, fa;
    ASSERT_EQ(calc(fresh, fm, fa, ww, wh), 0);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(cv::norm(maps[i], fm[i], cv::NORM_INF), 0.0) << "change " << k << " lens map " << i;
      ASSERT_EQ(cv::norm(outAlphas[i], fa[i], cv::NORM_INF), 0.0) << "change " << k << " alpha " << i;
    }
    changedWindows += cv::norm(maps[k % 2], before, cv::NORM_INF) > 0;
  }
  EXPECT_GT(changedWindows, 40);
  // A rotation held by the caller and left as it is: nothing to make again.
  p.rotation = cv::Mat::eye(3, 3, CV_32FC1);
  ASSERT_EQ(calc(mk, maps, outAlphas, ww, wh), 0);
  const uint64_t made = MapMakerRevisions::MapsMade(mk);
  ASSERT_EQ(calc(mk, maps, outAlphas, ww, wh), 0);
  EXPECT_EQ(MapMakerRevisions::MapsMade(mk), made);
  // Half the alpha size: the panorama path cannot pull alphas of another
  // size than the render map's, and says so as a fresh maker does.
  MapMakerRender fresh;
  std::vector<cv::Mat> fm, fa;
  const int want = calc(fresh, fm, fa, ww / 2, wh / 2);
  EXPECT_NE(want, 0);
  EXPECT_EQ(calc(mk, maps, outAlphas, ww / 2, wh / 2), want);
}

// Render maps of chosen positions, each read pixel of every lens map and
// alpha then changed in place one after another: each time the kept maps
// must be those of a fresh maker, so the pixels the maker compares must
// cover every tap the window reads. Positions far outside the panorama's
// columns (read after wrapping), across its seam, on its first and last
// rows, and rows of eight that mix positions away from the edges with one
// at an edge.
TEST(MapMaker, ReadsAtTheEdgesChangedInPlaceGiveTheMapsOfAFreshMaker) {
  const int pw = 256, ph = 128;
  struct EdgeCase {
    const char* name;
    std::vector<cv::Vec2f> positions;
  };
  const EdgeCase cases[] = {
      {"far outside the panorama's columns",
       {{5.3f, 0.5f}, {-7.9f, 0.4f}, {3.02f, 0.61f}, {-0.4f, 0.3f}, {12.75f, 0.2f}, {-1.01f, 0.7f}, {2.f, 0.5f},
        {-3.f, 0.5f}}},
      {"across the seam",
       {{0.998f, 0.5f}, {0.9999f, 0.45f}, {0.0001f, 0.5f}, {1.f, 0.55f}, {0.f, 0.6f}, {0.996f, 0.3f}, {0.003f, 0.3f},
        {0.99f, 0.7f}}},
      {"on the first and last rows",
       {{0.3f, 1.f}, {0.31f, 0.9999f}, {0.5f, 0.996f}, {0.7f, 0.f}, {0.71f, 0.0001f}, {0.2f, 0.992f},
        {0.9f, 1.f}, {0.1f, 0.008f}}},
      {"away from the edges but one lane in a row of eight",
       {{0.1f, 0.2f}, {0.35f, 0.6f}, {0.62f, 0.45f}, {0.88f, 0.8f}, {0.05f, 0.3f}, {0.999f, 0.5f}, {0.5f, 0.5f},
        {0.25f, 0.75f}}},
      {"away from the edges, each in another block",
       {{0.1f, 0.2f}, {0.35f, 0.6f}, {0.62f, 0.45f}, {0.88f, 0.8f}, {0.05f, 0.3f}, {0.75f, 0.15f}, {0.5f, 0.5f},
        {0.25f, 0.75f}}},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int ww = static_cast<int>(c.positions.size());
    // One row, each position once: a position read at the wrong place in
    // one lane of a group is not covered by another pixel.
    cv::Mat window(1, ww, CV_32FC2);
    for (int i = 0; i < ww; ++i) window.at<cv::Vec2f>(0, i) = c.positions[static_cast<size_t>(i)];
    cv::Mat l0(ph, pw, CV_32FC2), l1(ph, pw, CV_32FC2), a0(ph, pw, CV_32FC1);
    cv::randu(l0, 0.0, 1.0);
    cv::randu(l1, 0.0, 1.0);
    cv::randu(a0, 0.0, 1.0);
    std::vector<cv::Mat> lens{l0, l1}, alphas{a0, 1.0 - a0};
    const std::vector<std::vector<cv::Mat>> noGains;
    const RenderWindowParams p = Window(60, 45, ww, 1, kStereographic);
    auto calc = [&](MapMakerRender& m, std::vector<cv::Mat>& om, std::vector<cv::Mat>& oa) {
      std::vector<std::vector<cv::Mat>> og;
      m.SetInvalidMapValue(cv::Vec2f(-1.f, -1.f), true);
      m.SetRender2PanoMap(window, true);
      return m.CalcRenderMaps(p, lens, alphas, noGains, om, oa, og, ww, 1, ww, 1, false, true).code_;
    };
    MapMakerRender mk;
    std::vector<cv::Mat> maps, outAlphas;
    ASSERT_EQ(calc(mk, maps, outAlphas), 0);
    int changedWindows = 0;
    for (int i = 0; i < ww; ++i) {
      // The bilinear taps of the position, written from the sampler's rule:
      // columns wrap around the panorama, rows are clamped to it.
      const cv::Vec2f at = c.positions[static_cast<size_t>(i)];
      const double x = static_cast<double>(at[0]) * pw, y = static_cast<double>(at[1]) * (ph - 1);
      const int fx = static_cast<int>(std::floor(x));
      const int x0 = ((fx % pw) + pw) % pw, x1 = (x0 + 1) % pw;
      const int y0 = std::min(std::max(static_cast<int>(std::floor(y)), 0), ph - 1), y1 = std::min(y0 + 1, ph - 1);
      const cv::Point taps[] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
      for (int t = 0; t < 4; ++t) {
        for (int which = 0; which < 4; ++which) {
          const cv::Point tap = taps[t];
          const cv::Mat before = which < 2 ? maps[which].clone() : outAlphas[which - 2].clone();
          if (which < 2) {
            lens[which].at<cv::Vec2f>(tap) += cv::Vec2f(0.3f, 0.2f);
          } else {
            alphas[which - 2].at<float>(tap) += 0.5f;
          }
          ASSERT_EQ(calc(mk, maps, outAlphas), 0);
          MapMakerRender fresh;
          std::vector<cv::Mat> fm, fa;
          ASSERT_EQ(calc(fresh, fm, fa), 0);
          for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(cv::norm(maps[k], fm[k], cv::NORM_INF), 0.0)
                << "position " << i << " tap " << t << " map " << which << ": lens map " << k;
            ASSERT_EQ(cv::norm(outAlphas[k], fa[k], cv::NORM_INF), 0.0)
                << "position " << i << " tap " << t << " map " << which << ": alpha " << k;
          }
          const cv::Mat& now = which < 2 ? maps[which] : outAlphas[which - 2];
          changedWindows += cv::norm(now, before, cv::NORM_INF) > 0;
        }
      }
    }
    // Most changes show in the window (a tap of weight 0 cannot).
    EXPECT_GT(changedWindows, ww * 4);
  }
}

// A map computed here holds fractions, whatever an outside map set before
// it said of itself: the remaps must read it as fractions.
TEST(MapMaker, AComputedMapIsReadAsFractionsAfterAnOutsidePixelMap) {
  const std::vector<cv::Mat> lens{IdentityLensMap(64, 32)};
  RenderWindowParams p = Window(100, 70, 16, 12, kPanini);
  p.distance = 1.f;
  std::vector<cv::Mat> expected, maps, alphas;
  std::vector<std::vector<cv::Mat>> gains;
  MapMakerRender plain;
  ASSERT_EQ(plain.CalcRenderMaps(p, lens, {}, {}, expected, alphas, gains, 16, 12, -1, -1, false, false).code_, 0);
  MapMakerRender mk;
  cv::Mat pixels(12, 16, CV_32FC2, cv::Scalar(3.f, 2.f));
  mk.SetRender2PanoMap(pixels, false);
  ASSERT_EQ(mk.CalcRenderMaps(p, lens, {}, {}, maps, alphas, gains, 16, 12, -1, -1, false, false).code_, 0);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(cv::norm(maps[0], expected[0], cv::NORM_INF), 0.0);
}

// A window map supplied from outside with (-1, -1) where the window misses
// the sphere: those pixels get the invalid value and alpha 0, not the pole.
TEST(MapMaker, MissPixelsOfAnOutsideMapStayInvalid) {
  const int pw = 64, ph = 32;
  MapMakerRender mk;
  mk.SetInvalidMapValue(cv::Vec2f(-1, -1), true);
  cv::Mat window(4, 5, CV_32FC2, cv::Scalar(0.5, 0.5));
  window.at<cv::Vec2f>(1, 2) = cv::Vec2f(-1, -1);
  mk.SetRender2PanoMap(window, true);
  std::vector<cv::Mat> maps, alphas;
  std::vector<std::vector<cv::Mat>> gains;
  const cv::Mat ones(ph, pw, CV_32FC1, cv::Scalar(1));
  RenderWindowParams p = Window(90, 60, 5, 4, kStereographic);
  ASSERT_EQ(mk.CalcRenderMaps(p, {IdentityLensMap(pw, ph)}, {ones}, {}, maps, alphas, gains, 5, 4, -1, -1, false, true)
                .code_,
            0);
  EXPECT_EQ(maps[0].at<cv::Vec2f>(1, 2), cv::Vec2f(-1, -1));
  EXPECT_EQ(alphas[0].at<float>(1, 2), 0.f);
  EXPECT_NEAR(maps[0].at<cv::Vec2f>(0, 0)[0], 0.5f, 1e-4);
  EXPECT_EQ(alphas[0].at<float>(0, 0), 1.f);
}

bool SameBits(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int r = 0; r < a.rows; ++r) {
    if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

struct WindowMapsCase {
  const char* name;
  int lenses;
  cv::Size lens, alpha;
  cv::Size lastLens;  // the last lens map's size when not empty
  bool inside = false;  // every position on the panorama (runs of them are taken eight at a time)
  int width = 37;
  bool roi = false;  // maps cut out of wider ones: rows longer than their pixels
};

// The lens maps and alphas of a window supplied from outside are made in
// one pass over its map; they are, to the bit, what the per-map panorama
// remaps make: positions anywhere (past the poles, across the seam, not a
// number), lens maps with miss markers at corners, alphas of the lens maps'
// size or of their own.
TEST(MapMaker, WindowMapsInOnePassAreThePerMapRemaps) {
  const WindowMapsCase cases[] = {
      {"two lenses, alphas of their size", 2, {64, 33}, {64, 33}, {}, false, 37, false},
      {"alphas of another size", 2, {64, 33}, {200, 100}, {}, false, 37, false},
      {"three lenses", 3, {50, 20}, {50, 20}, {}, false, 37, false},
      {"lens maps of two sizes", 2, {64, 33}, {64, 33}, {40, 21}, false, 37, false},
      {"two lenses, a wide window on the panorama", 2, {64, 33}, {64, 33}, {}, true, 531, false},
      {"two lenses of long rows, a wide window on the panorama", 2, {70, 40}, {70, 40}, {}, true, 1030, true},
  };
  cv::RNG rng(119);
  for (const WindowMapsCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<cv::Mat> lens, alphas;
    for (int i = 0; i < k.lenses; ++i) {
      const cv::Size ls = i == k.lenses - 1 && !k.lastLens.empty() ? k.lastLens : k.lens;
      cv::Mat m = cv::Mat(ls.height, ls.width + (k.roi ? 5 : 0), CV_32FC2).colRange(k.roi ? 2 : 0, (k.roi ? 2 : 0) + ls.width);
      rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
      for (int j = 0; j < static_cast<int>(m.total() / 5); ++j) m.at<cv::Vec2f>(rng.uniform(0, m.rows), rng.uniform(0, m.cols)) = {-1, -1};
      m.col(m.cols - 1).setTo(cv::Scalar(-1, -1));
      lens.push_back(m);
      cv::Mat a = cv::Mat(k.alpha.height, k.alpha.width + (k.roi ? 3 : 0), CV_32FC1).colRange(0, k.alpha.width);
      rng.fill(a, cv::RNG::UNIFORM, 0.0, 1.0);
      alphas.push_back(a);
    }
    const int w = k.width, h = 23;
    cv::Mat window(h, w, CV_32FC2);
    rng.fill(window, cv::RNG::UNIFORM, k.inside ? 0.0 : -0.2, k.inside ? 1.0 : 1.2);
    if (k.inside) {
      // The last row and the first, the last column (whose right neighbour
      // wraps), and now and then a pixel off the panorama.
      for (int c = 0; c < w; ++c) {
        window.at<cv::Vec2f>(1, c)[1] = 1.f;
        window.at<cv::Vec2f>(2, c)[1] = 0.f;
        window.at<cv::Vec2f>(3, c)[0] = std::nextafter(1.f, 0.f);
      }
      for (int j = 0; j < 20; ++j) window.at<cv::Vec2f>(rng.uniform(4, h), rng.uniform(0, w))[1] = 1.5f;
    }
    window.at<cv::Vec2f>(0, 0) = {-1, -1};
    window.at<cv::Vec2f>(0, 1) = {std::numeric_limits<float>::quiet_NaN(), 0.5f};
    window.at<cv::Vec2f>(0, 2) = {0.5f, 1.f};
    window.at<cv::Vec2f>(0, 3) = {1.f, 0.f};
    window.at<cv::Vec2f>(0, 4) = {0.999999f, 0.5f};
    MapMakerRender mk;
    mk.SetInvalidMapValue(cv::Vec2f(-1, -1), true);
    mk.SetRender2PanoMap(window, true);
    std::vector<cv::Mat> maps, outAlphas;
    std::vector<std::vector<cv::Mat>> gains;
    ASSERT_EQ(mk.CalcRenderMaps(RenderWindowParams(), lens, alphas, {}, maps, outAlphas, gains, w, h, w, h, false, true)
                  .code_,
              0);
    MapMakerRender ref;
    ASSERT_EQ(ref.InitPano2SphereMap(lens[0].cols, lens[0].rows).code_, 0);
    std::vector<cv::Mat> refMaps, refAlphas;
    ASSERT_EQ(ref.CalcRender2FisheyeMap(window, ref.pano2sphere_map_, lens, cv::Mat(), refMaps, cv::Vec2f(-1, -1), false,
                                        true)
                  .code_,
              0);
    ASSERT_EQ(ref.CalcRenderAlpha(window, ref.pano2sphere_map_, alphas, cv::Mat(), refAlphas, w, h, false, true).code_,
              0);
    ASSERT_EQ(maps.size(), refMaps.size());
    ASSERT_EQ(outAlphas.size(), refAlphas.size());
    for (size_t i = 0; i < maps.size(); ++i) {
      EXPECT_TRUE(SameBits(maps[i], refMaps[i])) << "lens map " << i;
      EXPECT_TRUE(SameBits(outAlphas[i], refAlphas[i])) << "alpha " << i;
    }
    // Not a trivial pair: misses, blended positions and weights all occur.
    EXPECT_GT(cv::countNonZero(refAlphas[0] > 0.f), 0);
    EXPECT_GT(cv::countNonZero(refAlphas[0] == 0.f), 0);
  }
  // A window of one column is refused as the per-map remap refuses it.
  MapMakerRender mk;
  mk.SetRender2PanoMap(cv::Mat(5, 1, CV_32FC2, cv::Scalar(0.5, 0.5)), true);
  std::vector<cv::Mat> maps, outAlphas;
  std::vector<std::vector<cv::Mat>> gains;
  const cv::Mat lens(8, 8, CV_32FC2, cv::Scalar(0.5, 0.5)), alpha(8, 8, CV_32FC1, cv::Scalar(1.f));
  EXPECT_EQ(mk.CalcRenderMaps(RenderWindowParams(), {lens}, {alpha}, {}, maps, outAlphas, gains, 1, 5, 1, 5, false, true)
                .code_,
            -10);
}

// A render map its owner has numbered is known by that number; the same
// matrix handed in again through the plain setter, after it was written in
// place, is compared by its values and gives the maps of a fresh maker. The
// same number again keeps the maps, whatever the matrix now holds.
TEST(MapMaker, ANumberedWindowHandedInWithoutItsNumberIsComparedByValue) {
  cv::RNG rng(11);
  const cv::Mat lens = IdentityLensMap(64, 32);
  cv::Mat alpha(32, 64, CV_32FC1);
  rng.fill(alpha, cv::RNG::UNIFORM, 0.0, 1.0);
  const int w = 16, h = 12;
  cv::Mat window(h, w, CV_32FC2);
  rng.fill(window, cv::RNG::UNIFORM, 0.05, 0.95);
  MapMakerRender mk;
  mk.SetInvalidMapValue(cv::Vec2f(-1, -1), true);
  std::vector<cv::Mat> maps, alphas;
  std::vector<std::vector<cv::Mat>> gains;
  auto calc = [&](MapMakerRender& m, std::vector<cv::Mat>& outMaps, std::vector<cv::Mat>& outAlphas) {
    return m.CalcRenderMaps(RenderWindowParams(), {lens}, {alpha}, {}, outMaps, outAlphas, gains, w, h, w, h, false,
                            true)
        .code_;
  };
  MapMakerRevisions::SetRender2PanoMap(mk, window, true, 5);
  ASSERT_EQ(calc(mk, maps, alphas), 0);
  const cv::Mat before = maps[0].clone();
  rng.fill(window, cv::RNG::UNIFORM, 0.05, 0.95);
  MapMakerRevisions::SetRender2PanoMap(mk, window, true, 5);
  ASSERT_EQ(calc(mk, maps, alphas), 0);
  EXPECT_TRUE(SameBits(maps[0], before));
  mk.SetRender2PanoMap(window, true);
  ASSERT_EQ(calc(mk, maps, alphas), 0);
  MapMakerRender fresh;
  fresh.SetInvalidMapValue(cv::Vec2f(-1, -1), true);
  fresh.SetRender2PanoMap(window, true);
  std::vector<cv::Mat> refMaps, refAlphas;
  ASSERT_EQ(calc(fresh, refMaps, refAlphas), 0);
  EXPECT_FALSE(SameBits(refMaps[0], before));
  EXPECT_TRUE(SameBits(maps[0], refMaps[0]));
  EXPECT_TRUE(SameBits(alphas[0], refAlphas[0]));
  // Numbered again: a longer list of outputs than the maps were written to
  // is not theirs, even when it starts with them.
  MapMakerRevisions::SetRender2PanoMap(mk, window, true, 6);
  ASSERT_EQ(calc(mk, maps, alphas), 0);
  std::vector<cv::Mat> longer{alphas[0], cv::Mat(h, w, CV_32FC1, cv::Scalar::all(3))};
  ASSERT_EQ(calc(mk, maps, longer), 0);
  ASSERT_EQ(longer.size(), 1u);
  EXPECT_TRUE(SameBits(longer[0], refAlphas[0]));
  EXPECT_TRUE(SameBits(maps[0], refMaps[0]));
}

// A window map the maker computes after a numbered one from outside is its
// own, known by its values: a lens map then written in place where the
// computed window reads (and the numbered one does not) gives the maps of a
// fresh maker.
TEST(MapMaker, AComputedWindowAfterANumberedOneGivesTheMapsOfAFreshMaker) {
  const int pw = 256, ph = 128, ww = 64, wh = 48;
  const RenderWindowParams computed = Window(60, 45, ww, wh, kStereographic);
  const RenderWindowParams before = Window(50, 40, ww, wh, kStereographic);
  cv::Mat own;
  {
    MapMakerRender tmp;
    ASSERT_EQ(tmp.CalcRender2PanoMap(own, ww, wh, computed, false).code_, 0);
  }
  const cv::Vec2f centre = own.at<cv::Vec2f>(wh / 2, ww / 2);
  const cv::Point seen(static_cast<int>(centre[0] * pw), static_cast<int>(centre[1] * (ph - 1)));
  // The numbered window looks half a turn away, at one spot.
  const cv::Mat numbered(wh, ww, CV_32FC2, cv::Scalar(std::fmod(centre[0] + 0.5f, 1.f), 0.5f));
  std::vector<cv::Vec3i> runs;
  ASSERT_TRUE(MapMakerRevisions::ReadRuns(numbered, pw, ph, runs));
  ASSERT_FALSE(runs.empty());
  for (const cv::Vec3i& run : runs) {
    ASSERT_FALSE(run[0] == seen.y && run[1] <= seen.x && seen.x + 1 < run[2]) << run;
  }
  cv::Mat l0(ph, pw, CV_32FC2), a0(ph, pw, CV_32FC1);
  cv::randu(l0, 0.0, 1.0);
  cv::randu(a0, 0.0, 1.0);
  const std::vector<cv::Mat> lens{l0}, alphas{a0};
  std::vector<std::vector<cv::Mat>> gains;
  auto calc = [&](MapMakerRender& m, const RenderWindowParams& p, std::vector<cv::Mat>& om,
                  std::vector<cv::Mat>& oa, bool outside) {
    return m.CalcRenderMaps(p, lens, alphas, {}, om, oa, gains, ww, wh, ww, wh, false, outside).code_;
  };
  MapMakerRender mk;
  mk.SetInvalidMapValue(cv::Vec2f(-1.f, -1.f), true);
  MapMakerRevisions::SetRender2PanoMap(mk, numbered, true, 9);
  MapMakerRevisions::SetKnownReadRuns(mk, 9, pw, ph, runs);
  std::vector<cv::Mat> maps, outAlphas;
  ASSERT_EQ(calc(mk, before, maps, outAlphas, true), 0);
  ASSERT_EQ(calc(mk, computed, maps, outAlphas, false), 0);
  const cv::Mat firstMap = maps[0].clone();
  l0.at<cv::Vec2f>(seen) += cv::Vec2f(0.25f, -0.125f);
  l0.at<cv::Vec2f>(seen + cv::Point(1, 0)) += cv::Vec2f(-0.125f, 0.25f);
  a0.at<float>(seen) = 1.f - a0.at<float>(seen);
  ASSERT_EQ(calc(mk, computed, maps, outAlphas, false), 0);
  MapMakerRender fresh;
  fresh.SetInvalidMapValue(cv::Vec2f(-1.f, -1.f), true);
  std::vector<cv::Mat> fm, fa;
  ASSERT_EQ(calc(fresh, computed, fm, fa, false), 0);
  EXPECT_FALSE(SameBits(fm[0], firstMap));
  EXPECT_TRUE(SameBits(maps[0], fm[0]));
  EXPECT_TRUE(SameBits(outAlphas[0], fa[0]));
}

// The alphas' size: both sizes negative take the window's; any other size
// that is not the window's fails on the panorama path, whose remap writes
// the window's size.
TEST(MapMaker, AlphaSizesOtherThanTheWindowsFailOnThePanoramaPath) {
  const int pw = 128, ph = 64, ww = 32, wh = 24;
  cv::Mat l0(ph, pw, CV_32FC2), a0(ph, pw, CV_32FC1);
  cv::randu(l0, 0.0, 1.0);
  cv::randu(a0, 0.0, 1.0);
  const struct {
    int aw, ah;
    bool ok;
  } cases[] = {{-1, -1, true}, {ww, wh, true}, {0, -1, false}, {-1, 0, false},
               {0, 0, false},  {-1, wh, false}, {ww, -1, false}, {ww, wh - 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.aw) + " x " + std::to_string(c.ah));
    MapMakerRender mk;
    std::vector<cv::Mat> maps, alphas;
    std::vector<std::vector<cv::Mat>> gains;
    const vxc::aError e = mk.CalcRenderMaps(Window(60, 45, ww, wh, kStereographic), {l0}, {a0}, {}, maps, alphas,
                                            gains, ww, wh, c.aw, c.ah, false, false);
    if (c.ok) {
      ASSERT_EQ(e.code_, 0);
      ASSERT_EQ(alphas.size(), 1u);
      EXPECT_EQ(alphas[0].size(), cv::Size(ww, wh));
    } else {
      EXPECT_EQ(e.code_, -10);
    }
    // An empty alpha size is made and then refused by the remap, which
    // cannot fill it; a negative one cannot be made at all.
    if (c.aw == 0 && c.ah == 0) EXPECT_EQ(e.message_, "dst.empty() || dst.cols <= 1");
  }
}

// A window map asked for with its rotation applied, of a rotation that is
// not finite: no pixel has a panorama position, and every one is (0, 0),
// whatever the matrix held before.
TEST(MapMaker, ARotationThatIsNotFiniteGivesZeroPositions) {
  const int ww = 40, wh = 30;
  for (const RenderWindowProjectionType type : {kStereographic, kPanini}) {
    SCOPED_TRACE(static_cast<int>(type));
    RenderWindowParams p = Window(70, 50, ww, wh, type);
    p.distance = 0.5f;
    p.rotation = cv::Mat::eye(3, 3, CV_32FC1);
    MapMakerRender mk;
    cv::Mat map(wh, ww, CV_32FC2, cv::Scalar(0.7f, 0.3f));
    ASSERT_EQ(mk.CalcRender2PanoMap(map, ww, wh, p, true).code_, 0);
    ASSERT_GT(cv::countNonZero(map.reshape(1) != 0), 0);
    p.rotation.at<float>(1, 2) = std::numeric_limits<float>::quiet_NaN();
    map.setTo(cv::Scalar(0.7f, 0.3f));
    ASSERT_EQ(mk.CalcRender2PanoMap(map, ww, wh, p, true).code_, 0);
    ASSERT_EQ(map.size(), cv::Size(ww, wh));
    EXPECT_EQ(cv::countNonZero(map.reshape(1) != 0), 0);
  }
}

// Colour gains pulled into the window: each window pixel holds the gain map
// bilinearly sampled, by cv::remap, where the window's lens map says it looks
// in the panorama. On the sphere path the gain map has a grid of its own
// (half the lens map's).
TEST(MapMaker, ColourGainsAreTheGainMapSampledWhereTheWindowLooks) {
  const int pw = 256, ph = 128, ww = 64, wh = 48;
  cv::Mat coarse(5, 9, CV_32FC3);
  cv::randu(coarse, 0.5, 2.0);
  for (bool sphere : {false, true}) {
    const int gw = sphere ? pw / 2 : pw, gh = sphere ? ph / 2 : ph;
    cv::Mat gain;
    cv::resize(coarse, gain, cv::Size(gw, gh), 0, 0, cv::INTER_CUBIC);
    MapMakerRender mk;
    mk.SetInvalidMapValue(cv::Vec2f(-1, -1), true);
    mk.SetUseRender2SphereMap(sphere);
    RenderWindowParams p = Window(90, 60, ww, wh, kStereographic);
    mk.UpdateRotationInRenderWindowParams(cv::Mat(), p, 30, 10, 0);
    std::vector<cv::Mat> maps, alphas;
    std::vector<std::vector<cv::Mat>> gains;
    ASSERT_EQ(mk.CalcRenderMaps(p, {IdentityLensMap(pw, ph)}, {}, {{gain}}, maps, alphas, gains, ww, wh, -1, -1, false,
                                false)
                  .code_,
              0)
        << sphere;
    ASSERT_EQ(gains.size(), 1u);
    ASSERT_EQ(gains[0].size(), 1u);
    const cv::Mat& got = gains[0][0];
    ASSERT_EQ(got.type(), CV_32FC3);
    ASSERT_EQ(got.size(), cv::Size(ww, wh));
    // Where the lens map sends each window pixel, in the gain map's pixels:
    // u of the panorama times its columns, v times its rows less one.
    cv::Mat mx(wh, ww, CV_32FC1), my(wh, ww, CV_32FC1), inside(wh, ww, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < wh; ++r)
      for (int c = 0; c < ww; ++c) {
        const cv::Vec2f m = maps[0].at<cv::Vec2f>(r, c);
        const float u = m[0], v = m[1] * ph / (ph - 1);
        mx.at<float>(r, c) = u * gw;
        my.at<float>(r, c) = v * (gh - 1);
        inside.at<uchar>(r, c) = u > 0.02f && u < 0.98f && v > 0.02f && v < 0.98f;
      }
    ASSERT_GT(cv::countNonZero(inside), ww * wh * 9 / 10) << sphere;
    cv::Mat want;
    cv::remap(gain, want, mx, my, cv::INTER_LINEAR, cv::BORDER_WRAP);
    cv::Mat diff;
    cv::absdiff(got, want, diff);
    double big = 0;
    for (int r = 0; r < wh; ++r)
      for (int c = 0; c < ww; ++c)
        if (inside.at<uchar>(r, c))
          for (int k = 0; k < 3; ++k) big = std::max(big, double(diff.at<cv::Vec3f>(r, c)[k]));
    EXPECT_LT(big, 5e-3) << sphere << " " << gain.size();
  }
}

// The colour-gain pull refuses a list without lenses and a first lens without
// maps; an empty map and a map of a type it does not pull give outputs of
// zeros of the window's size, also over outputs that held other values.
TEST(MapMaker, ColourGainOutputsOfEmptyAndUnknownMapsAreZero) {
  MapMakerRender mk;
  const cv::Mat renderMap(6, 8, CV_32FC2, cv::Scalar(0.5f, 0.5f));
  const cv::Mat gain(16, 32, CV_32FC3, cv::Scalar(1.5f, 1.5f, 1.5f));
  const cv::Mat unknown(16, 32, CV_8UC1, cv::Scalar(3));
  std::vector<std::vector<cv::Mat>> out;
  EXPECT_EQ(mk.CalcRenderColorGainMap(renderMap, cv::Mat(), {}, cv::Mat(), out, false, true).code_, -10);
  EXPECT_EQ(mk.CalcRenderColorGainMap(renderMap, cv::Mat(), {{}, {gain}}, cv::Mat(), out, false, true).code_, -10);
  EXPECT_TRUE(out.empty());
  // An empty map of a gain type is remapped like any other, and the remap
  // refuses it (a gain map of one row stacked for two lenses cuts into two
  // such halves).
  for (const int type : {CV_32FC3, CV_16SC1, CV_16SC2}) {
    crv::testing::LogCapture log;
    std::vector<std::vector<cv::Mat>> none;
    const vxc::aError e =
        mk.CalcRenderColorGainMap(renderMap, cv::Mat(), {{cv::Mat(0, 0, type)}}, cv::Mat(), none, false, true);
    EXPECT_EQ(e.code_, -10) << type;
    EXPECT_EQ(e.message_, "src.empty()") << type;
    EXPECT_TRUE(log.ContainsError("vxc: -10:invalid param src.empty()")) << log.Text();
  }
  out = {{cv::Mat(6, 8, CV_32FC3, cv::Scalar::all(7)), cv::Mat(6, 8, CV_8UC1, cv::Scalar(7))},
         {cv::Mat(6, 8, CV_8UC1, cv::Scalar(7))}};
  ASSERT_EQ(mk.CalcRenderColorGainMap(renderMap, cv::Mat(), {{gain, cv::Mat()}, {unknown}}, cv::Mat(), out, false, true)
                .code_,
            0);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), 2u);
  ASSERT_EQ(out[1].size(), 1u);
  EXPECT_EQ(cv::norm(out[0][0] - cv::Scalar::all(1.5), cv::NORM_INF), 0.0);
  for (const cv::Mat& m : {out[0][1], out[1][0]}) {
    ASSERT_EQ(m.size(), renderMap.size());
    ASSERT_EQ(m.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(m), 0);
  }
}

// Normalised window positions are scaled to pixels by the size of the first
// colour-gain map (its columns and rows - 1), also for later maps of other
// sizes, of the same lens or of the next one. Judged against OpenCV's
// bilinear remap at those pixels.
TEST(MapMaker, ColourGainPositionsScaleByTheFirstMap) {
  MapMakerRender mk;
  // Window column k looks at (k / 16, 0.2): pixel (2k, 3) of a 32 x 16 map.
  cv::Mat renderMap(2, 8, CV_32FC2);
  for (int r = 0; r < renderMap.rows; ++r)
    for (int k = 0; k < renderMap.cols; ++k) renderMap.at<cv::Vec2f>(r, k) = cv::Vec2f(k / 16.f, 0.2f);
  auto ramp = [](int w, int h, float base) {
    cv::Mat m(h, w, CV_32FC3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) m.at<cv::Vec3f>(y, x) = cv::Vec3f::all(base + x + 100.f * y);
    return m;
  };
  const cv::Mat first = ramp(32, 16, 0.f), smaller = ramp(16, 8, 5000.f);
  cv::Mat px(renderMap.size(), CV_32FC2);
  for (int r = 0; r < px.rows; ++r)
    for (int k = 0; k < px.cols; ++k)
      px.at<cv::Vec2f>(r, k) = cv::Vec2f(renderMap.at<cv::Vec2f>(r, k)[0] * first.cols,
                                         renderMap.at<cv::Vec2f>(r, k)[1] * (first.rows - 1));
  auto want = [&](const cv::Mat& src) {
    cv::Mat w;
    cv::remap(src, w, px, cv::Mat(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return w;
  };
  const std::vector<std::vector<std::vector<cv::Mat>>> layouts = {{{first, smaller}}, {{first}, {smaller}}};
  for (const auto& gains : layouts) {
    SCOPED_TRACE(gains.size() == 1 ? "one lens" : "two lenses");
    std::vector<std::vector<cv::Mat>> out;
    ASSERT_EQ(mk.CalcRenderColorGainMap(renderMap, cv::Mat(), gains, cv::Mat(), out, false, true).code_, 0);
    const cv::Mat& a = out[0][0];
    const cv::Mat& b = gains.size() == 1 ? out[0][1] : out[1][0];
    EXPECT_LT(cv::norm(a, want(first), cv::NORM_INF), 1e-3);
    EXPECT_LT(cv::norm(b, want(smaller), cv::NORM_INF), 1e-3);
    EXPECT_NEAR(b.at<cv::Vec3f>(1, 7)[0], 5000.f + 14 + 300, 1e-3);
  }
}

// Every map puller sizes its outputs by the render map and hands each map
// to the remap, which refuses an empty render map; the outputs keep the
// size they were given.
TEST(MapMaker, PullersOfAnEmptyRenderMapAreRefusedByTheRemap) {
  MapMakerRender mk;
  const cv::Mat lens = IdentityLensMap(32, 16), alpha(16, 32, CV_32FC1, cv::Scalar(0.5f));
  const cv::Mat gain(16, 32, CV_16SC2, cv::Scalar(3, 4));
  for (const bool sphere : {false, true}) {
    SCOPED_TRACE(sphere ? "sphere" : "panorama");
    std::vector<cv::Mat> maps{cv::Mat(6, 8, CV_32FC2)}, alphas{cv::Mat(6, 8, CV_32FC1)};
    std::vector<std::vector<cv::Mat>> gains{{cv::Mat(6, 8, CV_16SC2)}};
    const vxc::aError e[] = {
        mk.CalcRender2FisheyeMap(cv::Mat(), cv::Mat(), {lens}, cv::Mat(), maps, cv::Vec2f(-1, -1), sphere, true),
        mk.CalcRenderAlpha(cv::Mat(), cv::Mat(), {alpha}, cv::Mat(), alphas, 8, 6, sphere, true),
        mk.CalcRenderColorGainMap(cv::Mat(), cv::Mat(), {{gain}}, cv::Mat(), gains, sphere, true)};
    for (const vxc::aError& x : e) {
      EXPECT_EQ(x.code_, -10);
      EXPECT_EQ(x.message_, "map.empty()");
    }
    EXPECT_TRUE(maps[0].empty());
    EXPECT_EQ(alphas[0].size(), cv::Size(8, 6));
    EXPECT_TRUE(gains[0][0].empty());
  }
}

// Window types 0 and 3 have no projection of their own: alone they are
// refused, blended they draw the blend of types 1 and 4.
TEST(MapMaker, TypesWithoutAProjectionOnlyBlend) {
  const int pw = 128, ph = 64, ww = 24, wh = 16;
  auto draw = [&](RenderWindowProjectionType type, float weight, std::vector<cv::Mat>& maps) {
    MapMakerRender mk;
    mk.SetInvalidMapValue(cv::Vec2f(-1, -1), true);
    RenderWindowParams p = Window(80, 60, ww, wh, type);
    p.distance = 0.5f;
    p.paniniWeight = weight;
    std::vector<cv::Mat> alphas;
    std::vector<std::vector<cv::Mat>> gains;
    return mk.CalcRenderMaps(p, {IdentityLensMap(pw, ph)}, {}, {}, maps, alphas, gains, ww, wh, -1, -1, false, false);
  };
  for (RenderWindowProjectionType type : {kEquirectCrop, kPixelPlane}) {
    for (float weight : {1.f, 0.f}) {
      crv::testing::LogCapture log;
      std::vector<cv::Mat> maps;
      EXPECT_EQ(draw(type, weight, maps).code_, vxc::kCanceled) << type << " " << weight;
      EXPECT_TRUE(log.ContainsError("render projection type is not supported!")) << type;
      EXPECT_TRUE(maps.empty()) << type;
    }
    std::vector<cv::Mat> blended, st;
    ASSERT_EQ(draw(type, 0.3f, blended).code_, 0) << type;
    ASSERT_EQ(draw(kStereographic, 0.3f, st).code_, 0);
    ASSERT_EQ(blended.size(), 1u);
    EXPECT_EQ(cv::norm(blended[0], st[0], cv::NORM_INF), 0) << type;
  }
  // And that blend is neither of its parts.
  std::vector<cv::Mat> blended, st, pa;
  ASSERT_EQ(draw(kEquirectCrop, 0.3f, blended).code_, 0);
  ASSERT_EQ(draw(kStereographic, 1.f, st).code_, 0);
  ASSERT_EQ(draw(kPanini, 1.f, pa).code_, 0);
  EXPECT_GT(cv::norm(blended[0], st[0], cv::NORM_INF), 1e-3);
  EXPECT_GT(cv::norm(blended[0], pa[0], cv::NORM_INF), 1e-3);
}

struct DynamicAlphaCase {
  const char* name;
  bool inPlace;
  int rows, cols;  // the alpha's grid in place, the output's otherwise
};

class DynamicAlphaVsNumpy : public ::testing::TestWithParam<DynamicAlphaCase> {};

// Two lenses' alpha re-weighted by planted weight maps read through planted
// coordinate maps, against a numpy transcription: in place on the
// coordinate maps' own grid and on a smaller one (resampled coordinates, and
// rows whose coordinates lie above 0.7 of the height left alone), and into a
// new size from a static alpha. Weight maps of their own sizes, with zero
// regions, make both the re-weighted and the unchanged pixels occur.
TEST_P(DynamicAlphaVsNumpy, MatchesTranscription) {
  const DynamicAlphaCase dc = GetParam();
  const int ch = 12, cw = 16;
  cv::Mat coord[2] = {cv::Mat(ch, cw, CV_32FC2), cv::Mat(ch, cw, CV_32FC2)};
  for (int r = 0; r < ch; ++r) {
    for (int c = 0; c < cw; ++c) {
      const float u = 0.05f + 0.9f * static_cast<float>(c) / static_cast<float>(cw - 1);
      coord[0].at<cv::Vec2f>(r, c) = cv::Vec2f(u, 0.5f + 0.45f * static_cast<float>(r) / static_cast<float>(ch - 1));
      coord[1].at<cv::Vec2f>(r, c) = cv::Vec2f(1.f - u, 0.95f - 0.4f * static_cast<float>(r) / static_cast<float>(ch - 1));
    }
  }
  cv::Mat weight[2] = {cv::Mat(20, 24, CV_32FC1), cv::Mat(10, 30, CV_32FC1)};
  cv::RNG rng(11);
  rng.fill(weight[1], cv::RNG::UNIFORM, 0.1, 2.0);
  weight[1](cv::Rect(0, 0, 12, 10)) = 0.f;
  for (int r = 0; r < weight[0].rows; ++r) {
    for (int c = 0; c < weight[0].cols; ++c) weight[0].at<float>(r, c) = c < 6 ? 0.f : static_cast<float>(c) / 23.f;
  }
  const cv::Size alphaSize = dc.inPlace ? cv::Size(dc.cols, dc.rows) : cv::Size(cw, ch);
  cv::Mat alpha(alphaSize, CV_32FC1);
  rng.fill(alpha, cv::RNG::UNIFORM, -0.2, 1.2);
  cv::min(cv::max(alpha, 0.f), 1.f, alpha);

  flowtest::ScratchDir dir;
  for (int j = 0; j < 2; ++j) {
    flowtest::WriteRaw(dir.file("coord" + std::to_string(j) + ".f32"), coord[j]);
    flowtest::WriteRaw(dir.file("weight" + std::to_string(j) + ".f32"), weight[j]);
  }
  flowtest::WriteRaw(dir.file("alpha.f32"), alpha);
  std::ostringstream a;
  a << R"({"mode":"dynalpha","form":")" << (dc.inPlace ? "inplace" : "resize") << R"(","ch":)" << ch
    << R"(,"cw":)" << cw << R"(,"wh0":20,"ww0":24,"wh1":10,"ww1":30,"ah":)" << alpha.rows << R"(,"aw":)"
    << alpha.cols << R"(,"h":)" << dc.rows << R"(,"w":)" << dc.cols << "}";
  ASSERT_TRUE(flowtest::RunOracle(kMakerOracle, dir, a.str()));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  ASSERT_EQ(ref.size(), static_cast<size_t>(dc.rows * dc.cols));

  MapMakerRender mk;
  const std::vector<cv::Mat> coords{coord[0], coord[1]}, weights{weight[0], weight[1]};
  std::vector<cv::Mat> out;
  if (dc.inPlace) {
    out = {alpha.clone(), cv::Mat(alpha.size(), CV_32FC1, cv::Scalar(1)) - alpha};
    ASSERT_EQ(mk.UpdateDynamicRenderAlpha(coords, weights, out).code_, 0);
  } else {
    ASSERT_EQ(mk.UpdateDynamicRenderAlpha(coords, weights, {alpha}, out, dc.cols, dc.rows).code_, 0);
  }
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), cv::Size(dc.cols, dc.rows));
  int reweighted = 0;
  for (int r = 0; r < dc.rows; ++r) {
    for (int c = 0; c < dc.cols; ++c) {
      const double want = ref[static_cast<size_t>(r * dc.cols + c)];
      EXPECT_NEAR(out[0].at<float>(r, c), want, 2e-5) << dc.name << " at " << r << "," << c;
      EXPECT_NEAR(out[1].at<float>(r, c), 1.0 - want, 2e-5) << dc.name << " at " << r << "," << c;
      if (dc.inPlace && std::fabs(want - alpha.at<float>(r, c)) > 1e-3) ++reweighted;
    }
  }
  if (dc.inPlace) EXPECT_GT(reweighted, 4) << dc.name;
}

INSTANTIATE_TEST_SUITE_P(Forms, DynamicAlphaVsNumpy,
                         ::testing::Values(DynamicAlphaCase{"in_place_same_grid", true, 12, 16},
                                           DynamicAlphaCase{"in_place_coarser_grid", true, 8, 11},
                                           DynamicAlphaCase{"into_new_size", false, 9, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only weights strictly between 0 and 1 are re-weighted: 0, 1, values
// outside and NaN keep their bits, and alpha 1 is one minus alpha 0.
TEST(MapMaker, DynamicAlphaLeavesWeightsOutsideTheOpenRangeAlone) {
  MapMakerRender mk;
  const cv::Mat coord(2, 6, CV_32FC2, cv::Scalar(0.5, 0.8));
  const cv::Mat w0(3, 3, CV_32FC1, cv::Scalar(1)), w1(3, 3, CV_32FC1, cv::Scalar(3));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float row[6] = {0.f, 1.f, -0.5f, 1.5f, nan, 0.5f};
  cv::Mat a0(2, 6, CV_32FC1);
  for (int r = 0; r < 2; ++r) std::memcpy(a0.ptr<float>(r), row, sizeof(row));
  std::vector<cv::Mat> alphas{a0.clone(), 1.0 - a0};
  ASSERT_EQ(mk.UpdateDynamicRenderAlpha({coord, coord}, {w0, w1}, alphas).code_, 0);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(std::memcmp(&alphas[0].at<float>(r, c), &row[c], 4), 0) << r << "," << c;
    }
    // 0.5 against weights 1 and 3: 0.5 / (0.5 + 1.5).
    EXPECT_FLOAT_EQ(alphas[0].at<float>(r, 5), 0.25f);
    for (int c = 0; c < 6; ++c) {
      const float want = 1.f - alphas[0].at<float>(r, c);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(alphas[1].at<float>(r, c)));
      } else {
        EXPECT_FLOAT_EQ(alphas[1].at<float>(r, c), want) << r << "," << c;
      }
    }
  }
}

// Inputs that cannot be re-weighted are refused with the alphas untouched.
TEST(MapMaker, DynamicAlphaRefusesInputsThatDoNotFit) {
  MapMakerRender mk;
  const cv::Mat coord(4, 5, CV_32FC2, cv::Scalar(0.5, 0.8)), weight(3, 3, CV_32FC1, cv::Scalar(1));
  const cv::Mat half(4, 5, CV_32FC1, cv::Scalar(0.5));
  std::vector<cv::Mat> alphas{half.clone(), half.clone()};
  EXPECT_EQ(mk.UpdateDynamicRenderAlpha({coord}, {weight, weight}, alphas).code_, -10);
  EXPECT_EQ(mk.UpdateDynamicRenderAlpha({coord, cv::Mat(4, 5, CV_32FC1)}, {weight, weight}, alphas).code_, -10);
  std::vector<cv::Mat> one{half.clone()};
  EXPECT_EQ(mk.UpdateDynamicRenderAlpha({coord, coord}, {weight, weight}, one).code_, -10);
  EXPECT_EQ(cv::norm(alphas[0], half, cv::NORM_INF), 0.0);
  // An alpha 0 without data, or not of floats, beside a usable alpha 1.
  for (const cv::Mat& first : {cv::Mat(0, 0, CV_32FC1), cv::Mat(4, 5, CV_8UC1, cv::Scalar(1))}) {
    std::vector<cv::Mat> bad{first, half.clone()};
    EXPECT_EQ(mk.UpdateDynamicRenderAlpha({coord, coord}, {weight, weight}, bad).code_, -10) << first.type();
    EXPECT_EQ(cv::norm(bad[1], half, cv::NORM_INF), 0.0);
  }
  std::vector<cv::Mat> out;
  EXPECT_EQ(mk.UpdateDynamicRenderAlpha({coord, coord}, {weight, weight}, {cv::Mat(3, 5, CV_32FC1)}, out, 6, 6).code_,
            -10);
  EXPECT_EQ(mk.UpdateDynamicRenderAlpha({coord, coord}, {weight, weight}, {half}, out, 0, 6).code_, -10);
  std::vector<cv::Mat> wrong{cv::Mat(2, 2, CV_32FC1), cv::Mat(2, 2, CV_32FC1)};
  EXPECT_EQ(mk.UpdateDynamicRenderAlpha({coord, coord}, {weight, weight}, {half}, wrong, 6, 6).code_, -10);
}

}  // namespace
