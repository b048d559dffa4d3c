oru_add_bench(interchange_bench ${CMAKE_CURRENT_SOURCE_DIR}/interchange_bench.cpp)
