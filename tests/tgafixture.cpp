/*
 * Builds TGA files byte by byte for tests and predicts what a decoder should read from them.
 * encode turns an Image and a Format into the file's bytes, records where its ID, colour map,
 * pixels and RLE packets start, and fills in the image a reader should produce; pattern and solid
 * make the images. writeDescribed makes named frames, including cut-short, header-only, PNG and
 * non-regular ones. readWith runs an outside reader (ImageMagick, Netpbm's tgatoppm or Pillow
 * through python3), parses its Netpbm output and widens it to RGBA for firstDifference to compare.
 */
#include "tgafixture.h"

#include <cstdlib>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cctype>
#include <map>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tga {

namespace {

// Little-endian, low byte first, as the TGA header stores 16-bit fields: 300 becomes 0x2c, 0x01.
void put16(std::vector<unsigned char> &bytes, size_t at, int value)
{
    bytes[at] = (unsigned char)(value & 0xff);
    bytes[at + 1] = (unsigned char)((value >> 8) & 0xff);
}

// Types 1 and 9 carry a colour map, 2 and 10 true colour, 3 and 11 grey; 9 to 11 are the
// run-length forms of 1 to 3.
bool colourMapped(int type) { return type == 1 || type == 9; }
bool greyType(int type) { return type == 3 || type == 11; }
bool validType(int type) { return type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11; }

// Explicit bits win; otherwise a mapped type gets an 8-bit index for up to 256 colours and 16 bits
// above that, and any other type 8 bits a channel, e.g. 24 for RGB.
int naturalBits(const Format &format, int channels, size_t colours)
{
    if (format.bits != 0)
        return format.bits;
    if (colourMapped(format.type))
        return colours <= 256 ? 8 : 16;
    return channels * 8;
}

// Whether a colour of this many channels can be stored in a field of
// this many bits (a pixel, or a colour-map entry when mapped).
bool fits(int type, int bits, int channels)
{
    // Grey takes 8 bits for one channel or 16 for grey+alpha; otherwise 8 bits suit only a mapped
    // one-channel map, 15, 16 and 24 bits three channels and 32 bits four, so RGBA in 24 bits is
    // refused.
    if (greyType(type))
        return (bits == 8 && channels == 1) || (bits == 16 && channels == 2);
    switch (bits) {
    case 8: return colourMapped(type) && channels == 1;
    case 15: case 16: case 24: return channels == 3;
    case 32: return channels == 4;
    default: return false;
    }
}

// The alpha depth the descriptor's low bits claim: 8 for 32-bit colour and 16-bit grey, 1 for
// 16-bit colour, 0 otherwise.
int alphaBits(int type, int colourBits)
{
    if (colourBits == 32 || (greyType(type) && colourBits == 16))
        return 8;
    return colourBits == 16 ? 1 : 0;
}

// 15 and 16 bits of colour are 5 bits for each of red, green and blue;
// 16 bits of grey are grey and alpha.
bool fiveBitColour(int type, int bits)
{
    return !greyType(type) && (bits == 15 || bits == 16);
}

// A colour in the file's byte order: grey, grey+alpha, BGR, BGRA or a
// little-endian 16-bit ARRRRRGGGGGBBBBB.
std::vector<unsigned char> colourBytes(const unsigned char *pixel, int channels, int bits, bool fiveBit)
{
    if (fiveBit) {
        // Keeps the top 5 bits of each channel: red 255, green 0, blue 8 give (31 << 10) | (0 <<
        // 5) | 1 = 0x7c01, in 16 bits 0xfc01, stored as 0x01, 0xfc.
        int value = (pixel[0] >> 3) << 10 | (pixel[1] >> 3) << 5 | (pixel[2] >> 3);
        if (bits == 16)
            value |= 0x8000;
        return {(unsigned char)(value & 0xff), (unsigned char)(value >> 8)};
    }
    // Grey and grey+alpha are stored as they are.
    if (channels < 3)
        return std::vector<unsigned char>(pixel, pixel + channels);
    std::vector<unsigned char> bytes = {pixel[2], pixel[1], pixel[0]};
    if (channels == 4)
        bytes.push_back(pixel[3]);
    return bytes;
}

// What a decoder makes of a colour stored in bits.
void decodedColour(const unsigned char *pixel, int channels, bool fiveBit, unsigned char *out)
{
    if (fiveBit) {
        // Scales 5 bits back to 8: blue 8 keeps 1, giving 1 * 255 / 31 = 8; 255 keeps 31 and gives
        // 255 again.
        for (int c = 0; c < 3; ++c)
            out[c] = (unsigned char)((pixel[c] >> 3) * 255 / 31);
        return;
    }
    for (int c = 0; c < channels; ++c)
        out[c] = pixel[c];
}

// Deterministic mixing of shifts, XORs and multiplications, so one seed always rebuilds the same
// image.
unsigned mix(unsigned value)
{
    value ^= value >> 16;
    value *= 0x7feb352dU;
    value ^= value >> 15;
    value *= 0x846ca68bU;
    value ^= value >> 16;
    return value;
}

} // namespace

