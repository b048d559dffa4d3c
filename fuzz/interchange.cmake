# Arbitrary bytes through the standard record import, and what it reads back through export.
oru_add_fuzzer(fuzz_interchange ${CMAKE_CURRENT_LIST_DIR}/interchange_fuzzer.cpp)
