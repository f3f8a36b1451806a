// The input rule every tracking algorithm applies to its frame and box, the
// error line a refusal writes, and the defaults of the algorithms' settings.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core/mat.hpp>
#include <string>

#include "llog/log_capture.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/library/tracking_input.h"
#include "util/vxa_log.h"

namespace {

// NaN makes every ordered comparison false, so range tests alone would let it pass. The table puts
// it in each of the four box fields in turn.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row of the table. The image is given by its size alone, because the rule reads no pixels.
struct InputCase {
  const char* name;
  int cols;
  int rows;
  cv::Rect_<double> box;
  vxt::InputFault fault;
};

TEST(TrackingInput, AcceptsBoxesInsideTheImageOverFivePixels) {
  const InputCase cases[] = {
      {"six by six at the origin", 100, 80, {0, 0, 6, 6}, vxt::InputFault::kNone},
      {"five wide", 100, 80, {10, 10, 5, 20}, vxt::InputFault::kBox},
      {"five high", 100, 80, {10, 10, 20, 5}, vxt::InputFault::kBox},
      {"5.01 on both sides", 100, 80, {10, 10, 5.01, 5.01}, vxt::InputFault::kNone},
      {"right edge on the last column", 100, 80, {40, 10, 60, 20}, vxt::InputFault::kNone},
      {"right edge one past", 100, 80, {41, 10, 60, 20}, vxt::InputFault::kBox},
      {"bottom edge on the last row", 100, 80, {10, 30, 20, 50}, vxt::InputFault::kNone},
      {"bottom edge a fraction past", 100, 80, {10, 30.5, 20, 50}, vxt::InputFault::kBox},
      {"whole image", 100, 80, {0, 0, 100, 80}, vxt::InputFault::kNone},
      {"wider than the image", 100, 80, {0, 0, 101, 20}, vxt::InputFault::kBox},
      {"taller than the image", 100, 80, {0, 0, 20, 81}, vxt::InputFault::kBox},
      {"x of -0.5", 100, 80, {-0.5, 10, 20, 20}, vxt::InputFault::kBox},
      {"y of -0.5", 100, 80, {10, -0.5, 20, 20}, vxt::InputFault::kBox},
      {"negative width", 100, 80, {50, 10, -20, 20}, vxt::InputFault::kBox},
      {"NaN x", 100, 80, {kNaN, 10, 20, 20}, vxt::InputFault::kBox},
      {"NaN y", 100, 80, {10, kNaN, 20, 20}, vxt::InputFault::kBox},
      {"NaN width", 100, 80, {10, 10, kNaN, 20}, vxt::InputFault::kBox},
      {"NaN height", 100, 80, {10, 10, 20, kNaN}, vxt::InputFault::kBox},
      {"infinite width", 100, 80, {10, 10, kInf, 20}, vxt::InputFault::kBox},
      {"minus infinite x", 100, 80, {-kInf, 10, 20, 20}, vxt::InputFault::kBox},
      {"no columns", 0, 80, {0, 0, 20, 20}, vxt::InputFault::kImage},
      {"no rows", 100, 0, {0, 0, 20, 20}, vxt::InputFault::kImage},
      {"empty image with a NaN box", 0, 0, {kNaN, kNaN, kNaN, kNaN}, vxt::InputFault::kImage},
      // An image of one row or one column has rows and columns: only its box
      // can be refused.
      {"one row", 100, 1, {0, 0, 20, 20}, vxt::InputFault::kBox},
      {"one column", 1, 80, {0, 0, 20, 20}, vxt::InputFault::kBox},
  };
  for (const InputCase& c : cases) {
    // A zero on either side gives a default Mat, which has neither rows nor columns. Headers that
    // keep one nonzero side are covered by the next test.
    const cv::Mat image = (c.cols > 0 && c.rows > 0)
                              ? cv::Mat(c.rows, c.cols, CV_8UC3, cv::Scalar::all(0))
                              : cv::Mat();
    EXPECT_EQ(vxt::ClassifyTrackingInput(image, c.box), c.fault) << c.name;
    // Both kinds of fault give the same code 34, so only the classification above can tell a bad
    // image from a bad box.
    const int expected = c.fault == vxt::InputFault::kNone ? 0 : 34;
    EXPECT_EQ(VXT_CHECK_TRACKING_INPUT(image, c.box), expected) << c.name;
  }
}

// A header with rows but no columns (or the reverse) is an image with no
// pixels: refused as an image, whatever the box.
TEST(TrackingInput, AnImageWithRowsButNoColumnsIsRefusedAsAnImage) {
  // The headers below borrow this array without owning it, so it must outlive them. Neither has a
  // pixel to read, so three bytes are enough even with a step of 300.
  unsigned char pixels[3] = {0, 0, 0};
  const cv::Mat no_columns(80, 0, CV_8UC3, pixels, 3);
  const cv::Mat no_rows(0, 100, CV_8UC3, pixels, 300);
  // These checks make sure the headers really keep their nonzero side. Otherwise the test would
  // only repeat the wholly empty image.
  ASSERT_EQ(no_columns.rows, 80);
  ASSERT_EQ(no_columns.cols, 0);
  ASSERT_EQ(no_rows.rows, 0);
  ASSERT_EQ(no_rows.cols, 100);
  const cv::Rect_<double> box(0, 0, 20, 20);
  EXPECT_EQ(vxt::ClassifyTrackingInput(no_columns, box), vxt::InputFault::kImage);
  EXPECT_EQ(vxt::ClassifyTrackingInput(no_rows, box), vxt::InputFault::kImage);
}

// Stands for an algorithm whose own CheckInput applies the shared rule.
struct ProbeAlgorithm {
  // The macro expands here, so the file, function and line it passes on are those of this method.
  // The log test depends on that to find this file's name in the error line.
  int CheckInput(const cv::Mat& image, const cv::Rect_<double>& box) {
    return VXT_CHECK_TRACKING_INPUT(image, box);
  }
};

// The log level is a global shared by the whole test program. The fixture saves it before each
// test and puts it back in TearDown, which also runs after a failed assertion, so no test's level
// leaks into the next.
class TrackingInputLog : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = vxa::g_log_level; }
  void TearDown() override { vxa::g_log_level = saved_; }
  int32_t saved_ = 0;
};

