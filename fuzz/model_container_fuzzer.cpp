// Model container files (plain, version 1 and version 2 encrypted forms), as
// the model runtime opens a model file before loading it. The key setting
// is the tree's own; the input is the file.

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "util/model_dencrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vxa::ModelDencrypt* dec = [] {
    veyra_fuzz::QuietLog();
    auto* d = vxa::ModelDencrypt::GetInstance();
    if (!d->LoadKeySettingFile(VEYRA_SOURCE_DIR "/deps/vxr/vxa/config/model_keys.json")) {
      std::fprintf(stderr, "model_container: no key setting\n");
      std::abort();
    }
    return d;
  }();
  const std::string path = veyra_fuzz::PrivateDir() + "/model.bin";
  veyra_fuzz::WriteInputFile(path, data, size);
  uint8_t* out = nullptr;
  int out_size = 0;
  if (dec->DecryptModel(path, &out, &out_size) == 0) {
    if (out_size < 0 || (out_size > 0 && out == nullptr)) std::abort();
    // Every byte handed back must be readable.
    volatile uint8_t sum = 0;
    for (int i = 0; i < out_size; ++i) sum = static_cast<uint8_t>(sum + out[i]);
  }
  delete[] out;
  return 0;
}
