# Music analysis: reading, resampling and the features of a 3-minute track.
if(TARGET vxa_music_beat)
  veyra_add_bench(music_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/music_bench.cpp LIBS vxa_music_beat)
  if(TARGET music_bench)
    target_include_directories(music_bench PRIVATE ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/src/nlp/wavebeat/wave)
  endif()
endif()
