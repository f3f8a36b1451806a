#include <set>
#include <unordered_set>

#include "porta_cut.h"
#include "util/vxa_log.h"

namespace vxb {
namespace porta_cut {

namespace handle_mode_detail {

using vxa::dynamic_ae::MODULE_NAME;
using vxa::dynamic_ae::SHOOTING_MODE;
using ShootingModeSet = std::unordered_set<SHOOTING_MODE, ShootingModeHash>;

ShootingModeSet MakeSet(std::initializer_list<int> values) {
  ShootingModeSet set;
  for (int v : values) set.insert(static_cast<SHOOTING_MODE>(v));
  return set;
}

const std::vector<std::string>& FullAnalysisNames() {
  static const std::vector<std::string> names = {
      "pcd",    "animal",  "baby",    "highlight",  "hlwaste",      "occlusion",   "doing",       "relic",
      "face",   "face_distortion",    "emotion",    "motion",       "gaussian",    "scenery",     "pov",
      "places", "merged_det",         "scenery_det", "pano_dewaste", "shake",       "hl_waste_filter",
      "video_scene",                  "hsv",        "sscd"};
  return names;
}

void RemoveName(std::vector<std::string>& names, const std::string& name) {
  for (auto it = names.begin(); it != names.end();) {
    it = *it == name ? names.erase(it) : it + 1;
  }
}

struct NameToModule {
  const char* name;
  MODULE_NAME module;
};

// In the order the lookup tries them; several names share one module.
const NameToModule kModuleTable[] = {
    {"pcd", vxa::dynamic_ae::kMergeDet},
    {"animal", vxa::dynamic_ae::kMergeDet},
    {"baby", vxa::dynamic_ae::kMergeDet},
    {"face", vxa::dynamic_ae::kMergeDet},
    {"face_distortion", vxa::dynamic_ae::kMergeDet},
    {"merged_det", vxa::dynamic_ae::kMergeDet},
    {"highlight", vxa::dynamic_ae::kHighlight},
    {"hlwaste", vxa::dynamic_ae::kHighlight},
    {"doing", vxa::dynamic_ae::kHighlight},
    {"hl_waste_filter", vxa::dynamic_ae::kHighlight},
    {"relic", vxa::dynamic_ae::kRelic},
    {"occlusion", vxa::dynamic_ae::kOcclusion},
    {"pov", vxa::dynamic_ae::kPov},
    {"places", vxa::dynamic_ae::kPlaces},
    {"video_scene", vxa::dynamic_ae::kScene},
    {"motion", vxa::dynamic_ae::kMotion},
    {"shake", vxa::dynamic_ae::kShake},
    {"scenery_det", vxa::dynamic_ae::kSceneryDet},
    {"emotion", vxa::dynamic_ae::kEmotion},
    {"hsv", vxa::dynamic_ae::kDedupFeat},
    {"pano_dewaste", vxa::dynamic_ae::kPanoDewaste},
    {"sscd", vxa::dynamic_ae::kDedupSscd},
    {"figure_cut", vxa::dynamic_ae::kFigureCut},
    {"gaussian", vxa::dynamic_ae::kModuleNone},
    {"scenery", vxa::dynamic_ae::kModuleNone},
};

}  // namespace handle_mode_detail

int GetProcessType(const VideoInputInfo& input) {
  static const handle_mode_detail::ShootingModeSet set_a = handle_mode_detail::MakeSet({1, 2, 8, 9, 17, 21});
  static const handle_mode_detail::ShootingModeSet set_b = handle_mode_detail::MakeSet({3, 4, 10, 14, 19, 22});
  static const handle_mode_detail::ShootingModeSet set_c = handle_mode_detail::MakeSet({0, 6, 11, 12, 15, 16, 18, 20, 23, 24, 100, 102});
  const vxa::dynamic_ae::SHOOTING_MODE mode = input.shooting_mode;
  if (!input.has_shooting_mode) return set_b.count(mode) ? 4 : 0;
  if (set_c.count(mode)) return 3;
  if (set_b.count(mode)) return 2;
  if (set_a.count(mode)) return 1;
  return 0;
}

int GetHandleModeAndList(const VideoInputInfo& input, std::vector<std::string>& names) {
  std::vector<std::string> list;
  const int mode = GetProcessType(input);
  switch (mode) {
    case 1:
    case 2:
      list = {"pcd", "animal", "baby", "face", "hsv", "sscd"};
      break;
    case 4:
      list = {"occlusion", "hsv", "sscd"};
      break;
    case 3:
      list = handle_mode_detail::FullAnalysisNames();
      if (input.video_src_type != 0) handle_mode_detail::RemoveName(list, "occlusion");
      if (input.video_src_type == 0) {
        handle_mode_detail::RemoveName(list, "pano_dewaste");
        handle_mode_detail::RemoveName(list, "face_distortion");
        handle_mode_detail::RemoveName(list, "figure_cut");
      }
      break;
    default:
      break;
  }
  names = std::move(list);
  return mode;
}

int GetModuleNameFrontHandle(const std::string& name, vxa::dynamic_ae::MODULE_NAME& module) {
  for (const handle_mode_detail::NameToModule& row : handle_mode_detail::kModuleTable) {
    if (name == row.name) {
      module = row.module;
      return 0;
    }
  }
  VXA_LOGE("GetModuleNameFrontHandle failed, unknown handle %s", name.c_str());
  return 700;
}

int PortaCut::GetModuleList(const std::string& video_name, std::vector<vxa::dynamic_ae::MODULE_NAME>& modules) {
  auto found = internal_infos_.find(video_name);
  if (found == internal_infos_.end()) {
    VXA_LOGE("GetModuleList failed, video_name: %s not found", video_name.c_str());
    return 716;
  }
  std::set<int> kinds;
  for (const std::string& name : found->second.module_names) {
    vxa::dynamic_ae::MODULE_NAME module = vxa::dynamic_ae::kModuleNone;
    const int code = GetModuleNameFrontHandle(name, module);
    if (code != 0) return code;
    if (module != vxa::dynamic_ae::kModuleNone) kinds.insert(module);
  }
  for (int kind : kinds) modules.push_back(static_cast<vxa::dynamic_ae::MODULE_NAME>(kind));
  return 0;
}

}  // namespace porta_cut
}  // namespace vxb
