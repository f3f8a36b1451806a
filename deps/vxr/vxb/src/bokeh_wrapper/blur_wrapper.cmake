# Background blur wrapper: segmentation of a working copy on the CPU beside
# the GPU blur of the previous camera frame.
target_sources(vxb_bokeh_wrapper PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bokeh_wrapper.cpp)
target_link_libraries(vxb_bokeh_wrapper PUBLIC vxa_bokeh vxc_bokeh_blur vxc_hpc vxc_hpc_metal vxc_utils vxc_llog
  PRIVATE TBB::tbb)

list(APPEND VXB_BOKEH_WRAPPER_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/bokeh_wrapper_test.cpp)
list(APPEND VXB_BOKEH_WRAPPER_TEST_LIBS vxa_bokeh vxc_bokeh_blur platform_corevideo platform_metal TBB::tbb)
