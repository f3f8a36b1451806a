# Every outside dependency of the tree is found here, once.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Tests and benchmarks
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

# Imaging
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs calib3d features2d dnn video)
include(LoadOrder)
veyra_load_first(opencv_imgcodecs)
find_package(TBB REQUIRED)
find_package(Eigen3 REQUIRED NO_MODULE)
find_package(nlohmann_json REQUIRED)
find_package(OpenCL REQUIRED)
# The model engine's convolutions, and the OpenMP runtime the library is
# built against (GNU's, whichever compiler builds the tree): the engine sets
# that runtime's thread count.
find_package(dnnl 2.6 CONFIG REQUIRED)
find_library(VEYRA_GOMP_LIBRARY NAMES gomp libgomp.so.1 REQUIRED)
pkg_check_modules(LIBYUV QUIET IMPORTED_TARGET libyuv)
if(NOT LIBYUV_FOUND)
  find_library(LIBYUV_LIBRARY NAMES yuv REQUIRED)
  find_path(LIBYUV_INCLUDE_DIR NAMES libyuv.h REQUIRED)
  add_library(PkgConfig::LIBYUV UNKNOWN IMPORTED)
  set_target_properties(PkgConfig::LIBYUV PROPERTIES
    IMPORTED_LOCATION "${LIBYUV_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LIBYUV_INCLUDE_DIR}")
endif()

# Camera control
pkg_check_modules(LIBUSB QUIET IMPORTED_TARGET libusb-1.0)
pkg_check_modules(LIBUDEV QUIET IMPORTED_TARGET libudev)

# Protocols: the control messages between the application and the effect engine
find_package(Protobuf REQUIRED)

# Application
find_package(Qt6 QUIET COMPONENTS Core Gui Widgets Qml Quick QuickControls2 Network Concurrent Test)
pkg_check_modules(LIBSECRET QUIET IMPORTED_TARGET libsecret-1)
pkg_check_modules(MINIZIP QUIET IMPORTED_TARGET minizip)
pkg_check_modules(LIBQRENCODE REQUIRED IMPORTED_TARGET libqrencode)

# Media
pkg_check_modules(FFMPEG QUIET IMPORTED_TARGET libavcodec libavformat libavutil libswresample libswscale)
pkg_check_modules(LIBPULSE QUIET IMPORTED_TARGET libpulse)
