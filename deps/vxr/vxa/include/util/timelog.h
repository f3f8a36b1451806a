#pragma once

#include <opencv2/core/utility.hpp>
#include <string>
#include <utility>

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

}  // namespace vxa
