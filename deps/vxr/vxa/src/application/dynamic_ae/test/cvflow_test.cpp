// The classic-vision measures of the automatic editor: the fixed-point Lab
// converter against OpenCV's and skimage's conversions, the colour feature
// against numpy's histogram, the motion ratio, and the shake analysis on
// planted flow fields.

#include <gtest/gtest.h>
#include <xmmintrin.h>
#include <pmmintrin.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <numeric>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../../../../test/scratch_dir.h"
#include "application/autoeditor_v3.5/cvflow/frontend/modules/hsv_hist_feature.h"
#include "application/autoeditor_v3.5/cvflow/frontend/modules/motion_and_shake.h"
#include "application/autoeditor_v3.5/cvflow/frontend/utils/rgb2lab.h"
#include "application/autoeditor_v3.5/cvflow/frontend/modules/shake.h"

namespace vxa {
namespace dynamic_ae {
namespace cvflow {
namespace {

std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Runs the colour oracle once for the whole program.
struct ColourOracle {
  vxa_test::ScratchDir dir{"cvflow-oracle"};
  bool ok = false;
  cv::Mat astronaut;
  std::vector<float> lab;
  std::vector<float> hist;
  ColourOracle() {
    const std::string cmd = std::string(VEYRA_PYTHON) + " " + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/application/dynamic_ae/test/cvflow_oracle.py " + dir.path();
    ok = std::system(cmd.c_str()) == 0;
    astronaut = cv::imread(dir.file("astronaut.png"), cv::IMREAD_COLOR);
    lab = ReadFloats(dir.file("lab_skimage.f32"));
    hist = ReadFloats(dir.file("hist_numpy.f32"));
  }
  static ColourOracle& Get() {
    static ColourOracle oracle;
    return oracle;
  }
};

cv::Mat LabOf(const cv::Mat& bgr, bool srgb = true) {
  crvcv::RGB2Lab_b convert(3, 0, nullptr, nullptr, srgb);
  cv::Mat src = bgr.isContinuous() ? bgr : bgr.clone();
  cv::Mat out(src.size(), CV_8UC3);
  convert(src.ptr<uchar>(), out.ptr<uchar>(), static_cast<int>(src.total()));
  return out;
}

// Every 8-bit colour on a lattice of step 5, as a one-row BGR image.
cv::Mat ColourLattice() {
  std::vector<cv::Vec3b> px;
  for (int b = 0; b < 256; b += 5)
    for (int g = 0; g < 256; g += 5)
      for (int r = 0; r < 256; r += 5) px.emplace_back(b, g, r);
  return cv::Mat(px, true).reshape(3, 1);
}

TEST(RGB2Lab, CoefficientsFollowTheChannelOrder) {
  crvcv::RGB2Lab_b bgr(3, 0, nullptr, nullptr, true);
  crvcv::RGB2Lab_b rgb(3, 2, nullptr, nullptr, true);
  const std::vector<int> want_bgr{778, 1541, 1777, 296, 2929, 871, 3575, 448, 73};
  const std::vector<int> want_rgb{1777, 1541, 778, 871, 2929, 296, 73, 448, 3575};
  EXPECT_EQ(std::vector<int>(bgr.Coeffs(), bgr.Coeffs() + 9), want_bgr);
  EXPECT_EQ(std::vector<int>(rgb.Coeffs(), rgb.Coeffs() + 9), want_rgb);
}

TEST(RGB2Lab, MatchesOpenCVOnEveryLatticeColourAndThePhotograph) {
  ColourOracle& oracle = ColourOracle::Get();
  ASSERT_TRUE(oracle.ok);
  ASSERT_FALSE(oracle.astronaut.empty());
  for (const cv::Mat& img : {ColourLattice(), oracle.astronaut}) {
    cv::Mat ours = LabOf(img);
    cv::Mat theirs;
    cv::cvtColor(img, theirs, cv::COLOR_BGR2Lab);
    cv::Mat diff;
    cv::absdiff(ours.reshape(1), theirs.reshape(1), diff);
    double worst = 0;
    cv::minMaxLoc(diff, nullptr, &worst);
    EXPECT_LE(worst, 1.0);
    EXPECT_GT(cv::countNonZero(diff == 0), static_cast<int>(diff.total() * 0.95));
  }
  const cv::Mat white = LabOf(cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 255, 255)));
  const cv::Mat black = LabOf(cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 0)));
  EXPECT_EQ(white.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 128, 128));
  EXPECT_EQ(black.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 128, 128));
}

