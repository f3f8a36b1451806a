// Control messages from the application to the camera extension: the input
// is one serialised request, applied to the effect engine's store as the
// extension applies every message it receives.

#include <cstdint>

#include "effect_store_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& fixture = veyra_fuzz::EffectStoreFixture::Instance();
  fixture.Reset();
  fixture.store->ApplyProto(data, static_cast<int>(size));
  return 0;
}
