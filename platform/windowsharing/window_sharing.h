#pragma once

// Whether a window of this application shows in screen captures. On X11 no
// server leaves a single window out of a grab while still showing it to the
// user; the closest honest form is to make the window fully transparent
// while a compositing manager runs (the compositor then paints nothing of it,
// for the user as for a grab). Without a compositor, and on other platforms,
// nothing changes and that is logged once.

#include <cstdint>

namespace windowsharing {

// `native_handle` is a window id as QWindow::winId gives it; a handle that is
// no window of this application is ignored. Excluding makes the window
// transparent, including makes it opaque again; the earlier opacity is
// neither read nor remembered. GUI thread.
void SetWindowCaptureExcluded(uintptr_t native_handle, bool excluded);

// A compositing manager owns the display's selection for the X screen of the
// given window; false on other platforms.
bool CompositorRunningFor(uintptr_t native_handle);

}  // namespace windowsharing
