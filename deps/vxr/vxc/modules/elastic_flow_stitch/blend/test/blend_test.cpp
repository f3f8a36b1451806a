// The blending stage against the image library's own stitching module on the
// same inputs (graph-cut seams, multi-band, feather and gain compensation),
// made from real photographs, plus the facade's refusals.

#include <gtest/gtest.h>

#include <regex>

#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/stitching/detail/util.hpp>

#include <cmath>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>

#include "elastic_flow_stitch/blend/blend_common.h"
#include "elastic_flow_stitch/blend/elastic_blender.h"
#include "elastic_flow_stitch/blend/elastic_blender_base.h"
#include "flow_oracle_support.h"
#include "hpc/cv/cvt_color.h"
#include "llog/log_capture.h"

namespace {

using vxc::elasticflow::BlendTools;
using vxc::elasticflow::BlenderUtils;
using vxc::elasticflow::ElasticBlender;

// A wide colour picture: three photographs side by side, 512 rows.
cv::Mat WidePhoto() {
  static cv::Mat wide;
  if (wide.empty()) {
    std::vector<cv::Mat> parts;
    for (const char* name : {"astronaut.png", "coffee.png", "chelsea.png"}) {
      cv::Mat p = flowtest::Photo(name, cv::IMREAD_COLOR);
      cv::resize(p, p, cv::Size(p.cols * 512 / p.rows, 512), 0, 0, cv::INTER_AREA);
      parts.push_back(p);
    }
    cv::hconcat(parts, wide);
  }
  return wide;
}

// `count` frames of `width` columns cut from the wide picture at a step of
// `step` columns, whole masks, exposure scaled by `gains` (cycled).
void FillSweep(BlendTools& t, std::vector<cv::Mat>* originals, int count, int width, int step,
               const std::vector<double>& gains, int rows = 512) {
  const cv::Mat wide = WidePhoto();
  t.num_images_ = count;
  for (int i = 0; i < count; ++i) {
    const cv::Rect r(i * step, 0, width, rows);
    cv::Mat f = wide(r).clone();
    if (originals) originals->push_back(f.clone());
    f.convertTo(f, CV_8U, gains[static_cast<size_t>(i) % gains.size()]);
    t.images_.push_back(f);
    t.masks_.push_back(cv::Mat(f.size(), CV_8U, cv::Scalar(255)));
    t.corners_.push_back(r.tl());
    t.sizes_.push_back(f.size());
  }
}

double MeanAbs(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat()) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar m = cv::mean(d, mask);
  return (m[0] + m[1] + m[2]) / 3.0;
}

double Ncc(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat fa, fb;
  cv::cvtColor(a, fa, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b, fb, cv::COLOR_BGR2GRAY);
  fa.convertTo(fa, CV_64F);
  fb.convertTo(fb, CV_64F);
  const cv::Scalar ma = cv::mean(fa, mask), mb = cv::mean(fb, mask);
  cv::Mat da = fa - ma[0], db = fb - mb[0];
  cv::Mat m;
  mask.convertTo(m, CV_64F, 1.0 / 255);
  const double num = cv::sum(da.mul(db).mul(m))[0];
  const double den = std::sqrt(cv::sum(da.mul(da).mul(m))[0] * cv::sum(db.mul(db).mul(m))[0]);
  return num / den;
}

// ---- pixel formats and dispatch ----

struct FormatCase {
  vxc::ePixelFormat format;
  bool raw;
  int code;
  vxc::ePixelFormat stored;
  int channels;
  bool reduce_line;
};

TEST(BlendToolsFormat, AcceptsFiveFormatsAndKeepsTheOldOneOnRefusal) {
  const FormatCase cases[] = {
      {vxc::NV12, false, 0, vxc::NV12, 1, false},    {vxc::BGRA32, false, 0, vxc::BGRA32, 4, true},
      {vxc::RGB24, false, 0, vxc::RGB24, 3, true},   {vxc::YUV420, false, -3, vxc::BGR24, 3, false},
      {vxc::GRAY, false, -3, vxc::BGR24, 3, false},  {vxc::NV12, true, 0, vxc::RGB24, 3, true},
  };
  for (const FormatCase& c : cases) {
    BlendTools t;
    t.reduce_memory_ = true;
    if (c.raw) t.raw_input_ = true;
    crv::testing::LogCapture log;
    const vxc::aError e = t.SetPixelFormat(c.format);
    EXPECT_EQ(e.code_, c.code) << c.format;
    EXPECT_EQ(t.pixel_format_, c.stored) << c.format;
    EXPECT_EQ(t.channels_, c.channels) << c.format;
    EXPECT_EQ(log.Contains("Reduce memory mode only support NV12!"), c.reduce_line) << c.format;
    if (c.code != 0) {
      EXPECT_TRUE(log.ContainsError("vxc: SetPixelFormat: format != ePixelFormat::RGB24")) << c.format;
      EXPECT_TRUE(t.reduce_memory_);
    }
  }
}

TEST(BlendToolsFormat, RawInputKeepsRgbWhateverIsAskedLater) {
  BlendTools t;
  ASSERT_EQ(t.SetPixelFormat(vxc::BGRA32).code_, 0);
  EXPECT_EQ(t.SetRawInput(true).code_, 0);
  EXPECT_TRUE(t.raw_input_);
  EXPECT_EQ(t.pixel_format_, vxc::RGB24);
  EXPECT_EQ(t.SetPixelFormat(vxc::BGR24).code_, 0);
  EXPECT_EQ(t.pixel_format_, vxc::RGB24);
  EXPECT_EQ(t.SetRawInput(false).code_, 0);
  EXPECT_FALSE(t.raw_input_);
  EXPECT_EQ(t.pixel_format_, vxc::RGB24);
}

TEST(BlendToolsFormat, DispatchersRefuseOtherFormats) {
  BlendTools t;
  t.pixel_format_ = vxc::GRAY;
  cv::Mat pano, mask;
  EXPECT_EQ(t.MLPCompensator(0.2).message_, "unsupport format:GRAY");
  const vxc::aError e = t.TemplateBlender(pano, mask);
  EXPECT_EQ(e.code_, -3);
  EXPECT_EQ(e.message_, "unsupport format:GRAY");
}

// The compensation runs for the five formats of the tool set only; any
// other is refused with its name and leaves the frames as they were.
TEST(BlendToolsFormat, TheCompensatorTakesTheFiveFormatsAndNamesAnyOther) {
  struct RefusedCase {
    vxc::ePixelFormat format;
    std::string message;
  };
  const RefusedCase refused[] = {
      {vxc::YUV420, "unsupport format:YUV420"},
      {vxc::GRAY, "unsupport format:GRAY"},
      {vxc::YUV444, "unsupport format:" + vxc::PixelFormat2Str(vxc::YUV444)},
      {vxc::YV12, "unsupport format:" + vxc::PixelFormat2Str(vxc::YV12)},
      {vxc::NV21, "unsupport format:" + vxc::PixelFormat2Str(vxc::NV21)},
  };
  for (const RefusedCase& c : refused) {
    BlendTools t;
    FillSweep(t, nullptr, 2, 60, 40, {0.8, 1.2}, 40);
    const cv::Mat before = t.images_[0].clone();
    t.pixel_format_ = c.format;
    crv::testing::LogCapture log;
    const vxc::aError e = t.MLPCompensator(0.25);
    EXPECT_EQ(e.code_, -3) << c.message;
    EXPECT_EQ(e.message_, c.message);
    EXPECT_EQ(e.module_, "vxc");
    EXPECT_EQ(cv::norm(t.images_[0], before, cv::NORM_INF), 0.0) << c.message;
    EXPECT_TRUE(t.gain_rois_.empty());
    EXPECT_EQ(log.Text(), "") << "a refusal is not logged";
  }
  // The five go on to the compensation itself, whose own range check answers.
  for (const vxc::ePixelFormat f : {vxc::RGB24, vxc::BGR24, vxc::BGRA32, vxc::RGBA32, vxc::NV12}) {
    BlendTools t;
    t.pixel_format_ = f;
    EXPECT_EQ(t.MLPCompensator(0.009).message_, "mlp_scale should in range [ 0.01 , 1. ]") << f;
  }
}

// An NV12 frame the converter cannot read (an odd width) ends the
// compensation with the converter's error before any frame or gain is made.
TEST(GainCompensation, AnUnreadableNv12FrameReturnsTheConvertersError) {
  BlendTools t;
  FillSweep(t, nullptr, 2, 60, 40, {0.8, 1.2}, 40);
  t.pixel_format_ = vxc::NV12;
  for (cv::Mat& im : t.images_) im = cv::Mat(60, 41, CV_8UC1, cv::Scalar(120));
  const cv::Mat before = t.images_[1].clone();
  cv::Mat probe;
  const vxc::aError conv = vxc::ConvertImageFormat(before, vxc::NV12, vxc::BGR24, probe, false, t.color_range_,
                                                   t.yuv_enc_);
  ASSERT_NE(conv.code_, 0) << "the converter takes this frame";
  const vxc::aError e = t.MLPCompensator(0.25);
  EXPECT_EQ(e.code_, conv.code_);
  EXPECT_EQ(e.message_, conv.message_);
  EXPECT_EQ(cv::norm(t.images_[1], before, cv::NORM_INF), 0.0);
  EXPECT_TRUE(t.gains_.empty());
}

TEST(BlendToolsFormat, PanoPointInEveryFrame) {
  BlendTools t;
  t.corners_ = {{10, 20}, {100, 0}};
  t.sizes_ = {{50, 40}, {30, 30}};
  const auto at_corner = t.PanoPoint2RoisPoints({10, 20});
  EXPECT_EQ(at_corner[0], cv::Point(0, 0));
  EXPECT_EQ(at_corner[1], cv::Point(-1, -1));
  EXPECT_EQ(t.PanoPoint2RoisPoints({60, 25})[0], cv::Point(-1, -1));
  EXPECT_EQ(t.PanoPoint2RoisPoints({129, 29})[1], cv::Point(29, 29));
}

// ---- template blending ----

TEST(TemplateBlending, WeightedMeanAndUncoveredPixels) {
  for (int depth : {CV_8U, CV_16U}) {
    BlendTools t;
    t.num_images_ = 2;
    t.images_ = {cv::Mat(2, 2, CV_MAKETYPE(depth, 3), cv::Scalar::all(100)),
                 cv::Mat(2, 2, CV_MAKETYPE(depth, 3), cv::Scalar::all(200))};
    t.masks_ = {cv::Mat(2, 2, CV_8U, cv::Scalar(255)), cv::Mat(2, 2, CV_8U, cv::Scalar(85))};
    t.masks_[0].at<uchar>(0, 0) = 0;
    t.masks_[1].at<uchar>(0, 0) = 0;
    t.corners_ = {{0, 0}, {0, 0}};
    t.sizes_ = {{2, 2}, {2, 2}};
    cv::Mat pano, mask;
    ASSERT_EQ(t.TemplateBlender(pano, mask).code_, 0);
    ASSERT_EQ(pano.depth(), depth);
    cv::Mat p16;
    pano.convertTo(p16, CV_32S);
    EXPECT_EQ(p16.at<cv::Vec3i>(0, 0), cv::Vec3i(255, 255, 255)) << "uncovered is 255 at any depth";
    EXPECT_EQ(mask.at<uchar>(0, 0), 0);
    EXPECT_EQ(p16.at<cv::Vec3i>(1, 1), cv::Vec3i(125, 125, 125));
    EXPECT_EQ(mask.at<uchar>(1, 1), 255);
  }
}

// NV12 bytes (luma rows, then interleaved U and V rows) of a BGR picture.
cv::Mat BtNv12Of(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  cv::Mat nv12(h * 3 / 2, w, CV_8U);
  i420.rowRange(0, h).copyTo(nv12.rowRange(0, h));
  const uchar* u = i420.ptr<uchar>(h);
  const uchar* v = u + (w / 2) * (h / 2);
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      nv12.at<uchar>(h + y, 2 * x) = u[y * (w / 2) + x];
      nv12.at<uchar>(h + y, 2 * x + 1) = v[y * (w / 2) + x];
    }
  }
  return nv12;
}

// NV12 frames are converted pixel by pixel; with unit gains the result must
// match the image library's own NV12 conversion (BT.601, video range).
TEST(TemplateBlending, Nv12MatchesTheLibraryConversion) {
  cv::Mat bgr = WidePhoto()(cv::Rect(100, 100, 320, 240)).clone();
  const int w = bgr.cols, h = bgr.rows;
  const cv::Mat nv12 = BtNv12Of(bgr);
  cv::Mat expected;
  cv::cvtColor(nv12, expected, cv::COLOR_YUV2BGR_NV12);

  BlendTools t;
  ASSERT_EQ(t.SetPixelFormat(vxc::NV12).code_, 0);
  t.SetColorRange(vxc::VIDEO_RANGE);
  t.num_images_ = 1;
  t.images_ = {nv12};
  t.masks_ = {cv::Mat(h, w, CV_8U, cv::Scalar(255))};
  t.gains_ = {cv::Mat(h / 4, w / 4, CV_32FC3, cv::Scalar::all(1.0))};
  t.corners_ = {{0, 0}};
  t.sizes_ = {{w, h}};
  cv::Mat pano, mask;
  ASSERT_EQ(t.TemplateBlender(pano, mask).code_, 0);
  ASSERT_EQ(pano.size(), expected.size());
  cv::Mat d;
  cv::absdiff(pano, expected, d);
  double worst = 0;
  cv::minMaxLoc(d.reshape(1), nullptr, &worst);
  EXPECT_LE(worst, 2.0);
  EXPECT_EQ(cv::countNonZero(mask), w * h);
}

