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
#include "models_folder.h"
#include "pr_pipeline/pr_pipeline.h"
#include "pr_pipeline/pr_util.h"

namespace {

constexpr int kPanoW = 512, kPanoH = 256, kW = 160, kH = 90;

// The camera's ISP records the exposure reads: a 1/2.2 gamma and the mode
// of one lens; one dynamic record of version 2 with a flat histogram.
std::vector<uint8_t> StaticRecord() {
  std::vector<uint8_t> rec(12793, 0);
  for (int i = 0; i < 256; ++i) {
    const uint16_t v = static_cast<uint16_t>(std::lround(16383 * std::pow(i / 255.0, 1 / 2.2)));
    std::memcpy(rec.data() + 4148 + 2 * i, &v, 2);
  }
  const uint16_t mode = 1 << 4;
  std::memcpy(rec.data() + 12537, &mode, 2);
  return rec;
}

std::vector<uint8_t> DynamicRecord() {
  std::vector<uint8_t> rec(212, 0);
  const uint32_t stamp = 0, version = 2, gain = 100;
  const float time = 10.0f;
  std::memcpy(rec.data() + 3, &stamp, 4);
  std::memcpy(rec.data() + 7, &version, 4);
  std::memcpy(rec.data() + 11, &time, 4);
  std::memcpy(rec.data() + 15, &gain, 4);
  for (int k = 0; k < 32; ++k) rec[60 + 2 * k] = rec[61 + 2 * k] = static_cast<uint8_t>(k * 255 / 31);
  return rec;
}

TEST(PrPipelineBuffers, AnOutputBufferThatCannotBeCreatedIsAnErrorAndLeavesNothing) {
  vxb::PrPipelineConfig c;
  c.face_ae = true;
  c.out_width = kW;
  c.out_height = kH;
  c.render_compute = vxc::METAL;
  c.model_dir = veyra_models_test::ModelsFolder() + "/043882d3.mnn";
  c.model_version = "043882d3";
  c.engine = vxa::kAIEngineMNN;
  c.ae_compute = vxc::METAL;
  vxb::PrPipeline pipe;
  ASSERT_EQ(vxc::kOk, pipe.Open(kPanoW, kPanoH, c).code_);

  cv::Mat pano(kPanoH, kPanoW, CV_8UC4);
  cv::RNG(3).fill(pano, cv::RNG::UNIFORM, cv::Scalar::all(30), cv::Scalar::all(200));
  vxb::CVPixelBufferRef pano_buffer = nullptr, view_buffer = nullptr;
  ASSERT_EQ(vxc::kOk, vxb::ConvertMatToCVPixelBuffer(pano, pano_buffer).code_);
  ASSERT_EQ(vxc::kOk, vxb::ConvertMatToCVPixelBuffer(cv::Mat(kH, kW, CV_8UC4, cv::Scalar::all(0)), view_buffer).code_);
  vxb::PrPipelineParam p;
  p.h_fov = 70;
  p.aspect = 16.0 / 9.0;
  p.static_data = StaticRecord();
  p.dynamic_data = DynamicRecord();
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

}  // namespace
