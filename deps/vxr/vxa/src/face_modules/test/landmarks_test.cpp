// The landmark contexts on a generated network through both engines,
// against the same network run in numpy on a face prepared by OpenCV.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "face_modules/landmarks_detection/landmarks.h"
#include "util/feature_map.h"
#include "face_modules/landmarks_detection/landmarks_context.h"
#include "face_oracle_support.h"
#include "generated_models_env.h"

namespace {

using vxa::face_attr::LandmarksConfig;
using vxa::face_attr::LandmarksContext;

// A function-local static is built on the first call, so the initialiser of kLandmarksEnv can use
// the string whatever the order of static initialisation.
std::string& LandmarksModelDir() {
  static std::string dir;
  return dir;
}

// Registered during static initialisation, before the tests run; googletest takes ownership of the
// environment, so nothing here deletes it.
const auto* const kLandmarksEnv = testing::AddGlobalTestEnvironment(
    new vxa_test::GeneratedModelsEnvironment(LandmarksModelDir(), "vxa_landmarks_", VEYRA_FACE_ORACLE, "models"));

std::string LandmarksModel(int engine) {
  return vxa_test::EngineModel(LandmarksModelDir() + "/landmarks_net", engine == 0, ".crv");
}

// A textured picture with a few shapes, so that each box sees its own input.
cv::Mat LandmarksScene() {
  cv::Mat img(240, 320, CV_8UC3);
  // randu draws from OpenCV's shared generator, whose state moves on, so two calls give different
  // textures. A test must therefore feed the same scene object to the oracle and to the context.
  cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(img, img, cv::Size(0, 0), 3.0);
  cv::circle(img, cv::Point(90, 80), 40, cv::Scalar(30, 200, 240), -1);
  cv::rectangle(img, cv::Rect(150, 120, 90, 70), cv::Scalar(220, 40, 60), -1);
  return img;
}

// Runs the reference on one picture and returns its x, y pairs in a flat list. The pixels are
// written as one block from img.data, so the picture must be continuous; a view with gaps between
// its rows would be written wrongly. A null box leaves the box out of the arguments.
std::vector<double> LandmarksOracle(const cv::Mat& img, const std::string& mode, const cv::Rect2d* box) {
  vxa_test::ScratchDir dir("face-landmarks");
  face_test::WriteBytes(dir.path() + "/image.u8", img.data, img.total() * img.elemSize());
  std::ostringstream args;
  // Seventeen significant digits let a double survive the trip through text, so the reference
  // works on exactly the same fractional box.
  args.precision(17);
  args << "{\"mode\":\"" << mode << "\",\"rows\":" << img.rows << ",\"cols\":" << img.cols
       << ",\"channels\":" << img.channels();
  if (box) args << ",\"box\":[" << box->x << "," << box->y << "," << box->width << "," << box->height << "]";
  args << "}";
  face_test::WriteText(dir.path() + "/args.json", args.str());
  // A fatal assertion inside RunOracle returns only from RunOracle. Execution goes on here, and a
  // missing points file reads as an empty vector, which is why the callers assert the size before
  // indexing.
  face_test::RunOracle(dir.path());
  return face_test::ReadValues<double>(dir.path() + "/points.f64");
}

class LandmarksEngine : public testing::TestWithParam<int> {};

// Compares the box overload with the reference on three- and four-channel pictures, then checks
// that the Attributes overload gives the same result. The boxes reach the limits: the last one
// rounds to x 220, y 139, width 100 and height 101, which ends exactly at column 320 and row 240.
// The box at 200.5, 101.5 also exercises ties, which round to the even neighbours 200 and 102.
TEST_P(LandmarksEngine, FaceBoxPointsMatchTheReference) {
  LandmarksContext context(LandmarksModel(GetParam()), LandmarksConfig(), static_cast<vxa::AIEngineType>(GetParam()));
  ASSERT_EQ(context.IsOpen(), 0);
  const cv::Mat scene = LandmarksScene();
  cv::Mat bgra;
  cv::cvtColor(scene, bgra, cv::COLOR_BGR2BGRA);
  // Fractional, wide, tall, at the corner and the far edge.
  const cv::Rect2d boxes[] = {{10.4, 20.6, 100, 80}, {0, 0, 101, 80},   {50, 50, 64, 64},
                              {200.5, 101.5, 60, 95}, {219.7, 139.2, 100.3, 100.8}};
  // The cast gives both list elements the type const cv::Mat*; without it the list's type could
  // not be deduced.
  for (const cv::Mat* img : {&scene, static_cast<const cv::Mat*>(&bgra)}) {
    for (cv::Rect2d box : boxes) {
      SCOPED_TRACE(testing::Message() << "box " << box << ", " << img->channels() << " channels");
      const std::vector<double> want = LandmarksOracle(*img, "landmarks", &box);
      ASSERT_EQ(want.size(), 196u);
      // One point is already in the list, so appending 98 must give 99, and the model's point i
      // sits at index i + 1.
      std::vector<cv::Point2f> points = {{-1, -2}};
      // Predict takes the box by non-const reference, so a copy is kept to show that the call
      // leaves it alone.
      const cv::Rect2d kept = box;
      ASSERT_EQ(context.Predict(*img, box, points), 0);
      EXPECT_EQ(box, kept);
      ASSERT_EQ(points.size(), 99u);
      EXPECT_EQ(points[0], cv::Point2f(-1, -2)) << "the caller's points are kept";
      for (size_t i = 0; i < 98; ++i) {
        EXPECT_NEAR(points[i + 1].x, want[2 * i], 2e-3) << i;
        EXPECT_NEAR(points[i + 1].y, want[2 * i + 1], 2e-3) << i;
      }
      vxa::face_attr::Attributes face;
      face.face_box = box;
      ASSERT_EQ(context.Predict(*img, face), 0);
      ASSERT_EQ(face.landmarks.size(), 98u);
      // Index 41 is model point 40, shifted by the seeded entry. Both overloads run the same steps
      // on the same input, so the points are compared exactly.
      EXPECT_EQ(face.landmarks[40], points[41]);
    }
  }
}

// Checks both output forms of the whole-image call against one reference run, without a face box
// or padding.
TEST_P(LandmarksEngine, WholeImagePointsMatchTheReference) {
  LandmarksContext context(LandmarksModel(GetParam()), LandmarksConfig(), static_cast<vxa::AIEngineType>(GetParam()));
  ASSERT_EQ(context.IsOpen(), 0);
  const cv::Mat scene = LandmarksScene();
  const std::vector<double> want = LandmarksOracle(scene, "whole", nullptr);
  ASSERT_EQ(want.size(), 196u);
  std::vector<cv::Point2f> fractions, pixels;
  ASSERT_EQ(context.Predict(scene, fractions, false), 0);
  ASSERT_EQ(context.Predict(scene, pixels, true), 0);
  ASSERT_EQ(fractions.size(), 98u);
  ASSERT_EQ(pixels.size(), 98u);
  for (size_t i = 0; i < 98; ++i) {
    EXPECT_NEAR(fractions[i].x, want[2 * i], 2e-5) << i;
    EXPECT_NEAR(fractions[i].y, want[2 * i + 1], 2e-5) << i;
    // The reference gives fractions of the picture, so x is scaled by its 320 columns and y by its
    // 240 rows. The tolerance is wider than for the fractions because the scaling enlarges their
    // error too.
    EXPECT_NEAR(pixels[i].x, want[2 * i] * scene.cols, 5e-3) << i;
    EXPECT_NEAR(pixels[i].y, want[2 * i + 1] * scene.rows, 5e-3) << i;
  }
}

// The model is open here, so the statuses come from the input checks and not from a failed load. A
// seeded point shows that a refused call neither clears the list nor adds to it.
TEST_P(LandmarksEngine, RefusedInputsLeaveThePointsAlone) {
  LandmarksContext context(LandmarksModel(GetParam()), LandmarksConfig(), static_cast<vxa::AIEngineType>(GetParam()));
  ASSERT_EQ(context.IsOpen(), 0);
  const cv::Mat scene = LandmarksScene();
  cv::Mat grey;
  cv::cvtColor(scene, grey, cv::COLOR_BGR2GRAY);
  struct Case {
    const char* name;
    cv::Mat image;
    cv::Rect2d box;
    int status;
  };
  // The boxes fail by different rules: 290 + 40 is 330, past the 320 columns; a y of -3 is
  // negative; a width or height of 0.4 rounds to 0.
  const Case cases[] = {{"empty image", cv::Mat(), {10, 10, 50, 50}, 2},
                        {"one channel", grey, {10, 10, 50, 50}, 3},
                        {"past the right edge", scene, {290, 10, 40, 40}, vxa::face_attr::kLandmarksBadBox},
                        {"above the top", scene, {10, -3, 40, 40}, vxa::face_attr::kLandmarksBadBox},
                        {"empty once rounded", scene, {10, 10, 0.4, 40}, vxa::face_attr::kLandmarksBadBox},
                        {"flat once rounded", scene, {10, 10, 40, 0.4}, vxa::face_attr::kLandmarksBadBox}};
  // The case is copied because Predict needs a box it can bind to a non-const reference, and the
  // array is const.
  for (Case c : cases) {
    std::vector<cv::Point2f> points = {{7, 7}};
    EXPECT_EQ(context.Predict(c.image, c.box, points), c.status) << c.name;
    EXPECT_EQ(points.size(), 1u) << c.name;
  }
  std::vector<cv::Point2f> points;
  // The whole-image routine has no image checks of its own; these statuses come back from
  // GeneralModelPreprocess. The plain numbers are the same as in the face cases above, so the two
  // paths must agree on them.
  EXPECT_EQ(context.Predict(cv::Mat(), points, true), 2);
  EXPECT_EQ(context.Predict(grey, points, true), 3);
  EXPECT_TRUE(points.empty());
}

// The parameter is cast to AIEngineType in the tests: 0 runs the compiled model and 1 the model
// engine. The lambda turns it into a readable suffix for the test name.
INSTANTIATE_TEST_SUITE_P(Engines, LandmarksEngine, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& i) { return i.param == 0 ? "compiled" : "engine"; });

