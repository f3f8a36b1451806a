# The head tracker (and the auto-capture tracker over it): a fast tracking
# algorithm checked by person detection and re-identification, with a head
# box from a head detector, and its debug pictures.
set(VXA_TVK_HEAD_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(vxa_tvk_head_tracker STATIC
  ${VXA_TVK_HEAD_DIR}/tvk_head_tracker.cpp
  ${VXA_TVK_HEAD_DIR}/tvk_head_tracker_debug.cpp
)
target_include_directories(vxa_tvk_head_tracker PUBLIC ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src
  ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/include)
target_link_libraries(vxa_tvk_head_tracker PUBLIC vxa_longtermtracker vxa_trackerv2 vxa_trackerv2_geometry
  vxa_detector vxa_roireid vxa opencv_core opencv_imgproc PRIVATE opencv_imgcodecs)
veyra_warnings(vxa_tvk_head_tracker)
veyra_pch(vxa_tvk_head_tracker STD OPENCV)

veyra_add_test(vxa_tvk_head_tracker_test
  SOURCES
    ${VXA_TVK_HEAD_DIR}/test/tvk_head_tracker_test.cpp
    ${VXA_TVK_HEAD_DIR}/test/tvk_head_sequence_test.cpp
    ${VXA_TVK_HEAD_DIR}/test/tvk_head_models_test.cpp
  LIBS vxa_tvk_head_tracker vxa_staple_tracker opencv_imgcodecs opencv_tracking opencv_video veyra_models_folder
  PCH_OPENCV
  COST 10)
if(TARGET vxa_tvk_head_tracker_test)
  target_include_directories(vxa_tvk_head_tracker_test PRIVATE ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/test
    ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/trackerv2/controller/detectiontracker/test)
  add_custom_command(TARGET vxa_tvk_head_tracker_test POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VXA_MODEL_KEYS}
            $<TARGET_FILE_DIR:vxa_tvk_head_tracker_test>/model_keys.json)
endif()

# The head tracker's tests again against a sanitized copy of the tracker, so
# a read past a proposal list or a score list fails. The sequences on the
# installed networks are left to the plain test.
veyra_add_test(vxa_tvk_head_tracker_bounds_test
  SOURCES ${VXA_TVK_HEAD_DIR}/test/tvk_head_tracker_test.cpp
  LIBS vxa_tvk_head_tracker vxa_staple_tracker opencv_imgcodecs opencv_tracking opencv_video veyra_models_folder
  PCH_OPENCV
  SANITIZE vxa_tvk_head_tracker)
if(TARGET vxa_tvk_head_tracker_bounds_test)
  target_include_directories(vxa_tvk_head_tracker_bounds_test PRIVATE ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/test
    ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/trackerv2/controller/detectiontracker/test)
endif()
