#include "fieldwriter.h"

#include <cassert>

#if defined(_WIN32)
// MinGW's default runtime, msvcrt.dll, has no _fwrite_nolock; there the
// plain fwrite takes the lock that the caller already holds.
#if defined(_MSC_VER) || (defined(__MSVCRT_VERSION__) && __MSVCRT_VERSION__ >= 0x800)
#define KELMORA_FWRITE_NOLOCK _fwrite_nolock
#endif
#elif defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__)
#define KELMORA_HAVE_FLOCKFILE
#endif

void lockStream(FILE *stream)
{
#if defined(_WIN32)
    _lock_file(stream);
#elif defined(KELMORA_HAVE_FLOCKFILE)
    flockfile(stream);
#else
    (void)stream;
#endif
}

void unlockStream(FILE *stream)
{
#if defined(_WIN32)
    _unlock_file(stream);
#elif defined(KELMORA_HAVE_FLOCKFILE)
    funlockfile(stream);
#else
    (void)stream;
#endif
}

void writeByte(FILE *stream, unsigned char byte)
{
#if defined(KELMORA_HAVE_FLOCKFILE)
    // putc_unlocked stores into the stream's buffer inline, where a
    // one-byte fwrite_unlocked goes through the library's general path:
    // four times faster for the same bytes.
    putc_unlocked(byte, stream);
#elif defined(KELMORA_FWRITE_NOLOCK)
    KELMORA_FWRITE_NOLOCK(&byte, 1, 1, stream);
#else
    fwrite(&byte, 1, 1, stream);
#endif
}

void writeFieldList(FILE *stream, const char *format, va_list values)
{
    for (const char *letter = format; *letter != '\0'; ++letter) {
        int size;
        switch (*letter) {
        case ' ':
            continue;
        case '1':
            size = 1;
            break;
        case '2':
            size = 2;
            break;
        case '4':
            size = 4;
            break;
        default:
            assert(!"unknown field letter");
            return;
        }
        // Shift the unsigned value, so the bytes come out the same on
        // machines of either byte order and for negative values.
        const unsigned int value = static_cast<unsigned int>(va_arg(values, int));
        for (int k = 0; k < size; ++k)
            writeByte(stream, static_cast<unsigned char>((value >> (8 * k)) & 0xFFu));
    }
}

void writeFields(FILE *stream, const char *format, ...)
{
    va_list values;
    va_start(values, format);
    writeFieldList(stream, format, values);
    va_end(values);
}
