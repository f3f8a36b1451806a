#pragma once

#include <cstdint>
#include <memory>

namespace sim {

class SimBus;
class SimHost;

// Hooks the simple-class device of every camera on `bus` into the host (its
// socket service) and into the cameras' state changes. Called once by the
// host program before it starts serving.
// With `check_image_digest` the cameras refuse a firmware image whose digest
// trailer does not match (see SimpleClassFaults).
void InstallSimpleClass(SimHost& host, std::shared_ptr<SimBus> bus, bool check_image_digest = false);

// Moves the simulated USB bus's time on by `ms` (a camera restarting after
// the simple class, a file getting ready), as the wall clock does in the
// host program.
void AdvanceSimpleClassTime(int64_t ms);

}  // namespace sim
