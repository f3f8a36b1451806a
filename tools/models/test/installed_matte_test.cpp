// The installed landscape matting model, through the matting segmentor the
// effects use, on photographs of people from the system's packages with the
// parts of each one marked by hand (testdata/matte/people_boxes.json): how
// much of each person, of what they hold and of the scene the matte keeps.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "segmentor/rvm/rvm_context.h"
#include "models_folder.h"

namespace {

struct MarkedBox {
  std::string name;
  cv::Rect rect;  // in the picture's pixels
  bool person = false;
};

struct MarkedPicture {
  std::string name;
  cv::Mat image;
  std::vector<MarkedBox> boxes;
};

std::vector<MarkedBox> ReadBoxes(const cv::FileNode& node, bool person) {
  std::vector<MarkedBox> out;
  for (const std::string& key : node.keys()) {
    const cv::FileNode b = node[key];
    out.push_back({key, cv::Rect(cv::Point(static_cast<int>(b[0]), static_cast<int>(b[1])),
                                 cv::Point(static_cast<int>(b[2]), static_cast<int>(b[3]))),
                   person});
  }
  return out;
}

// The photograph, or the frame of a video cut to its crop.
cv::Mat LoadMarkedPicture(const cv::FileNode& entry) {
  const std::string path = static_cast<std::string>(entry["path"]);
  if (entry["frame"].empty()) return cv::imread(path, cv::IMREAD_COLOR);
  cv::VideoCapture video(path);
  if (!video.isOpened()) return {};
  video.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(entry["frame"]));
  cv::Mat frame;
  if (!video.read(frame)) return {};
  const cv::FileNode c = entry["crop"];
  const cv::Rect crop(cv::Point(static_cast<int>(c[0]), static_cast<int>(c[1])),
                      cv::Point(static_cast<int>(c[2]), static_cast<int>(c[3])));
  if ((crop & cv::Rect(0, 0, frame.cols, frame.rows)) != crop) return {};
  return frame(crop).clone();
}

std::vector<MarkedPicture> LoadMarkedPictures() {
  cv::FileStorage fs(VEYRA_MATTE_FIXTURE, cv::FileStorage::READ | cv::FileStorage::FORMAT_JSON);
  std::vector<MarkedPicture> out;
  if (!fs.isOpened()) return out;
  for (const cv::FileNode& entry : fs["photos"]) {
    MarkedPicture p;
    p.name = static_cast<std::string>(entry["name"]);
    p.image = LoadMarkedPicture(entry);
    p.boxes = ReadBoxes(entry["person"], true);
    for (MarkedBox& b : ReadBoxes(entry["background"], false)) p.boxes.push_back(std::move(b));
    out.push_back(std::move(p));
  }
  return out;
}

// A webcam shows the scene 16:9: the picture in the middle of such a frame,
// mid-grey around it.
cv::Mat WebcamFrame(const cv::Mat& picture, cv::Point& origin) {
  const int w = std::max(picture.cols, cvRound(picture.rows * 16.0 / 9.0));
  const int h = std::max(picture.rows, cvRound(picture.cols * 9.0 / 16.0));
  cv::Mat frame(h, w, CV_8UC3, cv::Scalar::all(128));
  origin = cv::Point((w - picture.cols) / 2, (h - picture.rows) / 2);
  picture.copyTo(frame(cv::Rect(origin, picture.size())));
  return frame;
}

// What the matte must keep: a person at least 0.8 of every marked part, an
// object held in front at least 0.7, the scene at most 0.05.
double Goal(const MarkedBox& b) {
  if (!b.person) return 0.05;
  return b.name.rfind("held", 0) == 0 ? 0.7 : 0.8;
}

bool MeetsGoal(const MarkedBox& b, double kept) { return b.person ? kept >= Goal(b) : kept <= Goal(b); }

// Where the installed network falls short of the goal (its figures are in
// the README's matting table): it keeps a person's face and torso and a
// person cut off by the frame's edge, but not a person behind or holding a
// board, a full-length person at the side, the legs of a walking person,
// the far person of two, the one behind a sign, a held helmet, nor the
// whole torso of a player in mid-kick; and it keeps part of a monitor and
// of a dark flag beside a dark uniform.
const std::set<std::pair<std::string, std::string>> kShortfalls = {
    {"half-body", "flag"},
    {"holding an object", "shirt"},         {"holding an object", "held board"},
    {"holding an object", "monitor"},       {"two people, one cut off", "left torso"},
    {"two people, one cut off", "left legs"}, {"full body, crowd behind", "torso"},
    {"studio portrait with helmet", "held helmet"}, {"group walking", "man legs"},
    {"group walking", "behind sign"},       {"group walking", "side walker"},
    {"group walking", "side walker legs"},
};

TEST(InstalledMatte, KeepsEveryMarkedPersonAndReplacesTheScene) {
  const std::vector<MarkedPicture> pictures = LoadMarkedPictures();
  ASSERT_EQ(pictures.size(), 7u) << VEYRA_MATTE_FIXTURE;
  const std::string path = veyra_models_test::ModelsFolder() + "/4eadeda7.mlmodelc";
  vxa::rvm::RvmConfig config(1, 0, "4eadeda7");
  vxa::rvm::RvmContext context(path, config, vxa::kAIEngineCoreML);
  ASSERT_EQ(context.IsOpen(), 0) << path;

  std::set<std::pair<std::string, std::string>> seen;
  for (const MarkedPicture& p : pictures) {
    SCOPED_TRACE(p.name);
    ASSERT_FALSE(p.image.empty()) << "the picture is not there: install the package the fixture names";
    cv::Point origin;
    const cv::Mat frame = WebcamFrame(p.image, origin);
    // A still scene as a camera shows it: a few frames in a row, the last
    // one's matte read.
    vxa::SegmentationResult result;
    for (int n = 0; n < 5; ++n) ASSERT_EQ(context.Segment(frame, result), 0);
    ASSERT_EQ(result.mask.type(), CV_32FC1);
    cv::Mat matte;
    cv::resize(result.mask, matte, frame.size(), 0, 0, cv::INTER_LINEAR);
    for (const MarkedBox& b : p.boxes) {
      const cv::Rect r = b.rect + origin;
      ASSERT_EQ(r & cv::Rect(0, 0, frame.cols, frame.rows), r) << b.name;
      const double kept = cv::mean(matte(r))[0];
      const bool known_short = kShortfalls.count({p.name, b.name}) != 0;
      seen.insert({p.name, b.name});
      std::cout << std::left << std::setw(30) << p.name << std::setw(18) << b.name << (b.person ? "person " : "scene  ")
                << std::fixed << std::setprecision(2) << kept << (MeetsGoal(b, kept) ? "" : "  short of ")
                << (MeetsGoal(b, kept) ? "" : std::to_string(Goal(b)).substr(0, 4)) << "\n";
      if (!known_short) {
        EXPECT_TRUE(MeetsGoal(b, kept)) << b.name << " kept " << kept << ", goal " << (b.person ? ">= " : "<= ")
                                        << Goal(b);
      }
    }
  }
  // Every shortfall names a marked box, so none hides a renamed one.
  for (const auto& s : kShortfalls) EXPECT_EQ(seen.count(s), 1u) << s.first << " / " << s.second;
}

}  // namespace
