# The chroma-key auto-tune of one 1920x1080 studio frame (run it pinned,
# e.g. taskset -c 0,1, for the figure on two cores).
if(TARGET vxb_bokeh_wrapper AND TARGET vxc_bokeh_blur)
  veyra_add_bench(bench_wrappers_tune SOURCES ${CMAKE_CURRENT_LIST_DIR}/wrappers_tune_bench.cpp
    LIBS vxb_bokeh_wrapper vxc_bokeh_blur platform_corevideo opencv_core opencv_imgproc)
  if(TARGET bench_wrappers_tune)
    # The keyer tests' synthetic studio scene with its known alpha.
    target_include_directories(bench_wrappers_tune PRIVATE
      ${PROJECT_SOURCE_DIR}/deps/vxr/vxc/modules/special_effects/bokeh_blur/test)
  endif()
endif()
