# The whole effect engine per camera frame, mode by mode.
if(TARGET camfx_virtual_camera_tool_imp)
  veyra_add_bench(engine_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp
    LIBS camfx_virtual_camera_tool_imp camera_message opencv_core opencv_imgproc opencv_imgcodecs)
  if(TARGET engine_bench)
    target_compile_definitions(engine_bench PRIVATE VEYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               VEYRA_MODELS_DIR="${VEYRA_MODELS_DIR}")
  endif()
endif()
