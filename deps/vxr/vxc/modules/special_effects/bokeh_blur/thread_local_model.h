#pragma once

// The kernels' per-thread memory. The library is linked into the processes
// that use it, never opened later, so its thread-local objects can live in
// the threads' static block: reaching them is then an offset from the
// thread pointer, where the general form calls the dynamic linker on every
// use, many times per row.
#define BOKEH_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
