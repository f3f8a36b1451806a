/*
 * Checks the effect API through real GL textures, the CPU renderer's vector code against its
 * portable loops and exact formulas, and the round trip between pixel buffers and textures. The
 * fixture holds a locked GL context from SetUp to TearDown, so its tests can call GL directly:
 * they set nodes and values, process one texture into another, and read the result back. The CPU
 * tests need no context; they run both forms on equal input and bound the difference. The last
 * test manages its own context and resets the process-wide hooks at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../src/cpu_render.h"
#include "effectsdk/bef_effect_ai_api.h"
#include "effectsdk/gl_context.h"

namespace {

// With a null bgra the texture gets storage but undefined contents, which is enough for a render
// target.
GLuint MakeTexture(int w, int h, const std::vector<uint8_t>* bgra) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  // The default minifying filter expects mipmaps, and a texture with only level 0 would then be
  // incomplete and not sample properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE,
               bgra != nullptr ? bgra->data() : nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

// Reads through a temporary framebuffer in the same BGRA order and tight rows that MakeTexture
// uploads, so the result can be compared with the source vector byte for byte.
std::vector<uint8_t> ReadTexture(GLuint tex, int w, int h) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  return out;
}

// Alpha is averaged in with the colours. If alpha stays put, a rise of 5 in this mean takes a rise
// of 20 / 3, about 6.7 levels, across the three colours. The vector must not be empty, as the sum
// is divided by its size.
double MeanOf(const std::vector<uint8_t>& v) {
  double s = 0;
  for (uint8_t b : v) s += b;
  return s / static_cast<double>(v.size());
}

class EffectSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ctx_ = effectsdk::GlContext::Create(&error);
    ASSERT_NE(ctx_, nullptr) << error;
    // The lock is kept for the whole test, so the context stays current for the GL calls here, in
    // the test body and in TearDown.
    ASSERT_TRUE(ctx_->Lock());
    ASSERT_EQ(bef_effect_ai_create(&h_), 0);
    // The model directory does not exist, yet init is expected to succeed, so these tests need no
    // model files.
    ASSERT_EQ(bef_effect_ai_init(h_, kW, kH, "/nonexistent/models", ""), 0);
    src_.resize(kW * kH * 4);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        uint8_t* p = &src_[(y * kW + x) * 4];
        // The channels vary differently across and down the frame, so a flipped image or swapped
        // channels would not compare equal. Only green passes 255: in the last row, x = 61 gives
        // 39 * 5 + 61 = 256, which the cast wraps to 0.
        p[0] = static_cast<uint8_t>(x * 3);
        p[1] = static_cast<uint8_t>(y * 5 + x);
        p[2] = static_cast<uint8_t>(200 - x);
        p[3] = 255;
      }
    }
    in_ = MakeTexture(kW, kH, &src_);
    out_ = MakeTexture(kW, kH, nullptr);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the context may not exist.
    if (ctx_ == nullptr) return;
    glDeleteTextures(1, &in_);
    glDeleteTextures(1, &out_);
    // The textures and the effect handle go while the context is still current; Unlock has to come
    // last.
    bef_effect_ai_destroy(h_);
    ctx_->Unlock();
  }
  static constexpr int kW = 64, kH = 40;
  std::unique_ptr<effectsdk::GlContext> ctx_;
  bef_effect_handle_t h_ = nullptr;
  std::vector<uint8_t> src_;
  GLuint in_ = 0, out_ = 0;
};

// The comparison is exact, with no tolerance: at zero strength the pass must not even round a byte
// differently or turn the rows upside down.
TEST_F(EffectSdkTest, AllParametersZeroGiveTheInputBack) {
  const char* node = "x/ComposeMakeup/beauty_IOS_standard";
  ASSERT_EQ(bef_effect_ai_composer_set_nodes(h_, &node, 1), 0);
  ASSERT_EQ(bef_effect_ai_load_resource_with_timeout(h_, -1), 0);
  for (const char* key : {"smooth", "whiten", "clear", "sharp"}) {
    ASSERT_EQ(bef_effect_ai_composer_update_node(h_, node, key, 0.f), 0);
  }
  ASSERT_EQ(bef_effect_ai_process_texture(h_, in_, out_, 0.0), 0);
  EXPECT_EQ(ReadTexture(out_, kW, kH), src_);
}

TEST_F(EffectSdkTest, WhiteningRaisesTheMeanAndAStyleChangesColours) {
  const char* nodes[] = {"x/beauty_IOS_standard", "x/style_makeup/zhigan"};
  ASSERT_EQ(bef_effect_ai_composer_set_nodes(h_, nodes, 2), 0);
  ASSERT_EQ(bef_effect_ai_load_resource_with_timeout(h_, -1), 0);
  // The style is held at zero first, so that the rise in the mean can only come from whitening.
  // The second half swaps the roles.
  ASSERT_EQ(bef_effect_ai_composer_update_node(h_, nodes[1], "Makeup_ALL", 0.f), 0);
  ASSERT_EQ(bef_effect_ai_composer_update_node(h_, nodes[0], "whiten", 0.8f), 0);
  ASSERT_EQ(bef_effect_ai_process_texture(h_, in_, out_, 0.0), 0);
  const auto whitened = ReadTexture(out_, kW, kH);
  EXPECT_GT(MeanOf(whitened), MeanOf(src_) + 5.0);

  // Without this reset the leftover whitening alone would make the output differ from the source,
  // and the check on the style would prove nothing.
  ASSERT_EQ(bef_effect_ai_composer_update_node(h_, nodes[0], "whiten", 0.f), 0);
  ASSERT_EQ(bef_effect_ai_composer_update_node(h_, nodes[1], "Makeup_ALL", 1.f), 0);
  ASSERT_EQ(bef_effect_ai_process_texture(h_, in_, out_, 0.0), 0);
  EXPECT_NE(ReadTexture(out_, kW, kH), src_);
}

TEST_F(EffectSdkTest, RefusesBadHandlesAndArguments) {
  EXPECT_EQ(bef_effect_ai_process_texture(nullptr, in_, out_, 0.0), BEF_RESULT_INVALID_HANDLE);
  // The same texture as input and output is refused.
  EXPECT_EQ(bef_effect_ai_process_texture(h_, in_, in_, 0.0), BEF_RESULT_INVALID_PARAM);
  EXPECT_EQ(bef_effect_ai_composer_update_node(h_, "n", "k", NAN), BEF_RESULT_INVALID_PARAM);
  // A handle that was created but never given to init, to tell the not-initialised answer apart
  // from the invalid-handle one.
  bef_effect_handle_t fresh = nullptr;
  ASSERT_EQ(bef_effect_ai_create(&fresh), 0);
  EXPECT_EQ(bef_effect_ai_process_texture(fresh, in_, out_, 0.0), BEF_RESULT_NOT_INITED);
  bef_effect_ai_destroy(fresh);
  EXPECT_EQ(bef_effect_ai_init(h_, kW, kH, "", ""), BEF_RESULT_ALREADY_INITED);
  EXPECT_NE(bef_effect_ai_error_code_get(BEF_RESULT_NOT_INITED), nullptr);
}

// The CPU renderer's vector form of the full-size pass against its portable
// row loops: noise (which drives sharpening to both ends), black and white
// blocks, and a skin-toned patch that smoothing works on; with every step
// on, and with the steps that leave the tones out or take the colours
// straight from the frame. Both round once per channel at the end; the
// vector form fuses its multiply-adds, so a value on a rounding edge may
// land one level apart (on these frames at most 1, mean under 0.03).
TEST(CpuBeautyForms, VectorPassMatchesThePortableLoops) {
  struct Case {
    const char* name;
    int w, h;
    bool in_place;
  };
  // The sizes reach different paths and edges: 1282 and 722 each leave 2 when divided by 4, and a
  // row of 7 pixels is shorter than the 8 floats of an AVX2 vector.
  const Case cases[] = {{"quarter-size smoothing, in place", 1280, 720, true},
                        {"quarter-size, sides not multiples of 4", 1282, 722, false},
                        {"half-size smoothing, in place", 250, 130, true},
                        {"narrower than one vector", 7, 9, false}};
  struct Settings {
    const char* name;
    bool tones, smooth;
  };
  const Settings settings[] = {
      {"every step", true, true}, {"no tones", false, true}, {"no tones, no smoothing", false, false}};
  effectsdk::BeautyParams p;
  p.smooth = 0.6f;
  p.whiten = 0.4f;
  p.clear = 0.3f;
  p.sharp = 0.5f;
  p.fenbai = 0.3f;
  p.lengbai = 0.2f;
  p.makeup = 0.9f;
  p.filter = 0.4f;
  p.gain[0] = 1.1f;
  p.gain[1] = 0.95f;
  p.gain[2] = 0.9f;
  p.lift[0] = 0.02f;
  p.lift[2] = -0.03f;
  p.sat = 1.2f;
  for (const Settings& set : settings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(set.name) + ", " + c.name);
      effectsdk::BeautyParams q = p;
      // Each setting works on a copy of p, so what is zeroed here does not carry over to the next
      // round. Gain, lift and saturation stay on in every setting.
      if (!set.tones) q.whiten = q.fenbai = q.lengbai = 0;
      if (!set.smooth) q.smooth = 0;
      cv::Mat src(c.h, c.w, CV_8UC4);
      // The generator is seeded anew for each case, so a given size sees the same frame under
      // every setting and results can be compared between runs.
      cv::RNG rng(7);
      // Alpha is random as well, which gives the alpha check at the end something to test.
      rng.fill(src, cv::RNG::UNIFORM, 0, 256);
      // The max keeps the blocks at least one pixel wide on the smallest frame, where 7 / 5 is 1.
      // The corner blocks end at a fifth of each side and the patch starts at a quarter, so they
      // do not overlap.
      const int bw = std::max(1, c.w / 5), bh = std::max(1, c.h / 5);
      src(cv::Rect(0, 0, bw, bh)).setTo(cv::Scalar(0, 0, 0, 255));
      src(cv::Rect(c.w - bw, c.h - bh, bw, bh)).setTo(cv::Scalar(255, 255, 255, 255));
      cv::Mat skin(c.h / 2, c.w / 2, CV_8UC4);
      // Values are in BGR order. The zero deviation for alpha keeps the patch opaque.
      rng.fill(skin, cv::RNG::NORMAL, cv::Scalar(120, 150, 210, 255), cv::Scalar(6, 6, 6, 0));
      skin.copyTo(src(cv::Rect(c.w / 4, c.h / 4, skin.cols, skin.rows)));
      cv::Mat out[2];
      for (int form = 0; form < 2; ++form) {
        effectsdk::CpuBeautyRenderer r;
        r.SetVectorPath(form == 0);
        // In place, each form needs its own clone, because rendering overwrites its input.
        // Otherwise the target starts at zero, so a pixel that neither form wrote would agree in
        // diff but still show up in the alpha comparison wherever the source alpha is not 0.
        out[form] = c.in_place ? src.clone() : cv::Mat(c.h, c.w, CV_8UC4, cv::Scalar::all(0));
        const cv::Mat& in = c.in_place ? out[form] : src;
        r.Render(q, in.data, in.step, out[form].data, out[form].step, c.w, c.h);
      }
      cv::Mat diff;
      cv::absdiff(out[0], out[1], diff);
      double worst = 0;
      // minMaxLoc takes a single channel, so the four are viewed as one long row of values. The
      // maximum therefore covers alpha too, while the mean below averages the colours only.
      cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
      const cv::Scalar mean = cv::mean(diff);
      std::printf("%-24s %-40s max |vector - portable| %.0f, mean %.4f\n", set.name, c.name, worst,
                  (mean[0] + mean[1] + mean[2]) / 3.0);
      EXPECT_LE(worst, 1.0);
      // With no difference above 1, the mean is the share of colour values that differ. At 1280 x
      // 720 there are 2,764,800 of them, so fewer than 138,240 may be one level off.
      EXPECT_LT((mean[0] + mean[1] + mean[2]) / 3.0, 0.05);
      // Alpha goes through as it came in.
      cv::Mat a0, a1;
      cv::extractChannel(out[0], a0, 3);
      cv::extractChannel(c.in_place ? out[1] : src, a1, 3);
      EXPECT_EQ(cv::countNonZero(a0 != a1), 0);
    }
  }
}

// The same two forms on a camera-like frame: the portrait photograph at
// 1920 x 1080 with a sensor's noise, at the settings the beauty sliders
// send (smoothing, whitening, clarity, the template's sharpening and a
// makeup look), in place as the effect engine renders it.
TEST(CpuBeautyForms, VectorPassMatchesThePortableLoopsOnACameraFrame) {
  cv::Mat photo = cv::imread(VEYRA_PORTRAIT_PHOTO);
  // imread returns an empty image instead of throwing when the file cannot be read, so this has to
  // be caught before resize.
  ASSERT_FALSE(photo.empty()) << VEYRA_PORTRAIT_PHOTO;
  cv::resize(photo, photo, cv::Size(1920, 1080), 0, 0, cv::INTER_LINEAR);
  // Signed 16-bit, because the noise is centred on zero and half of it is negative. The add below
  // saturates into bytes, so bright and dark pixels clip and do not wrap.
  cv::Mat noise(photo.size(), CV_16SC3);
  cv::RNG rng(11);
  rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(3));
  cv::Mat noisy;
  cv::add(photo, noise, noisy, cv::noArray(), CV_8UC3);
  cv::Mat frame;
  cv::cvtColor(noisy, frame, cv::COLOR_BGR2BGRA);
  effectsdk::BeautyParams p;
  p.smooth = 0.4f;
  p.whiten = 0.3f;
  p.clear = 0.2f;
  p.sharp = 0.1f;
  p.makeup = 0.9f;
  p.gain[0] = 1.06f;
  p.gain[2] = 0.96f;
  p.lift[1] = 0.01f;
  p.sat = 1.1f;
  cv::Mat out[2];
  for (int form = 0; form < 2; ++form) {
    effectsdk::CpuBeautyRenderer r;
    r.SetVectorPath(form == 0);
    out[form] = frame.clone();
    // Source and target are the same memory, so a form that read a pixel after overwriting it
    // would show up in the comparison.
    r.Render(p, out[form].data, out[form].step, out[form].data, out[form].step, frame.cols, frame.rows);
  }
  cv::Mat diff;
  cv::absdiff(out[0], out[1], diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
  const cv::Scalar mean = cv::mean(diff);
  EXPECT_LE(worst, 1.0);
  EXPECT_LT((mean[0] + mean[1] + mean[2]) / 3.0, 0.05);
  // The frame was retouched, not handed back.
  cv::absdiff(out[0], frame, diff);
  // Two forms that both did nothing would pass the bounds above with a difference of zero. A mean
  // change of more than one level rules that out.
  const cv::Scalar changed = cv::mean(diff);
  EXPECT_GT((changed[0] + changed[1] + changed[2]) / 3.0, 1.0);
}

}  // namespace

namespace {

// The tone curve as the shader writes it, in double precision: whitening's
// log lift, then the warm and the cool tone, each mixed in by its amount.
double ShaderTone(const effectsdk::BeautyParams& p, int channel, double c) {
  const double fen_gain[3] = {1.03, 1.02, 1.06}, fen_lift[3] = {0.02, 0.01, 0.02};
  const double leng_gain[3] = {1.07, 1.03, 1.01}, leng_lift[3] = {0.03, 0.02, 0.01};
  auto clamp01 = [](double v) { return std::min(std::max(v, 0.0), 1.0); };
  if (p.whiten > 0) {
    // The curve keeps 0 at 0 and 1 at 1 and lifts what lies between. With whiten = 0.5, beta is 5,
    // so c = 0.5 gives log(3) / log(5) = 0.683, and mixing halfway yields 0.591.
    const double beta = 2.0 + 6.0 * p.whiten;
    c += (std::log(c * (beta - 1.0) + 1.0) / std::log(beta) - c) * clamp01(p.whiten);
  }
  if (p.fenbai > 0 || p.lengbai > 0) {
    // The cool tone works on the warm tone's result, so the order matters. For channel 0 at full
    // strength, c = 0 becomes 0.02 and then 0.02 * 1.07 + 0.03 = 0.0514; the other way round it
    // would be 0.0509.
    c += (clamp01(c * fen_gain[channel] + fen_lift[channel]) - c) * clamp01(p.fenbai);
    c += (clamp01(c * leng_gain[channel] + leng_lift[channel]) - c) * clamp01(p.lengbai);
  }
  return c;
}

}  // namespace

TEST(CpuBeautyForms, ComputedToneCurveFollowsTheShadersFormula) {
  struct Case {
    const char* name;
    float whiten, fenbai, lengbai;
  };
  const Case cases[] = {{"light whitening", 0.3f, 0, 0},    {"full whitening", 1.f, 0, 0},
                        {"warm and cool tones", 0, 0.3f, 0.2f}, {"every tone at full", 1.f, 1.f, 1.f},
                        {"whitening and cool", 0.55f, 0, 0.7f}};
  // Every level a byte gives, and values between them, at a length that
  // leaves a partial vector at the end.
  std::vector<float> in;
  for (int i = 0; i <= 255; ++i) in.push_back(static_cast<float>(i) / 255.f);
  // Dividing by 1002 puts the last of the 1003 values exactly at 1. Together with the 256 byte
  // levels that makes 1259 values, which is 157 vectors of 8 and 3 left over.
  for (int i = 0; i < 1003; ++i) in.push_back(static_cast<float>(i) / 1002.f);
  for (const Case& c : cases) {
    effectsdk::BeautyParams p;
    p.whiten = c.whiten;
    p.fenbai = c.fenbai;
    p.lengbai = c.lengbai;
    for (int ch = 0; ch < 3; ++ch) {
      SCOPED_TRACE(std::string(c.name) + ", channel " + std::to_string(ch));
      // The curve does not go below 0, so an element the row function failed to write stays at -1
      // and misses the bound by far.
      std::vector<float> out(in.size(), -1.f);
      // A false return means the vector code could not run here. The skip leaves the whole test,
      // not only this case.
      if (!effectsdk::ToneCurveRow(p, ch, in.data(), static_cast<int>(in.size()), out.data())) {
        GTEST_SKIP() << "the processor has no AVX2";
      }
      double worst = 0;
      for (size_t i = 0; i < in.size(); ++i) worst = std::max(worst, std::abs(out[i] - ShaderTone(p, ch, in[i])));
      // A level is 1 / 255 = 3.9e-3; the table the portable loops read is
      // up to 1.6e-4 off.
      EXPECT_LT(worst, 1e-5) << c.name;
    }
  }
}

TEST(CpuBeautyForms, ComputedColourWeightIsTheExponential) {
  // Squared colour distances from 0 to 3 (the largest three channels in
  // 0..1 give), densest where the weights are visible.
  std::vector<float> d;
  // Steps of 0.0001 up to 0.5, then about 0.0083 up to 3. The second loop starts at 1 so that 0.5
  // is not repeated. The 5302 values leave 6 after the last full vector of 8.
  for (int i = 0; i < 5001; ++i) d.push_back(0.5f * static_cast<float>(i) / 5000.f);
  for (int i = 1; i <= 301; ++i) d.push_back(0.5f + 2.5f * static_cast<float>(i) / 301.f);
  std::vector<float> w(d.size(), -1.f);
  if (!effectsdk::ColourWeightRow(d.data(), static_cast<int>(d.size()), w.data())) {
    GTEST_SKIP() << "the processor has no AVX2";
  }
  double worst_relative = 0, worst_far = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    const double exact = std::exp(-static_cast<double>(d[i]) / 0.02);
    // Relative error suits the weights that count, down to 1e-15 at d of about 0.69. Beyond that
    // it would say little: at d = 3 the exact value is exp(-150), about 7e-66, which a float
    // cannot hold. There only the absolute error is bounded.
    if (exact > 1e-15) {
      worst_relative = std::max(worst_relative, std::abs(w[i] - exact) / exact);
    } else {
      worst_far = std::max(worst_far, std::abs(static_cast<double>(w[i]) - exact));
    }
    // Also stops on an element left at -1 and on a NaN, which the std::max calls above would pass
    // over.
    ASSERT_GE(w[i], 0.f) << "at d = " << d[i];
  }
  EXPECT_LT(worst_relative, 1e-5);
  EXPECT_LT(worst_far, 1e-15);
}

namespace {

// A context's texture over a surface-backed buffer shows the buffer's
// pixels (rows padded: 30 pixels are 120 bytes of a 128-byte row); what is
// drawn into it is in the buffer once the texture is released, and the
// rows' padding is never written. A texture the hook leaves without an
// image is an incomplete attachment.
TEST(GlBufferTextures, ShowTheBufferAndGiveBackWhatWasDrawn) {
  std::string error;
  auto ctx = effectsdk::GlContext::Create(&error);
  ASSERT_NE(ctx, nullptr) << error;
  corevideo::OpenGLTextureCache* cache = nullptr;
  // The cache gets a raw pointer while ctx keeps ownership, so the cache is released before ctx
  // goes out of scope at the end of the test.
  ASSERT_EQ(corevideo::OpenGLTextureCache::Create(ctx.get(), &cache), corevideo::kReturnSuccess);
  corevideo::PixelBufferAttributes attributes;
  attributes.iosurface = true;
  corevideo::PixelBuffer* buf = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(30, 20, corevideo::fmt::k32BGRA, &attributes, &buf),
            corevideo::kReturnSuccess);
  const size_t bpr = buf->BytesPerRow();
  ASSERT_EQ(bpr, 128u);
  auto* base = static_cast<uint8_t*>(buf->BaseAddress());
  // The padding gets a pattern too, so that writes into it can be seen. The i / bpr term keeps
  // rows distinct: two rows are 256 bytes, and 256 * 7 is a multiple of 256, so without it every
  // second row would be identical.
  for (size_t i = 0; i < bpr * 20; ++i) base[i] = static_cast<uint8_t>(i * 7 + i / bpr);
  const std::vector<uint8_t> before(base, base + bpr * 20);

  ASSERT_TRUE(ctx->Lock());
  corevideo::OpenGLTexture* texture = nullptr;
  ASSERT_EQ(cache->CreateTextureFromImage(buf, &texture), corevideo::kReturnSuccess);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->Target(), static_cast<uint32_t>(GL_TEXTURE_RECTANGLE));
  std::vector<uint8_t> shown(30 * 20 * 4);
  glBindTexture(GL_TEXTURE_RECTANGLE, texture->Name());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE, shown.data());
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  // Compared row by row because the strides differ: row 1 starts at byte 120 in shown but at byte
  // 128 in the buffer.
  for (int y = 0; y < 20; ++y) {
    ASSERT_TRUE(std::equal(shown.begin() + y * 120, shown.begin() + (y + 1) * 120, before.begin() + y * bpr))
        << "row " << y;
  }

  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture->Target(), texture->Name(), 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  // The scissor limits the clear to a small rectangle, so the test can tell drawn pixels from
  // those that must come back unchanged.
  glEnable(GL_SCISSOR_TEST);
  glScissor(10, 5, 8, 4);  // columns 10..17 of rows 5..8
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // Until released, the buffer keeps its own bytes.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), base));
  // Taken before the release, since the texture object should not be asked for its name
  // afterwards.
  const GLuint name = texture->Name();
  texture->Release();
  EXPECT_FALSE(glIsTexture(name));
  const uint8_t red_bgra[4] = {0, 0, 255, 255};
  for (size_t y = 0; y < 20; ++y) {
    for (size_t x = 0; x < bpr; ++x) {
      // Columns 10 to 17 are bytes 40 to 71 of a row, so 4 rows of 32 bytes turn red. Everything
      // else must match the copy in before, including padding bytes 120 to 127. GL's row 5 is the
      // buffer's row 5, with no flip.
      const bool drawn = x < 120 && y >= 5 && y < 9 && x / 4 >= 10 && x / 4 < 18;
      const uint8_t expected = drawn ? red_bgra[x % 4] : before[y * bpr + x];
      ASSERT_EQ(base[y * bpr + x], expected) << "row " << y << " byte " << x;
    }
  }
  EXPECT_TRUE(buf->GuardIntact());

  // A count of 1 affects just the next texture made. Creation still reports success, and the
  // missing image shows only when the framebuffer is checked.
  effectsdk::gl_hooks().unrenderable_buffer_textures = 1;
  ASSERT_EQ(cache->CreateTextureFromImage(buf, &texture), corevideo::kReturnSuccess);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture->Target(), texture->Name(), 0);
  EXPECT_NE(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // A new copy is needed because the buffer now holds the red rectangle. Releasing the texture
  // without an image must leave these bytes as they are.
  const std::vector<uint8_t> kept(base, base + bpr * 20);
  texture->Release();
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), base));
  glDeleteFramebuffers(1, &fbo);
  ctx->Unlock();
  cache->Release();
  buf->Release();
  // The hooks belong to the whole process, so they are put back to idle for any test that runs
  // later.
  effectsdk::gl_hooks().Reset();
}

}  // namespace
