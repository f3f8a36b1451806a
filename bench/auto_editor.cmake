# The mixed-footage editor end to end: six 20-second 1080p clips analysed,
# edited and fitted to music, through libcamfx and the system's FFmpeg.
if(TARGET vxb_porta_cut AND TARGET camfx)
  pkg_check_modules(AUTO_EDITOR_BENCH_LIBAV IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
  if(AUTO_EDITOR_BENCH_LIBAV_FOUND)
    set(auto_editor_test_dir ${PROJECT_SOURCE_DIR}/deps/vxr/vxb/src/auto_editor/test)
    veyra_add_bench(auto_editor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/auto_editor_bench.cpp
      ${auto_editor_test_dir}/edit_harness.cpp
      LIBS camfx opencv_core PkgConfig::AUTO_EDITOR_BENCH_LIBAV nlohmann_json::nlohmann_json)
    if(TARGET auto_editor_bench)
      target_compile_definitions(auto_editor_bench PRIVATE VEYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      target_include_directories(auto_editor_bench PRIVATE ${auto_editor_test_dir}
        ${PROJECT_SOURCE_DIR}/deps/vxr/vxb/src/auto_editor/porta_cut
        $<TARGET_PROPERTY:dynamic_ae,INTERFACE_INCLUDE_DIRECTORIES>
        $<TARGET_PROPERTY:vxc_llog,INTERFACE_INCLUDE_DIRECTORIES>
        $<TARGET_PROPERTY:vxc_utils,INTERFACE_INCLUDE_DIRECTORIES>)
    endif()
  endif()
endif()
