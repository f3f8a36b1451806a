// The camera's built-in picture filter.

#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

bool CameraCorv::setFilterMode(int mode, bool apply_preset) {
  LLOGI << "Enter useFilter";
  if (mode < 0) return false;
  ShellHooks::ReportEvent(QStringLiteral("ReportSwitchFilterEvent"), {mode, mode != 0});
  if (!uvc_extend_) {
    LLOGW << "assert failed!";
    return false;
  }
  if (!uvc_extend_->SetFilter(static_cast<FilterMode>(mode))) {
    LLOGE << "failed to set filter type: " << mode;
    return false;
  }
  LLOGI << "set filter type: " << mode;
  filter_mode_ = mode;
  emit filterModeChanged();
  if (!apply_preset) {
    emit presetSceneCancelSelected();
    ShellHooks::ReportEvent(QStringLiteral("ReportFinishFilterEvent"), {mode, true});
  }
  return true;
}

}  // namespace Rureva
