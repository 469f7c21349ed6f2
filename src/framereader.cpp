#include "framereader.h"

#include "utf8file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Whether one of the decoder's allocations failed since the flag was last
// cleared: that is a lack of memory, not a broken file.
bool decoderOutOfMemory = false;

void *decoderAllocate(size_t size)
{
    void *block = std::malloc(size);
    if (!block)
        decoderOutOfMemory = true;
    return block;
}

} // namespace

#define STBI_MALLOC(size) decoderAllocate(size)
#define STBI_REALLOC(block, size) std::realloc(block, size)
#define STBI_FREE(block) std::free(block)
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

namespace {

// Bytes of the file from where it stands, through a buffer of its own.
class FileBytes
{
public:
    explicit FileBytes(FILE *file) : m_file(file) {}

    // The next little-endian number of count bytes, or -1 at the end.
    long long next(int count)
    {
        long long value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_at == m_end) {
                m_at = 0;
                m_end = fread(m_buffer, 1, sizeof m_buffer, m_file);
                if (m_end == 0)
                    return -1;
            }
            value |= (long long)m_buffer[m_at++] << (8 * i);
        }
        return value;
    }

private:
    FILE *m_file;
    unsigned char m_buffer[4096];
    size_t m_at = 0;
    size_t m_end = 0;
};

// The header fields that the checks before decoding look at.
struct TgaHeader
{
    int idLength = 0;
    int mapType = 0;
    int imageType = 0;
    long long mapFirst = 0;
    long long mapLength = 0;
    int mapBits = 0;
    long long width = 0;
    long long height = 0;
    int bits = 0;
    int descriptor = 0;
};

bool readTgaHeader(FILE *file, TgaHeader &header)
{
    unsigned char bytes[18];
    if (KELMORA_FSEEK(file, 0, SEEK_SET) != 0 || fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return false;
    const auto field16 = [&bytes](int at) { return (long long)(bytes[at] | bytes[at + 1] << 8); };
    header.idLength = bytes[0];
    header.mapType = bytes[1];
    header.imageType = bytes[2];
    header.mapFirst = field16(3);
    header.mapLength = field16(5);
    header.mapBits = bytes[7];
    header.width = field16(12);
    header.height = field16(14);
    header.bits = bytes[16];
    header.descriptor = bytes[17];
    return true;
}

// The decoder allocates the whole image before it reads a pixel, so a
// header alone could make it take gigabytes. It reads exactly this many
// bytes from an uncompressed file (it skips the colour map's first-entry
// field as bytes); a run-length encoded one needs at least one packet
// byte and one pixel for every 128 pixels.
bool holdsClaimedPixels(const TgaHeader &header, long long fileSize)
{
    const long long pixels = header.width * header.height;
    const long long pixelBytes = (header.bits + 7) / 8;
    long long needed = 18 + header.idLength;
    if (header.mapType != 0)
        needed += header.mapFirst + header.mapLength * ((header.mapBits + 7) / 8);
    if (header.imageType >= 8)
        needed += (pixels + 127) / 128 * (1 + pixelBytes);
    else
        needed += pixels * pixelBytes;
    return fileSize >= needed;
}

// The decoder takes a colour-map index past the end of the map as entry
// 0 without telling, and reads a map whose first entry is not 0 from the
// wrong place. This walk over the pixel data, laid out as the decoder
// reads it, refuses such files. A run-length packet that goes on past the
// last pixel is fine: the decoder stops at the last pixel, as the walk
// does. Kinds the decoder doesn't read pass here and are refused by it.
bool indicesAndPacketsFit(FILE *file, const TgaHeader &header)
{
    const bool indexed = header.mapType != 0;
    const bool encoded = header.imageType >= 8;
    if (!indexed && !encoded)
        return true;
    const long long mapLength = header.mapLength;
    const int pixelBytes = (header.bits + 7) / 8;
    long long start = 18 + header.idLength;
    if (indexed) {
        if (header.mapFirst != 0 || mapLength == 0)
            return false;
        if (header.bits != 8 && header.bits != 16)
            return true;
        start += mapLength * ((header.mapBits + 7) / 8);
    }
    if (pixelBytes < 1 || pixelBytes > 4 || KELMORA_FSEEK(file, start, SEEK_SET) != 0)
        return true;

    FileBytes bytes(file);
    const auto pixelFits = [&] {
        const long long value = bytes.next(pixelBytes);
        return value >= 0 && (!indexed || value < mapLength);
    };
    long long left = header.width * header.height;
    while (left > 0) {
        long count = 1;
        bool repeated = false;
        if (encoded) {
            const long long packet = bytes.next(1);
            if (packet < 0)
                return false;
            count = (packet & 127) + 1;
            repeated = (packet & 128) != 0;
            if (count > left)
                count = long(left);
        }
        for (long i = 0; i < (repeated ? 1 : count); ++i) {
            if (!pixelFits())
                return false;
        }
        left -= count;
    }
    return true;
}

// The decoder ignores the descriptor's right-to-left bit: turn such rows
// round so that they read from the left.
void mirrorRows(unsigned char *pixels, int width, int height, int channels)
{
    const size_t pixel = size_t(channels);
    for (int y = 0; y < height; ++y) {
        unsigned char *left = pixels + size_t(y) * size_t(width) * pixel;
        unsigned char *right = left + (size_t(width) - 1) * pixel;
        for (; left < right; left += pixel, right -= pixel)
            std::swap_ranges(left, left + pixel, right);
    }
}

} // namespace

