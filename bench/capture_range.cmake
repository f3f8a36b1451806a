# The capture's JPEG conversion, full range to video range included, beside
# libyuv's decode alone and the decode with OpenCV's table lookup.
if(TARGET platform_avfoundation AND TARGET PkgConfig::LIBYUV)
  veyra_add_bench(bench_capture_range SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_range_bench.cpp
    LIBS platform_avfoundation platform_corevideo PkgConfig::LIBYUV opencv_core opencv_imgcodecs)
endif()
