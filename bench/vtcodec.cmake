# The session-backed decoders and the MJPEG encoder beside the ffmpeg command
# line on the same 1080p30 clips; run it on two cores:
#   taskset -c 4,5 bench_vtcodec
veyra_add_bench(bench_vtcodec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vtcodec_bench.cpp
  LIBS ffvtcodec_vt)
