# The time-lapse tracker per 1080p frame.
if(TARGET vxa_longterm_static_tracker)
  veyra_add_bench(bench_timelapse_tracker SOURCES ${CMAKE_CURRENT_LIST_DIR}/timelapse_tracker_bench.cpp
    LIBS vxa_longterm_static_tracker vxa_staple_tracker opencv_imgcodecs opencv_imgproc)
endif()
