// Create through the real window: the frames and the destination are
// chosen in the real dialogs, the button is clicked, every error box is
// read and closed, and the sheet that Kelmora writes is decoded again by
// ImageMagick and compared with the frames.

#include "tgafixture.h"
#include "totalbar.h"
#include "windowdriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#if defined(Q_OS_LINUX)
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace {

// What the sheet of these frames on a grid of columns x rows must show,
// as ImageMagick reads it: RGBA from the top row, grey repeated as red,
// green and blue, opaque where the frames have no alpha, 128 in every
// byte of an empty cell.
tga::Image expectedSheet(const QVector<tga::Image> &frames, int columns, int rows)
{
    const tga::Image &first = frames.first();
    const bool alpha = first.channels % 2 == 0;
    tga::Image sheet;
    sheet.width = columns * first.width;
    sheet.height = rows * first.height;
    sheet.channels = 4;
    for (int p = 0; p < sheet.width * sheet.height; ++p)
        sheet.pixels.insert(sheet.pixels.end(), {128, 128, 128, (unsigned char)(alpha ? 128 : 255)});
    for (int i = 0; i < frames.size(); ++i) {
        const tga::Image frame = tga::toRgba(frames[i]);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                std::copy_n(frame.pixel(x, y), 4,
                            sheet.pixel(i % columns * frame.width + x, i / columns * frame.height + y));
    }
    return sheet;
}

QString quoted(const QString &path)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

QStringList repeated(int count, const QString &frame)
{
    QStringList frames;
    for (int i = 0; i < count; ++i)
        frames << frame;
    return frames;
}

} // namespace

class TestCreateSheet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void edgeCases_data();
    void edgeCases();
    void sheetReadBack_data();
    void sheetReadBack();
    void totalBar_data();
    void totalBar();
    void fullDisk_data();
    void fullDisk();
    void releasesTheSheetBeforeTheBox();
    void cleanupTestCase();

private:
    WindowDriver &sharedSession();

    QTemporaryDir m_folder;
    // One window for the builds of sheetReadBack and totalBar, as a user
    // makes sheet after sheet; its destination is chosen once.
    std::unique_ptr<WindowDriver> m_session;
    QString m_sheetPath;
};

WindowDriver &TestCreateSheet::sharedSession()
{
    if (!m_session) {
        m_session = std::make_unique<WindowDriver>();
        m_sheetPath = m_folder.filePath(QStringLiteral("shared/sheet.tga"));
        if (!QDir().mkpath(QFileInfo(m_sheetPath).absolutePath()) || !m_session->saveAs(m_sheetPath))
            m_sheetPath.clear();
    }
    QFile::remove(m_sheetPath);
    return *m_session;
}

void TestCreateSheet::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // ImageMagick reads the sheets back; make sure it is there at all.
    const QString probe = m_folder.filePath(QStringLiteral("probe.tga"));
    const tga::Image picture = tga::pattern(3, 2, 3);
    QVERIFY(tga::writeFrame(probe, picture, tga::Format(2)) == picture);
    QString error;
    QVERIFY2(tga::readWithImageMagick(probe, &error) == tga::toRgba(picture), qPrintable(error));
}

