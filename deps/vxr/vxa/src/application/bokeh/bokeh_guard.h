#pragma once

#include <exception>
#include <opencv2/core.hpp>

#include "application/bokeh/blur_config.h"
#include "util/vxa_log.h"

namespace vxa {
namespace bokeh {
namespace detail {

// Runs `work` (returning an int status) and turns an exception of the matrix
// library, or any other, into kBokehMatrixFailure, logged here: the bokeh
// interfaces pass no exception to their callers.
template <typename Work>
int BokehGuarded(const char* operation, const Work& work) {
  try {
    return work();
  } catch (const cv::Exception& e) {
    VXA_LOGE("%s failed in the matrix library: %s\n", operation, e.what());
  } catch (const std::exception& e) {
    VXA_LOGE("%s failed: %s\n", operation, e.what());
  }
  return kBokehMatrixFailure;
}

}  // namespace detail
}  // namespace bokeh
}  // namespace vxa
