/*
 * Decides from the first argument whether to print or play: help and version give status 0, an
 * unknown argument gives 2, and no argument starts the player.
 */
#include <cstring>

#include "platform/console.h"
#include "player/player.h"

namespace {

const char helpText[] =
    "usage: harbor [--help | --version]\n"
    "\n"
    "Plays the embedded song on the sound card until ESC (ignored during the first two seconds).\n"
    "Without a sound card, or with HARBOR_AUDIO=null, it plays in silence, in real time, and says why\n"
    "on stderr; HARBOR_AUDIO_DEVICE names the ALSA device. See docs/sound-output.md.\n";

void write(const char* text, bool error) {
  (error ? writeStandardError : writeStandardOutput)(text, std::strlen(text));
}

}  // namespace

int playerCommand(int argc, char** argv) {
  // Later arguments are not looked at: "--version extra" still prints the version.
  if (argc > 1) {
    openConsole();
    if (std::strcmp(argv[1], "--version") == 0) {
      write("harbor " HARBOR_VERSION "\n", false);
      return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      write(helpText, false);
      return 0;
    }
    write("harbor: unknown argument ", true);
    write(argv[1], true);
    write(" (harbor takes --help or --version, or nothing)\n", true);
    return 2;
  }
  // Nothing is returned here because playerMain ends the process through std::exit.
  playerMain();
}
