#pragma once

#include <chrono>
#include <map>
#include <opencv2/core/utility.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "util/vxa_log.h"

namespace vxa {

// Times a stretch of code into the vision log: construction starts the
// clock. toc() returns the milliseconds since and logs them with the label;
// Toc(stage) does the same for one named stage of a longer job, unless the
// timer is muted. Neither restarts the clock: Restart() does.
class TimeLog {
 public:
  explicit TimeLog(std::string label) : start_(Now()), label_(std::move(label)) {}

  double toc() const {
    const double ms = Elapsed();
    if (g_log_level >= 3) {
      log_internal::Emit("timelog", "toc", 62, crv::kInfo, AnalyzeLogFunc("%s: %fms", label_.c_str(), ms));
    }
    return ms;
  }

  double Toc(const std::string& stage) const {
    const double ms = Elapsed();
    if (!mute_ && g_log_level >= 3) {
      log_internal::Emit("timelog", "Toc", 32, crv::kInfo,
                         AnalyzeLogFunc("#%s#%stime : %fms", label_.c_str(), stage.c_str(), ms));
    }
    return ms;
  }

  void Restart() { start_ = Now(); }
  void set_mute(bool mute) { mute_ = mute; }
  bool mute() const { return mute_; }
  const std::string& name() const { return label_; }

 private:
  static double Now() { return static_cast<double>(cv::getTickCount()); }
  double Elapsed() const { return (Now() - start_) * 1000.0 / cv::getTickFrequency(); }

  double start_;
  std::string label_;
  bool mute_ = false;
};

// A step timer: each Mark records the milliseconds since the previous
// mark (or construction) under a label; PrintMap writes every label's
// values and their total as one verbose log line.
class Timer {
 public:
  Timer() : start_(std::chrono::steady_clock::now()) {}

  void Mark(const std::string& label) {
    const auto now = std::chrono::steady_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count() / 1000;
    marks_[label].push_back(static_cast<double>(us) / 1000.0);
    start_ = now;
  }
  void Reset() { start_ = std::chrono::steady_clock::now(); }

  std::string Text(const std::string& name) const {
    std::ostringstream out;
    double total = 0;
    for (const auto& [label, values] : marks_) {
      out << label << ":";
      for (double v : values) {
        out << v << " ";
        total += v;
      }
      out << "ms\n";
    }
    out << name << " all cost: " << total << " ms";
    return out.str();
  }
  void PrintMap(const std::string& name) const {
    log_internal::Emit("timelog", "PrintMap", 0, crv::kVerbose, AnalyzeLogFunc("%s", Text(name).c_str()));
  }
  const std::map<std::string, std::vector<double>>& marks() const { return marks_; }

 private:
  std::chrono::steady_clock::time_point start_;
  std::map<std::string, std::vector<double>> marks_;
};

}  // namespace vxa
