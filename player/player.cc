#include "player/player.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/sound_out.h"
#include "audio/transport.h"
#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/window.h"
#include "player/packed_image.h"
#include "song/song_renderer.h"

// The embedded song, packed, and the storage it is unpacked into (both generated at build time).
extern const uint8_t packedSongImage[];
extern const size_t packedSongImageSize;
extern uint8_t unpackedSongImage[];
extern const size_t unpackedSongImageSize;

namespace {

constexpr const char* banner = "vornik/tulvo+brimlet\n9 lamps under a quiet harbor\n";
constexpr const char* prompt = "\n\npress ESC to quit\n";
constexpr const char* lineReturn = "\r";
constexpr const char* programName = "harbor: ";

// A quarter turn of the spinner every 250 ms. As a 32-bit float the factor lies a little above
// 0.004, so 125 ms already gives 0.50000002 and rounds up.
constexpr float spinnerFactor = 0.004f;
constexpr uint32_t pauseMs = 2000;  // the song sounds; the keyboard is not looked at
constexpr uint32_t pollMs = 10;

// The embedded song on its engine: large, so in static storage.
SongRenderer songRenderer;

}  // namespace

const char* const spinnerChars[4] = {"|", "/", "-", "\\"};

void writeConsole(const char* text) { writeStandardOutput(text, std::strlen(text)); }

namespace {

void writeError(const char* text) { writeStandardError(text, std::strlen(text)); }

// One line on stderr: "harbor: no audio device in use; the song plays in silence: no sound card found".
void reportSilence() {
  writeError(programName);
  writeError("no audio device in use; the song plays in silence: ");
  writeError(systemAudioSilenceReason());
  writeError("\n");
}

// One line on stderr, on a line of its own after the spinner: "harbor: the sound card stopped during
// play (No such device); the song goes on in silence".
void reportCardStop() {
  writeError("\n");
  writeError(programName);
  writeError("the sound card stopped during play (");
  writeError(cardStoppedDuringPlay());
  writeError("); the song goes on in silence\n");
}

}  // namespace

uint32_t spinnerIndex(int32_t ms) {
  const double turns = static_cast<double>(ms) * static_cast<double>(spinnerFactor);
  const int64_t index = static_cast<int64_t>(std::nearbyint(turns));  // halves to even
  return static_cast<uint32_t>(index & 3);
}

void playerMain() {
  openConsole();
  // Checked before anything shows, so that a misspelt setting is not taken for silence.
  if (const char* error = systemAudioSettingError()) {
    writeError(programName);
    writeError(error);
    writeError("\n");
    std::exit(2);
  }
  if (!unpackImage(packedSongImage, packedSongImageSize, unpackedSongImage, unpackedSongImageSize)) {
    writeError(programName);
    writeError("the embedded song is damaged; this build of the program is broken\n");
    std::exit(1);
  }
  beginKeyboard();
  writeConsole(banner);
  // The window in front, normally the console the program runs in; the sound device binds to it.
  void* const window = foregroundWindow();
  selectOutputDevice(OutputDevice::System);
  songRenderer.open(unpackedSongImage);
  transport.open(songRenderer, window);
  if (systemAudioIsSilent()) reportSilence();
  transport.play();
  writeConsole(prompt);
  sleepMs(pauseMs);
  discardTypedKeys();
  bool stopReported = false;
  while (!escapeDown()) {
    if (!stopReported && cardStoppedDuringPlay() != nullptr) {
      reportCardStop();
      stopReported = true;
    }
    const int32_t ms = transport.elapsedMs();
    writeConsole(spinnerChars[spinnerIndex(ms)]);
    writeConsole(lineReturn);
    sleepMs(pollMs);
  }
  transport.stop();
  transport.close();
  endKeyboard();
  std::exit(0);
}