const unsigned char *Image::pixel(int x, int y) const
{
    // Row-major and interleaved: pixel (2, 1) of a 4-wide RGB image starts at (1 * 4 + 2) * 3 =
    // byte 18.
    return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
}

unsigned char *Image::pixel(int x, int y)
{
    return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
}

bool Image::operator==(const Image &other) const
{
    return width == other.width && height == other.height && channels == other.channels
        && pixels == other.pixels;
}

// Builds the 18-byte header. Bits default to an 8-bit index for mapped types and to 8 bits a
// channel otherwise; the map's length and entry size are written only for mapped types, and the
// descriptor's alpha bits follow the map entry when mapped, with 0x20 set for a top-left origin.
std::vector<unsigned char> header(const Format &format, int width, int height, int channels,
                                  int mapLength)
{
    std::vector<unsigned char> bytes(18, 0);
    const bool mapped = colourMapped(format.type);
    const int bits = format.bits != 0 ? format.bits : mapped ? 8 : channels * 8;
    bytes[IdLength] = (unsigned char)format.id.size();
    bytes[MapType] = mapped ? 1 : 0;
    bytes[ImageType] = (unsigned char)format.type;
    put16(bytes, MapLength, mapped ? mapLength : 0);
    bytes[MapBits] = (unsigned char)(mapped ? format.mapBits : 0);
    put16(bytes, Width, width);
    put16(bytes, Height, height);
    bytes[Bits] = (unsigned char)bits;
    bytes[Descriptor] = (unsigned char)(alphaBits(format.type, mapped ? format.mapBits : bits)
                                        | (format.topLeft ? 0x20 : 0));
    return bytes;
}

