#pragma once

// The virtual-camera effect settings of every camera the user worked with,
// one record per camera, kept in "virtual_camera_params.json" in the
// folder shared with the camera extension. The application is the only
// writer; the extension reads the record marked "last_used" to choose the
// camera it captures and the effects it starts with.

#include <QtGui/QColor>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

class QJsonObject;

namespace Rureva {

class VirtualCamParam {
 public:
  VirtualCamParam();

  QString name;
  QString sn;
  bool use_virtual_param = true;
  bool use_virtual = false;
  bool overlay_enabled = false;
  bool enable_bokeh = false;
  bool enable_spot = false;
  int blur_radius = 60;
  int blur_radius_pro = 60;
  int blur_radius_gpu = 50;
  bool enable_backgroup_replace = false;
  bool enable_image_replace = false;
  QString image_replace_path;
  bool enable_video_replace = false;
  QString video_replace_path;
  bool last_used = false;
  int blackground_replace_id = -1;
  QString format_id = QStringLiteral("1920x1080P30");
  QString beaty_name;
  int beaty_strength = 0;
  QString beaty_template;
  int beaty_whiten = 0;
  int beaty_smooth = 0;
  int beaty_clear = 0;
  int blur_mode = 0;
  bool previewSwitch = false;
  int similarity = 77;
  int smoothness = 9;
  int spill = 10;
  int edgeEnhancement = 50;
  bool chromaKeyEnabled = false;
  QColor keyColor = QColor(0, 255, 0);
  QString backgroundImage;
  int green_similarity = 77;
  int green_smoothness = 9;
  int green_spill = 10;
  int green_edge_enhancement = 50;
  int blue_similarity = 33;
  int blue_smoothness = 8;
  int blue_spill = 10;
  int blue_edge_enhancement = 50;
};

class VirtualCamParams : public QObject {
 public:
  static VirtualCamParams& Singleton();

  // The settings of the file at `file_path`, loaded at once.
  explicit VirtualCamParams(const QString& file_path);

  void LoadParamFromJsonFile();
  void SaveParamToJsonFile();
  void SyncJsonFile();
  void SetLastUsedParam(const QString& sn);
  std::shared_ptr<VirtualCamParam> GetParam(const QString& name, const QString& sn);

  const QString& file_path() const { return file_path_; }

  // Makes `file_path` the settings file from now on: the folder shared with
  // the camera extension is known only once the extension runs, and the
  // store may have been opened before in the application's own folder. The
  // records of the new file replace the values of the records held here
  // (the objects callers hold stay the same); cameras the new file lacks
  // are carried over, and the new file is written. True when the path
  // changed.
  bool MoveTo(const QString& file_path);

 private:
  static std::shared_ptr<VirtualCamParam> FromJson(const QJsonObject& object);
  static QJsonObject ToJson(const VirtualCamParam& param);

  std::mutex mutex_;
  QString file_path_;
  std::map<QString, std::shared_ptr<VirtualCamParam>> params_;
  std::atomic<bool> loaded_{false};
};

}  // namespace Rureva
