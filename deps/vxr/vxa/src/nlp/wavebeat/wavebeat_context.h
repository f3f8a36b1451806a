#pragma once

// The beat tracker: a facade over the implementation for an inference
// engine, made by its factory.

#include <memory>
#include <string>
#include <vector>

#include "util/model_info.h"
#include "wavebeat_config.h"

namespace vxa {
namespace util {
class MNNPipeline;
}

namespace wavebeat {

class CAMFX_API WaveBeat {
 public:
  virtual ~WaveBeat() = default;
  // 0 when the model is ready, otherwise the code of the opening step.
  virtual int IsOpen() const = 0;
  // Beat and downbeat times in seconds; 0, 2 for no samples, or a runtime code.
  virtual int RunWaveBeat(const std::vector<float>& samples, std::vector<float>& beats,
                          std::vector<float>& downbeats) = 0;
};

class CAMFX_API WaveBeatFactory {
 public:
  virtual ~WaveBeatFactory() = default;
  virtual std::shared_ptr<WaveBeat> CreateWaveBeat(const std::string& model_path,
                                                   const WaveBeatConfig& config) const = 0;
};

class CAMFX_API MNNWaveBeat : public WaveBeat {
 public:
  MNNWaveBeat(const std::string& model_path, const WaveBeatConfig& config);
  ~MNNWaveBeat() override;
  int IsOpen() const override { return status_; }
  int RunWaveBeat(const std::vector<float>& samples, std::vector<float>& beats,
                  std::vector<float>& downbeats) override;

 private:
  int status_ = 0;
  WaveBeatConfig config_;
  std::shared_ptr<util::MNNPipeline> pipeline_;
};

class CAMFX_API MNNWaveBeatFactory : public WaveBeatFactory {
 public:
  std::shared_ptr<WaveBeat> CreateWaveBeat(const std::string& model_path,
                                           const WaveBeatConfig& config) const override;
};

class CAMFX_API WaveBeatContext : public WaveBeat {
 public:
  WaveBeatContext(const std::string& model_path, const WaveBeatConfig& config, const AIEngineType& engine);
  ~WaveBeatContext() override = default;
  int IsOpen() const override { return status_; }
  // Without an implementation nothing runs and the open status (non-zero) is the result.
  int RunWaveBeat(const std::vector<float>& samples, std::vector<float>& beats,
                  std::vector<float>& downbeats) override;

 private:
  int status_ = 0;
  std::shared_ptr<WaveBeat> impl_;
  std::shared_ptr<WaveBeatFactory> factory_;
};

}  // namespace wavebeat
}  // namespace vxa
