#pragma once

// The multi-person trackers on the made scenes: the hand-marked head of
// each person, and a detector that plays per-frame detections of a scene.

#include <opencv2/core.hpp>
#include <random>
#include <utility>
#include <vector>

#include "mot_scene.h"
#include "trackerv2/box_util.h"

namespace mpscene {

// The hand-marked head of each sprite of the made scenes, in the sprite.
inline cv::Rect2d SpriteHead(int sprite) {
  switch (sprite) {
    case 0: return {132, 0, 150, 170};  // the astronaut
    case 1: return {55, 35, 105, 135};  // the cameraman
    case 2: return {18, 0, 150, 170};   // her mirrored look-alike
    default: return {90, 35, 105, 135};  // his mirrored double
  }
}

// The head of `person` when its box is `b`.
inline cv::Rect2d HeadOf(const motscene::Scene& scene, int person, const cv::Rect2d& b) {
  const int sprite = scene.people[static_cast<size_t>(person)].sprite;
  const cv::Rect2d h = SpriteHead(sprite);
  const double s = b.width / scene.sprites[static_cast<size_t>(sprite)].cols;
  return {b.x + h.x * s, b.y + h.y * s, h.width * s, h.height * s};
}

// The scene's person detections of every frame (known boxes with noise,
// misses and false alarms), with pose landmarks placed about the
// hand-marked head of the person each one shows (with pixel noise drawn
// from `seed`); false alarms come without landmarks.
inline std::vector<std::vector<vxa::ObjectDetection>> PosedPersons(const motscene::Scene& scene, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.5);
  std::vector<std::vector<vxa::ObjectDetection>> frames;
  for (int f = 0; f < scene.frames; ++f) {
    std::vector<vxa::ObjectDetection> posed;
    for (vxa::ObjectDetection d : scene.detections[static_cast<size_t>(f)]) {
      for (const auto& g : scene.truth) {
        if (g.frame != f || vxa::BoxUtil::IOU(g.box, d.box) < 0.5) continue;
        const cv::Rect2d h = HeadOf(scene, g.id, g.box);
        const float half = static_cast<float>(h.width / 2.42);
        // One draw a line (the same scene from every compiler), in the order
        // the scenes were first made in.
        const double dy = noise(rng);
        const double dx = noise(rng);
        const cv::Point2f c(static_cast<float>(h.x + h.width / 2 + dx),
                            static_cast<float>(h.y + h.height / 2 + 0.18 * h.width + dy));
        const float by = static_cast<float>(h.y + h.height + 8);
        d.keypoints = {c, c, c, c - cv::Point2f(half, 0), c + cv::Point2f(half, 0),
                       {static_cast<float>(h.x - 8), by}, {static_cast<float>(h.x + h.width + 8), by}};
        d.keypoint_scores.assign(7, 0.9f);
      }
      posed.push_back(d);
    }
    frames.push_back(posed);
  }
  return frames;
}

// Plays the detections of the current frame (`frame`). Given a crop of the
// frame it answers in the crop's coordinates, with the detections whose
// centre lies inside it.
class PlayedDetector : public vxa::Detector {
 public:
  explicit PlayedDetector(std::vector<std::vector<vxa::ObjectDetection>> frames) : frames_(std::move(frames)) {}
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& out, bool) override {
    cv::Size whole;
    cv::Point at;
    image.locateROI(whole, at);
    const cv::Rect2d crop(at.x, at.y, image.cols, image.rows);
    out.clear();
    ++calls;
    if (frame < 0 || static_cast<size_t>(frame) >= frames_.size()) return 0;
    for (vxa::ObjectDetection d : frames_[static_cast<size_t>(frame)]) {
      if (!crop.contains(cv::Point2d(d.box.x + d.box.width / 2, d.box.y + d.box.height / 2))) continue;
      d.box.x -= at.x;
      d.box.y -= at.y;
      for (cv::Point2f& k : d.keypoints) k -= cv::Point2f(static_cast<float>(at.x), static_cast<float>(at.y));
      out.push_back(d);
    }
    last_crop = crop;
    return 0;
  }
  int frame = 0;
  int calls = 0;
  cv::Rect2d last_crop;

 private:
  std::vector<std::vector<vxa::ObjectDetection>> frames_;
};

}  // namespace mpscene
