// Person-face pairing and front-face features with the installed face
// networks: the astronaut's face, found by the camera detector's face model,
// is paired with her person box, its landmarks come from the landmark
// network and its feature from the face-embedding network, and a track
// following her collects it in its face gallery.

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "../../../../application/face_recognition/test/face_engine_support.h"
#include "application/face_recognition/face_engine/face_engine.h"
#include "generated_models_env.h"
#include "models_folder.h"
#include "trackerv2/motframe/controller/mot_frame_tracker.h"

namespace {

using vxa::face_recognition::FaceEngine;
using vxa::face_recognition::FaceRecognitionConfig;
using vxa::mot_frame::MotFrameTracker;

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

TEST(FrameFaceEngine, PairsAndDescribesTheAstronautsFrontFace) {
  vxa_test::ScratchDir dir("mot-face");
  const auto detector = face_engine_support::EngineDetectorModel(dir.path());
  ASSERT_FALSE(detector.second.empty());
  const std::string models = veyra_models_test::ModelsFolder();
  FaceRecognitionConfig config(detector.second, models + "/feature_face112.mnn", models + "/face_landmarks98.mnn");
  auto engine = std::make_shared<FaceEngine>(config, 1, 1);
  ASSERT_EQ(engine->IsOpen(), 0) << "models in " << models << ": run scripts/install-deps";

  const cv::Mat astronaut = cv::imread(kAstronaut, cv::IMREAD_COLOR);
  ASSERT_FALSE(astronaut.empty());
  vxa::ObjectDetection face;
  ASSERT_TRUE(face_engine_support::EngineFindFace(astronaut, &face));

  MotFrameTracker tracker(-1, -1);
  tracker.face_engine_ = engine;
  vxa::mot_frame::PersonFaceInfo info;
  info.persons = {trktest::Det(60, 0, 360, 512)};
  tracker.PersonFaceAss(info, {face}, tracker.person_face_ioa_thr_);
  ASSERT_EQ(info.has_face, std::vector<bool>{true});
  tracker.GetFrontFaceFeat(astronaut, info);
  ASSERT_EQ(info.has_face, std::vector<bool>{true}) << "her face, seen from the front, is not judged frontal";
  ASSERT_EQ(info.faces[0].keypoints.size(), 98u);
  const cv::Mat& feat = info.face_feats[0];
  ASSERT_EQ(feat.cols, 256);
  EXPECT_NEAR(cv::norm(feat), 1.0, 1e-4);
  // The same face again through the engine: the same direction.
  vxa::ObjectDetection again = face;
  cv::Mat copy = astronaut.clone();
  ASSERT_EQ(engine->GetFeature(copy, again), 0);
  cv::Mat raw(1, 256, CV_32F, again.feature.data());
  EXPECT_NEAR(feat.dot(raw) / cv::norm(raw), 1.0, 1e-4);

  // The same face in a box twice as wide: the engine still describes it,
  // but the eyes span too little of the box for a frontal face, so the
  // pairing is dropped.
  vxa::mot_frame::PersonFaceInfo wide;
  wide.persons = info.persons;
  wide.faces = {face};
  wide.faces[0].box.x -= face.box.width / 2;
  wide.faces[0].box.width *= 2;
  wide.has_face = {true};
  tracker.GetFrontFaceFeat(astronaut, wide);
  EXPECT_FALSE(wide.faces[0].feature.empty());
  EXPECT_EQ(wide.has_face, std::vector<bool>{false});

  // A face box of no size is never paired.
  vxa::mot_frame::PersonFaceInfo none;
  none.persons = info.persons;
  vxa::ObjectDetection flat = face;
  flat.box.width = 0;
  tracker.PersonFaceAss(none, {flat}, tracker.person_face_ioa_thr_);
  EXPECT_EQ(none.has_face, std::vector<bool>{false});

  // Over a few frames with face pairing on, her track gathers face features.
  tracker.use_face_ = true;
  for (int f = 0; f < 4; ++f) {
    tracker.TrackFrame(f, astronaut, info.persons, {face}, [](const cv::Mat&, const std::vector<vxa::ObjectDetection>& p,
                                                                std::vector<cv::Mat>& out) {
      out.assign(p.size(), cv::Mat::ones(1, 8, CV_32F) / std::sqrt(8.0f));
    });
  }
  ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
  const auto& track = tracker.GetActiveTracks()[0];
  ASSERT_FALSE(track->face_feats_.empty());
  EXPECT_NEAR(track->face_feats_[0].dot(feat), 1.0, 1e-3);
}

}  // namespace
