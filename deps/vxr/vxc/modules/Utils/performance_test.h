#pragma once

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "llog/llog.h"

namespace vxc {

// Scoped stage timer. Created disabled it costs one flag test per call and
// neither allocates nor reads the clock, so timed code keeps it in place.
// Labels are not copied: pass string literals.
class TimeLogger {
 public:
  TimeLogger(const char* file, const char* name, bool enabled) : enabled_(enabled) {
    if (!enabled_) return;
    file_ = file;
    name_ = name;
    labels_ = std::make_unique<std::vector<const char*>>();
    intervals_ = std::make_unique<std::vector<double>>();
    last_ = std::make_unique<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  }

  TimeLogger(const TimeLogger&) = delete;
  TimeLogger& operator=(const TimeLogger&) = delete;

  void Mark(const char* label) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    intervals_->push_back(ToMilliseconds(now - *last_));
    labels_->push_back(label);
    // Restart after the bookkeeping so that it is not counted in any interval.
    *last_ = std::chrono::steady_clock::now();
  }

  ~TimeLogger() {
    if (!enabled_) return;
    LLOGI << Report(file_, name_, *labels_, *intervals_);
  }

  // Milliseconds with microsecond resolution (truncated to whole microseconds).
  static double ToMilliseconds(std::chrono::nanoseconds elapsed) {
    return static_cast<double>(elapsed.count() / 1000) / 1000.0;
  }

  // "<file>: <name> total: <sum>, <label>: <ms>, ..." in mark order.
  static std::string Report(const std::string& file, const std::string& name,
                            const std::vector<const char*>& labels,
                            const std::vector<double>& intervals) {
    std::ostringstream marks;
    double total = 0;
    for (size_t i = 0; i < labels.size() && i < intervals.size(); ++i) {
      marks << ", " << labels[i] << ": " << intervals[i];
      total += intervals[i];
    }
    std::ostringstream line;
    line << file << ": " << name << " total: " << total << marks.str();
    return line.str();
  }

  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
  std::unique_ptr<std::vector<const char*>> labels_;
  std::unique_ptr<std::vector<double>> intervals_;
  std::string file_;
  std::string name_;
  std::unique_ptr<std::chrono::steady_clock::time_point> last_;
};

}  // namespace vxc
