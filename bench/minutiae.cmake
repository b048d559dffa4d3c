# Minutia detection on generated skeletons, and its helpers.
oru_add_bench(bench_minutiae ${CMAKE_CURRENT_SOURCE_DIR}/minutiae_bench.cpp)
