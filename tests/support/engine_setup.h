#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "speech/speech_synth.h"
#include "synth/synth.h"
#include "tests/support/patch_builder.h"

// Starts the tests' engine on test Patches and feeds it MidiBuffers.
namespace testsupport {

// The engine the unit tests drive, and its speech synthesizer.
Synth& engine();
inline SpeechSynth& speech() { return engine().speech; }

// GlobalParams with the reverb, delay and master compressor at 0, the low cut at its lowest and the
// high cut bypassed.
std::vector<uint8_t> plainGlobals();

// Keeps the PatchMap alive for the engine, starts it at rate and applies plainGlobals.
void startSynth(const std::vector<TestPatch>& patches, int32_t rate = 44100, bool applyGlobals = true);

// Hands the bytes, followed by the end mark, to Synth::handleMidi.
void sendMidi(std::initializer_list<uint8_t> bytes);

}  // namespace testsupport
