// Overlay scene files (documents folder, overlay/<serial>_overlay_scene*.pb),
// which the application writes and any program of the user may change: the
// input is the file, loaded by the camera extension as it loads a camera's
// scene. The first byte picks the aspect ratio whose file it is.

#include <cstdint>
#include <string>

#include "effect_store_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto& fixture = veyra_fuzz::EffectStoreFixture::Instance();
  fixture.Reset();
  static const char* const ratios[] = {"16_9", "9_16", "4_3", "3_4"};
  const std::string ratio = ratios[data[0] % 4];
  const std::string sn = "VYFUZZ0001";
  veyra_fuzz::WriteInputFile(ConfigStore::OverlayScenePath(sn, ratio), data + 1, size - 1);
  std::lock_guard<std::mutex> lock(fixture.mutex);
  fixture.store->LoadOverlaySceneFromDisk(sn, ratio);
  return 0;
}