Encoded encode(const Image &image, const Format &format)
{
    Encoded result;
    const int w = image.width, h = image.height, k = image.channels;
    // Any input that cannot be stored gives a result with no bytes, which writeFrame and
    // writeDescribed treat as failure.
    if (!validType(format.type) || w < 1 || h < 1 || w > 65535 || h > 65535 || k < 1 || k > 4
        || image.pixels.size() != size_t(w) * size_t(h) * size_t(k) || format.id.size() > 255)
        return result;
    const bool mapped = colourMapped(format.type);
    // For mapped types the colour itself lives in the map, so its size is the map entry's, not the
    // index's.
    const int colourBits = mapped ? format.mapBits : naturalBits(format, k, 0);
    if (!fits(format.type, colourBits, k))
        return result;
    const bool fiveBit = fiveBitColour(format.type, colourBits);

    // Each pixel as the bytes of its colour, and for mapped types the map.
    std::vector<std::vector<unsigned char>> colours;
    // indexOf numbers colours in order of first appearance, scanning rows from the top, so the
    // first pixel's colour is always entry 0.
    std::vector<std::vector<unsigned char>> fields(size_t(w) * size_t(h));
    std::map<std::vector<unsigned char>, int> indexOf;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::vector<unsigned char> colour = colourBytes(image.pixel(x, y), k, colourBits, fiveBit);
            if (mapped) {
                auto found = indexOf.find(colour);
                if (found == indexOf.end()) {
                    found = indexOf.emplace(colour, int(colours.size())).first;
                    colours.push_back(colour);
                }
                // Each index is kept as two little-endian bytes and trimmed to bits / 8 below once
                // the index size is known.
                fields[size_t(y) * size_t(w) + size_t(x)] = {(unsigned char)found->second,
                                                             (unsigned char)(found->second >> 8)};
            } else {
                fields[size_t(y) * size_t(w) + size_t(x)] = colour;
            }
        }
    }
    // Mapped with bits 0: 200 colours give an 8-bit index, 300 a 16-bit one.
    const int bits = mapped ? naturalBits(format, k, colours.size()) : colourBits;
    if (mapped) {
        // An index size must be 8 or 16 bits and hold every colour: an 8-bit index refuses a 257th
        // colour.
        if ((bits != 8 && bits != 16) || colours.size() > (bits == 8 ? 256u : 65535u))
            return result;
        for (auto &field : fields)
            field.resize(bits / 8);
    }

    std::vector<unsigned char> &out = result.bytes;
    out = header(format, w, h, k, int(colours.size()));
    // header() took an 8-bit index for mapped types given no bits; the size chosen above replaces
    // it.
    out[Bits] = (unsigned char)bits;
    result.idStart = out.size();
    out.insert(out.end(), format.id.begin(), format.id.end());
    result.mapStart = out.size();
    for (const auto &colour : colours)
        out.insert(out.end(), colour.begin(), colour.end());
    result.pixelStart = out.size();

    const bool rle = format.type >= 9;
    for (int row = 0; row < h; ++row) {
        // Rows go bottom-up unless the origin is top-left, matching the descriptor bit.
        const int y = format.topLeft ? row : h - 1 - row;
        const auto *line = &fields[size_t(y) * size_t(w)];
        if (!rle) {
            for (int x = 0; x < w; ++x)
                out.insert(out.end(), line[x].begin(), line[x].end());
            continue;
        }
        int x = 0;
        while (x < w) {
            int run = 1;
            // Packets never cross a row. A run packet covers 2 to 128 equal fields under the
            // header 0x80 | (count - 1): fields A A A B give 0x82 A, then a raw packet for B.
            while (x + run < w && run < 128 && line[x + run] == line[x])
                ++run;
            // Offset within bytes of each packet's header byte.
            result.packetStarts.push_back(out.size());
            if (run >= 2) {
                out.push_back((unsigned char)(0x80 | (run - 1)));
                out.insert(out.end(), line[x].begin(), line[x].end());
                x += run;
                continue;
            }
            int count = 1;
            // A raw packet stops before two equal neighbours so that they start a run: A B C C
            // gives 0x01 A B, then 0x81 C.
            while (x + count < w && count < 128
                   && !(x + count + 1 < w && line[x + count] == line[x + count + 1]))
                ++count;
            out.push_back((unsigned char)(count - 1));
            for (int i = 0; i < count; ++i)
                out.insert(out.end(), line[x + i].begin(), line[x + i].end());
            x += count;
        }
    }

    Image &decoded = result.decoded;
    decoded.width = w;
    decoded.height = h;
    // The expected image: 15- and 16-bit colours come back as 3 channels, each rounded to 5 bits;
    // everything else matches the input.
    decoded.channels = fiveBit ? 3 : k;
    decoded.pixels.resize(size_t(w) * size_t(h) * size_t(decoded.channels));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            decodedColour(image.pixel(x, y), k, fiveBit, decoded.pixel(x, y));
    return result;
}

