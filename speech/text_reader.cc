#include "speech/phoneme_tables.h"
#include "dsp/precise_math.h"
#include "speech/speech_synth.h"
#include "dsp/numeric.h"

namespace {

// A duration number beyond this has no meaning of its own; holding it here keeps an element's length
// in control steps (at most 16 units per element times 64 steps per unit) inside 32 bits.
constexpr int32_t maxDurationScale = 1000000;

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

bool startsItemWithoutName(char ch) { return ch == 0 || ch == '!' || ch == '_'; }

}  // namespace

// One control step of the text reader: advances through the text and sets target to the blend of the
// previous and the current element.
void SpeechSynth::tick() {
  if (waitNoteOff != 0 || waitNoteOn != 0) return;  // target holds the last element
  if (stepsLeft <= 0) {
    // The speed is taken as an element starts, so that a change never stretches one in progress. A
    // speed of 0 would make the element zero steps long: it runs as the fastest speed, 1.
    if (elementFrames == 0) elementSpeed = settings.speed > 0 ? settings.speed : 1;
    stepsLeft = elementSpeed;
    if (elementFrames > 0) {
      elementFrames -= 1;
    } else {
      elementSlot += 1;
      if (elementSlot >= 4 || phonemeTable[phoneme].elements[elementSlot] == -1) {
        // The next item of the text.
        const char ch = *textCursor;
        if (ch == 0) {
          // The end: start the text again with a pause whose first unit lasts a single step.
          durationScale = 1;
          stepsLeft = 1;
          phoneme = pausePhoneme;
          elementSlot = 0;
          textCursor = textStart;
        } else if (ch == '!' || ch == '_') {
          if (ch == '!') waitNoteOn = 1;
          if (ch == '_') waitNoteOff = 1;
          textCursor += 1;
          stepsLeft = 0;
          elementFrames = 0;
          return;
        }
        if (!startsItemWithoutName(*textCursor)) {
          int32_t number = 0;
          while (isDigit(*textCursor)) {
            number = number * 10 + (*textCursor - '0');
            if (number > maxDurationScale) number = maxDurationScale;
            textCursor += 1;
          }
          durationScale = number != 0 ? number : 1;
          const PhonemeMatch match = matchPhoneme(textCursor);
          phoneme = match.phoneme;
          // A character that starts no name is consumed as a pause, except the end of the text, which
          // is left in place so that the next item restarts the text.
          if (match.length > 0) {
            textCursor += match.length;
          } else if (*textCursor != 0) {
            textCursor += 1;
          }
          elementSlot = 0;
        }
      }
      // Start the element.
      prevElement = curElement;
      curElement = phonemeTable[phoneme].elements[elementSlot];
      const float units = static_cast<float>(durationScale) * elementTable[curElement].duration;
      elementFrames = dsp::roundToInt(units);
      if (elementFrames == 0) elementFrames = 1;
      elementStep = 1.0f / static_cast<float>(elementFrames * elementSpeed);
      elementFrames -= 1;
    }
  }
  // Blend: x falls from nearly 1 at the element's first step to 0 at its last.
  stepsLeft -= 1;
  const double stepsToGo = static_cast<double>(elementFrames) * elementSpeed + stepsLeft;
  const double x = stepsToGo * elementStep;
  const SpeechElement& cur = elementTable[curElement];
  const SpeechElement& prev = elementTable[prevElement];
  // Between dominances far apart the change is immediate.
  const float dominanceGap = cur.dominance - prev.dominance;
  const SpeechElement& from = (dominanceGap > 8.0f || dominanceGap < -8.0f) ? cur : prev;
  if (&from == &cur) {
    // The blend of an element with itself is the element, whatever the weight, as long as the weight
    // is finite: every dominance is above 0, so the ratio is. A target that holds the same element
    // under the same frequency scale and rate is the one already there.
    const bool held = heldElement == curElement + 1 && heldScale == settings.formant.scale &&
                      heldTwoPiOverRate == settings.formant.twoPiOverRate;
    if (held) return;
    setTarget(target, targetPoles, cur, cur, 0.0f, settings.formant);
    heldElement = curElement + 1;
    heldScale = settings.formant.scale;
    heldTwoPiOverRate = settings.formant.twoPiOverRate;
    return;
  }
  heldElement = 0;
  const double ratio = static_cast<double>(prev.dominance) / cur.dominance;
  const double t = x == 0.0 ? 0.0 : precise::pow(x, ratio);
  setTarget(target, targetPoles, cur, from, static_cast<float>(t), settings.formant);
}
