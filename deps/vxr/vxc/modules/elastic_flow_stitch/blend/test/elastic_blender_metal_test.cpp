// The compute-device back end against the CPU back end on the rendered
// sweep (both fed the same NV12 frames, made by OpenCV), its remap kernel
// against OpenCV's own NV12 conversion, and device failures injected through
// the compute layer's hooks.

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corevideo/corevideo.h"
#include "elastic_flow_stitch/blend/elastic_blender.h"
#include "elastic_flow_stitch/blend/elastic_blender_cpu.h"
#include "llog/log_capture.h"
#include "elastic_flow_stitch/blend/elastic_blender_metal.h"
#include "flow_oracle_support.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "mtl/device_limits.h"
#include "mtl/metal.h"
#include "stitch_scene.h"

namespace {

using vxc::elasticflow::ElasticBlenderCPU;
using vxc::elasticflow::ElasticBlenderMetal;
using vxc::elasticflow::InputMode;

constexpr int kMtW = 960, kMtH = 540;

// Interleaves a luma plane and two half-size chroma planes into NV12.
cv::Mat MtInterleave(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v) {
  const int w = y.cols, h = y.rows;
  cv::Mat nv(h * 3 / 2, w, CV_8UC1);
  y.copyTo(nv.rowRange(0, h));
  for (int r = 0; r < h / 2; ++r) {
    uchar* d = nv.ptr(h + r);
    for (int c = 0; c < w / 2; ++c) {
      d[2 * c] = u.at<uchar>(r, c);
      d[2 * c + 1] = v.at<uchar>(r, c);
    }
  }
  return nv;
}

// BGR to NV12 by OpenCV: BT.601 video range (its 4:2:0 conversion).
cv::Mat MtToNv12Video(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  const cv::Mat u(h / 2, w / 2, CV_8UC1, i420.ptr(h)), v(h / 2, w / 2, CV_8UC1, i420.ptr(h) + (w / 2) * (h / 2));
  return MtInterleave(i420.rowRange(0, h), u, v);
}

// BGR to NV12 by OpenCV: BT.601 full range (its YCrCb conversion), chroma
// averaged over 2 x 2 pixels.
cv::Mat MtToNv12Full(const cv::Mat& bgr) {
  cv::Mat ycc;
  cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb);
  std::vector<cv::Mat> p;
  cv::split(ycc, p);
  cv::Mat cr, cb;
  cv::resize(p[1], cr, cv::Size(bgr.cols / 2, bgr.rows / 2), 0, 0, cv::INTER_AREA);
  cv::resize(p[2], cb, cv::Size(bgr.cols / 2, bgr.rows / 2), 0, 0, cv::INTER_AREA);
  return MtInterleave(p[0], cb, cr);
}

// A pixel buffer holding an NV12 matrix; released with the holder.
struct MtBuffer {
  corevideo::PixelBuffer* pb = nullptr;
  MtBuffer(const cv::Mat& nv, uint32_t format) {
    const int w = nv.cols, h = nv.rows * 2 / 3;
    if (corevideo::PixelBuffer::Create(w, h, format, nullptr, &pb) != corevideo::kReturnSuccess) pb = nullptr;
    if (pb) {
      vxc::CVPixelBufferPack pack(pb);
      pack.UploadNV12(nv);
    }
  }
  ~MtBuffer() {
    if (pb) pb->Release();
  }
  MtBuffer(const MtBuffer&) = delete;
  MtBuffer& operator=(const MtBuffer&) = delete;
};

template <class Core>
void MtSetUp(Core& core, vxc::eColorRange range = vxc::FULL_RANGE) {
  core.SetPixelFormat(vxc::NV12);
  core.SetColorRange(range);
  core.pitch_offset_ = stitchscene::kSceneTilt;
  core.SetTVKFov(stitchscene::kSceneFov, false);
}

std::unique_ptr<ElasticBlenderMetal> MtOpenMetal(vxc::eColorRange range = vxc::FULL_RANGE) {
  auto core = std::make_unique<ElasticBlenderMetal>(static_cast<InputMode>(1207), kMtW, kMtH, 3.0f);
  MtSetUp(*core, range);
  return core;
}

// The CPU mask's pixels at least 3 pixels inside its covered area.
cv::Mat MtInner(const cv::Mat& mask) {
  cv::Mat e;
  cv::erode(mask > 0, e, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)), cv::Point(-1, -1), 1,
            cv::BORDER_CONSTANT, cv::Scalar(0));
  return e;
}

class MetalSweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new flowtest::ScratchDir();
    if (!stitchscene::RenderViews(*dir_, stitchscene::NominalViews(), kMtW, kMtH)) return;
    for (int i = 0; i < 7; ++i) {
      const cv::Mat bgr = cv::imread(dir_->file("view_" + std::to_string(i) + ".png"), cv::IMREAD_COLOR);
      if (bgr.empty()) return;
      nv12_.push_back(MtToNv12Full(bgr));
    }
    // The CPU back end on the same NV12 frames: the reference.
    cpu_ = new ElasticBlenderCPU(static_cast<InputMode>(1207), kMtW, kMtH, 3.0f);
    MtSetUp(*cpu_);
    if (cpu_->Init().code_ != vxc::kOk) return;
    for (int k = 0; k < 7; ++k)
      if (cpu_->Feed(nv12_[cpu_->blend_ids_[k]]).code_ != (k == 6 ? vxc::kOk : vxc::kEagain)) return;
    if (cpu_->Blend(*(cpu_pano_ = new cv::Mat()), false).code_ != vxc::kOk) return;
    ready_ = true;
  }
  static void TearDownTestSuite() {
    delete cpu_pano_;
    delete cpu_;
    delete dir_;
    nv12_.clear();
    cpu_ = nullptr;
    cpu_pano_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << "the scene or the CPU reference failed";
    mtl::hooks().Reset();
  }
  void TearDown() override { mtl::hooks().Reset(); }

  // Feeds feed position k of the sweep; returns the answer.
  static vxc::aError FeedPos(ElasticBlenderMetal& core, int k, uint32_t format = corevideo::fmt::k420BiPlanarFull) {
    MtBuffer b(nv12_[core.blend_ids_[k]], format);
    return core.Feed(b.pb);
  }

  static flowtest::ScratchDir* dir_;
  static std::vector<cv::Mat> nv12_;
  static ElasticBlenderCPU* cpu_;
  static cv::Mat* cpu_pano_;
  static bool ready_;
};
flowtest::ScratchDir* MetalSweep::dir_ = nullptr;
std::vector<cv::Mat> MetalSweep::nv12_;
ElasticBlenderCPU* MetalSweep::cpu_ = nullptr;
cv::Mat* MetalSweep::cpu_pano_ = nullptr;
bool MetalSweep::ready_ = false;

// Grey difference statistics of two BGR images of one size.
void MtGreyDiff(const cv::Mat& a, const cv::Mat& b, double& mean, double& worst, double& p999) {
  cv::Mat ga, gb, d;
  cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
  cv::absdiff(ga, gb, d);
  mean = cv::mean(d)[0];
  cv::minMaxLoc(d, nullptr, &worst);
  std::vector<uchar> v(d.begin<uchar>(), d.end<uchar>());
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() * 0.999), v.end());
  p999 = v[static_cast<size_t>(v.size() * 0.999)];
}

