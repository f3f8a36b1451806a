veyra_add_bench(overlay_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_bench.cpp
  LIBS camfx_effects camfx_overlay vxc_llog opencv_core opencv_imgproc opencv_imgcodecs)
