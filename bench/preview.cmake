# Preview capture and recording at 1920x1080, 30 fps, from the simulated camera.
veyra_add_bench(bench_preview
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_bench.cpp
  LIBS preview_record_session platform_avfoundation veyra_simulator_video PkgConfig::LIBYUV Qt6::Test)
