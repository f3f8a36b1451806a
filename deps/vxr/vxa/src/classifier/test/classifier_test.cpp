/*
 * Checks the classifier module from its task table and label lists, through single preparation and
 * scoring steps, up to whole model runs on both engines. Where a value must be computed
 * independently, a test writes raw input to a scratch directory, runs a Python oracle script on it
 * and compares the answer within a tolerance. Matrices travel as bare bytes, so rows, columns and
 * channels go along as JSON arguments. Refusal tests often start with one "kept" entry in the
 * result list, which shows whether a failed call touched it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "classifier/classifier_classes_set.h"
#include "classifier/classifier_inputs.h"
#include "classifier/classify_config.h"
#include "classifier/classify_util.h"
#include "classifier/ios/coreml_mobilenetv2_classifier.h"
#include "classifier/mnn/mnn_mobilenetv2_classifier.h"
#include "util/image_process/pil_resize.h"
#include "generated_models_env.h"
#include "util/vxa_log.h"

namespace {

using vxa::ClassificationConfig;
using vxa::ClassificationResult;
using vxa::ClassificationTask;
using vxa::ClassifierProcess;

// ---- fixtures: generated models, the oracle, photographs ----

std::string& ClsModelDir() {
  // A function-local static is built on first use, so the string is ready when the environment
  // below asks for it during static initialisation, whatever the order of the globals.
  static std::string dir;
  return dir;
}

std::string ClsOracleScript() { return std::string(VEYRA_CLASSIFIER_TEST_DIR) + "/classifier_oracle.py"; }

// The initialiser registers the environment before main starts running tests, which is the only
// time GoogleTest accepts one with effect. GoogleTest owns the object from then on, so the pointer
// must not be deleted here.
const auto* const kClsEnv = testing::AddGlobalTestEnvironment(
    new vxa_test::GeneratedModelsEnvironment(ClsModelDir(), "vxa_cls_", ClsOracleScript(), "models"));

// The oracle reads and writes fixed names such as args.json and out.json. A directory per case
// keeps the answer of one case from being read as that of another.
class ClsTempDir : public vxa_test::ScratchDir {
 public:
  ClsTempDir() : ScratchDir("vxa-cls") {}
};

void ClsWriteBytes(const std::string& path, const void* data, size_t bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

// The bytes of a matrix, row by row.
void ClsWriteMat(const std::string& path, const cv::Mat& m) {
  // A view into a larger picture has gaps between its rows. The clone closes them, so that total x
  // element size bytes can be written in one piece.
  const cv::Mat c = m.isContinuous() ? m : m.clone();
  ClsWriteBytes(path, c.data, c.total() * c.elemSize());
}

// Opening at the end makes tellg the file size. Bytes that do not fill a float are dropped, so 10
// bytes give 2 floats. A file that cannot be opened gives an empty vector, which fails the size
// comparisons the callers make.
std::vector<float> ClsReadFloats(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::vector<float> v;
  if (!f) return v;
  const std::streamsize n = f.tellg();
  f.seekg(0);
  v.resize(static_cast<size_t>(n) / sizeof(float));
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
  return v;
}

// Runs the oracle over `dir` with `args`; its answer, or null on failure.
nlohmann::json ClsOracle(const std::string& dir, const nlohmann::json& args) {
  {
    // The inner block closes the stream, and so flushes args.json, before the command below starts
    // to read it.
    std::ofstream f(dir + "/args.json");
    f << args.dump();
  }
  const std::string cmd = VEYRA_PYTHON " " + ClsOracleScript() + " oracle '" + dir + "'";
  // The script's exit status decides first; out.json is opened only after a run that ended with 0.
  if (std::system(cmd.c_str()) != 0) return nullptr;
  std::ifstream f(dir + "/out.json");
  std::stringstream text;
  text << f.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, false);
}

cv::Mat ClsPhoto(const std::string& name) {
  return cv::imread("/usr/lib/python3/dist-packages/skimage/data/" + name, cv::IMREAD_COLOR);
}

// A stack of n frames laid one after another in the data of one matrix of
// frame size, 3n or 4n channels; frame k is a different crop of the photo.
cv::Mat ClsStack(int n, int rows, int cols, int channels) {
  const cv::Mat photo = ClsPhoto("chelsea.png");
  // The matrix type only provides the room. Pixels are not interleaved across frames: with 10
  // frames of 90 x 160 x 3, a frame takes 43200 bytes and frame 2 starts at byte 86400. A freshly
  // allocated matrix is continuous, which the copy by offset relies on.
  cv::Mat stack(rows, cols, CV_8UC(n * channels));
  const size_t frame_bytes = static_cast<size_t>(rows) * cols * channels;
  for (int k = 0; k < n; ++k) {
    // The window moves 4 columns and 3 rows per frame and is 100 columns and 60 rows smaller than
    // the photo. It stays inside for k up to 20, so a stack can have at most 21 frames.
    cv::Mat crop = photo(cv::Rect(4 * k, 3 * k, photo.cols - 100, photo.rows - 60)), frame;
    cv::resize(crop, frame, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
    if (channels == 4) cv::cvtColor(frame, frame, cv::COLOR_BGR2BGRA);
    std::memcpy(stack.data + k * frame_bytes, frame.data, frame_bytes);
  }
  return stack;
}

std::string ClsModelPath(int task, bool coreml, const std::string& name = "") {
  // Task 9 without a name gives cls_t9; a name such as cls_short selects a special model instead.
  const std::string base = ClsModelDir() + "/" + (name.empty() ? "cls_t" + std::to_string(task) : name);
  return vxa_test::EngineModel(base, coreml, ".onnx.crv");
}

// Returning the common base lets one test body drive either engine; only the path and this choice
// differ.
std::unique_ptr<vxa::Classifier> ClsBackEnd(bool coreml, const std::string& path, const ClassificationConfig& config) {
  if (coreml) return std::make_unique<vxa::CoremlMobilenetv2Classifier>(path, config);
  return std::make_unique<vxa::MNNMobilenetv2Classifier>(path, config);
}

// A score map that reports its own element count and data pointer.
class ClsOddMap : public vxa::FeatureMap<float> {
 public:
  // The count and the pointer are independent, so a map can claim 64 elements without data, or
  // none while pointing at real memory. The data stays the caller's.
  ClsOddMap(int count, float* data) : count_(count), data_(data) {}
  int Channel() const override { return 1; }
  int Width() const override { return count_; }
  int Height() const override { return 1; }
  int ElementSize() const override { return count_; }
  float* Ptr() const override { return data_; }
  float At(int, int, int, int w) const override { return data_[w]; }

 private:
  int count_;
  float* data_;
};

// A score map over a vector.
class ClsVecMap : public vxa::FeatureMap<float> {
 public:
  explicit ClsVecMap(std::vector<float> data) : data_(std::move(data)) {}
  int Channel() const override { return 1; }
  int Width() const override { return static_cast<int>(data_.size()); }
  int Height() const override { return 1; }
  int ElementSize() const override { return static_cast<int>(data_.size()); }
  // The interface hands out a writable pointer from a const method, hence the cast. Null for an
  // empty vector makes both signs of emptiness agree.
  float* Ptr() const override { return data_.empty() ? nullptr : const_cast<float*>(data_.data()); }
  float At(int, int, int, int w) const override { return data_[w]; }

 private:
  std::vector<float> data_;
};

// Compares position by position and then by label. If the oracle has two labels at 0.30001 and
// 0.30000, the engine may list them the other way round: both scores still fit their positions and
// their labels within the tolerance. A label whose score really differs fails the second
// comparison.
void ClsExpectResults(const std::vector<ClassificationResult>& got, const nlohmann::json& want, double tol,
                      const std::string& what) {
  // An ASSERT here leaves only this helper, not the calling test. It also keeps the loops below
  // from indexing past the oracle's lists.
  ASSERT_EQ(got.size(), want["labels"].size()) << what;
  std::map<std::string, double> by_label;
  for (size_t i = 0; i < got.size(); ++i) by_label[want["labels"][i].get<std::string>()] = want["scores"][i];
  for (size_t i = 0; i < got.size(); ++i) {
    // The order is the oracle's up to scores closer than the tolerance.
    EXPECT_NEAR(got[i].score, want["scores"][i].get<double>(), tol) << what << " #" << i;
    // Looking up a missing key with the index operator would insert a score of 0, so the presence
    // of the label is asserted first.
    ASSERT_EQ(by_label.count(got[i].label), 1u) << what << " #" << i << " " << got[i].label;
    EXPECT_NEAR(got[i].score, by_label[got[i].label], tol) << what << " #" << i << " " << got[i].label;
  }
}

// ---- the task table and the class-name lists ----

TEST(ClassificationConfig, TableRowsAsListed) {
  const ClassificationConfig places(vxa::kPlaces122), imagenet(vxa::kImageNet156);
  for (const auto* c : {&places, &imagenet}) {
    const auto& info = c->GetExtraInfo();
    EXPECT_EQ(info.output_names, std::vector<std::string>{"outTensor"});
    EXPECT_EQ(info.output_shapes, (std::vector<std::vector<int>>{{1, 156}}));
    EXPECT_TRUE(info.is_image_input);
  }
  // The model gives 156 scores but this list names 122. A score output longer than the class list
  // is accepted and the surplus has no label; a shorter one is refused.
  EXPECT_EQ(places.GetClasses().size(), 122u);
  EXPECT_EQ(imagenet.GetClasses().size(), 156u);

  const ClassificationConfig occlusion(vxa::kOcclusion);
  // Here too the output is wider than the list: four scores, three names.
  EXPECT_EQ(occlusion.GetExtraInfo().output_shapes, (std::vector<std::vector<int>>{{1, 4}}));
  EXPECT_EQ(occlusion.GetClasses(), (std::vector<std::string>{"clean", "occlusion", "pov"}));

  const ClassificationConfig flow(vxa::kHighlightFlow);
  EXPECT_EQ(flow.GetExtraInfo().input_names, (std::vector<std::string>{"image_stream", "flow_stream", "feat_stream"}));
  EXPECT_EQ(flow.GetExtraInfo().input_shapes,
            (std::vector<std::vector<int>>{{1, 3, 224, 224}, {1, 4, 224, 224}, {1, 7, 512, 1}}));
  EXPECT_EQ(flow.GetExtraInfo().output_names, (std::vector<std::string>{"next_feat", "hl_score"}));
  EXPECT_EQ(ClassificationConfig(vxa::kVideoActionTwoHead).GetExtraInfo().output_names,
            (std::vector<std::string>{"bin_logits", "multi_logits"}));

  const ClassificationConfig expr_config(vxa::kExpression3);
  const auto& expr = expr_config.GetExtraInfo();
  EXPECT_EQ(expr.scale, 1.0f);
  EXPECT_EQ(expr.mean_values, (std::vector<float>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(expr.norm_values, (std::vector<float>{2.0f, 2.0f, 2.0f}));
  const ClassificationConfig boards_config(vxa::kPeopleAndBoards);
  const auto& boards = boards_config.GetExtraInfo();
  EXPECT_EQ(boards.scale, 0.003921569f);
  EXPECT_EQ(boards.mean_values, (std::vector<float>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(boards.norm_values, (std::vector<float>{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(ClassificationConfig(vxa::kChild).GetExtraInfo().description, "ShuffleNetV2Lite");
  EXPECT_EQ(ClassificationConfig(vxa::kPalmV).GetExtraInfo().description, "shufflenetv2lite");

  // Rules that run across the table, checked by task number. 31 is skipped because it has no row
  // and gets the default record.
  for (int t = 0; t <= 55; ++t) {
    if (t == 31) continue;
    const ClassificationConfig c(static_cast<ClassificationTask>(t));
    const auto& info = c.GetExtraInfo();
    const bool image = t == 0 || t == 1 || t == 2 || t == 37 || t == 42;
    EXPECT_EQ(info.is_image_input, image) << t;
    EXPECT_EQ(info.to_rgb, t == 48 || t == 49) << t;
    // The two tasks with a threshold are the speaker-action pair, whose scoring rule differs from
    // the others.
    EXPECT_EQ(c.threshold_, (t == 29 || t == 30) ? 0.5f : 0.0f) << t;
    EXPECT_EQ(c.coreml_params_.compute_units, 2);
    EXPECT_FALSE(c.GetClasses().empty()) << t;
    // Names and shapes are parallel lists: entry i of one describes the same tensor as entry i of
    // the other.
    EXPECT_EQ(info.input_names.size(), info.input_shapes.size()) << t;
  }
  EXPECT_EQ(ClassificationConfig(vxa::kSpeakerAction).GetClasses(), (std::vector<std::string>{"silent", "speak"}));

  // Pairs of tasks that must give equal lists. Pairs can chain: 4 with 6 and 4 with 16 tie three
  // tasks to one list.
  const std::vector<std::pair<int, int>> shared = {{10, 40}, {15, 33}, {16, 32}, {27, 41}, {29, 30},
                                                   {35, 36}, {2, 26},  {12, 17}, {4, 6},   {4, 16}};
  for (const auto& p : shared) {
    EXPECT_EQ(ClassificationConfig(static_cast<ClassificationTask>(p.first)).GetClasses(),
              ClassificationConfig(static_cast<ClassificationTask>(p.second)).GetClasses())
        << p.first << " " << p.second;
  }
  // A copied configuration shares the description object instead of cloning it. Changing a record
  // in place would therefore reach other copies, which is why the tests below build a new
  // description when they need a changed record.
  const ClassificationConfig copy = flow;
  EXPECT_EQ(copy.GetModelDescription().get(), flow.GetModelDescription().get());
}

// Every row against the oracle's own record of the model table: tensor
// names and shapes (the descriptive output shapes too), normalisation,
// flags, the model family and the length of the class list.
TEST(ClassificationConfig, EveryRowMatchesTheOraclesTable) {
  ClsTempDir dir;
  const nlohmann::json table = ClsOracle(dir.path(), {{"mode", "table"}});
  ASSERT_FALSE(table.is_null());
  // Task numbers 0 to 55 without 31 make 55 rows. Together with the conversion of each key this
  // notices a row that the oracle's table lacks.
  ASSERT_EQ(table.size(), 55u);
  for (const auto& [key, row] : table.items()) {
    const int t = std::stoi(key);
    const ClassificationConfig c(static_cast<ClassificationTask>(t));
    const auto& info = c.GetExtraInfo();
    std::vector<std::string> in_names, out_names;
    std::vector<std::vector<int>> in_shapes, out_shapes;
    for (const auto& in : row["inputs"]) {
      in_names.push_back(in[0]);
      in_shapes.push_back(in[1].get<std::vector<int>>());
    }
    for (const auto& out : row["outputs"]) {
      out_names.push_back(out[0]);
      // An output may be recorded by name alone, so the list of shapes can be shorter than the
      // list of names, and the two are compared separately.
      if (!out[1].empty()) out_shapes.push_back(out[1].get<std::vector<int>>());
    }
    EXPECT_EQ(info.input_names, in_names) << t;
    EXPECT_EQ(info.input_shapes, in_shapes) << t;
    EXPECT_EQ(info.output_names, out_names) << t;
    EXPECT_EQ(info.output_shapes, out_shapes) << t;
    EXPECT_NEAR(info.scale, row["scale"].get<double>(), 1e-7) << t;
    // The loop below indexes three entries, so a shorter vector has to end the test here.
    ASSERT_EQ(info.mean_values.size(), 3u) << t;
    ASSERT_EQ(info.norm_values.size(), 3u) << t;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(info.mean_values[k], row["mean"][k].get<double>(), 1e-5) << t << " mean " << k;
      // The tolerance is relative because the factors differ in size: 2.0 allows an error of 2e-6,
      // while 0.0171 allows about 1.7e-8.
      EXPECT_NEAR(info.norm_values[k], row["norm"][k].get<double>(), 1e-6 * row["norm"][k].get<double>())
          << t << " norm " << k;
    }
    EXPECT_EQ(info.is_image_input, row["image"].get<bool>()) << t;
    EXPECT_EQ(info.to_rgb, row["rgb"].get<bool>()) << t;
    EXPECT_EQ(c.GetClasses().size(), row["classes"].get<size_t>()) << t;
    EXPECT_EQ(info.description, row["family"].get<std::string>()) << t;
  }
}

TEST(ClassificationConfig, UnknownTasksGetTheDefaultRowAndOneLogLine) {
  // A number left out of the table, the first one past its end, and the bit pattern of -1.
  for (const int64_t t : {31LL, 56LL, 0xFFFFFFFFLL}) {
    testing::internal::CaptureStderr();
    const ClassificationConfig c(static_cast<ClassificationTask>(static_cast<int32_t>(t)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c.GetClasses().empty()) << t;
    EXPECT_EQ(c.threshold_, 0.0f);
    // The task is kept as given, not replaced by a default. Going through uint32_t turns -1 back
    // into 4294967295, the value in the list.
    EXPECT_EQ(static_cast<int64_t>(static_cast<uint32_t>(c.GetTaskType())), t);
    const auto& info = c.GetExtraInfo();
    EXPECT_EQ(info.description, "mobilenetv2");
    EXPECT_EQ(info.input_shapes, (std::vector<std::vector<int>>{{1, 3, 224, 224}}));
    EXPECT_TRUE(info.input_names.empty());
    EXPECT_TRUE(info.output_names.empty());
    // Counts the occurrences by restarting the search one character after the last hit, so a
    // message logged twice would give 2.
    size_t count = 0;
    for (size_t at = err.find("invalid task type"); at != std::string::npos;
         at = err.find("invalid task type", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << err;
    // An error, from the line the configuration's source records for it.
    EXPECT_NE(err.find(" E classify_config.cpp:0724:"), std::string::npos) << err;
  }
  const int32_t level = vxa::g_log_level;
  // Level 0 silences even errors. The level is a global shared with the other tests, so the old
  // value is put back at the end.
  vxa::g_log_level = 0;
  testing::internal::CaptureStderr();
  const ClassificationConfig quiet(static_cast<ClassificationTask>(31));
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("invalid task type"), std::string::npos);
  vxa::g_log_level = level;
}

TEST(ClassiferClassesSet, ListsAsWritten) {
  const vxa::ClassiferClassesSet s;
  const std::vector<std::pair<const std::vector<std::string>*, size_t>> sizes = {
      {&s.face_quality6_classes, 6},  {&s.face_quality5_classes, 5},     {&s.lens_stain_classes, 4},
      {&s.gender_classes, 2},         {&s.age_group_classes, 4},         {&s.palm_v_classes, 3},
      {&s.palm_v_good_classes, 4},    {&s.scene10_classes, 10},          {&s.speaker_classes, 2},
      {&s.gesture6_classes, 6},       {&s.camera_movement_classes, 37},  {&s.scene59_classes, 59},
      {&s.scene29_classes, 29},       {&s.scene36_classes, 36},          {&s.scene9_classes, 9},
      {&s.places122_classes, 122},    {&s.imagenet156_classes, 156},     {&s.scene_tag_classes, 21},
      {&s.special_normal_classes, 2}, {&s.people_and_boards_classes, 6}, {&s.highlight_classes, 4}};
  for (const auto& p : sizes) EXPECT_EQ(p.first->size(), p.second) << p.first->front();
  // Labels are pinned to the letter, spelling included. They reach callers as result text, so
  // changing a character changes what a classification returns.
  EXPECT_EQ(s.age_group_classes[3], "unknow");
  EXPECT_EQ(s.scene10_classes[7], "basketball_filed");
  EXPECT_EQ(s.scene9_classes[6], "basketball_filed");
  EXPECT_NE(std::find(s.places122_classes.begin(), s.places122_classes.end(), "kindergarden"),
            s.places122_classes.end());
  EXPECT_EQ(s.scene36_classes[22], "pavillion");
  EXPECT_EQ(s.scene59_classes[14], "Pavilion");
  EXPECT_EQ(s.scene59_classes[2], "Artistic performance");
  EXPECT_EQ(s.scene59_classes[29], "On the water, by the sea");
  EXPECT_EQ(s.scene59_classes[54], "Farm, ranch, plantation");
  EXPECT_EQ(s.gesture6_classes, (std::vector<std::string>{"palm", "ok", "L", "V", "rock", "other"}));
  EXPECT_EQ(s.yes_no_classes.front(), "yes");
  EXPECT_EQ(s.no_yes_classes.front(), "no");
  EXPECT_EQ(s.no_yes_400_classes.front(), "no");
  EXPECT_EQ(s.pano_dewaste_classes.back(), "waste");
  EXPECT_EQ(s.waste_clip_classes.back(), "wasted");
  // The one list no task reads, so no model run labels it.
  EXPECT_EQ(s.special_normal_classes, (std::vector<std::string>{"special", "normal"}));
}

// Every list, text by text, against the record of the names each model was
// trained with: a model run only shows the labels that reach its top k.
TEST(ClassiferClassesSet, EveryListMatchesTheTrainedNames) {
  std::ifstream f(std::string(VEYRA_CLASSIFIER_TEST_DIR) + "/class_names.json");
  // With exceptions turned off, a missing or malformed file gives a discarded value, which the
  // next line reports as an ordinary failure.
  const nlohmann::json names = nlohmann::json::parse(f, nullptr, false);
  ASSERT_FALSE(names.is_discarded());
  using S = vxa::ClassiferClassesSet;
  // Pointers to members tie a JSON key to a field of the set, so one loop can compare all the
  // lists and the key names the one that differs.
  const std::vector<std::pair<std::string, std::vector<std::string> S::*>> lists = {
      {"face_quality6", &S::face_quality6_classes}, {"face_quality5", &S::face_quality5_classes},
      {"lens_stain", &S::lens_stain_classes}, {"gender", &S::gender_classes},
      {"age_group", &S::age_group_classes}, {"palm_v", &S::palm_v_classes},
      {"palm_v_good", &S::palm_v_good_classes}, {"scene10", &S::scene10_classes},
      {"speaker", &S::speaker_classes}, {"normal_occlusion", &S::normal_occlusion_classes},
      {"gesture6", &S::gesture6_classes}, {"palm", &S::palm_classes}, {"palm_v_l", &S::palm_v_l_classes},
      {"yes_no", &S::yes_no_classes}, {"no_yes_img224", &S::no_yes_img224_classes},
      {"no_yes_400", &S::no_yes_400_classes}, {"back_side_front", &S::back_side_front_classes},
      {"special_normal", &S::special_normal_classes}, {"auto_view", &S::auto_view_classes},
      {"pov_part_feature", &S::pov_part_feature_classes}, {"edge_occlusion", &S::edge_occlusion_classes},
      {"indoor_outdoor", &S::indoor_outdoor_classes}, {"clean_heavy_light", &S::clean_heavy_light_classes},
      {"emotion", &S::emotion_classes}, {"none_score", &S::none_score_classes},
      {"head_tail", &S::head_tail_classes}, {"ethnicity", &S::ethnicity_classes},
      {"environment6", &S::environment6_classes}, {"camera_movement", &S::camera_movement_classes},
      {"scene59", &S::scene59_classes}, {"scene29", &S::scene29_classes}, {"scene36", &S::scene36_classes},
      {"scene9", &S::scene9_classes}, {"places122", &S::places122_classes},
      {"imagenet156", &S::imagenet156_classes}, {"video_action", &S::video_action_classes},
      {"no_yes", &S::no_yes_classes}, {"highlight", &S::highlight_classes},
      {"places_indoor_outdoor", &S::places_indoor_outdoor_classes}, {"miss_hit", &S::miss_hit_classes},
      {"pov_part", &S::pov_part_classes}, {"riding", &S::riding_classes}, {"child", &S::child_classes},
      {"expression3", &S::expression3_classes}, {"people_and_boards", &S::people_and_boards_classes},
      {"pov", &S::pov_classes}, {"occlusion", &S::occlusion_classes}, {"scene_tag", &S::scene_tag_classes},
      {"waste_clip", &S::waste_clip_classes}, {"pano_dewaste", &S::pano_dewaste_classes},
  };
  // Equal counts, together with the lookup of each key below, also prove that the JSON file has no
  // list that this table leaves out. A new list must be added in both places.
  ASSERT_EQ(lists.size(), names["lists"].size());
  const S s;
  for (const auto& [name, member] : lists) {
    ASSERT_TRUE(names["lists"].contains(name)) << name;
    EXPECT_EQ(s.*member, names["lists"][name].get<std::vector<std::string>>()) << name;
  }
}

// ---- single-image preparation ----

TEST(FiveEvenRound, HalvesGoToTheEvenNeighbour) {
  // Exact halves go to the even side, so 2.5 gives 2 and 3.5 gives 4, and -2.5 gives -2. The
  // values just beside a half show that only an exact half is treated this way.
  const std::vector<std::pair<float, int>> cases = {{2.5f, 2},   {3.5f, 4},   {1.5f, 2},    {0.5f, 0},    {-0.5f, 0},
                                                    {-1.5f, -2}, {-2.5f, -2}, {2.4999f, 2}, {2.5001f, 3}, {-0.2f, 0}};
  for (const auto& c : cases) EXPECT_EQ(vxa::FiveEvenRound(c.first), c.second) << c.first;
}

TEST(ClassifierProcess, KeepEdgeKeepsTheBorderBands) {
  // The expected heights are two bands of 0.3 x rows: 1080 gives 324 + 324 = 648, 5 gives 1.5,
  // rounded to 2, and so 4. A band never falls below one row, so an image of one row gives 2.
  const ClassifierProcess p{ClassificationConfig(vxa::kEdgeOcclusion)};
  struct Case {
    int rows, cols, out_rows, out_cols;
  };
  // One column: s 3, top and side widths 1, a 1; one pixel: s 1, a 2.
  for (const Case& c : std::vector<Case>{
           {1080, 1920, 648, 1660}, {10, 10, 6, 8}, {5, 5, 4, 6}, {1, 10, 2, 12}, {10, 1, 6, 3}, {1, 1, 2, 5}}) {
    cv::Mat out;
    ASSERT_EQ(p.KeepEdge(cv::Mat(c.rows, c.cols, CV_8UC3, cv::Scalar(1, 2, 3)), out, 0.3f), 0);
    EXPECT_EQ(out.size(), cv::Size(c.out_cols, c.out_rows)) << c.rows << "x" << c.cols;
  }
  // A one-column image keeps its top and bottom three rows in the middle
  // column, with the whole column resized to six rows on either side.
  cv::Mat column(10, 1, CV_8UC3);
  for (int r = 0; r < 10; ++r) column.at<cv::Vec3b>(r, 0) = cv::Vec3b(r * 20, 255 - r * 20, 7);
  cv::Mat bands;
  ASSERT_EQ(p.KeepEdge(column, bands, 0.3f), 0);
  cv::Mat side;
  // The side columns are a resize of the whole column, not a copy of its bands, so they are
  // computed here with the same OpenCV call and compared without tolerance.
  cv::resize(column, side, cv::Size(1, 6), 0, 0, cv::INTER_LINEAR);
  const int kept_rows[] = {0, 1, 2, 7, 8, 9};
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(bands.at<cv::Vec3b>(r, 1), column.at<cv::Vec3b>(kept_rows[r], 0)) << r;
    EXPECT_EQ(bands.at<cv::Vec3b>(r, 0), side.at<cv::Vec3b>(r, 0)) << r;
    EXPECT_EQ(bands.at<cv::Vec3b>(r, 2), side.at<cv::Vec3b>(r, 0)) << r;
  }
  cv::Mat untouched(2, 2, CV_8UC3, cv::Scalar(9, 9, 9));
  // No rows and no columns are refused alike, and the output matrix keeps its old 2 x 2 size.
  EXPECT_EQ(p.KeepEdge(cv::Mat(0, 10, CV_8UC3), untouched, 0.3f), 240);
  EXPECT_EQ(p.KeepEdge(cv::Mat(10, 0, CV_8UC3), untouched, 0.3f), 240);
  EXPECT_EQ(untouched.rows, 2);

  // The bands of a photograph, against the oracle; in place as the back ends
  // call it.
  cv::Mat photo = ClsPhoto("coffee.png");
  ClsTempDir dir;
  // The photo has to reach the file before the call, because the call below uses the same matrix
  // as source and destination and replaces it.
  ClsWriteMat(dir.path() + "/in.u8", photo);
  const auto ans = ClsOracle(dir.path(), {{"mode", "image"},
                                          {"op", "keep_edge"},
                                          {"ratio", 0.3},
                                          {"rows", photo.rows},
                                          {"cols", photo.cols},
                                          {"channels", 3}});
  ASSERT_FALSE(ans.is_null());
  ASSERT_EQ(p.KeepEdge(photo, photo, 0.3f), 0);
  // The shape is settled first, since the loop below walks both results as flat arrays.
  ASSERT_EQ((std::vector<int>{photo.rows, photo.cols, 3}), ans["shape"].get<std::vector<int>>());
  const std::vector<float> want = ClsReadFloats(dir.path() + "/out.f32");
  cv::Mat got;
  photo.convertTo(got, CV_32F);
  double worst = 0;
  for (size_t i = 0; i < want.size(); ++i)
    worst = std::max(worst, static_cast<double>(std::abs(got.ptr<float>()[i] - want[i])));
  // The bands are whole byte values on both sides, so nothing but an exact match is accepted.
  EXPECT_EQ(worst, 0.0);
}

TEST(ClassifierProcess, DynamicSceneNormalisationLetterboxesByTheWidth) {
  const ClassifierProcess p{ClassificationConfig(vxa::kScene10)};
  struct Case {
    int rows, cols, scaled_rows, top;
  };
  // 1080 x 1920 scales to 126 rows, and (224 - 126) / 2 = 49 rows stay above. The second size
  // expects 125 rows, and integer division of 99 by 2 gives the same top of 49.
  for (const Case& c : std::vector<Case>{{1080, 1920, 126, 49}, {720, 1280, 125, 49}}) {
    const cv::Mat image(c.rows, c.cols, CV_8UC3, cv::Scalar(51, 102, 255));
    cv::Mat out;
    ASSERT_EQ(p.DynamicAESceneNormalize(out, image, cv::Size(224, 224)), 0);
    const float* plane = out.ptr<float>();  // blue first
    const size_t side = 224;
    int first = -1, last = -1;
    for (int r = 0; r < 224; ++r) {
      // The border is zero and the colour is not, so the first and last non-zero rows of one
      // column mark where the picture lies.
      if (plane[r * side + 100] != 0.0f) {
        if (first < 0) first = r;
        last = r;
      }
    }
    EXPECT_EQ(first, c.top);
    EXPECT_EQ(last - first + 1, c.scaled_rows);
    // The planes come in blue, green, red order and bytes are divided by 255: blue 51 gives 0.2.
    // The red plane starts after two planes of 224 x 224 and its 255 gives 1.
    EXPECT_NEAR(plane[(c.top + 3) * side + 100], 51 / 255.0, 1e-6);
    EXPECT_NEAR(plane[2 * side * side + (c.top + 3) * side + 100], 1.0, 1e-6);
  }
  // A portrait frame: 1920 x 1080 scales to 224 x 126, placed at column 49
  // (half of 224 - 126) and row 0.
  {
    // With a taller image the roles swap: the scan runs along row 100 to find the columns, and the
    // values in rows 0 and 223 show that the picture fills the full height.
    const cv::Mat image(1920, 1080, CV_8UC3, cv::Scalar(51, 102, 255));
    cv::Mat out;
    ASSERT_EQ(p.DynamicAESceneNormalize(out, image, cv::Size(224, 224)), 0);
    const float* plane = out.ptr<float>();
    int first = -1, last = -1;
    for (int k = 0; k < 224; ++k) {
      if (plane[100 * 224 + k] != 0.0f) {
        if (first < 0) first = k;
        last = k;
      }
    }
    EXPECT_EQ(first, 49);
    EXPECT_EQ(last - first + 1, 126);
    EXPECT_NEAR(plane[0 * 224 + 60], 51 / 255.0, 1e-6);
    EXPECT_NEAR(plane[223 * 224 + 60], 51 / 255.0, 1e-6);
  }
  cv::Mat out;
  EXPECT_EQ(p.DynamicAESceneNormalize(out, cv::Mat(8, 8, CV_8UC1), cv::Size(224, 224)), 3);
  EXPECT_EQ(p.DynamicAESceneNormalize(out, cv::Mat(), cv::Size(224, 224)), 2);
  // A view of no columns into a picture is empty too.
  const cv::Mat picture(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_EQ(p.DynamicAESceneNormalize(out, picture(cv::Rect(0, 0, 0, 8)), cv::Size(224, 224)), 2);
  // A header of no rows over real memory has data but no elements.
  EXPECT_EQ(p.DynamicAESceneNormalize(out, cv::Mat(0, 8, CV_8UC3, picture.data), cv::Size(224, 224)), 2);
  // None of the refusals above allocated the output.
  EXPECT_TRUE(out.empty());
}

TEST(ClassifierProcess, PackAlignMatchesSplitPlanes) {
  const ClassifierProcess p{ClassificationConfig(vxa::kScene10)};
  cv::Mat bgr(3, 5, CV_32FC3);
  cv::randu(bgr, cv::Scalar::all(0), cv::Scalar::all(255));
  // The statistics are in R, G, B order while the pixels arrive as B, G, R. Three different values
  // per list make a swapped channel show.
  const float mean[3] = {123.0f, 117.0f, 104.0f};  // R, G, B
  const float mult[3] = {0.5f, 0.25f, 2.0f};
  const int stride = 7;
  const float sentinel = -777.0f;
  // Three planes of 3 rows by 7 floats make 63. Columns 5 and 6 of a row lie beyond the image and
  // must keep the sentinel.
  std::vector<float> out(3 * stride * bgr.rows, sentinel);
  p.NormalizePackAlign(bgr.ptr<float>(), out.data(), bgr.rows, bgr.cols, mean, mult, stride);
  std::vector<cv::Mat> planes;
  cv::split(bgr, planes);
  const cv::Mat want[3] = {(planes[2] - mean[0]) * mult[0], (planes[1] - mean[1]) * mult[1],
                           (planes[0] - mean[2]) * mult[2]};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < bgr.rows; ++r) {
      for (int k = 0; k < stride; ++k) {
        // A plane spans stride x rows floats, so plane c begins at c x 21 and row r at r x 7
        // within it; the width of the image plays no part in the addressing.
        const float got = out[static_cast<size_t>(c) * stride * bgr.rows + r * stride + k];
        if (k < bgr.cols) {
          EXPECT_FLOAT_EQ(got, want[c].at<float>(r, k)) << c << " " << r << " " << k;
        } else {
          EXPECT_EQ(got, sentinel) << c << " " << r << " " << k;
        }
      }
    }
  }
  // With no rows or no columns nothing is written, not even the first pixel.
  std::vector<float> none(3 * stride * 3, sentinel);
  p.NormalizePackAlign(bgr.ptr<float>(), none.data(), 0, bgr.cols, mean, mult, stride);
  p.NormalizePackAlign(bgr.ptr<float>(), none.data(), 3, 0, mean, mult, stride);
  for (float v : none) EXPECT_EQ(v, sentinel);
}

TEST(ClassifierProcess, ImageInputBytes) {
  const ClassifierProcess places{ClassificationConfig(vxa::kPlaces122)};
  cv::Mat px(1, 2, CV_8UC4);
  // One black and one white pixel, with a target of the same size so that scaling cannot mix them.
  // Black gives 4, 3, 5 and white 222, 226, 227; the fourth byte is 50 for both, so the input's
  // 255 there is not passed through.
  px.at<cv::Vec4b>(0, 0) = cv::Vec4b(0, 0, 0, 255);
  px.at<cv::Vec4b>(0, 1) = cv::Vec4b(255, 255, 255, 255);
  cv::Mat out;
  places.CoremlPreprocess(px, cv::Size(2, 1), out);
  ASSERT_EQ(out.type(), CV_8UC4);
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(4, 3, 5, 50));
  EXPECT_EQ(out.at<cv::Vec4b>(0, 1), cv::Vec4b(222, 226, 227, 50));

  // The gender model keeps statistics of its own for the other inputs; its
  // image bytes still carry the ImageNet ones, like every image model's.
  const ClassifierProcess gender{ClassificationConfig(vxa::kGender)};
  cv::Mat rgba;
  cv::cvtColor(ClsPhoto("astronaut.png"), rgba, cv::COLOR_BGR2RGBA);
  ClsTempDir dir;
  ClsWriteMat(dir.path() + "/in.u8", rgba);
  const auto ans = ClsOracle(dir.path(), {{"mode", "image"},
                                          {"op", "coreml_bytes"},
                                          {"profile", "A"},
                                          {"width", 112},
                                          {"height", 112},
                                          {"rows", rgba.rows},
                                          {"cols", rgba.cols},
                                          {"channels", 4}});
  ASSERT_FALSE(ans.is_null());
  gender.CoremlPreprocess(rgba, cv::Size(112, 112), out);
  const std::vector<float> want = ClsReadFloats(dir.path() + "/out.f32");
  ASSERT_EQ(want.size(), out.total() * 4);
  int off = 0;
  // The output holds 112 x 112 x 4 = 50176 bytes. Up to 3 may differ from the oracle, which leaves
  // room for a rounding step that falls the other way.
  for (size_t i = 0; i < want.size(); ++i) off += std::abs(out.data[i] - want[i]) > 0.5f;
  EXPECT_LE(off, 3) << "bytes that differ from the oracle's";
}

TEST(PILResize, MatchesPillowBilinear) {
  cv::Mat rgb;
  cv::cvtColor(ClsPhoto("astronaut.png"), rgb, cv::COLOR_BGR2RGB);
  ClsTempDir dir;
  ClsWriteMat(dir.path() + "/in.u8", rgb);
  // One target is square and the other is wide and low, so width and height need different scales.
  // The second answer overwrites the first in the same directory.
  for (const cv::Size size : {cv::Size(128, 128), cv::Size(700, 90)}) {
    const auto ans = ClsOracle(dir.path(), {{"mode", "image"},
                                            {"op", "pil"},
                                            {"width", size.width},
                                            {"height", size.height},
                                            {"rows", rgb.rows},
                                            {"cols", rgb.cols},
                                            {"channels", 3}});
    ASSERT_FALSE(ans.is_null());
    vxa::PILResize resizer;
    cv::Mat out;
    ASSERT_EQ(resizer.ImplResize(rgb, size, out), 0);
    const std::vector<float> want = ClsReadFloats(dir.path() + "/out.f32");
    ASSERT_EQ(want.size(), out.total() * 3);
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(out.data[i] - static_cast<int>(want[i])));
    // The resize has to match to the byte: a model input prepared by it then equals one prepared
    // with Pillow.
    EXPECT_EQ(worst, 0) << size;
  }
}

// ---- frame stacks and motion ----

TEST(ClassifierProcess, VideoActionBlocks) {
  const ClassifierProcess p{ClassificationConfig(vxa::kVideoAction)};
  for (const int channels : {3, 4}) {
    const cv::Mat stack = ClsStack(10, 90, 160, channels);
    ClsTempDir dir;
    ClsWriteMat(dir.path() + "/in.u8", stack);
    const auto ans = ClsOracle(dir.path(), {{"mode", "image"},
                                            {"op", "video"},
                                            {"rows", stack.rows},
                                            {"cols", stack.cols},
                                            {"channels", stack.channels()}});
    ASSERT_FALSE(ans.is_null());
    const std::vector<float> want = ClsReadFloats(dir.path() + "/out.f32");
    // A stride wider than the frame: the columns beyond it stay as they were.
    const int stride = 120;
    // A frame takes 3 planes x 112 rows = 336 rows of `stride` floats. Filling the buffer with -77
    // first lets the padding columns be checked as well as the pixels.
    std::vector<float> out(10 * 336 * stride, -77.0f);
    ASSERT_EQ(p.VideoActionPreprocess(stack, out.data(), stride), 0);
    double worst = 0;
    for (int k = 0; k < 10; ++k) {
      for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 112; ++r) {
          for (int x = 0; x < stride; ++x) {
            const float got = out[k * 336 * stride + c * 112 * stride + r * stride + x];
            if (x >= 112) {
              ASSERT_EQ(got, -77.0f);
              continue;
            }
            // The oracle packs its planes without padding, so the two indices differ. For frame 1,
            // plane 2, row 0, column 0 the buffer index is 336 x 120 + 224 x 120 = 67200 and the
            // oracle's is 5 x 112 x 112 = 62720.
            worst = std::max(worst, static_cast<double>(std::abs(got - want[((k * 3 + c) * 112 + r) * 112 + x])));
          }
        }
      }
    }
    EXPECT_LT(worst, 1e-5) << channels;
  }
}

TEST(ClassifierProcess, FrameStackSlots) {
  // The frame count, channel count and choice of method vary together: `whole` selects
  // WasteTsmPreprocess, the others go through HighlightFullTsmPreprocess in planar form. `profile`
  // tells the oracle which normalisation to use and must fit the task's row.
  struct Case {
    ClassificationTask task;
    int n, channels;
    bool whole;
    std::string profile;
  };
  for (const Case& c : std::vector<Case>{{vxa::kHighlight, 8, 3, false, "C"},
                                         {vxa::kWasteFullTsm, 8, 4, false, "A"},
                                         {vxa::kWasteClip, 5, 4, true, "A"}}) {
    const ClassificationConfig config(c.task);
    const ClassifierProcess p{config};
    const cv::Mat stack = ClsStack(c.n, 120, 200, c.channels);
    ClsTempDir dir;
    ClsWriteMat(dir.path() + "/in.u8", stack);
    const auto ans = ClsOracle(dir.path(), {{"mode", "image"},
                                            {"op", "tsm"},
                                            {"n", c.n},
                                            {"whole", c.whole},
                                            {"profile", c.profile},
                                            {"width", 224},
                                            {"height", 224},
                                            {"rows", stack.rows},
                                            {"cols", stack.cols},
                                            {"channels", stack.channels()}});
    ASSERT_FALSE(ans.is_null());
    // The caller allocates the input: 224 x 224 with 3 channels per frame, so 24 channels for 8
    // frames. The call fills this memory and refuses a matrix with too few slots.
    cv::Mat input(224, 224, CV_32FC(3 * c.n));
    const int rc = c.whole ? p.WasteTsmPreprocess(stack, input, config.GetExtraInfo())
                           : p.HighlightFullTsmPreprocess(stack, input, config.GetExtraInfo(), true);
    ASSERT_EQ(rc, 0);
    const std::vector<float> want = ClsReadFloats(dir.path() + "/out.f32");
    ASSERT_EQ(want.size(), input.total() * input.channels());
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
      worst = std::max(worst, static_cast<double>(std::abs(input.ptr<float>()[i] - want[i])));
    EXPECT_LT(worst, 1e-5) << c.task;
  }
}

TEST(ClassifierProcess, NoFirstOutputIsAFailedOutputWhateverTheTask) {
  for (vxa::ClassificationTask task : {vxa::kWasteClip, vxa::kHighlightFlow}) {
    const ClassificationConfig config(task);
    const ClassifierProcess p{config};
    vxa::ClassifierMotionState state;
    // An empty list, a null first output, and two null outputs. A back end can pass a null pointer
    // when an output map is missing, so the pointer has to be checked as well as the list's
    // length.
    for (const std::vector<vxa::FeatureMap<float>*>& outputs :
         {std::vector<vxa::FeatureMap<float>*>{}, std::vector<vxa::FeatureMap<float>*>{nullptr},
          std::vector<vxa::FeatureMap<float>*>{nullptr, nullptr}}) {
      std::vector<vxa::ClassificationResult> results;
      EXPECT_EQ(vxa::ReadClassifierOutputs(p, config.GetExtraInfo(), outputs, {"a", "b"}, state, results, 1),
                vxa::kClassifierGetModelOutputFailed)
          << task << " " << outputs.size();
      // The failure is found before any result is added.
      EXPECT_TRUE(results.empty());
    }
  }
}

TEST(ClassifierProcess, FrameStacksThatCannotBeFilledWriteNothing) {
  const ClassificationConfig config(vxa::kWasteClip);
  const ClassifierProcess p{config};
  // A model record that asks for no frames (a count of 0 or below) has no
  // slot: success, and the input is left as it was.
  cv::Mat input(224, 224, CV_32FC(15));
  // A cv::Scalar carries four values, too few for 15 channels. The one-channel view shares the
  // same memory, so setting it fills them all.
  input.reshape(1).setTo(-5.0);
  // Captures the matrix by reference, so each use looks at its current content. The count is taken
  // on a one-channel view because countNonZero accepts no more.
  const auto untouched = [&input] { return cv::countNonZero(input.reshape(1) != -5.0f) == 0; };
  const cv::Mat stack = ClsStack(5, 64, 64, 3);
  for (const int count : {0, -3}) {
    // A copy of the record, so changing the frame count here leaves the configuration and the
    // other cases alone.
    vxa::ClassifyModelExtraInfo none = config.GetExtraInfo();
    none.input_shapes[0][0] = count;
    EXPECT_EQ(p.HighlightFullTsmPreprocess(stack, input, none, true), 0) << count;
    EXPECT_EQ(p.WasteTsmPreprocess(stack, input, none), 0) << count;
    EXPECT_TRUE(untouched()) << count;
  }
  // Records that give no input shape, or an empty one, ask for no frames either.
  for (const auto& shapes : {std::vector<std::vector<int32_t>>{}, std::vector<std::vector<int32_t>>{{}}}) {
    vxa::ClassifyModelExtraInfo shapeless = config.GetExtraInfo();
    shapeless.input_shapes = shapes;
    EXPECT_EQ(p.WasteTsmPreprocess(stack, input, shapeless), 0) << shapes.size();
    EXPECT_EQ(p.HighlightFullTsmPreprocess(stack, input, shapeless, true), 0) << shapes.size();
    EXPECT_TRUE(untouched()) << shapes.size();
  }
  // Frames of two channels: refused at the first frame, nothing written.
  cv::Mat two(64, 64, CV_8UC(10));
  // Ten channels divided among the model's five frames leave two per frame, which is neither BGR
  // nor BGRA.
  two.reshape(1).setTo(3);
  EXPECT_EQ(p.WasteTsmPreprocess(two, input, config.GetExtraInfo()), 3);
  EXPECT_EQ(p.WasteTsmPreprocess(cv::Mat(), input, config.GetExtraInfo()), 2);
  // An input with room for fewer slots than the model's frames.
  cv::Mat small(224, 224, CV_32FC3);
  EXPECT_EQ(p.WasteTsmPreprocess(stack, small, config.GetExtraInfo()), vxa::kClassifierInvalidParameters);
  double lo, hi;
  // Lowest and highest value both at -5 prove that the refused calls wrote nothing either.
  cv::minMaxLoc(input.reshape(1), &lo, &hi);
  EXPECT_EQ(lo, -5.0);
  EXPECT_EQ(hi, -5.0);
}

TEST(ClassifierProcess, CommonCropAndMotionPlanes) {
  const ClassifierProcess p{ClassificationConfig(vxa::kHighlightFlow)};
  // Crop geometry: the crop is the centre of the scaled frame.
  struct Case {
    int rows, cols;
  };
  // A wide frame that is scaled down, one smaller than 224 in both directions that has to be
  // enlarged, and an upright one cropped in its height.
  for (const Case& c : std::vector<Case>{{1080, 1920}, {100, 150}, {300, 240}}) {
    cv::Mat image;
    cv::resize(ClsPhoto("coffee.png"), image, cv::Size(c.cols, c.rows));
    ClsTempDir dir;
    ClsWriteMat(dir.path() + "/in.u8", image);
    const auto ans = ClsOracle(
        dir.path(), {{"mode", "image"}, {"op", "common"}, {"rows", c.rows}, {"cols", c.cols}, {"channels", 3}});
    ASSERT_FALSE(ans.is_null());
    std::vector<unsigned char> out(224 * 224 * 3);
    p.CommonPreprocess(image, out.data(), 224);
    const std::vector<float> want = ClsReadFloats(dir.path() + "/out.f32");
    ASSERT_EQ(want.size(), out.size());
    int worst = 0;
    for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(out[i] - static_cast<int>(want[i])));
    EXPECT_EQ(worst, 0) << c.rows << "x" << c.cols;
  }

  // Motion between two views of a scene: the planes against OpenCV's flow
  // with the derivatives recomputed in numpy. The centre moved by a few
  // pixels; and the picture's two halves pulled 30 pixels apart, seen going
  // back to the whole picture: a flow whose derivatives pass both limits of
  // the mapping (every value beyond them is +-1.1061947).
  const cv::Mat photo = ClsPhoto("astronaut.png");
  cv::Mat a;
  cv::resize(photo(cv::Rect(100, 60, 300, 300)), a, cv::Size(224, 224), 0, 0, cv::INTER_AREA);
  // The same scene with its centre moved: the flow changes at the edges of
  // the moving part.
  cv::Mat b = a.clone();
  // The patch of 80 x 80 moves 7 columns right and 4 rows down, while the surroundings stay.
  a(cv::Rect(70, 70, 80, 80)).copyTo(b(cv::Rect(77, 74, 80, 80)));
  cv::Mat apart = a.clone();
  // The left half shows columns 30 to 141 and the right half columns 82 to 193. Going back to the
  // whole picture, the left half moves 30 pixels right and the right half 30 pixels left, so they
  // meet in a sharp jump of the flow.
  a(cv::Rect(30, 0, 112, 224)).copyTo(apart(cv::Rect(0, 0, 112, 224)));
  a(cv::Rect(82, 0, 112, 224)).copyTo(apart(cv::Rect(112, 0, 112, 224)));
  struct Motion {
    const char* what;
    cv::Mat from, to;
    bool saturates;
  };
  cv::Mat grey;
  for (const Motion& m : {Motion{"centre moved", a, b, false}, Motion{"halves closing", apart, a, true}}) {
    SCOPED_TRACE(m.what);
    ClsTempDir dir;
    ClsWriteMat(dir.path() + "/a.u8", m.from);
    ClsWriteMat(dir.path() + "/b.u8", m.to);
    const auto ans = ClsOracle(dir.path(), {{"mode", "flow"}});
    ASSERT_FALSE(ans.is_null());
    // Guards the comparison below: a pair without motion would give planes near zero on both sides
    // and match without testing anything.
    EXPECT_GT(ans["max_flow"].get<double>(), 2.0) << "the pair shows motion";
    const std::vector<float> want = ClsReadFloats(dir.path() + "/planes.f32");
    cv::cvtColor(m.from, grey, cv::COLOR_BGR2GRAY);
    // One buffer serves as input and output. The image takes the first 224 x 224 x 3 = 150528
    // bytes, and the four float planes then need 802816 bytes, so the vector is sized for the
    // planes.
    std::vector<float> work(4 * 224 * 224);
    std::memcpy(work.data(), m.to.data, 224 * 224 * 3);
    p.FlowPreprocess(reinterpret_cast<unsigned char*>(work.data()), 224, grey);
    ASSERT_EQ(want.size(), work.size());
    double worst = 0;
    int moving = 0, high = 0, low = 0;
    for (size_t i = 0; i < work.size(); ++i) {
      worst = std::max(worst, static_cast<double>(std::abs(work[i] - want[i])));
      // Counting values away from zero shows that the motion reached the output, not only the
      // oracle's summary.
      moving += std::abs(work[i]) > 0.01f;
      // The limits are counted on the oracle's values, which proves that this pair reaches both
      // ends of the mapping. The comparison above then shows that the code reaches them too.
      high += want[i] >= 1.1061947f;
      low += want[i] <= -1.1061947f;
      // The last digit is one higher than the limit, to allow for float rounding.
      ASSERT_LE(std::abs(work[i]), 1.1061948f);
    }
    EXPECT_LT(worst, 1e-5);
    EXPECT_GT(moving, 200);
    if (m.saturates) {
      EXPECT_GT(high, 0);
      EXPECT_GT(low, 0);
    }
    cv::Mat current;
    cv::cvtColor(m.to, current, cv::COLOR_BGR2GRAY);
    // The state must move on with the video. If it still held the old frame, the next call would
    // measure motion across two steps.
    EXPECT_EQ(cv::norm(grey, current, cv::NORM_INF), 0.0) << "the state holds the current grey frame";
  }

  // The first call of a video: colours of the current frame, no motion.
  cv::Mat previous_grey, previous_image;
  std::vector<float> rgb(3 * 224 * 224), motion(4 * 224 * 224);
  // Both state matrices start empty, which marks the beginning of a video: the frame's own colours
  // are used and the four motion planes are zero.
  ASSERT_EQ(p.HighlightPreprocess(a, rgb.data(), motion.data(), 224, previous_grey, previous_image), 0);
  for (float v : motion) ASSERT_EQ(v, 0.0f);
  // Element 0 is red at the first pixel, taken from index 2 of the BGR pixel, minus the mean and
  // times the factor.
  EXPECT_NEAR(rgb[0], (a.at<cv::Vec3b>(0, 0)[2] - 123.675f) * 0.017124753f, 1e-5);
  ASSERT_EQ(p.HighlightPreprocess(b, rgb.data(), motion.data(), 224, previous_grey, previous_image), 0);
  // Index 224 x 224 + 5 is the green plane at row 0, column 5. From the second call on, the
  // colours come from the previous image and the motion leads on from it to the current one.
  EXPECT_NEAR(rgb[224 * 224 + 5], (a.at<cv::Vec3b>(0, 5)[1] - 116.28f) * 0.017507004f, 1e-5)
      << "the second call shows the first frame's colours";
  // The image just given becomes the previous one for the next call.
  EXPECT_EQ(cv::norm(previous_image, b, cv::NORM_INF), 0.0);
}

// ---- post-processing ----

TEST(ClassifierProcess, PostprocessAgainstScipy) {
  struct Case {
    ClassificationTask task;
    int top_k;
  };
  // The limits mix ordinary values with the special ones: -1 asks for the full list, 0 is an edge,
  // and 100 exceeds the ten scenes.
  const std::vector<Case> cases = {{vxa::kScene59, 5},          {vxa::kScene59, -1},       {vxa::kNoYes400, 1},
                                   {vxa::kAutoView, -1},        {vxa::kSpeakerAction, -1}, {vxa::kCameraMovement, 10},
                                   {vxa::kOcclusion, -1},       {vxa::kSceneTags, 3},      {vxa::kPanoDewaste, -1},
                                   {vxa::kPeopleAndBoards, -1}, {vxa::kMissHit, -1},       {vxa::kHighlightFlow, 2},
                                   {vxa::kFaceQuality6, 0},     {vxa::kScene10, 100}};
  // A fixed seed keeps the scores the same from run to run. The oracle reads the very floats from
  // files, so the two sides agree on them even where another standard library would draw other
  // values.
  std::mt19937 gen(7);
  std::normal_distribution<float> logit(0.0f, 2.0f);
  ClsTempDir dir;
  nlohmann::json args = {{"mode", "post"}, {"cases", nlohmann::json::array()}};
  std::vector<std::vector<float>> scores;
  for (size_t k = 0; k < cases.size(); ++k) {
    const ClassificationConfig config(cases[k].task);
    // Three scores more than there are labels, so the rules have to ignore the surplus rather than
    // rank it.
    scores.emplace_back(config.GetClasses().size() + 3);
    for (float& v : scores.back()) v = logit(gen);
    ClsWriteBytes(dir.path() + "/scores" + std::to_string(k) + ".f32", scores.back().data(), scores.back().size() * 4);
    // The threshold is taken from the configuration, so this test shows how it is applied. Its
    // value is pinned by the table test.
    args["cases"].push_back({{"task", static_cast<int>(cases[k].task)},
                             {"top_k", cases[k].top_k},
                             {"threshold", config.threshold_}});
  }
  const auto want = ClsOracle(dir.path(), args);
  ASSERT_FALSE(want.is_null());
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const ClassificationConfig config(c.task);
    const ClassifierProcess p{config};
    // Three stale entries go in, and the size check in the comparison shows that they are
    // replaced, not added to.
    std::vector<ClassificationResult> results(3);
    ASSERT_EQ(p.Postprocess(ClsVecMap(scores[k]), config.GetClasses(), results, c.top_k), 0);
    // The people-and-boards scores are compared a little more loosely, at 1.1e-5, to leave room
    // for values given to five decimals.
    ClsExpectResults(results, want["cases"][k], c.task == vxa::kPeopleAndBoards ? 1.1e-5 : 1e-6,
                     std::to_string(c.task));
    for (const auto& r : results) {
      if (c.task == vxa::kAutoView) {
        // This rule sets its own mark: a label is positive when its score is above 0, and several
        // may be at once.
        EXPECT_EQ(r.positive, r.score > 0.0f);
      } else {
        // The general rule marks "yes" of a two-class list only; the others
        // mark nothing.
        EXPECT_EQ(r.positive, config.GetClasses().size() == 2 && r.label == "yes") << c.task;
      }
    }
  }
}

TEST(ClassifierProcess, PostprocessEdges) {
  const ClassificationConfig scene(vxa::kScene59);
  const ClassifierProcess p{scene};
  std::vector<ClassificationResult> results(1, ClassificationResult{0.25f, "kept", true});
  testing::internal::CaptureStderr();
  // The empty map has a code of its own, 200, and the entry already in the list is kept.
  EXPECT_EQ(p.Postprocess(ClsVecMap({}), scene.GetClasses(), results, 3), 200);
  // A map without elements, or without data, is empty whatever the other says.
  float scores[64] = {};
  EXPECT_EQ(p.Postprocess(ClsOddMap(0, scores), scene.GetClasses(), results, 3), 200);
  EXPECT_EQ(p.Postprocess(ClsOddMap(64, nullptr), scene.GetClasses(), results, 3), 200);
  // A score output shorter than the class list is refused, not overread.
  EXPECT_EQ(p.Postprocess(ClsVecMap(std::vector<float>(10, 1.0f)), scene.GetClasses(), results, 3),
            vxa::kClassifierGetModelOutputFailed);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Classifiter process: feature map is empty"), std::string::npos) << err;
  EXPECT_NE(err.find(" E classify_util.cpp:0202:"), std::string::npos) << err;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].label, "kept");
  // The empty map is reported from the lowest log level on, and not at 0.
  const int32_t level = vxa::g_log_level;
  for (const int32_t at : {1, 0}) {
    vxa::g_log_level = at;
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.Postprocess(ClsVecMap({}), scene.GetClasses(), results, 3), 200);
    // The messages are captured per level, so a line logged at level 1 cannot count for level 0.
    const bool logged = testing::internal::GetCapturedStderr().find("feature map is empty") != std::string::npos;
    EXPECT_EQ(logged, at > 0) << "level " << at;
  }
  vxa::g_log_level = level;
  // An empty class list is not an error under the general rule: the scores are ignored and the old
  // results are cleared.
  EXPECT_EQ(p.Postprocess(ClsVecMap({1.0f}), {}, results, 3), 0);
  EXPECT_TRUE(results.empty());

  const ClassifierProcess speaker{ClassificationConfig(vxa::kSpeakerActionSmall)};
  const std::vector<std::string> sp = {"silent", "speak"};
  // A tie goes to "silent". A lead of 0.04 is enough to put "speak" first.
  ASSERT_EQ(speaker.Postprocess(ClsVecMap({0.0f, 0.0f}), sp, results, -1), 0);
  EXPECT_EQ(results[0].label, "silent");
  ASSERT_EQ(speaker.Postprocess(ClsVecMap({0.0f, 0.04f}), sp, results, -1), 0);
  EXPECT_EQ(results[0].label, "speak");
  // The speaker rule reads its two scores whatever the class list holds; a
  // single score is too few for it.
  ASSERT_EQ(speaker.Postprocess(ClsVecMap({0.0f, 0.04f}), {}, results, -1), 0);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].label, "speak");
  EXPECT_EQ(speaker.Postprocess(ClsVecMap({0.5f}), {}, results, -1), vxa::kClassifierGetModelOutputFailed);

  const ClassificationConfig boards(vxa::kPeopleAndBoards);
  const ClassifierProcess pb{boards};
  // The expected values are a softmax over 1/3, 2/3 and 3/2. The exponentials 1.3956, 1.9477 and
  // 4.4817 add up to 7.8250 and give 0.17835, 0.24891 and 0.57274. The results stay in class
  // order, though the last one is the highest.
  ASSERT_EQ(pb.Postprocess(ClsVecMap({1.0f, 2.0f, 3.0f}), {"a", "b", "c"}, results, -1), 0);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FLOAT_EQ(results[0].score, 0.17835f);
  EXPECT_FLOAT_EQ(results[1].score, 0.24891f);
  EXPECT_FLOAT_EQ(results[2].score, 0.57274f);
  EXPECT_EQ(results[0].label, "a");

  const ClassifierProcess occ{ClassificationConfig(vxa::kOcclusion)};
  // Labels are scored independently with a sigmoid: 0 gives 0.5 and 2 gives 0.8808, so the scores
  // need not add up to 1. The fourth score, 9, has no name and does not appear.
  ASSERT_EQ(occ.Postprocess(ClsVecMap({0.0f, 2.0f, -1.0f, 9.0f}), {"clean", "occlusion", "pov"}, results, -1), 0);
  EXPECT_FLOAT_EQ(results[0].score, 0.5f);
  EXPECT_FLOAT_EQ(results[1].score, 0.8807971f);

  // A class list longer than the configuration's: every rule that labels by
  // the configuration reads no name past its list (the sanitized copy of
  // the rules fails on such a read).
  for (vxa::ClassificationTask task : {vxa::kScene59, vxa::kAutoView, vxa::kOcclusion, vxa::kPanoDewaste}) {
    SCOPED_TRACE(static_cast<int>(task));
    const ClassificationConfig config(task);
    const ClassifierProcess longer{config};
    std::vector<std::string> names = config.GetClasses();
    ASSERT_FALSE(names.empty());
    const size_t configured = names.size();
    names.push_back("beyond the configuration");
    // There is a score for the added name as well, so only the limit set by the configuration's
    // own list can keep it out.
    ASSERT_EQ(longer.Postprocess(ClsVecMap(std::vector<float>(names.size(), 0.5f)), names, results, -1), 0);
    EXPECT_LE(results.size(), configured);
    for (const ClassificationResult& r : results) EXPECT_NE(r.label, names.back());
  }

  // The softmax of 2 and 1 is 0.731 and 0.269, and the two are stored in swapped order. The third
  // value takes no part and stays 3.
  float hl[3] = {2.0f, 1.0f, 3.0f};
  EXPECT_EQ(ClassifierProcess::HighlightPostprocess(hl, 3), 0);
  EXPECT_FLOAT_EQ(hl[0], 0.2689414f);
  EXPECT_FLOAT_EQ(hl[1], 0.7310586f);
  EXPECT_EQ(hl[2], 3.0f);
  // The count is 1 but two elements are written, so the array has room for both.
  float one[2] = {0.3f, 5.0f};
  ClassifierProcess::HighlightPostprocess(one, 1);
  EXPECT_EQ(one[0], 1.0f);
  EXPECT_EQ(one[1], 0.0f);

  std::vector<ClassificationResult> to(1);
  // The second entry has the higher score, yet the first is taken: the method cuts the list and
  // does not sort it.
  ClassifierProcess::GetTopkResults({{1, "a", false}, {2, "b", false}}, 1, to);
  ASSERT_EQ(to.size(), 2u) << "appended, not replaced";
  EXPECT_EQ(to[1].label, "a");
}

// ---- the back ends, every task on a generated model ----

struct ClsCall {
  cv::Mat image;
  // Tells the oracle to read the raw file as floats instead of bytes; the back end sees it from
  // the matrix type.
  bool is_float = false;
  int top_k = -1;
};

// The input each task is classified with.
std::vector<ClsCall> ClsCallsFor(int task) {
  const cv::Mat coffee = ClsPhoto("coffee.png");
  cv::Mat bgra;
  cv::cvtColor(coffee, bgra, cv::COLOR_BGR2BGRA);
  switch (task) {
    case 15:
      return {{ClsStack(10, 90, 160, 3)}};
    case 33:
      return {{ClsStack(10, 160, 90, 4)}};
    case 32:
      return {{ClsStack(8, 120, 200, 4)}};
    case 50:
      return {{ClsStack(8, 120, 200, 3)}};
    case 54:
      return {{ClsStack(5, 150, 100, 3)}};
    case 53:
    case 55: {
      const int side = task == 53 ? 256 : 224;
      // These tasks are given a float matrix with values around zero, as if it were already
      // normalised, instead of picture bytes.
      cv::Mat input(side, side, CV_32FC3);
      cv::randn(input, 0.0, 1.0);
      return {{input, true}};
    }
    case 16: {
      const cv::Mat photo = ClsPhoto("astronaut.png");
      // Three views of one photo, each 6 columns right of and 4 rows below the last. They are
      // classified in this order on one back end, so the second and third calls meet the state
      // left by the one before.
      return {{photo(cv::Rect(40, 20, 400, 300)).clone()},
              {photo(cv::Rect(46, 24, 400, 300)).clone()},
              {photo(cv::Rect(52, 28, 400, 300)).clone()}};
    }
    default:
      // Odd task numbers get BGRA and even ones BGR, and multiples of three ask for two results.
      // Task 9 thus gets BGRA and two results, task 10 BGR and the full list.
      return {{task % 2 ? bgra : coffee, false, task % 3 == 0 ? 2 : -1}};
  }
}

std::vector<int> ClsAllTasks();

// Every task's calls and the oracle's results for them, prepared in one
// oracle run.
struct ClsTaskExpectation {
  std::vector<ClsCall> calls;
  nlohmann::json want;
};

const std::map<int, ClsTaskExpectation>& ClsExpectations() {
  // Built on the first call, inside a running test, because the generated models must exist by
  // then. Later parameters reuse the same map, so the script is started once for all tasks.
  static const std::map<int, ClsTaskExpectation> all = [] {
    std::map<int, ClsTaskExpectation> out;
    ClsTempDir dir;
    nlohmann::json tasks = nlohmann::json::array();
    for (const int task : ClsAllTasks()) {
      const ClassificationConfig config(static_cast<ClassificationTask>(task));
      // References into a std::map stay valid while more tasks are inserted.
      ClsTaskExpectation& e = out[task];
      e.calls = ClsCallsFor(task);
      nlohmann::json call_args = nlohmann::json::array();
      for (size_t i = 0; i < e.calls.size(); ++i) {
        const std::string file = "t" + std::to_string(task) + "_call" + std::to_string(i) + ".raw";
        // The random inputs are drawn once and kept in the expectation, so the engines classify
        // the same matrix that is written here for the oracle.
        ClsWriteMat(dir.path() + "/" + file, e.calls[i].image);
        call_args.push_back({{"file", file},
                             {"rows", e.calls[i].image.rows},
                             {"cols", e.calls[i].image.cols},
                             {"channels", e.calls[i].image.channels()},
                             {"float", e.calls[i].is_float},
                             {"top_k", e.calls[i].top_k}});
      }
      // The oracle labels the scores from its own record of each model's
      // class names, so a list out of order or misspelt here shows up as a
      // wrong label.
      tasks.push_back({{"task", task}, {"threshold", config.threshold_}, {"calls", call_args}});
    }
    const auto want = ClsOracle(
        dir.path(), {{"mode", "tasks"}, {"engines", {"coreml", "mnn"}}, {"models", ClsModelDir()}, {"tasks", tasks}});
    // After a failed run the entries hold null, which the tests check before they read any score.
    for (auto& [task, e] : out) e.want = want.is_null() ? nlohmann::json() : want[std::to_string(task)];
    return out;
  }();
  return all;
}

class ClassifierBackEnds : public testing::TestWithParam<int> {};

TEST_P(ClassifierBackEnds, EveryTaskMatchesTheOracleOnBothEngines) {
  const int task = GetParam();
  const ClassificationConfig config(static_cast<ClassificationTask>(task));
  const ClsTaskExpectation& expect = ClsExpectations().at(task);
  const std::vector<ClsCall>& calls = expect.calls;
  const nlohmann::json& want = expect.want;
  ASSERT_FALSE(want.is_null()) << "the oracle failed";
  // Each engine against the oracle's own preparation for it: the compiled
  // models are fed ImageNet statistics in RGB order where the model engine
  // follows the row's normalisation, so the two need not agree.
  for (const bool coreml : {true, false}) {
    const std::string engine = coreml ? "coreml" : "mnn";
    // One object serves all calls of a task, because the recurrent task depends on what earlier
    // calls left in it. A new object per engine starts with fresh state.
    auto back_end = ClsBackEnd(coreml, ClsModelPath(task, coreml), config);
    ASSERT_EQ(back_end->IsOpen(), 0) << engine;
    for (size_t i = 0; i < calls.size(); ++i) {
      std::vector<ClassificationResult> results;
      const int rc = back_end->Classify(calls[i].image, results, calls[i].top_k);
      // These two tasks run through the frame list instead, in a test of their own below.
      if (task == 29 || task == 30) {
        // One image is not the model's eight frames: the engine refuses the
        // input's size.
        EXPECT_EQ(rc, 14) << engine;
        continue;
      }
      ASSERT_EQ(rc, 0) << engine << " call " << i;
      // The tolerance is wider than for single steps, since a whole model run on another engine
      // lies in between.
      ClsExpectResults(results, want[engine][i], 2e-4, engine + " call " + std::to_string(i));
    }
  }
}

std::vector<int> ClsAllTasks() {
  std::vector<int> v;
  for (int t = 0; t <= 55; ++t) {
    if (t != 31) v.push_back(t);
  }
  return v;
}

// Makes one test per task, named t0, t1 and so on, so a failure names its task and a single one
// can be run by filter.
INSTANTIATE_TEST_SUITE_P(Tasks, ClassifierBackEnds, testing::ValuesIn(ClsAllTasks()),
                         [](const testing::TestParamInfo<int>& info) { return "t" + std::to_string(info.param); });

TEST(ClassifierBackEnd, SpeakerFrameLists) {
  const ClassificationConfig config(vxa::kSpeakerAction);
  vxa::MNNMobilenetv2Classifier mnn(ClsModelPath(29, false), config);
  ASSERT_EQ(mnn.IsOpen(), 0);
  const cv::Mat stack = ClsStack(8, 120, 160, 3);
  std::vector<cv::Mat> frames;
  // The matrices are headers over the stack's memory and copy nothing, so `stack` has to outlive
  // them.
  for (int k = 0; k < 8; ++k) frames.emplace_back(120, 160, CV_8UC3, stack.data + k * 120 * 160 * 3);
  ClsTempDir dir;
  ClsWriteMat(dir.path() + "/frames.raw", stack);
  // The oracle receives the eight frames as one picture of 8 x 120 = 960 rows, with a flag that
  // tells it to take them apart again.
  const auto want = ClsOracle(
      dir.path(),
      {{"mode", "task"},
       {"task", 29},
       {"engines", {"mnn"}},
       {"models", ClsModelDir()},
       {"threshold", 0.5},
       {"calls", {{{"file", "frames.raw"}, {"rows", 8 * 120}, {"cols", 160}, {"channels", 3}, {"frames", true}}}}});
  ASSERT_FALSE(want.is_null());
  std::vector<ClassificationResult> results;
  ASSERT_EQ(mnn.Classify(frames, results), 0);
  ClsExpectResults(results, want["mnn"][0], 2e-4, "speaker");

  results.assign(1, ClassificationResult{0.5f, "kept", false});
  EXPECT_EQ(mnn.Classify(std::vector<cv::Mat>{}, results), 2);
  // The count is compared with the model's eight frames before any frame is looked at.
  EXPECT_EQ(mnn.Classify(std::vector<cv::Mat>(frames.begin(), frames.begin() + 7), results), 90);
  // A grey or empty frame is refused with its own code.
  auto grey = frames;
  grey[3] = cv::Mat(120, 160, CV_8UC1, cv::Scalar(9));
  EXPECT_EQ(mnn.Classify(grey, results), 3);
  auto empty = frames;
  empty[5] = cv::Mat();
  EXPECT_EQ(mnn.Classify(empty, results), 2);
  // Frames 3 and 5 were the bad ones, so earlier frames had already been prepared when the calls
  // stopped; the results are untouched all the same.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].label, "kept");

  vxa::MNNMobilenetv2Classifier emotion(ClsModelPath(13, false), ClassificationConfig(vxa::kEmotion));
  ASSERT_EQ(emotion.IsOpen(), 0);
  testing::internal::CaptureStderr();
  // The frames themselves are valid here, so the refusal comes from the task alone.
  EXPECT_EQ(emotion.Classify(frames, results), 430);
  const std::string refusal = testing::internal::GetCapturedStderr();
  EXPECT_NE(refusal.find("vector<cv::Mat> interface only support speak action."), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("mnn_mobilenetv2_classifier.cpp:0256:"), std::string::npos) << refusal;
  vxa::CoremlMobilenetv2Classifier coreml(ClsModelPath(29, true), config);
  ASSERT_EQ(coreml.IsOpen(), 0);
  EXPECT_EQ(coreml.Classify(frames, results), vxa::kClassifierMethodNotImplemented);
  EXPECT_STREQ(vxa::StrErrorCode(vxa::kClassifierMethodNotImplemented), "CLASSIFIER_METHOD_NOT_IMPLEMENTED");
}

// A classification record handed to a back end as it is.
class ClsRecordDescription : public vxa::util::ModelDescription {
 public:
  explicit ClsRecordDescription(vxa::ClassifyModelExtraInfo info) : info_(std::move(info)) {}
  // Returns a reference into the object, so the record is held by value and lives as long as the
  // description does.
  const vxa::util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  vxa::ClassifyModelExtraInfo info_;
};

TEST(ClassifierBackEnd, ARecordNamingFewerInputsThanTheTaskFeedsIsRefused) {
  // The recurrent highlight task feeds three inputs; a record that names only two of them
  // leaves the third without a tensor to go to.
  ClassificationConfig config(vxa::kHighlightFlow);
  vxa::ClassifyModelExtraInfo info = config.GetExtraInfo();
  ASSERT_EQ(info.input_names.size(), 3u);
  info.input_names.pop_back();
  // A new description is attached instead of editing the shared one. The model file is unchanged,
  // so opening succeeds and only the call can fail.
  config.model_description_ = std::make_shared<ClsRecordDescription>(info);
  vxa::MNNMobilenetv2Classifier mnn(ClsModelPath(16, false), config);
  ASSERT_EQ(mnn.IsOpen(), 0);
  std::vector<ClassificationResult> results(1, ClassificationResult{0.5f, "kept", false});
  cv::Mat frame(120, 160, CV_8UC3);
  cv::randu(frame, 0, 256);
  // Inputs 0 and 1 find their names. Input 2 fails the test 2 >= 2 and the call returns before the
  // session runs.
  EXPECT_EQ(mnn.Classify(frame, results, -1), vxa::kClassifierGetModelInputFailed);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].label, "kept");
}

TEST(ClassifierBackEnd, AHighlightScoreOutputShorterThanTheRecordSaysIsRefused) {
  // The record expects more scores than the model's second output holds.
  ClassificationConfig config(vxa::kHighlightFlow);
  vxa::ClassifyModelExtraInfo info = config.GetExtraInfo();
  ASSERT_GE(info.output_shapes.size(), 2u);
  // Only the record grows, to four times the last dimension; the model's real output stays as
  // short as before, and reading by the record would run past its end.
  info.output_shapes[1].back() *= 4;
  config.model_description_ = std::make_shared<ClsRecordDescription>(info);
  vxa::MNNMobilenetv2Classifier mnn(ClsModelPath(16, false), config);
  ASSERT_EQ(mnn.IsOpen(), 0);
  std::vector<ClassificationResult> results(1, ClassificationResult{0.5f, "kept", false});
  cv::Mat frame(120, 160, CV_8UC3);
  cv::randu(frame, 0, 256);
  testing::internal::CaptureStderr();
  EXPECT_EQ(mnn.Classify(frame, results, -1), vxa::kClassifierGetModelOutputFailed);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].label, "kept");
}

// The parameter chooses the engine: true for Core ML, false for MNN. The refusals below have to
// give the same codes on both.
class ClassifierRefusals : public testing::TestWithParam<bool> {};

TEST_P(ClassifierRefusals, WrongInputsAndModels) {
  const bool coreml = GetParam();
  std::vector<ClassificationResult> results(1, ClassificationResult{0.5f, "kept", false});
  auto scene = ClsBackEnd(coreml, ClsModelPath(9, coreml), ClassificationConfig(vxa::kScene59));
  ASSERT_EQ(scene->IsOpen(), 0);
  // One and two channels are both refused with 3, an empty matrix with 2.
  EXPECT_EQ(scene->Classify(cv::Mat(50, 50, CV_8UC1, cv::Scalar(3)), results, -1), 3);
  EXPECT_EQ(scene->Classify(cv::Mat(50, 50, CV_8UC2), results, -1), 3);
  EXPECT_EQ(scene->Classify(cv::Mat(), results, -1), 2);
  auto video = ClsBackEnd(coreml, ClsModelPath(15, coreml), ClassificationConfig(vxa::kVideoAction));
  ASSERT_EQ(video->IsOpen(), 0);
  // Eight BGR frames make 24 channels, while this task takes ten frames, which means 30 channels
  // or, with BGRA, 40.
  EXPECT_EQ(video->Classify(ClsStack(8, 60, 60, 3), results, -1), 3);
  auto flow = ClsBackEnd(coreml, ClsModelPath(16, coreml), ClassificationConfig(vxa::kHighlightFlow));
  ASSERT_EQ(flow->IsOpen(), 0);
  EXPECT_EQ(flow->Classify(cv::Mat(60, 60, CV_8UC1, cv::Scalar(3)), results, -1), 3);
  auto clip = ClsBackEnd(coreml, ClsModelPath(54, coreml), ClassificationConfig(vxa::kWasteClip));
  // Four frames give 12 channels where five frames need 15 or 20.
  EXPECT_EQ(clip->Classify(ClsStack(4, 60, 60, 3), results, -1), 3);
  EXPECT_EQ(clip->Classify(cv::Mat(60, 60, CV_8UC3), results, -1), 3) << "one image is not a stack";
  // A model whose score output is shorter than the task's class list.
  auto short_out = ClsBackEnd(coreml, ClsModelPath(9, coreml, "cls_short"), ClassificationConfig(vxa::kScene59));
  ASSERT_EQ(short_out->IsOpen(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(short_out->Classify(ClsPhoto("coffee.png"), results, -1), vxa::kClassifierGetModelOutputFailed);
  testing::internal::GetCapturedStderr();
  // The same list went through all the calls above, so one check covers them together.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].label, "kept");

  testing::internal::CaptureStderr();
  // Construction does not throw when the model is missing. It logs the back end's name and keeps
  // the code, so the object can still be asked and called.
  auto missing = ClsBackEnd(coreml, ClsModelDir() + "/no_model" + (coreml ? ".mlmodelc" : ".crv"),
                            ClassificationConfig(vxa::kScene59));
  const std::string err = testing::internal::GetCapturedStderr();
  const int code = missing->IsOpen();
  EXPECT_NE(code, 0);
  EXPECT_EQ(missing->IsOpen(), code);
  // The call repeats the code from opening instead of a general one, so a caller that skipped
  // IsOpen still learns the cause.
  EXPECT_EQ(missing->Classify(ClsPhoto("coffee.png"), results, -1), code);
  EXPECT_NE(err.find(coreml ? "coreml_mobilenetv2_classifier" : "mnn_mobilenetv2_classifier"), std::string::npos)
      << err;
}

INSTANTIATE_TEST_SUITE_P(Engines, ClassifierRefusals, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Coreml") : std::string("Mnn");
                         });

}  // namespace
