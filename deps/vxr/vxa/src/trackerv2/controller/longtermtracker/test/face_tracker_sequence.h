// Made sequences of two real people for the face trackers: the astronaut's
// and Grace Hopper's heads, cut from their photographs, move over a real
// background along known paths. Faces come from the installed trained face
// network, heads from the same network's faces widened to the head, and the
// face features and landmarks from the installed networks of the face
// engine.
#pragma once

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>
#include "../../failure_recovery/test/covered_sequences.h"
#include "application/face_recognition/face_engine/face_engine.h"
#include "detector/detector.h"
#include "detector/yolov8_detector/camera/detector_config.h"
#include "detector/yolov8_detector/camera/yolov8_detector_context.h"
#include "face_engine_support.h"
#include "made_sequences.h"
#include "models_folder.h"
#include "scratch_dir.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/tvk_face_tracker.h"

namespace facesequence {

using madeseq::kData;
using madeseq::OtbScores;
using madeseq::Report;
using madeseq::RunOpenCv;
using madeseq::Sequence;

inline const char* const kHopperPhoto = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

// The faces of the trained face network, widened to the whole head: the
// head detector of these sequences.
class HeadsFromFaces : public vxa::Detector {
 public:
  static cv::Rect_<double> HeadOfFace(const cv::Rect_<double>& b) {
    return {b.x - 0.25 * b.width, b.y - 0.45 * b.height, 1.5 * b.width, 1.65 * b.height};
  }
  explicit HeadsFromFaces(std::shared_ptr<vxa::Detector> faces) : faces_(std::move(faces)) {}
  int IsOpen() const override { return faces_->IsOpen(); }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool nms) override {
    std::vector<vxa::ObjectDetection> faces;
    const int r = faces_->Detect(image, faces, nms);
    if (r != 0) return r;
    for (vxa::ObjectDetection f : faces) {
      f.box = HeadOfFace(f.box);
      f.class_id = 0;
      f.label = "head";
      f.keypoints.clear();
      f.keypoint_scores.clear();
      detections.push_back(f);
    }
    return 0;
  }

 private:
  std::shared_ptr<vxa::Detector> faces_;
};

// The two heads' positions over the frames, and whether each is shown.
struct Placement {
  cv::Point centre;
  bool shown = true;
};

struct TwoHeads {
  Sequence target;               // frames and the astronaut's head
  std::vector<cv::Rect_<double>> other;  // Hopper's head (empty when not shown)
};

class FaceTrackerSequence : public testing::Test {
 protected:
  void SetUp() override {
    models_ = veyra_models_test::ModelsFolder();
    if (!std::ifstream(models_ + "/abcd1234.mnn").good() || !std::ifstream(models_ + "/feature_face112.mnn").good() ||
        !std::ifstream(models_ + "/face_landmarks98.mnn").good())
      GTEST_FAIL() << "no installed face networks in " << models_;
    const vxa::camera::Yolov8DetectionConfig config(vxa::camera::kFace, "abcd1234");
    faces_ = std::make_shared<coverseq::OncePerFrameDetector>(
        std::make_shared<vxa::camera::Yolov8DetectorContext>(models_ + "/abcd1234.mnn", config, vxa::kAIEngineMNN));
    ASSERT_EQ(faces_->IsOpen(), 0);
    const auto detector = face_engine_support::EngineDetectorModel(dir_.path());
    ASSERT_FALSE(detector.second.empty());
    vxa::face_recognition::FaceRecognitionConfig settings(detector.second, models_ + "/feature_face112.mnn",
                                                          models_ + "/face_landmarks98.mnn");
    engine_ = std::make_shared<vxa::face_recognition::FaceEngine>(settings, vxa::kAIEngineMNN, vxa::kAIEngineMNN);
    ASSERT_EQ(engine_->IsOpen(), 0);

    const cv::Mat astronaut = cv::imread(std::string(kData) + "astronaut.png");
    const cv::Mat hopper = cv::imread(kHopperPhoto);
    background_ = cv::imread(std::string(kData) + "motorcycle_right.png");
    ASSERT_FALSE(astronaut.empty());
    ASSERT_FALSE(hopper.empty());
    ASSERT_FALSE(background_.empty());
    cv::resize(background_, background_, cv::Size(640, 480));
    // Each head as the photograph shows it, hair and chin included.
    cv::resize(astronaut(cv::Rect(140, 14, 170, 200)), astronaut_head_, cv::Size(136, 160), 0, 0, cv::INTER_AREA);
    cv::resize(hopper(cv::Rect(150, 40, 220, 260)), hopper_head_, cv::Size(136, 160), 0, 0, cv::INTER_AREA);
  }

  // Pastes the heads at their places; Hopper is drawn last, in front.
  TwoHeads Make(const std::vector<Placement>& astronaut, const std::vector<Placement>& hopper) const {
    TwoHeads out;
    const cv::Rect frame_rect(0, 0, background_.cols, background_.rows);
    auto paste = [&](cv::Mat& frame, const cv::Mat& head, const Placement& p) {
      const cv::Rect at(p.centre.x - head.cols / 2, p.centre.y - head.rows / 2, head.cols, head.rows);
      const cv::Rect inside = at & frame_rect;
      if (!p.shown || inside.area() == 0) return cv::Rect_<double>();
      head(cv::Rect(inside.x - at.x, inside.y - at.y, inside.width, inside.height)).copyTo(frame(inside));
      return cv::Rect_<double>(inside);
    };
    for (size_t f = 0; f < astronaut.size(); ++f) {
      cv::Mat frame = background_.clone();
      out.target.truth.push_back(paste(frame, astronaut_head_, astronaut[f]));
      out.other.push_back(paste(frame, hopper_head_, hopper[f]));
      out.target.frames.push_back(frame);
    }
    return out;
  }

  std::unique_ptr<vxa::TvkFaceTracker> MakeTracker() {
    auto tracker = std::make_unique<vxa::TvkFaceTracker>(nullptr);
    tracker->SetModels(std::make_shared<HeadsFromFaces>(faces_), faces_, engine_);
    return tracker;
  }

  // The trained network's face inside the truth head of the first frame.
  cv::Rect_<double> FirstFace(const TwoHeads& s) const {
    std::vector<vxa::ObjectDetection> faces;
    EXPECT_EQ(faces_->Detect(s.target.frames[0], faces, true), 0);
    for (const auto& f : faces)
      if ((f.box & s.target.truth[0]).area() > 0.9 * f.box.area()) return f.box;
    return {};
  }

  // Whose head the box is on: 0 the astronaut's, 1 Hopper's, -1 neither.
  static int Whose(const TwoHeads& s, size_t f, const cv::Rect_<double>& box) {
    const double a = s.target.truth[f].area() > 0 ? vxa::BoxUtil::IOU(box, s.target.truth[f]) : 0.0;
    const double h = s.other[f].area() > 0 ? vxa::BoxUtil::IOU(box, s.other[f]) : 0.0;
    if (a < 0.3 && h < 0.3) return -1;
    return a >= h ? 0 : 1;
  }

  std::string models_;
  vxa_test::ScratchDir dir_{"face-tracker"};
  std::shared_ptr<vxa::Detector> faces_;
  std::shared_ptr<vxa::face_recognition::FaceEngine> engine_;
  cv::Mat background_, astronaut_head_, hopper_head_;
};

}  // namespace facesequence
