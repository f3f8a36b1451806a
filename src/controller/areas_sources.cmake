# The tracking-area and forbidden-area editors, the panorama maps and the
# panorama sweep; included by this folder's CMakeLists.txt.
find_package(Qt6 REQUIRED COMPONENTS Multimedia)

set(_areas_dir ${CMAKE_CURRENT_LIST_DIR})
list(APPEND CONTROLLER_AREAS_SOURCES
  ${_areas_dir}/elastic_blender_interface.cpp ${_areas_dir}/elastic_blender_interface.h
  ${_areas_dir}/track_area_services.cpp ${_areas_dir}/track_area_services.h
  ${_areas_dir}/track_area_surface.cpp ${_areas_dir}/track_area_surface.h
  ${_areas_dir}/track_forbidden_area_model.cpp ${_areas_dir}/track_forbidden_area_model.h
  ${_areas_dir}/track_forbidden_area_surface.cpp ${_areas_dir}/track_forbidden_area_surface.h
)
list(APPEND CONTROLLER_AREAS_LIBS Qt6::Multimedia vxc_utils utilities ${OpenCV_LIBS})

# Defined once the controller library exists (this file is included before
# it); cmake_language(DEFER) runs the call at the end of this directory.
function(_controller_areas_targets)
  target_link_libraries(controller PUBLIC Qt6::Multimedia vxc_utils vxc_elastic_flow_stitch_blend ${OpenCV_LIBS})
  target_include_directories(controller PUBLIC ${OpenCV_INCLUDE_DIRS})
  qt_add_resources(controller "controller_areas_qml"
    PREFIX "/controller"
    BASE ${_areas_dir}
    FILES
      ${_areas_dir}/qml/areas/TrackAreaPage.qml
      ${_areas_dir}/qml/areas/ForbiddenAreaPage.qml)
  veyra_add_test(controller_areas_test
    SOURCES
      ${_areas_dir}/test/areas_test_env.h ${_areas_dir}/test/areas_test_env.cpp
      ${_areas_dir}/test/areas_model_test.cpp
      ${_areas_dir}/test/areas_pano_maps_test.cpp
      ${_areas_dir}/test/areas_forbidden_surface_test.cpp
      ${_areas_dir}/test/areas_track_surface_test.cpp
      ${_areas_dir}/test/areas_qml_test.cpp
    LIBS uvccamera_testing controller camera utilities settings translation spline veyra_simulator platform_iokit qml_ui
         Qt6::Quick Qt6::Test
    PCH_QT PCH_OPENCV
    TIMEOUT 120
    ENV QT_QPA_PLATFORM=offscreen VEYRA_SIMULATOR=in-process)
endfunction()
cmake_language(DEFER CALL _controller_areas_targets)
