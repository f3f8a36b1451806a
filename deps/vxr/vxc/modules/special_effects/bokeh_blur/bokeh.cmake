# Background blur driven by a person mask, and background replacement.
target_sources(vxc_bokeh_blur PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bokeh_blur_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bokeh_blur_metal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bokeh_blur_pixel_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/background_cap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/merge_images.cpp)
# The kernels' row loops are written for the vectoriser, which -O2 keeps
# from most loops: the file is built on its own with -O3 (and without the
# precompiled header, whose -O2 would carry over); no kernel relies on
# floating-point traps, so selects between computed values may be vectorised.
# The vector forms give the bytes of the scalar ones, product by product:
# no product and sum is fused into one rounding unless the code says so.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/bokeh_blur_kernels.cpp PROPERTIES
  COMPILE_OPTIONS "-O3;-fno-trapping-math;-ffp-contract=off" SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
# The kernels are written against the compute device's own interface.
target_link_libraries(vxc_bokeh_blur PRIVATE platform_metal)

list(APPEND VXC_BOKEH_BLUR_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/bokeh_merge_images_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/bokeh_disc_blur_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/bokeh_resample_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/bokeh_pixel_buffer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/bokeh_background_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/bokeh_failure_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/bokeh_weights_test.cpp)
list(APPEND VXC_BOKEH_BLUR_TEST_LIBS platform_metal platform_corevideo)
