// Image parameters of the camera object: exposure, ISO, shutter, white
// balance, the four range-mapped picture controls and focus.

#include <QtCore/QTimer>

#include <atomic>
#include <cmath>
#include <optional>

#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "llog/string_printf.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

// Position of the current value within the control's range: min 0, max 200 and current 50 give
// 0.25. A range of zero width gives 0.0 instead of dividing by zero. SetRangeMapped does the
// opposite mapping when a value is written.
double ImageRangeFraction(const CameraControlInfo& info) {
  if (info.max_value == info.min_value) return 0.0;
  return static_cast<double>(info.current_value - info.min_value) /
         static_cast<double>(info.max_value - info.min_value);
}

// The camera's ISO as an index into `list`; a value beyond the list's ends
// shows as the nearest end.
int ReadIsoIndex(uvc::UVCCameraExtendController& ext, const QList<int>& list) {
  // Starts at the last entry, so a failed read that leaves v alone ends up at the last index
  // instead of at some arbitrary value. back() must not be called on an empty list, hence the
  // test.
  unsigned short v = list.isEmpty() ? 0 : static_cast<unsigned short>(list.back());
  if (ext.GetISOValue(v)) {
    LLOGI << "get iso from uvc_extend: " << v;
  } else {
    LLOGE << "failed to get iso from uvc_extend";
  }
  if (list.isEmpty()) return 0;
  // The search below needs an ascending list. Anything at or above the last entry is settled here,
  // and a value below the first entry falls through the loop to index 0.
  if (v >= list.back()) return list.size() - 1;
  for (int i = 0; i < list.size(); ++i) {
    if (list[i] == v) return i;
    if (i + 1 < list.size() && list[i] < v && v < list[i + 1]) {
      // The nearer neighbour wins and a tie goes to the higher entry: between 100 and 200, 140
      // picks 100 (40 < 60), while 150 picks 200 because 50 < 50 is false.
      return (v - list[i] < list[i + 1] - v) ? i : i + 1;
    }
  }
  return 0;
}

// The camera's shutter speed as an index into `list`, which runs from the
// longest time to the shortest.
int ReadShutterIndex(uvc::UVCCameraController& standard, const QList<qreal>& list) {
  // Has to come before back(), which needs at least one entry. The camera is not asked at all in
  // this case, and callers that index the list must still check the returned 0 against its size.
  if (list.isEmpty()) return 0;
  long v = static_cast<long>(list.back());
  if (standard.GetShutterSpeed(v)) {
    LLOGI << "get shutter from uvc_extend: " << v;
  } else {
    LLOGE << "failed to get shutter speed from uvc_extend";
  }
  const double value = static_cast<double>(v);
  for (int i = 0; i < list.size(); ++i) {
    if (list[i] == value) return i;
    // The comparisons run the other way round from ReadIsoIndex because this list descends.
    // Between 1000 and 500, a reading of 700 is 300 from the first and 200 from the second, so the
    // second index is returned; a tie also goes to the later, shorter entry.
    if (i + 1 < list.size() && list[i] > value && value > list[i + 1]) {
      return std::fabs(value - list[i]) < std::fabs(list[i + 1] - value) ? i : i + 1;
    }
  }
  return list.size() - 1;
}

// A failed read gives 0, whatever the call may have written into value, so a caller cannot tell
// failure from a real compensation of 0 except by the log.
float ReadCompensation(uvc::UVCCameraExtendController& ext) {
  float value = 0;
  if (ext.GetExposureCompensation(value)) {
    LLOGI << "get Exposure Compensation from uvc_extend: " << value;
  } else {
    LLOGE << "get Exposure Compensation failed!";
    value = 0;
  }
  return value;
}

}  // namespace

// An active timer is left running rather than restarted, so a series of quick changes, such as a
// slider being dragged, does not keep pushing the report back. Changes made before inited_ is set,
// during a reset or with is_h5 set start no report.
void CameraCorv::StartAdjustImageReport(bool is_h5) {
  if (inited_ && !resetting_ && !is_h5 && !adjust_image_report_timer_->isActive()) {
    adjust_image_report_timer_->start();
  }
}

std::function<void()> CameraCorv::ImageAdjustedReport(bool is_h5) {
  // Decided now and not when the returned function runs: a setting sent through the worker
  // finishes later, when resetImageSettings may already have cleared resetting_, and its report
  // would then start after all.
  const bool report = inited_ && !resetting_ && !is_h5;
  QPointer<CameraCorv> self(this);
  return [self, report] {
    if (self && report && !self->adjust_image_report_timer_->isActive()) self->adjust_image_report_timer_->start();
  };
}

// A change that is itself part of applying a preset must not deselect that preset; with
// apply_preset false the picture no longer matches it.
void CameraCorv::CancelPresetSelection(bool apply_preset) {
  if (!apply_preset) emit presetSceneCancelSelected();
}

// iso_ is an index into iso_list_, so this gives the ISO number itself, or 0 while the index has
// no matching entry, as with an empty list.
int CameraCorv::IsoValue() const {
  return (iso_ >= 0 && iso_ < iso_list_.size()) ? iso_list_[iso_] : 0;
}

