# The classifier: the emotion network per face crop and a scene task per
# 1080p frame through both back ends, against a bare forward of the same
# model file.
if(TARGET vxa_classifier)
  veyra_add_bench(bench_classifier SOURCES ${CMAKE_CURRENT_LIST_DIR}/classifier_bench.cpp
    LIBS vxa_classifier opencv_core opencv_imgproc opencv_imgcodecs opencv_dnn)
  if(TARGET bench_classifier)
    execute_process(COMMAND /usr/bin/python3 -c "import skimage, os; print(os.path.dirname(skimage.__file__))"
                    OUTPUT_VARIABLE cls_skimage_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    target_compile_definitions(bench_classifier PRIVATE VEYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               VEYRA_MODELS_DIR="${VEYRA_MODELS_DIR}" VEYRA_SKIMAGE_DATA="${cls_skimage_dir}/data")
    add_custom_command(TARGET bench_classifier POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json
              $<TARGET_FILE_DIR:bench_classifier>/model_keys.json)
  endif()
endif()
