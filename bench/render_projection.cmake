# Equirectangular windows against ffmpeg's v360 on the same 5.7K frame
# (taskset -c 4,5 bench/bench_render_projection).
if(TARGET render_projection)
  veyra_add_bench(bench_render_projection SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_projection_bench.cpp
    LIBS render_projection opencv_core opencv_imgproc opencv_imgcodecs)
endif()
