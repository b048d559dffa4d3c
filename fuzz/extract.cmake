oru_add_fuzzer(fuzz_extract ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_extract.cpp)

# Under the sanitizers extraction runs about five frames a second, too few to explore anything in
# a short run. In fuzz builds a second target fuzzes the same entry over a copy of the engine built
# with coverage only; the sanitized target still checks the memory accesses of what it reaches.
if(ORU_BUILD_FUZZERS)
  get_target_property(core_sources oru_core SOURCES)
  add_library(oru_core_unsanitized STATIC EXCLUDE_FROM_ALL ${core_sources})
  target_include_directories(oru_core_unsanitized PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(oru_core_unsanitized PUBLIC -fno-sanitize=address,undefined)
  target_link_libraries(oru_core_unsanitized PRIVATE oru_warnings)
  add_executable(fuzz_extract_unsanitized ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_extract.cpp)
  target_link_options(fuzz_extract_unsanitized PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_extract_unsanitized PRIVATE oru_core_unsanitized oru_warnings)
endif()
