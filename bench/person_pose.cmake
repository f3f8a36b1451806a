# Person detection with the installed Yolov3 model and pose per person, per
# 1080p frame on both engines.
if(TARGET vxa_yolov3_detector AND TARGET vxa_pose_estimator)
  veyra_add_bench(bench_person_pose SOURCES ${CMAKE_CURRENT_LIST_DIR}/person_pose_bench.cpp
    LIBS vxa_yolov3_detector vxa_pose_estimator opencv_core opencv_imgproc opencv_imgcodecs)
  if(TARGET bench_person_pose)
    execute_process(COMMAND /usr/bin/python3 -c "import skimage, os; print(os.path.dirname(skimage.__file__))"
                    OUTPUT_VARIABLE pose_skimage_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    target_compile_definitions(bench_person_pose PRIVATE VEYRA_MODELS_DIR="${VEYRA_MODELS_DIR}"
                               VEYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               VEYRA_ASTRONAUT_PHOTO="${pose_skimage_dir}/data/astronaut.png")
    add_custom_command(TARGET bench_person_pose POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json
              $<TARGET_FILE_DIR:bench_person_pose>/model_keys.json)
  endif()
endif()