// Where two cropped panoramas overlap on the panorama plane, found from
// their angle maps' first pixels: the rectangle in each.
bool MtCommonRegion(const vxc::elasticflow::ElasticBlenderBase& a, const vxc::elasticflow::ElasticBlenderBase& b,
                    cv::Rect& in_a, cv::Rect& in_b) {
  const cv::Mat &pa = a.pan_angle_map_, &ta = a.tilt_angle_map_, &pb = b.pan_angle_map_, &tb = b.tilt_angle_map_;
  if (pa.empty() || pb.empty() || pa.cols < 2 || pa.rows < 2) return false;
  const double step_x = pa.at<float>(0, 1) - pa.at<float>(0, 0);
  const double step_y = ta.at<float>(1, 0) - ta.at<float>(0, 0);
  const int dx = static_cast<int>(std::lround((pb.at<float>(0, 0) - pa.at<float>(0, 0)) / step_x));
  const int dy = static_cast<int>(std::lround((tb.at<float>(0, 0) - ta.at<float>(0, 0)) / step_y));
  // b's rectangle in a's coordinates.
  const cv::Rect both = cv::Rect(0, 0, pa.cols, pa.rows) & cv::Rect(dx, dy, pb.cols, pb.rows);
  if (both.area() <= 0) return false;
  in_a = both;
  in_b = both - cv::Point(dx, dy);
  return true;
}

TEST_F(MetalSweep, PanoramaAndAngleMapsMatchTheCpuBackEnd) {
  auto core = MtOpenMetal();
  std::vector<float> progress;
  core->SetProgressCallBack([&](float p) { progress.push_back(p); });
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  for (int k = 0; k < 7; ++k) {
    const vxc::aError e = FeedPos(*core, k);
    ASSERT_EQ(e.code_, k == 6 ? vxc::kOk : vxc::kEagain) << "feed position " << k << ": " << e.toString();
  }
  // Once complete, a further frame is refused and changes nothing.
  EXPECT_EQ(FeedPos(*core, 0).code_, vxc::kException);
  EXPECT_EQ(core->feed_count_, 7);
  EXPECT_NEAR(progress.back(), 0.05f + 0.435f, 1e-5f);
  cv::Mat pano;
  ASSERT_EQ(core->Blend(pano, false).code_, vxc::kOk);
  ASSERT_EQ(pano.type(), CV_8UC3);
  // The device back end's sources are RGBA, so its panorama is RGB.
  cv::Mat bgr;
  cv::cvtColor(pano, bgr, cv::COLOR_RGB2BGR);
  // The device masks cover the frame rectangle, the CPU masks its valid
  // area at chroma resolution, so the inner rectangles may differ by a few
  // pixels: both are compared where they overlap on the panorama plane.
  cv::Rect mine, theirs;
  ASSERT_TRUE(MtCommonRegion(*core, *cpu_, mine, theirs));
  EXPECT_GE(mine.area(), cpu_pano_->size().area() * 99 / 100);
  double mean = 0, worst = 0, p999 = 0;
  MtGreyDiff(bgr(mine), (*cpu_pano_)(theirs), mean, worst, p999);
  RecordProperty("grey_mean", std::to_string(mean));
  RecordProperty("grey_max", std::to_string(worst));
  EXPECT_LE(mean, 1.0);
  // The device maps are half floats: raw-frame positions from 1024 on are
  // held to whole pixels, which moves a few sharp edges by up to half a
  // pixel against the CPU back end's float maps.
  EXPECT_LE(p999, 6.0) << "max " << worst;

  cv::Mat dp, dt;
  cv::absdiff(core->pan_angle_map_(mine), cpu_->pan_angle_map_(theirs), dp);
  cv::absdiff(core->tilt_angle_map_(mine), cpu_->tilt_angle_map_(theirs), dt);
  double wp = 0, wt = 0;
  cv::minMaxLoc(dp, nullptr, &wp);
  cv::minMaxLoc(dt, nullptr, &wt);
  EXPECT_LE(wp, 1e-4);
  EXPECT_LE(wt, 1e-4);
}

// Each slot's device uv map leads to the raw-frame positions of the CPU's
// global maps (half-float steps apart), and its mask covers the CPU mask's
// interior; no CPU maps are built for the sweep.
TEST_F(MetalSweep, DeviceMapsAgreeWithTheCpuGlobalMaps) {
  auto core = MtOpenMetal();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  EXPECT_EQ(core->undistort_map_.depth(), CV_16F);
  ASSERT_EQ(core->ComputeGlobalMap().code_, vxc::kOk);
  EXPECT_FALSE(core->init_mask_tex_);
  EXPECT_FALSE(core->undist_map_tex_);
  EXPECT_EQ(core->pano_image_.type(), CV_8UC4);
  ASSERT_EQ(core->mask_texs_.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(core->global_maps_x_[i].empty());
    const cv::Rect box = core->pano_rois_[i];
    ASSERT_EQ(box, cpu_->pano_rois_[i]);
    cv::Mat uv(box.size(), CV_16FC2), mask(box.size(), CV_8UC1);
    ASSERT_EQ(core->uv_map_texs_[i]->Download(uv).code_, vxc::kOk);
    ASSERT_EQ(core->mask_texs_[i]->Download(mask).code_, vxc::kOk);
    cv::Mat uv32;
    uv.convertTo(uv32, CV_32FC2);
    const cv::Mat inner = MtInner(cpu_->global_masks_[i]);
    double worst = 0;
    int n = 0;
    for (int y = 0; y < box.height; ++y)
      for (int x = 0; x < box.width; ++x) {
        if (!inner.at<uchar>(y, x)) continue;
        ++n;
        EXPECT_EQ(mask.at<uchar>(y, x), 1) << "slot " << i << " at " << x << "," << y;
        const cv::Vec2f p = uv32.at<cv::Vec2f>(y, x);
        worst = std::max({worst, static_cast<double>(std::fabs(p[0] - cpu_->global_maps_x_[i].at<float>(y, x))),
                          static_cast<double>(std::fabs(p[1] - cpu_->global_maps_y_[i].at<float>(y, x)))});
      }
    EXPECT_GT(n, 1000) << "slot " << i;
    // Half floats hold 512..1023 to 1/2 pixel steps; bilinear sampling of
    // the half-float undistortion map adds as much again.
    EXPECT_LE(worst, 0.6) << "slot " << i;
  }
}

