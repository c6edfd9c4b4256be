# The player's compact engine: built for size (-Os), but with the four-lane SSE2 kernels, each kept
# to the one loop that selects per lane (HARBOR_COMPACT_LANES): the same bits as the fast engine for
# about a half of the portable paths' cost while playing, at some 20 KB. The eight-lane AVX2 kernels
# stay out: they would take the player past its size limit.
target_compile_definitions(harbor_engine_compact PRIVATE HARBOR_COMPACT_LANES=1)

# Every function and datum in a section of its own, so that the linker drops what the player never
# calls, and the code sharing its pages with the read-only data instead of starting on pages of its
# own. On ELF only: with MinGW the zero-filled engine storage would become file data.
set(COMPACT_LINK_FLAGS)
if(NOT WIN32)
  target_compile_options(harbor_engine_compact PRIVATE -ffunction-sections -fdata-sections)
  list(APPEND COMPACT_FLAGS -ffunction-sections -fdata-sections)  # for the player's own files
  set(COMPACT_LINK_FLAGS -Wl,--gc-sections -Wl,-z,noseparate-code)
endif()
