# Audio signal processing: the microphone chain per second of 48 kHz audio.
if(TARGET vxa_asp_align)
  veyra_add_bench(asp_chain_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/asp_chain_bench.cpp LIBS vxa_asp_align)
endif()
