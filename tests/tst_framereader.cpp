/*
 * Tests FrameReader, which opens a named TGA file, reports its width, height and channel count,
 * and hands out a decoded pixel buffer that the caller frees with FrameReader::releaseFrame. Most
 * tests build a file with the tga fixture helpers, which give both the bytes and the image those
 * bytes should decode to. readFrame then drives a reader as the sheet assembly does, header first
 * and then pixels, and gathers the outcome in a Reading for comparison. The cases cover every
 * image kind, files cut short or patched, headers far larger than the data, trailing bytes, files
 * that are not regular, rows stored from the right, and non-ASCII names. Any refusal must leave
 * the caller's output integers at the Untouched marker.
 */
#include "framereader.h"

#include "tgafixture.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#endif

Q_DECLARE_METATYPE(tga::Format)

namespace {

// Stored in every output integer before a call; a negative value that no width, height or channel
// count can take, so a refused call is seen to have left it in place.
const int Untouched = -7;

// What FrameReader makes of a file, read as the sheet assembly reads it:
// the header first, then the pixels.
struct Reading
{
    // What readHeader returned.
    bool header = false;
    // Filled by readHeader; they still hold Untouched if it refused without writing.
    int width = Untouched, height = Untouched, channels = Untouched;
    // Set when readPixels returned a buffer.
    bool pixels = false;
    // A copy of the pixels, so the reader's buffer can be released at once.
    tga::Image image;
    bool refusalLeftValues = true; // readPixels left its three values alone when refusing
    // The error the reader recorded when it opened the file; 0 if it opened or was not a file.
    int openError = 0;
};

// Builds one reader per call and asks it for the header and then the pixels, in the order the
// sheet assembly uses, so a test sees both answers for the same file.
Reading readFrame(const QString &path)
{
    Reading reading;
    // The path goes to the reader as UTF-8 bytes; readsANonAsciiName relies on this.
    const QByteArray name = path.toUtf8();
    FrameReader reader(name.constData());
    // Read right after construction, before any read can change it.
    reading.openError = reader.openError();
    // The header's outputs go straight into the Reading, so a refusal that writes nothing leaves
    // Untouched there for the tests to compare.
    reading.header = reader.readHeader(&reading.width, &reading.height, &reading.channels);
    // Separate outputs for readPixels, so the values the header reported can't hide whether the
    // pixel call wrote anything.
    int w = Untouched, h = Untouched, c = Untouched;
    unsigned char *pixels = reader.readPixels(&w, &h, &c);
    if (pixels) {
        reading.pixels = true;
        reading.image.width = w;
        reading.image.height = h;
        reading.image.channels = c;
        // The byte count is computed in size_t, so large sizes don't overflow int; for 40 x 30 x 4
        // it is 4800 bytes.
        reading.image.pixels.assign(pixels, pixels + size_t(w) * size_t(h) * size_t(c));
        // The buffer goes back through the reader's own release function once the copy is made.
        FrameReader::releaseFrame(pixels);
    } else {
        // On refusal, readPixels must not have written any of its three outputs.
        reading.refusalLeftValues = w == Untouched && h == Untouched && c == Untouched;
    }
    return reading;
}

// The most memory the process has held so far, in kilobytes; 0 where
// it can't be told.
long peakKilobytes()
{
#if defined(Q_OS_LINUX)
    // On Linux ru_maxrss is the peak resident size in kilobytes.
    rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        return usage.ru_maxrss;
#endif
    // Elsewhere both readings are 0, so their difference is 0 and the memory check in
    // reportsAHugeHeaderButReadsNoPixels always passes.
    return 0;
}

// A picture whose run-length encoding, rows from the top, starts with a
// run packet of 13 pixels (the solid top row) and then a raw packet of 4.
const int PacketWidth = 13;
// The height of the picture the comment above describes; the cut tests rely on its first two
// packets.
const int PacketHeight = 7;

} // namespace

// Slots run in the order declared; each takes its rows from the matching _data slot.
class TestFrameReader : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryKind_data();
    void readsEveryKind();
    void readsExtremeValues_data();
    void readsExtremeValues();
    void readsAgainFromTheStart();
    void readsTgaContentWhateverTheName_data();
    void readsTgaContentWhateverTheName();
    void refusesFilesCutShort_data();
    void refusesFilesCutShort();
    void refusesEveryShorterFile_data();
    void refusesEveryShorterFile();
    void acceptsBytesAfterThePixels_data();
    void acceptsBytesAfterThePixels();
    void refusesWhatTheDecoderWouldMisread_data();
    void refusesWhatTheDecoderWouldMisread();
    void reportsAHugeHeaderButReadsNoPixels_data();
    void reportsAHugeHeaderButReadsNoPixels();
    void opensOnlyRegularFiles_data();
    void opensOnlyRegularFiles();
    void readsPacketsPastTheLastPixel_data();
    void readsPacketsPastTheLastPixel();
    void mirrorsRowsStoredFromTheRight_data();
    void mirrorsRowsStoredFromTheRight();
    void readsANonAsciiName();

private:
    // One folder shared by all the slots; they reuse fixed file names inside it, so each test
    // overwrites what an earlier one left there.
    QTemporaryDir m_dir;
};

