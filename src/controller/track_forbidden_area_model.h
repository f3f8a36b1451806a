#pragma once

// The forbidden tracking areas of the editor: up to six rectangles, each
// kept with the gimbal pose at which it was drawn, held as the camera's
// records, as working entries and as list rows; plus the panorama's angle
// maps, which place the areas on the panorama strip.

#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtGui/QStandardItemModel>

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "uvc_camera.h"

namespace vxc {
namespace elasticflow {
class ElasticBlender;
}
}  // namespace vxc

namespace Rureva {

class TrackFirboiddenAreaModel : public QStandardItemModel {
  Q_OBJECT

 public:
  enum Roles {
    IdRole = Qt::UserRole,  // 256
    PreviewRectRole,
    PreviewRectSecondRole,
    PanoRectRole,
    WorkingRole,
    SelectedRole,
    PanoVisibleRole,
  };

  struct ViewData {
    uint8_t id = 0;
    bool working = false;
    bool selected = false;
    int16_t yaw = 0;
    int16_t pitch = 0;
    QRect previewRect;
    QRect panoRect;
    QRect previewRectSecond;
    bool panoVisible = false;
  };

  explicit TrackFirboiddenAreaModel(QObject* parent = nullptr);
  ~TrackFirboiddenAreaModel() override;

  QHash<int, QByteArray> roleNames() const override;

  void UpdateModelData(const std::vector<ForbiddenAreaInfo_s>& records, int yaw, int pitch, bool mirror,
                       bool vertical_mirror, int rotate);
  std::vector<ForbiddenAreaInfo_s> GetForbiddenAreaInfos();
  void AddForiddenArea(QRect rect, int yaw, int pitch);
  void UpdateForiddenArea(int id, QRect rect, int yaw, int pitch);
  void SelectedForiddenArea(int id, int& yaw, int& pitch);
  void NoSelectAllForbiddenArea();
  void UseForiddenArea(int id, bool enabled);
  void DeleteForbiddenArea(int id);
  void ClearAllForbiddenArea();
  void UpdatePreviewRect(int yaw, int pitch);
  void MoveToUpdateForiddenArea(int id, QRect rect);
  int GetCount() const { return static_cast<int>(view_datas_.size()); }
  int GetCurEditingID() const { return cur_editing_id_; }
  int GetSettingWindowWidth() const { return setting_window_width_; }
  int GetSettingWindowHeight() const { return setting_window_height_; }
  const std::vector<ViewData>& viewDatas() const { return view_datas_; }

  void CameraDataToViewData();
  void ViewDataToCameraData();
  void CameraRectToCurrentPreviewCurrent(short yaw, short pitch, ViewData& entry);
  QRect CameraRectToPanoRect(const ForbiddenAreaInfo_s& record, ViewData& entry);
  QRect PreviewRectToPano(ViewData& entry);

  // --- panorama maps
  // The file-name prefix of the active camera in the current preview
  // format; empty without a camera. Creates the folder when missing.
  QString GetPanoImagePath();
  // The prefix for a given camera serial number and preview format.
  static QString PanoPathPrefix(const QString& documents, const QString& serial, QSize format);
  static QString AspectKey(QSize format);
  void UpdateBlenderInfo(int cur_width, int cur_height, cv::Mat yaw_map, cv::Mat pitch_map);
  // As above, for the files of `prefix` (the sweep fixes its prefix when it
  // starts, so a camera switch meanwhile cannot misfile the maps).
  void UpdateBlenderInfo(const QString& prefix, int cur_width, int cur_height, cv::Mat yaw_map, cv::Mat pitch_map);
  void UpdatePanoMap();
  void DeletePanoCacheFiles();
  std::shared_ptr<vxc::elasticflow::ElasticBlender> CreateBlender(int width, int height);

  // Copies of the held maps (for the editor's tests and tools).
  void GetPanoMaps(cv::Mat& yaw, cv::Mat& pitch, QSize& preview) const;
  bool HasPanoBlender() const;

 private:
  struct MapSnapshot {
    std::shared_ptr<vxc::elasticflow::ElasticBlender> blender;
    cv::Mat yaw;
    cv::Mat pitch;
    int width = 0;
    int height = 0;
  };
  MapSnapshot TakeMapSnapshot() const;
  QRect FixedPanoRect(int x, int y, int w, int h, int yaw, int pitch) const;
  bool MapPanoRect(const MapSnapshot& snap, int X1, int Y1, int Wd, int Y2, int yaw, int pitch, bool preview_rule,
                   ViewData& entry, QRect& out) const;
  QStandardItem* MakeRow(const ViewData& entry) const;
  int RowOfId(int id) const;
  ViewData* EntryOfId(int id);

  QHash<int, QByteArray> role_names_;
  std::vector<ForbiddenAreaInfo_s> forbidden_area_infos_;
  std::vector<ViewData> view_datas_;
  int setting_window_width_ = 530;
  int setting_window_height_ = 298;
  int cur_editing_id_ = -1;
  int cur_yaw_ = 0;
  int cur_pitch_ = 0;
  cv::Mat yaw_map_;
  cv::Mat pitch_map_;
  std::shared_ptr<vxc::elasticflow::ElasticBlender> pano_blender_;
  int map_preview_width_ = 0;
  int map_preview_height_ = 0;
  mutable QMutex pano_map_mutex_;
  bool mirror_ = false;
  bool vertical_mirror_ = false;
  int camera_rotate_ = 0;
};

}  // namespace Rureva
