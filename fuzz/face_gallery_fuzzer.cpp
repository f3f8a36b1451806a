// Face gallery files, as the face engine's gallery loads them. The input is
// the file. A refused file must leave the gallery as it was; a taken one
// must answer queries, save, and load back to the same records.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "application/face_recognition/database/simple_database/simple_database.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    veyra_fuzz::QuietLog();
    return true;
  }();
  (void)quiet;
  constexpr int32_t kLength = 4;
  const std::string path = veyra_fuzz::PrivateDir() + "/gallery.json";
  veyra_fuzz::WriteInputFile(path, data, size);
  vxa::face_recognition::SimpleDatabase gallery(kLength);
  if (gallery.Insert("held", {1, 2, 3, 4}) != 0) std::abort();
  if (gallery.Load(path) != 0) {
    if (gallery.RecordCount() != 1 || gallery.LastRecord() != 1) std::abort();
    return 0;
  }
  const size_t count = gallery.RecordCount();
  for (uint64_t r = 1; r <= gallery.LastRecord(); ++r) {
    const std::vector<float>* f = gallery.FeatureOf(r);
    if (f == nullptr || f->size() < static_cast<size_t>(kLength)) std::abort();
    for (float v : *f) {
      if (!std::isfinite(v)) std::abort();
    }
  }
  vxa::face_recognition::QueryResult result;
  if (gallery.QueryTop({1, 0, 0, 0}, result) != 0 || std::isnan(result.score)) std::abort();
  if (gallery.Insert("held", {0, 0, 0, 1}) != 0) std::abort();
  const std::string saved = veyra_fuzz::PrivateDir() + "/saved.json";
  if (gallery.Save(saved) == 0) {
    vxa::face_recognition::SimpleDatabase back(kLength);
    if (back.Load(saved) != 0 || back.RecordCount() != count + 1) std::abort();
  }
  return 0;
}
