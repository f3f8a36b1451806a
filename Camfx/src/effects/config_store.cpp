#include "effects/config_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "VirtualCameraMessage.pb.h"
#include "llog/llog_message.h"

namespace {

bool CsExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Like the C library's atoi, without its undefined behaviour on overflow.
int32_t CsNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL) value = 2147483648LL;
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared routines.

int32_t BlurLevelFromRadius(int32_t radius) {
  // The slider's 0..100 maps onto levels 1..12; other radii follow the same
  // line (every int32 radius gives a level that fits an int32).
  return static_cast<int32_t>(static_cast<double>(radius) / 100.0 * 11.0) + 1;
}

std::string ReplaceBackgroudRootPath(const std::string& path, const std::string& exe_dir) {
  if (path.empty() || CsExists(path)) return path;
  if (path.find("com.corvana.veyracontroller.camera-extension.systemextension") ==
      std::string::npos) {
    return path;
  }
  const std::string folder = exe_dir + "../Resources/background/";
  const size_t slash = path.rfind('/');
  std::string result = folder + (slash == std::string::npos ? path : path.substr(slash + 1));
  if (result.find("default3.mp4") != std::string::npos) result = folder + "default13.mp4";
  if (result.find("default4.mp4") != std::string::npos) result = folder + "default14.mp4";
  LLOGI << "ReplaceBackgroudRootPath: " << path << " -> " << result;
  return result;
}

namespace path_util {
bool LooksLikeImagePath(const std::string& path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("jpeg") != std::string::npos || lower.find("jpg") != std::string::npos ||
         lower.find("png") != std::string::npos;
}
}  // namespace path_util

