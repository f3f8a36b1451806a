# The effect strategies of blur, background replacement, chroma key and the
# smart whiteboard, over the effect wrappers, the segmentors and the
# background video reader.
target_sources(camfx_effects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/blur_strategy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/replace_strategy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chroma_key_strategy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smart_board_strategy.cpp
)
target_link_libraries(camfx_effects
  PUBLIC vxb_bokeh_wrapper vxa_bokeh vxc_bokeh_blur vxa_whiteboard vxa_segmentor vxa_depth_anything
         camfx_frame_util camfx_ffmpeg_reader
  PRIVATE opencv_imgcodecs nlohmann_json::nlohmann_json)

list(APPEND CAMFX_EFFECTS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/blur_strategy_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/replace_strategy_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/chroma_key_strategy_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/smart_board_strategy_test.cpp
)
list(APPEND CAMFX_EFFECTS_TEST_LIBS platform_metal opencv_imgcodecs veyra_test_support)
