# The overlay editor: item records, rows and scene files, the controller
# with its view model, and the media probes of its admission checks.
# The item records, rows and scene files are a library of their own, so
# that a reader of scene files links them without the controller.
add_library(overlay_scene STATIC
  ${CMAKE_CURRENT_LIST_DIR}/overlay_item_model.cpp ${CMAKE_CURRENT_LIST_DIR}/overlay_item_model.h
  ${CMAKE_CURRENT_LIST_DIR}/overlay_fonts.cpp)
target_include_directories(overlay_scene PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(overlay_scene PUBLIC Qt6::Core Qt6::Gui camera_message PRIVATE utilities settings vxc_llog)
set_target_properties(overlay_scene PROPERTIES AUTOMOC ON)
veyra_warnings(overlay_scene)
target_link_libraries(virtual_camera_controller PUBLIC overlay_scene)
target_sources(virtual_camera_controller PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/overlay_helper.cpp ${CMAKE_CURRENT_LIST_DIR}/overlay_helper.h
  ${CMAKE_CURRENT_LIST_DIR}/overlay_item_model_camera.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_view_model.cpp ${CMAKE_CURRENT_LIST_DIR}/overlay_view_model.h
  ${CMAKE_CURRENT_LIST_DIR}/overlay_controller.cpp ${CMAKE_CURRENT_LIST_DIR}/overlay_controller.h)
list(APPEND VIRTUAL_CAMERA_CONTROLLER_TEST_SOURCES
  test/overlay_item_model_test.cpp
  test/overlay_view_model_test.cpp
  test/overlay_controller_test.cpp
  test/overlay_page_test.cpp
  test/overlay_helper_test.cpp)
list(APPEND VIRTUAL_CAMERA_CONTROLLER_TEST_LIBS analysis)
# The controller's edits are checked on the engine's own output, from an
# engine process of the tests' own.
if(VEYRA_BUILD_TESTS)
  add_executable(overlay_engine_probe ${CMAKE_CURRENT_LIST_DIR}/test/overlay_engine_probe.cpp)
  target_include_directories(overlay_engine_probe PRIVATE ${PROJECT_SOURCE_DIR}/Camfx/src)
  target_link_libraries(overlay_engine_probe PRIVATE camfx platform_corevideo GTest::gtest opencv_core
                        opencv_imgproc opencv_imgcodecs)
  veyra_warnings(overlay_engine_probe)
  # An image overlay added in the real application's window, found on the
  # real extension's stream, set up as the run command sets things up.
  add_test(NAME overlay_window_e2e_test
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test/overlay_window_e2e_test.py -v)
  set_tests_properties(overlay_window_e2e_test PROPERTIES TIMEOUT 600
    ENVIRONMENT "VEYRA_APP_BIN=$<TARGET_FILE:CorvanaVeyraController>;VEYRA_SIMULATOR_BIN=$<TARGET_FILE:veyra-simulator>;VEYRA_EXTENSION_BIN=$<TARGET_FILE:com.corvana.veyracontroller.camera-extension>;VEYRA_PROTO_DIR=${PROJECT_SOURCE_DIR}/camera_message")
endif()
# The fonts of text overlays, in the fonts folder of the application's
# resources and of the extension's, where the editor and the engine look
# fonts up (cmake/ResourceLayout.cmake); one of them is the fallback font
# the engine opens beside a font for the characters that font lacks.
set(vcc_overlay_font_stamp ${CMAKE_CURRENT_BINARY_DIR}/overlay_fonts.stamp)
add_custom_command(
  OUTPUT ${vcc_overlay_font_stamp}
  COMMAND ${CMAKE_COMMAND} -DFONT_DIR=${VEYRA_APP_RESOURCES_DIR}/font -DSTAMP=${vcc_overlay_font_stamp}
          -P ${CMAKE_CURRENT_LIST_DIR}/overlay_fonts_copy.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/overlay_fonts_copy.cmake
  COMMENT "Copying the overlay fonts"
  VERBATIM)
add_custom_target(virtual_camera_overlay_font ALL DEPENDS ${vcc_overlay_font_stamp})
add_dependencies(virtual_camera_controller virtual_camera_overlay_font)
