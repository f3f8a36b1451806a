/*
 * Checks the catalogue of detection models: which versions a task knows, which one an aspect ratio
 * resolves to, and what input, outputs and head each version yields. The tables in dettest drive
 * sweeps over whole tasks, while the tables inside single tests pin exact values. The Catalogue
 * tests mostly build an MMDetectionConfig from task, ratio and version, read its model record and
 * head, and set CheckConfigConsistency against expected verdicts. RowFault works out such a
 * verdict separately from the head's channel rule. The log level is one global shared by all
 * tests, so the fixture silences it and restores it, and tests that look for log text raise it
 * before they build a configuration.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue_tables.h"
#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/multidet_person_model_config.h"
#include "detector/mmdetection/configs/model_config/whiteboard2cls_model_config.h"
#include "detector/mmdetection/configs/model_config/whiteboard_model_config.h"
#include "util/vxa_log.h"

namespace dettest {

using Names = std::vector<std::string>;

// Every model version each task's model knows, as the model tables list them.
const std::map<int, Names>& KnownVersions() {
  // Function statics are built on the first call and live to the end of the program, so the
  // returned reference stays valid for every caller. The four releases of task 0 all have to
  // appear in this list.
  static const Names person_car_dog = {"baac8da5", "5acd6a5b", "363dc61f", "8ae7b143", "f7591e3f",
                                       "36d1a9c1", "6240ff0f", "23f06dc3", "e8403a6b", "59c36caf",
                                       "bd43edfa", "775d5bb4", "e95028c5"};
  // Five tasks share this list: 2, 33, 37, 38 and 39. An id added here is therefore swept five
  // times, and a contradicting one needs five entries in KnownContradictions. The id 384288 is
  // also in the face list, where it stands for another model: ids have meaning only together with
  // their task.
  static const Names person = {"754387d9", "48fbdae7", "1ce9086a", "655705c3", "008109ee", "bea26913", "550cb13d",
                               "4b01009d", "d86cad3e", "e0547af4", "11622b9b", "bc1f83c5", "4076ee24", "ae28e8fa",
                               "5bf8f20a", "a58a7366", "f43143c9", "6f2afb74", "e1d78a56", "9a6f5106", "deebb804",
                               "cf5ebe7c", "384288",   "72dbef50", "3bed295e"};
  // Used for tasks 4 and 34, which build the same face models.
  static const Names face = {"fdbc5e99", "1021b84b", "98c34826", "384288"};
  static const Names face_small = {"e460c6e3", "21a4997a", "2d87f1b3", "b0aafa4d", "3e2931fd",
                                   "f4790596", "08c10fd5", "f58db0f1", "f928f8a4", "38bab52a"};
  static const Names face_medium = {"230d568a", "19cc80af", "fc667a3f", "b1ff29ec", "fefa4b16",
                                    "2a4a604d", "925d0f90", "1031eb39", "b78c1e01", "b5ee7217"};
  // The first 29 ids, up to 326b325b, are the anchor models that EveryHeadAnchorSetMatchesItsTable
  // goes through; the other eleven are not in that table. The id f9a9246d gives a single head here
  // but two heads under the multi-head task.
  static const Names head = {"b718db97", "b57bcca2", "044dc839", "940a8b32", "d11bd539", "1f76db8a", "5181087b",
                             "57b9a9b8", "d613597b", "fdd706da", "ceae4861", "7dabe602", "5dc0d63a", "cc3bdbc1",
                             "e3877547", "a83e8ca9", "4bbaf214", "32ccf603", "58721bc1", "dc4d29bf", "1e7a277c",
                             "657dddd4", "8bf66d2a", "1b33755b", "ae841900", "6335ea3e", "3e85856f", "4b02a231",
                             "326b325b", "16cded54", "b6bcc2c2", "3492ab18", "42662590", "ac3374a2", "3ab0918c",
                             "f9a9246d", "b3393738", "cb940659", "3fd1a986", "172dcd83"};
  // An id such as 32sdgd0d is no hexadecimal number, so ids have to stay text and be compared as
  // text.
  static const Names hand = {"77e51635", "bb30c1f2", "08976b01", "9b599b34", "32sdgd0d", "32886b1f",
                             "ea922eac", "33d4fbfa", "62f5e84b", "50475b4c", "5851504b", "0f009b4e",
                             "1448a1d1", "570f9e57", "6e52cd8c", "c5df8b87", "61d7c96f"};
  // Half of these 26 ids, thirteen, are also listed in KnownContradictions for task 17. An id
  // moved or renamed here has to change there too.
  static const Names face_mask = {"647789a0", "e4a11c6a", "c83802e2", "f30b2d6b", "be8c9a62", "cfd0c91f", "b8f8fbae",
                                  "a9d9763a", "1e2d51d7", "02ceccab", "741f328b", "0c32c3f8", "043882d3", "1f6ffd97",
                                  "f4531387", "1d684150", "297b44d7", "ea4e43b9", "21dc696c", "7a928457", "c8fa1074",
                                  "99e4d5d0", "5512a0c5", "2b2ded32", "9f71fc44", "c0b56526"};
  // Task 7 is left out because it is invalid. Task 35 is left out because its model has two heads:
  // the sweep reads the single head, which stays KNoHead there, so
  // MultiHeadTaskBuildsTwoHeadsFromOneInput covers it instead.
  static const std::map<int, Names> known = {
      {0, person_car_dog},
      {1, {"09ea63e2"}},
      {2, person},
      {3, face_small},
      {4, face},
      {5, head},
      {6, {"efbd2f62", "7ba67e75", "4fd725ed", "fe17fbd7"}},
      {8, face_medium},
      {9, {"a8d06303", "1263e389"}},
      {10, {"1b3d7f1c"}},
      {11, {"ca631b56"}},
      {12, {"d35a0c0d"}},
      {13, {"92b2a201", "95f9b6f3"}},
      {14, hand},
      {15, {"6efc9409", "6ed0bd13", "0cc39302", "6b2f64e6", "fcb26b6c", "e4196c6a"}},
      {16, {"fc1a5b62"}},
      {17, face_mask},
      {18, {"520b8331", "6069f6b1", "08f463f6"}},
      {19, {"7cdadb7b"}},
      {20, {"b8b21ad2", "96d66987", "29fc3089", "581a9ce7", "43905497"}},
      {21, {"eeb8f772"}},
      {22, {"3ee5f428", "0cf59baf"}},
      {23, {"323a4d2c"}},
      {24, {"d584abd7", "0e6c616c", "e85c3db6", "c7e0ef7f", "76affe5c"}},
      {25, {"fc6aee39", "speq0612", "d7aca0b1"}},
      {26, {"7083b154", "3f9e5b41", "41138f9d"}},
      {27, {"47521ec6", "a6ed42cf"}},
      {28, {"e18133be", "418f3ca8", "40597dd4"}},
      {29, {"f354893c", "fc537daa"}},
      {30, {"5172eb34", "146b9be6", "94d45304"}},
      {31, {"3e0ac5c9"}},
      {32, {"da8762be", "57a0f470"}},
      {33, person},
      {34, face},
      {36, {"a94fbe94"}},
      {37, person},
      {38, person},
      {39, person},
  };
  return known;
}

// Release version per aspect ratio 0, 1, 2, 3, 4 ("" where there is none).
const std::map<int, std::vector<std::string>>& Releases() {
  // Shared by the five person tasks, which release a model for ratio 0 only.
  static const std::vector<std::string> person = {"48fbdae7", "", "", "", ""};
  // The position in a row is the aspect ratio's number, and each row needs all five entries
  // because the release test reads releases[ratio] for 0 to 4 without a bounds check. Entry 3 is
  // empty in every row, which the tests rely on when they use ratio 3 to get no release.
  static const std::map<int, std::vector<std::string>> r = {
      {0, {"363dc61f", "6240ff0f", "23f06dc3", "", "36d1a9c1"}},
      {1, {"09ea63e2", "", "", "", ""}},
      {2, person},
      {3, {"3e2931fd", "", "", "", ""}},
      {4, {"fdbc5e99", "", "", "", ""}},
      {5, {"1f76db8a", "", "", "", ""}},
      {6, {"7ba67e75", "", "", "", ""}},
      {9, {"a8d06303", "", "", "", ""}},
      {10, {"", "", "", "", "1b3d7f1c"}},
      {11, {"", "", "", "", "ca631b56"}},
      {12, {"", "", "", "", "d35a0c0d"}},
      {13, {"92b2a201", "", "", "", ""}},
      {14, {"77e51635", "", "", "", ""}},
      {15, {"", "", "", "", "6efc9409"}},
      {16, {"fc1a5b62", "", "", "", ""}},
      {17, {"c83802e2", "", "", "", ""}},
      {28, {"418f3ca8", "", "", "", ""}},
      {18, {"520b8331", "", "", "", ""}},
      {19, {"7cdadb7b", "", "", "", ""}},
      {20, {"b8b21ad2", "", "", "", ""}},
      {21, {"eeb8f772", "", "", "", ""}},
      {22, {"3ee5f428", "", "", "", ""}},
      {23, {"323a4d2c", "", "", "", ""}},
      {24, {"d584abd7", "", "", "", ""}},
      {25, {"fc6aee39", "", "", "", ""}},
      {26, {"3f9e5b41", "", "", "", ""}},
      {27, {"47521ec6", "", "", "", ""}},
      {30, {"5172eb34", "", "", "", ""}},
      {31, {"3e0ac5c9", "", "", "", ""}},
      {32, {"da8762be", "", "", "", ""}},
      // The release id of the person-pet model is not a version it knows.
      {36, {"", "", "", "", ""}},
      {8, {"230d568a", "", "", "", ""}},
      {34, {"fdbc5e99", "", "", "", ""}},
      {29, {"f354893c", "", "", "", ""}},
      {33, person},
      {37, person},
      {38, person},
      {39, person},
  };
  return r;
}

// Rows whose own numbers contradict each other: the catalogue keeps them and
// its check refuses them.
const std::set<std::pair<int, std::string>>& KnownContradictions() {
  // The lambda fills the set once, on the first call. Worked numbers: 3bed295e has seven classes
  // and so needs seven class channels, but declares 4. f928f8a4 has one ratio and three scales, so
  // two classes need 6 and 12 channels, but it declares 10 and 20. ceae4861 has five scales, which
  // need 10 and 20, but declares 8 and 16.
  static std::set<std::pair<int, std::string>> rows = [] {
    std::set<std::pair<int, std::string>> r = {
        // Seven classes read from four-channel classification maps.
        {2, "3bed295e"},
        {33, "3bed295e"},
        {37, "3bed295e"},
        {38, "3bed295e"},
        {39, "3bed295e"},
        // Five anchors' channels for three anchors per location.
        {3, "f928f8a4"},
        {3, "38bab52a"},
        {5, "ceae4861"},
    };
    // Face-and-mask anchor models declared with 18 and 36 channels for two or
    // three anchors, and three models declared with a 352 x 352 grid for
    // other inputs.
    for (const char* v : {"647789a0", "e4a11c6a", "c83802e2", "f30b2d6b", "be8c9a62", "cfd0c91f", "b8f8fbae",
                          "a9d9763a", "1e2d51d7", "02ceccab", "99e4d5d0", "5512a0c5", "2b2ded32"}) {
      // For the grid kind, 2b2ded32 takes a 256 x 256 input, whose finest map at stride 8 is 32 x
      // 32, but declares 44 x 44, which is 352 / 8.
      r.insert({17, v});
    }
    // Three classes read from one-channel score maps.
    for (const char* v : {"b8b21ad2", "96d66987", "29fc3089", "581a9ce7", "43905497"}) r.insert({20, v});
    return r;
  }();
  return rows;
}

}  // namespace dettest

namespace {

using namespace vxa::mmdet;
using Shapes = std::vector<std::vector<int32_t>>;
using Names = std::vector<std::string>;
using dettest::KnownContradictions;
using dettest::KnownVersions;
using dettest::Releases;

// The record belongs to the configuration's description, so keep the configuration alive while the
// reference is in use.
const ModelExtraInfo& Info(const MMDetectionConfig& c) { return c.GetModelDescription()->GetExtraInfo(); }

// The channel counts of one level's maps under the decoding rule of the
// head: classification, box, then the third output where there is one.
std::vector<int> HeadChannels(const BboxHead& h) {
  // One anchor per pair of ratio and scale: three ratios and three scales give 9. Heads without
  // these lists get 0 here, and their cases below do not read it.
  const int anchors = static_cast<int>(h.anchor_ratios.size() * h.anchor_scales.size());
  switch (h.head_type) {
    // With sigmoid scores the background class has no channel: 9 anchors and 4 classes give 9 * 3
    // = 27 class channels and 36 box channels. With softmax it has one: 3 anchors and 2 classes
    // give 6 and 12.
    case KAnchorAHead:
    case KAnchorBHead:
    case KAnchorCHead:
      return {anchors * (h.use_sigmoid_cls ? h.num_classes - 1 : h.num_classes), 4 * anchors};
    // No anchors and no background class: each cell has one score per class, one box and one
    // objectness value.
    case KYOLOXHead:
      return {h.num_classes, 4, 1};
    // The third output holds the choices of all attribute groups side by side, so their counts add
    // up. One group of three gives 1, 4 and 3 channels for a one-class person model.
    case KFoveaAttrHead: {
      int a = 0;
      for (int c : h.attr_class_counts) a += c;
      return {h.num_classes, 4, a};
    }
    // The class count is fixed at two here and num_classes is not read, which is why rows with
    // num_classes 0 and rows with 2 both fit. Two anchors and five keypoints give 4, 8 and 2 * 5 *
    // 2 = 20 channels.
    case KRetinaFaceHead:
      return {2 * anchors, 4 * anchors, 2 * h.num_keypoints * anchors};
    // The base sizes hold width and height pairs for all levels in one list: 18 numbers are nine
    // pairs, or 3 anchors per cell over three strides. The strides must not be empty, as the
    // division is by their number.
    case KYOLOv5Head: {
      const int cell = static_cast<int>(h.anchor_base_sizes.size() / 2 / h.strides.size());
      return {cell * h.num_classes, 4 * cell, cell};
    }
    case KYOLOv8Head:
      return {h.num_classes, 4};
    // The -1 marks a map whose channel count the head does not fix. RowFault takes it out of the
    // expected counts and looks for the keypoint map by its own rule.
    case KYOLOv8KptHead:
      return {h.num_classes, 4, -1};
    case KYOLOv11Head:
      return {h.num_classes, 4};
    // KNoHead and KMultiYOLOXHead land here; the empty list makes RowFault answer "head".
    default:
      return {};
  }
}

// The contradictions of one built row between its head and its maps, empty
// when it has none. Class names that differ from the model's class count are
// none: detections beyond the names go unnamed.
std::string RowFault(const MMDetectionConfig& c) {
  // The tests run from coarse to fine and the first fault found is returned: unknown head, number
  // of maps, grid size, then channels.
  const ModelExtraInfo& info = Info(c);
  const BboxHead& h = c.GetBboxHead();
  const std::vector<int> want = HeadChannels(h);
  if (want.empty()) return "head";
  // Without declared shapes there is nothing to hold against the head, so such a row counts as
  // free of contradictions, as with 57b9a9b8.
  if (info.output_shapes.empty()) return "";
  // Shapes are batch, channels, height, width. at(0) throws on a record without an input; rows
  // with no resolved model have KNoHead and have already returned above.
  const int H = info.input_shapes.at(0).at(2), W = info.input_shapes.at(0).at(3);
  const size_t levels = h.strides.size();
  // Each role has one map per level: three levels and a head with three outputs need 9 maps.
  if (info.output_shapes.size() != levels * want.size()) return "map count";
  for (size_t l = 0; l < levels; ++l) {
    // Multisets leave the order of the roles open but still count equal channel numbers: a
    // one-class YOLOX level has to show 1, 1 and 4, and a plain set would accept a single 1.
    std::multiset<int> got, expect(want.begin(), want.end());
    expect.erase(-1);
    for (size_t k = 0; k < want.size(); ++k) {
      // Maps are grouped by role and then by level, so with three levels the second role's middle
      // map is entry 1 * 3 + 1 = 4.
      const auto& s = info.output_shapes[k * levels + l];
      // Grids round up when the stride does not divide the input: a height of 168 at stride 32 is
      // 5.25 and gives 6 rows. The strides are floats, so the division keeps its fraction for
      // ceil.
      const int gh = static_cast<int>(std::ceil(H / h.strides[l]));
      const int gw = static_cast<int>(std::ceil(W / h.strides[l]));
      if (s[2] != gh || s[3] != gw) return "grid";
      got.insert(s[1]);
    }
    // Keypoint maps: (x, y, visibility) per point.
    if (std::count(want.begin(), want.end(), -1) == 1) {
      // The keypoint map is the count that turns up more often than expected and is a multiple of
      // three. In a level with 1, 4 and 51 channels that is 51, or 17 points. Comparing the two
      // counts keeps an expected class count of 3 from being taken for it.
      auto extra = std::find_if(got.begin(), got.end(),
                                [&](int c) { return expect.count(c) < got.count(c) && c > 0 && c % 3 == 0; });
      if (extra == got.end()) return "keypoint channels";
      // Erasing through the iterator drops one entry; erasing by value would drop all equal ones
      // and upset the comparison below.
      got.erase(extra);
    }
    // After the keypoint map is gone, what is left has to match exactly, with nothing over on
    // either side.
    if (got != expect) return "channels";
  }
  return "";
}

// Silences the log around each test and puts the earlier level back afterwards. Many tests here
// build configurations that get refused, which would otherwise fill the output with error lines.
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vxa::g_log_level;
    vxa::g_log_level = 0;
  }
  // Runs after a failed assertion too, so a test may raise the level and return early without
  // changing the level for later tests.
  void TearDown() override { vxa::g_log_level = saved_; }
  int saved_ = 0;
};

TEST_F(Catalogue, EveryKnownRowHoldsItsInvariantsOrIsAKnownContradiction) {
  // A set, because each version is built for two ratios and has to count once. The comparison at
  // the end works both ways: a new refusal fails the test, and so does a listed row that is no
  // longer refused.
  std::set<std::pair<int, std::string>> flagged;
  for (const auto& [task, versions] : KnownVersions()) {
    for (const std::string& v : versions) {
      SCOPED_TRACE("task " + std::to_string(task) + " version " + v);
      // A given version is used whatever the aspect ratio.
      for (int ratio : {0, 3}) {
        // Ratio 3 has no release in any task, so a configuration that fell back on the ratio would
        // end with an empty version and fail the next check.
        const MMDetectionConfig c(static_cast<MMDetectionTask>(task), static_cast<InputAspectRatio>(ratio), v);
        ASSERT_EQ(c.version, v);
        const ModelExtraInfo& info = Info(c);
        ASSERT_EQ(info.input_shapes.size(), 1u);
        ASSERT_EQ(info.input_shapes[0][0], 1);
        ASSERT_EQ(info.input_shapes[0][1], 3);
        const std::vector<float>& strides = c.GetBboxHead().strides;
        // Asserted rather than expected, as the level checks below mean little for a head without
        // strides.
        ASSERT_GE(strides.size(), 3u);
        // Each level halves the grid of the one before it, as in 8, 16, 32.
        for (size_t l = 1; l < strides.size(); ++l) EXPECT_EQ(strides[l], 2 * strides[l - 1]);
        EXPECT_EQ(info.cls_output_names.size(), strides.size());
        EXPECT_EQ(info.box_output_names.size(), strides.size());
        std::vector<int32_t> index;
        // The level index covers the class outputs and then the box outputs, and no third role:
        // three strides give 0, 1, 2, 0, 1, 2.
        for (int32_t i = 0; i < static_cast<int32_t>(2 * strides.size()); ++i) index.push_back(i % strides.size());
        EXPECT_EQ(info.output_level_index, index);
        // Summing the roles shows that each listed output is counted in one role. If shapes are
        // declared, there has to be one per output; otherwise none at all.
        const size_t named = info.cls_output_names.size() + info.box_output_names.size() +
                             info.obj_output_names.size() + info.kpt_output_names.size() +
                             info.attr_output_names.size();
        EXPECT_EQ(info.output_names.size(), named);
        if (!info.output_shapes.empty()) {
          EXPECT_EQ(info.output_shapes.size(), named);
        }
        EXPECT_EQ(info.mean.size(), 3u);
        EXPECT_EQ(info.scale.size(), 3u);
        // The fault is worked out here from the head rule and then compared with the verdict of
        // CheckConfigConsistency. Only whether there is a fault has to agree; both texts are
        // printed when it does not.
        const std::string fault = RowFault(c);
        std::string why;
        const int status = CheckConfigConsistency(c, &why);
        EXPECT_EQ(status != 0, !fault.empty()) << fault << " / " << why;
        if (status != 0) {
          // A refused row has this one status and gives a reason.
          EXPECT_EQ(status, 0xB0010);
          EXPECT_FALSE(why.empty());
          flagged.insert({task, v});
        }
      }
    }
  }
  EXPECT_EQ(flagged, KnownContradictions());
}

// Walks all tasks with a release row over the five ratios with an empty version, which asks for
// the release.
TEST_F(Catalogue, EveryReleaseResolvesAndNoReleaseLeavesNoModel) {
  for (const auto& [task, releases] : Releases()) {
    for (int ratio = 0; ratio < 5; ++ratio) {
      SCOPED_TRACE("task " + std::to_string(task) + " ratio " + std::to_string(ratio));
      const MMDetectionConfig c(static_cast<MMDetectionTask>(task), static_cast<InputAspectRatio>(ratio), "");
      // Where the table has "", the version has to stay empty; no other ratio's release may step
      // in.
      EXPECT_EQ(c.version, releases[ratio]);
      // The class names come with the task and are there even when no model resolves.
      EXPECT_FALSE(c.GetClasses().empty());
      // These tasks keep the precision value 0 and the rest get 1. It is checked for each ratio,
      // so it does not depend on whether a release was found. Task 34 is in the set although task
      // 4, which builds the same models, is not.
      const std::set<int> normal_precision = {3, 8, 9, 10, 11, 12, 15, 19, 34};
      EXPECT_EQ(c.mnn_params.precision, normal_precision.count(task) ? 0 : 1);
      // "RetinaNet" is the description a fresh record starts with, so finding it shows that no
      // model wrote to the record. A resolved model replaces it, here with an empty text.
      if (releases[ratio].empty()) {
        EXPECT_EQ(c.GetModelDescription()->GetModelInfo().description, "RetinaNet");
        EXPECT_TRUE(Info(c).input_shapes.empty());
        EXPECT_EQ(c.GetBboxHead().head_type, KNoHead);
        std::string why;
        EXPECT_EQ(CheckConfigConsistency(c, &why), 0xB0010);
      } else {
        // Empty, not "RetinaNet": the model's own record has taken the place of the default one.
        EXPECT_TRUE(c.GetModelDescription()->GetModelInfo().description.empty());
      }
    }
  }
}

TEST_F(Catalogue, InvalidTasksKeepTheDefaults) {
  // 7 lies inside the range of tasks but has no model; 40 and -1 lie just outside the range, and
  // 1000 far beyond it.
  for (int task : {7, 40, -1, 1000}) {
    SCOPED_TRACE(task);
    const MMDetectionConfig c(static_cast<MMDetectionTask>(task), kRatio1x1, "");
    // The task number is kept as given, even though nothing was built for it.
    EXPECT_EQ(c.GetTaskName(), task);
    EXPECT_TRUE(c.version.empty());
    EXPECT_TRUE(c.GetClasses().empty());
    EXPECT_TRUE(c.multi_classes.empty());
    EXPECT_EQ(c.mnn_params.precision, 0);
    EXPECT_EQ(c.GetModelDescription()->GetModelInfo().description, "RetinaNet");
    EXPECT_TRUE(Info(c).output_names.empty());
    EXPECT_EQ(c.detection_params.score_threshold, 0.05f);
    // The reason pointer may be null when the caller wants only the status.
    EXPECT_NE(CheckConfigConsistency(c, nullptr), 0);
  }
}

// An invalid task is an error line from the level of 1; the version taken
// is a verbose line from the level of 5, and only when the version resolved.
TEST_F(Catalogue, TheConfigurationLogsItsInvalidTaskAndTheVersionItUses) {
  // One configuration built at one log level, with the text to look for. A letter of 0 turns the
  // case round: the text must not appear at all.
  struct Case {
    int task;
    InputAspectRatio ratio;
    int level;
    const char* text;
    char letter;  // 0: no line carries the text
  };
  // The cases come at both sides of each threshold: the error shows at level 1 and not at 0, the
  // version line at 5 and not at 4. The last case has a level high enough but no release for its
  // ratio, so there is no version to report.
  const std::vector<Case> cases = {
      {7, kRatio1x1, 1, "invalid task: 7", 'E'},
      {40, kRatio1x1, 1, "invalid task: 40", 'E'},
      {-1, kRatio1x1, 1, "invalid task: -1", 'E'},
      {7, kRatio1x1, 0, "invalid task", 0},
      {0, kRatio1x1, 5, "model version: 363dc61f", 'V'},
      {0, kRatio1x1, 4, "model version", 0},
      {1, kRatio16x9, 5, "model version", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.task) + " at level " + std::to_string(c.level));
    vxa::g_log_level = c.level;
    // Lines below the error level go to the standard output.
    testing::internal::CaptureStdout();
    // Both streams are captured, because the expected letter decides which of them gets the line.
    // Each capture has to be ended with its GetCaptured call before the next case starts one.
    testing::internal::CaptureStderr();
    // The lines are written while the constructor runs, so the object is built between the start
    // and the end of the capture and is not used further.
    const MMDetectionConfig config(static_cast<MMDetectionTask>(c.task), c.ratio, "");
    const std::string err = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    vxa::g_log_level = 0;
    const size_t at = err.find(c.text);
    // For a case without a line, the absence is the whole check, and the prefix check below would
    // have no position to work from.
    if (c.letter == 0) {
      EXPECT_EQ(at, std::string::npos) << err;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << err;
    // A second search from just behind the first hit shows that the text was written once.
    EXPECT_EQ(err.find(c.text, at + 1), std::string::npos) << "written twice: " << err;
    // Finds the start of the line that holds the text: one past the newline before it, or 0 on the
    // first line. What lies between that start and the text is the log prefix.
    const size_t line = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
    const std::string head = err.substr(line, at - line);
    // The prefix has to carry the level letter and name config.cpp as the source, as in " E
    // config.cpp:".
    EXPECT_NE(head.find(std::string(" ") + c.letter + " config.cpp:"), std::string::npos) << head;
  }
}

// Ids match as a whole and with case: upper case letters, one character too few, one too many and
// a trailing space are each refused. 38428 is the known id 384288 without one of its digits.
TEST_F(Catalogue, IdsDifferingInCaseOrLengthAreUnknown) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "363DC61F"}, {0, "363dc61"}, {0, "363dc61f0"}, {2, "48fbdae7 "}, {2, "38428"}, {1, "09ea63e"}, {29, ""},
  };
  for (const auto& [task, v] : cases) {
    SCOPED_TRACE(v);
    // Ratio 3 has no release anywhere, so an empty id stays unresolved too.
    const MMDetectionConfig c(static_cast<MMDetectionTask>(task), kRatioReserved, v);
    EXPECT_TRUE(c.version.empty());
    EXPECT_EQ(c.GetModelDescription()->GetModelInfo().description, "RetinaNet");
    EXPECT_TRUE(Info(c).input_shapes.empty());
    // An unknown version costs the model but not the class names.
    EXPECT_FALSE(c.GetClasses().empty());
  }
}

// Values transcribed from the model tables, one row per family.
struct Spot {
  // The ratio matters only where the version is empty and the release is asked for; rows that give
  // a version show other ratios too, to prove they are ignored.
  int task;
  int ratio;
  std::string version;  // given; empty for the release
  // The version the configuration has to report. Where a version is given it is the same text,
  // otherwise the release.
  std::string resolved;
  int height, width;
  Names input_names;
  Names output_names;
  Shapes output_shapes;  // empty: none declared
  HeadType head;
  int num_classes;
  // Left empty for models with long name lists; the test then skips the comparison.
  Names classes;
  bool keep_ratio, center_pad;
  int pad_value;
  // The scale of the first channel. The test also chooses the expected mean from it, so a new
  // value here may need a new case there.
  float scale0;
};

std::vector<Spot> Spots() {
  // How to read a row, with the first as the example: a 416 x 416 input at strides 8, 16 and 32
  // gives grids of 52, 26 and 13. Its 27 class channels are 9 anchors times 3 classes, as the
  // fourth class is the background, and its 36 box channels are 9 times 4.
  const Names p = {"person"};
  // The shapes need not follow the order of the names. e95028c5 lists its reg outputs first, yet
  // its first shapes have 3 channels, the class count. Both lists are compared in order, so copy
  // each as the record has it. Odd inputs round up: a height of 180 gives 23, 12 and 6 rows.
  return {
      {0, 0, "baac8da5", "baac8da5", 416, 416, {"img"}, {"505", "515", "525", "506", "516", "526"},
       {{1, 27, 52, 52}, {1, 27, 26, 26}, {1, 27, 13, 13}, {1, 36, 52, 52}, {1, 36, 26, 26}, {1, 36, 13, 13}},
       KAnchorBHead, 4, {"person", "car", "dog"}, true, true, 127, 0.017124753f},
      {0, 0, "5acd6a5b", "5acd6a5b", 416, 416, {"img"}, {"505", "515", "525", "506", "516", "526"},
       {{1, 27, 52, 52}, {1, 27, 26, 26}, {1, 27, 13, 13}, {1, 36, 52, 52}, {1, 36, 26, 26}, {1, 36, 13, 13}},
       KAnchorBHead, 4, {"person", "car", "dog"}, true, true, 127, 0.017124753f},
      {0, 0, "", "363dc61f", 416, 416, {"img"}, {"660", "670", "680", "661", "671", "681"},
       {{1, 27, 52, 52}, {1, 27, 26, 26}, {1, 27, 13, 13}, {1, 36, 52, 52}, {1, 36, 26, 26}, {1, 36, 13, 13}},
       KAnchorBHead, 4, {"person", "car", "dog"}, true, true, 127, 0.017124753f},
      {0, 4, "", "36d1a9c1", 416, 1248, {"img"}, {"660", "670", "680", "661", "671", "681"},
       {{1, 27, 52, 156}, {1, 27, 26, 78}, {1, 27, 13, 39}, {1, 36, 52, 156}, {1, 36, 26, 78}, {1, 36, 13, 39}},
       KAnchorBHead, 4, {"person", "car", "dog"}, true, true, 127, 0.017124753f},
      {0, 2, "", "23f06dc3", 736, 416, {"img"}, {"505", "515", "525", "506", "516", "526"}, {}, KAnchorBHead, 4,
       {"person", "car", "dog"}, true, true, 127, 0.017124753f},
      {0, 1, "e8403a6b", "e8403a6b", 416, 416, {"img"}, {"498", "504", "510", "499", "505", "511"}, {},
       KAnchorBHead, 4, {"person", "car", "dog"}, true, true, 127, 0.017124753f},
      {0, 0, "bd43edfa", "bd43edfa", 576, 320, {"img"},
       {"845", "864", "883", "846", "865", "884", "847", "866", "885"},
       {{1, 3, 72, 40}, {1, 3, 36, 20}, {1, 3, 18, 10}, {1, 4, 72, 40}, {1, 4, 36, 20}, {1, 4, 18, 10},
        {1, 1, 72, 40}, {1, 1, 36, 20}, {1, 1, 18, 10}},
       KYOLOXHead, 3, {"person", "car", "dog"}, true, true, 127, 0.017124753f},
      {0, 0, "e95028c5", "e95028c5", 416, 416, {"img"},
       {"reg_0", "reg_1", "reg_2", "cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2"},
       {{1, 3, 52, 52}, {1, 3, 26, 26}, {1, 3, 13, 13}, {1, 4, 52, 52}, {1, 4, 26, 26}, {1, 4, 13, 13},
        {1, 1, 52, 52}, {1, 1, 26, 26}, {1, 1, 13, 13}},
       KYOLOXHead, 3, {"person", "car", "dog"}, false, false, 127, 0.003921569f},
      {1, 0, "", "09ea63e2", 352, 352, {"img"}, {"660", "674", "688", "661", "675", "689"},
       {{1, 9, 44, 44}, {1, 9, 22, 22}, {1, 9, 11, 11}, {1, 36, 44, 44}, {1, 36, 22, 22}, {1, 36, 11, 11}},
       KAnchorBHead, 2, {"car"}, true, true, 127, 0.017124753f},
      {1, 2, "09ea63e2", "09ea63e2", 352, 352, {"img"}, {"660", "674", "688", "661", "675", "689"},
       {{1, 9, 44, 44}, {1, 9, 22, 22}, {1, 9, 11, 11}, {1, 36, 44, 44}, {1, 36, 22, 22}, {1, 36, 11, 11}},
       KAnchorBHead, 2, {"car"}, true, true, 127, 0.017124753f},
      {2, 0, "", "48fbdae7", 416, 416, {"img"}, {"660", "670", "680", "661", "671", "681"},
       {{1, 9, 52, 52}, {1, 9, 26, 26}, {1, 9, 13, 13}, {1, 36, 52, 52}, {1, 36, 26, 26}, {1, 36, 13, 13}},
       KAnchorBHead, 2, p, true, true, 127, 0.017124753f},
      {33, 0, "008109ee", "008109ee", 320, 320, {"img"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 6, 40, 40}, {1, 6, 20, 20}, {1, 6, 10, 10}, {1, 12, 40, 40}, {1, 12, 20, 20}, {1, 12, 10, 10}},
       KAnchorAHead, 2, p, true, true, 127, 0.017124753f},
      {2, 0, "d86cad3e", "d86cad3e", 640, 640, {"img"},
       {"cls_0", "cls_1", "cls_2", "attr_0", "attr_1", "attr_2", "det_0", "det_1", "det_2"},
       {{1, 1, 80, 80}, {1, 1, 40, 40}, {1, 1, 20, 20}, {1, 4, 80, 80}, {1, 4, 40, 40}, {1, 4, 20, 20},
        {1, 3, 80, 80}, {1, 3, 40, 40}, {1, 3, 20, 20}},
       KFoveaAttrHead, 1, p, true, true, 127, 0.017124753f},
      {39, 0, "4076ee24", "4076ee24", 640, 1280, {"img"},
       {"cls_0", "cls_1", "cls_2", "det_0", "det_1", "det_2", "obj_0", "obj_1", "obj_2"},
       {{1, 1, 80, 160}, {1, 1, 40, 80}, {1, 1, 20, 40}, {1, 4, 80, 160}, {1, 4, 40, 80}, {1, 4, 20, 40},
        {1, 1, 80, 160}, {1, 1, 40, 80}, {1, 1, 20, 40}},
       KYOLOXHead, 1, p, true, false, 127, 0.003921569f},
      {2, 0, "ae28e8fa", "ae28e8fa", 640, 640, {"img"},
       {"cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2", "det_0", "det_1", "det_2"},
       {{1, 1, 80, 80}, {1, 1, 40, 40}, {1, 1, 20, 20}, {1, 4, 80, 80}, {1, 4, 40, 40}, {1, 4, 20, 20},
        {1, 1, 80, 80}, {1, 1, 40, 40}, {1, 1, 20, 20}},
       KYOLOXHead, 1, p, true, true, 127, 0.003921569f},
      {38, 0, "384288", "384288", 384, 288, {"images"},
       {"cls_0", "cls_1", "cls_2", "kpt_0", "kpt_1", "kpt_2", "reg_0", "reg_1", "reg_2"},
       {{1, 1, 48, 36}, {1, 1, 24, 18}, {1, 1, 12, 9}, {1, 51, 48, 36}, {1, 51, 24, 18}, {1, 51, 12, 9},
        {1, 4, 48, 36}, {1, 4, 24, 18}, {1, 4, 12, 9}},
       KYOLOv8KptHead, 1, {"person"}, true, true, 114, 0.003921569f},
      {2, 0, "9a6f5106", "9a6f5106", 416, 416, {"images"},
       {"cls_0", "cls_1", "cls_2", "kpt_0", "kpt_1", "kpt_2", "reg_0", "reg_1", "reg_2"},
       {{1, 1, 52, 52}, {1, 1, 26, 26}, {1, 1, 13, 13}, {1, 51, 52, 52}, {1, 51, 26, 26}, {1, 51, 13, 13},
        {1, 4, 52, 52}, {1, 4, 26, 26}, {1, 4, 13, 13}},
       KYOLOv8KptHead, 1, p, true, true, 127, 0.003921569f},
      {2, 0, "72dbef50", "72dbef50", 320, 640, {"img"},
       {"cls_0", "cls_1", "cls_2", "det_0", "det_1", "det_2", "kpt_0", "kpt_1", "kpt_2"},
       {{1, 1, 40, 80}, {1, 1, 20, 40}, {1, 1, 10, 20}, {1, 4, 40, 80}, {1, 4, 20, 40}, {1, 4, 10, 20},
        {1, 51, 40, 80}, {1, 51, 20, 40}, {1, 51, 10, 20}},
       KYOLOv8KptHead, 1, p, true, false, 127, 1.0f},
      {2, 0, "3bed295e", "3bed295e", 640, 1280, {"img"}, {"cls1", "cls2", "cls3", "det1", "det2", "det3"},
       {{1, 4, 80, 160}, {1, 4, 40, 80}, {1, 4, 20, 40}, {1, 4, 80, 160}, {1, 4, 40, 80}, {1, 4, 20, 40}},
       KYOLOv11Head, 7, p, false, false, 127, 0.003921569f},
      {4, 0, "", "fdbc5e99", 640, 640, {"img"}, {"678", "680", "682", "679", "681", "683"},
       {{1, 10, 80, 80}, {1, 10, 40, 40}, {1, 10, 20, 20}, {1, 20, 80, 80}, {1, 20, 40, 40}, {1, 20, 20, 20}},
       KAnchorAHead, 2, {"face"}, true, true, 127, 0.017124753f},
      {34, 2, "384288", "384288", 384, 288, {"images"},
       {"cls_0", "cls_1", "cls_2", "kpt_0", "kpt_1", "kpt_2", "reg_0", "reg_1", "reg_2"},
       {{1, 1, 48, 36}, {1, 1, 24, 18}, {1, 1, 12, 9}, {1, 204, 48, 36}, {1, 204, 24, 18}, {1, 204, 12, 9},
        {1, 4, 48, 36}, {1, 4, 24, 18}, {1, 4, 12, 9}},
       KYOLOv8KptHead, 1, {"face"}, true, true, 114, 0.003921569f},
      {3, 0, "", "3e2931fd", 416, 416, {"img"}, {"487", "489", "491", "488", "490", "492"},
       {{1, 10, 52, 52}, {1, 10, 26, 26}, {1, 10, 13, 13}, {1, 20, 52, 52}, {1, 20, 26, 26}, {1, 20, 13, 13}},
       KAnchorAHead, 2, {"face"}, true, true, 127, 0.017124753f},
      {3, 0, "08c10fd5", "08c10fd5", 100, 100, {"img"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 6, 13, 13}, {1, 6, 7, 7}, {1, 6, 4, 4}, {1, 12, 13, 13}, {1, 12, 7, 7}, {1, 12, 4, 4}},
       KAnchorAHead, 2, {"face"}, true, true, 127, 0.017124753f},
      {3, 0, "38bab52a", "38bab52a", 180, 320, {"img"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 10, 23, 40}, {1, 10, 12, 20}, {1, 10, 6, 10}, {1, 20, 23, 40}, {1, 20, 12, 20}, {1, 20, 6, 10}},
       KAnchorAHead, 2, {"face"}, true, true, 127, 0.017124753f},
      {8, 0, "", "230d568a", 320, 320, {"img"}, {"482", "484", "486", "483", "485", "487"},
       {{1, 10, 40, 40}, {1, 10, 20, 20}, {1, 10, 10, 10}, {1, 20, 40, 40}, {1, 20, 20, 20}, {1, 20, 10, 10}},
       KAnchorAHead, 2, {"face"}, true, true, 127, 0.017124753f},
      {8, 0, "fc667a3f", "fc667a3f", 640, 640, {"img"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 10, 80, 80}, {1, 10, 40, 40}, {1, 10, 20, 20}, {1, 20, 80, 80}, {1, 20, 40, 40}, {1, 20, 20, 20}},
       KAnchorAHead, 2, {"face"}, true, true, 127, 0.017124753f},
      {8, 0, "2a4a604d", "2a4a604d", 640, 640, {"img"},
       {"cls_0", "cls_1", "cls_2", "ldmk_0", "ldmk_1", "ldmk_2", "reg_0", "reg_1", "reg_2"},
       {{1, 4, 80, 80}, {1, 4, 40, 40}, {1, 4, 20, 20}, {1, 8, 80, 80}, {1, 8, 40, 40}, {1, 8, 20, 20},
        {1, 20, 80, 80}, {1, 20, 40, 40}, {1, 20, 20, 20}},
       KRetinaFaceHead, 0, {"face"}, true, true, 127, 0.017124753f},
      {8, 0, "1031eb39", "1031eb39", 640, 640, {"img"},
       {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2", "ldmk_0", "ldmk_1", "ldmk_2"},
       {{1, 4, 80, 80}, {1, 4, 40, 40}, {1, 4, 20, 20}, {1, 8, 80, 80}, {1, 8, 40, 40}, {1, 8, 20, 20},
        {1, 20, 80, 80}, {1, 20, 40, 40}, {1, 20, 20, 20}},
       KRetinaFaceHead, 0, {"face"}, true, true, 127, 0.017124753f},
      {8, 0, "b78c1e01", "b78c1e01", 320, 320, {"img"},
       {"672", "675", "678", "674", "677", "680", "673", "676", "679"},
       {{1, 4, 40, 40}, {1, 4, 20, 20}, {1, 4, 10, 10}, {1, 8, 40, 40}, {1, 8, 20, 20}, {1, 8, 10, 10},
        {1, 20, 40, 40}, {1, 20, 20, 20}, {1, 20, 10, 10}},
       KRetinaFaceHead, 2, {"face"}, true, true, 127, 0.017124753f},
      {8, 0, "b5ee7217", "b5ee7217", 320, 576, {"img"},
       {"cls_0", "cls_1", "cls_2", "ldmk_0", "ldmk_1", "ldmk_2", "reg_0", "reg_1", "reg_2"},
       {{1, 4, 40, 72}, {1, 4, 20, 36}, {1, 4, 10, 18}, {1, 8, 40, 72}, {1, 8, 20, 36}, {1, 8, 10, 18},
        {1, 20, 40, 72}, {1, 20, 20, 36}, {1, 20, 10, 18}},
       KRetinaFaceHead, 2, {"face"}, true, true, 127, 0.017124753f},
      {5, 0, "", "1f76db8a", 640, 640, {"img"}, {"678", "680", "682", "679", "681", "683"},
       {{1, 10, 80, 80}, {1, 10, 40, 40}, {1, 10, 20, 20}, {1, 20, 80, 80}, {1, 20, 40, 40}, {1, 20, 20, 20}},
       KAnchorAHead, 2, {"head"}, true, true, 127, 0.017124753f},
      {5, 0, "57b9a9b8", "57b9a9b8", 416, 416, {"img"}, {"479", "481", "483", "480", "482", "484"}, {},
       KAnchorAHead, 2, {"head"}, true, true, 127, 0.017124753f},
      {5, 0, "a83e8ca9", "a83e8ca9", 168, 168, {"img"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 6, 21, 21}, {1, 6, 11, 11}, {1, 6, 6, 6}, {1, 12, 21, 21}, {1, 12, 11, 11}, {1, 12, 6, 6}},
       KAnchorAHead, 2, {"head"}, true, true, 127, 0.017124753f},
      {5, 0, "ceae4861", "ceae4861", 256, 256, {"img"}, {"409", "411", "413", "410", "412", "414"},
       {{1, 8, 32, 32}, {1, 8, 16, 16}, {1, 8, 8, 8}, {1, 16, 32, 32}, {1, 16, 16, 16}, {1, 16, 8, 8}},
       KAnchorAHead, 2, {"head"}, true, true, 127, 0.017124753f},
      {5, 0, "4b02a231", "4b02a231", 544, 960, {"img"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 4, 68, 120}, {1, 4, 34, 60}, {1, 4, 17, 30}, {1, 8, 68, 120}, {1, 8, 34, 60}, {1, 8, 17, 30}},
       KAnchorAHead, 2, {"head"}, true, true, 127, 0.017124753f},
      {5, 0, "326b325b", "326b325b", 448, 800, {"img"},
       {"cls_0", "cls_1", "cls_2", "cls_3", "reg_0", "reg_1", "reg_2", "reg_3"},
       {{1, 6, 112, 200}, {1, 6, 56, 100}, {1, 6, 28, 50}, {1, 6, 14, 25},
        {1, 12, 112, 200}, {1, 12, 56, 100}, {1, 12, 28, 50}, {1, 12, 14, 25}},
       KAnchorAHead, 2, {"head"}, true, true, 127, 0.017124753f},
      {5, 0, "42662590", "42662590", 544, 960, {"img"},
       {"cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2", "det_0", "det_1", "det_2"},
       {{1, 1, 68, 120}, {1, 1, 34, 60}, {1, 1, 17, 30}, {1, 4, 68, 120}, {1, 4, 34, 60}, {1, 4, 17, 30},
        {1, 1, 68, 120}, {1, 1, 34, 60}, {1, 1, 17, 30}},
       KYOLOXHead, 1, {"head"}, true, true, 127, 0.017124753f},
      {18, 0, "08f463f6", "08f463f6", 320, 320, {"images"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 2, 40, 40}, {1, 2, 20, 20}, {1, 2, 10, 10}, {1, 4, 40, 40}, {1, 4, 20, 20}, {1, 4, 10, 10}},
       KYOLOv8Head, 2, {"dog", "cat"}, true, true, 127, 0.003921569f},
      {5, 0, "f9a9246d", "f9a9246d", 416, 416, {"img"},
       {"cls_2_1", "cls_2_2", "cls_2_3", "det_2_1", "det_2_2", "det_2_3", "obj_2_1", "obj_2_2", "obj_2_3"},
       {{1, 1, 52, 52}, {1, 1, 26, 26}, {1, 1, 13, 13}, {1, 4, 52, 52}, {1, 4, 26, 26}, {1, 4, 13, 13},
        {1, 1, 52, 52}, {1, 1, 26, 26}, {1, 1, 13, 13}},
       KYOLOXHead, 1, {"head"}, true, true, 127, 0.003921569f},
      {5, 0, "172dcd83", "172dcd83", 320, 320, {"img"},
       {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2", "obj_0", "obj_1", "obj_2"},
       {{1, 1, 40, 40}, {1, 1, 20, 20}, {1, 1, 10, 10}, {1, 4, 40, 40}, {1, 4, 20, 20}, {1, 4, 10, 10},
        {1, 1, 40, 40}, {1, 1, 20, 20}, {1, 1, 10, 10}},
       KYOLOXHead, 1, {"head"}, true, true, 127, 0.003921569f},
      {6, 0, "", "7ba67e75", 416, 416, {"img"}, {"660", "670", "680", "661", "671", "681"},
       {{1, 9, 52, 52}, {1, 9, 26, 26}, {1, 9, 13, 13}, {1, 36, 52, 52}, {1, 36, 26, 26}, {1, 36, 13, 13}},
       KAnchorBHead, 2, {"ball"}, true, true, 127, 0.017124753f},
      {6, 0, "fe17fbd7", "fe17fbd7", 640, 640, {"img"}, {"461", "463", "465", "462", "464", "466"},
       {{1, 10, 80, 80}, {1, 10, 40, 40}, {1, 10, 20, 20}, {1, 20, 80, 80}, {1, 20, 40, 40}, {1, 20, 20, 20}},
       KAnchorAHead, 2, {"ball"}, true, true, 127, 0.017124753f},
      {13, 0, "", "92b2a201", 416, 416, {"img"}, {"660", "670", "680", "661", "671", "681"},
       {{1, 18, 52, 52}, {1, 18, 26, 26}, {1, 18, 13, 13}, {1, 36, 52, 52}, {1, 36, 26, 26}, {1, 36, 13, 13}},
       KAnchorBHead, 3, {"bicycle", "motorcycle"}, true, true, 127, 0.017124753f},
      {9, 4, "1263e389", "1263e389", 416, 832, {"img"},
       {"557", "575", "593", "611", "629", "558", "576", "594", "612", "630"}, {}, KAnchorCHead, 81, {}, true, true,
       127, 0.017124753f},
      {10, 4, "", "1b3d7f1c", 1024, 3072, {"img"},
       {"1063", "1081", "1099", "1117", "1135", "1064", "1082", "1100", "1118", "1136"},
       {{1, 900, 128, 384}, {1, 900, 64, 192}, {1, 900, 32, 96}, {1, 900, 16, 48}, {1, 900, 8, 24},
        {1, 36, 128, 384}, {1, 36, 64, 192}, {1, 36, 32, 96}, {1, 36, 16, 48}, {1, 36, 8, 24}},
       KAnchorCHead, 101, {}, true, true, 127, 0.017124753f},
      {12, 4, "", "d35a0c0d", 1024, 3072, {"img"},
       {"1063", "1081", "1099", "1117", "1135", "1064", "1082", "1100", "1118", "1136"},
       {{1, 81, 128, 384}, {1, 81, 64, 192}, {1, 81, 32, 96}, {1, 81, 16, 48}, {1, 81, 8, 24},
        {1, 36, 128, 384}, {1, 36, 64, 192}, {1, 36, 32, 96}, {1, 36, 16, 48}, {1, 36, 8, 24}},
       KAnchorCHead, 10, {"Animal", "Cat", "Dog", "Bird", "Chicken", "Duck", "Turkey", "Bat", "Fish"}, true, true,
       127, 0.017124753f},
      {15, 4, "", "6efc9409", 640, 640, {"img"},
       {"cls_0", "cls_1", "cls_2", "det_0", "det_1", "det_2", "obj_0", "obj_1", "obj_2"},
       {{1, 4, 80, 80}, {1, 4, 40, 40}, {1, 4, 20, 20}, {1, 4, 80, 80}, {1, 4, 40, 40}, {1, 4, 20, 20},
        {1, 1, 80, 80}, {1, 1, 40, 40}, {1, 1, 20, 20}},
       KYOLOXHead, 4, {"Bird", "Mammal", "Reptile", "Aquatic animal"}, true, true, 127, 0.003921569f},
      {15, 0, "6b2f64e6", "6b2f64e6", 640, 1280, {"img"},
       {"cls_0", "cls_1", "cls_2", "det_0", "det_1", "det_2", "obj_0", "obj_1", "obj_2"},
       {{1, 4, 80, 160}, {1, 4, 40, 80}, {1, 4, 20, 40}, {1, 4, 80, 160}, {1, 4, 40, 80}, {1, 4, 20, 40},
        {1, 1, 80, 160}, {1, 1, 40, 80}, {1, 1, 20, 40}},
       KYOLOXHead, 4, {"Bird", "Mammal", "Reptile", "Aquatic animal"}, true, false, 127, 0.017124753f},
      {15, 4, "e4196c6a", "e4196c6a", 640, 640, {"img"},
       {"cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2", "det_0", "det_1", "det_2"},
       {{1, 4, 80, 80}, {1, 4, 40, 40}, {1, 4, 20, 20}, {1, 4, 80, 80}, {1, 4, 40, 40}, {1, 4, 20, 20},
        {1, 1, 80, 80}, {1, 1, 40, 40}, {1, 1, 20, 20}},
       KYOLOXHead, 4, {"Bird", "Mammal", "Reptile", "Aquatic animal"}, true, true, 127, 0.017124753f},
      {14, 0, "", "77e51635", 168, 168, {"img"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 6, 21, 21}, {1, 6, 11, 11}, {1, 6, 6, 6}, {1, 12, 21, 21}, {1, 12, 11, 11}, {1, 12, 6, 6}},
       KAnchorAHead, 2, {"hand", "gloves"}, true, true, 127, 0.017124753f},
      {14, 0, "0f009b4e", "0f009b4e", 208, 256, {"img"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 9, 26, 32}, {1, 9, 13, 16}, {1, 9, 7, 8}, {1, 12, 26, 32}, {1, 12, 13, 16}, {1, 12, 7, 8}},
       KAnchorAHead, 3, {"hand", "gloves"}, true, true, 127, 0.017124753f},
      {14, 0, "6e52cd8c", "6e52cd8c", 176, 304, {"img"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 9, 22, 38}, {1, 9, 11, 19}, {1, 9, 6, 10}, {1, 12, 22, 38}, {1, 12, 11, 19}, {1, 12, 6, 10}},
       KAnchorAHead, 3, {"hand", "gloves"}, true, true, 127, 0.017124753f},
      {14, 0, "61d7c96f", "61d7c96f", 416, 416, {"img"}, {"505", "515", "525", "506", "516", "526"},
       {{1, 9, 52, 52}, {1, 9, 26, 26}, {1, 9, 13, 13}, {1, 36, 52, 52}, {1, 36, 26, 26}, {1, 36, 13, 13}},
       KAnchorBHead, 2, {"hand", "gloves"}, false, false, 127, 0.017124753f},
      {16, 0, "", "fc1a5b62", 416, 416, {"img"}, {"660", "670", "680", "661", "671", "681"},
       {{1, 18, 52, 52}, {1, 18, 26, 26}, {1, 18, 13, 13}, {1, 36, 52, 52}, {1, 36, 26, 26}, {1, 36, 13, 13}},
       KAnchorBHead, 3, {"whiteboard", "notebook"}, true, true, 127, 0.017124753f},
      {28, 0, "", "418f3ca8", 640, 640, {"img"},
       {"cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2", "reg_0", "reg_1", "reg_2"},
       {{1, 1, 80, 80}, {1, 1, 40, 40}, {1, 1, 20, 20}, {1, 4, 80, 80}, {1, 4, 40, 40}, {1, 4, 20, 20},
        {1, 1, 80, 80}, {1, 1, 40, 40}, {1, 1, 20, 20}},
       KYOLOXHead, 1, {"whiteboard"}, true, false, 127, 0.017124753f},
      {28, 2, "e18133be", "e18133be", 416, 416, {"img"},
       {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2", "obj_0", "obj_1", "obj_2"},
       {{1, 1, 52, 52}, {1, 1, 26, 26}, {1, 1, 13, 13}, {1, 4, 52, 52}, {1, 4, 26, 26}, {1, 4, 13, 13},
        {1, 1, 52, 52}, {1, 1, 26, 26}, {1, 1, 13, 13}},
       KYOLOXHead, 1, {"whiteboard"}, true, false, 127, 0.017124753f},
      {17, 0, "", "c83802e2", 416, 416, {"img"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 18, 52, 52}, {1, 18, 26, 26}, {1, 18, 13, 13}, {1, 36, 52, 52}, {1, 36, 26, 26}, {1, 36, 13, 13}},
       KAnchorCHead, 3, {"face", "mask"}, true, true, 127, 0.017124753f},
      {17, 0, "b8f8fbae", "b8f8fbae", 352, 192, {"img"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 18, 44, 24}, {1, 18, 22, 12}, {1, 18, 11, 6}, {1, 36, 44, 24}, {1, 36, 22, 12}, {1, 36, 11, 6}},
       KAnchorCHead, 3, {"face", "mask"}, true, true, 127, 0.017124753f},
      {17, 0, "1f6ffd97", "1f6ffd97", 192, 352, {"img"},
       {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2", "obj_0", "obj_1", "obj_2"},
       {{1, 2, 24, 44}, {1, 2, 12, 22}, {1, 2, 6, 11}, {1, 4, 24, 44}, {1, 4, 12, 22}, {1, 4, 6, 11},
        {1, 1, 24, 44}, {1, 1, 12, 22}, {1, 1, 6, 11}},
       KYOLOXHead, 2, {"face", "mask"}, true, true, 127, 0.017124753f},
      {17, 0, "2b2ded32", "2b2ded32", 256, 256, {"img"},
       {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2", "obj_0", "obj_1", "obj_2"},
       {{1, 2, 44, 44}, {1, 2, 22, 22}, {1, 2, 11, 11}, {1, 4, 44, 44}, {1, 4, 22, 22}, {1, 4, 11, 11},
        {1, 1, 44, 44}, {1, 1, 22, 22}, {1, 1, 11, 11}},
       KYOLOXHead, 2, {"face", "mask"}, true, true, 127, 0.017124753f},
      {17, 0, "c0b56526", "c0b56526", 352, 352, {"img"},
       {"cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2", "reg_0", "reg_1", "reg_2"},
       {{1, 2, 44, 44}, {1, 2, 22, 22}, {1, 2, 11, 11}, {1, 4, 44, 44}, {1, 4, 22, 22}, {1, 4, 11, 11},
        {1, 1, 44, 44}, {1, 1, 22, 22}, {1, 1, 11, 11}},
       KYOLOXHead, 2, {"face", "mask"}, true, true, 127, 0.017124753f},
      {19, 0, "", "7cdadb7b", 416, 416, {"img"},
       {"887", "914", "941", "888", "915", "942", "889", "916", "943"},
       {{1, 10, 52, 52}, {1, 10, 26, 26}, {1, 10, 13, 13}, {1, 4, 52, 52}, {1, 4, 26, 26}, {1, 4, 13, 13},
        {1, 1, 52, 52}, {1, 1, 26, 26}, {1, 1, 13, 13}},
       KYOLOXHead, 10, {}, false, false, 127, 0.003921569f},
      {20, 0, "", "b8b21ad2", 640, 640, {"img"},
       {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2", "obj_0", "obj_1", "obj_2"},
       {{1, 1, 80, 80}, {1, 1, 40, 40}, {1, 1, 20, 20}, {1, 4, 80, 80}, {1, 4, 40, 40}, {1, 4, 20, 20},
        {1, 1, 80, 80}, {1, 1, 40, 40}, {1, 1, 20, 20}},
       KYOLOXHead, 3, {"ball", "basket", "board"}, true, true, 127, 0.017124753f},
      {20, 0, "29fc3089", "29fc3089", 384, 640, {"img"},
       {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2", "obj_0", "obj_1", "obj_2"},
       {{1, 1, 48, 80}, {1, 1, 24, 40}, {1, 1, 12, 20}, {1, 4, 48, 80}, {1, 4, 24, 40}, {1, 4, 12, 20},
        {1, 1, 48, 80}, {1, 1, 24, 40}, {1, 1, 12, 20}},
       KYOLOXHead, 3, {"ball", "basket", "board"}, true, true, 127, 0.017124753f},
      {20, 3, "43905497", "43905497", 288, 512, {"img"},
       {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2", "obj_0", "obj_1", "obj_2"},
       {{1, 1, 36, 64}, {1, 1, 18, 32}, {1, 1, 9, 16}, {1, 4, 36, 64}, {1, 4, 18, 32}, {1, 4, 9, 16},
        {1, 1, 36, 64}, {1, 1, 18, 32}, {1, 1, 9, 16}},
       KYOLOXHead, 3, {"ball", "basket", "board"}, true, true, 127, 0.017124753f},
      {21, 0, "", "eeb8f772", 640, 1280, {"img"},
       {"cls_0", "cls_1", "cls_2", "det_0", "det_1", "det_2", "obj_0", "obj_1", "obj_2"},
       {{1, 11, 80, 160}, {1, 11, 40, 80}, {1, 11, 20, 40}, {1, 4, 80, 160}, {1, 4, 40, 80}, {1, 4, 20, 40},
        {1, 1, 80, 160}, {1, 1, 40, 80}, {1, 1, 20, 40}},
       KYOLOXHead, 11, {}, true, false, 127, 0.003921569f},
      {23, 0, "", "323a4d2c", 640, 1280, {"img"}, {"cls_0", "cls_1", "cls_2", "det_0", "det_1", "det_2"},
       {{1, 9, 80, 160}, {1, 9, 40, 80}, {1, 9, 20, 40}, {1, 36, 80, 160}, {1, 36, 40, 80}, {1, 36, 20, 40}},
       KAnchorBHead, 2, {"Sculpture"}, true, false, 127, 0.017124753f},
      {27, 0, "", "47521ec6", 640, 1280, {"img"},
       {"cls_0", "cls_1", "cls_2", "det_0", "det_1", "det_2", "obj_0", "obj_1", "obj_2"},
       {{1, 11, 80, 160}, {1, 11, 40, 80}, {1, 11, 20, 40}, {1, 4, 80, 160}, {1, 4, 40, 80}, {1, 4, 20, 40},
        {1, 1, 80, 160}, {1, 1, 40, 80}, {1, 1, 20, 40}},
       KYOLOXHead, 11, {}, true, false, 127, 0.017124753f},
      {31, 0, "", "3e0ac5c9", 640, 1280, {"img"},
       {"cls_0", "cls_1", "cls_2", "det_0", "det_1", "det_2", "obj_0", "obj_1", "obj_2"},
       {{1, 14, 80, 160}, {1, 14, 40, 80}, {1, 14, 20, 40}, {1, 4, 80, 160}, {1, 4, 40, 80}, {1, 4, 20, 40},
        {1, 1, 80, 160}, {1, 1, 40, 80}, {1, 1, 20, 40}},
       KYOLOXHead, 14, {}, true, false, 127, 0.017124753f},
      {36, 0, "a94fbe94", "a94fbe94", 416, 416, {"img"},
       {"cls_0", "cls_1", "cls_2", "det_0", "det_1", "det_2", "obj_0", "obj_1", "obj_2"},
       {{1, 2, 52, 52}, {1, 2, 26, 26}, {1, 2, 13, 13}, {1, 4, 52, 52}, {1, 4, 26, 26}, {1, 4, 13, 13},
        {1, 1, 52, 52}, {1, 1, 26, 26}, {1, 1, 13, 13}},
       KYOLOXHead, 2, {"person", "pet"}, true, true, 127, 0.003921569f},
      {29, 0, "", "f354893c", 640, 1280, {"img"},
       {"cls_0", "cls_1", "cls_2", "det_0", "det_1", "det_2", "obj_0", "obj_1", "obj_2"},
       {{1, 2, 80, 160}, {1, 2, 40, 80}, {1, 2, 20, 40}, {1, 4, 80, 160}, {1, 4, 40, 80}, {1, 4, 20, 40},
        {1, 1, 80, 160}, {1, 1, 40, 80}, {1, 1, 20, 40}},
       KYOLOXHead, 2, {"Person", "Rider"}, true, false, 127, 0.017124753f},
      {18, 0, "08f463f6", "08f463f6", 320, 320, {"images"}, {"cls_0", "cls_1", "cls_2", "reg_0", "reg_1", "reg_2"},
       {{1, 2, 40, 40}, {1, 2, 20, 20}, {1, 2, 10, 10}, {1, 4, 40, 40}, {1, 4, 20, 20}, {1, 4, 10, 10}},
       KYOLOv8Head, 2, {"dog", "cat"}, true, true, 127, 0.003921569f},
      {5, 0, "f9a9246d", "f9a9246d", 416, 416, {"img"},
       {"cls_2_1", "cls_2_2", "cls_2_3", "det_2_1", "det_2_2", "det_2_3", "obj_2_1", "obj_2_2", "obj_2_3"},
       {{1, 1, 52, 52}, {1, 1, 26, 26}, {1, 1, 13, 13}, {1, 4, 52, 52}, {1, 4, 26, 26}, {1, 4, 13, 13},
        {1, 1, 52, 52}, {1, 1, 26, 26}, {1, 1, 13, 13}},
       KYOLOXHead, 1, {"head"}, true, true, 127, 0.003921569f},
      {37, 0, "", "48fbdae7", 416, 416, {"img"}, {"660", "670", "680", "661", "671", "681"},
       {{1, 9, 52, 52}, {1, 9, 26, 26}, {1, 9, 13, 13}, {1, 36, 52, 52}, {1, 36, 26, 26}, {1, 36, 13, 13}},
       KAnchorBHead, 2,
       {"person", "rider", "kids", "camholder", "ski", "snowboard", "skier", "surfboard", "surfer", "skateboard"},
       true, true, 127, 0.017124753f},
  };
}

// Compares whole records with hand-written rows, so a wrong value shows up here even if the row is
// consistent in itself, which the sweep above could not notice.
TEST_F(Catalogue, SpotRowsMatchTheModelTables) {
  for (const Spot& s : Spots()) {
    SCOPED_TRACE("task " + std::to_string(s.task) + " " + s.resolved);
    const MMDetectionConfig c(static_cast<MMDetectionTask>(s.task), static_cast<InputAspectRatio>(s.ratio),
                              s.version);
    const ModelExtraInfo& info = Info(c);
    EXPECT_EQ(c.version, s.resolved);
    EXPECT_EQ(info.input_names, s.input_names);
    // The batch is 1 and the input has three channels in all rows, so the table gives only height
    // and width.
    EXPECT_EQ(info.input_shapes, (Shapes{{1, 3, s.height, s.width}}));
    EXPECT_EQ(info.output_names, s.output_names);
    EXPECT_EQ(info.output_shapes, s.output_shapes);
    EXPECT_EQ(c.GetBboxHead().head_type, s.head);
    EXPECT_EQ(c.GetBboxHead().num_classes, s.num_classes);
    // The long COCO and Open Images lists are checked by their lengths elsewhere.
    if (!s.classes.empty()) {
      // An empty list in the table means that the names are not compared, not that the model has
      // none.
      EXPECT_EQ(c.GetClasses(), s.classes);
    }
    EXPECT_EQ(info.keep_ratio, s.keep_ratio);
    EXPECT_EQ(info.center_pad, s.center_pad);
    EXPECT_EQ(info.pad_value, s.pad_value);
    ASSERT_EQ(info.scale.size(), 3u);
    EXPECT_FLOAT_EQ(info.scale[0], s.scale0);
    // The mean goes with the scale: a scale below 0.01 or of exactly 1 expects a mean of 0, any
    // other expects 123.675. The == on the float works because both sides come from the same
    // literal.
    EXPECT_EQ(info.mean[0], s.scale0 < 0.01f ? 0.0f : (s.scale0 == 1.0f ? 0.0f : 123.675f));
    EXPECT_TRUE(c.GetModelDescription()->GetModelInfo().description.empty());
    // Every output the model lists is read in exactly one role.
    Names roles;
    // Joins the outputs of all roles. Sorted lists are compared instead of sets, so an output used
    // in two roles shows up as a duplicate, and one used in none as a gap.
    for (const Names* r : {&info.cls_output_names, &info.box_output_names, &info.obj_output_names,
                           &info.attr_output_names, &info.kpt_output_names}) {
      roles.insert(roles.end(), r->begin(), r->end());
    }
    Names listed = info.output_names;
    std::sort(roles.begin(), roles.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(roles, listed);
  }
}

// The role lists say which output the head reads as what, whatever order
// the model lists its outputs in; with the input size of the same rows.
TEST_F(Catalogue, OutputRolesFollowTheModelTables) {
  // An empty obj list means the model must have no objectness role, not that the check is skipped.
  struct Row {
    int task;
    std::string version;
    int height, width;
    Names cls, box, obj;
  };
  const Names cls = {"cls_0", "cls_1", "cls_2"};
  // The first row is the telling one: its model lists the reg outputs before the cls ones, and the
  // roles still have to come out right. In the second, the outputs are bare numbers and their
  // names say nothing about the role.
  const Row rows[] = {
      {0, "e95028c5", 416, 416, cls, {"reg_0", "reg_1", "reg_2"}, {"obj_0", "obj_1", "obj_2"}},
      {0, "bd43edfa", 576, 320, {"845", "864", "883"}, {"846", "865", "884"}, {"847", "866", "885"}},
      {0, "59c36caf", 416, 416, {"498", "504", "510"}, {"499", "505", "511"}, {}},
      {2, "1ce9086a", 640, 640, cls, {"det_0", "det_1", "det_2"}, {}},
      {2, "655705c3", 640, 640, cls, {"det_0", "det_1", "det_2"}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.version);
    const MMDetectionConfig c(static_cast<MMDetectionTask>(r.task), kRatio1x1, r.version);
    const ModelExtraInfo& info = Info(c);
    EXPECT_EQ(info.input_shapes, (Shapes{{1, 3, r.height, r.width}}));
    EXPECT_EQ(info.cls_output_names, r.cls);
    EXPECT_EQ(info.box_output_names, r.box);
    EXPECT_EQ(info.obj_output_names, r.obj);
  }
}

TEST_F(Catalogue, AnchorRowsCarryTheirAnchorsAndDeltas) {
  // The 3:1 release of task 0, 36d1a9c1. Three ratios and three scales make the 9 anchors behind
  // its 27 and 36 channels.
  const MMDetectionConfig a(kMMDetTaskPersonCarDog, kRatio3x1, "");
  const BboxHead& h = a.GetBboxHead();
  EXPECT_TRUE(h.use_sigmoid_cls);
  EXPECT_TRUE(h.background_first);
  EXPECT_FALSE(h.use_anchor_centers);
  EXPECT_EQ(h.anchor_ratios, (std::vector<float>{0.5f, 1.0f, 2.0f}));
  EXPECT_EQ(h.anchor_scales, (std::vector<float>{4.0f, 5.0397f, 6.3496f}));
  // This head lists no base sizes, while the softmax head below gives one for each stride.
  EXPECT_TRUE(h.anchor_base_sizes.empty());
  EXPECT_EQ(h.target_means, (std::vector<float>{0, 0, 0, 0}));
  // Means of 0 and deviations of 1 leave the box deltas as the network gives them; the softmax row
  // below scales them by 0.1 and 0.2.
  EXPECT_EQ(h.target_stds, (std::vector<float>{1, 1, 1, 1}));
  EXPECT_FLOAT_EQ(h.center_offset, 0.5f);
  // Each colour channel has its own scale and mean. The spot table looks at the first channel
  // only, so the other two are pinned here.
  EXPECT_EQ(Info(a).scale, (std::vector<float>{0.017124753f, 0.017507004f, 0.017429193f}));
  EXPECT_EQ(Info(a).mean, (std::vector<float>{123.675f, 116.28f, 103.53f}));

  // The other anchor style: softmax scores, background not first, one ratio and three scales,
  // which makes 3 anchors and 6 and 12 channels.
  const MMDetectionConfig b(kMMDetTaskPerson, kRatio1x1, "008109ee");
  const BboxHead& s = b.GetBboxHead();
  EXPECT_FALSE(s.use_sigmoid_cls);
  EXPECT_FALSE(s.background_first);
  EXPECT_TRUE(s.use_anchor_centers);
  EXPECT_EQ(s.anchor_ratios, (std::vector<float>{1.0f}));
  EXPECT_EQ(s.anchor_scales, (std::vector<float>{1.0f, 1.4142135f, 2.0f}));
  EXPECT_EQ(s.anchor_base_sizes, (std::vector<float>{11.313708f, 32.0f, 90.50967f}));
  EXPECT_EQ(s.target_stds, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f}));
  EXPECT_EQ(s.target_means, (std::vector<float>{0, 0, 0, 0}));

  // An attribute model: one group with three choices. The count in attr_class_counts has to equal
  // the number of names in the group, and it gives the attribute maps their three channels.
  const MMDetectionConfig f(kMMDetTaskPerson, kRatio1x1, "bea26913");
  EXPECT_EQ(f.GetBboxHead().base_edges, (std::vector<float>{16, 32, 64}));
  EXPECT_EQ(f.GetBboxHead().attr_class_counts, (std::vector<int32_t>{3}));
  EXPECT_EQ(f.GetBboxHead().attr_class_names, (std::vector<Names>{{"adult", "baby", "kids"}}));
  EXPECT_EQ(Info(f).attr_output_names, (Names{"attr_0", "attr_1", "attr_2"}));
}

TEST_F(Catalogue, FaceRowsCarryTheirAnchorsAndLandmarks) {
  // With an empty version this is 3e2931fd. One ratio and five scales give 5 anchors, hence 10
  // class and 20 box channels.
  const MMDetectionConfig b5(kMMDetTaskFaceAmbarella, kRatio1x1, "");
  const BboxHead& h = b5.GetBboxHead();
  EXPECT_FALSE(h.use_sigmoid_cls);
  EXPECT_FALSE(h.background_first);
  EXPECT_TRUE(h.use_anchor_centers);
  EXPECT_EQ(h.anchor_ratios, (std::vector<float>{1.0f}));
  EXPECT_EQ(h.anchor_scales, (std::vector<float>{1.0f, 1.26f, 1.587f, 2.0f, 2.52f}));
  EXPECT_EQ(h.anchor_base_sizes, (std::vector<float>{16.0f, 50.8f, 161.27f}));
  EXPECT_EQ(h.target_stds, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f}));
  EXPECT_FLOAT_EQ(h.center_offset, 0.5f);
  // Two ways of placing anchors show in this test: an offset of 0.5 with no centre list, or an
  // offset of 0 with one centre per level, as in the rows below.
  EXPECT_TRUE(h.anchor_centers.empty());

  // Differs from the release in the first two deviations, 1.0 instead of 0.1, and in having the
  // background first. Neither changes the shape of any map, so the consistency check could not
  // tell them apart.
  const MMDetectionConfig b2(kMMDetTaskFaceAmbarella, kRatio1x1, "21a4997a");
  EXPECT_EQ(b2.GetBboxHead().target_stds, (std::vector<float>{1.0f, 1.0f, 0.2f, 0.2f}));
  EXPECT_TRUE(b2.GetBboxHead().background_first);
  EXPECT_EQ(Info(b2).output_names, (Names{"479", "481", "483", "480", "482", "484"}));

  // One of the listed contradictions: three scales ask for 6 class channels and the record
  // declares 10. The values are still pinned, since the catalogue keeps the row.
  const MMDetectionConfig b8(kMMDetTaskFaceAmbarella, kRatio1x1, "f928f8a4");
  EXPECT_FLOAT_EQ(b8.GetBboxHead().center_offset, 0.0f);
  EXPECT_EQ(b8.GetBboxHead().anchor_centers, (std::vector<float>{4.0f, 8.0f, 16.0f}));
  EXPECT_EQ(b8.GetBboxHead().anchor_scales, (std::vector<float>{1.0f, 1.4142135f, 2.0f}));
  // The 24 x 32 grid at stride 8 belongs to a 192 x 256 input.
  EXPECT_EQ(Info(b8).output_shapes.front(), (std::vector<int32_t>{1, 10, 24, 32}));

  // Here the centres are 7.5, 31.5 and 127.5, not half the strides; a mix-up with the 4, 8, 16
  // lists would move the decoded boxes without any error.
  const MMDetectionConfig m2(kMMDetTaskFaceMedium, kRatio1x1, "19cc80af");
  EXPECT_EQ(m2.GetBboxHead().anchor_centers, (std::vector<float>{7.5f, 31.5f, 127.5f}));
  EXPECT_FLOAT_EQ(m2.GetBboxHead().center_offset, 0.0f);
  EXPECT_TRUE(m2.GetBboxHead().use_anchor_centers);

  // A keypoint face model: two scales and five points make 2 * 5 * 2 = 20 landmark channels.
  const MMDetectionConfig m6(kMMDetTaskFaceMedium, kRatio1x1, "b5ee7217");
  const BboxHead& r = m6.GetBboxHead();
  EXPECT_EQ(r.num_keypoints, 5);
  EXPECT_FLOAT_EQ(r.keypoint_variance, 0.1f);
  EXPECT_EQ(r.anchor_scales, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(r.anchor_base_sizes, (std::vector<float>{8.0f, 32.0f, 128.0f}));
  EXPECT_EQ(r.anchor_centers, (std::vector<float>{7.5f, 31.5f, 127.5f}));
  EXPECT_EQ(Info(m6).kpt_output_names, (Names{"ldmk_0", "ldmk_1", "ldmk_2"}));

  // Task 34 builds the face model of task 4 but leaves the precision alone.
  const MMDetectionConfig t4(kMMDetTaskFace, kRatio1x1, ""), t34(kMMDetTaskFace34, kRatio1x1, "");
  // Both tasks resolve to the same version and the same maps, so the precision is the difference a
  // caller sees here.
  EXPECT_EQ(t4.version, t34.version);
  EXPECT_EQ(Info(t4).output_shapes, Info(t34).output_shapes);
  EXPECT_EQ(t4.mnn_params.precision, 1);
  EXPECT_EQ(t34.mnn_params.precision, 0);

  // An id of one face model is unknown to the others.
  for (const auto& [task, v] : std::vector<std::pair<int, std::string>>{
           {8, "fdbc5e99"}, {8, "384288"}, {4, "3e2931fd"}, {3, "230d568a"}, {4, "3842880"}, {4, "384288 "}}) {
    SCOPED_TRACE(v);
    const MMDetectionConfig c(static_cast<MMDetectionTask>(task), kRatio1x1, v);
    // 384288 is a person id and a face id, but not one of task 8, and the last two entries only
    // add a character to it. Each has to end without a version and without an input.
    EXPECT_TRUE(c.version.empty());
    EXPECT_TRUE(Info(c).input_shapes.empty());
  }
}

// Every anchor set of the head detector's table, field by field: input,
// output names, map channels (0: the set gives no output shapes), the two
// flags and the anchor lists.
TEST_F(Catalogue, EveryHeadAnchorSetMatchesItsTable) {
  using F = std::vector<float>;
  using N = std::vector<std::string>;
  // Lists shared by several rows, with a c at the end for class outputs and a b for box outputs.
  // Changing one changes the expectation of each set that uses it.
  const N a1c = {"461", "463", "465"}, a1b = {"462", "464", "466"};
  const N a3c = {"678", "680", "682"}, a3b = {"679", "681", "683"};
  const N a6c = {"409", "411", "413"}, a6b = {"410", "412", "414"};
  const N cls = {"cls_0", "cls_1", "cls_2"}, reg = {"reg_0", "reg_1", "reg_2"};
  const F r1 = {1.0f}, r12 = {1.2f};
  // The number of scales fixes the channels of a row: five scales mean 5 anchors, so 10 and 20
  // channels. The base sizes have one entry per stride.
  const F s1 = {1.0f, 1.26f, 1.587f, 2.0f, 2.52f}, b1 = {16.0f, 50.8f, 161.27f};
  const F s6 = {1.0f, 1.259921f, 1.587401f, 2.0f}, b6 = {8.0f, 20.158737f, 50.796833f};
  const F s9 = {1.0f, 1.256f, 1.5874f, 2.0f, 2.52f}, b9 = {8.0f, 25.4f, 80.635f};
  const F s11 = {1.0f, 1.4142135f, 2.0f}, b11 = {8.0f, 22.63f, 64.0f}, b13 = {11.313708f, 32.0f, 90.50967f};
  // Centres for the rows with an offset of 0, one for each of the three levels.
  const F c4 = {4.0f, 8.0f, 16.0f}, c35 = {3.5f, 7.5f, 16.5f};
  // One anchor set and the ids that share it. The numbers c and b are the class and box channels;
  // the grids are left out because the loop derives them from h and w.
  struct Row {
    const char* set;
    std::vector<const char*> ids;
    int h, w;
    N cls, box;
    int c, b;
    bool background_first, use_centers;
    F ratios, scales, bases;
    float offset;
    F centers;
  };
  // With one ratio, two classes and softmax scores, c is twice and b four times the number of
  // scales: 8 and 16 for four scales, 6 and 12 for three, 4 and 8 for two. A8 departs from this,
  // as noted at its row.
  const std::vector<Row> rows = {
      {"A1", {"b718db97"}, 640, 640, a1c, a1b, 10, 20, true, false, r1, s1, b1, 0.5f, {}},
      {"A2", {"b57bcca2", "044dc839"}, 640, 640, a1c, a1b, 10, 20, true, false, r1, s1, b1, 0.5f, {}},
      {"A3", {"940a8b32", "d11bd539", "1f76db8a"}, 640, 640, a3c, a3b, 10, 20, true, false, r1, s1, b1, 0.5f, {}},
      {"A4", {"5181087b"}, 640, 640, a3c, a3b, 0, 0, true, false, r1, s1, b1, 0.5f, {}},
      {"A5", {"57b9a9b8"}, 416, 416, {"479", "481", "483"}, {"480", "482", "484"}, 0, 0, true, false, r1, s1, b1, 0.5f, {}},
      {"A6", {"d613597b"}, 128, 128, a6c, a6b, 8, 16, true, true, r1, s6, b6, 0.5f, {}},
      {"A7", {"fdd706da"}, 128, 128, {"363", "365", "367"}, {"364", "366", "368"}, 8, 16, true, true, r1, s6, b6, 0.5f, {}},
      // Declared with four anchors' channels although it has five scales.
      {"A8", {"ceae4861"}, 256, 256, a6c, a6b, 8, 16, true, true, r1, {1.0f, 1.2599211f, 1.587401f, 2.0f, 2.5198421f},
       {8.0f, 25.398417f, 80.63495f}, 0.5f, {}},
      {"A9", {"7dabe602"}, 224, 224, {"184", "186", "188"}, {"185", "187", "189"}, 10, 20, false, true, r1, s9, b9, 0.5f, {}},
      {"A10", {"5dc0d63a"}, 168, 224, cls, reg, 10, 20, false, true, r1, s9, b9, 0.5f, {}},
      {"A11", {"cc3bdbc1"}, 168, 224, cls, reg, 6, 12, false, true, r12, s11, b11, 0.5f, {}},
      {"A12", {"e3877547"}, 192, 256, cls, reg, 6, 12, false, true, r12, s11, b11, 0.5f, {}},
      {"A13", {"a83e8ca9", "4bbaf214"}, 168, 168, cls, reg, 6, 12, false, true, r1, s11, b13, 0.5f, {}},
      {"A14", {"32ccf603"}, 224, 224, cls, reg, 6, 12, false, true, r1, s11, b13, 0.5f, {}},
      {"A15", {"58721bc1", "dc4d29bf"}, 192, 256, cls, reg, 6, 12, false, true, r12, s11, b13, 0.5f, {}},
      {"A16", {"1e7a277c"}, 256, 192, cls, reg, 6, 12, false, true, r12, s11, b13, 0.5f, {}},
      {"A17", {"657dddd4"}, 224, 384, cls, reg, 6, 12, false, true, r12, s11, b13, 0.5f, {}},
      {"A18", {"8bf66d2a"}, 384, 224, cls, reg, 6, 12, false, true, r12, s11, b13, 0.5f, {}},
      {"A19", {"1b33755b"}, 256, 256, cls, reg, 6, 12, false, true, r12, s11, b13, 0.0f, c4},
      {"A20", {"ae841900"}, 384, 384, cls, reg, 6, 12, false, true, r12, s11, b13, 0.0f, c4},
      {"A21", {"6335ea3e"}, 192, 352, cls, reg, 6, 12, false, true, r12, {1.0f, 1.414f, 2.0f}, {11.31f, 32.0f, 90.51f}, 0.0f, c4},
      {"A22", {"3e85856f"}, 544, 960, cls, reg, 6, 12, false, true, r12, {1.0f, 1.26f, 1.5875f}, {16.0f, 32.0f, 64.0f}, 0.0f, c35},
      {"A23", {"4b02a231"}, 544, 960, cls, reg, 4, 8, false, true, r12, {1.0f, 2.0f}, {8.0f, 32.0f, 128.0f}, 0.0f, c35},
      {"A24", {"326b325b"}, 448, 800, {"cls_0", "cls_1", "cls_2", "cls_3"}, {"reg_0", "reg_1", "reg_2", "reg_3"}, 6, 12, false, true, r12, {1.0f, 1.26f, 1.5875f}, {16.0f, 32.0f, 64.0f, 128.0f}, 0.0f, {1.5f, 3.5f, 7.5f, 16.5f}},
  };
  for (const Row& r : rows) {
    for (const char* id : r.ids) {
      SCOPED_TRACE(std::string(r.set) + " " + id);
      const MMDetectionConfig c(kMMDetTaskHead, kRatio1x1, id);
      const ModelExtraInfo& info = Info(c);
      const BboxHead& head = c.GetBboxHead();
      // Asserted, because the expected shapes below are worked out from this input size.
      ASSERT_EQ(info.input_shapes, (std::vector<std::vector<int32_t>>{{1, 3, r.h, r.w}}));
      EXPECT_EQ(info.cls_output_names, r.cls);
      EXPECT_EQ(info.box_output_names, r.box);
      // Four class outputs mean that the model has an extra fine level at stride 4. Only A24 has
      // one.
      const F strides = r.cls.size() == 4 ? F{4, 8, 16, 32} : F{8, 16, 32};
      std::vector<std::vector<int32_t>> shapes;
      // For sets with 0 channels the expected list stays empty, so the record must declare no
      // shapes either.
      if (r.c > 0) {
        // All class maps come first, from fine to coarse, then all box maps.
        for (const int channels : {r.c, r.b}) {
          for (const float st : strides) {
            const int32_t s = static_cast<int32_t>(st);
            // Adding s - 1 before the whole-number division rounds up: (168 + 31) / 32 = 6, where
            // plain division would give 5.
            shapes.push_back({1, channels, (r.h + s - 1) / s, (r.w + s - 1) / s});
          }
        }
      }
      EXPECT_EQ(info.output_shapes, shapes);
      EXPECT_EQ(head.head_type, KAnchorAHead);
      EXPECT_EQ(head.num_classes, 2);
      EXPECT_FALSE(head.use_sigmoid_cls);
      EXPECT_EQ(head.background_first, r.background_first);
      EXPECT_EQ(head.use_anchor_centers, r.use_centers);
      EXPECT_EQ(head.strides, strides);
      EXPECT_EQ(head.anchor_ratios, r.ratios);
      EXPECT_EQ(head.anchor_scales, r.scales);
      EXPECT_EQ(head.anchor_base_sizes, r.bases);
      EXPECT_EQ(head.target_means, (F{0, 0, 0, 0}));
      // b718db97 is the one id with first deviations of 1.0, though it shares its other values
      // with set A2. The id is turned into a string because == on two char pointers would compare
      // addresses.
      const F stds = std::string(id) == "b718db97" ? F{1.0f, 1.0f, 0.2f, 0.2f} : F{0.1f, 0.1f, 0.2f, 0.2f};
      EXPECT_EQ(head.target_stds, stds);
      EXPECT_FLOAT_EQ(head.center_offset, r.offset);
      EXPECT_EQ(head.anchor_centers, r.centers);
    }
  }
}

TEST_F(Catalogue, HeadRowsCarryTheirAnchors) {
  // The two models have equal shapes and differ in the deviations. Taking one for the other would
  // pass each shape check and show only in the decoded boxes.
  const MMDetectionConfig a1(kMMDetTaskHead, kRatio1x1, "b718db97"), a2(kMMDetTaskHead, kRatio1x1, "b57bcca2");
  EXPECT_EQ(a1.GetBboxHead().target_stds, (std::vector<float>{1.0f, 1.0f, 0.2f, 0.2f}));
  EXPECT_EQ(a2.GetBboxHead().target_stds, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f}));
  EXPECT_EQ(Info(a1).output_shapes, Info(a2).output_shapes);
  EXPECT_TRUE(a1.GetBboxHead().background_first);
  EXPECT_FALSE(a1.GetBboxHead().use_anchor_centers);

  // The scales 1.256 and 1.5874 are close to the 1.26 and 1.587 of other sets, and the exact
  // comparison keeps them from being merged.
  const MMDetectionConfig a9(kMMDetTaskHead, kRatio1x1, "7dabe602");
  EXPECT_EQ(a9.GetBboxHead().anchor_scales, (std::vector<float>{1.0f, 1.256f, 1.5874f, 2.0f, 2.52f}));
  EXPECT_EQ(a9.GetBboxHead().anchor_base_sizes, (std::vector<float>{8.0f, 25.4f, 80.635f}));
  EXPECT_FALSE(a9.GetBboxHead().background_first);
  EXPECT_TRUE(a9.GetBboxHead().use_anchor_centers);

  // Anchors with ratio 1.2, an offset of 0 and the centres given outright.
  const MMDetectionConfig a21(kMMDetTaskHead, kRatio1x1, "6335ea3e");
  EXPECT_EQ(a21.GetBboxHead().anchor_ratios, (std::vector<float>{1.2f}));
  EXPECT_EQ(a21.GetBboxHead().anchor_scales, (std::vector<float>{1.0f, 1.414f, 2.0f}));
  EXPECT_EQ(a21.GetBboxHead().anchor_base_sizes, (std::vector<float>{11.31f, 32.0f, 90.51f}));
  EXPECT_EQ(a21.GetBboxHead().anchor_centers, (std::vector<float>{4.0f, 8.0f, 16.0f}));
  EXPECT_FLOAT_EQ(a21.GetBboxHead().center_offset, 0.0f);

  const MMDetectionConfig a22(kMMDetTaskHead, kRatio1x1, "3e85856f");
  EXPECT_EQ(a22.GetBboxHead().anchor_centers, (std::vector<float>{3.5f, 7.5f, 16.5f}));
  EXPECT_EQ(a22.GetBboxHead().anchor_scales, (std::vector<float>{1.0f, 1.26f, 1.5875f}));

  // With four levels, the strides, base sizes and centres each need four entries, and the level
  // index runs from 0 to 3 twice, once for the class outputs and once for the box outputs.
  const MMDetectionConfig a24(kMMDetTaskHead, kRatio1x1, "326b325b");
  EXPECT_EQ(a24.GetBboxHead().strides, (std::vector<float>{4, 8, 16, 32}));
  EXPECT_EQ(a24.GetBboxHead().anchor_base_sizes, (std::vector<float>{16, 32, 64, 128}));
  EXPECT_EQ(a24.GetBboxHead().anchor_centers, (std::vector<float>{1.5f, 3.5f, 7.5f, 16.5f}));
  EXPECT_EQ(Info(a24).output_level_index, (std::vector<int32_t>{0, 1, 2, 3, 0, 1, 2, 3}));

  // A head model of the other kind: YOLOX has no anchors, so the ratios stay empty and the offset
  // is 0.
  const MMDetectionConfig y3(kMMDetTaskHead, kRatio1x1, "3492ab18");
  EXPECT_EQ(y3.GetBboxHead().head_type, KYOLOXHead);
  EXPECT_FLOAT_EQ(y3.GetBboxHead().center_offset, 0.0f);
  EXPECT_TRUE(y3.GetBboxHead().anchor_ratios.empty());
  EXPECT_EQ(Info(y3).mean, (std::vector<float>{123.675f, 116.28f, 103.53f}));
}

TEST_F(Catalogue, SecondCatalogueRowsCarryTheirAnchors) {
  // Five levels, up to stride 128. The model declares no output shapes, so the name count and the
  // strides are pinned here instead.
  const MMDetectionConfig coco(kMMDetTaskCoco, kRatio1x1, "");
  EXPECT_EQ(coco.GetBboxHead().strides, (std::vector<float>{8, 16, 32, 64, 128}));
  EXPECT_EQ(coco.GetBboxHead().target_stds, (std::vector<float>{1, 1, 1, 1}));
  EXPECT_TRUE(coco.GetBboxHead().background_first);
  EXPECT_EQ(coco.GetClasses().size(), 80u);
  EXPECT_EQ(Info(coco).input_shapes, (Shapes{{1, 3, 640, 640}}));
  EXPECT_TRUE(Info(coco).output_shapes.empty());

  // The 100 names leave out the background: the head counts 101 classes, and 9 anchors times 100
  // scored classes give the 900 channels of this model's class maps.
  const MMDetectionConfig oi(kMMDetTaskOpenImages, kRatio3x1, "");
  EXPECT_FALSE(oi.GetBboxHead().background_first);
  EXPECT_EQ(oi.GetClasses().size(), 100u);
  EXPECT_EQ(oi.GetBboxHead().anchor_scales, (std::vector<float>{4.0f, 5.0397f, 6.3496f}));

  // The two hand models have the same map shapes and are told apart by the centre of the coarsest
  // level, 16 against 32.
  const MMDetectionConfig h5(kMMDetTaskHand, kRatio1x1, "33d4fbfa"), h6(kMMDetTaskHand, kRatio1x1, "62f5e84b");
  EXPECT_EQ(h5.GetBboxHead().anchor_centers, (std::vector<float>{4.0f, 8.0f, 16.0f}));
  EXPECT_EQ(h6.GetBboxHead().anchor_centers, (std::vector<float>{4.0f, 8.0f, 32.0f}));
  EXPECT_EQ(Info(h5).output_shapes, Info(h6).output_shapes);
  EXPECT_TRUE(h5.GetBboxHead().use_anchor_centers);
  EXPECT_EQ(h5.GetBboxHead().anchor_base_sizes, (std::vector<float>{11.313708f, 32.0f, 90.50967f}));
  // The softmax hand rows: three anchors a location, deltas of mean 0.
  for (const char* v : {"77e51635", "33d4fbfa", "0f009b4e", "c5df8b87"}) {
    const MMDetectionConfig hand(kMMDetTaskHand, kRatio1x1, v);
    const BboxHead& hh = hand.GetBboxHead();
    EXPECT_EQ(hh.head_type, KAnchorAHead) << v;
    EXPECT_FALSE(hh.use_sigmoid_cls) << v;
    EXPECT_FALSE(hh.background_first) << v;
    // One ratio and three scales give 3 anchors. With two classes that is 6 class channels, as in
    // 77e51635, and with three classes 9, as in 0f009b4e.
    EXPECT_EQ(hh.anchor_ratios, (std::vector<float>{1.0f})) << v;
    EXPECT_EQ(hh.strides, (std::vector<float>{8, 16, 32})) << v;
    EXPECT_EQ(hh.anchor_scales, (std::vector<float>{1.0f, 1.4142135f, 2.0f})) << v;
    EXPECT_EQ(hh.target_means, (std::vector<float>{0, 0, 0, 0})) << v;
    EXPECT_EQ(hh.target_stds, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f})) << v;
    EXPECT_FLOAT_EQ(hh.center_offset, 0.5f) << v;
    EXPECT_TRUE(Info(hand).keep_ratio) << v;
    EXPECT_TRUE(Info(hand).center_pad) << v;
  }

  // The first whiteboard task lowers the score threshold to 0.001, while the second keeps 0.05,
  // the value an invalid task also has. A caller who moves from one to the other sees a different
  // number of detections.
  const MMDetectionConfig wb(kMMDetTaskWhiteBoard, kRatio1x1, "");
  EXPECT_FLOAT_EQ(wb.detection_params.score_threshold, 0.001f);
  const MMDetectionConfig wb2(kMMDetTaskWhiteBoard2, kRatio1x1, "");
  EXPECT_FLOAT_EQ(wb2.detection_params.score_threshold, 0.05f);
  EXPECT_EQ(wb2.GetBboxHead().target_stds, (std::vector<float>{1, 1, 1, 1}));

  // Two face-and-mask models with the same input but a different score rule: be8c9a62 has sigmoid
  // scores and three scales, 1e2d51d7 softmax scores and two scales.
  const MMDetectionConfig fm2(kMMDetTaskFaceAndMask, kRatio1x1, "be8c9a62");
  const MMDetectionConfig fm4(kMMDetTaskFaceAndMask, kRatio1x1, "1e2d51d7");
  EXPECT_TRUE(fm2.GetBboxHead().use_sigmoid_cls);
  EXPECT_FALSE(fm4.GetBboxHead().use_sigmoid_cls);
  EXPECT_EQ(fm2.GetBboxHead().anchor_scales, (std::vector<float>{1.0f, 1.41f, 2.0f}));
  EXPECT_EQ(fm2.GetBboxHead().anchor_base_sizes, (std::vector<float>{8.0f, 22.63f, 64.0f}));
  EXPECT_EQ(fm4.GetBboxHead().anchor_scales, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(fm4.GetBboxHead().anchor_centers, (std::vector<float>{4.0f, 8.0f, 16.0f}));
  EXPECT_FLOAT_EQ(fm4.GetBboxHead().center_offset, 0.0f);
  EXPECT_EQ(Info(fm2).input_shapes, Info(fm4).input_shapes);

  // A YOLOX row writes only the type, classes, offset and strides.
  const MMDetectionConfig a4(kMMDetTaskAnimal4, kRatio3x1, "");
  // These fields keep what a new head holds, since the row never sets them.
  EXPECT_FALSE(a4.GetBboxHead().use_sigmoid_cls);
  EXPECT_TRUE(a4.GetBboxHead().anchor_ratios.empty());
  EXPECT_TRUE(a4.GetBboxHead().target_stds.empty());

  for (const auto& [task, v] : std::vector<std::pair<int, std::string>>{
           {14, "77e5163"}, {14, "77e516350"}, {14, "77E51635"}, {14, "32SDGD0D"}, {9, "1263e38"}, {6, "ca631b56"}}) {
    SCOPED_TRACE(v);
    const MMDetectionConfig c(static_cast<MMDetectionTask>(task), kRatio1x1, v);
    // Besides ids with wrong case or length, the list has ca631b56, which is a good id of task 11
    // but is asked for under task 6.
    EXPECT_TRUE(c.version.empty());
    EXPECT_TRUE(Info(c).input_shapes.empty());
  }
}

TEST_F(Catalogue, EveryTaskBuildsOrIsRefused) {
  // Starts one below the first task and ends one past the last, so both borders are crossed. With
  // five ratios that makes 210 configurations.
  for (int task = -1; task <= 40; ++task) {
    for (int ratio = 0; ratio < 5; ++ratio) {
      SCOPED_TRACE("task " + std::to_string(task) + " ratio " + std::to_string(ratio));
      const MMDetectionConfig c(static_cast<MMDetectionTask>(task), static_cast<InputAspectRatio>(ratio), "");
      std::string why;
      const int status = CheckConfigConsistency(c, &why);
      // Success and this one refusal are the two outcomes a release lookup may have.
      EXPECT_TRUE(status == 0 || status == 0xB0010) << status;
      // No version means no model, and a configuration without one has to be refused.
      if (c.version.empty()) {
        EXPECT_EQ(status, 0xB0010);
      }
      if (status == 0) {
        // On success the reason is left empty, and an accepted configuration has an input shape to
        // run with.
        EXPECT_TRUE(why.empty());
        EXPECT_FALSE(Info(c).input_shapes.empty());
      }
    }
  }
  // A person-pet configuration built with no version has no model and is
  // refused; with its one known version it is a model.
  const MMDetectionConfig pp(kMMDetTaskPersonPet, kRatio1x1, "");
  EXPECT_TRUE(pp.version.empty());
  // The names are there although the configuration is refused, so a filled class list does not
  // tell that a model was found.
  EXPECT_EQ(pp.GetClasses(), (Names{"person", "pet"}));
  EXPECT_EQ(CheckConfigConsistency(pp, nullptr), 0xB0010);
  EXPECT_EQ(CheckConfigConsistency(MMDetectionConfig(kMMDetTaskPersonPet, kRatio1x1, "a94fbe94"), nullptr), 0);
}

TEST_F(Catalogue, MultiHeadTaskBuildsTwoHeadsFromOneInput) {
  const MMDetectionConfig c(kMMDetTaskMultiPersonHead, kRatio1x1, "");
  EXPECT_EQ(c.version, "f9a9246d");
  // Without an index the names are those of the single head, which this task does not have. With 0
  // or 1 they are those of the person head and the head head.
  EXPECT_TRUE(c.GetClasses().empty());
  EXPECT_EQ(c.GetClasses(0), (Names{"person"}));
  EXPECT_EQ(c.GetClasses(1), (Names{"head"}));
  EXPECT_EQ(c.mnn_params.precision, 1);
  ASSERT_EQ(c.GetMultiBboxHead().size(), 2u);
  // Both heads hold the same values; they differ in their class names and in the outputs they
  // read.
  for (const BboxHead& h : c.GetMultiBboxHead()) {
    EXPECT_EQ(h.head_type, KMultiYOLOXHead);
    EXPECT_EQ(h.num_classes, 1);
    EXPECT_EQ(h.strides, (std::vector<float>{8, 16, 32}));
    EXPECT_FLOAT_EQ(h.center_offset, 0.0f);
    EXPECT_FALSE(h.use_sigmoid_cls);
    EXPECT_TRUE(h.anchor_ratios.empty());
  }
  // The single head stays unset, so code that reads only GetBboxHead finds nothing to decode for
  // this task.
  EXPECT_EQ(c.GetBboxHead().head_type, KNoHead);
  const ModelExtraInfo& info = Info(c);
  EXPECT_EQ(info.input_shapes, (Shapes{{1, 3, 416, 416}}));
  const Shapes one = {{1, 1, 52, 52}, {1, 1, 26, 26}, {1, 1, 13, 13}, {1, 4, 52, 52}, {1, 4, 26, 26},
                      {1, 4, 13, 13}, {1, 1, 52, 52}, {1, 1, 26, 26}, {1, 1, 13, 13}};
  // The shapes of the first head's nine maps come first, then the nine of the second head, 18 in
  // all.
  Shapes both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(info.output_shapes, both);
  // Names are grouped by head and then by level; the first digit in a name is the head and the
  // second the level.
  EXPECT_EQ(info.multi_cls_output_names, (std::vector<Names>{{"cls_1_1", "cls_1_2", "cls_1_3"},
                                                              {"cls_2_1", "cls_2_2", "cls_2_3"}}));
  EXPECT_EQ(info.multi_box_output_names, (std::vector<Names>{{"det_1_1", "det_1_2", "det_1_3"},
                                                              {"det_2_1", "det_2_2", "det_2_3"}}));
  EXPECT_EQ(info.multi_obj_output_names, (std::vector<Names>{{"obj_1_1", "obj_1_2", "obj_1_3"},
                                                              {"obj_2_1", "obj_2_2", "obj_2_3"}}));
  // The single-head lists stay empty, since the outputs of this model are listed only per head.
  EXPECT_TRUE(info.output_names.empty());
  EXPECT_TRUE(info.output_level_index.empty());
  EXPECT_EQ(info.scale, (std::vector<float>{0.003921569f, 0.003921569f, 0.003921569f}));
  // The check accepts this configuration by its list of heads, although its single head is
  // KNoHead.
  EXPECT_EQ(CheckConfigConsistency(c, nullptr), 0);

  // Only ratio 0 has a release. For the others there are no heads, but the names of both heads are
  // still set.
  for (int ratio : {1, 2, 3, 4}) {
    const MMDetectionConfig none(kMMDetTaskMultiPersonHead, static_cast<InputAspectRatio>(ratio), "");
    EXPECT_TRUE(none.GetMultiBboxHead().empty());
    EXPECT_EQ(none.GetClasses(1), (Names{"head"}));
  }
  const MMDetectionConfig wrong(kMMDetTaskMultiPersonHead, kRatio1x1, "F9A9246D");
  EXPECT_TRUE(wrong.GetMultiBboxHead().empty());
  EXPECT_TRUE(wrong.version.empty());

  // The head list is appended to, never cleared.
  MultiDetPersonHeadFaceModelConfig model(kRatio1x1, "f9a9246d");
  ModelExtraInfo record;
  std::vector<BboxHead> heads;
  // Two calls on one list leave 2 + 2 = 4 heads, so a caller has to start with an empty list to
  // get one set.
  EXPECT_EQ(model.MultiSetParam(record, heads), 0);
  EXPECT_EQ(model.MultiSetParam(record, heads), 0);
  EXPECT_EQ(heads.size(), 4u);
  BboxHead single;
  // The one-head step refuses with -1 for this model and leaves the head untouched.
  EXPECT_EQ(model.SetParam(record, single), -1);
  EXPECT_EQ(single.head_type, KNoHead);
}

TEST_F(Catalogue, ThirdCatalogueRowsCarryTheirHeads) {
  // A YOLOv5 model. The 18 sizes are nine width and height pairs, 3 anchors for each cell of the
  // three levels.
  const MMDetectionConfig h(kMMDetTaskHorse, kRatio1x1, "57a0f470");
  EXPECT_EQ(h.GetBboxHead().head_type, KYOLOv5Head);
  EXPECT_EQ(h.GetBboxHead().anchor_base_sizes,
            (std::vector<float>{12, 16, 19, 36, 40, 28, 36, 75, 76, 55, 72, 146, 142, 110, 192, 243, 459, 401}));
  // Entry 3 is the first box map, 3 * 4 = 12 channels, and entry 8 the last objectness map with
  // one channel per anchor.
  EXPECT_EQ(Info(h).output_shapes.at(3), (std::vector<int32_t>{1, 12, 52, 52}));
  EXPECT_EQ(Info(h).output_shapes.at(8), (std::vector<int32_t>{1, 3, 13, 13}));
  EXPECT_EQ(CheckConfigConsistency(h, nullptr), 0);

  const MMDetectionConfig pet(kMMDetTaskPet2, kRatio1x1, "");
  // The objectness outputs of this model are named pt_*, so the role has to come from the record
  // and not from a name prefix.
  EXPECT_EQ(Info(pet).obj_output_names, (Names{"pt_0", "pt_1", "pt_2"}));
  EXPECT_FALSE(Info(pet).keep_ratio);
  // The same task with another head: YOLOv8 has no objectness output, which leaves two roles at
  // three levels, 6 maps.
  const MMDetectionConfig pet8(kMMDetTaskPet2, kRatio3x1, "08f463f6");
  EXPECT_EQ(pet8.GetBboxHead().head_type, KYOLOv8Head);
  EXPECT_FLOAT_EQ(pet8.GetBboxHead().center_offset, 0.5f);
  EXPECT_EQ(Info(pet8).input_names, (Names{"images"}));
  EXPECT_EQ(Info(pet8).output_shapes.size(), 6u);

  // The version alone decides the kind of head: the release of this task uses anchors, the second
  // version YOLOX.
  const MMDetectionConfig b(kMMDetTaskBuilding, kRatio1x1, ""), b2(kMMDetTaskBuilding, kRatio1x1, "0cf59baf");
  EXPECT_EQ(b.GetBboxHead().head_type, KAnchorBHead);
  EXPECT_EQ(Info(b).input_shapes, (Shapes{{1, 3, 576, 1152}}));
  EXPECT_FALSE(Info(b).center_pad);
  EXPECT_EQ(b2.GetBboxHead().head_type, KYOLOXHead);
  EXPECT_EQ(b2.GetBboxHead().num_classes, 7);
  EXPECT_EQ(CheckConfigConsistency(b2, nullptr), 0);

  const MMDetectionConfig cam(kMMDetTaskCamholder, kRatio1x1, "");
  // Box outputs appear as det_*, reg_* or box_* across the catalogue; here they are box_*.
  EXPECT_EQ(Info(cam).box_output_names, (Names{"box_0", "box_1", "box_2"}));
  const MMDetectionConfig cam5(kMMDetTaskCamholder, kRatio1x1, "76affe5c");
  EXPECT_EQ(Info(cam5).output_shapes.front(), (std::vector<int32_t>{1, 2, 48, 96}));
  EXPECT_TRUE(Info(cam5).center_pad);

  const MMDetectionConfig bs(kMMDetTaskBuildingSculpture, kRatio1x1, "a6ed42cf");
  EXPECT_EQ(bs.GetBboxHead().num_classes, 8);
  EXPECT_EQ(Info(bs).output_shapes.front(), (std::vector<int32_t>{1, 8, 80, 160}));
  // Two versions with equal shapes but another input scale. Feeding one with the preparation of
  // the other would run without an error and give wrong scores, so the values are pinned for each
  // version.
  const MMDetectionConfig sp(kMMDetTaskSportEquipment, kRatio1x1, "");
  const MMDetectionConfig sp2(kMMDetTaskSportEquipment, kRatio1x1, "speq0612");
  EXPECT_EQ(Info(sp).scale[0], 0.003921569f);
  EXPECT_EQ(Info(sp2).scale[0], 0.017124753f);
  EXPECT_EQ(Info(sp).output_shapes, Info(sp2).output_shapes);
  // The same kind of pair in the mean: 123.675 for the release, 0 for the older id in the list.
  const MMDetectionConfig land(kMMDetTaskLandscape, kRatio1x1, ""), land1(kMMDetTaskLandscape, kRatio1x1, "7083b154");
  EXPECT_EQ(Info(land).mean[0], 123.675f);
  EXPECT_EQ(Info(land1).mean[0], 0.0f);
  const MMDetectionConfig rbkc(kMMDetTaskPersonRBKC, kRatio1x1, "94d45304");
  // Five classes and five names: YOLOX style counts leave no background to add.
  EXPECT_EQ(rbkc.GetBboxHead().num_classes, 5);
  EXPECT_EQ(rbkc.GetClasses().size(), 5u);
  EXPECT_FALSE(Info(rbkc).center_pad);
  const MMDetectionConfig horse(kMMDetTaskHorse, kRatio1x1, "");
  EXPECT_TRUE(Info(horse).center_pad);
  EXPECT_EQ(Info(horse).box_output_names, (Names{"reg_0", "reg_1", "reg_2"}));
  EXPECT_EQ(Info(horse).input_shapes, (Shapes{{1, 3, 384, 640}}));
}

// Pairs of ids that have to give the same outputs, padding value and kind of head.
TEST_F(Catalogue, SharedIdsYieldTheSameRecords) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"fc537daa", "f354893c"}, {"754387d9", "48fbdae7"}, {"550cb13d", "bea26913"},
      {"d86cad3e", "4b01009d"}, {"f43143c9", "a58a7366"}};
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a);
    // Only the first pair belongs to task 29; the others are person ids of task 2.
    const int task = a == "fc537daa" ? 29 : 2;
    const MMDetectionConfig x(static_cast<MMDetectionTask>(task), kRatio1x1, a);
    const MMDetectionConfig y(static_cast<MMDetectionTask>(task), kRatio1x1, b);
    EXPECT_EQ(Info(x).output_names, Info(y).output_names);
    EXPECT_EQ(Info(x).output_shapes, Info(y).output_shapes);
    EXPECT_EQ(Info(x).pad_value, Info(y).pad_value);
    EXPECT_EQ(x.GetBboxHead().head_type, y.GetBboxHead().head_type);
  }
  // The same outputs, a different letterbox padding.
  const MMDetectionConfig p11(kMMDetTaskPerson, kRatio1x1, "a58a7366");
  const MMDetectionConfig p13(kMMDetTaskPerson, kRatio1x1, "9a6f5106");
  EXPECT_EQ(Info(p11).output_shapes, Info(p13).output_shapes);
  EXPECT_EQ(Info(p11).pad_value, 114);
  EXPECT_EQ(Info(p13).pad_value, 127);
}

TEST(ModelRecord, LevelIndexAndOutputNamesAreDerived) {
  // The level index is derived from the class outputs, counted once for classes and once for
  // boxes. The objectness names go into the output list but not into the index.
  ModelExtraInfo info;
  info.SetParam({"img"}, {{1, 3, 8, 8}}, {}, {"c0", "c1", "c2"}, {"b0", "b1", "b2"}, {"o0", "o1", "o2"}, {}, {}, {});
  EXPECT_EQ(info.output_level_index, (std::vector<int32_t>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(info.output_names, (Names{"c0", "c1", "c2", "b0", "b1", "b2", "o0", "o1", "o2"}));

  ModelExtraInfo none;
  // An old index does not survive: with nothing to derive from, the 5 is replaced by an empty
  // list.
  none.output_level_index = {5};
  none.SetParam({}, {}, {}, {}, {}, {}, {}, {}, {});
  EXPECT_TRUE(none.output_level_index.empty());
  EXPECT_TRUE(none.output_names.empty());

  // Keypoint names come before attribute names; a given index is kept.
  ModelExtraInfo kpt;
  // Attribute and keypoint names are not arguments of SetParam, so they have to be on the record
  // before the call to get into the output list.
  kpt.attr_output_names = {"a0"};
  kpt.kpt_output_names = {"k0"};
  kpt.SetParam({}, {}, {}, {"c0"}, {"b0"}, {}, {}, {}, {3, 4});
  EXPECT_EQ(kpt.output_names, (Names{"c0", "b0", "k0", "a0"}));
  EXPECT_EQ(kpt.output_level_index, (std::vector<int32_t>{3, 4}));

  // Names already given keep their order.
  ModelExtraInfo given;
  // The output list is derived only when it is empty. A model that lists its outputs in its own
  // order sets output_names first, and here b0 stays ahead of c0.
  given.output_names = {"b0", "c0"};
  given.SetParam({}, {}, {}, {"c0"}, {"b0"}, {}, {}, {}, {});
  EXPECT_EQ(given.output_names, (Names{"b0", "c0"}));
}

// A configuration that sets its own level index and name: the description
// keeps the derived index and an empty name.
class FixedIndexConfig : public CustomConfig {
 public:
  using CustomConfig::CustomConfig;
  // A release for one ratio only, so a test can choose success or failure through the ratio.
  std::string GetReleaseVersion(const InputAspectRatio& r) override { return r == kRatio1x1 ? "0000000a" : ""; }
  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    // Returns before writing anything, so a refused version leaves the record and the head as they
    // were.
    if (version_ != "0000000a") return -1;
    info.cls_output_names = {"c0", "c1"};
    // A value no derivation would give, so the test can see which of the two ends up in the
    // description.
    info.output_level_index = {9, 9, 9};
    info.description = "mine";
    head.num_classes = 3;
    return 0;
  }
};

TEST(ModelRecord, VersionAndParamFillsTheDescriptionOnlyOnSuccess) {
  auto description = std::make_shared<MMDetectionModelDescription>();
  BboxHead head;
  // No release for this ratio leaves the version empty, SetParam answers -1, and neither the
  // description nor the head is changed.
  FixedIndexConfig bad(kRatio16x9, "");
  EXPECT_EQ(bad.SetVersionAndParam(description, head), -1);
  EXPECT_EQ(description->GetModelInfo().description, "RetinaNet");
  EXPECT_EQ(head.num_classes, 0);
  EXPECT_EQ(head.head_type, KNoHead);

  // Uses the same description and head as the failed call, so the values below can only come from
  // this one.
  FixedIndexConfig good(kRatio1x1, "");
  EXPECT_EQ(good.SetVersionAndParam(description, head), 0);
  EXPECT_EQ(good.Version(), "0000000a");
  // Two class outputs give 0, 1, 0, 1. The box half is counted from the class names too, as this
  // model lists no box outputs.
  EXPECT_EQ(description->GetExtraInfo().output_level_index, (std::vector<int32_t>{0, 1, 0, 1}));
  EXPECT_EQ(description->GetExtraInfo().output_names, (Names{"c0", "c1"}));
  EXPECT_EQ(description->GetModelInfo().description, "mine");
  EXPECT_EQ(head.num_classes, 3);

  // The base multi-head step accepts and derives nothing from head lists.
  auto multi = std::make_shared<MMDetectionModelDescription>();
  std::vector<BboxHead> heads;
  // Returns 0 although no head was added, so success here does not mean that the list holds a
  // head.
  EXPECT_EQ(good.MultiSetVersionAndParam(multi, heads), 0);
  EXPECT_TRUE(multi->GetExtraInfo().output_names.empty());
  EXPECT_TRUE(multi->GetExtraInfo().output_level_index.empty());
}

TEST(ModelRecord, BoxHeadSettersTakeScalesBeforeBaseSizes) {
  BboxHead h;
  h.SetModelParam(KAnchorCHead, 5, true, false);
  // Scales and base sizes are lists of the same type next to each other, so the compiler cannot
  // catch a swap. Two scales against one base size make a swap visible in the checks below.
  h.SetBodyParam({1}, {8}, {2, 3}, {16}, {0, 0, 0, 0}, {1, 1, 1, 1}, true, 0.25f, {4});
  EXPECT_EQ(h.head_type, KAnchorCHead);
  EXPECT_EQ(h.num_classes, 5);
  EXPECT_TRUE(h.use_sigmoid_cls);
  EXPECT_FALSE(h.background_first);
  EXPECT_EQ(h.anchor_scales, (std::vector<float>{2, 3}));
  EXPECT_EQ(h.anchor_base_sizes, (std::vector<float>{16}));
  EXPECT_EQ(h.anchor_centers, (std::vector<float>{4}));
  EXPECT_TRUE(h.use_anchor_centers);
  EXPECT_FLOAT_EQ(h.center_offset, 0.25f);
}

}  // namespace

// The whiteboard configurations' two refusals log from their own fixed lines
// of their headers.
// A task whose model has no release for the aspect ratio logs both
// refusals of its model class, each from the line the model tables record
// for it, in the class's header.
TEST_F(Catalogue, ModelRefusalsLogFromTheirRecordedLines) {
  // The refusals are error lines and the fixture has set the level to 0, at which they are not
  // written.
  vxa::g_log_level = 1;
  // The header a task's model logs from, with the recorded line of its ratio refusal and of its
  // version refusal.
  struct Case {
    int task;
    const char* file;
    int ratio_line;
    int version_line;
  };
  // Each task listed needs to have no release for 16:9, or neither refusal would be written. Task
  // 0 has releases for four ratios and is not in the list.
  const std::vector<Case> cases = {
      {6, "ball_model_config.h", 17, 42},
      {13, "bikemoto_model_config.h", 18, 43},
      {9, "coco_model_config.h", 18, 37},
      {10, "openimages_model_config.h", 18, 45},
      {11, "animal8cls_model_config.h", 18, 45},
      {12, "animal9cls_model_config.h", 18, 45},
      {15, "animal4cls_model_config.h", 18, 107},
      {14, "hand_model_config.h", 18, 210},
      {17, "face_and_mask_model_config.h", 17, 293},
      {18, "pet2cls_model_config.h", 17, 85},
      {19, "tvk10cls_model_config.h", 16, 46},
      {20, "basketball3cls_model_config.h", 17, 90},
      {21, "vehicle_model_config.h", 18, 50},
      {22, "building_model_config.h", 18, 69},
      {23, "sculpture_model_config.h", 18, 44},
      {24, "camholder_model_config.h", 18, 147},
      {25, "sportequip_model_config.h", 18, 97},
      {26, "landscape_model_config.h", 18, 94},
      {27, "building_sculpture_config.h", 18, 72},
      {31, "vehicle_sport_model_config.h", 18, 49},
      {30, "person_rbkc_model_config.h", 17, 93},
      {32, "horse_model_config.h", 17, 67},
      {36, "person_pet_model_config.h", 17, 45},
      {35, "multidet_person_model_config.h", 16, 71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::internal::CaptureStderr();
    // One construction gives both lines: the ratio has no release, which is the first refusal, and
    // the empty version it leaves is the second.
    const MMDetectionConfig config(static_cast<MMDetectionTask>(c.task), kRatio16x9, "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(config.version.empty());
    char at[64];
    // Lines are written with four digits, so 17 is looked for as "0017". The closing colon keeps a
    // longer number from matching.
    std::snprintf(at, sizeof(at), "%s:%04d:", c.file, c.ratio_line);
    const size_t ratio = err.find(at);
    ASSERT_NE(ratio, std::string::npos) << err;
    // The pet model writes its aspect-ratio refusal capitalised.
    EXPECT_NE(err.find(c.task == 18 ? "Invalid aspect ratio" : "invalid aspect ratio", ratio), std::string::npos)
        << err;
    std::snprintf(at, sizeof(at), "%s:%04d:", c.file, c.version_line);
    const size_t version = err.find(at);
    ASSERT_NE(version, std::string::npos) << err;
    // Searching from the place of the prefix ties the text to that source line; an earlier message
    // with the same words would not count.
    EXPECT_NE(err.find("invalid version number", version), std::string::npos) << err;
  }
}

// A ratio without a release is refused by the model's own header, then the
// empty version it leaves; an unknown version is named, except by the two
// face models that never name it.
TEST_F(Catalogue, DetectorRefusalsLogTheirTexts) {
  vxa::g_log_level = 1;
  // One model header and whether its refusal repeats the version it was given.
  struct Case {
    int task;
    const char* file;
    bool names_version;
  };
  const Case cases[] = {
      {0, "person_car_dog_model_config.h", true}, {1, "car_model_config.h", true},
      {2, "person_model_config.h", true},         {29, "person_rider_model_config.h", true},
      {3, "face_model_config.h", false},          {4, "face_model_config.h", false},
      {34, "face_model_config.h", false},         {8, "face_model_config.h", true},
      {5, "head_model_config.h", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.task));
    testing::internal::CaptureStderr();
    // An empty version with the ratio that no task has a release for, so the lookup fails for all
    // of them.
    const MMDetectionConfig none(static_cast<MMDetectionTask>(c.task), kRatioReserved, "");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(none.version.empty());
    // Each search starts where the last one ended, which also checks the order: the ratio refusal
    // comes before the version refusal.
    const size_t ratio = err.find(std::string(c.file) + ":");
    ASSERT_NE(ratio, std::string::npos) << err;
    const size_t text = err.find("invalid aspect ratio", ratio);
    EXPECT_NE(text, std::string::npos) << err;
    EXPECT_NE(err.find("invalid version number", text), std::string::npos) << err;

    testing::internal::CaptureStderr();
    // No task knows this id. As a version is given, no release is looked up, so the ratio must not
    // be complained about.
    const MMDetectionConfig unknown(static_cast<MMDetectionTask>(c.task), kRatio1x1, "0000000g");
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("invalid aspect ratio"), std::string::npos) << err;
    ASSERT_NE(err.find(std::string(c.file) + ":"), std::string::npos) << err;
    // Compares found with expected, so the two models that stay silent about the version are
    // checked for silence, not just skipped.
    EXPECT_EQ(err.find("invalid version number: 0000000g") != std::string::npos, c.names_version) << err;
    EXPECT_NE(err.find("invalid version number"), std::string::npos) << err;
  }
}

TEST_F(Catalogue, WhiteboardRefusalsLogFromTheirRecordedLines) {
  vxa::g_log_level = 1;
  // Holds the configuration by unique_ptr, so a case can be moved but not copied. That is why the
  // cases are pushed one at a time: a vector's initializer list would have to copy them.
  struct Case {
    std::unique_ptr<vxa::mmdet::CustomConfig> config;
    std::string file;
    int set_param_line;
  };
  std::vector<Case> cases;
  // These two are built as model classes, without an MMDetectionConfig around them, so the calls
  // and the lines they log can be matched one to one.
  cases.push_back({std::make_unique<vxa::mmdet::WhiteBoard2clsModelConfig>(kRatio1x1, "0bad0bad"),
                   "whiteboard2cls_model_config.h", 33});
  cases.push_back({std::make_unique<vxa::mmdet::WhiteBoardModelConfig>(kRatio1x1, "0bad0bad"),
                   "whiteboard_model_config.h", 75});
  for (Case& c : cases) {
    SCOPED_TRACE(c.file);
    vxa::mmdet::ModelExtraInfo info;
    vxa::mmdet::BboxHead head;
    testing::internal::CaptureStderr();
    // Asking for a release that does not exist returns "" and logs, but it does not touch the
    // version given to the constructor, so SetParam still refuses 0bad0bad by name.
    EXPECT_EQ(c.config->GetReleaseVersion(kRatio3x1), "");
    EXPECT_EQ(c.config->SetParam(info, head), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    char line[16];
    std::snprintf(line, sizeof(line), ":%04d:", c.set_param_line);
    EXPECT_NE(err.find(c.file + ":0017:"), std::string::npos) << err;
    EXPECT_NE(err.find("invalid aspect ratio"), std::string::npos) << err;
    EXPECT_NE(err.find(c.file + line), std::string::npos) << err;
    EXPECT_NE(err.find("invalid version number: 0bad0bad"), std::string::npos) << err;
  }
}
