#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "effects/overlay/font_cache.h"
#include "effects/overlay/overlay_compositor.h"
#include "effects/overlay/overlay_layer.h"
#include "overlay_test_util.h"

// The compositor makes pictures and texts ready once at their place and
// blends them every frame; these tests hold its output to the per-pixel
// sampling compositor it replaced, kept here as the reference.

namespace {

using overlay_test::TempDir;

// The former compositor, one item at a time: placement, crop and mirror,
// clamped bilinear sampling of the straight RGBA layer, the over operator
// on premultiplied colour in float, and lround of every channel.
void ReferenceDrawLayer(cv::Mat& frame_bgra, const cv::Mat& layer_rgba, const OverlayLayerData& item) {
  const float W = static_cast<float>(frame_bgra.cols), H = static_cast<float>(frame_bgra.rows);
  const float sw = item.width * W * item.scale;
  const float sh = item.height * H * item.scale;
  const float t = item.rotation * 3.1415927f / 180.f;
  const float c = std::cos(t), s = std::sin(t);
  const float px = item.x * W, py = item.y * H;
  const float ox = -item.anchor_x * sw, oy = -item.anchor_y * sh;
  const float cx = px + c * ox - s * oy;
  const float cy = py + s * ox + c * oy;
  float uv[4] = {1, 1, 0, 0};
  bool mirror_h = false, mirror_v = false;
  const int tw = layer_rgba.cols, th = layer_rgba.rows;
  if (item.type != 3) {
    mirror_h = item.mirror_h;
    mirror_v = item.mirror_v;
    const float ftw = static_cast<float>(tw), fth = static_cast<float>(th);
    if (sw > 0 && sh > 0) {
      const float ta = ftw / fth, qa = sw / sh;
      if (ta <= qa) {
        uv[1] = (ftw / qa) / fth;
        uv[3] = (fth - ftw / qa) * 0.5f / fth;
      } else {
        uv[0] = (fth * qa) / ftw;
        uv[2] = (ftw - fth * qa) * 0.5f / ftw;
      }
    }
  }
  const float xs[4] = {cx, cx + sw * c, cx - sh * s, cx + sw * c - sh * s};
  const float ys[4] = {cy, cy + sw * s, cy + sh * c, cy + sw * s + sh * c};
  const int x0 = static_cast<int>(std::max(0.f, std::floor(*std::min_element(xs, xs + 4))));
  const int y0 = static_cast<int>(std::max(0.f, std::floor(*std::min_element(ys, ys + 4))));
  const int x1 = static_cast<int>(std::min(W, std::ceil(*std::max_element(xs, xs + 4))));
  const int y1 = static_cast<int>(std::min(H, std::ceil(*std::max_element(ys, ys + 4))));
  for (int y = y0; y < y1; ++y) {
    const float dy = static_cast<float>(y) + 0.5f - cy;
    for (int x = x0; x < x1; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx;
      const float u = (dx * c + dy * s) / sw;
      const float v = (-dx * s + dy * c) / sh;
      if (!(u >= 0.f && u < 1.f && v >= 0.f && v < 1.f)) continue;
      float tu = u * uv[0] + uv[2];
      float tv = v * uv[1] + uv[3];
      if (mirror_h) tu = 1.f - tu;
      if (mirror_v) tv = 1.f - tv;
      const float fx = std::min(std::max(tu * tw - 0.5f, 0.f), static_cast<float>(tw - 1));
      const float fy = std::min(std::max(tv * th - 0.5f, 0.f), static_cast<float>(th - 1));
      const int sx0 = static_cast<int>(fx), sy0 = static_cast<int>(fy);
      const int sx1 = std::min(sx0 + 1, tw - 1), sy1 = std::min(sy0 + 1, th - 1);
      const float wx = fx - sx0, wy = fy - sy0;
      const uint8_t* r0 = layer_rgba.ptr(sy0);
      const uint8_t* r1 = layer_rgba.ptr(sy1);
      float p[4];
      for (int k = 0; k < 4; ++k) {
        const float top = r0[sx0 * 4 + k] * (1.f - wx) + r0[sx1 * 4 + k] * wx;
        const float bottom = r1[sx0 * 4 + k] * (1.f - wx) + r1[sx1 * 4 + k] * wx;
        p[k] = (top * (1.f - wy) + bottom * wy) / 255.f;
      }
      const float alpha = p[3] * item.opacity;
      uint8_t* d = frame_bgra.ptr(y) + x * 4;
      const float inv = 1.f - alpha;
      const float out[4] = {p[2] * alpha + inv * d[0] / 255.f, p[1] * alpha + inv * d[1] / 255.f,
                            p[0] * alpha + inv * d[2] / 255.f, alpha + inv * d[3] / 255.f};
      for (int k = 0; k < 4; ++k) {
        d[k] = static_cast<uint8_t>(std::lround(std::min(std::max(out[k], 0.f), 1.f) * 255.f));
      }
    }
  }
}

class PreparedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    mkdir((dir_ / "media").c_str(), 0700);
    compositor_.SetMediaRoots({dir_ / "media"});
    policy_.SetRoots({dir_ / "media"});
    state_.enabled = true;
  }
  void TearDown() override {
    for (CVPixelBufferRef b : frames_) b->Release();
  }
  std::string Media(const std::string& name) const { return dir_ / ("media/" + name); }

  // A frame of noise (alpha included) that differs with `seed`.
  CVPixelBufferRef NoiseFrame(int w, int h, int seed) {
    CVPixelBufferRef buf = nullptr;
    corevideo::PixelBuffer::Create(w, h, corevideo::fmt::k32BGRA, nullptr, &buf);
    cv::RNG rng(seed);
    rng.fill(View(buf), cv::RNG::UNIFORM, 0, 256);
    frames_.push_back(buf);
    return buf;
  }
  static cv::Mat View(CVPixelBufferRef buf) {
    return cv::Mat(static_cast<int>(buf->Height()), static_cast<int>(buf->Width()), CV_8UC4,
                   buf->BaseAddress(), buf->BytesPerRow());
  }
  // Writes a straight-alpha RGBA picture as a PNG; returns its path.
  std::string Png(const std::string& name, const cv::Mat& rgba) {
    cv::Mat bgra;
    cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
    EXPECT_TRUE(cv::imwrite(Media(name), bgra));
    return Media(name);
  }
  static OverlayLayerData Item(int id, int type, const std::string& content) {
    OverlayLayerData d;
    d.id = id;
    d.type = type;
    d.content = content;
    d.visible = true;
    d.x = d.y = 0.5f;
    d.width = d.height = 0.25f;
    d.scale = d.opacity = 1.f;
    return d;
  }
  // Composites the state's items onto `frame` and onto a copy of it with the
  // reference, z order first; returns the largest difference of a channel.
  double CompositeAndCompare(CVPixelBufferRef frame, const std::vector<cv::Mat>& pixels, int64_t t = 0) {
    cv::Mat expected = View(frame).clone();
    std::vector<size_t> order(state_.layers.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return state_.layers[a].z_index < state_.layers[b].z_index; });
    for (size_t i : order) ReferenceDrawLayer(expected, pixels[i], state_.layers[i]);
    EXPECT_TRUE(compositor_.Apply(frame, t));
    return cv::norm(View(frame), expected, cv::NORM_INF);
  }

  TempDir dir_;
  MediaPolicy policy_;
  OverlayState state_;
  OverlayCompositor compositor_{state_};
  std::vector<CVPixelBufferRef> frames_;
};

