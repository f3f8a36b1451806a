#pragma once

namespace vxc {
namespace cud_feature {

// No CUDA back end is built into this library.
bool CudaSupport();

}  // namespace cud_feature
}  // namespace vxc
