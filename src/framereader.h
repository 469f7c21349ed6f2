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
    // file can't be opened, is no regular file (a pipe or a device is not
    // waited on) or is no TGA image of a kind that is read.
    bool readHeader(int *width, int *height, int *channels);

    // The pixels, to be released with releaseFrame; null when the file
    // can't be decoded or is cut short. A file too short for the pixels
    // that its header claims is refused before anything is allocated, and
    // so is one with a colour-map index past the map.
    // Rows stored from the right come back from the left. The three values
    // are set only when pixels are returned.
    unsigned char *readPixels(int *width, int *height, int *channels);

    // Why the file could not be opened (an errno value); 0 when it was
    // opened or is no regular file.
    int openError() const { return m_openError; }
    // Whether the last readPixels failed for lack of memory.
    bool ranOutOfMemory() const { return m_outOfMemory; }
    // Closes the file; the reader reads nothing more.
    void close();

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
    bool m_cutShort = false;
    int m_openError = 0;
    bool m_outOfMemory = false;
};

#endif
