#pragma once

// OpenCV's CSRT over the long made sequence, the baseline the long-term
// trackers are measured against. Several tests of two programs compare with
// it, and a run costs some fifteen to twenty seconds on two cores. The run
// is deterministic, so it is made once per program and kept in the build
// folder for the other program, under a name that holds a hash of every
// frame, the first box and OpenCV's version: a changed sequence or library
// makes a new run.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <opencv2/core/utility.hpp>
#include <opencv2/tracking.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../../failure_recovery/test/covered_sequences.h"
#include "made_sequences.h"

namespace coverseq {

// The file that keeps the CSRT run over `s`, named by everything the run
// depends on.
inline std::string LongSequenceCsrtFile(const LongSequence& s) {
  size_t key = std::hash<std::string_view>{}(cv::getVersionString());
  for (const cv::Mat& f : s.frames) key = key * 1000003u ^ PixelsKey(f);
  const cv::Rect_<double>& b = s.truth[0];
  std::ostringstream name;
  name << VEYRA_LONG_SEQUENCE_CSRT_DIR << "/long_sequence_csrt_" << std::hex << key << std::dec << '_'
       << s.frames.size() << '_' << b.x << '_' << b.y << '_' << b.width << '_' << b.height << ".txt";
  return name.str();
}

// The kept run: one box a frame (CSRT's boxes are whole pixels; an empty one
// is a frame it lost). False when there is none or it is not whole.
inline bool ReadLongSequenceCsrt(const std::string& path, size_t frames, std::vector<cv::Rect_<double>>* boxes) {
  std::ifstream in(path);
  std::vector<cv::Rect_<double>> read;
  int x, y, w, h;
  while (in >> x >> y >> w >> h) read.emplace_back(x, y, w, h);
  if (read.size() != frames) return false;
  *boxes = std::move(read);
  return true;
}

// Written under a name of its own and renamed, so that a program running
// side by side reads either no file or a whole one.
inline void WriteLongSequenceCsrt(const std::string& path, const std::vector<cv::Rect_<double>>& boxes) {
  const std::string part = path + "." + std::to_string(::getpid());
  {
    std::ofstream out(part);
    for (const cv::Rect_<double>& b : boxes)
      out << static_cast<int>(b.x) << ' ' << static_cast<int>(b.y) << ' ' << static_cast<int>(b.width) << ' '
          << static_cast<int>(b.height) << '\n';
    if (!out.flush()) {
      std::remove(part.c_str());
      return;
    }
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) std::remove(part.c_str());
}

inline const std::vector<cv::Rect_<double>>& LongSequenceCsrt(const LongSequence& s) {
  static std::vector<cv::Rect_<double>> boxes;
  static size_t made_for = 0;
  if (s.frames.empty()) {
    static const std::vector<cv::Rect_<double>> none;
    return none;
  }
  const size_t key = PixelsKey(s.frames.front()) ^ PixelsKey(s.frames.back()) ^ s.frames.size();
  if (boxes.empty() || made_for != key) {
    const std::string kept = LongSequenceCsrtFile(s);
    if (!ReadLongSequenceCsrt(kept, s.frames.size(), &boxes)) {
      boxes.assign(1, s.truth[0]);
      cv::Ptr<cv::Tracker> t = cv::TrackerCSRT::create();
      t->init(s.frames[0], cv::Rect(s.truth[0]));
      for (size_t f = 1; f < s.frames.size(); ++f) {
        cv::Rect r;
        boxes.push_back(t->update(s.frames[f], r) ? cv::Rect_<double>(r) : cv::Rect_<double>());
      }
      WriteLongSequenceCsrt(kept, boxes);
    }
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
