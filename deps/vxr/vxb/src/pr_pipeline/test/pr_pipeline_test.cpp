// The exposure pipeline through the library's exports: the skimage
// astronaut placed in an equirectangular panorama is rendered to a planar
// view, its face found (the installed face model, the trained face network)
// and the view exposed. The result is held against the
// library's own renderer and CPU auto exposure run step by step on the same
// frame, for every output kind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "corevideo/corevideo.h"
#include "face_detect_context/face_detect_context.h"
#include "isp/auto_exposure/auto_exposure.h"
#include "mtl/metal.h"
#include "pr_pipeline/pr_pipeline.h"
#include "pr_pipeline/pr_util.h"
#include "render_projection/equi2plane_render/equi2plane_render.h"
#include "models_folder.h"

namespace {

constexpr int kPanoW = 1024, kPanoH = 512, kW = 480, kH = 270;

std::string& Dir() {
  static std::string dir;
  return dir;
}

class Models : public testing::Environment {
 public:
  void SetUp() override {
    Dir() = testing::TempDir() + "vxb_pr_pipeline_XXXXXX";
    ASSERT_NE(mkdtemp(Dir().data()), nullptr) << Dir();
  }
  void TearDown() override { std::system(("rm -rf " + Dir()).c_str()); }
  static std::string Model() {
    return veyra_models_test::ModelsFolder() + "/043882d3.mnn";
  }
};
const auto* const kEnv = testing::AddGlobalTestEnvironment(new Models);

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

// A dim panorama with the under-exposed astronaut in front, her face (its
// centre where the LBP cascade finds it, (222, 114) of the photograph) at
// the panorama's centre, straight ahead of the view.
cv::Mat Panorama() {
  cv::Mat pano(kPanoH, kPanoW, CV_8UC3);
  cv::RNG rng(5);
  rng.fill(pano, cv::RNG::UNIFORM, cv::Scalar::all(25), cv::Scalar::all(70));
  cv::Mat astronaut = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  EXPECT_FALSE(astronaut.empty());
  cv::Mat small;
  cv::resize(astronaut, small, cv::Size(200, 200), 0, 0, cv::INTER_AREA);
  small *= 0.6;
  small.copyTo(pano(cv::Rect(kPanoW / 2 - 87, kPanoH / 2 - 45, 200, 200)));
  return pano;
}

vxb::PrPipelineConfig Config(bool face_ae, vxc::eComputeType render, vxc::eComputeType ae) {
  vxb::PrPipelineConfig c;
  c.face_ae = face_ae;
  c.out_width = kW;
  c.out_height = kH;
  c.render_compute = render;
  c.model_dir = Models::Model();
  c.model_version = "043882d3";
  c.engine = vxa::kAIEngineMNN;
  c.ae_compute = ae;
  return c;
}

vxb::PrPipelineParam Param() {
  vxb::PrPipelineParam p;
  p.h_fov = 70;
  p.aspect = 16.0 / 9.0;
  p.distance = 0;
  p.panini = 0;
  p.static_data = StaticRecord();
  p.dynamic_data = DynamicRecord();
  return p;
}

cv::Mat Render(const cv::Mat& pano, vxc::TkQuat q, float fov) {
  vxc::TkEqui2PlaneRender r;
  EXPECT_EQ(vxc::kOk, r.Open(vxc::CPU, kPanoW, kPanoH, vxc::RenderGPUDeviceInfo()).code_);
  vxc::TkRenderProjectParam p;
  p.fov = fov;
  p.distance = 0;
  p.viewSize = cv::Point(kW, kH);
  p.rotation = q;
  EXPECT_EQ(vxc::kOk, r.UpdateParam(p).code_);
  vxc::TkAlgoBuffer out(vxc::MAT, vxc::any(cv::Mat()));
  EXPECT_EQ(vxc::kOk, r.RenderWindow({vxc::TkAlgoBuffer(vxc::MAT, vxc::any(pano))}, &out).code_);
  return vxc::any_cast<cv::Mat>(out.GetBuffer());
}

// The CPU exposure run by hand over `frames` copies of the view, with the
// faces a detector finds in it.
cv::Mat ExposeByHand(const cv::Mat& view, int frames, bool with_faces) {
  std::vector<vxa::ObjectDetection> found;
  if (with_faces) {
    vxb::FaceDetectContext ctx;
    vxb::FaceDetectConfig c(vxa::mmdet::MMDetectionTask(17), vxa::mmdet::InputAspectRatio(0), "043882d3");
    EXPECT_EQ(vxc::kOk, ctx.Init(Models::Model(), c, vxa::kAIEngineMNN, vxc::CPU).code_);
    EXPECT_EQ(vxc::kOk, ctx.Detect(view, found, true).code_);
    // Every detection goes to the exposure, as the pipeline passes them; the
    // best is the face, straight ahead.
    EXPECT_FALSE(found.empty());
    if (!found.empty()) {
      const auto best = std::max_element(found.begin(), found.end(),
                                         [](const auto& a, const auto& b) { return a.score < b.score; });
      EXPECT_GT(best->score, 0.75f);
      const cv::Point2d centre(best->box.x + best->box.width / 2, best->box.y + best->box.height / 2);
      EXPECT_LT(cv::norm(centre - cv::Point2d(kW / 2.0, kH / 2.0)), 15.0) << best->box;
    }
  }
  vxc::AutoExposure ae;
  vxc::ae::AeConfig config;
  config.src_w_ = kW;
  config.src_h_ = kH;
  config.producer_flag_a_ = true;
  EXPECT_EQ(vxc::kOk, ae.Open(config, vxc::CPU).code_);
  ae.SetPixelFormat(vxc::BGR24);
  ae.SetGlobalFaceAe(false);
  cv::Mat out;
  for (int k = 0; k < frames; ++k) {
    vxc::ae::AeParams params;
    for (const auto& d : found) {
      vxc::ae::FaceParam f;
      const double box[4] = {d.box.x, d.box.y, d.box.width, d.box.height};
      for (int i = 0; i < 4; ++i) f.box_[i] = f.src_box_[i] = box[i];
      f.score_ = d.score;
      params.faces_.push_back(f);
    }
    params.static_vec_ = StaticRecord();
    params.dynamic_vec_ = DynamicRecord();
    params.h_fov_cam_ = 70;
    params.aspect_ = 16.0 / 9.0;
    EXPECT_EQ(vxc::kOk, ae.Process(view, out, params).code_);
  }
  return out;
}

double MeanAbs(const cv::Mat& a, const cv::Mat& b) {
  EXPECT_EQ(a.size(), b.size());
  EXPECT_EQ(a.type(), b.type());
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  cv::Mat d;
  cv::absdiff(a, b, d);
  return cv::mean(d.reshape(1))[0];
}

cv::Mat PixelBufferImage(const vxc::TkAlgoBuffer& b) {
  cv::Mat m;
  EXPECT_EQ(vxc::kOk, vxb::ConvertCVPixelBufferToMat(b, m).code_);
  cv::Mat bgr;
  cv::cvtColor(m, bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

TEST(PrPipeline, RendersTheViewTheRendererRenders) {
  const cv::Mat pano = Panorama();
  vxb::PrPipeline pipe;
  vxc::TkAlgoBuffer out(vxc::MAT, vxc::any(cv::Mat()));
  vxc::aError e = pipe.Process(vxc::TkAlgoBuffer(vxc::MAT, vxc::any(pano)), out, Param());
  EXPECT_EQ(vxc::kUninited, e.code_);
  EXPECT_EQ("", e.message_);
  EXPECT_TRUE(vxc::any_cast<cv::Mat>(out.GetBuffer()).empty());

  ASSERT_EQ(vxc::kOk, pipe.Open(kPanoW, kPanoH, Config(false, vxc::CPU, vxc::CPU)).code_);
  // View rotations made of yaw, pitch and roll, against their quaternions.
  struct Case {
    double yaw, pitch, roll;
    vxc::TkQuat q;
  } cases[] = {{90, 0, 0, {0, 0.7071068f, 0, 0.7071068f}},
               {0, 90, 0, {0.7071068f, 0, 0, 0.7071068f}},
               {30, 20, 10, {0.189308f, 0.239298f, 0.038135f, 0.951549f}}};
  for (const Case& c : cases) {
    vxb::PrPipelineParam p = Param();
    p.yaw = c.yaw, p.pitch = c.pitch, p.roll = c.roll;
    vxc::TkAlgoBuffer view(vxc::MAT, vxc::any(cv::Mat()));
    ASSERT_EQ(vxc::kOk, pipe.Process(vxc::TkAlgoBuffer(vxc::MAT, vxc::any(pano)), view, p).code_);
    const cv::Mat got = vxc::any_cast<cv::Mat>(view.GetBuffer());
    EXPECT_LT(MeanAbs(got, Render(pano, c.q, 70)), 0.05) << c.yaw << " " << c.pitch << " " << c.roll;
  }
}

TEST(PrPipeline, ExposesTheFaceAsTheAutoExposureDoes) {
  const cv::Mat pano = Panorama();
  const cv::Mat view = Render(pano, vxc::TkQuat{}, 70);
  const cv::Mat by_hand = ExposeByHand(view, 3, true);
  const cv::Mat faceless = ExposeByHand(view, 3, false);
  // The face moves the exposure: otherwise the comparison below shows
  // nothing about the faces.
  const double face_effect = MeanAbs(by_hand, faceless);
  std::printf("the face moves the exposure by %.3f levels on average\n", face_effect);
  ASSERT_GT(face_effect, 0.3);

  struct Case {
    vxc::TkAlgoBufferType kind;
    vxc::eComputeType ae;
  } cases[] = {{vxc::MAT, vxc::CPU},          {vxc::PIXEL_BUFFER, vxc::CPU}, {vxc::MTL_BUFFER_FRAME, vxc::CPU},
               {vxc::MAT, vxc::METAL},        {vxc::PIXEL_BUFFER, vxc::METAL},
               {vxc::MTL_BUFFER_FRAME, vxc::METAL}};
  for (const Case& c : cases) {
    const vxc::TkAlgoBufferType kind = c.kind;
    vxb::PrPipeline pipe;
    vxc::eComputeType render = kind == vxc::MAT ? vxc::CPU : vxc::METAL;
    ASSERT_EQ(vxc::kOk, pipe.Open(kPanoW, kPanoH, Config(true, render, c.ae)).code_) << kind;
    vxc::TkAlgoBuffer in(vxc::MAT, vxc::any(pano));
    vxb::CVPixelBufferRef pano_buffer = nullptr, view_buffer = nullptr;
    vxc::TkAlgoBuffer gpu_in, gpu_view;
    if (kind != vxc::MAT) {
      cv::Mat bgra;
      cv::cvtColor(pano, bgra, cv::COLOR_BGR2BGRA);
      ASSERT_EQ(vxc::kOk, vxb::ConvertMatToCVPixelBuffer(bgra, pano_buffer).code_);
      ASSERT_EQ(vxc::kOk, vxb::ConvertMatToCVPixelBuffer(cv::Mat(kH, kW, CV_8UC4, cv::Scalar::all(0)), view_buffer).code_);
      if (kind == vxc::PIXEL_BUFFER) {
        in = vxc::TkAlgoBuffer(vxc::PIXEL_BUFFER, vxc::any(pano_buffer));
      } else {
        // The GPU renderer takes frames of four floats per pixel: R, G, B, A
        // from 'RGfA' pixel buffers.
        auto float_frame = [](const cv::Mat& bgr, vxc::TkAlgoBuffer& frame) {
          cv::Mat rgba, f;
          cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
          rgba.convertTo(f, CV_32FC4);
          corevideo::PixelBuffer* b = nullptr;
          ASSERT_EQ(corevideo::kReturnSuccess,
                    corevideo::PixelBuffer::Create(f.cols, f.rows, corevideo::fmt::k128RGBAFloat, nullptr, &b));
          f.copyTo(cv::Mat(f.rows, f.cols, CV_32FC4, b->BaseAddress(), b->BytesPerRow()));
          ASSERT_EQ(vxc::kOk, vxb::ConvertCVPixelBufferToMetalBuffer(b, frame).code_);
          b->Release();
        };
        float_frame(pano, gpu_in);
        float_frame(cv::Mat(kH, kW, CV_8UC3, cv::Scalar::all(0)), gpu_view);
        in = gpu_in;
      }
    }
    cv::Mat last;
    for (int k = 0; k < 3; ++k) {
      vxc::TkAlgoBuffer out = kind == vxc::MAT ? vxc::TkAlgoBuffer(vxc::MAT, vxc::any(cv::Mat()))
                              : kind == vxc::PIXEL_BUFFER ? vxc::TkAlgoBuffer(vxc::PIXEL_BUFFER, vxc::any(view_buffer))
                                                          : gpu_view;
      const vxc::aError e = pipe.Process(in, out, Param());
      ASSERT_EQ(vxc::kOk, e.code_) << kind << " " << e.toString();
      ASSERT_EQ(kind, out.GetBufferType());
      if (kind == vxc::MAT) {
        last = vxc::any_cast<cv::Mat>(out.GetBuffer());
      } else if (kind == vxc::PIXEL_BUFFER) {
        vxb::CVPixelBufferRef p = vxc::any_cast<vxb::CVPixelBufferRef>(out.GetBuffer());
        ASSERT_NE(view_buffer, p);  // a new buffer, the caller's
        last = PixelBufferImage(out);
        p->Release();
      } else {
        cv::Mat m;
        ASSERT_EQ(vxc::kOk, vxb::ConvertMetalBufferToMat(out, m).code_);
        cv::cvtColor(m, last, cv::COLOR_BGRA2BGR);
        mtl::Release(vxc::any_cast<vxc::GpuBufferFrame>(out.GetBuffer()).data);
      }
    }
    if (kind == vxc::MAT) {
      // Images come back as rendered: the exposure is for pixel buffers and
      // Metal frames.
      EXPECT_LT(MeanAbs(last, view), 0.05) << static_cast<int>(c.ae);
      continue;
    }
    const double to_hand = MeanAbs(last, by_hand), to_faceless = MeanAbs(last, faceless);
    std::printf("kind %d, exposure on %d: %.3f levels from the exposure by hand, %.3f from the one without faces\n",
                kind, c.ae, to_hand, to_faceless);
    // The Metal exposure applies its curves per 2 x 2 block and differs from
    // the CPU one by about half a level on average (0.48 and 0.56 measured
    // here); the face still moves it as far.
    EXPECT_LT(to_hand, (c.ae == vxc::METAL ? 0.6 : 0.25) * face_effect) << kind;
    EXPECT_GT(to_faceless, 0.5 * face_effect) << kind;
    if (pano_buffer) pano_buffer->Release();
    if (view_buffer) view_buffer->Release();
    if (gpu_in.GetBufferType() == vxc::MTL_BUFFER_FRAME) mtl::Release(vxc::any_cast<vxc::GpuBufferFrame>(gpu_in.GetBuffer()).data);
    if (gpu_view.GetBufferType() == vxc::MTL_BUFFER_FRAME)
      mtl::Release(vxc::any_cast<vxc::GpuBufferFrame>(gpu_view.GetBuffer()).data);
  }
}

TEST(PrPipeline, RefusesWhatItCannotReadOrOpen) {
  const cv::Mat pano = Panorama();
  vxb::PrPipeline pipe;
  vxb::PrPipelineConfig bad_model = Config(true, vxc::CPU, vxc::CPU);
  bad_model.model_dir = Dir() + "/missing.crv";
  vxc::aError e = pipe.Open(kPanoW, kPanoH, bad_model);
  EXPECT_EQ(vxc::kInvalidParam, e.code_);
  EXPECT_EQ("Failed to initialize face detector", e.message_);
  vxc::TkAlgoBuffer out(vxc::MAT, vxc::any(cv::Mat()));
  EXPECT_EQ(vxc::kUninited, pipe.Process(vxc::TkAlgoBuffer(vxc::MAT, vxc::any(pano)), out, Param()).code_);
  EXPECT_NE(vxc::kOk, pipe.Open(kPanoW, kPanoH, Config(true, vxc::CPU, vxc::eComputeType(2))).code_);
  EXPECT_NE(vxc::kOk, pipe.Open(0, kPanoH, Config(false, vxc::CPU, vxc::CPU)).code_);
  // A view of no pixels opens; each frame then gets the renderer's refusal
  // of the view size and the output is left as it was.
  for (const bool face_ae : {false, true}) {
    vxb::PrPipeline no_view;
    vxb::PrPipelineConfig zero = Config(face_ae, vxc::CPU, vxc::CPU);
    zero.out_width = 0;
    ASSERT_EQ(vxc::kOk, no_view.Open(kPanoW, kPanoH, zero).code_) << face_ae;
    vxc::TkAlgoBuffer kept(vxc::MAT, vxc::any(cv::Mat()));
    const vxc::aError r = no_view.Process(vxc::TkAlgoBuffer(vxc::MAT, vxc::any(pano)), kept, Param());
    EXPECT_EQ(vxc::kInvalidParam, r.code_) << face_ae;
    EXPECT_EQ("param.viewSize.x <= 0 || param.viewSize.y <= 0", r.message_) << face_ae;
    EXPECT_TRUE(vxc::any_cast<cv::Mat>(kept.GetBuffer()).empty()) << face_ae;
  }

  // A failed Open closes a pipeline that an earlier Open left working, at
  // each of its three steps: the renderer, the detector, the exposure.
  struct Reopen {
    const char* what;
    int width;
    vxb::PrPipelineConfig config;
  } reopens[] = {{"renderer", 0, Config(false, vxc::CPU, vxc::CPU)},
                 {"detector", kPanoW, bad_model},
                 {"exposure", kPanoW, Config(true, vxc::CPU, vxc::eComputeType(2))}};
  for (const Reopen& r : reopens) {
    vxb::PrPipeline reopened;
    ASSERT_EQ(vxc::kOk, reopened.Open(kPanoW, kPanoH, Config(false, vxc::CPU, vxc::CPU)).code_) << r.what;
    vxc::TkAlgoBuffer view(vxc::MAT, vxc::any(cv::Mat()));
    ASSERT_EQ(vxc::kOk, reopened.Process(vxc::TkAlgoBuffer(vxc::MAT, vxc::any(pano)), view, Param()).code_) << r.what;
    EXPECT_NE(vxc::kOk, reopened.Open(r.width, kPanoH, r.config).code_) << r.what;
    vxc::TkAlgoBuffer untouched(vxc::MAT, vxc::any(cv::Mat()));
    const vxc::aError after = reopened.Process(vxc::TkAlgoBuffer(vxc::MAT, vxc::any(pano)), untouched, Param());
    EXPECT_EQ(vxc::kUninited, after.code_) << r.what;
    EXPECT_EQ("", after.message_) << r.what;
    EXPECT_TRUE(vxc::any_cast<cv::Mat>(untouched.GetBuffer()).empty()) << r.what;
  }

  // The view is rendered before it is read back: an OpenCL frame that the
  // image renderer cannot render into gets the renderer's error, whatever
  // the frame holds.
  ASSERT_EQ(vxc::kOk, pipe.Open(kPanoW, kPanoH, Config(true, vxc::CPU, vxc::CPU)).code_);
  vxc::GpuBufferFrame cl;
  vxc::TkAlgoBuffer cl_out(vxc::CL_BUFFER_FRAME, vxc::any(cl));
  e = pipe.Process(vxc::TkAlgoBuffer(vxc::MAT, vxc::any(pano)), cl_out, Param());
  EXPECT_EQ(vxc::kInvalidParam, e.code_);
  EXPECT_EQ("", e.message_);
  EXPECT_EQ(vxc::CL_BUFFER_FRAME, cl_out.GetBufferType());
  // A payload that is not what its kind says is refused, not thrown.
  vxc::TkAlgoBuffer lying(vxc::MAT, vxc::any(std::string("not an image")));
  EXPECT_EQ(vxc::kInvalidParam, pipe.Process(vxc::TkAlgoBuffer(vxc::MAT, vxc::any(pano)), lying, Param()).code_);
  // A wrong input size is the renderer's to refuse.
  EXPECT_NE(vxc::kOk, pipe.Process(vxc::TkAlgoBuffer(vxc::MAT, vxc::any(cv::Mat(10, 10, CV_8UC3))), out, Param()).code_);
}

}  // namespace
