// The per-camera exposure-curve file ("<serial>_curve.json"), which the user
// or another program may have changed: the input is the file, read through
// the call the camera makes when it applies its stored curve. A damaged file
// must yield no points or the identity, never points outside the unit square.

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointF>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "modules/spline/spline_manager.h"
#include "qt_fuzz_support.h"
#include "utilities/helper/path_helper.h"

namespace {

class CurveFuzzCamera : public Rureva::CurveCamera {
 public:
  QString serialNum() const override { return QStringLiteral("FUZZCURVE01"); }
  QString displayName() const override { return QStringLiteral("Fuzz Camera"); }
  bool autoExposure() const override { return false; }
  std::shared_ptr<uvc::UVCCameraExtendController> GetUVCExtCamera() const override { return nullptr; }
  void CancelPresetSceneSelection() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::StartQtApplication();
  CurveFuzzCamera camera;
  const QString path = Rureva::PathHelper::GetCurveConfigFile(camera.serialNum());
  QFile::remove(path + ".damaged");
  veyra_fuzz::WriteInputFile(path.toStdString(), data, size);
  const std::vector<QPointF> points = Rureva::SplineManager::GetCurrentCurve(&camera);
  for (const QPointF& p : points) {
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || p.x() < 0 || p.x() > 1 || p.y() < 0 || p.y() > 1) {
      std::abort();
    }
  }
  return 0;
}
