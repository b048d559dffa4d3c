# The oru tool's image readers over arbitrary files.
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(TIFF REQUIRED)
find_package(JPEG REQUIRED)
foreach(format bmp pgm png tiff jpeg)
  oru_add_fuzzer(fuzz_${format}_reader ${CMAKE_CURRENT_LIST_DIR}/${format}_reader_fuzzer.cpp
    ${PROJECT_SOURCE_DIR}/tools/oru/image_io.cpp ${PROJECT_SOURCE_DIR}/tools/oru/file_io.cpp
    ${PROJECT_SOURCE_DIR}/tools/oru/resample.cpp ${PROJECT_SOURCE_DIR}/tools/oru/tiff_jpeg_io.cpp)
  target_link_libraries(fuzz_${format}_reader PRIVATE PNG::PNG ZLIB::ZLIB TIFF::TIFF JPEG::JPEG)
endforeach()
