#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "effects/overlay/overlay_compositor.h"
#include "mtl/device_limits.h"
#include "mtl/metal.h"
#include "overlay_test_util.h"

namespace {

using overlay_test::LogCapture;
using overlay_test::TempDir;

class CompositorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    mkdir((dir_ / "media").c_str(), 0700);
    compositor_.SetMediaRoots({dir_ / "media"});
    state_.enabled = true;
  }
  void TearDown() override {
    for (CVPixelBufferRef b : frames_) b->Release();
  }
  std::string Media(const std::string& name) const { return dir_ / ("media/" + name); }

  // A BGRA frame filled with `bgra`.
  CVPixelBufferRef Frame(int w, int h, cv::Scalar bgra) {
    CVPixelBufferRef buf = nullptr;
    corevideo::PixelBuffer::Create(w, h, corevideo::fmt::k32BGRA, nullptr, &buf);
    View(buf).setTo(bgra);
    frames_.push_back(buf);
    return buf;
  }
  static cv::Mat View(CVPixelBufferRef buf) {
    return cv::Mat(static_cast<int>(buf->Height()), static_cast<int>(buf->Width()), CV_8UC4,
                   buf->BaseAddress(), buf->BytesPerRow());
  }
  OverlayLayerData Image(int id, const std::string& path) {
    OverlayLayerData d;
    d.id = id;
    d.type = 1;
    d.content = path;
    d.visible = true;
    d.x = d.y = 0.5f;
    d.width = d.height = 0.25f;
    d.scale = d.opacity = 1.f;
    return d;
  }
  // Writes an RGBA picture (given as BGRA) as a PNG in the media folder.
  std::string Png(const std::string& name, const cv::Mat& bgra) {
    EXPECT_TRUE(cv::imwrite(Media(name), bgra));
    return Media(name);
  }

  TempDir dir_;
  OverlayState state_;
  OverlayCompositor compositor_{state_};
  std::vector<CVPixelBufferRef> frames_;
};

// The composite OpenCV gives for one item: the picture warped by the affine
// map that the item's position, size, anchor and rotation describe, blended
// over the frame with the item's opacity.
cv::Mat ReferenceComposite(const cv::Mat& frame_bgra, const cv::Mat& layer_bgra, const OverlayLayerData& it,
                           cv::Mat* coverage) {
  const double W = frame_bgra.cols, H = frame_bgra.rows;
  const double tw = layer_bgra.cols, th = layer_bgra.rows;
  const double sw = it.width * W * it.scale, sh = it.height * H * it.scale;
  const double t = it.rotation * CV_PI / 180.0, c = std::cos(t), s = std::sin(t);
  const double cx = it.x * W + c * (-it.anchor_x * sw) - s * (-it.anchor_y * sh);
  const double cy = it.y * H + s * (-it.anchor_x * sw) + c * (-it.anchor_y * sh);
  // Texel centre X + 0.5 sits at u = (X + 0.5) / tw; OpenCV's pixel centres are integers.
  cv::Matx23d m(sw * c / tw, -sh * s / th, 0, sw * s / tw, sh * c / th, 0);
  m(0, 2) = cx + 0.5 * m(0, 0) + 0.5 * m(0, 1) - 0.5;
  m(1, 2) = cy + 0.5 * m(1, 0) + 0.5 * m(1, 1) - 0.5;
  cv::Mat layer_f, warped;
  layer_bgra.convertTo(layer_f, CV_32FC4, 1.0 / 255);
  cv::warpAffine(layer_f, warped, m, frame_bgra.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
  cv::Mat inside;
  cv::warpAffine(cv::Mat(layer_bgra.size(), CV_32F, cv::Scalar(1)), inside, m, frame_bgra.size(), cv::INTER_NEAREST,
                 cv::BORDER_CONSTANT, cv::Scalar(0));
  *coverage = inside > 0.5f;
  cv::Mat frame_f;
  frame_bgra.convertTo(frame_f, CV_32FC4, 1.0 / 255);
  cv::Mat out(frame_bgra.size(), CV_8UC4);
  for (int y = 0; y < out.rows; ++y) {
    for (int x = 0; x < out.cols; ++x) {
      const cv::Vec4f src = warped.at<cv::Vec4f>(y, x);
      const cv::Vec4f dst = frame_f.at<cv::Vec4f>(y, x);
      const float a = src[3] * it.opacity;
      cv::Vec4b& o = out.at<cv::Vec4b>(y, x);
      for (int k = 0; k < 3; ++k) o[k] = cv::saturate_cast<uint8_t>((src[k] * a + dst[k] * (1 - a)) * 255.f);
      o[3] = cv::saturate_cast<uint8_t>((a + dst[3] * (1 - a)) * 255.f);
    }
  }
  return out;
}

// The largest channel difference between `got` and `ref` inside the
// coverage, away from its anti-aliasing edge; `inside` gets the number of
// pixels compared.
double WorstInside(const cv::Mat& got, const cv::Mat& ref, const cv::Mat& coverage, int* inside) {
  cv::Mat interior;
  cv::erode(coverage, interior, cv::Mat(), cv::Point(-1, -1), 2);
  *inside = cv::countNonZero(interior);
  cv::Mat diff, interior4;
  cv::absdiff(got, ref, diff);
  cv::merge(std::vector<cv::Mat>(4, interior), interior4);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst, nullptr, nullptr, interior4.reshape(1));
  return worst;
}

