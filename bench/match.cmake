oru_add_bench(match_bench ${CMAKE_CURRENT_SOURCE_DIR}/match_bench.cpp)
