#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mnn/tensor.h"
#include "model_test_env.h"
#include "scratch_dir.h"
#include "test_text_file.h"
#include "util/feature_map.h"
#include "util/model_dencrypt.h"
#include "util/model_tuning_tool.h"
#include "util/tools/dump_tensor.h"
#include "util/tools/file_utils.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace {

// A float map over plain memory, planar C x H x W.
class PlainMap : public vxa::FeatureMap<float> {
 public:
  PlainMap(int c, int h, int w, std::vector<float> data) : c_(c), h_(h), w_(w), data_(std::move(data)) {}
  int Channel() const override { return c_; }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  int ElementSize() const override { return static_cast<int>(data_.size()); }
  float* Ptr() const override { return const_cast<float*>(data_.data()); }
  float At(int, int c, int h, int w) const override { return data_[(c * h_ + h) * w_ + w]; }

 private:
  int c_, h_, w_;
  std::vector<float> data_;
};

TEST(Conversions, GeneralModelPreprocess) {
  cv::Mat out;
  EXPECT_EQ(vxa::GeneralModelPreprocess(cv::Mat(), cv::Size(2, 2), out, true, 1, {0, 0, 0}, {1, 1, 1}, false), 2);
  EXPECT_EQ(vxa::GeneralModelPreprocess(cv::Mat(2, 2, CV_8UC1), cv::Size(2, 2), out, true, 1, {0, 0, 0}, {1, 1, 1}, false), 3);
  // Memory without elements is as empty as no memory.
  uint8_t backing[12] = {};
  const cv::Mat no_rows(0, 4, CV_8UC3, backing);
  ASSERT_NE(no_rows.data, nullptr);
  EXPECT_EQ(vxa::GeneralModelPreprocess(no_rows, cv::Size(2, 2), out, true, 1, {0, 0, 0}, {1, 1, 1}, false), 2);
  // ImageNet normalisation of a BGR pixel, swapped to RGB, interleaved.
  cv::Mat bgr(1, 1, CV_8UC3, cv::Scalar(30, 120, 240));
  const std::vector<float> mean{0.485f, 0.456f, 0.406f}, norm{1 / 0.229f, 1 / 0.224f, 1 / 0.225f};
  ASSERT_EQ(vxa::GeneralModelPreprocess(bgr, cv::Size(1, 1), out, false, 1.0f / 255, mean, norm, true), 0);
  EXPECT_NEAR(out.at<cv::Vec3f>(0, 0)[0], (240 / 255.0 - 0.485) / 0.229, 1e-5);
  EXPECT_NEAR(out.at<cv::Vec3f>(0, 0)[2], (30 / 255.0 - 0.406) / 0.225, 1e-5);
  // BGRA gives what its BGR form gives.
  cv::Mat bgra, from_bgra, from_bgr;
  cv::Mat src(6, 5, CV_8UC3);
  cv::randu(src, 0, 255);
  cv::cvtColor(src, bgra, cv::COLOR_BGR2BGRA);
  vxa::GeneralModelPreprocess(bgra, cv::Size(3, 4), from_bgra, true, 1, {1, 2, 3}, {1, 1, 1}, true);
  vxa::GeneralModelPreprocess(src, cv::Size(3, 4), from_bgr, true, 1, {1, 2, 3}, {1, 1, 1}, true);
  EXPECT_EQ(cv::norm(from_bgra, from_bgr, cv::NORM_INF), 0.0);
  // A part of a larger picture is read row by row, not across its stride.
  cv::Mat wide(8, 9, CV_8UC3);
  cv::randu(wide, 0, 255);
  const cv::Mat part = wide(cv::Rect(2, 1, 3, 4));
  ASSERT_FALSE(part.isContinuous());
  cv::Mat from_part, from_copy;
  ASSERT_EQ(vxa::GeneralModelPreprocess(part, cv::Size(3, 4), from_part, false, 1, {0, 0, 0}, {1, 1, 1}, false), 0);
  ASSERT_EQ(vxa::GeneralModelPreprocess(part.clone(), cv::Size(3, 4), from_copy, false, 1, {0, 0, 0}, {1, 1, 1}, false),
            0);
  cv::Mat part_float;
  part.convertTo(part_float, CV_32FC3);
  EXPECT_EQ(cv::norm(from_part, part_float, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(from_part, from_copy, cv::NORM_INF), 0.0);
  // A caller-provided buffer too small is refused.
  cv::Mat small(1, 5, CV_32F);
  EXPECT_EQ(vxa::GeneralModelPreprocess(src, cv::Size(3, 4), small, true, 1, {0, 0, 0}, {1, 1, 1}, false), 14);
  // A caller buffer of one element, a four-float pixel, is written where it
  // is: the three values at its start, the rest as it was.
  float one_pixel[4] = {-1, -1, -1, -1};
  cv::Mat pixel_view(1, 1, CV_32FC4, one_pixel);
  ASSERT_EQ(vxa::GeneralModelPreprocess(bgr, cv::Size(1, 1), pixel_view, true, 1, {0, 0, 0}, {1, 1, 1}, false), 0);
  EXPECT_EQ(pixel_view.data, reinterpret_cast<uchar*>(one_pixel));
  EXPECT_EQ(std::vector<float>(one_pixel, one_pixel + 4), (std::vector<float>{30, 120, 240, -1}));
  // An output over memory but without elements holds no room: it is made anew.
  float no_room[3] = {-1, -1, -1};
  cv::Mat empty_view(0, 3, CV_32FC3, no_room);
  ASSERT_EQ(vxa::GeneralModelPreprocess(src, cv::Size(3, 4), empty_view, true, 1, {0, 0, 0}, {1, 1, 1}, false), 0);
  EXPECT_EQ(empty_view.size(), cv::Size(3, 4));
  EXPECT_EQ(empty_view.type(), CV_32FC3);
  EXPECT_EQ(std::vector<float>(no_room, no_room + 3), std::vector<float>(3, -1));
}

// What OpenCV's Python resize and numpy make of the same picture: the
// bilinear resize to the target size, then (value x scale - mean) x norm
// per output channel, channels reversed when swapped, CHW when planar.
std::vector<float> CvPreprocessOracle(const cv::Mat& bgr, cv::Size size, bool planar, float scale,
                                      const std::vector<float>& mean, const std::vector<float>& norm, bool swap) {
  vxa_test::ScratchDir dir("vxa-preprocess");
  {
    std::ofstream f(dir.file("in.u8"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(bgr.data), static_cast<std::streamsize>(bgr.total() * 3));
  }
  std::ostringstream cmd;
  cmd.precision(9);
  cmd << VEYRA_PYTHON " -c \"import sys, numpy as np, cv2; a = sys.argv; "
      << "img = np.fromfile(a[1], np.uint8).reshape(int(a[3]), int(a[4]), 3); "
      << "r = cv2.resize(img, (int(a[5]), int(a[6])), interpolation=cv2.INTER_LINEAR).astype(np.float64); "
      << "r = r[:, :, ::-1] if a[7] == '1' else r; "
      << "m = np.array([float(v) for v in a[10:13]]); n = np.array([float(v) for v in a[13:16]]); "
      << "o = (r * float(a[9]) - m) * n; o = o.transpose(2, 0, 1) if a[8] == '1' else o; "
      << "o.astype(np.float32).tofile(a[2])\" " << dir.file("in.u8") << " " << dir.file("out.f32") << " "
      << bgr.rows << " " << bgr.cols << " " << size.width << " " << size.height << " " << (swap ? 1 : 0) << " "
      << (planar ? 1 : 0) << " " << scale;
  for (float v : mean) cmd << " " << v;
  for (float v : norm) cmd << " " << v;
  if (std::system(cmd.str().c_str()) != 0) return {};
  std::ifstream in(dir.file("out.f32"), std::ios::binary | std::ios::ate);
  std::vector<float> out(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  return out;
}

TEST(Conversions, PreprocessThatResizesMatchesOpenCvAndNumpy) {
  cv::Mat src(5, 6, CV_8UC3);
  cv::RNG rng(11);
  rng.fill(src, cv::RNG::UNIFORM, 0, 256);
  const cv::Size size(3, 4);
  // Each channel its own mean and norm, so a channel taken from the wrong
  // place or given another channel's factors shows.
  const std::vector<float> mean{0.485f, 0.456f, 0.406f}, norm{1 / 0.229f, 1 / 0.224f, 1 / 0.225f};
  const float scale = 1.0f / 255;
  cv::Mat bgra;
  cv::cvtColor(src, bgra, cv::COLOR_BGR2BGRA);
  for (const bool planar : {true, false}) {
    for (const bool swap : {true, false}) {
      SCOPED_TRACE(std::string(planar ? "planar" : "interleaved") + (swap ? ", swapped" : ", in order"));
      const std::vector<float> expected = CvPreprocessOracle(src, size, planar, scale, mean, norm, swap);
      ASSERT_EQ(expected.size(), 3u * 4 * 3) << "the oracle did not run";
      for (const cv::Mat* image : {&src, &bgra}) {
        SCOPED_TRACE(image->channels());
        cv::Mat out;
        ASSERT_EQ(vxa::GeneralModelPreprocess(*image, size, out, planar, scale, mean, norm, swap), 0);
        ASSERT_EQ(out.size(), size);
        ASSERT_EQ(out.type(), CV_32FC3);
        const float* got = reinterpret_cast<const float*>(out.data);
        for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(got[k], expected[k], 1e-4) << k;
      }
      // A caller's tensor memory is written where it is.
      std::vector<float> tensor(3 * 4 * 3, -100.0f);
      cv::Mat view(1, static_cast<int>(tensor.size()), CV_32FC1, tensor.data());
      ASSERT_EQ(vxa::GeneralModelPreprocess(src, size, view, planar, scale, mean, norm, swap), 0);
      EXPECT_EQ(view.data, reinterpret_cast<uchar*>(tensor.data()));
      for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(tensor[k], expected[k], 1e-4) << k;
    }
  }
}

// OpenCV's Python resize of each plane of an I420 frame, the planes cut as
// w x h luma then two (rows / 3) x (w / 2) chroma planes, onto a target of
// `width` columns and (2 x rows) / 3 luma rows: the bytes of the frame.
std::vector<uint8_t> CvI420ResizeOracle(const cv::Mat& frame, int width, int rows) {
  vxa_test::ScratchDir dir("vxa-i420");
  {
    std::ofstream f(dir.file("in.u8"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(frame.data), static_cast<std::streamsize>(frame.total()));
  }
  std::ostringstream cmd;
  cmd << VEYRA_PYTHON " -c \"import sys, numpy as np, cv2; a = sys.argv; "
      << "sr, sw, W, R = int(a[3]), int(a[4]), int(a[5]), int(a[6]); "
      << "d = np.fromfile(a[1], np.uint8); h = 2 * sr // 3; ch, cw = sr // 3, sw // 2; th = 2 * R // 3; "
      << "tch, tcw = R // 3 + th % 2, W // 2 + W % 2; "
      << "y = d[:h * sw].reshape(h, sw); u = d[h * sw:h * sw + ch * cw].reshape(ch, cw); "
      << "v = d[h * sw + ch * cw:h * sw + 2 * ch * cw].reshape(ch, cw); "
      << "rs = lambda p, s: cv2.resize(p, s, interpolation=cv2.INTER_LINEAR).ravel(); "
      << "np.concatenate([rs(y, (W, th)), rs(u, (tcw, tch)), rs(v, (tcw, tch))]).tofile(a[2])\" "
      << dir.file("in.u8") << " " << dir.file("out.u8") << " " << frame.rows << " " << frame.cols << " " << width
      << " " << rows;
  if (std::system(cmd.str().c_str()) != 0) return {};
  std::ifstream in(dir.file("out.u8"), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Conversions, I420ResizeMatchesOpenCvPerPlane) {
  struct Case {
    int src_rows, src_cols, width, rows;
  };
  // Planes of distinct content, so a plane cut or placed in the wrong spot
  // shows; the narrow source has chroma planes one column wide.
  for (const Case& c : {Case{12, 8, 6, 9}, Case{6, 2, 4, 6}, Case{9, 4, 8, 18}}) {
    SCOPED_TRACE(std::to_string(c.src_rows) + " x " + std::to_string(c.src_cols) + " -> " +
                 std::to_string(c.rows) + " x " + std::to_string(c.width));
    cv::Mat frame(c.src_rows, c.src_cols, CV_8UC1);
    cv::RNG rng(static_cast<uint64_t>(c.src_rows * 100 + c.src_cols));
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    const std::vector<uint8_t> expected = CvI420ResizeOracle(frame, c.width, c.rows);
    ASSERT_FALSE(expected.empty()) << "the oracle did not run";
    cv::Mat out;
    vxa::ResizeYuvI420(frame, out, c.width, c.rows);
    ASSERT_EQ(out.cols, c.width);
    ASSERT_EQ(out.total(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.total()), expected);
  }
  // Frames whose planes cannot be cut or placed leave a caller's frame as it
  // was, and nothing throws: a source of two rows has no chroma row, an odd
  // target width has chroma planes wider than the frame holds.
  struct Bad {
    const char* name;
    int src_rows, src_cols, width, rows;
  };
  for (const Bad& b : {Bad{"two source rows", 2, 4, 4, 6}, Bad{"odd target width", 6, 4, 5, 6}}) {
    SCOPED_TRACE(b.name);
    const cv::Mat frame(b.src_rows, b.src_cols, CV_8UC1, cv::Scalar(50));
    cv::Mat out((2 * b.rows / 3) * 3 / 2, b.width, CV_8UC1, cv::Scalar(7));
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(vxa::ResizeYuvI420(frame, out, b.width, b.rows));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cv::countNonZero(out != 7), 0);
  }
}

TEST(Conversions, MatMessageNamesEveryDepth) {
  const char* const names[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "undefined"};
  for (int depth = 0; depth < 8; ++depth) {
    SCOPED_TRACE(depth);
    testing::internal::CaptureStdout();
    vxa::PrintMatMessage(cv::Mat(2, 3, CV_MAKETYPE(depth, 2)), "m");
    EXPECT_NE(testing::internal::GetCapturedStdout().find(std::string("img m size: (3, 2), depth: ") + names[depth] +
                                                          ", channels: 2"),
              std::string::npos);
  }
  // Only above level 2.
  const int32_t level = vxa::g_log_level;
  for (const int32_t l : {2, 3}) {
    vxa::g_log_level = l;
    testing::internal::CaptureStdout();
    vxa::PrintMatMessage(cv::Mat(2, 3, CV_8UC1), "m");
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("img m") != std::string::npos, l > 2) << l;
  }
  vxa::g_log_level = level;
}

TEST(Conversions, FeatureMapsToImages) {
  PlainMap map(3, 2, 2, {1, 2, 3, 4, 10, 20, 30, 40, 100, 200, 300, 400});
  cv::Mat out;
  ASSERT_EQ(vxa::ConvertFeatureMap2Mat(map, vxa::kTensorFormatPlanar, &out), 0);
  EXPECT_EQ(out.at<cv::Vec3f>(0, 0), cv::Vec3f(1, 10, 100));
  EXPECT_EQ(out.at<cv::Vec3f>(1, 1), cv::Vec3f(4, 40, 400));
  cv::Mat packed;
  ASSERT_EQ(vxa::ConvertFeatureMap2Mat(map, vxa::kTensorFormatInterleaved, &packed), 0);
  EXPECT_EQ(packed.at<cv::Vec3f>(0, 0), cv::Vec3f(1, 2, 3));
  testing::internal::CaptureStderr();
  cv::Mat untouched;
  EXPECT_EQ(vxa::ConvertFeatureMap2Mat(map, static_cast<vxa::TensorFormat>(2), &untouched), 3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: invalid tensor format\n"), std::string::npos);
  EXPECT_TRUE(untouched.empty());

  // An output that already holds memory is written in place; one too small
  // for the map is refused and left as it was.
  std::vector<float> tensor(12, -1.0f);
  cv::Mat view(2, 2, CV_32FC3, tensor.data());
  ASSERT_EQ(vxa::ConvertFeatureMap2Mat(map, vxa::kTensorFormatInterleaved, &view), 0);
  EXPECT_EQ(view.data, reinterpret_cast<uchar*>(tensor.data()));
  EXPECT_EQ(tensor[11], 400.0f);
  std::vector<float> short_buffer(11, -1.0f);
  cv::Mat short_view(1, 11, CV_32FC1, short_buffer.data());
  testing::internal::CaptureStderr();
  EXPECT_EQ(vxa::ConvertFeatureMap2Mat(map, vxa::kTensorFormatInterleaved, &short_view), 3);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(short_buffer, std::vector<float>(11, -1.0f));

  // Maps that describe no image: every caller goes on to resize, split or
  // read the result, which OpenCV refuses by throwing. Neither layout makes
  // an image of them, and the output stays as it was.
  struct Bad {
    const char* name;
    int c, h, w;
    size_t elements;
  };
  const Bad bad[] = {
      {"no rows", 3, 0, 2, 12},          {"negative rows", 3, -2, 2, 12},
      {"no columns", 3, 2, 0, 12},       {"negative columns", 3, 2, -1, 12},
      {"no channels", 0, 2, 2, 12},      {"negative channels", -3, 2, 2, 12},
      {"more channels than an image holds", CV_CN_MAX + 1, 1, 1, CV_CN_MAX + 1},
      {"fewer elements than its sizes", 3, 2, 2, 11},
  };
  for (const Bad& b : bad) {
    for (const auto format : {vxa::kTensorFormatPlanar, vxa::kTensorFormatInterleaved}) {
      SCOPED_TRACE(std::string(b.name) + (format == vxa::kTensorFormatPlanar ? ", planar" : ", interleaved"));
      PlainMap broken(b.c, b.h, b.w, std::vector<float>(b.elements, 1.0f));
      cv::Mat result;
      testing::internal::CaptureStderr();
      EXPECT_EQ(vxa::ConvertFeatureMap2Mat(broken, format, &result), 3);
      testing::internal::GetCapturedStderr();
      EXPECT_TRUE(result.empty());
    }
  }
  // The largest channel count an image holds is still converted.
  PlainMap widest(CV_CN_MAX, 1, 1, std::vector<float>(CV_CN_MAX, 2.0f));
  cv::Mat wide;
  ASSERT_EQ(vxa::ConvertFeatureMap2Mat(widest, vxa::kTensorFormatPlanar, &wide), 0);
  EXPECT_EQ(wide.channels(), CV_CN_MAX);
  EXPECT_EQ(cv::sum(wide.reshape(1))[0], 2.0 * CV_CN_MAX);
}

TEST(Conversions, LayoutsAndYuv) {
  cv::Mat empty;
  vxa::ChangeMatLayout(cv::Mat(2, 2, CV_8UC3), empty, 5);
  EXPECT_TRUE(empty.empty());
  vxa::ChangeMatLayout(cv::Mat(2, 2, CV_8UC3), empty, 1);
  EXPECT_TRUE(empty.empty());
  // Offset 0 into an empty output makes one of the source's size and type
  // and holds the source's planes.
  cv::Mat pixels(1, 2, CV_16UC3), planar;
  pixels.at<cv::Vec3w>(0, 0) = cv::Vec3w(1, 2, 3);
  pixels.at<cv::Vec3w>(0, 1) = cv::Vec3w(400, 500, 600);
  vxa::ChangeMatLayout(pixels, planar, 0);
  ASSERT_EQ(planar.size(), pixels.size());
  ASSERT_EQ(planar.type(), CV_16UC3);
  const uint16_t* words = reinterpret_cast<const uint16_t*>(planar.data);
  EXPECT_EQ(std::vector<uint16_t>(words, words + 6), (std::vector<uint16_t>{1, 400, 2, 500, 3, 600}));
  cv::Mat a(1, 2, CV_8UC3, cv::Scalar(1, 2, 3)), b(1, 2, CV_8UC3, cv::Scalar(4, 5, 6)), nchw;
  ASSERT_EQ(vxa::ChangeMatVectorLayout({a, b}, nchw), 0);
  const std::vector<uint8_t> expected{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
  EXPECT_EQ(std::vector<uint8_t>(nchw.data, nchw.data + 12), expected);
  // No images: nothing to lay out, and still no failure.
  cv::Mat none;
  EXPECT_EQ(vxa::ChangeMatVectorLayout({}, none), 0);
  EXPECT_TRUE(none.empty());
  cv::Mat one;
  ASSERT_EQ(vxa::ChangeMatVectorLayout({b}, one), 0);
  ASSERT_EQ(one.size(), b.size());
  ASSERT_EQ(one.type(), CV_8UC3);
  EXPECT_EQ(std::vector<uint8_t>(one.data, one.data + 6), (std::vector<uint8_t>{4, 4, 5, 5, 6, 6}));
  // Offsets count elements, not bytes: float images land one after another.
  cv::Mat fa(1, 2, CV_32FC2), fb(1, 2, CV_32FC2), fnchw;
  fa.at<cv::Vec2f>(0, 0) = cv::Vec2f(1.5f, 2.5f);
  fa.at<cv::Vec2f>(0, 1) = cv::Vec2f(3.5f, 4.5f);
  fb.at<cv::Vec2f>(0, 0) = cv::Vec2f(-1, -2);
  fb.at<cv::Vec2f>(0, 1) = cv::Vec2f(-3, -4);
  ASSERT_EQ(vxa::ChangeMatVectorLayout({fa, fb}, fnchw), 0);
  ASSERT_EQ(fnchw.total() * fnchw.elemSize(), 8 * sizeof(float));
  const float* fv = reinterpret_cast<const float*>(fnchw.data);
  EXPECT_EQ(std::vector<float>(fv, fv + 8), (std::vector<float>{1.5f, 3.5f, 2.5f, 4.5f, -1, -3, -2, -4}));
  // Planes that would run past the output's memory are not written.
  cv::Mat small(1, 2, CV_8UC3, cv::Scalar(9, 9, 9));
  testing::internal::CaptureStderr();
  vxa::ChangeMatLayout(a, small, 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cv::norm(small, cv::Mat(1, 2, CV_8UC3, cv::Scalar(9, 9, 9)), cv::NORM_INF), 0.0);

  cv::Mat rgb(4, 4, CV_8UC3);
  cv::randu(rgb, 0, 255);
  cv::Mat nv12, reference;
  vxa::ConvertRGB2NV12(rgb, nv12);
  ASSERT_EQ(nv12.size(), cv::Size(4, 6));
  cv::Mat i420;
  cv::cvtColor(rgb, i420, cv::COLOR_RGB2YUV_I420);
  EXPECT_EQ(std::vector<uint8_t>(nv12.data, nv12.data + 16), std::vector<uint8_t>(i420.data, i420.data + 16));
  EXPECT_EQ(nv12.data[16], i420.data[16]);
  EXPECT_EQ(nv12.data[17], i420.data[20]);
  // Frames the colour conversion cannot take leave the output alone.
  testing::internal::CaptureStderr();
  for (const cv::Mat& bad : {cv::Mat(3, 4, CV_8UC3), cv::Mat(4, 4, CV_8UC1), cv::Mat()}) {
    cv::Mat none;
    vxa::ConvertRGB2NV12(bad, none);
    EXPECT_TRUE(none.empty());
  }
  cv::Mat too_small(2, 4, CV_8UC1, cv::Scalar(7));
  vxa::ConvertRGB2NV12(rgb, too_small);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cv::countNonZero(too_small != 7), 0);

  cv::Mat frame(1620, 1920, CV_8UC1, cv::Scalar(50)), resized;
  vxa::ResizeYuvI420(frame, resized, 1920, 1620);
  EXPECT_EQ(resized.size(), cv::Size(1920, 1620));
  cv::Mat half;
  vxa::ResizeYuvI420(frame, half, 960, 810);
  EXPECT_EQ(half.size(), cv::Size(960, 810));
  EXPECT_EQ(half.at<uint8_t>(809, 959), 50);
  // An output of the target's size is written where it is; one of another
  // size is made anew at the target's.
  cv::Mat in_place(810, 960, CV_8UC1, cv::Scalar(0));
  const uchar* before = in_place.data;
  vxa::ResizeYuvI420(frame, in_place, 960, 810);
  EXPECT_EQ(in_place.data, before);
  EXPECT_EQ(cv::countNonZero(in_place != 50), 0);
  cv::Mat other(30, 40, CV_8UC1, cv::Scalar(0));
  vxa::ResizeYuvI420(frame, other, 960, 810);
  EXPECT_EQ(other.size(), cv::Size(960, 810));
  EXPECT_EQ(cv::countNonZero(other != 50), 0);

  testing::internal::CaptureStdout();
  vxa::PrintMatMessage(cv::Mat(480, 640, CV_32FC3), "frame");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("img frame size: (640, 480), depth: 32F, channels: 3"),
            std::string::npos);
}

TEST(MnnFeatureMap, AxesFollowTheDimensionType) {
  std::vector<float> data(60);
  for (int i = 0; i < 60; ++i) data[i] = static_cast<float>(i);
  std::unique_ptr<MNN::Tensor> nhwc(MNN::Tensor::create<float>({1, 4, 5, 3}, data.data(), MNN::Tensor::TENSORFLOW));
  vxa::MNNFeatureMap<float> a;
  a.Create(nhwc.get(), true);
  EXPECT_EQ(a.Channel(), 3);
  EXPECT_EQ(a.Height(), 4);
  EXPECT_EQ(a.Width(), 5);
  EXPECT_EQ(a.At(0, 2, 1, 3), 1 * 15 + 3 * 3 + 2.0f);
  EXPECT_NE(a.Ptr(), nhwc->host<float>());

  struct Case {
    std::vector<int> shape;
    MNN::Tensor::DimensionType type;
    int c, h, w, count;
  };
  const std::vector<Case> cases = {
      {{2, 3}, MNN::Tensor::CAFFE, 1, 2, 3, 6},
      {{2, 3}, MNN::Tensor::TENSORFLOW, 3, 1, 2, 6},
      {{}, MNN::Tensor::CAFFE, 1, 1, 1, 1},
      {{2, 3, 4, 5, 6}, MNN::Tensor::CAFFE, 4, 5, 6, 720},
  };
  for (const auto& c : cases) {
    std::unique_ptr<MNN::Tensor> t(MNN::Tensor::create<float>(c.shape, nullptr, c.type));
    vxa::MNNFeatureMap<float> m;
    m.Create(t.get(), false);
    EXPECT_EQ(m.Channel(), c.c);
    EXPECT_EQ(m.Height(), c.h);
    EXPECT_EQ(m.Width(), c.w);
    EXPECT_EQ(m.ElementSize(), c.count);
  }

  // A second batch entry lies one whole image further on, in either layout.
  std::vector<float> two(24);
  for (int i = 0; i < 24; ++i) two[i] = static_cast<float>(i);
  std::unique_ptr<MNN::Tensor> nchw2(MNN::Tensor::create<float>({2, 3, 2, 2}, two.data(), MNN::Tensor::CAFFE));
  vxa::MNNFeatureMap<float> planar;
  planar.Create(nchw2.get(), true);
  EXPECT_EQ(planar.At(1, 2, 1, 0), 12 + 2 * 4 + 1 * 2 + 0.0f);
  std::unique_ptr<MNN::Tensor> nhwc2(MNN::Tensor::create<float>({2, 2, 2, 3}, two.data(), MNN::Tensor::TENSORFLOW));
  vxa::MNNFeatureMap<float> packed;
  packed.Create(nhwc2.get(), true);
  EXPECT_EQ(packed.At(1, 2, 1, 0), 12 + 1 * 6 + 0 * 3 + 2.0f);
}

TEST(MnnFeatureMap, NoTensorLeavesTheMapEmptyAndTheFirstCopyStays) {
  vxa::MNNFeatureMap<float> none;
  none.Create(nullptr, true);
  EXPECT_EQ(none.Ptr(), nullptr);

  std::vector<float> first(6, 1.5f), second(12, 7.0f);
  std::unique_ptr<MNN::Tensor> a(MNN::Tensor::create<float>({1, 2, 1, 3}, first.data(), MNN::Tensor::CAFFE));
  std::unique_ptr<MNN::Tensor> b(MNN::Tensor::create<float>({1, 3, 2, 2}, second.data(), MNN::Tensor::CAFFE));
  vxa::MNNFeatureMap<float> map;
  map.Create(a.get(), true);
  const float* host = map.Ptr();
  // A map is made for one tensor: a later call neither replaces nor leaks
  // the copy it already holds.
  map.Create(b.get(), true);
  EXPECT_EQ(map.Ptr(), host);
  EXPECT_EQ(map.Channel(), 2);
  EXPECT_EQ(map.Width(), 3);
  EXPECT_EQ(map.ElementSize(), 6);
  EXPECT_EQ(map.At(0, 1, 0, 2), 1.5f);
}

TEST(TensorDump, TablesByType) {
  const std::string dir = testing::TempDir() + "vxa_dump_" + std::to_string(getpid());
  ASSERT_EQ(vxa::file_utils::CreateDir(dir), 0);
  std::vector<float> f(12);
  for (int i = 0; i < 12; ++i) f[i] = static_cast<float>(i);
  std::unique_ptr<MNN::Tensor> ft(MNN::Tensor::create<float>({1, 3, 2, 2}, f.data(), MNN::Tensor::CAFFE));
  vxa::util::DumpMNNTensor2File(ft.get(), (dir + "/f").c_str());
  EXPECT_EQ(VxaReadTextFile(dir + "/f"), "0\t1\t\n2\t3\t\n4\t5\t\n6\t7\t\n8\t9\t\n10\t11\t\n");
  int32_t ints[4] = {1, 2, 3, 4};
  std::unique_ptr<MNN::Tensor> it(MNN::Tensor::create<int32_t>({4}, ints));
  vxa::util::DumpMNNTensor2File(it.get(), (dir + "/i").c_str());
  EXPECT_EQ(VxaReadTextFile(dir + "/i"), "1\t\n2\t\n3\t\n4\t\n");
  uint8_t u = 200;
  int8_t s = -3;
  std::unique_ptr<MNN::Tensor> ut(MNN::Tensor::create<uint8_t>({1}, &u));
  std::unique_ptr<MNN::Tensor> st(MNN::Tensor::create<int8_t>({1}, &s));
  vxa::util::DumpMNNTensor2File(ut.get(), (dir + "/u").c_str());
  vxa::util::DumpMNNTensor2File(st.get(), (dir + "/s").c_str());
  EXPECT_EQ(VxaReadTextFile(dir + "/u"), "200\t\n");
  EXPECT_EQ(VxaReadTextFile(dir + "/s"), "-3\t\n");
  std::unique_ptr<MNN::Tensor> ht(MNN::Tensor::create<int16_t>({2}));
  EXPECT_EQ(vxa::util::GetMNNTensorDataType(ht.get()), -1);
  EXPECT_EQ(vxa::util::GetMNNTensorDataType(ut.get()), 3);
  auto open_files = [] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.path().empty() ? 0 : 1;
    return n;
  };
  const size_t files_before = open_files();
  testing::internal::CaptureStderr();
  vxa::util::DumpMNNTensor2File(ht.get(), (dir + "/h").c_str());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error, unsupported data type."), std::string::npos);
  EXPECT_EQ(VxaReadTextFile(dir + "/h"), "");
  // A refused dump leaves no file open behind it, nor does a missing tensor
  // (its file is still made, empty).
  EXPECT_EQ(open_files(), files_before);
  vxa::util::DumpMNNTensor2File(nullptr, (dir + "/none").c_str());
  EXPECT_EQ(open_files(), files_before);
  EXPECT_TRUE(vxa::file_utils::FileExists(dir + "/none"));
  EXPECT_EQ(VxaReadTextFile(dir + "/none"), "");
  // Half-precision elements would be misread as 32-bit floats.
  std::unique_ptr<MNN::Tensor> half(MNN::Tensor::create({4}, MNN::halide_type_t{2, 16, 1}));
  EXPECT_EQ(vxa::util::GetMNNTensorDataType(half.get()), 0);
  testing::internal::CaptureStderr();
  vxa::util::DumpMNNTensor2File(half.get(), (dir + "/f16").c_str());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error, unsupported data type."), std::string::npos);
  EXPECT_EQ(VxaReadTextFile(dir + "/f16"), "");
  std::unique_ptr<MNN::Tensor> zero(MNN::Tensor::create<float>({0}));
  vxa::util::DumpMNNTensor2File(zero.get(), (dir + "/z").c_str());
  EXPECT_EQ(VxaReadTextFile(dir + "/z"), "");

  vxa::util::QuantizedSourceSaver one(dir + "/q/r", false), two(dir + "/q/r", true);
  EXPECT_EQ(one.IsOpen(), 0);
  EXPECT_EQ(two.IsOpen(), 0);
  EXPECT_TRUE(vxa::file_utils::FileExists(dir + "/q/r/quatized_list.txt"));
  // The list is opened for appending: what it already holds stays.
  {
    ASSERT_EQ(vxa::file_utils::CreateDir(dir + "/q/kept"), 0);
    std::ofstream(dir + "/q/kept/quatized_list.txt", std::ios::binary) << "earlier\n";
    vxa::util::QuantizedSourceSaver again(dir + "/q/kept", false);
    EXPECT_EQ(again.IsOpen(), 0);
  }
  EXPECT_EQ(VxaReadTextFile(dir + "/q/kept/quatized_list.txt"), "earlier\n");
  testing::internal::CaptureStderr();
  vxa::util::QuantizedSourceSaver bad(dir + "/f/sub", false);
  EXPECT_EQ(bad.IsOpen(), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("dump_tensor, err_str:, err_code: 1"), std::string::npos);
  vxa::file_utils::RemoveDir(dir);
}

TEST(ModelTuningTool, CacheFileIsMadeOnceAndTrusted) {
  const std::string cache = VxaModel("tuning");
  ASSERT_EQ(vxa::file_utils::CreateDir(cache), 0);
  const std::string model = VxaModel("conv128.onnx.v2.crv");
  testing::internal::CaptureStdout();
  ASSERT_EQ(vxa::ModelDencrypt::GetInstance()->EncryptModel(VxaModel("conv128.onnx"), model, 1), 0);
  vxa::util::ModelInfo info;
  info.input_names = {"input"};
  auto description = std::make_shared<vxa::util::PlainModelDescription>(info);
  EXPECT_TRUE(vxa::ModelTuningTool::Tuning(model, cache, description));
  EXPECT_TRUE(vxa::file_utils::FileExists(cache + "/cache_conv128.onnx.v2.crv"));
  EXPECT_TRUE(vxa::ModelTuningTool::Tuning(model, cache, description));
  // Without the GPU flag no cache file is applied, so none is left and a
  // second call tunes again.
  const std::string plain_cache = VxaModel("tuning_nn");
  ASSERT_EQ(vxa::file_utils::CreateDir(plain_cache), 0);
  EXPECT_TRUE(vxa::ModelTuningTool::Tuning(model, plain_cache + "/", description, false));
  EXPECT_TRUE(vxa::file_utils::IsDirEmpty(plain_cache));
  EXPECT_TRUE(vxa::ModelTuningTool::Tuning(model, plain_cache + "/", description, false));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("use tuned model: " + plain_cache), std::string::npos);
  EXPECT_NE(out.find("tuning model save path: " + plain_cache + "//cache_conv128.onnx.v2.crv"), std::string::npos);
  EXPECT_NE(out.find("ModelTuningTool use tuned model: " + cache + "/cache_conv128.onnx.v2.crv"), std::string::npos);
  EXPECT_NE(out.find("tuning time"), std::string::npos);
  // The engine is asked for OpenCL (3) with fast tuning (16), or for the NN
  // engine (5) without tuning (1).
  EXPECT_NE(out.find("forward type 3 (mode flags 16)"), std::string::npos) << out;
  EXPECT_NE(out.find("forward type 5 (mode flags 1)"), std::string::npos) << out;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(vxa::ModelTuningTool::Tuning(VxaModel("missing.crv"), cache, description));
  testing::internal::GetCapturedStderr();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ModelTuningTool tuning " + cache + "/cache_missing.crv failed"),
            std::string::npos);
}

}  // namespace