Image pattern(int width, int height, int channels, unsigned seed, int colours)
{
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.resize(size_t(width) * size_t(height) * size_t(channels));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Whole rows of one colour, and runs of three in the others.
            unsigned index = unsigned(y) * unsigned(width);
            // Rows with y % 4 == 0 share one index, y * width; in the others x = 4, 5 and 6 (and
            // 11, 12, 13, and so on) share the index of the first, giving runs of three.
            if (y % 4 != 0)
                index += unsigned(x - (x % 7 >= 5 ? x % 7 - 4 : 0));
            // colours above 0 caps the distinct indices; 256 keeps a pattern within an 8-bit
            // colour map.
            if (colours > 0)
                index %= unsigned(colours);
            // Each byte comes from mix of seed, index and channel, so equal indices give equal
            // colours.
            for (int c = 0; c < channels; ++c)
                image.pixel(x, y)[c] = (unsigned char)(mix(seed * 0x9e3779b9U + index * 4 + unsigned(c)) >> 7);
        }
    }
    return image;
}

Image solid(int width, int height, const std::vector<unsigned char> &value)
{
    Image image;
    image.width = width;
    image.height = height;
    image.channels = int(value.size());
    // Plain int product; value's size sets the channel count.
    for (int i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), value.begin(), value.end());
    return image;
}

// Returns what a reader should decode from the file written, or an empty Image when it could not
// be encoded or written.
Image writeFrame(const QString &path, const Image &picture, const Format &format)
{
    const Encoded file = encode(picture, format);
    if (file.bytes.empty() || !writeFile(path, file.bytes))
        return Image();
    return file.decoded;
}