TEST_F(TrackingInputLog, RefusalWritesOneErrorLineFromTheCaller) {
  vxa::g_log_level = 3;
  crv::testing::LogCapture log;
  ProbeAlgorithm probe;
  const cv::Mat image(40, 40, CV_8UC3, cv::Scalar::all(0));
  EXPECT_EQ(probe.CheckInput(image, {kNaN, 0, 10, 10}), 34);
  const std::string text = log.Text();
  EXPECT_TRUE(log.ContainsError("invalid input box.")) << text;
  // The error line has to carry the location handed in by the macro; the next check rules out that
  // of the helper which writes it.
  EXPECT_NE(text.find(" E tracking_input_test.cpp:"), std::string::npos) << text;
  EXPECT_EQ(text.find("tracking_input.cpp"), std::string::npos) << text;

  // The accepted call is read through a capture of its own, since the first one already holds the
  // refusal's text.
  crv::testing::LogCapture accepted;
  EXPECT_EQ(probe.CheckInput(image, {0, 0, 10, 10}), 0);
  EXPECT_EQ(accepted.Text().find("invalid input box."), std::string::npos);
}

TEST_F(TrackingInputLog, LevelZeroRefusesTheSameAndWritesNothing) {
  // The level governs only the writing. The return code must stay 34 for both kinds of fault, a
  // box of side 5 and an empty image.
  vxa::g_log_level = 0;
  crv::testing::LogCapture log;
  ProbeAlgorithm probe;
  const cv::Mat image(40, 40, CV_8UC3, cv::Scalar::all(0));
  EXPECT_EQ(probe.CheckInput(image, {0, 0, 5, 5}), 34);
  EXPECT_EQ(probe.CheckInput(cv::Mat(), {0, 0, 10, 10}), 34);
  EXPECT_EQ(log.Text().find("invalid input box."), std::string::npos) << log.Text();
}

// Errors are written at every level above 0, the lowest one included.
TEST_F(TrackingInputLog, LevelOneStillWritesTheRefusal) {
  vxa::g_log_level = 1;
  const cv::Mat image(40, 40, CV_8UC3, cv::Scalar::all(0));
  crv::testing::LogCapture log;
  ProbeAlgorithm probe;
  EXPECT_EQ(probe.CheckInput(image, {0, 0, 5, 5}), 34);
  EXPECT_TRUE(log.ContainsError("invalid input box.")) << log.Text();
  crv::testing::LogCapture update_log;
  // The box ends at 12 in a 40 pixel image and passes the input rule, so this refusal comes from
  // the ready flag being false.
  EXPECT_EQ(vxt::CheckUpdate("Probe", image, {2, 2, 10, 10}, false), 34);
  EXPECT_TRUE(update_log.ContainsError("Probe is not initialized.")) << update_log.Text();
}

