# The window stitch renderer on two cores: a 3840x1920 panorama and a
# 1920x1080 window from a dual-fisheye frame of two 2880x2880 lenses, beside
# OpenCV's remap on the same maps and ffmpeg's v360 on the same frame
# (taskset -c 4,5 bench/bench_window_stitch).
if(TARGET window_render_simulator)
  veyra_add_bench(bench_window_stitch SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_stitch_bench.cpp
    LIBS window_render_simulator opencv_core opencv_imgproc opencv_imgcodecs TBB::tbb)
endif()
