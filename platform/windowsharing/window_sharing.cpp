#include "window_sharing.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "llog/llog.h"

namespace windowsharing {

namespace {

QWindow* SharingWindowOf(uintptr_t native_handle) {
  if (native_handle == 0) return nullptr;
  for (QWindow* w : QGuiApplication::allWindows()) {
    // winId() would create a native window for one that has none yet.
    if (w != nullptr && w->handle() != nullptr && uintptr_t(w->winId()) == native_handle) return w;
  }
  return nullptr;
}

xcb_connection_t* SharingXcbConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

// The index of the X screen whose root holds `window`; -1 when unknown.
int SharingScreenIndexOf(xcb_connection_t* c, xcb_window_t window) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
  if (tree == nullptr) return -1;
  const xcb_window_t root = tree->root;
  std::free(tree);
  int index = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it), ++index) {
    if (it.data->root == root) return index;
  }
  return -1;
}

bool SharingSelectionOwned(xcb_connection_t* c, const std::string& name) {
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.c_str()), nullptr);
  if (atom == nullptr) return false;
  const xcb_atom_t id = atom->atom;
  std::free(atom);
  if (id == XCB_ATOM_NONE) return false;  // never interned: nobody owns it
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, id), nullptr);
  if (owner == nullptr) return false;
  const bool owned = owner->owner != XCB_NONE;
  std::free(owner);
  return owned;
}

void LogSharingUnavailableOnce() {
  static bool logged = false;
  if (logged) return;
  logged = true;
  LLOGI << "SetWindowCaptureExcluded: leaving a window out of screen captures is not available on this platform "
           "without a compositing manager ("
        << QGuiApplication::platformName().toStdString() << "); windows stay in captures";
}

}  // namespace

bool CompositorRunningFor(uintptr_t native_handle) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  xcb_connection_t* c = SharingXcbConnection();
  if (c == nullptr) return false;
  const int screen = SharingScreenIndexOf(c, xcb_window_t(native_handle));
  if (screen < 0) return false;
  return SharingSelectionOwned(c, "_NET_WM_CM_S" + std::to_string(screen));
}

void SetWindowCaptureExcluded(uintptr_t native_handle, bool excluded) {
  QWindow* window = SharingWindowOf(native_handle);
  if (window == nullptr) return;
  if (!CompositorRunningFor(native_handle)) {
    LogSharingUnavailableOnce();
    return;
  }
  window->setOpacity(excluded ? 0.0 : 1.0);
  // The compositor reads the property from the server, not from our queue.
  if (xcb_connection_t* c = SharingXcbConnection()) xcb_flush(c);
}

}  // namespace windowsharing
