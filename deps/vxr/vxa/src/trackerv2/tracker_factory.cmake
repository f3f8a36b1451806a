# The tracker registry: every target tracker of the library with its
# tracking algorithm, by solution number. The application links it whole, so
# its registrations run while the application starts.
set(VXA_TRACKER_FACTORY_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(vxa_tracker_factory STATIC ${VXA_TRACKER_FACTORY_DIR}/tracker_factory.cpp)
target_include_directories(vxa_tracker_factory PUBLIC ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src
  ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/include)
target_link_libraries(vxa_tracker_factory PUBLIC vxa_trackerv2 vxa opencv_core
  PRIVATE vxa_detectiontracker vxa_longtermtracker vxa_tvk2headtracker vxa_longterm_static_tracker
          vxa_longterm_light_tracker vxa_longterm_fear_tracker vxa_staple_person_tracker vxa_tvk_head_tracker
          vxa_uav_person_tracker vxa_pano_person_tracker vxa_shorttermtracker vxa_staple_tracker vxa_staple_zede_tracker vxa_siamrpn
          vxa_lighttrack vxa_feartrack vxa_multitracker)
veyra_warnings(vxa_tracker_factory)
veyra_pch(vxa_tracker_factory STD OPENCV)

veyra_add_test(vxa_tracker_factory_test
  SOURCES ${VXA_TRACKER_FACTORY_DIR}/test/tracker_factory_test.cpp
  LIBS vxa_tracker_factory vxa_detectiontracker vxa_longtermtracker vxa_tvk2headtracker vxa_longterm_static_tracker
       vxa_longterm_light_tracker vxa_longterm_fear_tracker vxa_staple_person_tracker vxa_tvk_head_tracker
       vxa_uav_person_tracker vxa_pano_person_tracker vxa_shorttermtracker vxa_staple_tracker vxa_staple_zede_tracker vxa_siamrpn
       vxa_lighttrack vxa_feartrack vxa_multitracker opencv_imgcodecs opencv_imgproc opencv_tracking opencv_video
  COST 14
  PCH_OPENCV)
if(TARGET vxa_tracker_factory_test)
  target_include_directories(vxa_tracker_factory_test PRIVATE ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/test
    ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/trackerv2/controller/detectiontracker/test)
  add_custom_command(TARGET vxa_tracker_factory_test POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VXA_MODEL_KEYS}
            $<TARGET_FILE_DIR:vxa_tracker_factory_test>/model_keys.json)
endif()