// Each frame is described in the fixture's words ("rgb 4x4", see
// tga::writeDescribed), then the end of its file's name where that is not
// ".tga"; a missing frame is there when Open chooses it and gone before
// Create. The destination is "existing" (a file that the build must leave
// alone when it fails), "none" (never chosen), "gone" (its folder removed
// after Save), "folder" or "pipe" (made after Save), then its name where
// that is not sheet.tga. In the message, {frameN} stands for frame N's
// path and {destination} for the destination, both quoted; an empty
// message means that the build succeeds.
void TestCreateSheet::edgeCases_data()
{
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("imageBar");
    QTest::addColumn<int>("totalBar");

    const QString grid = QStringLiteral("H and V should both be > than 0");
    const QString noDestination = QStringLiteral("No destination file. Please save the texture.");
    const QString resolution =
        QStringLiteral("Make sure that all images have the exact same resolution.");
    const QString unreadable = QStringLiteral("Couldn't read %1 as a TGA image.");
    const QString missing = QStringLiteral("Couldn't open %1: No such file or directory.");
    const QString channels = QStringLiteral("{frame1} has another number of channels than the first "
                                            "image. All images must have the same number of channels.");
    const QString tooLarge = QStringLiteral("The texture would be %1 pixels, too large for a TGA file "
                                            "(at most 65535 x 65535 pixels and 2 GB).");
    const QString existing = QStringLiteral("existing");
    const QStringList two{QStringLiteral("rgb 4x4"), QStringLiteral("rgb 4x4")};
    const QStringList ten = repeated(10, QStringLiteral("rgb 2x2"));

    QTest::newRow("H 0") << two << 0 << 2 << existing << grid << 0 << 0;
    QTest::newRow("V 0") << two << 2 << 0 << existing << grid << 0 << 0;
    QTest::newRow("H and V 0 before anything else")
        << QStringList() << 0 << 0 << QStringLiteral("none") << grid << 0 << 0;
    QTest::newRow("10 frames on 3 x 3")
        << ten << 3 << 3 << existing
        << QStringLiteral("You should have at least 10 components. \nYou have only H x V = 9") << 0 << 0;
    QTest::newRow("no destination, no frames")
        << QStringList() << 1 << 1 << QStringLiteral("none") << noDestination << 0 << 0;
    QTest::newRow("no destination, 10 frames on 4 x 3")
        << ten << 4 << 3 << QStringLiteral("none") << noDestination << 0 << 0;
    QTest::newRow("no frames") << QStringList() << 2 << 2 << existing << QString() << 100 << 100;
    QTest::newRow("5 frames on 3 x 2")
        << repeated(5, QStringLiteral("rgb 3x2")) << 3 << 2 << existing << QString() << 100 << 100;
    QTest::newRow("TGA content under another name")
        << QStringList{QStringLiteral("rgb 4x4"), QStringLiteral("rgb 4x4 .png")} << 2 << 1 << existing
        << QString() << 100 << 100;
    QTest::newRow("64 x 32, then 64 x 64")
        << QStringList{QStringLiteral("rgb 64x32"), QStringLiteral("rgb 64x64")} << 3 << 1 << existing
        << resolution << 100 << 33;
    QTest::newRow("width differs at the third frame")
        << QStringList{QStringLiteral("rgb 4x4"), QStringLiteral("rgb 4x4"), QStringLiteral("rgb 5x4")}
        << 2 << 2 << existing << resolution << 100 << 50;
    QTest::newRow("PNG named .tga first")
        << QStringList{QStringLiteral("png 4x4"), QStringLiteral("rgb 4x4")} << 2 << 1 << existing
        << unreadable.arg(QStringLiteral("{frame0}")) << 0 << 0;
    QTest::newRow("PNG named .tga second")
        << QStringList{QStringLiteral("rgb 4x4"), QStringLiteral("png 4x4")} << 2 << 1 << existing
        << unreadable.arg(QStringLiteral("{frame1}")) << 100 << 50;
    QTest::newRow("missing first frame")
        << QStringList{QStringLiteral("missing 4x4"), QStringLiteral("rgb 4x4")} << 2 << 1 << existing
        << missing.arg(QStringLiteral("{frame0}")) << 0 << 0;
    QTest::newRow("missing second frame")
        << QStringList{QStringLiteral("rgb 4x4"), QStringLiteral("missing 4x4")} << 2 << 1 << existing
        << missing.arg(QStringLiteral("{frame1}")) << 100 << 50;
    QTest::newRow("uncompressed frame cut short")
        << QStringList{QStringLiteral("rgb 8x8"), QStringLiteral("cut 8x8")} << 1 << 2 << existing
        << unreadable.arg(QStringLiteral("{frame1}")) << 100 << 50;
    QTest::newRow("run-length frame cut short")
        << QStringList{QStringLiteral("rlecut 8x8")} << 1 << 1 << existing
        << unreadable.arg(QStringLiteral("{frame0}")) << 0 << 0;
    QTest::newRow("3 channels, then 4")
        << QStringList{QStringLiteral("rgb 4x4"), QStringLiteral("rgba 4x4")} << 2 << 1 << existing
        << channels << 100 << 50;
    QTest::newRow("4 channels, then 1")
        << QStringList{QStringLiteral("rgba 4x4"), QStringLiteral("grey 4x4")} << 4 << 1 << existing
        << channels << 100 << 25;
    QTest::newRow("sheet too wide")
        << QStringList{QStringLiteral("grey 700x1")} << 99 << 1 << existing
        << tooLarge.arg(QStringLiteral("69300 x 1")) << 0 << 0;
    QTest::newRow("sheet too tall")
        << QStringList{QStringLiteral("grey 1x700")} << 1 << 99 << existing
        << tooLarge.arg(QStringLiteral("1 x 69300")) << 0 << 0;
    QTest::newRow("header alone claims a sheet of 14 GB")
        << QStringList{QStringLiteral("header32 30000x30000")} << 2 << 2 << existing
        << tooLarge.arg(QStringLiteral("60000 x 60000")) << 0 << 0;
    QTest::newRow("header alone claims the largest frame")
        << QStringList{QStringLiteral("header32 65535x65535")} << 1 << 1 << existing
        << tooLarge.arg(QStringLiteral("65535 x 65535")) << 0 << 0;
    QTest::newRow("destination folder gone")
        << repeated(3, QStringLiteral("rgb 2x2")) << 2 << 2 << QStringLiteral("gone")
        << QStringLiteral("Couldn't write the texture to {destination}: No such file or directory.") << 100 << 75;
    QTest::newRow("a folder at the destination")
        << repeated(3, QStringLiteral("rgb 2x2")) << 2 << 2 << QStringLiteral("folder")
        << QStringLiteral("Couldn't write the texture to {destination}: Is a directory.") << 100 << 75;
#if defined(Q_OS_UNIX)
    // Neither a pipe to write to nor one to read from holds the window up.
    QTest::newRow("a pipe at the destination")
        << repeated(2, QStringLiteral("rgb 2x2")) << 2 << 1 << QStringLiteral("pipe")
        << QStringLiteral("Couldn't write the texture to {destination}: It is not a regular file.") << 100 << 100;
    QTest::newRow("a pipe among the frames")
        << QStringList{QStringLiteral("rgb 4x4"), QStringLiteral("pipe 4x4 b.tga")} << 2 << 1 << existing
        << unreadable.arg(QStringLiteral("{frame1}")) << 100 << 50;
    QTest::newRow("a pipe as the first frame")
        << QStringList{QStringLiteral("pipe 4x4"), QStringLiteral("rgb 4x4")} << 2 << 1 << existing
        << unreadable.arg(QStringLiteral("{frame0}")) << 0 << 0;
    QTest::newRow("a link to /dev/zero")
        << QStringList{QStringLiteral("zero 4x4")} << 1 << 1 << existing
        << unreadable.arg(QStringLiteral("{frame0}")) << 0 << 0;
    QTest::newRow("a link to /dev/urandom")
        << QStringList{QStringLiteral("rgb 4x4"), QStringLiteral("random 4x4")} << 2 << 1 << existing
        << unreadable.arg(QStringLiteral("{frame1}")) << 100 << 50;
#endif
    // Names are shown as they are, not taken for markup.
    QTest::newRow("a frame named <i>z&amp;w.tga")
        << QStringList{QStringLiteral("rgb 4x4"), QStringLiteral("png 4x4 <i>z&amp;w.tga")} << 2 << 1
        << existing << unreadable.arg(QStringLiteral("{frame1}")) << 100 << 50;
    QTest::newRow("a missing frame named x<br>y.tga")
        << QStringList{QStringLiteral("missing 4x4 x<br>y.tga")} << 1 << 1 << existing
        << missing.arg(QStringLiteral("{frame0}")) << 0 << 0;
    QTest::newRow("a frame named <u>4&amp;.tga of 4 channels")
        << QStringList{QStringLiteral("rgb 4x4"), QStringLiteral("rgba 4x4 <u>4&amp;.tga")} << 2 << 1
        << existing << channels << 100 << 50;
    QTest::newRow("a destination named &lt;s&gt;.tga")
        << repeated(2, QStringLiteral("rgb 2x2")) << 2 << 1 << QStringLiteral("gone &lt;s&gt;.tga")
        << QStringLiteral("Couldn't write the texture to {destination}: No such file or directory.") << 100 << 100;
}

