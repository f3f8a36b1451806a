// The installed trained detector through the detection context on both
// engines: detections on photographs against the network run by its own
// runtime, and the astronaut against a box drawn by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "models_test_support.h"

namespace {

using vxa::mmdet::MMDetectionConfig;
using vxa::mmdet::MMDetectionContext;

using veyra_models_test::Iou;

std::string DetectorModels() { return veyra_models_test::ModelsFolder(); }

std::string Photo(const std::string& name) { return std::string(VEYRA_SKIMAGE_DATA) + "/" + name; }

struct Engine {
  vxa::AIEngineType type;
  const char* suffix;
};
const Engine kEngines[] = {{vxa::kAIEngineCoreML, ".mlmodelc"}, {vxa::kAIEngineMNN, ".mnn"}};

// The person versions on photographs with and without people: every
// detection the network's own runtime makes, the context makes on both
// engines, with its corners within 2 pixels, and no other. The 640 x 640
// version scales its input to the network's inside the model.
const std::vector<std::string> kPersonPhotos = {"astronaut.png", "camera.png", "coffee.png", "motorcycle_left.png",
                                                "chelsea.png"};
const char* const kPersonVersions[] = {"e0547af4", "ae28e8fa"};
const size_t kPersonReferences = veyra_models_test::AddNanodetReferences([] {
  std::vector<std::string> paths;
  for (const std::string& p : kPersonPhotos) paths.push_back(Photo(p));
  std::vector<veyra_models_test::NanodetReference> requests;
  for (const char* version : kPersonVersions) {
    MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, version);
    requests.push_back({"version", version, 0.3, config.detection_params.iou_threshold, "", paths});
  }
  return requests;
});

TEST(TrainedDetector, PersonDetectionsMatchTheNetworkOwnRuntime) {
  const std::vector<std::string>& photos = kPersonPhotos;
  const char* const* versions = kPersonVersions;
  const std::vector<veyra_models_test::NanodetReference> refs =
      veyra_models_test::SharedNanodetReferences(kPersonReferences);
  ASSERT_EQ(refs.size(), 2u) << "the network's runtime failed";
  for (int v = 0; v < 2; ++v) {
    SCOPED_TRACE(versions[v]);
    MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, versions[v]);
    config.detection_params.score_threshold = 0.3f;
    size_t people = 0;
    for (const Engine& e : kEngines) {
      SCOPED_TRACE(e.suffix);
      MMDetectionContext context(DetectorModels() + "/" + versions[v] + e.suffix, config, e.type, false);
      ASSERT_EQ(context.IsOpen(), 0) << context.IsOpen() << ": run scripts/install-deps";
      for (size_t k = 0; k < photos.size(); ++k) {
        SCOPED_TRACE(photos[k]);
        const cv::Mat image = cv::imread(Photo(photos[k]), cv::IMREAD_COLOR);
        ASSERT_FALSE(image.empty());
        std::vector<vxa::ObjectDetection> found;
        ASSERT_EQ(context.Detect(image, found, true), 0);
        const std::vector<double> ref =
            veyra_models_test::ReadDoubles(refs[v].dir + "/reference_" + std::to_string(k) + ".f64");
        ASSERT_EQ(ref.size() % 6, 0u);
        std::vector<bool> used(found.size(), false);
        for (size_t r = 0; r + 5 < ref.size(); r += 6) {
          const cv::Rect2d want(ref[r + 2], ref[r + 3], ref[r + 4] - ref[r + 2], ref[r + 5] - ref[r + 3]);
          const size_t best = veyra_models_test::BestUnused(found, used, want);
          // A candidate at the threshold may fall on either side of it.
          if (ref[r + 1] < 0.32 && (best == found.size() || Iou(found[best].box, want) < 0.9)) continue;
          ASSERT_LT(best, found.size()) << "no detection for the runtime's box at " << want;
          used[best] = true;
          const cv::Rect2d& got = found[best].box;
          EXPECT_EQ(found[best].label, "person");
          EXPECT_NEAR(found[best].score, ref[r + 1], 0.01);
          EXPECT_NEAR(got.x, want.x, 2.0);
          EXPECT_NEAR(got.y, want.y, 2.0);
          EXPECT_NEAR(got.x + got.width - 1, std::min(want.x + want.width, image.cols - 1.0), 2.0);
          EXPECT_NEAR(got.y + got.height - 1, std::min(want.y + want.height, image.rows - 1.0), 2.0);
          ++people;
        }
        for (size_t i = 0; i < found.size(); ++i) {
          if (!used[i]) {
            EXPECT_LT(found[i].score, 0.32f) << "the runtime has no box like " << found[i].box;
          }
        }
      }
    }
    EXPECT_GE(people, 4u);  // the astronaut and the cameraman, on both engines
  }
}

