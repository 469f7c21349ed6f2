#ifndef FIELDWRITER_H
#define FIELDWRITER_H

#include <cstdarg>
#include <cstdio>

// Little-endian integer fields laid out by a format of the letters
// "1", "2" and "4" (bytes per field) and spaces (separators only).
// Every byte goes to the stream by its own one-byte write.
void writeFields(FILE *stream, const char *format, ...);
void writeFieldList(FILE *stream, const char *format, va_list values);

// One byte to the stream, unlocked: the caller holds the lock (see
// lockStream) or is the only thread using the stream.
void writeByte(FILE *stream, unsigned char byte);
void lockStream(FILE *stream);
void unlockStream(FILE *stream);

#endif