std::array<double, 4> HexColorToRGB(const std::string& text, bool* ok) {
  const std::array<double, 4> green{{0, 255, 0, 0}};
  if (ok) *ok = true;
  if (text.size() != 7 || text[0] != '#') return green;
  std::array<double, 4> rgb{{0, 0, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    // Each pair is read as strtol reads it in base 16: blanks, a sign and
    // "0x" may lead, and reading stops at the first other character.
    const std::string pair = text.substr(1 + 2 * i, 2);
    char* end = nullptr;
    const long value = std::strtol(pair.c_str(), &end, 16);
    if (end == pair.c_str()) {
      if (ok) *ok = false;
      return green;
    }
    rgb[i] = static_cast<double>(value);
  }
  return rgb;
}

// ---------------------------------------------------------------------------
// Overlay state.

void OverlayState::UpsertLayer(const OverlayLayerData& layer) {
  for (auto& existing : layers) {
    if (existing.id == layer.id) {
      existing = layer;
      return;
    }
  }
  layers.push_back(layer);
}

bool OverlayState::RemoveLayerById(int id) {
  for (auto it = layers.begin(); it != layers.end(); ++it) {
    if (it->id == id) {
      layers.erase(it);
      return true;
    }
  }
  return false;
}

OverlayLayerData ProtoToLayerData(const OverlayItem& item) {
  OverlayLayerData d;
  d.id = item.id();
  d.type = item.type() == VIDEO ? 2 : item.type() == TEXT ? 3 : 1;
  d.x = item.x();
  d.y = item.y();
  d.width = item.width();
  d.height = item.height();
  d.z_index = item.z_index();
  d.rotation = item.rotation();
  d.scale = item.scale();
  d.opacity = item.opacity();
  d.visible = item.visible();
  d.content = item.content();
  d.mirror_h = item.mirror_h();
  d.mirror_v = item.mirror_v();
  d.paused = item.paused();
  d.no_loop = item.no_loop();
  if (item.has_anchor_x()) d.anchor_x = item.anchor_x();
  if (item.has_anchor_y()) d.anchor_y = item.anchor_y();
  if (item.has_font_info()) {
    const auto& font = item.font_info();
    d.font_path = font.font_path();
    d.font_size = font.font_size();
    d.font_color = font.font_color();
    d.font_style = font.font_style();
  }
  return d;
}

std::string ReplaceFontRootPath(const std::string& path, const std::string& exe_dir) {
  if (path.empty() || CsExists(path)) return path;
  const size_t sep = path.find_last_of("/\\");
  const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  if (name.empty()) return path;
  std::string result = exe_dir + "../Resources/font/" + name;
  LLOGI << "ReplaceFontRootPath: " << path << " -> " << result;
  return result;
}

std::string OverlayAspectRatioKey(int width, int height) {
  // A frame of no size (or an unknown one) satisfies every proportion; it
  // names the landscape scene, as the application does.
  if (width <= 0 || height <= 0) return "16_9";
  if (16 * width == 9 * height || (width == 1088 && height == 1920) ||
      (width == 736 && height == 1280) || (width == 2176 && height == 3840)) {
    return "9_16";
  }
  if (3 * width == 4 * height) return "4_3";
  if (4 * width == 3 * height) return "3_4";
  return "16_9";
}

// ---------------------------------------------------------------------------
// The store.

ConfigStore::ConfigStore(std::mutex& mutex, std::string exe_dir, Refs refs)
    : mutex_(mutex), exe_dir_(std::move(exe_dir)), refs_(refs) {}

void ConfigStore::LookupEffect(const std::string& name) {
  for (const auto& path : refs_.beauty.node_paths) {
    if (path.find(name) != std::string::npos) {
      refs_.beauty.effect_path = path;
      return;
    }
  }
}

bool ConfigStore::ApplyProto(const void* data, int size) {
  if (!data || size < 0) return false;
  CameraMessageRequest request;
  if (!request.ParseFromArray(data, size)) return false;
  if (request.type() != CONTROL || !request.has_control_type()) return false;
  const CameraControl control = request.control_type();

  // A colour whose digit pairs cannot be read at all refuses the whole
  // request before anything changes; any other text reads as a colour
  // (green when it is not "#" and six characters).
  std::array<double, 4> colour{};
  if (control.type() == USE_CHROMA_KEY && control.param_type() == CHROMA_KEY_COLOR) {
    bool ok = false;
    colour = HexColorToRGB(control.param(), &ok);
    if (!ok) {
      LLOGW << "refused key colour: " << control.param();
      return false;
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  UserConfig& config = refs_.user_config;
  BeautyState& beauty = refs_.beauty;
  ChromaKeyState& chroma = refs_.chroma_key;
  auto clear_pause = [this] { refs_.pause_effects.store(false); };
  switch (control.type()) {
    case USE_NORMAL:
      config.mode = 2;
      break;
    case USE_BACKGROUND_BLUR:
      config.mode = 3;
      if (control.param_type() == CHANGE_BOKEH_MODE) {
        config.blur_mode = CsNumber(control.param());
        config.blur_level = BlurLevelFromRadius(CsNumber(control.reserved()));
        refs_.blur_mode = config.blur_mode;
        refs_.blur_radius = config.blur_level;
      } else if (control.param_type() == ADJUST_BLUR_RADIUS) {
        config.blur_level = BlurLevelFromRadius(CsNumber(control.param()));
        refs_.blur_radius = config.blur_level;
      }
      clear_pause();
      break;
    case USE_BACKGROUND_REPLACE_IMAGE:
      config.mode = 4;
      if (control.param_type() == IMAGE_VIDEO_PATH && control.has_param()) {
        config.image_path = ReplaceBackgroudRootPath(control.param(), exe_dir_);
        config.image_changed = true;
      }
      clear_pause();
      break;
    case USE_BACKGROUND_REPLACE_VIDEO:
      config.mode = 5;
      if (control.param_type() == IMAGE_VIDEO_PATH && control.has_param()) {
        config.video_path = ReplaceBackgroudRootPath(control.param(), exe_dir_);
        config.video_changed = true;
      }
      clear_pause();
      break;
    case USE_SMART_WHITEBOARD:
      config.mode = 6;
      if (control.param_type() == WHITEBOARD_JSON_PATH && control.has_param()) {
        config.whiteboard_json_path = control.param();
        config.whiteboard_changed = true;
      }
      clear_pause();
      break;
    case USE_BYTEDANCE_EFFECT:
      if (control.param().empty()) {
        beauty.applied_effect.clear();
        beauty.effect_enabled.store(false);
        beauty.strength = CsNumber(control.reserved());
      } else {
        LookupEffect(control.param());
        if (!beauty.effect_path.empty()) beauty.effect_enabled.store(true);
        clear_pause();
        beauty.strength = CsNumber(control.reserved());
      }
      break;
    case USE_CHROMA_KEY:
      config.mode = 13;
      switch (control.param_type()) {
        case CHROMA_KEY_SIMILARITY:
          chroma.similarity = static_cast<float>(CsNumber(control.param()));
          break;
        case CHROMA_KEY_SMOOTHNESS:
          chroma.smoothness = static_cast<float>(CsNumber(control.param()));
          break;
        case CHROMA_KEY_SPILL:
          chroma.spill = static_cast<float>(CsNumber(control.param()));
          break;
        case CHROMA_KEY_EDGE_ENHANCEMENT:
          chroma.edge_enhancement = static_cast<float>(CsNumber(control.param()));
          break;
        case CHROMA_KEY_BACKGROUD_IMAGE:
          if (control.has_param()) {
            config.chroma_bg_path = ReplaceBackgroudRootPath(control.param(), exe_dir_);
            const bool image = path_util::LooksLikeImagePath(control.param());
            config.chroma_bg_is_image = image;
            config.chroma_bg_is_video = !image;
          }
          break;
        case CHROMA_KEY_COLOR:
          chroma.key_color = colour;
          break;
        default:
          break;
      }
      clear_pause();
      break;
    case PAUSE_APPLY_EFFECT:
      refs_.pause_effects.store(true);
      break;
    case USE_BYTEDANCE_TEMEPLATE:
      beauty.template_path = control.param();
      if (control.param_type() == BEAUTY_SMOOTH) {
        beauty.smooth = CsNumber(control.reserved());
      } else if (control.param_type() == BEAUTY_CLEAR) {
        beauty.clear = CsNumber(control.reserved());
      } else if (control.param_type() == BEAUTY_WHITENING) {
        beauty.whiten = CsNumber(control.reserved());
      }
      beauty.template_enabled.store(!beauty.template_path.empty());
      if (beauty.template_path.empty()) beauty.applied_template.clear();
      break;
    case USE_OVERLAY:
      refs_.overlay.enabled = control.open_vb();
      if (control.open_vb() && control.has_overlay_item()) {
        OverlayLayerData layer = ProtoToLayerData(control.overlay_item());
        layer.font_path = ReplaceFontRootPath(layer.font_path, exe_dir_);
        if (control.param_type() == OVERLAY_VISIBLE && !layer.visible) {
          refs_.overlay.RemoveLayerById(layer.id);
        } else {
          refs_.overlay.UpsertLayer(layer);
        }
      }
      break;
    default:
      break;
  }
  return true;
}
