# Effect wrappers: the automatic key-colour pick of one 1920x1080 frame and
# the whiteboard corner search and per-frame rectification.
if(TARGET vxb_bokeh_wrapper AND TARGET vxa_whiteboard)
  veyra_add_bench(bench_wrappers SOURCES ${CMAKE_CURRENT_LIST_DIR}/wrappers_bench.cpp
    LIBS vxb_bokeh_wrapper vxa_whiteboard opencv_core opencv_imgproc)
  if(TARGET bench_wrappers)
    # The rendered whiteboard scenes of the corner-search tests.
    target_include_directories(bench_wrappers PRIVATE
      ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/application/aimeeting/whiteboard/test)
  endif()
endif()
