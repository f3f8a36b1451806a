# The effect controller's changes as the remote-control bridge hears them.
list(APPEND VIRTUAL_CAMERA_CONTROLLER_TEST_SOURCES test/remote_effects_adapter_test.cpp)
list(APPEND VIRTUAL_CAMERA_CONTROLLER_TEST_LIBS websocket)