void TestCreateSheet::edgeCases()
{
    QFETCH(QStringList, frames);
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(QString, destination);
    QFETCH(QString, message);
    QFETCH(int, imageBar);
    QFETCH(int, totalBar);

    QTemporaryDir folder(m_folder.filePath(QStringLiteral("edge-XXXXXX")));
    const QString frameFolder = folder.filePath(QStringLiteral("frames"));
    const QString outFolder = folder.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(frameFolder) && QDir().mkpath(outFolder));

    QStringList paths, missing;
    QVector<tga::Image> written;
    for (int i = 0; i < frames.size(); ++i) {
        const QStringList words = frames[i].split(QLatin1Char(' '));
        const QString path =
            QStringLiteral("%1/f%2%3").arg(frameFolder).arg(i).arg(words.value(2, QStringLiteral(".tga")));
        paths << path;
        const std::optional<tga::Image> frame =
            tga::writeDescribed(words.mid(0, 2).join(QLatin1Char(' ')), path, unsigned(i + 1));
        QVERIFY2(frame, qPrintable(frames[i]));
        if (frame->width > 0)
            written << *frame;
        if (words[0] == QLatin1String("missing")) {
            QVERIFY(tga::writeBytes(path, QByteArray()));
            missing << path;
        }
    }

    WindowDriver session;
    QVERIFY(session.exposed());
    if (!paths.isEmpty())
        QVERIFY(session.open(paths));
    QCOMPARE(session.framesText(),
             paths.isEmpty() ? QString() : QStringLiteral("%1 Files").arg(paths.size()));
    for (const QString &path : missing)
        QVERIFY(QFile::remove(path));

    // The destination is chosen while it does not exist yet, so that the
    // save dialog has nothing to ask; then it gets older content.
    const QString kind = destination.section(QLatin1Char(' '), 0, 0);
    const QString name = destination.section(QLatin1Char(' '), 1);
    const QString sheetPath = outFolder + (kind == QLatin1String("gone") ? QStringLiteral("/gone/") : QStringLiteral("/"))
                            + (name.isEmpty() ? QStringLiteral("sheet.tga") : name);
    const QByteArray before("an older sheet that a failed build must not touch\n");
    if (kind != QLatin1String("none")) {
        QVERIFY(QDir().mkpath(QFileInfo(sheetPath).absolutePath()));
        QVERIFY(session.saveAs(sheetPath));
    }
    if (kind == QLatin1String("existing"))
        QVERIFY(tga::writeBytes(sheetPath, before));
    if (kind == QLatin1String("gone"))
        QVERIFY(QDir(QFileInfo(sheetPath).absolutePath()).removeRecursively());
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(sheetPath));
    if (kind == QLatin1String("pipe"))
        QVERIFY(tga::writeDescribed(kind, sheetPath));
    const QStringList entriesBefore = tga::entries(outFolder);

    session.setGrid(columns, rows);
    session.setBars(7, 7); // so that the reset to 0 shows
    // Should the build wait on a pipe, it is let go after a while, and
    // the time it took shows.
    QStringList pipes;
    for (int i = 0; i < frames.size(); ++i)
        if (frames[i].startsWith(QLatin1String("pipe ")))
            pipes << paths[i];
    if (kind == QLatin1String("pipe"))
        pipes << sheetPath;
    std::atomic<bool> built(false);
    const std::unique_ptr<QThread> releaser(QThread::create([&pipes, &built] {
        for (int waited = 0; waited < 5000 && !built; waited += 10)
            QThread::msleep(10);
        for (const QString &pipe : pipes)
            tga::releasePipe(pipe);
    }));
    releaser->start();
    QElapsedTimer clock;
    clock.start();
    const BoxSeen box = session.create();
    const qint64 took = clock.elapsed();
    built = true;
    releaser->wait();
    if (!pipes.isEmpty())
        QVERIFY2(took < 1000, qPrintable(QStringLiteral("the build took %1 ms").arg(took)));

    QCOMPARE(session.imageBar(), imageBar);
    QCOMPARE(session.totalBar(), totalBar);

    if (!message.isEmpty()) {
        QString text = message;
        text.replace(QLatin1String("{destination}"), quoted(sheetPath));
        for (int i = 0; i < paths.size(); ++i)
            text.replace(QStringLiteral("{frame%1}").arg(i), quoted(paths[i]));
        QCOMPARE(box.count, 1);
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.text, text);
        // A message that names a file shows it as it is.
        QCOMPARE(box.textFormat, message.contains(QLatin1Char('{')) ? Qt::PlainText : Qt::AutoText);
        QCOMPARE(int(box.buttons), int(QMessageBox::Ok));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(!box.hasParent);
        // Nothing written: an older sheet keeps every byte, and no other
        // file or folder appears.
        QCOMPARE(tga::entries(outFolder), entriesBefore);
        if (kind == QLatin1String("existing"))
            QCOMPARE(tga::fileBytes(sheetPath), before);
        return;
    }

    QCOMPARE(box.count, 0);
    if (written.isEmpty()) {
        const char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 8};
        QCOMPARE(tga::fileBytes(sheetPath), QByteArray(header, 18));
        return;
    }
    QString error;
    const tga::Image sheet = tga::readWithImageMagick(sheetPath, &error);
    QVERIFY2(sheet.width > 0, qPrintable(error));
    const QString difference = tga::firstDifference(expectedSheet(written, columns, rows), sheet);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Every frame of a row has the same kind and is 5 x 3 pixels, odd both