bool writeFile(const QString &path, const std::vector<unsigned char> &bytes, long long keep)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // keep from 0 up to below the size writes only the first keep bytes, so size - 1 cuts off the
    // last byte; any other keep writes all.
    const qint64 size = keep >= 0 && keep < (long long)bytes.size() ? qint64(keep) : qint64(bytes.size());
    const bool written = file.write(reinterpret_cast<const char *>(bytes.data()), size) == size;
    file.close();
    // close() flushes, so a failed flush shows in error() only after it.
    return written && file.error() == QFileDevice::NoError;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entries(const QString &folder)
{
    // Every entry including hidden and system ones, without . and .., in name order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

std::optional<Image> writeDescribed(const QString &description, const QString &path, unsigned seed)
{
    // A description is a kind and an optional WxH size defaulting to 4x3, e.g. "rle 16x8"; a third
    // word or a size without exactly one x is refused.
    const QStringList words = description.split(QLatin1Char(' '));
    const QStringList size = words.value(1, QStringLiteral("4x3")).split(QLatin1Char('x'));
    if (words.size() > 2 || size.size() != 2)
        return std::nullopt;
    const QString kind = words[0];
    const int width = size[0].toInt(), height = size[1].toInt();
    // Cleared first so that every kind, "missing" included, starts from no file.
    QFile::remove(path);

    struct Encoding
    {
        const char *kind;
        int type, bits, channels;
        bool cut;
    };
    static const Encoding encodings[] = {
        {"grey", 3, 8, 1, false}, {"greyalpha", 3, 16, 2, false}, {"rgb", 2, 24, 3, false},
        {"rgb15", 2, 15, 3, false}, {"rgba", 2, 32, 4, false}, {"rle", 10, 24, 3, false},
        {"cut", 2, 24, 3, true}, {"rlecut", 10, 24, 3, true},
    };
    for (const Encoding &encoding : encodings) {
        if (kind != QLatin1String(encoding.kind))
            continue;
        const Encoded file = encode(pattern(width, height, encoding.channels, seed),
                                    Format(encoding.type, encoding.bits));
        // Cut kinds drop the last byte and return an empty Image: the file is written, but no
        // image is expected from it.
        const long long keep = encoding.cut ? (long long)file.bytes.size() - 1 : -1;
        if (file.bytes.empty() || !writeFile(path, file.bytes, keep))
            return std::nullopt;
        return encoding.cut ? Image() : file.decoded;
    }
    if (kind == QLatin1String("png")) {
        const Image picture = pattern(width, height, 3, seed);
        const QImage image(picture.pixels.data(), width, height, width * 3, QImage::Format_RGB888);
        // Kinds written but with nothing to compare return an empty Image; nullopt means the file
        // could not be made.
        return image.save(path, "PNG") ? std::optional<Image>(Image()) : std::nullopt;
    }
    if (kind == QLatin1String("header") || kind == QLatin1String("header32")) {
        const bool grey = kind == QLatin1String("header");
        // Only the 18 header bytes, with no pixel data after them.
        const std::vector<unsigned char> bytes =
            header(Format(grey ? 3 : 2, grey ? 8 : 32), width, height, grey ? 1 : 4);
        return writeFile(path, bytes) ? std::optional<Image>(Image()) : std::nullopt;
    }
    // Since path was removed above, this holds unless the removal failed.
    if (kind == QLatin1String("missing") && !QFile::exists(path))
        return Image();
#if defined(Q_OS_UNIX)
    // Unix only: a FIFO, and symbolic links to /dev/zero or /dev/urandom, which have no end.
    if (kind == QLatin1String("pipe"))
        return mkfifo(QFile::encodeName(path).constData(), 0644) == 0 ? std::optional<Image>(Image()) : std::nullopt;
    if (kind == QLatin1String("zero") || kind == QLatin1String("random"))
        return QFile::link(kind == QLatin1String("zero") ? QStringLiteral("/dev/zero") : QStringLiteral("/dev/urandom"),
                           path)
            ? std::optional<Image>(Image())
            : std::nullopt;
#endif
    return std::nullopt;
}

bool writeLargeFrame(const QString &path, int width, int height)
{
    QFile file(path);
    // Each packet covers 128 pixels, so the pixel count must be a multiple of 128: 256 x 256 makes
    // 512 packets of 5 bytes after the header.
    if ((long long)width * height % 128 != 0 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const std::vector<unsigned char> head = header(Format(10, 32), width, height, 4);
    bool written = file.write(reinterpret_cast<const char *>(head.data()), qint64(head.size())) == 18;
    // Header byte 0xff is a run of 128 pixels, followed by one 4-byte colour.
    const char packet[] = {char(0xff), 3, 2, 1, 4};
    for (long long left = (long long)width * height; written && left > 0; left -= 128)
        written = file.write(packet, sizeof packet) == sizeof packet;
    return written;
}

void releasePipe(const QString &path)
{
#if defined(Q_OS_UNIX)
    const QByteArray name = QFile::encodeName(path);
    // Opens the FIFO once for each direction without blocking and closes it at once, so that an
    // open waiting on the other end can return; failed opens are ignored.
    for (const int mode : {O_RDONLY, O_WRONLY}) {
        const int descriptor = ::open(name.constData(), mode | O_NONBLOCK);
        if (descriptor >= 0)
            ::close(descriptor);
    }
#else
    Q_UNUSED(path);
#endif
}

// Each kind pairs a label with a Format of type, bits and, for mapped types, map entry bits, plus
// a channel count and a colour cap: 256 for an 8-bit index, 0 for none.
std::vector<Kind> everyKind()
{
    std::vector<Kind> kinds;
    for (const int type : {2, 10}) {
        const bool rle = type == 10;
        kinds.push_back({rle ? "type 10, 15 bits" : "type 2, 15 bits", {type, 15}, 3, 0});
        kinds.push_back({rle ? "type 10, 16 bits" : "type 2, 16 bits", {type, 16}, 3, 0});
        kinds.push_back({rle ? "type 10, 24 bits" : "type 2, 24 bits", {type, 24}, 3, 0});
        kinds.push_back({rle ? "type 10, 32 bits" : "type 2, 32 bits", {type, 32}, 4, 0});
    }
    for (const int type : {3, 11}) {
        const bool rle = type == 11;
        kinds.push_back({rle ? "type 11, 8 bits" : "type 3, 8 bits", {type, 8}, 1, 0});
        kinds.push_back({rle ? "type 11, 16 bits" : "type 3, 16 bits", {type, 16}, 2, 0});
    }
    for (const int type : {1, 9}) {
        const bool rle = type == 9;
        kinds.push_back({rle ? "type 9, 8-bit index, 8-bit map" : "type 1, 8-bit index, 8-bit map", {type, 8, 8}, 1, 256});
        kinds.push_back({rle ? "type 9, 8-bit index, 15-bit map" : "type 1, 8-bit index, 15-bit map", {type, 8, 15}, 3, 256});
        kinds.push_back({rle ? "type 9, 8-bit index, 16-bit map" : "type 1, 8-bit index, 16-bit map", {type, 8, 16}, 3, 256});
        kinds.push_back({rle ? "type 9, 8-bit index, 24-bit map" : "type 1, 8-bit index, 24-bit map", {type, 8, 24}, 3, 256});
        kinds.push_back({rle ? "type 9, 8-bit index, 32-bit map" : "type 1, 8-bit index, 32-bit map", {type, 8, 32}, 4, 256});
        kinds.push_back({rle ? "type 9, 16-bit index, 15-bit map" : "type 1, 16-bit index, 15-bit map", {type, 16, 15}, 3, 0});
        kinds.push_back({rle ? "type 9, 16-bit index, 24-bit map" : "type 1, 16-bit index, 24-bit map", {type, 16, 24}, 3, 0});
        kinds.push_back({rle ? "type 9, 16-bit index, 32-bit map" : "type 1, 16-bit index, 32-bit map", {type, 16, 32}, 4, 0});
    }
    return kinds;
}

Image toRgba(const Image &image)
{
    Image rgba;
    rgba.width = image.width;
    rgba.height = image.height;
    rgba.channels = 4;
    rgba.pixels.reserve(size_t(image.width) * size_t(image.height) * 4);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const unsigned char *p = image.pixel(x, y);
            // Grey is copied into red, green and blue, and missing alpha becomes 255: grey+alpha
            // (90, 200) gives (90, 90, 90, 200).
            const bool grey = image.channels < 3;
            const bool alpha = image.channels == 2 || image.channels == 4;
            rgba.pixels.push_back(p[0]);
            rgba.pixels.push_back(grey ? p[0] : p[1]);
            rgba.pixels.push_back(grey ? p[0] : p[2]);
            rgba.pixels.push_back(alpha ? p[image.channels - 1] : 255);
        }
    }
    return rgba;
}