// Box of the pixels that differ between two frames.
cv::Rect ChangedBox(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff, gray;
  cv::absdiff(a, b, diff);
  cv::cvtColor(diff, gray, cv::COLOR_BGRA2GRAY);
  std::vector<cv::Point> pts;
  cv::findNonZero(gray, pts);
  return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

TEST_F(CompositorTest, PlacesSizesAnchorsRotatesAndBlendsLikeAnAffineComposite) {
  cv::Mat picture(32, 64, CV_8UC4);
  for (int y = 0; y < picture.rows; ++y) {
    for (int x = 0; x < picture.cols; ++x) {
      picture.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 8), 200, 255);
    }
  }
  const std::string path = Png("grad.png", picture);
  const struct {
    float x, y, w, h, rot, ax, ay, opacity, scale;
  } cases[] = {
      {0.5f, 0.5f, 0.2f, 32.f / 180, 0.f, 0.5f, 0.5f, 1.f, 1.f},
      {0.3f, 0.4f, 0.2f, 32.f / 180, 30.f, 0.25f, 0.75f, 0.7f, 1.f},
      {0.6f, 0.5f, 0.1f, 16.f / 180, -75.f, 0.f, 0.f, 1.f, 2.f},
      {0.5f, 0.6f, 0.3f, 48.f / 180, 180.f, 1.f, 0.5f, 0.4f, 1.f},
  };
  for (const auto& c : cases) {
    OverlayLayerData item = Image(1, path);
    item.x = c.x, item.y = c.y, item.width = c.w, item.height = c.h, item.rotation = c.rot;
    item.anchor_x = c.ax, item.anchor_y = c.ay, item.opacity = c.opacity, item.scale = c.scale;
    state_.layers = {item};
    CVPixelBufferRef f = Frame(320, 180, cv::Scalar(90, 40, 10, 255));
    const cv::Mat before = View(f).clone();
    ASSERT_TRUE(compositor_.Apply(f, 0));
    cv::Mat coverage;
    const cv::Mat ref = ReferenceComposite(before, picture, item, &coverage);
    // Inside the item (away from its anti-aliasing edge) the colours agree.
    int inside = 0;
    const double worst = WorstInside(View(f), ref, coverage, &inside);
    ASSERT_GT(inside, 200);
    EXPECT_LE(worst, 3.0) << "rotation " << c.rot;
    // And the covered pixels are the same set, up to the edge.
    cv::Mat ours = cv::Mat::zeros(coverage.size(), CV_8U);
    cv::Mat d2;
    cv::absdiff(View(f), before, d2);
    cv::cvtColor(d2, d2, cv::COLOR_BGRA2GRAY);
    ours = d2 > 0;
    cv::Mat inter, uni;
    cv::bitwise_and(ours, coverage, inter);
    cv::bitwise_or(ours, coverage, uni);
    EXPECT_GT(static_cast<double>(cv::countNonZero(inter)) / cv::countNonZero(uni), 0.95) << "rotation " << c.rot;
  }
}