TEST(LandmarksConfig, DescribesTheNetworkAndItsRunParameters) {
  const LandmarksConfig config;
  EXPECT_EQ(config.mnn_params.forward_type, 0);
  EXPECT_EQ(config.mnn_params.precision, 1);
  EXPECT_EQ(config.mnn_params.num_thread, 4);
  // The constructor does not set the runtime or the cache file, so these two checks pin the
  // defaults of the parameter struct.
  EXPECT_EQ(config.mnn_params.runtime, nullptr);
  EXPECT_TRUE(config.mnn_params.cache_file.empty());
  EXPECT_EQ(config.coreml_params.compute_units, 0);
  const auto& info = config.GetExtraInfo();
  // Equal addresses show that GetExtraInfo returns a view of the stored description, not a copy.
  EXPECT_EQ(&info, &config.GetModelDescription()->GetModelInfo());
  EXPECT_EQ(info.description, "Landmarks");
  EXPECT_FALSE(info.is_image_input);
  EXPECT_EQ(info.input_shapes, (std::vector<std::vector<int>>{{1, 3, 112, 112}}));
  EXPECT_EQ(info.output_shapes, (std::vector<std::vector<int>>{{1, 196}}));
  EXPECT_EQ(info.input_names, std::vector<std::string>{"input_1"});
  EXPECT_EQ(info.output_names, std::vector<std::string>{"output_1"});
  EXPECT_TRUE(info.input_element_sizes.empty());
  EXPECT_TRUE(info.output_element_sizes.empty());
  EXPECT_EQ(info.mean, (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(info.multiplier, (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(info.enlarge, 1.1f);
  EXPECT_EQ(info.point_count, 98);
  const LandmarksConfig copy = config;
  EXPECT_EQ(copy.GetModelDescription().get(), config.GetModelDescription().get());
}

// A context that could not be set up must still answer calls, with the same status as IsOpen and
// without adding points. The scene and box are valid on purpose: input checks run before the open
// status is looked at, so a bad box would hide the status under test.
TEST(LandmarksContext, UnusableModelsAndEnginesAnswerEveryCall) {
  const cv::Mat scene = LandmarksScene();
  cv::Rect2d box(10, 10, 60, 60);
  struct Case {
    const char* name;
    std::string model;
    int engine;
    bool want_201;
    // The scopes whose failure is logged, the back end's before the context's.
    std::vector<std::string> scopes;
  };
  const Case cases[] = {{"no such engine", LandmarksModel(1), 2, true, {"landmarks_context"}},
                        {"missing sealed file", LandmarksModelDir() + "/none.crv", 1, false,
                         {"mnn_pfld_landmarks", "landmarks_context"}},
                        {"missing compiled folder", LandmarksModelDir() + "/none.mlmodelc", 0, false,
                         {"coreml_pfld_landmarks", "landmarks_context"}}};
  for (const Case& c : cases) {
    // Only the construction is captured, since that is where the log guards of the back end and
    // the context run.
    testing::internal::CaptureStderr();
    LandmarksContext context(c.model, LandmarksConfig(), static_cast<vxa::AIEngineType>(c.engine));
    const std::string log = testing::internal::GetCapturedStderr();
    size_t at = 0;
    for (const std::string& scope : c.scopes) {
      // The search resumes from the previous match, so the scopes must appear in the listed order
      // and not merely somewhere in the log.
      at = log.find(scope + ", err_str:", at);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << scope << " in " << log;
    }
    const int status = context.IsOpen();
    if (c.want_201) {
      EXPECT_EQ(status, vxa::face_attr::kLandmarksNoEngine) << c.name;
    } else {
      // The exact code of a failed load is left open; it only has to be nonzero and come back
      // unchanged from the calls below.
      EXPECT_NE(status, 0) << c.name;
    }
    std::vector<cv::Point2f> points;
    EXPECT_EQ(context.Predict(scene, box, points), status) << c.name;
    EXPECT_EQ(context.Predict(scene, points, false), status) << c.name;
    EXPECT_TRUE(points.empty()) << c.name;
  }
}


// A runner that hands back a fixed vector instead of running a network.
class FixedOutputRunner : public vxa::face_attr::LandmarksRunner {
 public:
  // Values 0.001 i, or all `fill` when it is not negative; the run answers
  // `status`, with the values filled in all the same.
  explicit FixedOutputRunner(int values, float fill = -1, int status = 0)
      : values_(values), fill_(fill), status_(status) {}
  // A negative value count stands for a run that succeeds but yields no map. The call is counted
  // before that branch, so calls shows whether the model step was reached in either case.
  int RunModel(const cv::Mat& /*input*/, std::shared_ptr<vxa::FeatureMap<float>>& output) override {
    ++calls;
    if (values_ < 0) {
      output.reset();
      return 0;
    }
    auto map = std::make_shared<VectorMap>();
    for (int i = 0; i < values_; ++i) map->v.push_back(fill_ >= 0 ? fill_ : 0.001f * static_cast<float>(i));
    output = map;
    return status_;
  }

 private:
  // A flat map in which only the last index counts, matching the decoders, which read At(0, 0, 0,
  // w).
  struct VectorMap : vxa::FeatureMap<float> {
    std::vector<float> v;
    int Channel() const override { return 1; }
    int Width() const override { return static_cast<int>(v.size()); }
    int Height() const override { return 1; }
    int ElementSize() const override { return static_cast<int>(v.size()); }
    float* Ptr() const override { return const_cast<float*>(v.data()); }
    // The checked at() throws when read past the end, so decoding a short output would fail the
    // test instead of reading stray memory.
    float At(int, int, int, int w) const override { return v.at(static_cast<size_t>(w)); }
  };
  int values_;
  float fill_;
  int status_;

 public:
  int calls = 0;
};

// Runs both shared routines against the fixed runner, with an open status of 0 so that the run is
// reached. With 98 points the limit is 196 values: 195 are refused and 196 accepted. The 37 only
// has to come back unchanged, which shows that the run's status is tested before the output is
// looked at.
TEST(LandmarksContext, AnOutputShorterThanTwoValuesPerPointIsRefused) {
  const LandmarksConfig config;
  const int count = config.GetExtraInfo().point_count;
  const cv::Mat scene = LandmarksScene();
  const cv::Rect2d box(20, 20, 60, 60);
  struct Case {
    const char* name;
    int values;
    int status;
    int run_status;
  };
  // A failed run answers its own status even when it left a full output.
  const Case cases[] = {{"no output", -1, vxa::face_attr::kLandmarksShortOutput, 0},
                        {"one value short", 2 * count - 1, vxa::face_attr::kLandmarksShortOutput, 0},
                        {"two per point", 2 * count, 0, 0},
                        {"run failed", 2 * count, 37, 37}};
  for (const Case& c : cases) {
    FixedOutputRunner runner(c.values, -1, c.run_status);
    std::vector<cv::Point2f> face, whole;
    EXPECT_EQ(vxa::face_attr::LandmarksPredictFace(runner, 0, config.GetExtraInfo(), scene, box, face), c.status)
        << c.name;
    EXPECT_EQ(vxa::face_attr::LandmarksPredictWhole(runner, 0, config.GetExtraInfo(), scene, whole, false), c.status)
        << c.name;
    const size_t want = c.status == 0 ? static_cast<size_t>(count) : 0u;
    EXPECT_EQ(face.size(), want) << c.name;
    ASSERT_EQ(whole.size(), want) << c.name;
    for (size_t i = 0; i < whole.size(); ++i) {
      // Point i takes values 2i and 2i + 1, so point 1 is (0.002, 0.003). With to_pixels false
      // they arrive unscaled, which makes a swapped or shifted pair visible.
      EXPECT_FLOAT_EQ(whole[i].x, 0.001f * static_cast<float>(2 * i)) << i;
      EXPECT_FLOAT_EQ(whole[i].y, 0.001f * static_cast<float>(2 * i + 1)) << i;
    }
  }
}

// Pins the geometry of the square cut directly, then decodes one known output with it. Comparing
// against a real network would show an error here only as shifted points.
TEST(LandmarksContext, SidesAndPadsFollowTheUnroundedBox) {
  const LandmarksConfig config;
  const auto& info = config.GetExtraInfo();
  struct Case {
    cv::Rect2d box;
    double side;
    int top, left, right, bottom;
  };
  // The expected sides are not round because enlarge is the float 1.1f, about 1.1000000238 as a
  // double; a longer side of 100 gives 110.0000024.
  const Case cases[] = {
      {{10.4, 20.6, 100, 80}, 110.0000023841858, 15, 5, 5, 15},
      {{0, 0, 101, 80}, 111.10000240802765, 15, 5, 5, 16},
      {{50, 50, 64, 64}, 70.4000015258789, 3, 3, 3, 3},
      // Pads of 4.75: truncated above and left, rounded up below and right.
      {{30, 40, 95, 95}, 104.50000226497650, 4, 4, 5, 5},
  };
  for (const Case& c : cases) {
    // The crop has the rounded size, as LandmarksPredictFace would cut it, while the side and pads
    // are computed from the unrounded box.
    const cv::Mat crop(static_cast<int>(std::nearbyint(c.box.height)), static_cast<int>(std::nearbyint(c.box.width)),
                       CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat input;
    double side = 0;
    int top = -1, left = -1, right = -1, bottom = -1;
    ASSERT_EQ(vxa::face_attr::LandmarkPreprocess(crop, input, info, c.box, side, top, left, right, bottom), 0);
    // The tolerance is tight enough to notice the multiplication being done in float, which would
    // round the first side to 110.
    EXPECT_NEAR(side, c.side, 1e-12) << c.box;
    EXPECT_EQ(top, c.top) << c.box;
    EXPECT_EQ(left, c.left) << c.box;
    EXPECT_EQ(right, c.right) << c.box;
    EXPECT_EQ(bottom, c.bottom) << c.box;
  }
  // Model values 0.5 and 0.5 on the first box.
  FixedOutputRunner halves(196, 0.5f);
  std::shared_ptr<vxa::FeatureMap<float>> output;
  ASSERT_EQ(halves.RunModel(cv::Mat(), output), 0);
  std::vector<cv::Point2f> points = {{1, 2}};
  // Side 110, top 15 and left 5 are the first case's results. The centre of the square is 55, so x
  // is 55 + 10.4 - 5 = 60.4 and y is 55 + 20.6 - 15 = 60.6.
  vxa::face_attr::LandmarkPostprocess(output, cases[0].box, points, 98, 110, 15, 5);
  ASSERT_EQ(points.size(), 99u);
  EXPECT_EQ(points[0], cv::Point2f(1, 2));
  EXPECT_EQ(points[1], cv::Point2f(60.4f, 60.6f));
  EXPECT_EQ(points[98], cv::Point2f(60.4f, 60.6f));
}

// Covers both ends of the box check: one-pixel sizes must pass, and refused input must be turned
// away before the runner is called. The 40 x 1 box gets 21 rows above, 22 below and 2 columns on
// either side, making a 44 x 44 square. The one-pixel picture has a side of 1.1, whose pads all
// truncate to 0.
TEST(LandmarksContext, TinyFacesAreFacesAndRefusedOnesNeverReachTheModel) {
  const LandmarksConfig config;
  const cv::Mat scene = LandmarksScene();
  cv::Mat grey;
  cv::cvtColor(scene, grey, cv::COLOR_BGR2GRAY);
  const cv::Mat dot(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  struct Case {
    const char* name;
    cv::Mat image;
    cv::Rect2d box;
    int status;
  };
  const Case cases[] = {
      {"a one-pixel picture", dot, {0, 0, 1, 1}, 0},
      {"a box one row high", scene, {10, 10, 40, 1}, 0},
      {"a box one column wide", scene, {10, 10, 1, 40}, 0},
      {"left of the picture", scene, {-3, 10, 40, 40}, vxa::face_attr::kLandmarksBadBox},
      {"below the bottom", scene, {10, 220, 40, 40}, vxa::face_attr::kLandmarksBadBox},
      {"one channel", grey, {10, 10, 40, 40}, vxa::face_attr::kLandmarksChannels},
      {"an empty view of a picture", scene(cv::Rect(5, 5, 0, 0)), {0, 0, 1, 1}, vxa::face_attr::kLandmarksEmptyImage},
  };
  for (const Case& c : cases) {
    // A new runner for each case starts calls at 0, so the count below belongs to this case alone.
    FixedOutputRunner runner(196);
    std::vector<cv::Point2f> points;
    EXPECT_EQ(vxa::face_attr::LandmarksPredictFace(runner, 0, config.GetExtraInfo(), c.image, c.box, points), c.status)
        << c.name;
    // Exactly one run is expected for an accepted face. Zero for the others proves that the image,
    // box and channel checks come before the model.
    EXPECT_EQ(runner.calls, c.status == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(points.size(), c.status == 0 ? 98u : 0u) << c.name;
  }
}

}  // namespace