// Overlapping NV12 frames with gain maps smaller than the frames and masks
// of every weight, in each of the four matrices: the blend against a numpy
// rendering of the integer conversions, the gains resized by the image
// library. A frame past the frame count is never blended.
TEST(TemplateBlending, Nv12FramesWithGainsAndWeightsInEveryMatrix) {
  struct Nv12Case {
    vxc::eYuvEnc enc;
    vxc::eColorRange range;
  };
  const Nv12Case cases[] = {{vxc::BT601, vxc::FULL_RANGE},
                            {vxc::BT601, vxc::VIDEO_RANGE},
                            {vxc::BT709, vxc::FULL_RANGE},
                            {vxc::BT709, vxc::VIDEO_RANGE}};
  const cv::Size sizes[] = {{80, 60}, {64, 48}, {40, 30}};
  const cv::Point corners[] = {{0, 0}, {50, 20}, {20, 10}};
  const cv::Size gain_sizes[] = {{40, 30}, {13, 9}, {40, 30}};
  for (const Nv12Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "enc " << c.enc << " range " << c.range);
    BlendTools t;
    ASSERT_EQ(t.SetPixelFormat(vxc::NV12).code_, 0);
    t.SetColorRange(c.range);
    t.yuv_enc_ = c.enc;
    t.num_images_ = 2;
    cv::RNG rng(static_cast<uint64_t>(c.enc * 2 + c.range + 5));
    for (int j = 0; j < 3; ++j) {
      const cv::Mat bgr = WidePhoto()(cv::Rect(cv::Point(150 * j + 40, 90 + 30 * j), sizes[j])).clone();
      t.images_.push_back(BtNv12Of(bgr));
      cv::Mat weight(sizes[j], CV_8U);
      rng.fill(weight, cv::RNG::UNIFORM, 0, 256);
      weight.colRange(0, 5).setTo(0);
      t.masks_.push_back(weight);
      cv::Mat gain(gain_sizes[j], CV_32FC3);
      rng.fill(gain, cv::RNG::UNIFORM, 0.75, 1.3);
      t.gains_.push_back(gain);
      t.corners_.push_back(corners[j]);
      t.sizes_.push_back(sizes[j]);
    }
    t.masks_[2].setTo(255);
    cv::Mat pano, mask;
    ASSERT_EQ(t.TemplateBlender(pano, mask).code_, 0);
    const cv::Size region(114, 68);
    ASSERT_EQ(pano.size(), region);
    ASSERT_EQ(pano.type(), CV_8UC3);
    ASSERT_EQ(mask.type(), CV_8U);

    flowtest::ScratchDir dir;
    std::ostringstream args;
    args << R"({"region":[)" << region.width << "," << region.height << R"(],"enc":)" << c.enc << R"(,"range":)"
         << c.range << R"(,"frames":[)";
    for (int j = 0; j < 2; ++j) {
      const cv::Mat& f = t.images_[static_cast<size_t>(j)];
      const int h = sizes[j].height;
      flowtest::WriteRaw(dir.file("y_" + std::to_string(j) + ".u8"), f.rowRange(0, h));
      flowtest::WriteRaw(dir.file("uv_" + std::to_string(j) + ".u8"), f.rowRange(h, h + h / 2));
      flowtest::WriteRaw(dir.file("gain_" + std::to_string(j) + ".f32"), t.gains_[static_cast<size_t>(j)]);
      flowtest::WriteRaw(dir.file("weight_" + std::to_string(j) + ".u8"), t.masks_[static_cast<size_t>(j)]);
      args << (j ? "," : "") << R"({"corner":[)" << corners[j].x << "," << corners[j].y << R"(],"size":[)"
           << sizes[j].width << "," << sizes[j].height << R"(],"gain":[)" << gain_sizes[j].width << ","
           << gain_sizes[j].height << "]}";
    }
    args << "]}";
    ASSERT_TRUE(flowtest::RunOracle(std::string(VEYRA_EFS_BLEND_TEST_DIR) + "/nv12_oracle.py", dir, args.str()));
    cv::Mat want(region, CV_8UC3), want_mask(region, CV_8U);
    std::ifstream fo(dir.file("out.u8"), std::ios::binary), fm(dir.file("mask.u8"), std::ios::binary);
    fo.read(reinterpret_cast<char*>(want.data), static_cast<std::streamsize>(want.total() * want.elemSize()));
    fm.read(reinterpret_cast<char*>(want_mask.data), static_cast<std::streamsize>(want_mask.total()));
    ASSERT_TRUE(fo.good() && fm.good());
    EXPECT_EQ(cv::norm(mask, want_mask, cv::NORM_INF), 0.0);
    // The library's resize and the blend's own sampling round the gains
    // apart in the last bits: a value may land one step off.
    EXPECT_LE(cv::norm(pano, want, cv::NORM_INF), 1.0);
    cv::Mat diff;
    cv::absdiff(pano, want, diff);
    EXPECT_LE(cv::countNonZero(diff.reshape(1)), static_cast<int>(want.total() * 3) / 100);
  }
}

// ---- the image library's blenders ----

TEST(BlenderCVTest, RefusesUnknownMethodAndDropsAlpha) {
  BlendTools t;
  cv::Mat pano, mask;
  const vxc::aError e = t.BlenderCV(pano, mask, static_cast<BlendTools::BlenderMethod>(2));
  EXPECT_EQ(e.code_, -3);
  EXPECT_EQ(e.message_, "method should be BlenderMethod::MultiBand or BlenderMethod::Feather");

  std::vector<cv::Mat> originals;
  FillSweep(t, &originals, 2, 300, 200, {1.0});
  for (cv::Mat& f : t.images_) cv::cvtColor(f, f, cv::COLOR_BGR2BGRA);
  ASSERT_EQ(t.BlenderCV(pano, mask, BlendTools::Feather).code_, 0);
  EXPECT_EQ(pano.type(), CV_8UC3);
  // Consistent frames: the feathered panorama is the picture itself.
  const cv::Mat truth = WidePhoto()(cv::Rect(0, 0, 500, 512));
  EXPECT_LT(MeanAbs(pano, truth, mask), 1.0);
}

TEST(BlenderCVTest, ThreeChannelFramesBlendAsTheLibraryBlendsThem) {
  for (const BlendTools::BlenderMethod method : {BlendTools::MultiBand, BlendTools::Feather}) {
    BlendTools t;
    FillSweep(t, nullptr, 2, 300, 200, {1.0, 1.1});
    ASSERT_EQ(t.images_[0].type(), CV_8UC3);
    cv::Ptr<cv::detail::Blender> ref;
    if (method == BlendTools::MultiBand) {
      ref = cv::makePtr<cv::detail::MultiBandBlender>(false, 5, CV_32F);
    } else {
      ref = cv::makePtr<cv::detail::FeatherBlender>(0.02f);
    }
    ref->prepare(t.corners_, t.sizes_);
    for (int i = 0; i < 2; ++i) {
      cv::Mat s;
      t.images_[i].convertTo(s, CV_16S);
      ref->feed(s, t.masks_[i], t.corners_[i]);
    }
    cv::Mat want, want_mask;
    ref->blend(want, want_mask);
    want.convertTo(want, CV_8U);
    cv::Mat pano, mask;
    ASSERT_EQ(t.BlenderCV(pano, mask, method).code_, 0) << method;
    ASSERT_EQ(pano.type(), CV_8UC3);
    ASSERT_EQ(pano.size(), want.size());
    EXPECT_EQ(cv::countNonZero(mask != want_mask), 0) << method;
    EXPECT_LE(cv::norm(pano, want, cv::NORM_INF), 1.0) << method;
  }
}

TEST(MultiBand, FramesOfOneRowOrColumnBlendWithoutBands) {
  // The smallest side limits the bands to log2(1) = 0: one frame comes back as itself, in its first three
  // channels whether it has three or four.
  for (const int cn : {3, 4}) {
  for (const cv::Size size : {cv::Size(16, 1), cv::Size(1, 16), cv::Size(1, 1), cv::Size(2, 9)}) {
    BlendTools t;
    t.num_images_ = 1;
    t.channels_ = cn;
    cv::Mat frame(size, CV_8UC(cn));
    cv::RNG(3).fill(frame, cv::RNG::UNIFORM, 0, 256);
    t.images_ = {frame};
    t.masks_ = {cv::Mat(size, CV_8U, cv::Scalar(255))};
    t.corners_ = {cv::Point(5, 3)};
    t.sizes_ = {size};
    cv::Mat pano, pano_mask;
    ASSERT_EQ(t.MultiBlender(pano, pano_mask, 5).code_, 0) << size;
    ASSERT_EQ(pano.size(), size);
    ASSERT_EQ(pano.type(), frame.type());
    std::vector<cv::Mat> got, want;
    cv::split(pano, got);
    cv::split(frame, want);
    for (int c = 0; c < 3; ++c) EXPECT_LE(cv::norm(got[c], want[c], cv::NORM_INF), 1.0) << size << " channel " << c;
    EXPECT_EQ(cv::countNonZero(pano_mask != 255), 0) << size;
  }
  }
}

// Two frames that disagree in exposure, split at the middle of the overlap:
// our pyramid blend against the library's multi-band blender.
TEST(MultiBand, AgreesWithTheLibraryBlender) {
  BlendTools t;
  FillSweep(t, nullptr, 2, 400, 250, {1.0, 1.15});
  t.channels_ = 3;
  // Hard seam in the middle of the overlap (columns 250..399).
  t.masks_[0].colRange(325, 400).setTo(0);
  t.masks_[1].colRange(0, 75).setTo(0);

  cv::detail::MultiBandBlender ref(false, 5, CV_32F);
  static_cast<cv::detail::Blender&>(ref).prepare(t.corners_, t.sizes_);
  for (int i = 0; i < 2; ++i) {
    cv::Mat s;
    t.images_[i].convertTo(s, CV_16S);
    ref.feed(s, t.masks_[i], t.corners_[i]);
  }
  cv::Mat ref_pano, ref_mask;
  ref.blend(ref_pano, ref_mask);
  ref_pano.convertTo(ref_pano, CV_8U);

  cv::Mat pano, mask;
  const vxc::aError ok = t.MultiBlender(pano, mask, 5);
  ASSERT_EQ(ok.code_, 0);
  EXPECT_EQ(ok.message_, "");
  EXPECT_EQ(ok.module_, "vxc");
  ASSERT_EQ(pano.size(), ref_pano.size());
  EXPECT_EQ(pano.type(), CV_8UC3);
  EXPECT_EQ(cv::countNonZero(mask != ref_mask), 0);
  // The two pyramids filter differently (box against Gaussian); what must
  // agree is how the exposure step is spread over the seam, which a hard cut
  // shows as one jump of the column brightness.
  cv::Mat hard(ref_pano.size(), CV_8UC3, cv::Scalar::all(0));
  for (int i = 0; i < 2; ++i) t.images_[i].copyTo(hard(cv::Rect(t.corners_[i], t.sizes_[i])), t.masks_[i]);
  auto column_means = [](const cv::Mat& img) {
    cv::Mat g, m;
    cv::cvtColor(img, g, cv::COLOR_BGR2GRAY);
    cv::reduce(g, m, 0, cv::REDUCE_AVG, CV_64F);
    return m;
  };
  const cv::Mat ours_cols = column_means(pano), ref_cols = column_means(ref_pano), hard_cols = column_means(hard);
  const cv::Range band(250, 400);
  const cv::Mat ours_spread = ours_cols.colRange(band) - hard_cols.colRange(band);
  const cv::Mat ref_spread = ref_cols.colRange(band) - hard_cols.colRange(band);
  const cv::Mat a = ours_spread - cv::mean(ours_spread)[0], b = ref_spread - cv::mean(ref_spread)[0];
  EXPECT_GT(a.dot(b) / std::sqrt(a.dot(a) * b.dot(b)), 0.9);
  auto biggest_jump = [](const cv::Mat& cols) {
    double worst = 0;
    for (int x = 318; x < 332; ++x) worst = std::max(worst, std::abs(cols.at<double>(0, x + 1) - cols.at<double>(0, x)));
    return worst;
  };
  EXPECT_LT(biggest_jump(ours_cols), biggest_jump(ref_cols) * 1.5 + 0.5);
  EXPECT_LT(biggest_jump(ours_cols), biggest_jump(hard_cols) / 4);
  EXPECT_LT(MeanAbs(pano, ref_pano, mask), 4.0);
  EXPECT_GT(Ncc(pano, ref_pano, mask), 0.995);

  cv::Mat untouched = pano.clone();
  EXPECT_EQ(t.MultiBlender(pano, mask, -1).message_, "num_bands should >= 0");
  const cv::Mat changed = pano != untouched;
  EXPECT_EQ(cv::countNonZero(changed.reshape(1)), 0);
}

// Frames that agree in their overlaps: the blend must give back the picture
// about as faithfully as the library's blender (both pad frames by
// mirroring, which coarse bands carry across the frame edges).
TEST(MultiBand, ConsistentFramesGiveThePictureLikeTheLibrary) {
  BlendTools t;
  FillSweep(t, nullptr, 3, 300, 200, {1.0});
  t.channels_ = 3;
  const cv::Mat truth = WidePhoto()(cv::Rect(0, 0, 700, 512));
  for (int bands : {0, 3, 5, 9}) {
    cv::detail::MultiBandBlender ref(false, bands, CV_32F);
    static_cast<cv::detail::Blender&>(ref).prepare(t.corners_, t.sizes_);
    for (int i = 0; i < 3; ++i) {
      cv::Mat s;
      t.images_[i].convertTo(s, CV_16S);
      ref.feed(s, t.masks_[i], t.corners_[i]);
    }
    cv::Mat ref_pano, ref_mask;
    ref.blend(ref_pano, ref_mask);
    ref_pano.convertTo(ref_pano, CV_8U);
    cv::Mat pano, mask;
    ASSERT_EQ(t.MultiBlender(pano, mask, bands).code_, 0);
    EXPECT_EQ(cv::countNonZero(mask), 700 * 512) << bands;
    const double ours = MeanAbs(pano, truth, mask), lib = MeanAbs(ref_pano, truth, ref_mask);
    EXPECT_LT(ours, lib * 1.5 + 0.5) << bands << ": library " << lib;
    EXPECT_GT(Ncc(pano, truth, mask), 0.99) << bands;
  }
}

// Frames placed on a panorama, each a cut of the wide picture with its own
// exposure, noise and a soft mask; the blend against the described steps
// computed by numpy (multiband_oracle.py).
struct OracleBlendCase {
  const char* name;
  int bands;
  int channels;
  std::vector<cv::Rect> places;  // corner and size of each frame
  int pano_width;                // used by the full-sphere frame counts
};

