# The libusb side of camera control: hot-plug watcher, simple class, firmware
# upload and log download. Included by this folder's CMakeLists.txt.
list(APPEND UVCCAMERA_USB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/uvc_camera_imp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/uvc_camera_usb.cpp
)
list(APPEND UVCCAMERA_USB_LIBS platform_usb vxc_llog)

# The tests run against the simulated USB bus.
veyra_add_test(uvccamera_usb_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test/usb_simple_class_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test/usb_firmware_upgrade_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test/usb_log_download_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test/usb_watcher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test/usb_end_to_end_test.cpp
  LIBS uvccamera platform_usb platform_iokit veyra_simulator vxc_llog
  ENV VEYRA_SIMULATOR=in-process
  TIMEOUT 120)
if(TARGET uvccamera_usb_test)
  target_include_directories(uvccamera_usb_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src)
  # One test runs the upgrade against the simulator host program.
  if(TARGET veyra-simulator)
    add_dependencies(uvccamera_usb_test veyra-simulator)
    target_compile_definitions(uvccamera_usb_test PRIVATE
      VEYRA_SIMULATOR_PROGRAM="$<TARGET_FILE:veyra-simulator>")
  endif()
endif()