// Same lookup for the shutter, with the fraction of the list entry cut off by the cast to int.
int CameraCorv::ShutterValue() const {
  return (shutter_ >= 0 && shutter_ < shutter_list_.size()) ? static_cast<int>(shutter_list_[shutter_]) : 0;
}

// Shared body of the brightness, contrast, saturation and sharpening setters. value is a position
// in the camera's range, normally 0 to 1, and stored is the member that holds it. The result is
// true when the value was sent or handed to the worker, and false when it is unchanged, there is
// no camera or the direct send was refused.
bool CameraCorv::SetRangeMapped(double value, double& stored, const std::vector<int>& range, bool is_signed,
                                const std::function<bool(int)>& send, const char* name, bool is_h5,
                                bool apply_preset, const std::function<void()>& notify) {
  // Even an unchanged value drops the preset selection, since it was still set by hand. The exact
  // comparison means a very small move counts as a change.
  if (value == stored) {
    LLOGI << name << ": " << value << " needn`t change";
    CancelPresetSelection(apply_preset);
    return false;
  }
  // This return also protects send: the setters capture uvc_camera_ in it without a null check of
  // their own, so send must not be called before this point.
  if (!uvc_camera_) return false;
  // A range the camera did not give is {0, 0}: every position sends 0.
  const double lo = range.size() >= 2 ? range[0] : 0;
  const double hi = range.size() >= 2 ? range[1] : 0;
  // Linear mapping, cut toward zero by the cast: range {-64, 64} with value 0.75 gives 128 * 0.75
  // - 64 = 32, and range {0, 255} with 0.5 gives 127.5, sent as 127.
  const int raw = static_cast<int>((hi - lo) * value + lo);
  (void)is_signed;
  if (SendSettingsFromWorker()) {
    // The closure runs later on the worker, so it holds its own copy of the text instead of
    // relying on how long the caller's pointer lives.
    const std::string label(name);
    SendImageSetting<double>(
        name, stored, value,
        [send, raw, label, value](uvc::UVCCameraExtendController&) {
          if (!send(raw)) {
            LLOGE << "failed to set " << label << ": " << crv::StringPrintf("%f", value);
            return false;
          }
          LLOGV << "set " << label << " to " << value;
          return true;
        },
        notify, is_h5, apply_preset);
    return true;
  }
  // On the direct path stored changes only once the camera has accepted the value, so a refusal
  // leaves both the member and its listeners as they were.
  if (!send(raw)) {
    LLOGE << "failed to set " << name << ": " << crv::StringPrintf("%f", value);
    return false;
  }
  LLOGV << "set " << name << " to " << value;
  stored = value;
  notify();
  StartAdjustImageReport(is_h5);
  CancelPresetSelection(apply_preset);
  return true;
}

// If the call has to be deferred to the object's thread, the lambda repeats the whole setter there
// with the same arguments and this call ends. The other setters open the same way, so the code
// after that line can work on the members directly.
void CameraCorv::setBrightness(double value, bool is_h5, bool apply_preset) {
  if (DeferToObjectThread([=] { setBrightness(value, is_h5, apply_preset); })) return;
  // A shared copy keeps the controller alive for a send that runs later on the worker, even if
  // uvc_camera_ is replaced or cleared by then.
  std::shared_ptr<uvc::UVCCameraController> c = uvc_camera_;
  // Brightness is narrowed to a signed short, which lets a range with a negative minimum through;
  // the other three picture controls go out as unsigned short.
  SetRangeMapped(value, brightness_, brightness_range_, true,
                 [c](int raw) { return c->SetBrightnessValue(static_cast<short>(raw)); }, "brightness", is_h5,
                 apply_preset, [this] { emit brightnessChanged(); });
}

// Follows setBrightness, but the raw value is unsigned, so contrast_range_ has to stay within 0 to
// 65535 for the cast to keep the number.
void CameraCorv::setContrast(double value, bool is_h5, bool apply_preset) {
  if (DeferToObjectThread([=] { setContrast(value, is_h5, apply_preset); })) return;
  std::shared_ptr<uvc::UVCCameraController> c = uvc_camera_;
  SetRangeMapped(value, contrast_, contrast_range_, false,
                 [c](int raw) { return c->SetContrastValue(static_cast<unsigned short>(raw)); }, "contrast", is_h5,
                 apply_preset, [this] { emit contrastChanged(); });
}

void CameraCorv::setSaturation(double value, bool is_h5, bool apply_preset) {
  if (DeferToObjectThread([=] { setSaturation(value, is_h5, apply_preset); })) return;
  std::shared_ptr<uvc::UVCCameraController> c = uvc_camera_;
  SetRangeMapped(value, saturation_, saturation_range_, false,
                 [c](int raw) { return c->SetSaturationValue(static_cast<unsigned short>(raw)); }, "saturation",
                 is_h5, apply_preset, [this] { emit saturationChanged(); });
}

