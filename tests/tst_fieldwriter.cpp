/*
 * Checks that writeFields turns a format of width letters ('1', '2', '4') and spaces into
 * little-endian fields, one per letter, each taken from the next integer argument. fields_data
 * pairs a format and its values with the bytes expected. fields writes each row twice: once to a
 * real file, compared byte for byte, and once to an unbuffered cookie stream whose log shows how
 * the writer split its output. failingStream reuses the same rows on streams that refuse writes,
 * and checks that the writer returns and keeps trying. writeValues pads every row to the twelve
 * arguments writeFields is always given.
 */
#include "fieldwriter.h"
#include "tgafixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QVector>
#include <QtTest>

#include <cstdio>
#include <vector>

namespace {

// Every call to writeFields below passes twelve values; the letters of the
// format take as many of them as they need.
const int ValueCount = 12;
// Goes into every argument slot the format does not consume, so that a writer reading past its
// letters would put this pattern into the output instead of a zero that could match the expected
// bytes.
const int Unused = 0x5A5A5A5A;

// Takes values by copy, so resizing and filling it leaves the row's data alone. Rows that give
// fewer values than letters get zeros from resize.
void writeValues(FILE *stream, const QByteArray &format, QVector<int> values)
{
    values.resize(ValueCount);
    // Counts the letters that consume a value. For "1 2 4 1" that is 4, so slots 4 to 11 get
    // Unused; spaces count for nothing.
    for (int i = format.count('1') + format.count('2') + format.count('4'); i < ValueCount; ++i)
        values[i] = Unused;
    // All twelve slots are passed on every call, whatever the format needs.
    writeFields(stream, format.constData(), values[0], values[1], values[2], values[3],
                values[4], values[5], values[6], values[7], values[8], values[9], values[10],
                values[11]);
}

// An unbuffered stream hands every fwrite on to its write function as one
// call, so the calls show how the writer split its bytes.
struct WriteLog
{
    // When set, logWrite records the bytes but reports failure to stdio.
    bool fail = false;
    // One copy of the bytes for each call stdio made to the write function, in call order.
    std::vector<QByteArray> calls;
};

// Write callback for fopencookie: keeps the bytes, then returns either the full size (all written)
// or -1 (an error).
ssize_t logWrite(void *cookie, const char *bytes, size_t size)
{
    WriteLog *log = static_cast<WriteLog *>(cookie);
    log->calls.emplace_back(bytes, int(size));
    return log->fail ? -1 : ssize_t(size);
}

// Only a write function is set; read, seek and close stay null, so the stream can only be written
// and closed.
FILE *openLoggedStream(WriteLog *log)
{
    cookie_io_functions_t functions = {};
    functions.write = logWrite;
    FILE *stream = fopencookie(log, "w", functions);
    // setvbuf has to come before any other operation on the stream, which is why it runs straight
    // after opening.
    if (stream)
        setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

} // namespace

class TestFieldWriter : public QObject
{
    Q_OBJECT

private slots:
    void fields_data();
    void fields();
    // failingStream runs over the same rows as fields; it uses only the size of the expected
    // bytes.
    void failingStream_data() { fields_data(); }
    void failingStream();
};

void TestFieldWriter::fields_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QVector<int>>("values");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty format") << QByteArray("") << QVector<int>{} << QByteArray();
    QTest::newRow("spaces only") << QByteArray("   ") << QVector<int>{} << QByteArray();
    // 384 is 0x180; a one-byte field keeps 0x80 and drops the rest.
    QTest::newRow("1: 384 keeps its low byte") << QByteArray("1") << QVector<int>{384}
                                               << QByteArray::fromHex("80");
    QTest::newRow("1: -1") << QByteArray("1") << QVector<int>{-1} << QByteArray::fromHex("ff");
    QTest::newRow("2: 300 low byte first") << QByteArray("2") << QVector<int>{300}
                                           << QByteArray::fromHex("2c01");
    // 300 + 65536 is 0x1012C; a two-byte field keeps 0x012C, written low byte first as 2c 01.
    QTest::newRow("2: 300 + 65536") << QByteArray("2") << QVector<int>{300 + 65536}
                                    << QByteArray::fromHex("2c01");
    // -2 in two's complement fills the four bytes as fe ff ff ff.
    QTest::newRow("4: -2") << QByteArray("4") << QVector<int>{-2}
                           << QByteArray::fromHex("feffffff");
    QTest::newRow("4: bytes in order") << QByteArray("4") << QVector<int>{0x12345678}
                                       << QByteArray::fromHex("78563412");
    QTest::newRow("1 1: a space takes no value") << QByteArray("1 1") << QVector<int>{7, 9}
                                                 << QByteArray::fromHex("0709");
    QTest::newRow("spaces around a letter") << QByteArray(" 1  ") << QVector<int>{5}
                                            << QByteArray::fromHex("05");
    QTest::newRow("111: a pixel") << QByteArray("111") << QVector<int>{0, 128, 255}
                                  << QByteArray::fromHex("0080ff");
    QTest::newRow("mixed widths") << QByteArray("1 2 4 1") << QVector<int>{1, 0x0302, 0x07060504, 8}
                                  << QByteArray::fromHex("0102030405060708");
    // Ten letters consume twelve values and give 3 + 2 + 2 + 1 + 2 + 2 + 2 + 2 + 1 + 1 = 18 bytes;
    // the 300 comes out as 2c 01.
    QTest::newRow("sheet header") << QByteArray("111 221 2222 11")
                                  << QVector<int>{0, 0, 2, 0, 0, 0, 0, 0, 300, 2, 32, 8}
                                  << QByteArray::fromHex("000002" "0000" "0000" "00"
                                                         "0000" "0000" "2c01" "0200" "20" "08");
}

