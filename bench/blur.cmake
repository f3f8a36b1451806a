# Background blur and background replacement of 1920x1080 camera frames at
# the effect engine's settings.
if(TARGET vxc_bokeh_blur)
  veyra_add_bench(bench_blur SOURCES ${CMAKE_CURRENT_LIST_DIR}/blur_bench.cpp
    LIBS vxc_bokeh_blur vxc_hpc_metal platform_corevideo opencv_core opencv_imgproc)
endif()
