#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QStringList>

#include <map>

class QQuickItem;
class QTimer;

namespace Rureva {

// Where each control explained by the first-run guide lies in the main
// window, and which step the overlay shows. Rectangles are in the coordinates
// of the window's root item.
class BeginnerGuide : public QObject {
  Q_OBJECT
  Q_PROPERTY(QRect focusItem READ focusItem NOTIFY focusItemChanged)
  Q_PROPERTY(QRect settingFocusItem READ settingFocusItem NOTIFY settingFocusItemChanged)
  Q_PROPERTY(int guideIndex READ guideIndex WRITE setGuideIndex NOTIFY guideIndexChanged)
  Q_PROPERTY(int settingsIndex READ settingsIndex WRITE setSettingsIndex NOTIFY settingsIndexChanged)
  Q_PROPERTY(int adjustContentY READ adjustContentY WRITE setAdjustContentY NOTIFY adjustContentYChanged)

 public:
  static BeginnerGuide* Singleton();

  BeginnerGuide();
  ~BeginnerGuide() override;

  QRect focusItem() const;
  QRect settingFocusItem() const;
  int guideIndex() const { return guide_index_; }
  void setGuideIndex(int index);
  int settingsIndex() const { return settings_index_; }
  void setSettingsIndex(int index);
  int adjustContentY() const { return adjust_content_y_; }
  void setAdjustContentY(int y);

  Q_INVOKABLE void addFocusItem(int idx, QObject* item, int width, int height, bool isVeyra = false);
  Q_INVOKABLE void addSettingFocus(QObject* item, int width, int height);
  Q_INVOKABLE void addRootItem(QQuickItem* item);
  Q_INVOKABLE void setPreviewerSize(int w, int h);
  Q_INVOKABLE void clearMap();

 signals:
  void focusItemChanged();
  void guideIndexChanged();
  void startLearning();
  void settingFocusItemChanged();
  void settingsIndexChanged();
  void adjustContentYChanged();
  void virtualCameraFocusItemChanged();

 private:
  void OnTipTimeout();

  std::map<int, QRect> focus_map_;
  QList<QRect> settings_list_;
  int guide_index_ = 0;
  int settings_index_ = -1;
  int previewer_width_ = 0;
  int previewer_height_ = 0;
  int adjust_content_y_ = 0;
  // The interface may be torn down before the guide: a destroyed root reads
  // as none.
  QPointer<QQuickItem> root_item_;
  // Tip bubbles of the tracking modes: kept ready for the overlay, shown by
  // nothing yet.
  QTimer* tip_timer_ = nullptr;
  QStringList tips_;
  QString current_tip_;
};

}  // namespace Rureva
