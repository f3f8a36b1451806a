/*
 * Stores the rectangles that the guide overlay highlights and announces when the current one may
 * have changed. Items are measured once, at registration, relative to a root item that must be set
 * beforehand. Main steps go into a map by step number, settings into a list in order of
 * registration, and the getters look up the current index, giving a null QRect where there is no
 * entry. Registering and clearing emit nothing, so new rectangles show only on the next read.
 */
#include "modules/guide/beginner_guide.h"

#include <QtCore/QTimer>
#include <QtQuick/QQuickItem>

#include "llog/llog.h"

namespace Rureva {

namespace {

// Truncation towards zero, as the overlay expects for fractional positions.
int GuideTruncate(qreal v) { return static_cast<int>(v); }

}  // namespace

BeginnerGuide* BeginnerGuide::Singleton() {
  static BeginnerGuide guide;
  return &guide;
}

BeginnerGuide::BeginnerGuide() {
  // The texts are translated once, here, so a translator installed later does not change them.
  tips_ << tr("Click to turn on/off the automatic tracking function, the camera will automatically "
              "follow the target")
        << tr("Click to turn on/off the whiteboard mode, the camera will automatically capture the "
              "whiteboard")
        << tr("Click to turn on/off the overhead shot mode") << tr("Click to turn on/off the deskview mode");
  tip_timer_ = new QTimer(this);
  tip_timer_->setSingleShot(true);
  tip_timer_->setInterval(600);
  connect(tip_timer_, &QTimer::timeout, this, &BeginnerGuide::OnTipTimeout);
}

BeginnerGuide::~BeginnerGuide() = default;

void BeginnerGuide::OnTipTimeout() {
  guide_index_ = 0;
  current_tip_ = tips_.value(0);
  emit focusItemChanged();
}

QRect BeginnerGuide::focusItem() const {
  // find() is used because operator[] would insert an empty rectangle and so block a later
  // registration of that step.
  auto it = focus_map_.find(guide_index_);
  return it == focus_map_.end() ? QRect() : it->second;
}

QRect BeginnerGuide::settingFocusItem() const {
  LLOGI << "cur_settings_idx_: " << settings_index_;
  if (settings_index_ >= 0 && settings_index_ < settings_list_.size()) {
    return settings_list_.at(settings_index_);
  }
  return QRect();
}

void BeginnerGuide::setGuideIndex(int index) {
  if (index == guide_index_) return;
  guide_index_ = index;
  emit guideIndexChanged();
  // focusItem() depends on the index, so its bindings need a notification of their own.
  emit focusItemChanged();
}

void BeginnerGuide::setSettingsIndex(int index) {
  if (index == settings_index_) return;
  settings_index_ = index;
  emit settingsIndexChanged();
  emit settingFocusItemChanged();
}

void BeginnerGuide::setAdjustContentY(int y) {
  if (y == adjust_content_y_) return;
  adjust_content_y_ = y;
  emit adjustContentYChanged();
}

void BeginnerGuide::addRootItem(QQuickItem* item) { root_item_ = item; }

void BeginnerGuide::addFocusItem(int idx, QObject* item, int width, int height, bool isVeyra) {
  // The first registration of a step wins until clearMap(). An item refused further down stores
  // nothing and leaves the step free.
  if (item == nullptr || focus_map_.count(idx) != 0) return;
  LLOGI << "add FocusItem: " << item->objectName().toStdString();
  auto* quick = qobject_cast<QQuickItem*>(item);
  if (quick == nullptr) return;
  if (root_item_ == nullptr) {
    LLOGW << "addFocusItem: root_item_ is null, cannot calculate position, idx: " << idx;
    return;
  }
  QPointF pos = quick->mapToItem(root_item_, QPointF(0, 0));
  qreal x = pos.x();
  qreal y = pos.y();
  // Per-step shifts: step 1 at (100, 200) becomes (95, 190), and step 5 at y 500 becomes 380
  // unless isVeyra is set.
  switch (idx) {
    case 1:
      x -= 5;
      y -= 10;
      break;
    case 2:
      y -= 36;
      break;
    case 5:
      if (!isVeyra) y -= 120;
      break;
    default:
      break;
  }
  focus_map_[idx] = QRect(GuideTruncate(x), GuideTruncate(y), width, height);
}

void BeginnerGuide::addSettingFocus(QObject* item, int width, int height) {
  if (item == nullptr) return;
  LLOGI << "add SettingFocus: " << item->objectName().toStdString();
  auto* quick = qobject_cast<QQuickItem*>(item);
  if (quick == nullptr) return;
  if (root_item_ == nullptr) {
    LLOGW << "addSettingFocus: root_item_ is null, cannot calculate position";
    return;
  }
  QPointF pos = quick->mapToItem(root_item_, QPointF(0, 0));
  // The shift comes before truncation towards zero: (-0.5, 3.7) gives (-4.5, -0.3), stored as (-4,
  // 0).
  settings_list_.append(QRect(GuideTruncate(pos.x() - 4), GuideTruncate(pos.y() - 4), width, height));
}

void BeginnerGuide::setPreviewerSize(int w, int h) {
  if (w <= 0 || h <= 0) {
    LLOGW << "assert failed!";
    return;
  }
  if (w == previewer_width_ && h == previewer_height_) return;
  previewer_width_ = w;
  previewer_height_ = h;
  emit focusItemChanged();
}

// Both indices and the root item are kept, so steps can be registered again straight away.
void BeginnerGuide::clearMap() {
  focus_map_.clear();
  settings_list_.clear();
}

}  // namespace Rureva
