# Person detection per 1080p frame with the installed trained detector,
# through the detection context on both engines and as a bare network run.
if(TARGET vxa_detector)
  veyra_add_bench(bench_person_detector SOURCES ${CMAKE_CURRENT_LIST_DIR}/person_detector_bench.cpp
    LIBS vxa_detector opencv_core opencv_imgproc opencv_imgcodecs opencv_dnn)
  if(TARGET bench_person_detector)
    execute_process(COMMAND /usr/bin/python3 -c "import skimage, os; print(os.path.dirname(skimage.__file__))"
                    OUTPUT_VARIABLE person_skimage_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    target_compile_definitions(bench_person_detector PRIVATE VEYRA_MODELS_DIR="${VEYRA_MODELS_DIR}"
                               VEYRA_ASTRONAUT_PHOTO="${person_skimage_dir}/data/astronaut.png")
    add_custom_command(TARGET bench_person_detector POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json
              $<TARGET_FILE_DIR:bench_person_detector>/model_keys.json)
  endif()
endif()
