# The eight-lane kernels: AVX2 without FMA (a fused multiply-add rounds once where the portable
# forms round twice), chosen at run time where the processor has AVX2. Only 64-bit x86 builds of the
# fast engine carry them (and the player's compact engine, in the form cmake/compact_lanes.cmake
# builds); the 32-bit Windows build keeps SSE2 or the portable forms. The kernel choice in dsp/
# learns from HARBOR_HAVE_LANES8 that they are there.
harbor_glob(LANES8_SOURCES ${CMAKE_SOURCE_DIR}/synth/kernels/avx2/*.cc)
if(LANES8_SOURCES AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set_source_files_properties(${LANES8_SOURCES} PROPERTIES COMPILE_OPTIONS "-mavx2;-mno-fma;-ffp-contract=off")
  target_sources(harbor_synth PRIVATE ${LANES8_SOURCES})
  target_compile_definitions(harbor_synth PRIVATE HARBOR_HAVE_LANES8=1)
  target_compile_definitions(harbor_dsp PRIVATE HARBOR_HAVE_LANES8=1)
endif()
include(cmake/avx512_kernels.cmake)