void TestFrameReader::readsEveryKind_data()
{
    QTest::addColumn<tga::Format>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("colours");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // Three rows for each kind the fixture lists: bottom-left, top-left with an image ID, and a
    // single pixel.
    for (const tga::Kind &kind : tga::everyKind()) {
        tga::Format format = kind.format;
        // 150 pixels wide: packets of 128 pixels, more than 256 colours
        // for 16-bit indices, and rows crossing the decoder's buffer.
        QTest::newRow(qPrintable(QStringLiteral("%1, bottom-left").arg(QLatin1String(kind.name))))
            << format << kind.channels << kind.colours << 150 << 5;
        format.topLeft = true;
        // A 200-byte ID, which the reader has to skip before the colour map and the pixels.
        format.id = std::string(200, 'i');
        QTest::newRow(qPrintable(QStringLiteral("%1, top-left, ID").arg(QLatin1String(kind.name))))
            << format << kind.channels << kind.colours << 13 << 7;
        // The one-pixel row keeps top-left order but has no ID.
        format.id.clear();
        QTest::newRow(qPrintable(QStringLiteral("%1, one pixel").arg(QLatin1String(kind.name))))
            << format << kind.channels << kind.colours << 1 << 1;
    }
}

void TestFrameReader::readsEveryKind()
{
    QFETCH(tga::Format, format);
    QFETCH(int, channels);
    QFETCH(int, colours);
    QFETCH(int, width);
    QFETCH(int, height);

    const QString path = m_dir.filePath(QStringLiteral("kind.tga"));
    // writeFrame writes the file and returns the image the written bytes decode to; a width of 0
    // means it failed.
    const tga::Image decoded = tga::writeFrame(path, tga::pattern(width, height, channels, 3, colours), format);
    QVERIFY(decoded.width > 0);

    const Reading reading = readFrame(path);
    QVERIFY(reading.header);
    QCOMPARE(reading.width, width);
    QCOMPARE(reading.height, height);
    // Compared with the decoded image's channel count rather than the requested one, since the
    // decoding sets how many channels come back.
    QCOMPARE(reading.channels, decoded.channels);
    QVERIFY(reading.pixels);
    // firstDifference returns an empty string when the images match, and otherwise text naming
    // where they differ, shown on failure.
    const QString difference = tga::firstDifference(decoded, reading.image);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestFrameReader::readsExtremeValues_data()
{
    QTest::addColumn<tga::Format>("format");
    QTest::addColumn<int>("value");

    // Each format is tried with every byte at 0 and again at 0xff.
    for (const int value : {0x00, 0xff}) {
        const QString suffix = value ? QStringLiteral(", all 0xff") : QStringLiteral(", all 0");
        QTest::newRow(qPrintable(QStringLiteral("raw, 32 bits") + suffix)) << tga::Format(2, 32) << value;
        QTest::newRow(qPrintable(QStringLiteral("RLE, 32 bits") + suffix)) << tga::Format(10, 32) << value;
        QTest::newRow(qPrintable(QStringLiteral("RLE, grey and alpha") + suffix)) << tga::Format(11, 16) << value;
        // Colour-mapped RLE with 16-bit indices into 32-bit entries, so the indices themselves are
        // all zero or all 0xff.
        QTest::newRow(qPrintable(QStringLiteral("RLE, 16-bit index, 32-bit map") + suffix))
            << tga::Format(9, 16, 32) << value;
    }
}

// Pixels of all ones are pixels, not the end of the file.
void TestFrameReader::readsExtremeValues()
{
    QFETCH(tga::Format, format);
    QFETCH(int, value);

    // The grey-and-alpha type (11) has two channels; the other rows use four.
    const int channels = format.type == 11 ? 2 : 4;
    tga::Image picture = tga::solid(9, 4, std::vector<unsigned char>(size_t(channels), (unsigned char)value));
    picture.pixel(3, 1)[0] = 0x7f; // a raw packet too
    const QString path = m_dir.filePath(QStringLiteral("extreme.tga"));
    const tga::Image decoded = tga::writeFrame(path, picture, format);
    QVERIFY(decoded.width > 0);
    const Reading reading = readFrame(path);
    QVERIFY(reading.pixels);
    // The whole image must match, with no pixel lost to an all-0xff value.
    QVERIFY(reading.image == decoded);
}

// Each read starts at the beginning of the file, whatever came before.
void TestFrameReader::readsAgainFromTheStart()
{
    // The RLE file needs several packets, so a second read that started mid-file would decode
    // wrong.
    const QString path = m_dir.filePath(QStringLiteral("again.tga"));
    const tga::Image decoded = tga::writeFrame(path, tga::pattern(40, 30, 4), tga::Format(10, 32));
    QVERIFY(decoded.width > 0);
    FrameReader reader(path.toUtf8().constData());
    // Two rounds on the same reader: pixels, then header. The second round's pixels come after a
    // header read and a full pixel read, and must still match from the start.
    for (int round = 0; round < 2; ++round) {
        int w = 0, h = 0, c = 0;
        unsigned char *pixels = reader.readPixels(&w, &h, &c);
        QVERIFY(pixels);
        tga::Image image;
        image.width = w;
        image.height = h;
        image.channels = c;
        image.pixels.assign(pixels, pixels + size_t(w) * size_t(h) * size_t(c));
        FrameReader::releaseFrame(pixels);
        QVERIFY(image == decoded);
        QVERIFY(reader.readHeader(&w, &h, &c));
        QCOMPARE(w, 40);
    }
}

void TestFrameReader::readsTgaContentWhateverTheName_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");

    // Only the content decides; rows with other extensions or no extension must still be read.
    QTest::newRow("TGA named .tga") << "TGA" << "frame.tga" << true;
    QTest::newRow("TGA named .png") << "TGA" << "frame.png" << true;
    QTest::newRow("TGA named .TGA") << "TGA" << "FRAME.TGA" << true;
    QTest::newRow("TGA without extension") << "TGA" << "frame" << true;
    QTest::newRow("PNG named .tga") << "PNG" << "frame.tga" << false;
    QTest::newRow("BMP named .tga") << "BMP" << "frame.tga" << false;
    QTest::newRow("PPM named .tga") << "PPM" << "frame.tga" << false;
    // The last two rows give a short text and an empty file, neither of which holds a whole
    // header.
    QTest::newRow("text named .tga") << "text" << "frame.tga" << false;
    QTest::newRow("empty file named .tga") << "empty" << "frame.tga" << false;
}

