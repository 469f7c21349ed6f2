#include "framereader.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>

#if defined(_WIN32)
#define KELMORA_FSEEK _fseeki64
#define KELMORA_FTELL _ftelli64
#else
#define KELMORA_FSEEK fseeko
#define KELMORA_FTELL ftello
#endif

FrameReader::FrameReader(const char *name)
    : m_file(fopen(name, "rb"))
{
    if (m_file && KELMORA_FSEEK(m_file, 0, SEEK_END) == 0)
        m_size = KELMORA_FTELL(m_file);
    if (m_size < 0)
        m_size = 0;
}

FrameReader::~FrameReader()
{
    if (m_file)
        fclose(m_file);
}

bool FrameReader::rewind()
{
    m_position = 0;
    m_decoderBuffer = nullptr;
    m_pastEnd = false;
    return m_file && KELMORA_FSEEK(m_file, 0, SEEK_SET) == 0;
}

// The decoder reads through a buffer of its own, which it fills with its
// first read; a short fill there is the normal end of the file. Any other
// short read, and any fill when the file is already used up, means the
// decoder wanted bytes that the file does not have: it would go on with
// zeros or with memory never written.
int FrameReader::readCallback(void *user, char *data, int size)
{
    auto *reader = static_cast<FrameReader *>(user);
    if (!reader->m_decoderBuffer)
        reader->m_decoderBuffer = data;
    const size_t got = size > 0 ? fread(data, 1, size_t(size), reader->m_file) : 0;
    reader->m_position += (long long)got;
    if ((long long)got < size && (got == 0 || data != reader->m_decoderBuffer))
        reader->m_pastEnd = true;
    return int(got);
}

void FrameReader::skipCallback(void *user, int count)
{
    auto *reader = static_cast<FrameReader *>(user);
    long long target = reader->m_position + count;
    if (target > reader->m_size) {
        reader->m_pastEnd = true;
        target = reader->m_size;
    }
    if (target < 0)
        target = 0;
    KELMORA_FSEEK(reader->m_file, target, SEEK_SET);
    reader->m_position = target;
}

int FrameReader::eofCallback(void *user)
{
    auto *reader = static_cast<FrameReader *>(user);
    return reader->m_position >= reader->m_size ? 1 : 0;
}

bool FrameReader::readHeader(int *width, int *height, int *channels)
{
    if (!rewind())
        return false;
    const stbi_io_callbacks callbacks = {readCallback, skipCallback, eofCallback};
    int w = 0, h = 0, c = 0;
    if (!stbi_info_from_callbacks(&callbacks, this, &w, &h, &c) || m_pastEnd)
        return false;
    *width = w;
    *height = h;
    *channels = c;
    return true;
}

unsigned char *FrameReader::readPixels(int *width, int *height, int *channels)
{
    if (!rewind())
        return nullptr;
    const stbi_io_callbacks callbacks = {readCallback, skipCallback, eofCallback};
    int w = 0, h = 0, c = 0;
    unsigned char *pixels = stbi_load_from_callbacks(&callbacks, this, &w, &h, &c, 0);
    if (pixels && m_pastEnd) {
        stbi_image_free(pixels);
        pixels = nullptr;
    }
    if (!pixels)
        return nullptr;
    *width = w;
    *height = h;
    *channels = c;
    return pixels;
}

void FrameReader::releaseFrame(unsigned char *pixels)
{
    stbi_image_free(pixels);
}
