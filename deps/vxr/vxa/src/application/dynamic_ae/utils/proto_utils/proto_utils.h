#pragma once

// Conversions between the front-end records and the analysis-data messages,
// and the protobuf form of the front-end cache file.

#include <string>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "proto_datas.pb.h"

namespace vxa {
namespace dynamic_ae {

int SampledModuleInfo2PbMsgSampledModuleInfo(const SampledModuleInfo& info, PbMsg_SampledModuleInfo& msg);
int PbMsgSampledModuleInfo2SampledModuleInfo(const PbMsg_SampledModuleInfo& msg, SampledModuleInfo& info);
int VideoInfo2PbMsgVideoInfo(const VideoInfo& info, PbMsg_VideoInfo& msg);
int PbMsgVideoInfo2VideoInfo(const PbMsg_VideoInfo& msg, VideoInfo& info);
int SaveFrontendInfo2PbMsgSaveFrontendInfo(const SaveFrontendInfo& info, PbMsg_SaveFrontendInfo& msg);
int PbMsgSaveFrontendInfo2SaveFrontendInfo(const PbMsg_SaveFrontendInfo& msg, SaveFrontendInfo& info);

// Parses one whole message from `bytes`; kAeCacheDamaged when they are not one.
int ParseSaveFrontendInfo(const std::string& bytes, SaveFrontendInfo& info);

// The cache file at `path` (see GenFrontEndCachePathPb). Writing is atomic;
// a cache that is missing gives kAeCacheMissing, one that does not parse is
// moved aside and gives kAeCacheDamaged; a path with a ".." component or a
// control character is refused with kAeCacheUnsafeName.
int SaveVideoSampledInfoToProtobuf(const SaveFrontendInfo& info, const std::string& path);
int LoadVideoSampledInfoFromProtobuf(SaveFrontendInfo& info, const std::string& path);

}  // namespace dynamic_ae
}  // namespace vxa

// Whole-path forms: write the message's bytes to `path` (atomically), and
// read them back. They return the codes above.
int SaveFrontendInfo2Proto(const std::string& path, const vxa::dynamic_ae::SaveFrontendInfo& info);
int LoadSaveFrontendInfoFromProto(const std::string& path, vxa::dynamic_ae::SaveFrontendInfo& info);
