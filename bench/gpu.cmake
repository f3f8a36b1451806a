# GPU layer on the CPU device: kernel throughput at camera frame sizes.
if(TARGET vxc_hpc_metal)
  veyra_add_bench(gpu_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_bench.cpp LIBS vxc_hpc_metal platform_metal opencv_core)
endif()
