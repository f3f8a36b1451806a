#include "app/frameless_style.h"

#include <QtCore/QVariant>
#include <QtGui/QWindow>

#include "utilities/mac/mac_ui_helper.h"

namespace {

constexpr char kFramelessFreeMin[] = "frameless_free_min";
constexpr char kFramelessFreeMax[] = "frameless_free_max";

}  // namespace

void ApplyFramelessWindowStyle(QWindow* window, bool resizable) {
  if (window == nullptr) return;
  SetWindowFrameless(static_cast<long>(window->winId()), false, resizable);
  // The window manager resizes a frameless window only through our edge
  // handling; a window that must not be resized keeps its size by equal
  // minimum and maximum, and gets its free limits back afterwards.
  if (!resizable) {
    if (!window->property(kFramelessFreeMin).isValid()) {
      window->setProperty(kFramelessFreeMin, window->minimumSize());
      window->setProperty(kFramelessFreeMax, window->maximumSize());
    }
    window->setMinimumSize(window->size());
    window->setMaximumSize(window->size());
    return;
  }
  if (window->property(kFramelessFreeMin).isValid()) {
    window->setMinimumSize(window->property(kFramelessFreeMin).toSize());
    window->setMaximumSize(window->property(kFramelessFreeMax).toSize());
    window->setProperty(kFramelessFreeMin, QVariant());
    window->setProperty(kFramelessFreeMax, QVariant());
  }
}
