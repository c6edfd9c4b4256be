#ifndef READ_FILE_H
#define READ_FILE_H
#include <stddef.h>

/* The whole file at path in memory from malloc, or NULL (with a message on stderr). */
unsigned char* read_file(const char* path, size_t* size);

#endif
