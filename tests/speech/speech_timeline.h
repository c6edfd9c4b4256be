#pragma once
#include <cstdint>
#include <ostream>
#include <vector>

#include "speech/speech_synth.h"
#include "tests/support/engine_setup.h"

// What the text reader does over a run of control steps, as a list of stretches: an element held for a
// number of steps, or a wait for a note event (element waitForNote).
namespace speech_timeline {

constexpr int32_t waitForNote = -1;

struct Stretch {
  int32_t element;
  int32_t steps;
  bool operator==(const Stretch& other) const { return element == other.element && steps == other.steps; }
};

inline std::ostream& operator<<(std::ostream& out, const Stretch& s) {
  return out << "{" << s.element << ", " << s.steps << "}";
}

// Control steps left in the element after the current step: zero at its last step.
inline int64_t stepsToGo(const SpeechSynth& s) {
  return static_cast<int64_t>(s.elementFrames) * s.elementSpeed + s.stepsLeft;
}

// Starts the synthesizer at 44100 Hz with the given texts as text 0, 1, ...
inline void startWithTexts(std::vector<const char*> texts) {
  static const char* table[256];
  for (const char*& entry : table) entry = nullptr;
  for (size_t i = 0; i < texts.size(); ++i) table[i] = texts[i];
  testsupport::speech().setSampleRate(44100);
  testsupport::speech().init();
  testsupport::speech().setTexts(table);
}

// Runs steps ticks and appends what was spoken to stretches: a new stretch starts whenever the steps
// left in the element fail to fall by one, or a wait begins or ends.
class Recorder {
 public:
  void run(int steps) {
    for (int i = 0; i < steps; ++i) {
      testsupport::speech().tick();
      const bool waiting = testsupport::speech().waitNoteOn != 0 || testsupport::speech().waitNoteOff != 0;
      const int32_t element = waiting ? waitForNote : testsupport::speech().curElement;
      const int64_t left = stepsToGo(testsupport::speech());
      const bool continues = !stretches.empty() && stretches.back().element == element &&
                             (waiting || left == lastLeft - 1);
      if (continues) {
        stretches.back().steps += 1;
      } else {
        stretches.push_back({element, 1});
      }
      lastLeft = waiting ? -1 : left;
    }
  }
  std::vector<Stretch> stretches;

 private:
  int64_t lastLeft = -1;
};

}  // namespace speech_timeline
