#ifndef TGAFIXTURE_H
#define TGAFIXTURE_H

// Makes TGA files for tests, written from the format's description alone,
// and reads images back with ImageMagick as an independent decoder.
//
//     tga::Image picture = tga::pattern(7, 5, 3);
//     tga::Encoded file = tga::encode(picture, {10, 24});    // RLE, 24 bits
//     tga::writeFile(path, file.bytes);                       // whole file
//     tga::writeFile(path, file.bytes, file.pixelStart + 2);  // cut short
//     // a TGA decoder should hand back file.decoded
//     tga::Image decoded = tga::writeFrame(path, picture, {10, 24}); // both at once
//
// Picture types: 1 colour-mapped, 2 true-colour, 3 grey; 9, 10, 11 the
// same run-length encoded (packets never cross a row). What each takes:
//
//     type    channels  bits (pixel field)     mapBits
//     2, 10   3         15, 16, 24 (0 = 24)    -
//     2, 10   4         32 (0 = 32)            -
//     3, 11   1         8 (0 = 8)              -
//     3, 11   2         16 (0 = 16)            -
//     1, 9    1         8 or 16 index          8 (grey map)
//     1, 9    3         8 or 16 index          15, 16, 24
//     1, 9    4         8 or 16 index          32
//
// For colour-mapped types 0 bits is an 8-bit index when the picture has
// at most 256 colours, else a 16-bit one; the map holds each colour once,
// in order of first appearance, from entry 0. 15- and 16-bit colours keep
// the top 5 bits of each channel (16-bit ones set the attribute bit, with
// 1 attribute bit in the descriptor); 32-bit maps and pixels, and 16-bit
// grey, have 8 attribute (alpha) bits.

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QByteArray;
class QString;
class QStringList;

namespace tga {

// Pixels as a TGA decoder hands them over: rows from the top, pixels
// from the left, 8-bit channels interleaved: 1 grey, 2 grey and alpha,
// 3 RGB, 4 RGBA.
struct Image
{
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<unsigned char> pixels;

    const unsigned char *pixel(int x, int y) const;
    unsigned char *pixel(int x, int y);
    bool operator==(const Image &other) const;
    bool operator!=(const Image &other) const { return !(*this == other); }
};

struct Format
{
    Format(int type = 2, int bits = 0, int mapBits = 24, bool topLeft = false, std::string id = {})
        : type(type), bits(bits), mapBits(mapBits), topLeft(topLeft), id(std::move(id))
    {
    }