// The map kernels for one box against OpenCV's own projection of the same
// rays (cv::projectPoints with the camera matrix and the inverse rotation):
// the uv map holds the projected pixel, the mask is 1 inside the frame and 0
// outside it or behind the camera.
TEST_F(MetalSweep, MapKernelsProjectRaysAsOpenCvDoes) {
  for (const int transform : {0, 1}) {
    SCOPED_TRACE(transform == 0 ? "sphere" : "perspective");
    auto core = MtOpenMetal();
    core->transform_type_ = static_cast<vxc::elasticflow::TransformType>(transform);
    ASSERT_EQ(core->Init().code_, vxc::kOk);
    std::shared_ptr<vxc::MetalCommandBuffer> cb;
    ASSERT_EQ(core->ConfigGenMaskCmdBuf(cb).code_, vxc::kOk);
    cb->Commit();
    cb->WaitUntilCompleted();
    const cv::Mat K = core->k_mats_[0].clone();
    cv::Mat R;
    cv::Rodrigues(cv::Vec3d(0.05, transform == 0 ? 0.6 : 0.2, -0.03), R);
    R.convertTo(R, CV_32F);
    // A box that reaches from the frame's middle past its edge (and, on the
    // sphere, behind the camera).
    const int bw = transform == 0 ? 1200 : 400, bh = 120;
    vxc::elasticflow::MetalMapParams pc{};
    pc.u_min = transform == 0 ? -600.f : -200.f;
    pc.v_min = transform == 0 ? 411.f : -60.f;
    pc.x_off = 4.f;
    pc.y_off = 2.f;
    const cv::Mat KRt = K * R.t();
    for (int i = 0; i < 9; ++i) pc.k_rinv[i] = KRt.at<float>(i / 3, i % 3);
    auto mask = core->ctx_->NewTexture(bw, bh, vxc::kR8Unorm, 3, -1);
    auto uv = core->ctx_->NewTexture(bw, bh, vxc::kRG32Float, 3, -1);
    core->calc_map_param_bufs_[0]->Upload(&pc);
    ASSERT_EQ(core->ConfigCalcMapCmdBuf(cb, mask, uv, core->calc_map_param_bufs_[0]).code_, vxc::kOk);
    cb->Commit();
    cb->WaitUntilCompleted();
    cv::Mat m(bh, bw, CV_8UC1), xy(bh, bw, CV_32FC2);
    ASSERT_EQ(mask->Download(m).code_, vxc::kOk);
    ASSERT_EQ(uv->Download(xy).code_, vxc::kOk);
    std::vector<cv::Point3d> rays;
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        const double a = (x + pc.u_min + pc.x_off) / 300.0, b = (y + pc.v_min + pc.y_off) / 300.0;
        if (transform == 0) {
          const double p = CV_PI - b;
          rays.emplace_back(std::sin(p) * std::sin(a), std::cos(p), std::sin(p) * std::cos(a));
        } else {
          rays.emplace_back(a, b, 1.0);
        }
      }
    cv::Mat Rt64, K64;
    cv::Mat(R.t()).convertTo(Rt64, CV_64F);
    K.convertTo(K64, CV_64F);
    cv::Vec3d rvec;
    cv::Rodrigues(Rt64, rvec);
    std::vector<cv::Point2d> px;
    cv::projectPoints(rays, rvec, cv::Vec3d(0, 0, 0), K64, cv::noArray(), px);
    int inside = 0, outside = 0, behind = 0;
    double worst = 0;
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        const size_t k = static_cast<size_t>(y) * bw + x;
        const cv::Vec3d cam = cv::Matx33d(Rt64) * cv::Vec3d(rays[k].x, rays[k].y, rays[k].z);
        const uchar got = m.at<uchar>(y, x);
        if (cam[2] <= 0) {
          ++behind;
          EXPECT_EQ(got, 0) << x << "," << y;
          continue;
        }
        const cv::Point2d q = px[k];
        if (q.x > 2 && q.y > 2 && q.x < kMtW - 3 && q.y < kMtH - 3) {
          ++inside;
          EXPECT_EQ(got, 1) << x << "," << y;
          const cv::Vec2f g = xy.at<cv::Vec2f>(y, x);
          worst = std::max({worst, std::fabs(g[0] - q.x), std::fabs(g[1] - q.y)});
        } else if (q.x < -2 || q.y < -2 || q.x > kMtW + 1 || q.y > kMtH + 1) {
          ++outside;
          EXPECT_EQ(got, 0) << x << "," << y;
        }
      }
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
    if (transform == 0) {
      EXPECT_GT(behind, 1000);
    }
    EXPECT_LE(worst, 0.02);
  }
}

// The remap kernel through an identity uv map against OpenCV's own NV12
// conversion (BT.601, video range), at the map's size and at half of it.
TEST_F(MetalSweep, RemapKernelMatchesOpenCvNv12Conversion) {
  auto core = MtOpenMetal(vxc::VIDEO_RANGE);
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  // Flat 32 x 32 patches of many colours, so that chroma siting does not
  // matter inside them.
  cv::Mat bgr(256, 384, CV_8UC3);
  cv::RNG rng(7);
  for (int y = 0; y < bgr.rows; y += 32)
    for (int x = 0; x < bgr.cols; x += 32)
      bgr(cv::Rect(x, y, 32, 32)) = cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
  const cv::Mat nv = MtToNv12Video(bgr);
  cv::Mat expect;
  cv::cvtColor(nv, expect, cv::COLOR_YUV2RGB_NV12);
  MtBuffer buf(nv, corevideo::fmt::k420BiPlanarVideo);
  std::shared_ptr<vxc::MetalTexture> tex;
  ASSERT_EQ(core->ctx_->GetMetalSharedTextures(buf.pb, tex, 1, vxc::kInvalid).code_, vxc::kOk);
  cv::Mat ident(bgr.size(), CV_32FC2);
  for (int y = 0; y < ident.rows; ++y)
    for (int x = 0; x < ident.cols; ++x) ident.at<cv::Vec2f>(y, x) = cv::Vec2f(static_cast<float>(x), static_cast<float>(y));
  cv::Mat ident16;
  ident.convertTo(ident16, CV_16FC2);
  auto map = core->ctx_->NewTexture(bgr.cols, bgr.rows, vxc::kRG16Float, 3, -1);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->Upload(ident16).code_, vxc::kOk);
  auto out = core->ctx_->NewBuffer(static_cast<size_t>(bgr.total()) * 4, true);
  for (const int div : {1, 2}) {
    const cv::Size size(bgr.cols / div, bgr.rows / div);
    std::shared_ptr<vxc::MetalCommandBuffer> cb;
    ASSERT_EQ(core->ConfigRemapYuv2RGBAImageCmdBuf(cb, tex, map, out, core->trans_buf_, size).code_, vxc::kOk);
    cb->Commit();
    cb->WaitUntilCompleted();
    cv::Mat rgba(size, CV_8UC4);
    out->Download(rgba.data, static_cast<uint32_t>(rgba.total() * 4), 0);
    cv::Mat ref;
    cv::resize(expect, ref, size, 0, 0, cv::INTER_AREA);
    const int patch = 32 / div, margin = 3;
    int worst = 0;
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        if (y % patch < margin || y % patch >= patch - margin || x % patch < margin || x % patch >= patch - margin)
          continue;
        const cv::Vec4b g = rgba.at<cv::Vec4b>(y, x);
        const cv::Vec3b r = ref.at<cv::Vec3b>(y, x);
        ASSERT_EQ(g[3], 255);
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(g[c]) - int(r[c])));
      }
    // The kernel truncates where OpenCV rounds, and its fixed point differs.
    EXPECT_LE(worst, 2) << "output size 1/" << div;
  }
}

