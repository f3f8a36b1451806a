// The dense inverse-search flow against OpenCV's DIS flow on photographs:
// the plain method must agree with it, and on pairs warped by known smooth
// fields its error must be no worse (and better where the input flow or the
// motion mask carry what they are meant to). Damaged input must raise
// OpenCV's errors.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "flow/fds_flow/fds_flow.h"
#include "flow_oracle_support.h"

namespace {

using vxc::flow::FDSFlow;

// Flow from I0 to I1 where I1(p) = I0(p + b(p)) for the smooth backward
// field b(p) = (ax sin(2 pi (y / h + x / (2 w))), ay cos(2 pi x / w)) + shift.
struct WarpedPair {
  cv::Mat I0, I1, truth;
};

WarpedPair MakeWarped(const cv::Mat& I0, float ax, float ay, cv::Point2f shift) {
  const int w = I0.cols, h = I0.rows;
  cv::Mat bx(h, w, CV_32F), by(h, w, CV_32F);
  auto back = [&](float x, float y) {
    return cv::Point2f(ax * std::sin(2.f * float(CV_PI) * (y / h + x / (2.f * w))) + shift.x,
                       ay * std::cos(2.f * float(CV_PI) * x / w) + shift.y);
  };
  cv::Mat mx(h, w, CV_32F), my(h, w, CV_32F);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const cv::Point2f d = back(float(x), float(y));
      mx.at<float>(y, x) = x + d.x;
      my.at<float>(y, x) = y + d.y;
    }
  WarpedPair p;
  p.I0 = I0;
  cv::remap(I0, p.I1, mx, my, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  // The forward flow u at q solves q + u = p with q = p + b(p): u = -b(q + u).
  p.truth.create(h, w, CV_32FC2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      cv::Point2f u(0, 0);
      for (int it = 0; it < 20; ++it) u = -back(x + u.x, y + u.y);
      p.truth.at<cv::Vec2f>(y, x) = cv::Vec2f(u.x, u.y);
    }
  return p;
}

double MeanEpe(const cv::Mat& a, const cv::Mat& b, int margin, const cv::Mat& where = cv::Mat()) {
  double sum = 0;
  long n = 0;
  for (int y = margin; y < a.rows - margin; ++y)
    for (int x = margin; x < a.cols - margin; ++x) {
      if (!where.empty() && where.at<uchar>(y, x) == 0) continue;
      const cv::Vec2f d = a.at<cv::Vec2f>(y, x) - b.at<cv::Vec2f>(y, x);
      sum += std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1]);
      ++n;
    }
  return n ? sum / n : std::numeric_limits<double>::infinity();
}

struct Setting {
  const char* name;
  int preset;          // ours
  int cv_preset;       // OpenCV's
  int finest, stride, iters;
};

// OpenCV's DIS at our settings, with refinement off.
cv::Mat CvFlow(const Setting& s, const cv::Mat& I0, const cv::Mat& I1) {
  auto dis = cv::DISOpticalFlow::create(s.cv_preset);
  dis->setFinestScale(s.finest);
  dis->setPatchSize(8);
  dis->setPatchStride(s.stride);
  dis->setGradientDescentIterations(s.iters);
  dis->setVariationalRefinementIterations(0);
  cv::Mat flow;
  dis->calc(I0, I1, flow);
  return flow;
}

cv::Mat OurFlow(const Setting& s, const cv::Mat& I0, const cv::Mat& I1) {
  auto f = FDSFlow::create(s.preset, vxc::CPU);
  f->finest_scale_ = s.finest;
  f->patch_stride_ = s.stride;
  f->grad_descent_iter_ = s.iters;
  f->var_refine_iter_ = 0;
  cv::Mat flow;
  f->calc(I0, I1, flow);
  return flow;
}

const Setting kSettings[] = {
    {"ultrafast", 0, cv::DISOpticalFlow::PRESET_ULTRAFAST, 2, 4, 12},
    {"sixteen_iterations", 1, cv::DISOpticalFlow::PRESET_FAST, 2, 4, 16},
    {"finer_grid", 2, cv::DISOpticalFlow::PRESET_MEDIUM, 1, 3, 25},
};

// The three presets as made, before any test sets a field: they are
// OpenCV's ultrafast, fast and medium presets of DIS; one outside the table
// keeps the constructor's defaults (those of the fast preset).
TEST(FdsFlowPresets, EachPresetIsTheMatchingOpenCvPreset) {
  const struct {
    int preset;
    int cv_preset;
  } cases[] = {{0, cv::DISOpticalFlow::PRESET_ULTRAFAST},
               {1, cv::DISOpticalFlow::PRESET_FAST},
               {2, cv::DISOpticalFlow::PRESET_MEDIUM},
               {7, cv::DISOpticalFlow::PRESET_FAST},
               {-1, cv::DISOpticalFlow::PRESET_FAST}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    const auto ours = FDSFlow::create(c.preset, vxc::CPU);
    const auto cv_dis = cv::DISOpticalFlow::create(c.cv_preset);
    EXPECT_EQ(ours->finest_scale_, cv_dis->getFinestScale());
    EXPECT_EQ(ours->patch_stride_, cv_dis->getPatchStride());
    EXPECT_EQ(ours->grad_descent_iter_, cv_dis->getGradientDescentIterations());
    EXPECT_EQ(ours->var_refine_iter_, cv_dis->getVariationalRefinementIterations());
    EXPECT_EQ(ours->patch_size_, 8);
    EXPECT_GE(ours->border_size_, 8);
  }
}

// The patch grid of each level of the last call, with the current patch
// size and stride; nothing before the first call. A 256 x 192 pair at the
// fast preset is searched at levels 3 (32 x 24) and 2 (64 x 48).
TEST(FdsFlowPresets, PatchGridOfEachLevelOfTheLastCall) {
  auto f = FDSFlow::create(0, vxc::CPU);
  int ws = -1, hs = -1;
  f->getPatchGridSize(2, ws, hs);
  EXPECT_EQ(ws, 0);
  EXPECT_EQ(hs, 0);
  cv::Mat small;
  cv::resize(flowtest::Photo("camera.png"), small, cv::Size(256, 192), 0, 0, cv::INTER_AREA);
  cv::Mat flow;
  f->calc(small, small, flow);
  const struct {
    int level, stride, ws, hs;
  } cases[] = {{2, 4, 15, 11}, {3, 4, 7, 5}, {2, 3, 19, 14}, {3, 5, 5, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " stride " << c.stride);
    f->patch_stride_ = c.stride;
    f->getPatchGridSize(c.level, ws, hs);
    EXPECT_EQ(ws, c.ws);
    EXPECT_EQ(hs, c.hs);
  }
}

class FlowAgainstOpenCV : public ::testing::TestWithParam<Setting> {};

