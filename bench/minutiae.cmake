# Minutia detection on generated skeletons, and its helpers.
oru_add_bench(minutiae_bench ${CMAKE_CURRENT_SOURCE_DIR}/minutiae_bench.cpp)
