#include "porta_cut.h"

#include "application/dynamic_ae/backend/backend_impl.h"
#include "application/dynamic_ae/backend/progress_manager.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"
#include "application/dynamic_ae/modules/register.h"

namespace vxb {
namespace porta_cut {

PortaCut::PortaCut(const PortaCutConfig& config) {
  model_info_ = config.model_info;
  backend_config_ = config.backend_config;
  curr_infer_video_.clear();
  curr_section_ = {-1, -1};
  curr_special_section_ = {-1, -1};
  if (model_info_.modify_model_path) vxa::dynamic_ae::ModifyModelPath(model_info_, thread_num_);
  module_manager_ = std::make_shared<vxa::dynamic_ae::ModuleManager>(model_info_);
}

PortaCut::~PortaCut() = default;

}  // namespace porta_cut
}  // namespace vxb