void TestFrameReader::readsTgaContentWhateverTheName()
{
    QFETCH(QString, content);
    QFETCH(QString, name);
    QFETCH(bool, accepted);

    const QString path = m_dir.filePath(name);
    // The folder is shared and names repeat across rows, so an earlier file is removed before the
    // new one is written.
    QFile::remove(path);
    const tga::Image picture = tga::pattern(6, 4, 3);
    tga::Encoded file = tga::encode(picture, tga::Format(2, 24));
    if (content == QLatin1String("TGA")) {
        QVERIFY(tga::writeFile(path, file.bytes));
    } else if (content == QLatin1String("text")) {
        QVERIFY(tga::writeFile(path, {'H', 'e', 'l', 'l', 'o', ',', ' ', 'f', 'r', 'a', 'm', 'e', '\n'}));
    } else if (content == QLatin1String("empty")) {
        QVERIFY(tga::writeFile(path, {}));
    } else {
        // Wraps the picture's bytes with a stride of width times 3 for QImage to save; the content
        // string ("PNG", "BMP", "PPM") names the format to save in.
        const QImage image(picture.pixels.data(), picture.width, picture.height, picture.width * 3,
                           QImage::Format_RGB888);
        QVERIFY(image.save(path, content.toLatin1().constData()));
    }

    const Reading reading = readFrame(path);
    QCOMPARE(reading.header, accepted);
    QCOMPARE(reading.pixels, accepted);
    if (accepted) {
        // An accepted file must decode to what the encoder says its bytes mean.
        QVERIFY(reading.image == file.decoded);
    } else {
        // A refused file leaves every header output untouched as well as the pixel outputs.
        QCOMPARE(reading.width, Untouched);
        QCOMPARE(reading.height, Untouched);
        QCOMPARE(reading.channels, Untouched);
        QVERIFY(reading.refusalLeftValues);
    }
}

void TestFrameReader::refusesFilesCutShort_data()
{
    QTest::addColumn<tga::Format>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // The file keeps the bytes before anchor + offset; anchor is one of
    // start, id, map, pixels, end, or packet (the n-th RLE packet).
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<int>("packet");
    QTest::addColumn<int>("offset");

    // Raw, top-left, with an ID, so "id" lands on a non-empty ID.
    const tga::Format raw(2, 24, 24, true, "frame ID");
    // Colour-mapped with an ID, so the ID and map sit one after the other.
    const tga::Format mapped(1, 8, 24, true, "frame ID");
    const tga::Format mapped16(1, 8, 16, true);
    const tga::Format rle(10, 24, 24, true);
    const tga::Format rleAlpha(10, 32, 24, true);
    // This picture's RLE starts with a 13-pixel run and then a 4-pixel raw packet, which the
    // packet rows below rely on.
    const int w = PacketWidth, h = PacketHeight;

    // Keeps 0 bytes, an empty file.
    QTest::newRow("empty") << raw << 3 << w << h << "start" << 0 << 0;
    QTest::newRow("in the header") << raw << 3 << w << h << "start" << 0 << 7;
    // Keeps 17 bytes, one short of the 18-byte header.
    QTest::newRow("one byte short of the header") << raw << 3 << w << h << "start" << 0 << 17;
    QTest::newRow("header only") << raw << 3 << w << h << "id" << 0 << 0;
    QTest::newRow("in the image ID") << raw << 3 << w << h << "id" << 0 << 3;
    QTest::newRow("in the image ID, RLE") << tga::Format(10, 24, 24, true, "frame ID") << 3 << w << h << "id" << 0 << 5;
    QTest::newRow("before the colour map") << mapped << 3 << w << h << "map" << 0 << 0;
    QTest::newRow("in the colour map") << mapped << 3 << w << h << "map" << 0 << 5;
    QTest::newRow("in a 16-bit colour map") << mapped16 << 3 << w << h << "map" << 0 << 3;
    QTest::newRow("in a 16-bit colour map, RLE") << tga::Format(9, 8, 16, true) << 3 << w << h << "map" << 0 << 3;
    QTest::newRow("before the pixels") << raw << 3 << w << h << "pixels" << 0 << 0;
    QTest::newRow("in the pixels") << raw << 3 << w << h << "pixels" << 0 << 40;
    QTest::newRow("one byte short") << raw << 3 << w << h << "end" << 0 << -1;
    QTest::newRow("one byte short, 32 bits") << tga::Format(2, 32) << 4 << w << h << "end" << 0 << -1;
    QTest::newRow("one byte short, 16 bits") << tga::Format(2, 16) << 3 << w << h << "end" << 0 << -1;
    QTest::newRow("one byte short, grey") << tga::Format(3, 8) << 1 << w << h << "end" << 0 << -1;
    QTest::newRow("one byte short, colour-mapped") << mapped << 3 << w << h << "end" << 0 << -1;
    QTest::newRow("one byte short, 16-bit index") << tga::Format(1, 16, 24) << 3 << w << h << "end" << 0 << -1;
    QTest::newRow("RLE: after the first packet byte") << rle << 3 << w << h << "packet" << 0 << 1;
    QTest::newRow("RLE: inside a run packet's colour") << rleAlpha << 4 << w << h << "packet" << 0 << 3;
    // Packet 1 is the 4-pixel raw packet: 1 count byte, one 3-byte pixel, then 2 bytes into the
    // second pixel.
    QTest::newRow("RLE: inside a raw packet") << rle << 3 << w << h << "packet" << 1 << 1 + 3 + 2;
    // Cut exactly where packet 2 begins, so every packet before it is whole.
    QTest::newRow("RLE: at a packet's start") << rle << 3 << w << h << "packet" << 2 << 0;
    QTest::newRow("RLE: one byte short") << rle << 3 << w << h << "end" << 0 << -1;
    QTest::newRow("RLE: one byte short, 32 bits") << tga::Format(10, 32) << 4 << w << h << "end" << 0 << -1;
    QTest::newRow("RLE: one byte short, 16 bits") << tga::Format(10, 16) << 3 << w << h << "end" << 0 << -1;
    QTest::newRow("RLE: one byte short, grey") << tga::Format(11, 8) << 1 << w << h << "end" << 0 << -1;
    QTest::newRow("RLE: one byte short, grey and alpha") << tga::Format(11, 16) << 2 << w << h << "end" << 0 << -1;
    QTest::newRow("RLE: one byte short, colour-mapped") << tga::Format(9, 8, 24) << 3 << w << h << "end" << 0 << -1;
    QTest::newRow("RLE: one byte short, 16-bit index") << tga::Format(9, 16, 32) << 4 << w << h << "end" << 0 << -1;
    // Past the decoder's first 128-byte read.
    QTest::newRow("large: at 128") << tga::Format(2, 32) << 4 << 40 << 30 << "start" << 0 << 128;
    QTest::newRow("large: at 129") << tga::Format(2, 32) << 4 << 40 << 30 << "start" << 0 << 129;
    QTest::newRow("large: one byte short") << tga::Format(2, 32) << 4 << 40 << 30 << "end" << 0 << -1;
    QTest::newRow("large RLE: at 128") << tga::Format(10, 32) << 4 << 40 << 30 << "start" << 0 << 128;
    QTest::newRow("large RLE: at 129") << tga::Format(10, 32) << 4 << 40 << 30 << "start" << 0 << 129;
    QTest::newRow("large RLE: at 1000") << tga::Format(10, 32) << 4 << 40 << 30 << "start" << 0 << 1000;
    QTest::newRow("large RLE: one byte short") << tga::Format(10, 32) << 4 << 40 << 30 << "end" << 0 << -1;
}

