oru_add_bench(extract_bench ${CMAKE_CURRENT_SOURCE_DIR}/extract_bench.cpp)
