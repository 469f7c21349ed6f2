#ifndef FRAMEREADER_H
#define FRAMEREADER_H

#include <cstdio>

// Reads one TGA frame file: first its header alone, then its pixels,
// as 8-bit interleaved channels (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA),
// rows from the top. Only TGA content is taken, whatever the file's name,
// and a file that ends before its pixels do is refused, never padded.
class FrameReader
{
public:
    explicit FrameReader(const char *name); // UTF-8
    ~FrameReader();
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;

    // Width, height and channel count from the header; false when the
    // file can't be opened or is no TGA image of a kind that is read.
    bool readHeader(int *width, int *height, int *channels);

    // The pixels, to be released with releaseFrame; null when the file
    // can't be decoded or is cut short.
    unsigned char *readPixels(int *width, int *height, int *channels);

    static void releaseFrame(unsigned char *pixels);

private:
    static int readCallback(void *user, char *data, int size);
    static void skipCallback(void *user, int count);
    static int eofCallback(void *user);
    bool rewind();

    FILE *m_file = nullptr;
    long long m_size = 0;
    long long m_position = 0;
    char *m_decoderBuffer = nullptr;
    bool m_pastEnd = false;
};

#endif
