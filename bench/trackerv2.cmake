# The IOU multi-object trackers, one frame of 20 targets per iteration.
if(TARGET vxa_trackerv2)
  veyra_add_bench(bench_trackerv2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/trackerv2_bench.cpp
    LIBS vxa_trackerv2)
endif()
