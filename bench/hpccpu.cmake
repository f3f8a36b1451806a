veyra_add_bench(bench_cvt_color
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cvt_color_bench.cpp
  LIBS vxc_hpc opencv_core opencv_imgproc PkgConfig::LIBYUV TBB::tbb)
