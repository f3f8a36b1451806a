#include "main/service_hooks.h"
#include "main/startup.h"

int main(int argc, char** argv) {
  // Services connect before the application object exists: it already asks
  // them for their observers while it is built. The test probe runs the same
  // start-up with scripted services instead.
  Rureva::InstallServiceHooks();
  return Rureva::RunApplication(argc, argv);
}
