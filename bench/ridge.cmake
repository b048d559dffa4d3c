oru_add_bench(ridge_bench ${CMAKE_CURRENT_SOURCE_DIR}/ridge_bench.cpp)
