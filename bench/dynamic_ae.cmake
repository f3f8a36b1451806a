# Frames through the automatic editor's analysis dispatcher.
if(TARGET dynamic_ae)
  veyra_add_bench(dynamic_ae_dispatcher_bench SOURCES dynamic_ae_dispatcher_bench.cpp LIBS dynamic_ae)
endif()
if(TARGET dynamic_ae)
  veyra_add_bench(dynamic_ae_modules_bench SOURCES dynamic_ae_modules_bench.cpp LIBS dynamic_ae)
endif()
