# Dense flow of two 1920x1080 frames against OpenCV's DIS flow at the same
# preset, and the screened Poisson reconstruction of a 1920x1080 field; meant
# to run on two cores (taskset -c 4,5 bench/bench_fds_flow).
if(TARGET vxc_fds_flow AND TARGET vxc_flow)
  veyra_add_bench(bench_fds_flow SOURCES ${CMAKE_CURRENT_LIST_DIR}/fds_flow_bench.cpp
    LIBS vxc_fds_flow vxc_flow opencv_core opencv_imgproc opencv_imgcodecs opencv_video TBB::tbb)
endif()
