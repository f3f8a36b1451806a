# Camera control round trips against the simulated camera.
veyra_add_bench(bench_uvcctl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvcctl_bench.cpp
  LIBS uvccamera platform_iokit veyra_simulator vxc_llog)
