# What `cmake --install` puts where (GNUInstallDirs) and the packages CPack makes from it.
#
# Linux: the library under its soname, the public headers, a relocatable CMake package
# (OruScanner::OruScanner), oruscanner.pc, the oru tool and its man page, the udev rule template,
# the README and licence; `cpack -G DEB` packs the same files. Windows (the i686 build): the SDK
# archive for existing projects, everything at its top level; `cpack` makes the zip.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORU_PACKAGE_NAME oruscanner)
set(ORU_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${ORU_PACKAGE_NAME})

# The Python package states its version in its own file (pip builds it without CMake); it must be
# the project's.
file(STRINGS bindings/python/oruscanner/_version.py ORU_PYTHON_VERSION REGEX "^__version__ = ")
if(NOT ORU_PYTHON_VERSION STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "bindings/python/oruscanner/_version.py says ${ORU_PYTHON_VERSION}; "
                      "the project is ${PROJECT_VERSION}")
endif()

if(WIN32)
  # Microsoft's linker reads import libraries of short import members, which llvm-dlltool
  # writes; the entries keep the decorated names callers reference and import undecorated ones.
  find_program(ORU_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(ORU_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/sdk/OruScanner.lib)
  add_custom_command(OUTPUT ${ORU_MSVC_IMPORT_LIBRARY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/sdk
    COMMAND ${ORU_LLVM_DLLTOOL} -m i386 -k -D OruScanner.dll
            -d ${PROJECT_SOURCE_DIR}/api/OruScanner.def -l ${ORU_MSVC_IMPORT_LIBRARY}
    DEPENDS ${PROJECT_SOURCE_DIR}/api/OruScanner.def VERBATIM)
  add_custom_target(oru_msvc_import_library ALL DEPENDS ${ORU_MSVC_IMPORT_LIBRARY})

  install(TARGETS OruScanner RUNTIME DESTINATION . ARCHIVE DESTINATION .)
  install(FILES api/OruScanner.h api/OruScanner.def ${ORU_MSVC_IMPORT_LIBRARY} LICENSE README.md
          DESTINATION .)
  install(FILES packaging/windows/example.c packaging/windows/BUILDING.txt DESTINATION example)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME OruScanner-${PROJECT_VERSION}-win32)
elseif(TARGET OruScanner)
  target_include_directories(OruScanner INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS OruScanner EXPORT OruScannerTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES api/OruScanner.h api/oru_extras.h api/oru_scores.h api/oru_device_choice.h
                api/oru_simulator.h api/oru_synthetic_fingers.h api/oru_records.h
                api/oru_gallery.h api/oru_quality.h api/oru_store.h api/oru_context.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  set(ORU_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OruScanner)
  install(EXPORT OruScannerTargets NAMESPACE OruScanner:: DESTINATION ${ORU_CMAKE_PACKAGE_DIR})
  configure_package_config_file(cmake/OruScannerConfig.cmake.in
    ${PROJECT_BINARY_DIR}/install/OruScannerConfig.cmake
    INSTALL_DESTINATION ${ORU_CMAKE_PACKAGE_DIR})
  # Programs built against 1.x run with any later 1.x.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/OruScannerConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/install/OruScannerConfig.cmake
                ${PROJECT_BINARY_DIR}/install/OruScannerConfigVersion.cmake
          DESTINATION ${ORU_CMAKE_PACKAGE_DIR})

  # The prefix is found from the file's own place, so the tree may move as a whole.
  file(RELATIVE_PATH ORU_PKGCONFIG_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
       ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" ORU_PKGCONFIG_TO_PREFIX "${ORU_PKGCONFIG_TO_PREFIX}")
  configure_file(cmake/oruscanner.pc.in ${PROJECT_BINARY_DIR}/install/oruscanner.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/install/oruscanner.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  if(TARGET oru)
    install(TARGETS oru RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    find_program(ORU_HELP2MAN help2man)
    if(ORU_HELP2MAN)
      set(ORU_MAN_PAGE ${PROJECT_BINARY_DIR}/man/oru.1.gz)
      add_custom_command(OUTPUT ${ORU_MAN_PAGE}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:oru> -DHELP2MAN=${ORU_HELP2MAN}
                -DOUTPUT=${ORU_MAN_PAGE} -P ${PROJECT_SOURCE_DIR}/cmake/OruManPage.cmake
        DEPENDS oru ${PROJECT_SOURCE_DIR}/cmake/OruManPage.cmake VERBATIM)
      add_custom_target(oru_man_page ALL DEPENDS ${ORU_MAN_PAGE})
      install(FILES ${ORU_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      message(WARNING "help2man not found (scripts/setup.sh installs it): oru gets no man page")
    endif()
  endif()

  install(FILES packaging/udev/70-oru-scanner.rules
          DESTINATION ${CMAKE_INSTALL_DATADIR}/${ORU_PACKAGE_NAME}/udev)
  install(FILES README.md LICENSE DESTINATION ${ORU_DOC_DIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ${ORU_PACKAGE_NAME})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "OruScanner developers <oruscanner@localhost>")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "libOruScanner captures 256 x 296 gray images from USB fingerprint scanners (or a
simulated one), extracts 256-byte minutiae templates, packs them and matches them
one to one and one to many. The package also carries the C headers, the CMake and
pkg-config files, the oru command-line tool with its man page and a udev rule template.")
  # Dependencies from the binaries themselves (libpng16-16, libstdc++6, ...) through
  # dpkg-shlibdeps; a shlibs file for the library, and ldconfig after installing and removing.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_STRIP_FILES ON)
endif()

set(CPACK_PACKAGE_VENDOR "OruScanner developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Fingerprint scanner SDK: capture, extraction, templates and matching")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
