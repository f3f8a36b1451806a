# The simulated camera's simple-class USB device, the simulated USB bus it
# sits on, the binding to the camera and the bus's socket service. Included by
# the simulator's CMakeLists.txt; the sources join the simulator library.
# Headers are included as "simple_class/<name>.h" from the simulator folder.
list(APPEND VEYRA_SIMULATOR_SIMPLE_CLASS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/usb_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simple_class_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/camera_binding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_service.cpp
)
set_property(GLOBAL PROPERTY VEYRA_SIMULATOR_HAS_SIMPLE_CLASS ON)
set_property(GLOBAL PROPERTY VEYRA_SIMULATOR_INSTALLS_SIMPLE_CLASS ON)