void FillPlaced(BlendTools& t, const OracleBlendCase& c) {
  const cv::Mat wide = WidePhoto();
  cv::RNG rng(146);
  t.num_images_ = static_cast<int>(c.places.size());
  t.channels_ = c.channels;
  t.pano_width_ = c.pano_width;
  for (size_t i = 0; i < c.places.size(); ++i) {
    const cv::Rect& r = c.places[i];
    cv::Mat f;
    const int sx = std::abs(r.x * 7 + static_cast<int>(i) * 37) % (wide.cols - r.width);
    const int sy = std::abs(r.y * 3) % (wide.rows - r.height);
    wide(cv::Rect(sx, sy, r.width, r.height)).convertTo(f, CV_8U, 0.8 + 0.1 * static_cast<double>(i));
    if (c.channels == 4) {
      cv::Mat alpha(f.size(), CV_8U);
      rng.fill(alpha, cv::RNG::UNIFORM, 0, 256);
      cv::merge(std::vector<cv::Mat>{f, alpha}, f);
    }
    // A mask falling off towards one side, with a hole and a ragged edge.
    cv::Mat m(r.size(), CV_8U);
    for (int y = 0; y < m.rows; ++y) {
      for (int x = 0; x < m.cols; ++x) {
        const int ramp = 255 - (255 * x) / std::max(m.cols, 1) / (i % 2 ? 1 : 2);
        m.at<uchar>(y, x) = static_cast<uchar>(i % 2 ? 255 - ramp + 64 > 255 ? 255 : 255 - ramp + 64 : ramp);
      }
    }
    if (m.rows > 8 && m.cols > 8) m(cv::Rect(m.cols / 3, m.rows / 3, m.cols / 4, m.rows / 4)).setTo(0);
    if (m.cols > 2) m.col(m.cols - 1).setTo(1);
    t.images_.push_back(f);
    t.masks_.push_back(m);
    t.corners_.push_back(r.tl());
    t.sizes_.push_back(r.size());
  }
}

TEST(MultiBand, EveryBandAsDescribedByTheNumpyOracle) {
  const std::vector<OracleBlendCase> cases = {
      {"no bands: the weighted mean", 0, 3, {{10, 5, 60, 40}, {50, 20, 70, 50}}, 0},
      {"five bands over three frames", 5, 3, {{0, 0, 120, 90}, {80, 10, 130, 100}, {170, 40, 90, 70}}, 0},
      {"bands capped by a side of 100 (7 asked, 6 used)", 7, 3, {{3, 2, 140, 100}, {90, 30, 150, 120}}, 0},
      {"bands capped by a side of 31 (5 asked, 4 used)", 5, 3, {{0, 0, 31, 60}, {20, 7, 70, 45}}, 0},
      {"four-channel frames", 3, 4, {{-30, -10, 80, 64}, {30, 12, 90, 70}}, 0},
      {"frames apart leave an uncovered gap", 2, 3, {{0, 0, 40, 40}, {90, 50, 40, 40}}, 0},
  };
  for (const OracleBlendCase& c : cases) {
    SCOPED_TRACE(c.name);
    BlendTools t;
    FillPlaced(t, c);
    flowtest::ScratchDir dir;
    std::ostringstream args;
    args << "{\"bands\":" << c.bands << ",\"count\":" << t.num_images_ << ",\"pano_width\":" << c.pano_width
         << ",\"channels\":" << c.channels << ",\"corner\":[";
    for (int i = 0; i < t.num_images_; ++i) {
      args << (i ? "," : "") << "[" << t.corners_[i].x << "," << t.corners_[i].y << "]";
      std::ofstream(dir.file("frame_" + std::to_string(i) + ".raw"), std::ios::binary)
          .write(reinterpret_cast<const char*>(t.images_[i].data),
                 static_cast<std::streamsize>(t.images_[i].total() * t.images_[i].elemSize()));
      std::ofstream(dir.file("mask_" + std::to_string(i) + ".raw"), std::ios::binary)
          .write(reinterpret_cast<const char*>(t.masks_[i].data), static_cast<std::streamsize>(t.masks_[i].total()));
    }
    args << "],\"size\":[";
    for (int i = 0; i < t.num_images_; ++i) {
      args << (i ? "," : "") << "[" << t.sizes_[i].width << "," << t.sizes_[i].height << "]";
    }
    args << "]}";
    ASSERT_TRUE(flowtest::RunOracle(std::string(VEYRA_EFS_BLEND_TEST_DIR) + "/multiband_oracle.py", dir, args.str()));
    std::ifstream roi_file(dir.file("roi.json"));
    std::stringstream roi_text;
    roi_text << roi_file.rdbuf();
    const cv::Rect roi = cv::detail::resultRoi(t.corners_, t.sizes_);

    cv::Mat pano, pano_mask;
    ASSERT_EQ(t.MultiBlender(pano, pano_mask, c.bands).code_, 0) << roi_text.str();
    ASSERT_EQ(pano.size(), roi.size());
    ASSERT_EQ(pano.type(), t.images_[0].type());
    ASSERT_EQ(pano_mask.type(), CV_8U);
    cv::Mat want(roi.size(), CV_32FC3), want_mask(roi.size(), CV_8U);
    std::ifstream(dir.file("dst.f32"), std::ios::binary)
        .read(reinterpret_cast<char*>(want.data), static_cast<std::streamsize>(want.total() * want.elemSize()));
    std::ifstream(dir.file("mask.u8"), std::ios::binary)
        .read(reinterpret_cast<char*>(want_mask.data), static_cast<std::streamsize>(want_mask.total()));
    EXPECT_EQ(cv::countNonZero(pano_mask != want_mask), 0) << roi_text.str();
    want.convertTo(want, CV_8U);
    std::vector<cv::Mat> got;
    cv::split(pano, got);
    got.resize(3);
    cv::Mat got3;
    cv::merge(got, got3);
    cv::Mat diff;
    cv::absdiff(got3, want, diff);
    EXPECT_LE(cv::norm(diff.reshape(1), cv::NORM_INF), 1.0) << roi_text.str();
    EXPECT_LT(cv::countNonZero(diff.reshape(1)), static_cast<int>(diff.total()) / 200 + 1) << roi_text.str();
    if (c.channels == 4) {
      // The fourth channel is not blended: it comes back 0.
      std::vector<cv::Mat> planes;
      cv::split(pano, planes);
      EXPECT_EQ(cv::countNonZero(planes[3]), 0);
    }
    if (c.bands == 0) {
      // The described weighted mean itself: sum(frame * w) / (sum(w) + 1e-5), w = mask / 255.
      for (const cv::Point at : {cv::Point(55, 30), cv::Point(12, 6), cv::Point(100, 60)}) {
        double num[3] = {0, 0, 0}, den = 0;
        for (int i = 0; i < t.num_images_; ++i) {
          const cv::Point local = at + roi.tl() - t.corners_[i];
          if (!cv::Rect(cv::Point(), t.sizes_[i]).contains(local)) continue;
          const double w = t.masks_[i].at<uchar>(local) / 255.0;
          for (int k = 0; k < 3; ++k) num[k] += t.images_[i].at<cv::Vec3b>(local)[k] * w;
          den += w;
        }
        for (int k = 0; k < 3; ++k) {
          EXPECT_NEAR(pano.at<cv::Vec3b>(at)[k], num[k] / (den + 0.00001), 0.51) << at;
        }
      }
    }
    if (std::string(c.name).find("gap") != std::string::npos) {
      // Between the padded regions nothing is blended in.
      EXPECT_EQ(pano.at<cv::Vec3b>(45, 65), cv::Vec3b(0, 0, 0));
      EXPECT_EQ(pano_mask.at<uchar>(45, 65), 0);
    }
  }
}

// Input the blend cannot work on is refused, and the outputs stay as they were.
TEST(MultiBand, RefusesFramesWithoutPixelsNoFramesAndOtherChannelCounts) {
  struct Case {
    const char* name;
    std::function<void(BlendTools&)> spoil;
  };
  const Case cases[] = {
      {"a frame without rows", [](BlendTools& t) { t.images_[1] = cv::Mat(0, 40, CV_8UC3); }},
      {"a frame without columns", [](BlendTools& t) { t.images_[1] = cv::Mat(30, 0, CV_8UC3); }},
      {"no frames", [](BlendTools& t) { t.num_images_ = 0; }},
      {"one-channel frames", [](BlendTools& t) { t.channels_ = 1; }},
      // Three-channel frames read with a four-channel stride would run past
      // every frame's bands.
      {"frames of fewer channels than the stride", [](BlendTools& t) { t.channels_ = 4; }},
      {"negative bands", [](BlendTools&) {}},
  };
  for (const Case& c : cases) {
    BlendTools t;
    FillSweep(t, nullptr, 2, 60, 40, {1.0}, 30);
    t.channels_ = 3;
    c.spoil(t);
    cv::Mat pano(3, 3, CV_8UC3, cv::Scalar(1, 2, 3)), mask(3, 3, CV_8U, cv::Scalar(9));
    const vxc::aError e = t.MultiBlender(pano, mask, std::string(c.name) == "negative bands" ? -1 : 3);
    EXPECT_NE(e.code_, 0) << c.name;
    EXPECT_EQ(pano.size(), cv::Size(3, 3)) << c.name;
    EXPECT_EQ(pano.at<cv::Vec3b>(1, 1), cv::Vec3b(1, 2, 3)) << c.name;
    EXPECT_EQ(mask.at<uchar>(1, 1), 9) << c.name;
  }
}