void CameraCorv::setSharpeningLevel(double value, bool is_h5, bool apply_preset) {
  if (DeferToObjectThread([=] { setSharpeningLevel(value, is_h5, apply_preset); })) return;
  std::shared_ptr<uvc::UVCCameraController> c = uvc_camera_;
  // The member is called sharpening level while the controller calls the same control sharpness;
  // range, stored position and signal must all belong to this one control.
  SetRangeMapped(value, sharpening_level_, sharpening_level_range_, false,
                 [c](int raw) { return c->SetSharpnessValue(static_cast<unsigned short>(raw)); },
                 "sharpening_level", is_h5, apply_preset, [this] { emit sharpeningLevelChanged(); });
}

// Both controllers are needed, since the shutter goes through uvc_camera_ and the ISO and the
// exposure switch through uvc_extend_. With worker sending, SendAutoExposure does the whole job;
// the rest of this method is the direct form of the same steps.
void CameraCorv::setAutoExposure(bool value, bool is_h5, bool apply_preset) {
  if (DeferToObjectThread([=] { setAutoExposure(value, is_h5, apply_preset); })) return;
  if (value == auto_exposure_) {
    LLOGI << "auto_exposure_: " << value << ", no difference, return";
    return;
  }
  if (!uvc_camera_ || !uvc_extend_) return;
  if (SendSettingsFromWorker()) {
    SendAutoExposure(value, is_h5, apply_preset);
    return;
  }
  if (!value) {
    // Both values are read while automatic exposure is still on, before either is written back.
    // They are list indexes, which is what setIso and setShutter expect, not ISO or shutter
    // numbers.
    const int iso = getIsoFromCamera();
    const int shutter = getShutterFromCamera();
    setIso(iso, is_h5, apply_preset);
    setShutter(shutter, is_h5, apply_preset);
  }
  if (!uvc_extend_->EnableAutoExposure(value)) {
    LLOGE << "failed to set auto exposure status";
    return;
  }
  LLOGI << "set auto exposure: " << value;
  // This status is read for the log alone; auto_exposure_ takes the requested value below,
  // whatever the camera reports here.
  bool status = false;
  if (uvc_extend_->GetAutoExposureStatus(status)) {
    LLOGI << "current exposure status: " << status;
  } else {
    LLOGI << "failed to get exposure status";
  }
  auto_exposure_ = value;
  // The curve editor follows the active camera from the interface thread; an
  // object still opening on a worker thread leaves it alone.
  if (OnObjectThread()) SplineManager::Singleton()->InitSpline(value);
  if (value) {
    // Has to follow the switch, because the value wanted is the one in force under automatic
    // exposure; read earlier, it could still be the manual one.
    compensation_ = getCompensationFromCamera();
    emit compensationChanged();
  }
  StartAdjustImageReport(is_h5);
  emit autoExposureChanged();
  CancelPresetSelection(apply_preset);
}

// The switch shows at once. Switching off first holds the ISO and shutter
// the automatic exposure has chosen, so the picture does not jump; switching
// on reads back the compensation the camera then applies. The three steps
// run in this order on the device worker, behind every earlier request.
void CameraCorv::SendAutoExposure(bool value, bool is_h5, bool apply_preset) {
  QPointer<CameraCorv> self(this);
  // The reads below give way to a change made here after this one.
  const uint64_t asked = local_changes_;
  if (!value) {
    std::shared_ptr<uvc::UVCCameraController> standard = uvc_camera_;
    // The lists are copied so the worker closure does not read members that belong to the object's
    // thread. The indexes it returns refer to these copies.
    const QList<int> isos = iso_list_;
    const QList<qreal> shutters = shutter_list_;
    RequestFromDevice<std::pair<int, int>>(
        this,
        [standard, isos, shutters](uvc::UVCCameraExtendController& ext) {
          const int iso = ReadIsoIndex(ext, isos);
          const int shutter = ReadShutterIndex(*standard, shutters);
          // The readers return 0 for an empty list, so the index is checked against the size
          // before use. A refused write is logged and the remaining steps still run.
          if (iso >= 0 && iso < isos.size() && !ext.SetISOValue(static_cast<unsigned short>(isos[iso]))) {
            LLOGE << "failed to set iso";
          }
          if (shutter >= 0 && shutter < shutters.size() &&
              !standard->SetShutterSpeed(static_cast<long>(std::trunc(shutters[shutter])))) {
            LLOGE << "failed to set shutter speed";
          }
          return std::make_pair(iso, shutter);
        },
        [self, asked](std::pair<int, int> held) {
          if (!self) return;
          // ISO and shutter are checked separately: if the user has moved only the ISO since the
          // switch, that choice stays while the shutter still takes the held value.
          if (!self->ChangedHereSince(&self->iso_, asked)) {
            self->iso_ = held.first;
            emit self->isoChanged();
          }
          if (!self->ChangedHereSince(&self->shutter_, asked)) {
            self->shutter_ = held.second;
            emit self->shutterChanged();
          }
        });
  }
  // Sent after the hold request above, so that the ISO and shutter are read and fixed before
  // automatic exposure goes off.
  SendSetting<bool>(
      "auto_exposure", auto_exposure_, value,
      [value](uvc::UVCCameraExtendController& ext) {
        if (!ext.EnableAutoExposure(value)) {
          LLOGE << "failed to set auto exposure status";
          return false;
        }
        LLOGI << "set auto exposure: " << value;
        bool status = false;
        if (ext.GetAutoExposureStatus(status)) {
          LLOGI << "current exposure status: " << status;
        } else {
          LLOGI << "failed to get exposure status";
        }
        return true;
      },
      [self] {
        if (!self) return;
        // Uses the field rather than the captured value, so the curve editor follows whatever
        // state auto_exposure_ holds when this runs.
        SplineManager::Singleton()->InitSpline(self->auto_exposure_);
        emit self->autoExposureChanged();
      },
      ImageAdjustedReport(is_h5));
  // Queued behind the switch, so the worker reads the compensation only after automatic exposure
  // was asked for. The reply is dropped if compensation_ was changed here in the meantime.
  if (value) {
    RequestFromDevice<float>(
        this, [](uvc::UVCCameraExtendController& ext) { return ReadCompensation(ext); },
        [self, asked](float compensation) {
          if (!self || self->ChangedHereSince(&self->compensation_, asked)) return;
          self->compensation_ = compensation;
          emit self->compensationChanged();
        });
  }
  CancelPresetSelection(apply_preset);
}

