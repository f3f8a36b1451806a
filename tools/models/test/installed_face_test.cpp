// The installed face model through the camera detector, on both engines:
// on photographs of the scientific image library its faces are those of
// OpenCV's own run of the same file with the same decoding, and the
// astronaut's face is where OpenCV's LBP frontal-face cascade finds it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "detector/yolov8_detector/camera/detector_config.h"
#include "detector/yolov8_detector/camera/yolov8_detector_context.h"
#include "models_test_support.h"

namespace {

const char* const kFaceVersion = "abcd1234";
const char* const kFaceData = "/usr/lib/python3/dist-packages/skimage/data/";

std::vector<double> FaceReadDoubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<double> out;
  double v = 0;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v);
  return out;
}

// OpenCV's run of the model file with the keypoint decoding, one row of
// x, y, w, h, score, class and five point triples per face.
std::vector<std::vector<double>> FaceOracle(const std::string& photo, const std::string& dir) {
  std::system(("rm -rf " + dir + " && mkdir -p " + dir + " && cp " + photo + " " + dir + "/image.png").c_str());
  std::ofstream args(dir + "/args.json");
  args << "{\"mode\": \"camera\", \"model\": \"" << veyra_models_test::ModelsFolder() << "/" << kFaceVersion
       << ".mlmodelc/model.onnx\", \"outputs\": [\"output0\"], \"kind\": \"rows\", \"h\": 320, \"w\": 320, "
          "\"score_thr\": 0.1, \"iou_thr\": 0.45, \"kpts\": 5}";
  args.close();
  EXPECT_EQ(std::system((VEYRA_PYTHON " " VEYRA_DETECTOR_ORACLE " " + dir).c_str()), 0);
  const std::vector<double> flat = FaceReadDoubles(dir + "/detections.f64");
  const std::vector<double> count = FaceReadDoubles(dir + "/count.f64");
  std::vector<std::vector<double>> rows;
  const size_t n = count.empty() ? 0 : static_cast<size_t>(count[0]);
  for (size_t i = 0; i < n; ++i) rows.emplace_back(flat.begin() + i * 21, flat.begin() + (i + 1) * 21);
  return rows;
}

// The cascade's largest face: x, y, width, height.
cv::Rect2d FaceCascade(const std::string& photo) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import skimage.io as io, sys; from skimage.feature import Cascade; "
      "c = Cascade('" + std::string(kFaceData) + "lbpcascade_frontalface_opencv.xml'); "
      "f = c.detect_multi_scale(img=io.imread('" + photo + "')[:, :, :3], scale_factor=1.2, step_ratio=1, "
      "min_size=(60, 60), max_size=(240, 240)); d = max(f, key=lambda d: d['width']); "
      "print(d['c'], d['r'], d['width'], d['height'])\"";
  FILE* p = popen(cmd.c_str(), "r");
  double x = 0, y = 0, w = 0, h = 0;
  if (p == nullptr || std::fscanf(p, "%lf %lf %lf %lf", &x, &y, &w, &h) != 4) ADD_FAILURE() << cmd;
  if (p != nullptr) pclose(p);
  return cv::Rect2d(x, y, w, h);
}

class InstalledFace : public testing::TestWithParam<int> {};

TEST_P(InstalledFace, FacesOnPhotographsMatchOpenCvAndTheCascade) {
  const bool mnn = GetParam() == 1;
  const std::string base = veyra_models_test::ModelsFolder() + "/" + kFaceVersion;
  const vxa::camera::Yolov8DetectionConfig config(vxa::camera::kFace, kFaceVersion);
  vxa::camera::Yolov8DetectorContext context(base + (mnn ? ".mnn" : ".mlmodelc"), config,
                                             mnn ? vxa::kAIEngineMNN : vxa::kAIEngineCoreML);
  ASSERT_EQ(context.IsOpen(), 0) << "no face model in " << veyra_models_test::ModelsFolder()
                                 << ": run scripts/install-deps";
  for (const char* name : {"astronaut.png", "chelsea.png", "coffee.png", "motorcycle_left.png"}) {
    SCOPED_TRACE(name);
    const std::string photo = std::string(kFaceData) + name;
    const cv::Mat image = cv::imread(photo, cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    std::vector<vxa::ObjectDetection> faces;
    ASSERT_EQ(context.Detect(image, faces, true), 0);
    // A folder of this run's own: another run of the suite may be judging
    // another photograph at the same moment.
    veyra_models_test::TempFolder dir;
    const auto want = FaceOracle(photo, dir.path() + "/oracle");
    ASSERT_EQ(faces.size(), want.size());
    for (size_t i = 0; i < faces.size(); ++i) {
      EXPECT_NEAR(faces[i].box.x, want[i][0], 0.01);
      EXPECT_NEAR(faces[i].box.y, want[i][1], 0.01);
      EXPECT_NEAR(faces[i].box.width, want[i][2], 0.01);
      EXPECT_NEAR(faces[i].box.height, want[i][3], 0.01);
      EXPECT_NEAR(faces[i].score, want[i][4], 1e-4);
      EXPECT_EQ(faces[i].label, "face");
      ASSERT_EQ(faces[i].keypoints.size(), 5u);
      for (int k = 0; k < 5; ++k) EXPECT_NEAR(faces[i].keypoints[k].x, want[i][6 + 3 * k], 1.0);
    }
    if (std::string(name) != "astronaut.png") continue;
    ASSERT_FALSE(faces.empty());
    const cv::Rect2d cascade = FaceCascade(photo);
    const cv::Rect2d best = faces[0].box;
    const double inter = (best & cascade).area();
    EXPECT_GT(inter / (best.area() + cascade.area() - inter), 0.5) << best << " " << cascade;
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, InstalledFace, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& p) { return p.param == 0 ? "CoreML" : "MNN"; });

}  // namespace