TEST_P(FlowAgainstOpenCV, PlainMethodAgreesOnPhotographs) {
  const Setting s = GetParam();
  const cv::Mat left = flowtest::Photo("motorcycle_left.png");
  const cv::Mat right = flowtest::Photo("motorcycle_right.png");
  ASSERT_FALSE(left.empty());
  const WarpedPair cam = MakeWarped(flowtest::Photo("camera.png"), 3.f, 2.f, {1.5f, -0.7f});
  const WarpedPair coffee = MakeWarped(flowtest::Photo("coffee.png"), 4.f, 1.5f, {-2.f, 0.5f});
  const std::pair<cv::Mat, cv::Mat> pairs[] = {{cam.I0, cam.I1}, {coffee.I0, coffee.I1}, {left, right}};
  for (const auto& pr : pairs) {
    const cv::Mat ours = OurFlow(s, pr.first, pr.second);
    const cv::Mat ref = CvFlow(s, pr.first, pr.second);
    ASSERT_EQ(ours.size(), ref.size());
    ASSERT_EQ(ours.type(), CV_32FC2);
    EXPECT_LT(MeanEpe(ours, ref, 0), 0.05) << s.name << " " << pr.first.size();
  }
}

TEST_P(FlowAgainstOpenCV, KnownSmoothFieldErrorNoWorseThanOpenCV) {
  const Setting s = GetParam();
  const char* photos[] = {"camera.png", "astronaut.png", "chelsea.png"};
  for (const char* name : photos) {
    const WarpedPair p = MakeWarped(flowtest::Photo(name), 5.f, 3.f, {2.f, 1.f});
    const double ours = MeanEpe(OurFlow(s, p.I0, p.I1), p.truth, 16);
    const double ref = MeanEpe(CvFlow(s, p.I0, p.I1), p.truth, 16);
    EXPECT_LE(ours, ref + 1e-3) << s.name << " " << name;
    EXPECT_LT(ours, 1.0) << s.name << " " << name;
  }
}

// The kernels' three pairs: a photograph moved by 20 pixels (patches past the
// frame's edge), a stereo pair, and the moved pair at an odd size (part-vectors
// at the rows' ends). Empty when a photograph is missing.
std::vector<std::pair<cv::Mat, cv::Mat>> KernelPairs() {
  const cv::Mat cam = flowtest::Photo("camera.png");
  const cv::Mat left = flowtest::Photo("motorcycle_left.png");
  const cv::Mat right = flowtest::Photo("motorcycle_right.png");
  if (cam.empty() || left.empty() || right.empty()) return {};
  const WarpedPair moved = MakeWarped(cam, 3.f, 2.f, {20.f, -6.f});
  cv::Mat odd0, odd1;
  cv::resize(moved.I0, odd0, cv::Size(333, 217), 0, 0, cv::INTER_AREA);
  cv::resize(moved.I1, odd1, cv::Size(333, 217), 0, 0, cv::INTER_AREA);
  return {{moved.I0, moved.I1}, {left, right}, {odd0, odd1}};
}

// The AVX2 patch errors and densification against the plain loops, every
// preset as made (refinement on): the same flow to 1e-4 pixels (the same
// bits on the compiler of record). A 20-pixel shift sends patches past the
// frame's edge, where the densification's sample columns clamp and it takes
// its lanes one at a time; the odd sizes leave part-vectors at the rows' ends.
// Preset 3 is the defaults with the plain (not mean-normalised) patch error.
TEST(FdsFlowKernels, VectorKernelsGiveThePlainKernelsFlow) {
  const std::vector<std::pair<cv::Mat, cv::Mat>> pairs = KernelPairs();
  ASSERT_EQ(pairs.size(), 3u);
  for (int preset = 0; preset < 4; ++preset) {
    for (const auto& pr : pairs) {
      cv::Mat flows[2];
      for (int plain = 0; plain < 2; ++plain) {
        vxc::flow::SetFdsFlowVectorKernels(plain == 0);
        auto f = FDSFlow::create(preset, vxc::CPU);
        if (preset == 3) f->use_mean_normalization_ = false;
        f->calc(pr.first, pr.second, flows[plain]);
      }
      vxc::flow::SetFdsFlowVectorKernels(true);
      // cv::norm's maximum passes over NaNs: both flows must be free of them.
      ASSERT_TRUE(cv::checkRange(flows[0])) << "preset " << preset << " " << pr.first.size();
      ASSERT_TRUE(cv::checkRange(flows[1])) << "preset " << preset << " " << pr.first.size();
      EXPECT_LE(cv::norm(flows[0], flows[1], cv::NORM_INF), 1e-4) << "preset " << preset << " " << pr.first.size();
    }
  }
}

// 8 x 8 patches have kernels of their own (AVX2 or the plain loops); sent
// through the general patch error instead they must give the same flow to
// the bit, every preset as made, with and without AVX2. With masks that
// are checked only at the patch's corner (a block masked out of both
// frames) the 8 x 8 kernels still run, and must again agree.
TEST(FdsFlowKernels, GeneralPatchErrorGivesThe8x8KernelsFlowToTheBit) {
  const std::vector<std::pair<cv::Mat, cv::Mat>> pairs = KernelPairs();
  ASSERT_EQ(pairs.size(), 3u);
  auto same_bits = [](const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type() || !a.isContinuous() || !b.isContinuous()) return false;
    return std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
  };
  for (int vector = 0; vector < 2; ++vector) {
    vxc::flow::SetFdsFlowVectorKernels(vector == 1);
    for (int preset = 0; preset < 4; ++preset) {
      for (const auto& pr : pairs) {
        for (int masked = 0; masked < 2; ++masked) {
          if (masked && preset != 1) continue;
          std::vector<cv::Mat> masks;
          if (masked) {
            cv::Mat m(pr.first.size(), CV_8U, cv::Scalar(255));
            m(cv::Rect(m.cols / 3, m.rows / 4, m.cols / 4, m.rows / 3)).setTo(0);
            masks = {m, m.clone()};
          }
          cv::Mat flows[2];
          for (int general = 0; general < 2; ++general) {
            vxc::flow::SetFdsFlowGeneralPatchError(general == 1);
            auto f = FDSFlow::create(preset, vxc::CPU);
            if (preset == 3) f->use_mean_normalization_ = false;
            if (masked) f->calc(pr.first, pr.second, flows[general], masks);
            else f->calc(pr.first, pr.second, flows[general]);
          }
          vxc::flow::SetFdsFlowGeneralPatchError(false);
          ASSERT_TRUE(cv::checkRange(flows[0]));
          EXPECT_TRUE(same_bits(flows[0], flows[1]))
              << "preset " << preset << " " << pr.first.size() << (masked ? " masked" : "")
              << (vector ? " avx2" : " plain") << ": differs by up to " << cv::norm(flows[0], flows[1], cv::NORM_INF);
        }
      }
    }
  }
  vxc::flow::SetFdsFlowVectorKernels(true);
}

INSTANTIATE_TEST_SUITE_P(Presets, FlowAgainstOpenCV, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<Setting>& i) { return std::string(i.param.name); });

// Pixels of I0 whose match lies inside I1, `margin` pixels from every edge.
cv::Mat Matched(const cv::Mat& truth, int margin) {
  cv::Mat m = cv::Mat::zeros(truth.size(), CV_8U);
  for (int y = margin; y < truth.rows - margin; ++y)
    for (int x = margin; x < truth.cols - margin; ++x) {
      const cv::Vec2f u = truth.at<cv::Vec2f>(y, x);
      if (x + u[0] >= margin && x + u[0] < truth.cols - margin && y + u[1] >= margin && y + u[1] < truth.rows - margin)
        m.at<uchar>(y, x) = 255;
    }
  return m;
}

