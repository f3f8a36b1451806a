# The deflicker on a street video beside ffmpeg's deflicker, and the gray
# world white balance on cast photographs beside cv2.xphoto's GrayworldWB
# (bench/deflicker_wb_peer.py makes the frames and is the peers' side).
if(TARGET vxc_deflicker AND TARGET vxc_isp)
  veyra_add_bench(bench_deflicker_wb SOURCES ${CMAKE_CURRENT_LIST_DIR}/deflicker_wb_bench.cpp
    LIBS vxc_deflicker vxc_isp opencv_core opencv_imgproc opencv_imgcodecs opencv_video)
  if(TARGET bench_deflicker_wb)
    target_compile_definitions(bench_deflicker_wb PRIVATE VEYRA_BENCH_DIR="${CMAKE_CURRENT_LIST_DIR}")
  endif()
endif()