void TestFrameReader::refusesFilesCutShort()
{
    QFETCH(tga::Format, format);
    QFETCH(int, channels);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, anchor);
    QFETCH(int, packet);
    QFETCH(int, offset);

    // The same pattern serves every row; the RLE rows need it to match the packets checked below.
    const tga::Encoded file = tga::encode(tga::pattern(width, height, channels, 5, 256), format);
    QVERIFY(!file.bytes.empty());
    size_t start = 0;
    if (anchor == QLatin1String("id")) {
        start = file.idStart;
    } else if (anchor == QLatin1String("map")) {
        // The map row needs a colour map, that is pixels starting after it.
        QVERIFY(file.pixelStart > file.mapStart);
        start = file.mapStart;
    } else if (anchor == QLatin1String("pixels")) {
        start = file.pixelStart;
    } else if (anchor == QLatin1String("end")) {
        start = file.bytes.size();
    } else if (anchor == QLatin1String("packet")) {
        QVERIFY(size_t(packet) < file.packetStarts.size());
        start = file.packetStarts[size_t(packet)];
        // The rows name the packets of the picture that PacketWidth describes.
        QCOMPARE(int(file.bytes[file.packetStarts[0]]), 0x80 | (PacketWidth - 1));
        // A count byte of 3 without the high bit is a raw packet of 3 + 1 = 4 pixels.
        QCOMPARE(int(file.bytes[file.packetStarts[1]]), 3);
    }
    // "end" with offset -1 keeps all but the last byte; "start" with offset 7 keeps the first 7.
    const long long keep = (long long)start + offset;
    // The cut has to be a proper prefix; an offset reaching the end would make the row
    // meaningless.
    QVERIFY(keep >= 0 && keep < (long long)file.bytes.size());
    // A cut inside the ID must not reach into the map; with offset 0 it keeps exactly the header.
    if (anchor == QLatin1String("id"))
        QVERIFY(keep < (long long)file.mapStart || offset == 0);

    // The whole file reads; the cut one is refused.
    const QString path = m_dir.filePath(QStringLiteral("cut.tga"));
    // The whole file is read first, so the refusal below comes from the cut alone.
    QVERIFY(tga::writeFile(path, file.bytes));
    QVERIFY(readFrame(path).pixels);
    // The third argument gives how many leading bytes of the encoding to write.
    QVERIFY(tga::writeFile(path, file.bytes, keep));
    QCOMPARE(QFileInfo(path).size(), qint64(keep));
    const Reading reading = readFrame(path);
    // The header is accepted exactly when all 18 header bytes are kept.
    QCOMPARE(reading.header, keep >= 18);
    QVERIFY(!reading.pixels);
    QVERIFY(reading.refusalLeftValues);
}