namespace {

Image failed(QString *error, const QString &why)
{
    // error may be null when the caller needs no reason.
    if (error)
        *error = why;
    return Image();
}

// The program's path, preferring the distribution's own copy.
QString program(const QString &name)
{
    // /usr/bin first, then PATH.
    const QString installed = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/bin")});
    return installed.isEmpty() ? QStandardPaths::findExecutable(name) : installed;
}

bool run(const QString &name, const QStringList &arguments, QByteArray *output, QString *error)
{
    const QString path = program(name);
    if (path.isEmpty()) {
        *error = name + QStringLiteral(" is not installed");
        return false;
    }
    QProcess process;
    process.start(path, arguments);
    // A program that runs over 30 s, crashes or exits nonzero fails, with its standard error as
    // the reason.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = name + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    *output = process.readAllStandardOutput();
    return true;
}

// A binary PPM or PGM image (maxval up to 255, scaled to 255) or PAM
// image (maxval 255).
bool parseNetpbm(const QByteArray &data, Image &image)
{
    // PAM: the WIDTH, HEIGHT, DEPTH and MAXVAL lines before ENDHDR are read, and only maxval 255
    // is accepted, so pixels are copied as they are.
    if (data.startsWith("P7\n")) {
        const QByteArray end("ENDHDR\n");
        const int headerEnd = data.indexOf(end);
        if (headerEnd < 0)
            return false;
        int maxval = 0;
        for (const QByteArray &line : data.left(headerEnd).split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() < 2)
                continue;
            if (words[0] == "WIDTH")
                image.width = words[1].toInt();
            else if (words[0] == "HEIGHT")
                image.height = words[1].toInt();
            else if (words[0] == "DEPTH")
                image.channels = words[1].toInt();
            else if (words[0] == "MAXVAL")
                maxval = words[1].toInt();
        }
        const size_t start = size_t(headerEnd) + size_t(end.size());
        const size_t size = size_t(image.width) * size_t(image.height) * size_t(image.channels);
        if (maxval != 255 || image.channels < 1 || image.channels > 4 || size_t(data.size()) < start + size)
            return false;
        image.pixels.assign(data.constData() + start, data.constData() + start + size);
        return true;
    }
    if (!data.startsWith("P6") && !data.startsWith("P5"))
        return false;
    // P6 is RGB, P5 grey.
    image.channels = data[1] == '6' ? 3 : 1;
    // Width, height and maxval, separated by white space and comments,
    // then one white-space byte before the pixels.
    int numbers[3] = {0, 0, 0};
    int at = 2;
    for (int &number : numbers) {
        // Skips white space, and # comments up to the end of their line, before each number.
        while (at < data.size() && (std::isspace((unsigned char)data[at]) || data[at] == '#')) {
            if (data[at] == '#')
                while (at < data.size() && data[at] != '\n')
                    ++at;
            else
                ++at;
        }
        while (at < data.size() && std::isdigit((unsigned char)data[at]))
            number = number * 10 + (data[at++] - '0');
    }
    // Steps over the single white-space byte that ends the header.
    ++at;
    image.width = numbers[0];
    image.height = numbers[1];
    const int maxval = numbers[2];
    const size_t size = size_t(image.width) * size_t(image.height) * size_t(image.channels);
    if (maxval < 1 || maxval > 255 || size_t(data.size()) < size_t(at) + size)
        return false;
    image.pixels.assign(data.constData() + at, data.constData() + at + size);
    // Rounds to 0-255: with maxval 15, 7 becomes (7 * 255 + 7) / 15 = 119.
    for (unsigned char &value : image.pixels)
        value = (unsigned char)((value * 255 + maxval / 2) / maxval);
    return true;
}