// A picture of odd size whose colour and alpha vary from pixel to pixel,
// fully transparent and fully opaque parts included.
cv::Mat PatternRgba(int w, int h, int seed) {
  cv::Mat rgba(h, w, CV_8UC4);
  cv::RNG rng(seed);
  rng.fill(rgba, cv::RNG::UNIFORM, 0, 256);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t& a = rgba.at<cv::Vec4b>(y, x)[3];
      if (x < w / 5) a = 0;
      if (x > w - w / 5) a = 255;
    }
  }
  return rgba;
}

TEST_F(PreparedTest, PicturesMatchThePerPixelCompositorOnEveryFrameAndAfterEveryChange) {
  const cv::Mat pattern = PatternRgba(37, 23, 1);
  const std::string path = Png("pattern.png", pattern);
  const struct {
    const char* what;
    float x, y, w, h, rot, ax, ay, opacity, scale;
    bool mirror_h, mirror_v;
  } cases[] = {
      {"upright", 0.5f, 0.5f, 0.2f, 0.3f, 0.f, 0.5f, 0.5f, 1.f, 1.f, false, false},
      {"turned, semi-transparent", 0.4f, 0.45f, 0.3f, 0.25f, 10.f, 0.5f, 0.5f, 0.6f, 1.f, false, false},
      {"turned back, scaled up, mirrored", 0.55f, 0.5f, 0.12f, 0.2f, -75.f, 0.f, 0.f, 1.f, 2.2f, true, true},
      {"upside down, scaled down", 0.5f, 0.6f, 0.5f, 0.6f, 180.f, 1.f, 0.5f, 0.4f, 0.35f, false, true},
      {"partly outside the left and top", 0.02f, 0.05f, 0.3f, 0.4f, 33.f, 0.5f, 0.5f, 0.9f, 1.f, true, false},
      {"partly outside the right and bottom", 0.97f, 0.96f, 0.35f, 0.3f, -20.f, 0.5f, 0.5f, 1.f, 1.f, false, false},
      {"invisible", 0.5f, 0.5f, 0.3f, 0.3f, 45.f, 0.5f, 0.5f, 0.f, 1.f, false, false},
  };
  int seed = 10;
  for (const auto& c : cases) {
    OverlayLayerData item = Item(1, 1, path);
    item.x = c.x, item.y = c.y, item.width = c.w, item.height = c.h, item.rotation = c.rot;
    item.anchor_x = c.ax, item.anchor_y = c.ay, item.opacity = c.opacity, item.scale = c.scale;
    item.mirror_h = c.mirror_h, item.mirror_v = c.mirror_v;
    state_.layers = {item};
    // The first frame makes the layer ready, the next ones reuse it over
    // other frame contents.
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_LE(CompositeAndCompare(NoiseFrame(321, 181, ++seed), {pattern}, frame * 33), 1.0)
          << c.what << ", frame " << frame;
    }
  }
}