TEST_F(CompositorTest, ACentredQuarterItemCoversTheExpectedPixels) {
  state_.layers = {Image(1, Png("red.png", cv::Mat(90, 160, CV_8UC4, cv::Scalar(0, 0, 255, 255))))};
  CVPixelBufferRef f = Frame(1920, 1080, cv::Scalar(255, 0, 0, 255));
  const cv::Mat before = View(f).clone();
  ASSERT_TRUE(compositor_.Apply(f, 0));
  EXPECT_EQ(ChangedBox(before, View(f)), cv::Rect(720, 405, 480, 270));
}

// Pictures one texel thin are layers like any other.
TEST_F(CompositorTest, PicturesOneTexelThinAreDrawn) {
  for (const cv::Size picture : {cv::Size(16, 1), cv::Size(1, 9)}) {
    SCOPED_TRACE(testing::Message() << picture);
    // A file of its own for each picture: the layer keeps what it read from a path.
    const std::string name = "thin" + std::to_string(picture.width) + "x" + std::to_string(picture.height) + ".png";
    state_.layers = {Image(1, Png(name, cv::Mat(picture, CV_8UC4, cv::Scalar(0, 0, 255, 255))))};
    CVPixelBufferRef f = Frame(320, 180, cv::Scalar(255, 0, 0, 255));
    ASSERT_TRUE(compositor_.Apply(f, 0));
    EXPECT_EQ(View(f).at<cv::Vec4b>(90, 160), cv::Vec4b(0, 0, 255, 255));
  }
}

TEST_F(CompositorTest, HigherZIsOnTopWhateverTheListOrder) {
  const std::string red = Png("r.png", cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 255)));
  const std::string green = Png("g.png", cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 255, 0, 255)));
  OverlayLayerData top = Image(1, red), bottom = Image(2, green);
  top.z_index = 5;
  bottom.z_index = 1;
  top.height = bottom.height = 0.25f * 16 / 9;
  state_.layers = {top, bottom};
  CVPixelBufferRef f = Frame(320, 180, cv::Scalar(0, 0, 0, 255));
  ASSERT_TRUE(compositor_.Apply(f, 0));
  EXPECT_EQ(View(f).at<cv::Vec4b>(90, 160), cv::Vec4b(0, 0, 255, 255));
}

TEST_F(CompositorTest, CropMirrorAndOpacity) {
  // 400 x 100: red, then green in the middle hundred columns, then blue.
  cv::Mat wide(100, 400, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  wide(cv::Rect(150, 0, 100, 100)).setTo(cv::Scalar(0, 255, 0, 255));
  wide(cv::Rect(250, 0, 150, 100)).setTo(cv::Scalar(255, 0, 0, 255));
  OverlayLayerData square = Image(1, Png("wide.png", wide));
  square.width = 0.25f;
  square.height = 0.25f * 320 / 180;  // a square in a 320 x 180 frame
  state_.layers = {square};
  CVPixelBufferRef f = Frame(320, 180, cv::Scalar(0, 0, 0, 255));
  ASSERT_TRUE(compositor_.Apply(f, 0));
  // Only the middle of the picture shows: the square is green inside.
  const cv::Scalar inside = cv::mean(View(f)(cv::Rect(125, 55, 70, 70)));
  EXPECT_NEAR(inside[1], 255, 1);
  EXPECT_NEAR(inside[0] + inside[2], 0, 1);

  // Mirrored, a left-red right-blue picture shows blue on the left.
  cv::Mat halves(20, 40, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  halves(cv::Rect(20, 0, 20, 20)).setTo(cv::Scalar(255, 0, 0, 255));
  OverlayLayerData mirrored = Image(1, Png("halves.png", halves));
  mirrored.width = 0.25f, mirrored.height = 0.25f * 320 / 360;  // 2:1
  mirrored.mirror_h = true;
  state_.layers = {mirrored};
  CVPixelBufferRef g = Frame(320, 180, cv::Scalar(0, 0, 0, 255));
  ASSERT_TRUE(compositor_.Apply(g, 0));
  EXPECT_EQ(View(g).at<cv::Vec4b>(90, 130), cv::Vec4b(255, 0, 0, 255));
  EXPECT_EQ(View(g).at<cv::Vec4b>(90, 190), cv::Vec4b(0, 0, 255, 255));

  // Half-opaque red over blue lands half way.
  OverlayLayerData half = Image(2, Png("red.png", cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 255))));
  half.opacity = 0.5f;
  state_.layers = {half};
  CVPixelBufferRef h = Frame(320, 180, cv::Scalar(255, 0, 0, 255));
  ASSERT_TRUE(compositor_.Apply(h, 0));
  const cv::Vec4b mid = View(h).at<cv::Vec4b>(90, 160);
  EXPECT_NEAR(mid[0], 128, 1);
  EXPECT_NEAR(mid[2], 128, 1);
}

