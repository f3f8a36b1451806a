# Portrait bokeh: the context per full-HD frame with the installed matting
# model, segmentation and the CPU blur timed apart.
if(TARGET vxa_bokeh)
  veyra_add_bench(bench_portrait SOURCES ${CMAKE_CURRENT_LIST_DIR}/portrait_bench.cpp
    LIBS vxa_bokeh vxa_segmentor opencv_core opencv_imgproc opencv_imgcodecs TBB::tbb)
  if(TARGET bench_portrait)
    execute_process(COMMAND /usr/bin/python3 -c "import skimage, os; print(os.path.dirname(skimage.__file__))"
                    OUTPUT_VARIABLE portrait_skimage_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    target_compile_definitions(bench_portrait PRIVATE VEYRA_MODELS_DIR="${VEYRA_MODELS_DIR}"
                               VEYRA_ASTRONAUT_PHOTO="${portrait_skimage_dir}/data/astronaut.png")
    add_custom_command(TARGET bench_portrait POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json
              $<TARGET_FILE_DIR:bench_portrait>/model_keys.json)
  endif()
endif()
