// The effect settings file the application writes for the camera extension
// (virtual_camera_params.json in the documents folder), which any program of
// the user may change: the input is the file, read as the extension reads it
// at start and on every change.

#include <cstdint>

#include "effect_store_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& fixture = veyra_fuzz::EffectStoreFixture::Instance();
  fixture.Reset();
  veyra_fuzz::WriteInputFile(ConfigStore::SettingsFilePath(), data, size);
  fixture.store->LoadFromJsonFile();
  return 0;
}
