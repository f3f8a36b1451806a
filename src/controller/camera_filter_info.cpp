/*
 * Keeps a fixed list of filters in step with the active camera. A choice goes to the camera as a
 * request, and the selection moves only when the answer arrives and that camera is still the
 * active one. Mode 0 means no filter and is mirrored in a flag of its own. The camera is held
 * weakly, so this list never keeps it alive.
 */
#include "controller/camera_filter_info.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QUrl>

#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

// The identifier is the mode sent to the camera, so it must not be renumbered when rows are moved
// or added.
ImgFilterManager::ImgFilterManager(QObject* parent) : QStandardItemModel(parent) {
  InitItem();
  InitFilter(0, QStringLiteral("standard"), QStringLiteral("Standard"));
  InitFilter(1, QStringLiteral("reserved1"), QStringLiteral("Reserved1"));
  InitFilter(2, QStringLiteral("reserved2"), QStringLiteral("Reserved2"));
  InitFilter(3, QStringLiteral("potrait"), QStringLiteral("filter_potrait"));
  InitFilter(4, QStringLiteral("bright"), QStringLiteral("filter_bright"));
  InitFilter(5, QStringLiteral("vintage1"), QStringLiteral("filter_vintage_1"));
  InitFilter(6, QStringLiteral("vintage2"), QStringLiteral("filter_vintage_2"));
  InitFilter(7, QStringLiteral("neon"), QStringLiteral("filter_neon"));
  InitFilter(8, QStringLiteral("clear"), QStringLiteral("filter_clear"));
}

void ImgFilterManager::InitItem() {
  roles_[FilterIdRole] = "filterId";
  roles_[FilterNameRole] = "filterName";
  roles_[FilterSelectRole] = "filterSelect";
  roles_[FilterSourceRole] = "filterSource";
  roles_[FilterVisibleRole] = "filtervisble";
}

// The key names the picture and decides whether the row is visible: "bright" gives
// ../Resources/filter/bright.jpg, relative to the program's folder.
void ImgFilterManager::InitFilter(int id, const QString& key, const QString& name) {
  const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/filter/") + key +
                       QStringLiteral(".jpg");
  LLOGI << name.toStdString();
  auto* item = new QStandardItem;
  item->setData(id, FilterIdRole);
  item->setData(name, FilterNameRole);
  item->setData(false, FilterSelectRole);
  item->setData(QUrl::fromLocalFile(path), FilterSourceRole);
  const bool hidden = key == QLatin1String("standard") || key == QLatin1String("reserved1") ||
                      key == QLatin1String("reserved2");
  if (hidden) item->setData(QUrl::fromLocalFile(QString()), FilterSourceRole);
  item->setData(!hidden, FilterVisibleRole);
  appendRow(item);  // the model owns the item
}

// Writes the flag on each row, so the earlier selection is cleared in the same pass; an unknown id
// leaves no row selected.
void ImgFilterManager::SetCurItem(int id) {
  for (int r = 0; r < rowCount(); ++r) item(r)->setData(item(r)->data(FilterIdRole).toInt() == id, FilterSelectRole);
}

void ImgFilterManager::NoUseFun() {
  for (int r = 0; r < rowCount(); ++r) item(r)->setData(false, FilterSelectRole);
}

// Entering the no-filter state clears the selection; leaving it selects nothing, so callers follow
// up with SetCurItem. The flag changes before the signals so that handlers read the new state.
void ImgFilterManager::UpdateNoFilterFlag(bool no_filter) {
  if (no_filter == no_use_filter_mode_) return;
  if (no_filter) NoUseFun();
  no_use_filter_mode_ = no_filter;
  emit noUseFilterModeChanged();
  emit filterModeChanged();
}

void ImgFilterManager::setCamera(std::shared_ptr<CameraCorv> camera) {
  // Without this the previous camera would go on signalling here, and setting the same camera
  // twice would connect it twice.
  if (auto previous = camera_.lock()) QObject::disconnect(previous.get(), nullptr, this, nullptr);
  camera_ = camera;
  if (camera) {
    connect(camera.get(), &CameraCorv::filterModeChanged, this, &ImgFilterManager::filterModeChanged);
    const int mode = camera->filterMode();
    UpdateNoFilterFlag(mode == 0);
    if (mode != 0) {
      SetCurItem(mode);
      ShellHooks::ReportEvent(QStringLiteral("ReportFinishFilterEvent"), {mode, false});
    }
  }
  // UpdateNoFilterFlag is silent when the flag stays the same, but a different camera may still
  // have a different mode, so both signals go out regardless.
  emit noUseFilterModeChanged();
  emit filterModeChanged();
}

void ImgFilterManager::setNoUseFilterMode(bool value) { UpdateNoFilterFlag(value); }

void ImgFilterManager::useFilterMode(int mode, bool apply_preset) {
  auto camera = camera_.lock();
  if (!camera) return;
  std::weak_ptr<CameraCorv> sent_to = camera;
  // Counted before the request so that the answer cannot arrive ahead of it. The answer lowers the
  // count before any other test, so a dropped one is settled too.
  ++camera_requests_pending_;
  camera->RequestFilterMode(mode, apply_preset, this, [this, sent_to, mode](bool) {
    --camera_requests_pending_;
    // The list shows the active camera: an answer of another one is dropped.
    const auto current = camera_.lock();
    if (!current || current != sent_to.lock()) return;
    UpdateNoFilterFlag(mode == 0);
    // For mode 0 this comes after the clearing in UpdateNoFilterFlag and marks the hidden
    // "standard" row.
    SetCurItem(mode);
  });
}

// True means that the request was sent, not that the camera has applied the filter.
bool ImgFilterManager::useFilter(int filter_id) {
  if (!camera_.lock()) return false;
  useFilterMode(filter_id, false);
  return true;
}

// Without a camera the result is 0, the same as for no filter.
int ImgFilterManager::addCurrentFilterMode() const {
  auto camera = camera_.lock();
  return camera ? camera->filterMode() : 0;
}

}  // namespace Rureva