// A displacement too large for the coarse-to-fine search alone is found
// when the flow of the previous frame is handed in as the initial flow.
TEST(FdsFlowExtensions, InputFlowCarriesLargeMotion) {
  const WarpedPair p = MakeWarped(flowtest::Photo("astronaut.png"), 6.f, 4.f, {120.f, -80.f});
  const cv::Mat where = Matched(p.truth, 16);
  const Setting s = kSettings[0];
  const double ref = MeanEpe(CvFlow(s, p.I0, p.I1), p.truth, 0, where);
  auto f = FDSFlow::create(0, vxc::CPU);
  // The previous frame's estimate: the true field, a pixel off everywhere.
  cv::Mat flow = p.truth + cv::Scalar(0.8, -0.6);
  f->calc(p.I0, p.I1, flow);
  const double ours = MeanEpe(flow, p.truth, 0, where);
  EXPECT_LT(ours, 1.0);
  EXPECT_LT(ours, 0.5 * ref);
}

// Sensor noise on a static scene with one moving window: the motion mask
// pulls the static part to the prior (no motion) instead of fitting noise.
TEST(FdsFlowExtensions, MotionMaskHoldsStaticPixelsToThePrior) {
  const cv::Mat base = flowtest::Photo("camera.png");
  WarpedPair moving = MakeWarped(base, 2.f, 2.f, {3.f, 1.f});
  const cv::Rect win(160, 160, 192, 192);
  cv::Mat I1 = base.clone();
  moving.I1(win).copyTo(I1(win));
  cv::Mat truth = cv::Mat::zeros(base.size(), CV_32FC2);
  moving.truth(win).copyTo(truth(win));
  std::mt19937 rng(7);
  cv::Mat n0(base.size(), CV_16S), n1(base.size(), CV_16S);
  cv::randn(n0, 0, 6);
  cv::randn(n1, 0, 6);
  cv::Mat I0n, I1n;
  cv::add(base, n0, I0n, cv::noArray(), CV_8U);
  cv::add(I1, n1, I1n, cv::noArray(), CV_8U);
  cv::Mat motion = cv::Mat::zeros(base.size(), CV_8U);
  motion(win).setTo(255);
  cv::Mat still = 255 - motion;
  const cv::Rect inner(24, 24, base.cols - 48, base.rows - 48);
  cv::Mat still_inner = cv::Mat::zeros(base.size(), CV_8U);
  still(inner).copyTo(still_inner(inner));

  const double ref = MeanEpe(CvFlow(kSettings[0], I0n, I1n), truth, 0, still_inner);
  auto f = FDSFlow::create(0, vxc::CPU);
  cv::Mat flow = cv::Mat::zeros(base.size(), CV_32FC2);
  f->calc(I0n, I1n, flow, cv::noArray(), motion);
  const double ours = MeanEpe(flow, truth, 0, still_inner);
  EXPECT_LT(ours, 0.5 * ref);
  // Inside the moving window the estimate is still a flow estimate.
  cv::Mat inside = cv::Mat::zeros(base.size(), CV_8U);
  inside(cv::Rect(200, 200, 112, 112)).setTo(255);
  EXPECT_LT(MeanEpe(flow, truth, 0, inside), 1.0);
}

// An occluder pasted into the second frame is masked out of it: patches
// that overlap it stop matching it, so the flow around it improves.
TEST(FdsFlowExtensions, MaskOfTheSecondImageExcludesAnOccluder) {
  const WarpedPair p = MakeWarped(flowtest::Photo("coffee.png"), 3.f, 2.f, {2.f, 1.f});
  cv::Mat I1 = p.I1.clone();
  const cv::Rect occ(250, 150, 60, 60);
  cv::Mat noise(occ.size(), CV_8U);
  // A generator of its own: the noise, and so the result, does not depend
  // on the tests that ran before.
  cv::RNG noise_rng(20261229);
  noise_rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  noise.copyTo(I1(occ));
  cv::Mat mask0(p.I0.size(), CV_8U, cv::Scalar(255));
  cv::Mat mask1 = mask0.clone();
  mask1(occ).setTo(0);
  cv::Mat ring = cv::Mat::zeros(p.I0.size(), CV_8U);
  ring(cv::Rect(occ.x - 16, occ.y - 16, occ.width + 32, occ.height + 32)).setTo(255);
  ring(cv::Rect(occ.x + 8, occ.y + 8, occ.width - 16, occ.height - 16)).setTo(0);

  const double ref = MeanEpe(CvFlow(kSettings[0], p.I0, I1), p.truth, 0, ring);
  auto f = FDSFlow::create(0, vxc::CPU);
  f->mask_per_pixel_ = true;
  cv::Mat flow;
  const std::vector<cv::Mat> masks{mask0, mask1};
  f->calc(p.I0, I1, flow, masks);
  const double masked = MeanEpe(flow, p.truth, 0, ring);
  EXPECT_LT(masked, ref);
  // The same search without the masks: the occluder's noise pulls the
  // patches that overlap it away; masked out, they keep to the truth.
  auto plain = FDSFlow::create(0, vxc::CPU);
  cv::Mat unmasked;
  plain->calc(p.I0, I1, unmasked);
  EXPECT_LT(masked, 0.5 * MeanEpe(unmasked, p.truth, 0, ring));
}

// Masks that keep every pixel exclude nothing: per patch they must give the
// unmasked flow to the bit (the same search over the same patches), per
// pixel the same flow up to the order of the error's float additions.
TEST(FdsFlowExtensions, MasksThatKeepEveryPixelGiveTheUnmaskedFlow) {
  const WarpedPair p = MakeWarped(flowtest::Photo("coffee.png"), 3.f, 2.f, {2.f, 1.f});
  const cv::Mat keep(p.I0.size(), CV_8U, cv::Scalar(255));
  const std::vector<cv::Mat> masks{keep, keep.clone()};
  for (int preset = 0; preset < 3; ++preset) {
    cv::Mat unmasked;
    FDSFlow::create(preset, vxc::CPU)->calc(p.I0, p.I1, unmasked);
    for (const bool per_pixel : {false, true}) {
      SCOPED_TRACE(testing::Message() << "preset " << preset << (per_pixel ? " per pixel" : " per patch"));
      auto f = FDSFlow::create(preset, vxc::CPU);
      f->mask_per_pixel_ = per_pixel;
      cv::Mat flow;
      f->calc(p.I0, p.I1, flow, masks);
      ASSERT_TRUE(cv::checkRange(flow));
      if (per_pixel)
        EXPECT_LT(MeanEpe(flow, unmasked, 0), 0.01);
      else
        EXPECT_EQ(cv::norm(flow, unmasked, cv::NORM_INF), 0.0);
    }
  }
}

