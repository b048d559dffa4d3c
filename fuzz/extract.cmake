oru_add_fuzzer(fuzz_extract ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_extract.cpp)
oru_add_unsanitized_fuzzer(fuzz_extract ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_extract.cpp)
