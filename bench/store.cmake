oru_add_bench(store_bench ${CMAKE_CURRENT_SOURCE_DIR}/store_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/store/postgres_server.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
target_link_libraries(store_bench PRIVATE oru_store PkgConfig::LIBPQ)
target_include_directories(store_bench PRIVATE ${PROJECT_SOURCE_DIR})