// Off the search period only patches inside a local search region whose
// interval divides the frame count are refined; the others keep their start
// (zero: one level, no carried flow, no neighbour candidates). On frame 1 of
// a period of 2 the upper half of the middle third (interval 1) is refined
// as on frame 0, where every patch is; the left third (interval 2) and the
// patches outside both, also those just after a refined one in the scan or
// with a centre on the region's lower or right edge, stay at 0.
TEST(FdsFlowExtensions, OffPeriodFramesRefineOnlyInsideTheirRegions) {
  cv::Mat small;
  cv::resize(flowtest::Photo("camera.png"), small, cv::Size(192, 192), 0, 0, cv::INTER_AREA);
  const WarpedPair p = MakeWarped(small, 0.f, 0.f, {1.5f, 1.f});  // truth (-1.5, -1)
  auto f = FDSFlow::create(0, vxc::CPU);
  f->finest_scale_ = 0;
  f->requested_coarsest_scale_ = 0;
  f->var_refine_iter_ = 0;
  f->use_spatial_propagation_ = false;
  f->search_period_ = 2;
  f->local_search_regions_ = {{{0.f, 0.f, 64.f, 192.f, 2}, {64.f, 0.f, 64.f, 96.f, 1}}};
  cv::Mat flow, on_x, on_y;
  f->calc(p.I0, p.I1, flow);
  const int ws = f->ws_, hs = f->hs_, n = ws * hs, half = f->patch_size_ / 2;
  on_x = cv::Mat(1, n, CV_32F, f->sparse_Ux_.ptr<float>()).clone();
  on_y = cv::Mat(1, n, CV_32F, f->sparse_Uy_.ptr<float>()).clone();
  flow.release();
  f->calc(p.I0, p.I1, flow);
  int inside = 0;
  double epe = 0;
  for (int is = 0; is < hs; ++is)
    for (int js = 0; js < ws; ++js) {
      const int k = is * ws + js;
      const cv::Point2f u(f->sparse_Ux_.ptr<float>()[k], f->sparse_Uy_.ptr<float>()[k]);
      const int cx = js * f->patch_stride_ + half, cy = is * f->patch_stride_ + half;
      if (cx >= 64 && cx < 128 && cy < 96) {
        ++inside;
        epe += std::hypot(u.x + 1.5f, u.y + 1.f);
        EXPECT_EQ(u, cv::Point2f(on_x.at<float>(k), on_y.at<float>(k))) << "patch " << is << "," << js;
      } else {
        EXPECT_EQ(u, cv::Point2f(0.f, 0.f)) << "patch " << is << "," << js;
      }
    }
  ASSERT_GT(inside, 0);
  // Refined towards the pair's shift from a start 1.8 pixels away.
  EXPECT_LT(epe / inside, 1.2);
}

// Which frames search, over three frames of one pair (no carried flow and no
// neighbour candidates, so a frame that searches nothing keeps the zero
// start everywhere). Gated by the error, the finest level searches on the
// first frame only, whether the previous frame's error map is there or
// emptied: without a candidate worth an error there is nothing to compare
// it with. Coarser levels still search on every period frame. A period of
// 0 searches every frame, as a period of 1 does.
TEST(FdsFlowExtensions, SearchScheduleOverFrames) {
  cv::Mat small;
  cv::resize(flowtest::Photo("camera.png"), small, cv::Size(192, 192), 0, 0, cv::INTER_AREA);
  const WarpedPair p = MakeWarped(small, 0.f, 0.f, {1.5f, 1.f});  // truth (-1.5, -1)
  const struct {
    const char* name;
    bool gated;
    int period;
    int coarsest;
    bool empty_previous_map;
    bool moved[3];
  } cases[] = {
      {"gated_one_level_previous_map_emptied", true, 1, 0, true, {true, false, false}},
      {"gated_one_level", true, 1, 0, false, {true, false, false}},
      {"gated_two_levels", true, 1, 1, false, {true, true, true}},
      {"gated_two_levels_period_2", true, 2, 1, false, {true, false, true}},
      {"period_2", false, 2, 0, false, {true, false, true}},
      {"period_0", false, 0, 0, false, {true, true, true}},
  };
  for (const auto& c : cases) {
    auto f = FDSFlow::create(0, vxc::CPU);
    f->finest_scale_ = 0;
    f->requested_coarsest_scale_ = c.coarsest;
    f->var_refine_iter_ = 0;
    f->use_spatial_propagation_ = false;
    f->gate_search_by_error_ = c.gated;
    f->search_period_ = c.period;
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(testing::Message() << c.name << " frame " << k);
      if (c.empty_previous_map)
        for (cv::Mat& m : f->pyr_prev_patch_err_) m.release();
      cv::Mat flow;
      f->calc(p.I0, p.I1, flow);
      ASSERT_EQ(f->coarsest_scale_, c.coarsest);
      ASSERT_TRUE(cv::checkRange(flow));
      if (c.moved[k]) {
        // Refined towards the shift, 1.8 pixels from the zero start.
        EXPECT_LT(MeanEpe(flow, p.truth, 16), 1.0);
      } else {
        EXPECT_EQ(cv::norm(flow, cv::NORM_INF), 0.0);
      }
    }
  }
}

// With flow bounds, the weighted error and the low-texture rule, a patch
// whose weight sum is below the level's texture threshold (here every one)
// keeps a refined vector only when both its components are smaller in size
// than those of the second bound, else its zero start: the pair's shift
// (-1.5, -1) passes (100, 100) and neither (100, 0.5) nor (0.5, 100).
TEST(FdsFlowExtensions, LowTexturePatchesKeepOnlyVectorsInsideTheSecondBound) {
  cv::Mat small;
  cv::resize(flowtest::Photo("camera.png"), small, cv::Size(192, 192), 0, 0, cv::INTER_AREA);
  const WarpedPair p = MakeWarped(small, 0.f, 0.f, {1.5f, 1.f});
  const struct {
    cv::Point2f bound;
    bool moves;
  } cases[] = {{{100.f, 100.f}, true}, {{100.f, 0.5f}, false}, {{0.5f, 100.f}, false}, {{-100.f, -100.f}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "bound " << c.bound);
    auto f = FDSFlow::create(0, vxc::CPU);
    f->finest_scale_ = 0;
    f->requested_coarsest_scale_ = 0;
    f->use_spatial_propagation_ = false;
    f->use_weighted_ssd_ = true;
    f->use_flow_bounds_ = true;
    f->low_texture_magnitude_only_ = true;
    f->texture_threshold_ = {1e30f};
    f->flow_bound_a_ = {cv::Point2f(1e10f, 1e10f)};
    f->flow_bound_b_ = {c.bound};
    cv::Mat flow;
    f->calc(p.I0, p.I1, flow);
    const int n = f->ws_ * f->hs_;
    const float* sx = f->sparse_Ux_.ptr<float>();
    const float* sy = f->sparse_Uy_.ptr<float>();
    int moved = 0, outside = 0;
    for (int k = 0; k < n; ++k) {
      if (sx[k] == 0.f && sy[k] == 0.f) continue;
      ++moved;
      if (!(std::fabs(sx[k]) < std::fabs(c.bound.x) && std::fabs(sy[k]) < std::fabs(c.bound.y)) && outside++ < 5)
        ADD_FAILURE() << "patch " << k << " kept (" << sx[k] << ", " << sy[k] << ")";
    }
    EXPECT_EQ(outside, 0);
    // Where the shift passes, the search moves nearly every patch; where it
    // does not, most keep their start.
    if (c.moves)
      EXPECT_GT(moved, n * 9 / 10);
    else
      EXPECT_LT(moved, n / 2);
  }
}

