# The player's compact engine: built for size (-Os), but with the four-lane SSE2 kernels, each kept
# to the one loop that selects per lane (HARBOR_COMPACT_LANES): the same bits as the fast engine for
# about a half of the portable paths' cost while playing, at some 20 KB. The eight-lane AVX2 kernels
# stay out: they would take the player past its size limit.
target_compile_definitions(harbor_engine_compact PRIVATE HARBOR_COMPACT_LANES=1)
