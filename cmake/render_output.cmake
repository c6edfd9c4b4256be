# What harbor-tool render does with the frames after the engine (the stage threads, the writer, the
# loudness meter), and the engine's own helper threads, in a library of its own, which harbor-tool,
# the tests and the benchmarks link.
# Included where harbor-tool's sources are known: these leave TOOL_SOURCES. The tests take the same
# libebur128 to measure against.
set(RENDER_OUTPUT_SOURCES frame_fanout loudness_meter render_sink render_stats render_threads tool_support wav_writer)
list(TRANSFORM RENDER_OUTPUT_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/tools/)
list(TRANSFORM RENDER_OUTPUT_SOURCES APPEND .cc)
list(REMOVE_ITEM TOOL_SOURCES ${RENDER_OUTPUT_SOURCES})
add_library(harbor_render_output STATIC ${RENDER_OUTPUT_SOURCES})
target_link_libraries(harbor_render_output PUBLIC harbor_engine harbor_authoring)

find_library(EBUR128_LIBRARY ebur128)
find_path(EBUR128_INCLUDE_DIR ebur128.h)
if(EBUR128_LIBRARY AND EBUR128_INCLUDE_DIR)
  target_compile_definitions(harbor_render_output PUBLIC HARBOR_HAVE_EBUR128=1)
  target_include_directories(harbor_render_output PUBLIC ${EBUR128_INCLUDE_DIR})
  target_link_libraries(harbor_render_output PUBLIC ${EBUR128_LIBRARY})
else()
  harbor_skipped("loudness figures of harbor-tool render" libebur128 libebur128-dev)
endif()
