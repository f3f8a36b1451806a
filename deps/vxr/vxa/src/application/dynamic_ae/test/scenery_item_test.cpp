// The scenery detector takes its ignore-box setting from the last setting
// of its model item: run on the detector tests' generated raw-head model
// (fixed head tensors holding a lighthouse and an amusement anchor), the
// module's detections keep their boxes by default and lose them when the
// item asks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/dynamic_ae/modules/scenery.h"
#include "application/dynamic_ae/test/camera_test_models.h"

namespace vxa {
namespace dynamic_ae {
namespace {

cvflow::AutoEditorDetResult ScnRun(int ignore_flag) {
  ModelInfo models;
  ModelInfoItem& item = models.items[1];
  item.model_path = testing_fakes::CameraTestModel("raw78");
  item.engine = kAIEngineMNN;
  item.ignore_box = ignore_flag != 0;
  SceneryDetector det;
  std::vector<MNNParams*> params;
  EXPECT_EQ(det.InitModule(params, models), 0);
  std::vector<FrameItem> frames(1);
  frames[0].frame_id = 9;
  frames[0].image = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(40, 90, 160));
  cvflow::AutoEditorFrontendResult record;
  EXPECT_EQ(det.RunModule(9, frames, record), 0);
  EXPECT_TRUE(record.scenery_det.valid);
  EXPECT_EQ(record.scenery_det.frame_id, 9);
  return record.scenery_det;
}

TEST(SceneryModule, TheItemsLastSettingLeavesBoxesOut) {
  const cvflow::AutoEditorDetResult kept = ScnRun(0);
  ASSERT_FALSE(kept.dets.empty());
  EXPECT_GT(kept.dets[0].bbox.area(), 0.0);
  const cvflow::AutoEditorDetResult ignored = ScnRun(1);
  for (const DetInfo& d : ignored.dets) EXPECT_EQ(d.bbox, cv::Rect2d()) << d.name;
  EXPECT_NE(ignored.score, kept.score) << "a detection without a box must not score as one with";
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
