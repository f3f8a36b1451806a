#include "sim/sim_extensions.h"

namespace sim {

// Built only when the simple-class device is not part of the library.
void InstallSimpleClass(SimHost&, std::shared_ptr<SimBus>, bool) {}
void AdvanceSimpleClassTime(int64_t) {}

}  // namespace sim
