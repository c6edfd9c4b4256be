#ifndef SONG_FILE_H
#define SONG_FILE_H
#include <harbor.h>

/* Reads the SongImage file at path and opens it; NULL, with a message on stderr, when the file cannot
 * be read or harbor refuses it. */
harbor_song* open_song_file(const char* path);

#endif
