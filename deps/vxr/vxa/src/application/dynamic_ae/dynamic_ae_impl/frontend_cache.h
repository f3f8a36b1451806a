#pragma once

// The front-end result caches: the JSON document and the protobuf file that
// keep a video's sampled results so that a later job resumes from them.

#include <string>

#include <nlohmann/json.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"

namespace vxa {
namespace dynamic_ae {

std::string GenFrontEndCachePath(const std::string& video_name, const std::string& cache_dir);
std::string GenFrontEndCachePathPb(const std::string& video_name, const std::string& cache_dir);

// True for a video name that names a file inside the cache folder: not
// empty, no directory separator, no "..", no control characters.
bool IsSafeCacheName(const std::string& video_name);

// The document form. The reader raises the JSON library's exceptions.
int SaveVideoSampledInfoToJson(const SaveFrontendInfo& info, nlohmann::json& doc);
int RecoverySampledInfoFromJson(const nlohmann::json& doc, SaveFrontendInfo& info);

void to_json(nlohmann::json& j, const PanoVideoSectionInfo::View& view);
void from_json(const nlohmann::json& j, PanoVideoSectionInfo::View& view);
void to_json(nlohmann::json& j, const SampledModuleInfo& info);
void from_json(const nlohmann::json& j, SampledModuleInfo& info);

// Whole-file operations on the cache folder. Writes go to a temporary file
// that replaces the cache only when complete. A damaged cache is moved aside
// (".damaged" appended) and refused with kAeCacheDamaged; a missing one gives
// kAeCacheMissing; a name that would leave the folder kAeCacheUnsafeName.
int SaveFrontendCacheJson(const std::string& cache_dir, const std::string& video_name, const SaveFrontendInfo& info);
int LoadFrontendCacheJson(const std::string& cache_dir, const std::string& video_name, SaveFrontendInfo& info);

// The protobuf file at `path` (see GenFrontEndCachePathPb). Writing is
// atomic; a cache that is missing gives kAeCacheMissing, one that does not
// parse is moved aside and gives kAeCacheDamaged; a path with a ".."
// component or a control character is refused with kAeCacheUnsafeName.
int SaveVideoSampledInfoToProtobuf(const SaveFrontendInfo& info, const std::string& path);
int LoadVideoSampledInfoFromProtobuf(SaveFrontendInfo& info, const std::string& path);

// Writes `bytes` to `path` through a temporary file in the same folder.
int WriteFileAtomically(const std::string& path, const std::string& bytes);
// Moves a damaged cache file aside so that it is neither read again nor lost.
void KeepDamagedAside(const std::string& path);

}  // namespace dynamic_ae
}  // namespace vxa
