# Planar windows against ffmpeg's v360 (equirectangular) and OpenCV's fisheye
# model (dual fisheye) on the same frames (taskset -c 0,1
# bench/bench_render_projection; bench/render_projection_peer.py is the
# peers' side for whole-process timing).
if(TARGET render_projection)
  veyra_add_bench(bench_render_projection SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_projection_bench.cpp
    LIBS render_projection opencv_core opencv_imgproc opencv_imgcodecs opencv_calib3d)
endif()
