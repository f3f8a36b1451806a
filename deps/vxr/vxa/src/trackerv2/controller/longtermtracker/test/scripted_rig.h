#pragma once

// The long-term trackers driven by a scripted algorithm on the first frame
// of the covered-lens sequence: each step hands the tracker that frame (or
// another) with the confidence the test chose for it.

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "covered_sequences.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/tracker_algorithm.h"

namespace lttest {

// An algorithm whose confidence the test scripts frame by frame: it moves
// the box it is given one pixel right, fails the next step on request, and
// records the boxes it was asked about and the parameters it was handed.
class ScriptedAlgorithm : public vxa::TrackerAlgorithm {
 public:
  explicit ScriptedAlgorithm(float first_score) : next_score(first_score) {}
  int Init(const cv::Mat&, const cv::Rect_<double>&) override { return 0; }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    asked.push_back(box);
    if (fail_next) {
      fail_next = false;
      return 34;
    }
    result = cv::Rect_<double>(box.x + 1, box.y, box.width, box.height);
    score = next_score;
    return 0;
  }
  int ReadParam(const vxt::AlgorithmParam& p) override {
    param = p;
    ++reads;
    return 0;
  }

  float next_score;
  bool fail_next = false;
  vxt::AlgorithmParam param;
  int reads = 0;
  std::vector<cv::Rect_<double>> asked;
};

// A tracker over an `Algorithm` made of `args`, with the sequence's first
// frame and first true box.
template <typename Tracker, typename Algorithm>
struct ScriptedRig {
  template <typename... Args>
  explicit ScriptedRig(Args... args) : algorithm(std::make_shared<Algorithm>(args...)), tracker(algorithm) {
    sequence = coverseq::MakeCoveredSequence(coverseq::Cover::kCoveredLens);
    frame = sequence.frames[0];
    box = sequence.truth[0];
  }
  // One update at `ts` whose algorithm confidence is `conf`, on a copy of
  // `image` (a tracker may draw onto the frame it is given); the copy is
  // kept as `last_view`.
  int Step(long long ts, float conf, const cv::Mat& image) {
    algorithm->next_score = conf;
    last_view = image.clone();
    return tracker.Update(last_view, ts, box);
  }

  std::shared_ptr<Algorithm> algorithm;
  Tracker tracker;
  coverseq::CoveredSequence sequence;
  cv::Mat frame, black, last_view;
  cv::Rect_<double> box;
};

}  // namespace lttest