// Takes an index into iso_list_, not an ISO number, and iso_ stores that index. An index outside
// the list reaches no camera but still drops the preset selection, as a refused direct send does.
void CameraCorv::setIso(int index, bool is_h5, bool apply_preset) {
  if (DeferToObjectThread([=] { setIso(index, is_h5, apply_preset); })) return;
  if (index < 0 || index >= iso_list_.size()) {
    LLOGE << "invalid iso";
    CancelPresetSelection(apply_preset);
    return;
  }
  if (!uvc_extend_) return;
  // Looked up here so that the worker closure carries a plain number and never touches iso_list_,
  // which may have changed by the time it runs.
  const int iso = iso_list_[index];
  if (SendSettingsFromWorker()) {
    SendImageSetting<int>(
        "iso", iso_, index,
        [iso](uvc::UVCCameraExtendController& ext) {
          if (ext.SetISOValue(static_cast<unsigned short>(iso))) return true;
          LLOGE << "failed to set iso";
          return false;
        },
        [this] { emit isoChanged(); }, is_h5, apply_preset);
    return;
  }
  if (!uvc_extend_->SetISOValue(static_cast<unsigned short>(iso))) {
    LLOGE << "failed to set iso";
    CancelPresetSelection(apply_preset);
    return;
  }
  LLOGV << "set iso to " << iso;
  iso_ = index;
  emit isoChanged();
  StartAdjustImageReport(is_h5);
  CancelPresetSelection(apply_preset);
}

// index counts into shutter_list_, and shutter_ keeps the index rather than the time.
void CameraCorv::setShutter(int index, bool is_h5, bool apply_preset) {
  if (DeferToObjectThread([=] { setShutter(index, is_h5, apply_preset); })) return;
  if (index < 0 || index >= shutter_list_.size()) {
    LLOGE << "invalid shutter";
    CancelPresetSelection(apply_preset);
    return;
  }
  if (!uvc_camera_) return;
  // The controller takes a whole number, so a fractional entry loses its fraction: 333.3 is sent
  // as 333. SendAutoExposure converts in the same way, so both send the same number for one entry.
  const long speed = static_cast<long>(std::trunc(shutter_list_[index]));
  if (SendSettingsFromWorker()) {
    std::shared_ptr<uvc::UVCCameraController> standard = uvc_camera_;
    SendImageSetting<int>(
        "shutter", shutter_, index,
        [standard, speed](uvc::UVCCameraExtendController&) {
          if (standard->SetShutterSpeed(speed)) return true;
          LLOGE << "failed to set shutter speed";
          return false;
        },
        [this] { emit shutterChanged(); }, is_h5, apply_preset);
    return;
  }
  if (!uvc_camera_->SetShutterSpeed(speed)) {
    LLOGE << "failed to set shutter speed";
    return;
  }
  shutter_ = index;
  LLOGV << "set shutter to " << shutter_list_[index];
  emit shutterChanged();
  StartAdjustImageReport(is_h5);
  CancelPresetSelection(apply_preset);
}

void CameraCorv::setCompensation(float value, bool is_h5, bool apply_preset) {
  if (DeferToObjectThread([=] { setCompensation(value, is_h5, apply_preset); })) return;
  // Steps of up to about 0.1 count as no change: from 0.3, a value of 0.35 is ignored and 0.7 is
  // sent. Because the test is written as a negated comparison, a NaN is also dropped here and does
  // not reach the camera.
  if (!(static_cast<double>(std::fabs(compensation_ - value)) > 0.1)) {
    LLOGI << "compensation: " << value << ", needn`t change";
    CancelPresetSelection(apply_preset);
    return;
  }
  if (!uvc_extend_) return;
  if (SendSettingsFromWorker()) {
    SendImageSetting<float>(
        "compensation", compensation_, value,
        [value](uvc::UVCCameraExtendController& ext) {
          if (ext.SetExposureCompensation(value)) return true;
          LLOGE << "failed to set compensation";
          return false;
        },
        [this] { emit compensationChanged(); }, is_h5, apply_preset);
    return;
  }
  if (!uvc_extend_->SetExposureCompensation(value)) {
    LLOGE << "failed to set compensation";
    CancelPresetSelection(apply_preset);
    return;
  }
  compensation_ = value;
  LLOGV << "set compensation: " << value;
  emit compensationChanged();
  StartAdjustImageReport(is_h5);
  CancelPresetSelection(apply_preset);
}

