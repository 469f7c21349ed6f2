// The test TGA encoder, checked against independent decoders: whatever
// the other tests prove with its files rests on it writing what it says.

#include "tgafixture.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

// Registering tga::Format as a metatype lets it serve as a QTest data column and be read back with
// QFETCH in the data-driven tests below.
Q_DECLARE_METATYPE(tga::Format)

namespace {

// ImageMagick and Netpbm widen 5-bit channels by rounding, the fixture
// (like stb_image) by rounding down.
bool fiveBitColours(const tga::Format &format)
{
    // For the colour-mapped types 1 and 9, colour precision comes from the map entry size, not the
    // index size. So an 8-bit index into a 16-bit map still counts as five bits per channel.
    const int colourBits = (format.type == 1 || format.type == 9) ? format.mapBits : format.bits;
    return colourBits == 15 || colourBits == 16;
}

} // namespace

class TestTgaFixture : public QObject
{
    Q_OBJECT

private slots:
    void independentReaderReadsWhatWasEncoded_data();
    void independentReaderReadsWhatWasEncoded();
    void layoutOfTheFile();
    void runLengthPackets();
    void refusesPicturesTheFormatCannotHold_data();
    void refusesPicturesTheFormatCannotHold();
    void writesTheFileCutShort();
    void describedFrames_data();
    void describedFrames();
    void refusesUnknownDescriptions();
    void entriesListEverythingInTheFolder();

private:
    // One temporary folder serves every test function. Each test writes under its own fixed names
    // and overwrites whatever an earlier row left there.
    QTemporaryDir m_dir;
};

void TestTgaFixture::independentReaderReadsWhatWasEncoded_data()
{
    QTest::addColumn<tga::Format>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("colours");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // Wide enough for 128-pixel packets and, with a 16-bit index, for more
    // than 256 colours; each type is written with both origins.
    int row = 0;
    for (const tga::Kind &kind : tga::everyKind()) {
        tga::Format format = kind.format;
        // Odd rows get a top-left origin and every third row gets an ID. Because 2 and 3 share no
        // factor, the ID and the origin fall on rows independently instead of always together.
        format.topLeft = row % 2 == 1;
        if (row % 3 == 0)
            format.id = "Kelmora test frame";
        const QString name = QStringLiteral("%1, %2%3")
                                 .arg(QLatin1String(kind.name))
                                 .arg(format.topLeft ? QStringLiteral("top-left") : QStringLiteral("bottom-left"))
                                 .arg(format.id.empty() ? QString() : QStringLiteral(", ID"));
        // At 150 by 5 a row is wider than one 128-pixel packet, and the 750 pixels leave room for
        // more than 256 distinct colours.
        QTest::newRow(qPrintable(name)) << format << kind.channels << kind.colours << 150 << 5;
        ++row;
    }
}

