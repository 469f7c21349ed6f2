// The fuzzer's seed corpus through the real window: every broken frame,
// alone and as the second frame after a good one, ends in one "Error" box,
// writes nothing and leaves an existing sheet as it was, and the same
// window builds the next valid sheet; every good frame builds a sheet that
// holds exactly the pixels the corpus script says it decodes to.

#include "framereader.h"
#include "tgafixture.h"
#include "windowdriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

const int GoodWidth = 4;
const int GoodHeight = 3;

// Writes an uncompressed frame stored from the top row: grey for one and
// two channels, colour for three and four. Returns its pixels as decoded;
// empty (width 0) when it can't be written.
tga::Image writePlainFrame(const QString &path, int width, int height, int channels)
{
    tga::Image picture{width, height, channels, {}};
    for (int p = 0; p < width * height; ++p)
        for (int c = 0; c < channels; ++c)
            picture.pixels.push_back((unsigned char)(p * 41 + c * 67 + channels));
    return tga::writeFrame(path, picture, tga::Format(channels <= 2 ? 3 : 2, 0, 24, true));
}

// A sheet that Kelmora wrote, as ImageMagick reads it: RGBA from the top
// row. Empty (width 0), error saying why, unless the file is an
// uncompressed true-colour one of channels channels that holds its pixels
// and nothing more.
tga::Image readSheet(const QString &path, int channels, QString *error)
{
    const QByteArray file = tga::fileBytes(path);
    const tga::Image sheet = tga::readWithImageMagick(path, error);
    if (sheet.width > 0
        && (file.size() != 18 + sheet.width * sheet.height * channels || file[tga::ImageType] != 2
            || uchar(file[tga::Bits]) != channels * 8)) {
        *error = QStringLiteral("the file is not %1 x %2 pixels of %3 channels, uncompressed, alone")
                     .arg(sheet.width).arg(sheet.height).arg(channels);
        return tga::Image();
    }
    return sheet;
}

// One window with its frame list and destination chosen once through the
// real dialogs; the tests then change what the chosen files hold.
struct Station
{
    WindowDriver window;
    QString folder;
    QStringList frames;
    QString sheet;

    bool choose(const QString &where, const QStringList &names, int columns, int rows)
    {
        folder = where;
        sheet = folder + QStringLiteral("/sheet.tga");
        for (const QString &name : names) {
            frames << folder + QLatin1Char('/') + name;
            if (writePlainFrame(frames.last(), GoodWidth, GoodHeight, 3).width == 0)
                return false;
        }
        const bool opened = window.open(frames);
        const bool saved = window.saveAs(sheet);
        window.setGrid(columns, rows);
        return opened && saved;
    }

    bool barsFull() const { return window.imageBar() == 100 && window.totalBar() == 100; }
};

} // namespace

class BrokenFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void brokenFrame_data();
    void brokenFrame();
    void goodFrame_data();
    void goodFrame();

private:
    void corpusRows(const QString &prefix);
    void buildsValidSheets();

    QTemporaryDir m_dir;
    QString m_corpus;
    QString m_expected;
    Station m_alone; // one frame on 1 x 1
    Station m_pair;  // two frames on 2 x 1
};

void BrokenFrames::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_corpus = m_dir.filePath(QStringLiteral("corpus"));
    m_expected = m_dir.filePath(QStringLiteral("expected"));
    QProcess script;
    script.start(QStringLiteral(KELMORA_PYTHON),
                 {QStringLiteral(KELMORA_CORPUS_SCRIPT), m_corpus, QStringLiteral("--expected"),
                  m_expected});
    QVERIFY2(script.waitForFinished(60000), qPrintable(script.errorString()));
    QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
             script.readAllStandardError().constData());
    QVERIFY(tga::entries(m_corpus).filter(QStringLiteral("bad-")).size() > 50);
    QVERIFY(tga::entries(m_corpus).filter(QStringLiteral("good-")).size() > 30);

    for (const char *name : {"alone", "pair"})
        QVERIFY(QDir(m_dir.path()).mkdir(QLatin1String(name)));
    QVERIFY(m_alone.choose(m_dir.filePath(QStringLiteral("alone")), {QStringLiteral("frame.tga")}, 1, 1));
    QVERIFY(m_pair.choose(m_dir.filePath(QStringLiteral("pair")),
                          {QStringLiteral("first.tga"), QStringLiteral("second.tga")}, 2, 1));
    buildsValidSheets();
}

void BrokenFrames::corpusRows(const QString &prefix)
{
    QTest::addColumn<QString>("path");
    for (const QString &name : tga::entries(m_corpus).filter(QRegularExpression(QLatin1Char('^') + prefix)))
        QTest::newRow(qPrintable(name)) << m_corpus + QLatin1Char('/') + name;
}

