// Person-face pairing and front-face features with the installed face
// networks: the astronaut's face, found by the camera detector's face model,
// is paired with her person box, its landmarks come from the landmark
// network and its feature from the face-embedding network, and a track
// following her collects it in its face gallery.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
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

// The astronaut's face, found by the camera detector's face model, paired
// with her person box and described from the front by an engine whose
// feature network is `feature_model`.
struct FrontFace {
  std::shared_ptr<FaceEngine> engine;
  cv::Mat astronaut;
  vxa::ObjectDetection face;
  std::unique_ptr<MotFrameTracker> tracker;
  vxa::mot_frame::PersonFaceInfo info;
};

void DescribeFrontFace(const std::string& detector, const std::string& feature_model, FrontFace* out) {
  const std::string models = veyra_models_test::ModelsFolder();
  FaceRecognitionConfig config(detector, feature_model, models + "/face_landmarks98.mnn");
  out->engine = std::make_shared<FaceEngine>(config, 1, 1);
  ASSERT_EQ(out->engine->IsOpen(), 0) << "models in " << models << ": run scripts/install-deps";
  out->astronaut = cv::imread(kAstronaut, cv::IMREAD_COLOR);
  ASSERT_FALSE(out->astronaut.empty());
  ASSERT_TRUE(face_engine_support::EngineFindFace(out->astronaut, &out->face));
  out->tracker = std::make_unique<MotFrameTracker>(-1, -1);
  out->tracker->face_engine_ = out->engine;
  out->info.persons = {trktest::Det(60, 0, 360, 512)};
  out->tracker->PersonFaceAss(out->info, {out->face}, out->tracker->person_face_ioa_thr_);
  ASSERT_EQ(out->info.has_face, std::vector<bool>{true});
  out->tracker->GetFrontFaceFeat(out->astronaut, out->info);
  ASSERT_EQ(out->info.has_face, std::vector<bool>{true}) << "her face, seen from the front, is not judged frontal";
}

TEST(FrameFaceEngine, PairsAndDescribesTheAstronautsFrontFace) {
  vxa_test::ScratchDir dir("mot-face");
  const auto detector = face_engine_support::EngineDetectorModel(dir.path());
  ASSERT_FALSE(detector.second.empty());
  FrontFace front;
  DescribeFrontFace(detector.second, veyra_models_test::ModelsFolder() + "/feature_face112.mnn", &front);
  if (HasFatalFailure()) return;
  const std::shared_ptr<FaceEngine>& engine = front.engine;
  const cv::Mat& astronaut = front.astronaut;
  const vxa::ObjectDetection& face = front.face;
  MotFrameTracker& tracker = *front.tracker;
  vxa::mot_frame::PersonFaceInfo& info = front.info;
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

// A feature network whose raw feature is so short that the small term added
// to its squared length before the square root shows: every one of its 256
// values is 1e-4, so the scaled feature has the length
// sqrt(d / (d + 0.00001)) with d = 256e-8, about 0.45, not 1.
TEST(FrameFaceEngine, AShortRawFeatureKeepsTheAddedTermOfItsLength) {
  vxa_test::ScratchDir dir("mot-face-short");
  const auto detector = face_engine_support::EngineDetectorModel(dir.path());
  ASSERT_FALSE(detector.second.empty());
  const std::string script = dir.path() + "/short_feature.py";
  std::ofstream(script) << "import sys\n"
                           "import numpy as np\n"
                           "from onnx import TensorProto, helper, numpy_helper\n"
                           "w = numpy_helper.from_array(np.zeros((256, 3, 1, 1), np.float32), 'w')\n"
                           "b = numpy_helper.from_array(np.full(256, 1e-4, np.float32), 'b')\n"
                           "nodes = [helper.make_node('GlobalAveragePool', ['img'], ['g']),\n"
                           "         helper.make_node('Conv', ['g', 'w', 'b'], ['c'], kernel_shape=[1, 1]),\n"
                           "         helper.make_node('Flatten', ['c'], ['feat'])]\n"
                           "g = helper.make_graph(nodes, 'short',\n"
                           "    [helper.make_tensor_value_info('img', TensorProto.FLOAT, [1, 3, 112, 112])],\n"
                           "    [helper.make_tensor_value_info('feat', TensorProto.FLOAT, [1, 256])], initializer=[w, b])\n"
                           "m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 11)])\n"
                           "open(sys.argv[1], 'wb').write(m.SerializeToString())\n";
  const std::string onnx = dir.path() + "/short_feature.onnx";
  ASSERT_EQ(std::system((VEYRA_PYTHON " '" + script + "' '" + onnx + "'").c_str()), 0);
  const std::string feature_model = vxa_test::SealedModel(onnx, dir.path() + "/short_feature.mnn");
  FrontFace front;
  DescribeFrontFace(detector.second, feature_model, &front);
  if (HasFatalFailure()) return;
  const vxa::mot_frame::PersonFaceInfo& info = front.info;
  const cv::Mat& feat = info.face_feats[0];
  ASSERT_EQ(feat.cols, 256);
  const double d = 256 * 1e-4 * 1e-4;
  const double each = 1e-4 / std::sqrt(d + 0.00001);
  for (int i = 0; i < feat.cols; ++i) ASSERT_NEAR(feat.at<float>(0, i), each, 1e-6) << i;
  EXPECT_NEAR(cv::norm(feat), std::sqrt(d / (d + 0.00001)), 1e-5);
}

}  // namespace
