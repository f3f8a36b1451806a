/*
 * Saves a SaveFrontendInfo as serialized message bytes and loads it back, leaving the field
 * conversion to proto_datas. Saving converts, serializes and then writes; loading reads the whole
 * file, parses it and converts. The first step that fails decides the returned code.
 */
#include "application/dynamic_ae/utils/proto_utils/proto_util.h"

#include <fstream>
#include <sstream>

#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"
#include "application/dynamic_ae/frontend/dispatcher.h"
#include "application/dynamic_ae/utils/proto_utils/proto_datas.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {

// False means the file could not be opened. An empty file gives true with empty bytes.
bool ReadWholeProtoFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return true;
}

}  // namespace

int ParseSaveFrontendInfo(const std::string& bytes, SaveFrontendInfo& info) {
  PbMsg_SaveFrontendInfo msg;
  // info is still untouched when this returns, as conversion starts after a successful parse.
  if (!msg.ParseFromString(bytes)) return kAeCacheDamaged;
  return PbMsgSaveFrontendInfo2SaveFrontendInfo(msg, info);
}

}  // namespace dynamic_ae
}  // namespace vxa

int SaveFrontendInfo2Proto(const std::string& path, const vxa::dynamic_ae::SaveFrontendInfo& info) {
  PbMsg_SaveFrontendInfo msg;
  vxa::dynamic_ae::SaveFrontendInfo2PbMsgSaveFrontendInfo(info, msg);
  std::string bytes;
  if (!msg.SerializeToString(&bytes)) return vxa::dynamic_ae::kAeCacheWriteFailed;
  return vxa::dynamic_ae::WriteFileAtomically(path, bytes);
}

int LoadSaveFrontendInfoFromProto(const std::string& path, vxa::dynamic_ae::SaveFrontendInfo& info) {
  std::string bytes;
  if (!vxa::dynamic_ae::ReadWholeProtoFile(path, bytes)) return vxa::dynamic_ae::kAeCacheMissing;
  int code = vxa::dynamic_ae::ParseSaveFrontendInfo(bytes, info);
  // The converter returns 0, so a non-zero code here can come only from the parse.
  if (code != 0) {
    VXA_LOGE("damaged front-end cache %s", path.c_str());
    vxa::dynamic_ae::KeepDamagedAside(path);
  }
  return code;
}
