veyra_add_bench(bench_zip SOURCES ${CMAKE_CURRENT_LIST_DIR}/zip_bench.cpp LIBS utilities Qt6::GuiPrivate)
