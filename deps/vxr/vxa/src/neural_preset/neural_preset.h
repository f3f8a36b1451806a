#pragma once

#include <memory>
#include <string>

#include "neural_preset/neural_preset_config.h"

namespace cv {
class Mat;
}

namespace vxa {

// Recolours a picture in a style given as a style picture or a style vector.
class NeuralPreset {
 public:
  virtual ~NeuralPreset() = default;
  // 0 when ready, else the code construction failed with.
  virtual int IsOpen() const { return status_; }
  // The picture at the analysis size, the same picture at full size, the
  // style; the output is the full-size picture, planes interleaved as floats.
  virtual int RunNeuralPreset(const cv::Mat& ctt_l, const cv::Mat& ctt_h, const cv::Mat& sty, cv::Mat* output,
                              bool ctt_l_rgb, bool ctt_h_rgb) = 0;

 protected:
  int status_ = 0;
};

class NeuralPresetFactory {
 public:
  virtual ~NeuralPresetFactory() = default;
  virtual std::shared_ptr<NeuralPreset> CreateNeuralPreset(const std::string& model_path,
                                                           const NeuralPresetConfig& config) const = 0;
};

class CoremlNeuralPresetFactory : public NeuralPresetFactory {
 public:
  std::shared_ptr<NeuralPreset> CreateNeuralPreset(const std::string& model_path,
                                                   const NeuralPresetConfig& config) const override;
};

class MNNNeuralPresetFactory : public NeuralPresetFactory {
 public:
  std::shared_ptr<NeuralPreset> CreateNeuralPreset(const std::string& model_path,
                                                   const NeuralPresetConfig& config) const override;
};

// Picks the back end of an engine: 0 the compiled-model framework, 1 the
// model engine; another engine gives 201.
class NeuralPresetContext : public NeuralPreset {
 public:
  NeuralPresetContext(const std::string& model_path, const AIEngineType& engine, const NeuralPresetConfig& config);
  int RunNeuralPreset(const cv::Mat& ctt_l, const cv::Mat& ctt_h, const cv::Mat& sty, cv::Mat* output,
                      bool ctt_l_rgb, bool ctt_h_rgb) override;

 private:
  std::shared_ptr<NeuralPreset> preset_;
};

}  // namespace vxa
