#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bokeh_blur/chroma_key_filter.h"
#include "chroma_key_scene.h"
#include "chroma_key_test_util.h"

namespace {


// The image keyer rebuilt from OpenCV: neighbour taps by translating the
// planes with warpAffine (bilinear, replicated borders), distances and
// factors with matrix arithmetic.
cv::Mat CkCpuKeyerReference(const cv::Mat& src, const cv::Vec2f& key, float similarity, float smoothness, float spill) {
  std::vector<cv::Mat> bytes;
  cv::split(src, bytes);
  cv::Mat rgb;
  std::vector<cv::Mat> planes(3);
  for (int c = 0; c < 3; ++c) bytes[2 - c].convertTo(planes[c], CV_32F, 1.0 / 255.0);
  cv::merge(planes, rgb);
  auto distance_of = [&key](const cv::Mat& colours) {
    std::vector<cv::Mat> p;
    cv::split(colours, p);
    cv::Mat cb = -0.100644f * p[0] - 0.338572f * p[1] + 0.439216f * p[2] + 0.501961f - key[0];
    cv::Mat cr = 0.439216f * p[0] - 0.398942f * p[1] - 0.040274f * p[2] + 0.501961f - key[1];
    cv::Mat d;
    cv::magnitude(cb, cr, d);
    return d;
  };
  // (row shift, column shift): the sample of pixel (x, y) is taken at
  // (x + column shift, y + row shift).
  const float offsets[4][2] = {{-0.5f, -1.f}, {0.5f, 1.f}, {1.f, -0.5f}, {-1.f, 0.5f}};
  cv::Mat sum = cv::Mat::zeros(src.size(), CV_32F);
  for (const auto& o : offsets) {
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, -o[1], 0, 1, -o[0]);
    cv::Mat moved;
    cv::warpAffine(rgb, moved, shift, src.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    sum += distance_of(moved);
  }
  const cv::Mat dist = (2.f * sum + distance_of(rgb)) / 9.f;
  cv::Mat out(src.size(), CV_8UC4);
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      const uchar* p = src.ptr<uchar>(y) + x * src.channels();
      const float e = dist.at<float>(y, x) - similarity;
      const float alpha = std::pow(chroma_key_test::Ramp(e, smoothness), 1.5f);
      const float s = std::pow(chroma_key_test::Ramp(e, spill), 1.5f);
      const float a = (src.channels() == 4 ? p[3] / 255.f : 1.f) * alpha;
      const float luma = (0.2126f * p[2] + 0.7152f * p[1] + 0.0722f * p[0]) / 255.f;
      cv::Vec4b& o = out.at<cv::Vec4b>(y, x);
      for (int k = 0; k < 3; ++k) {
        o[k] = static_cast<uchar>(std::min(std::max(a * (luma * (1.f - s) + s * p[k] / 255.f) * 255.f, 0.f), 255.f));
      }
      o[3] = static_cast<uchar>(std::min(std::max(a * 255.f, 0.f), 255.f));
    }
  }
  return out;
}

// The key colour's chroma pair as ffmpeg converts it (BT.709, TV range,
// 4:4:4), on the 0..1 scale of bytes over 255.
cv::Vec2f CkFfmpegChroma(const cv::Scalar& rgb) {
  char folder[] = "/tmp/ck-key-XXXXXX";
  if (mkdtemp(folder) == nullptr) return cv::Vec2f(-1, -1);
  const std::string dir = folder;
  {
    std::ofstream out(dir + "/key.rgb", std::ios::binary);
    // Through unsigned char: a level above 127 is no value of a signed char.
    const char pixel[3] = {static_cast<char>(static_cast<unsigned char>(rgb[0])),
                           static_cast<char>(static_cast<unsigned char>(rgb[1])),
                           static_cast<char>(static_cast<unsigned char>(rgb[2]))};
    for (int i = 0; i < 4; ++i) out.write(pixel, 3);
  }
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 2x2 -i " + dir +
                          "/key.rgb -frames:v 1 -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv444p "
                          "-f rawvideo " + dir + "/key.yuv";
  cv::Vec2f pair(-1, -1);
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(dir + "/key.yuv", std::ios::binary);
    unsigned char yuv[12] = {};
    if (in.read(reinterpret_cast<char*>(yuv), 12)) pair = cv::Vec2f(yuv[4] / 255.f, yuv[8] / 255.f);
  }
  std::system(("rm -rf " + dir).c_str());
  return pair;
}

