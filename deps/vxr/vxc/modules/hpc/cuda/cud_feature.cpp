#include "hpc/cuda/cud_feature.h"

namespace vxc {
namespace cud_feature {

bool CudaSupport() { return false; }

}  // namespace cud_feature
}  // namespace vxc
