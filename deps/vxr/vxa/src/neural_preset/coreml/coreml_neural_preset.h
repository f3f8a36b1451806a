/*
 * Declares the Core ML form of the recolouring model, which keeps one opened pipeline for all its
 * runs.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "neural_preset/neural_preset.h"

namespace vxa {
namespace util {
class CoremlPipeline;
}
class NeuralPresetProcess;

class CoremlNeuralPreset : public NeuralPreset {
 public:
  CoremlNeuralPreset(const std::string& model_path, const NeuralPresetConfig& config);
  ~CoremlNeuralPreset() override;
  int RunNeuralPreset(const cv::Mat& ctt_l, const cv::Mat& ctt_h, const cv::Mat& sty, cv::Mat* output,
                      bool ctt_l_rgb, bool ctt_h_rgb) override;

 private:
  NeuralPresetConfig config_;
  // A forward declaration is enough for this type, since shared_ptr fixes its deleter where the
  // object is made, in the source file.
  std::shared_ptr<util::CoremlPipeline> pipeline_;
  std::shared_ptr<NeuralPresetProcess> process_;
};

}  // namespace vxa