TEST(ChromaKeyFilterTest, KeyedImagesMatchTheKeyingRebuiltFromOpenCV) {
  struct Case {
    const char* name;
    bool blue_screen;
    bool with_alpha;
    float similarity, smoothness, spill;  // on the user's scale
  } cases[] = {
      {"green, three channels", false, false, 10, 10, 30},
      {"green, four channels with alpha", false, true, 8, 15, 50},
      {"blue, hard key", true, false, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(48, 36, c.blue_screen);
    cv::Mat src;
    if (c.with_alpha) {
      src = scene.frame.clone();
      cv::Mat alpha(src.size(), CV_8U);
      cv::randu(alpha, 0, 256);
      cv::insertChannel(alpha, src, 3);
    } else {
      cv::cvtColor(scene.frame, src, cv::COLOR_BGRA2BGR);
    }
    vxc::bokeh_blur::ChromaKeyFilter keyer;
    keyer.SetKeyColor(scene.key_rgb);
    cv::Mat out;
    ASSERT_EQ(vxc::kOk, keyer.ApplyFilter(src, c.similarity, c.smoothness, c.spill, 70, out).code_);
    ASSERT_EQ(CV_8UC4, out.type());
    // The key's chroma is ffmpeg's conversion of the key colour, to the
    // byte rounding of ffmpeg's output (the keyer keeps it unrounded, and
    // the reference keys with that pair).
    const cv::Vec2f ffmpeg_key = CkFfmpegChroma(scene.key_rgb);
    ASSERT_GE(ffmpeg_key[0], 0.f) << "ffmpeg did not convert the key colour";
    EXPECT_NEAR(keyer.KeyChroma()[0], ffmpeg_key[0], 0.6f / 255.f);
    EXPECT_NEAR(keyer.KeyChroma()[1], ffmpeg_key[1], 0.6f / 255.f);
    const cv::Mat expected = CkCpuKeyerReference(src, keyer.KeyChroma(), c.similarity / 100.f,
                                                 c.smoothness / 100.f, c.spill / 100.f);
    EXPECT_LE(chroma_key_test::ShareDiffering(out, expected, 1), 0.002);
    // Keyed-out screen pixels are transparent black; the subject is kept.
    EXPECT_EQ(cv::Vec4b(0, 0, 0, 0), out.at<cv::Vec4b>(1, 1));
    if (!c.with_alpha) {
      EXPECT_GT(out.at<cv::Vec4b>(12, 24)[3], 200);  // the face
    }
  }
}

// The soft step is min(e / width, 1) where that is above 0: a negative width
// turns it round (the screen shows a little, the subject goes), and a width
// that is not a number gives 0 everywhere.
TEST(ChromaKeyFilterTest, WidthsBelowZeroOrOfNoNumberFollowTheQuotient) {
  const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(48, 36, false);
  cv::Mat src;
  cv::cvtColor(scene.frame, src, cv::COLOR_BGRA2BGR);
  vxc::bokeh_blur::ChromaKeyFilter keyer;
  keyer.SetKeyColor(scene.key_rgb);
  cv::Mat out;
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilter(src, 10, -40, -60, 0, out).code_);
  const cv::Mat expected = CkCpuKeyerReference(src, keyer.KeyChroma(), 0.1f, -0.4f, -0.6f);
  EXPECT_LE(chroma_key_test::ShareDiffering(out, expected, 1), 0.002);
  EXPECT_EQ(0, out.at<cv::Vec4b>(12, 24)[3]) << "the face";
  EXPECT_GT(out.at<cv::Vec4b>(1, 1)[3], 20) << "the screen";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilter(src, 10, nan, nan, 0, out).code_);
  std::vector<cv::Mat> planes;
  cv::split(out, planes);
  EXPECT_EQ(0, cv::countNonZero(planes[3]));
}

