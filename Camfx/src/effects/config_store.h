#pragma once

// The engine's effect settings: the live configuration, the beauty,
// chroma-key and overlay records, and the store through which control
// messages, the settings file and the overlay scene files change them.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class OverlayItem;

// The selected effect and its inputs; copied once per frame.
struct UserConfig {
  int32_t mode = 2;  // ControlType: 2 plain, 3 blur, 4 image, 5 video, 6 whiteboard, 13 chroma key
  int32_t blur_level = 2;
  bool enable_spot = true;
  int32_t blur_mode = 0;
  bool image_changed = false;
  bool video_changed = false;
  bool chroma_bg_is_image = false;
  bool chroma_bg_is_video = false;
  bool whiteboard_changed = false;
  std::string image_path;
  std::string video_path;
  std::string whiteboard_json_path;
  std::string chroma_bg_path;
  std::string sn;
};

struct BeautyState {
  std::vector<std::string> node_paths;
  std::string effect_path;
  std::string template_path;
  int32_t clear = 0;
  int32_t smooth = 0;
  int32_t whiten = 0;
  int32_t strength = 90;
  std::atomic<bool> effect_enabled{false};
  std::atomic<bool> template_enabled{false};
  std::string applied_effect;
  std::string applied_template;
};

struct ChromaKeyState {
  float similarity = 77;
  float smoothness = 9;
  float spill = 10;
  float edge_enhancement = 50;
  std::array<double, 4> key_color{{0, 255, 0, 0}};  // red, green, blue, 0
};

// One overlay item as the engine draws it.
struct OverlayLayerData {
  int32_t id = 0;
  int32_t type = 1;  // 1 image, 2 video, 3 text
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  int32_t z_index = 0;
  float rotation = 0;
  float scale = 0;
  float opacity = 0;
  bool visible = false;
  float anchor_x = 0.5f;
  float anchor_y = 0.5f;
  bool mirror_h = false;
  bool mirror_v = false;
  bool paused = false;
  bool no_loop = false;
  std::string content;
  std::string font_path;
  float font_size = 24;
  std::string font_color = "#FFFFFF";
  int32_t font_style = 0;
};

struct OverlayState {
  bool enabled = false;
  std::vector<OverlayLayerData> layers;  // insertion order

  // Overwrites the first layer of the same id in place, else appends.
  void UpsertLayer(const OverlayLayerData& layer);
  // Removes the first layer of that id; false when there is none.
  bool RemoveLayerById(int id);
};

OverlayLayerData ProtoToLayerData(const OverlayItem& item);
// Redirects a font file that does not exist to the extension's font folder.
std::string ReplaceFontRootPath(const std::string& path, const std::string& exe_dir);
// "16_9", "9_16", "4_3" or "3_4".
std::string OverlayAspectRatioKey(int width, int height);

// Resources the application referred to in its own bundle, redirected to the
// extension's background folder.
std::string ReplaceBackgroudRootPath(const std::string& path, const std::string& exe_dir);

namespace path_util {
// True when the lower-cased path contains "jpeg", "jpg" or "png".
bool LooksLikeImagePath(const std::string& path);
}  // namespace path_util

// A "#" and six characters as (red, green, blue, 0), each pair read as a
// base-16 number up to its first character that is not part of one ("5G"
// is 5); any other shape gives green. Never throws: a pair without a digit
// gives green, with `ok` (when given) false.
std::array<double, 4> HexColorToRGB(const std::string& text, bool* ok = nullptr);

// The blur level of a radius: trunc(radius / 100 * 11) + 1, so 0..100 gives
// 1..12; a radius outside that range is not held to it.
int32_t BlurLevelFromRadius(int32_t radius);

class ConfigStore {
 public:
  struct Refs {
    UserConfig& user_config;
    int32_t& blur_radius;
    int32_t& blur_mode;
    ChromaKeyState& chroma_key;
    BeautyState& beauty;
    OverlayState& overlay;
    std::atomic<bool>& pause_effects;
  };

  ConfigStore(std::mutex& mutex, std::string exe_dir, Refs refs);

  // One serialised CameraMessageRequest; takes the mutex itself. False when
  // the request is refused (nothing changes then).
  bool ApplyProto(const void* data, int size);

  // The shared effect settings file; the _Locked form expects the mutex held.
  bool LoadFromJsonFile();
  bool LoadFromJsonFile_Locked();
  // The settings file's location: the documents folder + "/virtual_camera_params.json".
  static std::string SettingsFilePath();

  // Overlay scenes; the caller holds the mutex.
  bool LoadOverlaySceneFromDisk(const std::string& sn, const std::string& ratio_key);
  void ClearOverlayForRatio(const std::string& ratio_key);
  const std::string& OverlayRatioKey() const { return ratio_key_; }
  static std::string OverlayScenePath(const std::string& sn, const std::string& ratio_key);

 private:
  void LookupEffect(const std::string& name);

  std::mutex& mutex_;
  std::string exe_dir_;
  std::string ratio_key_ = "16_9";
  Refs refs_;
};
