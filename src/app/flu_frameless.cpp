#include "app/flu_frameless.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtQuick/QQuickWindow>

#include <cmath>

#include "app/app_service_hooks.h"
#include "app/frameless_style.h"

namespace {

int FramelessRound(qreal v) { return static_cast<int>(std::lround(v)); }

}  // namespace

bool containsCursorToItem(QQuickItem* item) {
  if (item == nullptr || !item->isVisible() || item->window() == nullptr) return false;
  QQuickWindow* window = item->window();
  const QPoint point = window->mapFromGlobal(QCursor::pos());
  const QPointF origin = item->mapToItem(window->contentItem(), QPointF(0, 0));
  const QRectF rect(origin, QSizeF(item->width(), item->height()));
  // Edges included: a closed rectangle test.
  return point.x() >= rect.left() && point.x() <= rect.right() && point.y() >= rect.top() &&
         point.y() <= rect.bottom();
}

QQuickItem* findChildByObjectName(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name) return item;
  const QList<QQuickItem*> children = item->childItems();
  for (QQuickItem* child : children) {
    if (QQuickItem* hit = findChildByObjectName(child, name)) return hit;
  }
  return nullptr;
}

FluFrameless::FluFrameless(QQuickItem* parent)
    : QQuickItem(parent), clock_([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

FluFrameless::~FluFrameless() { onDestruction(); }

void FluFrameless::setAppbar(QQuickItem* v) {
  if (appbar_ == v) return;
  appbar_ = v;
  emit appbarChanged();
}
void FluFrameless::setMaximizeButton(QQuickItem* v) {
  if (maximize_button_ == v) return;
  maximize_button_ = v;
  emit maximizeButtonChanged();
}
void FluFrameless::setMinimizedButton(QQuickItem* v) {
  if (minimized_button_ == v) return;
  minimized_button_ = v;
  emit minimizedButtonChanged();
}
void FluFrameless::setCloseButton(QQuickItem* v) {
  if (close_button_ == v) return;
  close_button_ = v;
  emit closeButtonChanged();
}
void FluFrameless::setTopmost(bool v) {
  if (topmost_ == v) return;
  topmost_ = v;
  emit topmostChanged();
}
void FluFrameless::setDisabled(bool v) {
  if (disabled_ == v) return;
  disabled_ = v;
  emit disabledChanged();
}
void FluFrameless::setFixSize(bool v) {
  if (fix_size_ == v) return;
  fix_size_ = v;
  emit fixSizeChanged();
}
void FluFrameless::setEffect(const QString& v) {
  if (effect_ == v) return;
  effect_ = v;
  emit effectChanged();
}
void FluFrameless::setIsDarkMode(bool v) {
  if (is_dark_mode_ == v) return;
  is_dark_mode_ = v;
  emit isDarkModeChanged();
}
void FluFrameless::setUseSystemEffect(bool v) {
  if (use_system_effect_ == v) return;
  use_system_effect_ = v;
  emit useSystemEffectChanged();
}

void FluFrameless::setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

void FluFrameless::SetWindowFlag(Qt::WindowType flag, bool on) {
  QQuickWindow* w = window();
  if (w == nullptr) return;
  if (w->flags().testFlag(flag) != on) w->setFlag(flag, on);
}

void FluFrameless::componentComplete() {
  QQuickItem::componentComplete();
  if (disabled_) return;
  QQuickWindow* w = window();
  if (w == nullptr) return;
  const int width = w->width();
  const int height = w->height();
  w->setFlags(w->flags() | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
  ApplyFramelessWindowStyle(w, true);
  w->installEventFilter(this);
  QCoreApplication::instance()->installNativeEventFilter(this);
  native_filter_installed_ = true;
  if (maximize_button_ != nullptr) setHitTestVisible(maximize_button_);
  if (minimized_button_ != nullptr) setHitTestVisible(minimized_button_);
  if (close_button_ != nullptr) setHitTestVisible(close_button_);

  const qreal bar = appbar_ != nullptr ? appbar_->height() : 0.0;
  const int new_height = FramelessRound(height + bar);
  if (fix_size_) {
    w->setMaximumSize(QSize(width, new_height));
    w->setMinimumSize(QSize(width, new_height));
  } else {
    w->setMinimumHeight(static_cast<int>(w->minimumHeight() + bar));
    w->setMaximumHeight(static_cast<int>(w->maximumHeight() + bar));
  }
  w->resize(width, new_height);
  connect(this, &FluFrameless::topmostChanged, this,
          [this] { SetWindowFlag(Qt::WindowStaysOnTopHint, topmost_); });
  SetWindowFlag(Qt::WindowStaysOnTopHint, topmost_);
}

void FluFrameless::setHitTestVisible(QQuickItem* item) {
  for (const QPointer<QQuickItem>& p : hit_test_list_) {
    if (p == item) return;
  }
  hit_test_list_.append(item);
}

void FluFrameless::onDestruction() {
  if (native_filter_installed_ && QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
  native_filter_installed_ = false;
}

void FluFrameless::setResizeFlag(bool enable) {
  if (window() != nullptr) ApplyFramelessWindowStyle(window(), enable);
}

void FluFrameless::showFullScreen() {
  if (window() != nullptr) window()->showFullScreen();
}
void FluFrameless::showMaximized() {
  if (window() != nullptr) window()->setVisibility(QWindow::Maximized);
}
void FluFrameless::showMinimized() {
  if (window() != nullptr) window()->setVisibility(QWindow::Minimized);
}
void FluFrameless::showNormal() {
  if (window() != nullptr) window()->setVisibility(QWindow::Windowed);
}

bool FluFrameless::nativeEventFilter(const QByteArray&, void*, qintptr*) { return false; }

bool FluFrameless::HitAppBar() const {
  for (const QPointer<QQuickItem>& p : hit_test_list_) {
    if (containsCursorToItem(p.data())) return false;
  }
  return containsCursorToItem(appbar_);
}

void FluFrameless::UpdateCursor(int edges) {
  QQuickWindow* w = window();
  if (w == nullptr) return;
  switch (edges) {
    case 0:
      w->setCursor(Qt::ArrowCursor);
      break;
    case Qt::TopEdge:
    case Qt::BottomEdge:
      w->setCursor(Qt::SizeVerCursor);
      break;
    case Qt::LeftEdge:
    case Qt::RightEdge:
      w->setCursor(Qt::SizeHorCursor);
      break;
    case Qt::TopEdge | Qt::LeftEdge:
    case Qt::BottomEdge | Qt::RightEdge:
      w->setCursor(Qt::SizeFDiagCursor);
      break;
    case Qt::TopEdge | Qt::RightEdge:
    case Qt::BottomEdge | Qt::LeftEdge:
      w->setCursor(Qt::SizeBDiagCursor);
      break;
    default:
      break;
  }
}

bool FluFrameless::eventFilter(QObject* watched, QEvent* event) {
  QQuickWindow* w = window();
  if (w == nullptr) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseMove: {
      const QWindow::Visibility vis = w->visibility();
      if (vis == QWindow::Maximized || vis == QWindow::FullScreen || fix_size_) break;
      const auto* me = static_cast<QMouseEvent*>(event);
      const int x = FramelessRound(me->position().x());
      const int y = FramelessRound(me->position().y());
      const int width = w->width();
      const int height = w->height();
      const int m = margins_;
      if (x >= m && y >= m && x <= width - m && y <= height - m) {
        if (edges_ != 0) {
          edges_ = 0;
          UpdateCursor(edges_);
        }
      } else {
        int e = 0;
        if (x < m) e |= Qt::LeftEdge;
        if (x > width - m) e |= Qt::RightEdge;
        if (y < m) e |= Qt::TopEdge;
        if (y > height - m) e |= Qt::BottomEdge;
        edges_ = e;
        UpdateCursor(edges_);
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      edges_ = 0;
      break;
    case QEvent::MouseButtonPress: {
      const auto* me = static_cast<QMouseEvent*>(event);
      const Qt::MouseButton button = me->button();
      if (Rureva::AppServiceHooks::ManualColorPicking() &&
          (button == Qt::LeftButton || button == Qt::RightButton)) {
        QQuickItem* view = findChildByObjectName(w->contentItem(), QStringLiteral("defCamera"));
        bool inside = false;
        if (view != nullptr) {
          const QPointF origin = view->mapToItem(w->contentItem(), QPointF(0, 0));
          inside = QRectF(origin, QSizeF(view->width(), view->height())).contains(me->position());
        }
        if (!inside) Rureva::AppServiceHooks::SetManualColorPicking(false);
        break;
      }
      if (edges_ != 0) {
        if (button == Qt::LeftButton) {
          UpdateCursor(edges_);
          w->startSystemResize(Qt::Edges(edges_));
        }
        break;
      }
      if (HitAppBar()) {
        const qint64 now = clock_();
        const qint64 gap = now - click_time_;
        click_time_ = now;
        if (gap > 299) {
          w->startSystemMove();
        } else if (!Rureva::AppServiceHooks::BeginnerGuidePopupOpen()) {
          w->setVisibility(w->visibility() == QWindow::Maximized ? QWindow::Windowed
                                                                 : QWindow::Maximized);
        }
      }
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}
