// The installed COCO and horse models of the camera detector through its
// context on both engines: on photographs of the scientific image library
// its detections are those of the trained network run by its own runtime,
// and they name what the photographs show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "detector/yolov8_detector/camera/detector_config.h"
#include "detector/yolov8_detector/camera/yolov8_detector_context.h"
#include "models_test_support.h"

namespace {

using vxa::camera::Yolov8DetectionConfig;
using vxa::camera::Yolov8DetectorContext;

const char* const kCameraVersion = "1234abcd";
const float kCameraScore = 0.3f;

struct CameraTask {
  vxa::camera::Yolov8DetectionTask task;
  const char* folder;
};
const CameraTask kCameraTasks[] = {{vxa::camera::kCoco, "coco80cls"}, {vxa::camera::kHorsedet, "horse1cls"}};

struct CameraEngine {
  vxa::AIEngineType type;
  const char* suffix;
};
const CameraEngine kCameraEngines[] = {{vxa::kAIEngineCoreML, ".mlmodelc"}, {vxa::kAIEngineMNN, ".mnn"}};

std::string CameraPhoto(const std::string& name) { return std::string(VEYRA_SKIMAGE_DATA) + "/" + name; }

std::string CameraModel(const CameraTask& t, const CameraEngine& e) {
  return veyra_models_test::ModelsFolder() + "/" + t.folder + "/" + kCameraVersion + e.suffix;
}

// The letterbox scale of a photograph into the task's input.
double CameraRatio(const Yolov8DetectionConfig& config, const cv::Mat& image) {
  const std::vector<int>& shape = config.GetModelDescription()->GetModelInfo().input_shapes[0];
  return std::min(static_cast<double>(shape[3]) / image.cols, static_cast<double>(shape[2]) / image.rows);
}

std::string CameraSeen(const std::vector<vxa::ObjectDetection>& found) {
  std::string seen;
  for (const auto& d : found) seen += d.label + " " + std::to_string(d.score) + "; ";
  return seen;
}

// What a task's model on an engine detects in a photograph, kept for the
// program: both tests below look at the same detections.
using CameraKey = std::tuple<size_t, size_t, std::string>;  // task, engine, photograph
std::map<CameraKey, std::vector<vxa::ObjectDetection>>& CameraFound() {
  static std::map<CameraKey, std::vector<vxa::ObjectDetection>> found;
  return found;
}

// Every detection the network's own runtime makes (decoded as the network
// publishes it, overlaps removed across classes as the camera detector does)
// the camera detector makes on both engines, with the same class, its score
// within 1e-3 and its corners within 2 pixels, and no other. The detector
// keeps boxes in whole pixels of the model input: two such pixels more.
const std::vector<std::string> kCameraPhotos = {"astronaut.png", "chelsea.png", "coffee.png", "motorcycle_left.png",
                                                "horse.png"};
// Both tasks' references, from the program's one run of the network's
// runtime.
const size_t kCameraReferences = veyra_models_test::AddNanodetReferences([] {
  std::vector<std::string> paths;
  for (const std::string& p : kCameraPhotos) paths.push_back(CameraPhoto(p));
  std::vector<veyra_models_test::NanodetReference> requests;
  for (const CameraTask& t : kCameraTasks) {
    const Yolov8DetectionConfig config(t.task, kCameraVersion);
    requests.push_back({"task", t.folder, kCameraScore, config.nms_threshold, "", paths});
  }
  return requests;
});

TEST(InstalledCameraModels, DetectionsMatchTheNetworkOwnRuntime) {
  const std::vector<std::string>& photos = kCameraPhotos;
  std::vector<std::string> paths;
  for (const std::string& p : photos) paths.push_back(CameraPhoto(p));
  const std::vector<veyra_models_test::NanodetReference> refs =
      veyra_models_test::SharedNanodetReferences(kCameraReferences);
  ASSERT_EQ(refs.size(), std::size(kCameraTasks)) << "the network's runtime failed";
  for (size_t n = 0; n < std::size(kCameraTasks); ++n) {
    const CameraTask& t = kCameraTasks[n];
    const std::string& dir = refs[n].dir;
    SCOPED_TRACE(t.folder);
    Yolov8DetectionConfig config(t.task, kCameraVersion);
    config.score_threshold = kCameraScore;
    size_t matched = 0;
    for (size_t en = 0; en < std::size(kCameraEngines); ++en) {
      const CameraEngine& e = kCameraEngines[en];
      SCOPED_TRACE(e.suffix);
      Yolov8DetectorContext context(CameraModel(t, e), config, e.type);
      ASSERT_EQ(context.IsOpen(), 0) << "no model " << CameraModel(t, e) << ": run scripts/install-deps";
      for (size_t k = 0; k < photos.size(); ++k) {
        SCOPED_TRACE(photos[k]);
        const cv::Mat image = cv::imread(paths[k], cv::IMREAD_COLOR);
        ASSERT_FALSE(image.empty());
        std::vector<vxa::ObjectDetection> found;
        ASSERT_EQ(context.Detect(image, found, true), 0);
        CameraFound()[CameraKey(n, en, photos[k])] = found;
        const double tolerance = 2.0 + 2.0 / CameraRatio(config, image);
        const std::vector<double> ref =
            veyra_models_test::ReadDoubles(dir + "/reference_" + std::to_string(k) + ".f64");
        ASSERT_EQ(ref.size() % 6, 0u);
        std::vector<bool> used(found.size(), false);
        for (size_t r = 0; r + 5 < ref.size(); r += 6) {
          const cv::Rect2d want(ref[r + 2], ref[r + 3], ref[r + 4] - ref[r + 2], ref[r + 5] - ref[r + 3]);
          const size_t best = veyra_models_test::BestUnused(found, used, want);
          ASSERT_LT(best, found.size()) << "no detection for the runtime's box at " << want << "; "
                                        << CameraSeen(found);
          used[best] = true;
          const vxa::ObjectDetection& got = found[best];
          EXPECT_EQ(got.class_id, static_cast<int>(ref[r])) << got.box;
          EXPECT_EQ(got.label, config.GetClasses()[static_cast<size_t>(ref[r])]);
          EXPECT_NEAR(got.score, ref[r + 1], 1e-3);
          EXPECT_NEAR(got.box.x, want.x, tolerance);
          EXPECT_NEAR(got.box.y, want.y, tolerance);
          EXPECT_NEAR(got.box.x + got.box.width, want.x + want.width, tolerance);
          EXPECT_NEAR(got.box.y + got.box.height, want.y + want.height, tolerance);
          ++matched;
        }
        for (size_t i = 0; i < found.size(); ++i) {
          EXPECT_TRUE(used[i]) << "the runtime has no box like " << found[i].label << " " << found[i].score << " "
                               << found[i].box;
        }
      }
    }
    EXPECT_GE(matched, 2u);
  }
}

// What the photographs show, found by the task that names it: the
// astronaut as a person (against a box drawn by hand: her hair to the
// bottom edge, shoulder to shoulder, without the helmet she holds), the
// motorcycle as the photograph's best detection, the horse of the
// silhouette by the horse task, and no horse where there is none.
TEST(InstalledCameraModels, DetectionsNameWhatThePhotographsShow) {
  struct Row {
    int task;  // index into kCameraTasks
    const char* photo;
    const char* label;  // empty: no detection at all
    cv::Rect2d drawn;   // empty: the best detection holds most of the picture
  };
  const Row rows[] = {{0, "astronaut.png", "person", cv::Rect2d(18, 14, 348, 498)},
                      {0, "motorcycle_left.png", "motorcycle", cv::Rect2d()},
                      {1, "horse.png", "horse", cv::Rect2d()},
                      {1, "astronaut.png", "", cv::Rect2d()},
                      {1, "chelsea.png", "", cv::Rect2d()},
                      {1, "coffee.png", "", cv::Rect2d()},
                      {1, "motorcycle_left.png", "", cv::Rect2d()}};
  for (const Row& row : rows) {
    const CameraTask& t = kCameraTasks[row.task];
    SCOPED_TRACE(std::string(t.folder) + " " + row.photo);
    Yolov8DetectionConfig config(t.task, kCameraVersion);
    config.score_threshold = kCameraScore;
    const cv::Mat image = cv::imread(CameraPhoto(row.photo), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    for (size_t en = 0; en < std::size(kCameraEngines); ++en) {
      const CameraEngine& e = kCameraEngines[en];
      SCOPED_TRACE(e.suffix);
      const CameraKey key(static_cast<size_t>(row.task), en, row.photo);
      if (CameraFound().count(key) == 0) {
        Yolov8DetectorContext context(CameraModel(t, e), config, e.type);
        ASSERT_EQ(context.IsOpen(), 0) << "no model " << CameraModel(t, e) << ": run scripts/install-deps";
        std::vector<vxa::ObjectDetection> made;
        ASSERT_EQ(context.Detect(image, made, true), 0);
        CameraFound()[key] = made;
      }
      const std::vector<vxa::ObjectDetection>& found = CameraFound()[key];
      if (*row.label == '\0') {
        EXPECT_TRUE(found.empty()) << CameraSeen(found);
        continue;
      }
      ASSERT_FALSE(found.empty());
      const auto best = std::max_element(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.score < b.score;
      });
      EXPECT_EQ(best->label, row.label) << CameraSeen(found);
      if (!row.drawn.empty()) {
        EXPECT_GT(veyra_models_test::Iou(best->box, row.drawn), 0.7) << best->box;
      } else {
        EXPECT_GT(best->box.area(), 0.4 * static_cast<double>(image.total())) << best->box;
      }
    }
  }
}

}  // namespace
