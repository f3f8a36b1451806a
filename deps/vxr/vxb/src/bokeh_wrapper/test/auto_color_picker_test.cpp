#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <vector>

#include "bokeh_wrapper/auto_color_picker.h"
#include "segmentor/rvm/rvm_context.h"
#include "segmentor/segmentor.h"
#include "models_folder.h"

namespace {

using vxb::bokeh_blur::AutoColorPicker;
using vxb::bokeh_blur::ColorCandidate;
using vxb::bokeh_blur::ColorPickResult;

// A person matte of a fixed picture, at the matting model's resolution.
class PickerStubSegmentor : public vxa::Segmentor {
 public:
  int IsOpen() const override { return 0; }
  int Segment(const cv::Mat& image, vxa::SegmentationResult& result) override {
    ++calls;
    last_size = image.size();
    if (status != 0) return status;
    result.mask = alpha.clone();
    return 0;
  }

  cv::Mat alpha;
  int status = 0;
  int calls = 0;
  cv::Size last_size;
};

struct KeyScene {
  cv::Mat frame;   // 8-bit BGR
  cv::Mat person;  // 8-bit, 255 on the person
  cv::Mat shirt;   // 8-bit, 255 on the shirt
  cv::Scalar backdrop_mean;  // blue, green, red over the backdrop, by OpenCV
};

// A chroma-key studio: a backdrop of one colour, lit unevenly, a person of
// skin, hair and a shaded shirt, a desk in front, and sensor noise over it
// all.
KeyScene PickerScene(const cv::Scalar& backdrop, const cv::Scalar& shirt, bool close_up, int seed) {
  const cv::Size size(640, 360);
  KeyScene scene;
  cv::Mat frame(size, CV_8UC3);
  for (int x = 0; x < size.width; ++x) {
    // A light falling off to the sides by up to a fifth.
    const double fall = 1.0 - 0.2 * std::abs(x - size.width / 2.0) / (size.width / 2.0);
    frame.col(x).setTo(backdrop * fall);
  }

  cv::Mat person(size, CV_8UC1, cv::Scalar(0));
  // Standing back, or leaning into the camera with the shoulders leaving
  // the frame.
  const cv::Point centre(size.width / 2, close_up ? 130 : 140);
  const int head = close_up ? 90 : 45;
  const int top = centre.y + head * 7 / 10;
  const int top_half = close_up ? 260 : 70;
  const int bottom_half = close_up ? 420 : 150;
  const std::vector<cv::Point> torso = {{centre.x - top_half, top},
                                        {centre.x + top_half, top},
                                        {centre.x + bottom_half, size.height},
                                        {centre.x - bottom_half, size.height}};
  // The shirt is shaded from the shoulders down like the backdrop.
  cv::Mat shirt_layer(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) shirt_layer.row(y).setTo(shirt * (1.0 - 0.15 * y / size.height));
  cv::Mat torso_mask(size, CV_8UC1, cv::Scalar(0));
  cv::fillConvexPoly(torso_mask, torso, cv::Scalar(255));
  shirt_layer.copyTo(frame, torso_mask);
  person |= torso_mask;
  cv::circle(frame, centre, head, cv::Scalar(120, 150, 200), cv::FILLED, cv::LINE_AA);
  cv::circle(person, centre, head, cv::Scalar(255), cv::FILLED);
  cv::Mat person_face(size, CV_8UC1, cv::Scalar(0));
  cv::circle(person_face, centre, head + 2, cv::Scalar(255), cv::FILLED);
  cv::ellipse(frame, centre - cv::Point(0, head / 2), cv::Size(head, head / 2), 0, 180, 360, cv::Scalar(30, 40, 60),
              cv::FILLED, cv::LINE_AA);
  // A desk across the bottom corner, not part of the person.
  const cv::Rect desk(0, size.height - 40, size.width / 5, 40);
  frame(desk).setTo(cv::Scalar(60, 100, 140));

  // Sensor noise over everything.
  cv::Mat noise(size, CV_16SC3);
  cv::RNG rng(static_cast<uint64_t>(seed));
  rng.fill(noise, cv::RNG::NORMAL, 0, 5);
  cv::Mat frame16;
  frame.convertTo(frame16, CV_16SC3);
  frame16 += noise;
  frame16.convertTo(frame, CV_8UC3);

  scene.frame = frame;
  scene.person = person;
  scene.shirt = torso_mask & (person_face == 0);
  cv::Mat backdrop_area = person == 0;
  backdrop_area(desk).setTo(0);
  scene.backdrop_mean = cv::mean(frame, backdrop_area);
  return scene;
}

// Chroma of a blue, green, red colour by the BT.709 colour-difference
// definitions, limited range and centred at 128/255.
cv::Vec2d PickerBt709Chroma(const cv::Scalar& bgr) {
  const double b = bgr[0] / 255.0, g = bgr[1] / 255.0, r = bgr[2] / 255.0;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double cb = (b - y) / 1.8556 * 224.0 / 255.0 + 128.0 / 255.0;
  const double cr = (r - y) / 1.5748 * 224.0 / 255.0 + 128.0 / 255.0;
  return {cb, cr};
}

double PickerBt709Distance(const cv::Scalar& a, const cv::Scalar& b) {
  return cv::norm(PickerBt709Chroma(a) - PickerBt709Chroma(b));
}

// The pick as the application reads it: key colour in red, green, blue.
void PickerExpectBackdrop(const ColorPickResult& result, const cv::Scalar& backdrop_bgr) {
  ASSERT_EQ(result.code, 0) << result.message;
  EXPECT_TRUE(result.message.empty());
  for (int c = 0; c < 3; ++c) {
    // The backdrop's shading spans more than this around its mean.
    EXPECT_NEAR(result.key_color[c], backdrop_bgr[2 - c], 16.0) << "channel " << c << " of " << result.key_color;
    EXPECT_EQ(result.picked_color[c], result.key_color[c]);
    EXPECT_EQ(result.picked_color_bgr[c], result.key_color[2 - c]);
  }
  EXPECT_EQ(result.key_color[3], 0.0);
  EXPECT_LT(PickerBt709Distance(result.picked_color_bgr, backdrop_bgr), 0.03);
}

void PickerExpectFailure(const ColorPickResult& result, int code, const std::string& message) {
  EXPECT_EQ(result.code, code);
  EXPECT_EQ(result.message, message);
  EXPECT_EQ(result.key_color, cv::Scalar());
  EXPECT_EQ(result.picked_color, cv::Scalar());
  EXPECT_EQ(result.picked_color_bgr, cv::Scalar());
  EXPECT_EQ(result.extracted_pixels, 0);
  EXPECT_EQ(result.coverage, 0.0f);
  EXPECT_EQ(result.candidate_count, 0u);
}

struct BackdropCase {
  const char* name;
  cv::Scalar backdrop;  // blue, green, red
  cv::Scalar shirt;
};

const BackdropCase kBackdrops[] = {
    {"Green", {60, 180, 40}, {150, 60, 40}},
    {"DarkGreen", {40, 120, 20}, {30, 30, 110}},
    {"Blue", {190, 90, 20}, {40, 50, 170}},
    {"LightBlue", {230, 170, 100}, {30, 140, 60}},
};

class PickerBackdrops : public testing::TestWithParam<BackdropCase> {};

TEST_P(PickerBackdrops, FullFramePickFindsTheBackdrop) {
  const BackdropCase& c = GetParam();
  const KeyScene scene = PickerScene(c.backdrop, c.shirt, false, 11);
  AutoColorPicker picker(30, 0.05f);
  const ColorPickResult result = picker.AutoPickBackgroundColorFullImage(scene.frame);
  PickerExpectBackdrop(result, scene.backdrop_mean);
  EXPECT_EQ(result.extracted_pixels, 640 * 360 / 10);
  EXPECT_GE(result.candidate_count, 1u);
  EXPECT_LE(result.candidate_count, 20u);
  EXPECT_GT(result.coverage, 0.0f);
  EXPECT_LE(result.coverage, 1.0f);

  // The application hands in four-channel frames.
  cv::Mat bgra;
  cv::cvtColor(scene.frame, bgra, cv::COLOR_BGR2BGRA);
  PickerExpectBackdrop(picker.AutoPickBackgroundColorFullImage(bgra), scene.backdrop_mean);
}

TEST_P(PickerBackdrops, MaskedPickLooksPastALargePerson) {
  const BackdropCase& c = GetParam();
  // A close-up: the person covers more of the frame than the backdrop does.
  const KeyScene scene = PickerScene(c.backdrop, c.shirt, true, 12);
  ASSERT_GT(cv::countNonZero(scene.person), scene.frame.rows * scene.frame.cols / 2);
  AutoColorPicker picker(30, 0.05f);
  const ColorPickResult full = picker.AutoPickBackgroundColorFullImage(scene.frame);
  ASSERT_EQ(full.code, 0);
  const cv::Scalar shirt_mean = cv::mean(scene.frame, scene.shirt);
  EXPECT_LT(PickerBt709Distance(full.picked_color_bgr, shirt_mean),
            PickerBt709Distance(full.picked_color_bgr, scene.backdrop_mean))
      << "without a mask the shirt wins: " << full.picked_color_bgr << " shirt " << shirt_mean << " backdrop "
      << scene.backdrop_mean;

  const ColorPickResult masked = picker.AutoPickBackgroundColorWithMask(scene.frame, scene.person);
  PickerExpectBackdrop(masked, scene.backdrop_mean);
  EXPECT_EQ(masked.extracted_pixels, scene.frame.rows * scene.frame.cols - cv::countNonZero(scene.person));

  // A three-channel mask is read as grey; a mask at a quarter of the size is
  // enlarged to the frame first.
  cv::Mat three, small;
  cv::cvtColor(scene.person, three, cv::COLOR_GRAY2BGR);
  PickerExpectBackdrop(picker.AutoPickBackgroundColorWithMask(scene.frame, three), scene.backdrop_mean);
  cv::resize(scene.person, small, cv::Size(160, 90), 0, 0, cv::INTER_AREA);
  const ColorPickResult from_small = picker.AutoPickBackgroundColorWithMask(scene.frame, small);
  PickerExpectBackdrop(from_small, scene.backdrop_mean);
  EXPECT_NEAR(static_cast<double>(from_small.extracted_pixels), static_cast<double>(masked.extracted_pixels),
              0.02 * masked.extracted_pixels);

  // The segmentor's matte, at the model's resolution, does the same.
  auto stub = std::make_shared<PickerStubSegmentor>();
  cv::Mat alpha;
  scene.person.convertTo(alpha, CV_32F, 1.0 / 255.0);
  cv::resize(alpha, stub->alpha, cv::Size(256, 144), 0, 0, cv::INTER_AREA);
  ASSERT_EQ(picker.Open(stub), 0);
  PickerExpectBackdrop(picker.AutoPickBackgroundColorWithMask(scene.frame), scene.backdrop_mean);
  EXPECT_EQ(stub->calls, 1);
  EXPECT_EQ(stub->last_size, scene.frame.size());
}

INSTANTIATE_TEST_SUITE_P(Studio, PickerBackdrops, testing::ValuesIn(kBackdrops),
                         [](const testing::TestParamInfo<BackdropCase>& info) { return std::string(info.param.name); });

TEST(AutoColorPicker, PersonMaskComesAtTheFrameSize) {
  const KeyScene scene = PickerScene({60, 180, 40}, {150, 60, 40}, false, 3);
  AutoColorPicker picker(30, 0.05f);
  cv::Mat mask(4, 4, CV_8UC1, cv::Scalar(9));
  EXPECT_EQ(picker.GetPersonMask(scene.frame, mask), 6);
  EXPECT_EQ(mask.size(), cv::Size(4, 4));

  auto stub = std::make_shared<PickerStubSegmentor>();
  ASSERT_EQ(picker.Open(stub), 0);
  cv::Mat alpha;
  scene.person.convertTo(alpha, CV_32F, 1.0 / 255.0);
  for (const cv::Size model : {cv::Size(256, 144), cv::Size(640, 360)}) {
    SCOPED_TRACE(model);
    cv::resize(alpha, stub->alpha, model, 0, 0, cv::INTER_AREA);
    ASSERT_EQ(picker.GetPersonMask(scene.frame, mask), 0);
    ASSERT_EQ(mask.size(), scene.frame.size());
    ASSERT_EQ(mask.type(), CV_8UC1);
    // The person's outline survives the round trip through the model size.
    cv::Mat both = (mask > 127) & (scene.person > 127);
    cv::Mat either = (mask > 127) | (scene.person > 127);
    EXPECT_GT(cv::countNonZero(both), 0.97 * cv::countNonZero(either));
  }
  // Alpha 0.5 becomes 128, above the background bound of 127.
  stub->alpha = cv::Mat(90, 160, CV_32FC1, cv::Scalar(0.5));
  ASSERT_EQ(picker.GetPersonMask(scene.frame, mask), 0);
  EXPECT_EQ(mask.at<uchar>(100, 100), 128);
}

TEST(AutoColorPicker, FailuresReportACodeAndLeaveTheColourAtZero) {
  const KeyScene scene = PickerScene({60, 180, 40}, {150, 60, 40}, false, 5);
  const cv::Mat& frame = scene.frame;
  AutoColorPicker picker(30, 0.05f);

  struct FullCase {
    const char* name;
    cv::Mat image;
    int code;
  };
  for (const FullCase& c : {FullCase{"3 x 3 frame", cv::Mat(3, 3, CV_8UC3, cv::Scalar(0, 255, 0)), 4},
                            FullCase{"grey frame", cv::Mat(50, 50, CV_8UC1, cv::Scalar(90)), 6},
                            FullCase{"float frame", cv::Mat(50, 50, CV_32FC3, cv::Scalar(0, 1, 0)), 6},
                            FullCase{"empty frame", cv::Mat(), 6}}) {
    SCOPED_TRACE(c.name);
    ColorPickResult result;
    EXPECT_NO_THROW(result = picker.AutoPickBackgroundColorFullImage(c.image));
    PickerExpectFailure(result, c.code, "extract all pixels failed");
  }

  struct MaskCase {
    const char* name;
    cv::Mat mask;
    int code;
    const char* message;
  };
  const std::vector<MaskCase> masks = {
      {"two-channel mask", cv::Mat(frame.size(), CV_8UC2, cv::Scalar(0, 0)), 6, "Mask must have 1 or 3 channels"},
      {"four-channel mask", cv::Mat(frame.size(), CV_8UC4, cv::Scalar::all(0)), 6, "Mask must have 1 or 3 channels"},
      {"float mask", cv::Mat(frame.size(), CV_32FC1, cv::Scalar(0)), 6, "extract background pixels failed"},
      {"16-bit colour mask", cv::Mat(frame.size(), CV_16UC3, cv::Scalar::all(0)), 6, "extract background pixels failed"},
      {"double colour mask", cv::Mat(frame.size(), CV_64FC3, cv::Scalar::all(0)), 6, "extract background pixels failed"},
      {"empty mask", cv::Mat(), 6, "extract background pixels failed"},
      {"all person", cv::Mat(frame.size(), CV_8UC1, cv::Scalar(128)), 4, "extract background pixels failed"},
      {"small all-person mask", cv::Mat(9, 16, CV_8UC1, cv::Scalar(255)), 4, "extract background pixels failed"},
  };
  for (const auto& c : masks) {
    SCOPED_TRACE(c.name);
    ColorPickResult result;
    EXPECT_NO_THROW(result = picker.AutoPickBackgroundColorWithMask(frame, c.mask));
    PickerExpectFailure(result, c.code, c.message);
  }
  PickerExpectFailure(picker.AutoPickBackgroundColorWithMask(cv::Mat(20, 20, CV_16UC3), scene.person), 6,
                      "extract background pixels failed");

  // The segmentor's part.
  PickerExpectFailure(picker.AutoPickBackgroundColorWithMask(frame), 6, "Segmentor not initialized");
  EXPECT_EQ(picker.Open(nullptr), 6);
  PickerExpectFailure(picker.AutoPickBackgroundColorWithMask(frame), 6, "Segmentor not initialized");

  auto stub = std::make_shared<PickerStubSegmentor>();
  stub->alpha = cv::Mat(144, 256, CV_32FC1, cv::Scalar(0));
  ASSERT_EQ(picker.Open(stub), 0);
  stub->status = 3;
  PickerExpectFailure(picker.AutoPickBackgroundColorWithMask(frame), 7, "Segmentor failed with error code: 3");
  cv::Mat mask;
  EXPECT_EQ(picker.GetPersonMask(frame, mask), 7);
  EXPECT_TRUE(mask.empty());
  // A segmentor that reports success without a matte.
  stub->status = 0;
  stub->alpha = cv::Mat();
  EXPECT_EQ(picker.AutoPickBackgroundColorWithMask(frame).code, 7);
  EXPECT_EQ(picker.GetPersonMask(frame, mask), 7);
  // A frame that cannot be extracted from is not handed to the model.
  const int calls = stub->calls;
  PickerExpectFailure(picker.AutoPickBackgroundColorWithMask(cv::Mat()), 6, "extract background pixels failed");
  EXPECT_EQ(picker.GetPersonMask(cv::Mat(), mask), 6);
  EXPECT_EQ(stub->calls, calls);

  // An empty pointer keeps the segmentor attached before.
  stub->alpha = cv::Mat(144, 256, CV_32FC1, cv::Scalar(0));
  EXPECT_EQ(picker.Open(nullptr), 6);
  EXPECT_EQ(picker.AutoPickBackgroundColorWithMask(frame).code, 0);
  EXPECT_EQ(stub->calls, calls + 1);
}

TEST(AutoColorPicker, ExtractionSamplesDistinctPixels) {
  AutoColorPicker picker(30, 0.05f);
  // Every pixel a colour of its own: its index in the frame.
  cv::Mat frame(60, 100, CV_8UC3);
  for (int i = 0; i < 6000; ++i) frame.at<cv::Vec3b>(i / 100, i % 100) = cv::Vec3b(i & 255, i >> 8, 7);
  auto index_of = [](const cv::Vec3b& p) { return p[0] + 256 * p[1]; };

  cv::Mat pixels;
  ASSERT_EQ(picker.ExtractAllPixels(frame, pixels, 1.0), 0);
  ASSERT_EQ(pixels.size(), cv::Size(1, 6000));
  ASSERT_EQ(pixels.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(pixels, frame.reshape(3, 6000), cv::NORM_INF), 0.0);

  std::set<int> seen_twice;
  std::vector<int> first, second;
  for (double ratio : {0.25, 0.25}) {
    ASSERT_EQ(picker.ExtractAllPixels(frame, pixels, ratio), 0);
    ASSERT_EQ(pixels.rows, 1500);
    std::set<int> distinct;
    for (int r = 0; r < pixels.rows; ++r) distinct.insert(index_of(pixels.at<cv::Vec3b>(r)));
    EXPECT_EQ(distinct.size(), 1500u);
    EXPECT_LT(*distinct.rbegin(), 6000);
    (first.empty() ? first : second).assign(distinct.begin(), distinct.end());
  }
  EXPECT_NE(first, second) << "each extraction draws a new sample";

  // Four channels are read as three; shares outside [0, 1] are refused.
  cv::Mat bgra;
  cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
  bgra.setTo(cv::Scalar(0, 0, 0, 9), cv::Mat(frame.size(), CV_8UC1, cv::Scalar(0)));
  ASSERT_EQ(picker.ExtractAllPixels(bgra, pixels, 1.0), 0);
  EXPECT_EQ(cv::norm(pixels, frame.reshape(3, 6000), cv::NORM_INF), 0.0);
  cv::Mat untouched = pixels.clone();
  EXPECT_EQ(picker.ExtractAllPixels(frame, pixels, 1.5), 6);
  EXPECT_EQ(picker.ExtractAllPixels(frame, pixels, -0.1), 6);
  EXPECT_EQ(picker.ExtractAllPixels(frame, pixels, std::nan("")), 6);
  EXPECT_EQ(picker.ExtractAllPixels(frame, pixels, 0.0), 4);
  EXPECT_EQ(cv::norm(pixels, untouched, cv::NORM_INF), 0.0);

  // Background is where the mask is 127 or less, in row-major order.
  cv::Mat mask(60, 100, CV_8UC1, cv::Scalar(128));
  mask.at<uchar>(0, 5) = 127;
  mask.at<uchar>(3, 2) = 0;
  mask.at<uchar>(59, 99) = 10;
  ASSERT_EQ(picker.ExtractBackgroundPixels(frame, mask, pixels), 0);
  ASSERT_EQ(pixels.rows, 3);
  EXPECT_EQ(index_of(pixels.at<cv::Vec3b>(0)), 5);
  EXPECT_EQ(index_of(pixels.at<cv::Vec3b>(1)), 302);
  EXPECT_EQ(index_of(pixels.at<cv::Vec3b>(2)), 5999);
  EXPECT_EQ(picker.ExtractBackgroundPixels(frame, cv::Mat(60, 100, CV_8UC1, cv::Scalar(200)), pixels), 4);
  EXPECT_EQ(picker.ExtractBackgroundPixels(frame, cv::Mat(60, 100, CV_32FC1, cv::Scalar(0)), pixels), 6);
  // A half-size mask is enlarged: its left half marks the background.
  cv::Mat half(30, 50, CV_8UC1, cv::Scalar(255));
  half.colRange(0, 25).setTo(0);
  ASSERT_EQ(picker.ExtractBackgroundPixels(frame, half, pixels), 0);
  EXPECT_EQ(pixels.rows, 3000);
}

TEST(AutoColorPicker, ClusteringCountsQuantisedColours) {
  AutoColorPicker picker(30, 0.05f);
  auto column = [](const std::vector<std::pair<cv::Vec3b, int>>& colours) {
    cv::Mat out;
    for (const auto& [colour, n] : colours) {
      for (int i = 0; i < n; ++i) out.push_back(cv::Mat(1, 1, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2])));
    }
    return out;
  };
  auto total = [](const std::vector<ColorCandidate>& list) {
    int n = 0;
    for (const auto& c : list) n += c.count;
    return n;
  };
  std::vector<ColorCandidate> candidates;

  // The two low bits are cleared: 255 counts as 252 and 3 as 0; 5000 rows
  // are clustered whole, 5001 sampled down to 5000.
  ASSERT_EQ(picker.SimpleColorClustering(column({{{255, 3, 130}, 3000}, {{252, 0, 129}, 1000}, {{40, 200, 20}, 1000}}),
                                         candidates, 5000),
            0);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].color, cv::Scalar(252, 0, 128, 0));
  EXPECT_EQ(candidates[0].count, 4000);
  EXPECT_FLOAT_EQ(candidates[0].ratio, 0.8f);
  EXPECT_FLOAT_EQ(candidates[0].brightness, (252 + 0 + 128) / 3.0f);
  EXPECT_EQ(candidates[1].color, cv::Scalar(40, 200, 20, 0));
  EXPECT_EQ(total(candidates), 5000);
  ASSERT_EQ(picker.SimpleColorClustering(column({{{10, 200, 30}, 4001}, {{200, 20, 10}, 1000}}), candidates, 5000), 0);
  EXPECT_EQ(total(candidates), 5000);

  // Only the 20 most frequent colours, most frequent first.
  std::vector<std::pair<cv::Vec3b, int>> many;
  for (int i = 0; i < 25; ++i) many.push_back({cv::Vec3b(static_cast<uchar>(8 * i + 40), 100, 60), 30 + i});
  ASSERT_EQ(picker.SimpleColorClustering(column(many), candidates, 5000), 0);
  ASSERT_EQ(candidates.size(), 20u);
  for (size_t i = 0; i < candidates.size(); ++i) EXPECT_EQ(candidates[i].count, 54 - static_cast<int>(i));

  // Near-black colours give way to brighter ones; a black frame still has
  // its colour.
  ASSERT_EQ(picker.SimpleColorClustering(column({{{0, 0, 0}, 100}, {{4, 4, 4}, 90}, {{8, 8, 8}, 80}}), candidates,
                                         5000),
            0);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].color, cv::Scalar(4, 4, 4, 0));
  EXPECT_EQ(candidates[1].color, cv::Scalar(8, 8, 8, 0));
  ASSERT_EQ(picker.SimpleColorClustering(column({{{1, 2, 0}, 50}}), candidates, 5000), 0);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].color, cv::Scalar(0, 0, 0, 0));
  const ColorPickResult black = picker.AutoPickBackgroundColorFullImage(cv::Mat(40, 40, CV_8UC3, cv::Scalar::all(0)));
  EXPECT_EQ(black.code, 0);
  EXPECT_EQ(black.candidate_count, 1u);
  EXPECT_EQ(black.key_color, cv::Scalar(0, 0, 0, 0));

  // A frame of ten pixels gives one sampled pixel, its colour quantised.
  const ColorPickResult ten = picker.AutoPickBackgroundColorFullImage(cv::Mat(2, 5, CV_8UC3, cv::Scalar(71, 203, 18)));
  ASSERT_EQ(ten.code, 0);
  EXPECT_EQ(ten.extracted_pixels, 1);
  EXPECT_EQ(ten.coverage, 1.0f);
  EXPECT_EQ(ten.key_color, cv::Scalar(16, 200, 68, 0));

  // Inputs that cannot be read as pixels, or no samples at all.
  candidates.assign(3, ColorCandidate());
  EXPECT_EQ(picker.SimpleColorClustering(cv::Mat(), candidates, 5000), 6);
  EXPECT_EQ(picker.SimpleColorClustering(cv::Mat(10, 1, CV_8UC1, cv::Scalar(5)), candidates, 5000), 6);
  EXPECT_EQ(picker.SimpleColorClustering(cv::Mat(10, 1, CV_32FC3, cv::Scalar::all(5)), candidates, 5000), 6);
  EXPECT_EQ(picker.SimpleColorClustering(column({{{1, 2, 3}, 5}}), candidates, 0), 6);
  EXPECT_EQ(candidates.size(), 3u);
}