// ways, so that a column taken for a row shows; the pattern differs from
// frame to frame.
void TestCreateSheet::sheetReadBack_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("mapBits");
    QTest::addColumn<bool>("topLeft");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");

    QTest::newRow("grey, 5 on 3 x 2") << 3 << 8 << 0 << false << 1 << 5 << 3 << 2;
    QTest::newRow("grey run-length, 4 on 2 x 3") << 11 << 8 << 0 << false << 1 << 4 << 2 << 3;
    QTest::newRow("grey map, 2 on 2 x 1") << 1 << 8 << 8 << false << 1 << 2 << 2 << 1;
    QTest::newRow("grey and alpha, 5 on 3 x 2") << 3 << 16 << 0 << false << 2 << 5 << 3 << 2;
    QTest::newRow("grey and alpha run-length, top-left, 3 on 1 x 3")
        << 11 << 16 << 0 << true << 2 << 3 << 1 << 3;
    QTest::newRow("rgb, 5 on 3 x 2") << 2 << 24 << 0 << false << 3 << 5 << 3 << 2;
    QTest::newRow("rgb top-left, 4 on 4 x 1") << 2 << 24 << 0 << true << 3 << 4 << 4 << 1;
    QTest::newRow("rgb 16 bits, 3 on 2 x 2") << 2 << 16 << 0 << false << 3 << 3 << 2 << 2;
    QTest::newRow("rgb run-length, 3 on 2 x 2") << 10 << 24 << 0 << false << 3 << 3 << 2 << 2;
    QTest::newRow("colour-mapped, 2 on 1 x 3") << 1 << 8 << 24 << false << 3 << 2 << 1 << 3;
    QTest::newRow("colour-mapped run-length rgba, 3 on 3 x 1") << 9 << 8 << 32 << false << 4 << 3 << 3 << 1;
    QTest::newRow("rgba, 5 on 3 x 2") << 2 << 32 << 0 << false << 4 << 5 << 3 << 2;
    QTest::newRow("rgba run-length, 4 on 2 x 2") << 10 << 32 << 0 << false << 4 << 4 << 2 << 2;
    QTest::newRow("rgba top-left, 3 on 3 x 3") << 2 << 32 << 0 << true << 4 << 3 << 3 << 3;
}

