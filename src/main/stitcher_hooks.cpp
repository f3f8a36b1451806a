#include "main/stitcher_hooks.h"

#include <memory>

#include "controller/elastic_blender_interface.h"
#include "llog/llog.h"

namespace Rureva {

void InstallStitcherHooks() {
  // Without the CPU core every Open fails; leaving the factory out makes the
  // editor say so before it turns the gimbal for nothing.
  if (!vxc::elasticflow::ElasticBlender::HasCpuCore()) {
    LLOGW << "panorama stitching core not built: the forbidden-area editor cannot stitch";
    return;
  }
  vxc::elasticflow::SetElasticBlenderFactory([] { return std::make_shared<vxc::elasticflow::ElasticBlender>(); });
}

}  // namespace Rureva
