#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "corevideo/corevideo.h"
#include "isp/curve/lut3d.h"
#include "isp/neural_lut_smooth/neural_lut_smooth.h"
#include "isp/neural_lut_smooth/neural_lut_smooth_base.h"
#include "isp/neural_lut_smooth/neural_lut_smooth_metal.h"
#include "llog/log_capture.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "mtl/device_limits.h"
#include "mtl/metal.h"

namespace {

// The style model: the identity grid it is given, through the 3 x 3 colour
// matrix that the feature vector (nine floats) spells out.
vxc::aError MatrixStyle(const cv::Mat& image, const cv::Mat& lut_mat, const cv::Mat& feature, cv::Mat& lut_out) {
  EXPECT_EQ(cv::Size(256, 256), image.size());
  EXPECT_EQ(CV_8UC3, image.type());
  cv::Mat f;
  feature.convertTo(f, CV_32F);
  const cv::Matx<float, 3, 3> m(f.ptr<float>());
  cv::Mat lin;
  lut_mat.convertTo(lin, CV_32FC3);
  cv::transform(lin, lin, m);
  lin.convertTo(lut_out, CV_8UC3);
  return vxc::aError(vxc::kOk, "", "vxc");
}

// The matrix style as the smoother's model, counting the frames it styled.
void CountedMatrixStyle(vxc::NeuralLutSmooth& s, int* models) {
  s.SetUpdateNeuralLutCallback([models](const cv::Mat& image, const cv::Mat& lut_mat, const cv::Mat& feat,
                                        cv::Mat& lut_out) {
    ++*models;
    return MatrixStyle(image, lut_mat, feat, lut_out);
  });
}

cv::Mat Feature(const cv::Matx<float, 3, 3>& m) { return cv::Mat(1, 9, CV_32F, const_cast<float*>(m.val)).clone(); }

const cv::Matx<float, 3, 3> kWarm(1.1f, 0.1f, 0.f, 0.05f, 0.9f, 0.05f, 0.f, 0.1f, 0.7f);

cv::Mat Photo() {
  cv::Mat img = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  if (img.empty()) return img;
  cv::resize(img, img, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
  return img;
}

TEST(NeuralLutSmooth, OpenAndClosedStates) {
  vxc::NeuralLutSmooth closed;
  crv::testing::LogCapture log;
  EXPECT_TRUE(closed.GetCurrentLutMat().empty());
  EXPECT_TRUE(log.ContainsError("context not init, return empty lut mat"));
  cv::Mat frame(8, 8, CV_8UC3), out;
  EXPECT_EQ(vxc::kUninited, closed.Process(frame, out, cv::Mat(), 1, 1, 1).code_);
  EXPECT_EQ("!impl_", closed.Process(frame, out, cv::Mat(), 1, 1, 1).message_);
  EXPECT_EQ(vxc::kUninited, closed.Reset(8, 8).code_);
  closed.SetUpdateNeuralLutInterval(3);  // no effect, no crash

  vxc::NeuralLutSmooth simd;
  EXPECT_EQ(vxc::kUninited, simd.Open(vxc::SIMD, 64, 64).code_);
  EXPECT_TRUE(log.ContainsError("impl_ is nullptr!"));

  vxc::NeuralLutSmooth cpu;
  ASSERT_EQ(vxc::kOk, cpu.Open(vxc::CPU, 64, 64).code_);
  EXPECT_EQ(-12, cpu.Open(vxc::CPU, 64, 64).code_);
  EXPECT_TRUE(cpu.GetCurrentLutMat().empty());
  EXPECT_EQ(vxc::kNotImplement, cpu.Reset(32, 32).code_);
  EXPECT_EQ(vxc::kNotImplement, cpu.Process(nullptr, nullptr, cv::Mat(), 1, 1, 1).code_);
  EXPECT_EQ(vxc::kInvalidParam, cpu.Process(frame, out, cv::Mat(), 1, 1, 1).code_);
  EXPECT_TRUE(log.ContainsError("!fn_update_lut_"));
  EXPECT_TRUE(vxc::NeuralLutSmooth::IsComputeTypeSupport(vxc::CPU));
}

// Full effect against the table applied by ffmpeg-checked LUT3d and OpenCV's
// Lab: lumi 0 keeps the source's lightness, total 0 gives the source back.
TEST(NeuralLutSmooth, StrengthsAgainstOpenCvLab) {
  const cv::Mat bgr = Photo();
  ASSERT_FALSE(bgr.empty());
  vxc::NeuralLutSmooth s;
  ASSERT_EQ(vxc::kOk, s.Open(vxc::CPU, bgr.cols, bgr.rows).code_);
  s.SetUpdateNeuralLutCallback(MatrixStyle);
  const cv::Mat feature = Feature(kWarm);
  cv::Mat out;
  ASSERT_EQ(vxc::kOk, s.Process(bgr, out, feature, 1.f, 1.f, 1.f).code_);
  // Full strength: the table itself, applied to RGB.
  cv::Mat rgb, want(bgr.size(), CV_8UC3);
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  vxc::LUT3d<unsigned char> lut;
  ASSERT_EQ(vxc::kOk, lut.LoadFromMat(s.GetCurrentLutMat()).code_);
  ASSERT_EQ(vxc::kOk, (lut.Apply<unsigned char, unsigned char>(rgb, want).code_));
  cv::cvtColor(want, want, cv::COLOR_RGB2BGR);
  EXPECT_LE(cv::norm(out, want, cv::NORM_INF), 1);

  ASSERT_EQ(vxc::kOk, s.Process(bgr, out, feature, 1.f, 0.f, 1.f).code_);
  EXPECT_EQ(0, cv::norm(out, bgr, cv::NORM_INF));

  ASSERT_EQ(vxc::kOk, s.Process(bgr, out, feature, 1.f, 1.f, 0.f).code_);
  cv::Mat lab_src, lab_out;
  cv::cvtColor(bgr, lab_src, cv::COLOR_BGR2Lab);
  cv::cvtColor(out, lab_out, cv::COLOR_BGR2Lab);
  std::vector<cv::Mat> ls, lo;
  cv::split(lab_src, ls);
  cv::split(lab_out, lo);
  // L to within the 8-bit round trip; the colour moved.
  EXPECT_LT(cv::mean(cv::abs(ls[0] - lo[0]) + cv::abs(lo[0] - ls[0]))[0], 1.0);
  EXPECT_GT(cv::norm(ls[2], lo[2], cv::NORM_L1) / ls[2].total(), 2.0);
}

// An RGB frame needs no conversion, so a frame styled in place must still
// blend against its own pixels as they were, not against the styled ones.
TEST(NeuralLutSmooth, RgbFrameStyledInPlaceMatchesASeparateOutput) {
  cv::Mat rgb = Photo();
  ASSERT_FALSE(rgb.empty());
  cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
  const cv::Mat feature = Feature(kWarm);
  struct Case {
    float total, lumi;
  };
  for (const Case c : {Case{0.f, 1.f}, Case{0.5f, 1.f}, Case{1.f, 0.f}}) {
    vxc::NeuralLutSmooth s;
    ASSERT_EQ(vxc::kOk, s.Open(vxc::CPU, rgb.cols, rgb.rows).code_);
    s.SetPixelFormat(vxc::RGB24);
    s.SetUpdateNeuralLutCallback(MatrixStyle);
    cv::Mat apart;
    ASSERT_EQ(vxc::kOk, s.Process(rgb, apart, feature, 1.f, c.total, c.lumi).code_);
    cv::Mat frame = rgb.clone();
    ASSERT_EQ(vxc::kOk, s.Process(frame, frame, feature, 1.f, c.total, c.lumi).code_);
    EXPECT_EQ(0, cv::norm(frame, apart, cv::NORM_INF)) << "total " << c.total << " lumi " << c.lumi;
    if (c.total == 0.f) EXPECT_EQ(0, cv::norm(frame, rgb, cv::NORM_INF));
  }
}

// An output of the right size and type that is a window of a wider image is
// kept as it is handed over, and the table cannot be applied into it: that is
// a failure, and the window is left as it was.
TEST(NeuralLutSmooth, AnOutputWindowTheTableCannotFillIsAFailure) {
  vxc::NeuralLutSmooth s;
  ASSERT_EQ(vxc::kOk, s.Open(vxc::CPU, 16, 16).code_);
  s.SetUpdateNeuralLutCallback(MatrixStyle);
  const cv::Mat frame(16, 16, CV_8UC3, cv::Scalar(30, 90, 150));
  cv::Mat wide(16, 32, CV_8UC3, cv::Scalar::all(7));
  cv::Mat window = wide.colRange(8, 24);
  ASSERT_FALSE(window.isContinuous());
  crv::testing::LogCapture log;
  EXPECT_EQ(vxc::kInvalidParam, s.Process(frame, window, Feature(kWarm), 1.f, 1.f, 1.f).code_);
  EXPECT_TRUE(log.ContainsError("vxc: input output should be continuous. "));
  EXPECT_EQ(0, cv::norm(wide, cv::Mat(16, 32, CV_8UC3, cv::Scalar::all(7)), cv::NORM_INF));
}

TEST(NeuralLutSmooth, BlendFollowsTheStyleWithItsTimeConstant) {
  vxc::NeuralLutSmooth s;
  ASSERT_EQ(vxc::kOk, s.Open(vxc::CPU, 32, 32).code_);
  int calls = 0;
  cv::Mat next(289, 17, CV_8UC3, cv::Scalar::all(100));
  s.SetUpdateNeuralLutCallback([&](const cv::Mat&, const cv::Mat&, const cv::Mat&, cv::Mat& out) {
    ++calls;
    out = next.clone();
    return vxc::aError(vxc::kOk, "", "vxc");
  });
  const cv::Mat frame(32, 32, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat out;
  ASSERT_EQ(vxc::kOk, s.Process(frame, out, cv::Mat(), 0.25f, 1, 1).code_);
  EXPECT_EQ(100, s.GetCurrentLutMat().at<cv::Vec3b>(5, 5)[0]);  // first table unblended
  next.setTo(cv::Scalar::all(200));
  ASSERT_EQ(vxc::kOk, s.Process(frame, out, cv::Mat(), 0.25f, 1, 1).code_);
  EXPECT_EQ(125, s.GetCurrentLutMat().at<cv::Vec3b>(5, 5)[0]);
  // A step of the style: the table approaches it as 1 - (1 - alpha)^n.
  for (int n = 2; n <= 12; ++n) {
    ASSERT_EQ(vxc::kOk, s.Process(frame, out, cv::Mat(), 0.25f, 1, 1).code_);
    const double want = 200.0 - 100.0 * std::pow(0.75, n);
    EXPECT_NEAR(want, s.GetCurrentLutMat().at<cv::Vec3b>(100, 3)[1], 2.0) << n;
  }
  // The header handed out sees later updates.
  cv::Mat held = s.GetCurrentLutMat();
  s.ResetFeatureStyle();
  next.setTo(cv::Scalar::all(40));
  ASSERT_EQ(vxc::kOk, s.Process(frame, out, cv::Mat(), 0.f, 1, 1).code_);
  EXPECT_EQ(40, s.GetCurrentLutMat().at<cv::Vec3b>(0, 0)[2]);  // unblended after a reset

  // Interval 3: the model runs on calls 1, 4, 7.
  s.ResetFeatureStyle();
  s.SetUpdateNeuralLutInterval(3);
  calls = 0;
  for (int i = 0; i < 7; ++i) ASSERT_EQ(vxc::kOk, s.Process(frame, out, cv::Mat(), 0.5f, 1, 1).code_);
  EXPECT_EQ(3, calls);

  crv::testing::LogCapture log;
  cv::Mat wrong(17, 289, CV_8UC3, cv::Scalar::all(1));
  s.SetLutMat(wrong);
  EXPECT_TRUE(log.ContainsError("input lut_mat size dont match internal lut_mat size"));
  cv::Mat right(289, 17, CV_8UC3, cv::Scalar::all(77));
  s.SetLutMat(right);
  EXPECT_EQ(77, s.GetCurrentLutMat().at<cv::Vec3b>(3, 3)[0]);
}

TEST(NeuralLutSmooth, AFailingModelKeepsTheTableInUse) {
  vxc::NeuralLutSmooth s;
  ASSERT_EQ(vxc::kOk, s.Open(vxc::CPU, 16, 16).code_);
  bool fail = false;
  bool empty = false;
  bool turned = false;
  s.SetUpdateNeuralLutCallback([&](const cv::Mat&, const cv::Mat&, const cv::Mat&, cv::Mat& out) {
    if (fail) return vxc::aError(vxc::kException, "model failed", "test");
    if (turned) out = cv::Mat(17, 289, CV_8UC3, cv::Scalar::all(10));
    else if (!empty) out = cv::Mat(289, 17, CV_8UC3, cv::Scalar::all(90));
    return vxc::aError(vxc::kOk, "", "vxc");
  });
  const cv::Mat frame(16, 16, CV_8UC3, cv::Scalar::all(50));
  cv::Mat out;
  ASSERT_EQ(vxc::kOk, s.Process(frame, out, cv::Mat(), 0.5f, 1, 1).code_);
  fail = true;
  const vxc::aError err = s.Process(frame, out, cv::Mat(), 0.5f, 1, 1);
  EXPECT_EQ(vxc::kException, err.code_);
  EXPECT_EQ("model failed", err.message_);
  fail = false;
  empty = true;  // reports success but hands back nothing
  EXPECT_EQ(vxc::kInvalidParam, s.Process(frame, out, cv::Mat(), 0.5f, 1, 1).code_);
  EXPECT_EQ(90, s.GetCurrentLutMat().at<cv::Vec3b>(7, 7)[0]);
  empty = false;
  // A table of the wrong shape is refused too.
  turned = true;
  EXPECT_EQ(vxc::kInvalidParam, s.Process(frame, out, cv::Mat(), 0.5f, 1, 1).code_);
  EXPECT_EQ(90, s.GetCurrentLutMat().at<cv::Vec3b>(7, 7)[0]);
  turned = false;
  EXPECT_EQ(vxc::kOk, s.Process(frame, out, cv::Mat(), 0.5f, 1, 1).code_);
  // A frame that does not match the pixel format is refused, not read past.
  EXPECT_EQ(vxc::kInvalidParam, s.Process(cv::Mat(16, 16, CV_8UC1), out, cv::Mat(), 0.5f, 1, 1).code_);
  EXPECT_EQ(vxc::kInvalidParam, s.Process(cv::Mat(), out, cv::Mat(), 0.5f, 1, 1).code_);
}

// The two back ends give the same colours: through cv::Mat frames in every
// pixel format and through BGRA pixel buffers.
TEST(NeuralLutSmooth, MetalEqualsCpu) {
  const cv::Mat bgr = Photo();
  ASSERT_FALSE(bgr.empty());
  ASSERT_TRUE(vxc::NeuralLutSmooth::IsComputeTypeSupport(vxc::METAL));
  const cv::Mat feature = Feature(kWarm);
  struct Strength {
    float total, lumi;
  };
  for (const Strength st : {Strength{1.f, 1.f}, Strength{0.7f, 0.4f}, Strength{0.f, 1.f}, Strength{1.f, 0.f}}) {
    for (vxc::ePixelFormat fmt : {vxc::BGR24, vxc::RGB24, vxc::BGRA32}) {
      cv::Mat src;
      if (fmt == vxc::BGR24) src = bgr;
      if (fmt == vxc::RGB24) cv::cvtColor(bgr, src, cv::COLOR_BGR2RGB);
      if (fmt == vxc::BGRA32) cv::cvtColor(bgr, src, cv::COLOR_BGR2BGRA);
      cv::Mat outs[2];
      const vxc::eComputeType types[2] = {vxc::CPU, vxc::METAL};
      for (int t = 0; t < 2; ++t) {
        vxc::NeuralLutSmooth s;
        ASSERT_EQ(vxc::kOk, s.Open(types[t], bgr.cols, bgr.rows).code_);
        s.SetPixelFormat(fmt);
        s.SetUpdateNeuralLutCallback(MatrixStyle);
        ASSERT_EQ(vxc::kOk, s.Process(src, outs[t], feature, 1.f, st.total, st.lumi).code_);
      }
      ASSERT_EQ(outs[0].type(), outs[1].type());
      EXPECT_LE(cv::norm(outs[0], outs[1], cv::NORM_INF), 1) << fmt << " total " << st.total << " lumi " << st.lumi;
    }
  }
}

TEST(NeuralLutSmooth, MetalPixelBuffersAndSizes) {
  const cv::Mat bgr = Photo();
  ASSERT_FALSE(bgr.empty());
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  vxc::NeuralLutSmooth s;
  ASSERT_EQ(vxc::kOk, s.Open(vxc::METAL, bgr.cols, bgr.rows).code_);
  cv::Mat out;
  EXPECT_EQ(vxc::kInvalidParam, s.Process(bgra, out, cv::Mat(), 1.f, 1.f, 1.f).code_);  // no model yet
  s.SetPixelFormat(vxc::BGRA32);
  s.SetUpdateNeuralLutCallback(MatrixStyle);
  const cv::Mat feature = Feature(kWarm);
  ASSERT_EQ(vxc::kOk, s.Process(bgra, out, feature, 1.f, 0.8f, 0.6f).code_);

  corevideo::PixelBuffer* in = nullptr;
  corevideo::PixelBuffer* dst = nullptr;
  corevideo::PixelBufferAttributes attrs;
  attrs.metal_compatible = true;
  ASSERT_EQ(corevideo::kReturnSuccess,
            corevideo::PixelBuffer::Create(bgr.cols, bgr.rows, corevideo::fmt::k32BGRA, &attrs, &in));
  ASSERT_EQ(corevideo::kReturnSuccess,
            corevideo::PixelBuffer::Create(bgr.cols, bgr.rows, corevideo::fmt::k32BGRA, &attrs, &dst));
  in->LockBaseAddress(0);
  bgra.copyTo(cv::Mat(bgr.rows, bgr.cols, CV_8UC4, in->BaseAddress(), in->BytesPerRow()));
  in->UnlockBaseAddress(0);
  ASSERT_EQ(vxc::kOk, s.Process(in, dst, feature, 1.f, 0.8f, 0.6f).code_);
  dst->LockBaseAddress(0);
  const cv::Mat got(bgr.rows, bgr.cols, CV_8UC4, dst->BaseAddress(), dst->BytesPerRow());
  EXPECT_LE(cv::norm(got, out, cv::NORM_INF), 0);
  dst->UnlockBaseAddress(0);
  // A buffer of another size or format is refused before the device sees it.
  corevideo::PixelBuffer* small = nullptr;
  ASSERT_EQ(corevideo::kReturnSuccess, corevideo::PixelBuffer::Create(8, 8, corevideo::fmt::k32BGRA, &attrs, &small));
  EXPECT_EQ(vxc::kInvalidParam, s.Process(small, dst, feature, 1.f, 1.f, 1.f).code_);
  EXPECT_EQ(vxc::kInvalidParam, s.Process(in, nullptr, feature, 1.f, 1.f, 1.f).code_);
  small->Release();
  in->Release();
  dst->Release();

  // A frame of another size fails at the upload until the smoother is reset.
  cv::Mat half;
  cv::resize(bgra, half, cv::Size(bgr.cols / 2, bgr.rows / 2));
  EXPECT_EQ(vxc::kMetalError, s.Process(half, out, feature, 1.f, 1.f, 1.f).code_);
  ASSERT_EQ(vxc::kOk, s.Reset(half.cols, half.rows).code_);
  EXPECT_EQ(vxc::kOk, s.Process(half, out, feature, 1.f, 1.f, 1.f).code_);
  EXPECT_EQ(half.size(), out.size());
}

// The size given to Open is the size of the device's frame textures; the CPU
// path keeps no frame of that size, so any size opens it. On the device a
// size that makes no texture fails like any texture that is not made.
TEST(NeuralLutSmooth, OpenSizesAndFailedDeviceObjects) {
  vxc::NeuralLutSmooth cpu;
  ASSERT_EQ(vxc::kOk, cpu.Open(vxc::CPU, 0, 0).code_);
  cpu.SetUpdateNeuralLutCallback(MatrixStyle);
  const cv::Mat frame(16, 16, CV_8UC3, cv::Scalar(30, 60, 90));
  cv::Mat out;
  EXPECT_EQ(vxc::kOk, cpu.Process(frame, out, Feature(kWarm), 1.f, 1.f, 1.f).code_);
  EXPECT_EQ(frame.size(), out.size());

  crv::testing::LogCapture log;
  vxc::NeuralLutSmooth zero;
  const vxc::aError z = zero.Open(vxc::METAL, 0, 0);
  EXPECT_EQ(vxc::kMetalError, z.code_);
  EXPECT_EQ("!src_tex_", z.message_);
  EXPECT_TRUE(log.ContainsError("vxc: Init: !src_tex_"));
  EXPECT_EQ(-12, zero.Open(vxc::METAL, 64, 64).code_);  // the failed object is kept

  vxc::NeuralLutSmooth gpu;
  ASSERT_EQ(vxc::kOk, gpu.Open(vxc::METAL, 64, 64).code_);
  const vxc::aError r = gpu.Reset(0, 48);
  EXPECT_EQ(vxc::kMetalError, r.code_);
  EXPECT_EQ("!src_tex_", r.message_);
  ASSERT_EQ(vxc::kOk, gpu.Reset(32, 24).code_);

  // The first buffer or texture the device cannot make ends Init with its
  // own text, and the sampler last of all.
  struct Case {
    std::atomic<int>* hook;
    int count;
    const char* text;
  };
  mtl::Hooks& h = mtl::hooks();
  const Case cases[] = {{&h.fail_allocation, 1, "!lut_param_buf_"},
                        {&h.fail_sampler, 1, "!sl_clamp_egde_"}};
  for (const Case& c : cases) {
    vxc::NeuralLutSmooth s;
    *c.hook = c.count;
    const vxc::aError e = s.Open(vxc::METAL, 64, 64);
    *c.hook = 0;
    EXPECT_EQ(vxc::kMetalError, e.code_) << c.text;
    EXPECT_EQ(c.text, e.message_);
  }
}

// A pixel buffer that the device cannot map as a texture fails the frame
// with the mapping's own error, logged, before the style model runs or the
// destination is written; the same buffers map on the next frame. Frames
// whose kernel cannot be encoded, and frames on a smoother whose Open
// failed, fail too and write nothing.
TEST(NeuralLutSmooth, DeviceFailuresFailTheFrameAndWriteNothing) {
  const cv::Mat bgr = Photo();
  ASSERT_FALSE(bgr.empty());
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  const cv::Mat feature = Feature(kWarm);
  corevideo::PixelBufferAttributes attrs;
  attrs.metal_compatible = true;
  auto buffer = [&](const cv::Mat& fill) {
    corevideo::PixelBuffer* b = nullptr;
    EXPECT_EQ(corevideo::kReturnSuccess,
              corevideo::PixelBuffer::Create(bgr.cols, bgr.rows, corevideo::fmt::k32BGRA, &attrs, &b));
    b->LockBaseAddress(0);
    fill.copyTo(cv::Mat(bgr.rows, bgr.cols, CV_8UC4, b->BaseAddress(), b->BytesPerRow()));
    b->UnlockBaseAddress(0);
    return b;
  };
  auto contents = [&](corevideo::PixelBuffer* b) {
    b->LockBaseAddress(0);
    const cv::Mat m = cv::Mat(bgr.rows, bgr.cols, CV_8UC4, b->BaseAddress(), b->BytesPerRow()).clone();
    b->UnlockBaseAddress(0);
    return m;
  };
  // What a smoother makes of its first and second frame through images.
  cv::Mat want[2];
  {
    vxc::NeuralLutSmooth s;
    ASSERT_EQ(vxc::kOk, s.Open(vxc::METAL, bgr.cols, bgr.rows).code_);
    s.SetPixelFormat(vxc::BGRA32);
    s.SetUpdateNeuralLutCallback(MatrixStyle);
    for (cv::Mat& w : want) ASSERT_EQ(vxc::kOk, s.Process(bgra, w, feature, 1.f, 0.8f, 0.6f).code_);
  }
  const cv::Mat sentinel(bgr.rows, bgr.cols, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  corevideo::Faults& f = corevideo::faults();
  struct Case {
    const char* name;
    bool destination;  // the source maps, the destination does not
    std::atomic<int>* fault;
    const char* message;
  } cases[] = {
      {"source without a texture cache", false, &f.fail_cache_create, "CVMetalTextureCacheCreate error: "},
      {"source texture refused", false, &f.fail_texture_create, "status != kCVReturnSuccess"},
      {"source texture missing", false, &f.null_texture, "textureRef == nullptr"},
      {"source that cannot be locked for reading", false, &f.fail_lock, "lock of the source buffer failed"},
      {"destination texture refused", true, &f.fail_texture_create, "status != kCVReturnSuccess"},
      {"destination texture missing", true, &f.null_texture, "textureRef == nullptr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxc::NeuralLutSmooth s;
    ASSERT_EQ(vxc::kOk, s.Open(vxc::METAL, bgr.cols, bgr.rows).code_);
    int models = 0;
    CountedMatrixStyle(s, &models);
    corevideo::PixelBuffer* in = buffer(bgra);
    corevideo::PixelBuffer* dst = buffer(sentinel);
    if (c.destination) {
      // A first frame maps the source, which stays mapped for the next one;
      // the next frame brings a destination of its own.
      corevideo::PixelBuffer* first = buffer(sentinel);
      ASSERT_EQ(vxc::kOk, s.Process(in, first, feature, 1.f, 0.8f, 0.6f).code_);
      first->Release();
    }
    const int modelsBefore = models;
    crv::testing::LogCapture log;
    *c.fault = 1;
    const vxc::aError e = s.Process(in, dst, feature, 1.f, 0.8f, 0.6f);
    *c.fault = 0;
    EXPECT_EQ(vxc::kMetalError, e.code_);
    EXPECT_EQ(0u, e.message_.rfind(c.message, 0)) << e.message_;
    EXPECT_TRUE(log.ContainsError("vxc: ")) << log.Text();
    EXPECT_NE(std::string::npos, log.Text().find(e.message_)) << log.Text();
    EXPECT_EQ(modelsBefore, models);
    EXPECT_EQ(0, cv::norm(contents(dst), sentinel, cv::NORM_INF));
    EXPECT_EQ(0, cv::norm(contents(in), bgra, cv::NORM_INF));
    ASSERT_EQ(vxc::kOk, s.Process(in, dst, feature, 1.f, 0.8f, 0.6f).code_);
    // The source is unlocked with the flags it was locked with.
    EXPECT_EQ(0, in->LockCount());
    EXPECT_EQ(in->LastLockFlags(), in->LastUnlockFlags());
    EXPECT_EQ(0, cv::norm(contents(dst), want[c.destination ? 1 : 0], cv::NORM_INF));
    in->Release();
    dst->Release();
  }

  // Mapped buffers whose kernel cannot be encoded: the frame fails and the
  // destination keeps what it held.
  mtl::Hooks& h = mtl::hooks();
  const struct {
    const char* name;
    std::atomic<int>* hook;
    const char* message;
  } encoding[] = {{"no command buffer", &h.fail_command_buffer, "!cmd_buf"}, {"no encoder", &h.fail_encoder, nullptr}};
  for (const auto& c : encoding) {
    SCOPED_TRACE(c.name);
    vxc::NeuralLutSmooth s;
    ASSERT_EQ(vxc::kOk, s.Open(vxc::METAL, bgr.cols, bgr.rows).code_);
    s.SetUpdateNeuralLutCallback(MatrixStyle);
    corevideo::PixelBuffer* in = buffer(bgra);
    corevideo::PixelBuffer* dst = buffer(sentinel);
    *c.hook = 1;
    const vxc::aError e = s.Process(in, dst, feature, 1.f, 0.8f, 0.6f);
    *c.hook = 0;
    EXPECT_EQ(vxc::kMetalError, e.code_);
    if (c.message) EXPECT_EQ(c.message, e.message_);
    EXPECT_EQ(0, cv::norm(contents(dst), sentinel, cv::NORM_INF));
    in->Release();
    dst->Release();
  }

  // A smoother whose Open failed keeps what it made before the failure and
  // takes no frame of either kind, whichever of its frame objects is missing.
  const struct {
    const char* name;
    int allocation;  // the n-th texture or buffer of Init fails; 0: the pipeline
  } failed[] = {{"no pipeline", 0}, {"no parameter buffer", 1}, {"no source texture", 2},
                {"no destination texture", 3}, {"no table texture", 4}};
  for (const auto& c : failed) {
    SCOPED_TRACE(c.name);
    vxc::NeuralLutSmooth s;
    if (c.allocation == 0) {
      h.fail_pipeline = 1;
    } else {
      mtl::FailAllocationAt(c.allocation);
    }
    EXPECT_EQ(vxc::kMetalError, s.Open(vxc::METAL, bgr.cols, bgr.rows).code_);
    h.fail_pipeline = 0;
    mtl::FailAllocationAt(0);
    int models = 0;
    CountedMatrixStyle(s, &models);
    corevideo::PixelBuffer* in = buffer(bgra);
    corevideo::PixelBuffer* dst = buffer(sentinel);
    EXPECT_EQ(vxc::kMetalError, s.Process(in, dst, feature, 1.f, 0.8f, 0.6f).code_);
    EXPECT_EQ(0, cv::norm(contents(dst), sentinel, cv::NORM_INF));
    cv::Mat out = sentinel.clone();
    s.SetPixelFormat(vxc::BGRA32);
    EXPECT_EQ(vxc::kMetalError, s.Process(bgra, out, feature, 1.f, 0.8f, 0.6f).code_);
    EXPECT_EQ(0, cv::norm(out, sentinel, cv::NORM_INF));
    EXPECT_EQ(0, models);
    in->Release();
    dst->Release();
  }
}

TEST(NeuralLutSmooth, SetLutMatComparesTheShapeOnly) {
  vxc::NeuralLutSmooth s;
  ASSERT_EQ(vxc::kOk, s.Open(vxc::CPU, 16, 16).code_);
  int calls = 0;
  s.SetUpdateNeuralLutCallback([&](const cv::Mat&, const cv::Mat&, const cv::Mat&, cv::Mat& out) {
    ++calls;
    out = cv::Mat(289, 17, CV_8UC3, cv::Scalar::all(200));
    return vxc::aError(vxc::kOk, "", "vxc");
  });
  s.SetUpdateNeuralLutInterval(2);
  cv::Mat right(289, 17, CV_8UC3, cv::Scalar::all(60));
  s.SetLutMat(right);
  EXPECT_EQ(60, s.GetCurrentLutMat().at<cv::Vec3b>(4, 4)[1]);
  right.setTo(cv::Scalar::all(61));  // a copy was stored
  EXPECT_EQ(60, s.GetCurrentLutMat().at<cv::Vec3b>(4, 4)[1]);
  crv::testing::LogCapture log;
  for (const cv::Size bad : {cv::Size(16, 289), cv::Size(17, 288), cv::Size(289, 17)}) {
    cv::Mat wrong(bad, CV_8UC3, cv::Scalar::all(1));
    s.SetLutMat(wrong);
    EXPECT_EQ(60, s.GetCurrentLutMat().at<cv::Vec3b>(4, 4)[1]) << bad;
  }
  EXPECT_TRUE(log.ContainsError("input lut_mat size dont match internal lut_mat size"));
  // The counter is not touched: the first frame still runs the model and
  // blends its table into the one set, the second reuses it.
  const cv::Mat frame(16, 16, CV_8UC3, cv::Scalar::all(50));
  cv::Mat out;
  ASSERT_EQ(vxc::kOk, s.Process(frame, out, cv::Mat(), 0.5f, 1, 1).code_);
  EXPECT_EQ(1, calls);
  EXPECT_EQ(130, s.GetCurrentLutMat().at<cv::Vec3b>(4, 4)[1]);
  ASSERT_EQ(vxc::kOk, s.Process(frame, out, cv::Mat(), 0.5f, 1, 1).code_);
  EXPECT_EQ(1, calls);
  ASSERT_EQ(vxc::kOk, s.Process(frame, out, cv::Mat(), 0.5f, 1, 1).code_);
  EXPECT_EQ(2, calls);
  // A table of the right shape but another element type is stored as it
  // is. A frame that reuses it cannot apply it and fails; the model's next
  // table cannot be blended with it and replaces it whole.
  cv::Mat floats(289, 17, CV_32FC3, cv::Scalar::all(0.25));
  s.SetLutMat(floats);
  EXPECT_EQ(CV_32FC3, s.GetCurrentLutMat().type());
  EXPECT_EQ(vxc::kInvalidParam, s.Process(frame, out, cv::Mat(), 0.5f, 1, 1).code_);
  EXPECT_TRUE(log.ContainsError("vxc: invalid matrix. "));
  EXPECT_EQ(2, calls);
  ASSERT_EQ(vxc::kOk, s.Process(frame, out, cv::Mat(), 0.5f, 1, 1).code_);
  EXPECT_EQ(3, calls);
  ASSERT_EQ(CV_8UC3, s.GetCurrentLutMat().type());
  EXPECT_EQ(200, s.GetCurrentLutMat().at<cv::Vec3b>(4, 4)[1]);
}

// On the device: frames that are not 8-bit frames of the pixel format are
// refused before anything is uploaded, and a table of another element type
// set by the caller cannot be uploaded into the table texture.
TEST(NeuralLutSmooth, MetalRefusesFramesAndTablesItCannotUpload) {
  vxc::NeuralLutSmooth s;
  ASSERT_EQ(vxc::kOk, s.Open(vxc::METAL, 16, 16).code_);
  s.SetUpdateNeuralLutCallback(MatrixStyle);
  s.SetUpdateNeuralLutInterval(2);
  const cv::Mat feature = Feature(kWarm);
  cv::Mat out;
  for (const cv::Mat& bad : {cv::Mat(), cv::Mat(16, 16, CV_16UC3, cv::Scalar::all(900)),
                             cv::Mat(16, 16, CV_8UC1, cv::Scalar::all(9)), cv::Mat(16, 16, CV_8UC4, cv::Scalar::all(9))})
    EXPECT_EQ(vxc::kInvalidParam, s.Process(bad, out, feature, 1.f, 1.f, 1.f).code_) << bad.type();
  const cv::Mat frame(16, 16, CV_8UC3, cv::Scalar(30, 60, 90));
  ASSERT_EQ(vxc::kOk, s.Process(frame, out, feature, 1.f, 1.f, 1.f).code_);
  cv::Mat floats(289, 17, CV_32FC3, cv::Scalar::all(0.25));
  s.SetLutMat(floats);
  EXPECT_EQ(vxc::kMetalError, s.Process(frame, out, feature, 1.f, 1.f, 1.f).code_);
}


// The device kernel without its table or its output fails its command
// buffer and writes nothing; with both it styles every pixel (an all-zero
// table at full strengths gives black).
TEST(NeuralLutSmooth, DeviceKernelWithoutItsTableOrOutputWritesNothing) {
  ASSERT_TRUE(vxc::RegisterNeuralLutKernels());
  auto ctx = vxc::MetalContext::GetDefaultContext();
  auto pipeline = ctx->NewPipelineState("neural_lut_metal_kernel_srcs", vxc::neural_lut_metal_kernel_srcs, "lut_smooth");
  ASSERT_TRUE(pipeline);
  vxc::NeuralLutParams p;
  p.lut_range = 256;
  p.lut_stride = 16;
  p.lut_size = 17;
  p.lumi = 1.f;
  p.total = 1.f;
  auto params = ctx->NewBuffer(sizeof(p), true);
  params->Upload(&p);
  auto src = ctx->NewTexture(4, 3, vxc::kRGBA8Unorm, 3, -1);
  auto dst = ctx->NewTexture(4, 3, vxc::kRGBA8Unorm, 3, -1);
  auto lut = ctx->NewTexture(17, 289, vxc::kRGBA8Uint, 3, -1);
  ASSERT_TRUE(src && dst && lut);
  const cv::Mat sevens(3, 4, CV_8UC4, cv::Scalar::all(7)), nines(3, 4, CV_8UC4, cv::Scalar::all(9));
  ASSERT_EQ(vxc::kOk, lut->Upload(cv::Mat(289, 17, CV_8UC4, cv::Scalar::all(0))).code_);
  struct Case {
    bool table, output;
    cv::Scalar want;  // the destination afterwards
  } cases[] = {{true, true, {0, 0, 0, 255}}, {false, true, cv::Scalar::all(7)}, {true, false, cv::Scalar::all(7)}};
  for (const Case& c : cases) {
    ASSERT_EQ(vxc::kOk, src->Upload(nines).code_);
    ASSERT_EQ(vxc::kOk, dst->Upload(sevens).code_);
    auto cb = ctx->NewCommandBuffer();
    auto enc = ctx->NewComputeCommandEncoder(cb);
    ASSERT_EQ(vxc::kOk, enc->SetComputePipelineSate(pipeline).code_);
    ASSERT_EQ(vxc::kOk, enc->SetTexture(src, 0, false).code_);
    if (c.table) ASSERT_EQ(vxc::kOk, enc->SetTexture(lut, 1, false).code_);
    if (c.output) ASSERT_EQ(vxc::kOk, enc->SetTexture(dst, 2, true).code_);
    ASSERT_EQ(vxc::kOk, enc->SetBuffer(params, 0, 0, false).code_);
    ASSERT_EQ(vxc::kOk, enc->Dispatch(4, 3).code_);
    enc->EndEncoding();
    cb->Commit();
    cb->WaitUntilCompleted();
    cv::Mat out(3, 4, CV_8UC4), in(3, 4, CV_8UC4);
    ASSERT_EQ(vxc::kOk, dst->Download(out).code_);
    ASSERT_EQ(vxc::kOk, src->Download(in).code_);
    EXPECT_EQ(0, cv::norm(out, cv::Mat(3, 4, CV_8UC4, c.want), cv::NORM_INF)) << c.table << c.output;
    EXPECT_EQ(0, cv::norm(in, nines, cv::NORM_INF)) << c.table << c.output;
  }
}
}  // namespace
