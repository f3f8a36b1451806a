# Dense prediction models: the matting segmentor per frame, its stages apart,
# and the same network run bare.
if(TARGET vxa_segmentor)
  veyra_add_bench(bench_dense SOURCES ${CMAKE_CURRENT_LIST_DIR}/dense_bench.cpp
    LIBS vxa_segmentor opencv_core opencv_imgproc opencv_imgcodecs opencv_dnn)
  if(TARGET bench_dense)
    target_compile_definitions(bench_dense PRIVATE VEYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # The installed trained models, timed on a studio portrait.
    execute_process(COMMAND /usr/bin/python3 -c "import skimage, os; print(os.path.dirname(skimage.__file__))"
                    OUTPUT_VARIABLE dense_skimage_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    target_compile_definitions(bench_dense PRIVATE VEYRA_MODELS_DIR="${VEYRA_MODELS_DIR}"
                               VEYRA_ASTRONAUT_PHOTO="${dense_skimage_dir}/data/astronaut.png")
    add_custom_command(TARGET bench_dense POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json
              $<TARGET_FILE_DIR:bench_dense>/model_keys.json)
  endif()
endif()
