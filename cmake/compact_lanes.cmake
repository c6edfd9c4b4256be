# The player's compact engine: built for size (-Os), but with the lane kernels, each kept to the one
# loop that selects per lane (HARBOR_COMPACT_LANES): the same bits as the fast engine.
target_compile_definitions(harbor_engine_compact PRIVATE HARBOR_COMPACT_LANES=1)

# Every function and datum in a section of its own, so that the linker drops what the player never
# calls, and the code sharing its pages with the read-only data instead of starting on pages of its
# own. On ELF only: with MinGW the zero-filled engine storage would become file data.
# The platform layer is built the same way for the player (the tools keep the plain library): without
# exceptions it needs no unwind tables, and without run-time type data no C++ runtime library.
set(COMPACT_LINK_FLAGS)
set(PLAYER_PLATFORM)
if(NOT WIN32)
  target_compile_options(harbor_engine_compact PRIVATE -ffunction-sections -fdata-sections)
  list(APPEND COMPACT_FLAGS -ffunction-sections -fdata-sections)  # for the player's own files
  set(COMPACT_LINK_FLAGS -Wl,--gc-sections -Wl,-z,noseparate-code)
  add_library(harbor_platform_compact STATIC ${PLATFORM_SOURCES})
  target_include_directories(harbor_platform_compact PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(harbor_platform_compact PRIVATE ${COMPACT_FLAGS})
  target_link_libraries(harbor_platform_compact PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  set(PLAYER_PLATFORM harbor_platform_compact)
endif()

# The units that render every sample are built for speed (-O2), what runs once per block, per event
# or once at start (the sequencer, the speech reader, the image checks) stays at -Os. Measured on the
# embedded song's first minute, the speed units cost some 12 KB and save about a tenth of the time.
harbor_glob(PLAYER_SPEED_SOURCES synth/units/*.cc synth/effects/*.cc)
# The oscillator's per-sample work is in the lane kernels; at -O2 its own file would cost 4 KB more
# for about 2% of the time.
list(REMOVE_ITEM PLAYER_SPEED_SOURCES ${CMAKE_SOURCE_DIR}/synth/units/oscillator.cc)
list(APPEND PLAYER_SPEED_SOURCES ${CMAKE_SOURCE_DIR}/synth/synth.cc ${CMAKE_SOURCE_DIR}/synth/voice.cc
  ${CMAKE_SOURCE_DIR}/synth/voice_lanes.cc ${CMAKE_SOURCE_DIR}/dsp/numeric.cc ${CMAKE_SOURCE_DIR}/audio/pcm16.cc)
# A source property holds for every target that compiles the file, so it names the compact engine:
# the fast engine and the tools keep their own -O3.
set_property(SOURCE ${PLAYER_SPEED_SOURCES} TARGET_DIRECTORY harbor_engine_compact APPEND PROPERTY COMPILE_OPTIONS
  "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,harbor_engine_compact>:-O2>")

# The eight-lane AVX2 kernels, chosen at run time as in the fast engine (-mavx2 -mno-fma, see
# lane_kernels.cmake), in their compact form and built for speed: at -Os they are slower than the
# four-lane ones. Compiled apart, so that their instruction set stays in their own files.
harbor_glob(COMPACT_LANES8_SOURCES ${CMAKE_SOURCE_DIR}/synth/kernels/avx2/*.cc)
if(COMPACT_LANES8_SOURCES AND HARBOR_X86)  # as the fast engine has them (lane_kernels.cmake)
  add_library(harbor_compact_lanes8 OBJECT ${COMPACT_LANES8_SOURCES})
  target_include_directories(harbor_compact_lanes8 PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(harbor_compact_lanes8 PRIVATE ${COMPACT_FLAGS} -O2 -mavx2 -mno-fma -ffp-contract=off)
  target_compile_definitions(harbor_compact_lanes8 PRIVATE HARBOR_COMPACT_LANES=1)
  target_sources(harbor_engine_compact PRIVATE $<TARGET_OBJECTS:harbor_compact_lanes8>)
  target_compile_definitions(harbor_engine_compact PRIVATE HARBOR_HAVE_LANES8=1)
endif()
