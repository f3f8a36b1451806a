#include "main/service_hooks.h"

#include "llog/llog.h"

namespace Rureva {

void InstallServiceHooks() {
  // No camera controller, previewer, analytics, meeting manager, virtual
  // camera client, pop-up manager, update task or teleprompter is in
  // the application yet; the shell runs without them (AppServiceHooks and
  // ShellHooks answer as an application without those services). Hooks are
  // set here before the application object exists; they are called later.
  // The connection points: AppServiceHooks (start-up, shutdown, controller
  // relays, window item), ShellHooks (main window, permission notice, facts
  // for crash reports and the tray) and Develop::SetServices (active camera
  // and firmware-upgrade lists of the developer page).
  LLOGV << "services connected: none";
}

}  // namespace Rureva
