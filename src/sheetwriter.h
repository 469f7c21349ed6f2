#ifndef SHEETWRITER_H
#define SHEETWRITER_H

// Writes a sheet of width x height pixels of 1 to 4 interleaved 8-bit
// channels (grey, grey+alpha, RGB, RGBA; rows from the top) as an
// uncompressed true-colour TGA file. The name is UTF-8.
// The file takes an older one's place only once it is complete (see
// FileReplacement), so a failed write leaves an existing file as it was.
// Returns 1 when the whole file was written; 0 when it could not be
// created or written (errno says why: EISDIR for a folder, NotRegularFile
// for anything else that is no regular file), when the sheet does not fit
// the format (a side above 65535 or below 0) and when a sheet with pixels
// comes without a block of 1 to 4 channels (both EINVAL).
int writeSheetFile(const char *name, int width, int height, int channels,
                   const unsigned char *pixels);

// The general form: the header is described by a field format (see
// writeFields) followed by one int for each field letter.
int writeImageFile(const char *name, int width, int height, int channels,
                   const unsigned char *pixels, int alpha,
                   const char *headerFormat, ...);

#endif
