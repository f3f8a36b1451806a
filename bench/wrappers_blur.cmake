# Background blur wrapper on 1920x1080 camera frames: the whole per-frame
# call, and its CPU (segmentation and map) and GPU (blur) stages apart.
if(TARGET vxb_bokeh_wrapper AND TARGET vxa_bokeh AND TARGET vxc_bokeh_blur)
  veyra_add_bench(bench_wrappers_blur SOURCES ${CMAKE_CURRENT_LIST_DIR}/wrappers_blur_bench.cpp
    LIBS vxb_bokeh_wrapper vxa_bokeh vxc_bokeh_blur platform_corevideo opencv_core opencv_imgproc TBB::tbb)
endif()