TEST_F(CompositorTest, DisabledOrEmptyOverlaysLeaveTheFrameAndDropTheLayers) {
  state_.layers = {Image(1, Png("r.png", cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 255))))};
  CVPixelBufferRef f = Frame(64, 36, cv::Scalar(1, 2, 3, 255));
  ASSERT_TRUE(compositor_.Apply(f, 0));
  EXPECT_EQ(compositor_.SnapshotOverlayStatus().size(), 1u);
  state_.enabled = false;
  CVPixelBufferRef g = Frame(64, 36, cv::Scalar(1, 2, 3, 255));
  const cv::Mat before = View(g).clone();
  EXPECT_TRUE(compositor_.Apply(g, 33));
  EXPECT_EQ(cv::norm(View(g), before, cv::NORM_INF), 0.0);
  EXPECT_TRUE(compositor_.SnapshotOverlayStatus().empty());
  // Disabled, a missing frame is no error: there is nothing to draw.
  EXPECT_TRUE(compositor_.Apply(nullptr, 0));
  // With layers to draw, a missing frame fails.
  state_.enabled = true;
  EXPECT_FALSE(compositor_.Apply(nullptr, 0));
}

// Without a GPU device the compositor gives up for good: frames stay as they
// are, and the failure is repeated in the log at most every ten seconds, the
// first such frame only starting the clock.
TEST_F(CompositorTest, WithoutAGpuFramesAreLeftAndTheFailureIsLoggedEveryTenSeconds) {
  const std::string said = "OverlayCompositor: init_failed=1, 贴片不渲染";
  state_.layers = {Image(1, Png("r.png", cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 255))))};
  LogCapture log(dir_ / "log.txt");
  mtl::hooks().no_device = true;
  CVPixelBufferRef f = Frame(64, 36, cv::Scalar(1, 2, 3, 255));
  const cv::Mat before = View(f).clone();
  EXPECT_FALSE(compositor_.Apply(f, 0));
  EXPECT_EQ(log.Count("OverlayCompositor: MTLCreateSystemDefaultDevice failed"), 1u) << log.Text();
  // The device comes back, but the compositor does not look again.
  mtl::hooks().no_device = false;
  const auto first = std::chrono::steady_clock::now();
  EXPECT_FALSE(compositor_.Apply(f, 33));
  bool logged = false;
  while (!logged && std::chrono::steady_clock::now() - first < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(compositor_.Apply(f, 66));
    logged = log.Count(said) > 0;
    if (logged) EXPECT_GE(asked - first, std::chrono::seconds(10));
  }
  ASSERT_TRUE(logged) << log.Text();
  EXPECT_EQ(log.Count(said), 1u);
  const std::string text = log.Text();
  const size_t line = text.rfind('\n', text.find(said));
  EXPECT_NE(text.find(" E ", line == std::string::npos ? 0 : line), std::string::npos) << text;
  EXPECT_EQ(cv::norm(View(f), before, cv::NORM_INF), 0.0);
  EXPECT_EQ(log.Count("OverlayCompositor: MTLCreateSystemDefaultDevice failed"), 1u);
}