// The remap kernel's luma through a sub-pixel uv map that also reaches past
// every edge of the frame, against OpenCV's bilinear remap of the same luma
// plane with a mirrored border: the taps, the texel-centre offset and the
// border are what place a frame's pixels in its box.
TEST_F(MetalSweep, RemapKernelResamplesLumaAsOpenCvRemapDoes) {
  auto core = MtOpenMetal();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  constexpr int fw = 320, fh = 240;
  // Smooth texture, so that OpenCV's 1/32-pixel sample steps stay far below
  // a grey level; neutral chroma, so that the grey of the output is luma.
  cv::Mat luma(fh, fw, CV_8UC1);
  cv::RNG rng(11);
  rng.fill(luma, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(luma, luma, cv::Size(0, 0), 2.5);
  cv::normalize(luma, luma, 10, 245, cv::NORM_MINMAX);
  const cv::Mat chroma(fh / 2, fw / 2, CV_8UC1, cv::Scalar(128));
  MtBuffer buf(MtInterleave(luma, chroma, chroma), corevideo::fmt::k420BiPlanarFull);
  std::shared_ptr<vxc::MetalTexture> tex;
  ASSERT_EQ(core->ctx_->GetMetalSharedTextures(buf.pb, tex, 1, vxc::kInvalid).code_, vxc::kOk);
  constexpr int bw = 200, bh = 150;
  cv::Mat mx(bh, bw, CV_32FC1), my(bh, bw, CV_32FC1), uv(bh, bw, CV_32FC2);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      mx.at<float>(y, x) = -5.3f + 1.65f * x + 0.7f * std::sin(0.05f * y);
      my.at<float>(y, x) = -4.1f + 1.67f * y + 0.5f * std::cos(0.07f * x);
      uv.at<cv::Vec2f>(y, x) = cv::Vec2f(mx.at<float>(y, x), my.at<float>(y, x));
    }
  auto map = core->ctx_->NewTexture(bw, bh, vxc::kRG32Float, 3, -1);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->Upload(uv).code_, vxc::kOk);
  auto out = core->ctx_->NewBuffer(static_cast<size_t>(bw) * bh * 4, true);
  std::shared_ptr<vxc::MetalCommandBuffer> cb;
  ASSERT_EQ(core->ConfigRemapYuv2RGBAImageCmdBuf(cb, tex, map, out, core->trans_buf_, cv::Size(bw, bh)).code_,
            vxc::kOk);
  cb->Commit();
  cb->WaitUntilCompleted();
  cv::Mat rgba(bh, bw, CV_8UC4), grey, ref;
  out->Download(rgba.data, static_cast<uint32_t>(rgba.total() * 4), 0);
  cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
  cv::remap(luma, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  cv::Mat d;
  cv::absdiff(grey, ref, d);
  double worst = 0;
  cv::minMaxLoc(d, nullptr, &worst);
  // The kernel truncates to bytes where OpenCV rounds.
  EXPECT_LE(worst, 2.0);
  EXPECT_LE(cv::mean(d)[0], 1.0);
  // Along the mirrored borders too (the map starts 5 pixels before the
  // frame's left and top edges and ends 4 past its right and bottom ones).
  for (const cv::Rect edge : {cv::Rect(0, 0, 4, bh), cv::Rect(0, 0, bw, 3), cv::Rect(bw - 3, 0, 3, bh),
                              cv::Rect(0, bh - 3, bw, 3)}) {
    double e = 0;
    cv::minMaxLoc(d(edge), nullptr, &e);
    EXPECT_LE(e, 2.0) << "edge " << edge;
  }
}

TEST_F(MetalSweep, SetUpRefusesWhatTheDeviceBackEndCannotDo) {
  struct Case {
    const char* name;
    vxc::ePixelFormat format;
    int transform;
    vxc::errCode code;
    const char* message;
  } cases[] = {
      {"BGR frames", vxc::BGR24, 0, vxc::kUnsupport, "ePixelFormat::NV12 != pixel_format_"},
      {"RGBA frames", vxc::RGBA32, 0, vxc::kUnsupport, "ePixelFormat::NV12 != pixel_format_"},
      {"cylinder", vxc::NV12, 2, vxc::kUnsupport, "unsupport TransformType"},
      {"Panini", vxc::NV12, 3, vxc::kUnsupport, "unsupport TransformType"},
      {"perspective", vxc::NV12, 1, vxc::kOk, ""},
  };
  for (const Case& c : cases) {
    auto core = MtOpenMetal();
    core->SetPixelFormat(c.format);
    core->transform_type_ = static_cast<vxc::elasticflow::TransformType>(c.transform);
    const vxc::aError e = core->Init();
    EXPECT_EQ(e.code_, c.code) << c.name;
    EXPECT_EQ(e.message_, c.message) << c.name;
  }
  auto core = MtOpenMetal();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  EXPECT_EQ(core->Feed(nv12_[0]).code_, vxc::kNotImplement);
  // Frames that are not bi-planar 4:2:0 are refused before anything moves.
  MtBuffer bgra(cv::Mat(kMtH * 3 / 2, kMtW, CV_8UC1, cv::Scalar(0)), corevideo::FourCC('B', 'G', 'R', 'A'));
  const vxc::aError e = core->Feed(bgra.pb);
  EXPECT_EQ(e.code_, vxc::kInvalidParam);
  EXPECT_FALSE(core->global_map_ready_);
  EXPECT_TRUE(core->fed_rois_.empty());
  // A video-range buffer is taken like a full-range one.
  EXPECT_EQ(FeedPos(*core, 0, corevideo::fmt::k420BiPlanarVideo).code_, vxc::kEagain);
  cv::Mat pano;
  EXPECT_EQ(core->Blend(pano, true).code_, vxc::kUnsupport);
  EXPECT_TRUE(pano.empty());
}

// A device failure injected at one step ends that call with the device
// error; the same call then succeeds and the sweep still gives the CPU
// back end's panorama.
// Whichever device allocation of the map stage fails, the stage reports it;
// a stage that answers success holds every map and both frame buffers.
TEST_F(MetalSweep, EveryFailedAllocationOfTheMapStageIsReported) {
  int failed = 0;
  bool succeeded = false;
  for (int n = 1; n <= 64 && !succeeded; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    mtl::hooks().Reset();
    auto core = MtOpenMetal();
    ASSERT_EQ(core->Init().code_, vxc::kOk);
    mtl::FailAllocationAt(n);
    const vxc::aError e = core->ComputeGlobalMap();
    mtl::FailAllocationAt(0);
    if (e.code_ != vxc::kOk) {
      EXPECT_EQ(e.code_, vxc::kMetalError) << e.toString();
      ++failed;
      continue;
    }
    succeeded = true;
    EXPECT_TRUE(core->roi_rgba_buf_);
    EXPECT_TRUE(core->blend_src_rgba_buf_);
    ASSERT_EQ(core->uv_map_texs_.size(), static_cast<size_t>(core->num_images_));
    for (int i = 0; i < core->num_images_; ++i) {
      EXPECT_TRUE(core->uv_map_texs_[static_cast<size_t>(i)]) << i;
      EXPECT_TRUE(core->mask_texs_[static_cast<size_t>(i)]) << i;
    }
  }
  EXPECT_TRUE(succeeded);
  // Two per frame and the two frame buffers at least.
  EXPECT_GE(failed, 2 * 7 + 2);
}

