# The overlay editor's item records, rows and scene files.
target_sources(virtual_camera_controller PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/overlay_item_model.cpp ${CMAKE_CURRENT_LIST_DIR}/overlay_item_model.h)
list(APPEND VIRTUAL_CAMERA_CONTROLLER_TEST_SOURCES test/overlay_item_model_test.cpp)
