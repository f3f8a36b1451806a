// The automatic editor's front-end caches, which a later job reads back from
// the cache folder: the first input byte picks the JSON (even) or the
// protobuf form (odd), the rest is the cache file. A damaged file must be
// refused with its code and kept aside; an accepted one must save and load
// back to the same lists.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"
#include "application/dynamic_ae/frontend/dispatcher.h"
#include "fuzz_support.h"

using namespace vxa::dynamic_ae;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::QuietLog();
  if (size < 1) return 0;
  const bool json_form = (data[0] & 1) == 0;
  const std::string dir = veyra_fuzz::PrivateDir();
  const std::string name = "clip";
  const std::string path = json_form ? GenFrontEndCachePath(name, dir) : GenFrontEndCachePathPb(name, dir);
  std::error_code ec;
  std::filesystem::remove(path + ".damaged", ec);
  veyra_fuzz::WriteInputFile(path, data + 1, size - 1);

  SaveFrontendInfo info;
  const int code = json_form ? LoadFrontendCacheJson(dir, name, info) : LoadVideoSampledInfoFromProtobuf(info, path);
  if (code == kAeCacheDamaged) {
    if (std::filesystem::exists(path) || !std::filesystem::exists(path + ".damaged")) std::abort();
    return 0;
  }
  // A cache that names another video is read as it is.
  if (code != 0) std::abort();
  const int saved = json_form ? SaveFrontendCacheJson(dir, name, info) : SaveVideoSampledInfoToProtobuf(info, path);
  if (saved != 0) std::abort();
  SaveFrontendInfo again;
  const int reloaded = json_form ? LoadFrontendCacheJson(dir, name, again) : LoadVideoSampledInfoFromProtobuf(again, path);
  if (reloaded != 0) std::abort();
  const SampledModuleInfo& a = info.plane_sampled_info.sampled_info;
  const SampledModuleInfo& b = again.plane_sampled_info.sampled_info;
  if (info.plane_sampled_info.pending_area != again.plane_sampled_info.pending_area ||
      info.plane_sampled_info.finished_area != again.plane_sampled_info.finished_area ||
      a.highlight.frame_ids != b.highlight.frame_ids || a.merged_det.frame_ids != b.merged_det.frame_ids ||
      a.merged_det.face_res.size() != b.merged_det.face_res.size() ||
      info.pano_sampled_info.pano_front_result.size() != again.pano_sampled_info.pano_front_result.size()) {
    std::abort();
  }
  return 0;
}
