# The 3-D colour table on 1080p and 4K frames beside ffmpeg's lut3d filter,
# and the raw process on a 12-megapixel Bayer frame.
if(TARGET vxc_isp)
  veyra_add_bench(bench_isp SOURCES ${CMAKE_CURRENT_LIST_DIR}/isp_bench.cpp
    LIBS vxc_isp opencv_core opencv_imgproc)
endif()