TEST(ChromaKeyFilterTest, HardKeyEdgeEnhancementAndDirectKeying) {
  const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(32, 24, false);
  vxc::bokeh_blur::ChromaKeyFilter keyer;
  keyer.SetKeyColor(scene.key_rgb);
  cv::Mat a, b;
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilter(const_cast<cv::Mat&>(scene.frame), 10, 0, 0, 0, a).code_);
  ASSERT_EQ(vxc::kOk, keyer.ApplyFilter(const_cast<cv::Mat&>(scene.frame), 10, 0, 0, 100, b).code_);
  // Edge enhancement does nothing here.
  EXPECT_EQ(0, cv::norm(a, b, cv::NORM_INF));
  // A hard key: the output alpha is the frame's or nothing.
  std::vector<cv::Mat> planes;
  cv::split(a, planes);
  EXPECT_EQ(0, cv::countNonZero((planes[3] > 0) & (planes[3] < 255)));
  // The same keying with the pair and values given directly.
  cv::Mat direct;
  ASSERT_EQ(vxc::kOk,
            keyer.ProcessChromaKeyDirect(const_cast<cv::Mat&>(scene.frame), keyer.KeyChroma(), 0.1f, 0.f, 0.f, 0.f,
                                         direct)
                .code_);
  EXPECT_EQ(0, cv::norm(a, direct, cv::NORM_INF));
  // The distance of the key colour itself is 0.
  EXPECT_NEAR(0.f, keyer.CalculateChromaDistance(scene.key_rgb[0] / 255.f, scene.key_rgb[1] / 255.f,
                                                 scene.key_rgb[2] / 255.f, keyer.KeyChroma()),
              1e-6f);
  // A colour picture without alpha keys as the same picture with alpha.
  cv::Mat bgr, from_bgr;
  cv::cvtColor(scene.frame, bgr, cv::COLOR_BGRA2BGR);
  ASSERT_EQ(vxc::kOk, keyer.ProcessChromaKeyDirect(bgr, keyer.KeyChroma(), 0.1f, 0.f, 0.f, 0.f, from_bgr).code_);
  cv::Mat opaque = scene.frame.clone();
  opaque.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
  ASSERT_EQ(vxc::kOk, keyer.ProcessChromaKeyDirect(opaque, keyer.KeyChroma(), 0.1f, 0.f, 0.f, 0.f, direct).code_);
  EXPECT_EQ(0, cv::norm(from_bgr, direct, cv::NORM_INF));
}

TEST(ChromaKeyFilterTest, ChromaDistanceFollowsTheBt709Rows) {
  // Limited-range BT.709 chroma (224/255 scale about 128/255) from the
  // luma weights Kr = 0.2126, Kb = 0.0722: white is neutral, and pure green
  // lies at -Kg / (2 (1 - Kb)) and -Kg / (2 (1 - Kr)) of the scale from it.
  const double kr = 0.2126, kb = 0.0722, kg = 1.0 - kr - kb, s = 224.0 / 255.0, mid = 128.0 / 255.0;
  const cv::Vec<float, 2> green_key(static_cast<float>(mid - s * kg / (2 * (1 - kb))),
                                    static_cast<float>(mid - s * kg / (2 * (1 - kr))));
  vxc::bokeh_blur::ChromaKeyFilter keyer;
  EXPECT_NEAR(keyer.KeyChroma()[0], green_key[0], 1e-4f);
  EXPECT_NEAR(keyer.KeyChroma()[1], green_key[1], 1e-4f);
  const double expected = std::hypot(mid - green_key[0], mid - green_key[1]);
  EXPECT_NEAR(keyer.CalculateChromaDistance(1.f, 1.f, 1.f, green_key), expected, 1e-4);
  EXPECT_NEAR(keyer.CalculateChromaDistance(0.5f, 0.5f, 0.5f, green_key), expected, 1e-4);
}

// A small green-screen scene keyed once into a new output, for the tests
// of outputs handed in.
struct CkFreshKeying {
  CkFreshKeying() : scene(chroma_key_scene::MakeScene(32, 24, false)) {
    keyer.SetKeyColor(scene.key_rgb);
    code = keyer.ApplyFilter(const_cast<cv::Mat&>(scene.frame), 10, 10, 30, 0, fresh).code_;
  }
  const chroma_key_scene::Scene scene;
  vxc::bokeh_blur::ChromaKeyFilter keyer;
  cv::Mat fresh;
  int code;
};

