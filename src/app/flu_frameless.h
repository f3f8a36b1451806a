#pragma once

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtQuick/QQuickItem>

#include <functional>

// Makes the window it sits in frameless with a title bar drawn by QML: the
// app bar moves the window and toggles maximised on a double click, the
// 8-pixel band along each edge resizes it.
class FluFrameless : public QQuickItem, public QAbstractNativeEventFilter {
  Q_OBJECT
  Q_PROPERTY(QQuickItem* appbar READ appbar WRITE setAppbar NOTIFY appbarChanged)
  Q_PROPERTY(QQuickItem* maximizeButton READ maximizeButton WRITE setMaximizeButton NOTIFY maximizeButtonChanged)
  Q_PROPERTY(QQuickItem* minimizedButton READ minimizedButton WRITE setMinimizedButton NOTIFY minimizedButtonChanged)
  Q_PROPERTY(QQuickItem* closeButton READ closeButton WRITE setCloseButton NOTIFY closeButtonChanged)
  Q_PROPERTY(bool topmost READ topmost WRITE setTopmost NOTIFY topmostChanged)
  Q_PROPERTY(bool disabled READ disabled WRITE setDisabled NOTIFY disabledChanged)
  Q_PROPERTY(bool fixSize READ fixSize WRITE setFixSize NOTIFY fixSizeChanged)
  Q_PROPERTY(QString effect READ effect WRITE setEffect NOTIFY effectChanged)
  Q_PROPERTY(bool effective READ effective NOTIFY effectiveChanged)
  Q_PROPERTY(QStringList availableEffects READ availableEffects NOTIFY availableEffectsChanged)
  Q_PROPERTY(bool isDarkMode READ isDarkMode WRITE setIsDarkMode NOTIFY isDarkModeChanged)
  Q_PROPERTY(bool useSystemEffect READ useSystemEffect WRITE setUseSystemEffect NOTIFY useSystemEffectChanged)

 public:
  explicit FluFrameless(QQuickItem* parent = nullptr);
  ~FluFrameless() override;

  QQuickItem* appbar() const { return appbar_; }
  void setAppbar(QQuickItem* v);
  QQuickItem* maximizeButton() const { return maximize_button_; }
  void setMaximizeButton(QQuickItem* v);
  QQuickItem* minimizedButton() const { return minimized_button_; }
  void setMinimizedButton(QQuickItem* v);
  QQuickItem* closeButton() const { return close_button_; }
  void setCloseButton(QQuickItem* v);
  bool topmost() const { return topmost_; }
  void setTopmost(bool v);
  bool disabled() const { return disabled_; }
  void setDisabled(bool v);
  bool fixSize() const { return fix_size_; }
  void setFixSize(bool v);
  QString effect() const { return effect_; }
  void setEffect(const QString& v);
  bool effective() const { return false; }
  QStringList availableEffects() const { return {}; }
  bool isDarkMode() const { return is_dark_mode_; }
  void setIsDarkMode(bool v);
  bool useSystemEffect() const { return use_system_effect_; }
  void setUseSystemEffect(bool v);

  // Current edge set under the cursor (Qt::Edge bits).
  int edges() const { return edges_; }
  // Milliseconds since the epoch; replaceable so that double-click timing can
  // be driven without waiting.
  void setClock(std::function<qint64()> clock);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 public slots:
  void showFullScreen();
  void showMaximized();
  void showMinimized();
  void showNormal();
  void setHitTestVisible(QQuickItem* item);
  void onDestruction();
  void setResizeFlag(bool enable);

 signals:
  void appbarChanged();
  void maximizeButtonChanged();
  void minimizedButtonChanged();
  void closeButtonChanged();
  void topmostChanged();
  void disabledChanged();
  void fixSizeChanged();
  void effectChanged();
  void effectiveChanged();
  void availableEffectsChanged();
  void isDarkModeChanged();
  void useSystemEffectChanged();

 protected:
  void componentComplete() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool HitAppBar() const;
  void UpdateCursor(int edges);
  void SetWindowFlag(Qt::WindowType flag, bool on);

  // Items of the same interface, which may go before this item does.
  QPointer<QQuickItem> appbar_;
  QPointer<QQuickItem> maximize_button_;
  QPointer<QQuickItem> minimized_button_;
  QPointer<QQuickItem> close_button_;
  bool topmost_ = false;
  bool disabled_ = false;
  bool fix_size_ = false;
  QString effect_ = QStringLiteral("normal");
  bool is_dark_mode_ = false;
  bool use_system_effect_ = false;

  int edges_ = 0;
  const int margins_ = 8;
  qint64 click_time_ = 0;
  QList<QPointer<QQuickItem>> hit_test_list_;
  std::function<qint64()> clock_;
  bool native_filter_installed_ = false;
};

// Whether the global cursor lies on `item` (edges included); false for a null
// or hidden item or one outside a window.
bool containsCursorToItem(QQuickItem* item);
// Depth-first, pre-order search of `item` and its child items by object name.
QQuickItem* findChildByObjectName(QQuickItem* item, const QString& name);
