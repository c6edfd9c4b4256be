#include "speech/speech_synth.h"

SpeechSynth speechSynth;

void SpeechSynth::setSampleRate(uint32_t) {}
void SpeechSynth::init() {}
void SpeechSynth::reset() {}
void SpeechSynth::tick() {}
void SpeechSynth::render(float*, int) {}
void SpeechSynth::noteOn() {}
void SpeechSynth::noteOff() {}
void SpeechSynth::controller(uint32_t, uint32_t) {}
void SpeechSynth::setTexts(const char* const*) {}
