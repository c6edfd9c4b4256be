#include "speech/speech_synth.h"
#include "dsp/float_environment.h"
#include "synth/patch.h"
#include "synth/synth.h"

namespace {
enum MessageKind : uint32_t {
  NoteOff = 0x8,
  NoteOn = 0x9,
  KeyPressure = 0xA,
  ControlChange = 0xB,
  ProgramChange = 0xC,
  ChannelPressure = 0xD,
  PitchBend = 0xE,
  System = 0xF,
};
constexpr uint8_t endMark = 0xFD;
constexpr int resetNibble = 15;  // status 0xFF
}  // namespace

void Synth::handleMidi(const uint8_t* midiBuffer) {
  const FloatEnvironmentScope environment;
  const uint8_t* position = midiBuffer;
  for (;;) {
    const uint8_t byte = *position;
    if (byte == endMark) break;
    const bool statusTaken = byte >= 0x80;
    if (statusTaken) {
      runningStatus = byte;
      ++position;
    }
    if (runningStatus < 0x80) break;  // data bytes with no status since start
    const int channel = static_cast<int>(runningStatus & 0x0F);
    switch (runningStatus >> 4) {
      case NoteOff:
        position = noteOff(channel, position);
        break;
      case NoteOn:
        position = noteOn(channel, position);
        break;
      case ControlChange:
        position = controlChange(channel, position);
        break;
      case ProgramChange:
        position = programChange(channel, position);
        break;
      case KeyPressure:
      case PitchBend:
        position += 2;  // no effect on the sound
        break;
      case ChannelPressure:
        position += 1;
        break;
      default:
        // A system message takes no data bytes. A data byte after one (which the Sequencer never
        // writes) is stepped over instead of being read as the same message again and again.
        if (!statusTaken) {
          ++position;
          break;
        }
        systemMessage(channel);
        break;
    }
  }
}

void Synth::releaseNote(int ch, int32_t key) {
  if (ch == speechChannel) speech.noteOff();
  for (int v = 0; v < voiceCount; ++v) {
    if (voiceChannel[v] == ch && voices[v].note == key && voices[v].gate) {
      voices[v].noteOff();
      return;  // one voice per message: the next note off releases the next one
    }
  }
}

const uint8_t* Synth::noteOff(int ch, const uint8_t* data) {
  releaseNote(ch, data[0]);
  return data + 2;
}

const uint8_t* Synth::noteOn(int ch, const uint8_t* data) {
  const int32_t key = data[0];
  const int32_t velocity = data[1];
  if (velocity == 0) {
    releaseNote(ch, key);
    return data + 2;
  }
  if (ch == speechChannel) speech.noteOn();
  const int v = chooseVoice(ch);
  if (v < 0) return data + 2;
  voiceChannel[v] = ch;
  voiceStamp[v] = allocationCounter;
  allocationCounter += 1;
  // The voice still holds its previous note and unit outputs: that is what this update modulates by.
  updateVoice(v);
  voices[v].noteOn(key, velocity);
  return data + 2;
}

int Synth::chooseVoice(int ch) {
  const int limit = findPatch(channelControls[ch][0])[schema::polyphonyPosition];
  int count = 0;
  for (int v = 0; v < voiceCount; ++v) count += voiceChannel[v] == ch;

  // The smallest stamp among the voices that pass the filter; ties go to the lower number.
  auto oldest = [this](auto accepts) {
    int chosen = -1;
    for (int v = 0; v < voiceCount; ++v) {
      if (!accepts(v)) continue;
      if (chosen < 0 || voiceStamp[v] < voiceStamp[chosen]) chosen = v;
    }
    return chosen;
  };
  auto released = [this](int v) { return voiceChannel[v] != -1 && !voices[v].gate; };

  if (count < limit) {
    for (int v = 0; v < voiceCount; ++v) {
      if (voiceChannel[v] == -1) return v;
    }
    const int releasedVoice = oldest(released);
    if (releasedVoice >= 0) return releasedVoice;
    return oldest([](int) { return true; });
  }
  const int releasedOwn = oldest([&](int v) { return voiceChannel[v] == ch && released(v); });
  if (releasedOwn >= 0) return releasedOwn;
  return oldest([&](int v) { return voiceChannel[v] == ch; });  // -1 for a polyphony of 0
}

const uint8_t* Synth::controlChange(int ch, const uint8_t* data) {
  const uint8_t number = data[0];
  const uint8_t value = data[1];
  if (number >= 1 && number <= schema::controllerCount) {
    channelControls[ch][number] = value;
    if (ch == speechChannel) speech.controller(number, value);
  } else if (number == 120) {  // all sound off: silent at once
    for (int v = 0; v < voiceCount; ++v) {
      if (voiceChannel[v] != ch) continue;
      voices[v].init(noiseSeeds);
      voiceChannel[v] = -1;
    }
  } else if (number >= 123 && number <= 127) {  // all notes off and the mode messages
    if (ch == speechChannel) speech.noteOff();
    for (int v = 0; v < voiceCount; ++v) {
      if (voiceChannel[v] == ch) voices[v].noteOff();
    }
  }
  return data + 2;
}

const uint8_t* Synth::programChange(int ch, const uint8_t* data) {
  const uint8_t program = data[0] & 0x7F;
  // A host's own MIDI may name a program the song has no Patch for; the channel keeps its sound.
  if (patchMapBytes != 0 && !patch::patchUsable(patchMap, patchMapBytes, program)) return data + 1;
  if (program != channelControls[ch][0]) {
    channelControls[ch][0] = program;
    // The voices belong to the old Patch: they stop at once, without release.
    for (int v = 0; v < voiceCount; ++v) {
      if (voiceChannel[v] == ch) voiceChannel[v] = -1;
    }
  }
  constexpr auto cleared = schema::controllersClearedByProgramChange();  // all but the channel volume
  for (int c = 1; c <= schema::controllerCount; ++c)
    if (cleared[c]) channelControls[ch][c] = 0;
  return data + 1;
}

void Synth::systemMessage(int channelNibble) {
  if (channelNibble != resetNibble) return;
  const uint32_t mapBytes = patchMapBytes;  // the restart clears it with the rest; the song is the same
  start(patchMap, sampleRate);
  patchMapBytes = mapBytes;
}
