#pragma once

// OpenCV's CSRT over the long made sequence, the baseline the long-term
// trackers are measured against. Several tests of two programs compare with
// it, and a run costs some fifteen to twenty seconds on two cores: it is
// read once per program from the kept runs, or made once and kept
// (peer_runs.h).

#include <vector>

#include "../../failure_recovery/test/covered_sequences.h"
#include "made_sequences.h"

namespace coverseq {

inline const std::vector<cv::Rect_<double>>& LongSequenceCsrt(const LongSequence& s) {
  static std::vector<cv::Rect_<double>> boxes;
  static size_t made_for = 0;
  if (s.frames.empty()) {
    static const std::vector<cv::Rect_<double>> none;
    return none;
  }
  const size_t key = PixelsKey(s.frames.front()) ^ PixelsKey(s.frames.back()) ^ s.frames.size();
  if (boxes.empty() || made_for != key) {
    boxes = peerruns::Run<cv::TrackerCSRT>(s.frames, s.truth[0]);
    made_for = key;
  }
  return boxes;
}

// How a run over `s` went: the share of the visible frames tracked (the
// run's box overlaps the truth by half; an empty box is a frame the
// tracker did not claim), and for each reappearance (`s.shown_from`) the
// frames to the first tracked one, -1 for never.
struct LongSequenceMeasure {
  double tracked = 0;
  std::vector<int> recovery;
};

inline LongSequenceMeasure MeasureLongSequence(const LongSequence& s, const std::vector<cv::Rect_<double>>& run) {
  LongSequenceMeasure m;
  std::vector<bool> hit(s.frames.size());
  int visible = 0, tracked = 0;
  for (size_t f = 0; f < s.frames.size() && f < run.size(); ++f) {
    const double inter = (run[f] & s.truth[f]).area();
    const double uni = run[f].area() + s.truth[f].area() - inter;
    hit[f] = s.visible[f] && uni > 0 && inter / uni >= 0.5;
    tracked += hit[f];
  }
  for (size_t f = 0; f < s.frames.size(); ++f) visible += s.visible[f];
  for (int from : s.shown_from) {
    size_t f = static_cast<size_t>(from);
    while (f < hit.size() && !hit[f]) ++f;
    m.recovery.push_back(f < hit.size() ? static_cast<int>(f) - from : -1);
  }
  m.tracked = visible > 0 ? static_cast<double>(tracked) / visible : 0;
  return m;
}

// The OTB success and precision (madeseq::OtbScores) of `ours`, then of
// `csrt`, over the frames of `s` in which the target can be seen.
inline std::vector<double> OtbWhereSeen(const LongSequence& s, const std::vector<cv::Rect_<double>>& ours,
                                        const std::vector<cv::Rect_<double>>& csrt) {
  madeseq::Sequence seen;
  std::vector<cv::Rect_<double>> ours_seen, csrt_seen;
  for (size_t f = 0; f < s.frames.size(); ++f) {
    if (!s.visible[f]) continue;
    seen.truth.push_back(s.truth[f]);
    ours_seen.push_back(ours[f]);
    csrt_seen.push_back(csrt[f]);
  }
  return madeseq::OtbScores(seen, {ours_seen, csrt_seen});
}

}  // namespace coverseq