TEST_F(MetalSweep, InjectedDeviceFailuresEndOneCallAndLeaveTheNextWorking) {
  struct Case {
    const char* name;
    std::atomic<int> mtl::Hooks::*hook;
    int at;  // feed position, -1 for Init
    const char* message;
    bool graph_cut = true;
    int command_buffer_at = 0;  // in place of the hook: the n-th command buffer of the call fails
  } cases[] = {
      {"pipeline at set-up", &mtl::Hooks::fail_pipeline, -1, "!gen_mask_pl_"},
      {"one sampler at set-up", &mtl::Hooks::fail_sampler, -1, "!sl_mirror_ || !sl_border_"},
      {"command buffer of the map pass", &mtl::Hooks::fail_command_buffer, 0, nullptr},
      {"texture allocation of the maps", &mtl::Hooks::fail_allocation, 0, nullptr},
      {"encoder of the box pass", &mtl::Hooks::fail_encoder, 3, nullptr},
      // Fixed seams cut every earlier blend mask by the boxes fed so far: a
      // box left behind by the failed call would be taken for the next
      // frame's.
      {"encoder of the box pass, fixed seams", &mtl::Hooks::fail_encoder, 3, nullptr, false},
      {"command buffer of the blend-source pass, fixed seams", nullptr, 2, nullptr, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mtl::hooks().Reset();
    auto core = MtOpenMetal();
    core->graph_cut_seam_ = c.graph_cut;
    if (c.at < 0) {
      (mtl::hooks().*c.hook).store(1);
      const vxc::aError e = core->Init();
      EXPECT_EQ(e.code_, vxc::kMetalError);
      EXPECT_EQ(e.message_, c.message);
    }
    ASSERT_EQ(core->Init().code_, vxc::kOk);
    for (int k = 0; k < 7; ++k) {
      if (k == c.at) {
        if (c.hook)
          (mtl::hooks().*c.hook).store(1);
        else
          mtl::FailCommandBufferAt(c.command_buffer_at);
        const vxc::aError e = FeedPos(*core, k);
        EXPECT_EQ(e.code_, vxc::kMetalError) << e.toString();
        EXPECT_EQ(core->feed_count_, k);
        EXPECT_EQ(core->fed_rois_.size(), static_cast<size_t>(k));
      }
      ASSERT_EQ(FeedPos(*core, k).code_, k == 6 ? vxc::kOk : vxc::kEagain) << "feed position " << k;
    }
    cv::Mat pano, bgr;
    ASSERT_EQ(core->Blend(pano, false).code_, vxc::kOk);
    cv::cvtColor(pano, bgr, cv::COLOR_RGB2BGR);
    cv::Rect mine, theirs;
    ASSERT_TRUE(MtCommonRegion(*core, *cpu_, mine, theirs));
    double mean = 0, worst = 0, p999 = 0;
    MtGreyDiff(bgr(mine), (*cpu_pano_)(theirs), mean, worst, p999);
    EXPECT_LE(mean, 1.0);
  }
}

// Raises the stop request at the n-th time a feed reads it.
class MtCancelAt : public ElasticBlenderMetal {
 public:
  MtCancelAt() : ElasticBlenderMetal(static_cast<InputMode>(1207), kMtW, kMtH, 3.0f) {}
  bool CancelRequested() const override { return ++reads_ == stop_at_; }
  int stop_at_ = 0;
  mutable int reads_ = 0;
};

// A feed reads the stop request twice: once the frame is in its box and
// again once it is in the panorama. Stopped at either it answers -5 with
// the count and the progress as they were, and the box it appended stays;
// the first pass has run (the frame's mask is downloaded) and, stopped at
// the end, the frame's panorama pixels and blend source stay too.
TEST_F(MetalSweep, ACancelledFeedKeepsItsBoxAndLeavesTheCountAlone) {
  for (const int at : {1, 2}) {
    SCOPED_TRACE(at == 1 ? "after the box pass" : "after the frame's work");
    MtCancelAt core;
    MtSetUp(core);
    ASSERT_EQ(core.Init().code_, vxc::kOk);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(FeedPos(core, k).code_, vxc::kEagain) << k;
    const cv::Mat pano = core.pano_image_.clone(), mask = core.pano_mask_.clone();
    const float progress = core.progress_;
    const int idx = core.blend_ids_[3];
    core.global_masks_[idx].release();
    core.reads_ = 0;
    core.stop_at_ = at;
    const int dispatches = mtl::hooks().dispatches.load();
    vxc::aError e;
    {
      crv::testing::LogCapture log;
      e = FeedPos(core, 3);
      EXPECT_NE(log.Text().find("vxc: elastic stitch canceled. "), std::string::npos) << log.Text();
    }
    EXPECT_EQ(e.code_, vxc::kCanceled);
    EXPECT_EQ(e.message_, "");
    EXPECT_EQ(core.reads_, at);
    EXPECT_EQ(core.feed_count_, 3);
    EXPECT_EQ(core.progress_, progress);
    ASSERT_EQ(core.fed_rois_.size(), 4u);
    EXPECT_EQ(core.fed_rois_[3], core.pano_rois_[idx]);
    ASSERT_EQ(core.global_masks_[idx].size(), core.pano_rois_[idx].size());
    EXPECT_GT(cv::countNonZero(core.global_masks_[idx]), 0);
    // Stopped early, only the box pass went to the device.
    if (at == 1) EXPECT_EQ(mtl::hooks().dispatches.load() - dispatches, 1);
    EXPECT_EQ(core.images_[3].empty(), at == 1);
    if (at == 2) EXPECT_EQ(core.images_[3].size(), core.roi_sizes_[idx]);
    EXPECT_EQ(cv::norm(core.pano_mask_, mask, cv::NORM_INF) == 0.0, at == 1);
    EXPECT_EQ(cv::norm(core.pano_image_, pano, cv::NORM_INF) == 0.0, at == 1);
  }
}

// Each completed feed logs its own time and the process's running average
// over the frames of this panorama: the running total grows by exactly the
// time of the frame just fed.
TEST_F(MetalSweep, TheFeedTimeLineAddsEachFrameToTheRunningTotal) {
  auto core = MtOpenMetal();
  ASSERT_EQ(core->Init().code_, vxc::kOk);
  std::vector<double> cur, seg;
  for (int k = 0; k < 3; ++k) {
    crv::testing::LogCapture log;
    ASSERT_EQ(FeedPos(*core, k).code_, vxc::kEagain) << k;
    const std::string mark = "*******" + std::to_string(k + 1) + "Feed cur: ";
    const std::string text = log.Text();
    const size_t at = text.find(mark);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at + mark.size(), text.find('\n', at) - at - mark.size());
    const size_t s_at = line.find(", seg : ");
    ASSERT_NE(s_at, std::string::npos) << line;
    cur.push_back(std::stod(line.substr(0, s_at)));
    seg.push_back(std::stod(line.substr(s_at + 8)));
  }
  for (int k = 1; k < 3; ++k) {
    const double grown = seg[k] * (k + 1) - seg[k - 1] * k;
    EXPECT_NEAR(grown, cur[k], 0.05 + 1e-4 * seg[k] * (k + 1)) << k;
  }
}

// A device back end whose blend leaves a hole in every row and column of the
// coverage, or whose panorama, though fully covered, is narrower than the
// 16-column step the crop is cut to: either way there is no rectangle to
// crop to.
class MtHolesMetal : public ElasticBlenderMetal {
 public:
  MtHolesMetal() : ElasticBlenderMetal(static_cast<InputMode>(1207), kMtW, kMtH, 3.0f) {}
  vxc::aError TemplateBlender(cv::Mat& pano, cv::Mat& pano_mask) override {
    const vxc::aError e = ElasticBlenderMetal::TemplateBlender(pano, pano_mask);
    if (holes_ && e.code_ == vxc::kOk)
      for (int y = 0; y < pano_mask.rows; ++y)
        for (int x = y % 7; x < pano_mask.cols; x += 7) pano_mask.at<uchar>(y, x) = 0;
    if (narrow_ && e.code_ == vxc::kOk) {
      pano = pano.colRange(0, 15).clone();
      pano_mask = cv::Mat(pano.size(), CV_8UC1, cv::Scalar(255));
    }
    if (covered_ && e.code_ == vxc::kOk) pano_mask.setTo(255);
    if (e.code_ == vxc::kOk) blended_ = pano.clone();
    return e;
  }
  bool holes_ = true;
  bool narrow_ = false;
  bool covered_ = false;  // the whole panorama covered
  cv::Mat blended_;       // the panorama of the last base blending
};

// Without a fully covered rectangle the blend fails and leaves the caller's
// image as it was; the same frames blended again without the holes give
// the trimmed panorama.
TEST_F(MetalSweep, ABlendWithoutAFullyCoveredRectangleFailsAndLeavesTheImage) {
  MtHolesMetal core;
  MtSetUp(core);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  for (int k = 0; k < 7; ++k) ASSERT_EQ(FeedPos(core, k).code_, k == 6 ? vxc::kOk : vxc::kEagain) << k;
  {
    SCOPED_TRACE("holes");
    stitchscene::ExpectNoCoveredRectangle(core);
  }
  // Covered over its whole height but 15 columns wide: a rectangle of no
  // width, refused as well.
  core.holes_ = false;
  core.narrow_ = true;
  {
    SCOPED_TRACE("15 columns");
    stitchscene::ExpectNoCoveredRectangle(core);
  }
  core.narrow_ = false;
  cv::Mat out;
  ASSERT_EQ(core.Blend(out, false).code_, vxc::kOk);
  EXPECT_GE(out.size().area(), cpu_pano_->size().area() * 99 / 100);
  EXPECT_EQ(core.pan_angle_map_.size(), out.size());
}

