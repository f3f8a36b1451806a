#pragma once

// What the preset scenes need of the virtual-camera controller and of its
// overlay editor. Those services join the application after the camera
// controller; each fills its hooks when it does and hands them to the
// preset-scene manager. An unset hook does nothing and answers as an
// editor without that feature would (nothing enabled, no items, no file
// read or written). All hooks are called on the main thread.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>

#include "utilities/helper/preset_records.h"

namespace Rureva {

class PresetSceneManager;

// The virtual-camera controller as a preset recall uses it.
struct PresetVirtualCameraHooks {
  // Applies a scene's virtual-camera effects (beauty and beauty template,
  // background replacement, blur, chroma key, smart whiteboard). `desk_view`
  // is true when the scene's video mode is the desk view; part of the
  // effects then follow later. Applies nothing while the virtual camera is
  // not installed.
  std::function<void(const VirtualCameraInfo& info, bool desk_view)> use_virtual_camera_info;
};

// One overlay scene as a preset snapshot file holds it. The presets know
// an item by its id only; everything else of an item and of the scene
// (selected item, enabled state) travels in the payloads, which the
// overlay editor fills when it reads a file and reads back when it writes
// one.
struct PresetOverlayScene {
  struct Item {
    int id = 0;
    QVariant payload;
  };
  QList<Item> items;
  QVariant payload;
};

// The overlay editor of the virtual camera and its item model.
struct PresetOverlayHooks {
  // Whether overlays are switched on.
  std::function<bool()> enabled;
  // The number of overlay items.
  std::function<int()> item_count;
  // The item model's current aspect-ratio key.
  std::function<QString()> aspect_ratio_key;
  // Hides every overlay item.
  std::function<void()> hide_all_overlays;
  // Writes the current overlay scene (items, selected item, enabled state)
  // to `path`; true on success.
  std::function<bool(const QString& path)> save_scene;
  // Reads the scene stored at `path` and makes it the current scene.
  std::function<void(const QString& path)> apply_preset_overlay_snapshot;
  // Read and write one scene file; true on success.
  std::function<bool(const QString& path, PresetOverlayScene* scene)> deserialize_from_file;
  std::function<bool(const QString& path, const PresetOverlayScene& scene)> serialize_to_file;
  // Called once when the hooks are handed to a manager: the editor connects
  // its "scene edited" notice to the manager's onOverlayMutated and its
  // "item deleted" notice (with the item's id) to onOverlayItemRemoved.
  std::function<void(PresetSceneManager* manager)> attach;
};

}  // namespace Rureva