// All four pairings of box and readiness are run, because the return code is 34 for three of them
// and only the log text shows which check refused.
TEST_F(TrackingInputLog, UpdateGuardRefusesABadBoxFirstThenAnAlgorithmNotStarted) {
  vxa::g_log_level = 3;
  const cv::Mat image(40, 40, CV_8UC3, cv::Scalar::all(0));
  const cv::Rect_<double> good(2, 2, 10, 10);
  // A width of exactly 5 is the largest that is still refused, so this box fails by its width
  // alone.
  const cv::Rect_<double> bad(2, 2, 5, 10);
  struct Case {
    const char* what;
    cv::Rect_<double> box;
    bool ready;
    int code;
    const char* line;  // the error line written, or nullptr for none
  } cases[] = {
      {"bad box, started", bad, true, 34, "Probe Update failed."},
      {"bad box, not started", bad, false, 34, "Probe Update failed."},
      {"good box, not started", good, false, 34, "Probe is not initialized."},
      {"good box, started", good, true, 0, nullptr},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps a line written by an earlier case from satisfying a later
    // one.
    crv::testing::LogCapture log;
    EXPECT_EQ(vxt::CheckUpdate("Probe", image, c.box, c.ready), c.code) << c.what;
    const std::string text = log.Text();
    if (c.line == nullptr) {
      // The accepted case must write no error line of any kind. It leaves the loop here because
      // its null line can't be searched for below.
      EXPECT_EQ(text.find(" E "), std::string::npos) << c.what << "\n" << text;
      continue;
    }
    EXPECT_TRUE(log.ContainsError(c.line)) << c.what << "\n" << text;
    // The same limit as the rule, worked out from the case itself: width 5 gives true, width 10
    // gives false.
    const bool box_refused = c.box.width <= 5;
    // A refused box writes two lines, the input check's own and then the failed Update. An
    // algorithm that is not started writes only its one line.
    EXPECT_EQ(log.ContainsError("invalid input box."), box_refused) << c.what << "\n" << text;
    // A refused box is reported as a failed Update only, never also as an
    // algorithm not started.
    if (box_refused) EXPECT_FALSE(log.Contains("is not initialized.")) << c.what << "\n" << text;
  }
}

TEST(AlgorithmParam, DefaultsRunOnMnnWithNoModels) {
  const vxt::AlgorithmParam p;
  // The list holds pointers so that a loop can run over separate members without copying the
  // strings.
  for (const std::string* engine : {&p.siamrpn_model_engine, &p.siammask_model_engine, &p.fairsot_model_engine}) {
    EXPECT_EQ(*engine, "mnn");
  }
  EXPECT_EQ(p.light_engine_type, 1);
  EXPECT_EQ(p.fear_param.engine_type, 1);
  EXPECT_EQ(p.light_model_name, "official");
  EXPECT_EQ(p.light_tracker_name, "light");
  for (const std::string* path :
       {&p.siamrpn_template, &p.siamrpn_template_neck, &p.siamrpn_detect, &p.siamrpn_head,
        &p.light_template_model, &p.light_search_model, &p.light_head_model,
        &p.fear_param.template_model, &p.fear_param.track_model}) {
    // The default settings name no model file at all, so a path that gains a default value fails
    // here.
    EXPECT_TRUE(path->empty());
  }
  EXPECT_EQ(p.fear_param.stride, 16);
  EXPECT_EQ(p.fear_param.template_size, 128);
  EXPECT_EQ(p.fear_param.search_size, 256);
  // 0.062 has no exact binary form, so the comparison allows the few units of rounding that
  // EXPECT_FLOAT_EQ accepts.
  EXPECT_FLOAT_EQ(p.fear_param.penalty_k, 0.062f);
  EXPECT_EQ(p.light_stride, 16);
  // This default is 255 where fear_param has 256, though both strides are 16. The two search sizes
  // are not interchangeable.
  EXPECT_EQ(p.light_search_size, 255);
  EXPECT_FLOAT_EQ(p.light_window_influence, 0.225f);
}

}  // namespace
