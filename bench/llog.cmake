veyra_add_bench(bench_llog SOURCES ${CMAKE_CURRENT_LIST_DIR}/llog_bench.cpp LIBS vxc_llog)
