// The per-camera preset-scene files, which the user or another program may
// have changed: the input is the file, loaded through the call the camera
// makes at start. The first byte picks the current file
// ("<serial>_preset_scene.json", even) or the older one it migrates from
// ("<serial>.json", odd); the rest is the file.

#include <QtCore/QFile>
#include <QtCore/QPointF>

#include <cstdint>
#include <memory>
#include <vector>

#include "qt_fuzz_support.h"
#include "utilities/helper/json_helper.h"
#include "utilities/helper/path_helper.h"

namespace {

class PresetFuzzCamera : public Rureva::PresetSceneCamera {
 public:
  bool SupportFirmwarePreset() const override { return false; }
  QString serialNum() const override { return QStringLiteral("FUZZPRESET01"); }
  std::shared_ptr<uvc::UVCCameraExtendController> GetUVCExtCamera() const override { return nullptr; }
  bool autoFocusChecked() const override { return true; }
  double manualFocusValue() const override { return 0.5; }
  int filterMode() const override { return 0; }
  AiZoomInfo AddCurrentAiZoomInfo() override { return {}; }
  AiZoomInfo UpdateCurrentAiZoomInfo() override { return {}; }
  VirtualCameraInfo AddCurrentVirtualCameraInfo() override { return {}; }
  VirtualCameraInfo UpdateCurrentVirtualCameraInfo() override { return {}; }
  std::vector<QPointF> CurrentExposureCurve() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::StartQtApplication();
  if (size == 0) return 0;
  PresetFuzzCamera camera;
  const QString new_file = Rureva::PathHelper::GetPresetScenseConfigFile(camera.serialNum());
  const QString old_file = Rureva::PathHelper::GetPTZConfigFile(camera.serialNum());
  QFile::remove(new_file);
  QFile::remove(old_file);
  veyra_fuzz::WriteInputFile(((data[0] & 1) ? old_file : new_file).toStdString(), data + 1, size - 1);
  Rureva::JsonHelper helper;
  QList<PresetSceneInfo> presets;
  helper.Init(presets, &camera, true);
  return 0;
}