FrameReader::FrameReader(const char *name)
    : m_file(openUtf8RegularFile(name))
{
    m_openError = m_file ? 0 : errno;
    if (m_file && KELMORA_FSEEK(m_file, 0, SEEK_END) == 0)
        m_size = KELMORA_FTELL(m_file);
    if (m_size < 0)
        m_size = 0;
}

FrameReader::~FrameReader()
{
    close();
}

void FrameReader::close()
{
    if (m_file)
        fclose(m_file);
    m_file = nullptr;
}

bool FrameReader::rewind()
{
    m_position = 0;
    m_decoderBuffer = nullptr;
    m_cutShort = false;
    return m_file && KELMORA_FSEEK(m_file, 0, SEEK_SET) == 0;
}

// The decoder reads through a buffer of its own, which it fills with its
// first read and refills whenever it has used it up; a short fill there
// is the normal end of the file, and it asks again only when it needs
// more. So an empty fill, any short read straight into the image (it
// does that for uncompressed rows and colour maps) and a read error all
// mean the decoder wanted bytes that the file does not have: it would go
// on with zeros or with memory never written, without telling.
int FrameReader::readCallback(void *user, char *data, int size)
{
    auto *reader = static_cast<FrameReader *>(user);
    if (!reader->m_decoderBuffer)
        reader->m_decoderBuffer = data;
    const size_t got = size > 0 ? fread(data, 1, size_t(size), reader->m_file) : 0;
    reader->m_position += (long long)got;
    if ((long long)got < size && (got == 0 || data != reader->m_decoderBuffer))
        reader->m_cutShort = true;
    if (ferror(reader->m_file))
        reader->m_cutShort = true;
    return int(got);
}

void FrameReader::skipCallback(void *user, int count)
{
    auto *reader = static_cast<FrameReader *>(user);
    long long target = reader->m_position + count;
    if (target > reader->m_size) {
        reader->m_cutShort = true;
        target = reader->m_size;
    }
    if (target < 0)
        target = 0;
    if (KELMORA_FSEEK(reader->m_file, target, SEEK_SET) != 0)
        reader->m_cutShort = true;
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
    if (!stbi_info_from_callbacks(&callbacks, this, &w, &h, &c) || m_cutShort)
        return false;
    *width = w;
    *height = h;
    *channels = c;
    return true;
}

unsigned char *FrameReader::readPixels(int *width, int *height, int *channels)
{
    TgaHeader header;
    if (!m_file || !readTgaHeader(m_file, header) || !holdsClaimedPixels(header, m_size)
        || !indicesAndPacketsFit(m_file, header) || !rewind())
        return nullptr;
    const stbi_io_callbacks callbacks = {readCallback, skipCallback, eofCallback};
    int w = 0, h = 0, c = 0;
    decoderOutOfMemory = false;
    unsigned char *pixels = stbi_load_from_callbacks(&callbacks, this, &w, &h, &c, 0);
    m_outOfMemory = decoderOutOfMemory;
    if (pixels && m_cutShort) {
        stbi_image_free(pixels);
        pixels = nullptr;
    }
    if (!pixels)
        return nullptr;
    if (header.descriptor & 0x10)
        mirrorRows(pixels, w, h, c);
    *width = w;
    *height = h;
    *channels = c;
    return pixels;
}

void FrameReader::releaseFrame(unsigned char *pixels)
{
    stbi_image_free(pixels);
}