// A panorama covered to its edges keeps its first column and row: the
// result is its top-left part, at most 15 columns (a whole number of 16
// columns) and one row short of it, copied as it was blended.
TEST_F(MetalSweep, AWhollyCoveredPanoramaKeepsItsFirstColumnAndRow) {
  MtHolesMetal core;
  MtSetUp(core);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  for (int k = 0; k < 7; ++k) ASSERT_EQ(FeedPos(core, k).code_, k == 6 ? vxc::kOk : vxc::kEagain) << k;
  core.holes_ = false;
  core.covered_ = true;
  cv::Mat out;
  ASSERT_EQ(core.Blend(out, false).code_, vxc::kOk);
  const cv::Mat& pano = core.blended_;
  ASSERT_FALSE(pano.empty());
  EXPECT_GE(out.cols, pano.cols - 15);
  EXPECT_GE(out.rows, pano.rows - 1);
  ASSERT_LE(out.cols, pano.cols);
  ASSERT_LE(out.rows, pano.rows);
  EXPECT_EQ(cv::norm(out, pano(cv::Rect(0, 0, out.cols, out.rows)), cv::NORM_INF), 0);
  EXPECT_NE(out.data, pano.data) << "a copy";
}

// The narrow inner-rectangle search belongs to five frames at fixed angles:
// a sweep of seven frames blends the same with the fixed-angle flag set, on
// either back end.
TEST_F(MetalSweep, TheFixedAngleFlagLeavesASevenFrameBlendAlone) {
  for (const bool device : {true, false}) {
    SCOPED_TRACE(device ? "device" : "CPU");
    cv::Mat out[2];
    for (int fixed = 0; fixed < 2; ++fixed) {
      std::unique_ptr<vxc::elasticflow::ElasticBlenderBase> core;
      if (device) {
        core = MtOpenMetal();
      } else {
        core = std::make_unique<ElasticBlenderCPU>(static_cast<InputMode>(1207), kMtW, kMtH, 3.0f);
        MtSetUp(*core);
      }
      ASSERT_EQ(core->Init().code_, vxc::kOk);
      for (int k = 0; k < 7; ++k) {
        const vxc::aError e = device ? FeedPos(static_cast<ElasticBlenderMetal&>(*core), k)
                                     : core->Feed(nv12_[core->blend_ids_[k]]);
        ASSERT_EQ(e.code_, k == 6 ? vxc::kOk : vxc::kEagain) << k;
      }
      // Set once the frames are in: only the blend can see it.
      core->fixed_angles_ = fixed == 1;
      ASSERT_EQ(core->Blend(out[fixed], false).code_, vxc::kOk);
    }
    ASSERT_EQ(out[1].size(), out[0].size());
    EXPECT_EQ(cv::norm(out[1], out[0], cv::NORM_INF), 0.0);
    EXPECT_GE(out[0].size().area(), cpu_pano_->size().area() * 99 / 100);
  }
}

