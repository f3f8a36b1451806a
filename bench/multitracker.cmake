# The multi-person building blocks per frame with ten people: assignment of
# tracks to boxes, the head multi-object tracker, the person step of the
# person multi-object tracker, a multi-plane frame and a frame of the no-lead
# multi-person tracker on 1080p frames.
if(TARGET vxa_multitracker)
  veyra_add_bench(bench_multitracker SOURCES ${CMAKE_CURRENT_LIST_DIR}/multitracker_bench.cpp
    LIBS vxa_multitracker vxa_longtermtracker opencv_imgproc)
endif()