TEST_F(CompositorTest, HiddenAndForbiddenItemsAreNotDrawn) {
  cv::Mat red(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  OverlayLayerData hidden = Image(1, Png("r.png", red));
  hidden.visible = false;
  mkdir((dir_ / "other").c_str(), 0700);
  ASSERT_TRUE(cv::imwrite(dir_ / "other/r.png", red));
  OverlayLayerData outside = Image(2, dir_ / "other/r.png");
  state_.layers = {hidden, outside};
  CVPixelBufferRef f = Frame(64, 36, cv::Scalar(1, 2, 3, 255));
  const cv::Mat before = View(f).clone();
  ASSERT_TRUE(compositor_.Apply(f, 0));
  EXPECT_EQ(cv::norm(View(f), before, cv::NORM_INF), 0.0);
}

TEST_F(CompositorTest, TextIsStretchedUnmirroredAndVideoEndsAreReported) {
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", Media("DejaVuSans.ttf"));
  OverlayLayerData text;
  text.id = 7;
  text.type = 3;
  text.content = "Hi";
  text.font_path = Media("DejaVuSans.ttf");
  text.font_size = 40;
  text.font_color = "#00FF00";
  text.visible = true;
  text.x = text.y = 0.5f;
  text.width = 0.5f, text.height = 0.5f;
  text.scale = text.opacity = 1.f;
  text.mirror_h = true;
  ASSERT_TRUE(overlay_test::MakeCountingVideo(Media("v.mp4"), 10, 30));
  OverlayLayerData video = Image(8, Media("v.mp4"));
  video.type = 2;
  video.no_loop = true;
  state_.layers = {text, video};
  CVPixelBufferRef f = Frame(200, 100, cv::Scalar(0, 0, 0, 255));
  int64_t t = 0;
  ASSERT_TRUE(compositor_.Apply(f, t));
  // "H" starts at the left of the text rectangle: unmirrored, its left stem
  // lies in the left quarter of the item.
  const cv::Mat v = View(f);
  const cv::Scalar left = cv::mean(v(cv::Rect(50, 25, 25, 50)));
  EXPECT_GT(left[1], 40);
  bool finished = false;
  ASSERT_TRUE(overlay_test::WaitFor([&] {
    compositor_.Apply(Frame(200, 100, cv::Scalar(0, 0, 0, 255)), t += 40);
    for (const auto& s : compositor_.SnapshotOverlayStatus()) {
      if (s.id == 8) {
        finished = s.finished;
      } else {
        EXPECT_FALSE(s.finished);
      }
    }
    return finished;
  }));
}

// A layer whose picture changes to one of the same width and another height
// is drawn from the new picture, at its own size.
TEST_F(CompositorTest, APictureOfAnotherHeightReplacesTheLayersTexture) {
  cv::Mat tall(32, 64, CV_8UC4), flat(16, 64, CV_8UC4);
  for (int y = 0; y < tall.rows; ++y) {
    for (int x = 0; x < tall.cols; ++x) tall.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uint8_t>(x * 4), 30, 200, 255);
  }
  for (int y = 0; y < flat.rows; ++y) {
    for (int x = 0; x < flat.cols; ++x) flat.at<cv::Vec4b>(y, x) = cv::Vec4b(20, static_cast<uint8_t>(y * 16), 90, 255);
  }
  const std::string tall_path = Png("tall.png", tall), flat_path = Png("flat.png", flat);
  for (const auto& [path, picture] : {std::pair<std::string, cv::Mat>{tall_path, tall}, {flat_path, flat}}) {
    SCOPED_TRACE(path);
    OverlayLayerData item = Image(1, path);
    item.width = 0.2f;
    item.height = static_cast<float>(picture.rows) / 180.f;
    state_.layers = {item};
    CVPixelBufferRef f = Frame(320, 180, cv::Scalar(90, 40, 10, 255));
    const cv::Mat before = View(f).clone();
    ASSERT_TRUE(compositor_.Apply(f, 0));
    cv::Mat coverage;
    const cv::Mat ref = ReferenceComposite(before, picture, item, &coverage);
    int inside = 0;
    const double worst = WorstInside(View(f), ref, coverage, &inside);
    ASSERT_GT(inside, 100);
    EXPECT_LE(worst, 3.0);
  }
}

