# The chroma keyers: the CPU keyer on images and the GPU keyer with its
# three keying pipelines and kernel library.
target_sources(vxc_bokeh_blur PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chroma_key_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chroma_key_filter_metal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chroma_key_metal_kernels.cpp)
# The kernels and the check of finished command buffers use the device layer.
target_link_libraries(vxc_bokeh_blur PRIVATE platform_metal)

list(APPEND VXC_BOKEH_BLUR_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/chroma_key_filter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/chroma_key_metal_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/chroma_key_quality_test.cpp)
list(APPEND VXC_BOKEH_BLUR_TEST_LIBS platform_metal platform_corevideo)
