# A seven-view 1920x1080 panorama through the stitching core's CPU back end
# (BGR and NV12 frames) and its compute-device back end (NV12 pixel buffers)
# against OpenCV's panorama stitcher on the same views, with peak memory;
# meant to run on two cores, one benchmark per process so that each peak is
# its own (taskset -c 4,5 bench/bench_elastic_stitch --benchmark_filter=...).
if(TARGET vxc_elastic_flow_stitch_blend)
  veyra_add_bench(bench_elastic_stitch SOURCES ${CMAKE_CURRENT_LIST_DIR}/elastic_stitch_bench.cpp
    LIBS vxc_elastic_flow_stitch_blend vxc_hpc_metal platform_corevideo opencv_core opencv_imgproc opencv_imgcodecs opencv_stitching TBB::tbb)
endif()
