#pragma once

#include <memory>

#include "carbon_hotkeys.h"

namespace carbon {

// The X11 backend on Qt's xcb connection; null when the application has no
// X11 connection.
std::unique_ptr<HotKeyRegistrar> MakeXcbHotKeyRegistrar();

}  // namespace carbon
