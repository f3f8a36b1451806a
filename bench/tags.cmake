# The whiteboard's tag search on full-HD frames, against OpenCV's ArUco
# detector given a dictionary of the same code on the same frames.
if(TARGET vxa_tag_detection)
  find_package(OpenCV 4 QUIET COMPONENTS aruco)
  if(TARGET opencv_aruco)
    veyra_add_bench(bench_tags SOURCES ${CMAKE_CURRENT_LIST_DIR}/tags_bench.cpp
      LIBS vxa_tag_detection opencv_core opencv_imgproc opencv_imgcodecs opencv_aruco)
  endif()
endif()
