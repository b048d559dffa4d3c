# The device exports against hostile replies, at the pass-through level and through the SCSI
# generic backend over a fake sysfs tree (the tests' own).
if(CMAKE_SYSTEM_NAME STREQUAL Linux)
  oru_add_fuzzer(fuzz_device ${CMAKE_CURRENT_LIST_DIR}/device_fuzzer.cpp
    ${PROJECT_SOURCE_DIR}/tests/platform/fake_sysfs.cpp)
  target_link_libraries(fuzz_device PRIVATE oru_platform_sg)
  target_include_directories(fuzz_device PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform)
endif()
