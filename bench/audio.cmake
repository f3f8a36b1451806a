# Meeting audio: encoding cost per minute of audio (the whole-meeting MP3,
# an Opus slice, the recorder's resampling and mixing) and the latency from
# the system audio's output to the recorder's file writer.
if(TARGET airecording_audio)
  veyra_add_bench(bench_audio_encode SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_encode_bench.cpp
    LIBS airecording_audio hwcodec platform_coreaudio platform_coreaudio_testing settings utilities translation
      platform_security platform_diskarbitration vxc_llog Qt6::Core)
endif()