// A layer's texture holds at most 15000 pixels a side: a wider picture is
// drawn from its leftmost 15000 columns, and only a side above 15000 is
// reported.
TEST_F(CompositorTest, OversizeLayersAreDrawnFromTheirTopLeftPart) {
  for (const bool wide : {true, false}) {
    // A red picture 16000 pixels long with its last 1000 pixels green, in a
    // frame of the picture's aspect ratio, so that all of it is drawn.
    cv::Mat picture(100, 16000, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    picture.colRange(15000, 16000).setTo(cv::Scalar(0, 255, 0, 255));
    if (!wide) cv::transpose(picture, picture);
    const std::string name = wide ? "16000x100" : "100x16000";
    OverlayLayerData item = Image(1, Png(name + ".png", picture));
    item.width = item.height = 1.f;
    state_.layers = {item};
    LogCapture log(dir_ / ("log-" + name + ".txt"));
    CVPixelBufferRef f = wide ? Frame(1600, 10, cv::Scalar(0, 0, 0, 255)) : Frame(10, 1600, cv::Scalar(0, 0, 0, 255));
    ASSERT_TRUE(compositor_.Apply(f, 0));
    EXPECT_EQ(log.Count("OverlayCompositor: layer 1 oversize " + name + ", clamping to 15000"), 1u);
    std::vector<cv::Mat> ch;
    cv::split(View(f), ch);
    double green = 0, red_min = 0;
    cv::minMaxLoc(ch[1], nullptr, &green);
    cv::minMaxLoc(ch[2], &red_min, nullptr);
    EXPECT_EQ(green, 0) << name << ": pixels past 15000 were drawn";
    EXPECT_GE(red_min, 250) << name;
    compositor_.ReleaseRenderResources();
  }

  const struct {
    int w, h;
    size_t warnings;
  } sides[] = {{15000, 2, 0}, {2, 15000, 0}, {15001, 2, 1}, {2, 15001, 1}};
  for (const auto& s : sides) {
    const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h);
    state_.layers = {Image(2, Png(name + ".png", cv::Mat(s.h, s.w, CV_8UC4, cv::Scalar(255, 0, 0, 255))))};
    LogCapture side_log(dir_ / ("log-" + name + ".txt"));
    ASSERT_TRUE(compositor_.Apply(Frame(64, 36, cv::Scalar(0, 0, 0, 255)), 33));
    EXPECT_EQ(side_log.Count(" oversize "), s.warnings) << name;
    EXPECT_EQ(side_log.Count("OverlayCompositor: layer 2 oversize " + name + ", clamping to 15000"), s.warnings)
        << name;
  }
}

TEST_F(CompositorTest, FrameSizeChangesRecreateTheTargets) {
  state_.layers = {Image(1, Png("r.png", cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 255))))};
  LogCapture log(dir_ / "log.txt");
  ASSERT_TRUE(compositor_.Apply(Frame(128, 72, cv::Scalar(0, 0, 0, 255)), 0));
  ASSERT_TRUE(compositor_.Apply(Frame(192, 108, cv::Scalar(0, 0, 0, 255)), 33));
  EXPECT_EQ(log.Count("OverlayCompositor: targets 192x108"), 1u);
}

