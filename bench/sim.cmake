oru_add_bench(sim_bench ${CMAKE_CURRENT_SOURCE_DIR}/sim_bench.cpp)