// There is no test for an unchanged value, so each call that finds a camera sends the mode again.
// When switching off, white_balance_ is then taken over from the camera.
void CameraCorv::setAutoWhiteBalance(bool value, bool is_h5, bool apply_preset) {
  if (DeferToObjectThread([=] { setAutoWhiteBalance(value, is_h5, apply_preset); })) return;
  if (!uvc_camera_) return;
  if (SendSettingsFromWorker()) {
    std::shared_ptr<uvc::UVCCameraController> standard = uvc_camera_;
    // Switching off announces the switch only after the temperature the
    // camera had chosen, which manual white balance starts from; a refusal
    // still brings the shown mode back at once.
    auto announce = std::make_shared<bool>(value);
    // Set on the worker by the mode change and read there by the follow-up request, which
    // therefore knows whether the camera really left automatic mode.
    auto switched = std::make_shared<std::atomic<bool>>(false);
    SendImageSetting<bool>(
        "auto_white_balance", auto_white_balance_, value,
        [standard, value, switched](uvc::UVCCameraExtendController&) {
          if (!standard->SetWhitebalanceTemperatureMode(value ? 1 : 0)) {
            LLOGE << "failed to set white balance mode";
            return false;
          }
          switched->store(true);
          return true;
        },
        [this, announce] {
          // With value false the flag is still false while the call below is being made, which
          // holds the first announcement back. It is turned on straight after that call, so a
          // later notification, such as the one for a refusal, gets through.
          if (*announce) emit autoWhiteBalanceChanged();
        },
        is_h5, apply_preset);
    *announce = true;
    if (!value) {
      QPointer<CameraCorv> self(this);
      RequestFromDevice<std::optional<int>>(
          this,
          [standard, switched](uvc::UVCCameraExtendController&) -> std::optional<int> {
            // After a refused switch the camera is still choosing the temperature itself, so that
            // reading must not be taken as the manual starting point.
            if (!switched->load()) return std::nullopt;
            unsigned short raw = 0;
            if (!standard->GetWhitebalanceTemperatureValue(raw)) {
              LLOGE << "failed to get white balance";
              return std::nullopt;
            }
            LLOGI << "get white balance value fro uvc: " << raw;
            // Integer division rounds down to a step of 50: 4730 / 50 is 94, and 94 * 50 gives
            // 4700. The direct path and ReadImagingPropertiesOf round alike, so a temperature
            // reads the same whichever way it came in.
            return raw / 50 * 50;
          },
          [self](std::optional<int> kelvin) {
            // An empty result means the switch or the read did not succeed; white_balance_ then
            // keeps its value.
            if (!self || !kelvin) return;
            self->white_balance_ = *kelvin;
            emit self->whiteBalanceChanged();
            emit self->autoWhiteBalanceChanged();
          });
    }
    return;
  }
  if (!uvc_camera_->SetWhitebalanceTemperatureMode(value ? 1 : 0)) {
    LLOGE << "failed to set white balance mode";
    return;
  }
  auto_white_balance_ = value;
  if (!value) {
    unsigned short raw = 0;
    if (!uvc_camera_->GetWhitebalanceTemperatureValue(raw)) {
      LLOGE << "failed to get white balance";
      return;
    }
    LLOGI << "get white balance value fro uvc: " << raw;
    white_balance_ = raw / 50 * 50;
    // The temperature is announced before the mode, as on the worker path, so a listener reacting
    // to the mode change already finds the new white_balance_.
    emit whiteBalanceChanged();
  }
  emit autoWhiteBalanceChanged();
  LLOGV << "set auto white balance " << value;
  StartAdjustImageReport(is_h5);
  CancelPresetSelection(apply_preset);
}

