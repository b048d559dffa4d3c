oru_add_bench(match_bench ${CMAKE_CURRENT_SOURCE_DIR}/match_bench.cpp)
oru_add_bench(gallery_bench ${CMAKE_CURRENT_SOURCE_DIR}/gallery_bench.cpp)
