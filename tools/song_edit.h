#pragma once
// A song changed for listening to part of it, as play and render offer: started at a bar, with
// channels muted or soloed. The change is made to a copy of the image, so the engine plays it as it
// plays any song.
#include <cstdint>
#include <string>

#include "tools/tool_support.h"

struct SongEdit {
  bool fromBar = false;  // start at fromTick
  uint64_t fromTick = 0;
  uint16_t silenced = 0;  // bit n: channel n's note-ons become note-offs, so it plays nothing
};

// "BAR", "BAR:BEAT" or "BAR:BEAT:TICK" (bars and beats from 1, as the song format counts them) to
// the song's tick; false with the reason.
bool songPositionTick(const LoadedSong& song, const std::string& position, uint64_t& tick, std::string& error);

// "3", "0,3,9-11": channels 0..15 as a bit set; false when the text is not such a list.
bool parseChannelList(const char* text, uint16_t& channels);

// Replaces song's image by the edited one. From a bar, the song starts there with every channel's
// program, bend and controller values as they stand at that tick and the tempo in force; notes that
// began before it and the sound they left behind are not carried over. False with the reason (a
// position after the song's last step).
bool applySongEdit(LoadedSong& song, const SongEdit& edit, std::string& error);

// The note-ons of a channel's note lane (the rest of its events are note-offs, velocity 0).
uint32_t noteOnCount(const LoadedSong& song, int channel);

// Seconds from the song's start to tick, by its tempo records.
double songSecondsAt(const LoadedSong& song, uint64_t tick);