TEST(RGB2Lab, MatchesSkimageOnThePhotograph) {
  ColourOracle& oracle = ColourOracle::Get();
  ASSERT_TRUE(oracle.ok);
  const cv::Mat ours = LabOf(oracle.astronaut);
  ASSERT_EQ(oracle.lab.size(), ours.total() * 3);
  double worst = 0;
  const uchar* p = ours.ptr<uchar>();
  for (size_t i = 0; i < oracle.lab.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(p[i] - oracle.lab[i])));
  // 8-bit rounding and the fixed-point tables against double precision:
  // OpenCV's own 8-bit conversion is up to 2.44 away from skimage here.
  EXPECT_LE(worst, 2.5);
}

TEST(RGB2Lab, PlanarLightnessEqualsInterleaved) {
  const cv::Mat img = ColourLattice();
  const cv::Mat lab = LabOf(img);
  std::vector<cv::Mat> planes;
  cv::split(img, planes);
  crvcv::RGB2Lab_b convert(3, 0, nullptr, nullptr, true);
  cv::Mat light(img.size(), CV_8UC1);
  convert(planes[0].ptr<uchar>(), planes[1].ptr<uchar>(), planes[2].ptr<uchar>(), light.ptr<uchar>(),
          static_cast<int>(img.total()));
  std::vector<cv::Mat> lab_planes;
  cv::split(lab, lab_planes);
  EXPECT_EQ(cv::countNonZero(light != lab_planes[0]), 0);
}

TEST(HsvHistFeature, MatchesNumpyHistogramOfThePhotograph) {
  ColourOracle& oracle = ColourOracle::Get();
  ASSERT_TRUE(oracle.ok);
  HsvHistFeatExtractor plain(false);
  AutoEditorVectorResult result;
  ASSERT_EQ(plain.GetModuleResult(oracle.astronaut, 7, result, false), 0);
  EXPECT_TRUE(result.valid);
  EXPECT_EQ(result.frame_id, 7);
  ASSERT_EQ(result.values.size(), 512u);
  ASSERT_EQ(oracle.hist.size(), 512u);
  for (size_t i = 0; i < 512; ++i) EXPECT_NEAR(result.values[i], oracle.hist[i], 1e-6) << i;

  HsvHistFeatExtractor compressed(true);
  AutoEditorVectorResult small;
  ASSERT_EQ(compressed.GetModuleResult(oracle.astronaut, 7, small, false), 0);
  ASSERT_EQ(small.values.size(), 128u);
  for (size_t i = 0; i < 128; ++i) {
    const float want = oracle.hist[4 * i] + oracle.hist[4 * i + 1] + oracle.hist[4 * i + 2] + oracle.hist[4 * i + 3];
    EXPECT_NEAR(small.values[i], want, 1e-6) << i;
  }
}

TEST(HsvHistFeature, WholeFrameAndCentreWeighFourToOne) {
  cv::Mat frame(1080, 1920, CV_8UC3);
  cv::randu(frame, 0, 256);
  HsvHistFeatExtractor plain(false);
  AutoEditorVectorResult r;
  ASSERT_EQ(plain.GetModuleResult(frame, 0, r, false), 0);
  ASSERT_EQ(r.values.size(), 512u);
  EXPECT_NEAR(std::accumulate(r.values.begin(), r.values.begin() + 256, 0.0), 0.8, 1e-5);
  EXPECT_NEAR(std::accumulate(r.values.begin() + 256, r.values.end(), 0.0), 0.2, 1e-5);

  // Uniform grey: hue 0, saturation 0, value 128 -> bins 2 and 258.
  const cv::Mat grey(180, 320, CV_8UC3, cv::Scalar(128, 128, 128));
  ASSERT_EQ(plain.GetModuleResult(grey, 1, r, false), 0);
  EXPECT_NEAR(r.values[2], 0.8f, 1e-6);
  EXPECT_NEAR(r.values[258], 0.2f, 1e-6);
  // The caller's frame is left as it was.
  EXPECT_EQ(cv::countNonZero(grey.reshape(1) != 128), 0);
  HsvHistFeatExtractor compressed(true);
  ASSERT_EQ(compressed.GetModuleResult(grey, 1, r, false), 0);
  EXPECT_NEAR(r.values[0], 0.8f, 1e-6);
  EXPECT_NEAR(r.values[64], 0.2f, 1e-6);
}

