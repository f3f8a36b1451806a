# Chroma keyers at camera frame sizes on the CPU compute device.
if(TARGET vxc_bokeh_blur)
  veyra_add_bench(keyer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/keyer_bench.cpp
    LIBS vxc_bokeh_blur platform_corevideo opencv_core opencv_imgproc)
  if(TARGET keyer_bench)
    target_include_directories(keyer_bench PRIVATE
      ${PROJECT_SOURCE_DIR}/deps/vxr/vxc/modules/special_effects/bokeh_blur/test)
  endif()
endif()
