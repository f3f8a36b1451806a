/*
 * Runs two sub-modules as one unit, the second holding a raw pointer to the first that InitModule
 * hands over. RunModule passes the same frames and record to both, detector first, and stops at
 * the first non-zero code.
 */
#include "application/dynamic_ae/modules/merge_det_emotion.h"

#include "application/dynamic_ae/modules/emotion.h"
#include "application/dynamic_ae/modules/merged_det.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

MergeDetAndEmotion::MergeDetAndEmotion() = default;

MergeDetAndEmotion::~MergeDetAndEmotion() {
  emotion_.reset();
  merge_det_.reset();
}

int MergeDetAndEmotion::InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) {
  auto detector = std::make_unique<MergedDetect>();
  const int det_code = detector->InitModule(params, info);
  if (det_code != 0) return det_code;
  auto emotion = std::make_unique<Emotion>();
  const int code = emotion->InitModule(params, info);
  // The raw pointer stays valid after the move below, since moving a unique_ptr does not move the
  // object it owns.
  emotion->SetMergedDet(detector.get());
  emotion_.reset();  // it may point at the detector about to go
  merge_det_ = std::move(detector);
  emotion_ = std::move(emotion);
  return code;
}

int MergeDetAndEmotion::RunModule(int frame_id, const std::vector<FrameItem>& frames,
                                  cvflow::AutoEditorFrontendResult& record) {
  if (!merge_det_) {
    VXA_LOGE("Init MergeDetAndEmotion failed, merge_det_ is nullptr");
    return 702;  // missing part
  }
  if (!emotion_) {
    VXA_LOGE("Init MergeDetAndEmotion failed, emotion_ is nullptr");
    return 702;  // missing part
  }
  // A failed detection ends the run here, so the emotion module never works on faces left from an
  // earlier frame.
  const int code = merge_det_->RunModule(frame_id, frames, record);
  if (code != 0) return code;
  return emotion_->RunModule(frame_id, frames, record);
}

}  // namespace dynamic_ae
}  // namespace vxa
