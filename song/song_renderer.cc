#include "song/song_renderer.h"

#include <cstring>

#include "dsp/sample_rate.h"

bool SongRenderer::open(const uint8_t* image) {
  // A fresh description each time: nothing of an earlier image may be left in it.
  song = SongDesc{};
  usable = parseSongImage(image, song) && song.tickDivisor != 0;
  started = false;
  playing = false;
  play();
  return usable;
}

void SongRenderer::play() {
  if (!usable) return;
  sequencer.reset(song);
  engine.start(song.patchMap, songSampleRate);
  engine.patchMapBytes = song.patchMapSize;
  engine.applyGlobals(song.globals);
  engine.setSpeechTexts(song.speechTexts);
  started = true;
  playing = true;
  framesUntilStep = 0;
  remainder = 0;
  framesRendered = 0;
}

namespace {

// Frames from the step just taken to the next one, carrying the fractional frame in remainder.
uint32_t framesToNextStep(const Sequencer& sequencer, uint32_t divisor, uint32_t& remainder) {
  const uint32_t ticks = sequencer.nextEventTick - sequencer.currentTick;
  const uint64_t product = static_cast<uint64_t>(ticks) * sequencer.tempo;
  uint32_t frames = static_cast<uint32_t>(product / divisor);
  // Summed in 64 bits: with a divisor above 2^31 the two 32-bit parts could wrap.
  uint64_t sum = static_cast<uint64_t>(remainder) + product % divisor;
  if (sum >= divisor) {
    sum -= divisor;
    ++frames;
  }
  remainder = static_cast<uint32_t>(sum);
  return frames;
}

}  // namespace

void SongRenderer::render(StereoFrame* buffer, uint32_t count) {
  if (!started) {
    if (count > 0) std::memset(buffer, 0, sizeof(StereoFrame) * count);
    return;
  }
  if (!playing) {
    engine.render(buffer, static_cast<int32_t>(count));
    framesRendered += count;
    return;
  }
  while (count != 0) {
    const uint32_t n = count < framesUntilStep ? count : framesUntilStep;
    if (n > 0) engine.render(buffer, static_cast<int32_t>(n));
    count -= n;
    framesUntilStep -= n;
    framesRendered += n;
    buffer += n;
    if (framesUntilStep == 0) {
      const SequencerStep step = sequencer.step();
      engine.handleMidi(step.midi);
      if (listener != nullptr) listener(listenerContext, *this, step.midi);
      if (step.last) {
        playing = false;
        if (count > 0) engine.render(buffer, static_cast<int32_t>(count));
        framesRendered += count;
        return;
      }
      framesUntilStep = framesToNextStep(sequencer, song.tickDivisor, remainder);
    }
  }
}
