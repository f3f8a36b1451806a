# The face engine per 1080p frame with one face: the camera detector's face
# model, then landmarks, alignment, embedding and recognition, on both
# engines, with the installed networks.
if(TARGET vxa_face_engine AND TARGET vxa_yolov8_camera)
  veyra_add_bench(bench_face_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/face_engine_bench.cpp
    LIBS vxa_face_engine vxa_yolov8_camera opencv_core opencv_imgproc opencv_imgcodecs veyra_models_folder)
  if(TARGET bench_face_engine)
    target_include_directories(bench_face_engine PRIVATE
      ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/application/face_recognition/test)
    target_compile_definitions(bench_face_engine PRIVATE VEYRA_MODELS_DIR="${VEYRA_MODELS_DIR}"
      VEYRA_DETECTOR_MODELS="${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/detector/test/detector_models.py")
    add_custom_command(TARGET bench_face_engine POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json
              $<TARGET_FILE_DIR:bench_face_engine>/model_keys.json)
  endif()
endif()
