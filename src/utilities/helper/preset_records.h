#pragma once

// The records of a preset scene: what the camera object captures and applies,
// what the preset-scene list shows and what the per-camera preset-scene file
// keeps. Plain values, copied freely.

#include <QtCore/QPointF>
#include <QtCore/QString>

#include <cstdint>
#include <vector>

// Position and video mode of a scene.
struct PTZInfo {
  int32_t video_mode = 0;  // a smart-whiteboard mode (8) is stored and applied as 0
  int64_t yaw = 1;
  int64_t pitch = 1;
  int64_t roll = 0;
  double host_pitch = -450.0;  // desk-view pitch, tenths of a degree
  double host_ptzx = 0.0;      // host position, 0 to 65535 per axis
  double host_ptzy = 0.0;
  int64_t zoom = 100;          // hundredths
  std::vector<uint8_t> whiteboard_extend = std::vector<uint8_t>(36, 0);
  int32_t firmware_preset_id = -1;  // camera preset slot holding the scene, -1 when none
};

// Virtual-camera effects of a scene.
struct VirtualCameraInfo {
  struct BlurInfo {
    bool enable_blur = false;
    int32_t blur_mode = 0;
    int32_t blur_radius = 0;
  };
  struct BackgroundReplaceInfo {
    bool enable_background_replace = false;
    bool enable_image_replace = false;
    bool enable_video_replace = false;
    bool enable_chroma_key = false;
    int32_t backgroud_id = 0;
    QString image_replace_path;
    QString video_replace_path;
    QString chroma_key_path;
    QString chroma_key_color;  // #rrggbb
    int32_t similarity = 50;
    int32_t smoothness = 50;
    int32_t spill = 50;
    int32_t edge_enhancement = 50;
  };
  struct SmartWhiteboardInfo {
    bool enable_smart_whiteboard = false;
    std::vector<QPointF> points;
  };
  struct BeautyInfo {
    QString name;
    int32_t insensity = 0;
  };
  struct BeautyTemplateInfo {
    QString name;
    int32_t whiten = 0;
    int32_t smooth = 0;
    int32_t clear = 0;
  };

  bool virtual_camera_opened = false;
  BlurInfo blur_info;
  BackgroundReplaceInfo background_replace_info;
  SmartWhiteboardInfo smart_whiteboard_info;
  BeautyInfo beauty_info;
  BeautyTemplateInfo beauty_template_info;
};

// Image settings of a scene.
struct ImageInfo {
  int32_t image_template_id = -1;
  bool enable_hdr = false;
  bool enable_auto_focus = true;
  int32_t manual_focus_value = 0;
  std::vector<QPointF> exposure_curve;
};

struct AiZoomInfo {
  bool enable_ai_zoom = false;
  int32_t composition_style = 0;
};

struct PresetSceneInfo {
  int32_t id = -1;
  int64_t create_time = -1;  // milliseconds since the Unix epoch
  QString name;
  QString thumbnail;
  QString thumbnail_id;
  bool selected = false;
  bool rename_state = false;  // list-model state, never stored
  bool visible = false;       // list-model state, never stored
  bool valid = false;         // only valid scenes are stored
  bool is_default = false;
  PTZInfo ptz_info;
  ImageInfo image_info;
  VirtualCameraInfo virtual_camera_info;
  int32_t image_filter_mode = 0;
  int32_t audio_direction_mode = -1;  // -1: none stored with the scene
  int32_t audio_capture_mode = -1;    // -1: none stored with the scene
  AiZoomInfo ai_zoom_info;
  QString overlay_aspect_key;
};
