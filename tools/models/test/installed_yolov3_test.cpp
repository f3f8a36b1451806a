// The installed Yolov3 person, car and dog model through the Yolov3 detector
// context on both engines: on photographs with people its detections are
// those of the trained network run by its own runtime. The detector keeps
// boxes in whole pixels of its 416 x 416 input: corners within 2 pixels and
// two such input pixels. A box whose centre left the cell that found it is
// held at the cell's edge by the model (a Yolov3 offset cannot leave its
// cell): it is found with its class and score and an overlap of 0.7.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "detector/yolov3_detector/yolov3_detector_context.h"
#include "models_test_support.h"

namespace {

const char* const kYolov3Model = "/yolov3/a3f0c7d2";
// Candidates this sure are compared; fainter ones near the threshold may
// fall either side of it.
const double kYolov3Compared = 0.3;

cv::Rect2d Yolov3Clip(const cv::Rect2d& box, const cv::Mat& image) {
  const double x1 = std::max(box.x, 0.0), y1 = std::max(box.y, 0.0);
  const double x2 = std::min(box.x + box.width, static_cast<double>(image.cols));
  const double y2 = std::min(box.y + box.height, static_cast<double>(image.rows));
  return cv::Rect2d(x1, y1, x2 - x1, y2 - y1);
}

// The astronaut, a picture of her beside her mirror image (two people at
// least, padded above and below), and the cat, which shows no one.
TEST(InstalledYolov3Model, DetectionsMatchTheNetworkOwnRuntime) {
  veyra_models_test::TempFolder dir;
  const cv::Mat astronaut = cv::imread(std::string(VEYRA_SKIMAGE_DATA) + "/astronaut.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(astronaut.empty());
  cv::Mat pair(astronaut.rows, astronaut.cols * 2, CV_8UC3);
  astronaut.copyTo(pair(cv::Rect(0, 0, astronaut.cols, astronaut.rows)));
  cv::flip(astronaut, pair(cv::Rect(astronaut.cols, 0, astronaut.cols, astronaut.rows)), 1);
  ASSERT_TRUE(cv::imwrite(dir.path() + "/pair.png", pair));
  const std::vector<std::string> paths = {std::string(VEYRA_SKIMAGE_DATA) + "/astronaut.png", dir.path() + "/pair.png",
                                          std::string(VEYRA_SKIMAGE_DATA) + "/chelsea.png"};
  const std::vector<size_t> people = {1, 2, 0};
  const vxa::Yolov3DetectionConfig config(vxa::PersonCarDog);
  {
    std::ofstream req(dir.path() + "/request.json");
    req << "{\"score\":" << config.score_threshold << ",\"iou\":" << config.nms_threshold << ",\"out\":\""
        << dir.path() << "\",\"photos\":[";
    for (size_t k = 0; k < paths.size(); ++k) req << (k ? "," : "") << "\"" << paths[k] << "\"";
    req << "]}";
  }
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_MODELS_TEST_DIR + "/yolov3_reference.py '" +
                          dir.path() + "/request.json' > '" + dir.path() + "/log' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const auto& engine : {std::make_pair(vxa::kAIEngineCoreML, ".mlmodelc"), std::make_pair(vxa::kAIEngineMNN, ".mnn")}) {
    SCOPED_TRACE(engine.second);
    const std::string model = veyra_models_test::ModelsFolder() + kYolov3Model + engine.second;
    vxa::Yolov3DetectorContext context(model, config, engine.first);
    ASSERT_EQ(context.IsOpen(), 0) << "no model " << model << ": run scripts/install-deps";
    for (size_t k = 0; k < paths.size(); ++k) {
      SCOPED_TRACE(paths[k]);
      const cv::Mat image = cv::imread(paths[k], cv::IMREAD_COLOR);
      ASSERT_FALSE(image.empty());
      std::vector<vxa::ObjectDetection> found;
      ASSERT_EQ(context.Detect(image, found, true), 0);
      const std::vector<double> ref =
          veyra_models_test::ReadDoubles(dir.path() + "/reference_" + std::to_string(k) + ".f64");
      ASSERT_EQ(ref.size() % 7, 0u);
      size_t persons = 0;
      for (size_t r = 0; r + 6 < ref.size(); r += 7) {
        if (ref[r + 1] < kYolov3Compared) continue;
        const cv::Rect2d want =
            Yolov3Clip(cv::Rect2d(ref[r + 2], ref[r + 3], ref[r + 4] - ref[r + 2], ref[r + 5] - ref[r + 3]), image);
        const auto best = std::max_element(found.begin(), found.end(), [&](const auto& a, const auto& b) {
          return veyra_models_test::Iou(a.box, want) < veyra_models_test::Iou(b.box, want);
        });
        ASSERT_NE(best, found.end()) << "nothing found where the runtime finds " << want;
        EXPECT_EQ(best->class_id, static_cast<int>(ref[r]));
        EXPECT_EQ(best->label, config.GetClasses()[static_cast<size_t>(ref[r])]);
        EXPECT_NEAR(best->score, ref[r + 1], 1e-3);
        if (ref[r + 6] != 0.0) {
          EXPECT_GT(veyra_models_test::Iou(best->box, want), 0.7) << best->box << " against " << want;
        } else {
          const double tol = 2.0 + 2.0 * std::max(image.cols, image.rows) / 416.0;
          EXPECT_NEAR(best->box.x, want.x, tol) << best->box << " against " << want;
          EXPECT_NEAR(best->box.y, want.y, tol) << best->box << " against " << want;
          EXPECT_NEAR(best->box.x + best->box.width, want.x + want.width, tol) << best->box << " against " << want;
          EXPECT_NEAR(best->box.y + best->box.height, want.y + want.height, tol) << best->box << " against " << want;
        }
        if (ref[r] == 0) ++persons;
      }
      // The network also sees a part of a person at the pair's right edge.
      if (people[k] == 0) {
        EXPECT_EQ(persons, 0u);
      } else {
        EXPECT_GE(persons, people[k]);
      }
      // And nothing sure that the runtime does not find.
      for (const auto& d : found) {
        if (d.score < kYolov3Compared + 0.05) continue;
        bool seen = false;
        for (size_t r = 0; r + 6 < ref.size(); r += 7) {
          const cv::Rect2d want =
              Yolov3Clip(cv::Rect2d(ref[r + 2], ref[r + 3], ref[r + 4] - ref[r + 2], ref[r + 5] - ref[r + 3]), image);
          seen = seen || veyra_models_test::Iou(d.box, want) > 0.7;
        }
        EXPECT_TRUE(seen) << d.label << " " << d.score << " " << d.box;
      }
    }
  }
}

}  // namespace
