# The sixteen-lane kernels (synth/kernels/avx512/): AVX-512 F, DQ, BW and VL, chosen at run time where
# the processor and the system have them, on the same 64-bit x86 builds of the fast engine as the
# eight-lane ones. The level exists there even before a folder has a kernel for some work: it then runs
# the eight-lane one. The player's compact engine keeps the eight-lane kernels only (its size limit).
#
# A fused multiply-add rounds once where the portable forms round twice. -mno-fma does not keep it out
# here: with AVX-512 the compilers have fused forms of their own (and clang's -mno-fma turns AVX-512
# off), so only -ffp-contract=off does; tests/layout/lane_kernel_isolation_test.sh checks the objects.
set(LANES16_FLAGS -mavx512f -mavx512dq -mavx512bw -mavx512vl -ffp-contract=off)
harbor_glob(LANES16_SOURCES ${CMAKE_SOURCE_DIR}/synth/kernels/avx512/*.cc)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  if(LANES16_SOURCES)
    set_source_files_properties(${LANES16_SOURCES} PROPERTIES COMPILE_OPTIONS "${LANES16_FLAGS}")
    target_sources(harbor_synth PRIVATE ${LANES16_SOURCES})
  endif()
  target_compile_definitions(harbor_synth PRIVATE HARBOR_HAVE_LANES16=1)
  target_compile_definitions(harbor_dsp PRIVATE HARBOR_HAVE_LANES16=1)
endif()
