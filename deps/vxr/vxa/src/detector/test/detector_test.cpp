/*
 * Pins down the contract of the detector base class, its record and parameter types, its error
 * names and the class-name lists. A minimal subclass makes the base class usable, and a filled
 * record supplies data whose loss or change would show. The list tests go from sizes and end
 * names, through a full comparison name by name, to a check of the common-objects list against a
 * file installed with OpenCV's documentation. One test changes the global log level for a while
 * and has to put it back, because the level is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <fstream>
#include <set>

#include "detector/detector.h"
#include "detector/detector_classes_set.h"
#include "llog/log_capture.h"
#include "util/vxa_log.h"

namespace {

// Overrides IsOpen and Detect with stubs that return 0 and leaves MultiDetect alone, so a call to
// that one reaches the base class version under test.
class PlainDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat&, std::vector<vxa::ObjectDetection>&, bool) override { return 0; }
};

// Sets the fields to values that differ from those of a new record, with lists of different
// lengths, so a field that is lost, reset or swapped in a copy or move can be told apart.
vxa::ObjectDetection FullRecord() {
  vxa::ObjectDetection d;
  d.class_id = 3;
  d.label = "door(open)";
  d.score = 0.75f;
  d.box = cv::Rect_<double>(1, 2, 3, 4);
  d.extra_labels = {"x"};
  d.class_scores = {0.1f, 0.9f};
  d.keypoints = {{1.f, 2.f}, {3.f, 4.f}};
  d.keypoint_scores = {0.5f, 0.6f};
  d.feature = {1.f, 2.f, 3.f};
  d.attribute = "open";
  d.attribute_score = 0.8f;
  d.tag = 7;
  return d;
}

TEST(DetectionRecord, NewRecordIsZeroAndEmpty) {
  // A const object without an initializer compiles only if the type initializes its own members,
  // so the plain numbers are covered by the checks below rather than by luck.
  const vxa::ObjectDetection d;
  EXPECT_EQ(d.class_id, 0);
  EXPECT_EQ(d.score, 0.0f);
  EXPECT_EQ(d.tag, 0);
  EXPECT_EQ(d.box, cv::Rect_<double>());
  EXPECT_TRUE(d.label.empty() && d.keypoints.empty() && d.feature.empty() && d.attribute.empty());
}

TEST(DetectionRecord, SelfAssignmentAndMoveKeepOrEmptyTheLists) {
  vxa::ObjectDetection d = FullRecord();
  vxa::ObjectDetection& alias = d;
  // Assignment through an alias must not clear the lists before reading them, as source and target
  // are the same object.
  d = alias;
  EXPECT_EQ(d.keypoints.size(), 2u);
  EXPECT_EQ(d.feature.size(), 3u);
  EXPECT_EQ(d.label, "door(open)");
  vxa::ObjectDetection moved = std::move(d);
  EXPECT_EQ(moved.keypoint_scores.size(), 2u);
  // The standard leaves a moved-from string valid but with unspecified content. This check and the
  // one on attribute therefore ask more than the language promises: the source of a move must be
  // left empty.
  EXPECT_TRUE(d.label.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(d.keypoints.empty());
  EXPECT_TRUE(d.attribute.empty());
}

TEST(DetectorBase, InputSizeAndParamsAndMultiDetect) {
  PlainDetector det;
  // The shape is ordered batch, channels, height, width, while cv::Size takes the width first. So
  // element 3 becomes 640 and element 2 becomes 384; a square shape would hide a swap.
  det.model_info.input_shapes = {{1, 3, 384, 640}};
  EXPECT_EQ(det.GetInputSize(), cv::Size(640, 384));
  det.detection_params.nms_type = "soft";
  det.detection_params.top_k = 17;
  const vxa::DetectionParams p = det.GetDetectionParams();
  EXPECT_EQ(p.nms_type, "soft");
  EXPECT_EQ(p.top_k, 17);
  std::vector<std::vector<vxa::ObjectDetection>> lists(2);
  // One list is filled and one is empty, so the checks at the end can show that the refused call
  // neither cleared nor extended them.
  lists[1].push_back(FullRecord());
  // The refusal is a warning: written from the warning level on.
  const std::string warning = "this function only used in MultiDetect. You must implement this function in you subclass.";
  // The level is saved before it is changed and restored further down. The checks in between are
  // EXPECTs, which carry on after a failure; an ASSERT there would return early and leave the
  // changed level to later tests.
  const int32_t level = vxa::g_log_level;
  // Level 1 must keep the warning silent and level 2 must let it through. The return value is -1
  // both times, so the refusal itself does not depend on logging.
  vxa::g_log_level = 1;
  crv::testing::LogCapture quiet;
  EXPECT_EQ(det.MultiDetect(cv::Mat(), lists, true), -1);
  EXPECT_FALSE(quiet.Contains(warning));
  vxa::g_log_level = 2;
  crv::testing::LogCapture told;
  EXPECT_EQ(det.MultiDetect(cv::Mat(), lists, true), -1);
  vxa::g_log_level = level;
  EXPECT_TRUE(told.Contains(warning)) << told.Text();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_TRUE(lists[0].empty());
  EXPECT_EQ(lists[1][0].label, "door(open)");
}

TEST(DetectionParams, ConfigurationDefaults) {
  // These values apply when a configuration leaves a field unset, so changing one alters results
  // for callers that never mention it.
  const vxa::DetectionParams p;
  EXPECT_EQ(p.top_k, 1000);
  EXPECT_FLOAT_EQ(p.score_threshold, 0.05f);
  EXPECT_EQ(p.max_per_class, 200);
  EXPECT_EQ(p.nms_type, "nms");
  EXPECT_FLOAT_EQ(p.iou_threshold, 0.5f);
}

TEST(DetectorErrors, CodesCarryTheirNames) {
  // STREQ compares the characters. A plain EXPECT_EQ on C strings would compare addresses and say
  // nothing about the names.
  EXPECT_STREQ(vxa::StrErrorCode(vxa::DETECTOR_INVALID_OUTPUT_SHAPES), "DETECTOR_INVALID_OUTPUT_SHAPES");
  EXPECT_STREQ(vxa::StrErrorCode(vxa::DETECTOR_INVALID_PARAMETERS), "DETECTOR_INVALID_PARAMETERS");
  EXPECT_STREQ(vxa::StrErrorCode(vxa::DETECTOR_GET_WRONG_CONFIG), "DETECTOR_GET_WRONG_CONFIG");
}

TEST(DetectorClassesSet, ListsInModelOrder) {
  const vxa::DetectorClassesSet set;
  struct Case {
    // The entries hold pointers into set, so set must outlive the table.
    const std::vector<std::string>* list;
    size_t size;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {&set.pet2cls_classes, 2, "dog", "cat"},
      {&set.basketball_3cls_classes, 3, "ball", "board"},
      {&set.whiteboard_classes, 1, "whiteboard", "whiteboard"},
      {&set.tvk_classes, 10, "Land vehicle", "Ball"},
      {&set.coco_classes, 80, "person", "toothbrush"},
      {&set.vehicle_classes, 11, "Car", "Airplane"},
      {&set.building_sculpture_classes, 8, "Building", "Sculpture"},
      {&set.vehicle_sport_classes, 14, "Surfboard", "Airplane"},
      {&set.open_images_classes, 100, "Tent", "Dumbbell"},
      {&set.person_sports_classes, 10, "person", "skateboard"},
      {&set.auto_edit_classes, 4, "adult", "animal"},
      {&set.person_single_classes, 1, "person", "person"},
  };
  for (const Case& c : cases) {
    // The size is asserted first because front() and back() on an empty list are undefined
    // behaviour.
    ASSERT_EQ(c.list->size(), c.size) << c.first;
    EXPECT_EQ(c.list->front(), c.first);
    EXPECT_EQ(c.list->back(), c.last);
  }
  // The spellings the dataset uses, at their category positions.
  EXPECT_EQ(set.coco_classes[3], "motorcycle");
  EXPECT_EQ(set.coco_classes[4], "airplane");
  EXPECT_EQ(set.coco_classes[57], "couch");
  EXPECT_EQ(set.coco_classes[58], "potted plant");
  EXPECT_EQ(set.coco_classes[60], "dining table");
  EXPECT_EQ(set.coco_classes[62], "tv");
  EXPECT_EQ(set.coco_classes[78], "hair drier");
  EXPECT_EQ(set.open_images_classes[31], "Glof cart");
  ASSERT_EQ(set.multi_person_head_classes.size(), 2u);
  // This member is a list of lists, with one name list per entry: index 0 stands for the person
  // names and index 1 for the head names.
  EXPECT_EQ(set.multi_person_head_classes[1], std::vector<std::string>{"head"});
}

// Every list, name for name, in class order: a detector names a detection
// by its class index, so one name moved or misspelt mislabels a class.
// The common-objects list is the dataset's own 80 category names.
TEST(DetectorClassesSet, EveryListHoldsItsModelsNamesInOrder) {
  const vxa::DetectorClassesSet set;
  struct Case {
    // Carries the member's name as text, since a failed comparison of two lists would not say
    // which member was wrong.
    const char* member;
    const std::vector<std::string>* list;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"pet2cls_classes", &set.pet2cls_classes, {"dog", "cat"}},
      {"hand_classes", &set.hand_classes, {"hand", "gloves"}},
      {"head_classes", &set.head_classes, {"head"}},
      {"ball_classes", &set.ball_classes, {"ball"}},
      {"basketball_3cls_classes", &set.basketball_3cls_classes, {"ball", "basket", "board"}},
      {"bike_moto_classes", &set.bike_moto_classes, {"bicycle", "motorcycle"}},
      {"whiteboard_2cls_classes", &set.whiteboard_2cls_classes, {"whiteboard", "notebook"}},
      {"whiteboard_classes", &set.whiteboard_classes, {"whiteboard"}},
      {"face_and_mask_classes", &set.face_and_mask_classes, {"face", "mask"}},
      {"face_classes", &set.face_classes, {"face"}},
      {"person_car_dog_classes", &set.person_car_dog_classes, {"person", "car", "dog"}},
      {"person_classes", &set.person_classes, {"person"}},
      {"car_classes", &set.car_classes, {"car"}},
      {"horse_classes", &set.horse_classes, {"horse"}},
      {"person_pet_classes", &set.person_pet_classes, {"person", "pet"}},
      {"tvk_classes", &set.tvk_classes, {"Land vehicle", "Boat", "Airplane", "Cat", "Dog", "Tent", "Frisbee", "Surfboard", "Skateboard", "Ball"}},
      {"coco_classes", &set.coco_classes, {"person", "bicycle", "car", "motorcycle", "airplane", "bus", "train", "truck", "boat", "traffic light", "fire hydrant", "stop sign", "parking meter", "bench", "bird", "cat", "dog", "horse", "sheep", "cow", "elephant", "bear", "zebra", "giraffe", "backpack", "umbrella", "handbag", "tie", "suitcase", "frisbee", "skis", "snowboard", "sports ball", "kite", "baseball bat", "baseball glove", "skateboard", "surfboard", "tennis racket", "bottle", "wine glass", "cup", "fork", "knife", "spoon", "bowl", "banana", "apple", "sandwich", "orange", "broccoli", "carrot", "hot dog", "pizza", "donut", "cake", "chair", "couch", "potted plant", "bed", "dining table", "toilet", "tv", "laptop", "mouse", "remote", "keyboard", "cell phone", "microwave", "oven", "toaster", "sink", "refrigerator", "book", "clock", "vase", "scissors", "teddy bear", "hair drier", "toothbrush"}},
      {"animal_8cls_classes", &set.animal_8cls_classes, {"Animal", "Turtle", "Crocodile", "Lizard", "Frog", "Snake", "Fowl", "Marine animal"}},
      {"animal_9cls_classes", &set.animal_9cls_classes, {"Animal", "Cat", "Dog", "Bird", "Chicken", "Duck", "Turkey", "Bat", "Fish"}},
      {"animal_4cls_classes", &set.animal_4cls_classes, {"Bird", "Mammal", "Reptile", "Aquatic animal"}},
      {"vehicle_classes", &set.vehicle_classes, {"Car", "Cart", "Bicycle", "Motorcycle", "Segway", "Wheelchair", "Snowmobile", "Golf cart", "Boat", "Jet ski", "Airplane"}},
      {"sport_equipment_classes", &set.sport_equipment_classes, {"Surfboard", "Skateboard", "Ski", "Parachute", "Racket", "Bow and arrow"}},
      {"building_classes", &set.building_classes, {"Building", "Castle", "Skyscraper", "Tower", "Lighthouse", "Ancient building", "Art building"}},
      {"building_kinds_classes", &set.building_kinds_classes, {"Castle", "Skyscraper", "Tower", "Lighthouse", "Ancient building", "Art building"}},
      {"sculpture_classes", &set.sculpture_classes, {"Sculpture"}},
      {"building_sculpture_classes", &set.building_sculpture_classes, {"Building", "Castle", "Skyscraper", "Tower", "Lighthouse", "Ancient building", "Art building", "Sculpture"}},
      {"camholder_classes", &set.camholder_classes, {"Camholder", "Person"}},
      {"landscape_classes", &set.landscape_classes, {"Landscape"}},
      {"person_rider_classes", &set.person_rider_classes, {"Person", "Rider"}},
      {"person_rbkc_classes", &set.person_rbkc_classes, {"Person", "Rider", "Baby", "Kids", "Camholder"}},
      {"vehicle_sport_classes", &set.vehicle_sport_classes, {"Surfboard", "Skateboard", "Ski", "Parachute", "Racket", "Bow and arrow", "Car", "Bicycle", "Motorcycle", "Segway", "Snowmobile", "Boat", "Jet ski", "Airplane"}},
      {"open_images_classes", &set.open_images_classes, {"Tent", "Building", "Stairs", "Ladder", "Window", "Door", "Plants", "Animal", "Cat", "Dog", "Snail", "Crab", "Lobster", "Oyster", "Starfish", "Jellyfish", "Shellfish", "Shrimp", "Seahorse", "Bird", "Chicken", "Duck", "Turkey", "Bat", "Fish", "Insect", "Bicycle", "Motorcycle", "Cart", "Segway", "Wheelchair", "Glof cart", "Snowplow", "Jet ski", "Snowmobile", "Boat", "Watercraft", "Gondola", "Canoe", "Barge", "Airplane", "Aircraft", "Helicopter", "Food", "Fruit", "Melon", "Vegetable", "Drink", "Sculpture", "Flower", "Bust", "Skull", "Snowman", "Fountain", "Swimming pool", "Street light", "Traffic light", "Billboard", "Traffic sign", "Stop sign", "Fire hydrant", "Waste container", "Flag", "Torch", "Lantern", "Bench", "Scoreboard", "Couch", "Table", "Computer", "Bed", "Television", "Book", "Poster", "Ball", "Balloon", "Football", "Volleyball", "Tennis ball", "Rugby ball", "Cricket ball", "Golf ball", "Kite", "Racket", "Tennis racket", "Table tennis racket", "Baseball bat", "Bow and arrow", "Surfboard", "Skateboard", "Snowboard", "Ski", "Parachute", "Billiard table", "Gun", "Cannon", "Treadmill", "Punching bag", "Stationary bicycle", "Dumbbell"}},
      {"person_sports_classes", &set.person_sports_classes, {"person", "rider", "kids", "camholder", "ski", "snowboard", "skier", "surfboard", "surfer", "skateboard"}},
      {"auto_edit_classes", &set.auto_edit_classes, {"adult", "child", "face", "animal"}},
      {"person_single_classes", &set.person_single_classes, {"person"}},
  };
  // Comparing whole vectors covers length, order and spelling at once. EXPECT lets the loop go on,
  // so one run reports all the lists that differ.
  for (const Case& c : cases) EXPECT_EQ(*c.list, c.names) << c.member;
  EXPECT_EQ(set.multi_person_head_classes,
            (std::vector<std::vector<std::string>>{{"person"}, {"head"}}));
  EXPECT_EQ(set.person_classes, set.person_single_classes);
  // The two lists have equal content but are separate objects, so an edit to one does not reach
  // the other; the check above then fails and makes the difference visible.
  EXPECT_NE(&set.person_classes, &set.person_single_classes);
}

// The common-objects list against OpenCV's own sample list of the dataset's
// category names, which keeps all 90 category ids: the ten ids that the 2017
// detection set never annotates are left out, the rest keep their order.
TEST(DetectorClassesSet, CommonObjectsAreOpenCvsDatasetNamesInIdOrder) {
  // The path is absolute and belongs to the OpenCV documentation package, so that package must be
  // installed where this test runs. If it is not, the test fails instead of being skipped.
  std::ifstream in("/usr/share/doc/opencv-doc/examples/data/dnn/object_detection_classes_coco.txt");
  ASSERT_TRUE(in.good()) << "OpenCV's sample class list is missing";
  // Leaving these names out closes the gaps in the ids. couch, for instance, is id 63, so it
  // stands at index 62 of the file; five of these names come before it, which gives 62 - 5 = 57,
  // the position the first list test expects.
  const std::set<std::string> unannotated = {"street sign", "hat",    "shoe", "eye glasses", "plate",
                                             "mirror",      "window", "desk", "door",        "blender"};
  std::vector<std::string> want;
  std::string line;
  while (std::getline(in, line)) {
    // The carriage return is removed before the test for an empty line, so a blank line with a
    // Windows line ending is skipped too. With the character left on, no name would match the set
    // or the expected list.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && unannotated.count(line) == 0) want.push_back(line);
  }
  // 90 - 10 = 80. Checking the count first separates a file with unexpected content from a wrong
  // name in the class list.
  ASSERT_EQ(want.size(), 80u);
  EXPECT_EQ(vxa::DetectorClassesSet().coco_classes, want);
}

}  // namespace