TEST(HsvHistFeature, RefusesFramesItCannotRead) {
  HsvHistFeatExtractor plain(false);
  AutoEditorVectorResult r;
  r.valid = true;
  EXPECT_NE(plain.GetModuleResult(cv::Mat(), 3, r, false), 0);
  EXPECT_FALSE(r.valid);
  EXPECT_NE(plain.GetModuleResult(cv::Mat(10, 10, CV_8UC1, cv::Scalar(1)), 3, r, false), 0);
  EXPECT_FALSE(r.valid);
}

TEST(MotionRatio, HalfAPercentOfMovingPixelsIsMotion) {
  struct Case {
    int moving;
    float want;
  };
  for (const Case& c : {Case{100, 10.f}, Case{99, 0.f}, Case{0, 0.f}, Case{20000, 10.f}}) {
    cv::Mat flow(100, 200, CV_32FC2, cv::Scalar(0.1f, 0.1f));
    for (int i = 0; i < c.moving; ++i) flow.at<cv::Vec2f>(i / 200, i % 200) = cv::Vec2f(0.f, 0.25f);
    Motion motion(0.25);
    AutoEditorScoreResult r;
    motion.GetModuleResult(flow, 12, r);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.frame_id, 12);
    EXPECT_EQ(r.score, c.want) << c.moving;
  }
  EXPECT_EQ(CalcMotionFinalRatio(cv::Mat(), 0.25), 0.f);
}

// The share of moving pixels against OpenCV's own magnitude, on a random
// flow and on one whose moving pixels all sit in the first column.
TEST(MotionRatio, TheShareAgreesWithOpenCVsMagnitude) {
  cv::Mat random(37, 53, CV_32FC2);
  cv::RNG rng(116);
  rng.fill(random, cv::RNG::UNIFORM, cv::Scalar(-0.4, -0.4), cv::Scalar(0.4, 0.4));
  cv::Mat column(100, 200, CV_32FC2, cv::Scalar(0.f, 0.f));
  for (int y = 1; y < column.rows; ++y) column.at<cv::Vec2f>(y, 0) = cv::Vec2f(0.3f, 0.f);
  for (const cv::Mat& flow : {random, column}) {
    std::vector<cv::Mat> uv;
    cv::split(flow, uv);
    cv::Mat length;
    cv::magnitude(uv[0], uv[1], length);
    const int moving = cv::countNonZero(length >= 0.25);
    const float want = static_cast<float>(static_cast<double>(moving) / (flow.rows * flow.cols));
    EXPECT_EQ(CalcMotionFinalRatio(flow, 0.25), want) << flow.size();
  }
  // 99 of 20000 pixels stay below half a percent.
  Motion motion(0.25);
  AutoEditorScoreResult r;
  motion.GetModuleResult(column, 1, r);
  EXPECT_EQ(r.score, 0.f);
}

TEST(ShakeAnalysis, FlowDirectionNeedsMostPixelsMovingModerately) {
  cv::Mat flow(10, 10, CV_32FC2, cv::Scalar(0, 0));
  for (int i = 0; i < 60; ++i) flow.at<cv::Vec2f>(i / 10, i % 10) = cv::Vec2f(3.f, 0.f);
  EXPECT_EQ(CalcFlowDirect(flow, 1.0), cv::Scalar(1, 0, 0, 0));
  flow *= -1;
  EXPECT_EQ(CalcFlowDirect(flow, 1.0), cv::Scalar(-1, 0, 0, 0));
  // Fewer than two source pixels of movement is no direction.
  EXPECT_EQ(CalcFlowDirect(flow, 2.0), cv::Scalar(0, 0, 0, 0));
}

