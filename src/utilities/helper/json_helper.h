#pragma once

#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <vector>

#include "utilities/helper/preset_records.h"
#include "uvc_camera.h"

class QJsonArray;

namespace Rureva {

// What the preset-scene file needs of its camera. The camera object
// implements it; the file never owns a camera.
class PresetSceneCamera {
 public:
  virtual ~PresetSceneCamera() = default;
  virtual bool SupportFirmwarePreset() const = 0;
  virtual QString serialNum() const = 0;
  // Null when the camera has no vendor extension unit.
  virtual std::shared_ptr<uvc::UVCCameraExtendController> GetUVCExtCamera() const = 0;
  virtual bool autoFocusChecked() const = 0;
  virtual double manualFocusValue() const = 0;
  virtual int filterMode() const = 0;
  virtual AiZoomInfo AddCurrentAiZoomInfo() = 0;
  virtual AiZoomInfo UpdateCurrentAiZoomInfo() = 0;
  virtual VirtualCameraInfo AddCurrentVirtualCameraInfo() = 0;
  virtual VirtualCameraInfo UpdateCurrentVirtualCameraInfo() = 0;
  // The camera's stored exposure-curve points, as the curve editor keeps them.
  virtual std::vector<QPointF> CurrentExposureCurve() = 0;
};

// The preset scenes of one camera on disk ("<serial>_preset_scene.json", and
// the older "<serial>.json" it migrates from), kept in step with the presets
// the camera firmware stores itself. No lock of its own: the camera calls it
// under its preset lock.
class JsonHelper {
 public:
  // Writes the live preview frame as a JPEG picture at the given path and
  // answers the path, or an empty text when there is no frame. Installed by
  // the previewer; without one no thumbnail is captured.
  using ThumbnailGenerator = std::function<QString(const QString& path)>;
  static void SetThumbnailGenerator(ThumbnailGenerator generator);

  void SetCamera(PresetSceneCamera* camera);
  // Rebuilds `presets` from the files and the firmware presets and stores it.
  void Init(QList<PresetSceneInfo>& presets, PresetSceneCamera* camera, bool initial_load);
  // Append the scenes of the new and the old file. False when the file
  // exists but cannot be read or parsed.
  bool PresetScenseDeserialize(QList<PresetSceneInfo>& presets);
  bool PTZPositionDeserialize(QList<PresetSceneInfo>& presets);
  QString GetThumbnail(const QString& serial, const QString& thumbnail_id) const;
  QString GetFrame(const QString& serial, const QString& thumbnail_id) const;
  void Save(const QList<PresetSceneInfo>& presets);
  void PresetScenseSerialize(const QList<PresetSceneInfo>& presets);

  // The firmware's record of a scene position for slot `id`; the name is cut
  // to the 64 bytes the camera keeps, at a character boundary.
  static LocalPresetInfo ToLocalPresetInfo(const PTZInfo& ptz, int id, const QString& name);
  // The first `max_bytes` bytes of the name's UTF-8 form, never ending inside
  // a character.
  static QByteArray Utf8Prefix(const QString& text, int max_bytes);

  bool support_firmware_preset() const { return support_firmware_preset_; }
  const QString& serial_num() const { return serial_num_; }

 private:
  PresetSceneInfo FromLocalPresetInfo(const LocalPresetInfo& record, int current_id) const;
  void CompleteThumbnail(PresetSceneInfo& scene) const;
  void CompleteFromCamera(PresetSceneInfo& scene) const;
  void RefreshFromCamera(PresetSceneInfo& scene) const;
  bool ReadDocument(const QString& path, const char* array_key, QJsonArray* out) const;

  bool support_firmware_preset_ = false;
  PresetSceneCamera* camera_ = nullptr;
  QString serial_num_;
};

}  // namespace Rureva
