# The IOU multi-object trackers and the frame-level tracker, one frame of 20
# targets per iteration.
if(TARGET vxa_trackerv2 AND TARGET vxa_motframe)
  veyra_add_bench(bench_trackerv2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/trackerv2_bench.cpp
    LIBS vxa_trackerv2 vxa_motframe)
endif()
