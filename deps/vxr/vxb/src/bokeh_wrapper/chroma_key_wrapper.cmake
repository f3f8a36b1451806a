# The chroma-key filter wrapper over the GPU keyer and the chroma-key
# auto-tuner that searches the keyer's settings for one frame.
target_sources(vxb_bokeh_wrapper PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chroma_key_filter_wrapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auto_tune.cpp)
target_link_libraries(vxb_bokeh_wrapper PUBLIC vxc_bokeh_blur vxc_llog vxc_hpc_metal platform_corevideo)

list(APPEND VXB_BOKEH_WRAPPER_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/chroma_key_filter_wrapper_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/auto_tune_test.cpp)
list(APPEND VXB_BOKEH_WRAPPER_TEST_LIBS vxc_bokeh_blur platform_corevideo)
# The keyer's synthetic studio scene with its known alpha and its pixel
# buffer and log helpers, for the tests (targets made after this line).
include_directories(${PROJECT_SOURCE_DIR}/deps/vxr/vxc/modules/special_effects/bokeh_blur/test)
