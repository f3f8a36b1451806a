#pragma once

// Score utilities of the front-end handlers: sampled scores spread over
// every frame, the border of a video's sampled range, and the person
// detector's preprocessing with its per-frame cache. The box, mask,
// weighting and smoothing helpers the analysis modules share come with
// the front end's score utilities, included here.

#include <cstdint>
#include <map>

#include <opencv2/core/mat.hpp>

#include "Utils/camfx_api.h"
#include "application/autoeditor_v3/frontend/handler/autoeditor_v3_types.h"
#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "detector/mmdetection/configs/config.h"

namespace vxa {
namespace autoeditor_v3 {
namespace frontend {

// full.interp_scores: the sampled scores times 10, spread linearly over
// frames 0 to frame_count - 1; full.smooth_scores: the same after a median
// of seconds x rate samples (odd) when `smooth`, else a copy.
CAMFX_API void GetScore(FullModuleItem& full, const SampledModuleItem& sampled, int frame_count, float seconds,
                        float rate, bool smooth);
// Zeroes both lists before the first and after the last sampled frame; a
// list shorter than frame_count is written up to its own end.
CAMFX_API void HandleBorder(FullModuleItem& full, const SampledModuleItem& sampled, int frame_count);

// The person detector's input: 640 x 640, planar float, ImageNet mean and
// deviation with the source's first channel taken as blue.
class CAMFX_API DetPreprocess {
 public:
  DetPreprocess();
  // 0, 2 for an empty source, 3 for a source without three channels, else
  // the resize's status.
  int32_t Run(cv::Mat& dst, const cv::Mat& src);

  mmdet::ModelExtraInfo model_extra_info;
  int32_t width = 0;
  int32_t height = 0;
  bool option_a = true;
  bool option_b = true;
};

// The preprocessed frame from the cache, made and kept on first use (empty
// when the frame cannot be preprocessed).
CAMFX_API void GetPreproMat(cv::Mat& out, std::map<int32_t, cv::Mat>& cache, const FrameBuffer& frame);
// Drops the cached frames more than eight seconds before `frame`.
CAMFX_API void RemoveOldFromMap(FrontendResult& result, const FrameBuffer& frame);

}  // namespace frontend
}  // namespace autoeditor_v3
}  // namespace vxa