TEST(AutoColorPicker, MergingJoinsColoursOfCloseChroma) {
  AutoColorPicker picker(30, 0.05f);
  const cv::Scalar green(0, 255, 0), blue(255, 0, 0);
  EXPECT_NEAR(picker.CalculateChromaDistance(green, blue), PickerBt709Distance(green, blue), 1e-5);
  // Luma plays no part: all greys share one chroma.
  EXPECT_NEAR(picker.CalculateChromaDistance({20, 20, 20}, {240, 240, 240}), 0.0, 1e-6);

  // Counts weigh the colours; the result is truncated.
  std::vector<ColorCandidate> merged;
  ASSERT_EQ(picker.MergeSimilarColors({ColorCandidate({100, 200, 48}, 200, 0.4, 116),
                                       ColorCandidate({104, 204, 52}, 100, 0.2, 120)},
                                      merged),
            0);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].count, 300);
  EXPECT_EQ(merged[0].color, cv::Scalar(101, 201, 49, 0));
  EXPECT_FLOAT_EQ(merged[0].ratio, 0.6f);
  EXPECT_FLOAT_EQ(merged[0].brightness, (101 + 201 + 49) / 3.0f);
  // A join clears the fourth component, whatever the candidates carried there.
  ASSERT_EQ(picker.MergeSimilarColors({ColorCandidate({100, 200, 48, 7}, 200, 0.4, 116),
                                       ColorCandidate({104, 204, 52, 9}, 100, 0.2, 120)},
                                      merged),
            0);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].color, cv::Scalar(101, 201, 49, 0));

  // A grey and the same grey with more blue: 46 levels apart they are
  // within 0.08 of each other, 47 levels apart they are not.
  const cv::Scalar grey(128, 128, 128);
  for (int extra : {46, 47}) {
    const cv::Scalar bluer(128 + extra, 128, 128);
    const bool close = PickerBt709Distance(grey, bluer) <= 0.08;
    EXPECT_EQ(close, extra == 46);
    ASSERT_EQ(picker.MergeSimilarColors({ColorCandidate(grey, 50, 0.5, 128), ColorCandidate(bluer, 50, 0.5, 140)},
                                        merged),
              0);
    EXPECT_EQ(merged.size(), close ? 1u : 2u) << extra;
  }

  // Groups come out by size; a single candidate passes unchanged.
  std::vector<ColorCandidate> list = {ColorCandidate({30, 30, 200}, 40, 0.4, 86),
                                      ColorCandidate({200, 60, 20}, 35, 0.35, 93),
                                      ColorCandidate({204, 64, 24}, 25, 0.25, 97)};
  ASSERT_EQ(picker.MergeSimilarColors(list, list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].count, 60);
  EXPECT_EQ(list[1].count, 40);
  const std::vector<ColorCandidate> single = {ColorCandidate({52, 200, 100}, 7, 1.0, 117.3)};
  ASSERT_EQ(picker.MergeSimilarColors(single, merged), 0);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].color, single[0].color);
  EXPECT_EQ(merged[0].brightness, single[0].brightness);
}