// The bands asked for beyond log2 of the smallest side change nothing; one
// fewer does.
TEST(MultiBand, TheSmallestSideCapsTheBandCount) {
  const OracleBlendCase c{"", 0, 3, {{0, 0, 160, 100}, {100, 20, 150, 130}}, 0};
  BlendTools t;
  FillPlaced(t, c);
  cv::Mat at6, at7, at50, at5, mask;
  ASSERT_EQ(t.MultiBlender(at6, mask, 6).code_, 0);
  ASSERT_EQ(t.MultiBlender(at7, mask, 7).code_, 0);
  ASSERT_EQ(t.MultiBlender(at50, mask, 50).code_, 0);
  ASSERT_EQ(t.MultiBlender(at5, mask, 5).code_, 0);
  EXPECT_EQ(cv::norm(at6, at7, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(at6, at50, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(at6, at5, cv::NORM_INF), 0.0);
}

// The full-sphere frame counts blend into the fixed 2:1 panorama of the
// panorama width, wherever the frames lie.
TEST(MultiBand, FullSphereCountsBlendIntoTheTwoToOnePanorama) {
  for (const int count : {17, 18, 25, 26}) {
    BlendTools t;
    t.num_images_ = count;
    t.channels_ = 3;
    t.pano_width_ = 403;
    for (int i = 0; i < count; ++i) {
      t.images_.push_back(cv::Mat(20, 30, CV_8UC3, cv::Scalar(10 * i, 100, 200)));
      t.masks_.push_back(cv::Mat(20, 30, CV_8U, cv::Scalar(255)));
      t.corners_.push_back(cv::Point(12 * i, 3 * i));
      t.sizes_.push_back(cv::Size(30, 20));
    }
    cv::Mat pano, mask;
    ASSERT_EQ(t.MultiBlender(pano, mask, 3).code_, 0) << count;
    const cv::Size want = count == 17 ? cv::detail::resultRoi(t.corners_, t.sizes_).size() : cv::Size(403, 201);
    EXPECT_EQ(pano.size(), want) << count;
    EXPECT_EQ(mask.size(), want) << count;
    if (count != 17) {
      // The frames' corners are panorama coordinates from its top-left.
      EXPECT_EQ(mask.at<uchar>(5, 5), 255) << count;
      EXPECT_EQ(mask.at<uchar>(150, 390), 0) << count;
    }
  }
}

TEST(SeamDrawing, TintsOnlyOverlaps) {
  BlendTools t;
  FillSweep(t, nullptr, 2, 300, 200, {1.0});
  cv::Mat result = WidePhoto()(cv::Rect(0, 0, 500, 512)).clone();
  const cv::Mat before = result.clone();
  EXPECT_EQ(t.AddSeams(result, 1.5f).code_, -10);
  const vxc::aError ok = t.AddSeams(result, 1.f);
  ASSERT_EQ(ok.code_, 0);
  EXPECT_EQ(ok.message_, "");
  EXPECT_EQ(ok.module_, "vxc");
  EXPECT_EQ(result.at<cv::Vec3b>(10, 250), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(result.at<cv::Vec3b>(10, 100), before.at<cv::Vec3b>(10, 100));
  cv::Mat empty;
  EXPECT_EQ(t.AddSeams(empty, 0.5f).message_, "result is empty");
}

// Overlap tinting: the pixels that more than one mask covers above 100 move
// towards red by the weight; every other pixel, and every pixel at weight
// 0, keeps its value; a fourth channel goes to 0 at weight 1.
TEST(SeamDrawing, TintsByTheWeightWhereTwoMasksExceedOneHundred) {
  for (const int cn : {3, 4}) {
    for (const float w : {0.0f, 0.5f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << cn << " channels, weight " << w);
      BlendTools t;
      t.num_images_ = 2;
      t.corners_ = {cv::Point(0, 0), cv::Point(10, 2)};
      t.sizes_ = {cv::Size(20, 10), cv::Size(20, 10)};
      cv::Mat a(10, 20, CV_8U, cv::Scalar(255)), b(10, 20, CV_8U, cv::Scalar(101));
      b.col(0).setTo(100);  // exactly the bound: not covering
      a.at<uchar>(5, 15) = 0;
      t.masks_ = {a, b};
      cv::Mat result(14, 32, CV_8UC(cn));
      cv::RNG(7).fill(result, cv::RNG::UNIFORM, 0, 256);
      const cv::Mat before = result.clone();
      ASSERT_EQ(t.AddSeams(result, w).code_, 0);
      for (int y = 0; y < result.rows; ++y) {
        for (int x = 0; x < result.cols; ++x) {
          const bool in_a = x < 20 && y < 10 && a.at<uchar>(y, x) > 100;
          const bool in_b = x >= 10 && x < 30 && y >= 2 && y < 12 && b.at<uchar>(y - 2, x - 10) > 100;
          const uchar* got = result.ptr<uchar>(y) + x * cn;
          const uchar* old = before.ptr<uchar>(y) + x * cn;
          const double tint[4] = {0, 0, 255, 0};
          for (int k = 0; k < cn; ++k) {
            const double want = in_a && in_b ? tint[k] * w + old[k] * (1.0 - w) : old[k];
            ASSERT_NEAR(got[k], want, w == 0.5f ? 0.51 : 0.0) << "at " << x << "," << y << " channel " << k;
          }
        }
      }
    }
  }
  BlendTools t;
  cv::Mat result(4, 4, CV_8UC3, cv::Scalar::all(9));
  for (const float bad : {-0.01f, 1.01f}) {
    const vxc::aError e = t.AddSeams(result, bad);
    EXPECT_EQ(e.code_, -10);
    EXPECT_EQ(e.message_, "seam_weight should in range [ 0.f , 1.f ]");
  }
  EXPECT_EQ(cv::countNonZero(result.reshape(1) != 9), 0);
}

// ---- seams ----

// The library's own graph-cut finder run on the frames reduced by the seam
// scale (area-averaged frames, nearest-neighbour masks eroded by a 3 x 3
// square, corners scaled and rounded, colour only): its reduced masks.
std::vector<cv::UMat> LibraryReducedSeams(const BlendTools& t, double s) {
  std::vector<cv::UMat> frames, masks;
  std::vector<cv::Point> corners;
  for (int i = 0; i < t.num_images_; ++i) {
    cv::Mat f, m;
    cv::resize(t.images_[i], f, cv::Size(), s, s, cv::INTER_AREA);
    cv::resize(t.masks_[i], m, cv::Size(), s, s, cv::INTER_NEAREST);
    cv::erode(m, m, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    if (f.channels() == 4) cv::cvtColor(f, f, cv::COLOR_BGRA2BGR);
    f.convertTo(f, CV_32F);
    frames.push_back(f.getUMat(cv::ACCESS_RW).clone());
    masks.push_back(m.getUMat(cv::ACCESS_RW).clone());
    corners.push_back(cv::Point(cvRound(t.corners_[i].x * s), cvRound(t.corners_[i].y * s)));
  }
  cv::detail::GraphCutSeamFinder(cv::detail::GraphCutSeamFinderBase::COST_COLOR, 10000.f, 1000.f)
      .find(frames, corners, masks);
  return masks;
}

TEST(SeamFinding, GraphCutAgreesWithTheLibraryFinderAndNeverAddsArea) {
  BlendTools t;
  FillSweep(t, nullptr, 2, 320, 200, {1.0});
  // Make the overlap disagree so that the cut has a preferred path.
  cv::Mat noise(t.images_[1].size(), CV_8UC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(12));
  cv::add(t.images_[1], noise, t.images_[1]);
  t.masks_[1].rowRange(0, 40).setTo(0);
  // The second frame sits lower on the panorama: its corner is reduced on both axes.
  t.corners_[1].y += 24;
  const std::vector<cv::Mat> old_masks = {t.masks_[0].clone(), t.masks_[1].clone()};

  const double s = 0.5;
  // The library finder on the same reduced frames.
  const std::vector<cv::UMat> masks = LibraryReducedSeams(t, s);

  {
    // One timing line: each stage's label followed by its time, in order.
    crv::testing::LogCapture log;
    ASSERT_EQ(t.GraphCutSeamFinder(s).code_, 0);
    const std::regex line(
        "GraphCutSeamFinder total:[0-9.e+-]+, resize:[0-9.e+-]+, preprocess:[0-9.e+-]+, upoad2UMat:[0-9.e+-]+, "
        "seam_finder:[0-9.e+-]+, downoadUMat:[0-9.e+-]+, upscale_mask:[0-9.e+-]+");
    EXPECT_TRUE(std::regex_search(log.Text(), line)) << log.Text();
  }
  int agree = 0, total = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t.masks_[i].size(), old_masks[i].size());
    // Seams only take area away; the softened edge reaches 8 pixels out.
    cv::Mat reach;
    cv::dilate(old_masks[i], reach, cv::Mat::ones(17, 17, CV_8U));
    EXPECT_EQ(cv::countNonZero(t.masks_[i] & ~reach), 0) << "seams only remove area";
    cv::Mat ref;
    cv::resize(masks[i].getMat(cv::ACCESS_READ), ref, t.masks_[i].size(), 0, 0, cv::INTER_NEAREST);
    const cv::Mat ours = t.masks_[i] > 127;
    // Compare away from the frame edges, in the overlap.
    const cv::Rect inner = i == 0 ? cv::Rect(210, 60, 100, 440) : cv::Rect(10, 60, 100, 440);
    agree += cv::countNonZero((ours(inner) > 0) == (ref(inner) > 0));
    total += inner.area();
  }
  EXPECT_GT(static_cast<double>(agree) / total, 0.97);
  // Outside the overlap each frame keeps its own picture whole.
  EXPECT_EQ(t.masks_[0].at<uchar>(256, 50), 255);
  EXPECT_EQ(t.masks_[1].at<uchar>(256, 300), 255);

  for (double bad : {0.005, 1.2}) {
    EXPECT_EQ(t.GraphCutSeamFinder(bad).message_, "seam_scale should in range [ 0.01 , 1. ]");
  }
}

// Those seams brought back to the frames' sizes, cut into the old masks and
// softened by a 17 x 17 mean: the masks must come out exactly so.
std::vector<cv::Mat> LibrarySeamMasks(const BlendTools& t, double s) {
  const std::vector<cv::UMat> masks = LibraryReducedSeams(t, s);
  std::vector<cv::Mat> out;
  for (int i = 0; i < t.num_images_; ++i) {
    cv::Mat m;
    cv::resize(masks[static_cast<size_t>(i)].getMat(cv::ACCESS_READ), m, t.masks_[i].size(), 0, 0,
               cv::INTER_LINEAR_EXACT);
    m = (m > 0) & t.masks_[i];
    cv::blur(m, m, cv::Size(17, 17), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    out.push_back(m);
  }
  return out;
}

TEST(SeamFinding, GraphCutMasksAreTheLibrarySeamsBroughtBackAndSoftened) {
  struct Case {
    const char* name;
    int frames;
    int channels;
    double scale;
  };
  const Case cases[] = {
      {"two frames at half size", 2, 3, 0.5},
      {"four-channel frames cut by their colour", 2, 4, 0.5},
      {"full size", 2, 3, 1.0},
      {"the smallest scale", 2, 3, 0.01},
      {"one frame keeps its whole mask", 1, 3, 0.5},
  };
  for (const Case& c : cases) {
    BlendTools t;
    FillSweep(t, nullptr, 2, 320, 200, {1.0});
    cv::Mat noise(t.images_[1].size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(12));
    cv::add(t.images_[1], noise, t.images_[1]);
    t.masks_[1].rowRange(0, 40).setTo(0);
    t.corners_[1].y += 24;
    t.num_images_ = c.frames;
    if (c.channels == 4) {
      for (cv::Mat& f : t.images_) {
        // A fourth channel that would change the cut if it were costed.
        cv::Mat alpha(f.size(), CV_8U);
        cv::randu(alpha, 0, 256);
        cv::Mat bgra;
        cv::merge(std::vector<cv::Mat>{f, alpha}, bgra);
        f = bgra;
      }
    }
    const std::vector<cv::Mat> want = LibrarySeamMasks(t, c.scale);
    ASSERT_EQ(t.GraphCutSeamFinder(c.scale).code_, 0) << c.name;
    for (int i = 0; i < c.frames; ++i) {
      ASSERT_EQ(t.masks_[i].size(), want[static_cast<size_t>(i)].size()) << c.name;
      ASSERT_EQ(t.masks_[i].type(), CV_8U) << c.name;
      EXPECT_EQ(cv::countNonZero(t.masks_[i] != want[static_cast<size_t>(i)]), 0) << c.name << " frame " << i;
    }
    if (c.frames == 1) {
      // Nothing to cut: the whole mask stays 255 up to the frame's edges.
      EXPECT_EQ(cv::countNonZero(t.masks_[0] != 255), 0) << c.name;
    }
  }
  // No frames: nothing to do, and success.
  BlendTools none;
  none.num_images_ = 0;
  EXPECT_EQ(none.GraphCutSeamFinder(0.5).code_, 0);
  EXPECT_EQ(none.RefineStaticSeam().code_, 0);
}

TEST(SeamFinding, StaticSeamsAreResizedAndSoftened) {
  BlendTools t;
  t.num_images_ = 1;
  cv::Mat m = cv::Mat::zeros(20, 20, CV_8U);
  m(cv::Rect(0, 0, 10, 20)).setTo(1);
  t.masks_ = {m};
  t.sizes_ = {cv::Size(40, 40)};
  ASSERT_EQ(t.RefineStaticSeam().code_, 0);
  ASSERT_EQ(t.masks_[0].size(), cv::Size(40, 40));
  EXPECT_EQ(t.masks_[0].at<uchar>(20, 5), 255);
  EXPECT_EQ(t.masks_[0].at<uchar>(20, 35), 0);
  const int edge = t.masks_[0].at<uchar>(20, 20);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
}

// Fixed seams: each mask is brought to its frame's size, every non-zero
// value made 255, then softened by a 7 x 7 mean with mirrored borders.
TEST(SeamFinding, StaticSeamsAreTheLibrarysResizeThresholdAndMean) {
  cv::Mat same = cv::Mat::zeros(30, 40, CV_8U);
  same(cv::Rect(3, 0, 17, 30)).setTo(1);
  same(cv::Rect(25, 10, 6, 6)).setTo(1);
  cv::Mat half = cv::Mat::zeros(15, 20, CV_8U);
  half(cv::Rect(0, 0, 9, 15)).setTo(200);
  half.at<uchar>(7, 15) = 3;
  BlendTools t;
  t.num_images_ = 2;
  t.masks_ = {same.clone(), half.clone(), cv::Mat(5, 5, CV_8U, cv::Scalar(7))};
  t.sizes_ = {cv::Size(40, 30), cv::Size(40, 30), cv::Size(10, 10)};
  ASSERT_EQ(t.RefineStaticSeam().code_, 0);
  const cv::Mat inputs[] = {same, half};
  for (int i = 0; i < 2; ++i) {
    cv::Mat want;
    cv::resize(inputs[i], want, cv::Size(40, 30), 0, 0, cv::INTER_LINEAR_EXACT);
    cv::threshold(want, want, 0, 255, cv::THRESH_BINARY);
    cv::blur(want, want, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    ASSERT_EQ(t.masks_[i].size(), cv::Size(40, 30)) << i;
    EXPECT_EQ(cv::countNonZero(t.masks_[i] != want), 0) << i;
  }
  // Only the first num_images_ masks are touched.
  EXPECT_EQ(t.masks_[2].size(), cv::Size(5, 5));
  EXPECT_EQ(t.masks_[2].at<uchar>(0, 0), 7);
}

// ---- gain compensation ----

// Seams of alternating exposure: the compensation must bring neighbours
// together at least as well as the library's gain compensator does.
TEST(GainCompensation, EqualisesAlternatingExposureLikeTheLibrary) {
  BlendTools t;
  std::vector<cv::Mat> originals;
  FillSweep(t, &originals, 5, 400, 250, {0.8, 1.2});
  t.channels_ = 3;

  auto overlap_mismatch = [&](const std::vector<cv::Mat>& frames) {
    double sum = 0;
    for (int i = 0; i + 1 < 5; ++i) {
      sum += MeanAbs(frames[i].colRange(250, 400), frames[i + 1].colRange(0, 150));
    }
    return sum / 4;
  };
  const double before = overlap_mismatch(t.images_);

  std::vector<cv::UMat> uimages, umasks;
  std::vector<std::pair<cv::UMat, uchar>> lib_masks;
  for (int i = 0; i < 5; ++i) {
    uimages.push_back(t.images_[i].getUMat(cv::ACCESS_READ).clone());
    umasks.push_back(t.masks_[i].getUMat(cv::ACCESS_READ).clone());
    lib_masks.emplace_back(umasks.back(), static_cast<uchar>(255));
  }
  cv::detail::GainCompensator lib;
  lib.feed(t.corners_, uimages, lib_masks);
  std::vector<cv::Mat> lib_frames;
  for (int i = 0; i < 5; ++i) {
    cv::UMat img = uimages[i].clone();
    lib.apply(i, t.corners_[i], img, umasks[i]);
    lib_frames.push_back(img.getMat(cv::ACCESS_READ).clone());
  }
  const double lib_after = overlap_mismatch(lib_frames);

  EXPECT_EQ(t.MLPCompensator(0.009).message_, "mlp_scale should in range [ 0.01 , 1. ]");
  ASSERT_EQ(t.MLPCompensator(0.25).code_, 0);
  const double after = overlap_mismatch(t.images_);
  EXPECT_LT(after, before * 0.3);
  EXPECT_LT(after, lib_after * 1.5 + 1.0);
  // The picture stays the picture.
  for (int i = 0; i < 5; ++i) {
    EXPECT_GT(Ncc(t.images_[i], originals[i], t.masks_[i]), 0.97) << i;
  }
}

// A full sphere of 18 frames (6 across, 3 down, overlapping, the last
// column wrapping onto the first) of alternating exposure: the compensation
// works on the turned sphere and must still pull neighbours together.
// Eighteen frames over a sphere, in three rows. In the later layouts the
// lowest row reaches below the 2:1 panorama that the frames' width makes
// (604 or 660 rows against 600): those rectangles are pushed up to end on its last
// row. Reduced by 0.32: frames of 83 x 83, a panorama of 384 x 192, rows
// at cvRound(0.32 y); the lowest row of the first layout ends exactly on
// row 192 and stays, that of the second one row further and moves up. In
// the last layout the first frame runs down the whole 720 rows (230
// reduced): taller than the panorama, it is pushed up to row 0 and cut to
// its 192 rows.
TEST(GainCompensation, FullSphereOfEighteenFrames) {
  const struct {
    int row_step, height;
    int lowest_y;  // the reduced y of the lowest row's rectangles
    int first_height;
  } layouts[] = {{170, 600, 109, 260}, {172, 604, 192 - 83, 260}, {200, 660, 192 - 83, 260},
                 {200, 720, 192 - 83, 720}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(testing::Message() << "rows every " << layout.row_step << ", first frame " << layout.first_height);
    cv::Mat sphere;
    cv::resize(WidePhoto(), sphere, cv::Size(1200, layout.height), 0, 0, cv::INTER_AREA);
    BlendTools t;
    t.num_images_ = 18;
    t.pano_width_ = 1200;
    t.channels_ = 3;
    const int fw = 260, fh = 260;
    for (int i = 0; i < 18; ++i) {
      const int col = i % 6, row = i / 6;
      const cv::Point corner(std::min(col * 200, 1200 - fw), row * layout.row_step);
      cv::Mat f = sphere(cv::Rect(corner, cv::Size(fw, i == 0 ? layout.first_height : fh))).clone();
      f.convertTo(f, CV_8U, i % 2 ? 1.2 : 0.8);
      t.images_.push_back(f);
      t.masks_.push_back(cv::Mat(f.size(), CV_8U, cv::Scalar(255)));
      t.corners_.push_back(corner);
      t.sizes_.push_back(f.size());
    }
    auto mismatch = [&]() {
      double sum = 0;
      int pairs = 0;
      for (int i = 0; i < 18; ++i) {
        for (int j = i + 1; j < 18; ++j) {
          const cv::Rect a(t.corners_[i], t.sizes_[i]), b(t.corners_[j], t.sizes_[j]);
          const cv::Rect o = a & b;
          if (o.area() < 2000) continue;
          sum += MeanAbs(t.images_[i](o - a.tl()), t.images_[j](o - b.tl()));
          ++pairs;
        }
      }
      return sum / pairs;
    };
    const double before = mismatch();
    ASSERT_EQ(t.MLPCompensator(0.32).code_, 0);
    ASSERT_EQ(t.gain_rois_.size(), 18u);
    EXPECT_EQ(t.rot_map_pos_.type(), CV_32FC2);
    EXPECT_EQ(t.rot_map_pos_.size(), cv::Size(384, 192));
    for (int i = 0; i < 18; ++i) {
      const int row = i / 6;
      const int y = row == 2 ? layout.lowest_y : cvRound(t.corners_[i].y * 0.32);
      const int h = i == 0 ? std::min(cvRound(layout.first_height * 0.32), 192) : 83;
      EXPECT_EQ(t.gain_rois_[i], cv::Rect(cvRound(t.corners_[i].x * 0.32), y, 83, h)) << i;
    }
    EXPECT_LT(mismatch(), before * 0.5);
  }
}

// A frame whose pixels land in a single column, or a single row, of the
// quarter-turned panorama has no footprint there: it is left out of the
// compensation and keeps its pixels, while the frames around it are
// corrected. The eighteen frames are those of the first layout above
// (reduced by 0.32 into a 384 x 192 panorama) with the last one replaced
// by a strip one reduced pixel wide (3 x 30 pixels) or tall (30 x 3); its
// place is searched, by the footprint rule (a turned pixel belongs to the
// frame where its source position, less the reduced corner, plus 0.5 and
// truncated, falls on the frame's mask), for a footprint one column wide
// and several rows tall, or one row tall and several columns wide.
TEST(GainCompensation, AFrameLandingInOneColumnOrRowOfTheTurnedPanoramaIsLeftOut) {
  const double s = 0.32;
  const cv::Size pano(384, 192);
  cv::Mat turn;
  BlenderUtils::GenRotationMap(0.f, static_cast<float>(CV_PI / 2), 0.f, pano, turn);
  for (const bool column : {true, false}) {
    SCOPED_TRACE(column ? "one column" : "one row");
    const cv::Size strip = column ? cv::Size(3, 30) : cv::Size(30, 3);
    const cv::Size reduced(cvRound(strip.width * s), cvRound(strip.height * s));
    // Footprint bounds per reduced corner, every turned pixel entered at
    // the few corners that take it in.
    const cv::Size corners(pano.width + 2, pano.height + 2);
    cv::Mat_<int> kmin(corners, 100000), kmax(corners, -1), jmin(corners, 100000), jmax(corners, -1);
    for (int j = 0; j < pano.height; ++j) {
      for (int k = 0; k < pano.width; ++k) {
        const cv::Vec2f src = turn.at<cv::Vec2f>(j, k);
        for (int cy = static_cast<int>(std::floor(src[1] + 0.5f - reduced.height)); cy <= std::ceil(src[1] + 1.5f); ++cy) {
          for (int cx = static_cast<int>(std::floor(src[0] + 0.5f - reduced.width)); cx <= std::ceil(src[0] + 1.5f); ++cx) {
            if (cx < 0 || cy < 0 || cx >= corners.width || cy >= corners.height) continue;
            const int u = static_cast<int>(src[0] - cx + 0.5f), v = static_cast<int>(src[1] - cy + 0.5f);
            if (u < 0 || v < 0 || u >= reduced.width || v >= reduced.height) continue;
            kmin(cy, cx) = std::min(kmin(cy, cx), k);
            kmax(cy, cx) = std::max(kmax(cy, cx), k);
            jmin(cy, cx) = std::min(jmin(cy, cx), j);
            jmax(cy, cx) = std::max(jmax(cy, cx), j);
          }
        }
      }
    }
    cv::Point place(-1, -1);
    for (int x = 0; x + strip.width <= 1200 && place.x < 0; ++x) {
      for (int y = 0; y + strip.height <= 600 && place.x < 0; ++y) {
        const int cx = cvRound(x * s), cy = cvRound(y * s);
        if (cx + reduced.width > pano.width || kmax(cy, cx) < 0) continue;
        const bool one_column = kmax(cy, cx) == kmin(cy, cx) && jmax(cy, cx) > jmin(cy, cx);
        const bool one_row = jmax(cy, cx) == jmin(cy, cx) && kmax(cy, cx) > kmin(cy, cx);
        if (column ? one_column : one_row) place = cv::Point(x, y);
      }
    }
    ASSERT_GE(place.x, 0) << "no place gives such a footprint";
    cv::Mat sphere;
    cv::resize(WidePhoto(), sphere, cv::Size(1200, 600), 0, 0, cv::INTER_AREA);
    BlendTools t;
    t.num_images_ = 18;
    t.pano_width_ = 1200;
    t.channels_ = 3;
    for (int i = 0; i < 18; ++i) {
      const cv::Point corner = i == 17 ? place : cv::Point(std::min(i % 6 * 200, 1200 - 260), i / 6 * 170);
      cv::Mat f = sphere(cv::Rect(corner, i == 17 ? strip : cv::Size(260, 260))).clone();
      f.convertTo(f, CV_8U, i % 2 ? 1.2 : 0.8);
      t.images_.push_back(f);
      t.masks_.push_back(cv::Mat(f.size(), CV_8U, cv::Scalar(255)));
      t.corners_.push_back(corner);
      t.sizes_.push_back(f.size());
    }
    const std::vector<cv::Mat> before = [&t] {
      std::vector<cv::Mat> v;
      for (const cv::Mat& m : t.images_) v.push_back(m.clone());
      return v;
    }();
    ASSERT_EQ(t.MLPCompensator(s).code_, 0);
    ASSERT_EQ(t.rot_map_pos_.size(), pano);
    EXPECT_EQ(cv::norm(t.images_[17], before[17], cv::NORM_INF), 0) << "strip at " << place;
    for (int i = 1; i < 17; i += 2) EXPECT_GT(cv::norm(t.images_[i], before[i], cv::NORM_INF), 0) << i;
  }
}

// A frame as wide as the whole panorama (the top cap of a full sphere)
// reaches the quarter-turned panorama across its own left and right edges,
// which are neighbours on the sphere; the compensation must join them there
// as the sphere does. The scene has one sharp edge at the cap's middle
// column and one at its left and right edges (where the sphere closes),
// and the frames differ by exposure alone (0.8 and 1.2), so the cap's gain
// is a smooth field: from column to column it changes by well under 1 %.
// Treating the cap's left and right edges as ends instead (clamped or
// reflected) bends the gain near them by more than 1 % per column.
TEST(GainCompensation, ACapAsWideAsThePanoramaIsJoinedAcrossItsEdges) {
  cv::Mat sphere(600, 1200, CV_8UC3);
  for (int y = 0; y < sphere.rows; ++y) {
    for (int x = 0; x < sphere.cols; ++x) {
      const double lat = CV_PI * (y + 0.5) / sphere.rows;
      const double base = x < 600 ? 170 : 80;
      sphere.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(base + 10 * std::cos(2 * lat)),
                                             cv::saturate_cast<uchar>(base - 20 + 10 * std::sin(lat)),
                                             cv::saturate_cast<uchar>(base + 15 * std::sin(lat)));
    }
  }
  BlendTools t;
  t.num_images_ = 18;
  t.pano_width_ = 1200;
  t.channels_ = 3;
  for (int i = 0; i < 18; ++i) {
    const int col = i % 6, row = i / 6;
    const cv::Point corner = i == 0 ? cv::Point(0, 0) : cv::Point(std::min(col * 200, 1200 - 260), row * 170);
    cv::Mat f = sphere(cv::Rect(corner, i == 0 ? cv::Size(1200, 260) : cv::Size(260, 260))).clone();
    f.convertTo(f, CV_8U, i % 2 ? 1.2 : 0.8);
    t.images_.push_back(f);
    t.masks_.push_back(cv::Mat(f.size(), CV_8U, cv::Scalar(255)));
    t.corners_.push_back(corner);
    t.sizes_.push_back(f.size());
  }
  const cv::Mat before = t.images_[0].clone();
  ASSERT_EQ(t.MLPCompensator(0.32).code_, 0);
  ASSERT_EQ(t.rot_map_pos_.cols, cvRound(1200 * 0.32)) << "the cap is as wide as the turned panorama";
  // The cap's gain as the correction applied it, (after + 255) / (before +
  // 255), averaged over each column's rows and channels.
  cv::Mat a, b, g, col;
  t.images_[0].convertTo(a, CV_32F);
  before.convertTo(b, CV_32F);
  cv::divide(a + cv::Scalar::all(255), b + cv::Scalar::all(255), g);
  cv::reduce(g.reshape(1, g.rows), col, 0, cv::REDUCE_AVG, CV_64F);
  std::vector<double> gain(g.cols);
  for (int x = 0; x < g.cols; ++x) gain[x] = (col.at<double>(0, 3 * x) + col.at<double>(0, 3 * x + 1) + col.at<double>(0, 3 * x + 2)) / 3;
  for (int x = 0; x + 1 < g.cols; ++x) EXPECT_LT(std::fabs(gain[x + 1] - gain[x]), 0.006) << "columns " << x << " and " << x + 1;
}

// ---- shared helpers ----

TEST(BlenderUtilsTest, QuarterTurnsUndoEachOther) {
  cv::Mat pano;
  cv::resize(WidePhoto(), pano, cv::Size(400, 200), 0, 0, cv::INTER_AREA);
  pano.convertTo(pano, CV_32FC3);
  cv::Mat pos, neg;
  BlenderUtils::GenRotationMap(0.f, static_cast<float>(CV_PI / 2), 0.f, pano.size(), pos);
  BlenderUtils::GenRotationMap(0.f, static_cast<float>(-CV_PI / 2), 0.f, pano.size(), neg);
  cv::Mat turned = pano.clone();
  BlenderUtils::RemapOnPano(turned, pos, cv::Point(0, 0), 1, cv::BORDER_REFLECT);
  EXPECT_GT(MeanAbs(turned, pano), 10.0) << "a quarter turn moves the picture";
  BlenderUtils::RemapOnPano(turned, neg, cv::Point(0, 0), 1, cv::BORDER_REFLECT);
  cv::Mat a, b;
  pano.convertTo(a, CV_8UC3);
  turned.convertTo(b, CV_8UC3);
  cv::Mat inner = cv::Mat::zeros(pano.size(), CV_8U);
  inner(cv::Rect(20, 30, 360, 140)).setTo(255);
  EXPECT_GT(Ncc(a, b, inner), 0.9);
  cv::Mat id;
  BlenderUtils::GenRotMat(0, 0, 0, id);
  EXPECT_LT(cv::norm(id, cv::Mat::eye(3, 3, CV_32F)), 1e-6);
}

TEST(BlenderUtilsTest, ReconstructionFromGradientsGivesThePicture) {
  cv::Mat g;
  cv::cvtColor(WidePhoto()(cv::Rect(0, 0, 301, 201)), g, cv::COLOR_BGR2GRAY);
  cv::Mat f;
  g.convertTo(f, CV_32F);
  cv::Mat right = cv::Mat::zeros(f.size(), CV_32F), down = right.clone(), left = right.clone(), up = right.clone();
  right.colRange(0, f.cols - 1) = f.colRange(1, f.cols) - f.colRange(0, f.cols - 1);
  down.rowRange(0, f.rows - 1) = f.rowRange(1, f.rows) - f.rowRange(0, f.rows - 1);
  left.colRange(1, f.cols) = f.colRange(1, f.cols) - f.colRange(0, f.cols - 1);
  up.rowRange(1, f.rows) = f.rowRange(1, f.rows) - f.rowRange(0, f.rows - 1);
  std::vector<cv::Mat> in = {f * 0.2f + 20.f, right, down, left, up};
  cv::Mat out;
  ASSERT_EQ(BlenderUtils::MLPBlender(in, out).code_, 0);
  ASSERT_EQ(out.size(), f.size());
  double lo = 0;
  cv::minMaxLoc(out, &lo);
  EXPECT_GE(lo, 0.0);
  cv::Mat o8, f8;
  out.convertTo(o8, CV_8U);
  cv::cvtColor(o8, o8, cv::COLOR_GRAY2BGR);
  cv::cvtColor(g, f8, cv::COLOR_GRAY2BGR);
  EXPECT_GT(Ncc(o8, f8, cv::Mat(f.size(), CV_8U, cv::Scalar(255))), 0.98);

  std::vector<cv::Mat> four(in.begin(), in.begin() + 4);
  EXPECT_EQ(BlenderUtils::MLPBlender(four, out).message_, "mlp_in.size() != 5");
}

TEST(BlenderUtilsTest, TheRebuildPadsEitherSideAloneAndOtherwiseWorksOnTheCallersPlanes) {
  // 64 columns are already a transform size (twice 32); 63 are not, and an odd row count never is.
  struct PadCase {
    int rows, cols;
    bool padded;
  };
  for (const PadCase& c : {PadCase{33, 64, true}, PadCase{32, 63, true}, PadCase{33, 63, true}, PadCase{32, 64, false}}) {
    std::vector<cv::Mat> in(5), before(5);
    cv::RNG rng(static_cast<uint64_t>(c.rows * c.cols));
    for (int k = 0; k < 5; ++k) {
      in[k].create(c.rows, c.cols, CV_32F);
      rng.fill(in[k], cv::RNG::UNIFORM, 1, 50);
      before[k] = in[k].clone();
    }
    cv::Mat out;
    ASSERT_EQ(BlenderUtils::MLPBlender(in, out).code_, 0);
    EXPECT_EQ(out.size(), cv::Size(c.cols, c.rows));
    if (c.padded) {
      for (int k = 0; k < 5; ++k) EXPECT_EQ(cv::norm(in[k], before[k], cv::NORM_INF), 0.0) << c.rows << "x" << c.cols;
    } else {
      // The gradients that would wrap round are cleared in the caller's own planes.
      EXPECT_EQ(cv::countNonZero(in[2].row(c.rows - 1)), 0);
      EXPECT_EQ(cv::countNonZero(in[4].row(0)), 0);
      EXPECT_EQ(cv::countNonZero(in[1].col(c.cols - 1)), 0);
      EXPECT_EQ(cv::countNonZero(in[3].col(0)), 0);
      EXPECT_EQ(cv::norm(in[0], before[0], cv::NORM_INF), 0.0);
    }
  }
}

TEST(BlenderUtilsTest, MaskedMeanRunsInPlaceOnEveryShape) {
  struct BlurCase {
    int rows, cols, k;
  };
  const BlurCase cases[] = {{6, 1, 3}, {1, 7, 3}, {5, 4, 3}, {5, 6, 4}, {4, 4, 1}, {3, 3, 0}};
  for (const BlurCase& c : cases) {
    cv::Mat img(c.rows, c.cols, CV_32FC3), mask(c.rows, c.cols, CV_8U);
    cv::RNG rng(static_cast<uint64_t>(c.rows * 100 + c.cols * 10 + c.k));
    rng.fill(img, cv::RNG::UNIFORM, 0, 100);
    rng.fill(mask, cv::RNG::UNIFORM, 0, 3);  // about a third of the pixels left out
    cv::Mat got = img.clone();
    BlenderUtils::BlurBGRWithMask(got, mask, got, c.k);
    flowtest::ScratchDir dir;
    {
      std::ofstream i(dir.file("img.f32"), std::ios::binary);
      i.write(reinterpret_cast<const char*>(img.data), static_cast<std::streamsize>(img.total() * img.elemSize()));
      std::ofstream m(dir.file("mask.u8"), std::ios::binary);
      m.write(reinterpret_cast<const char*>(mask.data), static_cast<std::streamsize>(mask.total()));
    }
    std::ostringstream args;
    args << R"({"blur":)" << c.k << R"(,"rows":)" << c.rows << R"(,"cols":)" << c.cols << "}";
    ASSERT_TRUE(flowtest::RunOracle(std::string(VEYRA_EFS_BLEND_TEST_DIR) + "/gain_oracle.py", dir, args.str()));
    cv::Mat want(c.rows, c.cols, CV_32FC3);
    std::ifstream f(dir.file("out.f32"), std::ios::binary);
    f.read(reinterpret_cast<char*>(want.data), static_cast<std::streamsize>(want.total() * want.elemSize()));
    ASSERT_TRUE(f.good());
    EXPECT_LT(cv::norm(got, want, cv::NORM_INF), 1e-4) << c.rows << "x" << c.cols << " k " << c.k;
  }
}

TEST(BlenderUtilsTest, GainMapsFilterByTheFrameCount) {
  // One frame of single-channel images, whose gain map comes back unapplied; the other frames are empty.
  const cv::Size pano_size(60, 40), frame_size(32, 24);
  const cv::Point corner(10, 8);
  cv::Mat pano(pano_size, CV_32FC3), warped(frame_size, CV_32FC3);
  cv::RNG rng(17);
  rng.fill(pano, cv::RNG::UNIFORM, 60, 200);
  rng.fill(warped, cv::RNG::UNIFORM, 60, 200);
  cv::Mat mask(frame_size, CV_8U, cv::Scalar(255));
  mask.colRange(0, 6).setTo(0);
  mask(cv::Rect(20, 10, 3, 3)).setTo(0);
  struct GainCase {
    int n, i;
  };
  // The ends of each full sphere's middle frames (3 x 3 filter) and their
  // neighbours outside it (5 x 5).
  for (const GainCase& c : {GainCase{2, 1}, GainCase{7, 0}, GainCase{18, 0}, GainCase{18, 10}, GainCase{26, 12},
                            GainCase{18, 7}, GainCase{18, 8}, GainCase{18, 12}, GainCase{18, 13}, GainCase{25, 9},
                            GainCase{25, 10}, GainCase{25, 16}, GainCase{25, 17}, GainCase{26, 9}, GainCase{26, 10},
                            GainCase{26, 17}, GainCase{26, 18}}) {
    std::vector<cv::Point> corners(static_cast<size_t>(c.n), corner);
    std::vector<cv::Mat> layers(static_cast<size_t>(c.n)), masks(static_cast<size_t>(c.n));
    layers[static_cast<size_t>(c.i)] = warped.clone();
    masks[static_cast<size_t>(c.i)] = mask.clone();
    std::vector<cv::Mat> images(static_cast<size_t>(c.n), cv::Mat(frame_size, CV_8UC1, cv::Scalar(90)));
    std::vector<cv::Mat> gains;
    BlenderUtils::CalcuGainedImages(corners, layers, masks, pano, images, gains, cv::noArray(), {});
    ASSERT_EQ(gains.size(), static_cast<size_t>(c.n));
    const cv::Mat& got = gains[static_cast<size_t>(c.i)];
    ASSERT_EQ(got.size(), frame_size) << c.n;
    ASSERT_EQ(got.type(), CV_32FC3);

    flowtest::ScratchDir dir;
    {
      std::ofstream p(dir.file("pano.f32"), std::ios::binary);
      p.write(reinterpret_cast<const char*>(pano.data), static_cast<std::streamsize>(pano.total() * pano.elemSize()));
      std::ofstream w(dir.file("warped.f32"), std::ios::binary);
      w.write(reinterpret_cast<const char*>(warped.data),
              static_cast<std::streamsize>(warped.total() * warped.elemSize()));
      std::ofstream m(dir.file("mask.u8"), std::ios::binary);
      m.write(reinterpret_cast<const char*>(mask.data), static_cast<std::streamsize>(mask.total()));
    }
    std::ostringstream args;
    args << R"({"n":)" << c.n << R"(,"i":)" << c.i << R"(,"corner":[)" << corner.x << "," << corner.y
         << R"(],"pano_rows":)" << pano.rows << R"(,"pano_cols":)" << pano.cols << R"(,"rows":)" << frame_size.height
         << R"(,"cols":)" << frame_size.width << "}";
    ASSERT_TRUE(flowtest::RunOracle(std::string(VEYRA_EFS_BLEND_TEST_DIR) + "/gain_oracle.py", dir, args.str()));
    cv::Mat want(frame_size, CV_32FC3);
    std::ifstream f(dir.file("gain.f32"), std::ios::binary);
    f.read(reinterpret_cast<char*>(want.data), static_cast<std::streamsize>(want.total() * want.elemSize()));
    ASSERT_TRUE(f.good());
    EXPECT_LT(cv::norm(got, want, cv::NORM_INF), 1e-4) << c.n << " frames, frame " << c.i;
  }
}

// The gain maps of frames of several kinds, applied in place, against the
// map computed from its description and resized by the image library:
// 8-bit frames take each channel's own gain, 16-bit ones the first
// channel's for all three with a bias of 16, a fourth channel stays, and a
// frame as wide as the panorama of a full sphere is filtered round its
// edges.
TEST(BlenderUtilsTest, GainMapsAreAppliedToEachKindOfFrame) {
  struct ApplyCase {
    int n, i, type;
    cv::Size frame, image;
    cv::Point corner;
  };
  const cv::Size pano_size(60, 40);
  const ApplyCase cases[] = {
      {2, 1, CV_8UC3, {32, 24}, {64, 47}, {10, 8}},
      {7, 0, CV_16UC3, {32, 24}, {32, 24}, {10, 8}},
      {2, 0, CV_8UC4, {32, 24}, {40, 30}, {4, 3}},
      {18, 3, CV_8UC3, {60, 24}, {60, 24}, {0, 8}},
      {18, 9, CV_16UC3, {60, 24}, {120, 48}, {0, 16}},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " frames, frame " << c.i << ", type " << c.type);
    cv::RNG rng(static_cast<uint64_t>(c.n * 31 + c.i));
    cv::Mat pano(pano_size, CV_32FC3), warped(c.frame, CV_32FC3);
    rng.fill(pano, cv::RNG::UNIFORM, 40, 220);
    rng.fill(warped, cv::RNG::UNIFORM, 40, 220);
    cv::Mat mask(c.frame, CV_8U, cv::Scalar(255));
    mask.colRange(c.frame.width - 5, c.frame.width).setTo(0);
    mask(cv::Rect(12, 6, 4, 3)).setTo(0);
    cv::Mat frame(c.image, c.type);
    const bool wide = CV_MAT_DEPTH(c.type) == CV_16U;
    rng.fill(frame, cv::RNG::UNIFORM, 0, wide ? 65536 : 256);

    std::vector<cv::Point> corners(static_cast<size_t>(c.n), c.corner);
    std::vector<cv::Mat> layers(static_cast<size_t>(c.n)), masks(static_cast<size_t>(c.n));
    layers[static_cast<size_t>(c.i)] = warped.clone();
    masks[static_cast<size_t>(c.i)] = mask.clone();
    std::vector<cv::Mat> images(static_cast<size_t>(c.n));
    for (cv::Mat& m : images) m = cv::Mat(c.image, c.type, cv::Scalar::all(77));
    images[static_cast<size_t>(c.i)] = frame.clone();
    std::vector<cv::Mat> gains;
    BlenderUtils::CalcuGainedImages(corners, layers, masks, pano, images, gains, cv::noArray(), {});
    EXPECT_TRUE(gains.empty()) << "gain maps are returned only for single-channel frames";
    for (int j = 0; j < c.n; ++j) {
      if (j == c.i) continue;
      EXPECT_EQ(cv::norm(images[static_cast<size_t>(j)], cv::Mat(c.image, c.type, cv::Scalar::all(77)), cv::NORM_INF),
                0.0)
          << "a frame without a warped image is left alone: " << j;
    }

    flowtest::ScratchDir dir;
    flowtest::WriteRaw(dir.file("pano.f32"), pano);
    flowtest::WriteRaw(dir.file("warped.f32"), warped);
    flowtest::WriteRaw(dir.file("mask.u8"), mask);
    flowtest::WriteRaw(dir.file("frame.raw"), frame);
    std::ostringstream args;
    args << R"({"n":)" << c.n << R"(,"i":)" << c.i << R"(,"corner":[)" << c.corner.x << "," << c.corner.y
         << R"(],"pano_rows":)" << pano.rows << R"(,"pano_cols":)" << pano.cols << R"(,"rows":)" << c.frame.height
         << R"(,"cols":)" << c.frame.width << R"(,"bias":)" << (c.type == CV_16UC3 ? 16 : 255)
         << R"(,"apply":{"depth":)" << (wide ? 16 : 8) << R"(,"channels":)" << CV_MAT_CN(c.type) << R"(,"rows":)"
         << c.image.height << R"(,"cols":)" << c.image.width << "}}";
    ASSERT_TRUE(flowtest::RunOracle(std::string(VEYRA_EFS_BLEND_TEST_DIR) + "/gain_oracle.py", dir, args.str()));
    cv::Mat want(c.image, c.type);
    std::ifstream f(dir.file("applied.raw"), std::ios::binary);
    f.read(reinterpret_cast<char*>(want.data), static_cast<std::streamsize>(want.total() * want.elemSize()));
    ASSERT_TRUE(f.good());
    // The oracle sums its windows in double: a value on a rounding edge may
    // come out one step apart.
    EXPECT_LE(cv::norm(images[static_cast<size_t>(c.i)], want, cv::NORM_INF), 1.0);
    cv::Mat diff;
    cv::absdiff(images[static_cast<size_t>(c.i)], want, diff);
    EXPECT_LE(cv::countNonZero(diff.reshape(1)), static_cast<int>(want.total() * want.channels()) / 100);
  }
}

// Single-channel frames of a full sphere with a turning table: each gain
// map comes back turned through its frame's region of the table (by the
// image library's remap in the reference), and a frame without a warped
// image gets a map of ones of its region's size.
TEST(BlenderUtilsTest, GainMapsOfAFullSphereAreTurnedThroughTheTable) {
  struct TurnCase {
    int i;
    cv::Size frame;
    cv::Point corner;
    cv::Rect roi;
  };
  const cv::Size pano_size(60, 40);
  cv::Mat table;
  BlenderUtils::GenRotationMap(0.f, static_cast<float>(-CV_PI / 2), 0.f, pano_size, table);
  const TurnCase cases[] = {{2, {32, 24}, {10, 8}, {5, 4, 30, 20}}, {9, {60, 24}, {0, 8}, {12, 10, 41, 27}}};
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.i);
    const int n = 18;
    cv::RNG rng(static_cast<uint64_t>(c.i + 100));
    cv::Mat pano(pano_size, CV_32FC3), warped(c.frame, CV_32FC3);
    rng.fill(pano, cv::RNG::UNIFORM, 40, 220);
    rng.fill(warped, cv::RNG::UNIFORM, 40, 220);
    cv::Mat mask(c.frame, CV_8U, cv::Scalar(255));
    mask(cv::Rect(3, 2, 6, 5)).setTo(0);
    std::vector<cv::Point> corners(n, c.corner);
    std::vector<cv::Mat> layers(n), masks(n);
    layers[static_cast<size_t>(c.i)] = warped.clone();
    masks[static_cast<size_t>(c.i)] = mask.clone();
    std::vector<cv::Rect> rois(n, cv::Rect(1, 2, 7, 5));
    rois[static_cast<size_t>(c.i)] = c.roi;
    std::vector<cv::Mat> images(n, cv::Mat(c.frame, CV_8UC1, cv::Scalar(90)));
    std::vector<cv::Mat> gains;
    BlenderUtils::CalcuGainedImages(corners, layers, masks, pano, images, gains, table, rois);
    ASSERT_EQ(gains.size(), static_cast<size_t>(n));
    const cv::Mat& got = gains[static_cast<size_t>(c.i)];
    ASSERT_EQ(got.size(), c.roi.size());
    ASSERT_EQ(got.type(), CV_32FC3);
    const size_t other = c.i == 2 ? 0 : 17;
    ASSERT_EQ(gains[other].size(), cv::Size(7, 5));
    ASSERT_EQ(gains[other].type(), CV_32FC3);
    EXPECT_EQ(cv::norm(gains[other], cv::Mat(5, 7, CV_32FC3, cv::Scalar::all(1.0)), cv::NORM_INF), 0.0);

    flowtest::ScratchDir dir;
    flowtest::WriteRaw(dir.file("pano.f32"), pano);
    flowtest::WriteRaw(dir.file("warped.f32"), warped);
    flowtest::WriteRaw(dir.file("mask.u8"), mask);
    flowtest::WriteRaw(dir.file("map.f32"), table(c.roi));
    std::ostringstream args;
    args << R"({"n":)" << n << R"(,"i":)" << c.i << R"(,"corner":[)" << c.corner.x << "," << c.corner.y
         << R"(],"pano_rows":)" << pano.rows << R"(,"pano_cols":)" << pano.cols << R"(,"rows":)" << c.frame.height
         << R"(,"cols":)" << c.frame.width << R"(,"map":{"rows":)" << c.roi.height << R"(,"cols":)" << c.roi.width
         << R"(,"table_cols":)" << table.cols << "}}";
    ASSERT_TRUE(flowtest::RunOracle(std::string(VEYRA_EFS_BLEND_TEST_DIR) + "/gain_oracle.py", dir, args.str()));
    cv::Mat want(c.roi.size(), CV_32FC3);
    std::ifstream f(dir.file("gain.f32"), std::ios::binary);
    f.read(reinterpret_cast<char*>(want.data), static_cast<std::streamsize>(want.total() * want.elemSize()));
    ASSERT_TRUE(f.good());
    EXPECT_LT(cv::norm(got, want, cv::NORM_INF), 1e-4);
  }
}

