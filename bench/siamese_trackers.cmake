# The FEAR and LightTrack trackers per frame at 1080p on their engineered
# test networks (fixed weights, not trained), beside OpenCV's CSRT and KCF
# on the same frames.
if(TARGET vxa_feartrack AND TARGET vxa_lighttrack)
  veyra_add_bench(bench_siamese_trackers SOURCES ${CMAKE_CURRENT_LIST_DIR}/siamese_trackers_bench.cpp
    LIBS vxa_feartrack vxa_lighttrack opencv_tracking opencv_imgcodecs opencv_imgproc)
  target_compile_definitions(bench_siamese_trackers PRIVATE VEYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_custom_command(TARGET bench_siamese_trackers POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json
            $<TARGET_FILE_DIR:bench_siamese_trackers>/model_keys.json)
endif()
