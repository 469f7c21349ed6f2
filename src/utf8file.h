#ifndef UTF8FILE_H
#define UTF8FILE_H

#include <cstdio>
#include <string>

// Files opened by UTF-8 names. On Windows the C runtime's narrow
// functions take names in the local code page instead, so there the wide
// functions get the name's UTF-16 form; a name that is not valid UTF-8
// names no file at all. Elsewhere the name goes through as it is.
// Failures leave the reason in errno.
FILE *openUtf8File(const char *name, const char *mode);
int removeUtf8File(const char *name);

// Opens a regular file for reading, without waiting on a pipe or device.
// Null when it can't be opened (errno says why) or when the name is no
// regular file (errno is then 0).
FILE *openUtf8RegularFile(const char *name);

// A stream on an open descriptor; on failure the descriptor is closed
// and errno says why.
FILE *streamOn(int descriptor, const char *mode);

#if defined(_WIN32)
// The UTF-16 form of a UTF-8 name, empty when the name is empty or not
// valid UTF-8; and back.
std::wstring widen(const char *utf8);
std::string narrow(const std::wstring &wide);
// The C runtime's number for a system error, so that one text (strerror)
// serves both.
int errnoFor(unsigned long error);
#endif

#endif
