/* play_loop SONG.img [SECONDS]: plays the song through the host's own loop, the way a game or a demo
 * would drive it: every pass renders one block, here written to stdout as raw 16-bit stereo at 44100 Hz
 * (`play_loop song.img | aplay -f cd`). Halfway through the first second the host plays a note of its
 * own on channel 0 beside the song, to show harbor_send_midi. The noise is seeded, so the output repeats. */
#include <harbor.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "song_file.h"

enum { blockFrames = 512 };

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: play_loop SONG.img [SECONDS]\n");
    return 2;
  }
  harbor_song* song = open_song_file(argv[1]);
  if (song == NULL) return 2;
  harbor_set_seed(song, 1);
  const double seconds = argc == 3 ? atof(argv[2]) : (double)harbor_song_frames(song) / HARBOR_SAMPLE_RATE;
  const uint64_t frames = (uint64_t)(seconds * HARBOR_SAMPLE_RATE);

  static int16_t block[2 * blockFrames];
  const uint8_t noteOn[] = {0x90, 69, 100}, noteOff[] = {0x80, 69, 0};
  int ok = 1;
  for (uint64_t done = 0; ok && done < frames; done += blockFrames) {
    if (done == HARBOR_SAMPLE_RATE / 2 / blockFrames * blockFrames) harbor_send_midi(song, noteOn, sizeof noteOn);
    if (done == HARBOR_SAMPLE_RATE / blockFrames * blockFrames) harbor_send_midi(song, noteOff, sizeof noteOff);
    const size_t n = frames - done < blockFrames ? (size_t)(frames - done) : blockFrames;
    harbor_render_s16(song, block, n);
    ok = fwrite(block, 4, n, stdout) == n;
  }
  harbor_close(song);
  if (fflush(stdout) != 0 || !ok) {
    fprintf(stderr, "stdout: cannot write\n");
    return 1;
  }
  return 0;
}
