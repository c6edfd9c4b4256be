# The player's own build steps beside its engine.

# The song travels packed (player/packed_image.h) and is unpacked once at start: as it stands in the
# image it would be about a quarter of the player's size limit.
set(PACKED_SONG ${CMAKE_BINARY_DIR}/generated/embedded_song_packed.cc)
add_custom_command(
  OUTPUT ${PACKED_SONG}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${HARBOR_EMBEDDED_SONG} -DOUTPUT=${PACKED_SONG} -DSYMBOL=packedSongImage
          -DSTORAGE=unpackedSongImage -P ${CMAKE_SOURCE_DIR}/cmake/pack.cmake
  DEPENDS ${HARBOR_EMBEDDED_SONG} ${CMAKE_SOURCE_DIR}/cmake/pack.cmake
  COMMENT "Packing the song image")
target_sources(harbor PRIVATE ${PACKED_SONG})
target_sources(harbor_player PRIVATE ${PACKED_SONG})
