#pragma once

namespace Rureva {

// Connects usage analytics to the application: the tracker starts with the
// collection host from the settings, follows the active camera, and reports
// the application's opening and closing.
void InstallAnalyticsHooks();

}  // namespace Rureva
