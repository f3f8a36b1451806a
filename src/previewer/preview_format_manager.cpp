/*
 * Keeps one list of preview formats together with the name in use and the name last picked.
 * updateFormatModelAndSelect rebuilds the list for a camera and settles the name in use,
 * selectFormat switches to a picked name and tells the caller what to do next, and
 * detectStreamFormat compares a reported stream with the remembered one. Formats travel as names
 * such as 1920x1080P30, which are looked up in the list before they are taken. flippedTargetName
 * only proposes a name and changes no state.
 */
#include "previewer/preview_format_manager.h"

#include "llog/llog.h"
#include "utilities/helper/helper.h"

namespace Rureva {

PreviewFormatManager::PreviewFormatManager(QObject* parent)
    : QObject(parent),
      format_model_(new PreviewFormat(this)),
      landscape_proxy_(new LandscapeScreenProxyModel(this)),
      vertical_proxy_(new VerticalScreenProxyModel(this)),
      stream_format_(DefaultStreamFormat()) {
  landscape_proxy_->setSourceModel(format_model_);
  vertical_proxy_->setSourceModel(format_model_);
}

// Only the two names are set here; size and rate keep the values a new ViewData starts with, so
// those starting values are part of this default.
ViewData PreviewFormatManager::DefaultStreamFormat() {
  ViewData v;
  v.show_name = QStringLiteral("1080p30");
  v.name = QStringLiteral("1920x1080P30");
  return v;
}

ViewData PreviewFormatManager::currentFormat() const {
  ViewData v;
  format_model_->GetCurViewData(current_format_name_, v);
  return v;
}

void PreviewFormatManager::syncStreamFormatToCurrentOrDefault() {
  ViewData v;
  stream_format_ = format_model_->GetCurViewData(current_format_name_, v) ? v : DefaultStreamFormat();
}

// Tries the types from 1 to kFormatTableSize inclusive. A name outside the table, such as
// 2560x1440P60, yields Format1920x1080P30 and not FormatNone, so the answer does not tell whether
// the name was found.
FormatType PreviewFormatManager::formatTypeOfName(const QString& name) const {
  for (int t = 1; t <= kFormatTableSize; ++t) {
    if (FormatTableEntry(FormatType(t)).name == name) return FormatType(t);
  }
  return Format1920x1080P30;
}

StreamFormatDetection PreviewFormatManager::detectStreamFormat(int width, int height, int rate) {
  StreamFormatDetection d;
  // Format, support and type are filled in before the comparison, so the caller can use them even
  // when changed stays false.
  d.format = PreviewFormat::CreatePreviewFormat(width, height, rate);
  d.supported = format_model_->HasItem(d.format);
  d.type = formatTypeOf(width, height, rate);
  // A report equal to the last one changes nothing, unless the format in
  // use is not what the camera streams (a choice the camera did not take).
  const ViewData current = currentFormat();
  // The size must match exactly, but rates are compared through their format type, so two rates of
  // one type count as equal. With no format in use there is nothing to disagree with.
  const bool current_matches = current_format_name_.isEmpty() ||
                               (current.width == width && current.height == height &&
                                formatTypeOf(width, height, rate) == formatTypeOf(current.width, current.height,
                                                                                 current.frame_rate));
  // Example: 1920x1080 at 30 is remembered and reported again while 1280x720P30 is in use. The
  // stream is the same, but current_matches is false, so the report still counts as a change.
  if (stream_format_.width == width && stream_format_.height == height && stream_format_.frame_rate == rate &&
      current_matches) {
    return d;
  }
  stream_format_ = d.format;
  d.changed = true;
  return d;
}

FormatSelectResult PreviewFormatManager::selectFormat(QString name, const CameraFormatCapability& capability,
                                                      bool keep_render) {
  FormatSelectResult result;
  ViewData c;
  // An unlisted name is replaced by the default, which is why name is taken by value. If the
  // default is not listed either, the method returns before any member has changed.
  if (!format_model_->GetCurViewData(name, c)) {
    LLOGI << "format: " << name.toStdString() << " is not found!!! use default format : 1920x1080P30";
    name = QStringLiteral("1920x1080P30");
    if (!format_model_->GetCurViewData(name, c)) {
      result.valid = false;
      return result;
    }
  }
  format_model_->SetCurItem(name);
  if (current_format_name_ != name) {
    result.changed = true;
    // Testing both sides catches portrait 4K as well, for example 2176x3840. This is only a
    // warning; the format is still selected.
    if (capability.has_camera && (c.width == 3840 || c.height == 3840) && capability.horizontal_correction) {
      LLOGI << "Horizontal correction will fail at " << name.toStdString() << " resolution.";
      result.horizontal_correction_warning = true;
    }
    // c is a local record filled before any row is deleted, so it remains usable below whatever
    // happens to the list.
    selected_format_name_ = c.name;
    {
      QMutexLocker lock(&mutex_);
      if (c.width < c.height && (!capability.has_camera || !capability.vertical_mode)) {
        format_model_->DeleteVerticalScreen(false);
      }
      if (capability.has_camera) {
        static const char* const kLater[] = {"3840x2160P", "1920x1080P", "1280x720P",  "640x360P",
                                             "1088x1920P", "1080x1920P", "736x1280P", "2176x3840P"};
        static const char* const kFirst[] = {"3840x2160P", "1920x1080P", "1280x720P",
                                             "1088x1920P", "1080x1920P", "736x1280P"};
        bool table_format = false;
        if (capability.is_veyra) {
          for (const char* p : kFirst) table_format = table_format || current_format_name_.contains(QLatin1String(p));
        } else {
          for (const char* p : kLater) table_format = table_format || current_format_name_.contains(QLatin1String(p));
        }
        // current_format_name_ still holds the format being left, so this must run before it is
        // overwritten. Leaving 2560x1440P60 matches no prefix and drops that row, while leaving
        // 1920x1080P60 keeps it. Leaving 640x360P24 drops the row only when is_veyra is set,
        // because kFirst lacks that size.
        if (!table_format) format_model_->DelItem(current_format_name_);
      }
    }
    current_format_name_ = name;
    LLOGV << "set resolution to: " << name.toStdString();
    result.is_3840x2176 = current_format_name_ == QLatin1String("3840x2176P30");
    // Selected a second time because rows may have been deleted since the first call.
    format_model_->SetCurItem(name);
    result.store_format = true;
    result.format_name = selected_format_name_;
    result.restart_render = !keep_render;
    selected_format_type_ = formatTypeOfName(selected_format_name_);
  }
  // Worked out outside the change block, so picking 1920x1080P60 again while it is already in use
  // reports it again.
  result.hdr_unsupported = c.width == 1920 && c.height == 1080 && c.frame_rate == 60;
  LLOGI << "format changed : " << current_format_name_.toStdString();
  return result;
}

// Settles current_format_name_ only; the picked name and type stay as selectFormat left them.
// Without rebuild the existing list is kept and just the selection is redone.
void PreviewFormatManager::updateFormatModelAndSelect(const ViewData& format, FormatType type, bool rebuild,
                                                      const CameraFormatCapability& capability,
                                                      bool virtual_camera_on) {
  if (rebuild) {
    QMutexLocker lock(&mutex_);
    bool use_1080x1920 = false;
    bool high_frame_rate = false;
    if (capability.is_veyra) {
      high_frame_rate = capability.vertical_mode;
    } else {
      use_1080x1920 = format.name.contains(QLatin1String("1080x1920P"));
      const QString threshold = QStringLiteral("V3.2.7.8_build1");
      // A firmware equal to the threshold qualifies too, through the separate comparison that
      // ignores case.
      high_frame_rate = capability.is_qtr3 || capability.vertical_mode ||
                        Helper::IsNewerVersion(capability.firmware_version, threshold) ||
                        capability.firmware_version.compare(threshold, Qt::CaseInsensitive) == 0;
    }
    format_model_->UpdateFormatModel(capability.is_veyra, capability.vertical_mode, use_1080x1920, high_frame_rate,
                                     capability.allow_4k_30fps, capability.low_resolution);
    // A format without a table type gets a row of its own so that it can be selected. Above 30
    // frames a second that happens only if high rates are allowed; otherwise the list stays
    // without it.
    if (type == FormatNone && !format_model_->HasItem(format)) {
      if (!high_frame_rate && format.frame_rate > 30) {
        LLOGW << "it is not support add format highframrate";
      } else {
        format_model_->AddItem(format);
      }
    }
  }
  current_format_name_ = format_model_->GetCurrentFormatName(format, type);
  // An empty answer means no name was found for the format, and the default name takes its place.
  if (current_format_name_.isEmpty()) current_format_name_ = default_format_name_;
  if (virtual_camera_on && !capability.is_veyra) {
    ViewData cur;
    // Example: 1920x1080P60 becomes 1920x1080P30. If the list has no 30 fps entry of the same
    // size, the high rate stays in use.
    if (format_model_->GetCurViewData(current_format_name_, cur) && cur.frame_rate > 30) {
      const QString name = QStringLiteral("%1x%2P30").arg(cur.width).arg(cur.height);
      ViewData thirty;
      if (format_model_->GetCurViewData(name, thirty)) {
        current_format_name_ = name;
        LLOGI << "Virtual camera enabled, auto switch from high framerate to 30fps: " << name.toStdString();
      }
    }
  }
  format_model_->SetCurItem(current_format_name_);
}

// Swaps width and height, then corrects the short side, because portrait formats use 1088, 736 and
// 2176 where landscape ones use 1080, 720 and 2160. So 1280x720P30 becomes 736x1280P30 and back.
// The direction comes from is_vertical_resolution_, not from the shape of the current format. An
// empty string means the current format is not listed.
QString PreviewFormatManager::flippedTargetName(const CameraFormatCapability& capability,
                                                bool supports_smart_adjustment) const {
  ViewData cur;
  if (!format_model_->GetCurViewData(current_format_name_, cur)) return QString();
  const int w = cur.width, h = cur.height, r = cur.frame_rate;
  const bool first_gen = capability.is_veyra;
  int x = h, y = w;
  const bool to_vertical = !is_vertical_resolution_;
  if (to_vertical) {
    if (h == 1080 && !(first_gen && supports_smart_adjustment)) x = 1088;
    // Here 3840x2160 turns into a 1920-high portrait format instead of 2176x3840, so this has to
    // come before the 2160 correction.
    if (first_gen && w == 3840) {
      y = 1920;
      x = supports_smart_adjustment ? 1080 : 1088;
    }
    if (x == 2160) x = 2176;
    if (x == 720) x = 736;
  } else {
    if (w == 736) y = 720;
    if (w == 2176) y = 2160;
    if (w == 1088 && !(first_gen && supports_smart_adjustment)) y = 1080;
  }
  const QString candidate = QStringLiteral("%1x%2P%3").arg(x).arg(y).arg(r);
  ViewData probe;
  // The flipped format keeps its rate only if the list has it. The fallbacks below are all 30 fps
  // and are returned without a lookup; selectFormat handles a name that is not listed.
  if (format_model_->GetCurViewData(candidate, probe)) return candidate;
  if (!to_vertical) return QStringLiteral("1920x1080P30");
  if (!first_gen || supports_smart_adjustment) return QStringLiteral("1080x1920P30");
  return QStringLiteral("1088x1920P30");
}

}  // namespace Rureva
