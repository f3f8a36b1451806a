# Model engine: whole installed networks with the engine's convolution and
# with the network reader's.
if(TARGET platform_mnn)
  veyra_add_bench(bench_model_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_engine_bench.cpp
    LIBS platform_mnn veyra_models_folder opencv_core opencv_dnn)
  if(TARGET bench_model_engine)
    target_include_directories(bench_model_engine PRIVATE ${PROJECT_SOURCE_DIR}/platform/mnn/src)
  endif()
endif()

# A fixed count of matte frames through the compiled-model layer or through
# OpenCV's reader alone, for timing whole processes side by side.
if(TARGET platform_coreml)
  veyra_add_bench(bench_matte_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/matte_frames_bench.cpp
    LIBS platform_coreml opencv_core opencv_dnn opencv_imgproc opencv_imgcodecs)
endif()