void CameraCorv::setWhiteBalance(int value, bool is_h5, bool apply_preset) {
  if (DeferToObjectThread([=] { setWhiteBalance(value, is_h5, apply_preset); })) return;
  if (value < whiteBalanceMin() || value > whiteBalanceMax()) {
    LLOGE << "invalid white balance value: " << value;
    // Emitted although nothing changed, so a control that already shows the rejected number can
    // read the kept white_balance_ back. The cast to unsigned short further down relies on this
    // range check.
    emit whiteBalanceChanged();
    StartAdjustImageReport(is_h5);
    CancelPresetSelection(apply_preset);
    return;
  }
  if (!uvc_camera_) return;
  if (SendSettingsFromWorker()) {
    std::shared_ptr<uvc::UVCCameraController> standard = uvc_camera_;
    SendImageSetting<int>(
        "white_balance", white_balance_, value,
        [standard, value](uvc::UVCCameraExtendController&) {
          if (standard->SetWhitebalanceTemperatureValue(static_cast<unsigned short>(value))) return true;
          LLOGE << "failed to set white balance: " << crv::StringPrintf("%f", static_cast<double>(value));
          return false;
        },
        [this] { emit whiteBalanceChanged(); }, is_h5, apply_preset);
    return;
  }
  if (!uvc_camera_->SetWhitebalanceTemperatureValue(static_cast<unsigned short>(value))) {
    LLOGE << "failed to set white balance: " << crv::StringPrintf("%f", static_cast<double>(value));
    return;
  }
  white_balance_ = value;
  LLOGV << "set white balance to " << value;
  emit whiteBalanceChanged();
  StartAdjustImageReport(is_h5);
  CancelPresetSelection(apply_preset);
}