TEST(ShakeAnalysis, GridCellsOfAFlowField) {
  Shake shake;
  shake.grid_size_ = cv::Size(5, 3);
  const cv::Mat flow(126, 224, CV_32FC2, cv::Scalar(0, 0));
  const GridArray<GridInfo> grid = shake.SplitFlowToGrid(flow);
  ASSERT_EQ(grid.data.size(), 3u);
  const std::vector<std::pair<int, int>> cols{{0, 44}, {45, 88}, {90, 132}, {135, 176}, {180, 221}};
  const std::vector<std::pair<int, int>> rows{{0, 42}, {42, 84}, {84, 126}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 5; ++c) {
      const GridInfo& cell = grid.data[r][c];
      EXPECT_EQ(std::make_pair(cell.x_start, cell.x_end), cols[c]);
      EXPECT_EQ(std::make_pair(cell.y_start, cell.y_end), rows[r]);
      EXPECT_EQ(cell.flow.cols, cell.width);
      EXPECT_EQ(cell.flow.rows, cell.height);
      EXPECT_EQ(cell.flow.data, flow.ptr<uchar>(cell.y_start) + cell.x_start * flow.elemSize());
    }
  }
}

// A flow whose every pixel moves by (u, 0) with some spread, so that a
// direction can be read from it.
cv::Mat PlantedFlow(float u, int seed) {
  cv::Mat flow(126, 224, CV_32FC2);
  cv::RNG rng(seed);
  for (int y = 0; y < flow.rows; ++y)
    for (int x = 0; x < flow.cols; ++x)
      flow.at<cv::Vec2f>(y, x) = cv::Vec2f(u * static_cast<float>(rng.uniform(0.7, 1.0)), 0.f);
  return flow;
}

Shake FlatShake() {
  Shake shake;
  shake.grid_size_ = cv::Size(5, 3);
  shake.pre_grid_.resize(shake.grid_size_);
  shake.cur_grid_.resize(shake.grid_size_);
  return shake;
}

TEST(ShakeAnalysis, ScoresLagBehindAndTheTailDeliversTheRest) {
  Shake shake = FlatShake();
  std::vector<int> valid_at;
  std::vector<int> ids;
  for (int k = 0; k < 5; ++k) {
    AutoEditorScoreResult r;
    shake.GetModuleResult(PlantedFlow(3.f, k), 100 + k, r, false);
    if (r.valid) {
      valid_at.push_back(k);
      ids.push_back(r.frame_id);
      // The first record is the empty one of the first flow: steady.
      EXPECT_EQ(ShakeScoreToWord(r.score), 16384u << 16);
    }
  }
  EXPECT_EQ(valid_at, std::vector<int>{4});
  std::vector<AutoEditorScoreResult> tail;
  shake.GetTailModuleResult(tail, false);
  ASSERT_EQ(tail.size(), 4u);
  for (size_t i = 0; i < tail.size(); ++i) {
    EXPECT_TRUE(tail[i].valid);
    EXPECT_EQ(tail[i].frame_id, 100 + static_cast<int>(i));
  }
}

TEST(ShakeAnalysis, ReversingFlowIsShakyAndSteadyFlowIsNot) {
  struct Case {
    const char* name;
    std::vector<float> pattern;  // per-frame horizontal flow
    bool shaky;
  };
  std::vector<float> calm(10, 0.05f);
  std::vector<float> jitter = calm;
  std::vector<float> pan = calm;
  for (int k = 0; k < 16; ++k) {
    jitter.push_back(k % 2 ? -3.f : 3.f);
    pan.push_back(3.f);
  }
  for (const Case& c : {Case{"jitter", jitter, true}, Case{"pan", pan, false}}) {
    Shake shake = FlatShake();
    std::vector<uint32_t> words;
    for (size_t k = 0; k < c.pattern.size(); ++k) {
      AutoEditorScoreResult r;
      shake.GetModuleResult(PlantedFlow(c.pattern[k], static_cast<int>(k)), static_cast<int>(k), r, false);
      if (r.valid) words.push_back(ShakeScoreToWord(r.score));
    }
    bool any_shaky = false;
    for (uint32_t w : words) any_shaky |= (w >> 16) == 0;
    EXPECT_EQ(any_shaky, c.shaky) << c.name;
  }
}

// Flow records of a 3 x 5 grid whose cells carry the given angle and
// strength change in record k.
using CellPattern = std::function<FlowInfoItem(int k, int row, int col)>;

