#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "authoring/image_writer.h"

// The decompiler: a SongImage back to a song source (docs/song-format.md) that compiles to the same
// bytes. The readable form is tried first; whatever it cannot reproduce exactly (unpaired note-offs,
// patch maps with odd layouts, foreign speech sections, ...) is written in the format's raw forms.

// How much of a song is written in raw forms; decompileSongImage raises these until the source
// compiles back to the image.
struct PrintOptions {
  bool rawNotes[16] = {};     // notes as on:/off: events instead of notes with lengths
  bool plainEvents[16] = {};  // no ramps and no chords
  bool rawPatchMap = false;   // the PatchMap as a hex block
  bool rawTempo = false;      // tempo records at ticks, in microseconds
  // Sources made from other data (the MIDI import): the comment lines that open the source instead of
  // the decompiler's, a patch section written in place of the patch map (programs in the score are
  // then written by number), and channel labels.
  std::string preamble;
  const std::string* patchSection = nullptr;
  std::string channelLabels[16];
  bool changedGlobalsOnly = false;  // the globals block leaves out settings at their defaults
};

std::string printSongSource(const SongImageSpec& imageSpec, const PrintOptions& options, const std::string& title);

// Reads and validates the image, prints it and checks that the source compiles back to the image.
// False with a one-line message when the image does not validate (or, never expected, when no form
// reproduces it).
bool decompileSongImage(const uint8_t* image, size_t size, const std::string& title, std::string& source,
                        std::string& error);
