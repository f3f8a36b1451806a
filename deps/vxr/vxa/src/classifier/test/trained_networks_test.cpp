// The installed face networks through both classifier back ends: the two
// engines must agree on real faces. (Their agreement with the networks' own
// runtime is checked by tools/models/test/classifier_check.py.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "classifier/classify_config.h"
#include "classifier/ios/coreml_mobilenetv2_classifier.h"
#include "classifier/mnn/mnn_mobilenetv2_classifier.h"
#include "models_folder.h"

namespace {

struct TrainedFace {
  std::string path;
  cv::Rect box;  // found by the frontal-face cascade python3-skimage ships
};

const std::vector<TrainedFace>& TrainedFaces() {
  static const std::vector<TrainedFace> faces = {
      {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::Rect(174, 66, 96, 96)},
      {"/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg", cv::Rect(166, 123, 201, 201)}};
  return faces;
}

struct TrainedCase {
  std::string stem;
  vxa::ClassificationTask task;
  double tolerance;  // between the engines
};

TEST(TrainedNetworks, BothEnginesAgreeOnRealFaces) {
  const std::string folder = veyra_models_test::ModelsFolder();
  struct stat st {};
  ASSERT_EQ(stat((folder + "/classifier_emotion.mnn").c_str(), &st), 0)
      << "no face networks in " << folder << ": run scripts/install-deps";
  // The gender input goes to one engine as bytes, and only the model engine
  // resizes the child input with the PIL-compatible resizer: those two agree
  // less closely.
  const std::vector<TrainedCase> cases = {{"classifier_emotion", vxa::kEmotion, 1e-4},
                                          {"classifier_age_group", vxa::kAgeGroup, 1e-4},
                                          {"classifier_gender", vxa::kGender, 0.03},
                                          {"classifier_child", vxa::kChild, 0.005}};
  for (const TrainedCase& c : cases) {
    const vxa::ClassificationConfig config(c.task);
    vxa::CoremlMobilenetv2Classifier coreml(folder + "/" + c.stem + ".mlmodelc", config);
    vxa::MNNMobilenetv2Classifier mnn(folder + "/" + c.stem + ".mnn", config);
    ASSERT_EQ(coreml.IsOpen(), 0) << c.stem;
    ASSERT_EQ(mnn.IsOpen(), 0) << c.stem;
    for (const TrainedFace& f : TrainedFaces()) {
      const cv::Mat photo = cv::imread(f.path, cv::IMREAD_COLOR);
      ASSERT_FALSE(photo.empty()) << f.path;
      const cv::Mat face = photo(f.box).clone();
      std::vector<vxa::ClassificationResult> a, b;
      ASSERT_EQ(coreml.Classify(face, a, -1), 0) << c.stem;
      ASSERT_EQ(mnn.Classify(face, b, -1), 0) << c.stem;
      ASSERT_EQ(a.size(), config.GetClasses().size());
      ASSERT_EQ(b.size(), a.size());
      std::map<std::string, float> by_label;
      double sum = 0;
      for (const auto& r : b) {
        by_label[r.label] = r.score;
        sum += r.score;
      }
      EXPECT_NEAR(sum, 1.0, 1e-5) << "the scores are the task's probabilities";
      for (const auto& r : a) EXPECT_NEAR(r.score, by_label[r.label], c.tolerance) << c.stem << " " << r.label;
      EXPECT_EQ(a[0].label, b[0].label) << c.stem << " " << f.path;
    }
  }
  // What the networks make of the astronaut, read through the task classes.
  const cv::Mat astronaut = cv::imread(TrainedFaces()[0].path, cv::IMREAD_COLOR)(TrainedFaces()[0].box).clone();
  vxa::MNNMobilenetv2Classifier emotion(folder + "/classifier_emotion.mnn", vxa::ClassificationConfig(vxa::kEmotion));
  std::vector<vxa::ClassificationResult> r;
  ASSERT_EQ(emotion.Classify(astronaut, r, 1), 0);
  EXPECT_EQ(r[0].label, "expressive");
  vxa::MNNMobilenetv2Classifier gender(folder + "/classifier_gender.mnn", vxa::ClassificationConfig(vxa::kGender));
  ASSERT_EQ(gender.Classify(astronaut, r, 1), 0);
  EXPECT_EQ(r[0].label, "woman");
  vxa::MNNMobilenetv2Classifier age(folder + "/classifier_age_group.mnn", vxa::ClassificationConfig(vxa::kAgeGroup));
  ASSERT_EQ(age.Classify(astronaut, r, -1), 0);
  EXPECT_EQ(r[0].label, "adult");
  EXPECT_EQ(r.back().label, "unknow");
}

}  // namespace
