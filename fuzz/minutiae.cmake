# Minutia detection, turning and marking over arbitrary skeletons and background maps.
oru_add_fuzzer(fuzz_minutiae ${CMAKE_CURRENT_SOURCE_DIR}/minutiae_fuzzer.cpp)
