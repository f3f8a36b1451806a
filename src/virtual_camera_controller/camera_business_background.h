#pragma once

// The background templates of the virtual camera: fifteen built-in
// pictures and videos followed by up to twenty of the user's own, each
// vetted and thumbnailed before it joins the list, the user's choices
// remembered in "custom_camera.json". The sorted view lists the user's
// templates newest first, then the built-in ones.

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtGui/QStandardItemModel>

#include <cstdint>
#include <memory>
#include <string>

namespace cv {
class Mat;
}

class QTimer;

namespace Rureva {

class CameraCorv;

enum BackgroundTemplateRole {
  BackgroundIdRole = Qt::UserRole,
  BackgroundModelTypeRole,
  BackgroundModelVideoRole,
  BackgroundLocalSourceRole,
  BackgroundSelectRole,
  BackgroundSourceRole,
  BackgroundPauseRole,
  BackgroundAddTimeRole,
};

class BackgroundTemplateManager : public QStandardItemModel {
  Q_OBJECT

 public:
  static constexpr int kMaxTemplates = 35;
  static constexpr int kBuiltinTemplates = 15;

  explicit BackgroundTemplateManager(QObject* parent = nullptr);

  QHash<int, QByteArray> roleNames() const override { return role_names_; }

  static QString GetDefaultTemplatePath();
  static QString GetDefaultTemplateThumbnailPath();
  // The folder the thumbnails of the user's videos and turned pictures go to.
  static QString ThumbnailFolder();

  void SetCamera(std::shared_ptr<CameraCorv> camera) { camera_ = camera; }
  void UpdateImageSource();
  int AddItem(const QString& path, bool& isVideo);
  int GenerateThumbnails(const QString& path, QString& thumbnail);
  int Open(const QString& path, std::string& rotation, cv::Mat& frame);
  QString RotateImage(QImage& image, const QString& path, int transformation);
  int GetBackGroundId() const;
  void SaveCustomToJsonFile(int row, const QString& path);
  void LoadCustomJsonFile();
  void DelItem(int id);
  void SetCurItem(int id);
  void CancelCurItem(int id);
  void NoUseFun();
  void PauseCurItem();
  int GetSelectIndex() const { return select_index_; }
  QString GetSelectModelType() const;
  QString GetSelectSource() const { return select_source_; }
  bool GetLastBackBackgroundId(int& id, QString& source) const;
  int GetCount() const;

  void InitItem();
  void InitImage(int id);
  void InitVideo(int id);

  const QString& customListPath() const { return custom_list_path_; }

 private:
  void InitBuiltIn(int id, bool video);
  // Local sources that another row than `except_row` uses.
  bool SourceInUse(const QString& path, int except_row) const;
  QString FreeCopyPath(int rows, const QString& suffix) const;
  QString FreeThumbnailPath(const QString& stem) const;
  QString ThumbnailInUse(const QString& path) const;

  QHash<int, QByteArray> role_names_;
  QString custom_list_path_;
  bool loading_ = true;
  int select_index_ = -1;
  QString select_source_;
  uint64_t id_mask_ = 0;
  std::weak_ptr<CameraCorv> camera_;
  QTimer* resource_wait_timer_ = nullptr;
  // Chosen path of each user row (by the row's id): the list file is kept
  // in step with the rows by these, not by positions alone.
  QHash<int, QString> chosen_paths_;
  // Paths of copies this manager made.
  QHash<int, QString> copies_;
};

class BackgroundTemplateProxyModel : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit BackgroundTemplateProxyModel(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

}  // namespace Rureva