void TestFrameReader::refusesEveryShorterFile_data()
{
    QTest::addColumn<tga::Format>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("colours");

    int row = 0;
    // Every kind is used; the row count varies orientation and ID so they are mixed across kinds.
    for (const tga::Kind &kind : tga::everyKind()) {
        tga::Format format = kind.format;
        // Odd rows are top-left; every third row starting with the first has an ID.
        format.topLeft = row % 2 == 1;
        if (row % 3 == 0)
            format.id = "ID";
        QTest::newRow(kind.name) << format << kind.channels << kind.colours;
        ++row;
    }
}

// Every proper prefix of every kind of file: the reader must never take a
// file that ends before its last pixel, wherever the cut falls.
void TestFrameReader::refusesEveryShorterFile()
{
    QFETCH(tga::Format, format);
    QFETCH(int, channels);
    QFETCH(int, colours);

    const tga::Encoded file = tga::encode(tga::pattern(PacketWidth, PacketHeight, channels, 9, colours), format);
    QVERIFY(!file.bytes.empty());
    const QString path = m_dir.filePath(QStringLiteral("prefix.tga"));
    QVERIFY(tga::writeFile(path, file.bytes));
    // The whole file first has to read as expected, or the refusals below would prove nothing.
    QVERIFY(readFrame(path).image == file.decoded);

    QFile cut(path);
    // Cuts the same file one byte shorter each pass, from one byte short down to empty;
    // QFile::resize truncates it in place.
    for (qint64 size = qint64(file.bytes.size()) - 1; size >= 0; --size) {
        QVERIFY(cut.resize(size));
        const Reading reading = readFrame(path);
        // A cut file counts as read if it yields pixels or if the refused pixel call wrote any
        // output.
        if (reading.pixels || !reading.refusalLeftValues)
            QFAIL(qPrintable(QStringLiteral("a file cut to %1 of %2 bytes was read")
                                 .arg(size).arg(file.bytes.size())));
    }
}

void TestFrameReader::acceptsBytesAfterThePixels_data()
{
    QTest::addColumn<tga::Format>("format");
    QTest::addColumn<int>("channels");

    QTest::newRow("raw") << tga::Format(2, 24) << 3;
    QTest::newRow("RLE") << tga::Format(10, 32) << 4;
    QTest::newRow("colour-mapped RLE") << tga::Format(9, 8, 24) << 3;
}

// Files may carry more after the pixels, such as the TGA 2.0 footer.
void TestFrameReader::acceptsBytesAfterThePixels()
{
    QFETCH(tga::Format, format);
    QFETCH(int, channels);

    // Width 20 with two pattern arguments, then the footer is appended after the last pixel.
    tga::Encoded file = tga::encode(tga::pattern(20, 9, channels, 2, 256), format);
    const char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
    // sizeof takes the whole array, its final null byte included.
    file.bytes.insert(file.bytes.end(), footer, footer + sizeof footer);
    const QString path = m_dir.filePath(QStringLiteral("footer.tga"));
    QVERIFY(tga::writeFile(path, file.bytes));
    const Reading reading = readFrame(path);
    QVERIFY(reading.pixels);
    QVERIFY(reading.image == file.decoded);
}

void TestFrameReader::refusesWhatTheDecoderWouldMisread_data()
{
    QTest::addColumn<tga::Format>("format");
    QTest::addColumn<int>("channels");
    // Bytes to change, as offset and value pairs; offset -1 is the last
    // RLE packet's first byte, -2 the byte after it, -3 the first byte of
    // the pixels. (The last packet is the bottom row's run of 8 pixels.)
    QTest::addColumn<QList<int>>("patch");
    QTest::addColumn<bool>("headerAccepted");

    const tga::Format raw(2, 24);
    const tga::Format mapped(1, 8, 24);
    // The rows up to "12-bit map entries" give headers the reader refuses outright; the rows after
    // pass the header but not the pixels.
    QTest::newRow("type 0, no image") << raw << 3 << QList<int>{tga::ImageType, 0} << false;
    QTest::newRow("type 32, Huffman") << raw << 3 << QList<int>{tga::ImageType, 32} << false;
    QTest::newRow("type 33, Huffman") << raw << 3 << QList<int>{tga::ImageType, 33} << false;
    QTest::newRow("colour-map type 2") << raw << 3 << QList<int>{tga::MapType, 2} << false;
    QTest::newRow("true-colour with a colour map") << raw << 3 << QList<int>{tga::MapType, 1} << false;
    QTest::newRow("colour-mapped without one") << mapped << 3 << QList<int>{tga::MapType, 0} << false;
    QTest::newRow("width 0") << raw << 3 << QList<int>{tga::Width, 0, tga::Width + 1, 0} << false;
    QTest::newRow("height 0") << raw << 3 << QList<int>{tga::Height, 0, tga::Height + 1, 0} << false;
    QTest::newRow("12 bits per pixel") << raw << 3 << QList<int>{tga::Bits, 12} << false;
    QTest::newRow("24-bit index") << mapped << 3 << QList<int>{tga::Bits, 24} << false;
    QTest::newRow("12-bit map entries") << mapped << 3 << QList<int>{tga::MapBits, 12} << false;
    // A map of length 0 leaves a valid header but no entry for any index.
    QTest::newRow("empty colour map") << mapped << 3 << QList<int>{tga::MapLength, 0, tga::MapLength + 1, 0} << true;
    // The decoder would take an index past the map as entry 0, and read a
    // map whose first entry is not 0 from the wrong place.
    QTest::newRow("index past the map") << mapped << 3 << QList<int>{-3, 0xff} << true;
    QTest::newRow("index past the map, RLE") << tga::Format(9, 8, 24) << 3 << QList<int>{-2, 0xff} << true;
    // Moves the map's first entry from 0 to 1.
    QTest::newRow("first map entry 1") << mapped << 3 << QList<int>{tga::MapFirst, 1} << true;
}