Shake HistoryOf(int records, const CellPattern& cell) {
  Shake shake;
  for (int k = 0; k < records; ++k) {
    FlowInfo info;
    info.grid.resize(shake.grid_size_);
    for (int r = 0; r < shake.grid_size_.height; ++r) {
      for (int c = 0; c < shake.grid_size_.width; ++c) info.grid.data[r][c] = cell(k, r, c);
    }
    shake.flow_info_history_.push_back(info);
  }
  return shake;
}

FlowInfoItem Cell(float angle, float mag) {
  FlowInfoItem item;
  item.angle = angle;
  item.mag = mag;
  return item;
}

// One cell swings its angle by 180 degrees with a strength change of 20 in
// every record: it turns hot on its third flag, and its 3 x 3 neighbourhood
// (clipped at the grid's edges) is the share of the fifteen cells scored.
TEST(ShakeAnalysis, ACellHotOnItsThirdAngleSwingScoresItsNeighbourhood) {
  struct Case {
    int row, col;
    float swing;      // degrees between records
    float mag_step;   // change of strength between records
    float third;      // the score of the third analysis
  };
  const Case cases[] = {
      {0, 0, 180.f, 20.f, 4.f / 15}, {2, 1, 180.f, 20.f, 9.f / 15}, {0, 1, 180.f, 20.f, 6.f / 15},
      {4, 2, 180.f, 20.f, 4.f / 15}, {2, 0, 180.f, 20.f, 6.f / 15},
      // Both changes must exceed their thresholds: 75 degrees and 12.
      {2, 1, 75.f, 20.f, 0.f}, {2, 1, 76.f, 20.f, 9.f / 15}, {2, 1, 180.f, 12.f, 0.f},
      {2, 1, 180.f, 12.5f, 9.f / 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.row << "," << c.col << " swing " << c.swing << " step " << c.mag_step);
    Shake shake = HistoryOf(8, [&c](int k, int r, int col) {
      if (r != c.row || col != c.col) return Cell(10.f, 1.f);
      return Cell(k % 2 ? c.swing : 0.f, k % 2 ? c.mag_step : 0.f);
    });
    EXPECT_FLOAT_EQ(shake.AnalyzeAngleChange(1), 0.f);
    EXPECT_FLOAT_EQ(shake.AnalyzeAngleChange(2), 0.f);
    EXPECT_FLOAT_EQ(shake.AnalyzeAngleChange(3), c.third);
    // Hot as long as three flags are held in the last ten analyses.
    EXPECT_FLOAT_EQ(shake.AnalyzeAngleChange(4), c.third);
  }
}

// Whole-frame reversals: the flipping cells turn by 180 degrees right after
// a record in which they kept their angle. More than eight of fifteen cells
// with a mean strength change above 2 make a reversal frame; the third such
// frame within ten analyses scores 1.1.
TEST(ShakeAnalysis, TheThirdWholeFrameReversalScoresOnePointOne) {
  struct Case {
    int flipping;  // cells that flip, in reading order
    float mag_step;
    bool big;      // the fourth analysis (third reversal frame) scores 1.1
  };
  const Case cases[] = {{15, 5.f, true}, {9, 5.f, true}, {8, 5.f, false}, {15, 2.f, false}, {15, 2.5f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.flipping << " cells, step " << c.mag_step);
    // Angles 0, 0, 180, 180, 0, 0, ...: a change of 0 and of 180 by turns.
    Shake shake = HistoryOf(8, [&c](int k, int r, int col) {
      const bool flips = r * 3 + col < c.flipping;
      return Cell(flips && (k / 2) % 2 ? 180.f : 0.f, k % 2 ? c.mag_step : 0.f);
    });
    // The first analysis has no earlier change to compare with; then every
    // analysis is a reversal frame.
    EXPECT_FLOAT_EQ(shake.AnalyzeAngleChange(1), 0.f);
    EXPECT_FLOAT_EQ(shake.AnalyzeAngleChange(2), 0.f);
    EXPECT_FLOAT_EQ(shake.AnalyzeAngleChange(3), 0.f);
    const float fourth = shake.AnalyzeAngleChange(4);
    if (c.big) {
      EXPECT_EQ(fourth, 1.1f);
      // The angle half of the score word: 1.1 as 14-bit fixed point.
      EXPECT_EQ(PackShakeWord(1.0, fourth) & 0xFFFFu, 18022u);
    } else {
      EXPECT_FLOAT_EQ(fourth, 0.f);
    }
  }
}

