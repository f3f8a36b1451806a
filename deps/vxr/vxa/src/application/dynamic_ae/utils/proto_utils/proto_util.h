#pragma once

// The protobuf form of the front-end cache file: the bytes of one
// PbMsg_SaveFrontendInfo, no header.

#include <string>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"

namespace vxa {
namespace dynamic_ae {

// Parses one whole message from `bytes`; kAeCacheDamaged when they are not one.
int ParseSaveFrontendInfo(const std::string& bytes, SaveFrontendInfo& info);

}  // namespace dynamic_ae
}  // namespace vxa

// Writes the record's message to `path` (atomically) and reads it back. A
// missing file gives kAeCacheMissing, one that does not parse is moved aside
// and gives kAeCacheDamaged; a failed write kAeCacheWriteFailed.
int SaveFrontendInfo2Proto(const std::string& path, const vxa::dynamic_ae::SaveFrontendInfo& info);
int LoadSaveFrontendInfoFromProto(const std::string& path, vxa::dynamic_ae::SaveFrontendInfo& info);