// The masked mean that joins the left and right edges: the image widened
// by half the kernel's width from its other edge, filtered, and cut back.
// The kernel's height is never read.
TEST(BlenderUtilsTest, WrappedMaskedMeanJoinsTheLeftAndRightEdges) {
  struct WrapCase {
    int rows, cols;
    cv::Size ksize;
  };
  const WrapCase cases[] = {{7, 12, {3, 3}}, {6, 9, {5, 1}}, {5, 10, {4, 9}}, {4, 3, {5, 5}}};
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " kernel " << c.ksize);
    cv::Mat img(c.rows, c.cols, CV_32FC3), mask(c.rows, c.cols, CV_8U);
    cv::RNG rng(static_cast<uint64_t>(c.rows * 100 + c.cols * 10 + c.ksize.width));
    rng.fill(img, cv::RNG::UNIFORM, 0, 100);
    rng.fill(mask, cv::RNG::UNIFORM, 0, 3);
    cv::Mat got = img.clone();
    BlenderUtils::ExtendBlur(c.ksize, got, mask);
    ASSERT_EQ(got.size(), img.size());
    flowtest::ScratchDir dir;
    flowtest::WriteRaw(dir.file("img.f32"), img);
    flowtest::WriteRaw(dir.file("mask.u8"), mask);
    std::ostringstream args;
    args << R"({"wrapblur":)" << c.ksize.width << R"(,"rows":)" << c.rows << R"(,"cols":)" << c.cols << "}";
    ASSERT_TRUE(flowtest::RunOracle(std::string(VEYRA_EFS_BLEND_TEST_DIR) + "/gain_oracle.py", dir, args.str()));
    cv::Mat want(c.rows, c.cols, CV_32FC3);
    std::ifstream f(dir.file("out.f32"), std::ios::binary);
    f.read(reinterpret_cast<char*>(want.data), static_cast<std::streamsize>(want.total() * want.elemSize()));
    ASSERT_TRUE(f.good());
    EXPECT_LT(cv::norm(got, want, cv::NORM_INF), 1e-4);
    cv::Mat plain = img.clone();
    BlenderUtils::BlurBGRWithMask(plain, mask, plain, c.ksize.width);
    EXPECT_GT(cv::norm(got, plain, cv::NORM_INF), 1e-3) << "the edges see the other side";
  }
}