// The direction score of a flat video over the nine records around record 4:
// a cell is shaky when its change of strength is above the threshold (the
// mean change of the moving cells, raised by a fifth from a mean of 5 on)
// and it reverses its horizontal or its vertical direction four times; more
// than 60 % shaky cells (65 % from a mean of 5 on) make the frame shaky (0).
TEST(ShakeAnalysis, TheDirectionScoreCountsReversalsInTheNineRecordWindow) {
  struct Case {
    const char* name;
    std::vector<int> pattern;  // direction of the moving cells in records 0 to 8
    bool vertical;             // the pattern is the vertical direction
    int moving;                // cells (in reading order) that move strongly
    float strong, weak;        // their change of strength and the others'
    float score;
  };
  const std::vector<int> alternate{1, -1, 1, -1, 1, -1, 1, -1, 1};
  const std::vector<int> edges{1, -1, 1, 1, 1, 1, 1, -1, 1};      // two reversals at each end of the window
  const std::vector<int> inner{1, 1, -1, 1, 1, 1, 1, -1, -1};     // three
  const std::vector<int> stops{1, 0, 1, 0, 1, 0, 1, 0, 1};        // one-record stops between moves the same way
  const Case cases[] = {
      {"horizontal reversals", alternate, false, 10, 4.f, 1e-4f, 0.f},
      {"vertical reversals", alternate, true, 10, 4.f, 1e-4f, 0.f},
      {"reversals at the window's ends", edges, false, 10, 4.f, 1e-4f, 0.f},
      {"three reversals", inner, false, 10, 4.f, 1e-4f, 1.f},
      {"stops count as reversals", stops, false, 10, 4.f, 1e-4f, 0.f},
      {"nine of fifteen cells: 60 % is shaky", alternate, false, 9, 4.f, 1e-4f, 0.f},
      {"eight of fifteen", alternate, false, 8, 4.f, 1e-4f, 1.f},
      // Mean 6.4: the threshold is 7.68 and the share needed 65 %.
      {"strong motion, nine cells", alternate, false, 9, 10.f, 1.f, 1.f},
      {"strong motion, ten cells", alternate, false, 10, 10.f, 1.f, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shake shake = HistoryOf(9, [&c](int k, int r, int col) {
      const bool moving = r * 3 + col < c.moving;
      FlowInfoItem item = Cell(0.f, moving ? c.strong : c.weak);
      if (moving) item.direct[c.vertical ? 1 : 0] = c.pattern[static_cast<size_t>(k)];
      return item;
    });
    EXPECT_FLOAT_EQ(shake.AnalyzeDirectionChange(4, false), c.score);
  }
}

// Fewer than six records: no angle analysis at all.
TEST(ShakeAnalysis, NoAngleScoreBeforeSixRecords) {
  Shake shake = HistoryOf(5, [](int k, int, int) { return Cell(k % 2 ? 180.f : 0.f, k % 2 ? 20.f : 0.f); });
  for (int i = 1; i < 5; ++i) EXPECT_FLOAT_EQ(shake.AnalyzeAngleChange(i), 0.f);
  EXPECT_TRUE(shake.angle_flag_history_.empty());
  EXPECT_TRUE(shake.big_shake_history_.empty());
}

TEST(ShakeAnalysis, AFlowOfAnotherSizeRestartsTheAnalysis) {
  Shake shake = FlatShake();
  for (int k = 0; k < 6; ++k) {
    AutoEditorScoreResult r;
    shake.GetModuleResult(PlantedFlow(1.f, k), k, r, false);
  }
  EXPECT_EQ(shake.flow_info_history_.size(), 6u);
  AutoEditorScoreResult r;
  shake.GetModuleResult(cv::Mat(224, 126, CV_32FC2, cv::Scalar(0, 0)), 6, r, false);
  EXPECT_EQ(shake.frame_count_, 1u);
  EXPECT_EQ(shake.flow_info_history_.size(), 1u);
  EXPECT_TRUE(shake.flow_info_history_.front().grid.data.empty());
}

// The packed word with a zero direction is a subnormal float: it must come
// through with flush-to-zero and denormals-are-zero on.
TEST(ShakeWord, SurvivesFlushToZero) {
  const unsigned int saved = _mm_getcsr();
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
  const uint32_t word = PackShakeWord(0.0, 1.1);
  EXPECT_EQ(word, 18022u);
  AutoEditorScoreResult r;
  r.score = ShakeWordToScore(word);
  std::vector<float> list{r.score};
  std::vector<float> copy = list;
  const float back = copy[0];
  EXPECT_EQ(ShakeScoreToWord(back), 18022u);
  _mm_setcsr(saved);
}

TEST(MotionAndShake, FirstFrameOnlyStoresAndEmptyFrameIsRefused) {
  MotionAndShake ms;
  AutoEditorScoreResult motion;
  AutoEditorScoreResult shake;
  EXPECT_EQ(ms.GetModuleResult(cv::Mat(), 0, motion, shake, false), 200);
  cv::Mat frame(720, 1280, CV_8UC3);
  cv::randu(frame, 0, 256);
  cv::GaussianBlur(frame, frame, cv::Size(0, 0), 3);
  EXPECT_EQ(ms.GetModuleResult(frame, 0, motion, shake, false), 0);
  EXPECT_FALSE(motion.valid);
  EXPECT_FALSE(shake.valid);
  const cv::Mat shifted = (cv::Mat_<double>(2, 3) << 1, 0, 6, 0, 1, 0);
  cv::Mat moved;
  cv::warpAffine(frame, moved, shifted, frame.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  EXPECT_EQ(ms.GetModuleResult(moved, 1, motion, shake, false), 0);
  EXPECT_TRUE(motion.valid);
  EXPECT_EQ(motion.frame_id, 1);
  EXPECT_EQ(motion.score, 10.f);
  EXPECT_EQ(ms.GetModuleResult(moved, 2, motion, shake, false), 0);
  EXPECT_EQ(motion.score, 0.f);

  // Three stacked planes of a one-channel frame: 720 rows -> 240.
  MotionAndShake planar;
  cv::Mat stacked(720, 1280, CV_8UC1, cv::Scalar(90));
  EXPECT_EQ(planar.GetModuleResult(stacked, 0, motion, shake, false), 0);
  EXPECT_EQ(planar.GetModuleResult(stacked, 1, motion, shake, false), 0);
  EXPECT_TRUE(motion.valid);
  EXPECT_EQ(motion.score, 0.f);
}

// A one-channel frame of three stacked colour planes (red, green, blue from
// the top) is the same picture as its colour frame: it moves as that does.
TEST(MotionAndShake, PlanarFramesMoveAsTheirColourFrameDoes) {
  cv::Mat frame(126, 224, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(frame, frame, cv::Size(0, 0), 2);
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 4, 0, 1, 0);
  cv::Mat moved;
  cv::warpAffine(frame, moved, shift, frame.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  const auto stacked = [](const cv::Mat& bgr) {
    std::vector<cv::Mat> planes;
    cv::split(bgr, planes);
    cv::Mat out;
    cv::vconcat(std::vector<cv::Mat>{planes[2], planes[1], planes[0]}, out);
    return out;
  };
  MotionAndShake colour;
  MotionAndShake planar;
  AutoEditorScoreResult motion;
  AutoEditorScoreResult planar_motion;
  AutoEditorScoreResult shake;
  ASSERT_EQ(colour.GetModuleResult(frame, 0, motion, shake, false), 0);
  ASSERT_EQ(planar.GetModuleResult(stacked(frame), 0, planar_motion, shake, false), 0);
  ASSERT_EQ(colour.GetModuleResult(moved, 1, motion, shake, false), 0);
  ASSERT_EQ(planar.GetModuleResult(stacked(moved), 1, planar_motion, shake, false), 0);
  EXPECT_EQ(motion.score, 10.f);
  EXPECT_TRUE(planar_motion.valid);
  EXPECT_EQ(planar_motion.score, motion.score);
}

}  // namespace
}  // namespace cvflow
}  // namespace dynamic_ae
}  // namespace vxa
