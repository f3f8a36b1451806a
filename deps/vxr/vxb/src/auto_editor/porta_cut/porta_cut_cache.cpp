#include <fcntl.h>
#include <unistd.h>

#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"
#include "application/dynamic_ae/utils/proto_utils/proto_utils.h"
#include "porta_cut.h"
#include "util/vxa_log.h"

namespace vxb {
namespace porta_cut {

int PortaCut::RecoveryFrontEndResult(const std::string& video_name, const std::string& cache_dir,
                                     vxa::dynamic_ae::SaveFrontendInfo& info, bool& has_cache) {
  VXA_LOGI("RecoveryFrontEndResultProto");
  // The file is named after the video; a name that would reach outside the
  // cache folder never names one.
  if (!vxa::dynamic_ae::IsSafeCacheName(video_name)) {
    VXA_LOGE("RecoveryFrontendInfoFromJson failed, video_name: %s", video_name.c_str());
    return 715;
  }
  const std::string path = vxa::dynamic_ae::GenFrontEndCachePathPb(video_name, cache_dir);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    VXA_LOGI("Failed to open file: %s", path.c_str());
    has_cache = false;
    return 0;
  }
  ::close(fd);
  // A file that does not parse, or holds another video's result, is moved
  // aside by the loader and refused here.
  if (vxa::dynamic_ae::LoadVideoSampledInfoFromProtobuf(info, cache_dir, video_name) != 0) {
    VXA_LOGE("RecoveryFrontendInfoFromJson failed, video_name: %s", video_name.c_str());
    return 715;
  }
  has_cache = true;
  return 0;
}

int PortaCut::SaveFrontEndResult(const std::string& video_name, const vxa::dynamic_ae::SaveFrontendInfo& info) {
  VXA_LOGI("SaveFrontEndResultProto");
  auto input = input_infos_.find(video_name);
  if (input == input_infos_.end()) {
    VXA_LOGE("SaveFrontEndResultProto failed, no found input info, video_name: %s", video_name.c_str());
    return 716;
  }
  if (input->second.cache_dir.empty()) {
    VXA_LOGE("SaveFrontEndResultProto failed cache_dir is empty, video_name: %s", video_name.c_str());
    return 721;
  }
  // The record carries the name of its video, so that the file of another
  // video put in its place is recognised when it is read back.
  vxa::dynamic_ae::SaveFrontendInfo named = info;
  named.video_name = video_name;
  const int code = vxa::dynamic_ae::SaveVideoSampledInfoToProtobuf(named, input->second.cache_dir, video_name);
  if (code != 0) {
    VXA_LOGE("SaveFrontEndResultProto failed, cache file not written, video_name: %s, err_code: %d",
             video_name.c_str(), code);
    return 713;
  }
  return 0;
}

}  // namespace porta_cut
}  // namespace vxb
