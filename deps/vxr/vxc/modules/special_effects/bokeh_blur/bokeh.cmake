# Background blur driven by a person mask, and background replacement.
target_sources(vxc_bokeh_blur PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bokeh_blur_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bokeh_blur_metal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bokeh_blur_pixel_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/background_cap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/merge_images.cpp)
# The kernels are written against the compute device's own interface.
target_link_libraries(vxc_bokeh_blur PRIVATE platform_metal)

list(APPEND VXC_BOKEH_BLUR_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/bokeh_merge_images_test.cpp)
list(APPEND VXC_BOKEH_BLUR_TEST_LIBS platform_metal platform_corevideo)
