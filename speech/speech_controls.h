#pragma once
#include <cstdint>

// How the speech channel's controllers steer the text reader: the one statement of the protocol, for
// the speech synthesizer that obeys it and for the song compiler and printer that write and read it.
// The MIDI channel whose voices pass the speech synthesizer and whose controllers steer it.
constexpr int speechChannel = 15;

namespace speech_controls {

// Controller 4 either selects a text (values 0..lastText) or sets the reading speed (above).
constexpr uint32_t textController = 4;
constexpr uint32_t lastText = 62;
// Value speedBase + n reads n control steps per phoneme unit: 64 is 1, 66 the default 3, 127 is 64.
constexpr uint32_t speedBase = 63;
constexpr uint32_t fastestSpeed = 127 - speedBase;
constexpr uint32_t defaultSpeed = 3;
// Controller 5 moves the formants: 0 half an octave down, 64 none, 127 almost half an octave up.
constexpr uint32_t formantController = 5;

}  // namespace speech_controls
