# The beauty stage over the effect SDK handle, and the overlay compositor
# (library camfx_overlay of the overlay folder) that follows it.
target_sources(camfx_effects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/beauty_overlay.cpp)
target_link_libraries(camfx_effects PUBLIC camfx_effect_handle camfx_overlay PRIVATE vxc_llog)

list(APPEND CAMFX_EFFECTS_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/beauty_overlay_test.cpp)
list(APPEND CAMFX_EFFECTS_TEST_LIBS opencv_imgcodecs platform_effectsdk platform_metal)