// Blending is repeatable: the same fed frames blended again give the first
// blend's panorama and angle maps, pixel for pixel, on either back end and
// with either seam method. The seams and the colour compensation work on the
// frames and masks in place, so a blend that started from the last one's
// seams and gains would move the panorama's edges (its inner rectangle) and
// its colours from one call to the next.
TEST_F(MetalSweep, BlendingTheSameFramesAgainGivesTheSamePanorama) {
  struct Case {
    const char* name;
    bool device, graph_cut;
  };
  for (const Case& c : {Case{"device, graph-cut seams", true, true}, Case{"device, fixed seams", true, false},
                        Case{"CPU, graph-cut seams", false, true}, Case{"CPU, fixed seams", false, false}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<vxc::elasticflow::ElasticBlenderBase> core;
    if (c.device) {
      core = MtOpenMetal();
    } else {
      core = std::make_unique<ElasticBlenderCPU>(static_cast<InputMode>(1207), kMtW, kMtH, 3.0f);
      MtSetUp(*core);
    }
    ASSERT_EQ(core->Init().code_, vxc::kOk);
    core->graph_cut_seam_ = c.graph_cut;
    for (int k = 0; k < 7; ++k) {
      const vxc::aError e = c.device ? FeedPos(static_cast<ElasticBlenderMetal&>(*core), k)
                                     : core->Feed(nv12_[core->blend_ids_[k]]);
      ASSERT_EQ(e.code_, k == 6 ? vxc::kOk : vxc::kEagain) << "feed position " << k << ": " << e.toString();
    }
    cv::Mat first, pan, tilt;
    ASSERT_EQ(core->Blend(first, false).code_, vxc::kOk);
    pan = core->pan_angle_map_.clone();
    tilt = core->tilt_angle_map_.clone();
    // The CPU back end's first blend with graph-cut seams is the reference
    // the device back end is judged against elsewhere: the same here.
    if (!c.device && c.graph_cut) {
      ASSERT_EQ(first.size(), cpu_pano_->size());
      EXPECT_EQ(cv::norm(first, *cpu_pano_, cv::NORM_INF), 0.0);
    }
    for (int again = 1; again <= 2; ++again) {
      SCOPED_TRACE(again);
      cv::Mat out;
      ASSERT_EQ(core->Blend(out, false).code_, vxc::kOk);
      EXPECT_EQ(out.size(), first.size());
      if (out.size() != first.size()) continue;
      EXPECT_EQ(cv::norm(out, first, cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(core->pan_angle_map_, pan, cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(core->tilt_angle_map_, tilt, cv::NORM_INF), 0.0);
    }
  }
}

// The largest fully covered rectangle of a coverage mask (mask.u8, rows x
// cols), by the search steps of the stitcher's trimming: the shrink passes,
// then the growth by the step, then the width cut to a multiple of 16 and the
// height made even. Writes x, y, width, height for the wide and the narrow
// search to want.f64.
const std::string kMtInnerRectOracle = std::string(
    "import sys, json, numpy as np\n"
    "d = sys.argv[1]\n"
    "a = json.load(open(d + '/args.json'))\n"
    "R, C, step = a['rows'], a['cols'], a['step']\n"
    "m = np.fromfile(d + '/mask.u8', dtype=np.uint8).reshape(R, C) != 0\n") +
    stitchscene::InnerRectSearchPy() +
    "np.array(inner_rect(m, step, False) + inner_rect(m, step, True), dtype=np.float64).tofile(d + '/want.f64')\n";

// A back end that keeps what the shared blending gave it, before the crop:
// the panorama and its coverage mask.
template <class Base>
class MtKeeping : public Base {
 public:
  using Base::Base;
  vxc::aError TemplateBlender(cv::Mat& pano, cv::Mat& pano_mask) override {
    const vxc::aError e = Base::TemplateBlender(pano, pano_mask);
    blended_ = pano.clone();
    coverage_ = pano_mask.clone();
    return e;
  }
  cv::Mat blended_, coverage_;
};

// Five frames in a row, rendered at the row's own angles and fed as NV12
// (pixel buffers to the device back end, images to the CPU one): the crop is the panorama's largest fully covered rectangle,
// found by the narrow search exactly when the five frames are at the fixed
// angles, and by the wide search otherwise. The rectangles come from numpy
// over the blend's own coverage mask; the two searches must differ on it.
TEST(FiveFrameRow, TheFixedAngleRowIsCroppedByTheNarrowSearch) {
  struct Case {
    const char* name;
    bool device;
    bool fixed_layout;  // the layout the frames were taken at
    bool fixed_flag;    // the flag the blend sees
  };
  const Case cases[] = {
      {"device, fixed angles", true, true, true},
      {"device, fixed angles, flag cleared after feeding", true, true, false},
      {"device, steps of the field of view", true, false, false},
      {"device, steps of the field of view, flag set after feeding", true, false, true},
      {"CPU, fixed angles", false, true, true},
      {"CPU, fixed angles, flag cleared after feeding", false, true, false},
      {"CPU, steps of the field of view, flag set after feeding", false, false, true},
  };
  constexpr float fov = 67.3f;
  // Each layout rendered once: yaw steps of 0.65 of the field of view, and
  // of 45 degrees at the fixed angles.
  flowtest::ScratchDir rendered[2];
  for (int fixed = 0; fixed < 2; ++fixed) {
    const float s = fixed ? 45.f : 0.65f * fov;
    std::vector<stitchscene::View> views;
    for (int i = 0; i < 5; ++i) views.push_back({static_cast<float>(i - 2) * s, 0.f, 1.f});
    ASSERT_TRUE(stitchscene::RenderViews(rendered[fixed], views, kMtW, kMtH));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const flowtest::ScratchDir& views = rendered[c.fixed_layout ? 1 : 0];
    flowtest::ScratchDir dir;
    std::unique_ptr<vxc::elasticflow::ElasticBlenderBase> made;
    if (c.device)
      made = std::make_unique<MtKeeping<ElasticBlenderMetal>>(static_cast<InputMode>(5), kMtW, kMtH, 3.0f);
    else
      made = std::make_unique<MtKeeping<ElasticBlenderCPU>>(static_cast<InputMode>(5), kMtW, kMtH, 3.0f);
    vxc::elasticflow::ElasticBlenderBase& core = *made;
    const cv::Mat& blended = c.device ? static_cast<MtKeeping<ElasticBlenderMetal>&>(core).blended_
                                      : static_cast<MtKeeping<ElasticBlenderCPU>&>(core).blended_;
    const cv::Mat& coverage = c.device ? static_cast<MtKeeping<ElasticBlenderMetal>&>(core).coverage_
                                       : static_cast<MtKeeping<ElasticBlenderCPU>&>(core).coverage_;
    core.SetPixelFormat(vxc::NV12);
    core.SetColorRange(vxc::FULL_RANGE);
    ASSERT_EQ(core.SetTVKFov(fov, c.fixed_layout).code_, vxc::kOk);
    ASSERT_EQ(core.Init().code_, vxc::kOk);
    ASSERT_EQ(core.num_images_, 5);
    for (int k = 0; k < 5; ++k) {
      const cv::Mat bgr = cv::imread(views.file("view_" + std::to_string(core.blend_ids_[k]) + ".png"));
      ASSERT_EQ(bgr.size(), cv::Size(kMtW, kMtH));
      const cv::Mat nv = MtToNv12Full(bgr);
      MtBuffer b(nv, corevideo::fmt::k420BiPlanarFull);
      ASSERT_NE(b.pb, nullptr);
      const vxc::aError e = c.device ? core.Feed(b.pb) : core.Feed(nv);
      ASSERT_EQ(e.code_, k == 4 ? vxc::kOk : vxc::kEagain) << "feed position " << k << ": " << e.toString();
    }
    core.fixed_angles_ = c.fixed_flag;
    cv::Mat out;
    ASSERT_EQ(core.Blend(out, false).code_, vxc::kOk);
    ASSERT_EQ(coverage.type(), CV_8UC1);
    ASSERT_EQ(coverage.size(), blended.size());
    flowtest::WriteRaw(dir.file("mask.u8"), coverage);
    {
      std::ofstream f(dir.file("oracle.py"));
      f << kMtInnerRectOracle;
    }
    std::ostringstream args;
    args << "{\"rows\":" << coverage.rows << ",\"cols\":" << coverage.cols << ",\"step\":5}";
    ASSERT_TRUE(flowtest::RunOracle(dir.file("oracle.py"), dir, args.str()));
    const std::vector<double> want = flowtest::ReadDoubles(dir.file("want.f64"));
    ASSERT_EQ(want.size(), 8u);
    auto rect = [&](int k) {
      return cv::Rect(static_cast<int>(want[k]), static_cast<int>(want[k + 1]), static_cast<int>(want[k + 2]),
                      static_cast<int>(want[k + 3]));
    };
    const cv::Rect wide = rect(0), narrow = rect(4);
    ASSERT_GT(wide.area(), 0);
    ASSERT_GT(narrow.area(), 0);
    ASSERT_NE(wide, narrow) << "the two searches agree on this panorama";
    const cv::Rect expected = c.fixed_flag ? narrow : wide;
    ASSERT_EQ(out.size(), expected.size()) << "wide " << wide << ", narrow " << narrow;
    EXPECT_EQ(cv::norm(out, blended(expected), cv::NORM_INF), 0.0);
    // What is cropped is a picture of the scene, its own copy.
    EXPECT_FALSE(out.data >= blended.datastart && out.data < blended.dataend);
    EXPECT_GT(cv::countNonZero(out.reshape(1) > 0), static_cast<int>(out.total()) * 3 * 9 / 10);
  }
}

// The facade opens the device back end for the Metal compute type.
TEST_F(MetalSweep, FacadeOpensTheDeviceBackEnd) {
  vxc::elasticflow::ElasticBlender blender;
  ASSERT_EQ(blender.Open(kMtW, kMtH, static_cast<InputMode>(1207), 3.0f, vxc::METAL).code_, vxc::kOk);
  ASSERT_EQ(blender.SetPixelFormat(vxc::BGR24).code_, vxc::kOk);
  ASSERT_EQ(blender.SetTVKFov(stitchscene::kSceneFov, false).code_, vxc::kOk);
  EXPECT_EQ(blender.Init().code_, vxc::kUnsupport);
  ASSERT_EQ(blender.SetPixelFormat(vxc::NV12).code_, vxc::kOk);
  EXPECT_EQ(blender.Init().code_, vxc::kOk);
  EXPECT_EQ(blender.Feed(nv12_[0]).code_, vxc::kNotImplement);
}

// With the full-sphere counts the device back end also builds the core's
// per-frame maps and masks on the CPU, as the CPU back end does from the
// same frames: with and without lens distortion, and without a device
// error on the way.
TEST(MetalFullSphere, EighteenFramesGiveTheCoresMapsAndMasks) {
  struct Case {
    const char* name;
    double k1;
  };
  for (const Case& c : {Case{"no distortion", 0.0}, Case{"pincushion distortion", 0.25}}) {
    SCOPED_TRACE(c.name);
    ElasticBlenderMetal metal(static_cast<InputMode>(18), 320, 240, 1.0f);
    ElasticBlenderCPU cpu(static_cast<InputMode>(18), 320, 240, 1.0f);
    for (vxc::elasticflow::ElasticBlenderBase* core : {static_cast<vxc::elasticflow::ElasticBlenderBase*>(&metal),
                                                       static_cast<vxc::elasticflow::ElasticBlenderBase*>(&cpu)}) {
      core->SetPixelFormat(vxc::NV12);
      ASSERT_EQ(core->SetTVKFov(67.3f, false).code_, vxc::kOk);
      core->dist_coeffs_.at<double>(0) = c.k1;
      ASSERT_EQ(core->Init().code_, vxc::kOk);
    }
    crv::testing::LogCapture log;
    ASSERT_EQ(metal.ComputeGlobalMap().code_, vxc::kOk);
    EXPECT_FALSE(log.ContainsError("vxc")) << log.Text();
    ASSERT_EQ(cpu.ComputeGlobalMap().code_, vxc::kOk);
    ASSERT_EQ(metal.global_masks_.size(), 18u);
    ASSERT_EQ(cpu.global_masks_.size(), 18u);
    for (int i = 0; i < 18; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(metal.global_masks_[i].size(), cpu.global_masks_[i].size());
      const double n = static_cast<double>(cpu.global_masks_[i].total());
      // The device back end reads the undistortion map from half precision.
      EXPECT_LE(cv::countNonZero(metal.global_masks_[i] != cpu.global_masks_[i]), c.k1 == 0 ? 0 : 0.002 * n);
      EXPECT_GT(cv::countNonZero(cpu.global_masks_[i]), 0.1 * n);
      const cv::Mat dx = cv::abs(metal.global_maps_x_[i] - cpu.global_maps_x_[i]) > 0.25;
      const cv::Mat dy = cv::abs(metal.global_maps_y_[i] - cpu.global_maps_y_[i]) > 0.25;
      EXPECT_LE(cv::countNonZero(dx & (cpu.global_masks_[i] > 0)), c.k1 == 0 ? 0 : 0.002 * n);
      EXPECT_LE(cv::countNonZero(dy & (cpu.global_masks_[i] > 0)), c.k1 == 0 ? 0 : 0.002 * n);
    }
  }
}

// The device back end through a whole full-sphere stitch: 18 views of the
// picture rendered at the layout's own angles by the numpy renderer, fed as
// NV12 pixel buffers. The ring positions 8 to 12 go through the line views
// from the buffer's own pixels, the 18-frame blend keeps the 2:1 panorama
// and only measures its bottom band. Judged against the picture sampled at
// the plane's angles (300 units per radian of longitude and polar angle).
TEST(MetalFullSphere, EighteenViewsStitchThroughTheLineViewsIntoATwoToOnePanorama) {
  constexpr int w = 320, h = 240;
  constexpr float fov = 100.f;
  flowtest::ScratchDir dir;
  ASSERT_TRUE(stitchscene::RenderViews(dir, stitchscene::LayoutViews(stitchscene::kEighteenFrameLayout, 18), w, h,
                                       fov));
  ElasticBlenderMetal core(static_cast<InputMode>(18), w, h, 1.0f);
  core.SetPixelFormat(vxc::NV12);
  core.SetColorRange(vxc::FULL_RANGE);
  ASSERT_EQ(core.SetTVKFov(fov, false).code_, vxc::kOk);
  ASSERT_EQ(core.Init().code_, vxc::kOk);
  cv::Mat before_line_views, after_line_views, after_line_views_mask;
  for (int k = 0; k < 18; ++k) {
    const int slot = core.blend_ids_[k];
    const cv::Mat bgr = cv::imread(dir.file("view_" + std::to_string(slot) + ".png"), cv::IMREAD_COLOR);
    ASSERT_EQ(bgr.size(), cv::Size(w, h));
    MtBuffer b(MtToNv12Full(bgr), corevideo::fmt::k420BiPlanarFull);
    ASSERT_NE(b.pb, nullptr);
    if (k == 8) before_line_views = core.pano_mask_.clone();
    const vxc::aError e = core.Feed(b.pb);
    ASSERT_EQ(e.code_, k == 17 ? vxc::kOk : vxc::kEagain) << "position " << k << ": " << e.toString();
    if (k >= 8 && k <= 12) EXPECT_GT(cv::countNonZero(core.masks_[k]), 0) << "line-view position " << k;
    if (k == 12) {
      after_line_views = core.pano_image_.clone();
      after_line_views_mask = core.pano_mask_.clone();
    }
  }
  ASSERT_EQ(core.pano_w_, 2 * core.pano_h_);
  float u0 = 0, u1 = 0, v0 = 0, v1 = 0;
  std::vector<cv::Rect> rois;
  std::vector<cv::Size> sizes;
  std::vector<float> us, vs;
  core.CalcPanoRange(w, h, u0, u1, v0, v1, rois, sizes, us, vs);
  ASSERT_EQ(static_cast<int>(us.size()), core.pano_w_);
  ASSERT_EQ(static_cast<int>(vs.size()), core.pano_h_);
  cv::Mat pan(core.pano_h_, core.pano_w_, CV_32FC1), tilt(core.pano_h_, core.pano_w_, CV_32FC1);
  for (int r = 0; r < core.pano_h_; ++r)
    for (int c = 0; c < core.pano_w_; ++c) {
      pan.at<float>(r, c) = static_cast<float>(us[c] / 300.0 * 180 / CV_PI);
      tilt.at<float>(r, c) = static_cast<float>(90.0 - vs[r] / 300.0 * 180 / CV_PI);
    }
  flowtest::WriteRaw(dir.file("pan.f32"), pan);
  flowtest::WriteRaw(dir.file("tilt.f32"), tilt);
  std::ostringstream rq;
  rq << "{\"mode\":\"reproject\",\"w\":" << pan.cols << ",\"h\":" << pan.rows << "}";
  ASSERT_TRUE(flowtest::RunOracle(stitchscene::OraclePath(), dir, rq.str()));
  const cv::Mat expected = cv::imread(dir.file("expected.png"), cv::IMREAD_COLOR);
  ASSERT_EQ(expected.size(), pan.size());
  auto ncc = [&](const cv::Mat& rgba, const cv::Mat& mask) {
    cv::Mat bgr, ga, gb;
    cv::cvtColor(rgba, bgr, rgba.channels() == 4 ? cv::COLOR_RGBA2BGR : cv::COLOR_RGB2BGR);
    cv::cvtColor(bgr, ga, cv::COLOR_BGR2GRAY);
    cv::cvtColor(expected, gb, cv::COLOR_BGR2GRAY);
    cv::Mat fa, fb;
    ga.convertTo(fa, CV_64F);
    gb.convertTo(fb, CV_64F);
    const double ma = cv::mean(fa, mask)[0], mb = cv::mean(fb, mask)[0];
    cv::Mat m;
    mask.convertTo(m, CV_64F, 1.0 / 255.0);
    const cv::Mat da = (fa - ma).mul(m), db = (fb - mb).mul(m);
    const double den = std::sqrt(cv::sum(da.mul(da))[0] * cv::sum(db.mul(db))[0]);
    return den > 0 ? cv::sum(da.mul(db))[0] / den : 0.0;
  };
  auto inner = [&](const cv::Mat& m) {
    cv::Mat e;
    cv::erode(m > 0, e, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    e.rowRange(0, core.pano_h_ / 8).setTo(0);
    e.rowRange(core.pano_h_ * 7 / 8, core.pano_h_).setTo(0);
    return e;
  };
  const cv::Mat covered = inner(core.pano_mask_);
  EXPECT_GT(cv::countNonZero(core.pano_mask_), core.pano_w_ * core.pano_h_ / 2);
  EXPECT_GT(ncc(core.pano_image_, covered), 0.9);
  // What the line-view frames alone brought in shows the picture there too.
  cv::Mat fresh = inner(after_line_views_mask);
  fresh.setTo(0, before_line_views > 0);
  ASSERT_GT(cv::countNonZero(fresh), core.pano_w_ * core.pano_h_ / 50);
  // Line views are cut through the half-float undistortion map (whole
  // pixels from 1024 on), so their detail is a little softer than the
  // reprojection's.
  EXPECT_GT(ncc(after_line_views, fresh), 0.9);

  cv::Mat out;
  const vxc::aError e = core.Blend(out, false);
  ASSERT_EQ(e.code_, vxc::kOk) << e.toString();
  // Untrimmed: the whole plane, its coverage kept, the bottom band measured
  // but, without the crop option, left as it is.
  EXPECT_EQ(out.cols, core.pano_w_);
  EXPECT_EQ(out.rows, core.pano_h_);
  ASSERT_EQ(core.blend_mask_.size(), out.size());
  EXPECT_GT(core.bottom_ratio_, 0.f);
  EXPECT_LT(core.bottom_ratio_, 0.5f);
  EXPECT_GT(ncc(out, inner(core.blend_mask_)), 0.9);
}

}  // namespace
