# The long-term trackers per 1080p frame with detection assist: the base and
# the CF tracker on Staple with the installed trained person detector, and
# the test tracker; the face tracker on the installed face networks; the
# Staple person tracker, the short-term tracker and the UAV person tracker;
# the ball, head, deep, FEAR and LightTrack trackers on engineered networks.
if(TARGET vxa_longtermtracker AND TARGET vxa_staple_tracker)
  veyra_add_bench(bench_longterm_tracker SOURCES ${CMAKE_CURRENT_LIST_DIR}/longterm_tracker_bench.cpp
    LIBS vxa_longtermtracker vxa_staple_tracker opencv_imgcodecs opencv_imgproc)
  if(TARGET bench_longterm_tracker)
    target_include_directories(bench_longterm_tracker PRIVATE
      ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/trackerv2/controller/failure_recovery/test)
    # The face tracker's entry: the camera face network and the face engine.
    target_include_directories(bench_longterm_tracker PRIVATE ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/test
      ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/application/face_recognition/test)
    target_link_libraries(bench_longterm_tracker PRIVATE vxa_yolov8_camera vxa_face_engine veyra_models_folder)
    target_link_libraries(bench_longterm_tracker PRIVATE vxa_staple_person_tracker vxa_shorttermtracker)
    # The UAV person tracker's entry.
    target_link_libraries(bench_longterm_tracker PRIVATE vxa_uav_person_tracker vxa_staple_zede_tracker)
    target_compile_definitions(bench_longterm_tracker PRIVATE
      VEYRA_DETECTOR_MODELS="${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/detector/test/detector_models.py")
    target_compile_definitions(bench_longterm_tracker PRIVATE VEYRA_MODELS_DIR="${VEYRA_MODELS_DIR}")
    # The ball, head, deep and FEAR trackers: the engineered Siamese and FEAR
    # networks, made at start-up by their scripts, and the tests' scripted
    # detector.
    target_link_libraries(bench_longterm_tracker PRIVATE vxa_siamrpn vxa_longterm_fear_tracker vxa_feartrack
      vxa_longterm_light_tracker vxa_lighttrack)
    target_include_directories(bench_longterm_tracker PRIVATE
      ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/trackerv2/controller/longtermtracker/test)
    target_compile_definitions(bench_longterm_tracker PRIVATE VEYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_custom_command(TARGET bench_longterm_tracker POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json
              $<TARGET_FILE_DIR:bench_longterm_tracker>/model_keys.json)
  endif()
endif()