    int type;      // 1, 2, 3, 9, 10, 11
    int bits;      // bits per pixel (index size for 1 and 9); 0: see the table
    int mapBits;   // colour-map entry size, types 1 and 9 only
    bool topLeft;  // rows stored from the top (descriptor bit 5); else from the bottom
    std::string id; // image ID field, at most 255 bytes
};

// Byte offsets of the 18-byte header's fields.
enum HeaderField {
    IdLength = 0, MapType = 1, ImageType = 2, MapFirst = 3, MapLength = 5, MapBits = 7,
    XOrigin = 8, YOrigin = 10, Width = 12, Height = 14, Bits = 16, Descriptor = 17
};

struct Encoded
{
    std::vector<unsigned char> bytes; // the whole file; empty when the picture doesn't fit the format
    size_t idStart = 18;              // where the image ID begins (the header is bytes 0 to 17)
    size_t mapStart = 18;             // where the colour map begins (= pixelStart without one)
    size_t pixelStart = 18;           // where the pixel data begins; it runs to the end of the file
    std::vector<size_t> packetStarts; // RLE types: where each packet begins, in file order
    Image decoded;                    // what a decoder reads from the file: 15- and 16-bit colours
                                      // widened as v * 255 / 31 (rounded down) into 3 channels
};

Encoded encode(const Image &image, const Format &format);

// An 18-byte header alone (with format.id's length in its first byte),
// for files that claim more than they hold. bits 0 is worked out from
// channels as in the table (8-bit index for colour-mapped types).
std::vector<unsigned char> header(const Format &format, int width, int height, int channels,
                                  int mapLength = 0);

// A picture with runs of equal pixels (every fourth row one colour) and
// varied ones, different for each seed; with colours > 0 it uses at most
// that many different pixel values.
Image pattern(int width, int height, int channels, unsigned seed = 1, int colours = 0);

// Every pixel the same; value holds one byte per channel.
Image solid(int width, int height, const std::vector<unsigned char> &value);

// A frame named in a few words, "<kind> [<width>x<height>]" (4 x 3 when
// no size is given), with the pattern of seed, written to path:
//
//     grey, greyalpha     uncompressed grey, 8 and 16 bits
//     rgb, rgb15, rgba    uncompressed colour, 24, 15 and 32 bits
//     rle                 run-length encoded colour, 24 bits
//     cut, rlecut         rgb and rle, one byte short
//     png                 a PNG file, whatever the path's name
//     header, header32    an 18-byte header alone, 8-bit grey or 32-bit colour
//     missing             no file (path is removed)
//     pipe                a named pipe (Unix)
//     zero, random        a link to /dev/zero or /dev/urandom (Unix)
//
// Returns what a TGA decoder reads from the file (width 0 where it reads
// nothing), or nothing when the words are unknown or the file can't be
// written.
std::optional<Image> writeDescribed(const QString &description, const QString &path, unsigned seed = 1);

// A large RGBA frame of one colour (red 1, green 2, blue 3, alpha 4), in
// run-length packets of 128 pixels written straight out, so that its
// picture is never in memory; width x height must be a multiple of 128.
bool writeLargeFrame(const QString &path, int width, int height);

// Lets whatever waits on the named pipe at path, to read or to write,
// go on (it then finds the pipe empty, or closed).
void releasePipe(const QString &path);

// Encodes the picture in format and writes the file to path. Returns what
// a TGA decoder reads from it: Encoded::decoded; empty (width 0) when the
// picture doesn't fit the format or the file can't be written.
Image writeFrame(const QString &path, const Image &picture, const Format &format);

// Writes bytes to path (replacing the file), or only the first keep of
// them when keep >= 0. False when the file can't be written.
bool writeFile(const QString &path, const std::vector<unsigned char> &bytes, long long keep = -1);
bool writeBytes(const QString &path, const QByteArray &bytes);

// The whole file; empty when it can't be read.
QByteArray fileBytes(const QString &path);

// Every name in folder but . and .., hidden ones, links, pipes and other
// special files among them, sorted by name; empty when there is no folder.
QStringList entries(const QString &folder);

// One row of a table of every kind of TGA picture that stb_image reads.
struct Kind
{
    const char *name;
    Format format;
    int channels;  // channels of the picture to encode
    int colours;   // most colours the format holds (0: any)
};
// Types 1, 2, 3, 9, 10, 11 with every pixel size and map size of the
// table above, bottom-left origin (set format.topLeft for the other).
std::vector<Kind> everyKind();

// ImageMagick's reading of a TGA file, whatever its name, as RGBA (grey
// is spread to R, G and B; no alpha reads 255). Empty (width 0) when
// ImageMagick is missing or refuses the file; error then says why.
Image readWithImageMagick(const QString &path, QString *error = nullptr);

// The same with other independent decoders, for the kinds that
// ImageMagick misreads: it takes 16-bit grey for 5-bit RGB and ignores
// 16-bit colour-map indices. Netpbm's tgatoppm reads 16-bit indices
// (but 16-bit grey as RGB too); Pillow reads 16-bit grey as grey and
// alpha (but no 16-bit indices).
enum class Reader { ImageMagick, Netpbm, Pillow };
Image readWith(Reader reader, const QString &path, QString *error = nullptr);

// The reader that reads files of this format as the table above says
// (format.bits as given; 0 counts as 8).
Reader readerFor(const Format &format);

// The picture as RGBA, the way readWithImageMagick returns pictures.
Image toRgba(const Image &image);

// Where actual first differs from expected by more than tolerance in a
// channel, for a failure message; empty when they agree.
QString firstDifference(const Image &expected, const Image &actual, int tolerance = 0);

} // namespace tga

#endif