// A refined vector is kept only strictly between the level's two bounds,
// whichever of them is the larger: one that lands exactly on a bound is
// dropped and its patch keeps the zero start. In a patch short of texture
// only the second bound counts, and a component as large as it (of either
// sign) is dropped too. A first run with the bounds far away gives the
// vector one patch is refined to; each later run puts one bound exactly on
// a component of it. Nothing else changes between the runs (one level, no
// neighbour candidates), so the descent lands there again.
TEST(FdsFlowExtensions, AVectorExactlyOnABoundIsDropped) {
  cv::Mat small;
  cv::resize(flowtest::Photo("camera.png"), small, cv::Size(192, 192), 0, 0, cv::INTER_AREA);
  const WarpedPair p = MakeWarped(small, 0.f, 0.f, {1.5f, 1.f});
  for (const bool low_texture : {false, true}) {
    SCOPED_TRACE(low_texture ? "every patch short of texture" : "textured patches");
    // The sparse buffers are larger than the patch grid: only the first
    // hs_ * ws_ floats hold patches, the rest is never written.
    int n = 0;
    const auto run = [&p, &n, low_texture](cv::Point2f a, cv::Point2f b, cv::Mat& sx, cv::Mat& sy) {
      auto f = FDSFlow::create(0, vxc::CPU);
      f->finest_scale_ = 0;
      f->requested_coarsest_scale_ = 0;
      f->use_spatial_propagation_ = false;
      f->use_flow_bounds_ = true;
      f->flow_bound_a_ = {a};
      f->flow_bound_b_ = {b};
      if (low_texture) {
        f->use_weighted_ssd_ = true;
        f->low_texture_magnitude_only_ = true;
        f->texture_threshold_ = {1e30f};
      }
      cv::Mat flow;
      f->calc(p.I0, p.I1, flow);
      n = f->hs_ * f->ws_;
      sx = f->sparse_Ux_.clone();
      sy = f->sparse_Uy_.clone();
    };
    cv::Mat fx, fy;
    run({-100.f, -100.f}, {100.f, 100.f}, fx, fy);
    ASSERT_EQ(fx.size(), fy.size());
    ASSERT_LE(n, static_cast<int>(fx.total()));
    int k = 0;
    while (k < n && (fx.ptr<float>()[k] == 0.f || fy.ptr<float>()[k] == 0.f)) ++k;
    ASSERT_LT(k, n) << "no patch was refined";
    const float u = fx.ptr<float>()[k], v = fy.ptr<float>()[k];
    struct Case {
      const char* name;
      cv::Point2f a, b;
    };
    const std::vector<Case> cases =
        low_texture ? std::vector<Case>{{"x as large as the second bound", {1e10f, 1e10f}, {u, 100.f}},
                                        {"x as large as the second bound, of the other sign", {1e10f, 1e10f}, {-u, 100.f}},
                                        {"y as large as the second bound", {1e10f, 1e10f}, {100.f, v}}}
                    : std::vector<Case>{{"x on the upper bound", {-100.f, -100.f}, {u, 100.f}},
                                        {"x on the lower bound", {u, -100.f}, {100.f, 100.f}},
                                        {"x on the upper bound, given first", {u, 100.f}, {-100.f, -100.f}},
                                        {"x on the lower bound, given second", {100.f, 100.f}, {u, -100.f}},
                                        {"y on the upper bound", {-100.f, -100.f}, {100.f, v}},
                                        {"y on the lower bound", {-100.f, v}, {100.f, 100.f}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      cv::Mat sx, sy;
      run(c.a, c.b, sx, sy);
      ASSERT_EQ(sx.size(), fx.size());
      EXPECT_EQ(sx.ptr<float>()[k], 0.f);
      EXPECT_EQ(sy.ptr<float>()[k], 0.f);
      // The patches refined strictly inside keep their vectors.
      int kept = 0;
      for (int q = 0; q < n; ++q) kept += sx.ptr<float>()[q] == fx.ptr<float>()[q] && sx.ptr<float>()[q] != 0.f;
      EXPECT_GT(kept, 0);
    }
  }
}

// With neighbour candidates the search runs a forward and a backward pass,
// each with half of the descent steps, and the backward pass goes over
// every row of its stripe again, the first rows too: with one step a pass,
// the first two patch rows of each stripe end about as close to the pair's
// shift as the four rows after them; a single step leaves them far short.
TEST(FdsFlowExtensions, TheBackwardPassReachesTheFirstRowsOfEveryStripe) {
  cv::Mat small;
  cv::resize(flowtest::Photo("camera.png"), small, cv::Size(192, 192), 0, 0, cv::INTER_AREA);
  const WarpedPair p = MakeWarped(small, 0.f, 0.f, {1.5f, 1.f});  // truth (-1.5, -1)
  for (const int stripes : {1, 3}) {
    SCOPED_TRACE(testing::Message() << stripes << " stripes");
    auto f = FDSFlow::create(0, vxc::CPU);
    f->finest_scale_ = 0;
    f->requested_coarsest_scale_ = 0;
    f->var_refine_iter_ = 0;
    f->use_spatial_propagation_ = true;
    f->num_stripes_ = stripes;
    f->grad_descent_iter_ = 2;
    cv::Mat flow;
    f->calc(p.I0, p.I1, flow);
    const int ws = f->ws_, hs = f->hs_;
    const int stripe = (hs + stripes - 1) / stripes;
    std::vector<double> row_err(static_cast<size_t>(hs), 0.0);
    for (int i = 0; i < hs; ++i) {
      for (int j = 2; j < ws - 2; ++j) {
        const float u = f->sparse_Ux_.ptr<float>()[i * ws + j], v = f->sparse_Uy_.ptr<float>()[i * ws + j];
        row_err[static_cast<size_t>(i)] += std::hypot(u + 1.5, v + 1.0) / (ws - 4);
      }
    }
    // Measured: at most 1.3 times the next rows' error with both passes,
    // 2.7 to 5 times with the backward pass stopping short.
    for (size_t s0 = 0; s0 + 6 <= row_err.size(); s0 += static_cast<size_t>(stripe)) {
      const double next = (row_err[s0 + 2] + row_err[s0 + 3] + row_err[s0 + 4] + row_err[s0 + 5]) / 4;
      EXPECT_LT(row_err[s0], 2 * next) << "row " << s0;
      EXPECT_LT(row_err[s0 + 1], 2 * next) << "row " << s0 + 1;
    }
  }
}

// The hint flow is made once, at the size of the first frame that carries
// a flow, and keeps that size: a later frame of another size is resampled
// into it. Its values are the newest frame's flow (before the temporal
// filter), here the larger pair's shift.
TEST(FdsFlowExtensions, HintFlowKeepsItsSizeWhenTheFramesGrow) {
  const cv::Mat photo = flowtest::Photo("chelsea.png");
  cv::Mat small_src;
  cv::resize(photo, small_src, cv::Size(photo.cols / 2, photo.rows / 2), 0, 0, cv::INTER_AREA);
  const WarpedPair small = MakeWarped(small_src, 0.f, 0.f, {1.f, 0.5f});
  const WarpedPair large = MakeWarped(photo, 0.f, 0.f, {3.f, -2.f});
  auto f = FDSFlow::create(0, vxc::CPU);
  f->use_temporal_median_ = true;
  f->use_hint_flow_ = true;
  cv::Mat flow = cv::Mat::zeros(small.I0.size(), CV_32FC2);
  f->calc(small.I0, small.I1, flow);
  ASSERT_EQ(f->hint_flow_.size(), small.I0.size());
  flow = cv::Mat::zeros(large.I0.size(), CV_32FC2);
  f->calc(large.I0, large.I1, flow);
  ASSERT_TRUE(cv::checkRange(flow));
  EXPECT_EQ(f->hint_flow_.size(), small.I0.size());
  ASSERT_EQ(f->hint_flow_.type(), CV_32FC2);
  const cv::Rect inner(16, 16, f->hint_flow_.cols - 32, f->hint_flow_.rows - 32);
  const cv::Scalar mean = cv::mean(f->hint_flow_(inner));
  EXPECT_NEAR(mean[0], -3.0, 0.3);
  EXPECT_NEAR(mean[1], 2.0, 0.3);
}

// Every extension, alone and together, over a short sequence of frames
// moving by a constant smooth field: each call succeeds, the flow stays
// finite and close to the truth, and nothing reads outside its buffers.
struct Extensions {
  const char* name;
  void (*setup)(FDSFlow&);
  bool input_flow;
  // Bound of the mean error on frames that search (the weighted error
  // scales the descent's gradient by the patch's weight share, so its
  // steps are short and it converges less far).
  double bound;
};

const Extensions kExtensions[] = {
    {"weighted_ssd", [](FDSFlow& f) { f.use_weighted_ssd_ = true; }, false, 2.5},
    {"weighted_ssd_mode2", [](FDSFlow& f) { f.use_weighted_ssd_ = true; f.weight_mode_ = 2; }, false, 2.5},
    {"gate_by_error", [](FDSFlow& f) { f.gate_search_by_error_ = true; f.search_period_ = 2; }, false, 1.5},
    {"record_errors", [](FDSFlow& f) { f.record_patch_error_ = true; }, false, 1.5},
    {"local_regions", [](FDSFlow& f) {
       f.search_period_ = 3;
       f.local_search_regions_ = {{{100.f, 80.f, 300.f, 200.f, 2}}};
     }, false, 1.5},
    {"flow_bounds", [](FDSFlow& f) {
       f.use_flow_bounds_ = true;
       f.flow_bound_a_ = std::vector<cv::Point2f>(12, cv::Point2f(-20.f, -20.f));
       f.flow_bound_b_ = std::vector<cv::Point2f>(12, cv::Point2f(20.f, 20.f));
     }, false, 1.5},
    {"temporal_median_dense", [](FDSFlow& f) {
       f.use_temporal_median_ = true;
       f.tmf_on_patch_grid_ = false;
       f.flow_bound_a_ = std::vector<cv::Point2f>(12, cv::Point2f(30.f, 30.f));
       f.flow_bound_b_ = std::vector<cv::Point2f>(12, cv::Point2f(-30.f, -30.f));
     }, false, 1.5},
    {"hint_flow_median_densi", [](FDSFlow& f) {
       f.use_temporal_median_ = true;
       f.use_hint_flow_ = true;
       f.use_densi_mask_ = true;
       f.flow_bound_a_ = std::vector<cv::Point2f>(12, cv::Point2f(30.f, 30.f));
       f.flow_bound_b_ = std::vector<cv::Point2f>(12, cv::Point2f(-30.f, -30.f));
     }, true, 1.5},
    {"hint_flow_median", [](FDSFlow& f) {
       f.use_temporal_median_ = true;
       f.use_hint_flow_ = true;
       f.record_row_disparity_ = true;
     }, true, 1.5},
    {"sparse_median_refined", [](FDSFlow& f) {
       f.sparse_median_ksize_ = 3;
       f.var_refine_iter_ = 3;
       f.mask_per_pixel_ = true;
       f.use_spatial_propagation_ = false;
     }, false, 1.5},
};

class FdsFlowSequence : public ::testing::TestWithParam<Extensions> {};

TEST_P(FdsFlowSequence, ExtensionsRunOverFrames) {
  const Extensions e = GetParam();
  const WarpedPair p = MakeWarped(flowtest::Photo("chelsea.png"), 3.f, 2.f, {2.f, 1.f});
  auto f = FDSFlow::create(0, vxc::CPU);
  e.setup(*f);
  const cv::Mat where = Matched(p.truth, 24);
  const std::vector<cv::Mat> masks{cv::Mat(p.I0.size(), CV_8U, cv::Scalar(255)),
                                   cv::Mat(p.I0.size(), CV_8U, cv::Scalar(255))};
  cv::Mat flow;
  for (int k = 0; k < 6; ++k) {
    if (e.input_flow && flow.empty()) flow = cv::Mat::zeros(p.I0.size(), CV_32FC2);
    if (!e.input_flow) flow.release();
    SCOPED_TRACE(testing::Message() << e.name << " frame " << k);
    if (f->mask_per_pixel_) {
      f->calc(p.I0, p.I1, flow, masks);
    } else {
      f->calc(p.I0, p.I1, flow);
    }
    ASSERT_TRUE(cv::checkRange(flow)) << e.name << " frame " << k;
    // Off-period frames refine nothing (or only inside the regions) and
    // without a carried flow keep the coarse start.
    if (k % f->search_period_ == 0) {
      EXPECT_LT(MeanEpe(flow, p.truth, 0, where), e.bound) << e.name << " frame " << k;
    }
  }
  EXPECT_EQ(f->frame_count_, 6);
}

INSTANTIATE_TEST_SUITE_P(Settings, FdsFlowSequence, ::testing::ValuesIn(kExtensions),
                         [](const ::testing::TestParamInfo<Extensions>& i) { return std::string(i.param.name); });

// The five input checks, in their order: a pair that breaks several of them
// is refused with the first one it breaks.
const char* const kCheckI0 = "!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1";
const char* const kCheckI1 = "!I1.empty() && I1.depth() == CV_8U && I1.channels() == 1";
const char* const kCheckSize = "I0.sameSize(I1)";
const char* const kCheckI0Cont = "I0.isContinuous()";
const char* const kCheckI1Cont = "I1.isContinuous()";

struct Refused {
  const char* name;
  cv::Mat I0, I1;
  const char* text;
};

// Runs calc, which must raise; returns what it raised.
cv::Exception RaisedBy(FDSFlow& f, const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow) {
  try {
    f.calc(I0, I1, flow);
  } catch (const cv::Exception& e) {
    return e;
  }
  ADD_FAILURE() << "calc raised nothing";
  return cv::Exception();
}

TEST(FdsFlowErrors, RefusedInputRaisesTheFirstFailedCheckAndLeavesTheEstimatorAsItWas) {
  const cv::Mat img = flowtest::Photo("camera.png");
  cv::Mat wide(img.rows, img.cols + 8, CV_8U, cv::Scalar(0));
  img.copyTo(wide(cv::Rect(0, 0, img.cols, img.rows)));
  const cv::Mat strided = wide(cv::Rect(0, 0, img.cols, img.rows));
  const cv::Mat color = flowtest::Photo("camera.png", cv::IMREAD_COLOR);
  cv::Mat four, deep, deep_color;
  cv::cvtColor(color, four, cv::COLOR_BGR2BGRA);
  img.convertTo(deep, CV_16U);
  color.convertTo(deep_color, CV_16UC3);
  // 12 x 8 is accepted and would make the estimator drop to patches of
  // level 0 for good: a check made after that choice would show in the
  // next call.
  const cv::Mat tiny = img(cv::Rect(0, 0, 12, 8)).clone();
  cv::Mat tiny_wide(8, 20, CV_8U, cv::Scalar(0));
  tiny.copyTo(tiny_wide(cv::Rect(0, 0, 12, 8)));
  const cv::Mat tiny_strided = tiny_wide(cv::Rect(0, 0, 12, 8));
  const Refused cases[] = {
      {"empty first", cv::Mat(), img, kCheckI0},
      {"empty both", cv::Mat(), cv::Mat(), kCheckI0},
      {"colour first", color, img, kCheckI0},
      {"four channels", four, four, kCheckI0},
      {"16-bit first", deep, img, kCheckI0},
      {"16-bit colour first, bad second", deep_color, cv::Mat(), kCheckI0},
      {"empty second", img, cv::Mat(), kCheckI1},
      {"16-bit second", img, deep, kCheckI1},
      {"colour second of another size", tiny, color, kCheckI1},
      {"sizes differ", img, tiny, kCheckSize},
      {"sizes differ, first not continuous", strided, tiny, kCheckSize},
      {"first not continuous", strided, img, kCheckI0Cont},
      {"neither continuous", strided, strided, kCheckI0Cont},
      {"second not continuous", img, strided, kCheckI1Cont},
      {"small, second not continuous", tiny, tiny_strided, kCheckI1Cont},
  };
  // What a fresh estimator gives for a good pair, and for the small pair.
  const WarpedPair good = MakeWarped(img, 2.f, 1.f, {1.5f, -1.f});
  cv::Mat fresh_flow, fresh_tiny;
  FDSFlow::create(0, vxc::CPU)->calc(good.I0, good.I1, fresh_flow);
  FDSFlow::create(0, vxc::CPU)->calc(tiny, tiny, fresh_tiny);
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = FDSFlow::create(0, vxc::CPU);
    cv::Mat flow;
    const cv::Exception e = RaisedBy(*f, c.I0, c.I1, flow);
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_EQ(e.err, c.text);
    EXPECT_EQ(e.func, "calc");
    EXPECT_NE(e.file.find("deps/vxr/vxc/modules/flow/fds_flow/fds_flow"), std::string::npos) << e.file;
    // Nothing was touched: not the output, not the level choice, not the
    // frame count or the pyramids.
    EXPECT_TRUE(flow.empty());
    EXPECT_EQ(f->coarsest_scale_, 10);
    EXPECT_EQ(f->finest_scale_, 2);
    EXPECT_EQ(f->patch_size_, 8);
    EXPECT_EQ(f->frame_count_, 0);
    EXPECT_TRUE(f->pyr_I0_.empty());
    // A good pair then gives what it gives on a fresh estimator.
    cv::Mat next;
    f->calc(good.I0, good.I1, next);
    EXPECT_EQ(cv::norm(next, fresh_flow, cv::NORM_INF), 0.0);
    auto g = FDSFlow::create(0, vxc::CPU);
    RaisedBy(*g, c.I0, c.I1, flow);
    cv::Mat small_flow;
    g->calc(tiny, tiny, small_flow);
    EXPECT_EQ(cv::norm(small_flow, fresh_tiny, cv::NORM_INF), 0.0);
    cv::Mat big_flow;
    g->calc(good.I0, good.I1, big_flow);
    EXPECT_EQ(g->finest_scale_, 0);
  }
}