void TestFieldWriter::fields()
{
    QFETCH(QByteArray, format);
    QFETCH(QVector<int>, values);
    QFETCH(QByteArray, bytes);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("fields.bin");
    // Binary mode, so no byte is translated on the way out.
    FILE *file = fopen(QFile::encodeName(path).constData(), "wb");
    QVERIFY(file);
    writeValues(file, format, values);
    // fclose flushes the buffered bytes; 0 means they all reached the file.
    QCOMPARE(fclose(file), 0);
    QCOMPARE(tga::fileBytes(path), bytes);

    // The same bytes, each by a write of its own.
    WriteLog log;
    FILE *logged = openLoggedStream(&log);
    QVERIFY(logged);
    writeValues(logged, format, values);
    // The stream is unbuffered, so every write was already logged; closing adds nothing to check.
    fclose(logged);
    QByteArray joined;
    for (const QByteArray &call : log.calls) {
        // Each logged call carries exactly one byte, so the writer issues one fwrite per byte.
        QCOMPARE(call.size(), 1);
        joined += call;
    }
    QCOMPARE(joined, bytes);
}

void TestFieldWriter::failingStream()
{
    QFETCH(QByteArray, format);
    QFETCH(QVector<int>, values);
    QFETCH(QByteArray, bytes);

    // A stream opened for reading refuses every write; the writer returns
    // normally and the file stays as it was.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("readonly.bin");
    const QByteArray before("content that must stay");
    QVERIFY(tga::writeBytes(path, before));
    FILE *readOnly = fopen(QFile::encodeName(path).constData(), "rb");
    QVERIFY(readOnly);
    // Writes to a stream opened with "rb" fail; the test needs only that the call returns.
    writeValues(readOnly, format, values);
    fclose(readOnly);
    QCOMPARE(tga::fileBytes(path), before);

    // A stream whose every write fails still gets every byte tried: the
    // writer doesn't stop at the first failure.
    WriteLog log;
    // Every call to the cookie's write reports -1 from here on.
    log.fail = true;
    FILE *failing = openLoggedStream(&log);
    QVERIFY(failing);
    writeValues(failing, format, values);
    // The stream's error flag is set exactly when there was something to write; an empty or
    // all-space format leaves it clear.
    QCOMPARE(ferror(failing) != 0, !bytes.isEmpty());
    fclose(failing);
    // At least one call per expected byte shows that the writer went on after the first failure;
    // more calls than bytes still pass.
    QVERIFY2(log.calls.size() >= size_t(bytes.size()),
             qPrintable(QString("%1 write calls for %2 bytes").arg(log.calls.size()).arg(bytes.size())));
}

QTEST_MAIN(TestFieldWriter)
#include "tst_fieldwriter.moc"
