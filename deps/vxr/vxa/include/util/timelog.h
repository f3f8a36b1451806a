#pragma once

#include <opencv2/core/utility.hpp>
#include <string>
#include <utility>

#include "util/vxa_log.h"

namespace vxa {

// Times a stretch of code into the vision log: construction starts the
// clock, toc() returns the milliseconds since and logs them with the label.
class TimeLog {
 public:
  explicit TimeLog(std::string label) : start_(static_cast<double>(cv::getTickCount())), label_(std::move(label)) {}

  double toc() const {
    const double ms = (static_cast<double>(cv::getTickCount()) - start_) * 1000.0 / cv::getTickFrequency();
    if (g_log_level >= 3) {
      log_internal::Emit("timelog", "toc", 62, crv::kInfo, AnalyzeLogFunc("%s: %fms", label_.c_str(), ms));
    }
    return ms;
  }

 private:
  double start_;
  std::string label_;
};

}  // namespace vxa
