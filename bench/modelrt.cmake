# Model runtime: pipeline overhead over a bare network run, and the resizers
# beside OpenCV.
if(TARGET vxa)
  veyra_add_bench(bench_modelrt SOURCES ${CMAKE_CURRENT_LIST_DIR}/modelrt_bench.cpp
    LIBS vxa opencv_core opencv_imgproc opencv_dnn)
  if(TARGET bench_modelrt)
    target_compile_definitions(bench_modelrt PRIVATE VEYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_custom_command(TARGET bench_modelrt POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json
              $<TARGET_FILE_DIR:bench_modelrt>/model_keys.json)
  endif()
endif()
