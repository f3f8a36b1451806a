#pragma once

// Helpers of the tracking building-block tests: the scipy oracle run and
// detections in the record the trackers take.

#include <cstdlib>
#include <fstream>
#include <string>

#include "../../detector/test/det_test_support.h"
#include "detector/detector.h"

namespace trktest {

inline vxa::ObjectDetection Det(double x, double y, double w, double h, int class_id = 0,
                                const std::string& label = "person", float score = 0.9f) {
  vxa::ObjectDetection d;
  d.box = cv::Rect_<double>(x, y, w, h);
  d.class_id = class_id;
  d.label = label;
  d.score = score;
  return d;
}

inline void WriteDoubles(const std::string& path, const std::vector<double>& values) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
}

#ifdef VEYRA_TRACKERV2_TEST_DIR
// Runs the scipy oracle over `dir` with `args` (JSON text); true on success.
inline bool RunTrackerOracle(const std::string& dir, const std::string& args) {
  {
    std::ofstream f(dir + "/args.json");
    f << args;
  }
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_TRACKERV2_TEST_DIR + "/tracker_oracle.py '" + dir + "'";
  return std::system(cmd.c_str()) == 0;
}
#endif

}  // namespace trktest

#include <cmath>
#include <random>

namespace trktest {

struct GtBox {
  int frame;
  int id;
  cv::Rect_<double> box;
};

// A multi-target scene with exact ground truth: targets walk along known
// straight and sinusoidal paths, cross one another, are missed by the
// detector now and then (single frames and short runs) and false alarms
// appear; detected boxes carry pixel noise.
struct Scene {
  int width = 1280;
  int height = 720;
  std::vector<GtBox> truth;
  std::vector<std::vector<vxa::ObjectDetection>> detections;  // per frame
};

inline Scene MakeScene(int targets, int frames, unsigned seed, double miss_rate = 0.05, double fp_rate = 0.3) {
  Scene s;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  struct Path {
    double x0, y0, vx, vy, amp, period, w, h;
    int start, end, gap_at;
  };
  std::vector<Path> paths;
  for (int i = 0; i < targets; ++i) {
    Path p;
    p.w = 40 + 30 * u(rng);
    p.h = p.w * (1.8 + 0.6 * u(rng));
    // Half the targets walk right, half left, on lanes close enough to
    // cross with partial overlap.
    const bool right = i % 2 == 0;
    p.vx = (right ? 1 : -1) * (2.0 + 4.0 * u(rng));
    p.vy = (u(rng) - 0.5) * 1.0;
    p.x0 = right ? 40 + 500 * u(rng) : s.width - 40 - p.w - 500 * u(rng);
    p.y0 = 60 + (s.height - 200 - p.h) * (static_cast<double>(i / 2) / std::max(1, targets / 2)) + 20 * u(rng);
    p.amp = (i % 3 == 0) ? 15 + 20 * u(rng) : 0;
    p.period = 30 + 30 * u(rng);
    p.start = static_cast<int>(frames * 0.2 * u(rng));
    p.end = frames - static_cast<int>(frames * 0.2 * u(rng));
    p.gap_at = i % 4 == 1 ? p.start + (p.end - p.start) / 2 : -1;  // a three-frame miss
    paths.push_back(p);
  }
  s.detections.resize(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < targets; ++i) {
      const Path& p = paths[static_cast<size_t>(i)];
      if (f < p.start || f >= p.end) continue;
      const double t = f - p.start;
      cv::Rect_<double> b(p.x0 + p.vx * t, p.y0 + p.vy * t + p.amp * std::sin(2 * 3.14159265358979 * t / p.period),
                          p.w, p.h);
      if (b.x < -b.width / 2 || b.x + b.width / 2 > s.width) continue;  // walked out of the frame
      s.truth.push_back({f, i, b});
      const bool gap = p.gap_at >= 0 && f >= p.gap_at && f < p.gap_at + 3;
      if (gap || u(rng) < miss_rate) continue;
      s.detections[static_cast<size_t>(f)].push_back(Det(b.x + noise(rng), b.y + noise(rng), b.width + noise(rng),
                                                         b.height + noise(rng), 0, "person",
                                                         static_cast<float>(0.6 + 0.4 * u(rng))));
    }
    if (u(rng) < fp_rate) {
      const double w = 20 + 40 * u(rng);
      s.detections[static_cast<size_t>(f)].push_back(Det((s.width - w) * u(rng), (s.height - 2 * w) * u(rng), w,
                                                         2 * w, 0, "person",
                                                         static_cast<float>(0.3 + 0.5 * u(rng))));
    }
    std::shuffle(s.detections[static_cast<size_t>(f)].begin(), s.detections[static_cast<size_t>(f)].end(), rng);
  }
  return s;
}

#ifdef VEYRA_TRACKERV2_TEST_DIR
struct MotScore {
  double mota, idf1, switches, misses, false_positives;
};

// CLEAR MOT accuracy, IDF1, identity switches, misses and false positives
// of `hyp` against `truth`, from the scipy oracle; a failed oracle run
// gives scores no test accepts.
inline MotScore Score(const std::vector<GtBox>& truth, const std::vector<GtBox>& hyp) {
  dettest::TempDir dir;
  {
    std::ofstream gt(dir.path() + "/gt.txt");
    for (const auto& g : truth) gt << g.frame << ' ' << g.id << ' ' << g.box.x << ' ' << g.box.y << ' ' << g.box.width << ' ' << g.box.height << '\n';
    std::ofstream h(dir.path() + "/hyp.txt");
    for (const auto& g : hyp) h << g.frame << ' ' << g.id << ' ' << g.box.x << ' ' << g.box.y << ' ' << g.box.width << ' ' << g.box.height << '\n';
  }
  if (!RunTrackerOracle(dir.path(), "{\"mode\": \"mot\"}")) return {0, 0, 1e9, 1e9, 1e9};
  const auto v = dettest::ReadDoubles(dir.path() + "/mot.f64");
  if (v.size() != 5) return {0, 0, 1e9, 1e9, 1e9};
  return {v[0], v[1], v[2], v[3], v[4]};
}

inline MotScore Score(const Scene& scene, const std::vector<GtBox>& hyp) { return Score(scene.truth, hyp); }
#endif

}  // namespace trktest

