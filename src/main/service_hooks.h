#pragma once

namespace Rureva {

// Connects the services that later join the application (camera
// controller, previewer, analytics, meetings, virtual camera, pop-ups,
// update tasks, teleprompter) to the shell's hooks. Each service adds its
// connection here as it joins the application.
void InstallServiceHooks();

}  // namespace Rureva
