# What harbor-tool render does with the frames after the engine (the stage threads, the writer, the
# loudness meter), and the engine's own helper threads, in a library of its own, which harbor-tool,
# the tests and the benchmarks link.
# Included where harbor-tool's sources are known: these leave TOOL_SOURCES.
set(RENDER_OUTPUT_SOURCES frame_fanout gated_loudness k_weighting loudness_meter render_sink render_stats
    render_threads sample_peak tool_support true_peak wav_writer)
list(TRANSFORM RENDER_OUTPUT_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/tools/)
list(TRANSFORM RENDER_OUTPUT_SOURCES APPEND .cc)
list(REMOVE_ITEM TOOL_SOURCES ${RENDER_OUTPUT_SOURCES})
add_library(harbor_render_output STATIC ${RENDER_OUTPUT_SOURCES})
target_link_libraries(harbor_render_output PUBLIC harbor_engine harbor_authoring)

# The true peak's AVX2 kernel, run where the processor has it, on 64-bit x86 builds (without FMA, so
# that it gives the values of the other forms).
set(TRUE_PEAK_LANES8 ${CMAKE_SOURCE_DIR}/tools/kernels/avx2/true_peak_lanes8.cc)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set_source_files_properties(${TRUE_PEAK_LANES8} PROPERTIES COMPILE_OPTIONS "-mavx2;-mno-fma;-ffp-contract=off")
  target_sources(harbor_render_output PRIVATE ${TRUE_PEAK_LANES8})
  target_compile_definitions(harbor_render_output PUBLIC HARBOR_HAVE_TRUE_PEAK_LANES8=1)
endif()

# The tests measure against libebur128 where it is installed: an independent meter.
find_library(EBUR128_LIBRARY ebur128)
find_path(EBUR128_INCLUDE_DIR ebur128.h)
if(EBUR128_LIBRARY AND EBUR128_INCLUDE_DIR)
  add_library(harbor_loudness_oracle INTERFACE)
  target_compile_definitions(harbor_loudness_oracle INTERFACE HARBOR_HAVE_EBUR128=1)
  target_include_directories(harbor_loudness_oracle INTERFACE ${EBUR128_INCLUDE_DIR})
  target_link_libraries(harbor_loudness_oracle INTERFACE ${EBUR128_LIBRARY})
else()
  harbor_skipped("the loudness meter's comparison with libebur128" libebur128 libebur128-dev)
endif()
