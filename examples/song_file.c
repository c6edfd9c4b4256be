/*
 * Loads a song image whole and hands it to harbor_open; the file's bytes live only until that call
 * returns, and the caller closes the song.
 */
#include "song_file.h"

#include <stdio.h>
#include <stdlib.h>

/* The whole file in memory from malloc, or NULL. */
static unsigned char* read_file(const char* path, size_t* size) {
  FILE* in = fopen(path, "rb");
  if (in == NULL) {
    fprintf(stderr, "%s: cannot read\n", path);
    return NULL;
  }
  size_t capacity = 1 << 16, used = 0;
  unsigned char* bytes = malloc(capacity);
  size_t got;
  while (bytes != NULL && (got = fread(bytes + used, 1, capacity - used, in)) > 0) {
    used += got;
    /* Growing as soon as the buffer is full keeps fread from being asked for 0 bytes, whose result
       of 0 would pass for the end of the file. */
    if (used == capacity) {
      unsigned char* larger = realloc(bytes, capacity *= 2);
      /* A failed realloc leaves the old block allocated. */
      if (larger == NULL) free(bytes);
      bytes = larger;
    }
  }
  if (bytes == NULL || ferror(in)) {
    fprintf(stderr, "%s: cannot read\n", path);
    free(bytes);
    bytes = NULL;
  }
  fclose(in);
  *size = used;
  return bytes;
}

harbor_song* open_song_file(const char* path) {
  size_t size;
  unsigned char* image = read_file(path, &size);
  if (image == NULL) return NULL;
  char error[256];
  harbor_song* song = harbor_open(image, size, error, sizeof error);
  free(image); /* harbor keeps its own copy */
  if (song == NULL) fprintf(stderr, "%s: %s\n", path, error);
  return song;
}
