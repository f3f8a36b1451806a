# The smart-whiteboard view and its board model, detectors and corners file.
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
target_sources(virtual_camera_controller PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/smart_white_board.cpp ${CMAKE_CURRENT_LIST_DIR}/smart_white_board.h
  ${CMAKE_CURRENT_LIST_DIR}/smart_video_surface.cpp ${CMAKE_CURRENT_LIST_DIR}/smart_video_surface.h
  ${CMAKE_CURRENT_LIST_DIR}/whiteboard_camera_detector.cpp ${CMAKE_CURRENT_LIST_DIR}/whiteboard_camera_detector.h)
target_link_libraries(virtual_camera_controller PUBLIC Qt6::Multimedia PRIVATE vxa_whiteboard vxa_yolov8_camera
                      opencv_imgcodecs)
list(APPEND VIRTUAL_CAMERA_CONTROLLER_TEST_SOURCES test/smart_whiteboard_test.cpp)
list(APPEND VIRTUAL_CAMERA_CONTROLLER_TEST_LIBS veyra_test_support vxa)
# The hand-set corners are checked on the engine's own output, from an
# engine process of the tests' own.
if(VEYRA_BUILD_TESTS)
  add_executable(whiteboard_engine_probe ${CMAKE_CURRENT_LIST_DIR}/test/whiteboard_engine_probe.cpp)
  target_include_directories(whiteboard_engine_probe PRIVATE ${PROJECT_SOURCE_DIR}/Camfx/src)
  target_link_libraries(whiteboard_engine_probe PRIVATE camfx platform_corevideo GTest::gtest opencv_core
                        opencv_imgproc opencv_imgcodecs)
  veyra_warnings(whiteboard_engine_probe)
endif()
# The test target is made after the fragments; its probe is joined to it
# once this folder is read.
function(swb_join_probe)
  if(TARGET virtual_camera_controller_test AND TARGET whiteboard_engine_probe)
    add_dependencies(virtual_camera_controller_test whiteboard_engine_probe)
    target_compile_definitions(virtual_camera_controller_test PRIVATE
      WHITEBOARD_ENGINE_PROBE="$<TARGET_FILE:whiteboard_engine_probe>")
  endif()
endfunction()
cmake_language(DEFER CALL swb_join_probe)