// A frame whose command buffer fails on the device still gets the target
// back, without the layers; what that buffer was to make ready for later
// frames is made again, so the next frame shows the layer.
TEST_F(CompositorTest, AFrameWhoseGpuWorkFailsDoesNotSpoilTheNextOne) {
  state_.layers = {Image(1, Png("r.png", cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 255))))};
  LogCapture log(dir_ / "log.txt");
  mtl::FailExecutionAt(1);
  CVPixelBufferRef failed = Frame(320, 180, cv::Scalar(255, 0, 0, 255));
  const cv::Mat before = View(failed).clone();
  EXPECT_TRUE(compositor_.Apply(failed, 0));
  mtl::hooks().Reset();
  EXPECT_EQ(cv::norm(View(failed), before, cv::NORM_INF), 0.0);
  EXPECT_EQ(log.Count("OverlayCompositor: commandBuffer status="), 0u) << "the first failure starts the clock";
  // The next frame makes the picture ready at its place again (two
  // dispatches: make ready, blend); the one after only blends it.
  for (const auto& [t, dispatches] : {std::pair<int64_t, int>{33, 2}, {66, 1}}) {
    CVPixelBufferRef next = Frame(320, 180, cv::Scalar(255, 0, 0, 255));
    const int before_dispatches = mtl::hooks().dispatches.load();
    ASSERT_TRUE(compositor_.Apply(next, t));
    EXPECT_EQ(mtl::hooks().dispatches.load() - before_dispatches, dispatches) << t;
    EXPECT_EQ(View(next).at<cv::Vec4b>(90, 160), cv::Vec4b(0, 0, 255, 255)) << t;
  }
  EXPECT_EQ(log.Count("OverlayCompositor: commandBuffer status="), 0u) << log.Text();
}

// Textures live in shared memory on a device with unified memory and in
// managed storage on one with memory of its own; the layer is drawn on both.
TEST_F(CompositorTest, TexturesAreManagedOnlyOnADeviceWithMemoryOfItsOwn) {
  state_.layers = {Image(1, Png("r.png", cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 255))))};
  for (const bool unified : {true, false}) {
    SCOPED_TRACE(unified ? "unified memory" : "discrete GPU");
    mtl::hooks().Reset();
    mtl::hooks().no_unified_memory = !unified;
    OverlayCompositor compositor(state_);
    compositor.SetMediaRoots({dir_ / "media"});
    CVPixelBufferRef f = Frame(320, 180, cv::Scalar(255, 0, 0, 255));
    ASSERT_TRUE(compositor.Apply(f, 0));
    // The render target and the picture's texture.
    EXPECT_EQ(mtl::hooks().managed_textures.load(), unified ? 0 : 2);
    EXPECT_EQ(View(f).at<cv::Vec4b>(90, 160), cv::Vec4b(0, 0, 255, 255));
  }
  mtl::hooks().Reset();
}

// A layer that moves needs new room for what is made ready at its new
// place; without that room it is drawn straight from its picture, never
// from what was made for its old place.
TEST_F(CompositorTest, ALayerThatMovesWithoutRoomForItsNewPlaceIsStillDrawn) {
  state_.layers = {Image(1, Png("r.png", cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 255))))};
  CVPixelBufferRef first = Frame(320, 180, cv::Scalar(255, 0, 0, 255));
  ASSERT_TRUE(compositor_.Apply(first, 0));
  ASSERT_EQ(View(first).at<cv::Vec4b>(90, 160), cv::Vec4b(0, 0, 255, 255));
  state_.layers[0].width = state_.layers[0].height = 0.5f;
  state_.layers[0].x = state_.layers[0].y = 0.4f;
  // The frame's argument block, then the room for the moved layer.
  mtl::FailAllocationAt(2);
  CVPixelBufferRef moved = Frame(320, 180, cv::Scalar(255, 0, 0, 255));
  const cv::Mat before = View(moved).clone();
  ASSERT_TRUE(compositor_.Apply(moved, 33));
  mtl::hooks().Reset();
  EXPECT_EQ(ChangedBox(before, View(moved)), cv::Rect(48, 27, 160, 90));
  EXPECT_EQ(View(moved).at<cv::Vec4b>(72, 128), cv::Vec4b(0, 0, 255, 255));
}

}  // namespace
