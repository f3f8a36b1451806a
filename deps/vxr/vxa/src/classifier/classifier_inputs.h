#pragma once

// Input preparation and output reading shared by the two back ends.

#include <opencv2/core.hpp>
#include <vector>

#include "classifier/classify_util.h"

namespace vxa {

class PILResize;

// What the highlight model carries from one call to the next.
struct ClassifierMotionState {
  cv::Mat recurrent;
  cv::Mat previous_grey;
  cv::Mat previous_image;
};

struct ClassifierInputs {
  std::vector<cv::Mat> mats;
  bool pixel_buffer = false;  // mats[0] is an 8-bit image for an image input
};

// The model inputs of `image` for the configured task. `resizer` is the
// model engine's (null on the other engine).
int PrepareClassifierInputs(const ClassifierProcess& process, const ClassifyModelExtraInfo& info,
                            const cv::Mat& image, bool coreml, PILResize* resizer, ClassifierMotionState& state,
                            ClassifierInputs& inputs);

// Reads the model outputs, in the order of the description's output names
// (null when missing), into results; for the highlight model also carries
// its state forward.
int ReadClassifierOutputs(const ClassifierProcess& process, const ClassifyModelExtraInfo& info,
                          const std::vector<FeatureMap<float>*>& outputs, const std::vector<std::string>& classes,
                          ClassifierMotionState& state, std::vector<ClassificationResult>& results, int top_k);

}  // namespace vxa
