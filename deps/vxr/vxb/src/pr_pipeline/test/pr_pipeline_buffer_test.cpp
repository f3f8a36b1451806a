// The exposure pipeline on the library itself, where the pixel-buffer layer
// the pipeline creates its buffers with can be made to refuse one: a view
// whose output buffer cannot be created is an error, and the call leaves
// no buffer of its own behind and the caller's view as it handed it in.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "corevideo/corevideo.h"
#include "isp/auto_exposure/test/ae_frame_records.h"
#include "models_folder.h"
#include "pr_pipeline/pr_pipeline.h"
#include "pr_pipeline/pr_util.h"

namespace {

constexpr int kPanoW = 512, kPanoH = 256, kW = 160, kH = 90;

vxb::PrPipelineConfig Config(vxc::eComputeType ae) {
  vxb::PrPipelineConfig c;
  c.face_ae = true;
  c.out_width = kW;
  c.out_height = kH;
  c.render_compute = vxc::METAL;
  c.model_dir = veyra_models_test::ModelsFolder() + "/043882d3.mnn";
  c.model_version = "043882d3";
  c.engine = vxa::kAIEngineMNN;
  c.ae_compute = ae;
  return c;
}

vxb::PrPipelineParam Param() {
  vxb::PrPipelineParam p;
  p.h_fov = 70;
  p.aspect = 16.0 / 9.0;
  p.static_data = ae_test::StaticRecord();
  p.dynamic_data = ae_test::DynamicRecord();
  return p;
}

TEST(PrPipelineBuffers, AnOutputBufferThatCannotBeCreatedIsAnErrorAndLeavesNothing) {
  vxb::PrPipeline pipe;
  ASSERT_EQ(vxc::kOk, pipe.Open(kPanoW, kPanoH, Config(vxc::METAL)).code_);

  cv::Mat pano(kPanoH, kPanoW, CV_8UC4);
  cv::RNG(3).fill(pano, cv::RNG::UNIFORM, cv::Scalar::all(30), cv::Scalar::all(200));
  vxb::CVPixelBufferRef pano_buffer = nullptr, view_buffer = nullptr;
  ASSERT_EQ(vxc::kOk, vxb::ConvertMatToCVPixelBuffer(pano, pano_buffer).code_);
  ASSERT_EQ(vxc::kOk, vxb::ConvertMatToCVPixelBuffer(cv::Mat(kH, kW, CV_8UC4, cv::Scalar::all(0)), view_buffer).code_);
  const vxb::PrPipelineParam p = Param();
  const vxc::TkAlgoBuffer in(vxc::PIXEL_BUFFER, vxc::any(pano_buffer));

  // The same frame goes through when the layer makes the buffer.
  vxc::TkAlgoBuffer ok(vxc::PIXEL_BUFFER, vxc::any(view_buffer));
  ASSERT_EQ(vxc::kOk, pipe.Process(in, ok, p).code_);
  vxb::CVPixelBufferRef made = vxc::any_cast<vxb::CVPixelBufferRef>(ok.GetBuffer());
  ASSERT_NE(view_buffer, made);
  made->Release();

  const int live = corevideo::LivePixelBuffers();
  const int view_refs = view_buffer->RetainCount();
  vxc::TkAlgoBuffer out(vxc::PIXEL_BUFFER, vxc::any(view_buffer));
  corevideo::faults().fail_create = 1;
  const vxc::aError e = pipe.Process(in, out, p);
  const int left = corevideo::faults().fail_create.load();
  corevideo::faults().Reset();
  EXPECT_EQ(0, left) << "the output buffer was never asked for";
  EXPECT_EQ(vxc::kMetalError, e.code_);
  EXPECT_EQ(-30, e.code_);
  EXPECT_EQ("Failed to create output CVPixelBuffer", e.message_);
  EXPECT_EQ(live, corevideo::LivePixelBuffers());
  EXPECT_EQ(view_refs, view_buffer->RetainCount());
  ASSERT_EQ(vxc::PIXEL_BUFFER, out.GetBufferType());
  EXPECT_EQ(view_buffer, vxc::any_cast<vxb::CVPixelBufferRef>(out.GetBuffer()));

  pano_buffer->Release();
  view_buffer->Release();
}

// A lens calibration builds the lens dewarp map for the exposure, which this
// pipeline hands no blend map: the exposure makes no lens EV map from it, so
// a view exposed with a calibration is the one exposed without.
TEST(PrPipelineBuffers, ALensCalibrationLeavesTheExposedViewAsItIs) {
  cv::Mat pano(kPanoH, kPanoW, CV_8UC4);
  cv::RNG(5).fill(pano, cv::RNG::UNIFORM, cv::Scalar::all(30), cv::Scalar::all(200));
  vxb::CVPixelBufferRef pano_buffer = nullptr, view_buffer = nullptr;
  ASSERT_EQ(vxc::kOk, vxb::ConvertMatToCVPixelBuffer(pano, pano_buffer).code_);
  ASSERT_EQ(vxc::kOk, vxb::ConvertMatToCVPixelBuffer(cv::Mat(kH, kW, CV_8UC4, cv::Scalar::all(0)), view_buffer).code_);
  const vxc::TkAlgoBuffer in(vxc::PIXEL_BUFFER, vxc::any(pano_buffer));
  cv::Mat exposed[2];
  for (int k = 0; k < 2; ++k) {
    vxb::PrPipeline pipe;
    ASSERT_EQ(vxc::kOk, pipe.Open(kPanoW, kPanoH, Config(vxc::CPU)).code_);
    vxb::PrPipelineParam p = Param();
    // Two fisheye lenses of 256 x 256 side by side.
    if (k == 1) p.calibration = "2_135.1111111_127.5_127.5_0_-180_90_135.1111111_383.5_127.5_0_-180_90_512_256_0";
    vxc::TkAlgoBuffer out(vxc::PIXEL_BUFFER, vxc::any(view_buffer));
    ASSERT_EQ(vxc::kOk, pipe.Process(in, out, p).code_) << k;
    vxb::CVPixelBufferRef made = vxc::any_cast<vxb::CVPixelBufferRef>(out.GetBuffer());
    ASSERT_NE(view_buffer, made);
    ASSERT_EQ(vxc::kOk, vxb::ConvertCVPixelBufferToMat(out, exposed[k]).code_);
    exposed[k] = exposed[k].clone();
    made->Release();
  }
  ASSERT_EQ(exposed[0].size(), exposed[1].size());
  EXPECT_EQ(0, cv::norm(exposed[0], exposed[1], cv::NORM_INF));
  pano_buffer->Release();
  view_buffer->Release();
}

}  // namespace