void TestCreateSheet::sheetReadBack()
{
    QFETCH(int, type);
    QFETCH(int, bits);
    QFETCH(int, mapBits);
    QFETCH(bool, topLeft);
    QFETCH(int, channels);
    QFETCH(int, count);
    QFETCH(int, columns);
    QFETCH(int, rows);

    QTemporaryDir folder(m_folder.filePath(QStringLiteral("readback-XXXXXX")));
    QVector<tga::Image> frames;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths << folder.filePath(QStringLiteral("frame%1.tga").arg(i));
        const int colours = type == 1 || type == 9 ? 200 : 0;
        frames << tga::writeFrame(paths.last(), tga::pattern(5, 3, channels, unsigned(i + 1), colours),
                                  tga::Format(type, bits, mapBits, topLeft));
        QVERIFY(frames.last().width == 5);
    }
    WindowDriver &session = sharedSession();
    const QString sheetPath = m_sheetPath;
    QVERIFY(session.exposed() && !sheetPath.isEmpty());
    QVERIFY(session.open(paths));
    session.setGrid(columns, rows);
    const BoxSeen box = session.create();
    QCOMPARE(box.count, 0);
    QCOMPARE(session.imageBar(), 100);
    QCOMPARE(session.totalBar(), 100);

    const int decodedChannels = frames.first().channels;
    const QByteArray bytes = tga::fileBytes(sheetPath);
    const int pixelBytes = decodedChannels % 2 == 0 ? 4 : 3;
    QCOMPARE(bytes.size(), 18 + columns * 5 * rows * 3 * pixelBytes);
    QCOMPARE(int(uchar(bytes[16])), pixelBytes * 8);
    QCOMPARE(int(uchar(bytes[17])), pixelBytes == 4 ? 8 : 0);

    QString error;
    const tga::Image sheet = tga::readWithImageMagick(sheetPath, &error);
    QVERIFY2(sheet.width > 0, qPrintable(error));
    const QString difference = tga::firstDifference(expectedSheet(frames, columns, rows), sheet);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// The total bar's values as the bar itself reports them during one
