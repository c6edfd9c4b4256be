/* render_wav SONG.img OUT.wav [SEED]: the song and two seconds of its tails as a 16-bit stereo WAV file
 * at 44100 Hz. With a seed the file is the same on every run and machine. */
#include <harbor.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "song_file.h"

/* Writes value lowest byte first, as WAV fields require, whatever the host's own byte order: 44100
   (0xAC44) is stored as 44 AC 00 00. */
static void put32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: render_wav SONG.img OUT.wav [SEED]\n");
    return 2;
  }
  harbor_song* song = open_song_file(argv[1]);
  if (song == NULL) return 2;
  /* Comes before any rendering because setting a seed also restarts the song. */
  if (argc == 4) harbor_set_seed(song, (uint32_t)strtoul(argv[3], NULL, 10));

  const uint64_t frames = harbor_song_frames(song) + 2 * HARBOR_SAMPLE_RATE;
  const uint32_t dataBytes = (uint32_t)(frames * 4);
  /* Format 1 is plain PCM, with 2 channels, 4 bytes a frame and 16 bits a sample; the zeroed sizes
     and rates are filled in below. */
  unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 16, 0,
                              'd', 'a', 't', 'a', 0, 0, 0, 0};
  /* The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples. */
  put32(header + 4, 36 + dataBytes);
  put32(header + 24, HARBOR_SAMPLE_RATE);
  put32(header + 28, HARBOR_SAMPLE_RATE * 4);
  put32(header + 40, dataBytes);

  FILE* out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "%s: cannot write\n", argv[2]);
    harbor_close(song);
    return 1;
  }
  int ok = fwrite(header, 1, sizeof header, out) == sizeof header;
  static int16_t block[2 * 4096];
  for (uint64_t done = 0; ok && done < frames;) {
    /* The last block may be short: 10000 frames go out as 4096, 4096 and 1808. */
    const size_t n = frames - done < 4096 ? (size_t)(frames - done) : 4096;
    harbor_render_s16(song, block, n);
    ok = fwrite(block, 4, n, out) == n;
    done += n;
  }
  harbor_close(song);
  /* Buffered bytes may reach the disk only here, so a failed close counts as a failed write. */
  if (fclose(out) != 0) ok = 0;
  if (!ok) {
    fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
