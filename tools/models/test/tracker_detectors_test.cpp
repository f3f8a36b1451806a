// The trackers' 320 x 320 detectors, derived from the installed graphs by
// tracker_detectors.py and sealed for the model engine as the trackers get
// them, through the detection context: their detections on photographs
// against the network run by its own runtime at the same input.

#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "models_test_support.h"
#include "util/model_dencrypt.h"

namespace {

using vxa::mmdet::MMDetectionConfig;
using vxa::mmdet::MMDetectionContext;
using veyra_models_test::Iou;

std::string TrackerPhoto(const std::string& name) { return std::string(VEYRA_SKIMAGE_DATA) + "/" + name; }

// The derived networks keep one network cell of each version cell, so a
// box may come from a neighbouring cell of the one the runtime's decoding
// keeps: every box of the runtime has a detection of the same class over
// it, scored alike, and every confident detection is one of the runtime's.
struct TrackerRow {
  vxa::mmdet::MMDetectionTask task;
  const char* version;
  std::vector<const char*> labels;
};
const TrackerRow kTrackerRows[] = {{vxa::mmdet::kMMDetTaskPerson, "5bf8f20a", {"person"}},
                     {vxa::mmdet::kMMDetTaskPet2, "08f463f6", {"dog", "cat"}}};
const std::vector<std::string> kTrackerPhotos = {"astronaut.png", "chelsea.png", "coffee.png", "camera.png"};
// The runtime's references at each version's input, from the program's one
// run of it.
const size_t kTrackerReferences = veyra_models_test::AddNanodetReferences([] {
  std::vector<std::string> paths;
  for (const std::string& p : kTrackerPhotos) paths.push_back(TrackerPhoto(p));
  std::vector<veyra_models_test::NanodetReference> requests;
  for (const TrackerRow& row : kTrackerRows) {
    const MMDetectionConfig config(row.task, vxa::mmdet::kRatio1x1, row.version);
    requests.push_back({"version", row.version, 0.2, config.detection_params.iou_threshold, "", paths});
  }
  return requests;
});

TEST(TrackerDetectors, DerivedVersionsFindWhatTheNetworkOwnRuntimeFinds) {
  const TrackerRow* const rows = kTrackerRows;
  const std::vector<std::string>& photos = kTrackerPhotos;
  std::vector<std::string> paths;
  for (const std::string& p : photos) paths.push_back(TrackerPhoto(p));
  veyra_models_test::TempFolder models;
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_MODELS_TEST_DIR + "/../tracker_detectors.py '" +
                          veyra_models_test::ModelsFolder() + "' '" + models.path() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << ": run scripts/install-deps";
  const std::vector<veyra_models_test::NanodetReference> refs =
      veyra_models_test::SharedNanodetReferences(kTrackerReferences);
  ASSERT_EQ(refs.size(), 2u) << "the network's runtime failed";
  size_t matched = 0;
  for (int v = 0; v < 2; ++v) {
    const TrackerRow& row = rows[v];
    SCOPED_TRACE(row.version);
    const std::string sealed = models.path() + "/" + row.version + ".mnn";
    testing::internal::CaptureStdout();
    const int sealing = vxa::ModelDencrypt::GetInstance()->EncryptModel(
        models.path() + "/" + row.version + ".onnx", sealed, 1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(sealing, 0);
    MMDetectionConfig config(row.task, vxa::mmdet::kRatio1x1, row.version);
    config.detection_params.score_threshold = 0.2f;
    MMDetectionContext context(sealed, config, vxa::kAIEngineMNN, false);
    ASSERT_EQ(context.IsOpen(), 0) << context.IsOpen();
    for (size_t k = 0; k < photos.size(); ++k) {
      SCOPED_TRACE(photos[k]);
      const cv::Mat image = cv::imread(paths[k], cv::IMREAD_COLOR);
      ASSERT_FALSE(image.empty());
      std::vector<vxa::ObjectDetection> found;
      ASSERT_EQ(context.Detect(image, found, true), 0);
      const std::vector<double> ref =
          veyra_models_test::ReadDoubles(refs[v].dir + "/reference_" + std::to_string(k) + ".f64");
      ASSERT_EQ(ref.size() % 6, 0u);
      for (size_t r = 0; r + 5 < ref.size(); r += 6) {
        // The context clips its boxes to the photograph.
        const cv::Rect2d want = cv::Rect2d(ref[r + 2], ref[r + 3], ref[r + 4] - ref[r + 2], ref[r + 5] - ref[r + 3]) &
                                cv::Rect2d(0, 0, image.cols, image.rows);
        const vxa::ObjectDetection* best = nullptr;
        for (const vxa::ObjectDetection& d : found) {
          if (best == nullptr || Iou(d.box, want) > Iou(best->box, want)) best = &d;
        }
        // A candidate at the threshold may fall on either side of it.
        if (ref[r + 1] < 0.23 && (best == nullptr || Iou(best->box, want) < 0.9)) continue;
        ASSERT_NE(best, nullptr) << "no detection for the runtime's box at " << want;
        EXPECT_GT(Iou(best->box, want), 0.9) << best->box << " for " << want;
        EXPECT_EQ(best->label, row.labels[static_cast<size_t>(ref[r])]);
        EXPECT_NEAR(best->score, ref[r + 1], 0.05);
        ++matched;
      }
      for (const vxa::ObjectDetection& d : found) {
        if (d.score < 0.4f) continue;
        bool known = false;
        for (size_t r = 0; r + 5 < ref.size(); r += 6) {
          const cv::Rect2d want(ref[r + 2], ref[r + 3], ref[r + 4] - ref[r + 2], ref[r + 5] - ref[r + 3]);
          known = known || Iou(d.box, want) > 0.7;
        }
        EXPECT_TRUE(known) << "the runtime has no box like " << d.box << " (" << d.score << ")";
      }
    }
  }
  // The astronaut, the cameraman and the cat at least.
  EXPECT_GE(matched, 3u);
}

}  // namespace