// Images too small for one level of 8-pixel patches: the size error, with
// the coarsest level the rule worked out (log2 of max side over 32, rounded
// up at .5 and truncated, against log2 of min side over 8, the most negative
// int when that quotient is 0).
TEST(FdsFlowErrors, ImagesTooSmallForOnePatchLevelRaiseTheSizeError) {
  const struct {
    int w, h, coarsest;
  } cases[] = {
      {1, 1, std::numeric_limits<int>::min()},
      {11, 11, -1},  // a = trunc(log2(11 / 32) + 0.5) = -1, b = 0
      {100, 7, std::numeric_limits<int>::min()},
      {11, 8, -1},   // a = trunc(-1.54 + 0.5) = -1, b = 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    cv::Mat I(c.h, c.w, CV_8U, cv::Scalar(3));
    auto f = FDSFlow::create(0, vxc::CPU);
    cv::Mat flow;
    const cv::Exception e = RaisedBy(*f, I, I, flow);
    EXPECT_EQ(e.code, cv::Error::StsBadSize);
    EXPECT_EQ(e.err, "The input image must have either width or height >= 12");
    EXPECT_EQ(f->coarsest_scale_, c.coarsest);
    EXPECT_EQ(f->frame_count_, 0);
  }
}

// The median filter of the coarser levels' patch flows takes the owner's
// aperture as it is: 0 is off and 1 leaves the flow as it was; 3 and 5
// filter, each its own way; an aperture OpenCV's median filter does not take
// on floats (even, or above 5) raises the filter's own error out of calc.
TEST(FdsFlowErrors, TheSparseMedianTakesTheApertureAsItIsOrRaisesTheFiltersError) {
  cv::Mat small;
  cv::resize(flowtest::Photo("chelsea.png"), small, cv::Size(256, 256), 0, 0, cv::INTER_AREA);
  const WarpedPair p = MakeWarped(small, 4.f, 3.f, {2.f, 1.f});
  auto flow_with = [&](int ksize, cv::Mat& flow) {
    auto f = FDSFlow::create(0, vxc::CPU);
    f->sparse_median_ksize_ = ksize;
    f->calc(p.I0, p.I1, flow);
    // One level above the finest, where the filter runs.
    return f->coarsest_scale_ - f->finest_scale_;
  };
  cv::Mat off;
  ASSERT_EQ(flow_with(0, off), 1);
  cv::Mat one, three, five;
  flow_with(1, one);
  flow_with(3, three);
  flow_with(5, five);
  EXPECT_EQ(cv::norm(one, off, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(three, off, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(five, off, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(five, three, cv::NORM_INF), 0.0);
  for (const int ksize : {2, 4, 7, 9}) {
    SCOPED_TRACE(ksize);
    cv::Mat flow;
    try {
      flow_with(ksize, flow);
      ADD_FAILURE() << "calc raised nothing";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      EXPECT_NE(e.func.find("medianBlur"), std::string::npos) << e.func;
    }
  }
}

// A refinement that gives up (a weight that is not a number makes every
// refined value NaN) is undone at each level it ran at: the flow is the one
// the search and densification made, to the bit. A working refinement does
// change it.
TEST(FdsFlowErrors, ARefinementThatGivesNaNIsUndone) {
  cv::Mat small;
  cv::resize(flowtest::Photo("coffee.png"), small, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
  const WarpedPair p = MakeWarped(small, 3.f, 2.f, {1.5f, -1.f});
  auto flow_with = [&](int iterations, float alpha) {
    auto f = FDSFlow::create(1, vxc::CPU);
    f->var_refine_iter_ = iterations;
    f->var_refine_alpha_ = alpha;
    cv::Mat flow;
    f->calc(p.I0, p.I1, flow);
    return flow;
  };
  const cv::Mat unrefined = flow_with(0, 20.f);
  ASSERT_TRUE(cv::checkRange(unrefined));
  for (const int iterations : {1, 5}) {
    SCOPED_TRACE(iterations);
    const cv::Mat refined = flow_with(iterations, 20.f);
    const cv::Mat failed = flow_with(iterations, std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE(cv::checkRange(refined));
    EXPECT_GT(cv::norm(refined, unrefined, cv::NORM_INF), 0.0);
    ASSERT_TRUE(cv::checkRange(failed));
    EXPECT_EQ(cv::norm(failed, unrefined, cv::NORM_INF), 0.0);
  }
}

// With the weighted patch error the rows without texture are those of the
// finest level's patch grid, on the first frame and on later ones: a flat
// band over coarse noise flags the patch rows inside the band (weight sum
// 0) and none of those inside the noise (sums far above 2000), two levels
// being searched.
TEST(FdsFlowExtensions, RowsWithoutTextureAreThoseOfTheFinestGrid) {
  cv::Mat coarse(48, 64, CV_8U);
  cv::RNG rng(20261231);
  rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
  coarse.rowRange(0, 20).setTo(128);
  cv::Mat I0;
  cv::resize(coarse, I0, cv::Size(256, 192), 0, 0, cv::INTER_NEAREST);
  cv::Mat I1;
  cv::warpAffine(I0, I1, cv::Matx23d(1, 0, 1, 0, 1, 0), I0.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  auto f = FDSFlow::create(0, vxc::CPU);
  f->use_weighted_ssd_ = true;
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    cv::Mat flow;
    f->calc(I0, I1, flow);
    ASSERT_EQ(f->finest_scale_, 2);
    ASSERT_EQ(f->coarsest_scale_, 3);
    // The finest level is 64 x 48: (48 - 8) / 4 + 1 patch rows.
    ASSERT_EQ(f->rows_lack_of_texture_.size(), 11u);
    for (int is : {0, 1, 2}) EXPECT_TRUE(f->rows_lack_of_texture_[static_cast<size_t>(is)]) << "patch row " << is;
    for (int is = 6; is < 11; ++is) EXPECT_FALSE(f->rows_lack_of_texture_[static_cast<size_t>(is)]) << "patch row " << is;
  }
}

// Blurred noise of that size and its copy moved `shift` pixels sideways
// (the edge repeated).
cv::Mat BlurredNoiseAndShifted(cv::Size size, uint64_t seed, int ksize, double sigma, double shift, cv::Mat* I1) {
  cv::Mat I0(size, CV_8U);
  cv::RNG rng(seed);
  rng.fill(I0, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(I0, I0, cv::Size(ksize, ksize), sigma);
  cv::warpAffine(I0, *I1, cv::Matx23d(1, 0, shift, 0, 1, 0), I0.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return I0;
}

// From the fourth call on, the rows of small disparity are those whose mean
// |x flow| on the finest patch grid is below a twelfth of the frame's width
// when the weighted patch error is on: here a 64-pixel shift, a 16-pixel
// grid flow, under 256 / 12 but above 256 / 20.
TEST(FdsFlowExtensions, SmallDisparityRowsUseATwelfthOfTheWidthWithTheWeightedError) {
  cv::Mat I1;
  const cv::Mat I0 = BlurredNoiseAndShifted(cv::Size(256, 192), 11, 7, 2.0, 64, &I1);
  auto f = FDSFlow::create(0, vxc::CPU);
  f->use_weighted_ssd_ = true;
  f->record_row_disparity_ = true;
  for (int call = 0; call < 4; ++call) {
    cv::Mat flow(I0.size(), CV_32FC2, cv::Scalar(64, 0));
    f->calc(I0, I1, flow);
  }
  ASSERT_EQ(f->finest_scale_, 2);
  ASSERT_EQ(f->rows_of_small_disparity_.size(), f->row_disparity_.size());
  ASSERT_FALSE(f->row_disparity_.empty());
  int between = 0;
  for (size_t i = 0; i < f->row_disparity_.size(); ++i) {
    const float d = f->row_disparity_[i];
    if (d > 256 / 20.f && d < 256 / 12) ++between;
    EXPECT_EQ(f->rows_of_small_disparity_[i], d < 256 / 12) << "patch row " << i << ", mean " << d;
  }
  EXPECT_GT(between, 0);
}

// The temporal median filter is made on the first call and then kept, with
// its history, for every later call on frames of the same size.
TEST(FdsFlowExtensions, TheTemporalFilterIsMadeOnceAndKept) {
  cv::Mat I1;
  const cv::Mat I0 = BlurredNoiseAndShifted(cv::Size(128, 96), 7, 5, 1.5, 2, &I1);
  for (const bool on_grid : {true, false}) {
    SCOPED_TRACE(on_grid ? "on the patch grid" : "per pixel");
    auto f = FDSFlow::create(0, vxc::CPU);
    f->use_temporal_median_ = true;
    f->tmf_on_patch_grid_ = on_grid;
    cv::Mat flow;
    f->calc(I0, I1, flow);
    ASSERT_TRUE(f->tm_filter_);
    const auto* made = f->tm_filter_.get();
    for (int frame = 1; frame < 4; ++frame) {
      f->calc(I0, I1, flow);
      EXPECT_EQ(made, f->tm_filter_.get()) << "call " << frame;
    }
  }
}

TEST(FdsFlowErrors, SmallestAcceptedImagesAndWrongFlowTypes) {
  cv::Mat a(8, 12, CV_8U), b(8, 12, CV_8U);
  cv::randu(a, 0, 256);
  cv::randu(b, 0, 256);
  auto f = FDSFlow::create(0, vxc::CPU);
  cv::Mat flow;
  f->calc(a, b, flow);
  EXPECT_EQ(flow.type(), CV_32FC2);
  EXPECT_EQ(flow.size(), a.size());
  EXPECT_EQ(f->finest_scale_, 0);
  EXPECT_EQ(f->coarsest_scale_, 0);
  // A single-channel flow of the right size is replaced, not read.
  const cv::Mat img = flowtest::Photo("camera.png");
  cv::Mat one_channel(img.size(), CV_32F, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
  auto g = FDSFlow::create(0, vxc::CPU);
  g->calc(img, img, one_channel);
  EXPECT_EQ(one_channel.type(), CV_32FC2);
  EXPECT_TRUE(cv::checkRange(one_channel));
  EXPECT_LT(cv::norm(one_channel, cv::NORM_INF), 0.5);
}

}  // namespace