TEST(ChromaKeyFilterTest, AnOutputOfAnotherShapeIsReplacedNotWrittenPast) {
  CkFreshKeying k;
  ASSERT_EQ(vxc::kOk, k.code);
  const chroma_key_scene::Scene& scene = k.scene;
  vxc::bokeh_blur::ChromaKeyFilter& keyer = k.keyer;
  const cv::Mat& fresh = k.fresh;
  // Outputs left from an earlier frame of another size or kind: each comes
  // back as a new image of the source's size with the fresh keying in it.
  const struct {
    const char* name;
    int rows, cols, type;
  } olds[] = {
      {"fewer rows", 12, 32, CV_8UC4},
      {"fewer columns", 24, 16, CV_8UC4},
      {"both smaller", 8, 8, CV_8UC4},
      {"more rows", 48, 32, CV_8UC4},
      {"three channels", 24, 32, CV_8UC3},
  };
  for (const auto& o : olds) {
    SCOPED_TRACE(o.name);
    for (int direct = 0; direct < 2; ++direct) {
      SCOPED_TRACE(direct ? "ProcessChromaKeyDirect" : "ApplyFilter");
      cv::Mat out(o.rows, o.cols, o.type, cv::Scalar::all(77));
      const vxc::aError err =
          direct ? keyer.ProcessChromaKeyDirect(const_cast<cv::Mat&>(scene.frame), keyer.KeyChroma(), 0.1f, 0.1f,
                                                0.3f, 0.f, out)
                 : keyer.ApplyFilter(const_cast<cv::Mat&>(scene.frame), 10, 10, 30, 0, out);
      ASSERT_EQ(vxc::kOk, err.code_);
      ASSERT_EQ(CV_8UC4, out.type());
      ASSERT_EQ(scene.frame.size(), out.size());
      EXPECT_EQ(0, cv::norm(out, fresh, cv::NORM_INF));
    }
  }
}

// An output of the right shape that is a window into a larger image is
// keyed in place: its pixels are the fresh keying and the image around it
// keeps its sentinel value, also when the source is a window too.
TEST(ChromaKeyFilterTest, AnOutputWindowIsWrittenOnlyInsideItself) {
  CkFreshKeying k;
  ASSERT_EQ(vxc::kOk, k.code);
  const cv::Rect inside(3, 2, 32, 24);
  cv::Mat wide_source(30, 40, k.scene.frame.type(), cv::Scalar::all(200));
  k.scene.frame.copyTo(wide_source(inside));
  for (int windowed_source = 0; windowed_source < 2; ++windowed_source) {
    SCOPED_TRACE(windowed_source ? "source window" : "whole source");
    cv::Mat source = windowed_source ? wide_source(inside) : k.scene.frame.clone();
    cv::Mat canvas(30, 40, CV_8UC4, cv::Scalar(11, 22, 33, 44));
    cv::Mat window = canvas(inside);
    const uchar* data = window.data;
    ASSERT_EQ(vxc::kOk, k.keyer.ApplyFilter(source, 10, 10, 30, 0, window).code_);
    ASSERT_EQ(window.data, data) << "the window was replaced, not written";
    EXPECT_EQ(0, cv::norm(window, k.fresh, cv::NORM_INF));
    // Everything outside the window still holds the sentinel.
    cv::Mat border = canvas.clone();
    border(inside).setTo(cv::Scalar(11, 22, 33, 44));
    EXPECT_EQ(0, cv::norm(border, cv::Mat(30, 40, CV_8UC4, cv::Scalar(11, 22, 33, 44)), cv::NORM_INF));
  }
}

TEST(ChromaKeyFilterTest, RefusedImages) {
  vxc::bokeh_blur::ChromaKeyFilter keyer;
  cv::Mat empty, out(2, 3, CV_8UC1, cv::Scalar::all(5));
  vxc::aError err = keyer.ApplyFilter(empty, 50, 50, 50, 50, out);
  EXPECT_EQ(-10, err.code_);
  EXPECT_EQ("", err.message_);
  EXPECT_EQ(CV_8UC1, out.type());  // untouched
  cv::Mat one(4, 4, CV_8UC1, cv::Scalar::all(100));
  chroma_key_test::LogCapture log;
  err = keyer.ApplyFilter(one, 50, 50, 50, 50, out);
  EXPECT_EQ(-10, err.code_);
  EXPECT_TRUE(log.Contains("vxc: -10:invalid param"));
  EXPECT_EQ(CV_8UC4, out.type());  // reallocated before the refusal
  EXPECT_EQ(4, out.rows);
  // No rows over real memory: refused, the output kept.
  std::vector<uint8_t> memory(64, 1);
  cv::Mat no_rows(0, 4, CV_8UC3, memory.data());
  cv::Mat kept(2, 2, CV_8UC4, cv::Scalar::all(9));
  EXPECT_EQ(-10, keyer.ApplyFilter(no_rows, 50, 50, 50, 50, kept).code_);
  EXPECT_EQ(2, kept.rows);
  cv::Mat two(4, 4, CV_8UC2);
  EXPECT_EQ(-10, keyer.ProcessChromaKeyDirect(two, keyer.KeyChroma(), 0.5f, 0.5f, 0.5f, 0.f, out).code_);
  EXPECT_EQ(vxc::kOk, keyer.Init().code_);
  EXPECT_EQ(vxc::kOk, keyer.SetBackGroundImg(one).code_);
}

