# The Staple correlation-filter trackers per 1080p frame, next to OpenCV's
# CSRT and KCF trackers on the same frames.
if(TARGET vxa_staple_tracker AND TARGET vxa_staple_zede_tracker)
  veyra_add_bench(bench_staple_tracker SOURCES ${CMAKE_CURRENT_LIST_DIR}/staple_tracker_bench.cpp
    LIBS vxa_staple_tracker vxa_staple_zede_tracker opencv_tracking opencv_video opencv_imgcodecs opencv_imgproc)
endif()