TEST_F(PreparedTest, StackedPicturesAndTextKeepTheirOrderAndFollowTheirChanges) {
  const cv::Mat below = PatternRgba(64, 48, 2);
  const cv::Mat above = PatternRgba(31, 17, 3);
  OverlayLayerData a = Item(1, 1, Png("below.png", below));
  a.z_index = 5, a.rotation = 12.f, a.opacity = 0.8f, a.width = 0.5f, a.height = 0.5f;
  OverlayLayerData b = Item(2, 1, Png("above.png", above));
  b.z_index = 9, b.rotation = -30.f, b.x = 0.55f, b.y = 0.45f, b.width = 0.3f, b.height = 0.4f;

  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", Media("DejaVuSans.ttf"));
  OverlayLayerData text = Item(3, 3, "Veyra 42");
  text.font_path = Media("DejaVuSans.ttf");
  text.font_size = 30;
  text.font_color = "#FFCC0080";
  text.z_index = 7, text.rotation = 5.f, text.y = 0.52f, text.width = 0.6f, text.height = 0.2f;
  text.mirror_h = true;  // never mirrored
  // The text layer's own pixels, for the reference.
  FontCache fonts(&policy_);
  std::unique_ptr<IOverlayLayer> text_layer = MakeOverlayLayer(3, &fonts, &policy_);
  ASSERT_TRUE(text_layer && text_layer->Prepare(text));
  LayerPixels tp;
  ASSERT_TRUE(text_layer->GetPixels(0, tp));
  const cv::Mat text_pixels =
      cv::Mat(tp.height, tp.width, CV_8UC4, const_cast<uint8_t*>(tp.data), tp.stride).clone();
  ASSERT_GT(cv::countNonZero(text_pixels.reshape(1).col(3)), 0);

  // List order differs from z order: the text sits between the pictures.
  state_.layers = {b, text, a};
  const std::vector<cv::Mat> pixels = {above, text_pixels, below};
  int seed = 100;
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_LE(CompositeAndCompare(NoiseFrame(400, 226, ++seed), pixels, frame * 33), 1.0) << "frame " << frame;
  }
  // A moved, turned or faded item is made ready again.
  state_.layers[0].x = 0.3f;
  EXPECT_LE(CompositeAndCompare(NoiseFrame(400, 226, ++seed), pixels, 100), 1.0) << "moved";
  state_.layers[2].rotation = 40.f;
  EXPECT_LE(CompositeAndCompare(NoiseFrame(400, 226, ++seed), pixels, 133), 1.0) << "turned";
  state_.layers[1].opacity = 0.3f;
  EXPECT_LE(CompositeAndCompare(NoiseFrame(400, 226, ++seed), pixels, 166), 1.0) << "faded";
  // A new picture under the same item: the new pixels show.
  const cv::Mat other = PatternRgba(64, 48, 4);
  state_.layers[2].content = Png("other.png", other);
  EXPECT_LE(CompositeAndCompare(NoiseFrame(400, 226, ++seed), {above, text_pixels, other}, 200), 1.0)
      << "new picture";
  // A frame of another size places every item again.
  EXPECT_LE(CompositeAndCompare(NoiseFrame(257, 143, ++seed), {above, text_pixels, other}, 233), 1.0)
      << "other frame size";
  // An opacity beyond 1 is blended with the clamp, as before.
  state_.layers[0].opacity = 1.7f;
  EXPECT_LE(CompositeAndCompare(NoiseFrame(257, 143, ++seed), {above, text_pixels, other}, 266), 1.0)
      << "opacity above 1";
}