// The alpha bits that the file's descriptor byte claims.
int claimedAlphaBits(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray header = file.read(18);
    // The descriptor's low four bits; 0 when the file is shorter than a header.
    return header.size() == 18 ? header[Descriptor] & 0x0f : 0;
}

} // namespace

Image readWith(Reader reader, const QString &path, QString *error)
{
    QString why;
    QByteArray output;
    Image image;
    switch (reader) {
    // convert if installed, else magick; asked for 8-bit PAM on standard output, which is parsed
    // and widened to RGBA.
    case Reader::ImageMagick: {
        // It marks the origin rather than turning the rows; -auto-orient turns them.
        const QString name = program(QStringLiteral("convert")).isEmpty() ? QStringLiteral("magick")
                                                                           : QStringLiteral("convert");
        if (!run(name, {QStringLiteral("tga:") + path, QStringLiteral("-auto-orient"), QStringLiteral("-depth"),
                        QStringLiteral("8"), QStringLiteral("pam:-")},
                 &output, &why))
            return failed(error, why);
        if (!parseNetpbm(output, image))
            return failed(error, QStringLiteral("convert wrote an unexpected image"));
        return toRgba(image);
    }
    case Reader::Netpbm: {
        // The alpha plane goes to a file of its own; it is all 0 for a
        // file without alpha bits.
        QTemporaryFile alphaFile;
        if (!alphaFile.open())
            return failed(error, QStringLiteral("no temporary file for the alpha plane"));
        alphaFile.close();
        if (!run(QStringLiteral("tgatoppm"), {QStringLiteral("-alphaout=") + alphaFile.fileName(), path},
                 &output, &why))
            return failed(error, why);
        if (!parseNetpbm(output, image) || image.channels != 3)
            return failed(error, QStringLiteral("tgatoppm wrote an unexpected image"));
        Image rgba = toRgba(image);
        // Without claimed alpha bits the alpha plane is not read and toRgba's 255 stays.
        if (claimedAlphaBits(path) != 0) {
            Image alpha;
            if (!alphaFile.open() || !parseNetpbm(alphaFile.readAll(), alpha) || alpha.channels != 1
                || alpha.width != image.width || alpha.height != image.height)
                return failed(error, QStringLiteral("tgatoppm wrote an unexpected alpha plane"));
            // Alpha pixel i goes to the fourth byte of RGBA pixel i.
            for (size_t i = 0; i < alpha.pixels.size(); ++i)
                rgba.pixels[i * 4 + 3] = alpha.pixels[i];
        }
        return rgba;
    }
    case Reader::Pillow: {
        // The script converts to RGBA and writes it as a PAM with maxval 255, so parseNetpbm reads
        // it like the other readers' output.
        const QString script = QStringLiteral(
            "import sys\n"
            "from PIL import Image\n"
            "image = Image.open(sys.argv[1], formats=['TGA']).convert('RGBA')\n"
            "sys.stdout.buffer.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nENDHDR\\n' % image.size)\n"
            "sys.stdout.buffer.write(image.tobytes())\n");
        if (!run(QStringLiteral("python3"), {QStringLiteral("-c"), script, path}, &output, &why))
            return failed(error, why);
        if (!parseNetpbm(output, image) || image.channels != 4)
            return failed(error, QStringLiteral("Pillow wrote an unexpected image"));
        return image;
    }
    }
    // Reached only for a value outside the enum.
    return failed(error, QStringLiteral("no such reader"));
}