TEST(ChromaKeyFilterTest, KeyColourIsClassedGreenOrBlue) {
  struct Case {
    cv::Scalar rgb;
    bool green;
  } cases[] = {
      {{0, 255, 0}, true},   {{0, 0, 255}, false},  {{70, 175, 50}, true}, {{35, 90, 190}, false},
      {{0, 255, 255}, true},  // cyan
      {{40, 60, 140}, false},
      // Light and dark colours where the lightness term decides (classed by
      // OpenCV's Lab conversion from Python with the weighted distance).
      {{164, 197, 218}, true}, {{250, 246, 229}, true}, {{117, 42, 37}, false},
  };
  vxc::bokeh_blur::ChromaKeyFilter keyer;
  for (const Case& c : cases) {
    chroma_key_test::LogCapture log;
    keyer.SetKeyColor(c.rgb);
    EXPECT_EQ(c.green, keyer.is_green_) << c.rgb;
    EXPECT_TRUE(log.Contains(std::string("is_green_ : ") + (c.green ? "1" : "0") + " color: ")) << log.Text();
  }
  // Colours as far from both in the weighted Lab distance count as green:
  // found by numpy over every 8-bit colour, through OpenCV's Lab conversion
  // from Python, with the distance in single precision.
  for (const cv::Scalar& tie : {cv::Scalar(255, 21, 23), cv::Scalar(220, 43, 28), cv::Scalar(85, 49, 34),
                                cv::Scalar(38, 103, 118), cv::Scalar(149, 185, 215)}) {
    EXPECT_TRUE(keyer.IsColorCloserToGreenOrBlue(tie)) << tie;
  }
  // The same found here with OpenCV's own conversion.
  cv::Mat refs(1, 2, CV_8UC3);
  refs.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 255, 0);
  refs.at<cv::Vec3b>(0, 1) = cv::Vec3b(255, 0, 0);
  cv::Mat refs_lab;
  cv::cvtColor(refs, refs_lab, cv::COLOR_BGR2Lab);
  cv::Mat grid(1, 256 * 64, CV_8UC3);
  for (int i = 0; i < grid.cols; ++i) grid.at<cv::Vec3b>(0, i) = cv::Vec3b(i % 256, (i / 256) * 4, 60);
  cv::Mat lab;
  cv::cvtColor(grid, lab, cv::COLOR_BGR2Lab);
  int ties = 0;
  for (int i = 0; i < grid.cols && ties < 3; ++i) {
    auto dist = [&](const cv::Vec3b& r) {
      const cv::Vec3b c = lab.at<cv::Vec3b>(0, i);
      const int dl = c[0] - r[0], da = c[1] - r[1], db = c[2] - r[2];
      return static_cast<float>(std::sqrt(static_cast<double>(0.2f) * dl * dl + da * da + db * db));
    };
    if (dist(refs_lab.at<cv::Vec3b>(0, 0)) != dist(refs_lab.at<cv::Vec3b>(0, 1))) continue;
    ++ties;
    const cv::Vec3b bgr = grid.at<cv::Vec3b>(0, i);
    EXPECT_TRUE(keyer.IsColorCloserToGreenOrBlue(cv::Scalar(bgr[2], bgr[1], bgr[0])));
  }
  EXPECT_EQ(vxc::kOk, keyer.SetSimilarity_Max(120, 80).code_);
  EXPECT_EQ(120.f, keyer.similarity_max_[0]);
  EXPECT_EQ(80.f, keyer.similarity_max_[1]);
}

}  // namespace