void TestFrameReader::refusesWhatTheDecoderWouldMisread()
{
    QFETCH(tga::Format, format);
    QFETCH(int, channels);
    QFETCH(QList<int>, patch);
    QFETCH(bool, headerAccepted);

    // An 8 x 8 picture, so the last packet is the bottom row's run of 8 pixels checked below.
    tga::Encoded file = tga::encode(tga::pattern(8, 8, channels, 4, 256), format);
    QVERIFY(!file.bytes.empty());
    const QString path = m_dir.filePath(QStringLiteral("patched.tga"));
    QVERIFY(tga::writeFile(path, file.bytes));
    // The unpatched file must read, so the refusal comes from the patch.
    QVERIFY(readFrame(path).pixels);
    // Pairs are applied in order; a trailing odd entry is ignored.
    for (int i = 0; i + 1 < patch.size(); i += 2) {
        size_t at = size_t(patch[i]);
        if (patch[i] == -1 || patch[i] == -2) {
            // 0x80 | 7 is a run of 8 pixels, confirming that -1 and -2 land where the rows expect.
            QCOMPARE(int(file.bytes[file.packetStarts.back()]), 0x80 | 7);
            // -2 is the byte after the run's count byte, where its index begins.
            at = file.packetStarts.back() + (patch[i] == -2 ? 1 : 0);
        } else if (patch[i] == -3) {
            at = file.pixelStart;
        }
        file.bytes[at] = (unsigned char)patch[i + 1];
    }
    QVERIFY(tga::writeFile(path, file.bytes));
    const Reading reading = readFrame(path);
    // Some patches leave the header valid; all of them must stop the pixels.
    QCOMPARE(reading.header, headerAccepted);
    QVERIFY(!reading.pixels);
    QVERIFY(reading.refusalLeftValues);
}

void TestFrameReader::reportsAHugeHeaderButReadsNoPixels_data()
{
    QTest::addColumn<tga::Format>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("channels");

    // The rows put width times height times channels from hundreds of megabytes up to about 17 GB,
    // against a file of a little over 100 bytes.
    QTest::newRow("65535 x 65535, 32 bits") << tga::Format(2, 32) << 65535 << 65535 << 4;
    // 46340 x 46340 x 1 is 2,147,395,600 bytes, just under 2^31.
    QTest::newRow("46340 x 46340 grey, just under 2 GB") << tga::Format(3, 8) << 46340 << 46340 << 1;
    QTest::newRow("30000 x 30000, RLE") << tga::Format(10, 24) << 30000 << 30000 << 3;
    // The decoder would write every pixel of this one, 256 MB.
    QTest::newRow("8000 x 8000, RLE, 32 bits") << tga::Format(10, 32) << 8000 << 8000 << 4;
    QTest::newRow("40000 x 20000, colour-mapped") << tga::Format(1, 8, 24) << 40000 << 20000 << 3;
}

// The header is all the caller needs to refuse a sheet that is too large;
// the pixels of a file far shorter than its header claims are refused
// before the decoder allocates the image.
void TestFrameReader::reportsAHugeHeaderButReadsNoPixels()
{
    QFETCH(tga::Format, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, channels);

    std::vector<unsigned char> bytes = tga::header(format, width, height, channels, 2);
    // The colour-mapped row gets six bytes after the header before the filler.
    if (format.type == 1)
        bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6});
    // 100 zero bytes stand where the pixels should be, far fewer than any of the headers claim.
    bytes.insert(bytes.end(), 100, 0);
    const QString path = m_dir.filePath(QStringLiteral("huge.tga"));
    QVERIFY(tga::writeFile(path, bytes));

    // The peak is taken before reading, so only growth during the read is measured.
    const long peakBefore = peakKilobytes();
    const Reading reading = readFrame(path);
    QVERIFY(reading.header);
    QCOMPARE(reading.width, width);
    QCOMPARE(reading.height, height);
    QCOMPARE(reading.channels, channels);
    QVERIFY(!reading.pixels);
    // The pixel call refuses without writing its outputs, even though the header reported the
    // size.
    QVERIFY(reading.refusalLeftValues);
    // 64 * 1024 kB is 64 MB, well below the size any of these headers claims.
    QVERIFY2(peakKilobytes() - peakBefore < 64 * 1024,
             qPrintable(QStringLiteral("took %1 kB").arg(peakKilobytes() - peakBefore)));
}

void TestFrameReader::opensOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("openError"); // why it could not be opened; 0: it could, or is no file

    QTest::newRow("missing file") << "missing" << false << ENOENT;
    QTest::newRow("empty name") << "empty name" << false << ENOENT;
    QTest::newRow("below a file") << "below a file" << false << ENOTDIR;
    // A folder opens with no error code; the reader still refuses it.
    QTest::newRow("folder") << "folder" << false << 0;
