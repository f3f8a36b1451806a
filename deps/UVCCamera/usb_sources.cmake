# The libusb side of camera control: hot-plug watcher, simple class, firmware
# upload and log download. Included by this folder's CMakeLists.txt.
list(APPEND UVCCAMERA_USB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/uvc_camera_imp.cpp
)
list(APPEND UVCCAMERA_USB_LIBS platform_usb vxc_llog)

# Its tests run against the simulated USB bus.
list(APPEND UVCCAMERA_USB_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/usb_simple_class_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/usb_firmware_upgrade_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/usb_log_download_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/usb_watcher_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/usb_end_to_end_test.cpp
)
