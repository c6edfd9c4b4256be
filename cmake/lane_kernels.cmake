# The eight-lane kernels: AVX2 without FMA (a fused multiply-add rounds once where the portable
# forms round twice), chosen at run time where the processor has AVX2. The x86 builds carry them,
# 64-bit and 32-bit alike (the 32-bit Windows programs run on the same processors, and the kernels
# give the same bits with the eight vector registers it has), as does the player's compact engine,
# in the form cmake/compact_lanes.cmake builds. The kernel choice in dsp/ learns from
# HARBOR_HAVE_LANES8 that they are there.
harbor_glob(LANES8_SOURCES ${CMAKE_SOURCE_DIR}/synth/kernels/avx2/*.cc)
set(HARBOR_X86 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
  set(HARBOR_X86 ON)
endif()
if(LANES8_SOURCES AND HARBOR_X86)
  set_source_files_properties(${LANES8_SOURCES} PROPERTIES COMPILE_OPTIONS "-mavx2;-mno-fma;-ffp-contract=off")
  target_sources(harbor_synth PRIVATE ${LANES8_SOURCES})
  target_compile_definitions(harbor_synth PRIVATE HARBOR_HAVE_LANES8=1)
  target_compile_definitions(harbor_dsp PRIVATE HARBOR_HAVE_LANES8=1)
endif()
include(cmake/avx512_kernels.cmake)