// An unchanged state returns without touching the camera or the preset selection. Switching off
// continues with a second step that makes the lens position reached by automatic focus the manual
// value.
void CameraCorv::setAutoFocusCheckedImp(bool checked, bool apply_preset) {
  if (DeferToObjectThread([=] { setAutoFocusCheckedImp(checked, apply_preset); })) return;
  if (checked == auto_focus_checked_) return;
  if (!uvc_camera_) return;
  if (SendSettingsFromWorker()) {
    std::shared_ptr<uvc::UVCCameraController> standard = uvc_camera_;
    // Carries the outcome of the switch to the follow-up request, as in setAutoWhiteBalance: if
    // the camera refused, the lens is still under automatic focus and must not be pinned.
    auto switched = std::make_shared<std::atomic<bool>>(false);
    SendSetting<bool>(
        "auto focus", auto_focus_checked_, checked,
        [standard, checked, switched](uvc::UVCCameraExtendController&) {
          if (!standard->EnableAutoFocus(checked)) {
            LLOGE << "failed to set AF: " << checked;
            return false;
          }
          switched->store(true);
          return true;
        },
        [this] { emit autoFocusCheckStateChanged(); },
        [checked, report = inited_.load()] {
          LLOGV << "set AF: " << checked;
          // report was fixed when the setter was called, so a change made before inited_ was set
          // stays unreported even if the object is ready by the time the camera answers.
          if (report) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    if (!checked) {
      // Holds the lens where automatic focus left it.
      const uint64_t asked = local_changes_;
      RequestFromDevice<std::optional<long>>(
          this,
          [standard, switched](uvc::UVCCameraExtendController&) -> std::optional<long> {
            if (!switched->load()) return std::nullopt;
            long focus = 0;
            if (!standard->GetFocusAbsolute(focus)) {
              LLOGE << "failed to get manual focus from uvc";
              return std::nullopt;
            }
            LLOGV << "get manual focus value from uvc: " << focus;
            // Reading and writing back in the same worker step leaves no room for another queued
            // request to move the lens in between.
            standard->SetFocusAbsolute(focus);
            return focus;
          },
          [this, asked](std::optional<long> focus) {
            // A manual focus value set here after the read was asked is newer and wins; an equal
            // value is skipped to avoid a signal without a change.
            if (!focus || ChangedHereSince(&manual_focus_value_, asked) || *focus == manual_focus_value_) return;
            manual_focus_value_ = *focus;
            emit manualFocusValueChanged();
          });
    }
    CancelPresetSelection(apply_preset);
    return;
  }
  if (!uvc_camera_->EnableAutoFocus(checked)) {
    LLOGE << "failed to set AF: " << checked;
    return;
  }
  auto_focus_checked_ = checked;
  LLOGV << "set AF: " << checked;
  emit autoFocusCheckStateChanged();
  // Direct form of the same hold, done after the camera has accepted the switch. A failed read is
  // only logged, and manual_focus_value_ keeps its last value.
  if (!checked) {
    long focus = 0;
    if (uvc_camera_->GetFocusAbsolute(focus)) {
      LLOGV << "get manual focus value from uvc: " << focus;
      // Holds the lens where automatic focus left it.
      uvc_camera_->SetFocusAbsolute(focus);
      if (focus != manual_focus_value_) {
        manual_focus_value_ = focus;
        emit manualFocusValueChanged();
      }
    } else {
      LLOGE << "failed to get manual focus from uvc";
    }
  }
  if (inited_) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
  CancelPresetSelection(apply_preset);
}

// Sends an absolute lens position in the controller's own units, without mapping or a range check
// here. Its event is reported whether or not inited_ is set, unlike the one in
// setAutoFocusCheckedImp.
void CameraCorv::setManualFocusValueImp(long value, bool apply_preset) {
  if (DeferToObjectThread([=] { setManualFocusValueImp(value, apply_preset); })) return;
  if (value == manual_focus_value_) return;
  if (!uvc_camera_) return;
  if (SendSettingsFromWorker()) {
    std::shared_ptr<uvc::UVCCameraController> standard = uvc_camera_;
    SendSetting<int64_t>(
        "manual focus", manual_focus_value_, value,
        [standard, value](uvc::UVCCameraExtendController&) {
          if (standard->SetFocusAbsolute(value)) return true;
          LLOGE << "failed to set Manual focus value: " << value;
          return false;
        },
        [this] { emit manualFocusValueChanged(); },
        [value] {
          LLOGV << "set Manual Focus: " << value;
          ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
        });
    CancelPresetSelection(apply_preset);
    return;
  }
  if (!uvc_camera_->SetFocusAbsolute(value)) {
    LLOGE << "failed to set Manual focus value: " << value;
    return;
  }
  manual_focus_value_ = value;
  LLOGV << "set Manual Focus: " << value;
  emit manualFocusValueChanged();
  ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
  CancelPresetSelection(apply_preset);
}

// This and the two methods after it lend the file-local readers to code outside this file. They
// work on the controller and list passed in, not on members, so a worker closure can use them with
// its own copies.
int CameraCorv::ReadIsoIndexOf(uvc::UVCCameraExtendController& ext, const QList<int>& list) {
  return ReadIsoIndex(ext, list);
}

float CameraCorv::ReadCompensationOf(uvc::UVCCameraExtendController& ext) { return ReadCompensation(ext); }

int CameraCorv::ReadShutterIndexOf(uvc::UVCCameraController& standard, const QList<qreal>& list) {
  return ReadShutterIndex(standard, list);
}

// Returns an index into iso_list_. The 0 for a null controller is therefore the first entry, not
// an ISO of 0.
int CameraCorv::getIsoFromCamera() {
  if (!uvc_extend_) {
    LLOGE << "NULLPTR!!!";
    return 0;
  }
  return ReadIsoIndex(*uvc_extend_, iso_list_);
}

int CameraCorv::getShutterFromCamera() {
  if (!uvc_camera_) {
    LLOGE << "NULLPTR!!!";
    return 0;
  }
  return ReadShutterIndex(*uvc_camera_, shutter_list_);
}

// Waits for the camera's answer on the calling thread; SendAutoExposure uses a queued request for
// the same reading instead.
float CameraCorv::getCompensationFromCamera() {
  if (!uvc_extend_) {
    LLOGE << "NULLPTR!!!";
    return 0;
  }
  return ReadCompensation(*uvc_extend_);
}

namespace {

// What a read of the imaging properties found; an empty field was not read.
struct ImagingPropertyReadings {
  std::optional<bool> auto_exposure;
  // iso and shutter are list indexes. Like compensation they are not optional, because their
  // readers give a fallback after a failed read, so these three are adopted even then.
  int iso = 0;
  std::optional<float> host_pitch;
  int shutter = 0;
  float compensation = 0;
  std::optional<bool> auto_white_balance;
  std::optional<int> white_balance;
  // Brightness, contrast, saturation and sharpness.
  std::optional<CameraControlInfo> levels[4];
};

// Does the whole read in one go and touches no CameraCorv member, which is why it can run on the
// caller's thread or in a worker closure. A failed property does not stop the ones after it.
ImagingPropertyReadings ReadImagingPropertiesOf(uvc::UVCCameraController& standard,
                                                uvc::UVCCameraExtendController& ext, const QList<int>& isos,
                                                const QList<qreal>& shutters) {
  ImagingPropertyReadings r;
  bool ae = false;
  if (ext.GetAutoExposureStatus(ae)) r.auto_exposure = ae;
  r.iso = ReadIsoIndex(ext, isos);
  VideoMode mode = kVideoModeNormal;
  VideoModeAuxiliaryData aux;
  if (ext.GetVideoMode(mode, aux)) {
    r.host_pitch = aux.hostpitch;
  } else {
    LLOGE << "failed to get video mode";
  }
  r.shutter = ReadShutterIndex(standard, shutters);
  r.compensation = ReadCompensation(ext);
  unsigned char wb_mode = 0;
  // Mode 1 counts as automatic and any other number as manual, matching the 1 and 0 that
  // setAutoWhiteBalance sends.
  if (standard.GetWhitebalanceTemperatureMode(wb_mode)) r.auto_white_balance = wb_mode == 1;
  unsigned short wb = 0;
  if (standard.GetWhitebalanceTemperatureValue(wb)) r.white_balance = wb / 50 * 50;
  // The order must match that of fractions and ranges in GetImagingProperties, since the three
  // tables are joined by index alone; swapping two entries here would store one control's range in
  // another.
  bool (uvc::UVCCameraController::*const reads[4])(CameraControlInfo&) = {
      &uvc::UVCCameraController::GetBrightnessRange, &uvc::UVCCameraController::GetContrastRange,
      &uvc::UVCCameraController::GetSaturationRange, &uvc::UVCCameraController::GetSharpnessRange};
  for (int i = 0; i < 4; ++i) {
    CameraControlInfo info;
    if ((standard.*reads[i])(info)) r.levels[i] = info;
  }
  return r;
}

}  // namespace

// Refreshes the members from the camera, directly or through the worker. then may be empty;
// otherwise it is called without a camera, after a read and from the request's last callback too,
// so a caller can continue from it whatever happened.
void CameraCorv::GetImagingProperties(std::function<void()> then) {
  if (!uvc_camera_ || !uvc_extend_) {
    if (then) then();
    return;
  }
  // Has to be taken before the read is requested; taken later, it would miss changes made while
  // the reply was on its way.
  const uint64_t asked = local_changes_;
  // Each picture control is shown as its position in the control's own range,
  // the same scale the setters write with; a failed read keeps the value. A
  // setting changed here after the read was asked keeps its newer value.
  auto adopt = [this, asked](const ImagingPropertyReadings& r) {
    // A setting is identified by the address of its member, so the pointer passed here must be the
    // same field that the setter changes.
    auto keep = [this, asked](const void* field) { return ChangedHereSince(field, asked); };
    if (r.auto_exposure && !keep(&auto_exposure_)) auto_exposure_ = *r.auto_exposure;
    if (!keep(&iso_)) iso_ = r.iso;
    if (r.host_pitch && !keep(&desk_view_pitch_)) desk_view_pitch_ = *r.host_pitch;
    if (!keep(&shutter_)) shutter_ = r.shutter;
    if (!keep(&compensation_)) compensation_ = r.compensation;
    if (r.auto_white_balance && !keep(&auto_white_balance_)) auto_white_balance_ = *r.auto_white_balance;
    if (r.white_balance && !keep(&white_balance_)) white_balance_ = *r.white_balance;
    double* const fractions[4] = {&brightness_, &contrast_, &saturation_, &sharpening_level_};
    std::vector<int>* const ranges[4] = {&brightness_range_, &contrast_range_, &saturation_range_,
                                         &sharpening_level_range_};
    for (int i = 0; i < 4; ++i) {
      if (!r.levels[i]) continue;
      *ranges[i] = {static_cast<int>(r.levels[i]->min_value), static_cast<int>(r.levels[i]->max_value)};
      // The range just above is taken over even when the position is kept, because the setters
      // need it to compute raw values. A control at 25 in 0 to 100 becomes 0.25, which
      // SetRangeMapped would send as 25 again.
      if (!keep(fractions[i])) *fractions[i] = ImageRangeFraction(*r.levels[i]);
    }
    // Sent for each of these properties, changed or not, and only after all the fields are stored,
    // so a listener that looks at several of them sees one consistent set.
    emit autoExposureChanged();
    emit isoChanged();
    emit shutterChanged();
    emit autoWhiteBalanceChanged();
    emit whiteBalanceChanged();
    emit brightnessChanged();
    emit contrastChanged();
    emit saturationChanged();
    emit sharpeningLevelChanged();
    emit compensationChanged();
  };
  if (!SendSettingsFromWorker()) {
    adopt(ReadImagingPropertiesOf(*uvc_camera_, *uvc_extend_, iso_list_, shutter_list_));
    if (then) then();
    return;
  }
  std::shared_ptr<uvc::UVCCameraController> standard = uvc_camera_;
  // Copies for the worker, so the read and the indexes it returns rest on the lists as they were
  // when the request was made.
  const QList<int> isos = iso_list_;
  const QList<qreal> shutters = shutter_list_;
  RequestFromDevice<ImagingPropertyReadings>(
      this,
      [standard, isos, shutters](uvc::UVCCameraExtendController& ext) {
        return ReadImagingPropertiesOf(*standard, ext, isos, shutters);
      },
      [adopt, then](ImagingPropertyReadings r) {
        adopt(r);
        if (then) then();
      },
      [then] {
        if (then) then();
      });
}

void CameraCorv::resetImageSettings(bool is_h5_reset) {
  // Must come first: the setters below then run inline on this thread while resetting_ is set.
  // Deferred one by one, they would run after the flag was cleared.
  if (DeferToObjectThread([=] { resetImageSettings(is_h5_reset); })) return;
  LLOGV << "RESET ImageSettings";
  // Keeps the setters from starting the adjust timer, so the reset is reported by its single event
  // below instead. Settings finishing later on the worker stay quiet too, because
  // ImageAdjustedReport reads the flag when it is called.
  resetting_ = true;
  setAutoWhiteBalance(true, false, false);
  setAutoExposure(true, false, false);
  // Follows the switch to automatic exposure, which reads the camera's compensation back; in the
  // other order that reading would replace the 0 set here.
  setCompensation(0, false, false);
  // 0.5 is the middle of each control's range, for example raw 100 in 0 to 200. A control already
  // at 0.5 is not sent again.
  setBrightness(0.5, false, false);
  setContrast(0.5, false, false);
  setSaturation(0.5, false, false);
  setSharpeningLevel(0.5, false, false);
  setAutoFocusCheckedImp(true, false);
  SplineManager::Singleton()->resetControlPoint();
  if (!is_h5_reset) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustImageEvent"), {true});
  emit presetSceneCancelSelected();
  // Cleared last, so that later changes by the user are reported again.
  resetting_ = false;
}

}  // namespace Rureva
