# The engine's shared core: frame converter, configuration store with the
# settings file reader and the overlay scene files, and the pipeline.
target_sources(camfx_effects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/frame_converter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_store_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipeline.cpp
)
target_link_libraries(camfx_effects
  PUBLIC platform_corevideo camera_message vxc_llog camfx_mac_helper opencv_core opencv_imgproc
  PRIVATE PkgConfig::LIBYUV PkgConfig::FFMPEG nlohmann_json::nlohmann_json)

# The beauty stage and the overlay compositor join the frame path once their
# sources are in the tree.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/beauty_overlay.cpp)
  target_compile_definitions(camfx_effects PUBLIC CAMFX_HAVE_BEAUTY_OVERLAY)
endif()
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/overlay/overlay_compositor.cpp)
  target_compile_definitions(camfx_effects PUBLIC CAMFX_HAVE_OVERLAY_COMPOSITOR)
endif()

list(APPEND CAMFX_EFFECTS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/frame_converter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/config_store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/pipeline_test.cpp
)
list(APPEND CAMFX_EFFECTS_TEST_LIBS PkgConfig::LIBYUV PkgConfig::FFMPEG opencv_imgproc)
