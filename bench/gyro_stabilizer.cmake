# The gyro stabiliser through libcamfx: samples taken per second at a 1 kHz
# input, and the cost of the renderer's single and per-row queries.
if(TARGET camfx)
  veyra_add_bench(bench_gyro_stabilizer SOURCES ${CMAKE_CURRENT_LIST_DIR}/gyro_stabilizer_bench.cpp
    LIBS camfx Eigen3::Eigen)
  target_include_directories(bench_gyro_stabilizer PRIVATE ${PROJECT_SOURCE_DIR}/deps/vxr/vxg/modules
    ${PROJECT_SOURCE_DIR}/deps/vxr/vxc/modules)
endif()