// Every installed version opens on both engines with its catalogue row and
// finds what its classes name: the astronaut as a person, the cat of the
// "chelsea" photograph as a cat or a pet.
TEST(TrainedDetector, EveryVersionFindsTheAstronautOrTheCat) {
  struct Row {
    vxa::mmdet::MMDetectionTask task;
    const char* version;
    const char* photo;
    const char* label;
    float threshold;
  };
  const Row rows[] = {{vxa::mmdet::kMMDetTaskPersonCarDog, "775d5bb4", "astronaut.png", "person", 0.3f},
                      {vxa::mmdet::kMMDetTaskPersonCarDog, "e95028c5", "astronaut.png", "person", 0.3f},
                      {vxa::mmdet::kMMDetTaskPerson, "e0547af4", "astronaut.png", "person", 0.3f},
                      {vxa::mmdet::kMMDetTaskPerson, "bc1f83c5", "astronaut.png", "person", 0.3f},
                      {vxa::mmdet::kMMDetTaskPerson, "ae28e8fa", "astronaut.png", "person", 0.3f},
                      {vxa::mmdet::kMMDetTaskPet2, "520b8331", "chelsea.png", "cat", 0.2f},
                      {vxa::mmdet::kMMDetTaskPet2, "6069f6b1", "chelsea.png", "cat", 0.2f},
                      {vxa::mmdet::kMMDetTaskPersonPet, "a94fbe94", "astronaut.png", "person", 0.3f},
                      {vxa::mmdet::kMMDetTaskPersonPet, "a94fbe94", "chelsea.png", "pet", 0.2f}};
  // Drawn by hand on the photograph: the astronaut from her hair to the
  // bottom edge and shoulder to shoulder, without the helmet she holds.
  const cv::Rect2d astronaut(18, 14, 348, 498);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    MMDetectionConfig config(row.task, vxa::mmdet::kRatio1x1, row.version);
    config.detection_params.score_threshold = row.threshold;
    const cv::Mat image = cv::imread(Photo(row.photo), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    for (const Engine& e : kEngines) {
      SCOPED_TRACE(e.suffix);
      MMDetectionContext context(DetectorModels() + "/" + row.version + e.suffix, config, e.type, false);
      ASSERT_EQ(context.IsOpen(), 0) << context.IsOpen() << ": run scripts/install-deps";
      std::vector<vxa::ObjectDetection> found;
      ASSERT_EQ(context.Detect(image, found, true), 0);
      std::vector<vxa::ObjectDetection> named;
      for (const auto& d : found) {
        if (d.label == row.label) named.push_back(d);
      }
      std::string seen;
      for (const auto& d : found) seen += d.label + " " + std::to_string(d.score) + "; ";
      ASSERT_EQ(named.size(), 1u) << seen;
      if (std::string(row.photo) == "astronaut.png") {
        EXPECT_GT(Iou(named[0].box, astronaut), 0.7) << named[0].box;
      } else {
        // The cat fills most of its photograph.
        EXPECT_GT(named[0].box.area(), 0.2 * static_cast<double>(image.total())) << named[0].box;
      }
    }
  }
}

}  // namespace