// Create, frames of 2 x 2 pixels unless the row names another size; a
// frame one pixel wider at position stopAt ends the build there.
void TestCreateSheet::totalBar_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QSize>("frameSize");
    const QSize square(2, 2);

    QTest::newRow("2 x 2, 4 frames") << 2 << 2 << 4 << -1 << square;
    QTest::newRow("2 x 2, 3 frames") << 2 << 2 << 3 << -1 << square;
    QTest::newRow("3 x 1, 3 frames") << 3 << 1 << 3 << -1 << square;
    QTest::newRow("1 x 3, 3 frames") << 1 << 3 << 3 << -1 << square;
    QTest::newRow("3 x 2, 6 frames") << 3 << 2 << 6 << -1 << square;
    QTest::newRow("3 x 2, 3 frames") << 3 << 2 << 3 << -1 << square;
    QTest::newRow("3 x 3, 9 frames") << 3 << 3 << 9 << -1 << square;
    QTest::newRow("10 x 10, 100 frames") << 10 << 10 << 100 << -1 << square;
    QTest::newRow("3 x 2, wrong size at frame 4") << 3 << 2 << 6 << 4 << square;
    QTest::newRow("2 x 2, wrong size at frame 1") << 2 << 2 << 2 << 1 << square;
    QTest::newRow("2 x 2, 4 frames of one pixel") << 2 << 2 << 4 << -1 << QSize(1, 1);
    QTest::newRow("3 x 1, 3 frames one pixel high") << 3 << 1 << 3 << -1 << QSize(5, 1);
    QTest::newRow("1 x 3, 3 frames one pixel wide") << 1 << 3 << 3 << -1 << QSize(1, 4);
}

