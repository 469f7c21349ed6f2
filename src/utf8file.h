#ifndef UTF8FILE_H
#define UTF8FILE_H

#include <cstdio>

// File names are handed around as UTF-8. On Windows the C runtime's
// narrow functions take names in the local code page instead, so there
// the wide functions get the name's UTF-16 form; a name that is not
// valid UTF-8 names no file at all. Elsewhere the name goes through as
// it is.
FILE *openUtf8File(const char *name, const char *mode);
int removeUtf8File(const char *name);

// Whether the name itself, not followed, is there and is no link (on
// Windows: no reparse point, which covers symbolic links and junctions).
bool isUnlinkedUtf8Name(const char *name);

#endif
