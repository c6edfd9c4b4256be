/* harbor: play a harbor song inside your own program.
 *
 * A song is a SongImage, the byte image that `harbor-tool compile` writes (or `harbor-tool export-c`
 * turns into a C array). Open it from memory, then pull audio from it block by block: 44100 frames per
 * second, stereo, interleaved left then right, as 32-bit floats (nominal range -1..1) or as the 16-bit
 * samples the harbor player sends to its sound card. Between renders you may send MIDI messages of your
 * own to the synthesizer.
 *
 *     char error[256];
 *     harbor_song* song = harbor_open(image, image_size, error, sizeof error);
 *     if (!song) { fprintf(stderr, "%s\n", error); return 1; }
 *     float block[2 * 512];
 *     while (playing) { harbor_render_float(song, block, 512); ... }
 *     harbor_close(song);
 *
 * The engine is one per process: while a song is open, a second harbor_open fails with an error saying
 * so; close the first one to open another. All calls on a song come from one thread at a time (the one
 * that renders is a good choice); none of them allocates or blocks except harbor_open and harbor_close.
 * Renders with the same seed are identical to the bit on every machine and build.
 */
#ifndef HARBOR_H
#define HARBOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(HARBOR_SHARED_BUILD)
#define HARBOR_API __declspec(dllexport)
#elif defined(__GNUC__)
#define HARBOR_API __attribute__((visibility("default")))
#else
#define HARBOR_API
#endif

#define HARBOR_SAMPLE_RATE 44100 /* frames per second of every render */
#define HARBOR_CHANNELS 2        /* interleaved left, right */

typedef struct harbor_song harbor_song;

/* Validates the image (size bytes at image) and opens it, at its beginning, with the noise seeded from
 * the processor's cycle counter (see harbor_set_seed for repeatable renders). The image is copied: the
 * caller may free its bytes at once. Returns NULL on failure and, when error is not NULL, writes one
 * line of at most error_size - 1 characters and a NUL: for a damaged image the validator's message
 * ("byte 147: GlobalParams byte 11 (master.low_cut) is 255, above 127"), or why the song could not be
 * opened (another song is open; out of memory). */
HARBOR_API harbor_song* harbor_open(const void* image, size_t size, char* error, size_t error_size);

/* Closes the song and frees what harbor_open took. NULL is ignored. */
HARBOR_API void harbor_close(harbor_song* song);

/* Renders frames frames into out: 2 * frames floats, left then right. Past the song's end the
 * synthesizer goes on (reverb and release tails, then silence). Returns frames. */
HARBOR_API size_t harbor_render_float(harbor_song* song, float* out, size_t frames);

/* As harbor_render_float, as signed 16-bit samples (2 * frames, little-endian like every platform
 * harbor builds for), converted the way the harbor player converts for its sound card (rounded to
 * nearest, held to -32600..32600). */
HARBOR_API size_t harbor_render_s16(harbor_song* song, int16_t* out, size_t frames);

/* Sends MIDI bytes to the synthesizer: channel messages (note on and off, controllers 1..7 and
 * 120..127, program change; pitch bend and pressure are taken and have no effect) with running status
 * across calls, and the reset byte 0xFF, which restarts the synthesizer (every voice silent at once,
 * the controllers at their start values) with the song's effect settings and texts, while the song
 * plays on. System exclusive messages, other system bytes and a message left incomplete at the end
 * of the bytes are skipped (the rest of an incomplete one may follow in the next call). The messages
 * act beside the song's own from the synthesizer's next control block of 128 frames, as the song's
 * own do; channel 15 is the speech channel. Returns the number of messages passed on. */
HARBOR_API size_t harbor_send_midi(harbor_song* song, const uint8_t* bytes, size_t size);

/* Back to the song's beginning with a fresh synthesizer, as just after harbor_open; the seed set by
 * harbor_set_seed, if any, is used again, so a reset render repeats the first one bit for bit. */
HARBOR_API void harbor_reset(harbor_song* song);

/* Makes the noise repeatable: seeds come from a counter that starts at seed. Restarts the song (as
 * harbor_reset), so that everything rendered afterwards depends on the seed alone. */
HARBOR_API void harbor_set_seed(harbor_song* song, uint32_t seed);

/* The song's length in frames: the frame of its last event. Render a few seconds more for the tails. */
HARBOR_API uint64_t harbor_song_frames(const harbor_song* song);

#ifdef __cplusplus
}
#endif

#endif /* HARBOR_H */
