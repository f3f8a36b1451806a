#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "detector/detector.h"
#include "detector/detector_classes_set.h"
#include "util/vxa_log.h"

namespace {

class PlainDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat&, std::vector<vxa::ObjectDetection>&, bool) override { return 0; }
};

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
  d = alias;
  EXPECT_EQ(d.keypoints.size(), 2u);
  EXPECT_EQ(d.feature.size(), 3u);
  EXPECT_EQ(d.label, "door(open)");
  vxa::ObjectDetection moved = std::move(d);
  EXPECT_EQ(moved.keypoint_scores.size(), 2u);
  EXPECT_TRUE(d.label.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(d.keypoints.empty());
  EXPECT_TRUE(d.attribute.empty());
}

TEST(DetectorBase, InputSizeAndParamsAndMultiDetect) {
  PlainDetector det;
  det.model_info.input_shapes = {{1, 3, 384, 640}};
  EXPECT_EQ(det.GetInputSize(), cv::Size(640, 384));
  det.detection_params.nms_type = "soft";
  det.detection_params.top_k = 17;
  const vxa::DetectionParams p = det.GetDetectionParams();
  EXPECT_EQ(p.nms_type, "soft");
  EXPECT_EQ(p.top_k, 17);
  std::vector<std::vector<vxa::ObjectDetection>> lists(2);
  lists[1].push_back(FullRecord());
  EXPECT_EQ(det.MultiDetect(cv::Mat(), lists, true), -1);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_TRUE(lists[0].empty());
  EXPECT_EQ(lists[1][0].label, "door(open)");
}

TEST(DetectionParams, ConfigurationDefaults) {
  const vxa::DetectionParams p;
  EXPECT_EQ(p.top_k, 1000);
  EXPECT_FLOAT_EQ(p.score_threshold, 0.05f);
  EXPECT_EQ(p.max_per_class, 200);
  EXPECT_EQ(p.nms_type, "nms");
  EXPECT_FLOAT_EQ(p.iou_threshold, 0.5f);
}

TEST(DetectorErrors, CodesCarryTheirNames) {
  EXPECT_STREQ(vxa::StrErrorCode(vxa::DETECTOR_INVALID_OUTPUT_SHAPES), "DETECTOR_INVALID_OUTPUT_SHAPES");
  EXPECT_STREQ(vxa::StrErrorCode(vxa::DETECTOR_INVALID_PARAMETERS), "DETECTOR_INVALID_PARAMETERS");
  EXPECT_STREQ(vxa::StrErrorCode(vxa::DETECTOR_GET_WRONG_CONFIG), "DETECTOR_GET_WRONG_CONFIG");
}

TEST(DetectorClassesSet, ListsInModelOrder) {
  const vxa::DetectorClassesSet set;
  struct Case {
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
  EXPECT_EQ(set.multi_person_head_classes[1], std::vector<std::string>{"head"});
}

}  // namespace
