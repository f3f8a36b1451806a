#pragma once

#include <QtGui/QStandardItemModel>

#include <memory>

namespace Rureva {

class CameraCorv;

// The camera's built-in colour filters as a list model for the filter grid,
// and the switch that applies one to the active camera (the camera runs the
// filter; the application sends its code).
class ImgFilterManager : public QStandardItemModel {
  Q_OBJECT
  Q_PROPERTY(bool noUseFilterMode READ noUseFilterMode WRITE setNoUseFilterMode NOTIFY noUseFilterModeChanged)

 public:
  enum Roles {
    FilterIdRole = Qt::UserRole,  // 256
    FilterNameRole,
    FilterSelectRole,
    FilterSourceRole,
    FilterVisibleRole,
  };

  explicit ImgFilterManager(QObject* parent = nullptr);

  QHash<int, QByteArray> roleNames() const override { return roles_; }

  void setCamera(std::shared_ptr<CameraCorv> camera);
  bool noUseFilterMode() const { return no_use_filter_mode_; }
  void setNoUseFilterMode(bool value);
  Q_INVOKABLE bool useFilter(int filter_id);
  // Sends the filter on the camera's device worker; the list follows when
  // the camera has answered.
  void useFilterMode(int mode, bool apply_preset);
  // Filter changes whose answers have not come back.
  int cameraRequestsPending() const { return camera_requests_pending_; }
  int addCurrentFilterMode() const;
  int updateCurrentFilterMode() const { return addCurrentFilterMode(); }
  void SetCurItem(int id);
  void NoUseFun();

 signals:
  void noUseFilterModeChanged();
  void filterModeChanged();

 private:
  void InitItem();
  void InitFilter(int id, const QString& key, const QString& name);
  void UpdateNoFilterFlag(bool no_filter);

  QHash<int, QByteArray> roles_;
  std::weak_ptr<CameraCorv> camera_;
  bool no_use_filter_mode_ = true;
  int camera_requests_pending_ = 0;
};

}  // namespace Rureva
