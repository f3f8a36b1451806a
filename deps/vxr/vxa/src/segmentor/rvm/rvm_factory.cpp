/*
 * Each factory builds the matting segmentor of one engine and hands it back through the shared
 * Segmentor interface, so a model that fails to open shows in IsOpen() and not as a null pointer.
 */
#include "segmentor/rvm/rvm_factory.h"

#include "segmentor/rvm/coreml/coreml_rvmsegmentor.h"
#include "segmentor/rvm/mnn/mnn_rvmsegmentor.h"

namespace vxa {
namespace rvm {

std::shared_ptr<Segmentor> CoremlRvmFactory::CreateSegmentor(const std::string& model_path,
                                                             const RvmConfig& config) const {
  return std::make_shared<CoremlRvmSegmentor>(model_path, config);
}

std::shared_ptr<Segmentor> MnnRvmFactory::CreateSegmentor(const std::string& model_path,
                                                          const RvmConfig& config) const {
  return std::make_shared<MNNRvmSegmentor>(model_path, config);
}

}  // namespace rvm
}  // namespace vxa