TEST_F(PreparedTest, AnimatedPicturesAndVideosShowTheirCurrentPicture) {
  // A GIF of red, green, blue frames, 100 ms each, over a black frame.
  ASSERT_TRUE(overlay_test::MakeGif(Media("rgb.gif"), {100, 100, 100}));
  OverlayLayerData gif = Item(1, 1, Media("rgb.gif"));
  gif.x = 0.25f, gif.rotation = 10.f;
  // A clip whose picture N is grey 16 + 3 N.
  ASSERT_TRUE(overlay_test::MakeCountingVideo(Media("count.mp4"), 60, 30));
  OverlayLayerData video = Item(2, 2, Media("count.mp4"));
  video.x = 0.75f, video.rotation = -10.f, video.width = 0.3f, video.height = 0.3f;
  video.no_loop = true;
  state_.layers = {gif, video};
  auto black = [&] {
    CVPixelBufferRef buf = nullptr;
    corevideo::PixelBuffer::Create(320, 180, corevideo::fmt::k32BGRA, nullptr, &buf);
    View(buf).setTo(cv::Scalar(0, 0, 0, 255));
    frames_.push_back(buf);
    return buf;
  };
  const cv::Vec4b kColours[3] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
  std::vector<int> pictures;
  int64_t t = 0;
  // Timestamps at 30 frames a second until the video has shown a few of
  // its pictures (its decoder runs on a thread of its own).
  ASSERT_TRUE(overlay_test::WaitFor([&] {
    CVPixelBufferRef f = black();
    EXPECT_TRUE(compositor_.Apply(f, t));
    const cv::Vec4b g = View(f).at<cv::Vec4b>(90, 80);
    EXPECT_EQ(g, kColours[(t / 100) % 3]) << "at " << t << " ms";
    const cv::Vec4b v = View(f).at<cv::Vec4b>(90, 240);
    if (v[1] > 0) {
      const uint8_t rgba[4] = {v[2], v[1], v[0], v[3]};
      const int n = overlay_test::PictureIndex(rgba);
      if (pictures.empty() || pictures.back() != n) pictures.push_back(n);
    }
    t += 33;
    return pictures.size() >= 4;
  }));
  EXPECT_TRUE(std::is_sorted(pictures.begin(), pictures.end()));
}

}  // namespace
