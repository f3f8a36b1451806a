// The camera's built-in picture filter.

#include <memory>

#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

// True means the camera took the filter on the direct path, but on the worker path only that the
// request was handed over; a later refusal shows in the log and in the restored filter. A caller
// applying a preset passes apply_preset as true, which keeps the preset selected and leaves out
// the finish event.
bool CameraCorv::setFilterMode(int mode, bool apply_preset) {
  LLOGI << "Enter useFilter";
  if (mode < 0) return false;
  ShellHooks::ReportEvent(QStringLiteral("ReportSwitchFilterEvent"), {mode, mode != 0});
  if (!uvc_extend_) {
    LLOGW << "assert failed!";
    return false;
  }
  if (SendSettingsFromWorker()) {
    // The filter shows at once and goes to the camera from the device
    // worker; a refusal puts back the filter the camera last took.
    LLOGI << "set filter type: " << mode;
    SendSetting<int>(
        "filter", filter_mode_, mode,
        [mode](uvc::UVCCameraExtendController& ext) {
          if (ext.SetFilter(static_cast<FilterMode>(mode))) return true;
          LLOGE << "failed to set filter type: " << mode;
          return false;
        },
        [this] { emit filterModeChanged(); },
        [mode, apply_preset] {
          if (!apply_preset) ShellHooks::ReportEvent(QStringLiteral("ReportFinishFilterEvent"), {mode, true});
        });
    if (!apply_preset) emit presetSceneCancelSelected();
    return true;
  }
  if (!uvc_extend_->SetFilter(static_cast<FilterMode>(mode))) {
    LLOGE << "failed to set filter type: " << mode;
    return false;
  }
  AdoptFilterMode(mode, apply_preset);
  return true;
}

// Stores and announces without sending anything, so the camera must have taken the mode first. The
// direct path of setFilterMode and the reply in RequestFilterMode share it.
void CameraCorv::AdoptFilterMode(int mode, bool apply_preset) {
  LLOGI << "set filter type: " << mode;
  filter_mode_ = mode;
  emit filterModeChanged();
  if (!apply_preset) {
    emit presetSceneCancelSelected();
    ShellHooks::ReportEvent(QStringLiteral("ReportFinishFilterEvent"), {mode, true});
  }
}

// Unlike setFilterMode, this changes filter_mode_ after the camera has answered and hands the
// outcome to then; a negative mode or a null uvc_extend_ calls then(false) before returning.
void CameraCorv::RequestFilterMode(int mode, bool apply_preset, QObject* context, std::function<void(bool)> then) {
  LLOGI << "Enter useFilter";
  if (mode < 0) {
    then(false);
    return;
  }
  ShellHooks::ReportEvent(QStringLiteral("ReportSwitchFilterEvent"), {mode, mode != 0});
  if (!uvc_extend_) {
    LLOGW << "assert failed!";
    then(false);
    return;
  }
  QPointer<CameraCorv> self(this);
  // Taken before the request goes out, so the reply can tell whether filter_mode_ was changed here
  // in the meantime.
  const uint64_t asked = local_changes_;
  RequestFromDevice<bool>(
      context,
      [mode](uvc::UVCCameraExtendController& ext) {
        if (ext.SetFilter(static_cast<FilterMode>(mode))) return true;
        LLOGE << "failed to set filter type: " << mode;
        return false;
      },
      [self, mode, apply_preset, then, asked](bool sent) {
        // A filter chosen here since went to the camera after this one.
        if (self && sent && !self->ChangedHereSince(&self->filter_mode_, asked)) {
          self->AdoptFilterMode(mode, apply_preset);
        }
        // A newer choice that kept this mode from being adopted still gives true, because the
        // camera did take it; a destroyed object gives false.
        then(self && sent);
      },
      [then] { then(false); });
}

}  // namespace Rureva