#if defined(Q_OS_UNIX)
    QTest::newRow("link to a frame") << "frame link" << true << 0;
    // A link to itself fails to open with ELOOP.
    QTest::newRow("link to itself") << "loop" << false << ELOOP;
    QTest::newRow("pipe") << "pipe" << false << 0;
    QTest::newRow("link to a pipe") << "pipe link" << false << 0;
    QTest::newRow("socket") << "socket" << false << 0;
    // The device rows point a link at an endless device; the reader has to refuse it rather than
    // read on.
    QTest::newRow("link to /dev/zero") << "zero" << false << 0;
    QTest::newRow("link to /dev/urandom") << "random" << false << 0;
#endif
}

// A frame that is no regular file is refused at once: reading a pipe
// without a writer, or a device without end, would hold the program up.
void TestFrameReader::opensOnlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    QFETCH(int, openError);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The empty-name row passes an empty string, which readFrame turns into an empty UTF-8 name.
    const QString path = kind == QLatin1String("empty name") ? QString() : folder.filePath(QStringLiteral("frame.tga"));
    const QString other = folder.filePath(QStringLiteral("other"));
    const tga::Encoded file = tga::encode(tga::pattern(3, 2, 3), tga::Format(2, 24));
#if defined(Q_OS_UNIX)
    int socketDescriptor = -1;
