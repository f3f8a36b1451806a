/*
 * Scores single frames with a two-class model and spreads the sampled scores over the video.
 * InitModule must run first: it settles the input layout and opens the classifier that the frame
 * overload of RunModule needs. That overload preprocesses the image, classifies it and fills the
 * record only when exactly two results come back. GetFullModuleInfo works later on the collected
 * samples and does not touch the classifier.
 */
#include "application/dynamic_ae/modules/pano_dewaste.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/modules/classifier_module.h"
#include "application/dynamic_ae/utils/module_util.h"
#include "util/image_process/pil_resize.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {
constexpr size_t kPanoDewasteModelItem = 15;
}  // namespace

// Any failure, the resize included, comes back as an empty Mat, which RunModule turns into code 2
// without calling the classifier.
cv::Mat PreProess(const cv::Mat& image, bool planar) {
  if (image.empty() || image.type() != CV_8UC3) return cv::Mat();
  cv::Mat rgb, resized, input;
  cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
  PILResize resize;
  if (resize.ImplResize(rgb, cv::Size(224, 224), resized) != 0) return cv::Mat();
  resized.convertTo(input, CV_32FC3, 1.0 / 255.0);
  if (planar) ChangeMatLayout(input, input, 0);
  return input;
}

float GetPanoDewasteScore(const std::vector<ClassificationResult>& results) {
  if (results.size() != 2) {
    VXA_LOGE("DynamicAE: pano_dewaste classify error, wrong result size, size = %d",
             static_cast<int>(results.size()));
    return 0.0f;
  }
  // Only a strictly lower first score gives 0: 0.4 against 0.6 is 0, while a tie at 0.5 is 10.
  return results[0].score < results[1].score ? 0.0f : 10.0f;
}

PanoDewaste::PanoDewaste() = default;

PanoDewaste::~PanoDewaste() {
  config_.reset();
  classifier_.reset();
}

int PanoDewaste::InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) {
  // The position is used without a size check here, so the model set must hold at least 16 items.
  const ModelInfoItem& item = info.items[kPanoDewasteModelItem];
  if (static_cast<int>(item.engine) == 4) change_layout_ = false;
  const int status = OpenModuleClassifier(vxa::kPanoDewaste, item, params, config_, classifier_);
  if (status != 0) VXA_LOGE("DynamicAE: pano_dewaste classifier fail");
  return status;
}

int PanoDewaste::RunModule(const FrontendInputInfo& /*input*/) { return 708; }

int PanoDewaste::RunModule(const FrontendInputInfo& /*input*/, SampledModuleInfo& /*info*/) { return 708; }

int PanoDewaste::RunModule(int frame_id, const std::vector<FrameItem>& frames,
                           cvflow::AutoEditorFrontendResult& record) {
  // Cleared before the first check, so every early return leaves the record marked as not valid.
  record.pano_dewaste.valid = false;
  if (frames.size() != 1) {
    VXA_LOGE("DynamicAE: frames size is not 1");
    return 700;
  }
  if (!classifier_) return 702;
  const cv::Mat input = PreProess(frames[0].image, change_layout_);
  std::vector<ClassificationResult> results;
  const int code = input.empty() ? 2 : classifier_->Classify(input, results, 5);
  if (code != 0) {
    VXA_LOGE("DynamicAE: pano_dewaste classify error");
    return code;
  }
  // Checked here although GetPanoDewasteScore checks too: its 0 for a wrong count would look like
  // a genuine low score, whereas 708 reports the failure.
  if (results.size() != 2) {
    VXA_LOGE("DynamicAE: pano_dewaste classify error, wrong result size, size = %d",
             static_cast<int>(results.size()));
    return 708;
  }
  record.pano_dewaste.valid = true;
  record.pano_dewaste.score = GetPanoDewasteScore(results);
  record.pano_dewaste.frame_id = frame_id;
  return 0;
}

int PanoDewaste::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  const float w = sample_fps / static_cast<float>(std::max(1, module_config_.pano_dewaste_interval));
  const int frames = info.video_info.frame_count;
  const std::vector<int32_t>& ids = info.pano_dewaste.frame_ids;
  const std::vector<float>& s = info.pano_dewaste.scores;
  full.pano_dewaste.ori_score = LinearInterp<float>(0, frames, ids, s);
  // The minimum is taken over the sampled scores, before interpolation, so its window counts
  // samples and not video frames. Twice the rate is cut to an integer: a rate of 1.25 gives 2.
  full.pano_dewaste.pps_score = LinearInterp<float>(0, frames, ids, MinSmooth(s, static_cast<int>(w + w)));
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
