# The SiamRPN tracker per 1080p frame, against OpenCV's CSRT and KCF.
if(TARGET vxa_siamrpn)
  veyra_add_bench(bench_siamrpn SOURCES ${CMAKE_CURRENT_LIST_DIR}/siamrpn_bench.cpp
    LIBS vxa_siamrpn opencv_core opencv_imgproc opencv_tracking opencv_video)
  if(TARGET bench_siamrpn)
    target_compile_definitions(bench_siamrpn PRIVATE VEYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_custom_command(TARGET bench_siamrpn POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json
              $<TARGET_FILE_DIR:bench_siamrpn>/model_keys.json)
  endif()
endif()
