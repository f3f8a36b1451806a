# The CPU auto-exposure pipeline on 1080p and 4K frames, and the Metal back
# end on the CPU device beside it.
if(TARGET vxc_auto_exposure)
  veyra_add_bench(bench_auto_exposure SOURCES ${CMAKE_CURRENT_LIST_DIR}/auto_exposure_bench.cpp
    LIBS vxc_auto_exposure vxc_hpc_metal opencv_core opencv_imgproc)
endif()
