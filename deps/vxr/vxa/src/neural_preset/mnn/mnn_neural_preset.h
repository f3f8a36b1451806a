/*
 * Declares the MNN form of the recolouring model, which keeps its session and that session's
 * current input shape between runs.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "neural_preset/neural_preset.h"

namespace vxa {
namespace util {
class MNNPipeline;
}
class NeuralPresetProcess;

class MNNNeuralPreset : public NeuralPreset {
 public:
  MNNNeuralPreset(const std::string& model_path, const NeuralPresetConfig& config);
  ~MNNNeuralPreset() override;
  int RunNeuralPreset(const cv::Mat& ctt_l, const cv::Mat& ctt_h, const cv::Mat& sty, cv::Mat* output,
                      bool ctt_l_rgb, bool ctt_h_rgb) override;

 private:
  // Copies of a config share one model description, so this object reads shapes that the caller
  // sets later through its own copy.
  NeuralPresetConfig config_;
  std::shared_ptr<util::MNNPipeline> pipeline_;
  std::shared_ptr<NeuralPresetProcess> process_;
  // The shape the session's full-size input has now.
  std::vector<int> dynamic_input_shape_;
};

}  // namespace vxa
