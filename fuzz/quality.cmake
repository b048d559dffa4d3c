oru_add_fuzzer(fuzz_quality ${CMAKE_CURRENT_SOURCE_DIR}/quality_fuzzer.cpp)
oru_add_unsanitized_fuzzer(fuzz_quality ${CMAKE_CURRENT_SOURCE_DIR}/quality_fuzzer.cpp)
