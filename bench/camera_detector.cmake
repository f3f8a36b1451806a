# The camera detector per 1080p frame on both engines, against a bare
# forward of the same network.
if(TARGET vxa_yolov8_camera)
  veyra_add_bench(bench_camera_detector SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_detector_bench.cpp
    LIBS vxa_yolov8_camera opencv_core opencv_imgproc opencv_dnn)
  if(TARGET bench_camera_detector)
    target_compile_definitions(bench_camera_detector PRIVATE VEYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_custom_command(TARGET bench_camera_detector POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json
              $<TARGET_FILE_DIR:bench_camera_detector>/model_keys.json)
  endif()
endif()