Image readWithImageMagick(const QString &path, QString *error)
{
    return readWith(Reader::ImageMagick, path, error);
}

// 16-bit grey goes to Pillow, 16-bit-index mapped files to tgatoppm, everything else to
// ImageMagick.
Reader readerFor(const Format &format)
{
    if (greyType(format.type) && format.bits == 16)
        return Reader::Pillow;
    if (colourMapped(format.type) && format.bits == 16)
        return Reader::Netpbm;
    return Reader::ImageMagick;
}

QString firstDifference(const Image &expected, const Image &actual, int tolerance)
{
    // A size or channel mismatch is reported before any pixel.
    if (expected.width != actual.width || expected.height != actual.height
        || expected.channels != actual.channels)
        return QStringLiteral("%1 x %2 x %3, expected %4 x %5 x %6")
            .arg(actual.width).arg(actual.height).arg(actual.channels)
            .arg(expected.width).arg(expected.height).arg(expected.channels);
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            for (int c = 0; c < expected.channels; ++c) {
                const int e = expected.pixel(x, y)[c], a = actual.pixel(x, y)[c];
                // Scans rows from the top and stops at the first channel off by more than
                // tolerance: with tolerance 2 and expected 100, an actual 103 is reported, 102 is
                // not.
                if (std::abs(e - a) > tolerance)
                    return QStringLiteral("pixel (%1, %2) channel %3 is %4, expected %5")
                        .arg(x).arg(y).arg(c).arg(a).arg(e);
            }
    // Empty means every channel is within tolerance.
    return QString();
}

} // namespace tga
