// The classifier facade over the installed face networks: it must hand
// back exactly what the engine's own classifier answers, and refuse models,
// engines and images it cannot serve.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "classifier/classifier_context.h"
#include "classifier/classify_config.h"
#include "classifier/ios/coreml_mobilenetv2_classifier.h"
#include "classifier/mnn/mnn_mobilenetv2_classifier.h"
#include "scratch_dir.h"
#include "util/model_interact.h"
#include "models_folder.h"

namespace {

cv::Mat CtxAstronautFace() {
  const cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  return photo.empty() ? photo : photo(cv::Rect(174, 66, 96, 96)).clone();
}

TEST(ClassifierContext, AnswersAsTheEnginesOwnClassifier) {
  const std::string folder = veyra_models_test::ModelsFolder();
  struct stat st {};
  ASSERT_EQ(stat((folder + "/classifier_emotion.mnn").c_str(), &st), 0)
      << "no face networks in " << folder << ": run scripts/install-deps";
  const cv::Mat face = CtxAstronautFace();
  ASSERT_FALSE(face.empty());
  const struct {
    const char* stem;
    vxa::ClassificationTask task;
    const char* best;
  } cases[] = {{"classifier_emotion", vxa::kEmotion, "expressive"},
               {"classifier_gender", vxa::kGender, "woman"},
               {"classifier_age_group", vxa::kAgeGroup, "adult"}};
  for (const auto& c : cases) {
    const vxa::ClassificationConfig config(c.task);
    for (const vxa::AIEngineType engine : {vxa::kAIEngineMNN, vxa::kAIEngineCoreML}) {
      const std::string path =
          folder + "/" + c.stem + (engine == vxa::kAIEngineMNN ? ".mnn" : ".mlmodelc");
      vxa::ClassifierContext context(path, config, engine);
      ASSERT_EQ(context.IsOpen(), 0) << path;
      std::vector<vxa::ClassificationResult> got, want;
      ASSERT_EQ(context.Classify(face, got, -1), 0) << path;
      if (engine == vxa::kAIEngineMNN) {
        vxa::MNNMobilenetv2Classifier own(path, config);
        ASSERT_EQ(own.Classify(face, want, -1), 0);
      } else {
        vxa::CoremlMobilenetv2Classifier own(path, config);
        ASSERT_EQ(own.Classify(face, want, -1), 0);
      }
      ASSERT_EQ(got.size(), want.size()) << path;
      ASSERT_EQ(got.size(), config.GetClasses().size()) << path;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].label, want[i].label) << path;
        EXPECT_EQ(got[i].score, want[i].score) << path << " " << got[i].label;
      }
      EXPECT_EQ(got[0].label, c.best) << path;

      std::vector<vxa::ClassificationResult> top;
      ASSERT_EQ(context.Classify(face, top, 1), 0);
      ASSERT_EQ(top.size(), 1u);
      EXPECT_EQ(top[0].label, c.best);

      // Nothing is classified for an empty image and the list stays.
      EXPECT_EQ(context.Classify(cv::Mat(), top, 1), 2);
      EXPECT_EQ(top.size(), 1u);
    }
  }
  // The batch form reaches the back end: the compiled-model one has none.
  vxa::ClassifierContext coreml(folder + "/classifier_emotion.mlmodelc", vxa::ClassificationConfig(vxa::kEmotion),
                                vxa::kAIEngineCoreML);
  std::vector<vxa::ClassificationResult> r;
  EXPECT_EQ(coreml.Classify(std::vector<cv::Mat>{face}, r), vxa::kClassifierMethodNotImplemented);
}

TEST(ClassifierContext, RefusesUnknownModelsAndEngines) {
  const std::string folder = veyra_models_test::ModelsFolder();
  const std::string emotion = folder + "/classifier_emotion.mnn";
  vxa::ClassificationConfig unchecked(vxa::kEmotion);
  ASSERT_EQ(unchecked.model_id_, vxa::kModelIDNone);

  // An engine without a classifier, with and without a registry check.
  EXPECT_EQ(vxa::ClassifierContext(emotion, unchecked, static_cast<vxa::AIEngineType>(7)).IsOpen(), 140);
  // A registered id of the desktop platform, chosen as a host would; the
  // check compares file names.
  struct PlatformScope {
    PlatformScope() { vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformAtelier); }
    ~PlatformScope() { vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformNotSet); }
  } platform_scope;
  const vxa::ModelID id = static_cast<vxa::ModelID>(13);
  ASSERT_FALSE(vxa::ModelInteract::GetInstance().GetModelInfo(id).mnn.model_name.empty());
  vxa::ClassificationConfig checked(vxa::kEmotion);
  checked.model_id_ = id;
  EXPECT_EQ(vxa::ClassifierContext(emotion, checked, static_cast<vxa::AIEngineType>(7)).IsOpen(), 500);

  // The installed file's name is not the registered one for the id.
  EXPECT_EQ(vxa::ClassifierContext(emotion, checked, vxa::kAIEngineMNN).IsOpen(), 500);

  // Under its registered name the same network opens and answers.
  const std::string registered = vxa::ModelInteract::GetInstance().GetModelInfo(id).mnn.model_name;
  ASSERT_FALSE(registered.empty());
  vxa_test::ScratchDir dir("cls-context");
  ASSERT_EQ(symlink(emotion.c_str(), dir.file(registered).c_str()), 0);
  vxa::ClassifierContext named(dir.file(registered), checked, vxa::kAIEngineMNN);
  ASSERT_EQ(named.IsOpen(), 0);
  std::vector<vxa::ClassificationResult> r;
  ASSERT_EQ(named.Classify(CtxAstronautFace(), r, 1), 0);
  EXPECT_EQ(r[0].label, "expressive");

  // A model the back end cannot open gives the back end's own code.
  const int missing = vxa::ClassifierContext(dir.file("absent.mnn"), unchecked, vxa::kAIEngineMNN).IsOpen();
  EXPECT_NE(missing, 0);
  EXPECT_EQ(missing, vxa::MNNMobilenetv2Classifier(dir.file("absent.mnn"), unchecked).IsOpen());
  vxa::ClassifierContext absent(dir.file("absent.mnn"), unchecked, vxa::kAIEngineMNN);
  EXPECT_EQ(absent.Classify(CtxAstronautFace(), r, 1), missing);
  EXPECT_EQ(absent.Classify(std::vector<cv::Mat>{CtxAstronautFace()}, r), missing);
  // Without any classifier both forms answer the status, not a crash.
  vxa::ClassifierContext no_engine(emotion, unchecked, static_cast<vxa::AIEngineType>(7));
  EXPECT_EQ(no_engine.Classify(CtxAstronautFace(), r, 1), 140);
  EXPECT_EQ(no_engine.Classify(std::vector<cv::Mat>{CtxAstronautFace()}, r), 140);
}

}  // namespace
