#pragma once

#include <memory>
#include <opencv2/core/types.hpp>

#include "trackerv2/track_predictor_base.h"

namespace vxa {

class TrackPredictorFactory {
 public:
  enum TrackPredictorType : int {
    kNone = -1,
    kPnmWrap = 0,
    kBox3D = 1,
    kPnm = 2,
    kPnmWrapLowNoise = 3,
    kPnmLowNoise = 4,
    kPnmLowNoiseAdaptive = 5,
    kPnmLowNoiseScaled = 7,
  };

  // A predictor of `type` started on `box`; empty when the type names none.
  static std::shared_ptr<TrackPredictorBase> Create(const cv::Size& size, const cv::Rect_<double>& box, int type);
};

}  // namespace vxa
