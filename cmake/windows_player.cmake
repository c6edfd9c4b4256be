# The Windows player, harbor.exe, ships under the same size limit as the Linux one, but the C and C++
# runtime parts it uses are copied into the executable. So on Windows:
# - its platform layer is built as its engine is (no exceptions, no run-time type data, for size), so
#   that nothing in the player asks for the runtime's exception machinery; the tool keeps the plain
#   platform library;
# - every function in a section of its own, and the linker drops what the player never calls (data
#   stays whole per file: MinGW would turn the zero-filled engine storage into file data);
# - it starts at an entry point of its own (player/win32/entry.cc) in place of the C runtime's start-up
#   code; no data may then be imported from a library without being declared so (auto-import), since
#   the pseudo-relocations that need would be applied by that start-up code;
# - the unwind tables of the runtime's few helpers (64-bit division, frexp and the like) are left
#   out (windows_player.ld): nothing in the player unwinds, and without the start-up code nothing
#   registers them either.
if(NOT PLAYER_PLATFORM)  # cmake/compact_lanes.cmake may have chosen one already
  set(PLAYER_PLATFORM harbor_platform)
endif()
if(WIN32)
  add_library(harbor_platform_compact STATIC ${PLATFORM_SOURCES})
  target_include_directories(harbor_platform_compact PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(harbor_platform_compact PRIVATE ${COMPACT_FLAGS} -ffunction-sections)
  # -fno-math-errno: the engine never reads errno, and without it its square roots call MinGW's x87
  # sqrtf and sqrt, which report errors and bring the runtime's error reporting along, where one
  # sqrtss does (1.5 KB stripped, 0.7 KB compressed). The values stay the same: a square root is
  # exact to the last bit either way, and the engine's other math functions are its own.
  target_compile_options(harbor_engine_compact PRIVATE -ffunction-sections -fno-math-errno)
  # The memory functions of its own (platform/win32/runtime), which the engine calls for every block,
  # for the player and for the check that renders through its engine.
  target_sources(harbor_platform_compact PRIVATE ${CMAKE_SOURCE_DIR}/platform/win32/runtime/memory_functions.cc)
  set(PLAYER_PLATFORM harbor_platform_compact)
  list(APPEND COMPACT_FLAGS -ffunction-sections)  # for the player's own files
  set(PLAYER_ENTRY player/win32/entry.cc)
  list(APPEND COMPACT_LINK_FLAGS -nostartfiles -Wl,-e,_harborEntry -Wl,--gc-sections
       -Wl,--disable-auto-import -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/windows_player.ld)
endif()
# The AVX2 kernels at -O2 come to some 25 KB in the 32-bit build, with its eight vector registers,
# which the size limit has no room for in full. They keep -O2 (at -Os they are slower than the
# four-lane forms, and the compiler leaves out the vzeroupper that spares the SSE2 code after them a
# penalty); the file of the four-lane voice filters, which run only where the processor lacks AVX2,
# goes to -Os instead (beside them it holds only per-block work). Measured under Wine on the whole song: 2.7% more time on AVX2, 4.5% more on SSE2, 1 KB
# less compressed.
if(TARGET harbor_compact_lanes8 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/synth/voice_lanes.cc TARGET_DIRECTORY harbor_engine_compact
    APPEND PROPERTY COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,harbor_engine_compact>:-Os>")
endif()