// The rotation matrix of three angles against scipy's composition of
// rotations about X by -a, Y by +b and Z by -c, in that order.
TEST(BlenderUtilsTest, RotationMatrixOfThreeAnglesAgreesWithScipy) {
  const float angles[][3] = {{0.3f, -0.7f, 1.1f}, {1.2f, 0.f, 0.f}, {0.f, 0.9f, 0.f}, {0.f, 0.f, -2.1f},
                             {-2.5f, 1.4f, 0.6f}};
  std::ostringstream args;
  args << R"({"rotation":[)";
  for (size_t k = 0; k < std::size(angles); ++k) {
    args << (k ? "," : "") << "[" << angles[k][0] << "," << angles[k][1] << "," << angles[k][2] << "]";
  }
  args << "]}";
  flowtest::ScratchDir dir;
  ASSERT_TRUE(flowtest::RunOracle(std::string(VEYRA_EFS_BLEND_TEST_DIR) + "/gain_oracle.py", dir, args.str()));
  const std::vector<double> want = flowtest::ReadDoubles(dir.file("rot.f64"));
  ASSERT_EQ(want.size(), 9 * std::size(angles));
  for (size_t k = 0; k < std::size(angles); ++k) {
    cv::Mat R;
    BlenderUtils::GenRotMat(angles[k][0], angles[k][1], angles[k][2], R);
    ASSERT_EQ(R.type(), CV_32F);
    ASSERT_EQ(R.size(), cv::Size(3, 3));
    for (int e = 0; e < 9; ++e) {
      EXPECT_NEAR(R.at<float>(e / 3, e % 3), want[9 * k + static_cast<size_t>(e)], 1e-5) << k << " element " << e;
    }
  }
}

