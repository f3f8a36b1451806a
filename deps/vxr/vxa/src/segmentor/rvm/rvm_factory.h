#pragma once

#include <memory>
#include <string>

#include "segmentor/rvm/config/config.h"
#include "segmentor/segmentor.h"

namespace vxa {
namespace rvm {

class RvmFactory {
 public:
  virtual ~RvmFactory() = default;
  // Always returns a segmentor; its IsOpen() tells whether it can be used.
  virtual std::shared_ptr<Segmentor> CreateSegmentor(const std::string& model_path, const RvmConfig& config) const = 0;
};

class CoremlRvmFactory : public RvmFactory {
 public:
  std::shared_ptr<Segmentor> CreateSegmentor(const std::string& model_path, const RvmConfig& config) const override;
};

class MnnRvmFactory : public RvmFactory {
 public:
  std::shared_ptr<Segmentor> CreateSegmentor(const std::string& model_path, const RvmConfig& config) const override;
};

}  // namespace rvm
}  // namespace vxa
