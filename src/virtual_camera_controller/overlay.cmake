# The overlay editor: item records, rows and scene files, the controller
# with its view model, and the media probes of its admission checks.
# The item records, rows and scene files are a library of their own, so
# that a reader of scene files links them without the controller.
add_library(overlay_scene STATIC
  ${CMAKE_CURRENT_LIST_DIR}/overlay_item_model.cpp ${CMAKE_CURRENT_LIST_DIR}/overlay_item_model.h)
target_include_directories(overlay_scene PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(overlay_scene PUBLIC Qt6::Core Qt6::Gui camera_message PRIVATE utilities vxc_llog)
set_target_properties(overlay_scene PROPERTIES AUTOMOC ON)
veyra_warnings(overlay_scene)
target_link_libraries(virtual_camera_controller PUBLIC overlay_scene)
target_sources(virtual_camera_controller PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/overlay_helper.cpp ${CMAKE_CURRENT_LIST_DIR}/overlay_helper.h
  ${CMAKE_CURRENT_LIST_DIR}/overlay_controller.cpp ${CMAKE_CURRENT_LIST_DIR}/overlay_controller.h)
list(APPEND VIRTUAL_CAMERA_CONTROLLER_TEST_SOURCES
  test/overlay_item_model_test.cpp
  test/overlay_controller_test.cpp
  test/overlay_page_test.cpp)
list(APPEND VIRTUAL_CAMERA_CONTROLLER_TEST_LIBS analysis)
# The controller's edits are checked on the engine's own output, from an
# engine process of the tests' own.
if(VEYRA_BUILD_TESTS)
  add_executable(overlay_engine_probe ${CMAKE_CURRENT_LIST_DIR}/test/overlay_engine_probe.cpp)
  target_include_directories(overlay_engine_probe PRIVATE ${PROJECT_SOURCE_DIR}/Camfx/src)
  target_link_libraries(overlay_engine_probe PRIVATE camfx platform_corevideo GTest::gtest opencv_core
                        opencv_imgproc opencv_imgcodecs)
  veyra_warnings(overlay_engine_probe)
endif()
# The default font of text overlays, in the fonts folder beside the
# executables' folders where the editor and the engine both look fonts up.
set(vcc_overlay_font_source /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
# Executables built in src/<module>/ look in src/Resources; the camera
# extension, built in camera-extension/, and the editor that follows the
# extension's folder look one level up.
set(vcc_overlay_font_dirs ${CMAKE_BINARY_DIR}/src/Resources/font ${CMAKE_BINARY_DIR}/Resources/font)
if(EXISTS ${vcc_overlay_font_source})
  set(vcc_overlay_font_copies)
  foreach(dir IN LISTS vcc_overlay_font_dirs)
    add_custom_command(
      OUTPUT ${dir}/DejaVuSans.ttf
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${vcc_overlay_font_source} ${dir}/DejaVuSans.ttf
      DEPENDS ${vcc_overlay_font_source}
      COMMENT "Copying the default overlay font to ${dir}"
      VERBATIM)
    list(APPEND vcc_overlay_font_copies ${dir}/DejaVuSans.ttf)
  endforeach()
  add_custom_target(virtual_camera_overlay_font ALL DEPENDS ${vcc_overlay_font_copies})
  add_dependencies(virtual_camera_controller virtual_camera_overlay_font)
else()
  message(WARNING "DejaVuSans.ttf not found: text overlays have no default font")
endif()
