# The long-term trackers per 1080p frame.
if(TARGET vxa_longterm_static_tracker)
  veyra_add_bench(bench_longterm_trackers SOURCES ${CMAKE_CURRENT_LIST_DIR}/longterm_trackers_bench.cpp
    LIBS vxa_longterm_static_tracker vxa_staple_tracker opencv_imgcodecs opencv_imgproc)
endif()
