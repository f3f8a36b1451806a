# The simulated camera's video, folded into the simulator library.
list(APPEND VEYRA_SIMULATOR_VIDEO_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_video.cpp)
list(APPEND VEYRA_SIMULATOR_VIDEO_LIBS platform_avfoundation opencv_core opencv_imgproc opencv_imgcodecs PkgConfig::LIBYUV)
