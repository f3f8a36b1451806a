#include "trackerv2/track_predictor_factory.h"

#include "trackerv2/box_kf_tracker_3d.h"
#include "trackerv2/box_kf_tracker_pnm.h"

namespace vxa {

std::shared_ptr<TrackPredictorBase> TrackPredictorFactory::Create(const cv::Size& size, const cv::Rect_<double>& box,
                                                                  int type) {
  std::shared_ptr<TrackPredictorBase> predictor;
  auto pnm = [&size](int wrap_width, bool low_noise, bool adaptive) {
    auto p = std::make_shared<BoxKFTrackerPNM>(size, wrap_width, adaptive);
    p->SetSystemDefaultParam(low_noise);
    return p;
  };
  switch (type) {
    case kPnmWrap:
      predictor = pnm(size.width, false, false);
      break;
    case kBox3D:
      predictor = std::make_shared<BoxKFTracker3D>(size);
      break;
    case kPnm:
      predictor = pnm(0, false, false);
      break;
    case kPnmWrapLowNoise:
      predictor = pnm(size.width, true, false);
      break;
    case kPnmLowNoise:
      predictor = pnm(0, true, false);
      break;
    case kPnmLowNoiseAdaptive:
      predictor = pnm(0, true, true);
      break;
    case kPnmLowNoiseScaled: {
      // The scaled variant keeps a unit transition: a centre gain of 100 on
      // the diagonal would multiply the position by 100 every frame and send
      // the box off the frame after one prediction.
      auto p = pnm(0, true, false);
      p->ResetParam(1, 1, 1, 1);
      predictor = p;
      break;
    }
    default:
      return predictor;
  }
  predictor->Reset(box);
  return predictor;
}

}  // namespace vxa
