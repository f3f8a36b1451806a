/*
 * Copies the FEAR settings into the tracker's configuration and builds a new implementation from
 * them.
 */
#include "feartrack/fear_tracker.h"

#include <opencv2/core/mat.hpp>

#include "feartrack/fear_tracker_impl.h"
#include "trackerv2/algorithm_param.h"
#include "util/vxa_log.h"

namespace vxt {

FearTracker::FearTracker() : ImplTrackerAlgorithm("FearTracker") {}
FearTracker::~FearTracker() = default;

int FearTracker::ReadParam(const vxt::AlgorithmParam& param) {
  const FearTrackerParam& p = param.fear_param;
  config_.template_model = p.template_model;
  config_.track_model = p.track_model;
  config_.template_model_id = p.template_model_id;
  config_.track_model_id = p.track_model_id;
  config_.engine_type = p.engine_type;
  config_.penalty_k = p.penalty_k;
  config_.window_influence = p.window_influence;
  config_.lr = p.lr;
  // The new implementation takes the place of the former one even when its status is a failure.
  // The former kernel goes with it, so Init must be called again after ReadParam.
  impl_ = std::make_shared<FearTrackerImpl>(config_, static_cast<vxa::AIEngineType>(config_.engine_type));
  return impl_->status();
}

}  // namespace vxt
