#include <bit>
#include <cstring>

#include "dsp/numeric.h"
#include "synth/patch.h"

#include "synth/synth.h"

namespace {

// The value a voice route reads from its source.
float sourceValue(uint8_t source, const SynthVoice& voice, const uint8_t* controls) {
  if (source == patch::sourceVelocity) return voice.velocity;
  if (source <= patch::sourceLastController) return static_cast<float>(controls[source]);
  if (source == patch::sourceEnvelope1) return voice.env1.output;
  if (source == patch::sourceEnvelope2) return voice.env2.output;
  if (source == patch::sourceLfo1) return voice.lfo1.output;
  if (source == patch::sourceLfo2) return voice.lfo2.output;
  return static_cast<float>(2 * (voice.note - 48));  // key: 0 at key 48, two per semitone
}

bool moves(uint8_t source) { return source >= patch::sourceEnvelope1 && source <= patch::sourceLfo2; }

}  // namespace

void Synth::updateVoice(int v) {
  const int32_t ch = voiceChannel[v];
  if (ch == -1) return;
  const uint8_t* controls = channelControls[ch];
  const uint8_t* bytes = findPatch(controls[0]);
  float* params = voiceParams[v];
  SynthVoice& voice = voices[v];
  const int routeCount = bytes[schema::routeCountPosition];
  const uint8_t* const routes = bytes + schema::routesPosition;
  static_assert(sizeof voice.paramsControls == sizeof channelControls[0]);

  // A parameter is a function of its byte and the routes to it, read in order. With the Patch, the
  // controllers, the velocity and the note as at the last update, a parameter that no envelope or LFO
  // moves keeps its value, and a part that takes none of those keeps its setting.
  if (voice.paramsPatch == bytes && voice.paramsNote == voice.note &&
      dsp::floatToBits(voice.paramsVelocity) == dsp::floatToBits(voice.velocity) &&
      std::memcmp(voice.paramsControls, controls, sizeof voice.paramsControls) == 0) {
    const uint64_t moving = voice.movingParams;
    if (moving == 0) return;
    for (uint64_t left = moving; left != 0; left &= left - 1) {
      const int p = std::countr_zero(left);
      params[p] = static_cast<float>(bytes[p]);
    }
    const uint8_t* route = routes;
    for (int r = 0; r < routeCount; ++r, route += schema::routeSize) {
      const uint8_t destination = route[schema::routeDestinationField];
      if (destination >= schema::channelParamStart || (moving >> destination & 1u) == 0) continue;
      const float value = sourceValue(route[schema::routeSourceField], voice, controls);
      params[destination] = patch::modulate(params[destination], value, route[schema::routeAmountField]);
    }
    voice.applyParams(params, voice.movingParts);
    return;
  }

  for (int i = 0; i < schema::voiceParamCount; ++i) params[i] = static_cast<float>(bytes[i]);
  uint64_t moving = 0;
  uint32_t movingParts = 0;
  const uint8_t* route = routes;
  for (int r = 0; r < routeCount; ++r, route += schema::routeSize) {
    const uint8_t source = route[schema::routeSourceField];
    const uint8_t destination = route[schema::routeDestinationField];
    if (destination >= schema::channelParamStart) continue;  // channel routes: updateChannel
    if (moves(source)) {
      moving |= uint64_t{1} << destination;
      movingParts |= SynthVoice::partsOf(destination);
    }
    params[destination] = patch::modulate(params[destination], sourceValue(source, voice, controls),
                                          route[schema::routeAmountField]);
  }
  voice.paramsPatch = bytes;
  std::memcpy(voice.paramsControls, controls, sizeof voice.paramsControls);
  voice.paramsVelocity = voice.velocity;
  voice.paramsNote = voice.note;
  voice.movingParams = moving;
  voice.movingParts = movingParts;
  voice.applyParams(params);
}