// The four differences of a horizontal ramp of step 1 (and a vertical one
// of step 2) inside the mask: right and left differences are 1, down and
// up 2, and the row ends keep 0, except that frames 0, 8 and 13 of a full
// sphere of 18 wrap around their row. Pixels outside the mask keep 0.
TEST(BlenderUtilsTest, DirectionalDifferencesOfARampInsideTheMask) {
  for (const int frames : {1, 18}) {
    SCOPED_TRACE(frames);
    std::vector<std::vector<cv::Mat>> layers(5, std::vector<cv::Mat>(static_cast<size_t>(frames)));
    std::vector<cv::Mat> masks(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
      cv::Mat ramp(3, 4, CV_32FC3);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) ramp.at<cv::Vec3f>(y, x) = cv::Vec3f(x + 2.0f * y, 10 + x + 2.0f * y, 0);
      layers[0][i] = ramp;
      for (int k = 1; k < 5; ++k) layers[k][i] = cv::Mat::zeros(3, 4, CV_32FC3);
      masks[i] = cv::Mat(3, 4, CV_8U, cv::Scalar(255));
      masks[i].at<uchar>(1, 1) = 0;
    }
    BlenderUtils::Calcu4DirGrad(masks, layers);
    for (int i = 0; i < frames; ++i) {
      SCOPED_TRACE(i);
      const bool wrap = frames == 18 && (i == 0 || i == 8 || i == 13);
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
          const bool in = !(y == 1 && x == 1);
          const float right = !in ? 0.0f : x < 3 ? 1.0f : wrap ? -3.0f : 0.0f;
          const float left = !in ? 0.0f : x > 0 ? 1.0f : wrap ? -3.0f : 0.0f;
          const float down = in && y < 2 ? 2.0f : 0.0f;
          const float up = in && y > 0 ? 2.0f : 0.0f;
          EXPECT_EQ(layers[1][i].at<cv::Vec3f>(y, x), cv::Vec3f(right, right, 0)) << x << "," << y;
          EXPECT_EQ(layers[2][i].at<cv::Vec3f>(y, x), cv::Vec3f(down, down, 0)) << x << "," << y;
          EXPECT_EQ(layers[3][i].at<cv::Vec3f>(y, x), cv::Vec3f(left, left, 0)) << x << "," << y;
          EXPECT_EQ(layers[4][i].at<cv::Vec3f>(y, x), cv::Vec3f(up, up, 0)) << x << "," << y;
        }
      }
    }
  }
}

// Two overlapping frames with full masks: their mean where both lie, each
// alone elsewhere, 0 where neither does; the corners are panorama
// coordinates as they stand, and eighteen frames make a 2:1 panorama.
TEST(BlenderUtilsTest, MaskWeightedMeanOfPlacedFrames) {
  std::vector<cv::Mat> images = {cv::Mat(2, 3, CV_32FC3, cv::Scalar(10, 20, 30)),
                                 cv::Mat(2, 3, CV_32FC3, cv::Scalar(30, 40, 50))};
  std::vector<cv::Mat> masks = {cv::Mat(2, 3, CV_8U, cv::Scalar(255)), cv::Mat(2, 3, CV_8U, cv::Scalar(255))};
  std::vector<cv::Point> corners = {{1, 1}, {3, 2}};
  cv::Mat dst;
  BlenderUtils::InnerTemplateBlend(images, masks, corners, dst);
  // The extent runs from (1, 1) to (6, 4): 5 x 3, read from (0, 0).
  ASSERT_EQ(dst.size(), cv::Size(5, 3));
  ASSERT_EQ(dst.type(), CV_32FC3);
  EXPECT_EQ(dst.at<cv::Vec3f>(0, 0), cv::Vec3f(0, 0, 0));
  EXPECT_EQ(dst.at<cv::Vec3f>(1, 1), cv::Vec3f(10, 20, 30));
  EXPECT_EQ(dst.at<cv::Vec3f>(2, 3), cv::Vec3f(20, 30, 40));
  EXPECT_EQ(dst.at<cv::Vec3f>(2, 4), cv::Vec3f(30, 40, 50));
  EXPECT_EQ(dst.at<cv::Vec3f>(1, 4), cv::Vec3f(0, 0, 0));
  // A mask of 85 weighs a third of one of 255.
  masks[0].at<uchar>(1, 2) = 85;
  BlenderUtils::InnerTemplateBlend(images, masks, corners, dst);
  const cv::Vec3f third = dst.at<cv::Vec3f>(2, 3);
  EXPECT_NEAR(third[0], 25, 1e-4);
  EXPECT_NEAR(third[1], 35, 1e-4);
  EXPECT_NEAR(third[2], 45, 1e-4);

  std::vector<cv::Mat> many(18, cv::Mat(2, 3, CV_32FC3, cv::Scalar(1, 1, 1)));
  std::vector<cv::Mat> many_masks(18, cv::Mat(2, 3, CV_8U, cv::Scalar(255)));
  std::vector<cv::Point> many_corners(18, cv::Point(0, 0));
  many_corners[17] = cv::Point(7, 0);
  BlenderUtils::InnerTemplateBlend(many, many_masks, many_corners, dst);
  EXPECT_EQ(dst.size(), cv::Size(10, 5));
}

TEST(BlenderUtilsTest, LaplacePyramidCollapsesToTheInput) {
  cv::Mat img = WidePhoto()(cv::Rect(0, 0, 257, 190)).clone();
  std::vector<cv::Mat> pyr;
  BlenderUtils::CreateLaplacePyr(img, 4, pyr);
  ASSERT_EQ(pyr.size(), 5u);
  cv::Mat acc = pyr[4];
  for (int k = 3; k >= 0; --k) {
    cv::Mat up;
    cv::resize(acc, up, pyr[k].size(), 0, 0, cv::INTER_LINEAR);
    acc = up + pyr[k];
  }
  cv::Mat f;
  img.convertTo(f, CV_32F);
  EXPECT_LT(cv::norm(acc, f, cv::NORM_INF), 4.0);
}

// ---- the facade ----

TEST(Facade, RefusesEverythingBeforeOpen) {
  ElasticBlender b;
  crv::testing::LogCapture log;
  cv::Mat pano, pan, tilt;
  const std::pair<const char*, vxc::aError> ops[] = {
      {"SetPixelFormat", b.SetPixelFormat(vxc::BGR24)}, {"SetPitchOffset", b.SetPitchOffset(3.f)},
      {"SetTVKFov", b.SetTVKFov(67.3f, false)},         {"Init", b.Init()},
      {"Feed", b.Feed(cv::Mat(4, 4, CV_8UC3))},         {"Blend", b.Blend(pano, false)},
      {"SetProgressCallBack", b.SetProgressCallBack([](float) {})},
  };
  for (const auto& op : ops) {
    EXPECT_EQ(op.second.code_, -11) << op.first;
    EXPECT_EQ(op.second.message_, "!impl_") << op.first;
    EXPECT_EQ(op.second.module_, "vxc") << op.first;
    EXPECT_TRUE(log.ContainsError(std::string("vxc: ") + op.first + ": !impl_")) << op.first;
  }
  EXPECT_EQ(b.GetBlendId(0), 0);
  EXPECT_TRUE(log.ContainsError("vxc: GetBlendId: !impl_"));
  b.GetPanoAngleMap(pan, tilt);
  EXPECT_TRUE(pan.empty());
  EXPECT_TRUE(log.ContainsError("vxc: GetPanoAngleMap: !impl_"));
  const std::vector<cv::Point> mapped = b.ImgPoints2PanoPoints({{1, 2}}, 0, 0, 0, 60, pan, tilt);
  EXPECT_TRUE(mapped.empty());
  EXPECT_TRUE(log.ContainsError("vxc: ImgPoints2PanoPoints: !impl_"));
  crv::testing::LogCapture quiet;
  b.SetTransformType(vxc::elasticflow::TRANSFORM_SPHERE);
  EXPECT_FALSE(quiet.Contains("SetTransformType"));
}

// Reads back the map scale that Open handed to the core.
class MapScaleProbe : public ElasticBlender {
 public:
  float CoreMapScale() const { return impl_ ? impl_->output_scale_ : -1.f; }
  int CoreTransform() const { return impl_ ? static_cast<int>(impl_->transform_type_) : -1; }
  float CorePitch() const { return impl_ ? impl_->pitch_offset_ : NAN; }
};

TEST(Facade, TheCoreClampsTheMapScaleAndANaNIsRefused) {
  struct ScaleCase {
    float given;
    float kept;
  };
  const ScaleCase cases[] = {{100.f, 50.f},     {50.f, 50.f},  {17.f, 17.f},       {3.f, 3.f},
                             {0.375f, 0.375f},  {0.1f, 0.1f},  {0.f, 0.1f},        {-5.f, 0.1f},
                             {INFINITY, 50.f},  {-INFINITY, 0.1f}};
  for (const ScaleCase& c : cases) {
    MapScaleProbe b;
    EXPECT_EQ(b.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, c.given, vxc::CPU).code_, 0) << c.given;
    EXPECT_FLOAT_EQ(b.CoreMapScale(), c.kept) << c.given;
  }
  // A NaN would survive the clamp and size the maps of the first Feed.
  MapScaleProbe fresh;
  const vxc::aError nan = fresh.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, NAN, vxc::CPU);
  EXPECT_EQ(nan.code_, -10);
  EXPECT_EQ(fresh.Init().code_, -11) << "no core after a refused Open";
  MapScaleProbe open;
  ASSERT_EQ(open.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, 3.f, vxc::CPU).code_, 0);
  EXPECT_EQ(open.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, NAN, vxc::CPU).code_, -10);
  EXPECT_FLOAT_EQ(open.CoreMapScale(), 3.f) << "the earlier core stays";
  // The device core refuses a NaN alike; a type that makes no core says so
  // whatever the scale.
  MapScaleProbe metal;
  EXPECT_EQ(metal.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, NAN, vxc::METAL).code_, -10);
  EXPECT_EQ(metal.Init().code_, -11);
  MapScaleProbe other;
  const vxc::aError none = other.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, NAN, vxc::SIMD);
  EXPECT_EQ(none.code_, -3);
  EXPECT_EQ(none.message_, "!impl_");
}