// Both windows, given good frames again, write their sheets.
void BrokenFrames::buildsValidSheets()
{
    for (Station *station : {&m_alone, &m_pair}) {
        tga::Image decoded;
        for (const QString &frame : station->frames) {
            decoded = writePlainFrame(frame, GoodWidth, GoodHeight, 4);
            QVERIFY(decoded.width > 0);
        }
        QFile::remove(station->sheet);
        const BoxSeen box = station->window.create();
        QVERIFY2(box.count == 0, qPrintable(box.text));
        QVERIFY(station->barsFull());
        QString error;
        const tga::Image sheet = readSheet(station->sheet, 4, &error);
        QVERIFY2(sheet.width > 0, qPrintable(error));
        QCOMPARE(sheet.width, GoodWidth * station->frames.size());
        QVERIFY(std::equal(decoded.pixel(0, 0), decoded.pixel(0, 1), sheet.pixel(0, 0)));
    }
}

void BrokenFrames::brokenFrame_data()
{
    corpusRows(QStringLiteral("bad-"));
}

void BrokenFrames::brokenFrame()
{
    QFETCH(QString, path);
    const QByteArray broken = tga::fileBytes(path);

    // Alone, over an existing sheet.
    const QByteArray earlier("an earlier sheet, to be kept");
    QVERIFY(tga::writeBytes(m_alone.sheet, earlier));
    QVERIFY(tga::writeBytes(m_alone.frames[0], broken));
    BoxSeen box = m_alone.window.create();
    QCOMPARE(box.count, 1);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(tga::fileBytes(m_alone.sheet), earlier);
    QCOMPARE(tga::entries(m_alone.folder), QStringList({"frame.tga", "sheet.tga"}));

    // Second, after a good first frame of the size and channels that its
    // header claims where that is small, so that it gets past the checks
    // that compare it with the first frame.
    int width = GoodWidth, height = GoodHeight, channels = 3;
    {
        QVERIFY(tga::writeBytes(m_pair.frames[1], broken));
        FrameReader reader(m_pair.frames[1].toUtf8().constData());
        int w = 0, h = 0, c = 0;
        if (reader.readHeader(&w, &h, &c) && (long long)w * h * c <= 1 << 20) {
            width = w;
            height = h;
            channels = c;
        }
    }
    QVERIFY(writePlainFrame(m_pair.frames[0], width, height, channels).width > 0);
    QFile::remove(m_pair.sheet);
    box = m_pair.window.create();
    QCOMPARE(box.count, 1);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QVERIFY(!QFileInfo::exists(m_pair.sheet));
    QCOMPARE(tga::entries(m_pair.folder), QStringList({"first.tga", "second.tga"}));

    buildsValidSheets();
}

void BrokenFrames::goodFrame_data()
{
    corpusRows(QStringLiteral("good-"));
}

void BrokenFrames::goodFrame()
{
    QFETCH(QString, path);
    const QByteArray expected =
        tga::fileBytes(m_expected + QLatin1Char('/') + QFileInfo(path).completeBaseName() + QStringLiteral(".raw"));
    QVERIFY(!expected.isEmpty());
    const QByteArray frame = tga::fileBytes(path);

    int width = 0, height = 0, channels = 0;
    {
        FrameReader reader(path.toUtf8().constData());
        QVERIFY(reader.readHeader(&width, &height, &channels));
    }
    QCOMPARE(expected.size(), width * height * channels);
    const tga::Image written =
        tga::toRgba(tga::Image{width, height, channels, {expected.begin(), expected.end()}});
    const int fileChannels = channels % 2 == 0 ? 4 : 3;

    QVERIFY(tga::writeBytes(m_alone.frames[0], frame));
    BoxSeen box = m_alone.window.create();
    QVERIFY2(box.count == 0, qPrintable(box.text));
    QVERIFY(m_alone.barsFull());
    QString error;
    const tga::Image alone = readSheet(m_alone.sheet, fileChannels, &error);
    QVERIFY2(alone.width > 0, qPrintable(error));
    const QString difference = tga::firstDifference(written, alone);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // As the second frame its rows go to the right half of each sheet row.
    const tga::Image first = writePlainFrame(m_pair.frames[0], width, height, channels);
    QVERIFY(first.width > 0);
    QVERIFY(tga::writeBytes(m_pair.frames[1], frame));
    box = m_pair.window.create();
    QVERIFY2(box.count == 0, qPrintable(box.text));
    const tga::Image pair = readSheet(m_pair.sheet, fileChannels, &error);
    QVERIFY2(pair.width > 0, qPrintable(error));
    QCOMPARE(pair.width, 2 * width);
    QCOMPARE(pair.height, height);
    const tga::Image left = tga::toRgba(first);
    for (int y = 0; y < height; ++y) {
        QVERIFY(std::equal(left.pixel(0, y), left.pixel(0, y) + width * 4, pair.pixel(0, y)));
        QVERIFY(std::equal(written.pixel(0, y), written.pixel(0, y) + width * 4, pair.pixel(width, y)));
    }
}

QTEST_MAIN(BrokenFrames)
#include "tst_brokenframes.moc"
