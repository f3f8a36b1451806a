// Preloaded into the application by a test: the application ends, as a
// quit ends it (no destructors, no exit handlers), at the instant the
// extension manager's thread has forked to start the camera extension, before
// it can do anything more about the process it started.
#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace {

pid_t g_spawn_end_pid = 0;

void SpawnEndAfterForkInParent() {
  if (::getpid() != g_spawn_end_pid) return;
  char name[16] = {0};
  if (::pthread_getname_np(::pthread_self(), name, sizeof(name)) != 0) return;
  if (std::strcmp(name, "sysext-request") == 0) ::_exit(0);
}

__attribute__((constructor)) void SpawnEndInstall() {
  g_spawn_end_pid = ::getpid();
  ::pthread_atfork(nullptr, SpawnEndAfterForkInParent, nullptr);
}

}  // namespace
