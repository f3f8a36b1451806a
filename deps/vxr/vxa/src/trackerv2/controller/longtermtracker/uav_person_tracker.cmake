# The person trackers for moving cameras: a fast tracking algorithm checked
# by person detection, re-identification galleries and a replayed IOU
# multi-object tracker, with its debug pictures; and its variant on the
# LightTrack deep algorithm.
set(VXA_UAV_PERSON_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(vxa_uav_person_tracker STATIC
  ${VXA_UAV_PERSON_DIR}/uav_person_tracker.cpp
  ${VXA_UAV_PERSON_DIR}/uav_person_tracker_viz.cpp
  ${VXA_UAV_PERSON_DIR}/uav_person_deep_tracker.cpp
)
target_include_directories(vxa_uav_person_tracker PUBLIC ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src
  ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/include)
target_link_libraries(vxa_uav_person_tracker PUBLIC vxa_longtermtracker vxa_trackerv2 vxa_detector vxa_roireid vxa
  opencv_core opencv_imgproc)
veyra_warnings(vxa_uav_person_tracker)
veyra_pch(vxa_uav_person_tracker STD OPENCV)

veyra_add_test(vxa_uav_person_tracker_test
  SOURCES
    ${VXA_UAV_PERSON_DIR}/test/uav_person_tracker_test.cpp
    ${VXA_UAV_PERSON_DIR}/test/uav_person_deep_tracker_test.cpp
    ${VXA_UAV_PERSON_DIR}/test/uav_person_replay_test.cpp
  LIBS vxa_uav_person_tracker vxa_staple_zede_tracker vxa_lighttrack opencv_imgcodecs opencv_tracking opencv_video veyra_models_folder
  PCH_OPENCV
  COST 20)
# longtermtracker_test_setup: the long-term trackers' CMakeLists.txt.
set(VXA_UAV_PERSON_REID_DIR VEYRA_ROIREID_TEST_DIR="${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/roireid/test")
longtermtracker_test_setup(vxa_uav_person_tracker_test MODEL_KEYS DEFINITIONS ${VXA_UAV_PERSON_REID_DIR})

# The replayed multi-object check again with every index checked: a read
# one element past a frame's proposal list fails instead of passing unseen.
veyra_add_test(vxa_uav_person_tracker_bounds_test
  SOURCES
    ${VXA_UAV_PERSON_DIR}/test/uav_person_replay_test.cpp
  LIBS vxa_uav_person_tracker
  PCH_OPENCV
  SANITIZE vxa_uav_person_tracker:${VXA_UAV_PERSON_DIR}/uav_person_tracker.cpp)

# The debug pictures again against a sanitized copy of the shared drawing
# file, so that a read past a track's boxes, a neighbour list or a list of
# sums fails.
veyra_add_test(vxa_uav_person_viz_bounds_test
  SOURCES
    ${VXA_UAV_PERSON_DIR}/test/uav_person_tracker_test.cpp
  LIBS vxa_uav_person_tracker vxa_staple_zede_tracker opencv_imgcodecs opencv_tracking opencv_video veyra_models_folder
  ENV "GTEST_FILTER=UavPersonDrawing.*"
  PCH_OPENCV
  SANITIZE vxa_longtermtracker:tvk_gallery_viz.cpp)
longtermtracker_test_setup(vxa_uav_person_viz_bounds_test DEFINITIONS ${VXA_UAV_PERSON_REID_DIR})
