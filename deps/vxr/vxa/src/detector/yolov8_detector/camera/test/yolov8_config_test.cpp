/*
 * Checks how a task number and a version string become a detection configuration, without running
 * a model. Table rows build a configuration and compare its head, class names, thresholds and
 * tensor description with literal values, for accepted and for refused pairs. Further tests fill a
 * tensor record directly, through its own setter or through single model configurations, to pin
 * down which fields are replaced, appended to or kept. Tests that read the log start the capture
 * before constructing the configuration, because the constructor does the logging.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "detector/yolov8_detector/camera/detector_config.h"
#include "detector/yolov8_detector/camera/model_configs/dynamic_ae_rmpost_model_config.h"
#include "detector/yolov8_detector/camera/model_configs/horse8kpt_model_config.h"
#include "detector/yolov8_detector/camera/model_configs/whiteboard1cls_model_config.h"
#include "util/vxa_log.h"

namespace {

using vxa::camera::Yolov8DetectionConfig;
using vxa::camera::Yolov8DetectionTask;

// One accepted task and version pair with what its configuration must hold. An empty output_shapes
// means the description must hold none.
struct CameraTaskCase {
  int task;
  const char* version;
  int head;
  size_t classes;
  const char* first_class;
  std::vector<int> input;
  std::vector<std::string> outputs;
  std::vector<std::vector<int>> output_shapes;
  int keypoints;
};

// Output names of the two raw-head rows, one per level. For a 320 input the levels are 40, 20 and
// 10 cells wide, so their order must match the output shapes in the row.
const std::vector<std::string> kRaw = {"/model.22/Concat_output_0", "/model.22/Concat_1_output_0",
                                       "/model.22/Concat_2_output_0"};

// Adding a task or version means adding a row here. The thresholds, padding and flags below are
// the same for every row, so they are checked as literals.
TEST(Yolov8ConfigTest, EveryTaskDescribesItsModel) {
  const std::vector<CameraTaskCase> cases = {
      {0, "1234abcd", 1, 1, "horse", {1, 3, 384, 640}, {"output0"}, {}, 8},
      {1, "abcd1234", 1, 1, "face", {1, 3, 320, 320}, {"output0"}, {}, 5},
      {2, "1234abcd", 0, 80, "person", {1, 3, 640, 640}, {"output0"}, {}, 0},
      {3, "1234abcd", 0, 1, "horse", {1, 3, 384, 640}, {"output0"}, {}, 0},
      {4, "ba4086f5", 0, 1, "whiteboard", {1, 3, 640, 640}, {"output0"}, {}, 0},
      {4, "3d3c92cc", 0, 1, "whiteboard", {1, 3, 640, 640}, {"output0"}, {}, 0},
      {4, "fd00b2d4", 0, 1, "whiteboard", {1, 3, 640, 640}, {"output0"}, {}, 0},
      {4, "2440ba3c", 0, 1, "whiteboard", {1, 3, 640, 640}, {"output0"}, {}, 0},
      {5, "934f8fcd", 0, 4, "adult", {1, 3, 320, 320}, {"output0"}, {}, 0},
      {6, "6bbb1b3d", 0, 4, "adult", {1, 3, 320, 320}, {"output0"}, {{1, 69, 2100}}, 0},
      {7, "cea9d5e6", 0, 4, "adult", {1, 3, 320, 320}, {"output0"}, {{1, 18, 2100}}, 0},
      {8, "58f76a62", 0, 4, "adult", {1, 3, 320, 320}, kRaw, {{1, 69, 40, 40}, {1, 69, 20, 20}, {1, 69, 10, 10}}, 0},
      {9, "cea9d5e6", 0, 4, "adult", {1, 3, 320, 320}, kRaw, {{1, 78, 40, 40}, {1, 78, 20, 20}, {1, 78, 10, 10}}, 0},
  };
  for (const CameraTaskCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.task) + " " + c.version);
    const Yolov8DetectionConfig config(static_cast<Yolov8DetectionTask>(c.task), c.version);
    // Refers into the description held by config, so it must not be used after config goes out of
    // scope.
    const vxa::camera::ModelExtraInfo& info = config.GetModelDescription()->GetModelInfo();
    EXPECT_EQ(config.version, c.version);
    EXPECT_EQ(config.GetHeadName(), c.head);
    // Stops the test on a wrong count, since the next line reads element 0.
    ASSERT_EQ(config.GetClasses().size(), c.classes);
    EXPECT_EQ(config.GetClasses()[0], c.first_class);
    EXPECT_EQ(info.input_names, std::vector<std::string>{"images"});
    ASSERT_EQ(info.input_shapes.size(), 1u);
    EXPECT_EQ(info.input_shapes[0], c.input);
    EXPECT_EQ(info.output_names, c.outputs);
    EXPECT_EQ(info.output_shapes, c.output_shapes);
    EXPECT_EQ(info.keypoint_num, c.keypoints);
    EXPECT_EQ(info.mean, std::vector<float>({0.0f, 0.0f, 0.0f}));
    ASSERT_EQ(info.scale.size(), 3u);
    // 1 / 255 = 0.003921569, which maps a byte of 255 to 1.0.
    for (float s : info.scale) EXPECT_FLOAT_EQ(s, 0.003921569f);
    // An accepted configuration has an empty description text; a refused one reads "yolov8", as
    // the next test shows.
    EXPECT_EQ(info.description, "");
    EXPECT_EQ(config.mnn_params.precision, 1);
    EXPECT_FLOAT_EQ(config.score_threshold, 0.1f);
    EXPECT_FLOAT_EQ(config.nms_threshold, 0.45f);
    EXPECT_EQ(config.pad_value, 114);
    EXPECT_TRUE(config.center_crop);
    EXPECT_FALSE(config.ignore_box);
  }
  const Yolov8DetectionConfig coco(vxa::camera::kCoco, "1234abcd");
  // The count and the first name would not notice a swap further down the list, so the last of the
  // 80 names is checked too.
  EXPECT_EQ(coco.GetClasses().back(), "toothbrush");
}

// A refused version still keeps its task's head, class names and precision of 1, while a refused
// task has the invalid head, no classes and precision 0. Both end with an empty version and no
// tensor names.
TEST(Yolov8ConfigTest, RefusedVersionsAndTasksLeaveNoTensors) {
  struct Refused {
    int task;
    const char* version;
    int head;
    size_t classes;
    int precision;
    const char* line;
  };
  // The third row is a known version in upper case, which must be refused. The last two are task
  // numbers on either side of the valid range 0 to 9.
  const std::vector<Refused> cases = {
      {4, "1234abcd", 0, 1, 1, "invalid version number: 1234abcd"},
      {4, "", 0, 1, 1, "invalid version number: "},
      {4, "BA4086F5", 0, 1, 1, "invalid version number: BA4086F5"},
      {10, "ba4086f5", vxa::camera::kInvalidHead, 0, 0, "invalid task: 10"},
      {-1, "ba4086f5", vxa::camera::kInvalidHead, 0, 0, "invalid task: -1"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(std::to_string(c.task) + " " + c.version);
    testing::internal::CaptureStderr();
    const Yolov8DetectionConfig config(static_cast<Yolov8DetectionTask>(c.task), c.version);
    const std::string log = testing::internal::GetCapturedStderr();
    // A substring search, so for the empty version it proves only that the message was logged.
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(config.version, "");
    EXPECT_EQ(config.GetHeadName(), c.head);
    EXPECT_EQ(config.GetClasses().size(), c.classes);
    EXPECT_EQ(config.mnn_params.precision, c.precision);
    const vxa::camera::ModelExtraInfo& info = config.GetModelDescription()->GetModelInfo();
    EXPECT_EQ(info.description, "yolov8");
    EXPECT_TRUE(info.input_names.empty());
    EXPECT_TRUE(info.output_names.empty());
  }
}

// Copying is shallow for the description and deep for the thresholds: changing a copy's score
// threshold leaves the source at 0.1, but both point to the same tensor record.
TEST(Yolov8ConfigTest, CopiesShareOneDescription) {
  const Yolov8DetectionConfig config(vxa::camera::kWhiteboard, "ba4086f5");
  Yolov8DetectionConfig copy(config);
  copy.score_threshold = 0.5f;
  EXPECT_EQ(copy.GetModelDescription().get(), config.GetModelDescription().get());
  EXPECT_FLOAT_EQ(config.score_threshold, 0.1f);
}

// With no level list given, levels are numbered from 0 separately within the class and the box
// outputs.
TEST(Yolov8ConfigTest, ExtraInfoSetParamNumbersLevelsAndAppendsNames) {
  vxa::camera::ModelExtraInfo info;
  info.output_names = {"kept"};
  info.SetParam({"images"}, {{1, 3, 320, 320}}, {{1, 2, 3}}, {"cls_0", "cls_1", "cls_2"}, {"reg_0", "reg_1", "reg_2"},
                {"obj_0"}, {1, 2, 3}, {4, 5, 6}, {}, 7);
  // Three class outputs give 0, 1, 2 and three box outputs start again at 0. The single "obj_0"
  // gets no number.
  EXPECT_EQ(info.output_level_index, std::vector<int>({0, 1, 2, 0, 1, 2}));
  // Names are appended after "kept", class outputs before box outputs; the object output goes only
  // into its own list.
  EXPECT_EQ(info.output_names,
            std::vector<std::string>({"kept", "cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"}));
  EXPECT_EQ(info.obj_output_names, std::vector<std::string>{"obj_0"});
  EXPECT_EQ(info.keypoint_num, 7);
  EXPECT_EQ(info.cls_output_names, std::vector<std::string>({"cls_0", "cls_1", "cls_2"}));
  EXPECT_EQ(info.box_output_names, std::vector<std::string>({"reg_0", "reg_1", "reg_2"}));
  EXPECT_EQ(info.input_names, std::vector<std::string>{"images"});
  EXPECT_EQ(info.input_shapes, std::vector<std::vector<int>>({{1, 3, 320, 320}}));
  EXPECT_EQ(info.output_shapes, std::vector<std::vector<int>>({{1, 2, 3}}));
  EXPECT_EQ(info.scale, std::vector<float>({4, 5, 6}));
  // A record's own lists handed back to it stay as they were.
  info.SetParam(info.input_names, info.input_shapes, info.output_shapes, {}, {}, info.obj_output_names, info.mean,
                info.scale, {9}, info.keypoint_num);
  EXPECT_EQ(info.input_names, std::vector<std::string>{"images"});
  EXPECT_EQ(info.mean, std::vector<float>({1, 2, 3}));
  // A level list that is given is taken as it stands instead of being derived from the names.
  EXPECT_EQ(info.output_level_index, std::vector<int>{9});
  // Empty class and box lists replace the earlier names; they do not mean "keep", unlike an empty
  // shape list in a model configuration.
  EXPECT_TRUE(info.cls_output_names.empty());
  EXPECT_TRUE(info.box_output_names.empty());
}

// A model configuration writes only what its row gives: a record that already
// holds a keypoint count or output shapes keeps them where the row has none.
TEST(Yolov8ConfigTest, ModelConfigsLeaveWhatTheirRowDoesNotGive) {
  vxa::camera::ModelExtraInfo held;
  held.keypoint_num = 7;
  held.output_shapes = {{1, 2, 3}};
  // None of the three configurations gives class output names, so this entry must survive each of
  // them.
  held.cls_output_names = {"cls"};
  struct Row {
    std::unique_ptr<vxa::camera::CustomConfig> config;
    int keypoints;
    std::vector<std::vector<int>> shapes;
  };
  Row rows[3];
  // Gives neither keypoints nor shapes, so both held values stay. The next row replaces only the
  // count, the last only the shapes.
  rows[0] = {std::make_unique<vxa::camera::WhiteboardModelConfig>("ba4086f5"), 7, {{1, 2, 3}}};
  rows[1] = {std::make_unique<vxa::camera::HorseModelConfig>("1234abcd"), 8, {{1, 2, 3}}};
  rows[2] = {std::make_unique<vxa::camera::DynamicAutoEditRmPostModelConfig>("6bbb1b3d"), 7, {{1, 69, 2100}}};
  for (Row& row : rows) {
    // A fresh copy for each row, so that one configuration's writes cannot hide what the next one
    // leaves alone.
    vxa::camera::ModelExtraInfo info = held;
    ASSERT_EQ(row.config->SetParam(info), 0);
    EXPECT_EQ(info.keypoint_num, row.keypoints);
    EXPECT_EQ(info.output_shapes, row.shapes);
    EXPECT_EQ(info.cls_output_names, std::vector<std::string>{"cls"});
    EXPECT_EQ(info.output_names, std::vector<std::string>{"output0"});
  }
}

// The accepted version is told at the verbose level only.
TEST(Yolov8ConfigTest, TheAcceptedVersionIsLoggedWhenVerbose) {
  // The level is a global shared with the other tests in the program, so it is put back at the
  // end.
  const int saved = vxa::g_log_level;
  for (const int level : {4, 5}) {
    vxa::g_log_level = level;
    // Verbose lines go to the standard output, errors to the error output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Yolov8DetectionConfig config(vxa::camera::kWhiteboard, "fd00b2d4");
    // Both streams are joined so that at level 4 the line must be missing from either one.
    const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Comparing with level == 5 tests both directions: the line is present at 5 and absent at 4.
    EXPECT_EQ(log.find("model version: fd00b2d4") != std::string::npos, level == 5) << level << ": " << log;
  }
  vxa::g_log_level = saved;
}

}  // namespace