void TestCreateSheet::totalBar()
{
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(int, count);
    QFETCH(int, stopAt);
    QFETCH(QSize, frameSize);
    // The assembly's values up to the frame that stops it, if any; a
    // complete sheet then moves the bar to 100, where it isn't yet.
    const int framesCopied = stopAt < 0 ? count : stopAt;
    QList<int> totals = totalBarValues(columns * rows).mid(0, framesCopied + 1);
    QCOMPARE(totals.size(), framesCopied + 1);
    if (stopAt < 0 && totals.last() != 100)
        totals << 100;

    QTemporaryDir folder(m_folder.filePath(QStringLiteral("bars-XXXXXX")));
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths << folder.filePath(QStringLiteral("f%1.tga").arg(i, 3, 10, QLatin1Char('0')));
        const int width = frameSize.width() + (i == stopAt ? 1 : 0);
        const tga::Image picture = tga::pattern(width, frameSize.height(), 3, unsigned(i + 1));
        QVERIFY(tga::writeFrame(paths.last(), picture, tga::Format(2)).width > 0);
    }
    const qint64 sheetSize = 18 + qint64(columns) * frameSize.width() * rows * frameSize.height() * 3;

    WindowDriver &session = sharedSession();
    const QString sheetPath = m_sheetPath;
    QVERIFY(session.exposed() && !sheetPath.isEmpty());
    QVERIFY(session.open(paths));
    session.setGrid(columns, rows);
    session.setBars(7, 7);

    // With each value the size of the sheet file at that moment: the
    // bars must not reach 100 and 100 before the file is complete.
    QList<int> seenTotals, seenImages;
    QList<qint64> sizeAtTotal;
    QObject recording; // ends the connections with the row
    QObject::connect(session.bar(WindowDriver::Bar::Total), &QProgressBar::valueChanged, &recording,
                     [&](int value) {
                         seenTotals << value;
                         sizeAtTotal << (QFileInfo::exists(sheetPath) ? QFileInfo(sheetPath).size() : -1);
                     });
    QObject::connect(session.bar(WindowDriver::Bar::Image), &QProgressBar::valueChanged, &recording,
                     [&](int value) { seenImages << value; });
    const BoxSeen box = session.create();

    QCOMPARE(seenTotals, totals);
    // 0 at the reset, then 100 at the last pixel of each frame and 0 at
    // the first pixel of the next, unless that is its last as well; the
    // build's last call changes nothing on the image bar.
    QList<int> images{0};
    for (int i = 0; i < framesCopied; ++i) {
        if (i > 0 && frameSize != QSize(1, 1))
            images << 0;
        if (i == 0 || frameSize != QSize(1, 1))
            images << 100;
    }
    QCOMPARE(seenImages, images);

    if (stopAt >= 0) {
        QCOMPARE(box.count, 1);
        QCOMPARE(box.text, QStringLiteral("Make sure that all images have the exact same resolution."));
        QCOMPARE(session.imageBar(), 100);
        QCOMPARE(session.totalBar(), totals.last());
        QVERIFY(!QFileInfo::exists(sheetPath));
        return;
    }
    QCOMPARE(box.count, 0);
    QCOMPARE(session.imageBar(), 100);
    QCOMPARE(session.totalBar(), 100);
    QCOMPARE(QFileInfo(sheetPath).size(), sheetSize);
    // Where the last frame leaves the bar below 100, the build's final
    // call moves it, after the file has been written.
    const bool finalCallMoves = totals.size() == count + 2;
    for (int v = 0; v < sizeAtTotal.size() - 1; ++v)
        QCOMPARE(sizeAtTotal[v], qint64(-1));
    QCOMPARE(sizeAtTotal.last(), finalCallMoves ? sheetSize : qint64(-1));
}

void TestCreateSheet::fullDisk_data()
{
    QTest::addColumn<QString>("destination");

    QTest::newRow("a new sheet") << "new";
    QTest::newRow("over an older sheet") << "older";
    QTest::newRow("over one of the frames") << "frame";
    // These two are written in place: nothing may be written there when
    // the whole sheet can't fit.
    QTest::newRow("over a sheet with a second name") << "second name";
    QTest::newRow("through a link to a sheet not there yet") << "link to nothing";
}

