oru_add_bench(quality_bench ${CMAKE_CURRENT_SOURCE_DIR}/quality_bench.cpp)
