# harbor as a library for other programs: include/harbor.h over the runtime engine, built once with
# hidden symbols, then as a shared library (libharbor.so, exporting only the harbor_* functions) and a
# static one (libharbor.a). In the static library the engine's own symbols are made local to one
# pre-linked object, so that they cannot clash with a host's names; where the toolchain cannot do that
# (no GNU ld and objcopy) it is a plain archive.
# Installed with a CMake package (find_package(harbor): harbor::harbor, harbor::harbor_static) and a
# pkg-config file (harbor.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HARBOR_LIBRARY_VERSION 1.0.0)

add_library(harbor_library_objects OBJECT library/harbor.cc
  ${DSP_SOURCES} ${SPEECH_SOURCES} ${SYNTH_SOURCES} ${AUDIO_SOURCES} ${SONG_SOURCES} ${PLATFORM_SOURCES})
target_include_directories(harbor_library_objects PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(harbor_library_objects PRIVATE HARBOR_SHARED_BUILD=1)
set_target_properties(harbor_library_objects PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# The eight- and sixteen-lane kernels where the fast engine has them (cmake/lane_kernels.cmake,
# cmake/avx512_kernels.cmake).
get_target_property(HARBOR_SYNTH_DEFINITIONS harbor_synth COMPILE_DEFINITIONS)
if("HARBOR_HAVE_LANES8=1" IN_LIST HARBOR_SYNTH_DEFINITIONS)
  target_sources(harbor_library_objects PRIVATE ${LANES8_SOURCES})
  target_compile_definitions(harbor_library_objects PRIVATE HARBOR_HAVE_LANES8=1)
endif()
if("HARBOR_HAVE_LANES16=1" IN_LIST HARBOR_SYNTH_DEFINITIONS)
  target_sources(harbor_library_objects PRIVATE ${LANES16_SOURCES})
  target_compile_definitions(harbor_library_objects PRIVATE HARBOR_HAVE_LANES16=1)
endif()

add_library(harbor_shared SHARED $<TARGET_OBJECTS:harbor_library_objects>)
set_target_properties(harbor_shared PROPERTIES OUTPUT_NAME harbor EXPORT_NAME harbor
  VERSION ${HARBOR_LIBRARY_VERSION} SOVERSION 1)
target_link_libraries(harbor_shared PRIVATE Threads::Threads ${CMAKE_DL_LIBS})

set(HARBOR_LOCALIZED_OBJECT ${CMAKE_BINARY_DIR}/generated/harbor_localized.o)
if(NOT WIN32 AND CMAKE_OBJCOPY AND CMAKE_NM AND CMAKE_LINKER AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_custom_command(OUTPUT ${HARBOR_LOCALIZED_OBJECT}
    COMMAND ${CMAKE_LINKER} -r --force-group-allocation -o ${HARBOR_LOCALIZED_OBJECT} $<TARGET_OBJECTS:harbor_library_objects>
    COMMAND ${CMAKE_COMMAND} -DOBJECT=${HARBOR_LOCALIZED_OBJECT} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY}
            -P ${CMAKE_SOURCE_DIR}/cmake/localize.cmake
    DEPENDS harbor_library_objects $<TARGET_OBJECTS:harbor_library_objects> ${CMAKE_SOURCE_DIR}/cmake/localize.cmake
    COMMAND_EXPAND_LISTS
    COMMENT "Pre-linking the static harbor library")
  add_library(harbor_static STATIC ${HARBOR_LOCALIZED_OBJECT})
  set_target_properties(harbor_static PROPERTIES LINKER_LANGUAGE CXX)
else()
  add_library(harbor_static STATIC $<TARGET_OBJECTS:harbor_library_objects>)
endif()
set_target_properties(harbor_static PROPERTIES OUTPUT_NAME harbor EXPORT_NAME harbor_static)
# A C program that links the static library needs the C++ runtime too.
target_link_libraries(harbor_static INTERFACE Threads::Threads ${CMAKE_DL_LIBS} stdc++ m)

foreach(library harbor_shared harbor_static)
  target_include_directories(${library} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
add_library(harbor::harbor ALIAS harbor_shared)
add_library(harbor::harbor_static ALIAS harbor_static)

install(TARGETS harbor_shared harbor_static EXPORT harborTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/harbor.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT harborTargets NAMESPACE harbor:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/harbor)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/harborConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/harborConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/harbor)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/harborConfigVersion.cmake
  VERSION ${HARBOR_LIBRARY_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/harborConfig.cmake ${CMAKE_BINARY_DIR}/generated/harborConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/harbor)
# The .pc file finds the prefix from its own place, so the installed tree may be moved.
string(REGEX REPLACE "[^/]+" ".." HARBOR_PC_PREFIX_FROM_PCDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${CMAKE_SOURCE_DIR}/cmake/harbor.pc.in ${CMAKE_BINARY_DIR}/generated/harbor.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/harbor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The C interface's tests, against the static library's own copy of the engine.
if(HARBOR_TESTS AND GTest_FOUND)
  add_executable(harbor_api_tests tests/library/harbor_api_test.cc ${EMBED_OUT})
  target_link_libraries(harbor_api_tests PRIVATE harbor_static GTest::gtest GTest::gtest_main)
  gtest_discover_tests(harbor_api_tests DISCOVERY_TIMEOUT 60)
endif()
