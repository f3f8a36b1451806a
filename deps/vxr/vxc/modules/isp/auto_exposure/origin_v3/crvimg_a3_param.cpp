// The process's exposure parameter block. Defined apart from the function
// that makes its values, so that a checked build of that function can run
// beside the library without a second block.

#include "crvimg_param.h"

namespace vxc {
namespace origin_v3 {

// Built before the default-priority constructors of the program, so that
// whatever reads the block during start-up finds its values.
__attribute__((init_priority(101))) crvimg_param_t crvimg_a3_param = CrvImgDefaults();

}  // namespace origin_v3
}  // namespace vxc