void TestTgaFixture::independentReaderReadsWhatWasEncoded()
{
    QFETCH(tga::Format, format);
    QFETCH(int, channels);
    QFETCH(int, colours);
    QFETCH(int, width);
    QFETCH(int, height);

    // file.decoded is the picture the encoder says it wrote. The independent reader's result is
    // compared with it, not with the input pattern, because a 5-bit or mapped format may change
    // the colours.
    const tga::Encoded file = tga::encode(tga::pattern(width, height, channels, 7, colours), format);
    QVERIFY(!file.bytes.empty());
    // Bytes MapLength and MapLength + 1 form the little-endian map entry count. More than 256
    // entries proves a 16-bit index was really needed.
    if ((format.type == 1 || format.type == 9) && format.bits == 16)
        QVERIFY((file.bytes[tga::MapLength] | file.bytes[tga::MapLength + 1] << 8) > 256);
    const QString path = m_dir.filePath(QStringLiteral("frame.tga"));
    QVERIFY(tga::writeFile(path, file.bytes));

    QString error;
    const tga::Image read = tga::readWith(tga::readerFor(format), path, &error);
    QVERIFY2(read.width > 0, qPrintable(error));
    // The tolerance is one step, because flooring and rounding differ by at most one. For example,
    // the 5-bit value 16 widens to 16 * 255 / 31 = 131.6, which the fixture floors to 131 and the
    // other decoders round to 132.
    const QString difference = tga::firstDifference(tga::toRgba(file.decoded), read,
                                               fiveBitColours(format) ? 1 : 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Header fields, ID and map where the format puts them.
void TestTgaFixture::layoutOfTheFile()
{
    // The fields are type 1 (colour-mapped), 8-bit indices, 24-bit map entries, top-left origin
    // and ID "abc". The 3 by 2 picture has one colour, so it needs one map entry and six zero
    // indices.
    tga::Format format{1, 8, 24, true, "abc"};
    const tga::Image picture = tga::solid(3, 2, {10, 20, 30});
    const tga::Encoded file = tga::encode(picture, format);
    const std::vector<unsigned char> expected = {
        3, 1, 1, 0, 0, 1, 0, 24, 0, 0, 0, 0, 3, 0, 2, 0, 8, 0x20, // header
        'a', 'b', 'c',                                           // ID
        30, 20, 10,                                              // map: one BGR entry
        0, 0, 0, 0, 0, 0                                         // six indices
    };
    QCOMPARE(file.bytes, expected);
    // The offsets follow from the 18-byte header: the ID starts at 18, the map at 18 + 3 = 21, and
    // the pixels at 21 + 3 = 24.
    QCOMPARE(file.idStart, size_t(18));
    QCOMPARE(file.mapStart, size_t(21));
    QCOMPARE(file.pixelStart, size_t(24));
    QVERIFY(file.decoded == picture);

    // Bottom-left origin: the bottom row first; 16 bits: ARRRRRGGGGGBBBBB.
    tga::Image twoRows = tga::solid(1, 2, {255, 0, 8});
    // Only the bottom row loses its red, so the first pixel in the file shows which row was
    // written first.
    twoRows.pixel(0, 1)[0] = 0;
    const tga::Encoded wide = tga::encode(twoRows, {2, 16});
    const std::vector<unsigned char> pixels(wide.bytes.begin() + 18, wide.bytes.end());
    // The bottom row is {0, 0, 8}. That gives A=1, R=0, G=0, B=8>>3=1, which is 0x8001, stored low
    // byte first as 01 80. The top row adds R=31 for 0xfc01.
    QCOMPARE(pixels, (std::vector<unsigned char>{0x01, 0x80, 0x01, 0xfc}));
    QCOMPARE(int(wide.bytes[tga::Descriptor]), 1);
    // Descriptor 1 means one attribute bit and bottom-left origin. Blue 8 comes back as 1 * 255 /
    // 31 = 8, because the fixture rounds down.
    QCOMPARE(int(wide.decoded.pixel(0, 0)[2]), 1 * 255 / 31);
}

// Runs become run packets, other pixels raw ones, none longer than 128
// pixels or crossing a row.
void TestTgaFixture::runLengthPackets()
{
    tga::Image picture = tga::solid(300, 2, {5});
    for (int x = 0; x < 3; ++x)
        picture.pixel(x, 0)[0] = (unsigned char)(x + 1); // 1 2 3 then 297 fives
    // Type 11 is run-length grey. The solid picture has one channel, so each run packet is a count
    // byte followed by a single value byte.
    const tga::Encoded file = tga::encode(picture, {11, 8, 24, true});
    const std::vector<unsigned char> expected = {
        2, 1, 2, 3,      // raw packet of three
        0xff, 5,         // run of 128
        0xff, 5,         // run of 128
        0x80 | 40, 5,    // run of 41, the end of the top row
        0xff, 5, 0xff, 5, 0x80 | 43, 5, // the second row: 128 + 128 + 44
    };
    // The packets are cut where pixels start, so the expected bytes list holds packets only, no
    // header.
    const std::vector<unsigned char> pixels(file.bytes.begin() + long(file.pixelStart), file.bytes.end());
    QCOMPARE(pixels, expected);
    // The packets start at 18, then 18 + 4 (the raw packet of three), then every two bytes. Offset
    // 28 begins the second row, because the 41-pixel run is not merged with the next row's 128.
    QCOMPARE(file.packetStarts, (std::vector<size_t>{18, 22, 24, 26, 28, 30, 32}));
}

void TestTgaFixture::refusesPicturesTheFormatCannotHold_data()
{
    QTest::addColumn<tga::Format>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("colours");

    // Each row pairs a format with a picture it cannot represent without losing channels, colours
    // or index range. The last row names an image type outside the fixture's set.
    QTest::newRow("true-colour from grey") << tga::Format{2, 24} << 1 << 0;
    QTest::newRow("16 bits from RGBA") << tga::Format{2, 16} << 4 << 0;
    QTest::newRow("grey from RGB") << tga::Format{3, 8} << 3 << 0;
    QTest::newRow("grey, 24 bits") << tga::Format{3, 24} << 1 << 0;
    QTest::newRow("grey map for RGB") << tga::Format{1, 8, 8} << 3 << 0;
    QTest::newRow("300 colours, 8-bit index") << tga::Format{1, 8, 24} << 3 << 300;
    QTest::newRow("index of 24 bits") << tga::Format{1, 24, 24} << 3 << 0;
    QTest::newRow("type 4") << tga::Format{4, 24} << 3 << 0;
}

void TestTgaFixture::refusesPicturesTheFormatCannotHold()
{
    QFETCH(tga::Format, format);
    QFETCH(int, channels);
    QFETCH(int, colours);
    // An empty byte vector is how encode refuses. No partial file is produced.
    QVERIFY(tga::encode(tga::pattern(40, 20, channels, 1, colours), format).bytes.empty());
}

void TestTgaFixture::writesTheFileCutShort()
{
    const tga::Encoded file = tga::encode(tga::pattern(5, 4, 3), {2, 24});
    const QString path = m_dir.filePath(QStringLiteral("cut.tga"));
    // With a length of 20, only the first 20 bytes of the encoded file reach the disk.
    QVERIFY(tga::writeFile(path, file.bytes, 20));
    QFile cut(path);
    QVERIFY(cut.open(QIODevice::ReadOnly));
    QCOMPARE(cut.readAll(), QByteArray(reinterpret_cast<const char *>(file.bytes.data()), 20));
    cut.close();
    // Writing without a length to the same path gives the full size, so the earlier cut does not
    // linger in the file.
    QVERIFY(tga::writeFile(path, file.bytes));
    QCOMPARE(QFileInfo(path).size(), qint64(file.bytes.size()));
}

void TestTgaFixture::describedFrames_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("type"); // of the TGA header; 0: no TGA file
    QTest::addColumn<int>("bits");
    QTest::addColumn<QSize>("size"); // invalid: no file at all
    QTest::addColumn<bool>("decoded"); // a decoder reads the whole picture
    QTest::addColumn<QString>("whole"); // the frame that this one is one byte short of

    QTest::newRow("grey") << "grey 5x3" << 3 << 8 << QSize(5, 3) << true << "";
    QTest::newRow("greyalpha") << "greyalpha 5x3" << 3 << 16 << QSize(5, 3) << true << "";
    QTest::newRow("rgb") << "rgb 5x3" << 2 << 24 << QSize(5, 3) << true << "";
    QTest::newRow("rgb, 4 x 3 when no size is given") << "rgb" << 2 << 24 << QSize(4, 3) << true << "";
    QTest::newRow("rgb15") << "rgb15 5x3" << 2 << 15 << QSize(5, 3) << true << "";
    QTest::newRow("rgba") << "rgba 5x3" << 2 << 32 << QSize(5, 3) << true << "";
    QTest::newRow("rle") << "rle 5x3" << 10 << 24 << QSize(5, 3) << true << "";
    QTest::newRow("cut") << "cut 5x3" << 2 << 24 << QSize(5, 3) << false << "rgb 5x3";
    QTest::newRow("rlecut") << "rlecut 5x3" << 10 << 24 << QSize(5, 3) << false << "rle 5x3";
    QTest::newRow("header") << "header 300x200" << 3 << 8 << QSize(300, 200) << false << "";
    QTest::newRow("header32") << "header32 300x200" << 2 << 32 << QSize(300, 200) << false << "";
    QTest::newRow("png") << "png 5x3" << 0 << 0 << QSize(5, 3) << false << "";
    QTest::newRow("missing") << "missing 5x3" << 0 << 0 << QSize() << false << "";
}

void TestTgaFixture::describedFrames()
{
    QFETCH(QString, description);
    QFETCH(int, type);
    QFETCH(int, bits);
    QFETCH(QSize, size);
    QFETCH(bool, decoded);
    QFETCH(QString, whole);

    const QString path = m_dir.filePath(QStringLiteral("described.tga"));
    // The path first holds unrelated bytes, so each row shows that writeDescribed replaces or
    // removes them rather than leaving them in place.
    QVERIFY(tga::writeBytes(path, QByteArray("an older file")));
    const std::optional<tga::Image> frame = tga::writeDescribed(description, path, 5);
    QVERIFY(frame);
    // A frame comes back for every row, but its width is above zero only where a decoder can read
    // the whole picture. Cut, header-only, PNG and missing frames are empty.
    QCOMPARE(frame->width > 0, decoded);
    // "missing" leaves no file behind, not even the older one.
    if (!size.isValid()) {
        QVERIFY(!QFileInfo::exists(path));
        return;
    }
    if (type == 0) {
        QImage image;
        QVERIFY(image.load(path, "PNG"));
        QCOMPARE(image.size(), size);
        return;
    }
    const QByteArray bytes = tga::fileBytes(path);
    QVERIFY(bytes.size() >= 18);
    // This reads two header bytes as one little-endian 16-bit field, as used for width and height.
    const auto field = [&bytes](int at) { return int(uchar(bytes[at]) | uchar(bytes[at + 1]) << 8); };
    QCOMPARE(int(uchar(bytes[tga::ImageType])), type);
    QCOMPARE(int(uchar(bytes[tga::Bits])), bits);
    QCOMPARE(QSize(field(tga::Width), field(tga::Height)), size);

    if (decoded) {
        QString error;
        const tga::Image read = tga::readWith(tga::readerFor(tga::Format(type, bits)), path, &error);
        QVERIFY2(read.width > 0, qPrintable(error));
        // Only rgb15 has 5-bit channels among the decoded rows, so only it gets the rounding
        // tolerance.
        const QString difference = tga::firstDifference(tga::toRgba(*frame), read, bits == 15 ? 1 : 0);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    } else if (!whole.isEmpty()) {
        const QString wholePath = m_dir.filePath(QStringLiteral("whole.tga"));
        QVERIFY(tga::writeDescribed(whole, wholePath, 5));
        // A cut frame must match the corresponding whole frame minus its last byte.
        QCOMPARE(bytes, tga::fileBytes(wholePath).chopped(1));
    } else {
        QCOMPARE(bytes.size(), 18); // the header alone
    }
}

void TestTgaFixture::refusesUnknownDescriptions()
{
    const QString path = m_dir.filePath(QStringLiteral("unknown.tga"));
    // The descriptions cover an unknown kind, a size without height, a size without width, a
    // trailing word and an empty string. Each must yield no frame.
    for (const char *description : {"jpeg 5x3", "rgb 5", "rgb x3", "rgb 5x3 .tga", ""})
        QVERIFY2(!tga::writeDescribed(QLatin1String(description), path), description);
}

// The tests that check that a failed build leaves no file behind see
// every kind of name, and nothing of the folder's own.
void TestTgaFixture::entriesListEverythingInTheFolder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(tga::writeBytes(folder.filePath(QStringLiteral("b.tga")), "b"));
    QVERIFY(tga::writeBytes(folder.filePath(QStringLiteral(".hidden")), "h"));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("a folder")));
    QStringList expected{QStringLiteral(".hidden"), QStringLiteral("a folder"), QStringLiteral("b.tga")};
#if defined(Q_OS_UNIX)
    // On Unix the "pipe" description creates a named pipe rather than a regular file.
    QVERIFY(tga::writeDescribed(QStringLiteral("pipe"), folder.filePath(QStringLiteral("pipe"))));
    // QFile::link creates "dangling" pointing at "gone", which never exists. The listing must
    // still include the link itself.
    QVERIFY(QFile::link(folder.filePath(QStringLiteral("gone")), folder.filePath(QStringLiteral("dangling"))));
    expected << QStringLiteral("dangling") << QStringLiteral("pipe");
    // Sorting is needed because the Unix names were appended after the others. In this order
    // ".hidden" sorts before every letter.
    expected.sort();
#endif
    QCOMPARE(tga::entries(folder.path()), expected);
    // A folder that does not exist lists as empty rather than failing.
    QCOMPARE(tga::entries(folder.filePath(QStringLiteral("missing"))), QStringList());
}

QTEST_MAIN(TestTgaFixture)
#include "tst_tgafixture.moc"
