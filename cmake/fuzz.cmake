# libFuzzer harnesses, tests/fuzz/*_fuzz.cc, in a build directory of their own configured with clang
# and -DHARBOR_FUZZ=ON (`make fuzz`, `make test-fuzz`): everything is compiled with AddressSanitizer,
# UndefinedBehaviorSanitizer and the fuzzer's coverage, and each harness is linked with libFuzzer's
# main as harbor_NAME_fuzz. Included before any target, so that the flags reach all of them.
option(HARBOR_FUZZ "Build the libFuzzer harnesses (clang with libFuzzer, Debian package libclang-rt-14-dev)" OFF)

if(HARBOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HARBOR_FUZZ needs clang++ (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)

  function(harbor_fuzz_targets)
    file(GLOB harnesses CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cc)
    add_custom_target(harbor_fuzzers)
    foreach(source ${harnesses})
      get_filename_component(name ${source} NAME_WE)
      add_executable(harbor_${name} ${source})
      target_link_libraries(harbor_${name} PRIVATE harbor_engine harbor_authoring)
      # The MIDI harness sends its bytes through the library's C interface, as a host does.
      if(name STREQUAL "midi_fuzz")
        target_sources(harbor_${name} PRIVATE ${CMAKE_SOURCE_DIR}/library/harbor.cc)
        target_include_directories(harbor_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include)
      endif()
      target_link_options(harbor_${name} PRIVATE -fsanitize=fuzzer)
      add_dependencies(harbor_fuzzers harbor_${name})
    endforeach()
  endfunction()
  # The harnesses need the libraries that the rest of the project defines after this point.
  cmake_language(DEFER CALL harbor_fuzz_targets)
endif()
