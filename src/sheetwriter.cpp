#include "sheetwriter.h"

#include "fieldwriter.h"
#include "filereplacement.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

// The header stores width and height in 16 bits.
const int MaxDimension = 65535;

} // namespace

int writeImageFile(const char *name, int width, int height, int channels,
                   const unsigned char *pixels, int alpha,
                   const char *headerFormat, ...)
{
    // A sheet with pixels needs a block laid out in one of the four ways.
    if (width < 0 || height < 0 || width > MaxDimension || height > MaxDimension
        || (width > 0 && height > 0 && (!pixels || channels < 1 || channels > 4))) {
        errno = EINVAL;
        return 0;
    }

    unsigned long long size = (unsigned long long)width * (unsigned long long)height * unsigned(3 + alpha);
    for (const char *letter = headerFormat; *letter != '\0'; ++letter)
        if (*letter >= '1' && *letter <= '9')
            size += unsigned(*letter - '0');

    // Fewer, larger writes to the device; the stream still does the buffering.
    char buffer[64 * 1024];
    FileReplacement file;
    FILE *stream = file.open(name, size);
    if (!stream)
        return 0;
    setvbuf(stream, buffer, _IOFBF, sizeof buffer);

    lockStream(stream);
    va_list header;
    va_start(header, headerFormat);
    writeFieldList(stream, headerFormat, header);
    va_end(header);

    const size_t rowBytes = size_t(width) * size_t(channels);
    for (int row = height - 1; row >= 0 && width > 0; --row) {
        // Once a write has failed the file is lost: don't keep a full or
        // lost device busy with the rest of the sheet.
        if (ferror(stream))
            break;
        const unsigned char *pixel = pixels + size_t(row) * rowBytes;
        for (int x = 0; x < width; ++x, pixel += channels) {
            if (channels <= 2)
                writeFields(stream, "111", pixel[0], pixel[0], pixel[0]);
            else
                writeFields(stream, "111", pixel[2], pixel[1], pixel[0]);
            if (alpha)
                writeByte(stream, pixel[channels - 1]);
        }
    }
    const bool written = ferror(stream) == 0;
    unlockStream(stream);
    return file.commit(written) ? 1 : 0;
}

int writeSheetFile(const char *name, int width, int height, int channels,
                   const unsigned char *pixels)
{
    const int alpha = (channels & 1) == 0 ? 1 : 0;
    const int pixelDepth = 24 + 8 * alpha;
    const int descriptor = 8 * alpha;
    return writeImageFile(name, width, height, channels, pixels, alpha,
                          "111 221 2222 11",
                          0, 0, 2,                  // ID length, colour-map type, image type
                          0, 0, 0,                  // colour map: first entry, length, entry size
                          0, 0, width, height,      // x origin, y origin, width, height
                          pixelDepth, descriptor);
}
