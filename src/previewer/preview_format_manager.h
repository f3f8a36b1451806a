/*
 * Camera abilities go in and decisions come out as plain structs, so the manager starts no capture
 * and writes no setting itself. The caller acts on the returned flags, and it reads and sets the
 * public members directly.
 */
#pragma once

// Decides which preview formats the active camera is offered and which one
// is in use; remembers the stream format the camera actually delivers.

#include <QMutex>
#include <QObject>
#include <QString>

#include "previewer/preview_format.h"

namespace Rureva {

// The defaults describe having no camera at all.
struct CameraFormatCapability {
  bool has_camera = false;
  bool is_veyra = false;
  bool is_qtr3 = false;
  bool vertical_mode = false;
  bool allow_4k_30fps = false;
  bool low_resolution = false;
  bool horizontal_correction = false;
  QString firmware_version;
};

struct FormatSelectResult {
  // False only when neither the requested name nor the default is listed; the other fields then
  // keep their defaults.
  bool valid = true;
  bool changed = false;
  bool horizontal_correction_warning = false;
  bool hdr_unsupported = false;
  bool restart_render = false;
  // Set together with format_name, and only when the format in use really changed.
  bool store_format = false;
  bool is_3840x2176 = false;
  QString format_name;
};

struct StreamFormatDetection {
  // True when the report replaced the remembered stream format.
  bool changed = false;
  bool supported = false;
  ViewData format;
  FormatType type = FormatNone;
};

class PreviewFormatManager : public QObject {
  Q_OBJECT

 public:
  explicit PreviewFormatManager(QObject* parent = nullptr);

  static ViewData DefaultStreamFormat();
  ViewData currentFormat() const;
  void syncStreamFormatToCurrentOrDefault();
  void resetStreamFormat() { stream_format_ = DefaultStreamFormat(); }
  FormatType formatTypeOf(int width, int height, int rate) const { return FormatTypeOf(width, height, rate); }
  FormatType formatTypeOfName(const QString& name) const;
  StreamFormatDetection detectStreamFormat(int width, int height, int rate);
  FormatSelectResult selectFormat(QString name, const CameraFormatCapability& capability, bool keep_render);
  void updateFormatModelAndSelect(const ViewData& format, FormatType type, bool rebuild,
                                  const CameraFormatCapability& capability, bool virtual_camera_on);
  QString flippedTargetName(const CameraFormatCapability& capability, bool supports_smart_adjustment) const;

  // Created with the manager as QObject parent, which deletes it and both proxies.
  PreviewFormat* format_model_;
  LandscapeScreenProxyModel* landscape_proxy_;
  VerticalScreenProxyModel* vertical_proxy_;
  // The last format picked through selectFormat. It can differ from current_format_name_, which
  // updateFormatModelAndSelect also changes.
  QString selected_format_name_ = QStringLiteral("1920x1080P30");
  FormatType selected_format_type_ = Format1920x1080P30;
  QString current_format_name_;
  bool is_4k_vertical_ = false;
  // Read by flippedTargetName to choose the direction, but not updated by the methods of this
  // class; its user must keep it current.
  bool is_vertical_resolution_ = false;
  ViewData stream_format_;
  QString default_format_name_ = QStringLiteral("1920x1080P30");

 private:
  // Held while rows are removed or the list is rebuilt. It is not recursive, so code running under
  // it must not enter selectFormat or updateFormatModelAndSelect again.
  QMutex mutex_;
};

}  // namespace Rureva
