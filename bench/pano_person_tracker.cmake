# The panorama person tracker's per-frame update and its detection pass (zoom, person detector, light
# detection on the focus region) with the installed trained person network,
# at 1080p and on a 3840 x 1920 panorama.
if(TARGET vxa_pano_person_tracker)
  veyra_add_bench(bench_pano_person_tracker SOURCES ${CMAKE_CURRENT_LIST_DIR}/pano_person_tracker_bench.cpp
    LIBS vxa_pano_person_tracker vxa_detector opencv_imgcodecs opencv_imgproc)
  if(TARGET bench_pano_person_tracker)
    target_include_directories(bench_pano_person_tracker PRIVATE
      ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/trackerv2/controller/failure_recovery/test
      ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/trackerv2/controller/longtermtracker/test)
    target_compile_definitions(bench_pano_person_tracker PRIVATE VEYRA_MODELS_DIR="${VEYRA_MODELS_DIR}")
    add_custom_command(TARGET bench_pano_person_tracker POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json
              $<TARGET_FILE_DIR:bench_pano_person_tracker>/model_keys.json)
  endif()
endif()
