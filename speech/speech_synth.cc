#include "speech/speech_synth.h"

#include "dsp/numeric.h"

namespace {

const char emptyText[] = "";

const char* textOrEmpty(const char* text) { return text != nullptr ? text : emptyText; }

}  // namespace

void SpeechSynth::setSampleRate(uint32_t sampleRate) {
  FormantSettings& formant = settings.formant;
  formant.sampleRate = static_cast<int32_t>(sampleRate);
  formant.twoPiOverRate = static_cast<float>(4.0 * 0.78539816339744830962 * 2.0 / sampleRate);
  formant.minusPiOverRate = formant.twoPiOverRate * -0.5f;
}

void SpeechSynth::init() {
  expandElementTable();
  reset();
  settings.formant.scale = 1.0f;
  settings.speed = speech_controls::defaultSpeed;
  prevSource = 0.0f;
  textStart = textCursor = textOrEmpty(settings.texts[0]);
  setResonator(settings.formant.outputCoefs, 12000.0f, 4000.0f, 2.0f, settings.formant);
}

void SpeechSynth::reset() {
  const SpeechSettings kept = settings;
  *this = SpeechSynth{};
  settings = kept;
  const SpeechElement& pause = elementTable[pauseElement];
  setTarget(current, targetPoles, pause, pause, 0.0f, settings.formant);
  setTarget(target, targetPoles, pause, pause, 0.0f, settings.formant);
  prevElement = curElement = pauseElement;
  elementSlot = 4;  // the first tick reads the text
}

void SpeechSynth::noteOn() { waitNoteOn = 0; }

void SpeechSynth::noteOff() { waitNoteOff = 0; }

void SpeechSynth::controller(uint32_t number, uint32_t value) {
  if (number == speech_controls::textController) {
    if (value > speech_controls::lastText) {
      // 64 -> 1 step per unit, 66 -> the default 3, 127 -> 64; the reader runs 0 (at 63) as 1.
      settings.speed = static_cast<int32_t>(value - speech_controls::speedBase);
    } else {
      reset();
      textStart = textCursor = textOrEmpty(settings.texts[value]);
    }
  } else if (number == speech_controls::formantController) {
    // Half an octave down at 0, none at 64, almost half an octave up at 127.
    settings.formant.scale = dsp::exp2((static_cast<float>(value) - 64.0f) * 0.0078125f);
  }
}

void SpeechSynth::setTexts(const char* const* table) {
  for (int i = 0; i < speechTextCount; ++i) settings.texts[i] = table != nullptr ? table[i] : nullptr;
  // The element being spoken finishes; the next item comes from the new text.
  textStart = textCursor = textOrEmpty(settings.texts[0]);
}