// A build onto a disk that fills up while the sheet is written: the box
// says so in the system's words, every file on the disk, the frames and
// an older sheet among them, stays as it was, and a link points where it
// did. Needs a small tmpfs of its own, which only root may mount.
void TestCreateSheet::fullDisk()
{
    QFETCH(QString, destination);
#if !defined(Q_OS_LINUX)
    QSKIP("the full disk is a Linux tmpfs");
#else
    QTemporaryDir folder(m_folder.filePath(QStringLiteral("full-XXXXXX")));
    const QString disk = folder.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkdir(disk));
    const QByteArray mountPoint = QFile::encodeName(disk);
    if (mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP(qPrintable(QStringLiteral("no 64 kB tmpfs could be mounted for the full disk (%1; it needs root)")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    struct Unmount
    {
        QByteArray point;
        ~Unmount() { umount2(point.constData(), MNT_DETACH); }
    } unmount{mountPoint};

    // 4 frames of 16 x 16 on 10 x 10 cells: a sheet of 76818 bytes.
    QStringList frames;
    for (int i = 0; i < 4; ++i) {
        frames << disk + QStringLiteral("/f%1.tga").arg(i);
        QVERIFY(tga::writeDescribed(QStringLiteral("rgb 16x16"), frames.last(), unsigned(i + 1)));
    }
    const QString sheetPath = destination == QLatin1String("frame") ? frames[0] : disk + QStringLiteral("/sheet.tga");
    if (destination == QLatin1String("older") || destination == QLatin1String("second name"))
        QVERIFY(tga::writeBytes(sheetPath, "an older sheet"));
    if (destination == QLatin1String("second name"))
        QCOMPARE(link(QFile::encodeName(sheetPath).constData(),
                      QFile::encodeName(disk + QStringLiteral("/other.tga")).constData()),
                 0);
    if (destination == QLatin1String("link to nothing"))
        QVERIFY(QFile::link(QStringLiteral("made.tga"), sheetPath));
    // What each name on the disk holds: a file's bytes, a link's target.
    const auto contents = [&disk] {
        QMap<QString, QByteArray> files;
        for (const QString &entry : tga::entries(disk)) {
            const QFileInfo file(disk + QLatin1Char('/') + entry);
            files[entry] = file.isSymLink() ? QFile::encodeName(file.symLinkTarget()) : tga::fileBytes(file.filePath());
        }
        return files;
    };
    const QMap<QString, QByteArray> before = contents();

    WindowDriver session;
    QVERIFY(session.open(frames));
    const SaveSeen save = session.save(disk, QFileInfo(sheetPath).fileName(), true);
    QVERIFY(save.answered && session.destination() == sheetPath);
    session.setGrid(10, 10);
    const BoxSeen box = session.create();

    QCOMPARE(box.count, 1);
    QCOMPARE(box.text, QStringLiteral("Couldn't write the texture to %1: No space left on device.").arg(quoted(sheetPath)));
    QCOMPARE(session.imageBar(), 100);
    QCOMPARE(session.totalBar(), 4);
    const QMap<QString, QByteArray> after = contents();
    QCOMPARE(after.keys(), before.keys());
    QVERIFY(after == before);
#endif
}

// The sheet, which may take gigabytes, is not held while the box about a
// failed write waits for the user.
void TestCreateSheet::releasesTheSheetBeforeTheBox()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps released memory for a while");
#elif !defined(Q_OS_LINUX)
    QSKIP("the memory in use is read from Linux's /proc");
#else
    const auto residentBytes = [] {
        const QList<QByteArray> fields = tga::fileBytes(QStringLiteral("/proc/self/statm")).split(' ');
        return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
    };
    QTemporaryDir folder(m_folder.filePath(QStringLiteral("memory-XXXXXX")));
    const QString frame = folder.filePath(QStringLiteral("frame.tga"));
    QVERIFY(tga::writeLargeFrame(frame, 2048, 2048));
    const QString gone = folder.filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkdir(gone));

    WindowDriver session;
    QVERIFY(session.open({frame}));
    QVERIFY(session.saveAs(gone + QStringLiteral("/sheet.tga")));
    QVERIFY(QDir().rmdir(gone));
    session.setGrid(4, 4); // 8192 x 8192 pixels, 256 MB
    const long long sheetBytes = 8192LL * 8192 * 4;
    const long long residentBefore = residentBytes();
    long long residentWithBox = 0;
    const BoxSeen box = session.create([&] { residentWithBox = residentBytes(); });
    QCOMPARE(box.count, 1);
    QVERIFY(box.text.startsWith(QStringLiteral("Couldn't write the texture")));
    QVERIFY2(residentWithBox - residentBefore < sheetBytes / 2,
             qPrintable(QStringLiteral("%1 MB more in use while the box showed")
                            .arg((residentWithBox - residentBefore) >> 20)));
#endif
}

void TestCreateSheet::cleanupTestCase()
{
    m_session.reset();
}

QTEST_MAIN(TestCreateSheet)
#include "tst_createsheet.moc"