#endif
    // A path below a regular file fails to open with ENOTDIR; the test returns at once, since
    // nothing here can block.
    if (kind == QLatin1String("below a file")) {
        QVERIFY(tga::writeFile(other, file.bytes));
        const Reading reading = readFrame(other + QStringLiteral("/frame.tga"));
        QVERIFY(!reading.header && !reading.pixels);
        QCOMPARE(reading.openError, openError);
        return;
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
#if defined(Q_OS_UNIX)
    } else if (kind == QLatin1String("frame link")) {
        // A link to a regular frame is followed and read like the file itself.
        QVERIFY(tga::writeFile(other, file.bytes) && QFile::link(other, path));
    } else if (kind == QLatin1String("loop")) {
        // The link points at its own path, so following it loops.
        QVERIFY(QFile::link(path, path));
    } else if (kind == QLatin1String("pipe link")) {
        // The fixture makes the pipe at other; the frame path is a link to it.
        QVERIFY(tga::writeDescribed(QStringLiteral("pipe"), other) && QFile::link(other, path));
    } else if (kind == QLatin1String("socket")) {
        // A Unix socket bound at the frame path leaves a socket file there; the descriptor is
        // closed once the read is over.
        socketDescriptor = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // The address is zeroed first, so a name shorter than sun_path stays null-terminated after
        // the copy.
        QVERIFY(socketDescriptor >= 0 && size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(bind(socketDescriptor, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
#endif
    } else if (kind != QLatin1String("empty name")) {
        // The remaining kinds ("missing" aside, which writes nothing) are made at the frame path
        // by the fixture, named by the kind.
        QVERIFY(tga::writeDescribed(kind, path));
    }

    Reading result;
    // The read runs on its own thread, so a reader that blocks on a pipe or device stalls only
    // that thread, and the test waits for it at most 2 seconds.
    const std::unique_ptr<QThread> reading(QThread::create([&result, &path] { result = readFrame(path); }));
    reading->start();
    if (!reading->wait(2000)) {
        // Unblocks the stuck reader, through the pipe itself or through the pipe behind the link,
        // so the thread can end.
        tga::releasePipe(kind == QLatin1String("pipe") ? path : other);
        // The thread must finish before the test leaves, since its lambda holds references to
        // result and path on this stack.
        reading->wait();
        QFAIL("the reader waited on the file");
    }
#if defined(Q_OS_UNIX)
    if (socketDescriptor >= 0)
        ::close(socketDescriptor);
#endif
    // The open error is compared for every row, including 0 for files that opened or are not
    // files.
    QCOMPARE(result.openError, openError);
    QCOMPARE(result.header, accepted);
    QCOMPARE(result.pixels, accepted);
    if (accepted) {
        QVERIFY(result.image == file.decoded);
    } else {
        QCOMPARE(result.width, Untouched);
        QVERIFY(result.refusalLeftValues);
    }
}

void TestFrameReader::readsPacketsPastTheLastPixel_data()
{
    QTest::addColumn<tga::Format>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("run");       // the last packet's kind
    QTest::addColumn<bool>("surplus");   // a raw packet's pixels past the last are in the file

    // The rows choose whether the last packet is a run or raw, the orientation, and whether the
    // raw packet's extra pixels are really in the file.
    QTest::newRow("run, grey") << tga::Format(11, 8) << 1 << true << false;
    QTest::newRow("run, RGBA, top-left") << tga::Format(10, 32, 24, true) << 4 << true << false;
    QTest::newRow("run, colour-mapped") << tga::Format(9, 8, 24) << 3 << true << false;
    QTest::newRow("raw, with the surplus pixels") << tga::Format(10, 24) << 3 << false << true;
    QTest::newRow("raw, the file ends at the last pixel") << tga::Format(10, 24) << 3 << false << false;
    QTest::newRow("raw, 16-bit index, top-left") << tga::Format(9, 16, 32, true) << 4 << false << false;
}

// Some encoders let the last packet run on past the last pixel; the
// picture is whole all the same, and is read as such.
void TestFrameReader::readsPacketsPastTheLastPixel()
{
    QFETCH(tga::Format, format);
    QFETCH(int, channels);
    QFETCH(bool, run);
    QFETCH(bool, surplus);

    const int width = 9, height = 4;
    tga::Image picture = tga::pattern(width, height, channels, 6, 200);
    // The row stored last: one colour for a run, all different for a raw packet.
    const int lastRow = format.topLeft ? height - 1 : 0;
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c)
            picture.pixel(x, lastRow)[c] = (unsigned char)(run ? 90 + c : 20 * x + c);
    tga::Encoded file = tga::encode(picture, format);
    QVERIFY(!file.bytes.empty());
    const size_t last = file.packetStarts.back();
    // A count of width - 1 = 8 confirms the encoder put the whole row in one packet.
    QCOMPARE(int(file.bytes[last]), (run ? 0x80 : 0) | (width - 1));

    // Count byte 0x7f is a raw packet of 128 pixels; with the high bit, 0xff is a run of 128.
    file.bytes[last] = (unsigned char)(run ? 0xff : 0x7f); // 128 pixels
    if (surplus) {
        // Bytes per stored pixel from the header's bit depth, rounded up: 24 bits give 3, 16 give
        // 2.
        const size_t pixelBytes = (file.bytes[tga::Bits] + 7u) / 8u;
        // For the 24-bit row, (128 - 9) * 3 = 357 filler bytes hold the pixels the raw packet
        // claims past the picture.
        file.bytes.insert(file.bytes.end(), (128 - size_t(width)) * pixelBytes, 0x5a);
    }
    const QString path = m_dir.filePath(QStringLiteral("past.tga"));
    QVERIFY(tga::writeFile(path, file.bytes));
    const Reading reading = readFrame(path);
    QVERIFY(reading.pixels);
    const QString difference = tga::firstDifference(file.decoded, reading.image);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestFrameReader::mirrorsRowsStoredFromTheRight_data()
{
    QTest::addColumn<tga::Format>("format");
    QTest::addColumn<int>("channels");

    // Each kind is tried with rows stored from the right, bottom-up and top-down.
    const struct
    {
        const char *name;
        tga::Format format;
        int channels;
    } kinds[] = {
        {"grey", {3, 8}, 1},
        {"grey and alpha", {3, 16}, 2},
        {"RGB", {2, 24}, 3},
        {"RGBA", {2, 32}, 4},
        {"colour-mapped", {1, 8, 24}, 3},
        {"grey run-length", {11, 8}, 1},
        {"grey and alpha run-length", {11, 16}, 2},
        {"RGB run-length", {10, 24}, 3},
        {"RGBA run-length", {10, 32}, 4},
        {"colour-mapped run-length", {9, 8, 24}, 3},
    };
    for (const auto &kind : kinds) {
        tga::Format format = kind.format;
        // The encoder's default order is bottom-up; the descriptor bit set below turns it into
        // bottom-right.
        QTest::addRow("%s, bottom-right", kind.name) << format << kind.channels;
        format.topLeft = true;
        QTest::addRow("%s, top-right", kind.name) << format << kind.channels;
    }
}

// A file whose descriptor says its rows are stored from the right reads
// the right way round, as other programs read it. The file is a mirrored
// picture, stored from the right: so it holds the picture itself.
void TestFrameReader::mirrorsRowsStoredFromTheRight()
{
    QFETCH(tga::Format, format);
    QFETCH(int, channels);

    const tga::Image picture = tga::pattern(7, 5, channels, 8, 200);
    // mirrored holds the picture flipped left to right, pixel by pixel.
    tga::Image mirrored = picture;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            std::copy_n(picture.pixel(picture.width - 1 - x, y), channels, mirrored.pixel(x, y));
    tga::Encoded file = tga::encode(mirrored, format);
    QVERIFY(!file.bytes.empty());
    // Bit 0x10 of the descriptor marks rows stored from right to left, so a reader that honours it
    // flips the mirrored data back to the picture.
    file.bytes[tga::Descriptor] |= 0x10;
    const QString path = m_dir.filePath(QStringLiteral("right.tga"));
    QVERIFY(tga::writeFile(path, file.bytes));

    QString error;
    // Pillow reads the same file as a reference; an error text explains why it couldn't.
    const tga::Image pillow = tga::readWith(tga::Reader::Pillow, path, &error);
    QVERIFY2(pillow.width > 0, qPrintable(error));
    // Pillow's result is compared in RGBA, so the picture is converted the same way first.
    QVERIFY2(pillow == tga::toRgba(picture), "Pillow reads the file otherwise");
    const Reading reading = readFrame(path);
    QVERIFY(reading.pixels);
    // The reader must give the picture itself, not the mirrored data.
    const QString difference = tga::firstDifference(picture, reading.image);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Names reach the reader as UTF-8.
void TestFrameReader::readsANonAsciiName()
{
    const tga::Encoded file = tga::encode(tga::pattern(5, 3, 4), tga::Format(2, 32));
    // Written through the C library, so that no locale comes between.
    const QByteArray name = QFile::encodeName(m_dir.path()) + "/Bild \xc3\xa4\xc3\xb6 \xe6\xbc\xa2.tga";
    // std::fopen gets the bytes as they are.
    FILE *out = std::fopen(name.constData(), "wb");
    QVERIFY(out);
    QCOMPARE(std::fwrite(file.bytes.data(), 1, file.bytes.size(), out), file.bytes.size());
    QCOMPARE(std::fclose(out), 0);
    // readFrame converts the name back with toUtf8, so the reader gets the same bytes the file was
    // created under.
    const Reading reading = readFrame(QString::fromUtf8(name));
    QVERIFY(reading.pixels);
    QVERIFY(reading.image == file.decoded);
}

QTEST_MAIN(TestFrameReader)
#include "tst_framereader.moc"
