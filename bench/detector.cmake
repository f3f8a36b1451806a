# The detection core: suppression of 10,000 boxes against OpenCV's, and
# every box head's decoding of a 640 x 640 model's maps.
if(TARGET vxa_detector)
  veyra_add_bench(bench_detector SOURCES ${CMAKE_CURRENT_LIST_DIR}/detector_bench.cpp
    LIBS vxa_detector opencv_core opencv_dnn)
endif()