// Masks of another size reach the frame's size by OpenCV's Lanczos resize,
// and a matte becomes 8-bit by 255 with rounding.
TEST(AutoColorPicker, MasksReachTheFrameSizeAsOpenCvResizesThem) {
  AutoColorPicker picker(30, 0.05f);
  cv::Mat frame(60, 100, CV_8UC3);
  for (int i = 0; i < 6000; ++i) frame.at<cv::Vec3b>(i / 100, i % 100) = cv::Vec3b(i & 255, i >> 8, 7);
  cv::RNG rng(7);
  // Either side differing is enough to resize: a mask of the frame's width
  // or of its height is resized as one differing in both.
  for (const cv::Size mask_size : {cv::Size(37, 23), cv::Size(100, 90), cv::Size(150, 60)}) {
    SCOPED_TRACE(testing::Message() << mask_size.width << "x" << mask_size.height);
    cv::Mat small(mask_size, CV_8UC1);
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::Mat sized;
    cv::resize(small, sized, frame.size(), 0, 0, cv::INTER_LANCZOS4);
    std::vector<cv::Vec3b> expected;
    for (int y = 0; y < frame.rows; ++y) {
      for (int x = 0; x < frame.cols; ++x) {
        if (sized.at<uchar>(y, x) <= 127) expected.push_back(frame.at<cv::Vec3b>(y, x));
      }
    }
    cv::Mat pixels;
    ASSERT_EQ(picker.ExtractBackgroundPixels(frame, small, pixels), 0);
    ASSERT_EQ(pixels.rows, static_cast<int>(expected.size()));
    for (int r = 0; r < pixels.rows; ++r) ASSERT_EQ(pixels.at<cv::Vec3b>(r), expected[r]) << r;
  }

  auto stub = std::make_shared<PickerStubSegmentor>();
  ASSERT_EQ(picker.Open(stub), 0);
  stub->alpha = cv::Mat(23, 37, CV_32FC1);
  rng.fill(stub->alpha, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::Mat alpha, reference, mask;
  cv::resize(stub->alpha, alpha, frame.size(), 0, 0, cv::INTER_LANCZOS4);
  alpha.convertTo(reference, CV_8U, 255.0);
  ASSERT_EQ(picker.GetPersonMask(frame, mask), 0);
  EXPECT_EQ(cv::norm(mask, reference, cv::NORM_INF), 0.0);

  // A matte of one half everywhere rounds to 128: all person, nothing left.
  stub->alpha = cv::Mat(60, 100, CV_32FC1, cv::Scalar(0.5));
  PickerExpectFailure(picker.AutoPickBackgroundColorWithMask(frame), 4, "extract background pixels failed");
}

// ---------------------------------------------------------------------------
// The installed matting model, where there is one, on a studio portrait in
// front of a green screen.

TEST(AutoColorPickerInstalledModel, PicksTheGreenScreenBehindARealPortrait) {
  const std::string model = veyra_models_test::ModelsFolder() + "/4eadeda7.mlmodelc";
  const cv::Mat photo = cv::imread(VEYRA_PORTRAIT_PHOTO, cv::IMREAD_COLOR);
  struct stat model_file {};
  if (photo.empty() || stat((model + "/model.onnx").c_str(), &model_file) != 0) {
    GTEST_FAIL() << "no installed matting model in " << veyra_models_test::ModelsFolder() << " or no portrait";
  }
  auto context = std::make_shared<vxa::rvm::RvmContext>(model, vxa::rvm::RvmConfig(1, 0, "4eadeda7"),
                                                        vxa::kAIEngineCoreML);
  ASSERT_EQ(context->IsOpen(), 0);

  // The portrait over a green screen, taking up most of the frame; its own
  // backdrop is left as it is, so the model has to tell person from room.
  const cv::Scalar screen(50, 175, 45);
  cv::Mat frame(720, 1280, CV_8UC3, screen);
  cv::Mat noise(frame.size(), CV_16SC3);
  cv::RNG(4).fill(noise, cv::RNG::NORMAL, 0, 4);
  cv::Mat frame16;
  frame.convertTo(frame16, CV_16SC3);
  frame16 += noise;
  frame16.convertTo(frame, CV_8UC3);
  cv::Mat portrait;
  cv::resize(photo, portrait, cv::Size(720, 720), 0, 0, cv::INTER_AREA);
  portrait.copyTo(frame(cv::Rect(280, 0, 720, 720)));

  AutoColorPicker picker(30, 0.05f);
  ASSERT_EQ(picker.Open(context), 0);
  const ColorPickResult result = picker.AutoPickBackgroundColorWithMask(frame);
  ASSERT_EQ(result.code, 0) << result.message;
  EXPECT_LT(PickerBt709Distance(result.picked_color_bgr, screen), 0.03) << result.key_color;

  cv::Mat mask;
  ASSERT_EQ(picker.GetPersonMask(frame, mask), 0);
  ASSERT_EQ(mask.size(), frame.size());
  // The face (photograph pixels 180..270 by 70..160) is person, the green
  // screen left of the photograph is not.
  const cv::Rect face(280 + 180 * 720 / 512, 70 * 720 / 512, 90 * 720 / 512, 90 * 720 / 512);
  EXPECT_GT(cv::mean(mask(face))[0], 200.0);
  EXPECT_LT(cv::mean(mask(cv::Rect(20, 100, 200, 500)))[0], 30.0);
}

}  // namespace
