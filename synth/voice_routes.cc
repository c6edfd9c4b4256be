/*
 * Builds a voice's parameters from its channel's patch, bends them by the patch's voice routes and
 * hands them to applyParams.
 */
#include "synth/patch.h"

#include "synth/synth.h"

void Synth::updateVoice(int v) {
  const int32_t ch = voiceChannel[v];
  // Must come before the lookups below, which use ch as an index.
  if (ch == -1) return;
  const uint8_t* bytes = findPatch(channelControls[ch][0]);
  float* params = voiceParams[v];
  // Starting again from the patch bytes keeps modulation from piling up between calls.
  for (int i = 0; i < schema::voiceParamCount; ++i) params[i] = static_cast<float>(bytes[i]);

  const SynthVoice& voice = voices[v];
  const int routeCount = bytes[schema::routeCountPosition];
  const uint8_t* route = bytes + schema::routesPosition;
  for (int r = 0; r < routeCount; ++r, route += schema::routeSize) {
    const uint8_t source = route[schema::routeSourceField];
    const uint8_t destination = route[schema::routeDestinationField];
    // Also keeps the write below inside the voice's parameters.
    if (destination >= schema::channelParamStart) continue;  // channel routes: updateChannel
    float value;
    if (source == patch::sourceVelocity) {
      value = voice.velocity;
    } else if (source <= patch::sourceLastController) {
      value = static_cast<float>(channelControls[ch][source]);
    } else if (source == patch::sourceEnvelope1) {
      value = voice.env1.output;
    } else if (source == patch::sourceEnvelope2) {
      value = voice.env2.output;
    } else if (source == patch::sourceLfo1) {
      value = voice.lfo1.output;
    } else if (source == patch::sourceLfo2) {
      value = voice.lfo2.output;
    } else {
      // Key 60 gives 24, key 36 gives -24.
      value = static_cast<float>(2 * (voice.note - 48));  // key: 0 at key 48, two per semitone
    }
    // Routes with the same destination build on each other in list order.
    params[destination] = patch::modulate(params[destination], value, route[schema::routeAmountField]);
  }
  voices[v].applyParams(params);
}