TEST(Facade, TheProjectionReachesTheCore) {
  MapScaleProbe b;
  ASSERT_EQ(b.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, 3.f, vxc::CPU).code_, 0);
  EXPECT_EQ(b.CoreTransform(), 0);
  EXPECT_EQ(b.CorePitch(), 0.f);
  ASSERT_EQ(b.SetPitchOffset(-12.5f).code_, 0);
  EXPECT_EQ(b.CorePitch(), -12.5f);
  for (auto t : {vxc::elasticflow::TRANSFORM_CYLINDER, vxc::elasticflow::TRANSFORM_OMNI,
                 vxc::elasticflow::TRANSFORM_SPHERE}) {
    b.SetTransformType(t);
    EXPECT_EQ(b.CoreTransform(), static_cast<int>(t));
  }
}

// Opens a 640 x 360 sweep at `map_scale` and feeds its seven frames in the
// feed order; the codes of the first Feed and of Blend.
std::pair<vxc::aError, vxc::aError> SweepAt(float map_scale) {
  ElasticBlender b;
  vxc::aError first(vxc::kOk, "", "vxc");
  if (b.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, map_scale, vxc::CPU).code_ != 0 ||
      b.SetPixelFormat(vxc::BGR24).code_ != 0 || b.SetTVKFov(67.3f, false).code_ != 0 || b.Init().code_ != 0) {
    return {vxc::aError(vxc::kException, "set-up failed", "test"), first};
  }
  cv::Mat frame(360, 640, CV_8UC3);
  cv::RNG(5).fill(frame, cv::RNG::UNIFORM, 0, 256);
  for (int k = 0; k < 7; ++k) {
    const vxc::aError e = b.Feed(frame);
    if (k == 0) first = e;
  }
  cv::Mat pano;
  return {first, b.Blend(pano, false)};
}

TEST(Facade, MapScalesTheCoreCannotUseFailInItsOwnSteps) {
  // 17 times the sweep's coarse panorama is wider than 10000 pixels: the first Feed says so.
  const auto wide = SweepAt(17.f);
  EXPECT_EQ(wide.first.code_, -4);
  EXPECT_EQ(wide.first.message_, "fov too big, out of memory!");
  EXPECT_NE(wide.second.code_, 0);
  // At 0.2 the seam search would work at 0.375 / 0.2 of the panorama: Blend refuses.
  const auto small = SweepAt(0.2f);
  EXPECT_EQ(small.first.code_, vxc::kEagain);
  EXPECT_EQ(small.second.code_, -10);
  EXPECT_EQ(small.second.message_, "seam_scale should in range [ 0.01 , 1. ]");
}

TEST(Facade, UnsupportedComputeTypeOnAFreshFacade) {
  ElasticBlender b;
  const vxc::aError e = b.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, 3.f, vxc::SIMD);
  EXPECT_EQ(e.code_, -3);
  EXPECT_EQ(e.message_, "!impl_");
  EXPECT_EQ(e.module_, "vxc");
  // An unsupported type creates nothing whatever the other arguments are.
  const vxc::aError zero = b.Open(0, 0, vxc::elasticflow::INPUT_MODE_1207, 3.f, vxc::SIMD);
  EXPECT_EQ(zero.code_, -3);
  EXPECT_EQ(zero.message_, "!impl_");
  EXPECT_EQ(b.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, 100.f, vxc::SIMD).code_, -3);
}

TEST(Facade, AFrameSizeWithoutPixelsIsRefusedByTheCore) {
  struct SizeCase {
    int w, h;
    bool usable;
  };
  const SizeCase cases[] = {{0, 360, false}, {640, 0, false}, {-4, 360, false}, {640, -2, false}, {640, 360, true}};
  for (const SizeCase& c : cases) {
    ElasticBlender b;
    // Open only makes the core; the core's own steps turn the size down.
    ASSERT_EQ(b.Open(c.w, c.h, vxc::elasticflow::INPUT_MODE_1207, 3.f, vxc::CPU).code_, 0) << c.w << "x" << c.h;
    ASSERT_EQ(b.SetTVKFov(67.3f, false).code_, 0);
    EXPECT_EQ(b.Init().code_ == 0, c.usable) << c.w << "x" << c.h;
    if (!c.usable) {
      cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(1, 2, 3));
      EXPECT_NE(b.Feed(frame).code_, 0);
      cv::Mat pano;
      EXPECT_NE(b.Blend(pano, false).code_, 0);
      EXPECT_TRUE(pano.empty());
    }
  }
}

TEST(Facade, LogsARefusedProgressCallbackOnlyWhenRefused) {
  ElasticBlender b;
  ASSERT_EQ(b.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, 3.f, vxc::CPU).code_, 0);
  {
    crv::testing::LogCapture log;
    ASSERT_EQ(b.SetProgressCallBack([](float) {}).code_, 0);
    EXPECT_FALSE(log.Contains("progress function")) << log.Text();
    EXPECT_FALSE(log.Contains("vxc: ")) << log.Text();
  }
  crv::testing::LogCapture log;
  const vxc::aError e = b.SetProgressCallBack(nullptr);
  EXPECT_EQ(e.code_, -11);
  EXPECT_EQ(e.message_, "progress function is nullptr!");
  EXPECT_TRUE(log.ContainsError("vxc: ")) << log.Text();
  EXPECT_TRUE(log.ContainsError("progress function is nullptr!")) << log.Text();
}

TEST(Facade, AngleMapsSpanTheSphereOnceTheFirstFrameIsFed) {
  ElasticBlender b;
  ASSERT_EQ(b.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, 3.f, vxc::CPU).code_, 0);
  ASSERT_EQ(b.SetPixelFormat(vxc::BGR24).code_, 0);
  ASSERT_EQ(b.SetPitchOffset(0.f).code_, 0);
  ASSERT_EQ(b.SetTVKFov(67.3f, false).code_, 0);
  b.SetTransformType(vxc::elasticflow::TRANSFORM_SPHERE);
  ASSERT_EQ(b.Init().code_, 0);
  cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(90, 120, 150));
  ASSERT_EQ(b.Feed(frame).code_, vxc::kEagain) << "six frames still to come";
  cv::Mat pan, tilt;
  b.GetPanoAngleMap(pan, tilt);
  ASSERT_FALSE(pan.empty());
  ASSERT_FALSE(tilt.empty());
  EXPECT_EQ(pan.type(), CV_32F);
  EXPECT_EQ(tilt.type(), CV_32F);
  EXPECT_EQ(pan.size(), tilt.size());
  // The sweep's outer frames look at -137 and 137 degrees; a pinhole of 67.3 degrees across 640 pixels
  // reaches half its field beyond them sideways and atan(180 / f) up and down at the frame's centre column.
  const double f = 320.0 / std::tan(67.3 * CV_PI / 360.0);
  const double half_h = std::atan(180.0 / f) * 180.0 / CV_PI;
  const int mid = pan.rows / 2;
  EXPECT_NEAR(pan.at<float>(mid, 0), -(137.0 + 67.3 / 2), 0.5);
  EXPECT_NEAR(pan.at<float>(mid, pan.cols - 1), 137.0 + 67.3 / 2, 0.5);
  EXPECT_NEAR(tilt.at<float>(0, pan.cols / 2), half_h, 0.5);
  EXPECT_NEAR(tilt.at<float>(tilt.rows - 1, pan.cols / 2), -half_h, 0.5);
  // Pan grows from left to right, tilt falls from top to bottom.
  EXPECT_LT(pan.at<float>(mid, pan.cols / 4), pan.at<float>(mid, 3 * pan.cols / 4));
  EXPECT_GT(tilt.at<float>(tilt.rows / 4, 0), tilt.at<float>(3 * tilt.rows / 4, 0));
}

TEST(Facade, OpensTheCpuCoreAndKeepsItAgainstAnUnsupportedType) {
  ElasticBlender b;
  // Success is code 0 with an empty message from the module "vxc".
  for (const vxc::aError& ok : {b.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, 3.f, vxc::CPU),
                                b.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, 3.f, vxc::SIMD),
                                b.SetPitchOffset(5.f)}) {
    EXPECT_EQ(ok.code_, 0);
    EXPECT_EQ(ok.message_, "");
    EXPECT_EQ(ok.module_, "vxc");
  }
  ASSERT_EQ(b.SetPixelFormat(vxc::BGR24).code_, 0);
  ASSERT_EQ(b.SetTVKFov(67.3f, false).code_, 0);
  std::vector<float> progress;
  ASSERT_EQ(b.SetProgressCallBack([&progress](float f) { progress.push_back(f); }).code_, 0);
  EXPECT_NE(b.SetProgressCallBack(nullptr).code_, 0) << "an empty callback is refused";
  ASSERT_EQ(b.Init().code_, 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 0.05f);
  std::vector<int> order;
  for (int k = 0; k < 7; ++k) order.push_back(b.GetBlendId(k));
  EXPECT_EQ(order, (std::vector<int>{0, 2, 4, 6, 1, 3, 5}));
  EXPECT_EQ(b.GetBlendId(7), -1);
  EXPECT_EQ(b.GetBlendId(-1), -1);
  cv::Mat pan, tilt;
  b.GetPanoAngleMap(pan, tilt);
  EXPECT_TRUE(pan.empty());
  EXPECT_TRUE(tilt.empty());
  EXPECT_TRUE(b.ImgPoints2PanoPoints({{10, 10}}, 0, 5, 0, 67.3f, pan, tilt).empty()) << "no maps yet";
}

// Where a ray of a camera at (pan, tilt, roll) through frame pixel p lands
// in a panorama, read off its angle maps: the column whose pan angle and the
// row whose tilt angle are the ray's, interpolated between pixels.
cv::Point2d PanoramaPointOfRay(const cv::Mat& pan_map, const cv::Mat& tilt_map, cv::Point p, double pan, double tilt,
                               double roll, double fov, cv::Size frame) {
  const double f = (std::max(frame.width, frame.height) / 2) / std::tan(fov * CV_PI / 360.0);
  const double r = CV_PI / 180.0;
  const cv::Matx33d Rx(1, 0, 0, 0, std::cos(tilt * r), -std::sin(tilt * r), 0, std::sin(tilt * r), std::cos(tilt * r));
  const cv::Matx33d Ry(std::cos(pan * r), 0, std::sin(pan * r), 0, 1, 0, -std::sin(pan * r), 0, std::cos(pan * r));
  const cv::Matx33d Rz(std::cos(roll * r), -std::sin(roll * r), 0, std::sin(roll * r), std::cos(roll * r), 0, 0, 0, 1);
  const cv::Vec3d d = Ry * Rx * Rz * cv::Vec3d((p.x - frame.width / 2) / f, (p.y - frame.height / 2) / f, 1.0);
  const double ray_pan = std::atan2(d[0], d[2]) / r;
  const double ray_tilt = -std::asin(d[1] / cv::norm(d)) / r;
  auto locate = [](const std::vector<double>& a, double v) {
    for (size_t k = 0; k + 1 < a.size(); ++k) {
      const double lo = std::min(a[k], a[k + 1]), hi = std::max(a[k], a[k + 1]);
      if (v >= lo && v <= hi && hi > lo) return k + (v - a[k]) / (a[k + 1] - a[k]);
    }
    return -1.0;
  };
  std::vector<double> cols, rows;
  for (int c = 0; c < pan_map.cols; ++c) cols.push_back(pan_map.at<float>(pan_map.rows / 2, c));
  for (int y = 0; y < tilt_map.rows; ++y) rows.push_back(tilt_map.at<float>(y, tilt_map.cols / 2));
  return {locate(cols, ray_pan), locate(rows, ray_tilt)};
}

TEST(Facade, PointsMapIntoThePanoramaWhereItsAngleMapsSayTheyLook) {
  cv::Mat pan_map, tilt_map;
  {
    ElasticBlender b;
    ASSERT_EQ(b.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, 3.f, vxc::CPU).code_, 0);
    ASSERT_EQ(b.SetPixelFormat(vxc::BGR24).code_, 0);
    ASSERT_EQ(b.SetPitchOffset(0.f).code_, 0);
    ASSERT_EQ(b.SetTVKFov(67.3f, false).code_, 0);
    ASSERT_EQ(b.Init().code_, 0);
    ASSERT_EQ(b.Feed(cv::Mat(360, 640, CV_8UC3, cv::Scalar(90, 120, 150))).code_, vxc::kEagain);
    b.GetPanoAngleMap(pan_map, tilt_map);
  }
  ASSERT_FALSE(pan_map.empty());
  // A facade opened afresh maps points with the maps kept from the earlier run.
  ElasticBlender fresh;
  ASSERT_EQ(fresh.Open(640, 360, vxc::elasticflow::INPUT_MODE_1207, 3.f, vxc::CPU).code_, 0);
  const std::vector<cv::Point> in{{320, 180}, {80, 130}, {600, 240}, {450, 150}};
  struct View {
    float pan, tilt, roll;
  };
  for (const View v : {View{20.f, 8.f, 0.f}, View{-60.f, -4.f, 12.f}, View{110.f, 3.f, -40.f}}) {
    const std::vector<cv::Point> out =
        fresh.ImgPoints2PanoPoints(in, v.pan, v.tilt, v.roll, 67.3f, pan_map, tilt_map);
    ASSERT_EQ(out.size(), in.size()) << v.pan;
    for (size_t k = 0; k < in.size(); ++k) {
      const cv::Point2d want =
          PanoramaPointOfRay(pan_map, tilt_map, in[k], v.pan, v.tilt, v.roll, 67.3, cv::Size(640, 360));
      ASSERT_GE(want.x, 0) << v.pan << " point " << k;
      ASSERT_GE(want.y, 0) << v.pan << " point " << k;
      // The result is whole pixels read off tables of one entry per degree.
      EXPECT_NEAR(out[k].x, want.x, 1.5) << v.pan << "/" << v.tilt << "/" << v.roll << " point " << k;
      EXPECT_NEAR(out[k].y, want.y, 1.5) << v.pan << "/" << v.tilt << "/" << v.roll << " point " << k;
    }
  }
}

}  // namespace
